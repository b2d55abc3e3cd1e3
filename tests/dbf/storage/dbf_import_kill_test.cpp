// Imports killed at every call: a forked process appends a batch of records with
// memo values (some longer than a block) to a table with a memo file and a
// production index of two tags, as dbftool import does (exclusive, or shared when
// another program has the table) and as an application does through TDbfTable, and
// is killed with SIGKILL at its n-th write or lock, for every n the batch has. A
// batch without memo values, long enough for the records an exclusive open holds
// back to go in several blocks, is killed at each of its writes too, and so is a
// shared one appended as one batch under the header lock (BeginAppends).
// After each kill:
//  - a read-only open refuses the tags' order exactly while the header counts fewer
//    records than the file holds (an interrupted append), and reads them otherwise;
//  - an open for writing completes the keys: every tag then has one entry, with the
//    right key, for every record; or, killed while an exclusive open wrote its index
//    pages back, the tree may have lost earlier keys too, and the open refuses it;
//  - every record and memo value is what was written (the batch's in order, none
//    half made);
//  - a later append with a memo value writes over nothing;
//  - "dbftool check" is clean, or clean after one "dbftool reindex".
// Bounded: one process per kill point. Random kills of real dbftool imports are in
// tests/tools/dbftool_import_kill_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/dbf.h"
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

constexpr int kRecordsBefore = 30;
constexpr int kId = 0;
constexpr int kName = 1;
constexpr int kNote = 2;
constexpr const char* kTags[] = {"NAME", "ID"};

// Record v: ID v, a name that spreads the keys over the tag, a memo value of one
// block or, every fourth, of three; from kNoMemoFrom on, no memo value.
std::string NameOf(int v) {
  return "name " + std::to_string((v * 7919) % 1009);
}

constexpr int kNoMemoFrom = 5000;

std::string MemoOf(int v) {
  if (v >= kNoMemoFrom) return "";
  std::string text = "memo " + std::to_string(v) + ":";
  const size_t length = v % 4 == 0 ? 1300 : 40 + static_cast<size_t>(v % 7) * 9;
  while (text.size() < length)
    text += static_cast<char>('a' + text.size() % 26);
  return text;
}

// Appends record v as an import does: its memo value first, then the record.
void Append(TDbfFile& table, int v) {
  std::string image(static_cast<size_t>(table.RecordSize()), ' ');
  table.FillNewRecord(image.data());
  table.WriteFieldValue(kId, db::ftInteger, image.data(), &v);
  table.WriteFieldValue(kName, db::ftString, image.data(), NameOf(v).c_str());
  if (v < kNoMemoFrom) dbf_test::PutMemo(table, image, kNote, MemoOf(v));
  table.StoreNewRecord(image.data());
}

int IdOf(TDbfFile& table, const std::string& image) {
  int v = -1;
  table.ReadFieldValue(kId, db::ftInteger, &v, image.data());
  return v;
}

struct Batch {
  const char* name;
  TStorageMode mode;
  int records;
  bool component;  // appended through TDbfTable and its blob streams
  int first;       // the value of its first record
  int least_points;
  bool batched;  // between BeginAppends and EndAppends
};

// Records of 239 bytes: 274 go in one block of held records.
const Batch kBatches[] = {
    {"Exclusive", smExclusiveOpen, 14, false, 1000, 15, false},
    {"Shared", smSharedOpen, 5, false, 1000, 6, false},
    {"ComponentExclusive", smExclusiveOpen, 8, true, 1000, 9, false},
    {"ExclusiveBlocks", smExclusiveOpen, 700, false, kNoMemoFrom, 3, true},
    {"SharedBatch", smSharedOpen, 20, false, kNoMemoFrom, 21, true},
};

// The batch as an application appends it: fields set, the memo value through the
// field's blob stream, posted.
void AppendThroughComponent(const std::string& path, const Batch& batch) {
  TDbfTable table;
  table.SetExclusive(batch.mode == smExclusiveOpen);
  table.SetFilePath(std::filesystem::path(path).parent_path().string());
  table.SetTableName(std::filesystem::path(path).filename().string());
  table.Open();
  for (int i = 0; i < batch.records; ++i) {
    const int v = batch.first + i;
    table.Append();
    table.FieldByName("ID").SetAsInteger(v);
    table.FieldByName("NAME").SetAsString(NameOf(v));
    table.FieldByName("NOTE").SetAsString(MemoOf(v));
    table.Post();
  }
  table.Close();
}

