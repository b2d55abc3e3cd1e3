// Proofs that dbftool create --encoding records the page of the new table where
// every later reader finds it: the language driver when the variant has one for the
// page, and a code-page file (TABLE.cpg) naming it as GDAL writes and reads them, so
// that dbftool, GDAL and python3-dbf read the text written in it without being told.
//
// A missing tool skips its part of the test with a message, or fails it when
// TENSIMAR_REQUIRE_ORACLES=1 is set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::ReadWholeFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

constexpr char kOgrinfo[] = "/usr/bin/ogrinfo";
constexpr char kPython[] = "/usr/bin/python3";

std::string InfoLine(const std::string& table, const std::string& label) {
  const std::string info = RunTool({"info", table}).out;
  const size_t at = info.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  return info.substr(at, info.find('\n', at) - at);
}

struct EncodingCase {
  const char* level;
  const char* encoding;     // as given to --encoding
  int language;             // the header's language driver byte (dBase VII: 0)
  const char* driver_name;  // dBase VII: the language driver name
  const char* cpg;          // what the code-page file holds
  const char* page;         // info's text code page line
  const char* text;         // a NAME the page holds
};

TEST(CreateEncoding, TheNewTableNamesItsPageForEveryReader) {
  const std::vector<EncodingCase> cases = {
      {"4", "1252", 0x57, "", "1252", "1252, from the language driver", "Œuvre €"},
      {"4", "ISO-8859-1", 0x57, "", "1252", "1252, from the language driver", "Zoë"},
      {"4", "CP850", 0x0E, "", "850", "850, from the language driver", "Hélène"},
      {"4", "UTF-8", 0x00, "", "UTF-8", "65001, from rows.cpg", "Привет œ"},
      {"4", "ISO-8859-15", 0x00, "", "ISO-8859-15", "28605, from rows.cpg", "œ € Ÿ"},
      {"4", "KOI8-R", 0x00, "", "KOI8-R", "20866, from rows.cpg", "Ёлка"},
      {"3", "CP866", 0x00, "", "866", "866, from rows.cpg", "Москва"},
      {"25", "windows-1251", 0xC9, "", "1251", "1251, from the language driver", "Привет"},
      {"7", "1252", 0x00, "DBWINUS0", "1252", "1252, from the language driver", "Noël"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.encoding);
    const TempFolder folder("dbftool-create-encoding");
    const std::string table = folder.File("rows.dbf");
    const ToolResult create =
        RunTool({"create", table, "--level", c.level, "--encoding", c.encoding, "NAME:C:20"});
    ASSERT_EQ(create.status, 0) << create.err;
    const std::string bytes = ReadWholeFile(table);
    EXPECT_EQ(static_cast<uint8_t>(bytes[29]), c.language);
    if (std::string(c.level) == "7") {
      EXPECT_EQ(std::string(bytes.c_str() + 32), c.driver_name);
    }
    EXPECT_EQ(ReadWholeFile(folder.File("rows.cpg")), c.cpg);
    EXPECT_EQ(InfoLine(table, "Text code page: "), std::string("Text code page: ") + c.page);

    // Written and read back without the option, by dbftool and by GDAL.
    const ToolResult append = RunTool({"append", table, std::string("NAME=") + c.text});
    ASSERT_EQ(append.status, 0) << append.err;
    EXPECT_EQ(RunTool({"dump", table}).out, std::string("NAME\r\n") + c.text + "\r\n");
    // GDAL reads no dBase VII header.
    if (!fs::exists(kOgrinfo)) {
      tensimar_test::NoteMissingOracle("GDAL's reading of the table (install gdal-bin)");
    } else if (std::string(c.level) != "7") {
      const ToolResult gdal = RunProgram(kOgrinfo, {"-q", "-al", table});
      EXPECT_NE(gdal.out.find(std::string("NAME (String) = ") + c.text + "\n"), std::string::npos)
          << gdal.out << gdal.err;
    }
    // python3-dbf reads the language driver (it has no code-page files), of dBase
    // III and IV tables.
    const bool python_reads = c.language != 0 && std::string(c.level) == "4";
    if (python_reads && !fs::exists(kPython)) {
      tensimar_test::NoteMissingOracle("python3-dbf's reading of the table");
    } else if (python_reads) {
      const ToolResult python = RunProgram(
          kPython, {"-c",
                    "import sys, dbf\nt = dbf.Table(sys.argv[1])\nt.open(dbf.READ_ONLY)\n"
                    "print(t[0].name.strip())",
                    table});
      EXPECT_EQ(python.out, std::string(c.text) + "\n") << python.err;
    }
  }
}

TEST(CreateEncoding, WithoutTheOptionNoCodePageFileIsWritten) {
  const TempFolder folder("dbftool-create-encoding");
  const std::string table = folder.File("rows.dbf");
  ASSERT_EQ(RunTool({"create", table, "--level", "4", "NAME:C:4"}).status, 0);
  EXPECT_FALSE(fs::exists(folder.File("rows.cpg")));
  const ToolResult wrong = RunTool(
      {"create", folder.File("other.dbf"), "--level", "4", "--encoding", "UTF-16", "N:C:4"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_FALSE(fs::exists(folder.File("other.dbf")));
  EXPECT_FALSE(fs::exists(folder.File("other.cpg")));
}

// create killed at every call that changes a file: what is left is no table, or a
// table whose code-page file, when there is one, names the page it asked for; never
// an empty code-page file, nor one beside a header that declares another page.
TEST(CreateEncoding, AKillAtEveryWriteNeverLeavesAContradictingCodePageFile) {
  constexpr char kStrace[] = "/usr/bin/strace";
  if (!fs::exists(kStrace))
    SKIP_UNLESS_REQUIRED() << "strace is missing: the kill points are not swept";
  // A sanitizer build's leak check cannot run under ptrace.
  const dbftool_test::RunOptions traced{{"ASAN_OPTIONS=detect_leaks=0"}};
  struct SweepCase {
    const char* level;
    const char* encoding;
    const char* page;  // info's line of the finished table
  };
  const std::vector<SweepCase> cases = {{"4", "UTF-8", "65001, from t.cpg"},
                                        {"7", "UTF-8", "65001, from t.cpg"},
                                        {"4", "CP850", "850, from the language driver"}};
  for (const SweepCase& c : cases) {
    for (const std::string call : {"openat", "write", "pwrite64", "ftruncate", "close", "rename"}) {
      bool completed = false;
      for (int n = 1; n <= 100 && !completed; ++n) {
        SCOPED_TRACE(std::string(c.level) + " " + c.encoding + " " + call + " " +
                     std::to_string(n));
        const TempFolder folder("dbftool-create-kill");
        const std::string table = folder.File("t.dbf");
        const ToolResult run = RunProgram(
            kStrace,
            {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
             "inject=" + call + ":signal=KILL:when=" + std::to_string(n), TENSIMAR_DBFTOOL,
             "create", table, "--level", c.level, "--encoding", c.encoding, "NAME:C:20", "NOTE:M"},
            traced);
        const std::string page = InfoLine(table, "Text code page: ");
        // Past the last such call the command completes.
        completed = run.status == 0;
        if (completed || (fs::exists(folder.File("t.cpg")) && page != "(no Text code page: )")) {
          EXPECT_EQ(page, std::string("Text code page: ") + c.page);
        }
      }
      EXPECT_TRUE(completed) << call << ": more than 100 calls";
    }
  }
}

}  // namespace
