// The whole main window offscreen, worked as a patient works it: clicks on the action
// bar, keys typed into the grid's cells, Tab, Escape, the questions answered; the
// readings checked in the file by dbftool and python3-dbf, the chart read back, and a
// second process holding a record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/readings_table.h"
#include "common/python_dbf.h"
#include "common/readings_folder.h"
#include "common/required_oracles.h"
#include "platform/system.h"
#include "platform/sysutils.h"
#include "ui/db_chart.h"
#include "ui/main_window.h"
#include "ui/print_db_grid.h"
#include "ui/program_services.h"
#include "ui/settings_store.h"
#include "ui/support/qt_support.h"

namespace {

using test_support::ReadingsFolder;
using test_support::ShellOutput;
using test_support::ShellQuoted;

constexpr int kPasColumn = 2;

// Reads in binary so that files compare byte for byte; a file that cannot be opened gives an empty
// string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether python3-dbf can be asked; a note (a failure under CI) when it cannot.
bool PythonDbfRuns() {
  if (test_support::PythonDbfAvailable()) return true;
  tensimar_test::NoteMissingOracle("python3-dbf reading the table");
  return false;
}

// The rows python3-dbf reads, one line each.
std::string PythonRows(const std::string& table) {
  std::string rows;
  for (const std::string& row : test_support::PythonRows(table))
    rows += row + "\n";
  return rows;
}

// Each test gets a fresh folder with three readings whose chart titles differ: 120/80 normal,
// 150/95 high, 95/60 low. window_ is declared last and so destroyed before the services and folder
// it was built on.
class WorkflowTest : public ::testing::Test {
 protected:
  WorkflowTest()
      : folder_({{120, 80, 70, "2010-03-12", "08:15:00"},
                 {150, 95, 80, "2010-03-13", "09:00:00"},
                 {95, 60, 65, "2010-03-14", "10:30:00"}}) {}

  void SetUp() override {
    window_ = std::make_unique<ui::TMainWindow>(services_, folder_.Path());
    window_->show();
    window_->activateWindow();
    // Keys go to QApplication::focusWidget(), which is null until a window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  ui::TPrintDBGrid& Grid() { return *window_->findChild<ui::TPrintDBGrid*>("PrintDBGrid1"); }
  ui::TDBChart& Chart() { return *window_->findChild<ui::TDBChart*>("DBChart1"); }
  dbf::TDbfTable& Dbf1() { return window_->Form().Dbf1(); }

  void Click(const char* picture) { ui_test::LeftClick(*window_->findChild<QWidget*>(picture)); }

  // A click on a cell of the grid's window of records.
  void ClickCell(int row, int column) {
    const QPoint at = Grid().mapTo(window_.get(), Grid().CellRect(row, column).center());
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, {}, at);
  }

  // Keys typed one at a time into whatever has the focus, as a keyboard sends them.
  void Type(const QString& keys) {
    // focusWidget() is asked again for each key, because the first character may open a cell
    // editor that takes the focus.
    for (const QChar key : keys) {
      QTest::sendKeyEvent(QTest::KeyAction::Click, QApplication::focusWidget(), Qt::Key_unknown,
                          QString(key), Qt::NoModifier);
    }
  }
  void Press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

  // Answers the next question with the button captioned answer, keeping its text.
  void Answer(const char* answer, QString* text = nullptr) {
    // Call this before the action that raises the question. text is written while the dialog is
    // open, so it must still exist then.
    ui_test::WhenModal([answer, text](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      if (text != nullptr) *text = box->text();
      QAbstractButton* button = ui_test::ButtonWithText(*box, answer);
      if (button != nullptr) {
        button->click();
      } else {
        // A missing button closes the box anyway, so the test goes on to its checks instead of
        // waiting in the dialog.
        box->accept();
      }
    });
  }

  int ActiveRow() const { return window_->Form().Dbf1().RecNo(); }

