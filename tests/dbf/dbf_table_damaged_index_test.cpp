// The component on a readings table whose production index is damaged (the root of
// its tag DATE lies beyond the file): a read-only open shows every record in file
// order and tells which index it went without; an open for writing refuses the
// table with the same message, so that no change leaves the tag behind; once
// reindex has rebuilt the index both open as before.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "dbf/support/table_readings.h"

namespace dbf {
namespace {

using table_test::Reading;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

const std::vector<Reading> kReadings = {
    {120, 80, 70, 2099, 1, 10, "08:00:00"},
    {141, 60, 72, 2099, 1, 5, "09:15:00"},
    {99, 60, 65, 2099, 1, 7, "10:30:00"},
};

// The tag header of DATE is page 4 of the file (offset 2048); its first word names
// the root page.
void PutRootBeyondTheFile(const std::string& mdx) {
  std::fstream file(mdx, std::ios::in | std::ios::out | std::ios::binary);
  const char root[4] = {static_cast<char>(0x88), 0x13, 0, 0};  // page 5000
  file.seekp(2048);
  file.write(root, 4);
}

std::vector<int> ShownPas(TDbfTable& table) {
  std::vector<int> pas;
  for (table.First(); !table.Eof(); table.Next())
    pas.push_back(table.FieldByName("PAS").AsInteger());
  return pas;
}

void Aim(TDbfTable& table, const std::string& folder, bool read_only) {
  table.SetFilePath(folder);
  table.SetTableName("Tensimar.dbf");
  table.SetReadOnly(read_only);
}

TEST(DbfTableDamagedIndexTest, AReadOnlyOpenShowsTheRecordsAndNamesTheIndex) {
  const dbf_test::TempDir dir;
  table_test::CreateReadingsTable(dir.Path(), kReadings);
  const std::string mdx = dir.File("Tensimar.mdx");
  PutRootBeyondTheFile(mdx);
  const std::string message =
      "Damaged index file \"" + mdx + "\": page 5000 lies outside the file.";

  TDbfTable reader;
  Aim(reader, dir.Path(), true);
  reader.Open();
  EXPECT_EQ(reader.DamagedIndex(), message);
  EXPECT_EQ(ShownPas(reader), (std::vector<int>{120, 141, 99}));
  reader.Close();

  TDbfTable writer;
  Aim(writer, dir.Path(), false);
  try {
    writer.Open();
    ADD_FAILURE() << "a damaged index must keep writers out";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
  EXPECT_FALSE(writer.Active());

  if (!dbf_test::DbftoolBuilt()) GTEST_SKIP() << "dbftool is not built: reindex not tried";
  ASSERT_EQ(dbf_test::RunDbftool("reindex " + table_test::ReadingsPath(dir.Path())), 0);
  writer.Open();
  EXPECT_EQ(writer.DamagedIndex(), "");
  EXPECT_EQ(ShownPas(writer), (std::vector<int>{120, 141, 99}));
  writer.Close();
  EXPECT_EQ(table_test::TagOrder(table_test::ReadingsPath(dir.Path()), "DATE"),
            (std::vector<int>{2, 3, 1}));
}

}  // namespace
}  // namespace dbf
