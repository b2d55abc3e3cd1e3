// Tests of dbftool dump --format json and info --format json, run as a process: every
// field type as its JSON value, no value as null, the deleted flag, the filter and
// the order applying as for CSV, the structure of a table, and the output read back
// by Python's own JSON reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::DataFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

using Arguments = std::vector<std::string>;

// Both expectations are non-fatal, so a failed run still returns whatever the tool printed and the
// caller's own comparison reports as well. Anything on the error output counts as a failure even
// when the exit status is 0, so a warning also fails the test.
std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

// The list is taken by value because the command and the table go in front of the field
// assignments. An empty list is allowed and appends a record in which no field was given a value.
void Append(const std::string& table, Arguments values) {
  values.insert(values.begin(), {"append", table});
  Succeed(values);
}

TEST(DbftoolJsonTest, DumpWritesOneTypedObjectPerRecord) {
  const TempFolder folder("dbftool-json");
  const std::string level7 = folder.File("t7.dbf");
  Succeed({"create", level7, "--level", "7", "ID:+", "N:I", "WHEN:@", "NAME:C:10", "QTY:N:6:2",
           "OK:L", "DAY:D", "NOTE:M", "BIN:B"});
  // The NAME literal is split after \x87 because a hex escape takes every hex digit that follows,
  // and the letter a would be read as part of it. The quotes, line break, tab and backslash in the
  // values each need an escape in JSON.
  Append(level7,
         {"N=-3", "WHEN=2024-02-29T13:45:10",
          "NAME=\xc3\x87"
          "a \"va\"",
          "QTY=-1.50", "OK=T", "DAY=2024-03-01", "NOTE=ligne 1\nligne 2\ttab\\", "BIN=00FF10"});
  // With nothing assigned, only ID has a value in the output: the autoincrement field counts on
  // from 0 to 1, and the rest become null.
  Append(level7, {});
  Append(level7, {"OK=F", "BIN=616263", "NOTE=\x01"});
  const std::string foxpro = folder.File("f.dbf");
  Succeed({"create", foxpro, "--level", "25", "P:Y", "T:T", "R:B", "NAME:C:10"});
  Append(foxpro, {"P=1.5", "T=2020-01-01T00:00:01", "R=2.5"});
  // T is left out here to give a null timestamp. The two numbers go to the extremes: -0.0001 is
  // the smallest step of the currency field's four decimals, and 1e300 needs an exponent, printed
  // as 1e+300.
  Append(foxpro, {"P=-0.0001", "R=1e300"});
  struct Case {
    Arguments arguments;
    std::string out;
  };
  // Numbers keep the field's decimals, so QTY gives -1.50 and P gives 1.5000. Binary memos are
  // Base64: the bytes 00 FF 10 become AP8Q, and 61 62 63 become YWJj. The last case has no JSON in
  // it: it holds an explicit csv format to the same output as a dump without the option.
  const std::vector<Case> cases = {
      {{"dump", level7, "--format", "json"},
       "{\"ID\":0,\"N\":-3,\"WHEN\":\"2024-02-29T13:45:10\",\"NAME\":\"\xc3\x87"
       "a \\\"va\\\"\","
       "\"QTY\":-1.50,\"OK\":true,\"DAY\":\"2024-03-01\","
       "\"NOTE\":\"ligne 1\\nligne 2\\ttab\\\\\",\"BIN\":\"AP8Q\"}\n"
       "{\"ID\":1,\"N\":null,\"WHEN\":null,\"NAME\":null,\"QTY\":null,\"OK\":null,"
       "\"DAY\":null,\"NOTE\":null,\"BIN\":null}\n"
       "{\"ID\":2,\"N\":null,\"WHEN\":null,\"NAME\":null,\"QTY\":null,\"OK\":false,"
       "\"DAY\":null,\"NOTE\":\"\\u0001\",\"BIN\":\"YWJj\"}\n"},
      {{"dump", foxpro, "--format", "json"},
       "{\"P\":1.5000,\"T\":\"2020-01-01T00:00:01\",\"R\":2.5,\"NAME\":null}\n"
       "{\"P\":-0.0001,\"T\":null,\"R\":1e+300,\"NAME\":null}\n"},
      {{"dump", DataFile("people.dbf"), "--deleted", "--format", "json", "--filter", "AGE > 40"},
       "{\"_DELETED\":false,\"NAME\":\"H\xc3\xa9l\xc3\xa8ne Dupr\xc3\xa9\","
       "\"CITY\":\"Besan\xc3\xa7on\",\"AGE\":42,\"HEIGHT\":1.68,\"BORN\":\"1982-03-15\","
       "\"MEMBER\":true}\n"
       "{\"_DELETED\":true,\"NAME\":\"Effac\xc3\xa9\",\"CITY\":\"Nulle part\",\"AGE\":99,"
       "\"HEIGHT\":9.99,\"BORN\":\"2000-02-29\",\"MEMBER\":true}\n"},
      {{"dump", "--format", "csv", DataFile("towns.dbf")},
       Succeed({"dump", DataFile("towns.dbf")})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Succeed(c.arguments), c.out) << ::testing::PrintToString(c.arguments);
  }
}

