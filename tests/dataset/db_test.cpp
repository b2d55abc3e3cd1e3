// The record cycle of TDataSet over the in-memory dataset: navigation and the
// buffer ring, editing and its implicit posts, calculated fields on every fetch,
// bookmarks, events and their order, error events, state checks.

#include "dataset/db.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dataset/datasource.h"
#include "dataset/db_messages.h"
#include "platform/sysutils.h"
#include "support/error_text.h"
#include "support/memory_dataset.h"
#include "support/readings.h"

namespace dataset_test {
namespace {

// Exercises a dataset's record cycle on tables held in memory: moving, editing, posting,
// cancelling, deleting, and the events and errors that go with them. Table builds readings whose
// PAS gives their position, the test acts through a dataset, and StoredPas reads the table back
// separately to tell stored data from buffered data. WindowLink varies the number of buffers,
// since results must not depend on it. Many tests are tables of cases, run either on a fresh
// dataset per case or as steps on one dataset; in the second kind the order of the cases matters.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

using db::TDataSet;

// A link that asks for `count` buffers, as a grid showing that many rows does.
class WindowLink : public db::TDataLink {
 public:
  WindowLink(db::TDataSource& source, int count) {
    SetBufferCount(count);
    SetDataSource(&source);
  }
};

class DataSetTest : public ::testing::Test {
 protected:
  // Undoes the formats of the pinned environment and of earlier tests, because the settings are
  // shared by the whole program.
  void SetUp() override { platform::Formats() = platform::FormatSettings{}; }

  // A table of `count` readings with PAS 101, 102, ... and PAD 60.
  std::shared_ptr<MemoryTable> Table(int count) {
    auto table = MakeReadingsTable();
    std::vector<std::pair<int, int>> pressures;
    for (int i = 1; i <= count; ++i)
      pressures.push_back({100 + i, 60});
    AddReadings(table, pressures);
    return table;
  }

  // With the tables made by Table this also identifies the record: 103 is the third.
  static int Pas(const TDataSet& dataset) { return dataset.FieldByName("PAS").AsInteger(); }

  // Reads a copy of the table through a dataset of its own, so the result shows what was really
  // stored and neither moves the tested dataset nor depends on its buffers. An empty table gives
  // an empty list.
  static std::vector<int> StoredPas(const MemoryTable& table) {
    MemoryDataSet reader(std::make_shared<MemoryTable>(table));
    reader.Open();
    std::vector<int> values;
    for (; !reader.Eof(); reader.Next())
      values.push_back(Pas(reader));
    return values;
  }