// Runs the batch in a child killed at its kill_at-th write or lock; true when the
// batch ended before that call came (the sweep is then complete).
bool RunKilledAt(const std::string& path, const Batch& batch, int kill_at) {
  dbf_test::ChildProcess child([&](dbf_test::Channel&) {
    platform::FaultInjectionEnv env(platform::Env::Default());
    dbf_test::ScopedDefaultEnv scoped(env);
    env.on_call = [kill_at](platform::FileCall, const std::string&, int64_t number) {
      if (number == kill_at) kill(getpid(), SIGKILL);
    };
    env.Arm({platform::FileCall::kWrite, platform::FileCall::kLock}, 0);
    if (batch.component) {
      AppendThroughComponent(path, batch);
      return 0;
    }
    auto table = OpenTable(path, batch.mode);
    if (batch.batched) table->BeginAppends();
    for (int i = 0; i < batch.records; ++i)
      Append(*table, batch.first + i);
    if (batch.batched) table->EndAppends();
    table->Close();
    return table->WriteFailed() ? 1 : 0;
  });
  return child.Wait() == 0;
}

// The tags of a read-only open: refused exactly while the header counts fewer
// records than the file holds, else walked whole.
void ExpectReaderSound(const std::string& path) {
  auto table = OpenTable(path, smReadOnly);
  const int count = table->RecordCount();
  const auto counted = static_cast<int>(GetInt32LE(dbf_test::ReadFileBytes(path).data() + 4));
  TIndexFile& index = *dbf::IndexesOf(*table).MdxFile();
  for (const char* tag : kTags) {
    SCOPED_TRACE(tag);
    index.SelectTagByName(tag);
    if (counted < count) {
      try {
        index.GoBeforeFirst();
        ADD_FAILURE() << "a tag lacking records " << counted + 1 << " to " << count
                      << " is read as whole";
      } catch (const EDbfError& error) {
        EXPECT_NE(std::strstr(error.what(), "lacks keys of records"), nullptr) << error.what();
        EXPECT_NE(std::strstr(error.what(), tag), nullptr) << error.what();
      }
      continue;
    }
    int entries = 0;
    index.GoBeforeFirst();
    while (index.GoNext())
      ++entries;
    EXPECT_EQ(entries, count);
  }
}

class ImportKillTest : public ::testing::TestWithParam<Batch> {
 protected:
  void SetUp() override {
    base_ = dir_.File("base.dbf");
    dbf_test::CreateIndexedTable(
        base_, {{"ID", 'N', 8}, {"NAME", 'C', 20}, {"NOTE", 'M', 10}, {"PAD", 'C', 200}},
        {{"NAME", "NAME"}, {"ID", "ID"}}, 512);
    auto table = OpenTable(base_, smExclusiveOpen);
    for (int v = 0; v < kRecordsBefore; ++v)
      Append(*table, v);
    table->Close();
    table = OpenTable(base_, smReadOnly);
    std::string image(static_cast<size_t>(table->RecordSize()), '\0');
    for (int rec_no = 1; rec_no <= kRecordsBefore; ++rec_no) {
      table->ReadRecord(rec_no, image.data());
      before_.push_back(image);
    }
  }

  std::string FreshCopy(int round) {
    const std::string stem = dir_.File("t" + std::to_string(round));
    for (const char* extension : {".dbf", ".mdx", ".dbt"})
      std::filesystem::copy_file(dir_.File(std::string("base") + extension), stem + extension);
    return stem + ".dbf";
  }

  // Every record and memo value as written; first_new: the value of the first
  // record after those before.
  void ExpectRecords(TDbfFile& table, int first_new, int at_most) {
    const int count = table.RecordCount();
    ASSERT_GE(count, kRecordsBefore);
    ASSERT_LE(count, kRecordsBefore + at_most);
    std::string image(static_cast<size_t>(table.RecordSize()), '\0');
    for (int rec_no = 1; rec_no <= count; ++rec_no) {
      SCOPED_TRACE("record " + std::to_string(rec_no));
      ASSERT_EQ(table.ReadRecord(rec_no, image.data()), table.RecordSize());
      const int v = rec_no <= kRecordsBefore ? rec_no - 1 : first_new + rec_no - kRecordsBefore - 1;
      if (rec_no <= kRecordsBefore) {
        EXPECT_EQ(image, before_[static_cast<size_t>(rec_no - 1)]);
      }
      EXPECT_EQ(image[0], ' ');
      EXPECT_EQ(IdOf(table, image), v);
      char name[32] = {};
      table.ReadFieldValue(kName, db::ftString, name, image.data());
      EXPECT_EQ(name, NameOf(v));
      std::string memo;
      EXPECT_NO_THROW(memo = dbf_test::MemoValue(table, image, kNote));
      EXPECT_EQ(memo, MemoOf(v));
    }
  }

