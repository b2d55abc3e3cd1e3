// dbftool's messages say what went wrong, shortly and in English: a refused value is
// quoted by its start only, a table another program keeps open is named as such,
// a system without locks is told apart from another program, and a call of a
// function the language lacks is not taken for a field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::ReadWholeFile;
using dbftool_test::RunOptions;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;

std::string Repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i)
    result += text;
  return result;
}

class DbftoolMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Make({"create", Table(), "--level", "4", "ID:N:8", "NAME:C:10"});
    Make({"index", Table(), "--tag", "ID", "--expr", "ID"});
    Make({"append", Table(), "ID=1", "NAME=first"});
  }
  void Make(const Arguments& arguments) {
    const ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  std::string Table() const { return folder_.File("t.dbf"); }
  std::map<std::string, std::string> Files() const {
    return {{"t.dbf", ReadWholeFile(Table())}, {"t.mdx", ReadWholeFile(folder_.File("t.mdx"))}};
  }

  TempFolder folder_{"dbftool-messages"};
};

TEST_F(DbftoolMessagesTest, ARefusedValueIsQuotedByItsFirstFortyCharacters) {
  const std::string forty = Repeated("\xC3\xA9", 40);  // é, two bytes in UTF-8
  const std::string too_long = "is longer than the field's 10 characters\n";
  struct Case {
    Arguments command;
    std::string err;
  };
  const std::string csv = folder_.File("rows.csv");
  WriteWholeFile(csv, "ID,NAME\r\n2," + std::string(1000000, 'a') + "\r\n");
  const Case cases[] = {
      {{"import", Table(), csv},
       "dbftool: CSV line 2: field NAME (C): \"" + std::string(40, 'a') +
           "\"... (1000000 characters) " + too_long},
      {{"append", Table(), "NAME=" + forty + "\xC3\xA9"},
       "dbftool: field NAME (C): \"" + forty + "\"... (41 characters) " + too_long},
      {{"append", Table(), "NAME=" + forty},
       "dbftool: field NAME (C): \"" + forty + "\" " + too_long},
      {{"append", Table(), "ID=" + std::string(44, '9') + "x"},
       "dbftool: field ID (N): \"" + std::string(40, '9') +
           "\"... (45 characters) is not an integer\n"},
  };
  const auto before = Files();
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(Files(), before);
}

// The other program is this test, holding the table open for writing as every
// writer of the engine does.
TEST_F(DbftoolMessagesTest, IndexCommandsBesideAnotherOpenSayItInEnglish) {
  const std::unique_ptr<platform::FileStream> other =
      platform::Env::Default().OpenFile(Table(), platform::FileAccess::kShared);
  const std::string message =
      "dbftool: can not open \"" + Table() + "\": another program has it open\n";
  const auto before = Files();
  for (const Arguments& command : {Arguments{"reindex", Table()},
                                   Arguments{"index", Table(), "--tag", "N", "--expr", "NAME"}}) {
    const ToolResult result = RunTool(command);
    EXPECT_EQ(result.status, 1) << command[0];
    EXPECT_EQ(result.err, message) << command[0];
  }
  EXPECT_EQ(Files(), before);
}

// strace makes every lock call of the child fail as on a file system without locks.
TEST_F(DbftoolMessagesTest, ASystemWithoutLocksIsNotAnotherProgram) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const auto before = Files();
  RunOptions options;
  options.time_limit = 30;
  for (const char* command : {"pack", "reindex"}) {
    const ToolResult result =
        RunProgram("/usr/bin/strace",
                   {"-f", "-o", "/dev/null", "-e", "trace=fcntl", "-e", "inject=fcntl:error=ENOLCK",
                    TENSIMAR_DBFTOOL, command, Table()},
                   options);
    if (result.err.find("ptrace") != std::string::npos) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.err, "dbftool: can not open \"" + Table() + "\": No locks available\n")
        << command;
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(DbftoolMessagesTest, FunctionsTheLanguageLacksAreNamedAsFunctions) {
  for (const std::string function :
       {"LEN(NAME) > 3", "REPLICATE('a', 2) = NAME", "SPACE(2) = NAME"}) {
    const ToolResult result = RunTool({"dump", Table(), "--filter", function});
    EXPECT_EQ(result.status, 1) << function;
    EXPECT_EQ(result.err, "dbftool: Unknown function '" + function.substr(0, function.find('(')) +
                              "' found.\n");
  }
}

}  // namespace
