/*
 * Drives the readings grid with simulated keys, clicks, wheel turns and focus changes, and checks
 * what it shows and what reaches the table file. Open() builds the chain under test: dbftool
 * writes the file, a table reads it, and a data source links the table to the grid in a shown
 * window. Results are read at three levels: the grid's model for displayed text, the dataset for a
 * record still being entered, and the file, dumped or compared byte for byte, for what was posted.
 * Open() comes before the other helpers, and a message box gets its answer before the key that
 * raises it.
 */
#include "ui/print_db_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/grid_columns.h"
#include "app/readings_table.h"
#include "dataset/datasource.h"
#include "platform/sysutils.h"
#include "ui/ansi_text.h"
#include "ui/mask_edit.h"
#include "ui/support/qt_support.h"

namespace {

// The dump of a table, one "flag,PAS,PAD,POULS,DATE,HEURE" line per record, deleted
// ones included.
std::vector<std::string> Dump(const QString& table) {
  // A separate process reads the file, so a value that the test's own table holds only in memory
  // does not show up in the result.
  QProcess dbftool;
  dbftool.start(QStringLiteral(TENSIMAR_DBFTOOL), {"dump", "--deleted", table});
  dbftool.waitForFinished(-1);
  // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that return
  // void.
  EXPECT_EQ(dbftool.exitCode(), 0) << dbftool.readAllStandardError().toStdString();
  std::vector<std::string> lines;
  for (const QByteArray& line : dbftool.readAllStandardOutput().split('\n')) {
    // Trimming takes off a carriage return left by the split at '\n', and the empty piece after
    // the last newline is dropped.
    if (!line.trimmed().isEmpty()) lines.push_back(line.trimmed().toStdString());
  }
  if (!lines.empty()) lines.erase(lines.begin());  // the header line
  return lines;
}

// Returns void so that ASSERT can be used; a failure leaves this function only, not the test that
// called it.
void RunDbftool(const QStringList& arguments) {
  QProcess dbftool;
  dbftool.start(QStringLiteral(TENSIMAR_DBFTOOL), arguments);
  dbftool.waitForFinished(-1);
  ASSERT_EQ(dbftool.exitCode(), 0) << dbftool.readAllStandardError().toStdString();
}

// Used on the table before and after a scenario: equal bytes show that nothing was written, not
// even a flag or a header field.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

// The readings of a reading table in dbftool's CSV form: "PAS,PAD,POULS,DATE,HEURE".
std::vector<std::string> Readings(int count) {
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i) {
    // For i = 1 this gives 111,71,61,2010-03-11,08:11:00. The remainders keep days within 10 to 27
    // and minutes within 10 to 59, so each has two digits without padding and the dates exist.
    // Neighbouring readings differ in PAS, which lets a test tell from one cell which record a row
    // shows.
    rows.push_back(std::to_string(110 + i % 50) + "," + std::to_string(70 + i % 20) + "," +
                   std::to_string(60 + i % 30) + ",2010-03-" + std::to_string(10 + i % 18) +
                   ",08:" + std::to_string(10 + i % 50) + ":00");
  }
  return rows;
}

// A window with the readings grid at its place, another box to take the focus, and
// the program's Dbf1 over a readings table made by dbftool in a temporary folder.
class PrintDBGridTest : public ::testing::Test {
 protected:
  // The Qt tests run on a French system (dd/MM/yyyy, HH:mm:ss).
  void TearDown() override {
    // Released from the user to the used: the grid reads through the data source, which points at
    // the table. The scroll bar test also calls this between its cases, where the first call finds
    // the pointers still null and does nothing.
    window_.reset();
    source_.reset();
    table_.reset();
  }

