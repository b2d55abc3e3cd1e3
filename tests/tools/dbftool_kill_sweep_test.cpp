// pack, index --tag and reindex killed at every point where they change a file or
// take a lock: strace counts the calls of one run (write, pwrite64, rename, fsync,
// fcntl, ftruncate, unlink, unlinkat, mkdir, rmdir), and each one is then made the
// point where a fresh copy of the table is killed with SIGKILL
// (inject=NAME:signal=KILL:when=N). Random SIGKILL rounds on a larger table follow.
// After every kill the table opens, every record and memo is as before the command
// or as after it (nothing lost, nothing mixed), check finds no problem, an append
// goes in and keeps check clean, and so does a reindex after it.
//
// Without strace installed (scripts/setup.sh installs it) the sweep is skipped and
// says so, or fails where TENSIMAR_REQUIRE_ORACLES=1 (CI). For more random rounds by hand:
//   TENSIMAR_KILL_ROUNDS=200 build/dev/tests/dbftool_kill_sweep_test
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::ReadWholeFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kKillPoints[] =
    "write,pwrite64,rename,fsync,fcntl,ftruncate,unlink,unlinkat,mkdir,rmdir";
constexpr int kDefaultRandomRounds = 12;

std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  EXPECT_EQ(result.err, "") << ::testing::PrintToString(arguments);
  return result.out;
}

std::string Note(int i) {
  // Some memos take more than one block.
  return "note " + std::to_string(i) + " " + std::string(static_cast<size_t>(i * 170), 'x');
}

// t.dbf with memos and the tags NAME and ID (distinct); records 2 and 5 deleted.
void MakeTable(const fs::path& folder, int records) {
  const std::string table = (folder / "t.dbf").string();
  Succeed({"create", table, "--level", "4", "ID:N:6", "NAME:C:20", "NOTE:M"});
  std::string csv = "ID,NAME,NOTE\r\n";
  for (int i = 1; i <= records; ++i)
    csv += std::to_string(i) + ",n" + std::to_string(i * 37 % 101) + "," + Note(i % 9) + "\r\n";
  WriteWholeFile(folder / "rows.csv", csv);
  Succeed({"import", table, (folder / "rows.csv").string()});
  fs::remove(folder / "rows.csv");
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table, "--tag", "ID", "--expr", "ID", "--distinct"});
  Succeed({"delete", table, "2"});
  Succeed({"delete", table, "5"});
}

