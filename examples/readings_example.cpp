// A program over the engine: opens the readings table of TENSIMAR (Tensimar.dbf and
// its production index Tensimar.mdx with the tag DATE) in FOLDER, appends two
// readings, then prints every reading in the order of the tag DATE, in UTF-8.
//
//   readings_example FOLDER        (make the table first: dbftool init-readings FOLDER)
#include <iostream>
#include <string>

#include "dbf/dbf.h"

namespace {

// The same results on every machine: a French system's code pages, locale and
// formats, pinned before the first table is made.
void PinPlatform() {
  platform::SetAnsiCodePage(1252);
  platform::SetOemCodePage(850);
  platform::SetUserDefaultLCID(0x040C);
  platform::FormatSettings& formats = platform::Formats();
  formats.short_date_format = "dd/MM/yyyy";
  formats.date_separator = '/';
  formats.long_time_format = "HH:mm:ss";
  formats.time_separator = ':';
}

// As the program opens it: shared, with the index definition of the tag DATE.
void OpenReadings(dbf::TDbfTable& table, const std::string& folder) {
  table.SetFilePath(folder);
  table.SetTableName("Tensimar.dbf");
  dbf::TDbfIndexDef& date = table.IndexDefs().Add();
  date.SetIndexFile("DATE");
  date.SetSortField("DATE");
  date.SetOptions({db::ixExpression});
  table.Open();
}

void AppendReading(dbf::TDbfTable& table, platform::TDateTime date, const char* time, int pas,
                   int pad, int pouls) {
  table.Append();
  table.FieldByName("DATE").SetAsDateTime(date);
  table.FieldByName("HEURE").SetAsString(time);
  table.FieldByName("PAS").SetAsInteger(pas);
  table.FieldByName("PAD").SetAsInteger(pad);
  table.FieldByName("POULS").SetAsInteger(pouls);
  table.Post();  // the key goes into the tag DATE with the record
}

// Texts of the component are ANSI; the terminal takes UTF-8.
void Print(const std::string& ansi) {
  std::cout << platform::Utf8Text(ansi) << '\n';
}

void PrintByDate(dbf::TDbfTable& table) {
  table.SetIndexName("DATE");
  Print(platform::AnsiText("Relevés par date :"));
  for (table.First(); !table.Eof(); table.Next()) {
    int year, month, day;
    platform::DecodeDate(table.FieldByName("DATE").AsDateTime(), year, month, day);
    Print(platform::Format(
        "%04d-%02d-%02d (%s) %s  %d/%d mmHg, pouls %d", year, month, day,
        table.FieldByName("DATE").AsString().c_str(), table.FieldByName("HEURE").AsString().c_str(),
        table.FieldByName("PAS").AsInteger(), table.FieldByName("PAD").AsInteger(),
        table.FieldByName("POULS").AsInteger()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: readings_example FOLDER\n";
    return 2;
  }
  PinPlatform();
  try {
    dbf::TDbfTable table;
    OpenReadings(table, argv[1]);
    AppendReading(table, platform::EncodeDate(2024, 3, 2), "08:15:00", 142, 91, 76);
    AppendReading(table, platform::EncodeDate(2024, 3, 1), "21:40:00", 128, 82, 64);
    PrintByDate(table);
    table.Close();
  } catch (const platform::Exception& error) {
    // Every error of the engine and the framework, a missing table file included.
    std::cerr << "readings_example: " << platform::Utf8Text(error.what()) << '\n';
    return 1;
  }
  return 0;
}
