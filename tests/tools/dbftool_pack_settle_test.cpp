// A pack stopped after its READY mark and before the end of its renames: whatever
// command opens the table next ends the renames first, so that it never reads the
// old table beside the new memo file nor writes to files about to be replaced; and
// a command that finds another process ending them (holding the mark's lock) waits
// for it and then reads the new files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::ReadWholeFile;
using dbftool_test::RunOptions;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  return result.out;
}

Files FolderFiles(const fs::path& folder) {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadWholeFile(entry);
  return files;
}

// t.dbf with memos and a tag, record 1 deleted; a pack of it committed (its new files
// and the READY mark in .t.dbf.pack) whose first renamed_files renames were made.
// The dump of the packed table goes to packed_dump.
void MakeCommittedPack(const TempFolder& folder, size_t renamed_files, std::string& packed_dump) {
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "ID:N:4", "MEMO:M"});
  for (int i = 1; i <= 3; ++i)
    Succeed({"append", table, "ID=" + std::to_string(i), "MEMO=memo-" + std::to_string(i)});
  Succeed({"index", table, "--tag", "ID", "--expr", "ID"});
  Succeed({"delete", table, "1"});
  const Files old_files = FolderFiles(folder.Path());
  Succeed({"pack", table});
  packed_dump = Succeed({"dump", table});
  const Files packed = FolderFiles(folder.Path());
  for (const auto& [name, bytes] : old_files)
    WriteWholeFile(folder.Path() / name, bytes);
  const fs::path work = folder.Path() / ".t.dbf.pack";
  fs::create_directory(work);
  // The renames go in name order, the table last.
  const std::vector<std::string> order = {"t.dbt", "t.mdx", "t.dbf"};
  for (size_t i = 0; i < order.size(); ++i)
    WriteWholeFile((i < renamed_files ? folder.Path() : work) / order[i], packed.at(order[i]));
  WriteWholeFile(work / "READY", "");
}

TEST(DbftoolPackSettleTest, EveryCommandEndsTheRenamesBeforeItReadsOrWrites) {
  struct Case {
    Arguments arguments;  // "TABLE" stands for the table
    std::string out;      // empty: not compared
    std::string after;    // the dump afterwards; empty: the packed table
  };
  const std::vector<Case> cases = {
      {{"dump", "TABLE"}, "", ""},
      {{"info", "TABLE"}, "", ""},
      {{"check", "TABLE"}, "", ""},
      {{"append", "TABLE", "ID=9", "MEMO=late"},
       "3\n",
       "ID,MEMO\r\n2,memo-2\r\n3,memo-3\r\n9,late\r\n"},
      {{"delete", "TABLE", "1"}, "", "ID,MEMO\r\n3,memo-3\r\n"},
  };
  for (size_t renamed = 0; renamed < 3; ++renamed) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments.front() + " after " + std::to_string(renamed) + " renames");
      const TempFolder folder("pack-settle");
      std::string packed;
      MakeCommittedPack(folder, renamed, packed);
      const std::string table = folder.File("t.dbf");
      Arguments arguments = c.arguments;
      std::replace(arguments.begin(), arguments.end(), std::string("TABLE"), table);
      const std::string out = Succeed(arguments);
      if (!c.out.empty()) {
        EXPECT_EQ(out, c.out);
      }
      EXPECT_FALSE(fs::exists(folder.Path() / ".t.dbf.pack"));
      EXPECT_EQ(Succeed({"dump", table}), c.after.empty() ? packed : c.after);
      EXPECT_EQ(RunTool({"check", table}).status, 0);
    }
  }
}

// This process stands for one that is ending the renames: it holds the mark's lock.
class MarkHolder {
 public:
  explicit MarkHolder(const fs::path& mark) : fd_(open(mark.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0);
  }
  ~MarkHolder() { Release(); }
  MarkHolder(const MarkHolder&) = delete;
  MarkHolder& operator=(const MarkHolder&) = delete;
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

pid_t StartDump(const std::string& table, const fs::path& output) {
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    execl(TENSIMAR_DBFTOOL, TENSIMAR_DBFTOOL, "dump", table.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// The child's exit status; fails and kills it when it has not ended within a minute.
int WaitBounded(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the command did not end";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StillRunning(pid_t child) {
  int status = 0;
  return waitpid(child, &status, WNOHANG) == 0;
}

TEST(DbftoolPackSettleTest, ACommandWaitsForTheOneEndingTheRenames) {
  for (const bool holder_ends_them : {false, true}) {
    SCOPED_TRACE(holder_ends_them ? "the holder ends the renames" : "the holder is stopped");
    const TempFolder folder("pack-wait");
    std::string packed;
    MakeCommittedPack(folder, 1, packed);
    const fs::path work = folder.Path() / ".t.dbf.pack";
    const std::string table = folder.File("t.dbf");
    MarkHolder holder(work / "READY");
    const pid_t dump = StartDump(table, folder.Path() / "dump.csv");
    // However long it is given, the dump cannot read while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(StillRunning(dump));
    EXPECT_TRUE(fs::exists(work / "t.dbf"));
    if (holder_ends_them) {
      for (const char* name : {"t.mdx", "t.dbf"})
        fs::rename(work / name, folder.Path() / name);
      fs::remove(work / "READY");
    }
    holder.Release();
    EXPECT_EQ(WaitBounded(dump), 0);
    EXPECT_EQ(ReadWholeFile(folder.Path() / "dump.csv"), packed);
    fs::remove(folder.Path() / "dump.csv");
    EXPECT_FALSE(fs::exists(work / "READY"));
    EXPECT_EQ(RunTool({"check", table}).status, 0);
  }
}

// One that holds the mark and never ends (a stopped program) holds up a command
// only for the --wait time; the command then fails and changes nothing.
TEST(DbftoolPackSettleTest, ACommandGivesUpAfterTheWaitBehindAStoppedFinisher) {
  const TempFolder folder("pack-wait");
  std::string packed;
  MakeCommittedPack(folder, 1, packed);
  const fs::path work = folder.Path() / ".t.dbf.pack";
  const Files before = FolderFiles(folder.Path());
  MarkHolder holder(work / "READY");
  RunOptions options;
  options.time_limit = 30;
  const ToolResult result = RunTool({"--wait", "0.3", "dump", folder.File("t.dbf")}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "dbftool: " + (work / "READY").string() +
                            ": another program is ending the replacing of these files; try "
                            "again later\n");
  EXPECT_EQ(FolderFiles(folder.Path()), before);
  EXPECT_TRUE(fs::exists(work / "READY"));
}

}  // namespace
