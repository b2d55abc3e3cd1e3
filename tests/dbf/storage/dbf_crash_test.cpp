// Crashes in the middle of a change: a forked process appends, edits or deletes
// through a table with a production index of two tags and is killed with SIGKILL
// at the n-th write or lock it makes, for every n the change has. Afterwards the
// table opens, the records written before are intact, a half-written record is at
// most the last one, no index entry names a record the file lacks or names one
// twice (also after the next append, which takes the number a crashed append did
// not finish), and "dbftool reindex" leaves a table that "dbftool check" passes.
// Bounded: a few dozen processes in all. A run with random kill moments is in
// dbf_stress_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "platform/file.h"

namespace dbf {
namespace {

using dbf_test::OpenTable;
using dbf_test::RunDbftool;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr int kRecordsBefore = 40;

// The record image of value v: PAS, a date and a time derived from it.
std::string Image(TDbfFile& table, int v) {
  std::string image(static_cast<size_t>(table.RecordSize()), ' ');
  table.FillNewRecord(image.data());
  char fields[32];
  std::snprintf(fields, sizeof fields, "%3d2024%02d%02d%02d:%02d:00", v % 250, 1 + v % 12,
                1 + v % 28, v / 60 % 24, v % 60);
  image.replace(1, 19, fields);
  return image;
}

// PAS N(3), DATE D, HEURE C(8), tags WHEN (DTOS(DATE)+HEURE) and PAS, and records
// of the values 0 .. kRecordsBefore - 1: enough for inner pages in both tags.
void CreateTable(const std::string& path) {
  dbf_test::CreateIndexedTable(path, {{"PAS", 'N', 3}, {"DATE", 'D', 8}, {"HEURE", 'C', 8}},
                               {{"WHEN", "DTOS(DATE)+HEURE"}, {"PAS", "PAS"}});
  auto table = OpenTable(path, smExclusiveOpen);
  for (int v = 0; v < kRecordsBefore; ++v) {
    std::string image = Image(*table, v);
    table->StoreNewRecord(image.data());
  }
}

// One change to crash in: what it does through a shared open of the table.
struct Change {
  const char* name;
  std::function<void(TDbfFile&)> apply;
};

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"append",
       [](TDbfFile& table) {
         std::string image = Image(table, 1000);
         table.StoreNewRecord(image.data());
       }},
      {"edit moving both keys",
       [](TDbfFile& table) {
         std::string image(static_cast<size_t>(table.RecordSize()), ' ');
         table.EditRecord(7, image.data());
         const std::string moved = Image(table, 2001);
         table.PostRecord(7, moved.data());
       }},
      {"delete",
       [](TDbfFile& table) {
         std::string image(static_cast<size_t>(table.RecordSize()), ' ');
         table.EditRecord(9, image.data());
         image[0] = '*';
         table.NotifyRecordDeleted(9, image.data());
         table.PostRecord(9, image.data());
       }},
  };
  return changes;
}

// Runs the change in a child killed at its kill_at-th write or lock; true when the
// change ended before that call came (the sweep is then complete).
bool RunKilledAt(const std::string& path, const Change& change, int kill_at) {
  dbf_test::ChildProcess child([&](dbf_test::Channel&) {
    platform::FaultInjectionEnv env(platform::Env::Default());
    dbf_test::ScopedDefaultEnv scoped(env);
    auto table = OpenTable(path, smSharedOpen);
    env.on_call = [kill_at](platform::FileCall, const std::string&, int64_t number) {
      if (number == kill_at) kill(getpid(), SIGKILL);
    };
    env.Arm({platform::FileCall::kWrite, platform::FileCall::kLock}, 0);
    change.apply(*table);
    return 0;
  });
  return child.Wait() == 0;
}

