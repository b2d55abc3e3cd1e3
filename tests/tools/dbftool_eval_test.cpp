// Tests of dbftool eval and dbftool dump --filter, run as a process over the tables
// that independent tools wrote (tests/data): values of every readable type, index
// keys with their lengths, filters with patterns and case, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::DataFile;
using dbftool_test::RunTool;
using dbftool_test::ToolResult;

std::string Blanks(size_t count) {
  return std::string(count, ' ');
}

TEST(DbftoolEvalTest, EvalPrintsTheTypeTheLengthAndOneValuePerRecord) {
  struct Case {
    std::string table;
    std::string expression;
    std::string out;
  };
  // people.dbf holds four records, the fourth deleted; the third has a blank date
  // and the logical "?". Accented letters are single bytes of code page 1252 and
  // count one each.
  const std::vector<Case> cases = {
      {"people.dbf", "UPPER(NAME)+DTOS(BORN)",
       "S 28\n"
       "HÉLÈNE DUPRÉ" +
           Blanks(8) + "19820315\n" + "JÜRGEN ÅBERG" + Blanks(8) + "20171201\n" +
           "ZOË \"ZO\" NOËL" + Blanks(7) + "18991230\n" + "EFFACÉ" + Blanks(14) + "20000229\n"},
      {"people.dbf", "CITY",
       "S 15\n"
       "Besançon" +
           Blanks(7) + "\n" + "Zürich, CH" + Blanks(5) + "\n" + "Tœnville" + Blanks(7) + "\n" +
           "Nulle part" + Blanks(5) + "\n"},
      {"people.dbf", "AGE", "I 4\n42\n7\n0\n99\n"},
      {"people.dbf", "AGE * 2 + 1", "I 4\n126\n21\n0\n297\n"},
      {"people.dbf", "HEIGHT", "F 8\n1.68\n1.2\n0\n9.99\n"},
      {"people.dbf", "born", "D 8\n1982-03-15\n2017-12-01\n1899-12-30\n2000-02-29\n"},
      {"people.dbf", "MEMBER", "B 1\nT\nF\nF\nT\n"},
      {"people.dbf", "AGE > 5 AND NOT MEMBER", "B 1\nF\nT\nF\nF\n"},
      {"people.dbf", "STR(HEIGHT, 6, 2) + STR(AGE, 4)",
       "S 10\n  1.68  42\n  1.20   7\n  0.00   0\n  9.99  99\n"},
      {"stock.dbf", "ID", "I 4\n1\n-2\n"},
      {"stock.dbf", "STAMP", "D 8\n2010-01-01 12:00:00\n1999-12-31 23:59:59\n"},
      {"stock.dbf", "RATIO", "F 8\n0.5\n-1\n"},
      {"stock.dbf", "ITEM + DTOS(STAMP)",
       "S 18\n"
       "Pâte" +
           Blanks(6) + "20100101\n" + "Sucre" + Blanks(5) + "19991231\n"},
      {"towns.dbf", "POP / 1000", "I 4\n522\n145\n46\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool({"eval", DataFile(c.table), c.expression});
    EXPECT_EQ(result.status, 0) << c.expression << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, c.out) << c.table << ": " << c.expression;
  }
}

