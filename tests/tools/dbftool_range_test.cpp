// Tests of "dbftool dump TABLE --index TAG --from KEY --to KEY": on a readings table
// made by dbftool with a date, a character and a numeric tag, every key range gives
// the records that python3-dbf, scanning the same file, finds between the bounds, in
// key order; bounds the tag cannot take and incomplete options are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

// The reference answer is worked out without any index: a full scan keeps the undeleted records
// whose key lies within both bounds, the bounds included. Character keys and bounds are padded to
// 8 with spaces, so "07".."08" takes 07:15 but not 08:00, since ':' sorts after a space. Python's
// sort is stable, so records with equal keys stay in the order the scan met them, and the tool's
// output is compared in that very order.
constexpr char kPythonRange[] = R"(
import sys, datetime, dbf
path, field, low, high = sys.argv[1:5]
table = dbf.Table(path)
table.open(dbf.READ_ONLY)
def key(record):
    if field == 'DATE':
        return record['date']
    if field == 'HEURE':
        return record['heure'].ljust(8)
    return record['pas']
def bound(text):
    if field == 'DATE':
        return datetime.date.fromisoformat(text)
    if field == 'HEURE':
        return text.ljust(8)
    return float(text)
rows = [r for r in table if not dbf.is_deleted(r) and bound(low) <= key(r) <= bound(high)]
for r in sorted(rows, key=key):
    print('%d,%d,%d,%s,%s' % (r['pas'], r['pad'], r['pouls'], r['date'].isoformat(),
                              r['heure'].rstrip()))
)";

// Splits at LF and drops a CR before it, so that the tool's CRLF lines and Python's LF lines
// compare equal. A line end at the very end of the text adds no empty element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class DumpRangeTest : public ::testing::Test {
 protected:
  // The order matters: init-readings makes the table, the import fills it, the two further tags
  // are then built over rows already there, and the deletions come last, so a range read through a
  // tag has deleted records to leave out.
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1") != 0)
      SKIP_UNLESS_REQUIRED() << "python3-dbf not found by /usr/bin/python3";
    ASSERT_EQ(RunTool({"init-readings", folder_.Path().string()}).status, 0);
    std::string csv = "PAS,PAD,POULS,DATE,HEURE\n";
    // The fixed seed gives the same 400 rows in each run, so a failure can be repeated. The
    // arithmetic is unsigned, where overflow wraps by definition.
    unsigned state = 7;
    for (int i = 0; i < 400; ++i) {
      state = state * 1103515245u + 12345u;
      const unsigned value = (state >> 8) & 0xFFFF;
      char row[64];
      // Values stay in ranges that the cases below rely on: PAS 90 to 169, hours 06 to 21, days 1
      // to 28 so that the date exists in any month. With 400 rows over 80 possible PAS values,
      // equal keys are certain. The longest row, such as 169,89,84,2024-12-28,21:59 and its LF,
      // takes 27 of the 64 bytes.
      std::snprintf(row, sizeof row, "%u,%u,%u,2024-%02u-%02u,%02u:%02u\n", 90 + value % 80,
                    50 + value % 40, 55 + value % 30, 1 + value % 12, 1 + (value >> 4) % 28,
                    6 + (value >> 3) % 16, (value >> 5) % 60);
      csv += row;
    }
    dbftool_test::WriteWholeFile(folder_.File("readings.csv"), csv);
    ASSERT_EQ(RunTool({"import", Table(), folder_.File("readings.csv")}).status, 0);
    for (const char* field : {"HEURE", "PAS"})
      ASSERT_EQ(RunTool({"index", Table(), "--tag", field, "--expr", field}).status, 0);
    for (const char* rec_no : {"3", "150", "399"})
      ASSERT_EQ(RunTool({"delete", Table(), rec_no}).status, 0);
  }

  std::string Table() const { return folder_.File("Tensimar.dbf"); }

  std::vector<std::string> PythonRange(const std::string& field, const std::string& low,
                                       const std::string& high) {
    dbftool_test::WriteWholeFile(folder_.File("range.py"), kPythonRange);
    const ToolResult result =
        RunProgram("/usr/bin/python3", {folder_.File("range.py"), Table(), field, low, high});
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failed
    // script is recorded with its error output, and whatever it printed is still returned.
    EXPECT_EQ(result.status, 0) << result.err;
    return Lines(result.out);
  }

  TempFolder folder_{"dbftool-range"};
};

struct RangeCase {
  const char* tag;
  const char* from;
  const char* to;
  // Whether the range should hold no record. It is checked against the Python result, so that a
  // case meant to find rows cannot pass with both sides empty.
  bool empty;
};

TEST_F(DumpRangeTest, RangesGiveTheRecordsBetweenTheBoundsInKeyOrder) {
  // "12:30" and "130.5" test bounds that are shorter than the key or lie between two keys.
  // 250..300 is above the highest PAS, 169, and 140..120 has its bounds reversed: both must
  // succeed and print just the header line.
  const std::vector<RangeCase> cases = {
      {"DATE", "2024-03-01", "2024-05-31", false},
      {"DATE", "2024-07-14", "2024-07-14", false},
      {"HEURE", "09:00", "12:30", false},
      {"HEURE", "07", "08", false},
      {"PAS", "100", "130.5", false},
      {"PAS", "250", "300", true},
      {"PAS", "140", "120", true},
  };
  for (const RangeCase& range : cases) {
    SCOPED_TRACE(std::string(range.tag) + " " + range.from + ".." + range.to);
    const ToolResult result =
        RunTool({"dump", Table(), "--index", range.tag, "--from", range.from, "--to", range.to});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> rows = Lines(result.out);
    // Stops the test before front() and erase() are used on an empty vector.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "PAS,PAD,POULS,DATE,HEURE");
    rows.erase(rows.begin());
    const std::vector<std::string> expected = PythonRange(range.tag, range.from, range.to);
    EXPECT_EQ(expected.empty(), range.empty);
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(DumpRangeTest, IncompleteOptionsAndBadBoundsAreRefused) {
  struct Refused {
    std::vector<std::string> options;
    const char* message;
  };
  // 2024-02-30 has the right shape but is no day of the calendar, so the bound must be checked as
  // a date and not just as a pattern.
  const std::vector<Refused> cases = {
      {{"--index", "DATE", "--from", "2024-01-01"}, "--from and --to go together"},
      {{"--from", "1", "--to", "2"}, "--from and --to need --index"},
      {{"--index", "DATE", "--from", "2024-02-30", "--to", "2024-03-01"},
       "the date tag takes YYYY-MM-DD bounds, not 2024-02-30"},
      {{"--index", "PAS", "--from", "cent", "--to", "130"},
       "the numeric tag takes number bounds, not cent"},
  };
  for (const Refused& refused : cases) {
    SCOPED_TRACE(refused.message);
    std::vector<std::string> arguments = {"dump", Table()};
    arguments.insert(arguments.end(), refused.options.begin(), refused.options.end());
    const ToolResult result = RunTool(arguments);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find(refused.message), std::string::npos) << result.err;
    // Nothing may be printed before the refusal, not even the header line.
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
