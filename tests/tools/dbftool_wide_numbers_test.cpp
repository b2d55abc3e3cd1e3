// Proofs that integral N fields of 20 digits keep every digit: read (CSV and JSON),
// written, and compared in filters and index keys where a 64-bit integer holds the
// value, refused with a message where it does not. python3-dbf, which reads such
// fields as Python integers, is the oracle.
//
// A missing tool skips its test with a message, or fails it when
// TENSIMAR_REQUIRE_ORACLES=1 is set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::PeerScript;
using dbftool_test::ReadWholeFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

constexpr char kPython[] = "/usr/bin/python3";

bool PythonDbfPresent() {
  return fs::exists(kPython) && RunProgram(kPython, {"-c", "import dbf"}).status == 0;
}

#define REQUIRE_PYTHON_DBF() \
  if (!PythonDbfPresent()) SKIP_UNLESS_REQUIRED() << "python3-dbf is not installed for " << kPython

std::string Succeed(const std::vector<std::string>& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// A dBase IV table with the field Z N(20,0) holding each text as stored (right-aligned),
// written over records dbftool appended, as a program that writes them would.
std::string WideTable(const TempFolder& folder, const std::string& name,
                      const std::vector<std::string>& stored) {
  const std::string table = folder.File(name);
  Succeed({"create", table, "--level", "4", "Z:N:20", "NAME:C:4"});
  for (size_t i = 0; i < stored.size(); ++i)
    Succeed({"append", table, "Z=1", "NAME=r" + std::to_string(i + 1)});
  std::string bytes = ReadWholeFile(table);
  const size_t header_size = 32 + 2 * 32 + 1;
  const size_t record_size = 1 + 20 + 4;
  for (size_t i = 0; i < stored.size(); ++i) {
    bytes.replace(header_size + i * record_size + 1, 20,
                  std::string(20 - stored[i].size(), ' ') + stored[i]);
  }
  WriteWholeFile(table, bytes);
  return table;
}

std::string PythonDump(const std::string& table) {
  const ToolResult python = RunProgram(kPython, {PeerScript("read_pydbf.py"), table});
  EXPECT_EQ(python.status, 0) << python.err;
  return python.out;
}

const std::vector<std::string> kWide = {"12345678901234567890",
                                        "99999999999999999999",
                                        "-1234567890123456789",
                                        "9223372036854775807",
                                        "0",
                                        "-9223372036854775808"};

TEST(WideIntegers, AreReadWithEveryDigit) {
  REQUIRE_PYTHON_DBF();
  const TempFolder folder("dbftool-wide");
  const std::string table = WideTable(folder, "wide.dbf", kWide);
  const std::string expected =
      "Z,NAME\r\n"
      "12345678901234567890,r1\r\n"
      "99999999999999999999,r2\r\n"
      "-1234567890123456789,r3\r\n"
      "9223372036854775807,r4\r\n"
      "0,r5\r\n"
      "-9223372036854775808,r6\r\n";
  EXPECT_EQ(Succeed({"dump", table}), expected);
  EXPECT_EQ(PythonDump(table), Succeed({"dump", "--deleted", table}));
  const std::string json = Succeed({"dump", table, "--format", "json"});
  EXPECT_EQ(json.substr(0, json.find('\n')), "{\"Z\":12345678901234567890,\"NAME\":\"r1\"}");
  EXPECT_NE(json.find("{\"Z\":99999999999999999999,"), std::string::npos) << json;
}

TEST(WideIntegers, AreWrittenWithEveryDigit) {
  REQUIRE_PYTHON_DBF();
  const TempFolder folder("dbftool-wide");
  const std::string table = folder.File("wide.dbf");
  Succeed({"create", table, "--level", "4", "Z:N:20", "NAME:C:4"});
  for (const std::string& value : kWide)
    Succeed({"append", table, "Z=" + value});
  // Signs and leading zeros as a number is written anywhere else.
  Succeed({"append", table, "Z=+00012345678901234567891"});
  Succeed({"append", table, "Z=-0"});
  std::string expected = "Z,NAME\r\n";
  for (const std::string& value : kWide)
    expected += value + ",\r\n";
  expected += "12345678901234567891,\r\n0,\r\n";
  EXPECT_EQ(Succeed({"dump", table}), expected);
  EXPECT_EQ(PythonDump(table), Succeed({"dump", "--deleted", table}));

  const std::string before = ReadWholeFile(table);
  for (const std::string value :
       {"100000000000000000000", "-1234567890123456789012", "1e5", "1.0"}) {
    const ToolResult refused = RunTool({"append", table, "Z=" + value});
    EXPECT_EQ(refused.status, 1) << value;
    EXPECT_NE(refused.err.find("field Z (N): \"" + value + "\""), std::string::npos) << refused.err;
  }
  EXPECT_EQ(ReadWholeFile(table), before);
}

TEST(WideIntegers, CompareExactlyInFiltersAndRefuseWhereNoIntegerHoldsThem) {
  const TempFolder folder("dbftool-wide");
  // Values a double cannot tell apart: 2^53 and 2^53 + 1, and the largest integers.
  const std::string table =
      WideTable(folder, "exact.dbf",
                {"9007199254740992", "9007199254740993", "9223372036854775807",
                 "9223372036854775806", "5000000000", "-9223372036854775808"});
  struct Case {
    const char* filter;
    const char* names;  // of the records kept
  };
  const std::vector<Case> cases = {
      {"Z = 9007199254740993", "r2"},
      {"Z = 9007199254740992", "r1"},
      {"Z > 9007199254740992 .AND. Z < 9223372036854775806", "r2"},
      {"Z = 9223372036854775807", "r3"},
      {"Z >= 9223372036854775806", "r3r4"},
      {"Z = 5000000000", "r5"},
      {"Z < 0", "r6"},
      {"Z + 1 = 9007199254740994", "r2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const ToolResult dump = RunTool({"dump", table, "--filter", c.filter});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::string names;
    for (size_t at = dump.out.find(','); at != std::string::npos; at = dump.out.find(',', at + 1))
      names += dump.out.substr(at + 1, dump.out.find('\r', at) - at - 1);
    EXPECT_EQ(names, std::string("NAME") + c.names);
  }
  // Beyond 64 bits: the number in the filter, and the number in the record.
  const ToolResult literal = RunTool({"dump", table, "--filter", "Z = 12345678901234567890"});
  EXPECT_EQ(literal.status, 1);
  EXPECT_EQ(literal.err,
            "dbftool: The number 12345678901234567890 is beyond the 64-bit integers of "
            "expressions.\n");
  const std::string wide = WideTable(folder, "wide.dbf", {"1", "12345678901234567890"});
  const ToolResult field = RunTool({"dump", wide, "--filter", "Z = 1"});
  EXPECT_EQ(field.status, 1);
  EXPECT_EQ(field.err,
            "dbftool: Field Z holds 12345678901234567890, beyond the 64-bit integers of "
            "expressions.\n");
  EXPECT_EQ(RunTool({"eval", wide, "Z"}).status, 1);
}

TEST(WideIntegers, AreKeyedExactlyAndRefusedBeyondSixtyFourBits) {
  const TempFolder folder("dbftool-wide");
  const std::string table =
      WideTable(folder, "keys.dbf",
                {"9007199254740993", "9007199254740992", "9223372036854775807",
                 "-9223372036854775808", "9223372036854775806"});
  Succeed({"index", table, "--tag", "Z", "--expr", "Z"});
  const std::string dump = Succeed({"dump", table, "--index", "Z"});
  EXPECT_EQ(dump,
            "Z,NAME\r\n-9223372036854775808,r4\r\n9007199254740992,r2\r\n"
            "9007199254740993,r1\r\n9223372036854775806,r5\r\n9223372036854775807,r3\r\n");
  EXPECT_EQ(RunTool({"check", table}).status, 0);

  // A value no key can hold is refused before the table changes.
  const std::string before = ReadWholeFile(table);
  const std::string index_before = ReadWholeFile(folder.File("keys.mdx"));
  const ToolResult append = RunTool({"append", table, "Z=12345678901234567890"});
  EXPECT_EQ(append.status, 1);
  EXPECT_NE(append.err.find("Field Z holds 12345678901234567890, beyond the 64-bit integers"),
            std::string::npos)
      << append.err;
  EXPECT_EQ(ReadWholeFile(table), before);
  EXPECT_EQ(ReadWholeFile(folder.File("keys.mdx")), index_before);

  // A tag over a table that holds one is not made.
  const std::string wide = WideTable(folder, "wide.dbf", {"1", "12345678901234567890"});
  const ToolResult index = RunTool({"index", wide, "--tag", "Z", "--expr", "Z"});
  EXPECT_EQ(index.status, 1);
  EXPECT_NE(index.err.find("Field Z holds 12345678901234567890"), std::string::npos) << index.err;
  EXPECT_FALSE(fs::exists(folder.File("wide.mdx")));

  // Perl's XBase::Index walks the tag in the same order.
  if (RunProgram("/usr/bin/perl", {"-MXBase::Index", "-e", "1"}).status == 0) {
    static const char kWalk[] =
        "use XBase::Index; my $i = XBase::Index->new($ARGV[0], 'tag' => 'Z') or die; "
        "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print $v, ' ' }";
    const ToolResult perl = RunProgram("/usr/bin/perl", {"-e", kWalk, folder.File("keys.mdx")});
    EXPECT_EQ(perl.status, 0) << perl.err;
    EXPECT_EQ(perl.out, "4 2 1 5 3 ");
  } else {
    SKIP_UNLESS_REQUIRED() << "/usr/bin/perl with XBase::Index is not installed";
  }
}

}  // namespace