void CopyFolder(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// "2 tags checked, 0 problems" of a check that passes; empty when it fails.
std::string CheckSummary(const std::string& table) {
  const ToolResult check = RunTool({"check", table});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  if (check.status != 0) return "";
  const size_t end = check.out.find_last_of('\n', check.out.size() - 2);
  return check.out.substr(end + 1, check.out.size() - end - 2);
}

struct Command {
  std::string name;
  Arguments arguments;  // after "dbftool", the table being "t.dbf"
  // check's summary before and after the command.
  std::string tags_before;
  std::string tags_after;
};

std::vector<Command> Commands() {
  return {
      {"pack", {"pack", "t.dbf"}, "2 tags checked, 0 problems", "2 tags checked, 0 problems"},
      {"index",
       {"index", "t.dbf", "--tag", "UP", "--expr", "UPPER(NAME)"},
       "2 tags checked, 0 problems",
       "3 tags checked, 0 problems"},
      {"reindex", {"reindex", "t.dbf"}, "2 tags checked, 0 problems", "2 tags checked, 0 problems"},
  };
}

// The table of folder as dump shows it, deleted records included.
std::string Records(const fs::path& folder) {
  return Succeed({"dump", (folder / "t.dbf").string(), "--deleted"});
}

// What a killed command left in folder: the state before or after it, open to every
// command, check clean, and a later append kept.
void ExpectBeforeOrAfter(const fs::path& folder, const Command& command, const std::string& before,
                         const std::string& after) {
  const std::string table = (folder / "t.dbf").string();
  const std::string records = Records(folder);
  EXPECT_TRUE(records == before || records == after) << "records lost or mixed";
  const std::string tags = CheckSummary(table);
  EXPECT_TRUE(tags == command.tags_before || tags == command.tags_after) << tags;
  Succeed({"append", table, "ID=999999", "NAME=late", "NOTE=late memo"});
  EXPECT_TRUE(Records(folder) == records + ",999999,late,late memo\r\n") << "the append is lost";
  EXPECT_TRUE(CheckSummary(table) == tags) << table;
  Succeed({"reindex", table});
  EXPECT_TRUE(CheckSummary(table) == tags) << table;
}

// A sanitizer build's leak check cannot run under ptrace; the untraced runs of the
// same commands keep it.
const dbftool_test::RunOptions kTraced{{"ASAN_OPTIONS=detect_leaks=0"}};

// Runs the command in the work folder (strace and dbftool take relative names).
ToolResult RunIn(const fs::path& folder, const std::string& program, const Arguments& arguments,
                 const dbftool_test::RunOptions& options = {}) {
  Arguments shell = {"-c", "cd \"$0\" && exec \"$@\"", folder.string(), program};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  return RunProgram("/bin/sh", shell, options);
}

// How often each traced call is made by one run of arguments in folder.
std::map<std::string, int> CountCalls(const fs::path& folder, const Arguments& arguments) {
  const std::string log = (folder / "calls.log").string();
  Arguments strace = {
      "-f", "-qq", "-o", log, "-e", std::string("trace=") + kKillPoints, TENSIMAR_DBFTOOL};
  strace.insert(strace.end(), arguments.begin(), arguments.end());
  const ToolResult run = RunProgram(kStrace, strace, kTraced);
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, int> counts;
  const std::regex call(R"(^(?:\d+\s+)?(\w+)\()");
  const std::string text = ReadWholeFile(log);
  fs::remove(log);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    if (std::regex_search(line, match, call)) ++counts[match[1]];
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return counts;
}

TEST(DbftoolKillSweepTest, AKillAtEveryWriteRenameAndLockLeavesTheStateBeforeOrAfter) {
  if (!fs::exists(kStrace))
    SKIP_UNLESS_REQUIRED() << "strace is missing: the kill points are not swept";
  const TempFolder folder("kill-sweep");
  const fs::path fixture = folder.Path() / "fixture";
  fs::create_directory(fixture);
  MakeTable(fixture, 9);
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    const fs::path done = folder.Path() / "done";
    CopyFolder(fixture, done);
    const std::string before = Records(done);
    ASSERT_EQ(RunIn(done, TENSIMAR_DBFTOOL, command.arguments).status, 0);
    const std::string after = Records(done);
    CopyFolder(fixture, done);
    Arguments traced = command.arguments;
    traced[1] = (done / "t.dbf").string();
    int points = 0;
    for (const auto& [call, count] : CountCalls(folder.Path(), traced)) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(call + " " + std::to_string(n));
        const fs::path round = folder.Path() / "round";
        CopyFolder(fixture, round);
        Arguments strace = {"-f",
                            "-qq",
                            "-o",
                            "/dev/null",
                            "-e",
                            "trace=" + call,
                            "-e",
                            "inject=" + call + ":signal=KILL:when=" + std::to_string(n),
                            TENSIMAR_DBFTOOL};
        strace.insert(strace.end(), command.arguments.begin(), command.arguments.end());
        const ToolResult killed = RunIn(round, kStrace, strace, kTraced);
        EXPECT_NE(killed.status, 0) << "the command was not killed";
        ExpectBeforeOrAfter(round, command, before, after);
        ++points;
      }
    }
    std::cout << command.name << ": killed at " << points << " points\n";
    EXPECT_GT(points, 10);
  }
}

int RandomRounds() {
  const char* value = std::getenv("TENSIMAR_KILL_ROUNDS");
  const int rounds = value != nullptr ? std::atoi(value) : 0;
  return rounds > 0 ? rounds : kDefaultRandomRounds;
}

// Starts dbftool in folder with arguments, its output thrown away; the child's pid.
pid_t StartTool(const fs::path& folder, const Arguments& arguments) {
  std::vector<std::string> words = {TENSIMAR_DBFTOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(where.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// The time one run takes, in microseconds: the span the random kills fall in.
long RunTime(const fs::path& folder, const Arguments& arguments) {
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status = 0;
  waitpid(StartTool(folder, arguments), &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;
}

TEST(DbftoolKillSweepTest, RandomKillsLeaveTheStateBeforeOrAfter) {
  const TempFolder folder("kill-random");
  const fs::path fixture = folder.Path() / "fixture";
  fs::create_directory(fixture);
  MakeTable(fixture, 3000);
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << '\n';
  std::mt19937 random(seed);
  const int rounds = RandomRounds();
  for (const Command& command : Commands()) {
    SCOPED_TRACE(command.name);
    const fs::path round = folder.Path() / "round";
    CopyFolder(fixture, round);
    const std::string before = Records(round);
    const long span = RunTime(round, command.arguments);
    const std::string after = Records(round);
    std::uniform_int_distribution<long> moment(0, span);
    int killed = 0;
    for (int i = 0; i < rounds; ++i) {
      CopyFolder(fixture, round);
      const pid_t child = StartTool(round, command.arguments);
      const long delay = moment(random);
      SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
      usleep(static_cast<useconds_t>(delay));
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) ++killed;
      ExpectBeforeOrAfter(round, command, before, after);
    }
    std::cout << command.name << ": " << killed << " of " << rounds << " runs killed midway\n";
  }
}

}  // namespace
