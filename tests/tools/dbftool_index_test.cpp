// Tests of dbftool's index commands run as processes: the readings table that
// init-readings makes, tags and NDX files added, refused and rebuilt, check on
// damaged files and after four processes appended at once, dump --index over our
// files and the sample files of other dBase software, the sample NDX files kept right
// while their tables change, and Perl's XBase::Index walking what we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/dbf.h"
#include "dbf/storage/dbf_dbffile.h"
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
using Rows = std::vector<std::string>;

// The settings dbftool runs with (the C locale), for the tables this process opens.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// The folder comes from the build as a compile definition. It may be absent on a given machine, so
// the tests that read it start with SKIP_WITHOUT_FIXTURES.
const fs::path kFixtures = TENSIMAR_FIXTURES_DIR;

// Returns what the command wrote to standard output. The checks are EXPECTs, so a failed command
// marks the test and the caller still goes on with whatever output there was. A warning on
// standard error counts as a failure even when the status is 0, which is why tests that expect a
// warning call RunTool directly.
std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err
                              << result.out;
  EXPECT_EQ(result.err, "");
  return result.out;
}

// Splits at line feeds and drops a carriage return before them; a line break at the very end adds
// no empty last line. Memo text may hold line breaks of its own, so dumped records go through
// CsvRecords instead.
Rows Lines(const std::string& text) {
  Rows lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The CSV records of a text, each without its CRLF; a quoted value may hold line
// breaks (memo text).
Rows CsvRecords(const std::string& text) {
  Rows records;
  std::string record;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A doubled quote inside a value flips the state twice and so leaves it as it was. The quotes
    // stay in the record, since CsvFields needs them later to find the commas that separate
    // fields.
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text.compare(i, 2, "\r\n") == 0) {
      records.push_back(record);
      record.clear();
      ++i;
    } else {
      record += text[i];
    }
  }
  // Text after the last CRLF is not returned, so a record that dump left without its line end
  // shows up as a missing row.
  return records;
}

