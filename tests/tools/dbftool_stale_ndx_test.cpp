// Proofs that an NDX file the table's writes went past (pack, append, delete keep
// only the production index) is refused when dump opens it for an order, naming
// it, instead of giving some of the records; one that is whole, or that only keeps
// the entries of deleted records, still gives the order. Perl's XBase::Index reads
// the same files: the entries it walks are the ones held against the table.
//
// A missing tool skips its test with a message, or fails it when
// TENSIMAR_REQUIRE_ORACLES=1 is set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

constexpr char kPerl[] = "/usr/bin/perl";

std::string Succeed(const std::vector<std::string>& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// The record numbers of the NDX file's entries in the order XBase::Index walks
// them, space separated; empty when the module is missing.
std::string PerlRecords(const std::string& ndx) {
  static const char kWalk[] =
      "use XBase::Index; my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr; "
      "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print $v, ' ' }";
  const ToolResult perl = RunProgram(kPerl, {"-e", kWalk, ndx});
  return perl.status == 0 ? perl.out : "";
}

bool HavePerlIndex() {
  return RunProgram(kPerl, {"-MXBase::Index", "-e", "1"}).status == 0;
}

std::string Numbers(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i)
    text += std::to_string(i) + ' ';
  return text;
}

// 200 records N = 1 ... 200 and the NDX file on N, which has every one.
struct IndexedTable {
  IndexedTable() {
    Succeed({"create", table, "--level", "3", "N:N:5"});
    std::string csv = "N\n";
    for (int i = 1; i <= 200; ++i)
      csv += std::to_string(i) + "\n";
    WriteWholeFile(folder.File("rows.csv"), csv);
    Succeed({"import", table, folder.File("rows.csv")});
    Succeed({"index", table, "--ndx", ndx, "--expr", "N"});
  }

  TempFolder folder{"dbftool-stale-ndx"};
  const std::string table = folder.File("rows.dbf");
  const std::string ndx = folder.File("rows.ndx");
};

TEST(StaleNdx, IsRefusedNamingTheFileAfterThePackAppendOrDeleteItMissed) {
  struct Case {
    const char* what;
    std::function<void(const IndexedTable&)> change;
    const char* why;      // after "rows.ndx "
    std::string entries;  // what XBase::Index walks, "" to leave unchecked
  };
  const std::vector<Case> cases = {
      {"pack of the first 100",
       [](const IndexedTable& t) {
         for (int i = 1; i <= 100; ++i)
           Succeed({"delete", t.table, std::to_string(i)});
         Succeed({"pack", t.table});
       },
       "names record 101, which the table does not have (it has 100)", Numbers(1, 200)},
      {"append",
       [](const IndexedTable& t) {
         Succeed({"append", t.table, "N=7"});
       },
       "has entries for 200 of the table's 201 live records", Numbers(1, 200)},
      {"delete and append, the count kept",
       [](const IndexedTable& t) {
         Succeed({"delete", t.table, "5"});
         Succeed({"append", t.table, "N=7"});
       },
       "has entries for 199 of the table's 200 live records", Numbers(1, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IndexedTable t;
    c.change(t);
    const std::string message = std::string("dbftool: rows.ndx ") + c.why +
                                ": it is out of date with the table; rebuild it with reindex "
                                "--ndx rows.ndx\n";
    for (const std::vector<std::string>& dump :
         {std::vector<std::string>{"dump", t.table, "--index", t.ndx},
          std::vector<std::string>{"dump", t.table, "--index", t.ndx, "--from", "1", "--to",
                                   "9"}}) {
      const ToolResult result = RunTool(dump);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, message);
    }
    if (HavePerlIndex()) {
      EXPECT_EQ(PerlRecords(t.ndx), c.entries);
    }
    // Rebuilt, it gives every live record.
    Succeed({"reindex", t.table, "--ndx", t.ndx});
    EXPECT_EQ(Succeed({"dump", t.table, "--index", t.ndx}).size(),
              Succeed({"dump", t.table}).size());
  }
  if (!HavePerlIndex()) SKIP_UNLESS_REQUIRED() << "/usr/bin/perl with XBase::Index is missing";
}

TEST(StaleNdx, AWholeFileOrOneKeepingDeletedRecordsGivesItsOrder) {
  const IndexedTable t;
  // Deleted records keep their entries in a file the deletion did not reach.
  for (const char* rec_no : {"1", "50", "200"})
    Succeed({"delete", t.table, rec_no});
  const std::string dump =
      Succeed({"dump", t.table, "--index", t.ndx, "--from", "49", "--to", "52"});
  EXPECT_EQ(dump, "N\r\n49\r\n51\r\n52\r\n");
  EXPECT_EQ(Succeed({"dump", t.table, "--index", t.ndx}), Succeed({"dump", t.table}));

  // A unique file keeps one record of each key: fewer entries than records is its right.
  Succeed({"append", t.table, "N=3"});
  const std::string unique = t.folder.File("unique.ndx");
  Succeed({"index", t.table, "--ndx", unique, "--expr", "N", "--unique"});
  const std::string ordered =
      Succeed({"dump", t.table, "--index", unique, "--from", "2", "--to", "4"});
  EXPECT_EQ(ordered, "N\r\n2\r\n3\r\n4\r\n");
  if (!HavePerlIndex()) SKIP_UNLESS_REQUIRED() << "/usr/bin/perl with XBase::Index is missing";
  EXPECT_EQ(PerlRecords(unique), Numbers(1, 200));
}

}  // namespace
