// Lock waits end: a lock another open keeps holding is waited for only as long as the
// file's lock timeout, counted in the retry pauses (FaultEnv records them and sleeps
// none), then the wait fails with an error naming the file. The memo and index files
// wait as long as their table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_pgfile.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

using dbf_test::FaultEnv;
using dbf_test::ScopedDefaultEnv;
using dbf_test::TempDir;
using dbf_test::WriteFileBytes;

constexpr int kForEver = 1000000;  // conflicts: more than any wait retries

class LockWaitTest : public ::testing::Test {
 protected:
  LockWaitTest() { WriteFileBytes(Path(), std::string(32 + 3 * 10, 'r')); }
  std::string Path() const { return dir_.File("table.dat"); }
  void Open(TPagedFile& file) {
    file.SetFileName(Path());
    file.SetMode(smSharedOpen);
    file.OpenFile();
    file.SetRecordSize(10);
    file.SetHeaderSize(32);
  }
  std::string TimedOut() const { return platform::Format(MsgLockTimedOut, Path().c_str()); }

  TempDir dir_;
};

TEST_F(LockWaitTest, AWaitGivesUpOnceTheTimeoutHasPassedInRetryPauses) {
  struct Case {
    int timeout;
    int conflicts;
    bool granted;
    size_t pauses;
  };
  const Case cases[] = {
      {50, kForEver, false, 5},  // tried at 0, 10, ..., 50 ms
      {45, kForEver, false, 5},
      {0, kForEver, false, 0},  // one try
      {50, 5, true, 5},         // free at the last try
      {kDefaultLockTimeout, kForEver, false, kDefaultLockTimeout / 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    FaultEnv env;
    ScopedDefaultEnv scoped(env);
    TPagedFile file;
    EXPECT_EQ(file.LockTimeout(), kDefaultLockTimeout);
    file.SetLockTimeout(c.timeout);
    Open(file);
    env.faults.lock_conflicts = c.conflicts;
    EXPECT_EQ(file.AcquirePageLock(1, true), c.granted);
    EXPECT_EQ(env.faults.sleeps, std::vector<int>(c.pauses, 10));
  }
}

// The holder is another open of the file: its locks conflict in this process too.
TEST_F(LockWaitTest, WaitingForAPageLockFailsNamingTheFile) {
  TPagedFile holder;
  Open(holder);
  ASSERT_TRUE(holder.AcquirePageLock(0, false));
  for (const bool shared : {false, true}) {
    FaultEnv env;
    ScopedDefaultEnv scoped(env);
    TPagedFile file;
    file.SetLockTimeout(30);
    Open(file);
    try {
      shared ? file.WaitForSharedPageLock(0) : file.WaitForPageLock(0);
      ADD_FAILURE() << "no error";
    } catch (const EDbfError& error) {
      EXPECT_EQ(error.what(), TimedOut());
    }
    EXPECT_EQ(env.faults.sleeps, std::vector<int>(3, 10)) << shared;
  }
}

// Shared (no emulated lock on the records' bytes here) but the same wait.
TEST_F(LockWaitTest, AReadRefusedByALockIsRetriedOnlyUntilTheTimeout) {
  FaultEnv env;
  ScopedDefaultEnv scoped(env);
  TPagedFile file;
  file.SetLockTimeout(4);
  Open(file);
  env.faults.reads_hit_lock = kForEver;
  char record[10];
  EXPECT_EQ(file.ReadRecord(1, record), 0);
  EXPECT_EQ(env.faults.sleeps, std::vector<int>(4, 1));
}

TEST_F(LockWaitTest, AnAppendGivesUpOnASlotHeldWithoutTheHeaderLock) {
  const std::string path = dir_.File("t.dbf");
  dbf_test::CreateIndexedTable(path, {{"ID", 'N', 8}, {"NOTE", 'M', 10}}, {{"ID", "ID"}}, 512);
  auto holder = dbf_test::OpenTable(path, smSharedOpen);
  ASSERT_EQ(holder->TryPageLock(1), platform::LockResult::kGranted);  // the next slot
  const std::string before = dbf_test::ReadFileBytes(path);

  FaultEnv env;
  ScopedDefaultEnv scoped(env);
  auto table = dbf_test::OpenTable(path, smSharedOpen);
  table->SetLockTimeout(20);
  std::vector<char> record(static_cast<size_t>(table->RecordSize()), ' ');
  try {
    table->StoreNewRecord(record.data());
    ADD_FAILURE() << "no error";
  } catch (const EDbfError& error) {
    EXPECT_EQ(error.what(), platform::Format(MsgLockTimedOut, path.c_str()));
  }
  EXPECT_EQ(env.faults.sleeps, std::vector<int>(2, 10));
  table.reset();
  holder.reset();
  EXPECT_EQ(dbf_test::ReadFileBytes(path), before);
}

TEST_F(LockWaitTest, MemoAndIndexFilesWaitAsLongAsTheirTable) {
  const std::string path = dir_.File("t.dbf");
  dbf_test::CreateIndexedTable(path, {{"ID", 'N', 8}, {"NOTE", 'M', 10}}, {{"ID", "ID"}}, 512);
  auto table = dbf_test::OpenTable(path, smSharedOpen);
  ASSERT_NE(table->MemoFile(), nullptr);
  ASSERT_NE(IndexesOf(*table).MdxFile(), nullptr);
  for (const int timeout : {250, 0}) {
    table->SetLockTimeout(timeout);
    EXPECT_EQ(table->MemoFile()->LockTimeout(), timeout);
    EXPECT_EQ(IndexesOf(*table).MdxFile()->LockTimeout(), timeout);
  }
}

}  // namespace
}  // namespace dbf