// The lines of a CSV text without line breaks inside its fields, each with its CRLF.
std::vector<std::string> CsvLines(const std::string& csv) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < csv.size();) {
    const size_t end = csv.find("\r\n", start);
    lines.push_back(csv.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

TEST(DbftoolEvalTest, DumpFilterKeepsTheRecordsItAccepts) {
  // A filtered dump is the unfiltered one without the lines of the records the
  // filter refuses. people.dbf: 1 Hélène Dupré, Besançon, 42, 1.68, 1982-03-15, T;
  // 2 Jürgen Åberg, Zürich, 7, 1.20, 2017-12-01, F; 3 Zoë "Zo" Noël, Tœnville, 0,
  // 0, no date; 4 (deleted) Effacé, 99, 9.99, 2000-02-29.
  const std::string people = DataFile("people.dbf");
  const std::vector<std::string> all = CsvLines(RunTool({"dump", people}).out);
  const std::vector<std::string> with_deleted =
      CsvLines(RunTool({"dump", people, "--deleted"}).out);
  ASSERT_EQ(all.size(), 4u);
  ASSERT_EQ(with_deleted.size(), 5u);
  struct Case {
    std::vector<std::string> options;
    std::vector<int> records;  // the lines kept after the header
  };
  const std::vector<Case> cases = {
      {{"--filter", "NAME = 'Hél*'"}, {1}},
      {{"--filter", "NAME = 'hél*'"}, {}},
      {{"--filter", "NAME = 'hél*'", "--ignore-case"}, {1}},
      {{"--ignore-case", "--filter", "NAME = 'HÉLÈNE DUPRÉ'"}, {1}},
      {{"--filter", "NAME = 'Hélène'"}, {}},
      {{"--filter", "NAME = 'Zoë \"Zo\" Noël'"}, {3}},
      {{"--filter", "CITY = '*ich*'"}, {2}},
      {{"--filter", "AGE > 5 AND HEIGHT < 2.0"}, {1, 2}},
      {{"--filter", "DTOS(BORN) >= '2000'"}, {2}},
      {{"--deleted", "--filter", "DTOS(BORN) >= '2000'"}, {2, 4}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"dump", people};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const std::vector<std::string>& lines = c.options[0] == "--deleted" ? with_deleted : all;
    std::string expected = lines[0];
    for (const int record : c.records)
      expected += lines[record];
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, 0) << c.options[1] << ": " << result.err;
    EXPECT_EQ(result.out, expected) << c.options[0] << " " << c.options[1];
  }
}

TEST(DbftoolEvalTest, RefusalsExitWithAMessage) {
  const std::string people = DataFile("people.dbf");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // the start of stderr
  };
  const std::vector<Case> cases = {
      {{"eval", people}, 2, "dbftool: eval takes one table and one expression\n"},
      {{"eval", people, "AGE", "AGE"}, 2, "dbftool: eval takes one table and one expression\n"},
      {{"eval", people, "  "}, 2, "dbftool: eval needs an expression\n"},
      {{"dump", people, "--filter"}, 2, "dbftool: --filter needs an expression\n"},
      {{"dump", people, "--ignore-case"}, 2, "dbftool: --ignore-case goes with --filter\n"},
      {{"eval", DataFile("stock.dbf"), "PRICE"},
       1,
       "dbftool: Field \"PRICE\" is an invalid field type to base index on.\n"},
      {{"eval", people, "NOPE + 1"}, 1, "dbftool: Index based on unknown field \"NOPE\".\n"},
      {{"eval", people, "UPPER(CITY"}, 1, "dbftool: Unequal brackets\n"},
      {{"eval", people, "NAME + NAME + NAME + NAME + NAME + NAME"},
       1,
       "dbftool: Index result for \"NAME + NAME + NAME + NAME + NAME + NAME\" too long, >100 "
       "characters (120).\n"},
      {{"dump", people, "--filter", "AGE"},
       1,
       "dbftool: the filter \"AGE\" is not a logical expression\n"},
      {{"dump", people, "--filter", "AGE >"},
       1,
       "dbftool: Function or operand has too few arguments\n"},
      {{"dump", people, "--filter", "AGE / 0 = 1"}, 1, "dbftool: Division par z"},
      {{"eval", DataFile("missing.dbf"), "AGE"}, 1, "dbftool: "},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    const std::string label = c.arguments[0] + " " + c.arguments.back();
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << label;
  }
}

TEST(DbftoolEvalTest, HelpDocumentsEvalAndTheFilter) {
  const ToolResult result = RunTool({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* word : {"eval TABLE EXPR", "--filter EXPR", "--ignore-case"})
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
}

}  // namespace
