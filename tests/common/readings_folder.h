// A readings table of the program in a fresh temporary folder, made as the program's
// installation makes it (dbftool init-readings, then dbftool append per reading), and
// removed with the folder. Header-only, for the test programs of every layer above
// the engine; TENSIMAR_DBFTOOL names the dbftool built beside the tests.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

struct ReadingRow {
  int pas;
  int pad;
  int pouls;
  std::string date;   // ISO, YYYY-MM-DD
  std::string heure;  // at most 8 characters, may be empty
};

// The exit status of a command run by the shell (-1 when it did not exit).
inline int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a command printed on its standard output.
inline std::string ShellOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char chunk[4096];
  size_t read = 0;
  while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    output.append(chunk, read);
  pclose(pipe);
  return output;
}

inline std::string ShellQuoted(const std::string& text) {
  return "'" + text + "'";
}

// dbftool as the tests run it: in the C locale, so on the French system of
// test_support::FrenchPlatform whatever the locale the tests run under.
inline std::string DbftoolCommand() {
  return std::string("LC_ALL=C ") + TENSIMAR_DBFTOOL;
}

class ReadingsFolder {
 public:
  explicit ReadingsFolder(const std::vector<ReadingRow>& readings = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tensimar-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    Dbftool("init-readings " + ShellQuoted(path_));
    for (const ReadingRow& reading : readings)
      Append(reading);
  }
  ~ReadingsFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ReadingsFolder(const ReadingsFolder&) = delete;
  ReadingsFolder& operator=(const ReadingsFolder&) = delete;

  // The folder, ending in '/', as the program's folder is given.
  std::string Path() const { return path_ + "/"; }
  std::string Table() const { return path_ + "/Tensimar.dbf"; }
  std::string Index() const { return path_ + "/Tensimar.mdx"; }

  void Append(const ReadingRow& r) {
    std::string values = "PAS=" + std::to_string(r.pas) + " PAD=" + std::to_string(r.pad) +
                         " POULS=" + std::to_string(r.pouls) + " DATE=" + r.date;
    if (!r.heure.empty()) values += " HEURE=" + ShellQuoted(r.heure);
    AppendValues(values);
  }
  // One record from the NAME=VALUE arguments of "dbftool append"; fields left out stay
  // empty, so "" appends a record with no values at all.
  void AppendValues(const std::string& values) {
    Dbftool("append " + ShellQuoted(Table()) + " " + values);
  }
  // Marks record rec_no (from 1) deleted.
  void Delete(int rec_no) {
    Dbftool("delete " + ShellQuoted(Table()) + " " + std::to_string(rec_no));
  }

  // "dbftool dump --deleted" of the table: a header line, then one CSV row per record.
  std::string Dump() const {
    return ShellOutput(DbftoolCommand() + " dump " + ShellQuoted(Table()) + " --deleted");
  }
  // "dbftool dump --index DATE" of the table.
  std::string DumpByDate() const {
    return ShellOutput(DbftoolCommand() + " dump " + ShellQuoted(Table()) + " --index DATE");
  }
  bool CheckPasses() const {
    return RunShell(DbftoolCommand() + " check " + ShellQuoted(Table()) + " >/dev/null 2>&1") == 0;
  }

 private:
  static void Dbftool(const std::string& arguments) {
    const std::string command = DbftoolCommand() + " " + arguments;
    if (RunShell(command + " >/dev/null") != 0) throw std::runtime_error("failed: " + command);
  }

  std::string path_;
};

// n readings of consecutive days from 1 January 2020 at 08:00, 08:01, ..., whose
// pressures and pulse differ from one reading to the next (PAS 100, 101, ...).
inline std::vector<ReadingRow> ConsecutiveReadings(int n) {
  std::vector<ReadingRow> rows;
  for (int i = 0; i < n; ++i) {
    char date[32], heure[32];
    std::snprintf(date, sizeof date, "2020-%02d-%02d", 1 + i / 28, 1 + i % 28);
    std::snprintf(heure, sizeof heure, "08:%02d:00", i % 60);
    rows.push_back({100 + i, 60 + i % 30, 50 + i % 40, date, heure});
  }
  return rows;
}

}  // namespace test_support
