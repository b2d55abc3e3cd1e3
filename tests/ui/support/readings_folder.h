// The program's readings table for the windows' tests, made as the installation makes
// it ("dbftool init-readings", then "dbftool append" per reading) in a temporary folder
// of its own, and Dbf1 over it as the main window sets it up.
#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf.h"

namespace ui_test {

class ReadingsFolder {
 public:
  // Each reading is the NAME=VALUE arguments of one "dbftool append" ("PAS=120",
  // "PAD=80"); fields left out stay empty. Throws when dbftool fails.
  explicit ReadingsFolder(const std::vector<QStringList>& readings);
  ReadingsFolder(const ReadingsFolder&) = delete;
  ReadingsFolder& operator=(const ReadingsFolder&) = delete;

  // Ends with '/', as the program's folder does.
  const std::string& Folder() const { return folder_; }

  // Dbf1 over the table, with the main window's calculation of PAP and PAM; not
  // opened. The table must not outlive this folder.
  std::unique_ptr<dbf::TDbfTable> CreateDbf1();
  int CalcRuns() const { return calc_runs_; }

 private:
  QTemporaryDir dir_;
  std::string folder_;
  int calc_runs_ = 0;
};

}  // namespace ui_test
