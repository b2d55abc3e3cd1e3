// Tests of the order, ranges, filters and searches of TDbfTable on one table of
// 10 000 records (NAME C(10), NUM N(8,2), DAY D, CITY C(10); tags NAME and NUM, and
// the date tag DAY; a record in 97 deleted), built once for the program. Every case
// is checked against python3-dbf scanning the same file: the records shown, in their
// order, or the record a search finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/python_dbf.h"
#include "common/required_oracles.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"

namespace dbf {
namespace {

using test_support::PythonDbfAvailable;

constexpr int kRecords = 10000;
// Deletes records 97, 194 and so on up to 9991, that is 103 of them, leaving 9897 live. The tests
// pick records 10, 50, 501 and 4321 by number; none is a multiple of 97, so a new value here must
// keep those four live.
constexpr int kDeletedEvery = 97;
// The Python expressions below repeat this serial as the literal 32874, so both must change
// together.
constexpr double kFirstDay = 32874;  // 1 January 1990

// GoogleTest owns the registered object and sets environments up in the order of registration.
// This one stands above kBigTable, so it is in force before the table is built.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// Deterministic values: names of one to five letters and digits (many share a
// prefix, some repeat), numbers in quarters from -500 to 500, days over 38 years,
// cities in mixed case and some blank.
struct Generator {
  uint32_t state = 12345;
  // A linear congruential step modulo 2^32. The low eight bits are dropped because they repeat
  // with short periods, and the remakes use % on the result. From the seed 12345 the state becomes
  // 3554416254 and the value returned 13884438; % 5 gives 3, so the first name has four
  // characters.
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xFFFFFF;
  }
};

// FillTable draws an index with % 7, which must equal the number of entries. PARIS and Paris
// differ only in case, and LYON is a prefix of LYONNAIS, which the case and prefix tests rely on.
const char* const kCities[] = {"PARIS", "LYON", "Lille", "nantes", "", "LYONNAIS", "Paris"};

void MakeTable(const std::string& path) {
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveCreate);
  file.SetVersion(tvDBase4);
  file.SetFileLangId(0x03);
  dbf::IndexesOf(file);
  file.Open();
  TDbfFieldDefs defs;
  defs.SetTableVersion(tvDBase4);
  struct Column {
    const char* name;
    char type;
    int size;
    int decimals;
  };
  // The widths leave room for the longest values: five characters in NAME, "-500.00" in NUM and
  // "LYONNAIS" in CITY. Two decimals hold a quarter exactly. The NAME width of 10 is repeated in
  // the Python script, which pads names to it before comparing.
  for (const Column& column : {Column{"NAME", 'C', 10, 0}, Column{"NUM", 'N', 8, 2},
                               Column{"DAY", 'D', 8, 0}, Column{"CITY", 'C', 10, 0}}) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(column.name);
    def.SetNativeFieldType(column.type);
    def.SetSize(column.size);
    def.SetPrecision(column.decimals);
  }
  file.WriteNewStructure(defs, 512);
}

void FillTable(const std::string& folder) {
  TDbfTable table;
  table.SetExclusive(true);
  table.SetFilePath(folder);
  table.SetTableName("big.dbf");
  // DAY gets no definition here; AddDateTag adds its tag once the records exist, so the table
  // holds tags made in two different ways.
  for (const char* tag : {"NAME", "NUM"}) {
    TDbfIndexDef& def = table.IndexDefs().Add();
    def.SetIndexFile(tag);
    def.SetSortField(tag);
  }
  table.Open();
  // Each record takes its draws in a fixed order: name length, letters, NUM, DAY, CITY. One draw
  // more or less shifts every later value, and the searches for fixed values such as 'AB' or
  // -250.25 may then match nothing.
  Generator generator;
  static const char kLetters[] = "ABCDEF0123";
  for (int i = 0; i < kRecords; ++i) {
    std::string name;
    const int length = 1 + static_cast<int>(generator.Next() % 5);
    for (int j = 0; j < length; ++j)
      name.push_back(kLetters[generator.Next() % 10]);
    table.Append();
    table.FieldByName("NAME").SetAsString(name);
    // The draw 0 to 4000 becomes -2000 to 2000 and then -500 to 500 in steps of 0.25; a draw of
    // 1600 gives -100. The cast to int comes before the subtraction, which would wrap round in
    // unsigned arithmetic. Quarters are exact in binary, so the tests may compare them with ==.
    table.FieldByName("NUM").SetAsFloat((static_cast<int>(generator.Next() % 4001) - 2000) / 4.0);
    table.FieldByName("DAY").SetAsDateTime(kFirstDay + generator.Next() % 14000);
    table.FieldByName("CITY").SetAsString(kCities[generator.Next() % 7]);
    table.Post();
  }
  // Runs after the last append, so a deletion cannot influence where a new record goes. The
  // deleted records remain in the file, and the Python scan still counts them when it numbers the
  // rows.
  for (int rec_no = kDeletedEvery; rec_no <= kRecords; rec_no += kDeletedEvery) {
    table.SetRecNo(rec_no);
    table.Delete();
  }
}

