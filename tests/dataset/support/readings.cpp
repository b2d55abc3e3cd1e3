/*
 * Builds the shared readings table, fills it by appending through a temporary dataset, and gives
 * the tests a dataset whose fields are set up before it is opened.
 */
#include "readings.h"

#include "common/readings_fields.h"
#include "platform/sysutils.h"

namespace dataset_test {

std::shared_ptr<MemoryTable> MakeReadingsTable() {
  return std::make_shared<MemoryTable>(std::vector<ColumnSpec>{{"PAS", db::ftSmallint},
                                                               {"PAD", db::ftSmallint},
                                                               {"POULS", db::ftSmallint},
                                                               {"DATE", db::ftDate},
                                                               {"HEURE", db::ftString, 8}});
}

// Rows stay in the shared table after the local dataset closes on return. Repeated calls add to
// the rows already there.
void AddReadings(const std::shared_ptr<MemoryTable>& table,
                 const std::vector<std::pair<int, int>>& pressures) {
  MemoryDataSet dataset(table);
  dataset.Open();
  const db::Variant date = db::Variant::FromDateTime(platform::EncodeDate(2024, 3, 1));
  for (const auto& [pas, pad] : pressures) {
    dataset.AppendRecord(
        {db::Variant(pas), db::Variant(pad), db::Variant(70), date, db::Variant("08:00:00")});
  }
}

ReadingsDataSet::ReadingsDataSet(std::shared_ptr<MemoryTable> table)
    : MemoryDataSet(std::move(table)) {
  // Runs in the body, once the base dataset exists and calc_runs_ has been set to zero.
  test_support::AddReadingsFields(*this, calc_runs_);
}

}  // namespace dataset_test