// The records dump writes, without its line of field names.
Rows DumpRows(const Arguments& arguments) {
  Arguments dump = {"dump"};
  dump.insert(dump.end(), arguments.begin(), arguments.end());
  Rows rows = CsvRecords(Succeed(dump));
  // The first record is the line of field names. Without it row 0 is record 1 in a dump in file
  // order, which is what RowsOf counts on.
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// The fields of one CSV line (RFC 4180).
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a doubled quote stands for one quote character: \"a\"\"b\" gives a\"b. This
    // case has to come before the plain quote below, which would end the quoted part at the first
    // of the two.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The rows of records rec_nos (from 1) of a table dumped in physical order.
Rows RowsOf(const Rows& physical, const std::vector<int>& rec_nos) {
  // Record numbers start at 1. A number outside the table, 0 included, makes at() throw, so a
  // wrong record number from an index walk ends the test instead of reading past the rows.
  Rows rows;
  for (const int rec_no : rec_nos)
    rows.push_back(physical.at(static_cast<size_t>(rec_no - 1)));
  return rows;
}

// "1 tag checked, 0 problems" and the like: the last line of check.
std::string CheckSummary(const std::string& output) {
  const Rows lines = Lines(output);
  return lines.empty() ? std::string() : lines.back();
}

// Runs check and wants both status 0 and a clean last line. The comma and blank in front of the 0
// keep a count such as 10 problems from matching.
std::string CheckPasses(const Arguments& arguments) {
  Arguments check = {"check"};
  check.insert(check.end(), arguments.begin(), arguments.end());
  const std::string output = Succeed(check);
  EXPECT_NE(CheckSummary(output).find(", 0 problems"), std::string::npos) << output;
  return output;
}

// The line of check about one tag ("tag NAME of file.mdx (...)" or "file.ndx (...)").
std::string TagLine(const std::string& output, const std::string& label) {
  // The label must be followed by a blank and a bracket, so a longer name that begins with the
  // label does not match. When there is no such line, the text returned instead fails the caller's
  // comparison and says which label was sought.
  for (const std::string& line : Lines(output)) {
    if (line.starts_with(label + " (")) return line;
  }
  return "(no line for " + label + ")";
}

// --- the readings table ------------------------------------------------------------

constexpr char kReadingsFields[] = "PAS,PAD,POULS,DATE,HEURE";

// A set, because the order in which a folder lists its entries is not fixed. Comparing it with the
// expected names finds leftover files as well as missing ones.
std::set<std::string> FolderFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The program's own settings of its table component (its folder aside).
void AimLikeTheProgram(dbf::TDbfTable& table, const fs::path& folder) {
  table.SetFilePath(folder.string() + "/");
  table.SetTableName("Tensimar.dbf");
  table.SetTableLevel(4);
  table.SetUseFloatFields(true);
  // The first definition is added and left blank; DATE is the second in the list. The reference to
  // DATE is taken from the later Add, so no further Add follows while it is in use.
  table.IndexDefs().Add();
  dbf::TDbfIndexDef& date = table.IndexDefs().Add();
  date.SetIndexFile("DATE");
  date.SetSortField("DATE");
  date.SetOptions({db::ixExpression});
}

// The table is examined twice: first field by field and tag by tag through the file class, then
// opened with the program's own settings. The second opening must find the DATE tag and leave the
// index as it was.
TEST(DbftoolIndexTest, InitReadingsMakesTheTableTheProgramOpens) {
  TempFolder temp("init-readings");
  // Neither data nor Tensimar exists yet under the temporary folder, so the command has to make
  // both levels itself.
  const fs::path folder = temp.Path() / "data" / "Tensimar";
  EXPECT_EQ(Lines(Succeed({"init-readings", folder.string()})).size(), 1u);
  EXPECT_EQ(FolderFiles(folder), (std::set<std::string>{"Tensimar.dbf", "Tensimar.mdx"}));

  dbf::TDbfFile file;
  file.SetFileName((folder / "Tensimar.dbf").string());
  dbf::IndexesOf(file);
  file.Open();
  EXPECT_EQ(file.Version(), dbf::tvDBase4);
  struct Field {
    const char* name;
    char type;
    int size;
  };
  const Field fields[] = {
      {"PAS", 'N', 3}, {"PAD", 'N', 3}, {"POULS", 'N', 3}, {"DATE", 'D', 8}, {"HEURE", 'C', 8}};
  // An ASSERT, since the loop below asks for definitions 0 to 4 and has nothing to read if there
  // are fewer.
  ASSERT_EQ(file.FieldDefs().Count(), 5);
  for (int i = 0; i < 5; ++i) {
    const dbf::TDbfFieldDef& def = file.FieldDefs().Items(i);
    EXPECT_EQ(def.FieldName(), fields[i].name);
    EXPECT_EQ(def.NativeFieldType(), fields[i].type) << fields[i].name;
    EXPECT_EQ(def.Size(), fields[i].size) << fields[i].name;
    EXPECT_EQ(def.Precision(), 0) << fields[i].name;
  }
  ASSERT_NE(dbf::IndexesOf(file).MdxFile(), nullptr);
  dbf::TIndexFile& index = *dbf::IndexesOf(file).MdxFile();
  ASSERT_EQ(index.TagCount(), 1);
  // The name, expression, key type and key length below are those of the selected tag, so the
  // selection comes first.
  index.SelectTag(0);
  EXPECT_EQ(index.TagName(), "DATE");
  EXPECT_EQ(index.TagExpression(), "DATE");
  EXPECT_EQ(index.KeyType(), 'D');
  EXPECT_EQ(index.KeyLength(), 8);
  file.Close();

  // Read after the first Close and compared again after the program's opening, so that a rebuild
  // or rewrite of the index during that opening would show.
  const std::string index_bytes = ReadWholeFile(folder / "Tensimar.mdx");
  dbf::TDbfTable table;
  AimLikeTheProgram(table, folder);
  table.Open();
  ASSERT_NE(table.DbfFile(), nullptr);
  ASSERT_NE(dbf::IndexesOf(*table.DbfFile()).FindIndexFile("DATE"), nullptr);
  // The definition asks for an index named DATE, and the production index must be what answers to
  // it. A second index file made for the name would fail here, or in the list of files at the end.
  EXPECT_EQ(dbf::IndexesOf(*table.DbfFile()).FindIndexFile("DATE"),
            dbf::IndexesOf(*table.DbfFile()).MdxFile());
  table.Close();
  EXPECT_EQ(ReadWholeFile(folder / "Tensimar.mdx"), index_bytes);
  EXPECT_EQ(FolderFiles(folder), (std::set<std::string>{"Tensimar.dbf", "Tensimar.mdx"}));
}

// Either file alone is enough for a refusal. With just the table present, for instance, no index
// may be added beside it, which the list of files checks, and the contents must be unchanged.
TEST(DbftoolIndexTest, InitReadingsNeverTouchesExistingFiles) {
  const std::vector<std::vector<std::string>> cases = {
      {"Tensimar.dbf"}, {"Tensimar.mdx"}, {"Tensimar.dbf", "Tensimar.mdx"}};
  for (const std::vector<std::string>& existing : cases) {
    SCOPED_TRACE(::testing::PrintToString(existing));
    TempFolder folder("init-readings");
    for (const std::string& name : existing)
      WriteWholeFile(folder.File(name), "kept as it is");
    const ToolResult result = RunTool({"init-readings", folder.Path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("already exists; nothing was changed"), std::string::npos)
        << result.err;
    EXPECT_EQ(FolderFiles(folder.Path()), std::set<std::string>(existing.begin(), existing.end()));
    for (const std::string& name : existing)
      EXPECT_EQ(ReadWholeFile(folder.File(name)), "kept as it is");
  }
  // A wrong number of folders is an error of the command line and gives status 2, unlike the
  // refusal above, which gives 1.
  EXPECT_EQ(RunTool({"init-readings"}).status, 2);
  EXPECT_EQ(RunTool({"init-readings", "a", "b"}).status, 2);
}

// Changes the DATE of a reading as the program does: an edit of the record, posted.
void ChangeReadingDate(const fs::path& table_path, int rec_no, const std::string& yyyymmdd) {
  dbf::TDbfFile table;
  table.SetFileName(table_path.string());
  table.SetMode(dbf::smSharedOpen);
  dbf::IndexesOf(table);
  table.Open();
  std::string record(static_cast<size_t>(table.RecordSize()), ' ');
  table.EditRecord(rec_no, record.data());
  const dbf::TDbfFieldDef& date = *table.FindFieldDef("DATE");
  // The date must be exactly eight characters, the width of the field. A shorter or longer value
  // would change the length of the buffer and shift HEURE, which follows DATE in the record.
  record.replace(static_cast<size_t>(date.Offset()), 8, yyyymmdd);
  table.PostRecord(rec_no, record.data());
  table.Close();
}

TEST(DbftoolIndexTest, TheDateTagFollowsAppendsEditsAndDeletions) {
  TempFolder folder("readings");
  Succeed({"init-readings", folder.Path().string()});
  const std::string table = folder.File("Tensimar.dbf");
  // Records 2 and 4 share 2023-11-20, so the order of equal keys is tested too. By date the
  // records come as 2, 4, 3, 1, 5.
  const std::vector<Arguments> readings = {
      {"PAS=120", "PAD=80", "POULS=70", "DATE=2024-03-05", "HEURE=08:00:00"},
      {"PAS=135", "PAD=85", "POULS=72", "DATE=2023-11-20", "HEURE=09:30:00"},
      {"PAS=118", "PAD=76", "POULS=65", "DATE=2024-01-15", "HEURE=21:15:00"},
      {"PAS=142", "PAD=91", "POULS=80", "DATE=2023-11-20", "HEURE=07:45:00"},
      {"PAS=125", "PAD=82", "POULS=68", "DATE=2024-07-01", "HEURE=12:00:00"},
  };
  for (const Arguments& reading : readings) {
    Arguments append = {"append", table};
    append.insert(append.end(), reading.begin(), reading.end());
    Succeed(append);
  }
  CheckPasses({table});
  const Rows physical = DumpRows({table});
  ASSERT_EQ(physical.size(), 5u);
  EXPECT_EQ(Lines(Succeed({"dump", table, "--index", "DATE"})).front(), kReadingsFields);
  // Equal dates keep the order the readings were added in.
  EXPECT_EQ(DumpRows({table, "--index", "DATE"}), RowsOf(physical, {2, 4, 3, 1, 5}));

  // Record 5 held the latest date, 2024-07-01, and now gets the earliest, so its entry must move
  // from the end of the tag to the front. An entry left at the old key would fail check or the
  // order below.
  ChangeReadingDate(table, 5, "20231001");
  CheckPasses({table});
  // Dumped anew because the text of record 5 has changed; the rows in physical still show its old
  // date.
  const Rows edited = DumpRows({table});
  EXPECT_EQ(DumpRows({table, "--index", "DATE"}), RowsOf(edited, {5, 2, 4, 3, 1}));

  // A deleted record keeps its place in the tag. A plain dump passes over record 4, and with
  // --deleted it appears again between 2 and 3.
  Succeed({"delete", table, "4"});
  CheckPasses({table});
  // With --deleted the rows begin with an extra _DELETED column, so they can be compared only with
  // a physical dump made with the same option.
  const Rows deleted = DumpRows({table, "--deleted"});
  EXPECT_EQ(DumpRows({table, "--index", "DATE"}), RowsOf(edited, {5, 2, 3, 1}));
  EXPECT_EQ(DumpRows({table, "--index", "DATE", "--deleted"}), RowsOf(deleted, {5, 2, 4, 3, 1}));
}

// --- tags and NDX files on a table of our own ----------------------------------------

// t.dbf with NAME C10, NUM N6.1, DAY D and seven records; names repeat.
class OwnTableTest : public ::testing::Test {
 protected:
  // Filled in the constructor, so a test finds the table ready when its body starts. The table has
  // no index at this point; each test adds those it needs.
  OwnTableTest() : folder_("index"), table_(folder_.File("t.dbf")) {
    Succeed({"create", table_, "--level", "4", "NAME:C:10", "NUM:N:6:1", "DAY:D"});
    WriteWholeFile(folder_.File("rows.csv"),
                   "NAME,NUM,DAY\r\n"
                   "pear,12.5,2024-05-01\r\n"
                   "apple,-3,1999-12-31\r\n"
                   "plum,100,2024-01-01\r\n"
                   "apple,0.5,\r\n"
                   "fig,7,2010-06-15\r\n"
                   "pear,-40.2,2000-02-29\r\n"
                   "kiwi,12.5,1970-01-01\r\n");
    Succeed({"import", table_, folder_.File("rows.csv")});
    // The rows in file order before any change. A test that appends, edits or deletes has to dump
    // again before it compares rows.
    physical_ = DumpRows({table_});
  }

  // Builds the path and makes no file; several tests rely on that to name a file the command must
  // refuse to create.
  std::string Ndx(const std::string& name) const { return folder_.File(name); }

  // Must stay declared before table_: members are initialised in the order of declaration, and
  // table_ takes its path from folder_.
  TempFolder folder_;
  std::string table_;
  Rows physical_;
};

// The indexes are added one after another to the same table and stay there, so later cases also
// show that a new tag leaves room for the earlier ones. The check at the end looks at the whole
// set together.
TEST_F(OwnTableTest, IndexAddsTagsAndFilesThatDumpFollows) {
  struct Case {
    Arguments index;    // after "index TABLE"
    std::string order;  // dump's --index value
    std::string label;  // what index prints before ": N entries"
    std::vector<int> records;
  };
  // Records with equal keys come in record order even when the index is descending: NUM is 12.5 in
  // records 1 and 7, and the order is 3, 1, 7, not 3, 7, 1. A blank day sorts before the dates, so
  // record 4 leads DAYS. The unique tag keeps the first record of each name, five of seven.
  // num_down is stored in capitals, and dump finds FIRST by the name first.
  const std::vector<Case> cases = {
      {{"--tag", "NAME", "--expr", "NAME"}, "NAME", "tag NAME of t.mdx", {2, 4, 5, 7, 1, 6, 3}},
      {{"--tag", "num_down", "--expr", "NUM", "--descending"},
       "NUM_DOWN",
       "tag NUM_DOWN of t.mdx",
       {3, 1, 7, 5, 4, 2, 6}},
      {{"--tag", "FIRST", "--expr", "NAME", "--unique"},
       "first",
       "tag FIRST of t.mdx",
       {2, 5, 7, 1, 3}},
      {{"--tag", "DAYS", "--expr", "DTOS(DAY)"},
       "DAYS",
       "tag DAYS of t.mdx",
       {4, 7, 2, 6, 5, 3, 1}},
      {{"--tag", "MIXED", "--expr", "UPPER(NAME)+DTOS(DAY)"},
       "MIXED",
       "tag MIXED of t.mdx",
       {4, 2, 5, 7, 6, 1, 3}},
      {{"--ndx", Ndx("num.ndx"), "--expr", "NUM"},
       Ndx("num.ndx"),
       "num.ndx",
       {6, 2, 4, 5, 1, 7, 3}},
      {{"--ndx", Ndx("name.NDX"), "--expr", "NAME", "--descending"},
       Ndx("name.NDX"),
       "name.NDX",
       {3, 1, 6, 7, 5, 2, 4}},
  };
  Arguments ndx_files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Arguments index = {"index", table_};
    index.insert(index.end(), c.index.begin(), c.index.end());
    // The number of entries printed must equal the number of records listed in the case, so the
    // unique tag has to report 5 and the others 7.
    EXPECT_EQ(Succeed(index), c.label + ": " + std::to_string(c.records.size()) + " entries\n");
    EXPECT_EQ(DumpRows({table_, "--index", c.order}), RowsOf(physical_, c.records));
    // Check finds the tags of the production index by itself, but NDX files have to be named on
    // its command line. They are collected here for the one check after the loop.
    if (c.index.front() == "--ndx") ndx_files.insert(ndx_files.end(), {"--ndx", c.order});
  }
  Arguments check = {table_};
  check.insert(check.end(), ndx_files.begin(), ndx_files.end());
  const std::string output = CheckPasses(check);
  // Five tags in t.mdx and two NDX files make seven.
  EXPECT_EQ(CheckSummary(output), "7 tags checked, 0 problems");
  // A unique tag with fewer entries than records is in order: the two repeated names, apple and
  // pear, account for 7 minus 5.
  EXPECT_EQ(TagLine(output, "tag FIRST of t.mdx"),
            "tag FIRST of t.mdx (NAME; key C, 10 bytes, ascending, unique): 5 entries for 7 "
            "records (0 deleted), 1 level, 1 page: ok");
  EXPECT_EQ(TagLine(output, "num.ndx"),
            "num.ndx (NUM; key N, 8 bytes, ascending): 7 entries for 7 records (0 deleted), 1 "
            "level, 1 page: ok");
}

// Begins with one tag and one NDX file, so that the refusals include clashes with names already
// taken and there are existing bytes to compare afterwards.
TEST_F(OwnTableTest, RefusedIndexesLeaveTheFilesAsTheyWere) {
  Succeed({"index", table_, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table_, "--ndx", Ndx("num.ndx"), "--expr", "NUM"});
  const std::string mdx_before = ReadWholeFile(folder_.File("t.mdx"));
  const std::string ndx_before = ReadWholeFile(Ndx("num.ndx"));
  struct Case {
    Arguments index;  // after "index TABLE"
    int status;
    std::string message;
  };
  // Status 1 is for requests the command understood and could not carry out, 2 for a command line
  // it rejects. The first case also shows that tag names are compared without regard to case: name
  // clashes with NAME. A date field such as DAY is refused as a key here, while DTOS(DAY) is
  // accepted in the test above.
  const std::vector<Case> cases = {
      {{"--tag", "name", "--expr", "NUM"}, 1, "the production index already has a tag name"},
      {{"--ndx", Ndx("num.ndx"), "--expr", "NAME"}, 1, "num.ndx already exists"},
      {{"--tag", "DAY", "--expr", "DAY"}, 1, "Invalid index type: can only be string or float."},
      {{"--tag", "ODD", "--expr", "ODD"}, 1, "ODD"},
      {{"--tag", "NUM"}, 2, "index needs --expr"},
      {{"--expr", "NUM"}, 2, "index needs either --tag or --ndx"},
      {{"--tag", "A", "--ndx", Ndx("a.ndx"), "--expr", "NUM"}, 2, "either --tag or --ndx"},
      {{"--tag", "A", "--expr", "NUM", "--unique", "--distinct"}, 2, "exclude each other"},
      {{"--ndx", Ndx("a.mdx"), "--expr", "NUM"}, 2, "an extension other than .mdx"},
      {{"--ndx", Ndx("plain"), "--expr", "NUM"}, 2, "an extension other than .mdx"},
      {{"--tag", "A.B", "--expr", "NUM"}, 2, "a tag name has no extension"},
      {{"--tag", "A", "--expr", "NUM", "--color"}, 2, "does not take the option --color"},
      {{"--tag", "A", "--tag", "B", "--expr", "NUM"}, 2, "--tag is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.index));
    Arguments index = {"index", table_};
    index.insert(index.end(), c.index.begin(), c.index.end());
    const ToolResult result = RunTool(index);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Compared after each case rather than once at the end, so a change is reported under the
    // command that made it.
    EXPECT_EQ(ReadWholeFile(folder_.File("t.mdx")), mdx_before);
    EXPECT_EQ(ReadWholeFile(Ndx("num.ndx")), ndx_before);
  }
  // A repeated key found while the distinct tag is filled takes the tag out again;
  // its pages stay in the file unused.
  const ToolResult distinct =
      RunTool({"index", table_, "--tag", "ONCE", "--expr", "NAME", "--distinct"});
  // Apple stands in records 2 and 4 and pear in 1 and 6, so NAME cannot be a distinct key. The
  // failure comes during the fill, after the tag was begun, which makes it different from the
  // refusals above.
  EXPECT_EQ(distinct.status, 1);
  EXPECT_NE(distinct.err.find("Key violation."), std::string::npos) << distinct.err;
  EXPECT_EQ(CheckSummary(CheckPasses({table_})), "1 tag checked, 0 problems");
  // Checks by name that the failed fill left no extra file behind. The bytes of t.mdx are not
  // compared any more, since the pages of the removed tag remain in it.
  EXPECT_EQ(FolderFiles(folder_.Path()),
            (std::set<std::string>{"t.dbf", "t.mdx", "num.ndx", "rows.csv"}));
  // So does an expression that fails on a record with an error of its own, for a tag
  // and for an NDX file; the table can still be changed and rebuilt.
  for (const Arguments& index : {Arguments{"--tag", "HALF", "--expr", "NUM/0"},
                                 Arguments{"--ndx", Ndx("half.ndx"), "--expr", "NUM/0"}}) {
    // Dividing by zero fails while keys are being computed, so the tag HALF and the file half.ndx
    // have already been started. Both must be gone afterwards: half.ndx is missing from the list
    // of files below, and check counts one tag.
    Arguments command = {"index", table_};
    command.insert(command.end(), index.begin(), index.end());
    const ToolResult failed = RunTool(command);
    EXPECT_EQ(failed.status, 1);
    // The error text is French, with its accented letter as two UTF-8 bytes. The r that follows is
    // not a hexadecimal digit, so the second escape ends where it should.
    EXPECT_NE(failed.err.find("Division par z\xC3\xA9ro"), std::string::npos) << failed.err;
  }
  EXPECT_EQ(FolderFiles(folder_.Path()),
            (std::set<std::string>{"t.dbf", "t.mdx", "num.ndx", "rows.csv"}));
  // The append goes to the tag NAME, which then has 8 entries. It does not reach num.ndx, which
  // was not named; check and reindex without --ndx leave that file out too, so both still report
  // one tag.
  Succeed({"append", table_, "NAME=late", "NUM=1"});
  EXPECT_EQ(CheckSummary(CheckPasses({table_})), "1 tag checked, 0 problems");
  EXPECT_EQ(Succeed({"reindex", table_}), "tag NAME of t.mdx: 8 entries\n");
  const ToolResult missing = RunTool({"dump", table_, "--index", "NONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("the table has no index tag NONE"), std::string::npos);
}

// A FoxPro table never opens a production MDX file, so a tag in one would drift from
// the table unseen; an NDX file named on the command line is kept and followed.
TEST(DbftoolIndexFoxProTest, TagsAreRefusedAndNdxFilesFollowed) {
  // Record 1 holds 2 and record 2 holds 1, so a dump that follows the NDX file gives the reverse
  // of the file order and cannot be mistaken for it.
  TempFolder folder("foxindex");
  const std::string table = folder.File("f.dbf");
  Succeed({"create", table, "--level", "25", "N:N:5"});
  Succeed({"append", table, "N=2"});
  Succeed({"append", table, "N=1"});
  const ToolResult tag = RunTool({"index", table, "--tag", "N", "--expr", "N"});
  EXPECT_EQ(tag.status, 1);
  EXPECT_EQ(tag.err, "dbftool: a FoxPro table has no production index for --tag; use --ndx FILE\n");
  // The refusal must come before the index file is made: an empty f.mdx left beside the table
  // would also be wrong.
  EXPECT_FALSE(fs::exists(folder.File("f.mdx")));
  EXPECT_EQ(Succeed({"index", table, "--ndx", folder.File("n.ndx"), "--expr", "N"}),
            "n.ndx: 2 entries\n");
  EXPECT_EQ(Succeed({"dump", table, "--index", folder.File("n.ndx")}), "N\r\n1\r\n2\r\n");
}

TEST_F(OwnTableTest, ReindexBringsStaleFilesInStepWithTheRecords) {
  Succeed({"index", table_, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table_, "--ndx", Ndx("num.ndx"), "--expr", "NUM"});
  // Only the production index is kept up to date by others; the NDX file goes stale.
  Succeed({"append", table_, "NAME=date", "NUM=1"});
  // Deleting record 2 puts nothing more out of step, as its entry is to stay in the index. The
  // only problem check finds is thus the missing entry for record 8.
  Succeed({"delete", table_, "2"});
  const ToolResult stale = RunTool({"check", table_, "--ndx", Ndx("num.ndx")});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(TagLine(stale.out, "num.ndx").find("1 problems"), std::string::npos) << stale.out;
  EXPECT_NE(stale.out.find("  - record 8 has no entry\n"), std::string::npos) << stale.out;
  EXPECT_EQ(stale.err, "dbftool: check found 1 problem\n");

  // Eight entries for eight records, the deleted record 2 included. The production tag comes first
  // and the named NDX file after it.
  EXPECT_EQ(Succeed({"reindex", table_, "--ndx", Ndx("num.ndx")}),
            "tag NAME of t.mdx: 8 entries\nnum.ndx: 8 entries\n");
  CheckPasses({table_, "--ndx", Ndx("num.ndx")});
  // The values in order are -40.2, -3, 0.5, 1, 7, 12.5 twice and 100. The new record 8 falls
  // between 4 and 5, and the deleted record 2 keeps second place because both dumps ask for
  // deleted records.
  const Rows physical = DumpRows({table_, "--deleted"});
  EXPECT_EQ(DumpRows({table_, "--index", Ndx("num.ndx"), "--deleted"}),
            RowsOf(physical, {6, 2, 4, 8, 5, 1, 7, 3}));

  // A table without an index is nothing wrong for check, which reports 0 tags, but reindex has no
  // work to do there and ends with status 1.
  TempFolder bare("bare");
  const std::string plain = bare.File("plain.dbf");
  Succeed({"create", plain, "--level", "4", "A:C:2"});
  const ToolResult nothing = RunTool({"reindex", plain});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("the table has no index to rebuild"), std::string::npos);
  EXPECT_EQ(CheckSummary(Succeed({"check", plain})), "0 tags checked, 0 problems");
}

// --- check on damaged files ----------------------------------------------------------

uint32_t Word32(const std::string& bytes, size_t offset) {
  // Reads four bytes with the lowest first, whatever the byte order of the machine. The loop
  // starts at the highest byte, so the bytes 02 01 00 00 give 258. An offset too near the end
  // makes at() throw.
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
  return value;
}

// The counterpart of Word32: the lowest byte goes first. It overwrites four bytes that must
// already be there and never lengthens the text.
void PutWord32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i));
}

