// Tests of dbftool pack and dbftool recall, run as a process on tables made by
// dbftool: a pack keeps the live records with their memos, compacts the memo file
// and rebuilds both tags, and python3-dbf and Perl's XBase module read the result
// as we do; a pack that fails to write, or whose table another program has open,
// leaves every file byte for byte; what a killed pack leaves is cleared or ended by
// the next one; a recalled record is back in every tag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::PeerScript;
using dbftool_test::ReadWholeFile;
using dbftool_test::RunOptions;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // name -> bytes

std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

std::string Note(int i) {
  return "Note " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 " + std::string(150 * i, 'x');
}

// A table of six records with memos of growing size, a tag on NAME and a distinct
// tag on QTY; records 2, 4 and 5 deleted.
std::string MakeTable(const TempFolder& folder, const std::string& level) {
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", level, "NAME:C:20", "QTY:N:5", "NOTE:M"});
  for (int i = 1; i <= 6; ++i) {
    Succeed({"append", table, "NAME=N\xc2\xb0" + std::to_string(i), "QTY=" + std::to_string(10 - i),
             "NOTE=" + Note(i)});
  }
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table, "--tag", "QTY", "--expr", "QTY", "--distinct"});
  for (const char* record : {"2", "4", "5"})
    Succeed({"delete", table, record});
  return table;
}

// The dump of the packed table: records 1, 3 and 6.
std::string PackedDump() {
  std::string dump = "_DELETED,NAME,QTY,NOTE\r\n";
  for (const int i : {1, 3, 6})
    dump +=
        ",N\xc2\xb0" + std::to_string(i) + "," + std::to_string(10 - i) + "," + Note(i) + "\r\n";
  return dump;
}

// The code page the table's text is in, as Python and Perl name it.
std::string TextCodePage(const std::string& table) {
  const std::string info = Succeed({"info", table});
  for (const std::string label : {"Text code page: ", ", code page "}) {
    const size_t at = info.find(label);
    if (at != std::string::npos &&
        std::isdigit(static_cast<unsigned char>(info[at + label.size()])))
      return "cp" + std::to_string(std::stoi(info.substr(at + label.size())));
  }
  return "cp1252";
}

Files FolderFiles(const fs::path& folder) {
  Files files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadWholeFile(entry.path());
  return files;
}

TEST(DbftoolPackTest, KeepsTheLiveRecordsCompactsTheMemosAndRebuildsTheTags) {
  const bool python = RunProgram("/usr/bin/python3", {"-c", "import dbf"}).status == 0;
  const bool perl = RunProgram("/usr/bin/perl", {"-MXBase", "-e", "1"}).status == 0;
  if (!python) std::cout << "python3-dbf is missing: its reading is not checked\n";
  if (!perl) std::cout << "Perl's XBase module is missing: its reading is not checked\n";
  for (const char* level : {"3", "4"}) {
    SCOPED_TRACE(level);
    const TempFolder folder("dbftool-pack");
    const std::string table = MakeTable(folder, level);
    const auto memo_size = fs::file_size(folder.File("t.dbt"));
    EXPECT_EQ(Succeed({"pack", table}),
              "3 records kept, 3 deleted records removed\ntag NAME rebuilt\ntag QTY rebuilt\n");
    EXPECT_EQ(Succeed({"dump", table, "--deleted"}), PackedDump());
    EXPECT_LT(fs::file_size(folder.File("t.dbt")), memo_size);
    EXPECT_EQ(fs::file_size(table), 3 * 36 + (4 * 32 + 1) + 1);
    const ToolResult check = RunTool({"check", table});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("2 tags checked, 0 problems"), std::string::npos) << check.out;
    EXPECT_EQ(Succeed({"dump", table, "--index", "QTY"}),
              "NAME,QTY,NOTE\r\nN\xc2\xb0"
              "6,4," +
                  Note(6) +
                  "\r\nN\xc2\xb0"
                  "3,7," +
                  Note(3) +
                  "\r\nN\xc2\xb0"
                  "1,9," +
                  Note(1) + "\r\n");
    EXPECT_EQ(FolderFiles(folder.Path()).size(), 3u) << "t.dbf, t.dbt and t.mdx only";
    if (perl) {
      const ToolResult read =
          RunProgram("/usr/bin/perl", {PeerScript("read_xbase.pl"), table, TextCodePage(table)});
      EXPECT_EQ(read.status, 0) << read.err;
      EXPECT_EQ(read.out, PackedDump());
    }
    if (python && std::string(level) == "3") {  // python3-dbf reads no dBase IV memo tables
      const ToolResult read =
          RunProgram("/usr/bin/python3", {PeerScript("read_pydbf.py"), table, TextCodePage(table)});
      EXPECT_EQ(read.status, 0) << read.err;
      EXPECT_EQ(read.out, PackedDump());
    }
  }
}

