// python3-dbf, the independent reader the tests hold our tables against, as
// /usr/bin/python3 sees it (Debian's Python packages are not seen by the python3 that
// comes first on PATH on these machines).
#pragma once

#include <cstdlib>
#include <sstream>
#include <stdexcept>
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

// python3-dbf's map of language driver bytes (dbf.code_pages), an entry a byte it
// knows: the Python codec it reads such tables with (empty when it has none) and its
// description ("Russian OEM"). Empty when the module has no such map.
struct PythonLanguageDriver {
  int id;
  std::string codec;
  std::string description;
};

inline std::vector<PythonLanguageDriver> PythonLanguageDrivers() {
  const std::string script =
      "import dbf\n"
      "for id, (codec, text) in sorted(dbf.code_pages.items()):\n"
      "    print(id, codec or '', text, sep='|')\n";
  std::istringstream output(ShellOutput("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null"));
  std::vector<PythonLanguageDriver> drivers;
  for (std::string line; std::getline(output, line);) {
    const size_t first = line.find('|');
    const size_t second = line.find('|', first + 1);
    if (second == std::string::npos) throw std::runtime_error("python3-dbf printed " + line);
    drivers.push_back({std::stoi(line.substr(0, first)), line.substr(first + 1, second - first - 1),
                       line.substr(second + 1)});
  }
  return drivers;
}

}  // namespace test_support
