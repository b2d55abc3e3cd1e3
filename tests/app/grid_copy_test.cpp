// The readings grid's copy to the clipboard over real readings tables: the exact
// bytes of the text, the grid's checks in their order, the record that stays
// current, and errors turned into the copy's own message.
#include "app/grid_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/support/recorders.h"
#include "common/french_platform.h"
#include "common/readings_dbf1.h"
#include "common/readings_folder.h"
#include "platform/codepage.h"

namespace {

using app_test::RecordingClipboard;

using test_support::ReadingsFolder;

// The titles are parted by tabs and the line ends in CR LF, as the record lines do.
constexpr char kTitleLine[] = "Date\tHeure\tSystolique\tDiastolique\tPAP\tPouls\r\n";

[[maybe_unused]] ::testing::Environment* const kFrench =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// Holds one table, the data source over it and a clipboard that records what it is given. Open
// must run before Copy, which works on whatever the source points at.
class GridCopyTest : public ::testing::Test {
 protected:
  // May be called again in the same test: the new table replaces the old one and the source is
  // moved to it.
  void Open(const ReadingsFolder& folder) {
    dbf1 = test_support::OpenDbf1(folder.Path(), calc_runs);
    source.SetDataSet(dbf1.get());
  }
  // The callback counts how often the copy lets messages be processed, which is once per record:
  // five records give five.
  void Copy() {
    app::CopyGridToClipboard(app::ReadingsGridColumns(), &source, clipboard,
                             [this] { ++messages_processed; });
  }
  // The copy's error message, or "" when it succeeded.
  std::string CopyError() {
    // Only platform::Exception is caught. An error of another type that the copy failed to convert
    // would leave this method and fail the test.
    try {
      Copy();
    } catch (const platform::Exception& e) {
      return e.what();
    }
    return "";
  }

  int calc_runs = 0;
  std::unique_ptr<dbf::TDbfTable> dbf1;
  db::TDataSource source;
  RecordingClipboard clipboard;
  int messages_processed = 0;
};

TEST_F(GridCopyTest, TextOfTheTable) {
  // A row lists systolic, diastolic, pulse, date and time, while the copied line begins with date
  // and time and adds PAP, systolic minus diastolic: 120 - 80 = 40 and -5 - 3 = -8. A record
  // without values gives 0 for PAP and empty cells elsewhere. When every record is deleted, one
  // line still follows the titles, with PAP empty too.
  const struct {
    const char* name;
    std::vector<test_support::ReadingRow> rows;
    int blank_records;  // appended after the rows, with no values at all
    // Record numbers counted from 1, so {2} removes the middle one of three readings.
    std::vector<int> deleted;
    std::string text;
  } cases[] = {
      {"one reading",
       {{120, 80, 70, "2010-03-12", "08:15:00"}},
       0,
       {},
       std::string(kTitleLine) + "12/03/2010\t08:15:00\t120\t80\t40\t70\r\n"},
      {"an empty HEURE and a negative value",
       {{120, 80, 70, "2010-03-12", "08:15:00"}, {-5, 3, 60, "2010-03-13", ""}},
       0,
       {},
       std::string(kTitleLine) + "12/03/2010\t08:15:00\t120\t80\t40\t70\r\n" +
           "13/03/2010\t\t-5\t3\t-8\t60\r\n"},
      {"a short HEURE loses its trailing blanks",
       {{99, 60, 58, "2011-01-02", "7:05"}},
       0,
       {},
       std::string(kTitleLine) + "02/01/2011\t7:05\t99\t60\t39\t58\r\n"},
      {"empty values", {}, 1, {}, std::string(kTitleLine) + "\t\t\t\t0\t\r\n"},
      {"deleted readings are left out",
       {{120, 80, 70, "2010-03-12", "08:15:00"},
        {130, 85, 72, "2010-03-13", "09:00:00"},
        {140, 90, 75, "2010-03-14", "10:30:00"}},
       0,
       {2},
       std::string(kTitleLine) + "12/03/2010\t08:15:00\t120\t80\t40\t70\r\n" +
           "14/03/2010\t10:30:00\t140\t90\t50\t75\r\n"},
      {"every reading deleted",
       {{120, 80, 70, "2010-03-12", "08:15:00"}, {130, 85, 72, "2010-03-13", "09:00:00"}},
       0,
       {1, 2},
       std::string(kTitleLine) + "\t\t\t\t\t\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingsFolder folder(c.rows);
    for (int i = 0; i < c.blank_records; ++i)
      folder.AppendValues("");
    for (const int rec_no : c.deleted)
      folder.Delete(rec_no);
    Open(folder);
    // The clipboard keeps the texts of earlier cases, so they are dropped for the size check below
    // to mean one text per copy.
    clipboard.texts.clear();
    Copy();
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts[0], c.text);
  }
}

TEST_F(GridCopyTest, AccentedTitleStaysInTheAnsiCodePage) {
  ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
  Open(folder);
  // The test's own list, so the changed title and the two added columns do not reach other tests.
  std::vector<app::TGridColumn> columns = app::ReadingsGridColumns();
  // AnsiText turns the two UTF-8 bytes of the accented letter into the single byte \xE9 expected
  // below.
  columns[0].title = platform::AnsiText("Date du relevé");
  columns.push_back({"pouls", platform::AnsiText("Fréquence")});  // names match without case
  columns.push_back({"NOFIELD", "Rien"});                         // no such field: empty
  // The callback may be null; the copy then runs without calling anything between records.
  app::CopyGridToClipboard(columns, &source, clipboard, nullptr);
  ASSERT_EQ(clipboard.texts.size(), 1u);
  // The added "pouls" column repeats the pulse of 70, and the unknown field adds an empty cell,
  // hence the tab just before the line end.
  EXPECT_EQ(clipboard.texts[0],
            "Date du relev\xE9\tHeure\tSystolique\tDiastolique\tPAP\tPouls\t"
            "Fr\xE9quence\tRien\r\n"
            "12/03/2010\t08:15:00\t120\t80\t40\t70\t70\t\r\n");
}

TEST_F(GridCopyTest, CurrentRecordIsTheSameAfterwards) {
  ReadingsFolder folder(test_support::ConsecutiveReadings(5));
  Open(folder);
  dbf1->Next();
  dbf1->Next();
  std::vector<std::string> shown;
  db::TDataSource watcher;
  watcher.SetDataSet(dbf1.get());
  // Set after the two moves above, so the list starts with the copy's own moves. Only notices
  // without a field are kept, those about the record as a whole.
  watcher.SetOnDataChange([&](db::TDataSource&, db::TField* field) {
    if (field == nullptr) shown.push_back(dbf1->FieldByName("PAS").AsString());
  });
  Copy();

  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 102);
  EXPECT_EQ(messages_processed, 5);
  // The controls followed every record and came back to the one that was current
  // (a move that finds the end may tell them again about the same record).
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  // unique drops only neighbouring repeats, so 102 stands twice: once in passing and once on the
  // return.
  EXPECT_EQ(shown, (std::vector<std::string>{"100", "101", "102", "103", "104", "102"}));
}