// What a reader must find after any crash: every earlier record intact (but for
// the edited or deleted one, which is whole in its old or its new form), at most
// `appended` records more, and in each tag entries for existing records only, none twice,
// each with its record's key (but for the changed record's).
void ExpectSound(const std::string& path, const std::vector<std::string>& before,
                 int changed_rec_no, int appended) {
  auto table = OpenTable(path, smSharedOpen);
  const int count = table->RecordCount();
  ASSERT_GE(count, kRecordsBefore);
  ASSERT_LE(count, kRecordsBefore + appended);
  std::string image(static_cast<size_t>(table->RecordSize()), '\0');
  for (int rec_no = 1; rec_no <= count; ++rec_no) {
    ASSERT_EQ(table->ReadRecord(rec_no, image.data()), table->RecordSize());
    if (rec_no <= kRecordsBefore && rec_no != changed_rec_no) {
      EXPECT_EQ(image, before[static_cast<size_t>(rec_no - 1)]) << "record " << rec_no;
    } else {
      EXPECT_TRUE(image[0] == ' ' || image[0] == '*') << "record " << rec_no;
    }
  }
  TIndexFile& index = *dbf::IndexesOf(*table).MdxFile();
  for (const char* tag : {"WHEN", "PAS"}) {
    SCOPED_TRACE(tag);
    index.SelectTagByName(tag);
    std::map<int, int> entries;
    index.GoBeforeFirst();
    while (index.GoNext()) {
      const int rec_no = index.CurrentRecNo();
      ASSERT_TRUE(rec_no >= 1 && rec_no <= count) << "an entry for record " << rec_no;
      EXPECT_EQ(++entries[rec_no], 1) << "record " << rec_no << " twice";
      // An edit killed between its keys and its record leaves them apart: that is
      // the damage check reports and reindex repairs.
      if (rec_no == changed_rec_no) continue;
      table->ReadRecord(rec_no, image.data());
      EXPECT_EQ(
          index.CompareTwoKeys(index.BuildKey(image.data()), index.LeafPage()->CurrentEntryKey()),
          0)
          << "record " << rec_no;
    }
  }
}

class CrashTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    base_ = dir_.File("base.dbf");
    CreateTable(base_);
    auto table = OpenTable(base_, smReadOnly);
    std::string image(static_cast<size_t>(table->RecordSize()), '\0');
    for (int rec_no = 1; rec_no <= kRecordsBefore; ++rec_no) {
      table->ReadRecord(rec_no, image.data());
      before_.push_back(image);
    }
  }

  // A fresh copy of the table and its index for one round.
  std::string FreshCopy(int round) {
    const std::string path = dir_.File("t" + std::to_string(round) + ".dbf");
    std::filesystem::copy_file(base_, path);
    std::filesystem::copy_file(dir_.File("base.mdx"), path.substr(0, path.size() - 4) + ".mdx");
    return path;
  }

  dbf_test::TempDir dir_;
  std::string base_;
  std::vector<std::string> before_;
};

TEST_P(CrashTest, EveryKillPointLeavesATableThatOpensAndReindexRepairs) {
  const Change& change = Changes()[GetParam()];
  SCOPED_TRACE(change.name);
  const int changed_rec_no = GetParam() == 1 ? 7 : GetParam() == 2 ? 9 : 0;
  int points = 0;
  for (int kill_at = 1;; ++kill_at) {
    SCOPED_TRACE("killed at call " + std::to_string(kill_at));
    ASSERT_LT(kill_at, 500) << "the change never ends";
    const std::string path = FreshCopy(kill_at);
    const bool finished = RunKilledAt(path, change, kill_at);
    ExpectSound(path, before_, changed_rec_no, 1);
    // The next append takes the number a crashed append left, and names it once.
    {
      auto table = OpenTable(path, smSharedOpen);
      std::string image = Image(*table, 3000);
      table->StoreNewRecord(image.data());
    }
    ExpectSound(path, before_, changed_rec_no, 2);
    if (dbf_test::DbftoolBuilt()) {
      const int check = RunDbftool("check " + path);
      EXPECT_TRUE(check == 0 || check == 1) << "check ended with " << check;
      EXPECT_EQ(RunDbftool("reindex " + path), 0);
      EXPECT_EQ(RunDbftool("check " + path), 0);
    }
    if (finished) break;
    ++points;
  }
  if (!dbf_test::DbftoolBuilt()) tensimar_test::NoteMissingOracle("dbftool is not built");
  RecordProperty("kill_points", points);
  std::printf("%s: %d kill points\n", change.name, points);
  EXPECT_GT(points, 3);
}

std::string ChangeTestName(const ::testing::TestParamInfo<size_t>& info) {
  static const char* const kNames[] = {"Append", "EditMovingKeys", "Delete"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Changes, CrashTest, ::testing::Range<size_t>(0, 3), ChangeTestName);

}  // namespace
}  // namespace dbf
