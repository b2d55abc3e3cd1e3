// Injected I/O failures: every read, write, lock and size call an operation makes
// is failed in turn (one call per round, through platform::FaultInjectionEnv), for
// an append with a memo value to a table with a production index of two tags, an
// edit that moves keys, a delete, a memo value longer than a block, and the
// creation of a tag. After each round the failure has reached the caller as an
// error with its message (or, for an edit's own write, the sticky WriteFailed that
// the next append reports), and a fresh open finds every earlier record intact, the
// header's count equal to the file's, every memo value readable, and "dbftool
// check" either clean or reporting damage that "dbftool reindex" repairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace dbf {
namespace {

using dbf_test::OpenTable;
using dbf_test::RunDbftool;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr int kRecords = 30;
constexpr int kName = 0;
constexpr int kPas = 1;
constexpr int kNote = 2;

std::string MemoText(int v, size_t length) {
  std::string text = "note " + std::to_string(v) + ":";
  while (text.size() < length)
    text += static_cast<char>('a' + text.size() % 26);
  return text;
}

std::string NewImage(TDbfFile& table, int v) {
  std::string image(static_cast<size_t>(table.RecordSize()), ' ');
  table.FillNewRecord(image.data());
  const std::string name = "name " + std::to_string((v * 7) % 100);
  table.WriteFieldValue(kName, db::ftString, image.data(), name.c_str());
  const int pas = (v * 13) % 250;
  table.WriteFieldValue(kPas, db::ftInteger, image.data(), &pas);
  return image;
}

void CreateTable(const std::string& path) {
  dbf_test::CreateIndexedTable(path, {{"NAME", 'C', 20}, {"PAS", 'N', 3}, {"NOTE", 'M', 10}},
                               {{"NAME", "NAME"}, {"PAS", "PAS"}}, 512);
  auto table = OpenTable(path, smExclusiveOpen);
  for (int v = 0; v < kRecords; ++v) {
    std::string image = NewImage(*table, v);
    dbf_test::PutMemo(*table, image, kNote, MemoText(v, 20 + static_cast<size_t>(v) * 3));
    table->StoreNewRecord(image.data());
  }
}

void EditThrough(TDbfFile& table, int rec_no, const std::function<void(std::string&)>& change) {
  std::string image(static_cast<size_t>(table.RecordSize()), ' ');
  table.EditRecord(rec_no, image.data());
  change(image);
  table.PostRecord(rec_no, image.data());
}

struct Operation {
  const char* name;
  TStorageMode mode;
  int changed_rec_no;  // the record it may change, 0 for none
  std::function<void(TDbfFile&)> run;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> operations = {
      {"append with a memo value", smSharedOpen, 0,
       [](TDbfFile& table) {
         std::string image = NewImage(table, 500);
         dbf_test::PutMemo(table, image, kNote, MemoText(500, 40));
         table.StoreNewRecord(image.data());
       }},
      {"edit moving both keys", smSharedOpen, 5,
       [](TDbfFile& table) {
         EditThrough(table, 5, [&table](std::string& image) {
           table.WriteFieldValue(kName, db::ftString, image.data(), "moved far");
           const int pas = 249;
           table.WriteFieldValue(kPas, db::ftInteger, image.data(), &pas);
         });
       }},
      {"delete", smSharedOpen, 6,
       [](TDbfFile& table) {
         std::string image(static_cast<size_t>(table.RecordSize()), ' ');
         table.EditRecord(6, image.data());
         image[0] = '*';
         table.NotifyRecordDeleted(6, image.data());
         table.PostRecord(6, image.data());
       }},
      {"memo value longer than a block", smSharedOpen, 3,
       [](TDbfFile& table) {
         EditThrough(table, 3, [&table](std::string& image) {
           dbf_test::PutMemo(table, image, kNote, MemoText(3, 1500));
         });
       }},
      {"tag creation", smExclusiveOpen, 0,
       [](TDbfFile& table) {
         dbf::IndexesOf(table).AttachIndex("UPNAME", "UPPER(NAME)", {}, true);
       }},
  };
  return operations;
}

class FaultSweepTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    base_ = dir_.File("base.dbf");
    CreateTable(base_);
    auto table = OpenTable(base_, smReadOnly);
    std::string image(static_cast<size_t>(table->RecordSize()), '\0');
    for (int rec_no = 1; rec_no <= kRecords; ++rec_no) {
      table->ReadRecord(rec_no, image.data());
      images_.push_back(image);
      memos_.push_back(dbf_test::MemoValue(*table, image, kNote));
    }
  }

  std::string FreshCopy(int round) {
    const std::string stem = dir_.File("t" + std::to_string(round));
    for (const char* extension : {".dbf", ".mdx", ".dbt"})
      std::filesystem::copy_file(dir_.File(std::string("base") + extension), stem + extension);
    return stem + ".dbf";
  }

  void ExpectIntact(const std::string& path, int changed_rec_no) {
    auto table = OpenTable(path, smSharedOpen);
    const int count = table->RecordCount();
    ASSERT_TRUE(count == kRecords || count == kRecords + 1) << count;
    EXPECT_EQ(GetInt32LE(dbf_test::ReadFileBytes(path).data() + 4), static_cast<uint32_t>(count));
    std::string image(static_cast<size_t>(table->RecordSize()), '\0');
    for (int rec_no = 1; rec_no <= count; ++rec_no) {
      ASSERT_EQ(table->ReadRecord(rec_no, image.data()), table->RecordSize());
      std::string memo;
      EXPECT_NO_THROW(memo = dbf_test::MemoValue(*table, image, kNote))
          << "memo of record " << rec_no;
      if (rec_no > kRecords || rec_no == changed_rec_no) {
        EXPECT_TRUE(image[0] == ' ' || image[0] == '*') << "record " << rec_no;
        continue;
      }
      EXPECT_EQ(image, images_[static_cast<size_t>(rec_no - 1)]) << "record " << rec_no;
      EXPECT_EQ(memo, memos_[static_cast<size_t>(rec_no - 1)]) << "record " << rec_no;
    }
  }

  dbf_test::TempDir dir_;
  std::string base_;
  std::vector<std::string> images_;
  std::vector<std::string> memos_;
};