  // One entry for every record, with the record's key.
  void ExpectTagsWhole(TDbfFile& table) {
    const int count = table.RecordCount();
    TIndexFile& index = *dbf::IndexesOf(table).MdxFile();
    std::string image(static_cast<size_t>(table.RecordSize()), '\0');
    for (const char* tag : kTags) {
      SCOPED_TRACE(tag);
      index.SelectTagByName(tag);
      std::map<int, int> entries;
      index.GoBeforeFirst();
      while (index.GoNext()) {
        const int rec_no = index.CurrentRecNo();
        ASSERT_TRUE(rec_no >= 1 && rec_no <= count) << "an entry for record " << rec_no;
        EXPECT_EQ(++entries[rec_no], 1) << "record " << rec_no << " twice";
        table.ReadRecord(rec_no, image.data());
        EXPECT_EQ(
            index.CompareTwoKeys(index.BuildKey(image.data()), index.LeafPage()->CurrentEntryKey()),
            0)
            << "record " << rec_no;
      }
      EXPECT_EQ(static_cast<int>(entries.size()), count);
    }
  }

  dbf_test::TempDir dir_;
  std::string base_;
  std::vector<std::string> before_;
};

TEST_P(ImportKillTest, EveryKillPointLeavesEveryRecordAndMemoAndTheNextOpenCompletesTheTags) {
  const Batch& batch = GetParam();
  int points = 0;
  int reindexed = 0;
  for (int kill_at = 1;; ++kill_at) {
    SCOPED_TRACE("killed at call " + std::to_string(kill_at));
    ASSERT_LT(kill_at, 1000) << "the import never ends";
    const std::string path = FreshCopy(kill_at);
    const bool finished = RunKilledAt(path, batch, kill_at);
    ExpectReaderSound(path);
    bool refused = false;
    {
      auto table = OpenTable(path, smSharedOpen);
      ExpectRecords(*table, batch.first, batch.records);
      // A tree the kill left short of earlier keys is not completed but refused.
      refused = dbf::IndexesOf(*table).MdxFile()->FirstLackingRecord() > 0;
      if (refused)
        EXPECT_THROW(dbf::IndexesOf(*table).MdxFile()->GoBeforeFirst(), EDbfError);
      else
        ExpectTagsWhole(*table);
      if (HasFatalFailure()) return;
      // The next value goes after every value a record holds. A tree the kill left
      // damaged may refuse it.
      const int next = batch.first + table->RecordCount() - kRecordsBefore;
      bool appended = true;
      try {
        Append(*table, next);
      } catch (const EDbfError& error) {
        EXPECT_TRUE(refused) << error.what();
        EXPECT_NE(std::strstr(error.what(), "Damaged index file"), nullptr) << error.what();
        appended = false;
      }
      ExpectRecords(*table, batch.first, batch.records + (appended ? 1 : 0));
      if (!refused) {
        ExpectTagsWhole(*table);
        EXPECT_EQ(GetInt32LE(table->Header() + 4), static_cast<uint32_t>(table->RecordCount()));
      }
    }
    if (dbf_test::DbftoolBuilt() && RunDbftool("check " + path) != 0) {
      ++reindexed;
      EXPECT_EQ(RunDbftool("reindex " + path), 0);
      EXPECT_EQ(RunDbftool("check " + path), 0);
    } else {
      EXPECT_FALSE(refused) << "check passes a table whose index was refused";
    }
    if (finished) break;
    ++points;
  }
  if (!dbf_test::DbftoolBuilt()) tensimar_test::NoteMissingOracle("dbftool is not built");
  std::printf("%s import: %d kill points, %d needed reindex\n", batch.name, points, reindexed);
  EXPECT_GE(points, batch.least_points);
}

INSTANTIATE_TEST_SUITE_P(Modes, ImportKillTest, ::testing::ValuesIn(kBatches),
                         [](const ::testing::TestParamInfo<Batch>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dbf
