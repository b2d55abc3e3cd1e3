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

namespace {

constexpr int kRecords = 100000;

namespace fs = std::filesystem;

fs::path BenchFolder() {
  const fs::path folder =
      fs::temp_directory_path() / ("shapelib-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder;
}

// The values of reading i, the same in every program of the benchmark.
struct Reading {
  int pas, pad, pouls;
  char date[9];
  char time[9];
};

Reading ReadingNumber(int i) {
  Reading reading{100 + i % 60, 60 + i % 40, 50 + i % 50, {}, {}};
  std::snprintf(reading.date, sizeof reading.date, "%04d%02d%02d", 2000 + i % 25, 1 + i % 12,
                1 + i % 28);
  std::snprintf(reading.time, sizeof reading.time, "%02d:%02d:%02d", i % 24, i % 60, (i / 60) % 60);
  return reading;
}

void WriteTable(const std::string& path) {
  DBFHandle table = DBFCreate(path.c_str());
  DBFAddField(table, "PAS", FTInteger, 3, 0);
  DBFAddField(table, "PAD", FTInteger, 3, 0);
  DBFAddField(table, "POULS", FTInteger, 3, 0);
  DBFAddNativeFieldType(table, "DATE", 'D', 8, 0);
  DBFAddField(table, "HEURE", FTString, 8, 0);
  for (int i = 0; i < kRecords; ++i) {
    const Reading reading = ReadingNumber(i);
    DBFWriteIntegerAttribute(table, i, 0, reading.pas);
    DBFWriteIntegerAttribute(table, i, 1, reading.pad);
    DBFWriteIntegerAttribute(table, i, 2, reading.pouls);
    DBFWriteStringAttribute(table, i, 3, reading.date);
    DBFWriteStringAttribute(table, i, 4, reading.time);
  }
  DBFClose(table);
}

void BM_ShapelibAppend(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  const std::string path = (folder / "readings.dbf").string();
  for (auto _ : state) {
    WriteTable(path);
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
  WriteTable(path);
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
