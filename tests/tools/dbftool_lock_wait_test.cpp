// dbftool beside a program stopped while it holds a lock of a table, its memo file or
// its index file: every command that needs the lock gives up after --wait with an
// error naming the file and changes nothing, and succeeds once the holder is gone.
// Also the option itself, and lock calls the system keeps failing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/stopped_lock_holder.h"
#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::ReadWholeFile;
using dbftool_test::RunOptions;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using test_support::StoppedLockHolder;
using test_support::TableLockByte;

using Arguments = std::vector<std::string>;

// Far above the waits asked for: a command still waiting then is ended and fails.
constexpr unsigned kTimeLimitSeconds = 30;

// The byte whose locks stand for the share modes of the opens of a file.
constexpr uint64_t kShareModeByte = 0xFFFFFFF0ull;

ToolResult RunBounded(const Arguments& arguments) {
  RunOptions options;
  options.time_limit = kTimeLimitSeconds;
  return RunTool(arguments, options);
}

class DbftoolLockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Make({"create", Table(), "--level", "4", "ID:N:8", "NOTE:M"});
    Make({"index", Table(), "--tag", "ID", "--expr", "ID"});
    Make({"append", Table(), "ID=1", "NOTE=first"});
  }
  void Make(const Arguments& arguments) {
    const ToolResult result = RunBounded(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  std::string Table() const { return folder_.File("t.dbf"); }
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* name : {"t.dbf", "t.dbt", "t.mdx"})
      files[name] = ReadWholeFile(folder_.File(name));
    return files;
  }

  TempFolder folder_{"dbftool-lock-wait"};
};

TEST_F(DbftoolLockWaitTest, CommandsGiveUpBehindAStoppedHolderAndChangeNothing) {
  struct Case {
    const char* file;  // held by the stopped program
    uint64_t offset, length;
    Arguments command;  // after dbftool --wait 0.3, before the table
    Arguments after;    // after the table
  };
  const Case cases[] = {
      // The header lock of the table: appends count records under it.
      {"t.dbf", TableLockByte(0), 1, {"append"}, {"ID=2", "NOTE=second"}},
      // The slot of the next record, held without the header lock.
      {"t.dbf", TableLockByte(2), 1, {"append"}, {"ID=2"}},
      // check holds appends back under the header lock while it reads the tags.
      {"t.dbf", TableLockByte(0), 1, {"check"}, {}},
      // The memo file's header block, under which memo values are appended.
      {"t.dbt", 0, 1, {"append"}, {"ID=2", "NOTE=second"}},
      // The index file's header page: readers and writers of its trees take it.
      {"t.mdx", 0, 1, {"dump"}, {}},
      {"t.mdx", 0, 1, {"dump"}, {"--index", "ID"}},
      {"t.mdx", 0, 1, {"append"}, {"ID=2"}},
      {"t.mdx", 0, 1, {"check"}, {}},
  };
  for (const Case& c : cases) {
    Arguments arguments = {"--wait", "0.3"};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    arguments.push_back(Table());
    arguments.insert(arguments.end(), c.after.begin(), c.after.end());
    SCOPED_TRACE(::testing::PrintToString(arguments) + " behind " + c.file);
    const auto before = Files();
    {
      StoppedLockHolder holder(folder_.File(c.file), c.offset, c.length);
      const ToolResult result = RunBounded(arguments);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "dbftool: Can not lock \"" + folder_.File(c.file) +
                                "\": another program holds it locked; try again later.\n");
      EXPECT_EQ(Files(), before);
    }
    // Once the holder is gone the same command goes through.
    const ToolResult again = RunBounded(arguments);
    EXPECT_EQ(again.status, 0) << again.err;
    if (c.command[0] == "append") {
      // Back as it was for the next case.
      Make({"delete", Table(), "2"});
      Make({"pack", Table()});
    }
  }
}

// A writer refused the table by another program's open for itself (a pack, an
// import) tries again only for the --wait time.
TEST_F(DbftoolLockWaitTest, AWriterRefusedTheTableGivesUpAfterTheWait) {
  const auto before = Files();
  StoppedLockHolder holder(Table(), kShareModeByte, 1);
  RunOptions options;
  options.time_limit = 5;  // far above the wait, far below the ten seconds once taken
  const ToolResult result = RunTool({"--wait", "0.3", "append", Table(), "ID=2"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "dbftool: can not open \"" + Table() + "\": another program has it to itself\n");
  EXPECT_EQ(Files(), before);
}

TEST_F(DbftoolLockWaitTest, ReadersAreNotHeldUpByTheTablesHeaderLock) {
  StoppedLockHolder holder(Table(), TableLockByte(0), 1);
  for (const Arguments& command :
       {Arguments{"dump", Table()}, Arguments{"dump", Table(), "--index", "ID"}}) {
    const ToolResult result = RunBounded(command);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(command) << ": " << result.err;
  }
}

TEST_F(DbftoolLockWaitTest, ZeroTriesOnceAndBadValuesAreUsageErrors) {
  {
    StoppedLockHolder holder(Table(), TableLockByte(0), 1);
    const ToolResult result = RunBounded({"append", Table(), "--wait", "0", "ID=2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("another program holds it locked"), std::string::npos);
  }
  for (const char* value : {"", "x", "-1", "1.", ".5", "0.0001", "86401", "1e3", "2s"}) {
    const ToolResult result = RunBounded({"dump", Table(), "--wait", value});
    EXPECT_EQ(result.status, 2) << value;
    EXPECT_TRUE(result.err.starts_with(
        "dbftool: --wait takes a number of seconds from 0 to 86400, such as 2 or 0.5\n"))
        << value << ": " << result.err;
  }
  const ToolResult missing = RunBounded({"dump", Table(), "--wait"});
  EXPECT_EQ(missing.status, 2);
  const ToolResult help = RunBounded({"--help"});
  EXPECT_NE(help.out.find("  --wait SECONDS "), std::string::npos);
}

// A lock call that the system keeps refusing as held (EAGAIN) is a holder that never
// lets go; one it keeps interrupting (EINTR) fails with that reason. strace makes
// every fcntl of the child fail so.
TEST_F(DbftoolLockWaitTest, LockCallsTheSystemKeepsFailingEndWithAnError) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* error;
    std::string message;
  };
  const Case cases[] = {
      {"EAGAIN", "dbftool: Can not lock \"" + folder_.File("t.mdx") +
                     "\": another program holds it locked; try again later.\n"},
      {"EINTR",
       "dbftool: Can not lock \"" + folder_.File("t.mdx") + "\": Interrupted system call.\n"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.time_limit = kTimeLimitSeconds;
    const ToolResult result = RunProgram("/usr/bin/strace",
                                         {"-f", "-o", "/dev/null", "-e", "trace=fcntl", "-e",
                                          std::string("inject=fcntl:error=") + c.error,
                                          TENSIMAR_DBFTOOL, "--wait", "0.2", "dump", Table()},
                                         options);
    if (result.err.find("ptrace") != std::string::npos) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.status, 1) << c.error;
    EXPECT_EQ(result.err, c.message) << c.error;
  }
}

}  // namespace
