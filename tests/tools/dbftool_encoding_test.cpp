// Proofs against GDAL and LibreOffice that dbftool reads and writes the text of
// tables in the code page a code-page file names by one of ICU's names
// (ISO-8859-15, KOI8-R), refuses to write text where the file names nothing it
// reads, and takes the code page of a table that names none from --encoding.
// GDAL's ogr2ogr writes the tables and ogrinfo reads back what dbftool wrote;
// LibreOffice's dBase export names no page, and LibreOffice reads ours back.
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

using dbftool_test::ReadWholeFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

constexpr char kOgr2ogr[] = "/usr/bin/ogr2ogr";
constexpr char kOgrinfo[] = "/usr/bin/ogrinfo";
constexpr char kSoffice[] = "/usr/bin/soffice";

#define REQUIRE_GDAL()                                \
  if (!fs::exists(kOgr2ogr) || !fs::exists(kOgrinfo)) \
  SKIP_UNLESS_REQUIRED() << "GDAL is missing: install gdal-bin to run this proof"

// A table of one row written by ogr2ogr in encoding (GDAL writes TABLE.cpg naming
// it, and language driver 0 unless the encoding has one).
std::string GdalTable(const TempFolder& folder, const std::string& name,
                      const std::string& encoding, const std::string& row) {
  const std::string csv = folder.File(name + ".csv");
  WriteWholeFile(csv, "name,city\n" + row + "\n");
  const std::string table = folder.File(name + ".dbf");
  const ToolResult gdal =
      RunProgram(kOgr2ogr, {"-f", "ESRI Shapefile", "-lco", "ENCODING=" + encoding, table, csv});
  EXPECT_EQ(gdal.status, 0) << gdal.err;
  return table;
}

// The values of field in GDAL's reading of the table, one per line.
std::string GdalValues(const std::string& table, const std::string& field,
                       const std::vector<std::string>& options = {}) {
  std::vector<std::string> arguments = {"-q", "-al"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(table);
  const ToolResult info = RunProgram(kOgrinfo, arguments);
  EXPECT_EQ(info.status, 0) << info.err;
  std::string values;
  const std::string label = "  " + field + " (String) = ";
  for (size_t at = info.out.find(label); at != std::string::npos;
       at = info.out.find(label, at + 1)) {
    const size_t start = at + label.size();
    values += info.out.substr(start, info.out.find('\n', start) - start) + "\n";
  }
  return values;
}

std::string InfoLine(const std::vector<std::string>& arguments, const std::string& label) {
  const std::string info = RunTool(arguments).out;
  const size_t at = info.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  return info.substr(at, info.find('\n', at) - at);
}

struct IcuNamedPage {
  const char* encoding;  // as GDAL writes it into the .cpg
  int code_page;
  const char* row;       // name,city
  const char* appended;  // a NAME the page holds
  const char* foreign;   // a NAME it does not
};

TEST(CodePageNames, PagesNamedByIcuAreReadAndWrittenAsGdalDoes) {
  REQUIRE_GDAL();
  const std::vector<IcuNamedPage> pages = {
      {"ISO-8859-15", 28605, "œ € Ÿ,Zoë", "Œuvre Š", "Привет"},
      {"KOI8-R", 20866, "Привет,Москва", "Ёлка", "œuvre"},
  };
  for (const IcuNamedPage& page : pages) {
    SCOPED_TRACE(page.encoding);
    const TempFolder folder("dbftool-encoding");
    const std::string table = GdalTable(folder, "rows", page.encoding, page.row);
    EXPECT_EQ(ReadWholeFile(folder.File("rows.cpg")), page.encoding);
    EXPECT_EQ(InfoLine({"info", table}, "Text code page: "),
              "Text code page: " + std::to_string(page.code_page) + ", from rows.cpg");
    const ToolResult dump = RunTool({"dump", table});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    EXPECT_EQ(dump.out, std::string("NAME,CITY\r\n") + page.row + "\r\n");

    // What dbftool writes GDAL reads back as the same characters.
    const ToolResult append = RunTool({"append", table, std::string("NAME=") + page.appended});
    EXPECT_EQ(append.status, 0) << append.err;
    const std::string first_name = std::string(page.row).substr(0, std::string(page.row).find(','));
    EXPECT_EQ(GdalValues(table, "name"), first_name + "\n" + page.appended + "\n");

    // A character the page lacks is refused, the table left as it was.
    const std::string before = ReadWholeFile(table);
    const ToolResult foreign = RunTool({"append", table, std::string("NAME=") + page.foreign});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("cannot hold"), std::string::npos) << foreign.err;
    EXPECT_EQ(ReadWholeFile(table), before);
  }
}