TEST_P(FaultSweepTest, EveryFailedCallIsReportedAndLosesNothing) {
  const Operation& operation = Operations()[GetParam()];
  SCOPED_TRACE(operation.name);
  int points = 0;
  int raised = 0;
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("failing call " + std::to_string(fail_at));
    ASSERT_LT(fail_at, 2000) << "the operation never ends";
    const std::string path = FreshCopy(fail_at);
    platform::FaultInjectionEnv env(platform::Env::Default());
    bool fired = false;
    {
      dbf_test::ScopedDefaultEnv scoped(env);
      auto table = OpenTable(path, operation.mode);
      env.Arm({platform::FileCall::kRead, platform::FileCall::kWrite, platform::FileCall::kLock,
               platform::FileCall::kSize},
              fail_at);
      bool threw = false;
      try {
        operation.run(*table);
      } catch (const platform::Exception& error) {
        threw = true;
        EXPECT_STRNE(error.what(), "");
      }
      env.Disarm();
      fired = env.Fired();
      raised += threw;
      if (fired && !threw) {
        // A failed write of an edited record is kept for the next append to report.
        if (table->WriteFailed()) {
          std::string image = NewImage(*table, 900);
          EXPECT_THROW(table->StoreNewRecord(image.data()), EDbfWriteError);
        }
      }
    }
    if (!fired) break;
    ++points;
    ExpectIntact(path, operation.changed_rec_no);
    if (dbf_test::DbftoolBuilt()) {
      const int check = RunDbftool("check " + path);
      EXPECT_TRUE(check == 0 || check == 1) << "check ended with " << check;
      EXPECT_EQ(RunDbftool("reindex " + path), 0);
      EXPECT_EQ(RunDbftool("check " + path), 0);
    }
  }
  if (!dbf_test::DbftoolBuilt()) tensimar_test::NoteMissingOracle("dbftool is not built");
  std::printf("%s: %d injection points, %d raised an error\n", operation.name, points, raised);
  EXPECT_GT(points, 3);
}

// Exclusive opens keep the index pages they write until the close: a write that
// fails there is reported as the table's failed write, not lost, and the records
// whose keys it may have lost are left for the next open to settle.
TEST(IndexPagesAtClose, AFailedWriteOfThemIsTheTablesFailedWrite) {
  dbf_test::TempDir dir;
  const std::string path = dir.File("t.dbf");
  CreateTable(path);
  platform::FaultInjectionEnv env(platform::Env::Default());
  dbf_test::ScopedDefaultEnv scoped(env);
  auto table = OpenTable(path, smExclusiveOpen);
  std::string image = NewImage(*table, 901);
  table->StoreNewRecord(image.data());
  table->WriteHeldAppends();
  ASSERT_FALSE(table->WriteFailed());
  env.Arm({platform::FileCall::kWrite}, 1);
  table->Close();
  env.Disarm();
  ASSERT_TRUE(env.Fired());
  EXPECT_TRUE(table->WriteFailed());
  // The record the index file may lack is not counted, so that the next open that
  // can write completes its keys (or, from a tree it cannot trust, refuses it).
  EXPECT_EQ(GetInt32LE(dbf_test::ReadFileBytes(path).data() + 4), static_cast<uint32_t>(kRecords));
  table = OpenTable(path, smSharedOpen);
  EXPECT_EQ(table->RecordCount(), kRecords + 1);
  TIndexFile& index = *dbf::IndexesOf(*table).MdxFile();
  if (index.FirstLackingRecord() > 0) return;
  EXPECT_EQ(GetInt32LE(dbf_test::ReadFileBytes(path).data() + 4),
            static_cast<uint32_t>(kRecords + 1));
  for (const char* tag : {"NAME", "PAS"}) {
    index.SelectTagByName(tag);
    int entries = 0;
    index.GoBeforeFirst();
    while (index.GoNext())
      ++entries;
    EXPECT_EQ(entries, kRecords + 1) << tag;
  }
}

std::string OperationTestName(const ::testing::TestParamInfo<size_t>& info) {
  static const char* const kNames[] = {"AppendWithMemo", "EditMovingKeys", "Delete",
                                       "LongMemoValue", "TagCreation"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweepTest, ::testing::Range<size_t>(0, 5),
                         OperationTestName);

}  // namespace
}  // namespace dbf