  // Gives the text of the error the action raises, or "no error" when it ends normally, which is
  // what the retry case further down expects.
  static std::string ErrorOf(const std::function<void()>& action) {
    return db_test::ErrorOf(action);
  }
};

TEST_F(DataSetTest, NavigationKeepsRecNoBofAndEof) {
  struct Case {
    const char* name;
    int buffers;
    std::function<int(TDataSet&)> move;  // returns what the move returned (or 0)
    int moved;
    int pas;
    bool bof;
    bool eof;
  };
  // MoveBy returns how far it really got: MoveBy(9) from the first of five records gives 4 and
  // sets Eof, and MoveBy(-9) from the last gives -4 and sets Bof. Opening and First set Bof, Last
  // sets Eof. Moves that end inside the table leave both false.
  const Case cases[] = {
      {"open", 1, [](TDataSet&) { return 0; }, 0, 101, true, false},
      {"next", 1, [](TDataSet& d) { return d.MoveBy(1); }, 1, 102, false, false},
      {"by 3", 3, [](TDataSet& d) { return d.MoveBy(3); }, 3, 104, false, false},
      {"past end", 2, [](TDataSet& d) { return d.MoveBy(9); }, 4, 105, false, true},
      {"last", 1,
       [](TDataSet& d) {
         d.Last();
         return 0;
       },
       0, 105, false, true},
      {"last prior", 3,
       [](TDataSet& d) {
         d.Last();
         return d.MoveBy(-2);
       },
       -2, 103, false, false},
      {"before start", 2,
       [](TDataSet& d) {
         d.Last();
         return d.MoveBy(-9);
       },
       -4, 101, true, false},
      {"first", 4,
       [](TDataSet& d) {
         d.MoveBy(3);
         d.First();
         return 0;
       },
       0, 101, true, false},
      {"recno", 1,
       [](TDataSet& d) {
         d.SetRecNo(4);
         return 0;
       },
       0, 104, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingsDataSet dataset(Table(5));
    db::TDataSource source;
    source.SetDataSet(&dataset);
    // The window size differs between cases, from a single buffer to four of the five records, to
    // show that positions and flags do not depend on it.
    WindowLink link(source, c.buffers);
    dataset.Open();
    EXPECT_EQ(c.move(dataset), c.moved);
    EXPECT_EQ(Pas(dataset), c.pas);
    // PAS is 100 plus the record number, so the expected number follows from the expected value:
    // 104 is record 4.
    EXPECT_EQ(dataset.RecNo(), c.pas - 100);
    EXPECT_EQ(dataset.Bof(), c.bof);
    EXPECT_EQ(dataset.Eof(), c.eof);
    EXPECT_EQ(dataset.RecordCount(), 5);
  }
}

TEST_F(DataSetTest, EveryFetchedRecordGetsItsCalculatedFields) {
  // The first step does nothing, so that the fetch made by opening is checked too. The others
  // continue from wherever the previous one stopped.
  const std::function<void(TDataSet&)> steps[] = {
      [](TDataSet&) {},
      [](TDataSet& d) { d.Next(); },
      [](TDataSet& d) { d.Last(); },
      [](TDataSet& d) { d.MoveBy(-3); },
      [](TDataSet& d) { d.Refresh(); },
      [](TDataSet& d) { d.SetRecNo(2); },
      [](TDataSet& d) { d.First(); },
  };
  for (int buffers : {1, 3}) {
    SCOPED_TRACE(buffers);
    ReadingsDataSet dataset(Table(6));
    db::TDataSource source;
    source.SetDataSet(&dataset);
    WindowLink link(source, buffers);
    for (const auto& step : steps) {
      if (!dataset.Active()) dataset.Open();
      step(dataset);
      // Both counters run on over the steps. Equal totals mean one calculation for each record
      // read: fewer would leave stale values in a buffer, more would be wasted work.
      EXPECT_EQ(dataset.CalcRuns(), dataset.RecordsRead());
      EXPECT_EQ(dataset.FieldByName("PAP").AsInteger(), Pas(dataset) - 60);
      // PAD is 60 throughout, so PAM is (PAS + 120) / 3. Adding 1 before the integer division
      // rounds to the nearest: 221 / 3 is 73.67 for PAS 101, and 222 / 3 gives 74.
      EXPECT_EQ(dataset.FieldByName("PAM").AsInteger(), (Pas(dataset) + 120 + 1) / 3);
    }
  }
}

TEST_F(DataSetTest, EditingAFieldRecomputesTheCalculatedFields) {
  ReadingsDataSet dataset(Table(1));
  dataset.Open();
  dataset.Edit();
  struct Case {
    int pas, pad, pap, pam;
  };
  // Examples of the readings' derived values, rounding to the nearest integer.
  const Case cases[] = {{120, 80, 40, 93}, {121, 80, 41, 94}, {100, 100, 0, 100},
                        {10, 9, 1, 9},     {11, 9, 2, 10},    {0, -1, 1, -1}};
  // Setting a field recalculates at once, without a post. For 121 and 80, PAM is 281 / 3 = 93.67,
  // so 94; for 10 and 9 it is 28 / 3 = 9.33, so 9. The negative case, -2 / 3 = -0.67, must round
  // to -1, where truncation would give 0.
  for (const Case& c : cases) {
    dataset.FieldByName("PAS").SetAsInteger(c.pas);
    dataset.FieldByName("PAD").SetAsInteger(c.pad);
    EXPECT_EQ(dataset.FieldByName("PAP").AsInteger(), c.pap);
    EXPECT_EQ(dataset.FieldByName("PAM").AsInteger(), c.pam);
  }
  dataset.Cancel();
  // Cancelling has to bring back the calculated values as well as the stored ones: 101 and 60 give
  // 222 / 3 = 74.
  EXPECT_EQ(dataset.FieldByName("PAM").AsInteger(), (101 + 120 + 1) / 3);
}

TEST_F(DataSetTest, EditOnAnEmptyDatasetInserts) {
  ReadingsDataSet dataset(Table(0));
  dataset.Open();
  EXPECT_TRUE(dataset.IsEmpty());
  // There is no record to edit, so the dataset opens a new one and ends in the insert state.
  dataset.Edit();
  EXPECT_EQ(dataset.State(), db::dsInsert);
  EXPECT_EQ(dataset.FieldByName("PAP").AsInteger(), 0);  // no pressures yet
  dataset.FieldByName("PAS").SetAsString("130");
  dataset.Edit();  // already inserting: nothing happens
  EXPECT_EQ(dataset.State(), db::dsInsert);
  dataset.Post();
  EXPECT_EQ(StoredPas(dataset.Table()), std::vector<int>{130});
  EXPECT_EQ(dataset.RecordCount(), 1);
}

TEST_F(DataSetTest, MovingWhileEditingPostsAModifiedRecordAndCancelsAnUntouchedOne) {
  struct Case {
    const char* name;
    std::function<void(TDataSet&)> start;
    bool modify;
    std::function<void(TDataSet&)> move;
    std::vector<int> stored;
  };
  // Insert places the new record before the current one, which is 101 right after opening; Append
  // places it at the end. The expected lists differ accordingly.
  const auto edit = [](TDataSet& d) { d.Edit(); };
  const auto insert = [](TDataSet& d) { d.Insert(); };
  const auto append = [](TDataSet& d) { d.Append(); };
  // Leaving the record ends the edit first. If a field was set, the record is posted and 200
  // appears in the table; if not, it is cancelled and the three readings stay as they were.
  // Refresh, SetRecNo and CheckBrowseMode follow the same rule as the moves.
  const Case cases[] = {
      {"edit, next", edit, true, [](TDataSet& d) { d.Next(); }, {200, 102, 103}},
      {"edit, last", edit, true, [](TDataSet& d) { d.Last(); }, {200, 102, 103}},
      {"edit, refresh", edit, true, [](TDataSet& d) { d.Refresh(); }, {200, 102, 103}},
      {"edit, recno", edit, true, [](TDataSet& d) { d.SetRecNo(3); }, {200, 102, 103}},
      {"edit untouched", edit, false, [](TDataSet& d) { d.Next(); }, {101, 102, 103}},
      {"insert, next", insert, true, [](TDataSet& d) { d.Next(); }, {200, 101, 102, 103}},
      {"insert untouched", insert, false, [](TDataSet& d) { d.Next(); }, {101, 102, 103}},
      {"append, first", append, true, [](TDataSet& d) { d.First(); }, {101, 102, 103, 200}},
      {"append, check",
       append,
       true,
       [](TDataSet& d) { d.CheckBrowseMode(); },
       {101, 102, 103, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingsDataSet dataset(Table(3));
    dataset.Open();
    c.start(dataset);
    if (c.modify) dataset.FieldByName("PAS").SetAsInteger(200);
    c.move(dataset);
    EXPECT_EQ(dataset.State(), db::dsBrowse);
    EXPECT_EQ(StoredPas(dataset.Table()), c.stored);
    // An edit holds its record locked, so the lock must be gone whether the edit was posted or
    // cancelled; otherwise other datasets would stay shut out of that record.
    EXPECT_TRUE(dataset.Table().locks.empty());
  }
}

TEST_F(DataSetTest, InsertOpensABlankRecordAndCancelReturnsToTheRecordBefore) {
  // With one buffer the blank record takes the only place, while with four it shares the window
  // with its neighbours. Cancel and Post must behave alike in both.
  for (int buffers : {1, 4}) {
    SCOPED_TRACE(buffers);
    ReadingsDataSet dataset(Table(5));
    db::TDataSource source;
    source.SetDataSet(&dataset);
    WindowLink link(source, buffers);
    dataset.Open();
    // Moves to 103, the record that the insertion goes before and that Cancel must show again.
    dataset.MoveBy(2);
    dataset.Insert();
    EXPECT_TRUE(dataset.FieldByName("PAS").IsNull());
    EXPECT_EQ(dataset.RecordCount(), 5);  // nothing reached the table
    // The new record has no place in the table yet, so there is nothing a bookmark could refer to.
    EXPECT_TRUE(dataset.GetBookmark().empty());
    dataset.Cancel();
    EXPECT_EQ(Pas(dataset), 103);
    dataset.Insert();
    dataset.FieldByName("PAS").SetAsInteger(150);
    dataset.Post();
    EXPECT_EQ(Pas(dataset), 150);
    // The reading went in before 103, the record that was current when Insert was called. It stays
    // current after the post, so the Next below reaches 103 again.
    EXPECT_EQ(StoredPas(dataset.Table()), (std::vector<int>{101, 102, 150, 103, 104, 105}));
    dataset.Next();
    EXPECT_EQ(Pas(dataset), 103);
  }
}

TEST_F(DataSetTest, DeleteShowsTheNextRecordOrTheNewLast) {
  struct Case {
    int count;
    int recno;
    int pas_after;  // 0: empty
    std::vector<int> stored;
  };
  // Deleting 102 of three brings up 103, which takes its place. Deleting the last, 103, has no
  // follower and falls back to 102. Deleting the only record leaves the dataset empty.
  const Case cases[] = {{3, 2, 103, {101, 103}}, {3, 3, 102, {101, 102}}, {1, 1, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recno);
    ReadingsDataSet dataset(Table(c.count));
    dataset.Open();
    dataset.SetRecNo(c.recno);
    dataset.Delete();
    EXPECT_EQ(dataset.IsEmpty(), c.pas_after == 0);
    // An empty dataset has no current reading whose PAS could be compared.
    if (c.pas_after != 0) {
      EXPECT_EQ(Pas(dataset), c.pas_after);
    }
    EXPECT_EQ(StoredPas(dataset.Table()), c.stored);
  }
}

TEST_F(DataSetTest, DeleteWhileInsertingCancelsAndOnAnEmptyDatasetFails) {
  ReadingsDataSet dataset(Table(2));
  dataset.Open();
  dataset.Insert();
  // During an insertion this only gives up the new record; the two stored readings must survive.
  dataset.Delete();
  EXPECT_EQ(dataset.State(), db::dsBrowse);
  EXPECT_EQ(StoredPas(dataset.Table()), (std::vector<int>{101, 102}));

  ReadingsDataSet empty(Table(0));
  empty.Open();
  EXPECT_EQ(ErrorOf([&] { empty.Delete(); }), db::kDataSetEmpty);
}

TEST_F(DataSetTest, BookmarksFindTheirRecordAgain) {
  ReadingsDataSet dataset(Table(6));
  dataset.Open();
  dataset.SetRecNo(4);
  const db::TBookmark fourth = dataset.GetBookmark();
  // The bookmarks of this dataset are four bytes long, which is why the two-byte one further down
  // cannot match.
  ASSERT_EQ(fourth.size(), 4u);
  EXPECT_TRUE(dataset.BookmarkValid(fourth));
  dataset.First();
  const db::TBookmark first = dataset.GetBookmark();
  // Besides testing the jump, this makes the fourth record current, so that the Delete below
  // removes the very record the bookmark stands for.
  dataset.GotoBookmark(fourth);
  EXPECT_EQ(Pas(dataset), 104);
  // The sign follows the order of the records. An empty bookmark sorts after a real one, and two
  // empty ones are equal.
  EXPECT_EQ(dataset.CompareBookmarks(first, fourth), -1);
  EXPECT_EQ(dataset.CompareBookmarks(fourth, first), 1);
  EXPECT_EQ(dataset.CompareBookmarks(fourth, fourth), 0);
  EXPECT_EQ(dataset.CompareBookmarks(fourth, {}), -1);
  EXPECT_EQ(dataset.CompareBookmarks({}, fourth), 1);
  EXPECT_EQ(dataset.CompareBookmarks({}, {}), 0);

  dataset.Delete();
  EXPECT_FALSE(dataset.BookmarkValid(fourth));
  // A bookmark of a deleted record and one of the wrong length are refused with the same error.
  EXPECT_EQ(ErrorOf([&] { dataset.GotoBookmark(fourth); }), db::kRecordNotFound);
  EXPECT_EQ(ErrorOf([&] { dataset.GotoBookmark({1, 2}); }), db::kRecordNotFound);
}

TEST_F(DataSetTest, EventsComeInOrder) {
  struct Case {
    const char* name;
    std::function<void(TDataSet&)> action;
    std::vector<std::string> events;
  };
  // The lists fix the nesting too: an insertion scrolls inside its own pair of events, and
  // OnNewRecord comes before AfterInsert so that defaults are in place by then. Cancelling an edit
  // stays on the record and does not scroll, while cancelling an insertion goes back to another
  // record and does. A move out of a modified record finishes its post before the scroll begins.
  const Case cases[] = {
      {"open", [](TDataSet& d) { d.Open(); }, {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {"next", [](TDataSet& d) { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"insert",
       [](TDataSet& d) { d.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"edit", [](TDataSet& d) { d.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"post",
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("PAS").SetAsInteger(1);
         d.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
      {"cancel edit",
       [](TDataSet& d) {
         d.Edit();
         d.Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"cancel insert",
       [](TDataSet& d) {
         d.Append();
         d.Cancel();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
        "BeforeScroll", "AfterCancel", "AfterScroll"}},
      {"move posts",
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("PAS").SetAsInteger(1);
         d.Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"delete",
       [](TDataSet& d) { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"refresh", [](TDataSet& d) { d.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      {"close", [](TDataSet& d) { d.Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;  // outlives the dataset, which fires on closing
    ReadingsDataSet dataset(Table(3));
    // Opened before the handlers are set, so that the events of opening stay out of the other
    // cases' lists. The first case must start closed, as its action is the opening itself.
    if (std::string(c.name) != "open") dataset.Open();
    // Makes a handler that appends one event's name. The name is captured by value because the
    // handler outlives the call that made it; the list is captured by reference so that the
    // handlers share it.
    const auto record = [&events](const char* name) {
      return [&events, name](TDataSet&) { events.push_back(name); };
    };
    dataset.SetBeforeOpen(record("BeforeOpen"));
    dataset.SetAfterOpen(record("AfterOpen"));
    dataset.SetBeforeClose(record("BeforeClose"));
    dataset.SetAfterClose(record("AfterClose"));
    dataset.SetBeforeInsert(record("BeforeInsert"));
    dataset.SetAfterInsert(record("AfterInsert"));
    dataset.SetBeforeEdit(record("BeforeEdit"));
    dataset.SetAfterEdit(record("AfterEdit"));
    dataset.SetBeforePost(record("BeforePost"));
    dataset.SetAfterPost(record("AfterPost"));
    dataset.SetBeforeCancel(record("BeforeCancel"));
    dataset.SetAfterCancel(record("AfterCancel"));
    dataset.SetBeforeDelete(record("BeforeDelete"));
    dataset.SetAfterDelete(record("AfterDelete"));
    dataset.SetBeforeScroll(record("BeforeScroll"));
    dataset.SetAfterScroll(record("AfterScroll"));
    dataset.SetBeforeRefresh(record("BeforeRefresh"));
    dataset.SetAfterRefresh(record("AfterRefresh"));
    dataset.SetOnNewRecord(record("OnNewRecord"));
    c.action(dataset);
    // Compared while the dataset is still open in most cases; the events of closing it on
    // destruction come later and do not count.
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(DataSetTest, OnNewRecordFillsTheRecordWithoutModifyingIt) {
  ReadingsDataSet dataset(Table(1));
  dataset.SetOnNewRecord([](TDataSet& d) { d.FieldByName("POULS").SetAsInteger(80); });
  dataset.Open();
  dataset.Append();
  EXPECT_EQ(dataset.FieldByName("POULS").AsInteger(), 80);
  // Values set by OnNewRecord are defaults and do not count as a modification. The record becomes
  // modified with the first field set afterwards, as the next lines show.
  EXPECT_FALSE(dataset.Modified());
  dataset.FieldByName("PAS").SetAsInteger(99);
  EXPECT_TRUE(dataset.Modified());
  dataset.Post();
  EXPECT_EQ(StoredPas(dataset.Table()), (std::vector<int>{101, 99}));
}

TEST_F(DataSetTest, ErrorEventsChooseFailAbortOrRetry) {
  auto table = Table(2);
  // Makes the table refuse a second record with the same PAS, so posting another 101 fails as the
  // cases need.
  table->unique_column = "PAS";
  struct Case {
    db::TDataAction action;
    const char* error;
    db::TDataSetState state_after;
  };
  // Fail passes the original error on, abort raises the abort error instead, and both leave the
  // record in the insert state. Retry posts again and ends in browse.
  const Case cases[] = {
      {db::daFail, "Key violation.", db::dsInsert},
      {db::daAbort, db::kOperationAborted, db::dsInsert},
      {db::daRetry, "no error", db::dsBrowse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ReadingsDataSet dataset(table);
    int calls = 0;
    dataset.SetOnPostError([&](TDataSet& d, db::EDatabaseError& error, db::TDataAction& action) {
      ++calls;
      EXPECT_STREQ(error.what(), "Key violation.");
      action = c.action;
      // A retry needs its cause removed, or the same post would fail again and call this handler
      // once more. The first call sets 301, which is free, hence the single call expected below.
      if (action == db::daRetry) d.FieldByName("PAS").SetAsInteger(300 + calls);
    });
    dataset.Open();
    dataset.Append();
    dataset.FieldByName("PAS").SetAsInteger(101);
    EXPECT_EQ(ErrorOf([&] { dataset.Post(); }), c.error);
    EXPECT_EQ(dataset.State(), c.state_after);
    EXPECT_EQ(calls, 1);
  }
  // The three cases share the table. The failed and the aborted posts stored nothing, so just the
  // 301 of the retry joins the two first readings.
  EXPECT_EQ(StoredPas(*table), (std::vector<int>{101, 102, 301}));
}

TEST_F(DataSetTest, EditingARecordAnotherDatasetHoldsIsRefused) {
  auto table = Table(2);
  // Both datasets work on the same table object, so a lock taken through one is met by the other.
  ReadingsDataSet holder(table);
  ReadingsDataSet other(table);
  holder.Open();
  other.Open();
  holder.Edit();
  // Editing locks the record when it begins, not when it is posted, so the conflict shows at once
  // and leaves the second dataset browsing. Deleting needs the same lock.
  EXPECT_EQ(ErrorOf([&] { other.Edit(); }), "Record locked.");
  EXPECT_EQ(other.State(), db::dsBrowse);
  EXPECT_EQ(ErrorOf([&] { other.Delete(); }), "Record locked.");

  other.SetOnEditError([&](TDataSet&, db::EDatabaseError&, db::TDataAction& action) {
    holder.Cancel();  // the holder lets go; trying again succeeds
    action = db::daRetry;
  });
  // The first attempt fails, the handler frees the record and asks for a retry, and the second
  // attempt succeeds without an error reaching the caller.
  other.Edit();
  EXPECT_EQ(other.State(), db::dsEdit);
  other.Cancel();

  holder.Edit();
  other.SetOnDeleteError(
      [](TDataSet&, db::EDatabaseError&, db::TDataAction& action) { action = db::daAbort; });
  // The abort choice replaces the lock error with the abort exception, and the record stays in the
  // table.
  EXPECT_THROW(other.Delete(), db::EAbort);
  EXPECT_EQ(StoredPas(*table), (std::vector<int>{101, 102}));
}

TEST_F(DataSetTest, RefreshShowsWhatAnotherDatasetWrote) {
  auto table = Table(3);
  ReadingsDataSet viewer(table);
  ReadingsDataSet writer(table);
  viewer.Open();
  writer.Open();
  writer.Edit();
  writer.FieldByName("PAS").SetAsInteger(111);
  writer.Post();
  // The viewer goes on showing its buffered copy after the writer has posted; only a refresh reads
  // the table again.
  EXPECT_EQ(Pas(viewer), 101);
  viewer.Refresh();
  EXPECT_EQ(Pas(viewer), 111);
  // The fetch made by the refresh also recalculates: 111 - 60 = 51.
  EXPECT_EQ(viewer.FieldByName("PAP").AsInteger(), 51);
}

TEST_F(DataSetTest, OperationsCheckTheState) {
  ReadingsDataSet dataset(Table(2));
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* error;
  };
  // These actions run before the dataset is opened below. Even reading a field is refused then,
  // since there is no current record to read from.
  const Case closed[] = {
      {"first", [&] { dataset.First(); }, db::kDataSetClosed},
      {"next", [&] { dataset.Next(); }, db::kDataSetClosed},
      {"edit", [&] { dataset.Edit(); }, db::kDataSetClosed},
      {"insert", [&] { dataset.Insert(); }, db::kDataSetClosed},
      {"delete", [&] { dataset.Delete(); }, db::kDataSetClosed},
      {"refresh", [&] { dataset.Refresh(); }, db::kDataSetClosed},
      {"read", [&] { dataset.FieldByName("PAS").AsInteger(); }, db::kDataSetClosed},
  };
  for (const Case& c : closed)
    EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;

  dataset.Open();
  // The dataset is open but not editing, so storing and writing are refused. Fields cannot be
  // added now either, because they are bound to the table when it opens.
  const Case open[] = {
      {"post", [&] { dataset.Post(); }, db::kNotEditing},
      {"write", [&] { dataset.FieldByName("PAS").SetAsInteger(1); }, db::kNotEditing},
      {"add field", [&] { dataset.Fields().Add<db::TIntegerField>("X"); }, db::kDataSetOpen},
      {"unknown field", [&] { dataset.FieldByName("NOPE"); }, "Champ 'NOPE' introuvable"},
  };
  for (const Case& c : open)
    EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;

  // Read-only is switched on while the dataset is open and takes effect at once: starting an edit,
  // an insertion or a deletion is refused, and the readings stay as they were.
  dataset.SetReadOnly(true);
  const Case read_only[] = {
      {"edit", [&] { dataset.Edit(); }, db::kDataSetReadOnly},
      {"insert", [&] { dataset.Insert(); }, db::kDataSetReadOnly},
      {"append", [&] { dataset.Append(); }, db::kDataSetReadOnly},
      {"delete", [&] { dataset.Delete(); }, db::kDataSetReadOnly},
  };
  for (const Case& c : read_only)
    EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;
  EXPECT_FALSE(dataset.FieldByName("PAS").CanModify());
  EXPECT_EQ(StoredPas(dataset.Table()), (std::vector<int>{101, 102}));
}

TEST_F(DataSetTest, RequiredFieldsAreCheckedOnPost) {
  // The last value of the first column makes it required, and the field created at opening takes
  // that over.
  auto table = std::make_shared<MemoryTable>(
      std::vector<ColumnSpec>{{"NOM", db::ftString, 10, true}, {"AGE", db::ftSmallint}});
  MemoryDataSet dataset(table);
  dataset.Open();
  EXPECT_TRUE(dataset.FieldByName("NOM").Required());
  dataset.Append();
  dataset.FieldByName("AGE").SetAsInteger(40);
  // The check happens while posting, and the failure keeps the insert state, so the missing value
  // can be filled in and the same record posted again.
  EXPECT_EQ(ErrorOf([&] { dataset.Post(); }), "Le champ 'NOM' doit avoir une valeur");
  EXPECT_EQ(dataset.State(), db::dsInsert);
  dataset.FieldByName("NOM").SetAsString("Durand");
  dataset.Post();
  EXPECT_EQ(dataset.RecordCount(), 1);
}

TEST_F(DataSetTest, FieldsAreBoundToTheirDefinitionsAtOpen) {
  struct Case {
    const char* name;
    std::function<void(TDataSet&)> add;
    const char* error;
  };
  // Each case adds one field that does not fit the table: a float field on a smallint column, a
  // name the table has no column for, and a string field left at its default size of 20 on a
  // column of 8.
  const Case cases[] = {
      {"type", [](TDataSet& d) { d.Fields().Add<db::TFloatField>("PAS"); },
       "Type inadéquat pour le champ 'PAS', attendu : Float actuel : SmallInt"},
      {"missing", [](TDataSet& d) { d.Fields().Add<db::TSmallintField>("PAP"); },
       "Champ 'PAP' introuvable"},
      {"size", [](TDataSet& d) { d.Fields().Add<db::TStringField>("HEURE"); },
       "Taille inadéquate pour le champ 'HEURE', attendue : 20 actuelle : 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataSet dataset(Table(1));
    c.add(dataset);
    EXPECT_EQ(ErrorOf([&] { dataset.Open(); }), c.error);
    // A mismatch stops the opening altogether, so the dataset stays closed.
    EXPECT_FALSE(dataset.Active());
    EXPECT_EQ(dataset.FieldCount(), 1);  // persistent fields stay
  }

  // Without persistent fields, opening creates a field per column, here five, and closing removes
  // them again.
  MemoryDataSet defaults(Table(1));
  defaults.Open();
  EXPECT_TRUE(defaults.DefaultFields());
  ASSERT_EQ(defaults.FieldCount(), 5);
  EXPECT_EQ(defaults.Fields()[4].DataType(), db::ftString);
  EXPECT_EQ(defaults.Fields()[4].Size(), 8);
  // Names are found regardless of case, and field numbers count from 1, so the fifth field has
  // number 5.
  EXPECT_EQ(defaults.FieldByName("heure").FieldNo(), 5);
  defaults.Close();
  EXPECT_EQ(defaults.FieldCount(), 0);

  ReadingsDataSet persistent(Table(1));
  persistent.Open();
  EXPECT_FALSE(persistent.DefaultFields());
  // A calculated field has no column behind it, which the number -1 shows.
  EXPECT_EQ(persistent.FieldByName("PAP").FieldNo(), -1);
  EXPECT_EQ(persistent.FieldByName("PAM").Offset(), 3);  // after PAP's presence byte and value
  persistent.Close();
  // Persistent fields survive closing: the five data fields and the two calculated ones.
  EXPECT_EQ(persistent.FieldCount(), 7);
}

TEST_F(DataSetTest, DefinitionsCanBeMadeFromThePersistentDataFields) {
  ReadingsDataSet dataset(Table(0));
  dataset.InitFieldDefsFromFields();
  EXPECT_EQ(dataset.DefinitionChanges(), 1);  // one notice for the whole bracket
  db::TFieldDefs& defs = dataset.FieldDefs();
  ASSERT_EQ(defs.Count(), 5);  // PAP and PAM are calculated
  EXPECT_EQ(defs[2].Name(), "POULS");
  EXPECT_EQ(defs[4].DataType(), db::ftString);
  EXPECT_EQ(defs[4].Size(), 8);
  EXPECT_EQ(defs[4].FieldNo(), 5);
  EXPECT_EQ(defs.Find("heure").Name(), "HEURE");
  // The refused duplicate counts as no change: the counter checked below reaches 2 through the
  // addition of PAP alone. PAP can be added because the calculated fields were left out of the
  // definitions.
  EXPECT_EQ(ErrorOf([&] { defs.Add("PAS", db::ftSmallint); }), "Nom de champ 'PAS' en double");
  defs.Add("PAP", db::ftSmallint);
  EXPECT_EQ(dataset.DefinitionChanges(), 2);
}

TEST_F(DataSetTest, AppendAndInsertRecordStoreTheirValues) {
  ReadingsDataSet dataset(Table(2));
  dataset.Open();
  dataset.Next();
  // The values go to the fields in order, PAS then PAD, and the record is posted in the same call.
  // It lands before 102, the current reading after Next, and PAP becomes 150 - 90 = 60.
  dataset.InsertRecord({db::Variant(150), db::Variant(90)});
  EXPECT_EQ(Pas(dataset), 150);
  EXPECT_EQ(dataset.FieldByName("PAP").AsInteger(), 60);
  // Appending ignores the current position and stores at the end, as the final list shows. One
  // value is enough; it goes to PAS.
  dataset.AppendRecord({db::Variant(160)});
  EXPECT_EQ(Pas(dataset), 160);
  EXPECT_EQ(dataset.State(), db::dsBrowse);
  EXPECT_EQ(StoredPas(dataset.Table()), (std::vector<int>{101, 150, 102, 160}));
}

TEST_F(DataSetTest, FilteredRecordsAreSkippedAndReadInTheFilterState) {
  ReadingsDataSet dataset(Table(6));
  std::vector<db::TDataSetState> states;
  // While the handler runs, the fields show the record being judged and the state is the filter
  // state. accept decides whether the record is seen; here the even PAS values are kept, three of
  // six.
  dataset.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    states.push_back(d.State());
    accept = d.FieldByName("PAS").AsInteger() % 2 == 0;
  });
  dataset.SetFiltered(true);
  dataset.Open();
  std::vector<int> seen;
  for (; !dataset.Eof(); dataset.Next())
    seen.push_back(Pas(dataset));
  EXPECT_EQ(seen, (std::vector<int>{102, 104, 106}));
  // Without this the loop below would pass even if the handler had never run.
  ASSERT_FALSE(states.empty());
  for (db::TDataSetState state : states)
    EXPECT_EQ(state, db::dsFilter);
  EXPECT_EQ(dataset.State(), db::dsBrowse);
}

TEST_F(DataSetTest, LookupFieldsTakeTheirValueFromAnotherDataset) {
  auto names = std::make_shared<MemoryTable>(
      std::vector<ColumnSpec>{{"POULS", db::ftSmallint}, {"LIBELLE", db::ftString, 12}});
  MemoryDataSet lookup(names);
  lookup.Open();
  // The single entry pairs 70 with "calme". The reading's POULS has to find it for the lookup
  // field to show that text.
  lookup.AppendRecord({db::Variant(70), db::Variant("calme")});
  ReadingsDataSet dataset(Table(1));
  // The lookup field is set up completely before the dataset opens: the key field of the readings,
  // its counterpart in the other dataset, and the field that supplies the text.
  auto& label = dataset.Fields().Add<db::TStringField>("ETAT", db::fkLookup);
  label.SetSize(12);
  label.SetLookupDataSet(&lookup);
  label.SetKeyFields("POULS");
  label.SetLookupKeyFields("POULS");
  label.SetLookupResultField("LIBELLE");
  dataset.Open();
  EXPECT_EQ(label.AsString(), "calme");
  // A key without a match gives a null value and no error.
  EXPECT_EQ(lookup.Lookup("POULS", db::Variant(71), "LIBELLE").IsNull(), true);
}

TEST_F(DataSetTest, LocateMovesToTheFirstMatch) {
  ReadingsDataSet dataset(Table(4));
  dataset.Open();
  EXPECT_TRUE(dataset.Locate("PAS", db::Variant(103), {}));
  EXPECT_EQ(dataset.RecNo(), 3);
  // A search without a match returns false and leaves the current record alone, which the check of
  // record 3 below confirms.
  EXPECT_FALSE(dataset.Locate("PAS", db::Variant(999), {}));
  EXPECT_FALSE(dataset.FindFirst());  // this dataset has no filter to search with
  EXPECT_FALSE(dataset.Found());
  EXPECT_EQ(dataset.RecNo(), 3);
  // Several key fields are separated by semicolons and matched in the order of the values. The
  // match, record 1, lies before the current record 3, so the search does not just run forward
  // from the current position.
  EXPECT_TRUE(dataset.Locate("PAS;PAD", db::VarArrayOf({101, 60}), {}));
  EXPECT_EQ(dataset.RecNo(), 1);
}

}  // namespace
}  // namespace dataset_test
