// The index half of the table file: the production MDX file opened with the
// table, AttachIndex creating, finding and refusing tags, FillIndexTag, and the
// readings table's DATE tag kept right through appends, edits and deletions.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/file.h"

namespace dbf {
namespace {

using dbf_test::Channel;
using dbf_test::ChildProcess;
using dbf_test::ReadFileBytes;
using dbf_test::TempDir;

// The environment is registered during static initialisation, before the test program's main runs
// the tests. googletest takes ownership of the object, so nothing here deletes it.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// The fixture gives a test its own temporary folder and one table object. CreateReadings and
// Reopen replace that object and hand out a reference to it; Reading, Append and Walk work on
// whichever table was opened last.
class TableIndexTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The readings table of the program, empty, open exclusively.
  TDbfFile& CreateReadings() {
    // The assignment destroys the table object of an earlier call, so a reference that call
    // returned must not be used after this point.
    table_ = std::make_unique<TDbfFile>();
    table_->SetFileName(Path("Tensimar.dbf"));
    table_->SetMode(smExclusiveCreate);
    table_->SetVersion(tvDBase4);
    // The call is made for its effect and its result is dropped. It stands before Open, and after
    // an open the tests expect MdxFile to answer for the production index.
    dbf::IndexesOf(*table_);
    table_->Open();
    TDbfFieldDefs defs;
    defs.SetTableVersion(tvDBase4);
    // The sizes add up to 3+3+3+8+8 = 25 bytes, which follow the deletion flag in byte 0 of a
    // record. Reading and AppendFromAnotherProcess write their text by these positions, so a
    // change of a field here must be carried over to them.
    const std::vector<std::pair<std::string, std::pair<char, int>>> fields = {
        {"PAS", {'N', 3}},  {"PAD", {'N', 3}},   {"POULS", {'N', 3}},
        {"DATE", {'D', 8}}, {"HEURE", {'C', 8}},
    };
    for (const auto& [name, type] : fields) {
      TDbfFieldDef& def = defs.Add();
      def.SetFieldName(name);
      def.SetSize(type.second);
      def.SetStoredNativeFieldType(type.first);
    }
    table_->WriteNewStructure(defs, 0);
    return *table_;
  }

  // The old table object goes away in the assignment, before the new one opens the same file.
  // References taken from CreateReadings or an earlier Reopen are dead afterwards, and so are
  // index references reached through them.
  TDbfFile& Reopen(TStorageMode mode = smExclusiveOpen) {
    table_ = std::make_unique<TDbfFile>();
    table_->SetFileName(Path("Tensimar.dbf"));
    table_->SetMode(mode);
    dbf::IndexesOf(*table_);
    table_->Open();
    return *table_;
  }

  // A reading: PAS, PAD, POULS, DATE (YYYYMMDD or blank), HEURE.
  std::string Reading(int pas, const std::string& date, const std::string& time = "08:00:00") {
    // The image is sized by the open table, so a table must have been created or reopened before
    // this is called.
    std::string image(static_cast<size_t>(table_->RecordSize()), ' ');
    table_->FillNewRecord(image.data());
    char text[32];
    // With pas 120 and date 20240305 the text is "120 80 702024030508:00:00", 25 characters. An
    // empty date becomes eight blanks through %-8s, which keeps the time in its own column.
    std::snprintf(text, sizeof text, "%3d%3d%3d%-8s%-8s", pas, 80, 70, date.c_str(), time.c_str());
    // The replacement starts at 1 to leave the deletion flag alone. The text must be exactly as
    // long as the 25 bytes it replaces, or the image would no longer have the record's size.
    image.replace(1, 25, text);
    return image;
  }

  // Gives back what StoreNewRecord returns, which the tests expect to be the new record's number,
  // counted from 1.
  int Append(int pas, const std::string& date) {
    std::string image = Reading(pas, date);
    return table_->StoreNewRecord(image.data());
  }