// Opens the file exclusively, after FillTable has returned and its local table is gone, and
// indexes the 10 000 records already stored.
void AddDateTag(const std::string& path) {
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveOpen);
  dbf::IndexesOf(file);
  file.Open();
  dbf::IndexesOf(file).AttachIndex("DAY", "DAY", {}, true, true);
}

// The table, made once for the whole program.
class BigTable : public ::testing::Environment {
 public:
  // The order matters: MakeTable creates the file, FillTable opens it by name and fills it, and
  // AddDateTag needs the filled records.
  void SetUp() override {
    dir_ = std::make_unique<dbf_test::TempDir>();
    MakeTable(Path());
    FillTable(dir_->Path());
    AddDateTag(Path());
  }
  // Removes the folder while the program is still running instead of during static destruction.
  // Folder() and Path() dereference dir_, so they may be called only between SetUp and TearDown.
  void TearDown() override { dir_.reset(); }
  static std::string Folder() { return dir_->Path(); }
  static std::string Path() { return dir_->File("big.dbf"); }

 private:
  static std::unique_ptr<dbf_test::TempDir> dir_;
};
std::unique_ptr<dbf_test::TempDir> BigTable::dir_;
const auto* const kBigTable = ::testing::AddGlobalTestEnvironment(new BigTable);

// The independent scan: python3-dbf reads every record, and each case is a Python
// expression over them giving the records expected, in order.
constexpr char kPythonScan[] = R"(
import sys, datetime, dbf
table = dbf.Table(sys.argv[1])
table.open(dbf.READ_ONLY)
class Row: pass
rows = []
for number, record in enumerate(table, 1):
    row = Row()
    row.recno = number
    row.deleted = dbf.is_deleted(record)
    row.name = (record['name'] or '').rstrip()
    row.num = record['num']
    row.day = record['day']
    row.city = (record['city'] or '').rstrip()
    rows.append(row)
live = [row for row in rows if not row.deleted]
def key(row, field):
    return {'NAME': row.name.ljust(10), 'NUM': row.num, 'DAY': row.day}[field]
def order(rs, field):
    return sorted(rs, key=lambda row: key(row, field))
def day(serial):
    return datetime.date(1899, 12, 30) + datetime.timedelta(days=serial)
def rng(rs, field, low, high):
    if field == 'DAY':
        low, high = day(low), day(high)
    if field == 'NAME':
        low, high = low.ljust(10), high.ljust(10)
    return [row for row in rs if low <= key(row, field) <= high]
for line in sys.stdin:
    name, expression = line.rstrip('\n').split('\t')
    print(name + '\t' + ' '.join(str(row.recno) for row in eval(expression)))
)";