// The pages of the numeric tag of the only tag of an MDX file (16-byte entries:
// the pointer, then the 12-byte key).
struct MdxTagPages {
  explicit MdxTagPages(const std::string& bytes)
      : header(Word32(bytes, 544) * 512), root(Word32(bytes, header) * 512) {}
  // Eight bytes stand before the first entry of a page, and slots count from 0: slot 3 begins 8 +
  // 3 * 16 = 56 bytes into the page.
  static size_t Entry(size_t page, int slot) { return page + 8 + static_cast<size_t>(slot) * 16; }
  // Page numbers in the file count blocks of 512 bytes; the result is a byte offset. The pointer
  // is read from the bytes passed in, while root is the one found when the object was made.
  size_t Child(const std::string& bytes, int slot) const {
    return Word32(bytes, Entry(root, slot)) * 512;
  }
  // The root's trailing pointer: its count of keys.
  int LastSlot(const std::string& bytes) const { return static_cast<int>(Word32(bytes, root)); }
  // Declared before root because root is read at the place header points to, and members are
  // initialised in the order of declaration.
  size_t header;
  size_t root;
};

// Each case damages a fresh copy of one intact index, so the cases do not depend on one another.
// The page that points back to the root is the one that would keep a walk without a memory of
// visited pages going round for good.
TEST(DbftoolIndexDamageTest, CheckReportsDamagedPagesAndNeverHangs) {
  // Damage on the path to the first entry is found by the engine when the index file
  // opens; damage further on by check's walk. Both end with status 1.
  struct Case {
    const char* name;
    std::function<void(std::string&, const MdxTagPages&)> damage;
    std::string problem;
  };
  // A page of 1024 bytes with 8 in front has room for 63 entries of 16 bytes, hence the 63 in the
  // first two messages. The child number 0xFFFFFFF0 must be printed as 4294967280, not as a
  // negative number, and its byte offset does not fit in 32 bits.
  const std::vector<Case> cases = {
      {"a count beyond the room of the first leaf",
       [](std::string& b, const MdxTagPages& p) { PutWord32(b, p.Child(b, 0), 500); },
       "holds 500 entries, more than its 63 slots"},
      {"a count beyond the room of the last leaf",
       [](std::string& b, const MdxTagPages& p) { PutWord32(b, p.Child(b, p.LastSlot(b)), 500); },
       "holds 500 entries, more than the 63 it has room for"},
      {"a child that is the root again",
       [](std::string& b, const MdxTagPages& p) {
         // Slot 1 of the root, not slot 0: the path to the first entry stays whole, so the file
         // opens and the walk of check has to notice the loop.
         PutWord32(b, MdxTagPages::Entry(p.root, 1), static_cast<uint32_t>(p.root / 512));
       },
       "is reached more than once"},
      {"a child beyond the end of the file",
       [](std::string& b, const MdxTagPages& p) {
         PutWord32(b, MdxTagPages::Entry(p.root, p.LastSlot(b)), 100000);
       },
       "page 100000 lies beyond the end of the file"},
      {"a child number beyond every file",
       [](std::string& b, const MdxTagPages& p) {
         PutWord32(b, MdxTagPages::Entry(p.root, p.LastSlot(b)), 0xFFFFFFF0);
       },
       "page 4294967280 lies beyond the end of the file"},
      {"a file without its last page",
       [](std::string& b, const MdxTagPages&) { b.resize(b.size() - 1024); },
       "lies beyond the end of the file"},
      {"a root inside the file header",
       [](std::string& b, const MdxTagPages& p) { PutWord32(b, p.header, 2); },
       "page 2 lies outside the file"},
      {"an entry naming another record",
       [](std::string& b, const MdxTagPages& p) {
         // Slot 3 of the first leaf holds key 4 for record 4. With its pointer changed to 1 and
         // its key kept, record 1 is found twice.
         PutWord32(b, MdxTagPages::Entry(p.Child(b, 0), 3), 1);
       },
       "record 1 has 2 entries"},
      {"two keys swapped",
       [](std::string& b, const MdxTagPages& p) {
         const size_t first = MdxTagPages::Entry(p.Child(b, 0), 5);
         // Slots 5 and 6, keys 6 and 7, change places whole, pointer and key together. Each key
         // still belongs to its record, so the order is the thing left to complain about.
         const std::string entry = b.substr(first, 16);
         b.replace(first, 16, b.substr(first + 16, 16));
         b.replace(first + 16, 16, entry);
       },
       "sorts before the key of record"},
  };
  TempFolder folder("damage");
  const std::string table = folder.File("d.dbf");
  Succeed({"create", table, "--level", "4", "NUM:N:5"});
  std::string csv = "NUM\r\n";
  // 200 keys do not fit in three leaves of 63, so the tree has four leaves under one root. The
  // damage above needs such a root with several children.
  for (int i = 1; i <= 200; ++i)
    csv += std::to_string(i) + "\r\n";
  WriteWholeFile(folder.File("rows.csv"), csv);
  Succeed({"import", table, folder.File("rows.csv")});
  Succeed({"index", table, "--tag", "NUM", "--expr", "NUM"});
  const std::string intact = ReadWholeFile(folder.File("d.mdx"));
  // Confirms the shape the cases are written for. With a single level the root would be a leaf,
  // and Child would take record numbers for pages.
  ASSERT_NE(TagLine(CheckPasses({table}), "tag NUM of d.mdx").find("2 levels, 5 pages"),
            std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = intact;
    // The page positions come from the intact bytes, so they are right even though the lambda then
    // changes the copy it works on.
    c.damage(damaged, MdxTagPages(intact));
    WriteWholeFile(folder.File("d.mdx"), damaged);
    const ToolResult result = RunTool({"check", table});
    EXPECT_EQ(result.status, 1);
    // The two outputs are joined because a fault met while the file opens is told on standard
    // error, while one met by the walk is listed in the report of check.
    EXPECT_NE((result.out + result.err).find(c.problem), std::string::npos)
        << result.out << result.err;
  }
}

