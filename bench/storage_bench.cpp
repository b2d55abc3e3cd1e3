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

#include "bench/peers/engine_readings.h"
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

void BM_Append(benchmark::State& state, dbf::TStorageMode mode) {
  const fs::path folder = BenchFolder();
  const std::string path = (folder / "readings.dbf").string();
  for (auto _ : state) {
    CreateReadingsTable(path);
    AppendReadings(path, kRecords, mode);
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
  AppendReadings(path, kRecords, dbf::smExclusiveOpen);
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