// Runs the command through the shell with the file as its standard input. The path is put between
// single quotes and so must not contain one itself.
std::string CommandOutput(const std::string& command, const std::string& input_path) {
  FILE* pipe = popen((command + " < '" + input_path + "'").c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string output;
  char chunk[4096];
  size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    output.append(chunk, count);
  // A non-zero exit throws away whatever was printed. If the script stops at its fifth expression,
  // the four finished lines are dropped too, and the caller sees an empty result instead of a
  // partial one.
  return pclose(pipe) == 0 ? output : std::string();
}

// The record numbers Python expects for each named expression.
std::map<std::string, std::vector<int>> PythonExpectations(
    const std::vector<std::pair<std::string, std::string>>& cases) {
  // One Python run evaluates all the cases, so the table is scanned once. Each input line is a
  // name, a tab and an expression; each output line is the name, a tab and record numbers
  // separated by blanks. Names and expressions must therefore hold no tab or line break.
  dbf_test::TempDir dir;
  dbf_test::WriteFileBytes(dir.File("scan.py"), kPythonScan);
  std::string input;
  for (const auto& [name, expression] : cases)
    input += name + "\t" + expression + "\n";
  dbf_test::WriteFileBytes(dir.File("cases.txt"), input);
  const std::string output =
      CommandOutput("/usr/bin/python3 '" + dir.File("scan.py") + "' '" + BigTable::Path() + "'",
                    dir.File("cases.txt"));
  std::map<std::string, std::vector<int>> expected;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    std::istringstream numbers(line.substr(tab + 1));
    // The entry is created even when no number follows the tab. A case that expects nothing thus
    // still counts in the size check of OrderTest::SetUp, and at() finds it.
    std::vector<int>& rec_nos = expected[line.substr(0, tab)];
    for (int rec_no = 0; numbers >> rec_no;)
      rec_nos.push_back(rec_no);
  }
  return expected;
}

using table_test::CurrentRecNo;
using table_test::ShownRecNos;

// Opens read-only, since all tests share the one file. Properties set on the table beforehand,
// such as an index name, take part in the opening, and Open may then throw.
void OpenBigTable(TDbfTable& table) {
  table.SetReadOnly(true);
  table.SetFilePath(BigTable::Folder());
  table.SetTableName("big.dbf");
  table.Open();
}

// Counts from 1 January 1990: Day(3650) is serial 36524, 30 December 1999. The Python side writes
// the same day as 32874 + 3650.
db::Variant Day(int offset) {
  return db::Variant::FromDateTime(kFirstDay + offset);
}

// --- Orders, ranges and filters: the records shown ---------------------------------

struct ShownCase {
  const char* name;
  std::function<void(TDbfTable&)> setup;
  // An expression over rows (all records) or live (those not deleted). The script sorts with
  // Python's stable sort, so records with equal keys are expected in the order of their record
  // numbers. The exact text "[]" marks a case that must give nothing; the tests compare against
  // that spelling.
  const char* python;
};