  ReadingsFolder folder_;
  ui::TProgramServices services_;
  std::unique_ptr<ui::TMainWindow> window_;
};

TEST_F(WorkflowTest, NouveauTypingAndValiderStoreTheReadingOfTheClick) {
  // Two clock readings bracket the click; the stored HEURE must fall between them, though the
  // reading is only posted later by Image6.
  const platform::TDateTime before = platform::Now();
  Click("Image5");
  const platform::TDateTime after = platform::Now();
  ASSERT_EQ(Dbf1().State(), db::dsInsert);
  // Starts in the row the insert made active; each Tab then moves to the next value, so the keys
  // fill 135, 85 and 72.
  ClickCell(Grid().DataLink().ActiveRecord(), kPasColumn);
  Type("135");
  Press(Qt::Key_Tab);
  Type("85");
  Press(Qt::Key_Tab);
  Type("72");
  Click("Image6");
  ASSERT_EQ(Dbf1().State(), db::dsBrowse);
  EXPECT_FALSE(window_->findChild<QWidget*>("Image6")->isVisible());

  const std::string iso = platform::FormatDateTime("yyyy-mm-dd", platform::Date());
  const std::string heure = Dbf1().FieldByName("HEURE").AsString();
  // StrToTime gives a fraction of a day, so 08:15:00 becomes 0.34375 * 86400 = 29700 seconds.
  const double seconds = platform::StrToTime(heure) * 86400;
  // Subtracting the floor drops the day and leaves the time. HEURE holds whole seconds, so the
  // lower bound is floored, and half a second absorbs floating-point rounding.
  EXPECT_GE(seconds, std::floor((before - std::floor(before)) * 86400) - 0.5);
  EXPECT_LE(seconds, (after - std::floor(after)) * 86400 + 0.5);
  const std::string dump = folder_.Dump();
  EXPECT_NE(dump.find("\n,135,85,72," + iso + "," + heure + "\r\n"), std::string::npos) << dump;
  EXPECT_NE(folder_.DumpByDate().find("\n135,85,72," + iso), std::string::npos);
  EXPECT_TRUE(folder_.CheckPasses());
  if (PythonDbfRuns()) {
    EXPECT_NE(PythonRows(folder_.Table()).find(" |135|85|72|" + iso + "|" + heure),
              std::string::npos);
  }
  // The new reading is the current row, and the chart shows it.
  EXPECT_EQ(Dbf1().FieldByName("PAS").AsInteger(), 135);
  EXPECT_EQ(Chart().Title(), QString::fromUtf8("Pression normale"));
}

TEST_F(WorkflowTest, NouveauThenAnnulerLeavesTheFilesByteForByte) {
  // Both files are read before the insert starts, so the comparison also covers anything written
  // by opening it or by typing 130.
  const std::string table = FileBytes(folder_.Table());
  const std::string index = FileBytes(folder_.Index());
  Click("Image5");
  ClickCell(Grid().DataLink().ActiveRecord(), kPasColumn);
  Type("130");
  Click("Image4");
  EXPECT_EQ(Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(FileBytes(folder_.Table()), table);
  EXPECT_EQ(FileBytes(folder_.Index()), index);
}

TEST_F(WorkflowTest, EditingACellThenAnotherRowPostsWithoutLeavingBrowseMode) {
  ClickCell(0, kPasColumn);
  Type("125");
  // Typing alone moves the table from browse to edit, with no click on the action bar.
  EXPECT_EQ(Dbf1().State(), db::dsEdit);
  Press(Qt::Key_Down);
  EXPECT_EQ(Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(window_->Form().Mode(), app::ActionBarMode::kBrowse);
  EXPECT_NE(folder_.Dump().find("\n,125,80,70,2010-03-12"), std::string::npos);
  EXPECT_TRUE(folder_.CheckPasses());
}

TEST_F(WorkflowTest, EscapeCancelsTheEdit) {
  const std::string table = FileBytes(folder_.Table());
  ClickCell(1, kPasColumn);
  Type("99");
  Press(Qt::Key_Escape);
  Press(Qt::Key_Escape);
  EXPECT_EQ(Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(Dbf1().FieldByName("PAS").AsInteger(), 150);
  EXPECT_EQ(FileBytes(folder_.Table()), table);
}

TEST_F(WorkflowTest, ARefusedValueShowsTheFrameworksMessageAndKeepsTheEdit) {
  ClickCell(0, kPasColumn);
  Type("abc");
  QString message;
  // Set up before Tab: leaving the cell raises the message, and Press does not return until it is
  // closed.
  Answer("OK", &message);
  Press(Qt::Key_Tab);
  EXPECT_FALSE(message.isEmpty());
  EXPECT_NE(message.indexOf("abc"), -1) << message.toStdString();
  // State and editor are both checked: the refusal must leave the user in the cell.
  EXPECT_EQ(Dbf1().State(), db::dsEdit);
  EXPECT_TRUE(Grid().EditorMode());
}

TEST_F(WorkflowTest, SupprimerAnsweredYesDeletesTheCurrentReading) {
  Press(Qt::Key_Down);  // the second reading
  // The & marks the shortcut letter and is part of the button's text(), so the caption must
  // include it.
  Answer("&Oui");
  Click("Image8");
  std::vector<int> shown;
  for (Dbf1().First(); !Dbf1().Eof(); Dbf1().Next())
    shown.push_back(Dbf1().FieldByName("PAS").AsInteger());
  EXPECT_EQ(shown, (std::vector<int>{120, 95}));
  EXPECT_EQ(Grid().View()->model()->rowCount(), 2);
  if (PythonDbfRuns()) {
    // A DBF delete only flags the record: python3-dbf still reads it, with * in front, while the
    // table skips it.
    EXPECT_NE(PythonRows(folder_.Table()).find("*|150|95|80|2010-03-13"), std::string::npos);
  }
}

TEST_F(WorkflowTest, TheChartAndItsTitleFollowTheCurrentRow) {
  const auto values = [this] {
    std::vector<double> shown;
    for (const ui::TChartBar& bar : Chart().Series())
      shown.push_back(bar.value);
    return shown;
  };
  // The last two values fit the first two: 120 - 80 = 40, and 80 + 40 / 3 = 93.3, shown as 93. For
  // the next row, 150 - 95 = 55 and 95 + 55 / 3 = 113.3, shown as 113.
  EXPECT_EQ(values(), (std::vector<double>{120, 80, 40, 93}));
  EXPECT_EQ(Chart().Title(), QString::fromUtf8("Pression normale"));
  Press(Qt::Key_Down);
  EXPECT_EQ(values(), (std::vector<double>{150, 95, 55, 113}));
  EXPECT_EQ(Chart().Title(), QString::fromUtf8("Hypertension artérielle"));
  Press(Qt::Key_Down);
  EXPECT_EQ(Chart().Title(), QString::fromUtf8("Hypotension artérielle"));
}

// The entry already ended when Valider or Annuler is clicked: "Supprimer" answered
// Yes cancelled the new reading, or Tab past the last cell posted it (and the grid
// opened a blank row after it). The button only takes the bar back to browse mode: no
// error is shown, and nothing more is written, the blank row least of all.
TEST_F(WorkflowTest, ValiderOrAnnulerAfterTheEntryEndedOnlyReturnToBrowseMode) {
  const struct {
    const char* name;
    bool typed;  // typed and posted by the grid, or cancelled by "Supprimer"
    const char* button;
  } cases[] = {
      {"deleted, Valider", false, "Image6"},
      {"deleted, Annuler", false, "Image4"},
      {"posted by the grid, Valider", true, "Image6"},
      {"posted by the grid, Annuler", true, "Image4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Dbf1().RecordCount();
    // Offscreen, nothing gives the window its activation back after a question.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Click("Image5");
    ASSERT_EQ(Dbf1().State(), db::dsInsert);
    if (c.typed) {
      ClickCell(Grid().DataLink().ActiveRecord(), kPasColumn);
      Type("140");
      Press(Qt::Key_Tab);
      Type("90");
      Press(Qt::Key_Tab);
      Type("66");
      Press(Qt::Key_Tab);
    } else {
      Answer("&Oui");
      Click("Image8");
    }
    ASSERT_EQ(window_->Form().Mode(), app::ActionBarMode::kEntry);
    const std::string table = FileBytes(folder_.Table());

    ui_test::ModalCatcher errors;
    Click(c.button);
    EXPECT_TRUE(errors.Texts().isEmpty()) << errors.Texts().join('\n').toStdString();
    // The next case starts from browse mode.
    ASSERT_EQ(window_->Form().Mode(), app::ActionBarMode::kBrowse);
    EXPECT_EQ(Dbf1().State(), db::dsBrowse);
    EXPECT_TRUE(window_->findChild<QWidget*>("Image5")->isVisible());
    EXPECT_FALSE(window_->findChild<QWidget*>("Image6")->isVisible());
    EXPECT_EQ(FileBytes(folder_.Table()), table);
    EXPECT_EQ(Dbf1().RecordCount(), before + (c.typed ? 1 : 0));
  }
  const std::string dump = folder_.Dump();
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1 + 3 + 2) << dump;
  EXPECT_NE(dump.find(",140,90,66,"), std::string::npos) << dump;
  EXPECT_TRUE(folder_.CheckPasses());
}

// "Copier" on ten years of readings: the grid and the chart follow the copy at the
// screen's pace, not once per reading, and come back to the reading current before
// with its verdict; the clipboard holds every reading.
TEST(WorkflowCopyTest, TheWindowFollowsTheCopyAtTheScreensPace) {
  constexpr int kReadings = 3000;
  ReadingsFolder folder;
  const std::string csv = folder.Path() + "readings.csv";
  {
    std::ofstream rows(csv, std::ios::binary);
    rows << "PAS,PAD,POULS,DATE,HEURE\r\n";
    for (int i = 0; i < kReadings; ++i)
      rows << 100 + i % 60 << ',' << 60 + i % 40 << ",70,2010-03-12,08:15:00\r\n";
  }
  ASSERT_EQ(
      test_support::RunShell(test_support::DbftoolCommand() + " import " +
                             ShellQuoted(folder.Table()) + " " + ShellQuoted(csv) + " >/dev/null"),
      0);
  ui::TProgramServices services;
  ui::TMainWindow window(services, folder.Path());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto& grid = *window.findChild<ui::TPrintDBGrid*>("PrintDBGrid1");
  auto& chart = *window.findChild<ui::TDBChart*>("DBChart1");
  QTest::keyClick(grid.View(), Qt::Key_Down);  // PAS 101, PAD 61: normal
  ASSERT_EQ(window.Form().Dbf1().RecNo(), 2);

  int grid_updates = 0;
  {
    // Counts while the copy runs, and not as the window goes.
    QObject counting;
    const auto count = [&grid_updates] { ++grid_updates; };
    QObject::connect(grid.View()->model(), &QAbstractItemModel::dataChanged, &counting, count);
    QObject::connect(grid.View()->model(), &QAbstractItemModel::modelReset, &counting, count);
    ui_test::WhenModal([](QWidget* modal) {
      ui_test::ButtonWithText(*qobject_cast<QMessageBox*>(modal), "&Oui")->click();
    });
    ui_test::LeftClick(*window.findChild<QWidget*>("Image9"));
  }

  EXPECT_GE(grid_updates, 1);
  EXPECT_LT(grid_updates, kReadings / 10) << "the grid redrew for every reading";
  EXPECT_EQ(window.Form().Dbf1().RecNo(), 2);
  EXPECT_EQ(window.Form().Dbf1().FieldByName("PAS").AsInteger(), 101);
  EXPECT_EQ(chart.Title(), QString::fromUtf8("Pression normale"));
  const QString copied = QApplication::clipboard()->text();
  EXPECT_EQ(copied.count('\n'), 1 + kReadings);
}

// Another program holds the first reading's lock, as a second TENSIMAR editing it
// would: "Modifier" answers "Record locked." and nothing changes.
TEST_F(WorkflowTest, ModifierOnAReadingAnotherProgramHoldsAnswersRecordLocked) {
  // One pipe each way: the child reports r once it holds the lock, or x if opening or editing
  // failed, and the parent sends a byte to let it go.
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // The child starts as a copy of the test program but must not run its Qt or googletest teardown,
  // hence _exit on both paths.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<dbf::TDbfTable> other;
    char signal = 'r';
    try {
      other = app::CreateDbf1(folder_.Path());
      other->Open();
      other->Edit();
    } catch (...) {
      signal = 'x';
    }
    // Holds the lock until the parent has tried.
    if (write(to_parent[1], &signal, 1) != 1 || read(to_child[0], &signal, 1) < 0) _exit(2);
    _exit(0);
  }
  char ready = 0;
  // Blocks until the child has reported, so the click below cannot run before the lock is held.
  ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'r');
  const std::string table = FileBytes(folder_.Table());

  QString message;
  Answer("OK", &message);
  Click("Image10");
  EXPECT_EQ(message, "Record locked.");
  EXPECT_EQ(window_->Form().Mode(), app::ActionBarMode::kBrowse);
  EXPECT_EQ(Dbf1().State(), db::dsBrowse);

  const char release = 'q';
  EXPECT_EQ(write(to_child[1], &release, 1), 1);
  int status = 0;
  // Waits for the child to end, so the comparison sees the file after the other program is done
  // with it.
  waitpid(child, &status, 0);
  EXPECT_EQ(FileBytes(folder_.Table()), table);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
    close(fd);
}

}  // namespace
