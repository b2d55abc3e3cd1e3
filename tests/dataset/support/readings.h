// The readings table of the blood-pressure log as the framework's tests use it: the
// columns PAS, PAD, POULS, DATE, HEURE, and a dataset set up with the program's
// persistent fields (PAP and PAM calculated by OnCalcFields).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "memory_dataset.h"

namespace dataset_test {

std::shared_ptr<MemoryTable> MakeReadingsTable();

// Appends readings (PAS, PAD) with POULS 70, DATE 1 March 2024 and HEURE "08:00:00".
void AddReadings(const std::shared_ptr<MemoryTable>& table,
                 const std::vector<std::pair<int, int>>& pressures);

// PAS, PAD, PAP (calculated, read-only), POULS, DATE (edit mask), HEURE (size 8, edit
// mask), PAM (calculated); OnCalcFields counts its runs and sets PAP = PAS - PAD and
// PAM = (PAS + 2 PAD) / 3 through the float setter.
class ReadingsDataSet : public MemoryDataSet {
 public:
  explicit ReadingsDataSet(std::shared_ptr<MemoryTable> table);
  int CalcRuns() const { return calc_runs_; }

 private:
  int calc_runs_ = 0;
};

}  // namespace dataset_test