// Built on first use and shared by Expected() and the tests, so the expressions sent to Python and
// the cases run are the same list.
const std::vector<ShownCase>& ShownCases() {
  static const std::vector<ShownCase> cases = {
      {"physical", [](TDbfTable&) {}, "live"},
      {"name_tag", [](TDbfTable& t) { t.SetIndexName("NAME"); }, "order(live, 'NAME')"},
      {"num_tag", [](TDbfTable& t) { t.SetIndexName("num"); }, "order(live, 'NUM')"},
      {"date_tag", [](TDbfTable& t) { t.SetIndexName("DAY"); }, "order(live, 'DAY')"},
      {"tag_then_physical",
       [](TDbfTable& t) {
         t.SetIndexName("NAME");
         t.SetIndexName("");
       },
       "live"},
      {"field_names_num", [](TDbfTable& t) { t.SetIndexFieldNames(" num "); },
       "order(live, 'NUM')"},
      {"field_names_unknown",
       [](TDbfTable& t) {
         t.SetIndexName("NAME");
         // CITY has no tag. The physical order is expected, not the NAME order chosen just before.
         t.SetIndexFieldNames("CITY");
       },
       "live"},
      {"show_deleted_in_num_order",
       [](TDbfTable& t) {
         t.SetIndexName("NUM");
         t.SetShowDeleted(true);
       },
       "order(rows, 'NUM')"},
      {"name_range",
       [](TDbfTable& t) {
         t.SetIndexName("NAME");
         // Both bounds are included and compare as names padded with blanks: "B", "D" and "D1" are
         // inside, while "D1A" and "DA" lie above the upper bound.
         t.SetIndexRange(db::Variant("B"), db::Variant("D1"));
       },
       "rng(order(live, 'NAME'), 'NAME', 'B', 'D1')"},
      {"num_range",
       [](TDbfTable& t) {
         t.SetIndexName("NUM");
         t.SetIndexRange(db::Variant(-100.25), db::Variant(250.5));
       },
       "rng(order(live, 'NUM'), 'NUM', -100.25, 250.5)"},
      {"num_range_one_key",
       [](TDbfTable& t) {
         t.SetIndexName("NUM");
         // Equal bounds are a valid range and show every record that shares the key.
         t.SetIndexRange(db::Variant(12.75), db::Variant(12.75));
       },
       "rng(order(live, 'NUM'), 'NUM', 12.75, 12.75)"},
      {"date_range",
       [](TDbfTable& t) {
         t.SetIndexName("DAY");
         t.SetIndexRange(Day(3650), Day(5000));
       },
       "rng(order(live, 'DAY'), 'DAY', 32874 + 3650, 32874 + 5000)"},
      {"range_beyond_every_key",
       [](TDbfTable& t) {
         t.SetIndexName("NUM");
         t.SetIndexRange(db::Variant(600.0), db::Variant(700.0));
       },
       "[]"},
      {"range_low_above_high",
       [](TDbfTable& t) {
         t.SetIndexName("NAME");
         // Bounds in the wrong order give an empty range; they are neither swapped nor ignored.
         t.SetIndexRange(db::Variant("E"), db::Variant("B"));
       },
       "[]"},
      {"range_cancelled",
       [](TDbfTable& t) {
         t.SetIndexName("NUM");
         t.SetIndexRange(db::Variant(0.0), db::Variant(1.0));
         // Only the range goes; the NUM order stays.
         t.CancelRange();
       },
       "order(live, 'NUM')"},
      {"range_on_physical_order_ignored",
       [](TDbfTable& t) { t.SetIndexRange(db::Variant("A"), db::Variant("A")); }, "live"},
      {"filter_number",
       [](TDbfTable& t) {
         t.SetFilter("NUM > 400");
         t.SetFiltered(true);
       },
       "[r for r in live if r.num > 400]"},
      {"filter_pattern",
       [](TDbfTable& t) {
         // The trailing asterisk asks for a prefix match, so AB itself matches as well as AB0 or
         // ABCD.
         t.SetFilter("NAME = 'AB*'");
         t.SetFiltered(true);
       },
       "[r for r in live if r.name.startswith('AB')]"},
      {"filter_case_insensitive",
       [](TDbfTable& t) {
         t.SetFilterOptions({db::foCaseInsensitive});
         t.SetFilter("CITY = 'paris'");
         t.SetFiltered(true);
       },
       "[r for r in live if r.city.upper() == 'PARIS']"},
      {"filter_exact_case",
       [](TDbfTable& t) {
         t.SetFilter("CITY = 'Paris'");
         t.SetFiltered(true);
       },
       "[r for r in live if r.city == 'Paris']"},
      {"filter_date",
       [](TDbfTable& t) {
         // DTOS gives year, month and day as digits, so comparing text compares dates. The limit
         // is offset 7305, serial 40179, which is 1 January 2010.
         t.SetFilter("DTOS(DAY) >= '20100101'");
         t.SetFiltered(true);
       },
       "[r for r in live if r.day >= day(32874 + 7305)]"},
      {"filter_text_not_filtered", [](TDbfTable& t) { t.SetFilter("NUM > 400"); }, "live"},
      {"filter_in_tag_order_with_range",
       [](TDbfTable& t) {
         t.SetIndexName("DAY");
         t.SetIndexRange(Day(0), Day(2000));
         t.SetFilter("CITY = 'LYON*'");
         t.SetFiltered(true);
       },
       "[r for r in rng(order(live, 'DAY'), 'DAY', 32874, 32874 + 2000) if "
       "r.city.startswith('LYON')]"},
      {"opened_with_order_and_filter",
       [](TDbfTable& t) {
         // Closed first, so that the order and the filter are set on an inactive table and have to
         // take effect in Open.
         t.Close();
         t.SetIndexName("NUM");
         t.SetFilter("NUM > 400");
         t.SetFiltered(true);
         t.Open();
       },
       "[r for r in order(live, 'NUM') if r.num > 400]"},
      {"opened_with_filter_on_unknown_field",
       [](TDbfTable& t) {
         t.Close();
         t.SetFilter("NOSUCH > 1");
         t.SetFiltered(true);
         t.Open();
       },
       "live"},
      {"filter_event",
       [](TDbfTable& t) {
         t.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
           accept = dataset.FieldByName("CITY").AsString() == "Lille";
         });
         t.SetFiltered(true);
       },
       "[r for r in live if r.city == 'Lille']"},
      {"filter_and_event",
       [](TDbfTable& t) {
         t.SetFilter("NUM >= 0");
         // A record is shown only if both the filter text and the event accept it. During the
         // event the fields give the record being judged, and the size of 1 counts the name
         // without its padding.
         t.SetOnFilterRecord([](db::TDataSet& dataset, bool& accept) {
           accept = dataset.FieldByName("NAME").AsString().size() == 1;
         });
         t.SetFiltered(true);
       },
       "[r for r in live if r.num >= 0 and len(r.name) == 1]"},
  };
  return cases;
}

