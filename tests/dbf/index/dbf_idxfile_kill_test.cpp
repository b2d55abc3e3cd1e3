// A tag made by the table's AttachIndex (as the component makes a missing tag of
// its index definitions) is counted by the tag table only once it is filled and
// written: a process killed at any of its page writes, cuts or locks leaves the MDX
// file with the tags it had, or with the new one complete, and every command opens
// it. The process killed is this test program itself, run again under strace with
// only the child test enabled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr char kTableVariable[] = "TENSIMAR_TAG_KILL_TABLE";
constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kKillPoints[] = "pwrite64,ftruncate,fcntl";

// Run by the sweep below: adds the tag UP to the table named by the variable.
TEST(TagCreationKillTest, Child) {
  const char* path = std::getenv(kTableVariable);
  if (path == nullptr) GTEST_SKIP() << "run by the kill sweep only";
  auto table = dbf_test::OpenTable(path, smExclusiveOpen);
  IndexesOf(*table).AttachIndex("UP", "UPPER(NAME)", {}, false);
  table->Close();
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child test under strace, with what follows "strace".
std::string ChildUnderStrace(const std::string& table, const std::string& strace_options) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  return "ASAN_OPTIONS=detect_leaks=0 " + std::string(kTableVariable) + "='" + table + "' " +
         kStrace + " -f -qq " + strace_options + " '" + self +
         "' --gtest_filter=TagCreationKillTest.Child >/dev/null 2>&1";
}

std::map<std::string, int> CountCalls(const std::string& table, const std::string& log) {
  EXPECT_EQ(Shell(ChildUnderStrace(table, "-o '" + log + "' -e trace=" + kKillPoints)), 0);
  std::map<std::string, int> counts;
  std::ifstream in(log);
  const std::regex call(R"(^(?:\d+\s+)?(\w+)\()");
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, call)) ++counts[match[1]];
  return counts;
}

TEST(TagCreationKillTest, AKilledCreationLeavesTheTagOutOrWhole) {
  if (!fs::exists(kStrace))
    SKIP_UNLESS_REQUIRED() << "strace is missing: the kill points are not swept";
  if (!dbf_test::DbftoolBuilt()) SKIP_UNLESS_REQUIRED() << "dbftool is not built";
  const dbf_test::TempDir dir;
  const std::string table = dir.File("t.dbf");
  dbf_test::CreateIndexedTable(table, {{"NAME", 'C', 12}}, {{"NAME", "NAME"}});
  {
    auto file = dbf_test::OpenTable(table, smExclusiveOpen);
    std::string record(static_cast<size_t>(file->RecordSize()), ' ');
    for (int i = 0; i < 400; ++i) {  // enough keys for a tree of two levels
      const std::string name = "n" + std::to_string(i * 7919 % 1000);
      file->WriteFieldValue(0, db::ftString, record.data(), name.c_str());
      file->StoreNewRecord(record.data());
    }
  }
  const fs::path fixture = dir.File("fixture");
  fs::create_directory(fixture);
  for (const char* name : {"t.dbf", "t.mdx"})
    fs::copy_file(dir.File(name), fixture / name);
  int points = 0;
  for (const auto& [call, count] : CountCalls(table, dir.File("calls.log"))) {
    for (int n = 1; n <= count; ++n) {
      SCOPED_TRACE(call + " " + std::to_string(n));
      for (const char* name : {"t.dbf", "t.mdx"})
        fs::copy_file(fixture / name, dir.File(name), fs::copy_options::overwrite_existing);
      Shell(ChildUnderStrace(table, "-o /dev/null -e trace=" + call + " -e inject=" + call +
                                        ":signal=KILL:when=" + std::to_string(n)));
      auto opened = dbf_test::OpenTable(table, smReadOnly);
      const TIndexFile* index = IndexesOf(*opened).MdxFile();
      ASSERT_NE(index, nullptr);
      EXPECT_TRUE(index->TagCount() == 1 || index->TagCount() == 2) << index->TagCount();
      opened.reset();
      EXPECT_EQ(dbf_test::RunDbftool("check " + table), 0);
      ++points;
    }
  }
  std::cout << "killed at " << points << " points\n";
  EXPECT_GT(points, 10);
}

}  // namespace
}  // namespace dbf