  // The record numbers of a tag in its order.
  std::vector<int> Walk(TIndexFile& index, const std::string& tag) {
    // The tag stays selected after the walk. For an NDX file, which holds a single tag, the tests
    // pass an empty name.
    index.SelectTagByName(tag);
    std::vector<int> rec_nos;
    // The position is put before the first entry, so that the first GoNext lands on that entry and
    // the loop needs no special case for an empty tag.
    index.GoBeforeFirst();
    while (index.GoNext())
      rec_nos.push_back(index.CurrentRecNo());
    return rec_nos;
  }

  // Appends count readings from a process of its own, with the NDX file ndx attached
  // when given (the production index is kept up anyway); returns its exit status.
  int AppendFromAnotherProcess(int count, const std::string& ndx = "") {
    // The lambda holds the path and the NDX name by reference. Both outlive the child's run,
    // because Wait is called before this method returns.
    const std::string path = Path("Tensimar.dbf");
    ChildProcess writer([&path, &ndx, count](Channel&) {
      TDbfFile other;
      other.SetFileName(path);
      other.SetMode(smSharedOpen);
      dbf::IndexesOf(other);
      other.Open();
      // No expression is given, since the NDX file exists already and carries its own. The file
      // must be attached by this open too, or the child's appends would leave it behind the table.
      if (!ndx.empty()) dbf::IndexesOf(other).AttachIndex(ndx, "", {}, false);
      std::string image(static_cast<size_t>(other.RecordSize()), ' ');
      for (int n = 1; n <= count; ++n) {
        other.FillNewRecord(image.data());
        // The text covers PAS, PAD and POULS, nine characters in all: n = 1 gives "101 80 70" and
        // n = 7 gives "100 80 70". DATE and HEURE stay as FillNewRecord left them.
        const std::string fields = std::to_string(100 + n % 7) + " 80 70";
        image.replace(1, fields.size(), fields);
        other.StoreNewRecord(image.data());
      }
      return 0;
    });
    return writer.Wait();
  }

  // Members are destroyed in reverse order, so the table object goes before the folder that holds
  // its files.
  TempDir dir_;
  std::unique_ptr<TDbfFile> table_;
};

// The same expression is tried twice: without the last argument it must be refused and leave no
// trace, and with that argument set to true it must give a tag of key type D.
TEST_F(TableIndexTest, ADateTagOnlyByTheExplicitCall) {
  TDbfFile& table = CreateReadings();
  try {
    dbf::IndexesOf(table).AttachIndex("DATE", "DATE", {db::ixExpression}, false);
    FAIL() << "a bare date expression made a tag";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), MsgInvalidIndexType);
  }
  // The MDX file this call made is gone again, and the table names none.
  EXPECT_EQ(dbf::IndexesOf(table).MdxFile(), nullptr);
  EXPECT_TRUE(dbf::IndexesOf(table).IndexFiles().empty());
  EXPECT_FALSE(platform::Env::Default().FileExists(Path("Tensimar.mdx")));
  // Byte 28 of the table header flags a production index. It must still be 0 after the refused
  // call and becomes 1 once the tag exists.
  EXPECT_EQ(table.Header()[28], 0);

  dbf::IndexesOf(table).AttachIndex("DATE", "DATE", {db::ixExpression}, false, true);
  ASSERT_NE(dbf::IndexesOf(table).MdxFile(), nullptr);
  EXPECT_EQ(dbf::IndexesOf(table).MdxFile()->KeyType(), 'D');
  EXPECT_EQ(table.Header()[28], 1);
  // The lookup by tag name ignores case and leads to the MDX file that holds the tag.
  EXPECT_EQ(dbf::IndexesOf(table).FindIndexFile("date"), dbf::IndexesOf(table).MdxFile());
}

