// Real dbftool imports killed with SIGKILL at a random moment, round after round on
// one table with a memo file and a production index of two tags. After each kill:
// the table opens; every record and memo value is the one written, in order, none
// half made; while the header counts fewer records than the file holds (the kill
// came before the import's close), an indexed dump is refused naming the tag; a
// later append with a memo value writes over nothing and completes the keys; and
// check is clean, or clean after one reindex.
//
// The test command runs a few rounds; for a long run by hand:
//   TENSIMAR_KILL_ROUNDS=100 build/dev/tests/dbftool_import_kill_test
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::RunOptions;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

constexpr int kDefaultRounds = 4;
constexpr int kRowsPerImport = 8000;

int Rounds() {
  const char* value = std::getenv("TENSIMAR_KILL_ROUNDS");
  const int rounds = value != nullptr ? std::atoi(value) : 0;
  return rounds > 0 ? rounds : kDefaultRounds;
}

struct Row {
  std::string name;
  std::string memo;
};

// Row id as the imports write it: names spread over the tag, every fifth memo value
// longer than two blocks.
Row ImportedRow(int id) {
  Row row{"n" + std::to_string((id * 7919) % 100003), "memo-" + std::to_string(id)};
  if (id % 5 == 0) {
    row.memo += '-';
    while (row.memo.size() < 1200)
      row.memo += static_cast<char>('a' + row.memo.size() % 26);
  }
  return row;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class ImportKillTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    return RunTool(arguments, options);
  }

  void Succeed(const std::vector<std::string>& arguments) {
    const ToolResult result = Run(arguments);
    ASSERT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  }

  // The records in file order are ids 1, 2, ... with what was written for each;
  // their number.
  int ExpectRecords() {
    const ToolResult dump = Run({"dump", table_});
    EXPECT_EQ(dump.status, 0) << dump.err;
    const std::vector<std::string> lines = Lines(dump.out);
    EXPECT_FALSE(lines.empty());
    for (size_t i = 1; i < lines.size(); ++i) {
      const int id = static_cast<int>(i);
      const auto known = written_.find(id);
      const Row row = known != written_.end() ? known->second : ImportedRow(id);
      EXPECT_EQ(lines[i], std::to_string(id) + "," + row.name + "," + row.memo) << "record " << id;
      if (::testing::Test::HasFailure()) return 0;
    }
    return static_cast<int>(lines.size()) - 1;
  }

  // The header's count and the file's, as info shows them.
  std::pair<int, int> Counts() {
    const ToolResult info = Run({"info", table_});
    EXPECT_EQ(info.status, 0) << info.err;
    int header = -1;
    int file = -1;
    for (const std::string& line : Lines(info.out)) {
      if (line.starts_with("Records in header: ")) header = std::stoi(line.substr(19));
      if (line.starts_with("Records in file: ")) file = std::stoi(line.substr(17));
    }
    return {header, file};
  }

  void ExpectOrderOf(const char* tag, int records) {
    const ToolResult ordered = Run({"dump", table_, "--index", tag});
    EXPECT_EQ(ordered.status, 0) << tag << ": " << ordered.err;
    EXPECT_EQ(static_cast<int>(Lines(ordered.out).size()) - 1, records) << tag;
  }

  TempFolder folder_{"dbftool-import-kill"};
  std::string table_ = folder_.File("t.dbf");
  std::string csv_ = folder_.File("rows.csv");
  std::map<int, Row> written_;  // the records appended by hand, by id
};

TEST_F(ImportKillTest, KilledImportsLoseNothingAndTheNextWriterCompletesTheTags) {
  Succeed({"create", table_, "--level", "4", "ID:N:8", "NAME:C:20", "MEMO:M"});
  Succeed({"index", table_, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table_, "--tag", "ID", "--expr", "ID"});
  std::mt19937 random(20270104);
  int records = 0;
  int killed = 0;
  int refused = 0;
  int reindexed = 0;
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string csv = "ID,NAME,MEMO\r\n";
    for (int id = records + 1; id <= records + kRowsPerImport; ++id) {
      const Row row = ImportedRow(id);
      csv += std::to_string(id) + "," + row.name + "," + row.memo + "\r\n";
    }
    WriteWholeFile(csv_, csv);
    // A random moment: the kill is the event, not a measured time.
    RunOptions options;
    options.kill_after_milliseconds = static_cast<int>(2 + random() % 30);
    const ToolResult import = Run({"import", table_, csv_}, options);
    killed += import.status != 0;

    records = ExpectRecords();
    if (HasFailure()) return;
    const auto [header, file] = Counts();
    EXPECT_EQ(file, records);
    if (header < file) {
      ++refused;
      const ToolResult ordered = Run({"dump", table_, "--index", "NAME"});
      EXPECT_EQ(ordered.status, 1);
      EXPECT_NE(ordered.err.find("Tag \"NAME\""), std::string::npos) << ordered.err;
      EXPECT_NE(ordered.err.find("lacks keys"), std::string::npos) << ordered.err;
    }
    const ToolResult check = Run({"check", table_});
    EXPECT_TRUE(check.status == 0 || check.status == 1) << check.err;

    const int late = records + 1;
    written_[late] = {"late" + std::to_string(late), "late-" + std::to_string(late)};
    const ToolResult append = Run({"append", table_, "ID=" + std::to_string(late),
                                   "NAME=" + written_[late].name, "MEMO=" + written_[late].memo});
    EXPECT_EQ(append.status, 0) << append.err;
    EXPECT_EQ(append.out, std::to_string(late) + "\n");
    records = ExpectRecords();
    EXPECT_EQ(records, late);
    if (HasFailure()) return;
    if (Run({"check", table_}).status != 0) {
      ++reindexed;
      Succeed({"reindex", table_});
      const ToolResult again = Run({"check", table_});
      EXPECT_EQ(again.status, 0) << again.out;
    }
    ExpectOrderOf("NAME", records);
    ExpectOrderOf("ID", records);
    if (HasFailure()) return;
  }
  std::printf("%d rounds, %d imports killed, %d left the tags refused, %d needed reindex\n", rounds,
              killed, refused, reindexed);
}

}  // namespace