TEST(DbftoolPackTest, AFailingPackLeavesTheTableByteForByte) {
  // Writes fail once the file size limit is reached: in the table, in the memo file
  // or in the copy of the index, by the limit.
  for (const long limit : {10L, 300L, 700L, 1500L, 3000L}) {
    SCOPED_TRACE(limit);
    const TempFolder folder("dbftool-pack");
    const std::string table = MakeTable(folder, "4");
    const Files before = FolderFiles(folder.Path());
    RunOptions options;
    options.file_size_limit = limit;
    const ToolResult result = RunTool({"pack", table}, options);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err.substr(0, 9), "dbftool: ") << result.err;
    EXPECT_EQ(FolderFiles(folder.Path()), before) << "nothing changed, no work folder left";
    EXPECT_EQ(Succeed({"dump", table, "--deleted"}).substr(0, 24), "_DELETED,NAME,QTY,NOTE\r\n");
  }
}

// Root writes into read-only folders: as root a copy of the tool runs as nobody, whom
// the folder stops as it stops any user (the table files are made writable for it; the
// copy stands where nobody can run it, whatever folder the build is in).
TEST(DbftoolPackTest, AReadOnlyFolderLeavesTheTableAsItWas) {
  const TempFolder folder("dbftool-pack");
  const std::string table = MakeTable(folder, "3");
  const bool root = geteuid() == 0;
  const TempFolder tool_folder("dbftool-pack-tool");
  const fs::path tool = tool_folder.Path() / "dbftool";
  if (root) {
    fs::copy_file(TENSIMAR_DBFTOOL, tool);
    fs::permissions(tool_folder.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    for (const fs::directory_entry& file : fs::directory_iterator(folder.Path()))
      fs::permissions(file.path(), fs::perms::others_read | fs::perms::others_write,
                      fs::perm_options::add);
  }
  const Files before = FolderFiles(folder.Path());
  const fs::perms writers =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(folder.Path(), writers, fs::perm_options::remove);
  const ToolResult result =
      root ? RunProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             tool.string(), "pack", table})
           : RunTool({"pack", table});
  fs::permissions(folder.Path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(".t.dbf.pack: cannot be created"), std::string::npos) << result.err;
  EXPECT_EQ(FolderFiles(folder.Path()), before);
}

TEST(DbftoolPackTest, RefusesATableAnotherProgramHasOpen) {
  const TempFolder folder("dbftool-pack");
  const std::string table = MakeTable(folder, "4");
  const Files before = FolderFiles(folder.Path());
  {
    // This test process stands for the other program: a shared open for writing.
    const auto open = platform::Env::Default().OpenFile(table, platform::FileAccess::kShared);
    const ToolResult result = RunTool({"pack", table});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "dbftool: pack needs the table to itself, but another program has " +
                              table + " open; nothing was changed\n");
  }
  EXPECT_EQ(FolderFiles(folder.Path()), before);
  Succeed({"pack", table});
}

