// Dbf1 of the main window opened over a readings folder, with the main window's
// calculation of PAP and PAM: the table the grid, the chart, the report and the copy
// read.
#pragma once

#include <memory>
#include <string>

#include "app/readings_table.h"
#include "common/readings_fields.h"

namespace test_support {

// calc_runs counts the calculations; it must outlive the table.
inline std::unique_ptr<dbf::TDbfTable> OpenDbf1(const std::string& folder, int& calc_runs) {
  std::unique_ptr<dbf::TDbfTable> table = app::CreateDbf1(folder);
  SetReadingsCalculation(*table, calc_runs);
  table->Open();
  return table;
}

}  // namespace test_support