TEST(DbftoolJsonTest, DumpFollowsTheIndexOrder) {
  const TempFolder folder("dbftool-json");
  Succeed({"init-readings", folder.Path().string()});
  const std::string table = folder.File("Tensimar.dbf");
  // The later date is appended first, so record order and DATE order differ and a dump that
  // ignored the index would fail.
  Append(table, {"PAS=150", "PAD=95", "POULS=72", "DATE=2024-03-02", "HEURE=08:00:00"});
  Append(table, {"PAS=120", "PAD=80", "POULS=60", "DATE=2024-03-01", "HEURE=20:00:00"});
  EXPECT_EQ(
      Succeed({"dump", table, "--index", "DATE", "--format", "json"}),
      "{\"PAS\":120,\"PAD\":80,\"POULS\":60,\"DATE\":\"2024-03-01\",\"HEURE\":\"20:00:00\"}\n"
      "{\"PAS\":150,\"PAD\":95,\"POULS\":72,\"DATE\":\"2024-03-02\",\"HEURE\":\"08:00:00\"}\n");
}

// Bytes put into a file at an offset, as another program or damage leaves them.
void Patch(const std::string& path, long offset, const std::string& bytes) {
  std::string file = dbftool_test::ReadWholeFile(path);
  // Replacing bytes at the very end could otherwise lengthen the file. A failed assertion leaves
  // only this helper, not the test that called it.
  ASSERT_LE(offset + bytes.size(), file.size()) << path;
  file.replace(offset, bytes.size(), bytes);
  dbftool_test::WriteWholeFile(path, file);
}

// What JSON has no form for: NaN and infinities of a binary float, an empty binary
// memo (as an empty text memo, no value), and a field name that comes twice.
TEST(DbftoolJsonTest, ValuesAndNamesJsonHasNoFormForStillGiveOneValidObject) {
  const TempFolder folder("dbftool-json");
  const std::string foxpro = folder.File("f.dbf");
  Succeed({"create", foxpro, "--level", "25", "R:B", "G:G", "M:M"});
  // Only this record gets memos, so its G and M point to blocks 1 and 2. The next two records have
  // none, and their nulls come from the absent memo instead of an empty one.
  Append(foxpro, {"R=1", "G=0102", "M=x"});
  Append(foxpro, {"R=2"});
  Append(foxpro, {"R=3"});
  // The 17 bytes are the deletion flag, 8 for R and 4 each for the memo pointers G and M. R of the
  // third record is therefore at 392 + 34 + 1 = 427.
  const long records = 392;  // the header's size, then 17 bytes a record: R at 1
  const auto as_bytes = [](double value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  };
  Patch(foxpro, records + 1, as_bytes(std::numeric_limits<double>::quiet_NaN()));
  Patch(foxpro, records + 17 + 1, as_bytes(std::numeric_limits<double>::infinity()));
  Patch(foxpro, records + 34 + 1, as_bytes(-std::numeric_limits<double>::infinity()));
  // The lengths of blocks 1 (G) and 2 (M) of 512 bytes, after their type words.
  const std::string memos = folder.File("f.fpt");
  // Only the length becomes zero. The record still points to the block, which is what tells an
  // empty memo from one that was never written.
  Patch(memos, 512 + 4, std::string(4, '\0'));
  Patch(memos, 1024 + 4, std::string(4, '\0'));

  const std::string named = folder.File("n.dbf");
  // NAME_2 is a real field so that the obvious suffix for a repeated NAME is already taken.
  Succeed({"create", named, "--level", "4", "NAME:C:3", "NAMF:C:3", "NAME_2:C:3"});
  Append(named, {"NAME=a", "NAMF=b", "NAME_2=c"});
  // Field descriptors are 32 bytes each after a 32-byte header, so the second starts at 64 and its
  // fourth letter is at 67: NAMF becomes NAME.
  Patch(named, 64 + 3, "E");  // the second field's name: NAME again

  EXPECT_EQ(Succeed({"dump", foxpro, "--format", "json"}),
            "{\"R\":null,\"G\":null,\"M\":null}\n"
            "{\"R\":null,\"G\":null,\"M\":null}\n"
            "{\"R\":null,\"G\":null,\"M\":null}\n");
  // The repeated NAME becomes NAME_3, since NAME_2 belongs to the third field. Each key then
  // occurs once and no value is lost to a reader that keeps one value per key.
  EXPECT_EQ(Succeed({"dump", named, "--format", "json", "--deleted"}),
            "{\"_DELETED\":false,\"NAME\":\"a\",\"NAME_3\":\"b\",\"NAME_2\":\"c\"}\n");
  // CSV columns go by position, so there the repeated name stays as it is.
  EXPECT_EQ(Succeed({"dump", named}), "NAME,NAME,NAME_2\r\na,b,c\r\n");
}

