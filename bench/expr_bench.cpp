// The cost of record expressions: the readings filter PAS > 140 AND POULS < 100 and
// an index key over the readings table, evaluated on 1 000 000 record images
// (the per_record counter is the time of one evaluation), and the cost of
// compiling them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbf/expr/dbf_parser.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/file.h"

namespace {

constexpr int kRecords = 1000000;
constexpr char kFilter[] = "PAS > 140 AND POULS < 100";
constexpr char kIndexKey[] = "DTOS(DATE) + HEURE";

// The readings table (DATE D, HEURE C(8), PAS, PAD, POULS N(3,0), dBase IV) in
// memory, with a million record images of random readings.
class Readings {
 public:
  Readings() {
    dbf::TDbfFieldDefs fields;
    fields.SetTableVersion(dbf::tvDBase4);
    AddField(fields, "DATE", db::ftDate, 0);
    AddField(fields, "HEURE", db::ftString, 8);
    for (const char* name : {"PAS", "PAD", "POULS"})
      AddField(fields, name, db::ftSmallint, 3);
    file_.AttachStream(&stream_);
    file_.SetMode(dbf::smMemoryCreate);
    file_.SetVersion(dbf::tvDBase4);
    file_.Open();
    file_.WriteNewStructure(fields, 0);
    FillRecords();
  }

  dbf::TDbfFile& File() { return file_; }
  const char* Record(int n) const { return records_.data() + static_cast<size_t>(n) * size_; }

 private:
  static void AddField(dbf::TDbfFieldDefs& fields, const char* name, db::TFieldType type,
                       int size) {
    dbf::TDbfFieldDef& field = fields.Add();
    field.SetFieldName(name);
    field.SetFieldType(type);
    if (size > 0) field.SetSize(size);
  }

  void FillRecords() {
    size_ = file_.RecordSize();
    records_.resize(static_cast<size_t>(kRecords) * size_);
    std::mt19937 random(20100315);
    std::uniform_int_distribution<int> systolic(90, 180), diastolic(50, 110), pulse(45, 130),
        day(1, 28), minute(0, 24 * 60 - 1);
    char text[64];
    for (int n = 0; n < kRecords; ++n) {
      const int at = minute(random);
      // Deletion flag, DATE, HEURE, PAS, PAD, POULS: 1 + 8 + 8 + 3 + 3 + 3 bytes.
      std::snprintf(text, sizeof text, " 201003%02d%02d:%02d:00%3d%3d%3d", day(random), at / 60,
                    at % 60, systolic(random), diastolic(random), pulse(random));
      std::memcpy(records_.data() + static_cast<size_t>(n) * size_, text, size_);
    }
  }

  platform::MemoryStream stream_;
  dbf::TDbfFile file_;
  size_t size_ = 0;
  std::vector<char> records_;
};

Readings& Table() {
  static Readings readings;
  return readings;
}

void EvaluateOverReadings(benchmark::State& state, const char* text, bool raw) {
  Readings& table = Table();
  dbf::TDbfParser parser(&table.File());
  parser.SetRawStringFields(raw);
  parser.SetPartialMatch(!raw);
  parser.ParseExpression(text);
  for (auto _ : state) {
    int64_t checksum = 0;
    for (int n = 0; n < kRecords; ++n)
      checksum += static_cast<unsigned char>(*parser.ExtractFromBuffer(table.Record(n)));
    benchmark::DoNotOptimize(checksum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["per_record"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FilterOverReadings(benchmark::State& state) {
  EvaluateOverReadings(state, kFilter, false);
}
BENCHMARK(BM_FilterOverReadings)->Unit(benchmark::kMillisecond);

void BM_IndexKeyOverReadings(benchmark::State& state) {
  EvaluateOverReadings(state, kIndexKey, true);
}
BENCHMARK(BM_IndexKeyOverReadings)->Unit(benchmark::kMillisecond);

// Compiling again on one parser. Each compilation adds its constants to the
// parser's list, which keeps them until the parser goes, so the run is bounded.
constexpr int kParses = 100000;

void Parse(benchmark::State& state, const char* text) {
  dbf::TDbfParser parser(&Table().File());
  for (auto _ : state) {
    parser.ParseExpression(text);
    benchmark::DoNotOptimize(parser.ResultLen());
  }
}

void BM_ParseFilter(benchmark::State& state) {
  Parse(state, kFilter);
}
BENCHMARK(BM_ParseFilter)->Iterations(kParses);

void BM_ParseIndexKey(benchmark::State& state) {
  Parse(state, kIndexKey);
}
BENCHMARK(BM_ParseIndexKey)->Iterations(kParses);

// A new parser fills its word list from the built-in lists before it compiles.
void BM_NewParserAndFilter(benchmark::State& state) {
  for (auto _ : state) {
    dbf::TDbfParser parser(&Table().File());
    parser.ParseExpression(kFilter);
    benchmark::DoNotOptimize(parser.ResultLen());
  }
}
BENCHMARK(BM_NewParserAndFilter);

}  // namespace
