// Tests of the table component on the dates other programs write: GDAL writes the
// years before 1000 right-aligned without their leading zeros ("   10101" for
// 1 January of year 1), which GDAL and python3-dbf read as dates of those years;
// the component reads them so too, and writes them back with their zeros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/python_dbf.h"
#include "common/readings_folder.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "dbf/support/table_readings.h"

namespace dbf {
namespace {

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

TEST(PeerDates, ADateWithoutItsLeadingZerosIsReadAsItsYear) {
  ASSERT_TRUE(dbf_test::DbftoolBuilt());
  struct Case {
    const char* stored;
    int year, month, day;
  };
  const std::vector<Case> cases = {{"   10101", 1, 1, 1},
                                   {"  991231", 99, 12, 31},
                                   {"20240229", 2024, 2, 29},
                                   {"2024    ", 2024, 1, 1}};
  const dbf_test::TempDir dir;
  const std::string path = dir.File("d.dbf");
  ASSERT_EQ(dbf_test::RunDbftool("create " + test_support::ShellQuoted(path) + " --level 3 D:D"),
            0);
  for (size_t i = 0; i < cases.size(); ++i)
    ASSERT_EQ(dbf_test::RunDbftool("append " + test_support::ShellQuoted(path) + " D=2024-01-01"),
              0);
  std::string bytes = dbf_test::ReadFileBytes(path);
  const size_t first_date = 32 + 32 + 1 + 1;  // header, one descriptor, its end, the flag
  for (size_t i = 0; i < cases.size(); ++i)
    bytes.replace(first_date + i * 9, 8, cases[i].stored);
  dbf_test::WriteFileBytes(path, bytes);

  TDbfTable table;
  table.SetFilePath(dir.Path());
  table.SetTableName("d.dbf");
  table.Open();
  db::TField& date = table.FieldByName("D");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    int year = 0;
    int month = 0;
    int day = 0;
    platform::DecodeDate(date.AsDateTime(), year, month, day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    table.Next();
  }
  // Written back with its zeros, which every reader takes.
  table.First();
  table.Edit();
  date.SetAsDateTime(date.AsDateTime());
  table.Post();
  table.Close();
  EXPECT_EQ(table_test::StoredImages(path).front(), " 00010101");
  if (test_support::PythonDbfAvailable()) {
    EXPECT_EQ(test_support::PythonRows(path).front(), " |0001-01-01");
  }
}

}  // namespace
}  // namespace dbf
