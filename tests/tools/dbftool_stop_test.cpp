// dbftool's progress line and its stop on SIGINT and SIGTERM, with real processes:
// a long import, pack, index or reindex is sent the signal once it has started (its
// progress on a pipe shows it, or its handler is in place), and must exit with 130
// or 143 and one message, leaving a table that opens and checks clean: an import
// exactly the rows it reports appended, the others the files as they were and no
// work folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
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

// Enough rows that the work outlasts the test's reaction by a wide margin.
constexpr int kRows = 200000;
// No wait of the test is longer.
constexpr int kBoundMilliseconds = 60000;

std::string CsvRow(int id) {
  std::string row = "n" + std::to_string((id * 7919LL) % 100003) + "," + std::to_string(id) + ",";
  if (id % 10 == 0) row += "memo-" + std::to_string(id);
  return row + "\n";
}

std::string Csv(int first, int count) {
  std::string csv = "NAME,N,M\n";
  for (int id = first; id < first + count; ++id)
    csv += CsvRow(id);
  return csv;
}

// A dbftool process with its stderr on a pipe that the test reads.
class Child {
 public:
  // blocked: the pipe is filled beforehand, so that the child's first progress line
  // waits until the test reads; the signal is then sure to come before the work.
  Child(const std::vector<std::string>& arguments, bool blocked) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    FErr = pipe_fds[0];
    if (blocked) {
      fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
      fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
      const std::string filler(4096, '.');
      while (write(pipe_fds[1], filler.data(), filler.size()) > 0) {
      }
      fcntl(pipe_fds[1], F_SETFL, 0);
    }
    std::vector<std::string> words{TENSIMAR_DBFTOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    char locale[] = "LC_ALL=C";
    char* envp[] = {locale, nullptr};
    FPid = fork();
    if (FPid == 0) {
      dup2(pipe_fds[1], STDERR_FILENO);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      alarm(kBoundMilliseconds / 1000);  // a child left behind ends
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    close(pipe_fds[1]);
  }
  ~Child() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FErr);
  }

  // Reads stderr until it holds text; false at its end or past the bound.
  bool ReadUntil(const std::string& text) {
    for (int waited = 0; FText.find(text) == std::string::npos; waited += 100) {
      if (waited >= kBoundMilliseconds || !ReadSome(100)) return false;
    }
    return true;
  }

  // Waits until the child's handler takes the signal rather than the default.
  bool Catches(int signal) {
    for (int waited = 0; waited < kBoundMilliseconds; waited += 5) {
      std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:") &&
            ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0)
          return true;
      }
      usleep(5000);
    }
    return false;
  }

  void Signal(int signal) { kill(FPid, signal); }

  // The exit status (-1 when the child did not exit) once stderr is read to its end.
  int Wait() {
    for (int waited = 0; waited < kBoundMilliseconds && ReadSome(100); waited += 100) {
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the child wrote, without the pipe's filler.
  std::string Text() const { return FText.substr(FText.find_first_not_of('.')); }

 private:
  // false at the end of the pipe.
  bool ReadSome(int milliseconds) {
    pollfd ready{FErr, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t got = read(FErr, buffer, sizeof buffer);
    if (got <= 0) return false;
    FText.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t FPid = -1;
  int FErr = -1;
  std::string FText;
};

// The files of a table, byte for byte, to tell that a stopped command left them.
std::string Files(const fs::path& folder) {
  std::string all;
  for (const char* name : {"t.dbf", "t.dbt", "t.mdx"})
    all += std::string(name) + "=" + ReadWholeFile(folder / name) + "\n";
  return all;
}

// The hidden work folders a command leaves beside the table.
std::vector<std::string> WorkFolders(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().string());
  }
  return names;
}

class StopTest : public ::testing::TestWithParam<int> {
 protected:
  // The table of kRows rows with two tags, made once and copied for every test.
  static void SetUpTestSuite() {
    source_ = new TempFolder("dbftool-stop-source");
    const std::string table = source_->File("t.dbf");
    const std::string csv = source_->File("rows.csv");
    WriteWholeFile(csv, Csv(0, kRows));
    for (const std::vector<std::string>& run : std::vector<std::vector<std::string>>{
             {"create", table, "--level", "4", "NAME:C:20", "N:N:8", "M:M"},
             {"index", table, "--tag", "NAME", "--expr", "NAME"},
             {"import", table, csv}}) {
      const ToolResult result = RunTool(run);
      ASSERT_EQ(result.status, 0) << result.err;
    }
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(source_, nullptr);
    for (const char* name : {"t.dbf", "t.dbt", "t.mdx", "rows.csv"})
      fs::copy_file(source_->Path() / name, folder_.Path() / name);
  }

  std::string Table() const { return folder_.File("t.dbf"); }

  // The table opens and check finds nothing; its record count, which the header and
  // the file's length agree on.
  int ExpectSoundTable() {
    const ToolResult check = RunTool({"check", Table()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const ToolResult info = RunTool({"info", Table(), "--format", "json"});
    EXPECT_EQ(info.status, 0) << info.err;
    std::smatch counts;
    const bool found = std::regex_search(
        info.out, counts,
        std::regex("\"records_in_header\":([0-9]+),\"records_in_file\":([0-9]+)"));
    EXPECT_TRUE(found) << info.out;
    if (!found) return -1;
    EXPECT_EQ(counts[1], counts[2]);
    return std::stoi(counts[1]);
  }

  // Runs the command until its progress shows text (or, blocked, until it catches the
  // signal), sends the signal, and expects the stop: its status and one message line
  // matching message after the progress.
  void ExpectStopped(const std::vector<std::string>& arguments, const std::string& text,
                     bool blocked, const std::string& message) {
    const int signal = GetParam();
    std::vector<std::string> with_progress{"--progress"};
    with_progress.insert(with_progress.end(), arguments.begin(), arguments.end());
    Child child(with_progress, blocked);
    if (blocked) {
      ASSERT_TRUE(child.Catches(signal));
    } else {
      ASSERT_TRUE(child.ReadUntil(text)) << child.Text();
    }
    child.Signal(signal);
    EXPECT_EQ(child.Wait(), 128 + signal) << child.Text();
    const std::string err = child.Text();
    EXPECT_NE(err.find(text), std::string::npos) << err;
    const std::string last_line = err.substr(err.rfind('\n', err.size() - 2) + 1);
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_TRUE(
        std::regex_match(last_line, std::regex("dbftool: " + message + " \\(" + name + "\\)\n")))
        << err;
    stop_message_ = last_line;
    EXPECT_EQ(WorkFolders(folder_.Path()), std::vector<std::string>{});
  }

  static TempFolder* source_;
  TempFolder folder_{"dbftool-stop"};
  std::string stop_message_;
};

TempFolder* StopTest::source_ = nullptr;

TEST_P(StopTest, ImportKeepsTheRowsItReportsAppended) {
  const std::string csv = folder_.File("more.csv");
  WriteWholeFile(csv, Csv(kRows, kRows));
  ExpectStopped({"import", Table(), csv}, " records (", false,
                "import stopped: [0-9]+ records? appended before the stop");
  const int appended = std::stoi(stop_message_.substr(stop_message_.find("stopped: ") + 9));
  EXPECT_GT(appended, 0);
  EXPECT_LT(appended, kRows);
  EXPECT_EQ(ExpectSoundTable(), kRows + appended);
  // Exactly the first rows of the file, each whole.
  const ToolResult dump = RunTool({"dump", Table()});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::string expected = Csv(0, kRows + appended);
  std::string got = dump.out;
  got.erase(std::remove(got.begin(), got.end(), '\r'), got.end());
  EXPECT_TRUE(got == expected) << "the dump differs from the rows appended";
}

TEST_P(StopTest, PackLeavesTheTableAsItWas) {
  for (const char* number : {"1", "500", "199999"}) {
    ASSERT_EQ(RunTool({"delete", Table(), number}).status, 0);
  }
  const std::string before = Files(folder_.Path());
  ExpectStopped({"pack", Table()}, "records written (", false,
                "pack stopped: the table is left as it was");
  EXPECT_TRUE(Files(folder_.Path()) == before) << "pack changed the table";
  EXPECT_EQ(ExpectSoundTable(), kRows);
}

TEST_P(StopTest, IndexAndReindexLeaveTheIndexFiles) {
  const std::string before = Files(folder_.Path());
  ExpectStopped({"index", Table(), "--tag", "N", "--expr", "N"}, "index: 0 of 1 tags (0%)", true,
                "index stopped: the table is left as it was");
  ExpectStopped({"index", Table(), "--ndx", folder_.File("n.ndx"), "--expr", "N"},
                "index: 0 of 1 tags (0%)", true, "index stopped: the table is left as it was");
  EXPECT_FALSE(fs::exists(folder_.File("n.ndx")));
  ExpectStopped({"reindex", Table()}, "reindex: 0 of 1 tags (0%)", true,
                "reindex stopped: the index files are left as they were");
  ExpectStopped({"check", Table()}, "check: 0 of 1 tags (0%)", true,
                "check stopped after 0 of 1 tags");
  EXPECT_TRUE(Files(folder_.Path()) == before) << "the index files changed";
  EXPECT_EQ(ExpectSoundTable(), kRows);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// Where the progress line shows: a pipe is no terminal, so only with --progress.
TEST(ProgressLine, ShowsOnAPipeOnlyWithProgress) {
  TempFolder folder("dbftool-progress");
  const std::string table = folder.File("t.dbf");
  const std::string csv = folder.File("rows.csv");
  WriteWholeFile(csv, Csv(0, 3));
  ASSERT_EQ(RunTool({"create", table, "--level", "4", "NAME:C:20", "N:N:8", "M:M"}).status, 0);
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;  // a pattern of the whole of stderr
  };
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{"--quiet"}, 0, ""},
      // Lines between the first and the last are drawn or not as time passes.
      {{"--progress"},
       0,
       "\rimport: 1 rows checked(\rimport: 2 rows checked)?\rimport: 3 rows checked\n"
       "\rimport: 1 of 3 records \\(33%\\)(\rimport: 2 of 3 records \\(66%\\))?"
       "\rimport: 3 of 3 records \\(100%\\)\n"},
      // The usage text follows.
      {{"--progress", "--quiet"}, 2, "dbftool: --progress and --quiet exclude each other\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"import", table, csv});
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.options) << result.err;
    const std::string err = c.status == 0 ? result.err : result.err.substr(0, c.err.size());
    EXPECT_TRUE(std::regex_match(err, std::regex(c.err)))
        << ::testing::PrintToString(c.options) << ": " << ::testing::PrintToString(result.err);
  }
}

}  // namespace