TEST_F(GridCopyTest, ReadingBeingEditedIsPostedFirst) {
  ReadingsFolder folder(
      {{120, 80, 70, "2010-03-12", "08:15:00"}, {130, 85, 72, "2010-03-13", "09:00:00"}});
  Open(folder);
  dbf1->Next();
  dbf1->Edit();
  dbf1->FieldByName("PAD").SetAsInteger(95);
  // The pending 95 is in the copied text, and so is the PAP worked out from it: 130 - 95 = 35.
  Copy();
  EXPECT_EQ(dbf1->State(), db::dsBrowse);
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 130);
  EXPECT_EQ(clipboard.texts.at(0), std::string(kTitleLine) +
                                       "12/03/2010\t08:15:00\t120\t80\t40\t70\r\n" +
                                       "13/03/2010\t09:00:00\t130\t95\t35\t72\r\n");
}

TEST_F(GridCopyTest, ChecksComeInTheirOrder) {
  ReadingsFolder empty_folder;
  ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
  int runs = 0;
  auto empty = test_support::OpenDbf1(empty_folder.Path(), runs);
  auto closed = test_support::OpenDbf1(folder.Path(), runs);
  closed->Close();
  // Declared after the tables, so the sources are destroyed before the tables they point at.
  db::TDataSource without_dataset, over_closed, over_empty;
  over_closed.SetDataSet(closed.get());
  over_empty.SetDataSet(empty.get());
  const std::vector<app::TGridColumn> no_columns;
  const auto& columns = app::ReadingsGridColumns();
  // The first case fails on two counts, no columns and no source, which shows that the columns are
  // checked first. Each later case passes the checks of those before it and fails on the next.
  const struct {
    const std::vector<app::TGridColumn>& columns;
    db::TDataSource* source;
    const char* message;
  } cases[] = {
      {no_columns, nullptr, "No columns defined."},
      {columns, nullptr, "Missing DataSource property."},
      {columns, &without_dataset, "Missing DataSource.Dataset property."},
      {columns, &over_closed, "DataSource.Dataset is inactive."},
      {columns, &over_empty, "Grid contains no rows to print."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      app::CopyGridToClipboard(c.columns, c.source, clipboard, nullptr);
      // Without this line a copy that raised nothing would pass unnoticed, since the message is
      // compared only in the handler.
      ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(clipboard.texts.empty());
  }
}

TEST_F(GridCopyTest, ErrorWhileBuildingStopsWhereItWas) {
  ReadingsFolder folder(test_support::ConsecutiveReadings(4));
  Open(folder);
  dbf1->Last();
  int records = 0;
  // Throws something other than a platform::Exception, so the message compared below can only come
  // from the copy's own conversion.
  const auto fail_on_third = [&] {
    if (++records == 3) throw std::runtime_error("window gone");
  };
  try {
    app::CopyGridToClipboard(app::ReadingsGridColumns(), &source, clipboard, fail_on_third);
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Exception occured while copying grid to clipboard.");
  }
  // The text is placed only once it is whole: two records had gone through before the error, yet
  // nothing reached the clipboard.
  EXPECT_TRUE(clipboard.texts.empty());
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 103);  // the fourth, where it stopped
}

TEST_F(GridCopyTest, ClipboardThatCannotTakeTheText) {
  ReadingsFolder folder(test_support::ConsecutiveReadings(3));
  Open(folder);
  dbf1->Next();
  clipboard.available = false;
  EXPECT_EQ(CopyError(), "");  // silently nothing placed
  EXPECT_TRUE(clipboard.texts.empty());
  // An unavailable clipboard is no error, so the copy ends normally and returns to the record it
  // started from.
  EXPECT_EQ(dbf1->FieldByName("PAS").AsInteger(), 101);

  clipboard.available = true;
  // Now the clipboard is available but fails while taking the text. That counts as an error, and
  // the starting record is not made current again.
  clipboard.fail = true;
  EXPECT_EQ(CopyError(), "Exception occured while copying grid to clipboard.");
  EXPECT_TRUE(dbf1->Eof());  // the copy stopped after its last record
}

}  // namespace
