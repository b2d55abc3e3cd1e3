// Readings tables for the window benchmarks: one folder per size under the system's
// temporary folder, made once with dbftool (init-readings, then import of generated
// readings) and removed when the program ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/readings_table.h"

namespace bench {

class ReadingsTables {
 public:
  // prefix names the benchmark in the folder's name and in its messages.
  explicit ReadingsTables(std::string prefix)
      : prefix_(std::move(prefix)),
        path_(std::filesystem::temp_directory_path() / (prefix_ + "-" + std::to_string(getpid()))) {
  }
  ~ReadingsTables() { std::filesystem::remove_all(path_); }
  ReadingsTables(const ReadingsTables&) = delete;
  ReadingsTables& operator=(const ReadingsTables&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The folder (ending in '/') of a readings table with count readings.
  std::string Folder(int count) {
    const std::filesystem::path folder = path_ / std::to_string(count);
    if (!std::filesystem::exists(folder / app::kReadingsTableName)) Make(folder, count);
    return folder.string() + "/";
  }

 private:
  void Run(const std::string& command) const {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "%s: '%s' failed\n", prefix_.c_str(), command.c_str());
      std::exit(1);
    }
  }

  void Make(const std::filesystem::path& folder, int count) const {
    const std::string dbftool = TENSIMAR_DBFTOOL;
    Run("'" + dbftool + "' init-readings '" + folder.string() + "' > /dev/null");
    const std::filesystem::path csv = folder / "readings.csv";
    {
      std::ofstream rows(csv, std::ios::binary);
      rows << "PAS,PAD,POULS,DATE,HEURE\r\n";
      for (int i = 0; i < count; ++i) {
        rows << 100 + i % 60 << ',' << 60 + i % 30 << ',' << 50 + i % 40 << ',' << 2000 + i % 20
             << '-' << 10 + i % 3 << '-' << 10 + i % 18 << ",08:" << 10 + i % 50 << ":00\r\n";
      }
    }
    Run("'" + dbftool + "' import '" + (folder / app::kReadingsTableName).string() + "' '" +
        csv.string() + "' > /dev/null");
  }

  std::string prefix_;
  std::filesystem::path path_;
};

}  // namespace bench