TEST(CodePageNames, ACodePageFileNamingNothingReadIsNamedAndNoTextWrittenBesideIt) {
  REQUIRE_GDAL();
  struct Case {
    const char* contents;
    const char* said;  // how the messages describe the file
  };
  const std::vector<Case> cases = {
      {"garbage\n", "rows.cpg names no code page this program reads (\"garbage\")"},
      {"", "rows.cpg is empty: it names no code page"},
      {"CP12345", "rows.cpg names no code page this program reads (\"CP12345\")"},
      {"ISO-2022-JP", "rows.cpg names no code page this program reads (\"ISO-2022-JP\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    const TempFolder folder("dbftool-encoding");
    const std::string table = GdalTable(folder, "rows", "ISO-8859-15", "Zoë,x");
    WriteWholeFile(folder.File("rows.cpg"), c.contents);

    const ToolResult dump = RunTool({"dump", table});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, std::string("dbftool: warning: ") + c.said +
                            ": its text is read in code page 1252, the system's (--encoding "
                            "says the table's)\n");
    EXPECT_EQ(InfoLine({"info", table}, "Text code page: "),
              std::string("Text code page: 1252, the system's; ") + c.said);

    const std::string before = ReadWholeFile(table);
    const ToolResult accented = RunTool({"append", table, "NAME=é"});
    EXPECT_EQ(accented.status, 1);
    EXPECT_NE(accented.err.find(std::string("\"é\" cannot be written: ") + c.said +
                                "; say the table's code page with --encoding"),
              std::string::npos)
        << accented.err;
    EXPECT_EQ(ReadWholeFile(table), before);
    // ASCII is the same bytes in every page the table could be in.
    EXPECT_EQ(RunTool({"append", table, "NAME=Zoe"}).status, 0);
    // Said with --encoding, the text is written in that page.
    EXPECT_EQ(RunTool({"--encoding", "ISO-8859-15", "append", table, "NAME=œ"}).status, 0);
    EXPECT_EQ(GdalValues(table, "name", {"--config", "SHAPE_ENCODING", "ISO-8859-15"}),
              "Zoë\nZoe\nœ\n");
  }
}