// Index files whose tag headers contradict their keys, kept in tests/data/damaged:
// every command that would change or check the table refuses them as damaged and
// reads nothing past its buffers (the sanitizer build checks that); dump still gives
// the records in file order, with a warning that names the index; reindex takes out
// the tag it cannot rebuild and says so. The NDX file whose page geometry overflowed
// a 32-bit product has it derived again and reads right.
TEST(DbftoolIndexDamageTest, TagHeadersThatContradictTheirKeysAreRefused) {
  struct Case {
    std::string table;
    std::vector<std::string> files;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"keylen", {"keylen.dbf", "keylen.mdx"}, "a key of type N and 100 bytes"},
      {"keytype", {"keytype.dbf", "keytype.mdx"}, "a key of type N and 10 bytes"},
      {"fieldtype", {"fieldtype.dbf", "fieldtype.mdx"}, "a key of type N and 12 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempFolder folder("damaged");
    for (const std::string& file : c.files)
      fs::copy_file(dbftool_test::DataFile("damaged/" + file), folder.File(file));
    const std::string table = folder.File(c.table + ".dbf");
    // Append and delete must be turned down before they touch the table, so its bytes are kept for
    // comparison after the commands have run.
    const std::string before = ReadWholeFile(table);
    const std::string damage = "Damaged index file \"" + folder.File(c.table + ".mdx") + "\"";
    // The same damage and reason must appear for all four commands. Dump alone succeeds, since it
    // can give the records without the index; its message is a warning there.
    for (const Arguments& command : {Arguments{"check", table}, Arguments{"append", table, "N=2"},
                                     Arguments{"delete", table, "1"}, Arguments{"dump", table}}) {
      const ToolResult result = RunTool(command);
      EXPECT_EQ(result.status, command.front() == "dump" ? 0 : 1) << command.front();
      EXPECT_NE(result.err.find(damage), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    const ToolResult dump = RunTool({"dump", table});
    EXPECT_NE(dump.err.find("The records are read in file order"), std::string::npos) << dump.err;
    // More than one line end: the first belongs to the line of field names, so at least one record
    // followed it.
    EXPECT_GT(std::count(dump.out.begin(), dump.out.end(), '\n'), 1) << "a record at least";
    // Asking for the order of a tag leaves dump no way round the damaged index, so here it fails
    // instead of falling back on file order.
    const ToolResult ordered = RunTool({"dump", table, "--index", "T"});
    EXPECT_EQ(ordered.status, 1);
    EXPECT_NE(ordered.err.find("Its tags give no order until reindex rebuilds it."),
              std::string::npos)
        << ordered.err;
    EXPECT_EQ(ReadWholeFile(table), before);
    const ToolResult reindex = RunTool({"reindex", table});
    EXPECT_EQ(reindex.status, 1);
    EXPECT_NE(reindex.out.find("could not be rebuilt and was taken out: " + damage),
              std::string::npos)
        << reindex.out;
    EXPECT_EQ(reindex.err, "dbftool: 1 tag could not be rebuilt\n");
    // With its unreadable tag taken out the index holds no tags and check has nothing against it.
    // The delete that follows was refused before and must now go through.
    EXPECT_EQ(CheckSummary(CheckPasses({table})), "0 tags checked, 0 problems");
    Succeed({"delete", table, "1"});
  }
  // This file is read as it stands, without reindex: both dump --index and check must succeed on
  // it, and Succeed would fail on a warning.
  TempFolder folder("geometry");
  for (const std::string file : {"geometry.dbf", "geometry.ndx"})
    fs::copy_file(dbftool_test::DataFile("damaged/" + file), folder.File(file));
  const std::string table = folder.File("geometry.dbf");
  const std::string ndx = folder.File("geometry.ndx");
  EXPECT_EQ(Succeed({"dump", table, "--index", ndx}), "N\r\n1\r\n");
  EXPECT_NE(Succeed({"check", table, "--ndx", ndx}).find("1 entries for 1 records"),
            std::string::npos);
}

// A tree whose pages a failed write left out of the file keeps the table from every
// command but reindex, which makes the trees anew from the tags' definitions.
TEST(DbftoolIndexDamageTest, ReindexRebuildsTreesThatLieOutsideTheFile) {
  TempFolder folder("outside");
  const std::string table = folder.File("d.dbf");
  Succeed({"create", table, "--level", "4", "NUM:N:5"});
  // Appended out of order, so that the rows 1, 2, 3 at the end can only come from following the
  // rebuilt tag.
  for (const char* value : {"3", "1", "2"})
    Succeed({"append", table, std::string("NUM=") + value});
  Succeed({"index", table, "--tag", "NUM", "--expr", "NUM"});
  std::string bytes = ReadWholeFile(folder.File("d.mdx"));
  PutWord32(bytes, 2048, 5000);  // the root of the first tag
  WriteWholeFile(folder.File("d.mdx"), bytes);
  // Check needs the tree and must refuse, whereas reindex takes the keys from the records and does
  // not need the old root.
  const ToolResult refused = RunTool({"check", table});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("page 5000 lies outside the file"), std::string::npos) << refused.err;
  EXPECT_EQ(Succeed({"reindex", table}), "tag NUM of d.mdx: 3 entries\n");
  EXPECT_EQ(CheckSummary(CheckPasses({table})), "1 tag checked, 0 problems");
  EXPECT_EQ(DumpRows({table, "--index", "NUM"}), (Rows{"1", "2", "3"}));
}

// A tag whose header no longer fits its expression (the key type a kill left as 0)
// keeps every command out, reindex included until now: reindex rebuilds the other
// tags, takes that one out and names it.
TEST(DbftoolIndexDamageTest, ReindexRebuildsTheTagsItCanReadAndNamesTheOthers) {
  TempFolder folder("unreadable");
  const std::string table = folder.File("d.dbf");
  Succeed({"create", table, "--level", "4", "NUM:N:5", "NAME:C:8"});
  for (const char* value : {"3", "1", "2"})
    Succeed({"append", table, std::string("NUM=") + value, std::string("NAME=n") + value});
  Succeed({"index", table, "--tag", "NUM", "--expr", "NUM"});
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  std::string bytes = ReadWholeFile(folder.File("d.mdx"));
  // The entries for the tags in the file header are 32 bytes apart, so the header of the second
  // tag is found 32 bytes after that of the first.
  const uint32_t second_header = Word32(bytes, 544 + 32);
  // One byte of the tag's header is cleared, the key type. The length stays at 8, the width of
  // NAME, and the message must show both.
  bytes[second_header * 512 + 9] = 0;
  WriteWholeFile(folder.File("d.mdx"), bytes);
  // The message counts tags from 0, so tag 1 is NAME, the second one added.
  const std::string damage = "Damaged index file \"" + folder.File("d.mdx") +
                             "\": tag 1 has a key of type 0x00 and 8 bytes over a character "
                             "expression.";
  // The append concerns a table whose first tag is whole, yet it is refused, because NAME could
  // not be given its key. Reindex below therefore counts 3 entries, not 4.
  const ToolResult refused = RunTool({"append", table, "NUM=4"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dbftool: " + damage + "\n");
  const ToolResult reindex = RunTool({"reindex", table});
  EXPECT_EQ(reindex.status, 1);
  EXPECT_EQ(reindex.out,
            "tag NUM of d.mdx: 3 entries\n"
            "tag NAME of d.mdx could not be rebuilt and was taken out: " +
                damage + "\n");
  EXPECT_EQ(reindex.err, "dbftool: 1 tag could not be rebuilt\n");
  EXPECT_EQ(CheckSummary(CheckPasses({table})), "1 tag checked, 0 problems");
  EXPECT_EQ(DumpRows({table, "--index", "NUM"}), (Rows{"1,n1", "2,n2", "3,n3"}));
  // The name must be free again after the tag was taken out, and a new tag under it must be
  // complete.
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  EXPECT_EQ(CheckSummary(CheckPasses({table})), "2 tags checked, 0 problems");
}

// --- the table itself ---------------------------------------------------------------

// check looks at the table file too, and names each finding with its record.
TEST(DbftoolCheckTableTest, DamageInTheTableFileIsNamedWithItsRecord) {
  TempFolder folder("table-check");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:6", "NOTE:M"});
  for (const char* name : {"ann", "bob", "cyd"})
    Succeed({"append", table, std::string("NAME=") + name, std::string("NOTE=memo of ") + name});
  EXPECT_NE(CheckSummary(Succeed({"check", table})).find(", 0 problems"), std::string::npos);
  const std::string intact = ReadWholeFile(table);
  // The length of the header stands in bytes 8 and 9 of a dBase table and that of a record in
  // bytes 10 and 11, low byte first. The casts keep a byte above 127 from turning negative before
  // it is shifted.
  const size_t header = static_cast<uint8_t>(intact[8]) | static_cast<uint8_t>(intact[9]) << 8;
  const size_t record = static_cast<uint8_t>(intact[10]) | static_cast<uint8_t>(intact[11]) << 8;
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* problem;
  };
  // Byte 4 is the low byte of the record count. Record 2 starts at header + record, with its
  // deletion flag. The memo field of record 3 starts at header + 2 * record + 7, after the flag
  // and the six bytes of NAME, and holds a block number of ten characters, so the replacement
  // keeps the length.
  const std::vector<Case> cases = {
      {"header count", [](std::string& bytes) { bytes[4] = 5; },
       "table: the header counts 5 records, the file holds 3"},
      {"deletion flag", [&](std::string& bytes) { bytes[header + record] = 'X'; },
       "table: record 2 has the deletion flag 0x58, neither blank nor *"},
      {"part of a record after the last",
       [&](std::string& bytes) {
         // Cuts the file right after the third record, which removes the end marker, and adds
         // three bytes in its place. They begin with a blank, as a real record would, but are far
         // too few for one.
         bytes.resize(header + 3 * record);
         bytes += " do";
       },
       "table: after record 3, 3 bytes that are no end marker (part of a record)"},
      {"memo beyond the memo file",
       [&](std::string& bytes) { bytes.replace(header + 2 * record + 7, 10, "      9999"); },
       "table: record 3, field NOTE: memo block 9999 lies beyond the memo file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = intact;
    c.damage(damaged);
    WriteWholeFile(table, damaged);
    const ToolResult result = RunTool({"check", table});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(c.problem), std::string::npos) << result.out << result.err;
  }
}

// --- shared access -------------------------------------------------------------------

TEST(DbftoolIndexSharedTest, FourProcessesAppendingKeepBothTagsRight) {
  // Four writers with 500 rows each make the 2000 records expected at the end. A row overwritten
  // by another process, or a key lost from a leaf, lowers one of the two counts.
  constexpr int kProcesses = 4;
  constexpr int kRows = 500;
  TempFolder folder("shared");
  const std::string table = folder.File("s.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:12", "NUM:N:8"});
  Succeed({"index", table, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table, "--tag", "NUM", "--expr", "NUM"});
  // The files are all written before the first process starts, so the imports can overlap from
  // their beginning. NUM is row * 4 + writer, different for every row of every writer, while names
  // repeat between writers.
  for (int writer = 0; writer < kProcesses; ++writer) {
    std::string csv = "NAME,NUM\r\n";
    for (int row = 0; row < kRows; ++row) {
      // Keys of all writers interleave, so every process works in the same leaves.
      csv += "w" + std::to_string((row * 7919 + writer) % 1000) + "," +
             std::to_string(row * kProcesses + writer) + "\r\n";
    }
    WriteWholeFile(folder.File(std::to_string(writer) + ".csv"), csv);
  }
  std::vector<std::vector<std::string>> imports;
  for (int writer = 0; writer < kProcesses; ++writer)
    imports.push_back({"import", table, folder.File(std::to_string(writer) + ".csv")});
  const std::vector<ToolResult> results = dbftool_test::RunToolsAtOnce(imports);
  for (const ToolResult& result : results)
    EXPECT_EQ(result.status, 0) << result.err;
  // A check after the last writer has ended: order, missing entries and repeated entries are
  // looked at in both tags before the counts are compared.
  const std::string output = CheckPasses({table});
  for (const char* tag : {"tag NAME of s.mdx", "tag NUM of s.mdx"}) {
    EXPECT_NE(TagLine(output, tag).find(": 2000 entries for 2000 records (0 deleted)"),
              std::string::npos)
        << output;
  }
}

// --- Perl's XBase::Index -------------------------------------------------------------

struct PerlEntry {
  std::string key;  // as the module gives it: raw bytes, or a number's text for NDX
  int rec_no;
};

// Loads the module and runs an empty program, so a missing interpreter and a missing module both
// give false. Each call starts a process, which is why some tests keep the answer in a variable.
bool HavePerlIndex() {
  return RunProgram("/usr/bin/perl", {"-MXBase::Index", "-e", "1"}).status == 0;
}

// Expands to an if without braces, to be used as a statement of its own; an else written after it
// would belong to that if.
#define SKIP_WITHOUT_PERL_INDEX() \
  if (!HavePerlIndex())           \
  SKIP_UNLESS_REQUIRED() << "/usr/bin/perl with XBase::Index (libdbd-xbase-perl) is not installed"

// The entries of an index file (of one tag of an MDX file) in the order the module
// walks them.
std::vector<PerlEntry> PerlWalk(const std::string& file, const std::string& tag = "") {
  // The tag is handed to the module only when one is given, as NDX files have none. Keys are
  // printed in hexadecimal because raw key bytes may be blanks or line breaks, which would upset
  // the reading of the lines below.
  static const char kScript[] =
      "use XBase::Index; "
      "my $i = XBase::Index->new($ARGV[0], $ARGV[1] ne '' ? ('tag' => $ARGV[1]) : ()) "
      "or die XBase::Index->errstr; $i->prepare_select; "
      "while (my ($k, $v) = $i->fetch) { print unpack('H*', $k), ' ', $v, \"\\n\" }";
  const ToolResult result = RunProgram("/usr/bin/perl", {"-e", kScript, file, tag});
  EXPECT_EQ(result.status, 0) << file << " " << tag << ": " << result.err;
  std::vector<PerlEntry> entries;
  for (const std::string& line : Lines(result.out)) {
    const size_t space = line.find(' ');
    std::string key;
    // Two hexadecimal digits before the blank make one byte of the key; what follows the blank is
    // the record number. An empty key leaves the loop at once.
    for (size_t i = 0; i + 1 < space; i += 2)
      key += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    entries.push_back({key, std::stoi(line.substr(space + 1))});
  }
  return entries;
}

// Drops the keys and keeps the order of the walk, in the form RowsOf takes.
std::vector<int> RecNos(const std::vector<PerlEntry>& entries) {
  std::vector<int> rec_nos;
  for (const PerlEntry& entry : entries)
    rec_nos.push_back(entry.rec_no);
  return rec_nos;
}

// A 12-byte packed decimal of an MDX numeric key: 0.d1d2... times 10 to the exponent.
double DecodeBcd(const std::string& key) {
  // The first byte is the exponent plus 0x34. For 12.5 it is 0x36, exponent 2, and the digits 1,
  // 2, 5 weigh 10, 1 and 0.1. Twenty digits follow in bytes 2 to 11, the high half of each byte
  // first.
  const int exponent = static_cast<uint8_t>(key.at(0)) - 0x34;
  double value = 0;
  for (int i = 0; i < 20; ++i) {
    const auto pair = static_cast<uint8_t>(key.at(2 + static_cast<size_t>(i / 2)));
    const int digit = i % 2 == 0 ? pair >> 4 : pair & 0x0F;
    value += digit * std::pow(10.0, exponent - 1 - i);
  }
  // The top bit of the second byte is the sign; the digits themselves are those of the absolute
  // value.
  return (static_cast<uint8_t>(key.at(1)) & 0x80) != 0 ? -value : value;
}

// Copies the first eight bytes, which the key must have, into a double in the machine's own byte
// order; that agrees with the key on a little-endian machine. The copy avoids reading a double
// from an address that may not suit it.
double LittleEndianDouble(const std::string& key) {
  double value;
  std::memcpy(&value, key.data(), sizeof value);
  return value;
}

// YYYY-MM-DD as a Julian day number; 0 for no date.
double JulianDay(const std::string& date) {
  if (date.empty()) return 0;
  const int year = std::stoi(date.substr(0, 4));
  const int month = std::stoi(date.substr(5, 2));
  const int day = std::stoi(date.substr(8, 2));
  // The year is counted from March, so the leap day comes last and the months follow one formula:
  // a is 1 for January and February and moves them to the year before. For 2000-01-01, a is 1, y
  // 6799 and m 10, and the sum is 2451545.
  const int a = (14 - month) / 12;
  const int y = year + 4800 - a;
  const int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

std::string TrimRight(std::string text) {
  // The length 2 is given so that the zero byte counts as padding along with the blank; without it
  // the text would end before that byte. A key of nothing but padding gives npos, which plus 1 is
  // 0, and becomes empty.
  text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
  return text;
}

// Compares two things: the order in which the module walks the entries, against dump, and the key
// of each entry, against the field of its record. The second finds wrong key bytes that happen to
// keep the right order.
TEST_F(OwnTableTest, PerlWalksOurFilesInOurOrderWithTheRecordsKeys) {
  SKIP_WITHOUT_PERL_INDEX();
  Succeed({"index", table_, "--tag", "NAME", "--expr", "NAME"});
  Succeed({"index", table_, "--tag", "NUM", "--expr", "NUM"});
  Succeed({"index", table_, "--ndx", Ndx("name.ndx"), "--expr", "NAME"});
  Succeed({"index", table_, "--ndx", Ndx("num.ndx"), "--expr", "NUM"});
  {
    // The index command turns down a tag over the date field DAY, so this NDX file is made through
    // the engine. The table is opened for exclusive use, and the block ends that use before check
    // and dump open it in processes of their own.
    dbf::TDbfFile file;
    file.SetFileName(table_);
    file.SetMode(dbf::smExclusiveOpen);
    dbf::IndexesOf(file);
    file.Open();
    dbf::IndexesOf(file).AttachIndex(Ndx("day.ndx"), "DAY", {}, false, true);
  }
  // The key each kind of file stores, decoded, and the value of its field.
  using Decode = std::function<std::string(const std::string&)>;
  const Decode text = [](const std::string& key) { return TrimRight(key); };
  // Both sides of a comparison go through to_string with its six decimals. Tiny rounding errors
  // from adding up decimal digits, as in -40.2, thus do not count, and 100 equals 100.0.
  const Decode bcd = [](const std::string& key) { return std::to_string(DecodeBcd(key)); };
  // The module gives the numbers of NDX files (dates too) as text.
  const Decode number = [](const std::string& key) { return std::to_string(std::stod(key)); };
  const std::function<std::string(const std::string&)> as_number = [](const std::string& value) {
    return std::to_string(std::stod(value));
  };
  const std::function<std::string(const std::string&)> as_text = [](const std::string& value) {
    return value;
  };
  // Record 4 has no day; JulianDay gives 0 for it, and the entry in the NDX file must be 0 as
  // well.
  const std::function<std::string(const std::string&)> as_julian = [](const std::string& value) {
    return std::to_string(JulianDay(value));
  };
  struct Case {
    std::string file;
    std::string tag;
    std::string order;  // dump's --index value
    int column;         // of the field the key is made of
    Decode decode;
    std::function<std::string(const std::string&)> field;
  };
  const std::vector<Case> cases = {
      {folder_.File("t.mdx"), "NAME", "NAME", 0, text, as_text},
      {folder_.File("t.mdx"), "NUM", "NUM", 1, bcd, as_number},
      {Ndx("name.ndx"), "", Ndx("name.ndx"), 0, text, as_text},
      {Ndx("num.ndx"), "", Ndx("num.ndx"), 1, number, as_number},
      {Ndx("day.ndx"), "", Ndx("day.ndx"), 2, number, as_julian},
  };
  CheckPasses({table_, "--ndx", Ndx("name.ndx"), "--ndx", Ndx("num.ndx"), "--ndx", Ndx("day.ndx")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.tag);
    // The rows are looked up by the record numbers of the walk, so a missing or repeated entry
    // makes the lists differ just as a wrong order does.
    const std::vector<PerlEntry> walked = PerlWalk(c.file, c.tag);
    EXPECT_EQ(RowsOf(physical_, RecNos(walked)), DumpRows({table_, "--index", c.order}));
    for (const PerlEntry& entry : walked) {
      const std::string value =
          CsvFields(physical_.at(static_cast<size_t>(entry.rec_no - 1))).at(c.column);
      EXPECT_EQ(c.decode(entry.key), c.field(value)) << "record " << entry.rec_no;
    }
  }
}

TEST(DbftoolIndexPerlTest, PerlWalksTheReadingsDateTagByDate) {
  SKIP_WITHOUT_PERL_INDEX();
  TempFolder folder("readings");
  Succeed({"init-readings", folder.Path().string()});
  const std::string table = folder.File("Tensimar.dbf");
  // Out of order and with one blank date. The blank sorts first, giving the records 3, 2, 4, 1;
  // records 4 and 1 are a day apart, so neighbouring keys must be told apart too.
  for (const char* date : {"2024-03-05", "1999-01-31", "", "2024-03-04"})
    Succeed({"append", table, std::string("DATE=") + date, "PAS=1"});
  const std::vector<PerlEntry> walked = PerlWalk(folder.File("Tensimar.mdx"), "DATE");
  EXPECT_EQ(RecNos(walked), (std::vector<int>{3, 2, 4, 1}));
  const Rows physical = DumpRows({table});
  for (const PerlEntry& entry : walked) {
    // Column 3 is DATE, after PAS, PAD and POULS.
    const std::string date = CsvFields(physical.at(static_cast<size_t>(entry.rec_no - 1))).at(3);
    // Compared without tolerance: day numbers are whole and far below the size at which a double
    // loses units.
    EXPECT_EQ(LittleEndianDouble(entry.key), JulianDay(date)) << date;
  }
  EXPECT_EQ(RowsOf(physical, RecNos(walked)), DumpRows({table, "--index", "DATE"}));
}

// Keys that arrive in order (a fill in record order) leave every page but the last
// of each level full but for an entry or two; in random order at least half full.
// Both walk whole for check and for Perl.
TEST(DbftoolIndexPerlTest, KeysInOrderFillTheirPagesAndShuffledOnesHalfOfThem) {
  constexpr int kRows = 3000;
  struct Index {
    Arguments option;  // --tag NAME or --ndx FILE
    std::string expression;
    std::string label;  // check's line, Perl's file and tag
    std::string perl_file, perl_tag;
    // The entries one page holds. In the MDX file an entry of DH is a 4-byte pointer and 16 bytes
    // of key, and (1024 - 8) / 20 gives 50; for NUM, with 16 bytes in all, it is 63. NDX pages are
    // 512 bytes and each entry carries 8 bytes beside its key, which gives 21 and 31.
    int max_entries;
  };
  for (const bool in_order : {true, false}) {
    SCOPED_TRACE(in_order ? "in order" : "shuffled");
    TempFolder folder("fill");
    const std::string table = folder.File("t.dbf");
    Succeed({"create", table, "--level", "4", "DATE:D", "HEURE:C:8", "NUM:N:8"});
    std::vector<int> keys(kRows);
    for (int i = 0; i < kRows; ++i)
      keys[static_cast<size_t>(i)] = i;
    // A generator with a fixed seed, so the shuffled order, and with it the number of pages, is
    // the same on each run with the same library.
    if (!in_order) std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    std::string csv = "DATE,HEURE,NUM\r\n";
    std::vector<int> by_key(kRows);  // the record of each key
    for (int row = 0; row < kRows; ++row) {
      // A key stands for a quarter of an hour, 96 to the day, with months of 28 days so that every
      // date exists. Key 100 is day 1 and minute 60: 2000-01-02, 01:00:00, NUM 101. Date and time
      // together therefore sort exactly as NUM does.
      const int key = keys[static_cast<size_t>(row)];
      const int day = key / 96;
      const int minutes = key % 96 * 15;
      char line[64];
      std::snprintf(line, sizeof line, "%04d-%02d-%02d,%02d:%02d:00,%d\r\n", 2000 + day / 336,
                    1 + day / 28 % 12, 1 + day % 28, minutes / 60, minutes % 60, key + 1);
      csv += line;
      // Place in key order against record number. As both expressions sort alike, this one list is
      // the expected walk for all four indexes.
      by_key[static_cast<size_t>(key)] = row + 1;
    }
    WriteWholeFile(folder.File("rows.csv"), csv);
    Succeed({"import", table, folder.File("rows.csv")});
    const std::vector<Index> indexes = {
        {{"--tag", "DH"}, "DTOS(DATE)+HEURE", "tag DH of t.mdx", folder.File("t.mdx"), "DH", 50},
        {{"--tag", "NUM"}, "NUM", "tag NUM of t.mdx", folder.File("t.mdx"), "NUM", 63},
        {{"--ndx", folder.File("dh.ndx")},
         "DTOS(DATE)+HEURE",
         "dh.ndx",
         folder.File("dh.ndx"),
         "",
         21},
        {{"--ndx", folder.File("num.ndx")}, "NUM", "num.ndx", folder.File("num.ndx"), "", 31},
    };
    Arguments check = {table};
    for (const Index& index : indexes) {
      Arguments command = {"index", table};
      command.insert(command.end(), index.option.begin(), index.option.end());
      command.insert(command.end(), {"--expr", index.expression});
      Succeed(command);
      if (index.option.front() == "--ndx") check.insert(check.end(), {"--ndx", index.perl_file});
    }
    const std::string output = CheckPasses(check);
    for (const Index& index : indexes) {
      SCOPED_TRACE(index.label);
      const std::string line = TagLine(output, index.label);
      // The plural is found only with two levels or more; a tree that fitted on a single page
      // would stop the test here. The text sought is eight characters long, so the page count
      // starts right after it.
      const size_t levels = line.find("levels, ");
      ASSERT_NE(levels, std::string::npos) << line;
      const int pages = std::stoi(line.substr(levels + 8));
      // Leaves of fill entries (and a last one), inner pages of fill - 1 pointers.
      const int fill = in_order ? index.max_entries - 1 : index.max_entries / 2 - 1;
      const int leaves = (kRows + fill - 1) / fill + 1;
      EXPECT_LE(pages, leaves + leaves / (fill - 1) + 2) << line;
      // Without Perl just this comparison drops out. The skip is at the end of the test, so the
      // page counts are tested on every machine.
      if (HavePerlIndex()) {
        EXPECT_EQ(RecNos(PerlWalk(index.perl_file, index.perl_tag)), by_key);
      }
    }
  }
  if (!HavePerlIndex())
    SKIP_UNLESS_REQUIRED() << "/usr/bin/perl with XBase::Index is not installed: its walk was "
                              "not compared";
}

// --- the sample files of other dBase software ----------------------------------------

#define SKIP_WITHOUT_FIXTURES() \
  if (!fs::is_directory(kFixtures)) SKIP_UNLESS_REQUIRED() << "no sample files at " << kFixtures

// How the key of a tag orders the rows dump writes: by these columns (after
// _DELETED), as numbers or as text in byte order.
struct SortSpec {
  // Positions in a row dumped with --deleted, where column 0 is _DELETED and the first field is
  // column 1. With several columns the first decides and the next breaks ties: 3, 1 sorts by
  // column 3, then by column 1.
  std::vector<int> columns;
  bool numeric;
};

// One table with at most one NDX file. A table that has several, such as class.dbf, appears once
// for each of them.
struct Sample {
  std::string table;
  std::string ndx;  // an NDX file of the table, or empty
  // "" for the NDX file's tag; the others are tags of the table's production MDX file.
  std::map<std::string, SortSpec> tags;
  bool perl_reads_mdx = false;  // XBase::Index reads dBase IV MDX files, not dBase VII
};

// Made at the first call and shared by the tests after that; they copy the files to a folder of
// their own and leave the list alone.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {"DBD-XBase/t/ndx-char.dbf", "DBD-XBase/t/ndx-char.ndx", {{"", {{1}, false}}}},
      {"DBD-XBase/t/ndx-date.dbf", "DBD-XBase/t/ndx-date.ndx", {{"", {{1}, false}}}},
      {"DBD-XBase/t/ndx-num.dbf", "DBD-XBase/t/ndx-num.ndx", {{"", {{1}, true}}}},
      {"NDbfReaderEx/NDbfReaderEx_Test/test_ix.DBF",
       "NDbfReaderEx/NDbfReaderEx_Test/test_ix.NDX",
       {{"", {{1}, false}}}},
      {"xBaseJ/testfiles/class.dbf", "xBaseJ/testfiles/TchrClass.ndx", {{"", {{3, 1}, false}}}},
      {"xBaseJ/testfiles/class.dbf", "xBaseJ/testfiles/classId.ndx", {{"", {{1}, false}}}},
      {"xBaseJ/testfiles/testupdidx.dbf", "xBaseJ/testfiles/testupdidx.ndx", {{"", {{1}, false}}}},
      {"xBaseJ/testfiles/test.dbf", "", {}},  // a production index without tags
      {"jdbfdriver/src/test/resources/com/idataconnect/jdbfdriver/index/TEST.DBF",
       "",
       {{"TEST1", {{1}, false}}, {"TEST2", {{2}, true}}},
       true},
      {"dBASEPlusGettingStarted_2_8_Samples/Data/engineer.dbf",
       "",
       {{"ENGINEER_NO", {{1}, true}}, {"LASTNAME", {{3}, false}}}},
      {"dBASEPlusGettingStarted_2_8_Samples/Data/qaid.DBF",
       "dBASEPlusGettingStarted_2_8_Samples/engineer.ndx",
       {{"", {{2}, true}},
        {"IMPORTANCE_ENGINEER", {{3, 2}, true}},
        {"IMPORTANCE", {{3}, true}},
        {"ENGINEER_NO", {{2}, true}},
        {"QAID_NO", {{1}, true}},
        {"ENGINEER_IMPORTANCE", {{2, 3}, true}}}},
  };
  return samples;
}

