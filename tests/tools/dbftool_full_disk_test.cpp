// dbftool on a file system that is full to the last byte: a 200 KB tmpfs mounted for
// the test (which needs root; without it the tests skip and say so). Every command
// that cannot write says so with exit status 1 and leaves no half-made file; a table
// whose index lost pages still opens, and reindex, given room for the new index
// beside the old one, makes the index whole again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::ReadWholeFile;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;

constexpr char kDiskFull[] = "Error while writing occurred. (Disk full?)";

std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  return result.out;
}

// Fails with the write error; gives the error text.
std::string FailsFull(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 1) << ::testing::PrintToString(arguments) << ": " << result.out;
  EXPECT_NE(result.err.find(kDiskFull), std::string::npos)
      << ::testing::PrintToString(arguments) << ": " << result.err;
  return result.err;
}

std::set<std::string> FolderFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A small tmpfs of its own, unmounted with the object.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", disk_.Path().c_str(), "tmpfs", 0, "size=200k") != 0) {
      GTEST_SKIP() << "cannot mount a 200 KB tmpfs at " << disk_.Path() << " ("
                   << std::strerror(errno) << "); these tests need root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.Path().c_str(), MNT_DETACH);
  }

  std::string File(const std::string& name) const { return disk_.File(name); }

  // Takes every byte left: big blocks first, then single bytes.
  void Fill() {
    std::ofstream fill(File("fill"), std::ios::binary | std::ios::app);
    const std::string block(4096, '\0');
    for (size_t size = block.size(); size > 0; size /= 2) {
      while (fill.write(block.data(), static_cast<std::streamsize>(size)) && fill.flush()) {
      }
      fill.clear();
    }
  }
  void Free() { fs::remove(File("fill")); }

  // t.dbf: NAME C30 and N N5 with rows records.
  std::string Table(int rows) {
    const std::string table = File("t.dbf");
    Succeed({"create", table, "--level", "4", "NAME:C:30", "N:N:5"});
    if (rows == 0) return table;
    std::string csv = "NAME,N\r\n";
    for (int i = 1; i <= rows; ++i)
      csv += "name" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    WriteWholeFile(rows_.File("rows.csv"), csv);
    Succeed({"import", table, rows_.File("rows.csv")});
    return table;
  }

  TempFolder disk_{"dbftool-full-disk"};
  TempFolder rows_{"dbftool-full-rows"};
  bool mounted_ = false;
};

TEST_F(FullDiskTest, CommandsThatCannotWriteLeaveNothingHalfMade) {
  const std::string table = Table(3);
  const std::string before = Succeed({"dump", table});
  Fill();
  FailsFull({"index", table, "--tag", "NAME", "--expr", "NAME"});
  FailsFull({"index", table, "--ndx", File("n.ndx"), "--expr", "NAME"});
  FailsFull({"create", File("new.dbf"), "--level", "4", "A:C:5", "NOTE:M"});
  FailsFull({"init-readings", File("readings")});
  EXPECT_EQ(FolderFiles(disk_.Path()), (std::set<std::string>{"t.dbf", "fill", "readings"}));
  EXPECT_TRUE(fs::is_empty(File("readings")));
  EXPECT_EQ(Succeed({"dump", table}), before);
  EXPECT_EQ(Succeed({"check", table}), "0 tags checked, 0 problems\n");

  Free();
  EXPECT_EQ(Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"}),
            "tag NAME of t.mdx: 3 entries\n");
  EXPECT_EQ(Succeed({"check", table}).substr(0, 24), "tag NAME of t.mdx (NAME;");
}

