// dbftool against hostile files, run as processes: FIFOs where the table, its memo,
// index or code-page file belong, header sizes past the end of the file, tags of no
// key length, a production index in another language than the table's, damage that
// check must find (pages shared by tags, memo references and lengths), a memo file
// that belongs to another table, and check beside appending programs.
//
// Every run goes through timeout(1): a command that waits on a FIFO would otherwise
// hold the test for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::ReadWholeFile;
using dbftool_test::RunOptions;
using dbftool_test::RunProgram;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;

// The exit status of timeout(1) when it had to stop the command.
constexpr int kTimedOut = 124;

ToolResult RunBounded(const Arguments& arguments, const RunOptions& options = {}) {
  Arguments bounded = {"--signal=KILL", "60", TENSIMAR_DBFTOOL};
  bounded.insert(bounded.end(), arguments.begin(), arguments.end());
  return RunProgram("/usr/bin/timeout", bounded, options);
}

// One bounded process per argument list, all at the same time.
std::vector<ToolResult> RunAtOnce(const std::vector<Arguments>& runs) {
  std::vector<ToolResult> results(runs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] { results[i] = RunBounded(runs[i]); });
  for (std::thread& thread : threads)
    thread.join();
  return results;
}

std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunBounded(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err
                              << result.out;
  return result.out;
}

uint32_t Word32(const std::string& bytes, size_t offset) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3])) << 24;
}

void PutWord32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Puts bytes into a file at offset.
void Patch(const std::string& path, size_t offset, const std::string& bytes) {
  std::string file = ReadWholeFile(path);
  file.replace(offset, bytes.size(), bytes);
  WriteWholeFile(path, file);
}

void MakeFifo(const std::string& path) {
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// The regular files of a folder and their bytes.
std::map<std::string, std::string> RegularFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadWholeFile(entry);
  }
  return files;
}

// t.dbf (dBase IV): ID N 8 and NOTE M, records ID=1 and ID=2 with memos, the
// production index t.mdx with the tag ID.
void MakeTable(const TempFolder& folder) {
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "ID:N:8", "NOTE:M"});
  Succeed({"index", table, "--tag", "ID", "--expr", "ID"});
  Succeed({"append", table, "ID=1", "NOTE=first"});
  Succeed({"append", table, "ID=2", "NOTE=second"});
}

// Where record rec_no's NOTE field (10 bytes) lies in t.dbf.
size_t NoteOffset(const std::string& table, int rec_no) {
  const std::string bytes = ReadWholeFile(table);
  const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  const size_t record = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
  return header + static_cast<size_t>(rec_no - 1) * record + 1 + 8;
}

// The page of the tag header of tag slot in an MDX file (entries of 32 bytes).
uint32_t TagHeaderPage(const std::string& mdx, int slot) {
  return Word32(ReadWholeFile(mdx), 544 + 32 * static_cast<size_t>(slot));
}

// --- refused files: every command fails naming the file, in time, changing nothing

struct RefusedCase {
  const char* name;
  std::function<void(const TempFolder&)> damage;
  std::vector<Arguments> commands;  // "T" stands for the table's path
  std::string message;              // part of what each command says
};

class RefusedFileTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFileTest, EveryCommandRefusesItAndChangesNothing) {
  const RefusedCase& c = GetParam();
  TempFolder folder("hostile");
  MakeTable(folder);
  c.damage(folder);
  const auto before = RegularFiles(folder.Path());
  for (Arguments arguments : c.commands) {
    for (std::string& argument : arguments) {
      if (argument == "T") argument = folder.File("t.dbf");
    }
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolResult result = RunBounded(arguments);
    EXPECT_NE(result.status, kTimedOut);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.err.rfind("dbftool: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(RegularFiles(folder.Path()), before);
}

const std::vector<Arguments> kEveryCommand = {
    {"info", "T"},           {"dump", "T"},
    {"check", "T"},          {"eval", "T", "ID"},
    {"append", "T", "ID=3"}, {"delete", "T", "1"},
    {"recall", "T", "1"},    {"pack", "T"},
    {"reindex", "T"},        {"index", "T", "--tag", "X", "--expr", "ID"},
};
const std::vector<Arguments> kOpeningIndex = {
    {"dump", "T"}, {"check", "T"},   {"append", "T", "ID=3"},
    {"pack", "T"}, {"reindex", "T"}, {"index", "T", "--tag", "X", "--expr", "ID"},
};
const std::vector<Arguments> kChanging = {
    {"append", "T", "ID=3"},
    {"delete", "T", "1"},
    {"recall", "T", "1"},
    {"index", "T", "--tag", "X", "--expr", "ID"},
};

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    testing::Values(
        RefusedCase{"FifoAsTable", [](const TempFolder& f) { MakeFifo(f.File("t.dbf")); },
                    kEveryCommand, "t.dbf"},
        RefusedCase{"FifoAsMemoFile",
                    [](const TempFolder& f) { MakeFifo(f.File("t.dbt")); },
                    {{"dump", "T"}, {"check", "T"}, {"append", "T", "ID=3"}},
                    "t.dbt"},
        RefusedCase{"FifoAsIndexFile", [](const TempFolder& f) { MakeFifo(f.File("t.mdx")); },
                    kOpeningIndex, "t.mdx"},
        // A dBase IV table made with language id 0 reads as dBase III, which takes its
        // code page from t.cpg.
        RefusedCase{"FifoAsCodePageFile",
                    [](const TempFolder& f) {
                      Patch(f.File("t.dbf"), 29, std::string(1, '\0'));
                      MakeFifo(f.File("t.cpg"));
                    },
                    kEveryCommand, "t.cpg"},
        RefusedCase{"HeaderSizeBeyondTheFile",
                    [](const TempFolder& f) { Patch(f.File("t.dbf"), 8, "\xFF\xFF"); },
                    kEveryCommand, "header size of 65535 bytes lies beyond the end of the file"},
        RefusedCase{"TagWithKeyLengthZero",
                    [](const TempFolder& f) {
                      const std::string mdx = f.File("t.mdx");
                      Patch(mdx, TagHeaderPage(mdx, 0) * 512 + 12, std::string(2, '\0'));
                    },
                    // The reading commands read in file order and say why; reindex
                    // takes the tag out, naming it.
                    {{"check", "T"},
                     {"dump", "T", "--index", "ID"},
                     {"append", "T", "ID=3"},
                     {"pack", "T"}},
                    "a tag with a key length of 0"},
        // Appending there would grow the memo file by the gap, gigabytes of it.
        RefusedCase{"MemoNextFreeBlockFarPastTheEnd",
                    [](const TempFolder& f) { Patch(f.File("t.dbt"), 0, "\x40\x42\x0F\x00"); },
                    {{"append", "T", "ID=3", "NOTE=third"}},
                    "its next free block is out of range"},
        // A new tag's pages would be written there, growing the index file by the gap.
        RefusedCase{"IndexNextFreePageFarPastTheEnd",
                    [](const TempFolder& f) {
                      Patch(f.File("t.mdx"), 32, std::string("\x00\x00\x10\x00", 4));
                    },
                    kChanging, "t.mdx\": next free page 1048576"},
        RefusedCase{"IndexInAnotherLanguage",
                    [](const TempFolder& f) { Patch(f.File("t.mdx"), 31, "\x0C"); }, kChanging,
                    "t.mdx: its language driver 0x0C is not the table's"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// --- a production index in another language than the table's

TEST(IndexLanguageTest, ReadersUseItsOwnOrderAndReindexGivesItTheTablesLanguage) {
  TempFolder folder("hostile");
  MakeTable(folder);
  const std::string table = folder.File("t.dbf");
  const std::string mdx = folder.File("t.mdx");
  const char table_language = ReadWholeFile(table)[29];
  Patch(mdx, 31, "\x0C");
  const std::string checked = Succeed({"check", table});
  EXPECT_NE(checked.find("t.mdx: language driver 0x0C"), std::string::npos) << checked;
  EXPECT_NE(checked.find("1 tag checked, 0 problems"), std::string::npos) << checked;
  EXPECT_EQ(Succeed({"dump", table, "--index", "ID"}), "ID,NOTE\r\n1,first\r\n2,second\r\n");
  EXPECT_NE(Succeed({"reindex", table}).find("tag ID of t.mdx: 2 entries"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(mdx)[31], table_language);
  Succeed({"append", table, "ID=0"});
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
  EXPECT_EQ(Succeed({"dump", table, "--index", "ID"}), "ID,NOTE\r\n0,\r\n1,first\r\n2,second\r\n");
}

TEST(IndexLanguageTest, PackRebuildsItInTheTablesLanguage) {
  TempFolder folder("hostile");
  MakeTable(folder);
  const std::string table = folder.File("t.dbf");
  Patch(folder.File("t.mdx"), 31, "\x0C");
  Succeed({"pack", table});
  EXPECT_EQ(ReadWholeFile(folder.File("t.mdx"))[31], ReadWholeFile(table)[29]);
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
}

// --- a tag header whose entry length does not fit a page

// The geometry is derived again from the key length at every read of the header,
// the reads of the shared appends included: no entry is laid out past its page.
TEST(TagGeometryTest, AnEntryLengthBeyondThePageIsDerivedAgainAtEveryRead) {
  TempFolder folder("hostile");
  MakeTable(folder);
  const std::string table = folder.File("t.dbf");
  const std::string mdx = folder.File("t.mdx");
  std::string csv = "ID\r\n";
  std::string dumped = "ID,NOTE\r\n1,first\r\n2,second\r\n";
  for (int id = 3; id <= 30; ++id) {
    csv += std::to_string(id) + "\r\n";
    dumped += std::to_string(id) + ",\r\n";
  }
  WriteWholeFile(folder.File("rows.csv"), csv);
  Succeed({"import", table, folder.File("rows.csv")});
  // 60 bytes an entry: the 30 entries of the root page would reach past its end.
  Patch(mdx, TagHeaderPage(mdx, 0) * 512 + 18, std::string("\x3C\x00", 2));
  // The last two records uncounted, as an interrupted append leaves them: the next
  // append settles them, reading the tag header again.
  Patch(table, 4, std::string("\x1C\x00", 2));
  Succeed({"append", table, "ID=31"});
  dumped += "31,\r\n";
  EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
  EXPECT_EQ(Succeed({"dump", table, "--index", "ID"}), dumped);
}

// --- damage that check finds

struct CheckCase {
  const char* name;
  std::function<void(const TempFolder&)> damage;
  std::string problem;  // a line of check's output
};

class CheckFindsTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckFindsTest, CheckReportsIt) {
  const CheckCase& c = GetParam();
  TempFolder folder("hostile");
  MakeTable(folder);
  c.damage(folder);
  const ToolResult result = RunBounded({"check", folder.File("t.dbf")});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find(c.problem), std::string::npos) << result.out;
}

// Record 1's memo reference as 10 characters.
std::function<void(const TempFolder&)> MemoReference(const std::string& text) {
  return [text](const TempFolder& f) {
    const std::string table = f.File("t.dbf");
    Patch(table, NoteOffset(table, 1), std::string(10 - text.size(), ' ') + text);
  };
}

// The length word of record 1's memo (block 1), as stored: the value's length + 8.
std::function<void(const TempFolder&)> MemoLength(uint32_t stored) {
  return [stored](const TempFolder& f) {
    std::string bytes(4, '\0');
    PutWord32(bytes, 0, stored);
    Patch(f.File("t.dbt"), 512 + 4, bytes);
  };
}

// Tags B and C are added, then their headers are made to name the root of tag ID.
void TagsSharingPages(const TempFolder& f) {
  const std::string table = f.File("t.dbf");
  Succeed({"index", table, "--tag", "B", "--expr", "ID"});
  Succeed({"index", table, "--tag", "C", "--expr", "ID"});
  const std::string mdx = f.File("t.mdx");
  std::string bytes = ReadWholeFile(mdx);
  const uint32_t root = Word32(bytes, TagHeaderPage(mdx, 0) * 512);
  for (int slot : {1, 2})
    PutWord32(bytes, TagHeaderPage(mdx, slot) * 512, root);
  WriteWholeFile(mdx, bytes);
}

// Tag ID's root is made tag B's header page.
void RootOnATagHeader(const TempFolder& f) {
  const std::string table = f.File("t.dbf");
  Succeed({"index", table, "--tag", "B", "--expr", "ID"});
  const std::string mdx = f.File("t.mdx");
  std::string bytes = ReadWholeFile(mdx);
  PutWord32(bytes, TagHeaderPage(mdx, 0) * 512, TagHeaderPage(mdx, 1));
  WriteWholeFile(mdx, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, CheckFindsTest,
    testing::Values(
        CheckCase{"TagsSharingPages", TagsSharingPages, "belongs to tag ID of t.mdx as well"},
        CheckCase{"RootOnATagHeader", RootOnATagHeader,
                  "belongs to the header of tag B of t.mdx as well"},
        CheckCase{"MemoBlock2Pow31", MemoReference("2147483648"),
                  "field NOTE: memo block 2147483648 lies beyond the memo file"},
        CheckCase{"MemoBlock2Pow32Less1", MemoReference("4294967295"),
                  "field NOTE: memo block 4294967295 lies beyond the memo file"},
        CheckCase{"MemoBlockMinus1", MemoReference("-1"),
                  "field NOTE: the memo reference '-1' is no block number"},
        CheckCase{"MemoBlockOfLetters", MemoReference("12AB"), "is no block number"},
        CheckCase{"MemoLength2Pow31", MemoLength(0x80000000u), "field NOTE: Memo file \""},
        CheckCase{"MemoLength7FFFFFFF", MemoLength(0x7FFFFFFFu),
                  "the memo at block 1 runs beyond the end of the file"},
        CheckCase{"MemoLengthFFFFFFFF", MemoLength(0xFFFFFFFFu),
                  "the memo at block 1 runs beyond the end of the file"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// --- a memo file that belongs to another table

// What an interrupted pack could leave: the references of the old records lead into
// the middle of the values of another memo file, blocks without a value header. Read
// to the end of the file for every record, dump's output would grow with the square
// of the table.
TEST(ForeignMemoFileTest, DumpStopsAtTheFirstValueWithoutItsHeader) {
  TempFolder folder("hostile");
  const std::string table = folder.File("t.dbf");
  const std::string other = folder.File("o.dbf");
  Succeed({"create", table, "--level", "4", "ID:N:8", "NOTE:M"});
  Succeed({"create", other, "--level", "4", "ID:N:8", "NOTE:M"});
  std::string csv = "ID,NOTE\r\n";
  std::string long_csv = "ID,NOTE\r\n";
  for (int i = 1; i <= 300; ++i) {
    csv += std::to_string(i) + ",v" + std::to_string(i) + "\r\n";
    long_csv += std::to_string(i) + "," + std::string(1500, 'x') + "\r\n";
  }
  WriteWholeFile(folder.File("short.csv"), csv);
  WriteWholeFile(folder.File("long.csv"), long_csv);
  Succeed({"import", table, folder.File("short.csv")});
  Succeed({"import", other, folder.File("long.csv")});
  fs::copy_file(folder.File("o.dbt"), folder.File("t.dbt"), fs::copy_options::overwrite_existing);
  RunOptions limited;
  limited.file_size_limit = 4 << 20;
  const ToolResult dumped = RunBounded({"dump", table}, limited);
  EXPECT_EQ(dumped.status, 1);
  EXPECT_NE(dumped.err.find("Memo file \"" + folder.File("t.dbt") +
                            "\" is damaged: the memo at "
                            "block 2 runs beyond the end of the file."),
            std::string::npos)
      << dumped.err;
  EXPECT_LT(dumped.out.size(), 10000u);
  const ToolResult checked = RunBounded({"check", table}, limited);
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("table: record 2, field NOTE: Memo file"), std::string::npos)
      << checked.out.substr(0, 2000);
}

// --- check beside appending programs

// Appends write a record before its keys and count it last: a check that ran between
// the two would see a record without an entry, which is no damage.
TEST(CheckBesideWritersTest, AppendsInProgressAreNoProblems) {
  TempFolder folder("hostile");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "ID:N:8", "NAME:C:20"});
  Succeed({"index", table, "--tag", "ID", "--expr", "ID"});
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  int next = 1;
  for (int round = 0; round < 12; ++round) {
    std::vector<Arguments> runs;
    for (int i = 0; i < 6; ++i, ++next)
      runs.push_back(
          {"append", table, "ID=" + std::to_string(next), "NAME=n" + std::to_string(next)});
    for (int i = 0; i < 3; ++i)
      runs.push_back({"check", table});
    const std::vector<ToolResult> results = RunAtOnce(runs);
    for (const ToolResult& result : results) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(result.out.find("has no entry"), std::string::npos) << result.out;
    }
  }
  EXPECT_NE(Succeed({"check", table}).find("2 tags checked, 0 problems"), std::string::npos);
}

}  // namespace
