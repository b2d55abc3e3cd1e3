// A shared append whose key splits a full page (the root, growing the tree, or a
// leaf under it; at the right edge or in the middle), of an MDX tag and of an NDX
// file, killed at each of its page writes: the tree left names every record it
// named before, once and in order.
// For the production index the next writing open completes the interrupted
// record's key, after which the tag names every counted record and check passes.
// The process killed is this test program itself, run again under strace with only
// the child test enabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

constexpr char kTableVariable[] = "TENSIMAR_SPLIT_KILL_TABLE";
constexpr char kNdxVariable[] = "TENSIMAR_SPLIT_KILL_NDX";
constexpr char kIdVariable[] = "TENSIMAR_SPLIT_KILL_ID";
constexpr char kKillPoints[] = "pwrite64,ftruncate,rename";

void AppendId(TDbfFile& table, int id) {
  std::string record(static_cast<size_t>(table.RecordSize()), ' ');
  table.WriteFieldValue(0, db::ftString, record.data(), std::to_string(id).c_str());
  table.StoreNewRecord(record.data());
}

// The table, shared, with the NDX file named when there is one.
std::unique_ptr<TDbfFile> OpenShared(const std::string& table, const std::string& ndx) {
  auto opened = dbf_test::OpenTable(table, smSharedOpen);
  if (!ndx.empty()) IndexesOf(*opened).AttachIndex(ndx, "", {}, false);
  return opened;
}

// Run by the sweep below: appends a record of the ID named, in shared access.
TEST(SplitKillTest, Child) {
  const char* table = std::getenv(kTableVariable);
  if (table == nullptr) GTEST_SKIP() << "run by the kill sweep only";
  const char* ndx = std::getenv(kNdxVariable);
  auto opened = OpenShared(table, ndx != nullptr ? ndx : "");
  AppendId(*opened, std::atoi(std::getenv(kIdVariable)));
  opened->Close();
}

dbf_test::StracedChild Split(const std::string& table, const std::string& ndx, int id) {
  dbf_test::StracedChild child{"SplitKillTest.Child",
                               {{kIdVariable, std::to_string(id)}, {kTableVariable, table}}};
  if (!ndx.empty()) child.environment.emplace_back(kNdxVariable, ndx);
  return child;
}

// The record numbers of the index in its order: the tag ID, or the NDX file.
std::vector<int> IndexOrder(TDbfFile& table, const std::string& ndx) {
  TIndexFile& index =
      ndx.empty() ? *IndexesOf(table).MdxFile() : *IndexesOf(table).IndexFiles().back();
  if (ndx.empty()) index.SelectTagByName("ID");
  std::vector<int> order;
  index.GoBeforeFirst();
  while (index.GoNext())
    order.push_back(index.CurrentRecNo());
  return order;
}

struct SplitCase {
  const char* name;
  bool ndx;
  int records;  // before the append whose key splits a page
  // The records hold the IDs 1, 2, 3... in ascending order, or 2, 4, 6... with the
  // odd ID appended in the middle of a full page.
  bool middle;

  int IdOf(int rec_no) const {
    return rec_no <= records ? (middle ? 2 * rec_no : rec_no) : AppendedId();
  }
  int AppendedId() const { return middle ? records | 1 : records + 1; }
  // The record numbers of the first count records in the order of their IDs.
  std::vector<int> Order(int count) const {
    std::vector<int> order;
    for (int rec_no = 1; rec_no <= count; ++rec_no)
      order.push_back(rec_no);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return IdOf(a) < IdOf(b); });
    return order;
  }
};

// An MDX page takes 63 numeric keys, an NDX page 31; at the right edge a page
// keeps all but its last entry when it splits, elsewhere about half of them.
const SplitCase kCases[] = {
    {"MDX root", false, 63, false},        {"MDX leaf", false, 125, false},
    {"NDX root", true, 31, false},         {"NDX leaf", true, 61, false},
    {"MDX root, middle", false, 63, true}, {"MDX leaf, middle", false, 125, true},
    {"NDX root, middle", true, 31, true},  {"NDX leaf, middle", true, 61, true},
};

TEST(SplitKillTest, AKilledSplitLosesNoEntry) {
  if (!fs::exists(dbf_test::kStrace))
    SKIP_UNLESS_REQUIRED() << "strace is missing: the kill points are not swept";
  if (!dbf_test::DbftoolBuilt()) SKIP_UNLESS_REQUIRED() << "dbftool is not built";
  for (const SplitCase& split : kCases) {
    SCOPED_TRACE(split.name);
    const dbf_test::TempDir dir;
    const fs::path fixture = dir.File("fixture");
    fs::create_directory(fixture);
    const std::string fixture_table = (fixture / "t.dbf").string();
    const std::string fixture_ndx = split.ndx ? (fixture / "t.ndx").string() : "";
    std::vector<dbf_test::TagSpec> tags;
    if (!split.ndx) tags.push_back({"ID", "ID"});
    dbf_test::CreateIndexedTable(fixture_table, {{"ID", 'N', 8}}, tags);
    {
      auto table = dbf_test::OpenTable(fixture_table, smExclusiveOpen);
      if (split.ndx) IndexesOf(*table).AttachIndex(fixture_ndx, "ID", {}, true);
      for (int rec_no = 1; rec_no <= split.records; ++rec_no)
        AppendId(*table, split.IdOf(rec_no));
    }
    const std::string index_file = split.ndx ? fixture_ndx : (fixture / "t.mdx").string();
    const std::string table = dir.File("t.dbf");
    const std::string ndx = split.ndx ? dir.File("t.ndx") : "";
    const auto restore = [&] {
      for (const fs::directory_entry& file : fs::directory_iterator(fixture))
        fs::copy_file(file.path(), dir.File(file.path().filename().string()),
                      fs::copy_options::overwrite_existing);
    };
    restore();
    const dbf_test::StracedChild child = Split(table, ndx, split.AppendedId());
    const std::map<std::string, int> calls = child.CountCalls(kKillPoints, dir.File("calls.log"));
    // The append splits a page: the file gains pages.
    ASSERT_GT(fs::file_size(split.ndx ? ndx : dir.File("t.mdx")), fs::file_size(index_file));
    int points = 0;
    for (const auto& [call, count] : calls) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(call + " " + std::to_string(n));
        restore();
        child.RunKilledAt(call, n);
        auto opened = OpenShared(table, ndx);  // a writing open settles the append
        std::vector<int> order;
        EXPECT_NO_THROW(order = IndexOrder(*opened, ndx));
        if (split.ndx) {
          // Only the production index is settled: the NDX file may lack the last key.
          EXPECT_TRUE(order == split.Order(split.records) ||
                      order == split.Order(split.records + 1))
              << order.size() << " entries";
        } else {
          EXPECT_EQ(order, split.Order(opened->RecordCount()));
          EXPECT_GE(opened->RecordCount(), split.records);
        }
        opened->Close();
        opened.reset();
        if (!split.ndx) {
          EXPECT_EQ(dbf_test::RunDbftool("check " + table), 0);
        }
        ++points;
      }
    }
    std::cout << split.name << ": killed at " << points << " points\n";
    EXPECT_GT(points, 8);
  }
}

}  // namespace
}  // namespace dbf
