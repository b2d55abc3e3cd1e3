// The index benchmark, on tables of the readings schema (PAS, PAD, POULS N(3,0),
// DATE D, HEURE C(8)) opened exclusively: appending 100 000 records while a
// character tag on DTOS(DATE)+HEURE or a numeric tag on PAS is kept, appending
// 1 000 000 records in key order (with the MDX file's size), building the
// character tag over 1 000 000 records, and 100 000 searches for the keys of random
// records. Each result carries x_plain: its time over the time of appending as many
// records to a table without an index (measured once per record count).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/engine_readings.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAppended = 100000;
constexpr int kBuilt = 1000000;
constexpr int kSearches = 100000;
constexpr char kCharacterKey[] = "DTOS(DATE)+HEURE";

// The benchmark's files, removed when the program ends.
class BenchFiles {
 public:
  BenchFiles() : FPath(fs::temp_directory_path() / ("index-bench-" + std::to_string(getpid()))) {
    fs::create_directories(FPath);
  }
  ~BenchFiles() { fs::remove_all(FPath); }
  BenchFiles(const BenchFiles&) = delete;
  BenchFiles& operator=(const BenchFiles&) = delete;

  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

const fs::path& BenchFolder() {
  static const BenchFiles files;
  return files.Path();
}

std::string TablePath(const std::string& name) {
  return (BenchFolder() / (name + ".dbf")).string();
}

void RemoveTable(const std::string& path) {
  fs::remove(path);
  fs::remove(fs::path(path).replace_extension(".mdx"));
}

// The image of a reading at position i of a series in key order: a reading every
// quarter of an hour, PAS, PAD and POULS as in ReadingImage.
std::string InOrderImage(int i) {
  const int day = i / 96;
  const int minutes = i % 96 * 15;
  char text[32];
  std::snprintf(text, sizeof text, " %3d%3d%3d%04d%02d%02d%02d:%02d:00", 100 + i % 60, 60 + i % 40,
                50 + i % 50, 2000 + day / 336, 1 + day / 28 % 12, 1 + day % 28, minutes / 60,
                minutes % 60);
  return text;
}

// The image of reading i: its fields' bytes as a dBase IV table stores them.
std::string ReadingImage(int i) {
  char text[32];
  std::snprintf(text, sizeof text, " %3d%3d%3d%04d%02d%02d%02d:%02d:%02d", 100 + i % 60,
                60 + i % 40, 50 + i % 50, 2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 24,
                (i / 24) % 60, (i / 1440) % 60);
  return text;
}

std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path) {
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(path);
  table->SetMode(dbf::smExclusiveOpen);
  dbf::IndexesOf(*table);
  table->Open();
  return table;
}

// A new, empty readings table, open exclusively.
std::unique_ptr<dbf::TDbfFile> NewReadingsTable(const std::string& path) {
  RemoveTable(path);
  CreateReadingsTable(path);
  return OpenTable(path);
}

void AppendReadings(dbf::TDbfFile& table, int count) {
  std::string image;
  for (int i = 0; i < count; ++i) {
    image = ReadingImage(i);
    table.StoreNewRecord(image.data());
  }
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// A new table filled with count readings, with the tag on expression when one is
// given; the seconds it took.
double TimeAppending(const std::string& expression, int count) {
  const std::string path = TablePath("append");
  auto table = NewReadingsTable(path);
  if (!expression.empty()) dbf::IndexesOf(*table).AttachIndex("KEY", expression, {}, false);
  const Clock::time_point start = Clock::now();
  AppendReadings(*table, count);
  table->Close();
  return Seconds(Clock::now() - start);
}

// The median of three runs, measured once per count.
double PlainAppendSeconds(int count) {
  static std::map<int, double> measured;
  auto found = measured.find(count);
  if (found == measured.end()) {
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run)
      runs.push_back(TimeAppending("", count));
    std::sort(runs.begin(), runs.end());
    found = measured.emplace(count, runs[1]).first;
  }
  return found->second;
}

void ReportRatio(benchmark::State& state, double total_seconds, int count) {
  state.counters["x_plain"] = benchmark::Counter(total_seconds / PlainAppendSeconds(count),
                                                 benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * count);
}

