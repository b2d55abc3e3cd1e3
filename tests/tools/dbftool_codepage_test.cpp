// Proofs that tables declaring their code page only in a code-page file (TABLE.cpg,
// language driver 0 in the header) dump with their accents right: tables written by
// GDAL's ogr2ogr with -lco ENCODING=CP1252, CP850 and UTF-8, and by LibreOffice's
// dBase export in Windows 1252, DOS 850 and UTF-8 (LibreOffice writes neither a
// language driver nor a code-page file, so the file is put beside its table as a
// GIS user does). The tools run in the C locale, whose ANSI code page is 1252: the
// 850 and UTF-8 tables only read right through their code-page file.
//
// A missing tool skips its test with a message, or fails it when
// TENSIMAR_REQUIRE_ORACLES=1 is set.
#include <gtest/gtest.h>

#include <cstdlib>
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
constexpr char kSoffice[] = "/usr/bin/soffice";

#define REQUIRE_ORACLE(path) \
  if (!fs::exists(path))     \
  SKIP_UNLESS_REQUIRED() << path << " is missing: install it to run this proof"

// The rows each tool is given (UTF-8), and dbftool's dump of them (UTF-8, CRLF).
// Ł and ó of the last row exist in neither 1252 nor 850: only the UTF-8 tables get
// that row.
constexpr char kRows[] =
    "name,city\n"
    "Hélène Dupré,Besançon\n"
    "Jürgen Åberg,Zürich\n"
    "Âme à côté,Noël-sur-Mer\n";
constexpr char kUtf8Row[] = "Łukasz Wróbel,Łódź\n";

std::string ExpectedDump(bool utf8) {
  std::string dump = "NAME,CITY\r\n";
  std::string rows = std::string(kRows).substr(std::string(kRows).find('\n') + 1);
  if (utf8) rows += kUtf8Row;
  for (size_t at; (at = rows.find('\n')) != std::string::npos;) {
    dump += rows.substr(0, at) + "\r\n";
    rows.erase(0, at + 1);
  }
  return dump;
}

std::string InfoLine(const std::string& table, const std::string& label) {
  const std::string info = RunTool({"info", table}).out;
  const size_t at = info.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  return info.substr(at, info.find('\n', at) - at);
}

struct Encoding {
  const char* name;            // GDAL's ENCODING, or LibreOffice's character set number
  const char* code_page_file;  // what the .cpg holds (GDAL writes its own)
  int code_page;
};

TEST(CodePageFiles, GdalTablesDumpWithTheirAccents) {
  REQUIRE_ORACLE(kOgr2ogr);
  const std::vector<Encoding> encodings = {
      {"CP1252", "CP1252", 1252}, {"CP850", "CP850", 850}, {"UTF-8", "UTF-8", 65001}};
  for (const Encoding& encoding : encodings) {
    SCOPED_TRACE(encoding.name);
    const bool utf8 = encoding.code_page == 65001;
    const TempFolder folder("dbftool-cpg");
    const std::string csv = folder.File("rows.csv");
    WriteWholeFile(csv, std::string(kRows) + (utf8 ? kUtf8Row : ""));
    const std::string table = folder.File("rows.dbf");
    const ToolResult gdal = RunProgram(
        kOgr2ogr,
        {"-f", "ESRI Shapefile", "-lco", std::string("ENCODING=") + encoding.name, table, csv});
    ASSERT_EQ(gdal.status, 0) << gdal.err;
    EXPECT_EQ(ReadWholeFile(folder.File("rows.cpg")), encoding.code_page_file);
    EXPECT_EQ(InfoLine(table, "Language driver: "), "Language driver: 0x00, code page unknown");
    EXPECT_EQ(InfoLine(table, "Text code page: "),
              "Text code page: " + std::to_string(encoding.code_page) + ", from rows.cpg");
    const ToolResult dump = RunTool({"dump", table});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, ExpectedDump(utf8));
  }
}

TEST(CodePageFiles, LibreOfficeTablesDumpWithTheirAccents) {
  REQUIRE_ORACLE(kSoffice);
  // LibreOffice's character sets: 1 Windows 1252, 4 DOS 850, 76 UTF-8.
  const std::vector<Encoding> encodings = {
      {"1", "ANSI 1252", 1252}, {"4", "OEM 850", 850}, {"76", "UTF-8", 65001}};
  const TempFolder folder("dbftool-cpg");
  for (const Encoding& encoding : encodings) {
    SCOPED_TRACE(encoding.code_page_file);
    const bool utf8 = encoding.code_page == 65001;
    const std::string name = std::string("rows") + encoding.name;
    const std::string csv = folder.File(name + ".csv");
    WriteWholeFile(csv, std::string(kRows) + (utf8 ? kUtf8Row : ""));
    const std::string out_folder = folder.File("out");
    const ToolResult office = RunProgram(
        kSoffice, {"--headless", "-env:UserInstallation=file://" + folder.File("profile"),
                   "--infilter=CSV:44,34,76", "--convert-to",
                   std::string("dbf:dBase:") + encoding.name, "--outdir", out_folder, csv});
    ASSERT_EQ(office.status, 0) << office.err;
    const std::string table = (fs::path(out_folder) / (name + ".dbf")).string();
    ASSERT_TRUE(fs::exists(table)) << office.out << office.err;
    EXPECT_EQ(InfoLine(table, "Language driver: "), "Language driver: 0x00, code page unknown");
    EXPECT_FALSE(fs::exists(fs::path(out_folder) / (name + ".cpg")));
    WriteWholeFile((fs::path(out_folder) / (name + ".cpg")).string(), encoding.code_page_file);
    EXPECT_EQ(InfoLine(table, "Text code page: "),
              "Text code page: " + std::to_string(encoding.code_page) + ", from " + name + ".cpg");
    const ToolResult dump = RunTool({"dump", table});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.out, ExpectedDump(utf8));
  }
}

}  // namespace
