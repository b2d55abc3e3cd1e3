// Tests of dBase's dotted words in dbftool dump --filter, run as a process: a filter
// written with .AND. .OR. .NOT. and .T. .F. .Y. .N. keeps the very records that the
// same filter with the plain words keeps, and a word the engine cannot read is named
// in the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::DataFile;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

// Both halves of a comparison come through here. The status and stderr checks matter because two
// dumps that failed alike would both return empty text and compare equal.
std::string DumpWithFilter(const std::string& table, const std::string& filter) {
  // --deleted keeps the readings table's fourth record in play: PAS > 140 AND POULS < 100 accepts
  // records 1, 4 and 5, and would count 2 without it.
  const ToolResult result = RunTool({"dump", table, "--deleted", "--filter", filter});
  EXPECT_EQ(result.status, 0) << filter << ": " << result.err;
  EXPECT_EQ(result.err, "") << filter;
  return result.out;
}

// Counts line feeds, so a CRLF ending counts once and the CSV header is included; the count equals
// records plus one only while no field value holds a line break.
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A readings table holding five readings, the fourth deleted.
std::string MakeReadings(const TempFolder& folder) {
  // The table must exist before the appends, and their order sets the record numbers that the
  // delete and the expected counts rely on.
  EXPECT_EQ(RunTool({"init-readings", folder.Path().string()}).status, 0);
  const std::string table = folder.File("Tensimar.dbf");
  const std::vector<std::vector<std::string>> readings = {
      {"PAS=150", "PAD=95", "POULS=72", "DATE=2024-03-01", "HEURE=08:00:00"},
      {"PAS=145", "PAD=90", "POULS=105", "DATE=2024-03-02", "HEURE=08:05:00"},
      {"PAS=120", "PAD=80", "POULS=60", "DATE=2024-03-03", "HEURE=20:00:00"},
      {"PAS=160", "PAD=99", "POULS=70", "DATE=2024-03-04", "HEURE=07:30:00"},
      {"PAS=141", "PAD=85", "POULS=99", "DATE=2024-03-05", "HEURE=21:15:00"},
  };
  for (const auto& reading : readings) {
    std::vector<std::string> arguments = {"append", table};
    arguments.insert(arguments.end(), reading.begin(), reading.end());
    EXPECT_EQ(RunTool(arguments).status, 0);
  }
  // Records are numbered from 1, so this marks the reading with PAS=160, which must already be
  // appended.
  EXPECT_EQ(RunTool({"delete", table, "4"}).status, 0);
  return table;
}

TEST(DbftoolDottedTest, DottedWordsKeepTheRecordsThatThePlainWordsKeep) {
  const TempFolder folder("dbftool-dotted");
  const std::string readings = MakeReadings(folder);
  const std::string people = DataFile("people.dbf");
  struct Case {
    std::string table;
    std::string dotted;
    std::string plain;
    size_t kept;  // records the filter keeps
  };
  // Where a dotted constant has no plain counterpart, the plain filter is an equivalent without
  // it: .T. and .F. drop out, while .AND. .n. is matched by PAS > 200, which no reading reaches.
  const std::vector<Case> cases = {
      {readings, "PAS > 140 .AND. POULS < 100", "PAS > 140 AND POULS < 100", 3},
      {readings, "PAS>140.AND.POULS<100", "PAS > 140 AND POULS < 100", 3},
      {readings, "PAS < 130 .or. POULS > 100", "PAS < 130 OR POULS > 100", 2},
      {readings, ".NOT. PAS > 140", "NOT PAS > 140", 1},
      {readings, ".Not. (PAS > 140 .AND. PAD >= 90)", "NOT (PAS > 140 AND PAD >= 90)", 2},
      {readings, "PAS > 140 .AND. .T.", "PAS > 140", 4},
      {readings, "PAS > 140 .AND. .y.", "PAS > 140", 4},
      {readings, "PAS > 140 .OR. .F.", "PAS > 140", 4},
      {readings, "PAS > 140 .AND. .n.", "PAS > 200", 0},
      {people, "AGE > 5 .AND. .NOT. MEMBER", "AGE > 5 AND NOT MEMBER", 1},
      {people, "MEMBER .OR. AGE = 0", "MEMBER OR AGE = 0", 3},
      {people, "MEMBER .AND. .T. .AND. HEIGHT < 5.0", "MEMBER AND HEIGHT < 5.0", 1},
  };
  for (const Case& c : cases) {
    const std::string dotted = DumpWithFilter(c.table, c.dotted);
    EXPECT_EQ(dotted, DumpWithFilter(c.table, c.plain)) << c.dotted;
    // The fixed count catches a filter that goes wrong the same way in both spellings; the extra
    // line is the header, so a filter that keeps nothing still gives 1.
    EXPECT_EQ(LineCount(dotted), c.kept + 1) << c.dotted;
  }
}

TEST(DbftoolDottedTest, AWordTheEngineCannotReadIsNamed) {
  const TempFolder folder("dbftool-dotted");
  const std::string readings = MakeReadings(folder);
  struct Case {
    std::string filter;
    std::string message;
  };
  // A word closed by dots is named whole, as in .ET.; without the closing dot, or with a dot
  // standing alone, only the dot is named.
  const std::vector<Case> cases = {
      {"PAS > 140 .ET. POULS < 100", "dbftool: Unknown token '.ET.' found.\n"},
      {"PAS > 140 .AND POULS < 100", "dbftool: Unknown token '.' found.\n"},
      {"PAS > 140 AND . POULS < 100", "dbftool: Unknown token '.' found.\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool({"dump", readings, "--filter", c.filter});
    EXPECT_EQ(result.status, 1) << c.filter;
    // Not even the CSV header may reach stdout when the filter is refused.
    EXPECT_EQ(result.out, "") << c.filter;
    EXPECT_EQ(result.err, c.message) << c.filter;
  }
}

}  // namespace
