// The component beside a program stopped (SIGSTOP) while it holds a lock of the
// readings table or of its index file: Post gives up after LockTimeout with an
// error naming the file, writes nothing and keeps the record being entered or
// edited, so that posting again once the holder is gone goes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/stopped_lock_holder.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"

namespace {

using table_test::Reading;
using test_support::StoppedLockHolder;
using test_support::TableLockByte;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

const Reading kFirst{120, 80, 70, 2099, 1, 10, "08:00:00"};

std::string Message(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const dbf::EDbfError& error) {
    return error.what();
  }
  return "(nothing raised)";
}

TEST(TableLockWait, TheSettingDefaultsToAFewSecondsAndReachesAnOpenTable) {
  dbf_test::TempDir dir;
  table_test::CreateReadingsTable(dir.Path(), {kFirst});
  table_test::ReadingsTable table(dir.Path());
  EXPECT_EQ(table.LockTimeout(), dbf::kDefaultLockTimeout);
  table.SetLockTimeout(1500);
  table.Open();
  EXPECT_EQ(table.DbfFile()->LockTimeout(), 1500);
  table.SetLockTimeout(-3);
  EXPECT_EQ(table.LockTimeout(), 0);
  EXPECT_EQ(table.DbfFile()->LockTimeout(), 0);
}

TEST(TableLockWait, PostBehindAStoppedHolderFailsAndKeepsTheEntry) {
  struct Case {
    bool insert;       // else an edit of the first reading
    const char* file;  // held by the stopped program
    uint64_t offset;
  };
  const Case cases[] = {
      {true, "Tensimar.dbf", TableLockByte(0)},  // the header lock of the count
      {true, "Tensimar.dbf", TableLockByte(2)},  // the slot of the next record
      {true, "Tensimar.mdx", 0},                 // the index's header page
      {false, "Tensimar.mdx", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.insert ? "insert" : "edit") + " behind " + c.file);
    dbf_test::TempDir dir;
    table_test::CreateReadingsTable(dir.Path(), {kFirst});
    const std::string table_path = table_test::ReadingsPath(dir.Path());
    const std::string held = dir.File(c.file);
    table_test::ReadingsTable table(dir.Path());
    table.Open();
    table.SetLockTimeout(200);
    if (c.insert) {
      table.Append();
      table.FieldByName("PAD").SetAsInteger(kFirst.pad);
      table.FieldByName("POULS").SetAsInteger(kFirst.pouls);
      table.FieldByName("DATE").SetAsString("10/01/2099");
      table.FieldByName("HEURE").SetAsString(kFirst.heure);
    } else {
      table.Edit();
    }
    table.FieldByName("PAS").SetAsInteger(133);
    const std::string dbf_bytes = dbf_test::ReadFileBytes(table_path);
    const std::string mdx_bytes = dbf_test::ReadFileBytes(dir.File("Tensimar.mdx"));
    {
      StoppedLockHolder holder(held, c.offset, 1);
      EXPECT_EQ(Message([&] { table.Post(); }),
                "Can not lock \"" + held + "\": another program holds it locked; try again later.");
      EXPECT_EQ(table.State(), c.insert ? db::dsInsert : db::dsEdit);
      EXPECT_EQ(table.FieldByName("PAS").AsInteger(), 133);
      EXPECT_EQ(dbf_test::ReadFileBytes(table_path), dbf_bytes);
      EXPECT_EQ(dbf_test::ReadFileBytes(dir.File("Tensimar.mdx")), mdx_bytes);
    }
    table.Post();
    EXPECT_EQ(table.State(), db::dsBrowse);
    Reading stored = kFirst;
    stored.pas = 133;
    const std::vector<std::string> expected =
        c.insert ? std::vector<std::string>{table_test::ReadingImage(kFirst),
                                            table_test::ReadingImage(stored)}
                 : std::vector<std::string>{table_test::ReadingImage(stored)};
    table.Close();
    EXPECT_EQ(table_test::StoredImages(table_path), expected);
    EXPECT_TRUE(table_test::DbftoolCheckPasses(table_path));
  }
}

}  // namespace