// A sample file under the name this engine looks for: the production index as
// NAME.mdx and the memo file as NAME.dbt, where the programs that made the samples
// often wrote NAME.MDX or NAME.DBT, which a Linux file system tells apart.
void CopyAs(const fs::path& source_without_extension, const std::string& extension,
            const std::string& copy) {
  // Tries the extension as given and then in capitals; one in mixed case is not found. If neither
  // exists nothing is copied and nothing is reported, as many samples have no memo file or
  // production index.
  std::string upper = extension;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& candidate : {extension, upper}) {
    const fs::path source = source_without_extension.string() + candidate;
    if (!fs::exists(source)) continue;
    fs::copy_file(source, copy);
    // A copy takes over the permissions of its source, so one made from a read-only sample could
    // not be changed by the tests that write to it.
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    return;
  }
}

struct SampleCopy {
  std::string table;
  std::string ndx;  // empty without an NDX file
  std::string mdx;  // the production index's file name
};

// Brings the parts of a sample together in one folder under one stem. The NDX file may lie in
// another folder than its table, as engineer.ndx does, and keeps its own name, since it is given
// to the commands by its path.
SampleCopy CopySample(const Sample& sample, const TempFolder& folder) {
  const fs::path source = kFixtures / sample.table;
  const fs::path base = source.parent_path() / source.stem();
  const std::string stem = source.stem().string();
  // The name of the production index is filled in even when the sample has none; it is used for
  // labels and paths of tags, and such samples list no tags of that kind.
  SampleCopy copy{folder.File(stem + ".dbf"), "", stem + ".mdx"};
  fs::copy_file(source, copy.table);
  fs::permissions(copy.table, fs::perms::owner_write, fs::perm_options::add);
  CopyAs(base, ".dbt", folder.File(stem + ".dbt"));
  CopyAs(base, ".mdx", folder.File(copy.mdx));
  if (!sample.ndx.empty()) {
    copy.ndx = folder.File(fs::path(sample.ndx).filename().string());
    fs::copy_file(kFixtures / sample.ndx, copy.ndx);
    fs::permissions(copy.ndx, fs::perms::owner_write, fs::perm_options::add);
  }
  return copy;
}

