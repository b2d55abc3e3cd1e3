// The fields of the program's readings table as its main window sets them up:
// persistent PAS, PAD, PAP (calculated), POULS, DATE, HEURE and PAM (calculated),
// with OnCalcFields deriving the pulse pressure and the mean arterial pressure.
// Shared by the framework's in-memory readings, the table component's tests and the
// windows' tests.
#pragma once

#include "dataset/db.h"
#include "dataset/fields.h"

namespace test_support {

// OnCalcFields as the main window's: PAP = PAS - PAD, PAM = (PAS + 2 PAD) / 3 through
// the float setter. calc_runs counts the calculations; it must outlive the dataset.
inline void SetReadingsCalculation(db::TDataSet& dataset, int& calc_runs) {
  dataset.SetOnCalcFields([&calc_runs](db::TDataSet& readings) {
    ++calc_runs;
    const int pas = readings.FieldByName("PAS").AsInteger();
    const int pad = readings.FieldByName("PAD").AsInteger();
    readings.FieldByName("PAP").SetAsInteger(pas - pad);
    readings.FieldByName("PAM").SetAsFloat((pas + 2 * pad) / 3.0);
  });
}

// The persistent fields and the calculation.
inline void AddReadingsFields(db::TDataSet& dataset, int& calc_runs) {
  db::TFields& fields = dataset.Fields();
  fields.Add<db::TSmallintField>("PAS");
  fields.Add<db::TSmallintField>("PAD");
  fields.Add<db::TSmallintField>("PAP", db::fkCalculated).SetReadOnly(true);
  fields.Add<db::TSmallintField>("POULS");
  fields.Add<db::TDateField>("DATE").SetEditMask("!99/99/0000;1;_");
  auto& heure = fields.Add<db::TStringField>("HEURE");
  heure.SetSize(8);
  heure.SetEditMask("!90:00:00;1;_");
  fields.Add<db::TSmallintField>("PAM", db::fkCalculated);
  SetReadingsCalculation(dataset, calc_runs);
}

}  // namespace test_support