// --- Searches: the record found, or none --------------------------------------------

struct SearchCase {
  const char* name;
  std::function<void(TDbfTable&)> setup;
  // Runs after the table has been placed on its second record, and returns whether a record was
  // found. The matching expression is a slice of at most one record: [:1] for the first, [1:2] for
  // the second, [-2:-1] for the last but one.
  std::function<bool(TDbfTable&)> search;
  const char* python;
};

bool LocateName(TDbfTable& t, const char* value, db::TLocateOptions options) {
  return t.Locate("NAME", db::Variant(value), options);
}

const std::vector<SearchCase>& SearchCases() {
  static const std::vector<SearchCase> cases = {
      {"find_first", [](TDbfTable& t) { t.SetFilter("NUM > 499"); },
       [](TDbfTable& t) { return t.FindFirst(); }, "[r for r in live if r.num > 499][:1]"},
      {"find_last", [](TDbfTable& t) { t.SetFilter("NUM > 499"); },
       [](TDbfTable& t) { return t.FindLast(); }, "[r for r in live if r.num > 499][-1:]"},
      {"find_next", [](TDbfTable& t) { t.SetFilter("NUM > 499"); },
       [](TDbfTable& t) { return t.FindFirst() && t.FindNext(); },
       "[r for r in live if r.num > 499][1:2]"},
      {"find_prior", [](TDbfTable& t) { t.SetFilter("NUM > 499"); },
       [](TDbfTable& t) { return t.FindLast() && t.FindPrior(); },
       "[r for r in live if r.num > 499][-2:-1]"},
      {"find_first_in_tag_order",
       [](TDbfTable& t) {
         t.SetIndexName("NAME");
         // Filtered is left off here, as in the other find cases: the Find methods follow the
         // filter text even when the table shows every live record.
         t.SetFilter("CITY = 'nantes'");
       },
       [](TDbfTable& t) { return t.FindFirst(); },
       "[r for r in order(live, 'NAME') if r.city == 'nantes'][:1]"},
      {"find_nothing", [](TDbfTable& t) { t.SetFilter("NUM > 9999"); },
       [](TDbfTable& t) { return t.FindFirst(); }, "[]"},
      {"locate_by_index_exact", [](TDbfTable&) {},
       [](TDbfTable& t) { return LocateName(t, "AB", {}); },
       "[r for r in order(live, 'NAME') if r.name == 'AB'][:1]"},
      {"locate_by_index_partial", [](TDbfTable&) {},
       [](TDbfTable& t) { return LocateName(t, "C2", {db::loPartialKey}); },
       "[r for r in order(live, 'NAME') if r.name.startswith('C2')][:1]"},
      {"locate_by_active_index", [](TDbfTable& t) { t.SetIndexName("NUM"); },
       [](TDbfTable& t) { return t.Locate("NUM", db::Variant(-250.25), {}); },
       "[r for r in order(live, 'NUM') if r.num == -250.25][:1]"},
      {"locate_case_insensitive_beside_an_index", [](TDbfTable&) {},
       [](TDbfTable& t) { return LocateName(t, "ab", {db::loCaseInsensitive}); },
       "[r for r in live if r.name == 'AB'][:1]"},
      {"locate_case_insensitive_in_active_index_order",
       [](TDbfTable& t) { t.SetIndexName("NAME"); },
       [](TDbfTable& t) {
         return LocateName(t, "c2", {db::loCaseInsensitive, db::loPartialKey});
       },
       "[r for r in order(live, 'NAME') if r.name.startswith('C2')][:1]"},
      {"locate_number_in_physical_order", [](TDbfTable&) {},
       [](TDbfTable& t) { return t.Locate("NUM", db::Variant(100.5), {}); },
       "[r for r in order(live, 'NUM') if r.num == 100.5][:1]"},
      {"locate_missing_key", [](TDbfTable&) {},
       [](TDbfTable& t) { return LocateName(t, "ZZZ", {db::loPartialKey}); }, "[]"},
      {"locate_by_scan", [](TDbfTable&) {},
       [](TDbfTable& t) { return t.Locate("CITY", db::Variant("Lille"), {}); },
       "[r for r in live if r.city == 'Lille'][:1]"},
      {"locate_by_scan_in_tag_order", [](TDbfTable& t) { t.SetIndexName("DAY"); },
       [](TDbfTable& t) { return t.Locate("CITY", db::Variant("nantes"), {}); },
       "[r for r in order(live, 'DAY') if r.city == 'nantes'][:1]"},
      {"locate_case_insensitive_partial", [](TDbfTable&) {},
       [](TDbfTable& t) {
         return t.Locate("CITY", db::Variant("lyonn"), {db::loCaseInsensitive, db::loPartialKey});
       },
       "[r for r in live if r.city.upper().startswith('LYONN')][:1]"},
      {"locate_empty_text_partial", [](TDbfTable&) {},
       [](TDbfTable& t) {
         // With partial matching the empty text is expected to find the first record whose city is
         // not blank, not simply the first record.
         return t.Locate("CITY", db::Variant(""), {db::loCaseInsensitive, db::loPartialKey});
       },
       "[r for r in live if r.city != ''][:1]"},
      {"locate_two_fields", [](TDbfTable&) {},
       [](TDbfTable& t) {
         // The values stand in the order of the field names. The next case passes one value for
         // two fields and expects false, not an exception.
         return t.Locate("CITY;NAME", db::VarArrayOf({"PARIS", "A1"}), {});
       },
       "[r for r in live if r.city == 'PARIS' and r.name == 'A1'][:1]"},
      {"locate_wrong_value_count", [](TDbfTable&) {},
       [](TDbfTable& t) { return t.Locate("CITY;NAME", db::Variant("PARIS"), {}); }, "[]"},
      {"locate_date_by_index", [](TDbfTable&) {},
       [](TDbfTable& t) {
         // Record 501 is rows[500] in Python, whose list starts at 0. Its own day is the key, so a
         // match exists, but the record found may be an earlier one with the same day.
         t.SetRecNo(501);
         return t.Locate("DAY", db::Variant::FromDateTime(t.FieldByName("DAY").AsDateTime()), {});
       },
       "[r for r in order(live, 'DAY') if r.day == rows[500].day][:1]"},
      {"locate_through_filter",
       [](TDbfTable& t) {
         t.SetFilter("NUM < 0");
         t.SetFiltered(true);
       },
       [](TDbfTable& t) { return t.Locate("CITY", db::Variant("Paris"), {}); },
       "[r for r in live if r.num < 0 and r.city == 'Paris'][:1]"},
  };
  return cases;
}