void AppendWithTag(benchmark::State& state, const std::string& expression) {
  double total = 0;
  for (auto _ : state) {
    const double seconds = TimeAppending(expression, kAppended);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  ReportRatio(state, total, kAppended);
}

void BM_AppendWithoutIndex(benchmark::State& state) {
  AppendWithTag(state, "");
}

void BM_AppendWithCharacterTag(benchmark::State& state) {
  AppendWithTag(state, kCharacterKey);
}

void BM_AppendWithNumericTag(benchmark::State& state) {
  AppendWithTag(state, "PAS");
}

// kBuilt readings appended in key order while a tag on expression is kept (a date
// tag when date_tag); the MDX file's size tells how full the appends leave its pages.
void AppendInOrder(benchmark::State& state, const std::string& expression, bool date_tag) {
  const std::string path = TablePath("in-order");
  double total = 0;
  for (auto _ : state) {
    auto table = NewReadingsTable(path);
    dbf::IndexesOf(*table).AttachIndex("KEY", expression, {}, false, date_tag);
    std::string image;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBuilt; ++i) {
      image = InOrderImage(i);
      table->StoreNewRecord(image.data());
    }
    table->Close();
    const double seconds = Seconds(Clock::now() - start);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["mdx_mb"] =
      static_cast<double>(fs::file_size(fs::path(path).replace_extension(".mdx"))) / 1e6;
  ReportRatio(state, total, kBuilt);
  RemoveTable(path);
}

void BM_AppendInOrderCharacterTag(benchmark::State& state) {
  AppendInOrder(state, kCharacterKey, false);
}

void BM_AppendInOrderDateTag(benchmark::State& state) {
  AppendInOrder(state, "DATE", true);
}

// The table of kBuilt readings without an index, made once.
const std::string& LargeTable() {
  static const std::string path = [] {
    const std::string large = TablePath("large");
    auto table = NewReadingsTable(large);
    AppendReadings(*table, kBuilt);
    table->Close();
    return large;
  }();
  return path;
}

void BM_BuildCharacterTag(benchmark::State& state) {
  const std::string& path = LargeTable();
  double total = 0;
  for (auto _ : state) {
    fs::remove(fs::path(path).replace_extension(".mdx"));
    auto table = OpenTable(path);
    const Clock::time_point start = Clock::now();
    dbf::IndexesOf(*table).AttachIndex("KEY", kCharacterKey, {}, false);
    table->Close();
    const double seconds = Seconds(Clock::now() - start);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  ReportRatio(state, total, kBuilt);
}

// The search table, made once per index kind: kAppended readings with the tag
// DTOS(DATE)+HEURE in the production MDX file or in an NDX file.
std::string SearchIndexName(bool ndx) {
  return ndx ? (BenchFolder() / "search.ndx").string() : "KEY";
}

const std::string& SearchTable(bool ndx) {
  static std::map<bool, std::string> made;
  auto found = made.find(ndx);
  if (found == made.end()) {
    const std::string path = TablePath(ndx ? "search-ndx" : "search-mdx");
    auto table = NewReadingsTable(path);
    dbf::IndexesOf(*table).AttachIndex(SearchIndexName(ndx), kCharacterKey, {}, true);
    AppendReadings(*table, kAppended);
    table->Close();
    found = made.emplace(ndx, path).first;
  }
  return found->second;
}

// kSearches searches for the keys of random records, in a table opened in mode.
void SeekRandomKeys(benchmark::State& state, bool ndx, dbf::TStorageMode mode) {
  const std::string& path = SearchTable(ndx);
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(path);
  table->SetMode(mode);
  dbf::IndexesOf(*table);
  table->Open();
  if (ndx) dbf::IndexesOf(*table).AttachIndex(SearchIndexName(true), "", {}, false);
  dbf::TIndexFile& index = *dbf::IndexesOf(*table).FindIndexFile(SearchIndexName(ndx));
  index.SelectTagByName(ndx ? "" : "KEY");
  std::mt19937 random(20240305);
  std::uniform_int_distribution<int> reading(0, kAppended - 1);
  std::vector<std::string> keys;
  for (int i = 0; i < kSearches; ++i) {
    const std::string image = ReadingImage(reading(random));
    keys.push_back(image.substr(10, 8) + image.substr(18, 8));
  }
  double total = 0;
  for (auto _ : state) {
    int found = 0;
    const Clock::time_point start = Clock::now();
    for (const std::string& key : keys)
      found += index.SeekKey(reinterpret_cast<const uint8_t*>(key.data()), 0) ? 1 : 0;
    const double seconds = Seconds(Clock::now() - start);
    if (found != kSearches) state.SkipWithError("a key of the table was not found");
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["us_per_search"] =
      benchmark::Counter(total * 1e6 / kSearches, benchmark::Counter::kAvgIterations);
  ReportRatio(state, total, kSearches);
}

BENCHMARK(BM_AppendWithoutIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendWithCharacterTag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendWithNumericTag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendInOrderCharacterTag)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AppendInOrderDateTag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuildCharacterTag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SeekRandomKeys, MdxExclusive, false, dbf::smExclusiveOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SeekRandomKeys, MdxReadOnly, false, dbf::smReadOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SeekRandomKeys, MdxShared, false, dbf::smSharedOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SeekRandomKeys, NdxExclusive, true, dbf::smExclusiveOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SeekRandomKeys, NdxReadOnly, true, dbf::smReadOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SeekRandomKeys, NdxShared, true, dbf::smSharedOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