// An import that runs out of room stops with the write error; the table opens, and
// its index is rebuilt by reindex, even on the full disk, and then holds every
// record.
TEST_F(FullDiskTest, AnImportThatFillsTheDiskLeavesATableReindexRepairs) {
  const std::string table = Table(0);
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  std::string csv = "NAME,N\r\n";
  for (int i = 1; i <= 300; ++i)
    csv += "name" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
  WriteWholeFile(rows_.File("rows.csv"), csv);
  Fill();
  fs::remove(File("fill"));
  // Room for a few pages only.
  {
    std::ofstream fill(File("fill"), std::ios::binary);
    const std::string block(4096, '\0');
    const auto free = static_cast<long>(fs::space(disk_.Path()).available);
    for (long written = 0; written + 3 * 4096 < free; written += 4096)
      fill.write(block.data(), 4096);
  }
  const std::string error = FailsFull({"import", table, rows_.File("rows.csv")});
  EXPECT_EQ(error.find("Damaged"), std::string::npos) << error;
  const ToolResult dump = RunTool({"dump", table});
  EXPECT_EQ(dump.status, 0) << dump.err;
  const size_t records =
      static_cast<size_t>(std::count(dump.out.begin(), dump.out.end(), '\n')) - 1;
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, 300u);

  // The new index is built beside the old one: with no room for it, reindex leaves
  // the old one as it was.
  Fill();
  const std::string damaged = ReadWholeFile(File("t.mdx"));
  const ToolResult full = RunTool({"reindex", table});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(ReadWholeFile(File("t.mdx")), damaged);
  EXPECT_EQ(FolderFiles(disk_.Path()), (std::set<std::string>{"fill", "t.dbf", "t.mdx"}));
  Free();
  EXPECT_EQ(Succeed({"reindex", table}),
            "tag NAME of t.mdx: " + std::to_string(records) + " entries\n");
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
  const ToolResult ordered = RunTool({"dump", table, "--index", "NAME"});
  EXPECT_EQ(ordered.status, 0) << ordered.err;
  EXPECT_EQ(static_cast<size_t>(std::count(ordered.out.begin(), ordered.out.end(), '\n')) - 1,
            records);
}

// Every page an index counts is in the file, also when the disk fills up in the
// middle of an import into a table with two tags and a memo file: the table is
// read, checked clean and written afterwards without a reindex.
TEST_F(FullDiskTest, AnImportThatFillsTheDiskLeavesTwoTagsEveryCommandReads) {
  const std::string table = File("t.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:30", "N:N:5", "NOTE:M"});
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table, "--tag", "N", "--expr", "N"});
  std::string csv = "NAME,N,NOTE\r\n";
  for (int i = 1; i <= 3000; ++i)
    csv += "name" + std::to_string(i * 7919 % 10007) + "," + std::to_string(i) + ",note " +
           std::to_string(i) + "\r\n";
  WriteWholeFile(rows_.File("rows.csv"), csv);
  {
    std::ofstream fill(File("fill"), std::ios::binary);
    const std::string block(4096, '\0');
    const auto free = static_cast<long>(fs::space(disk_.Path()).available);
    for (long written = 0; written + 3 * 4096 < free; written += 4096)
      fill.write(block.data(), 4096);
  }
  const std::string error = FailsFull({"import", table, rows_.File("rows.csv")});
  EXPECT_NE(error.find("appended before it)"), std::string::npos) << error;
  EXPECT_EQ(error.find("Damaged"), std::string::npos) << error;
  EXPECT_EQ(RunTool({"info", table}).status, 0);
  const ToolResult dump = RunTool({"dump", table});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const size_t records =
      static_cast<size_t>(std::count(dump.out.begin(), dump.out.end(), '\n')) - 1;
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, 3000u);
  EXPECT_NE(Succeed({"check", table}).find("2 tags checked, 0 problems"), std::string::npos);
  for (const char* tag : {"NAME", "N"}) {
    const ToolResult ordered = RunTool({"dump", table, "--index", tag});
    EXPECT_EQ(ordered.status, 0) << ordered.err;
    EXPECT_EQ(static_cast<size_t>(std::count(ordered.out.begin(), ordered.out.end(), '\n')) - 1,
              records);
  }
  Free();
  EXPECT_EQ(Succeed({"append", table, "NAME=late", "N=0", "NOTE=late"}),
            std::to_string(records + 1) + "\n");
  EXPECT_NE(Succeed({"check", table}).find("2 tags checked, 0 problems"), std::string::npos);
}

// A tag is made in a copy of the index file: on the full disk the command fails
// before it changes anything, and once there is room a tag whose expression fails on
// a record never reaches the file, so that the table can still be changed and
// rebuilt.
TEST_F(FullDiskTest, AFailedTagIsTakenOutOnAFullDisk) {
  const std::string table = Table(3);
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  Fill();
  // With no room for the copy the tag is made in, the command fails before the
  // expression does.
  const ToolResult failed = RunTool({"index", table, "--tag", "HALF", "--expr", "N/0"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("No space left on device"), std::string::npos) << failed.err;
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
  Free();
  const ToolResult division = RunTool({"index", table, "--tag", "HALF", "--expr", "N/0"});
  EXPECT_EQ(division.status, 1);
  EXPECT_NE(division.err.find("Division par z\xC3\xA9ro"), std::string::npos) << division.err;
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
  EXPECT_EQ(Succeed({"reindex", table}), "tag NAME of t.mdx: 3 entries\n");
  EXPECT_EQ(Succeed({"append", table, "NAME=late", "N=4"}), "4\n");
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
}

}  // namespace
