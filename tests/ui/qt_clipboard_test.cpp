// The system clipboard of the grid's copy: ANSI text placed through QClipboard
// arrives as the same characters, accents included; offscreen in this process, and
// under an X server of the test's own (Xvfb), read back by another program (xclip).
//
// Without Xvfb or xclip the X test skips, saying why; with TENSIMAR_REQUIRE_ORACLES=1
// it fails instead.
#include "ui/qt_clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>

#include "common/french_platform.h"
#include "common/readings_dbf1.h"
#include "common/readings_folder.h"
#include "platform/codepage.h"

namespace {

using test_support::ReadingsFolder;

bool OraclesRequired() {
  const char* required = std::getenv("TENSIMAR_REQUIRE_ORACLES");
  return required != nullptr && std::string(required) == "1";
}

bool CommandAvailable(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Two readings, one of them with an accented HEURE, and their copy as UTF-8.
const std::vector<test_support::ReadingRow> kRows = {{120, 80, 70, "2010-03-12", "08:15:00"},
                                                     {118, 76, 64, "2010-03-13", "matinée"}};
constexpr char kCopiedUtf8[] =
    "Date\tHeure\tSystolique\tDiastolique\tPAP\tPouls\r\n"
    "12/03/2010\t08:15:00\t120\t80\t40\t70\r\n"
    "13/03/2010\tmatinée\t118\t76\t42\t64\r\n";

[[maybe_unused]] ::testing::Environment* const kFrench =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

TEST(QtClipboardTest, AccentedTextRoundTrips) {
  ui::TQtClipboard clipboard;
  const char* cases[] = {"Fréquence à 08:15, ça va ?\r\n", "N°\t€\tœuvre\r\n", ""};
  for (const char* utf8 : cases) {
    SCOPED_TRACE(utf8);
    EXPECT_TRUE(clipboard.SetText(platform::AnsiText(utf8)));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(utf8));
  }
  ASSERT_TRUE(clipboard.SetText("x"));
  clipboard.Clear();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST(QtClipboardTest, GridCopyArrivesOnTheClipboard) {
  ReadingsFolder folder(kRows);
  int calc_runs = 0;
  auto dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
  db::TDataSource source;
  source.SetDataSet(dbf1.get());
  ui::TQtClipboard clipboard;
  clipboard.Clear();
  app::CopyGridToClipboard(app::ReadingsGridColumns(), &source, clipboard, nullptr);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(kCopiedUtf8));
}

// --- Under X -------------------------------------------------------------------------

// A child process whose standard input and output are pipes to the test.
class Child {
 public:
  // environment: NAME=VALUE settings that replace or add to the test's own.
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
      : arguments_(arguments), environment_(environment) {
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string setting = *variable;
      const std::string name = setting.substr(0, setting.find('='));
      const bool replaced =
          std::any_of(environment.begin(), environment.end(),
                      [&](const std::string& e) { return e.starts_with(name + "="); });
      if (!replaced) environment_.push_back(setting);
    }
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments_)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment_)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      // Xvfb writes its display number on descriptor 3.
      if (from_child[1] == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(from_child[1], 3);
      }
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  ~Child() {
    CloseInput();
    close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child writes; "" when it wrote none within a minute (a
  // bound for a stuck child, not a speed goal).
  std::string ReadLine() {
    std::string line;
    for (char c = 0; c != '\n';) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, 60000) <= 0 || read(output_, &c, 1) != 1) return "";
      if (c != '\n') line += c;
    }
    return line;
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Waits for the child to end; its exit status, -1 when it did not exit.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

std::string CommandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char chunk[512];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    output.append(chunk, n);
  pclose(pipe);
  return output;
}

TEST(QtClipboardTest, XclipReadsTheCopyUnderX) {
  for (const char* tool : {"Xvfb", "xclip"}) {
    if (!CommandAvailable(tool)) {
      const std::string why = std::string(tool) + " is not installed";
      if (OraclesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  Child xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {});
  const std::string display = xvfb.ReadLine();
  ASSERT_FALSE(display.empty()) << "Xvfb gave no display";
  const std::string display_variable = "DISPLAY=:" + display;

  ReadingsFolder folder(kRows);
  Child owner({TENSIMAR_CLIPBOARD_OWNER, folder.Path()}, {display_variable, "QT_QPA_PLATFORM=xcb"});
  ASSERT_EQ(owner.ReadLine(), "placed");
  const std::string read_back =
      CommandOutput("DISPLAY=:" + display + " xclip -o -selection clipboard");
  EXPECT_EQ(read_back, kCopiedUtf8);
  owner.CloseInput();
  EXPECT_EQ(owner.Wait(), 0);
}

}  // namespace