  // Leaves the grid focused, the dataset open and before_ filled. An empty list gives a table
  // without records, because the import is then left out.
  void Open(const std::vector<std::string>& readings) {
    ASSERT_TRUE(folder_.isValid());
    RunDbftool({"init-readings", folder_.path()});
    if (!readings.empty()) {
      QFile csv(folder_.filePath("readings.csv"));
      ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
      csv.write("PAS,PAD,POULS,DATE,HEURE\r\n");
      for (const std::string& row : readings)
        csv.write((row + "\r\n").c_str());
      // Closed before the import so that the buffered rows are on disk when the other process
      // reads them.
      csv.close();
      RunDbftool({"import", TablePath(), csv.fileName()});
    }
    table_ = app::CreateDbf1(folder_.path().toStdString() + "/");
    // The calculated fields follow from the stored ones whenever the dataset asks for them. For
    // 120 over 80, PAP is 120 - 80 = 40 and PAM is (120 + 160) / 3.0, about 93.3; the 3.0 keeps
    // the division from being cut to an integer.
    table_->SetOnCalcFields([](db::TDataSet& dataset) {
      const int pas = dataset.FieldByName("PAS").AsInteger();
      const int pad = dataset.FieldByName("PAD").AsInteger();
      dataset.FieldByName("PAP").SetAsInteger(pas - pad);
      dataset.FieldByName("PAM").SetAsFloat((pas + 2 * pad) / 3.0);
    });
    table_->Open();
    source_ = std::make_unique<db::TDataSource>();
    source_->SetDataSet(table_.get());

    window_ = std::make_unique<QWidget>();
    window_->resize(792, 566);
    // The box and the grid belong to window_ through Qt's parent link, so these raw pointers are
    // valid only until window_ is reset.
    other_ = new QLineEdit(window_.get());
    other_->setGeometry(264, 119, 113, 19);
    grid_ = new ui::TPrintDBGrid(window_.get());
    grid_->setGeometry(412, 119, 365, 369);
    grid_->SetColumns(app::ReadingsGridColumns());
    grid_->SetDataSource(source_.get());
    window_->show();
    window_->activateWindow();
    // Activation arrives as an event, not during activateWindow(); the focus set below takes
    // effect once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    grid_->setFocus();
    QApplication::processEvents();
    // Taken last, so that a later comparison covers what the test does and not the making or
    // opening of the table.
    before_ = FileBytes(TablePath());
  }

  QString TablePath() const { return folder_.filePath("Tensimar.dbf"); }

  // Keys go where the user's keys go: to the window's focused control (the window
  // may not be active again yet after a message box).
  QWidget* Focused() const { return window_->focusWidget(); }
  // The focused control is looked up once per call, so the whole text is sent to it even if its
  // first character opens an editor that takes the focus. Typing "135" on the grid therefore also
  // checks that the grid passes "35" on to the new editor.
  void Keys(const char* text) const { QTest::keyClicks(Focused(), text); }
  // Looks the focus up anew, so a key after typing goes to the editor if that has the focus by
  // then.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
    QTest::keyClick(Focused(), key, modifiers);
  }
  // The row counts from the top of the visible rows, not from the start of the table. The cell's
  // centre is in grid coordinates and has to be mapped, because the mouse event is sent to the
  // view's viewport.
  void ClickCell(int row, int column) {
    const QRect cell = grid_->CellRect(row, column);
    QWidget* viewport = grid_->View()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFrom(grid_, cell.center()));
  }
  // The cell's text as the grid shows it.
  QString Shown(int row, int column) const {
    // Reads the model and not the screen, so text typed in an open editor is not seen here until
    // it is in the record.
    return grid_->View()->model()->index(row, column).data().toString();
  }
  // Answers the next modal box with the button text, keeping what it said.
  void AnswerBox(const QString& button, QString* said = nullptr) {
    // Call this before the key or click that raises the box: a modal box runs its own event loop,
    // and the test does not go on until it is closed. The string behind said is written later,
    // from that loop, so it must still exist then. The button text includes its '&'.
    ui_test::WhenModal([button, said](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      if (said) *said = box->text();
      QAbstractButton* answer = ui_test::ButtonWithText(*box, button);
      ASSERT_NE(answer, nullptr) << button.toStdString();
      answer->click();
    });
  }
  db::TDataSetState State() const { return table_->State(); }

  // Declared first and so destroyed last: the table has let go of its files when the folder is
  // removed.
  QTemporaryDir folder_;
  std::unique_ptr<dbf::TDbfTable> table_;
  std::unique_ptr<db::TDataSource> source_;
  std::unique_ptr<QWidget> window_;
  ui::TPrintDBGrid* grid_ = nullptr;
  QLineEdit* other_ = nullptr;
  // The table file's bytes at the end of Open(), compared by tests that expect no write.
  QByteArray before_;
};

