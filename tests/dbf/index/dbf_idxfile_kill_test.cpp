// A tag made by the table's AttachIndex (as the component makes a missing tag of
// its index definitions) is counted by the tag table only once it is filled and
// written: a process killed at any of its page writes, cuts or locks leaves the MDX
// file with the tags it had, or with the new one complete, and every command opens
// it. The process killed is this test program itself, run again under strace with
// only the child test enabled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/straced_child.h"
#include "dbf/support/table_files.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr char kTableVariable[] = "TENSIMAR_TAG_KILL_TABLE";
constexpr char kKillPoints[] = "pwrite64,ftruncate,fcntl";

// Run by the sweep below: adds the tag UP to the table named by the variable.
TEST(TagCreationKillTest, Child) {
  const char* path = std::getenv(kTableVariable);
  if (path == nullptr) GTEST_SKIP() << "run by the kill sweep only";
  auto table = dbf_test::OpenTable(path, smExclusiveOpen);
  IndexesOf(*table).AttachIndex("UP", "UPPER(NAME)", {}, false);
  table->Close();
}

dbf_test::StracedChild TagCreation(const std::string& table) {
  return {"TagCreationKillTest.Child", {{kTableVariable, table}}};
}

// The tags of the table's production index; 0 when it opens without one.
int TagsOf(const std::string& table) {
  auto opened = dbf_test::OpenTable(table, smReadOnly);
  const TIndexFile* index = IndexesOf(*opened).MdxFile();
  return index != nullptr ? index->TagCount() : 0;
}

// The table of 400 records, with the tag NAME or without a production index.
void MakeTable(const std::string& table, bool with_index) {
  std::vector<dbf_test::TagSpec> tags;
  if (with_index) tags.push_back({"NAME", "NAME"});
  dbf_test::CreateIndexedTable(table, {{"NAME", 'C', 12}}, tags);
  auto file = dbf_test::OpenTable(table, smExclusiveOpen);
  std::string record(static_cast<size_t>(file->RecordSize()), ' ');
  for (int i = 0; i < 400; ++i) {  // enough keys for a tree of two levels
    const std::string name = "n" + std::to_string(i * 7919 % 1000);
    file->WriteFieldValue(0, db::ftString, record.data(), name.c_str());
    file->StoreNewRecord(record.data());
  }
}

TEST(TagCreationKillTest, AKilledCreationLeavesTheTagOutOrWhole) {
  if (!fs::exists(dbf_test::kStrace))
    SKIP_UNLESS_REQUIRED() << "strace is missing: the kill points are not swept";
  if (!dbf_test::DbftoolBuilt()) SKIP_UNLESS_REQUIRED() << "dbftool is not built";
  for (const bool with_index : {true, false}) {
    SCOPED_TRACE(with_index ? "beside the tag NAME" : "in a new production index");
    const dbf_test::TempDir dir;
    const std::string table = dir.File("t.dbf");
    MakeTable(table, with_index);
    const int before = with_index ? 1 : 0;
    const fs::path fixture = dir.File("fixture");
    fs::create_directory(fixture);
    fs::copy_file(table, fixture / "t.dbf");
    if (with_index) fs::copy_file(dir.File("t.mdx"), fixture / "t.mdx");
    int points = 0;
    const dbf_test::StracedChild child = TagCreation(table);
    for (const auto& [call, count] : child.CountCalls(kKillPoints, dir.File("calls.log"))) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(call + " " + std::to_string(n));
        fs::remove(dir.File("t.mdx"));
        for (const fs::directory_entry& file : fs::directory_iterator(fixture))
          fs::copy_file(file.path(), dir.File(file.path().filename().string()),
                        fs::copy_options::overwrite_existing);
        child.RunKilledAt(call, n);
        const int tags = TagsOf(table);
        EXPECT_TRUE(tags == before || tags == before + 1) << tags;
        EXPECT_EQ(dbf_test::RunDbftool("check " + table), 0);
        // The next open makes the tag when it is missing.
        EXPECT_EQ(child.Run("-o /dev/null -e trace=none"), 0);
        EXPECT_EQ(TagsOf(table), before + 1);
        EXPECT_EQ(dbf_test::RunDbftool("check " + table), 0);
        ++points;
      }
    }
    std::cout << points << " kill points\n";
    EXPECT_GT(points, 10);
  }
}

}  // namespace
}  // namespace dbf