TEST_F(TableIndexTest, TheReadingsTableOpensWithItsTagAndKeepsItRight) {
  dbf::IndexesOf(CreateReadings()).AttachIndex("DATE", "DATE", {db::ixExpression}, false, true);
  table_->Close();
  // The bytes are taken after Close, so they are the finished file. Comparing them after the
  // second AttachIndex shows that finding an existing tag writes nothing.
  const std::string mdx = ReadFileBytes(Path("Tensimar.mdx"));
  TDbfFile& table = Reopen(smSharedOpen);
  ASSERT_NE(dbf::IndexesOf(table).MdxFile(), nullptr);
  EXPECT_EQ(dbf::IndexesOf(table).MdxFile()->TagIndexOf("DATE"), 0);
  // Attaching the existing tag creates nothing.
  dbf::IndexesOf(table).AttachIndex("DATE", "DATE", {db::ixExpression}, false);
  EXPECT_EQ(ReadFileBytes(Path("Tensimar.mdx")), mdx);

  // The four dates are out of order on purpose. The blank date of record 3 sorts first, then
  // 20231224, 20240101 and 20240305, which gives 3, 2, 4, 1.
  EXPECT_EQ(Append(120, "20240305"), 1);
  EXPECT_EQ(Append(130, "20231224"), 2);
  EXPECT_EQ(Append(125, ""), 3);
  EXPECT_EQ(Append(140, "20240101"), 4);
  TIndexFile& index = *dbf::IndexesOf(table).MdxFile();
  EXPECT_EQ(Walk(index, "DATE"), (std::vector<int>{3, 2, 4, 1}));
  // An edit moves record 1 first; a deletion keeps the entry of a normal tag.
  std::vector<char> buffer(static_cast<size_t>(table.RecordSize()));
  // Record 1 changes from 20240305 to 20200101 and so moves to just behind the blank date. The new
  // image is built whole by Reading; the buffer merely receives the old record.
  table.EditRecord(1, buffer.data());
  std::string edited = Reading(120, "20200101");
  table.PostRecord(1, edited.data());
  EXPECT_EQ(Walk(index, "DATE"), (std::vector<int>{3, 1, 2, 4}));
  table.EditRecord(2, buffer.data());
  buffer[0] = '*';
  // The flag is set in the image first, then the indexes are told of the deletion, and the record
  // is posted last.
  table.NotifyRecordDeleted(2, buffer.data());
  table.PostRecord(2, buffer.data());
  EXPECT_EQ(Walk(index, "DATE"), (std::vector<int>{3, 1, 2, 4}));
  table.Close();
  // What another open reads.
  EXPECT_EQ(Walk(*dbf::IndexesOf(Reopen(smReadOnly)).MdxFile(), "DATE"),
            (std::vector<int>{3, 1, 2, 4}));
}

