// Data sources and links following a dataset: the notices of each operation (data
// change with its field, record change, state change, active change, layout
// change, check browse mode, update data), DisableControls, the window of buffered
// records a link sees, circular links and the order of destruction.

#include "dataset/datasource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dataset/db_messages.h"
#include "platform/sysutils.h"
#include "support/error_text.h"
#include "support/memory_dataset.h"
#include "support/readings.h"

namespace dataset_test {
namespace {

// Drives a dataset through its operations and checks what an attached source and its links are
// told, in which order and how often. RecordingLink and the handlers set by RecordSource write
// into one shared log, so the relative order of link notices and source events can be compared as
// a plain list. Most tests clear the log once the setup is done, act, and then compare. The
// readings come from Table, whose PAS values reveal which record is being shown. The later tests
// cover refused circular links, sources and links that stay out, and destruction in different
// orders.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

using db::TDataSet;

const char* StateName(db::TDataSetState state) {
  // Indexed by the state's numeric value, so the names must keep the enumeration's order; a state
  // beyond the eighth name would read past the array.
  static const char* const kNames[] = {"inactive", "browse", "edit",   "insert",
                                       "setkey",   "calc",   "filter", "newvalue"};
  return kNames[state];
}

using Log = std::vector<std::string>;

// A link that writes down every notice it gets.
class RecordingLink : public db::TDataLink {
 public:
  // log_ is bound before the body runs, so a notice sent while attaching can already be written.
  // The buffer count is set first, so that the link has its window size when the source gets to
  // know it.
  RecordingLink(db::TDataSource& source, Log& log, int buffers = 1) : log_(log) {
    SetBufferCount(buffers);
    SetDataSource(&source);
  }

 protected:
  void ActiveChanged() override { log_.push_back("link active " + std::to_string(Active())); }
  void CheckBrowseMode() override { log_.push_back("link check"); }
  void DataSetChanged() override { log_.push_back("link changed"); }
  void DataSetScrolled(int distance) override {
    log_.push_back("link scrolled " + std::to_string(distance));
  }
  void EditingChanged() override { log_.push_back("link editing " + std::to_string(Editing())); }
  void LayoutChanged() override { log_.push_back("link layout"); }
  void RecordChanged(db::TField* field) override {
    // A null field means that the notice concerns the record and no single field; it is logged as
    // "-", here and in RecordSource.
    log_.push_back("link record " + (field ? field->FieldName() : std::string("-")));
  }
  void UpdateData() override { log_.push_back("link update"); }

