// python3-dbf, the independent reader the tests hold our tables against, as
// /usr/bin/python3 sees it (Debian's Python packages are not seen by the python3 that
// comes first on PATH on these machines).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/readings_folder.h"

namespace test_support {

inline bool PythonDbfAvailable() {
  return std::system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") == 0;
}

// One line per record of the table, as python3-dbf reads it: the deletion flag ('*' or
// ' ') and the values trimmed, joined by '|' ("' |120|80|70|2010-03-12|08:15:00").
inline std::vector<std::string> PythonRows(const std::string& path) {
  const std::string script =
      "import sys, dbf\n"
      "t = dbf.Table(sys.argv[1])\n"
      "t.open(dbf.READ_ONLY)\n"
      "for r in t:\n"
      "    values = ['' if v is None else str(v).strip() for v in r]\n"
      "    print('|'.join(['*' if dbf.is_deleted(r) else ' '] + values))\n"
      "t.close()\n";
  std::istringstream output(
      ShellOutput("/usr/bin/python3 -c \"" + script + "\" " + ShellQuoted(path)));
  std::vector<std::string> rows;
  for (std::string line; std::getline(output, line);)
    rows.push_back(line);
  return rows;
}

}  // namespace test_support