// Column positions in the grid, which differ from the field order of the CSV and the dump: PAS is
// column 2 here but the first value of a row there.
constexpr int kDate = 0, kHeure = 1, kPas = 2, kPad = 3, kPap = 4, kPouls = 5;

TEST_F(PrintDBGridTest, ShowsTheColumnsOfTheReadingsGrid) {
  // The second reading leaves POULS, DATE and HEURE empty, to check that an empty field shows as
  // empty text and not as 0 or a made-up date.
  Open({"120,80,70,2010-03-12,08:15:00", "135,95,,,"});
  QTableView* view = grid_->View();
  QHeaderView* titles = view->horizontalHeader();
  const std::vector<app::TGridColumn>& columns = grid_->Columns();
  ASSERT_EQ(columns.size(), 6u);
  const char* expected_titles[] = {"Date", "Heure", "Systolique", "Diastolique", "PAP", "Pouls"};
  // -1 leaves the width of the hidden PAP column unchecked.
  const int widths[] = {91, 54, 70, 70, -1, 62};
  const Qt::Alignment title_alignment[] = {Qt::AlignLeft,  Qt::AlignLeft,  Qt::AlignRight,
                                           Qt::AlignRight, Qt::AlignRight, Qt::AlignRight};
  for (int i = 0; i < 6; ++i) {
    const QVariant title = view->model()->headerData(i, Qt::Horizontal);
    EXPECT_EQ(title.toString(), QString::fromLatin1(expected_titles[i]));
    const auto alignment =
        Qt::Alignment(view->model()->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
    // Tests a single bit, since the value may carry a vertical alignment too.
    EXPECT_TRUE(alignment & title_alignment[i]) << i;
    if (widths[i] > 0) {
      EXPECT_EQ(view->columnWidth(i), widths[i]) << i;
    }
    EXPECT_EQ(view->isColumnHidden(i), i == kPap) << i;
  }
  EXPECT_FALSE(view->verticalHeader()->isVisible());
  EXPECT_FALSE(view->showGrid());
  EXPECT_FALSE(titles->sectionsMovable());
  EXPECT_EQ(titles->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_EQ(titles->font().pixelSize(), 11);
  EXPECT_EQ(titles->font().family(), QStringLiteral("MS Sans Serif"));
  EXPECT_EQ(view->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(view->frameShape(), QFrame::NoFrame);

  ASSERT_EQ(view->model()->rowCount(), 2);
  EXPECT_EQ(Shown(0, kDate), QStringLiteral("12/03/2010"));
  EXPECT_EQ(Shown(0, kHeure), QStringLiteral("08:15:00"));
  EXPECT_EQ(Shown(0, kPas), QStringLiteral("120"));
  // Calculated by the handler set in Open(): 120 - 80.
  EXPECT_EQ(Shown(0, kPap), QStringLiteral("40"));
  EXPECT_EQ(Shown(0, kPouls), QStringLiteral("70"));
  EXPECT_EQ(Shown(1, kDate), QString());
  EXPECT_EQ(Shown(1, kPouls), QString());
  const auto cell_alignment = [view](int column) {
    return Qt::Alignment(view->model()->index(0, column).data(Qt::TextAlignmentRole).toInt());
  };
  EXPECT_TRUE(cell_alignment(kDate) & Qt::AlignLeft);
  EXPECT_TRUE(cell_alignment(kPas) & Qt::AlignRight);
}

TEST_F(PrintDBGridTest, TypingInANewRowAndMovingToAnotherRowPosts) {
  Open(Readings(2));
  Key(Qt::Key_End, Qt::ControlModifier);
  Key(Qt::Key_Down);  // on the last row: a new row
  ASSERT_EQ(State(), db::dsInsert);
  // Rows count from 0, so the new row after two readings is row 2.
  const int row = grid_->DataLink().ActiveRecord();
  EXPECT_EQ(row, 2);
  ClickCell(row, kPas);
  Keys("135");
  ASSERT_TRUE(grid_->EditorMode());
  Key(Qt::Key_Tab);
  Keys("85");
  Key(Qt::Key_Tab);
  // Tab goes from column 3 to 5.
  EXPECT_EQ(grid_->SelectedIndex(), kPouls);  // the hidden PAP is passed over
  Keys("72");
  // Leaving the row posts the record, which is why the state is back to browse and the file can be
  // checked.
  Key(Qt::Key_Up);
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_FALSE(grid_->EditorMode());
  const std::vector<std::string> dump = Dump(TablePath());
  ASSERT_EQ(dump.size(), 3u);
  // The empty flag before the first comma means not deleted; the last two empty values are DATE
  // and HEURE, which were not typed.
  EXPECT_EQ(dump[2], ",135,85,72,,");
  // PAP is recalculated for the new record: 135 - 85.
  EXPECT_EQ(Shown(2, kPap), QStringLiteral("50"));
}

TEST_F(PrintDBGridTest, EditingACellThroughItsMaskAndMovingPosts) {
  Open(Readings(3));
  ClickCell(1, kDate);
  ClickCell(1, kDate);  // a click on the current cell opens its editor
  ASSERT_TRUE(grid_->EditorMode());
  auto* editor = qobject_cast<ui::TMaskEdit*>(grid_->Editor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Text(), "11/03/2010");
  // Only digits are typed; the mask supplies the slashes. The date is day first, so 01/02/2011 is
  // stored as 2011-02-01.
  Keys("01022011");
  EXPECT_EQ(editor->text(), QStringLiteral("01/02/2011"));
  Key(Qt::Key_Tab);
  Keys("0930");
  // A second call looks the focus up again, so these digits go straight to the editor that the
  // first ones opened, and the mask must carry on where it stood: 09:30:15.
  Keys("15");
  Key(Qt::Key_Down);
  EXPECT_EQ(State(), db::dsBrowse);
  const std::vector<std::string> dump = Dump(TablePath());
  ASSERT_EQ(dump.size(), 3u);
  // The first three values are those of Readings() for i = 1, untouched by the edit of the other
  // two.
  EXPECT_EQ(dump[1], ",111,71,61,2011-02-01,09:30:15");
  EXPECT_EQ(grid_->DataLink().ActiveRecord(), 2);
}

TEST_F(PrintDBGridTest, EscapeDropsTheTypingAndThenTheRecord) {
  Open(Readings(3));
  ClickCell(0, kPas);
  Keys("140");
  ASSERT_TRUE(grid_->EditorMode());
  EXPECT_EQ(State(), db::dsEdit);
  // The first Escape gives up the editor's text only; the record stays in edit state until the
  // second one cancels it.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(grid_->EditorMode());
  EXPECT_EQ(State(), db::dsEdit);
  EXPECT_EQ(Shown(0, kPas), QStringLiteral("110"));
  Key(Qt::Key_Escape);
  EXPECT_EQ(State(), db::dsBrowse);

  ClickCell(0, kPad);
  Keys("99");
  Key(Qt::Key_Tab);  // the value is in the record, not yet in the file
  EXPECT_EQ(Shown(0, kPad), QStringLiteral("99"));
  // One Escape is enough here, because Tab has already moved the text into the record and no
  // typing is left to drop.
  Key(Qt::Key_Escape);
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_EQ(Shown(0, kPad), QStringLiteral("70"));
  EXPECT_EQ(FileBytes(TablePath()), before_);
}

TEST_F(PrintDBGridTest, InsertThenEscapeWritesNothing) {
  Open(Readings(2));
  Key(Qt::Key_Insert);
  ASSERT_EQ(State(), db::dsInsert);
  EXPECT_EQ(grid_->View()->model()->rowCount(), 3);
  // The row is asked from the grid, so the test does not depend on where Insert places the new
  // record.
  ClickCell(grid_->DataLink().ActiveRecord(), kPas);
  Keys("120");
  // The first Escape closes the editor, the second cancels the insertion and takes its row away.
  Key(Qt::Key_Escape);
  Key(Qt::Key_Escape);
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_EQ(grid_->View()->model()->rowCount(), 2);
  EXPECT_EQ(FileBytes(TablePath()), before_);
}

TEST_F(PrintDBGridTest, ARefusedValueKeepsTheRecordAndTheEditorOpen) {
  struct Case {
    int column;
    const char* typed;
    const char* message;
  };
  // Three kinds of refusal: text that is no number; a full mask holding a day that does not exist,
  // since 31022011 becomes 31/02/2011; and a mask left incomplete, since 1203 fills only day and
  // month. The last is refused with the mask's message, which does not name the field.
  const Case cases[] = {
      {kPas, "abc", "'abc' n'est pas une valeur entière correcte pour le champ 'PAS'"},
      {kDate, "31022011", "'31/02/2011' n'est pas une valeur correcte pour le champ 'DATE'"},
      {kDate, "1203",
       "Valeur d'entrée incorrecte. Utilisez la touche Echap pour abandonner les "
       "modifications"},
  };
  Open(Readings(2));
  for (const Case& c : cases) {
    ClickCell(0, c.column);
    Keys(c.typed);
    QString said;
    // Set before Tab, which raises the box while it tries to store the text.
    AnswerBox(QStringLiteral("OK"), &said);
    Key(Qt::Key_Tab);
    EXPECT_EQ(said, QString::fromUtf8(c.message)) << c.typed;
    EXPECT_EQ(State(), db::dsEdit) << c.typed;
    EXPECT_TRUE(grid_->EditorMode()) << c.typed;
    EXPECT_EQ(grid_->SelectedIndex(), c.column) << c.typed;
    // Moving to another row is refused the same way.
    AnswerBox(QStringLiteral("OK"));
    Key(Qt::Key_Down);
    EXPECT_EQ(grid_->DataLink().ActiveRecord(), 0) << c.typed;
    EXPECT_EQ(State(), db::dsEdit) << c.typed;
    // Drops the text and then the edit, so the next case starts from the stored record in browse
    // state.
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    EXPECT_EQ(State(), db::dsBrowse) << c.typed;
  }
  EXPECT_EQ(FileBytes(TablePath()), before_);
}

TEST_F(PrintDBGridTest, CtrlDeleteAsksAndDeletesOnYes) {
  Open(Readings(3));
  ClickCell(1, kPas);
  QString said;
  // Answering No must leave both the file and the rows as they were.
  AnswerBox(QStringLiteral("&Non"), &said);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(said, QStringLiteral("Supprimer l'enregistrement ?"));
  EXPECT_EQ(FileBytes(TablePath()), before_);
  EXPECT_EQ(grid_->View()->model()->rowCount(), 3);

  AnswerBox(QStringLiteral("&Oui"));
  Key(Qt::Key_Delete, Qt::ControlModifier);
  const std::vector<std::string> dump = Dump(TablePath());
  // A deleted record stays in the file with its flag set to '*', so the dump still has three lines
  // while the grid shows two rows.
  ASSERT_EQ(dump.size(), 3u);
  EXPECT_EQ(dump[1].front(), '*');
  EXPECT_EQ(dump[0].front(), ',');
  ASSERT_EQ(grid_->View()->model()->rowCount(), 2);
  EXPECT_EQ(Shown(0, kPas), QStringLiteral("110"));
  // The third reading, 110 + 2, has moved up into the deleted one's place.
  EXPECT_EQ(Shown(1, kPas), QStringLiteral("112"));
}

TEST_F(PrintDBGridTest, CtrlDeleteWhileEditingDeletesTheStoredRecord) {
  Open(Readings(2));
  ClickCell(0, kPas);
  Keys("150");
  ASSERT_EQ(State(), db::dsEdit);
  AnswerBox(QStringLiteral("&Oui"));
  Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_FALSE(grid_->EditorMode());
  const std::vector<std::string> dump = Dump(TablePath());
  ASSERT_EQ(dump.size(), 2u);
  // The flagged record keeps PAS 110: the typed 150 was dropped and not posted before the
  // deletion.
  EXPECT_EQ(dump[0], "*,110,70,60,2010-03-10,08:10:00");
  ASSERT_EQ(grid_->View()->model()->rowCount(), 1);
  EXPECT_EQ(Shown(0, kPas), QStringLiteral("111"));
}

TEST_F(PrintDBGridTest, LeavingTheGridCancelsAnUnchangedInsertionOnly) {
  Open(Readings(2));
  Key(Qt::Key_Insert);
  ASSERT_EQ(State(), db::dsInsert);
  // Nothing was typed in the new record, so losing the focus cancels it and its row disappears.
  other_->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_EQ(grid_->View()->model()->rowCount(), 2);

  grid_->setFocus();
  Key(Qt::Key_Insert);
  ClickCell(grid_->DataLink().ActiveRecord(), kPas);
  Keys("125");
  other_->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(State(), db::dsInsert);
  // The editor's text was moved into the field when the focus left, but the record itself is still
  // unposted.
  EXPECT_EQ(table_->FieldByName("PAS").AsInteger(), 125);
  grid_->setFocus();  // back in the grid, back in the cell being edited
  EXPECT_EQ(Focused(), grid_->Editor());
  EXPECT_EQ(FileBytes(TablePath()), before_);
}

TEST_F(PrintDBGridTest, TypingInAnEmptyTableStartsANewReading) {
  Open({});
  EXPECT_EQ(grid_->View()->model()->rowCount(), 0);
  // Selected directly, as an empty table has no cell to click.
  grid_->SetSelectedIndex(kPas);
  Keys("120");
  ASSERT_EQ(State(), db::dsInsert);
  ASSERT_TRUE(grid_->EditorMode());
  Key(Qt::Key_Return);  // the text goes to the field; the record is still entered
  EXPECT_FALSE(grid_->EditorMode());
  EXPECT_EQ(State(), db::dsInsert);
  EXPECT_EQ(Shown(0, kPas), QStringLiteral("120"));
  EXPECT_EQ(FileBytes(TablePath()), before_);
  // There is no other row to go to, yet the key still posts the record.
  Key(Qt::Key_Up);
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_EQ(Dump(TablePath()), std::vector<std::string>{",120,,,,"});
}

TEST_F(PrintDBGridTest, ARecordHeldElsewhereIsNotEdited) {
  Open(Readings(2));
  std::unique_ptr<dbf::TDbfTable> other = app::CreateDbf1(folder_.path().toStdString() + "/");
  other->Open();
  // A table just opened stands on its first record, so this is the one that the grid will try to
  // edit.
  other->Edit();  // holds the lock of the first reading
  QString said;
  AnswerBox(QStringLiteral("OK"), &said);
  ClickCell(0, kPas);
  Keys("1");
  EXPECT_EQ(said, QStringLiteral("Record locked."));
  EXPECT_EQ(State(), db::dsBrowse);
  EXPECT_FALSE(grid_->EditorMode());
  other->Cancel();
  // Cancel() has released the lock, so the same cell can now be edited. The editor holds just "9":
  // the earlier "1" was not kept, and the stored 110 is replaced and not added to.
  Keys("9");
  EXPECT_EQ(State(), db::dsEdit);
  EXPECT_EQ(grid_->Editor()->text(), QStringLiteral("9"));
}

TEST_F(PrintDBGridTest, ReadOnlyFieldsTakeNoEditor) {
  Open(Readings(1));
  // PAP is filled by the calculation handler and hidden, so it is selected by index; typing must
  // not start an edit of the record.
  grid_->SetSelectedIndex(kPap);
  Keys("5");
  EXPECT_FALSE(grid_->EditorMode());
  EXPECT_EQ(State(), db::dsBrowse);
}

TEST_F(PrintDBGridTest, AHundredThousandReadingsScrollThroughASmallWindow) {
  Open(Readings(100000));
  const int rows = grid_->VisibleRowCount();
  EXPECT_GT(rows, 10);
  EXPECT_LT(rows, 30);
  // The grid buffers just the records it can show, however long the table is; the row count stays
  // the same through the moves below.
  EXPECT_EQ(grid_->DataLink().BufferCount(), rows);
  EXPECT_EQ(grid_->View()->model()->rowCount(), rows);
  EXPECT_EQ(table_->RecNo(), 1);

  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(table_->RecNo(), 100000);
  EXPECT_EQ(grid_->DataLink().ActiveRecord(), rows - 1);
  // The scroll bar counts from 0 and RecNo from 1, so the value is RecNo - 1.
  EXPECT_EQ(grid_->ScrollBar()->value(), 99999);
  Key(Qt::Key_PageUp);
  // A page is as many records as there are visible rows: with 20 rows, 100000 goes to 99980, and
  // Up then goes to 99979.
  EXPECT_EQ(table_->RecNo(), 100000 - rows);
  Key(Qt::Key_Up);
  EXPECT_EQ(table_->RecNo(), 99999 - rows);
  EXPECT_EQ(grid_->View()->model()->rowCount(), rows);

  grid_->ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(table_->RecNo(), 1);
  EXPECT_EQ(grid_->ScrollBar()->value(), 0);
  grid_->ScrollBar()->setSliderPosition(49999);
  // SliderMove is the action that dragging the thumb raises; position 49999 leads to record 50000.
  grid_->ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_EQ(table_->RecNo(), 50000);
  // A wheel notch is 120 units, so -240 is two notches down, and each moves by one record: 50000
  // to 50002.
  QWheelEvent wheel(QPointF(50, 50), QPointF(), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid_->View()->viewport(), &wheel);
  EXPECT_EQ(table_->RecNo(), 50002);
  EXPECT_EQ(grid_->ScrollBar()->value(), 50001);
  EXPECT_EQ(grid_->DataLink().BufferCount(), rows);
}

// Where the style draws the scroll bar's thumb and its track, as it paints them.
struct ThumbAndTrack {
  QRect thumb;
  QRect track;
};

// The option is filled by hand because QScrollBar's own initStyleOption() is protected. The style
// works out the rectangles from the range, position and page step given here, so a value left out
// would give a thumb other than the painted one.
ThumbAndTrack ScrollBarParts(const QScrollBar& bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.subControls = QStyle::SC_All;
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.singleStep = bar.singleStep();
  option.pageStep = bar.pageStep();
  option.upsideDown = bar.invertedAppearance();
  QStyle* style = bar.style();
  return {style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar),
          style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, &bar)};
}

// The thumb's length is the share of the readings the grid shows: the whole track
// when every reading is shown; at the first reading it starts the track, at the last
// it ends it.
TEST_F(PrintDBGridTest, TheScrollBarsThumbIsTheShareOfTheReadingsShown) {
  for (const int count : {0, 1, 17, 21, 40, 200}) {
    SCOPED_TRACE(count);
    // The cases share one folder. The previous table is closed before its files are removed, and
    // they are removed so that Open() starts from a new table.
    TearDown();
    for (const char* file : {"Tensimar.dbf", "Tensimar.mdx", "readings.csv"})
      QFile::remove(folder_.filePath(file));
    Open(Readings(count));
    const int shown = grid_->VisibleRowCount();
    // Makes sure that the counts 0, 1 and 17 fit in the grid, and so exercise the full-length
    // thumb.
    ASSERT_GE(shown, 17);
    ThumbAndTrack parts = ScrollBarParts(*grid_->ScrollBar());
    ASSERT_GT(parts.track.height(), 200);
    // With 20 rows shown, 40 readings give half the track and 200 a tenth. The tolerance of 2
    // pixels below leaves room for rounding.
    const double share = count <= shown ? 1.0 : static_cast<double>(shown) / count;
    EXPECT_NEAR(parts.thumb.height(), parts.track.height() * share, 2.0)
        << "thumb " << parts.thumb.height() << " of " << parts.track.height();
    EXPECT_EQ(parts.thumb.top(), parts.track.top());
    // An empty table has no last reading to go to.
    if (count == 0) continue;
    Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(table_->RecNo(), count);
    // Measured again, since the first rectangles were copies taken at the top position.
    parts = ScrollBarParts(*grid_->ScrollBar());
    EXPECT_EQ(parts.thumb.bottom(), parts.track.bottom());
  }
}

}  // namespace