// Python runs once, at the first call, and the result is kept for all tests. That call must come
// after BigTable has been set up, which holds inside a test because environments are set up before
// any test.
const std::map<std::string, std::vector<int>>& Expected() {
  static const std::map<std::string, std::vector<int>> expected = [] {
    std::vector<std::pair<std::string, std::string>> cases;
    for (const ShownCase& c : ShownCases())
      cases.emplace_back(c.name, c.python);
    for (const SearchCase& c : SearchCases())
      cases.emplace_back(c.name, c.python);
    return PythonExpectations(cases);
  }();
  return expected;
}

class OrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PythonDbfAvailable())
      SKIP_UNLESS_REQUIRED() << "python3-dbf not found by /usr/bin/python3";
    // Fails when the Python run gave nothing, and also when two cases share a name, because the
    // map would then hold fewer entries than there are cases.
    ASSERT_EQ(Expected().size(), ShownCases().size() + SearchCases().size());
  }
};

TEST_F(OrderTest, OrdersRangesAndFiltersShowWhatThePythonScanGives) {
  for (const ShownCase& c : ShownCases()) {
    SCOPED_TRACE(c.name);
    TDbfTable table;
    OpenBigTable(table);
    // Guards against a case that passes because both sides are empty: unless the expression is
    // "[]", Python must find at least one record.
    if (std::string(c.python) != "[]") {
      ASSERT_FALSE(Expected().at(c.name).empty());
    }
    // An exception fails this case alone, and the loop goes on with the next.
    try {
      c.setup(table);
      const std::vector<int> shown = ShownRecNos(table);
      EXPECT_EQ(shown, Expected().at(c.name)) << shown.size() << " shown";
    } catch (const platform::Exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST_F(OrderTest, SearchesFindWhatThePythonScanGives) {
  for (const SearchCase& c : SearchCases()) {
    SCOPED_TRACE(c.name);
    TDbfTable table;
    OpenBigTable(table);
    c.setup(table);
    // Starting from the second record shows that a search covers the table from its beginning, and
    // gives a failed search a position to preserve. This follows setup, which may change the order
    // or the records shown.
    table.First();
    table.Next();
    const int before = CurrentRecNo(table);
    const bool found = c.search(table);
    const std::vector<int> expected = Expected().at(c.name);
    EXPECT_EQ(expected.empty(), std::string(c.python) == "[]");
    EXPECT_EQ(found, !expected.empty());
    if (found) {
      // Comparing whole vectors also requires that Python gave exactly one record.
      EXPECT_EQ(std::vector<int>{CurrentRecNo(table)}, expected);
    } else {
      EXPECT_EQ(CurrentRecNo(table), before) << "the current record stays";
    }
  }
}

TEST_F(OrderTest, ChangingTheOrderKeepsTheCurrentRecord) {
  TDbfTable table;
  OpenBigTable(table);
  table.SetRecNo(4321);
  const std::string name = table.FieldByName("NAME").AsString();
  for (const char* index : {"NAME", "NUM", "DAY", "", "NAME"}) {
    SCOPED_TRACE(index);
    table.SetIndexName(index);
    EXPECT_EQ(CurrentRecNo(table), 4321);
    EXPECT_EQ(table.FieldByName("NAME").AsString(), name);
  }
  // The loop ended on NAME, so the next record must be the one after 4321 in the name_tag list.
  table.Next();
  const std::vector<int>& order = Expected().at("name_tag");
  const auto at = std::find(order.begin(), order.end(), 4321);
  ASSERT_NE(at + 1, order.end());
  EXPECT_EQ(CurrentRecNo(table), *(at + 1)) << "the next record in NAME order";
}

TEST_F(OrderTest, UnknownIndexNameFallsBackToPhysicalOrderAndRaises) {
  TDbfTable table;
  OpenBigTable(table);
  table.SetIndexName("NUM");
  table.SetRecNo(50);
  const int current = CurrentRecNo(table);
  try {
    table.SetIndexName("NOSUCH");
    // Reached only if nothing was thrown; the handler below then does not run.
    ADD_FAILURE() << "nothing raised";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), "Index \"NOSUCH\" does not exist.");
  }
  // The earlier NUM order is not restored: the name is empty and the records come in physical
  // order, while the current record stays.
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(CurrentRecNo(table), current);
  EXPECT_EQ(ShownRecNos(table), Expected().at("physical"));
}

TEST_F(OrderTest, LookupReturnsTheValuesAndNeverMoves) {
  TDbfTable table;
  OpenBigTable(table);
  table.SetIndexName("DAY");
  table.SetRecNo(10);
  const int current = CurrentRecNo(table);
  const std::vector<int>& first_ab = Expected().at("locate_by_index_exact");
  ASSERT_EQ(first_ab.size(), 1u);
  // The search is on NAME while DAY is the active order. Two result fields give an array in the
  // order they are named, so values[0] is CITY and values[1] is NUM. The position is checked
  // before Locate moves to the same record to compare its fields.
  const db::Variant values = table.Lookup("NAME", db::Variant("AB"), "CITY;NUM");
  EXPECT_EQ(CurrentRecNo(table), current);
  ASSERT_TRUE(values.IsArray());
  ASSERT_TRUE(table.Locate("NAME", db::Variant("AB"), {}));
  EXPECT_EQ(CurrentRecNo(table), first_ab.front());
  EXPECT_EQ(values[0].AsString(), table.FieldByName("CITY").AsString());
  EXPECT_EQ(values[1].AsFloat(), table.FieldByName("NUM").AsFloat());

  // Locate has moved the table, so a new starting position is set for the remaining lookups. A
  // missing key and a null key both give null, and a single result field gives a plain value
  // instead of an array.
  table.SetRecNo(10);
  const int again = CurrentRecNo(table);
  EXPECT_TRUE(table.Lookup("NAME", db::Variant("ZZZZ"), "CITY").IsNull());
  EXPECT_TRUE(table.Lookup("CITY", db::Variant(), "NAME").IsNull());
  const db::Variant by_scan = table.Lookup("CITY", db::Variant("Lille"), "NAME");
  EXPECT_EQ(CurrentRecNo(table), again);
  ASSERT_TRUE(table.Locate("CITY", db::Variant("Lille"), {}));
  EXPECT_EQ(by_scan.AsString(), table.FieldByName("NAME").AsString());
}

TEST_F(OrderTest, FilterWithASyntaxErrorKeepsThePreviousFilter) {
  TDbfTable table;
  OpenBigTable(table);
  table.SetFilter("NUM > 400");
  table.SetFiltered(true);
  // On an open table the text is parsed at once, and a failure leaves both the old text and its
  // effect in place.
  EXPECT_THROW(table.SetFilter("NUM >"), EParserException);
  EXPECT_EQ(table.Filter(), "NUM > 400");
  EXPECT_EQ(ShownRecNos(table), Expected().at("filter_number"));
}

TEST_F(OrderTest, OpeningClearsAFilterOnAnUnknownFieldAndFailsOnASyntaxError) {
  TDbfTable table;
  OpenBigTable(table);
  table.Close();
  table.SetFilter("NOSUCH > 1");
  table.Open();
  EXPECT_EQ(table.Filter(), "");
  table.Close();
  // On a closed table a faulty text is accepted and raises only in Open, which leaves the table
  // closed. A well-formed filter on an unknown field is instead cleared without an exception.
  table.SetFilter("NUM >");
  EXPECT_THROW(table.Open(), EParserException);
  EXPECT_FALSE(table.Active());
}

TEST_F(OrderTest, OpeningWithAnUnknownIndexNameFailsAndForgetsTheName) {
  TDbfTable table;
  table.SetIndexName("NOSUCH");
  EXPECT_THROW(OpenBigTable(table), EDbfError);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.IndexName(), "");
  // The folder and table name set by OpenBigTable survive the failed opening, and the index name
  // has been cleared, so a plain Open now succeeds.
  table.Open();
  EXPECT_EQ(ShownRecNos(table), Expected().at("physical"));
}

TEST_F(OrderTest, IndexFieldNamesNamesTheActiveDefinition) {
  TDbfTable table;
  OpenBigTable(table);
  EXPECT_EQ(table.IndexFieldNames(), "");
  table.SetIndexName("NUM");
  EXPECT_EQ(table.IndexFieldNames(), "NUM");
  // Setting goes from field to definition without regard to case: "name" selects the tag NAME.
  // Reading goes the other way and gives the sort field of the active tag, or empty text in
  // physical order.
  table.SetIndexFieldNames("name");
  EXPECT_EQ(table.IndexName(), "NAME");
}

}  // namespace
}  // namespace dbf
