/*
 * Works out the folder of the readings table and builds the table object with its index
 * definitions and persistent fields. The table is handed back closed, which lets the owner attach
 * its callbacks before opening it.
 */
#include "app/readings_table.h"

#include <cstdlib>

namespace app {

namespace {

constexpr const char* kDateMask = "!99/99/0000;1;_";
constexpr const char* kTimeMask = "!90:00:00;1;_";

void AddIndexDefs(dbf::TDbfTable& table) {
  // The first item has no file and no field; the component ignores it at open.
  table.IndexDefs().Add();
  dbf::TDbfIndexDef& date = table.IndexDefs().Add();
  date.SetIndexFile("DATE");
  date.SetSortField("DATE");
  date.SetOptions({db::ixExpression});
}

void AddPersistentFields(dbf::TDbfTable& table) {
  db::TFields& fields = table.Fields();
  fields.Add<db::TSmallintField>("PAS");
  fields.Add<db::TSmallintField>("PAD");
  // Calculated fields get their values from the owner's OnCalcFields handler.
  fields.Add<db::TSmallintField>("PAP", db::fkCalculated).SetReadOnly(true);
  fields.Add<db::TSmallintField>("POULS");
  fields.Add<db::TDateField>("DATE").SetEditMask(kDateMask);
  auto& heure = fields.Add<db::TStringField>("HEURE");
  heure.SetSize(8);
  heure.SetEditMask(kTimeMask);
  fields.Add<db::TSmallintField>("PAM", db::fkCalculated);
}

}  // namespace

std::string ReadingsFolder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is ignored, as if it were unset.
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  // Adds the separator only where it is lacking: "/srv/data" and "/srv/data/" both give
  // "/srv/data/Tensimar/".
  if (base.empty() || base.back() != '/') base += '/';
  return base + "Tensimar/";
}

std::unique_ptr<dbf::TDbfTable> CreateDbf1(const std::string& folder) {
  auto table = std::make_unique<dbf::TDbfTable>();
  table->SetFilePath(folder);
  table->SetTableName(kReadingsTableName);
  table->SetTableLevel(4);
  table->SetUseFloatFields(true);
  AddIndexDefs(*table);
  AddPersistentFields(*table);
  return table;
}

}  // namespace app