TEST(DbftoolJsonTest, InfoWritesTheStructureAsOneObject) {
  const TempFolder folder("dbftool-json");
  Succeed({"init-readings", folder.Path().string()});
  const std::string table = folder.File("Tensimar.dbf");
  const std::string info = Succeed({"info", table, "--format", "json"});
  // The text is compared in two parts around the last_update value, which depends on the day of
  // the run. The sizes follow from the five fields: 32 + 5 * 32 + 1 = 193 for the header, and 1 +
  // 3 + 3 + 3 + 8 + 8 = 26 for a record.
  const std::string expected_start =
      "{\"table\":\"" + table +
      "\",\"variant\":\"dBase IV\",\"version_byte\":3,\"records_in_header\":0,"
      "\"records_in_file\":0,\"header_size\":193,\"record_size\":26,\"last_update\":\"";
  EXPECT_EQ(info.substr(0, expected_start.size()), expected_start) << info;
  const std::string expected_end =
      "\",\"language_driver\":14,\"code_page\":850,\"text_code_page\":850,"
      "\"code_page_source\":\"language driver\",\"production_index\":true,\"fields\":["
      "{\"name\":\"PAS\",\"type\":\"N\",\"length\":3,\"decimals\":0,\"offset\":1},"
      "{\"name\":\"PAD\",\"type\":\"N\",\"length\":3,\"decimals\":0,\"offset\":4},"
      "{\"name\":\"POULS\",\"type\":\"N\",\"length\":3,\"decimals\":0,\"offset\":7},"
      "{\"name\":\"DATE\",\"type\":\"D\",\"length\":8,\"decimals\":0,\"offset\":10},"
      "{\"name\":\"HEURE\",\"type\":\"C\",\"length\":8,\"decimals\":0,\"offset\":18}]}\n";
  // This must stop the test: with a shorter output the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(info.size(), expected_end.size());
  EXPECT_EQ(info.substr(info.size() - expected_end.size()), expected_end) << info;
}

// Python's JSON reader takes every line, and reads back the values dump wrote.
TEST(DbftoolJsonTest, PythonReadsTheLinesBack) {
  if (std::system("/usr/bin/python3 -c 'import json' >/dev/null 2>&1") != 0)
    SKIP_UNLESS_REQUIRED() << "/usr/bin/python3 not found";
  const TempFolder folder("dbftool-json");
  const std::string dump = folder.File("people.jsonl");
  const std::string info = folder.File("info.json");
  dbftool_test::WriteWholeFile(dump, Succeed({"dump", DataFile("people.dbf"), "--format", "json"}));
  dbftool_test::WriteWholeFile(info, Succeed({"info", DataFile("stock.dbf"), "--format", "json"}));
  // The script calculates with AGE and HEIGHT, so they must arrive as numbers: 42 + 1 gives 43 and
  // 1.68 * 2 gives 3.36. None and False show that null and false were read as such and not as
  // strings.
  const ToolResult result =
      RunProgram("/usr/bin/python3",
                 {"-c",
                  "import json, sys\n"
                  "rows = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
                  "info = json.load(open(sys.argv[2], encoding='utf-8'))\n"
                  "print(len(rows), rows[0]['NAME'], rows[1]['CITY'], rows[0]['AGE'] + 1,\n"
                  "      rows[0]['HEIGHT'] * 2, rows[2]['BORN'], rows[1]['MEMBER'])\n"
                  "print(info['variant'], [f['type'] for f in info['fields']])\n",
                  dump, info});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "3 H\xc3\xa9l\xc3\xa8ne Dupr\xc3\xa9 Z\xc3\xbcrich, CH 43 3.36 None False\n"
            "FoxPro ['I', 'C', 'Y', 'T', 'B', 'L']\n");
}

TEST(DbftoolJsonTest, RefusesAnUnknownFormat) {
  const std::string people = DataFile("people.dbf");
  struct Case {
    Arguments arguments;
    std::string message;
  };
  // A missing value gets the same message as an unknown one. The list of formats depends on the
  // command: csv is valid for dump but refused by info.
  const std::vector<Case> cases = {
      {{"dump", people, "--format", "xml"}, "dbftool: --format takes csv, json or sql\n"},
      {{"dump", people, "--format"}, "dbftool: --format takes csv, json or sql\n"},
      {{"info", people, "--format", "csv"}, "dbftool: --format takes text or json\n"},
      {{"info", people, people, "--format", "json"},
       "dbftool: info takes one table and the option --format\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.out, "");
    // Only the start of the error output is compared, so text after the message does not matter.
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
