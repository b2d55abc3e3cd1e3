// The storage benchmark: appending 100 000 records of the readings schema (PAS, PAD,
// POULS N(3,0), DATE D, HEURE C(8)) to a new dBase IV table, opened exclusively and
// shared, and reading every value of every record back. bench/peers does the same
// work with shapelib and python3-dbf; bench/run_storage.sh runs them all and prints
// the ratios. Each append run includes the creation of the table, as the peers' do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/storage/dbf_dbffile.h"
#include "platform/sysutils.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100000;

fs::path BenchFolder() {
  const fs::path folder = fs::temp_directory_path() / ("storage-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder;
}

// The values of reading i, the same in every program of the benchmark.
struct Reading {
  int16_t pas, pad, pouls;
  double date;
  char time[9];
};

Reading ReadingNumber(int i) {
  Reading reading{static_cast<int16_t>(100 + i % 60),
                  static_cast<int16_t>(60 + i % 40),
                  static_cast<int16_t>(50 + i % 50),
                  platform::EncodeDate(2000 + i % 25, 1 + i % 12, 1 + i % 28),
                  {}};
  std::snprintf(reading.time, sizeof reading.time, "%02d:%02d:%02d", i % 24, i % 60, (i / 60) % 60);
  return reading;
}

void CreateReadingsTable(const std::string& path) {
  dbf::TDbfFieldDefs fields;
  fields.SetTableVersion(dbf::tvDBase4);
  for (const char* name : {"PAS", "PAD", "POULS"}) {
    dbf::TDbfFieldDef& field = fields.Add();
    field.SetFieldName(name);
    field.SetNativeFieldType('N');
    field.SetSize(3);
  }
  dbf::TDbfFieldDef& date = fields.Add();
  date.SetFieldName("DATE");
  date.SetNativeFieldType('D');
  dbf::TDbfFieldDef& time = fields.Add();
  time.SetFieldName("HEURE");
  time.SetNativeFieldType('C');
  time.SetSize(8);
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::smExclusiveCreate);
  table.SetAutoCreate(true);
  table.SetVersion(dbf::tvDBase4);
  table.Open();
  table.WriteNewStructure(fields, 0);
  table.Close();
}

void AppendReadings(const std::string& path, dbf::TStorageMode mode) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(mode);
  table.Open();
  std::vector<char> record(table.RecordSize());
  for (int i = 0; i < kRecords; ++i) {
    const Reading reading = ReadingNumber(i);
    table.FillNewRecord(record.data());
    table.WriteFieldValue(0, db::ftSmallint, record.data(), &reading.pas);
    table.WriteFieldValue(1, db::ftSmallint, record.data(), &reading.pad);
    table.WriteFieldValue(2, db::ftSmallint, record.data(), &reading.pouls);
    table.WriteFieldValue(3, db::ftDate, record.data(), &reading.date);
    table.WriteFieldValue(4, db::ftString, record.data(), reading.time);
    table.StoreNewRecord(record.data());
  }
  table.Close();
}

void BM_Append(benchmark::State& state, dbf::TStorageMode mode) {
  const fs::path folder = BenchFolder();
  const std::string path = (folder / "readings.dbf").string();
  for (auto _ : state) {
    CreateReadingsTable(path);
    AppendReadings(path, mode);
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  fs::remove_all(folder);
}

void BM_ReadAll(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  const std::string path = (folder / "readings.dbf").string();
  CreateReadingsTable(path);
  AppendReadings(path, dbf::smExclusiveOpen);
  for (auto _ : state) {
    dbf::TDbfFile table;
    table.SetFileName(path);
    table.SetMode(dbf::smReadOnly);
    table.Open();
    std::vector<char> record(table.RecordSize());
    const int count = table.RecordCount();
    long sum = 0;
    for (int n = 1; n <= count; ++n) {
      table.ReadRecord(n, record.data());
      int16_t value = 0;
      for (int field = 0; field < 3; ++field) {
        table.ReadFieldValue(field, db::ftSmallint, &value, record.data());
        sum += value;
      }
      double date = 0;
      table.ReadFieldValue(3, db::ftDate, &date, record.data());
      char time[9];
      table.ReadFieldValue(4, db::ftString, time, record.data());
      benchmark::DoNotOptimize(date);
      benchmark::DoNotOptimize(time);
    }
    benchmark::DoNotOptimize(sum);
    table.Close();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  fs::remove_all(folder);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Append, Exclusive, dbf::smExclusiveOpen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Append, Shared, dbf::smSharedOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond);
