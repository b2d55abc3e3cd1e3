// The engine's side of bench/run_peers.sh: one workload per run of the program, so
// that the script times whole processes as it times the other tools.
//   engine_work append TABLE COUNT exclusive|shared [TAG_EXPRESSION]
//     creates TABLE with the readings fields (and a production index tag DATE on
//     the expression) and appends COUNT readings in the given mode.
//   engine_work scan TABLE
//     reads every record of TABLE opened read-only and prints the sum of PAS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench/peers/readings.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_cursor.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/sysutils.h"

namespace {

void CreateReadingsTable(const std::string& path, const char* tag_expression) {
  dbf::TDbfFieldDefs fields;
  fields.SetTableVersion(dbf::tvDBase4);
  const struct {
    const char* name;
    char type;
    int size;
  } layout[] = {
      {"PAS", 'N', 3}, {"PAD", 'N', 3}, {"POULS", 'N', 3}, {"DATE", 'D', 8}, {"HEURE", 'C', 8}};
  for (const auto& field : layout) {
    dbf::TDbfFieldDef& def = fields.Add();
    def.SetFieldName(field.name);
    def.SetNativeFieldType(field.type);
    def.SetSize(field.size);
  }
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::smExclusiveCreate);
  table.SetAutoCreate(true);
  table.SetVersion(dbf::tvDBase4);
  dbf::IndexesOf(table);
  table.Open();
  table.WriteNewStructure(fields, 0);
  if (tag_expression != nullptr)
    dbf::IndexesOf(table).AttachIndex("DATE", tag_expression, {}, true);
  table.Close();
}

void AppendReadings(const std::string& path, int count, dbf::TStorageMode mode) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(mode);
  dbf::IndexesOf(table);
  table.Open();
  std::vector<char> record(table.RecordSize());
  for (int i = 0; i < count; ++i) {
    const PeerReading reading = PeerReadingNumber(i);
    const int16_t pas = reading.pas, pad = reading.pad, pouls = reading.pouls;
    const double date = platform::EncodeDate(reading.year, reading.month, reading.day);
    table.FillNewRecord(record.data());
    table.WriteFieldValue(0, db::ftSmallint, record.data(), &pas);
    table.WriteFieldValue(1, db::ftSmallint, record.data(), &pad);
    table.WriteFieldValue(2, db::ftSmallint, record.data(), &pouls);
    table.WriteFieldValue(3, db::ftDate, record.data(), &date);
    table.WriteFieldValue(4, db::ftString, record.data(), reading.time);
    table.StoreNewRecord(record.data());
  }
  table.Close();
}

long SumOfPas(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::smReadOnly);
  dbf::IndexesOf(table);
  table.Open();
  std::vector<char> record(table.RecordSize());
  dbf::TRecordReader records(table);
  const int count = table.RecordCount();
  long sum = 0;
  for (int n = 1; n <= count; ++n) {
    if (records.Read(n, record.data()) != table.RecordSize()) break;
    int16_t pas = 0;
    if (table.ReadFieldValue(0, db::ftSmallint, &pas, record.data())) sum += pas;
  }
  table.Close();
  return sum;
}

int Usage() {
  std::fputs(
      "usage: engine_work append TABLE COUNT exclusive|shared [TAG_EXPRESSION]\n"
      "       engine_work scan TABLE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 5 && std::strcmp(argv[1], "append") == 0) {
      const bool shared = std::strcmp(argv[4], "shared") == 0;
      if (!shared && std::strcmp(argv[4], "exclusive") != 0) return Usage();
      CreateReadingsTable(argv[2], argc > 5 ? argv[5] : nullptr);
      AppendReadings(argv[2], std::atoi(argv[3]),
                     shared ? dbf::smSharedOpen : dbf::smExclusiveOpen);
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) {
      std::printf("%ld\n", SumOfPas(argv[2]));
      return 0;
    }
    return Usage();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_work: %s\n", error.what());
    return 1;
  }
}