 private:
  Log& log_;
};

// The handlers keep a reference to the log, which therefore has to outlive the source or at least
// its last event.
void RecordSource(db::TDataSource& source, Log& log) {
  source.SetOnDataChange([&log](db::TDataSource&, db::TField* field) {
    log.push_back("data " + (field ? field->FieldName() : std::string("-")));
  });
  source.SetOnStateChange([&log](db::TDataSource& sender) {
    log.push_back(std::string("state ") + StateName(sender.State()));
  });
  source.SetOnUpdateData([&log](db::TDataSource&) { log.push_back("update data"); });
}

// Record n gets PAS 100 + n and PAD 60, so a PAS of 104 identifies the fourth record.
std::shared_ptr<MemoryTable> Table(int count) {
  auto table = MakeReadingsTable();
  std::vector<std::pair<int, int>> pressures;
  for (int i = 1; i <= count; ++i)
    pressures.push_back({100 + i, 60});
  AddReadings(table, pressures);
  return table;
}

class DataSourceTest : public ::testing::Test {
 protected:
  // The formats are shared by the whole program. Every test here starts from default-constructed
  // ones, which replace those the pinned environment set and undo changes left by an earlier test.
  void SetUp() override { platform::Formats() = platform::FormatSettings{}; }
};

TEST_F(DataSourceTest, TheReadingsWorkflowSendsItsNotices) {
  // Declared first and therefore destroyed last: the link and the source's handlers still refer to
  // it while the other objects go.
  Log log;
  ReadingsDataSet dataset(Table(2));
  db::TDataSource source;
  RecordSource(source, log);
  source.SetDataSet(&dataset);
  struct Step {
    const char* name;
    std::function<void()> action;
    Log notices;
  };
  // The steps run in order on one dataset and each starts where the one before stopped: the
  // inserted reading is posted before 101, Next then moves to 101, and Delete removes that one. In
  // the lists the link hears of a change before the source's own event for it. Post asks for
  // pending data first, so that what a control still holds can reach the record before it is
  // stored. Edit reports only the current record, whereas Insert and Cancel report a changed
  // dataset.
  const Step steps[] = {
      {"open", [&] { dataset.Open(); }, {"link active 1", "state browse", "data -"}},
      {"insert",
       [&] { dataset.Insert(); },
       {"link check", "link editing 1", "state insert", "link changed", "data -"}},
      {"date",
       [&] { dataset.FieldByName("DATE").SetAsString("05/03/2024"); },
       {"link record DATE", "data DATE"}},
      {"heure",
       [&] { dataset.FieldByName("HEURE").SetAsString("14:05:09"); },
       {"link record HEURE", "data HEURE"}},
      {"pas",
       [&] { dataset.FieldByName("PAS").SetAsInteger(120); },
       {"link record PAS", "data PAS"}},
      {"post",
       [&] { dataset.Post(); },
       {"link update", "update data", "link check", "link editing 0", "state browse",
        "link changed", "data -"}},
      {"refresh", [&] { dataset.Refresh(); }, {"link check", "link changed", "data -"}},
      {"edit",
       [&] { dataset.Edit(); },
       {"link check", "link editing 1", "state edit", "link record -", "data -"}},
      {"cancel",
       [&] { dataset.Cancel(); },
       {"link check", "link editing 0", "state browse", "link changed", "data -"}},
      {"next", [&] { dataset.Next(); }, {"link check", "link scrolled 1", "data -"}},
      {"delete", [&] { dataset.Delete(); }, {"link check", "link changed", "data -"}},
      {"close", [&] { dataset.Close(); }, {"link active 0", "state inactive"}},
  };
  RecordingLink link(source, log);
  // Drops whatever attaching the link logged, so that the first step is compared with its own
  // notices alone.
  log.clear();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    EXPECT_EQ(log, step.notices);
    // Without this the next step would be compared with the notices of this one as well.
    log.clear();
  }
}

TEST_F(DataSourceTest, DisabledControlsHearOneNoticeWhenEnabledAgain) {
  Log log;
  ReadingsDataSet dataset(Table(5));
  db::TDataSource source;
  RecordSource(source, log);
  source.SetDataSet(&dataset);
  dataset.Open();
  log.clear();
  struct Case {
    const char* name;
    std::function<void()> while_disabled;
    Log on_enable;
  };
  // The cases build on each other: the move ends on record 4, the edit starts there, and the post
  // finishes that edit. What arrives on enabling is the net change, not a replay. Closing and
  // opening again ends in the browse state it started from, so no state notice comes, just the
  // data change.
  const Case cases[] = {
      {"moves", [&] { dataset.MoveBy(3); }, {"data -"}},
      {"edit",
       [&] {
         dataset.Edit();
         dataset.FieldByName("PAS").SetAsInteger(1);
       },
       {"state edit", "data -"}},
      {"post", [&] { dataset.Post(); }, {"state browse", "data -"}},
      {"reopen",
       [&] {
         dataset.Close();
         dataset.Open();
       },
       {"data -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Disabling is counted. After two calls the first EnableControls leaves the controls disabled
    // and the log empty; the second one releases the notice.
    dataset.DisableControls();
    dataset.DisableControls();
    c.while_disabled();
    dataset.EnableControls();
    EXPECT_TRUE(dataset.ControlsDisabled());
    EXPECT_TRUE(log.empty());
    dataset.EnableControls();
    EXPECT_FALSE(dataset.ControlsDisabled());
    EXPECT_EQ(log, c.on_enable);
    log.clear();
  }
}

TEST_F(DataSourceTest, ALinkSeesAWindowOfBufferedRecordsAroundTheActiveOne) {
  Log log;
  ReadingsDataSet dataset(Table(6));
  db::TDataSource source;
  source.SetDataSet(&dataset);
  // Two links share the dataset, which keeps as many buffers as the more demanding one wants: 3
  // and 1 make 3.
  RecordingLink grid(source, log, 3);
  RecordingLink single(source, log, 1);
  dataset.Open();
  EXPECT_EQ(dataset.BufferCount(), 3);
  struct Step {
    const char* name;
    std::function<void()> move;
    int active;
    std::vector<int> window;
    const char* notice;
  };
  // Moves within the window change only the active row and scroll by 0. The third Next leaves row
  // 2 of 101 to 103, so the window shifts by one. From 106 in row 2, MoveBy(-3) aims at 103, one
  // above the top record 104: the window scrolls by -1 and row 0 becomes active. Last and SetRecNo
  // rebuild the window and so report a change instead of a distance.
  const Step steps[] = {
      {"open", [] {}, 0, {101, 102, 103}, nullptr},
      {"next", [&] { dataset.Next(); }, 1, {101, 102, 103}, "link scrolled 0"},
      {"next", [&] { dataset.Next(); }, 2, {101, 102, 103}, "link scrolled 0"},
      {"next", [&] { dataset.Next(); }, 2, {102, 103, 104}, "link scrolled 1"},
      {"last", [&] { dataset.Last(); }, 2, {104, 105, 106}, "link changed"},
      {"by -3", [&] { dataset.MoveBy(-3); }, 0, {103, 104, 105}, "link scrolled -1"},
      {"recno 1", [&] { dataset.SetRecNo(1); }, 0, {101, 102, 103}, "link changed"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    log.clear();
    step.move();
    EXPECT_EQ(grid.ActiveRecord(), step.active);
    EXPECT_EQ(grid.RecordCount(), 3);
    EXPECT_EQ(single.ActiveRecord(), 0);
    EXPECT_EQ(single.RecordCount(), 1);
    // The opening step runs no move after the log was cleared, so it has no notice to look for.
    // The others search the log instead of comparing it whole, because both links write into it.
    if (step.notice) {
      EXPECT_NE(std::find(log.begin(), log.end(), step.notice), log.end()) << step.notice;
    }
    std::vector<int> window;
    // Fields read from whichever row is active, so the loop activates the rows one by one to
    // collect the window. The saved row is put back to leave the position as it was.
    const int active = grid.ActiveRecord();
    for (int row = 0; row < grid.RecordCount(); ++row) {
      grid.SetActiveRecord(row);
      window.push_back(dataset.FieldByName("PAS").AsInteger());
    }
    grid.SetActiveRecord(active);
    EXPECT_EQ(window, step.window);
    EXPECT_EQ(single.RecordCount(), 1);
  }
  // The six records can fill a window of five. Shrinking to two must still keep the current
  // record, 101, where the last step left it.
  grid.SetBufferCount(5);
  EXPECT_EQ(dataset.BufferCount(), 5);
  EXPECT_EQ(grid.RecordCount(), 5);
  grid.SetBufferCount(2);
  EXPECT_EQ(dataset.BufferCount(), 2);
  EXPECT_EQ(dataset.FieldByName("PAS").AsInteger(), 101);
  EXPECT_EQ(grid.RecordCount(), 2);
}

TEST_F(DataSourceTest, FieldSettingsChangeTheLayout) {
  Log log;
  ReadingsDataSet dataset(Table(2));
  db::TDataSource source;
  RecordSource(source, log);
  source.SetDataSet(&dataset);
  RecordingLink link(source, log);
  dataset.FieldByName("PAP").SetVisible(false);  // closed: nobody to tell
  EXPECT_TRUE(log.empty());
  dataset.Open();
  log.clear();
  struct Case {
    const char* name;
    std::function<void(db::TField&)> change;
    Log notices;
  };
  // Visibility, label and width affect how columns are laid out and give a layout notice;
  // alignment gives a plain change. PAP was hidden before opening, so making it visible is a real
  // change.
  const Case cases[] = {
      {"visible", [](db::TField& f) { f.SetVisible(true); }, {"link layout", "data -"}},
      {"label",
       [](db::TField& f) { f.SetDisplayLabel("Différentielle"); },
       {"link layout", "data -"}},
      {"width", [](db::TField& f) { f.SetDisplayWidth(4); }, {"link layout", "data -"}},
      {"alignment",
       [](db::TField& f) { f.SetAlignment(db::taCenter); },
       {"link changed", "data -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(dataset.FieldByName("PAP"));
    EXPECT_EQ(log, c.notices);
    log.clear();
  }
}

TEST_F(DataSourceTest, AFewRecordsFillOnlyPartOfTheWindow) {
  Log log;
  ReadingsDataSet dataset(Table(2));
  db::TDataSource source;
  source.SetDataSet(&dataset);
  RecordingLink grid(source, log, 4);
  dataset.Open();
  EXPECT_EQ(grid.RecordCount(), 2);
  dataset.Append();
  // The new record takes a row before it is posted: two stored records and the blank one make 3,
  // with the blank one active in row 2, counted from 0.
  EXPECT_EQ(grid.RecordCount(), 3);
  EXPECT_EQ(grid.ActiveRecord(), 2);
  dataset.Cancel();
  EXPECT_EQ(grid.RecordCount(), 2);
  // Append had gone to the end, so cancelling returns to the last record, 102, and not to 101
  // where the dataset opened.
  EXPECT_EQ(dataset.FieldByName("PAS").AsInteger(), 102);
}

// A dataset that follows a master data source.
class DetailDataSet : public MemoryDataSet {
 public:
  using MemoryDataSet::MemoryDataSet;
  // Only stores the pointer and checks nothing, so a test can prepare a loop that is first noticed
  // when a source gets its dataset. The source has to outlive its use here.
  void SetMaster(db::TDataSource* source) { master_ = source; }
  db::TDataSource* DataSource() const override { return master_; }

 private:
  db::TDataSource* master_ = nullptr;
};

TEST_F(DataSourceTest, CircularLinksAreRefused) {
  DetailDataSet x(Table(1));
  DetailDataSet y(Table(1));
  db::TDataSource on_x;
  db::TDataSource on_y;
  on_x.SetDataSet(&x);
  y.SetMaster(&on_x);  // y follows x
  // Asks whether the source leads to this dataset. on_x shows x, so x is linked to it; y merely
  // has on_x as its master, which does not count in this direction.
  EXPECT_TRUE(y.IsLinkedTo(&on_x) == false);
  EXPECT_TRUE(x.IsLinkedTo(&on_x));
  x.SetMaster(&on_y);  // x would follow y, which follows x
  // The source's question runs the other way: y takes on_x as its master, and here that counts.
  EXPECT_TRUE(on_x.IsLinkedTo(&y));
  try {
    // Would close the loop y, on_x, x, on_y and back to y, round which notices could run without
    // end. The refusal has to leave on_y without a dataset, as checked below.
    on_y.SetDataSet(&y);
    FAIL() << "circular link accepted";
  } catch (const db::EDatabaseError& error) {
    EXPECT_EQ(db_test::Utf8(error.what()), db::kCircularDataLink);
  }
  EXPECT_EQ(on_y.DataSet(), nullptr);
}

TEST_F(DataSourceTest, DisabledSourcesAndReadOnlyLinksStayOut) {
  Log log;
  ReadingsDataSet dataset(Table(2));
  db::TDataSource source;
  RecordSource(source, log);
  source.SetDataSet(&dataset);
  RecordingLink link(source, log);
  source.SetEnabled(false);
  // The dataset works normally behind a disabled source, but the source reports itself inactive,
  // and neither it nor the link logs anything.
  dataset.Open();
  dataset.Next();
  EXPECT_EQ(source.State(), db::dsInactive);
  EXPECT_FALSE(link.Active());
  EXPECT_TRUE(log.empty());
  source.SetEnabled(true);
  // Enabling brings the listeners up to date as if the dataset had just opened; the Next made
  // meanwhile is not replayed.
  EXPECT_EQ(log, (Log{"link active 1", "state browse", "data -"}));

  link.SetReadOnly(true);
  // A read-only link and a source without AutoEdit both refuse to start editing. Each is tested
  // while the other would allow it, so one cannot hide the other.
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(dataset.State(), db::dsBrowse);
  link.SetReadOnly(false);
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  source.SetAutoEdit(true);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(dataset.State(), db::dsEdit);
}

TEST_F(DataSourceTest, WhicheverGoesFirstDetachesItself) {
  Log log;
  {
    auto dataset = std::make_unique<ReadingsDataSet>(Table(2));
    db::TDataSource source;
    RecordingLink link(source, log);
    source.SetDataSet(dataset.get());
    dataset->Open();
    // The dataset goes first: the source must drop its pointer to it and the link must turn
    // inactive.
    dataset.reset();
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
  }
  {
    ReadingsDataSet dataset(Table(2));
    auto source = std::make_unique<db::TDataSource>();
    source->SetDataSet(&dataset);
    RecordingLink link(*source, log, 3);
    dataset.Open();
    EXPECT_EQ(dataset.BufferCount(), 3);
    // The source goes first: the link forgets it, and without a link asking for 3 buffers the
    // dataset falls back to 1.
    source.reset();
    EXPECT_EQ(link.DataSource(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(dataset.BufferCount(), 1);
    // Has no expectation after it: the move just has to work without reaching the destroyed
    // source.
    dataset.Next();
  }
  {
    ReadingsDataSet dataset(Table(2));
    db::TDataSource source;
    source.SetDataSet(&dataset);
    dataset.Open();
    auto link = std::make_unique<RecordingLink>(source, log, 2);
    EXPECT_EQ(dataset.BufferCount(), 2);
    // The link goes first: its demand for 2 buffers goes with it, while the dataset stays open and
    // can still move.
    link.reset();
    EXPECT_EQ(dataset.BufferCount(), 1);
    dataset.Next();
    EXPECT_EQ(dataset.FieldByName("PAS").AsInteger(), 102);
  }
}

}  // namespace
}  // namespace dataset_test