// A blank numeric field is ordered as 0, and stod would throw on an empty text.
double NumberOrZero(const std::string& text) {
  return text.empty() ? 0 : std::stod(text);
}

// Turns each row into its key and compares neighbours. Equal keys pass in either order, so this
// alone does not prove the order of ties or that the rows are complete; the callers compare the
// sorted rows for the latter.
bool InKeyOrder(const Rows& rows, const SortSpec& spec) {
  auto key = [&spec](const std::string& row) {
    const std::vector<std::string> fields = CsvFields(row);
    std::vector<std::string> texts;
    std::vector<double> numbers;
    for (const int column : spec.columns) {
      const std::string& value = fields.at(static_cast<size_t>(column));
      if (spec.numeric)
        numbers.push_back(NumberOrZero(value));
      else
        texts.push_back(value);
    }
    // One of the two lists is empty, depending on the kind of key, so comparing the pairs compares
    // the other list column by column. Texts compare by unsigned byte value, without the rules of
    // a language.
    return std::make_pair(numbers, texts);
  };
  return std::is_sorted(
      rows.begin(), rows.end(),
      [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

// Works on its own copy. Two dumps that are equal after sorting hold the same records, each the
// same number of times.
Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(DbftoolIndexSampleTest, SampleIndexFilesCheckAndDumpInTheirOrder) {
  SKIP_WITHOUT_FIXTURES();
  const bool perl = HavePerlIndex();
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.table + " " + sample.ndx);
    TempFolder folder("sample");
    const SampleCopy copy = CopySample(sample, folder);
    // Run without Succeed, so a message on standard error does not fail a sample by itself; the
    // status and the line of each tag decide.
    Arguments check = {"check", copy.table};
    if (!copy.ndx.empty()) check.insert(check.end(), {"--ndx", copy.ndx});
    const ToolResult checked = RunTool(check);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // Deleted records have entries in the indexes too, so both this dump and the ordered ones
    // include them; otherwise the walk of Perl would name records missing from the list.
    const Rows physical = DumpRows({copy.table, "--deleted"});
    for (const auto& [tag, spec] : sample.tags) {
      SCOPED_TRACE(tag);
      const std::string label =
          tag.empty() ? fs::path(copy.ndx).filename().string() : "tag " + tag + " of " + copy.mdx;
      const std::string line = TagLine(checked.out, label);
      EXPECT_TRUE(line.ends_with(": ok")) << line;
      const Rows ordered =
          DumpRows({copy.table, "--deleted", "--index", tag.empty() ? copy.ndx : tag});
      EXPECT_TRUE(InKeyOrder(ordered, spec)) << ::testing::PrintToString(ordered);
      EXPECT_EQ(Sorted(ordered), Sorted(physical));
      // The NDX file is walked whenever Perl is there, a production index only where the sample
      // says the module can read it. Unlike InKeyOrder this comparison is exact, ties included.
      if (perl && (tag.empty() || sample.perl_reads_mdx)) {
        const std::string file = tag.empty() ? copy.ndx : folder.File(copy.mdx);
        EXPECT_EQ(RowsOf(physical, RecNos(PerlWalk(file, tag))), ordered);
      }
    }
  }
}

// Appends copies of every record (equal keys, and enough of them to split pages),
// moves the key of record 1 to that of the last record, and deletes record 2, through
// the engine with the NDX file open beside the table.
void ChangeSampleTable(const std::string& table_path, const std::string& ndx) {
  dbf::TDbfFile table;
  table.SetFileName(table_path);
  table.SetMode(dbf::smExclusiveOpen);
  dbf::IndexesOf(table);
  table.Open();
  // Must come before the first change. A table brings its production index up to date, but an NDX
  // file that is not attached goes stale, as the reindex test above shows.
  dbf::IndexesOf(table).AttachIndex(ndx, "", {}, false);
  // Taken before anything is appended, so the loops copy original records and not copies of
  // copies, and the last record read below is the last original one.
  const int count = table.RecordCount();
  std::string record(static_cast<size_t>(table.RecordSize()), ' ');
  for (int round = 0; round < 3; ++round) {
    // At most 40 records a round, so three rounds add no more than 120 records to a large table
    // and triple copies of the whole of a small one.
    for (int rec_no = 1; rec_no <= std::min(count, 40); ++rec_no) {
      table.ReadRecord(rec_no, record.data());
      table.StoreNewRecord(record.data());
    }
  }
  std::string last(record.size(), ' ');
  table.ReadRecord(count, last.data());
  table.EditRecord(1, record.data());
  // Starts at byte 1, after the deletion flag, so record 1 takes over the fields of the last
  // record and keeps its own flag.
  record.replace(1, std::string::npos, last.substr(1));
  table.PostRecord(1, record.data());
  // The table needs at least two records for this. The flag is set in the buffer before the
  // deletion is announced and the record posted, so both calls get the same bytes.
  table.EditRecord(2, record.data());
  record[0] = '*';
  table.NotifyRecordDeleted(2, record.data());
  table.PostRecord(2, record.data());
  table.Close();
}

TEST(DbftoolIndexSampleTest, SampleNdxFilesStayRightWhileTheirTablesChange) {
  SKIP_WITHOUT_FIXTURES();
  const bool perl = HavePerlIndex();
  for (const Sample& sample : Samples()) {
    // The change is made with an NDX file attached, so samples that have only a production index
    // are left out here.
    if (sample.ndx.empty()) continue;
    SCOPED_TRACE(sample.ndx);
    TempFolder folder("sample");
    const SampleCopy copy = CopySample(sample, folder);
    ChangeSampleTable(copy.table, copy.ndx);
    const ToolResult checked = RunTool({"check", copy.table, "--ndx", copy.ndx});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // Covers the tags of a production index as well where the sample has both kinds: they must
    // have followed the same changes as the NDX file.
    for (const auto& [tag, spec] : sample.tags) {
      const std::string label =
          tag.empty() ? fs::path(copy.ndx).filename().string() : "tag " + tag + " of " + copy.mdx;
      EXPECT_TRUE(TagLine(checked.out, label).ends_with(": ok")) << checked.out;
    }
    // Dumped after the changes, so the appended copies, the new key of record 1 and the deleted
    // record 2 are all among the rows compared.
    const Rows physical = DumpRows({copy.table, "--deleted"});
    const Rows ordered = DumpRows({copy.table, "--deleted", "--index", copy.ndx});
    EXPECT_TRUE(InKeyOrder(ordered, sample.tags.at("")));
    EXPECT_EQ(Sorted(ordered), Sorted(physical));
    if (perl) {
      // The appended copies have keys equal to those of their originals, so this also compares how
      // the module and dump run through long stretches of equal keys, page splits included.
      EXPECT_EQ(RowsOf(physical, RecNos(PerlWalk(copy.ndx))), ordered);
    }
  }
}

}  // namespace
