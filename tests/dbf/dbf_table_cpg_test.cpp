// Tests of the table component beside a code-page file (TABLE.cpg) of a table that
// names no code page itself: one naming a page the engine reads gives the text its
// page both ways; one naming none ("garbage", empty, a page that is not installed)
// leaves the text read in the system's page, is told by UnreadCodePageFile, and no
// text beyond ASCII is written beside it, in character or memo fields, since its
// bytes would read as other characters in the table's real page. Text a page does
// not hold as it is given is refused in every page.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/readings_folder.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "dbf/support/table_readings.h"

namespace dbf {
namespace {

using platform::AnsiText;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

std::string MessageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EDbfError& error) {
    return error.what();
  }
  return "(nothing raised)";
}

class CodePageFileTest : public ::testing::Test {
 protected:
  // A dBase III table (no language driver) with NAME C 6 and NOTE M, one record
  // holding stored in NAME, and a code-page file holding cpg.
  void MakeTable(const std::string& stored, const std::string& cpg) {
    ASSERT_TRUE(dbf_test::DbftoolBuilt());
    ASSERT_EQ(dbf_test::RunDbftool("create " + test_support::ShellQuoted(Table()) +
                                   " --level 3 --force NAME:C:6 NOTE:M"),
              0);
    ASSERT_EQ(dbf_test::RunDbftool("append " + test_support::ShellQuoted(Table()) + " NAME=x"), 0);
    std::string bytes = dbf_test::ReadFileBytes(Table());
    const size_t name_offset = 32 + 2 * 32 + 1 + 1;  // header, descriptors, end, flag
    bytes.replace(name_offset, stored.size(), stored);
    dbf_test::WriteFileBytes(Table(), bytes);
    dbf_test::WriteFileBytes(Cpg(), cpg);
  }
  std::string Table() const { return dir_.File("rows.dbf"); }
  std::string Cpg() const { return dir_.File("rows.cpg"); }
  void Open() {
    table_.SetFilePath(dir_.Path());
    table_.SetTableName("rows.dbf");
    table_.Open();
  }
  db::TField& Name() { return table_.FieldByName("NAME"); }
  db::TField& Note() { return table_.FieldByName("NOTE"); }

  dbf_test::TempDir dir_;
  TDbfTable table_;
};

TEST_F(CodePageFileTest, APageNamedIsReadAndWrittenInIt) {
  MakeTable("\xBD", "ISO-8859-15");  // œ
  Open();
  EXPECT_EQ(table_.DbfFile()->UseCodePage(), 28605);
  EXPECT_EQ(table_.UnreadCodePageFile(), "");
  EXPECT_EQ(Name().AsString(), AnsiText("œ"));
  table_.Edit();
  Name().SetAsString(AnsiText("Œuvre"));
  table_.Post();
  table_.Close();
  EXPECT_EQ(table_test::StoredImages(Table()),
            (std::vector<std::string>{" \xBCuvre " + std::string(10, ' ')}));
  // GDAL reads the page from the code-page file, as the component does.
  if (std::filesystem::exists("/usr/bin/ogrinfo")) {
    const std::string info =
        test_support::ShellOutput("/usr/bin/ogrinfo -q -al " + test_support::ShellQuoted(Table()));
    EXPECT_NE(info.find("NAME (String) = Œuvre\n"), std::string::npos) << info;
  }
}

TEST_F(CodePageFileTest, NoTextBeyondAsciiIsWrittenBesideACodePageFileNamingNoneRead) {
  for (const std::string cpg : {"garbage\n", "", "CP12345", "ISO-2022-JP", "UTF-16"}) {
    SCOPED_TRACE(cpg);
    MakeTable("\xE9", cpg);
    Open();
    // Read as the system's page, as dbftool does, and said.
    EXPECT_EQ(table_.DbfFile()->UseCodePage(), 1252);
    EXPECT_EQ(table_.UnreadCodePageFile(), Cpg());
    EXPECT_EQ(Name().AsString(), AnsiText("é"));
    const std::string refusal = "The code-page file " + Cpg() +
                                " names no code page this engine reads: text beyond ASCII "
                                "cannot be written beside it.";
    table_.Edit();
    EXPECT_EQ(MessageOf([&] { Name().SetAsString(AnsiText("Noël")); }), refusal);
    EXPECT_EQ(Name().AsString(), AnsiText("é"));
    Note().SetAsString(AnsiText("été"));
    EXPECT_EQ(MessageOf([&] { table_.Post(); }), refusal);
    table_.Cancel();
    // ASCII is the same bytes in every page the table can be in.
    table_.Edit();
    Name().SetAsString("Zoe");
    Note().SetAsString("plain");
    table_.Post();
    table_.Close();
    const std::vector<std::string> images = table_test::StoredImages(Table());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].substr(0, 7), " Zoe   ");
  }
}

// Text the table's page holds only as other characters (a best fit, '?'), or in
// more bytes than the program's (UTF-8), would be written other than it was given:
// it is refused, as dbftool refuses it.
TEST_F(CodePageFileTest, TextThePageDoesNotHoldAsItIsIsRefused) {
  struct Case {
    const char* cpg;
    const char* refused;  // in UTF-8
    int code_page;
  };
  const std::vector<Case> cases = {{"UTF-8", "Noël", 65001}, {"KOI8-R", "été", 20866}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpg);
    MakeTable("x", c.cpg);
    Open();
    const std::string refusal = "Text \"" + AnsiText(c.refused) +
                                "\" cannot be written as it is in the table's code page " +
                                std::to_string(c.code_page) + ".";
    table_.Edit();
    EXPECT_EQ(MessageOf([&] { Name().SetAsString(AnsiText(c.refused)); }), refusal);
    Note().SetAsString(AnsiText(c.refused));
    EXPECT_EQ(MessageOf([&] { table_.Post(); }), refusal);
    table_.Cancel();
    table_.Edit();
    Name().SetAsString("Zoe");
    table_.Post();
    EXPECT_EQ(Name().AsString(), "Zoe");
    table_.Close();
  }
}

}  // namespace
}  // namespace dbf