TEST_F(TableIndexTest, AttachIndexCreatesFillsAndRecreates) {
  TDbfFile& table = CreateReadings();
  // The keys 150, 110 and 130 belong to records 1, 2 and 3, so ascending order is 2, 3, 1 and
  // descending order 1, 3, 2.
  for (int pas : {150, 110, 130})
    Append(pas, "20240101");
  // The records are there before the tag, so AttachIndex has to fill it from the table. The
  // expression is given in lower case and is expected back in upper case.
  dbf::IndexesOf(table).AttachIndex("PAS", "pas", {}, false);
  TIndexFile& index = *dbf::IndexesOf(table).MdxFile();
  EXPECT_EQ(index.TagExpression(), "PAS");
  EXPECT_EQ(Walk(index, "PAS"), (std::vector<int>{2, 3, 1}));
  dbf::IndexesOf(table).AttachIndex("WHEN", "DTOS(DATE)+HEURE", {db::ixDescending}, false);
  EXPECT_EQ(index.TagCount(), 2);
  // create true makes the tag afresh, in its new order.
  dbf::IndexesOf(table).AttachIndex("PAS", "PAS", {db::ixDescending}, true);
  // The count stays at 2: the tag made afresh takes the place of the old one and does not join it.
  EXPECT_EQ(index.TagCount(), 2);
  EXPECT_EQ(Walk(index, "PAS"), (std::vector<int>{1, 3, 2}));
  // An NDX file is made beside the table and does not flag a production index.
  table.Header()[28] = 0;
  dbf::IndexesOf(table).AttachIndex(Path("pas.ndx"), "PAS", {}, false);
  ASSERT_NE(dbf::IndexesOf(table).FindIndexFile(Path("pas.ndx")), nullptr);
  EXPECT_EQ(Walk(*dbf::IndexesOf(table).FindIndexFile(Path("pas.ndx")), ""),
            (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(table.Header()[28], 0);
}

// Both tags are built on PAS but differ in ixPrimary, so one refill over a deleted record shows
// both rules side by side. Record 2, with key 110, stays in PAS and is missing from UNIQ.
TEST_F(TableIndexTest, RefillingLeavesDeletedRecordsOutOfDistinctTagsOnly) {
  TDbfFile& table = CreateReadings();
  dbf::IndexesOf(table).AttachIndex("PAS", "PAS", {}, false);
  dbf::IndexesOf(table).AttachIndex("UNIQ", "PAS", {db::ixPrimary}, false);
  for (int pas : {150, 110, 130})
    Append(pas, "20240101");
  std::vector<char> buffer(static_cast<size_t>(table.RecordSize()));
  table.EditRecord(2, buffer.data());
  buffer[0] = '*';
  table.NotifyRecordDeleted(2, buffer.data());
  table.PostRecord(2, buffer.data());
  TIndexFile& index = *dbf::IndexesOf(table).MdxFile();
  dbf::IndexesOf(table).FillIndexTag(index, "");
  EXPECT_EQ(Walk(index, "PAS"), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(Walk(index, "UNIQ"), (std::vector<int>{3, 1}));
}

TEST_F(TableIndexTest, AFillThatViolatesADistinctTagTakesTheTagAway) {
  TDbfFile& table = CreateReadings();
  dbf::IndexesOf(table).AttachIndex("PAS", "PAS", {}, false);
  // Two records share the key 150, which an ordinary tag accepts. The distinct tags tried next
  // meet the second 150 while they are being filled.
  for (int pas : {150, 150})
    Append(pas, "20240101");
  EXPECT_THROW(dbf::IndexesOf(table).AttachIndex("UNIQ", "PAS", {db::ixPrimary}, false), EDbfError);
  // An index of -1 means that the file has no such tag. The PAS tag made earlier must survive the
  // failed fill, hence the count of 1.
  EXPECT_EQ(dbf::IndexesOf(table).MdxFile()->TagIndexOf("UNIQ"), -1);
  EXPECT_EQ(dbf::IndexesOf(table).MdxFile()->TagCount(), 1);
  // A violating NDX file is deleted altogether.
  EXPECT_THROW(dbf::IndexesOf(table).AttachIndex(Path("uniq.ndx"), "PAS", {db::ixPrimary}, false),
               EDbfError);
  EXPECT_EQ(dbf::IndexesOf(table).FindIndexFile(Path("uniq.ndx")), nullptr);
  EXPECT_FALSE(platform::Env::Default().FileExists(Path("uniq.ndx")));
}

// The table header still announces a production index whose file has been removed. Without a
// handler the open drops the link and the flag on disk becomes 0; with a handler that answers
// false the flag stays 1 and the table reports ForceClose.
TEST_F(TableIndexTest, AMissingProductionFile) {
  struct Case {
    bool handler, delete_link;
    bool force_close;
    int flag_after;
  };
  // In the first case delete_link has no effect, because no handler is installed to pass it on.
  for (const Case& c : std::vector<Case>{{false, true, false, 0}, {true, false, true, 1}}) {
    SCOPED_TRACE(c.handler);
    dbf::IndexesOf(CreateReadings()).AttachIndex("PAS", "PAS", {}, false);
    table_->Close();
    std::remove(Path("Tensimar.mdx").c_str());
    table_ = std::make_unique<TDbfFile>();
    table_->SetFileName(Path("Tensimar.dbf"));
    table_->SetMode(smExclusiveOpen);
    // The handler answers through its reference parameter, which hides the member of the same
    // name, so the case's value is reached as c.delete_link. It must be installed before Open,
    // where the missing file is noticed.
    if (c.handler)
      table_->SetOnIndexMissing([&](bool& delete_link) { delete_link = c.delete_link; });
    dbf::IndexesOf(*table_);
    table_->Open();
    EXPECT_EQ(dbf::IndexesOf(*table_).MdxFile(), nullptr);
    EXPECT_EQ(table_->ForceClose(), c.force_close);
    table_->Close();
    // The flag is read from the file after Close, so it is the state the next open would find.
    EXPECT_EQ(ReadFileBytes(Path("Tensimar.dbf"))[28], c.flag_after);
    // The object is dropped here because the next case creates the table again under the same name
    // with exclusive access.
    table_.reset();
  }
}

TEST_F(TableIndexTest, ASharedTableAloneTakesExclusiveAccessForANewTag) {
  dbf::IndexesOf(CreateReadings()).AttachIndex("PAS", "PAS", {}, false);
  for (int pas : {150, 110})
    Append(pas, "20240101");
  table_->Close();
  TDbfFile& table = Reopen(smSharedOpen);
  dbf::IndexesOf(table).AttachIndex("WHEN", "DTOS(DATE)+HEURE", {}, false);
  // The exclusive access was taken for the time of the call alone: table and index must both be
  // back in shared mode when it returns.
  EXPECT_TRUE(table.SharedAccess());
  EXPECT_TRUE(dbf::IndexesOf(table).MdxFile()->SharedAccess());
  // Both records have the same date and time, so their order comes from the fill, which passes
  // record 1 first. The record of 20000101 appended next goes ahead of both.
  EXPECT_EQ(Walk(*dbf::IndexesOf(table).MdxFile(), "WHEN"), (std::vector<int>{1, 2}));
  Append(120, "20000101");
  EXPECT_EQ(Walk(*dbf::IndexesOf(table).MdxFile(), "WHEN"), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(Walk(*dbf::IndexesOf(table).MdxFile(), "PAS"), (std::vector<int>{2, 3, 1}));
}

TEST_F(TableIndexTest, NoTagIsMadeWhileAnotherProcessHasTheTable) {
  dbf::IndexesOf(CreateReadings()).AttachIndex("PAS", "PAS", {}, false);
  table_->Close();
  const std::string path = Path("Tensimar.dbf");
  // The child keeps the table open between its 'o' and the parent's 'q'. Waiting for the 'o' makes
  // certain that the table is shared before the parent tries to add a tag.
  ChildProcess holder([&path](Channel& channel) {
    TDbfFile other;
    other.SetFileName(path);
    other.SetMode(smSharedOpen);
    dbf::IndexesOf(other);
    other.Open();
    channel.Send('o');
    channel.Receive();
    return 0;
  });
  ASSERT_EQ(holder.Pipes().Receive(), 'o');
  TDbfFile& table = Reopen(smSharedOpen);
  try {
    dbf::IndexesOf(table).AttachIndex("WHEN", "DTOS(DATE)", {}, false);
    FAIL() << "a tag was made while the table was shared";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), MsgExclusiveRequired);
  }
  // The refused call must leave the file with its one tag and the table in the shared mode it was
  // opened in.
  EXPECT_EQ(dbf::IndexesOf(table).MdxFile()->TagCount(), 1);
  EXPECT_TRUE(table.SharedAccess());
  holder.Pipes().Send('q');
  EXPECT_EQ(holder.Wait(), 0);
}

// An index file opened exclusively keeps the pages it read and wrote; once the
// exclusive access ends, another process may change them, and the next exclusive
// access reads each page as that process left it in the file.
TEST_F(TableIndexTest, ExclusiveAccessAgainReadsWhatAnotherProcessWroteMeanwhile) {
  const std::string ndx = Path("pas.ndx");
  dbf::IndexesOf(CreateReadings()).AttachIndex(ndx, "PAS", {}, false);
  // The keys run from 100 to 149, six records to a key, which fills enough pages for the other
  // process to change some of them.
  for (int n = 1; n <= 300; ++n)
    Append(100 + n % 50, "20240101");
  table_->Close();
  TDbfFile& table = Reopen(smSharedOpen);
  dbf::IndexesOf(table).AttachIndex(ndx, "", {}, false);
  TIndexFile& index = *dbf::IndexesOf(table).FindIndexFile(ndx);
  const int pages = index.RecordCount();
  // The vector is indexed by page number. Page 0, the header, is not read, so its element stays
  // empty.
  std::vector<std::string> kept(static_cast<size_t>(pages));
  const auto read_pages = [&] {
    for (int page = 1; page + 1 <= pages; ++page) {
      kept[static_cast<size_t>(page)].assign(static_cast<size_t>(index.RecordSize()), '\0');
      // An ASSERT inside a lambda returns from the lambda, not from the test, and needs the lambda
      // to return void.
      ASSERT_EQ(index.ReadRecord(page, kept[static_cast<size_t>(page)].data()), index.RecordSize());
    }
  };
  table.AcquireExclusive();
  ASSERT_FALSE(index.SharedAccess());
  read_pages();
  // This copy must be taken before the second read, because read_pages overwrites the same vector.
  const std::vector<std::string> before = kept;
  // The access has to be given up before the child starts, since the child opens the same table
  // and index in shared mode.
  table.ReleaseExclusive();

  ASSERT_EQ(AppendFromAnotherProcess(300, ndx), 0);

  table.AcquireExclusive();
  ASSERT_FALSE(index.SharedAccess());
  read_pages();
  const std::string file = ReadFileBytes(ndx);
  for (int page = 1; page + 1 <= pages; ++page) {
    // NDX pages are 512 bytes long and page n starts at n * 512. The length compared is the one
    // ReadRecord delivered for page 1.
    const std::string in_file = file.substr(static_cast<size_t>(page) * 512, kept[1].size());
    EXPECT_EQ(kept[static_cast<size_t>(page)], in_file) << "page " << page;
  }
  // Without a changed page the comparison above would also pass with pages kept from the first
  // access, so the test would prove nothing.
  EXPECT_NE(kept, before) << "the other process changed no page read before";
  table.ReleaseExclusive();
}

// The pages a tag's walk holds while shared may be stale by the time the open takes
// exclusive access: another process may have split them meanwhile.
TEST_F(TableIndexTest, AWalkInExclusiveAccessSeesWhatAnotherProcessWroteWhileShared) {
  dbf::IndexesOf(CreateReadings()).AttachIndex("PAS", "PAS", {}, false);
  for (int n = 1; n <= 300; ++n)
    Append(100 + n % 50, "20240101");
  table_->Close();
  TDbfFile& table = Reopen(smSharedOpen);
  TIndexFile& index = *dbf::IndexesOf(table).MdxFile();
  // Besides checking the count, this walk loads pages into the tag's position while the access is
  // shared. Those are the pages that must not be reused below.
  ASSERT_EQ(Walk(index, "PAS").size(), 300u);

  ASSERT_EQ(AppendFromAnotherProcess(300), 0);

  table.AcquireExclusive();
  ASSERT_FALSE(index.SharedAccess());
  // A walk over the old pages could miss entries the child added; the full count is 300 from each
  // process.
  EXPECT_EQ(Walk(index, "PAS").size(), 600u);
  table.ReleaseExclusive();
}

}  // namespace
}  // namespace dbf
