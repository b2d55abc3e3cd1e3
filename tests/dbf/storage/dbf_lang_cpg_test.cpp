// Tests of code-page files (TABLE.cpg): the texts GDAL, shapelib and GIS software
// write, the file read beside a table whose header declares no code page, and the
// component giving that table's text in the ANSI code page; a header that declares
// a code page keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/dbf.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_lang.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/codepage.h"

namespace dbf {
namespace {

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

TEST(CodePageFile, NamesTheCodePagesGisSoftwareWrites) {
  struct Case {
    std::string text;
    int code_page;
  };
  const std::vector<Case> cases = {
      {"ANSI 1252", 1252},
      {"1252", 1252},
      {"CP1252", 1252},
      {"cp1252\r\n", 1252},
      {"  1252  ", 1252},
      {"UTF-8", 65001},
      {"utf-8\n", 65001},
      {"UTF8", 65001},
      {"CP850", 850},
      {"OEM 850", 850},
      {"oem  850", 850},
      {"IBM850", 850},
      {"Windows-1250", 1250},
      {"MS 1251", 1251},
      {"ANSI 932", 932},
      {"88591", 1252},
      {"ISO-8859-1", 1252},
      {"latin1", 1252},
      {"65001", 65001},
      {"", 0},
      {"UTF-16", 0},
      {"ANSI", 0},
      {"CP 12a", 0},
      {"garbage", 0},
      {"1252 1250", 0},
      {"9999999999", 0},
      {"-1252", 0},
      {"ISO-8859", 0},
      // Other names as ICU reads them, for the installed pages they stand for.
      {"KOI8-R", 20866},
      {"koi8-u", 21866},
      {"ISO-8859-15", 28605},
      {"885915", 28605},
      {"ISO-8859-5", 28595},
      {"88592", 28592},
      {"ISO8859_7", 28597},
      {"US-ASCII", 20127},
      {"Shift_JIS", 932},
      {"EUC-JP", 0},
      {"ISO-2022-JP", 0},
      {"885999", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodePageFileCodePage(c.text), c.code_page) << c.text;
}

// What a new table's code-page file says reads back as its page, for every page.
TEST(CodePageFile, TheNameOfEveryInstalledPageReadsBackAsIt) {
  for (const std::string& number : platform::InstalledCodePages()) {
    const int code_page = std::stoi(number);
    EXPECT_EQ(CodePageFileCodePage(CodePageFileName(code_page)), code_page)
        << CodePageFileName(code_page);
  }
  EXPECT_EQ(CodePageFileName(65001), "UTF-8");
  EXPECT_EQ(CodePageFileName(28605), "ISO-8859-15");
  EXPECT_EQ(CodePageFileName(20866), "KOI8-R");
  EXPECT_EQ(CodePageFileName(1252), "1252");
  EXPECT_EQ(CodePageFileName(850), "850");
}

TEST(CodePageFile, ReadsOnlyASmallFile) {
  const dbf_test::TempDir dir;
  EXPECT_EQ(ReadCodePageFile(dir.File("missing.cpg")), 0);
  dbf_test::WriteFileBytes(dir.File("a.cpg"), "OEM 850\n");
  EXPECT_EQ(ReadCodePageFile(dir.File("a.cpg")), 850);
  dbf_test::WriteFileBytes(dir.File("b.cpg"), std::string(100, ' ') + "1252");
  EXPECT_EQ(ReadCodePageFile(dir.File("b.cpg")), 0);
}

// A dBase III table (language byte as given) with one 12-character field NAME and
// one record holding name.
void WriteNamesTable(const std::string& path, uint8_t language, const std::string& name) {
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;
  bytes[2] = 1;
  bytes[3] = 1;
  bytes[4] = 1;    // one record
  bytes[8] = 65;   // header size
  bytes[10] = 13;  // record size
  bytes[29] = static_cast<char>(language);
  std::string field(32, '\0');
  field.replace(0, 4, "NAME");
  field[11] = 'C';
  field[16] = 12;
  bytes += field + '\x0D';
  bytes += ' ' + name + std::string(12 - name.size(), ' ') + '\x1A';
  dbf_test::WriteFileBytes(path, bytes);
}

TEST(CodePageFile, GivesTheTextOfATableThatDeclaresNoCodePage) {
  struct Case {
    uint8_t language;
    const char* code_page_file;  // nullptr for none
    std::string stored;
    int use_code_page;
    bool from_file;    // the code page came from the file
    std::string ansi;  // the name as the component gives it, in code page 1252
  };
  const std::vector<Case> cases = {
      {0x00, "UTF-8", "H\xC3\xA9l\xC3\xA8ne", 65001, true, "H\xE9l\xE8ne"},
      {0x00, "utf8\n", "\xC5\x93uvre \xE2\x82\xAC", 65001, true, "\x9Cuvre \x80"},
      {0x00, "OEM 850", "H\x82l\x8Ane", 850, true, "H\xE9l\xE8ne"},
      {0x00, "CP850", "Besan\x87on", 850, true, "Besan\xE7on"},
      {0x00, "ANSI 1252", "H\xE9l\xE8ne", 1252, true, "H\xE9l\xE8ne"},
      {0x00, "1251", "\xCC\xE8\xF0", 1251, true, "???"},
      // No file, or one naming a code page that cannot be read: the system's.
      {0x00, nullptr, "H\xE9l\xE8ne", 1252, false, "H\xE9l\xE8ne"},
      {0x00, "garbage", "H\xE9l\xE8ne", 1252, false, "H\xE9l\xE8ne"},
      {0x00, "", "H\xE9l\xE8ne", 1252, false, "H\xE9l\xE8ne"},
      {0x00, "895", "H\xE9l\xE8ne", 1252, false, "H\xE9l\xE8ne"},
      // Pages named only by ICU's names: KOI8-R, ISO 8859-15.
      {0x00, "KOI8-R", "\xE8\xC5\xCC\xC5\xCE", 20866, true, "?????"},
      {0x00, "ISO-8859-15", "\xBD\xA4\xBE", 28605, true, "\x9C\x80\x9F"},
      // The header's language driver wins over the file.
      {0x02, "UTF-8", "H\x82l\x8Ane", 850, false, "H\xE9l\xE8ne"},
      {0x57, "OEM 850", "H\xE9l\xE8ne", 1252, false, "H\xE9l\xE8ne"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page_file != nullptr ? c.code_page_file : "(no file)");
    const dbf_test::TempDir dir;
    WriteNamesTable(dir.File("names.dbf"), c.language, c.stored);
    if (c.code_page_file != nullptr)
      dbf_test::WriteFileBytes(dir.File("names.cpg"), c.code_page_file);
    TDbfTable table;
    table.SetFilePath(dir.Path());
    table.SetTableName("names.dbf");
    table.SetReadOnly(true);
    table.Open();
    EXPECT_EQ(table.DbfFile()->UseCodePage(), c.use_code_page);
    EXPECT_EQ(table.DbfFile()->CodePageFile(), c.from_file ? dir.File("names.cpg") : "");
    // A file there that was not read is named.
    EXPECT_EQ(table.DbfFile()->UnreadCodePageFile(),
              c.code_page_file != nullptr && !c.from_file && c.language == 0 ? dir.File("names.cpg")
                                                                             : "");
    EXPECT_EQ(table.FieldByName("NAME").AsString(), c.ansi);
    table.Close();
  }
}

TEST(CodePageFile, IsFoundInTheCaseOfTheTablesExtension) {
  const dbf_test::TempDir dir;
  WriteNamesTable(dir.File("NAMES.DBF"), 0, "Besan\x87on");
  dbf_test::WriteFileBytes(dir.File("NAMES.CPG"), "850");
  TDbfFile file;
  file.SetFileName(dir.File("NAMES.DBF"));
  file.SetMode(smReadOnly);
  file.Open();
  EXPECT_EQ(file.UseCodePage(), 850);
  EXPECT_EQ(file.FileCodePage(), 0);
  EXPECT_EQ(file.CodePageFile(), dir.File("NAMES.CPG"));
}

}  // namespace
}  // namespace dbf
