// The storage benchmark's work done by shapelib's C library, the fastest dBase
// writer among the peers: appending 100 000 records of the readings schema (PAS,
// PAD, POULS N(3,0), DATE D, HEURE C(8)) to a new table, and reading every value of
// every record back. Built only when libshp is found (bench/CMakeLists.txt).
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/peers/shapelib_readings.h"

namespace {

constexpr int kRecords = 100000;

namespace fs = std::filesystem;

fs::path BenchFolder() {
  const fs::path folder =
      fs::temp_directory_path() / ("shapelib-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder;
}

void BM_ShapelibAppend(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  const std::string path = (folder / "readings.dbf").string();
  for (auto _ : state) {
    WriteShapelibReadings(path.c_str(), kRecords);
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  fs::remove_all(folder);
}

void BM_ShapelibReadAll(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  const std::string path = (folder / "readings.dbf").string();
  WriteShapelibReadings(path.c_str(), kRecords);
  for (auto _ : state) {
    DBFHandle table = DBFOpen(path.c_str(), "rb");
    const int count = DBFGetRecordCount(table);
    long sum = 0;
    for (int i = 0; i < count; ++i) {
      sum += DBFReadIntegerAttribute(table, i, 0) + DBFReadIntegerAttribute(table, i, 1) +
             DBFReadIntegerAttribute(table, i, 2);
      benchmark::DoNotOptimize(DBFReadStringAttribute(table, i, 3));
      benchmark::DoNotOptimize(DBFReadStringAttribute(table, i, 4));
    }
    benchmark::DoNotOptimize(sum);
    DBFClose(table);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_ShapelibAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapelibReadAll)->Unit(benchmark::kMillisecond);
