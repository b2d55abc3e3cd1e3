#include "readings.h"

#include "platform/sysutils.h"

namespace dataset_test {

std::shared_ptr<MemoryTable> MakeReadingsTable() {
  return std::make_shared<MemoryTable>(std::vector<ColumnSpec>{{"PAS", db::ftSmallint},
                                                               {"PAD", db::ftSmallint},
                                                               {"POULS", db::ftSmallint},
                                                               {"DATE", db::ftDate},
                                                               {"HEURE", db::ftString, 8}});
}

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
  Fields().Add<db::TSmallintField>("PAS");
  Fields().Add<db::TSmallintField>("PAD");
  Fields().Add<db::TSmallintField>("PAP", db::fkCalculated).SetReadOnly(true);
  Fields().Add<db::TSmallintField>("POULS");
  Fields().Add<db::TDateField>("DATE").SetEditMask("!99/99/0000;1;_");
  auto& heure = Fields().Add<db::TStringField>("HEURE");
  heure.SetSize(8);
  heure.SetEditMask("!90:00:00;1;_");
  Fields().Add<db::TSmallintField>("PAM", db::fkCalculated);
  SetOnCalcFields([this](db::TDataSet& dataset) {
    ++calc_runs_;
    const int pas = dataset.FieldByName("PAS").AsInteger();
    const int pad = dataset.FieldByName("PAD").AsInteger();
    dataset.FieldByName("PAP").SetAsInteger(pas - pad);
    dataset.FieldByName("PAM").SetAsFloat((pas + 2 * pad) / 3.0);
  });
}

}  // namespace dataset_test
