// The readings table as the engine's benchmarks make and fill it: the fields PAS,
// PAD, POULS N(3,0), DATE D, HEURE C(8), and reading i of bench/peers/readings.h
// appended through the table file, so that every benchmark writes the same table.
#pragma once

#include <string>
#include <vector>

#include "bench/peers/readings.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/sysutils.h"

// A new table at path, with a production index tag DATE on tag_expression when
// one is given.
inline void CreateReadingsTable(const std::string& path, const char* tag_expression = nullptr) {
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

// Readings 0 to count - 1 appended to the table at path, opened in mode, as one run
// of appends (as an import makes them).
inline void AppendReadings(const std::string& path, int count, dbf::TStorageMode mode) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(mode);
  dbf::IndexesOf(table);
  table.Open();
  table.BeginAppends();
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
  table.EndAppends();
  table.Close();
}