// What a killed pack leaves: a work folder without the READY mark (killed while
// writing) is removed; one with it (killed among the renames) is ended first.
TEST(DbftoolPackTest, TheNextPackSettlesWhatAKilledOneLeft) {
  const TempFolder folder("dbftool-pack");
  const std::string table = MakeTable(folder, "4");
  const fs::path work = folder.Path() / ".t.dbf.pack";
  fs::create_directory(work);
  WriteWholeFile(work / "t.dbf", "half a table");
  EXPECT_EQ(Succeed({"pack", table}),
            "3 records kept, 3 deleted records removed\ntag NAME rebuilt\ntag QTY rebuilt\n");
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(Succeed({"dump", table, "--deleted"}), PackedDump());

  // A ready pack of the table elsewhere, stopped after its memo file was renamed.
  const TempFolder other("dbftool-pack");
  const std::string unpacked = MakeTable(other, "4");
  const Files old_files = FolderFiles(other.Path());
  Succeed({"pack", unpacked});
  const Files packed = FolderFiles(other.Path());
  for (const auto& [name, bytes] : old_files)
    WriteWholeFile(other.Path() / name, bytes);
  const fs::path other_work = other.Path() / ".t.dbf.pack";
  fs::create_directory(other_work);
  WriteWholeFile(other.Path() / "t.dbt", packed.at("t.dbt"));
  WriteWholeFile(other_work / "t.mdx", packed.at("t.mdx"));
  WriteWholeFile(other_work / "t.dbf", packed.at("t.dbf"));
  WriteWholeFile(other_work / "READY", "");
  EXPECT_EQ(Succeed({"pack", unpacked}),
            "ended the replacing of an interrupted pack\n"
            "3 records kept, 0 deleted records removed\ntag NAME rebuilt\ntag QTY rebuilt\n");
  EXPECT_FALSE(fs::exists(other_work));
  EXPECT_EQ(Succeed({"dump", unpacked, "--deleted"}), PackedDump());
  EXPECT_EQ(RunTool({"check", unpacked}).status, 0);
}

TEST(DbftoolRecallTest, PutsTheRecordBackIntoEveryTag) {
  const TempFolder folder("dbftool-recall");
  const std::string table = MakeTable(folder, "4");
  Succeed({"recall", table, "4"});
  const ToolResult check = RunTool({"check", table});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("distinct): 4 entries for 6 records (2 deleted)"), std::string::npos)
      << check.out;
  const std::string by_qty = Succeed({"dump", table, "--index", "QTY"});
  EXPECT_NE(by_qty.find("N\xc2\xb0"
                        "4,6,"),
            std::string::npos)
      << by_qty;
  EXPECT_EQ(Succeed({"dump", table, "--filter", "QTY = 6"}),
            "NAME,QTY,NOTE\r\nN\xc2\xb0"
            "4,6," +
                Note(4) + "\r\n");
}

TEST(DbftoolRecallTest, RefusesWhatItCannotRecall) {
  const TempFolder folder("dbftool-recall");
  const std::string table = MakeTable(folder, "4");
  Succeed({"append", table, "NAME=Autre", "QTY=8"});  // record 7 takes record 2's key
  const std::string before = Succeed({"dump", table, "--deleted"});
  struct Case {
    Arguments arguments;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"recall", table, "1"}, 1, "dbftool: record 1 is not deleted\n"},
      {{"recall", table, "9"}, 1, "dbftool: record 9 does not exist (the table holds 7)\n"},
      {{"recall", table, "2"}, 1, "dbftool: Key violation. (Key already present in file)."},
      {{"recall", table}, 2, "dbftool: recall takes one table and one record number\n"},
      {{"recall", table, "x"}, 2, "dbftool: \"x\" is not a record number\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
  }
  EXPECT_EQ(Succeed({"dump", table, "--deleted"}), before);
  EXPECT_EQ(RunTool({"check", table}).status, 0);
}

TEST(DbftoolPackTest, HelpNamesTheNewCommandsAndOptions) {
  const ToolResult result = RunTool({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* text : {"  pack TABLE ", "  recall TABLE RECNO ", "[--format json]",
                           "[--format csv|json]", "TABLE.cpg", ".AND. .OR. .NOT."})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

}  // namespace