// LibreOffice's dBase export and GDAL without a .cpg leave nothing that names the
// page: --encoding says it, for reading, evaluating and writing.
TEST(EncodingOption, GivesTheCodePageOfATableThatNamesNone) {
  REQUIRE_GDAL();
  const TempFolder folder("dbftool-encoding");
  const std::string table = GdalTable(folder, "rows", "CP850", "Hélène,Besançon");
  fs::remove(folder.File("rows.cpg"));
  EXPECT_EQ(InfoLine({"info", table}, "Text code page: "), "Text code page: 1252, the system's");
  EXPECT_EQ(RunTool({"dump", table}).out, "NAME,CITY\r\nH‚lŠne,Besan‡on\r\n");

  for (const std::string name : {"850", "CP850", "ibm-850", "OEM 850"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(InfoLine({"--encoding", name, "info", table}, "Text code page: "),
              "Text code page: 850, from --encoding");
    EXPECT_EQ(RunTool({"dump", table, "--encoding", name}).out, "NAME,CITY\r\nHélène,Besançon\r\n");
  }
  EXPECT_NE(RunTool({"--encoding", "850", "info", table, "--format", "json"})
                .out.find("\"text_code_page\":850,\"code_page_source\":\"option\""),
            std::string::npos);
  const ToolResult eval = RunTool({"--encoding", "850", "eval", table, "NAME+\"é\""});
  EXPECT_EQ(eval.status, 0) << eval.err;
  EXPECT_NE(eval.out.find("\nHélène "), std::string::npos) << eval.out;
  EXPECT_TRUE(eval.out.ends_with(" é\n")) << eval.out;

  ASSERT_EQ(RunTool({"--encoding", "850", "append", table, "NAME=Noël", "CITY=Orléans"}).status, 0);
  const std::string csv = folder.File("more.csv");
  WriteWholeFile(csv, "NAME,CITY\nÇa,Ça\n");
  ASSERT_EQ(RunTool({"--encoding", "850", "import", table, csv}).status, 0);
  EXPECT_EQ(GdalValues(table, "city", {"--config", "SHAPE_ENCODING", "CP850"}),
            "Besançon\nOrléans\nÇa\n");

  // A name no page answers to is a usage error.
  for (const std::string name : {"garbage", "", "CP12345", "UTF-16"}) {
    const ToolResult wrong = RunTool({"--encoding", name, "dump", table});
    EXPECT_EQ(wrong.status, 2) << name;
    EXPECT_NE(wrong.err.find("--encoding takes a code page"), std::string::npos) << wrong.err;
  }
  EXPECT_EQ(RunTool({"dump", table, "--encoding"}).status, 2);
}

// LibreOffice's dBase export in DOS 850 (its character set 4) names its page nowhere;
// LibreOffice reads back, in the page it is told, what dbftool wrote in it.
TEST(EncodingOption, ReadsAndWritesLibreOfficesExportInThePageItSays) {
  if (!fs::exists(kSoffice)) SKIP_UNLESS_REQUIRED() << kSoffice << " is missing";
  const TempFolder folder("dbftool-encoding");
  const std::string profile = "-env:UserInstallation=file://" + folder.File("profile");
  WriteWholeFile(folder.File("rows.csv"), "name,city\nHélène Dupré,Besançon\n");
  const ToolResult office = RunProgram(
      kSoffice, {"--headless", profile, "--infilter=CSV:44,34,76", "--convert-to", "dbf:dBase:4",
                 "--outdir", folder.File("out"), folder.File("rows.csv")});
  ASSERT_EQ(office.status, 0) << office.err;
  const std::string table = folder.File("out/rows.dbf");
  ASSERT_TRUE(fs::exists(table)) << office.out << office.err;
  EXPECT_EQ(InfoLine({"info", table}, "Language driver: "),
            "Language driver: 0x00, code page unknown");
  EXPECT_EQ(RunTool({"dump", table}).out, "NAME,CITY\r\nH‚lŠne Dupr‚,Besan‡on\r\n");
  EXPECT_EQ(RunTool({"--encoding", "850", "dump", table}).out,
            "NAME,CITY\r\nHélène Dupré,Besançon\r\n");
  const ToolResult append =
      RunTool({"--encoding", "850", "append", table, "NAME=Noël", "CITY=Orléans"});
  ASSERT_EQ(append.status, 0) << append.err;
  const ToolResult back =
      RunProgram(kSoffice, {"--headless", profile, "--infilter=dBase:4", "--convert-to",
                            "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir",
                            folder.File("back"), table});
  ASSERT_EQ(back.status, 0) << back.err;
  const std::string csv = ReadWholeFile(folder.File("back/rows.csv"));
  EXPECT_NE(csv.find("Hélène Dupré,Besançon\nNoël,Orléans"), std::string::npos) << csv;
}

// The option wins over what the table declares, as GDAL's ENCODING does: tables
// whose language driver says 1252 while their text is in another page exist.
TEST(EncodingOption, WinsOverTheLanguageDriverAndTheCodePageFile) {
  REQUIRE_GDAL();
  const TempFolder folder("dbftool-encoding");
  const std::string table = GdalTable(folder, "rows", "KOI8-R", "Привет,x");
  EXPECT_EQ(RunTool({"--encoding", "28605", "dump", table}).out, "NAME,CITY\r\nðÒÉ×ÅÔ,x\r\n");
  EXPECT_EQ(InfoLine({"--encoding", "28605", "info", table}, "Text code page: "),
            "Text code page: 28605, from --encoding");
  // A dBase IV table of dbftool's declares the system's page in its language driver.
  const std::string declared = folder.File("declared.dbf");
  ASSERT_EQ(RunTool({"create", declared, "--level", "4", "NAME:C:10"}).status, 0);
  ASSERT_EQ(RunTool({"append", declared, "NAME=é"}).status, 0);
  const std::string driver = InfoLine({"info", declared}, "Language driver: ");
  EXPECT_NE(driver.find(", code page 850"), std::string::npos) << driver;
  EXPECT_EQ(InfoLine({"info", declared}, "Text code page: "),
            "Text code page: 850, from the language driver");
  EXPECT_EQ(RunTool({"--encoding", "1252", "dump", declared}).out, "NAME\r\n‚\r\n");
}

}  // namespace
