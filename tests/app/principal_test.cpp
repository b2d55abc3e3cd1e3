// The main window's logic over a real readings table, with a recording toolkit and an
// in-memory registry: the action bar's modes after the dataset calls, the entry
// workflow's effects on the file, the questions, the calculated fields and the verdict,
// the patient's identity, start-up failures, activation and close.
#include "app/principal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/readings_table.h"
#include "app/support/fakes.h"
#include "app/support/recorders.h"
#include "common/french_platform.h"
#include "common/readings_folder.h"
#include "common/stopped_lock_holder.h"
#include "dataset/db_errors.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace {

// A namespace-scope initialiser runs before main, so the environment is registered before the
// runner starts. GoogleTest takes ownership of the object and deletes it, so nothing here may; the
// constant only gives the call a place to stand.
const auto* const kPinned = ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

using app::ActionBarMode;
using app::TControl;
using app::TForm1;
using app_test::Log;
using test_support::ReadingRow;
using test_support::ReadingsFolder;
using Handler = void (TForm1::*)();

// The toolkit calls of one switch to entry mode, in order. Tests compare the whole log with this
// list, so an extra, missing or reordered call fails them. Label30 and Label4 serve both modes and
// change caption, while the images are swapped.
const Log kToEntry = {"hide Image5",
                      "hide Image10",
                      "show Image6",
                      "show Image4",
                      "caption Label30 Valider",
                      "caption Label4 Annuler"};
// The mirror of kToEntry. Constructing the form logs this same list, since the form starts in
// browse mode.
const Log kToBrowse = {"show Image5",
                       "show Image10",
                       "hide Image6",
                       "hide Image4",
                       "caption Label30 Nouveau",
                       "caption Label4 Modifier"};

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Limits the size of the files this process writes; a write beyond fails (EFBIG)
// instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit takes effect, because its default action would end the
  // process. Only the soft limit is lowered: the hard limit stays as saved, which lets the
  // destructor raise the soft one again without privileges. The limit holds for every file the
  // process writes, so an instance should live as briefly as possible.
  explicit FileSizeLimit(uintmax_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Puts back the saved limits; SIGXFSZ stays ignored for the rest of the process.
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  // A copy would restore the limits a second time, at a moment unrelated to the scope it was meant
  // for.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// Literals here are UTF-8 while the program's texts are in the ANSI code page, so an expected text
// with an accent must be converted before it is compared.
std::string Ansi(const char* utf8) {
  return platform::AnsiText(utf8);
}

// One reading for each verdict, in this order: normal, hypertension, hypotension. The dates rise
// with the record numbers. Many tests rely on the position: one Next() from the start lands on
// 150/95, and a further reading becomes record 4.
const std::vector<ReadingRow> kThreeReadings = {
    {120, 80, 70, "2010-03-12", "08:15:00"},
    {150, 95, 80, "2010-03-13", "09:00:00"},
    {95, 60, 65, "2010-03-14", "10:30:00"},
};

// Builds a real form over a temporary table, with recording fakes for the services. Tests press
// buttons by calling the click handlers, then look at three places: the log of toolkit calls, the
// dataset's state, and the bytes or dump of the files. GoogleTest makes a new fixture for each
// test, so no change to a table reaches the next one.
class Form1Test : public ::testing::Test {
 protected:
  // The default argument lets TEST_F construct the fixture, while a derived fixture can pass other
  // readings.
  explicit Form1Test(const std::vector<ReadingRow>& readings = kThreeReadings)
      : folder_(readings) {}

  void SetUp() override { Start(); }

  // The old form is destroyed first, as make_unique alone would build the new one while the old
  // still had the table open. The change callback is connected after construction because it goes
  // through form_, which is null until the constructor has returned.
  void Start() {
    form_.reset();
    form_ = std::make_unique<TForm1>(Services(), folder_.Path());
    toolkit_.on_change = [this](TControl edit) { Changed(edit); };
  }

  // Stands in for the event wiring of the real window: a text change reported by the toolkit
  // reaches the handler of that edit. Other controls are ignored.
  void Changed(TControl edit) {
    if (edit == TControl::EditNOM) form_->EditNOMChange();
    if (edit == TControl::EditPRENOM) form_->EditPRENOMChange();
    if (edit == TControl::EditNAISSANCE) form_->EditNAISSANCEChange();
  }

  // Puts the bar in entry mode as the user does, then forgets the log.
  void EnterEntryMode() {
    // The ASSERT leaves this helper only, not the calling test. On failure the test is marked
    // failed but runs on, with the log not cleared.
    form_->Image5Click();
    ASSERT_EQ(form_->Mode(), ActionBarMode::kEntry);
    log_.clear();
  }

  db::TField& Field(const char* name) { return form_->Dbf1().FieldByName(name); }
  // Read from disk at each call, so it shows what has reached the file, not what the form still
  // holds in memory.
  std::string Table() const { return FileBytes(folder_.Table()); }
  std::string Index() const { return FileBytes(folder_.Index()); }

  // The services are passed by position: toolkit, registry, clipboard, printer. StartFailure
  // builds the same list.
  app::TForm1Services Services() { return {toolkit_, registry_, clipboard_, printer_}; }

  // The order of these members matters. They are destroyed in reverse, so form_ goes first, while
  // the folder and the services it uses still exist; log_ precedes toolkit_, which is constructed
  // from it.
  ReadingsFolder folder_;
  Log log_;
  app_test::RecordingToolkit toolkit_{log_};
  app_test::MemoryRegistry registry_;
  app_test::RecordingClipboard clipboard_;
  app_test::RecordingCanvas printer_;
  std::unique_ptr<TForm1> form_;
};

// The same window over a table without any reading.
class EmptyForm1Test : public Form1Test {
 protected:
  EmptyForm1Test() : Form1Test({}) {}
};

TEST_F(Form1Test, StartsInBrowseModeOnTheFirstReadingClassified) {
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
  // SetUp does not clear the log, so this equality proves that construction made exactly these
  // calls and no others.
  EXPECT_EQ(log_, kToBrowse);
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(form_->Dbf1().RecNo(), 1);
  EXPECT_EQ(toolkit_.chart_title, Ansi("Pression normale"));
}

TEST_F(Form1Test, Dbf1IsSetUpAsTheFormDescribesIt) {
  dbf::TDbfTable& table = form_->Dbf1();
  EXPECT_EQ(table.TableName(), "Tensimar.dbf");
  EXPECT_EQ(table.TableLevel(), 4);
  EXPECT_TRUE(table.UseFloatFields());
  EXPECT_FALSE(table.Exclusive());
  EXPECT_FALSE(table.ReadOnly());
  EXPECT_TRUE(table.IndexName().empty());
  std::vector<std::string> names;
  for (int i = 0; i < table.FieldCount(); ++i)
    names.push_back(table.Fields()[i].FieldName());
  // Seven fields over five stored columns: PAP and PAM are calculated, and are therefore absent
  // from the rows that the dumps show.
  EXPECT_EQ(names,
            (std::vector<std::string>{"PAS", "PAD", "PAP", "POULS", "DATE", "HEURE", "PAM"}));
  EXPECT_TRUE(Field("PAP").Calculated());
  EXPECT_TRUE(Field("PAP").ReadOnly());
  EXPECT_TRUE(Field("PAM").Calculated());
  EXPECT_EQ(Field("DATE").EditMask(), "!99/99/0000;1;_");
  EXPECT_EQ(Field("HEURE").EditMask(), "!90:00:00;1;_");
  // Eight characters hold a time with its separators, such as 08:15:00.
  EXPECT_EQ(Field("HEURE").Size(), 8);
  EXPECT_EQ(Field("PAS").DataType(), db::ftSmallint);
  EXPECT_EQ(Field("DATE").DataType(), db::ftDate);
}

TEST_F(Form1Test, NouveauOpensAReadingOfTodayAtTheTimeOfTheClick) {
  // The clock is read on both sides of the click, so the time that the form stores must lie
  // between the two readings.
  const platform::TDateTime before = platform::Now();
  form_->Image5Click();
  const platform::TDateTime after = platform::Now();
  // The log still holds the calls of the start, so the expected list is those followed by the
  // switch to entry mode.
  EXPECT_EQ(log_, [] {
    Log expected = kToBrowse;
    expected.insert(expected.end(), kToEntry.begin(), kToEntry.end());
    return expected;
  }());
  EXPECT_EQ(form_->Dbf1().State(), db::dsInsert);
  EXPECT_EQ(Field("DATE").AsDateTime(), platform::Date());
  const platform::TDateTime heure = platform::StrToTime(Field("HEURE").AsString());
  const double day_seconds = 24 * 60 * 60;
  // A TDateTime has the day in its whole part and the time in its fraction. HEURE has whole
  // seconds, so the lower bound is floored: for a click at 08:15:00.7 the field says 08:15:00,
  // which is earlier than the clock reading. The half second on each side absorbs floating-point
  // error.
  EXPECT_GE(heure * day_seconds, std::floor((before - std::floor(before)) * day_seconds) - 0.5);
  EXPECT_LE(heure * day_seconds, (after - std::floor(after)) * day_seconds + 0.5);
  EXPECT_TRUE(Field("PAS").IsNull());
}

TEST_F(Form1Test, ValiderAppendsTheReadingAndItsKey) {
  form_->Image5Click();
  // Date and time come from the moment of the click, so they are taken from the fields before
  // posting and looked for in the file afterwards.
  const std::string date = Field("DATE").AsString();
  const std::string heure = Field("HEURE").AsString();
  Field("PAS").SetText("135");
  Field("PAD").SetText("85");
  Field("POULS").SetText("72");
  log_.clear();
  form_->Image6Click();
  EXPECT_EQ(log_, kToBrowse);
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(form_->Dbf1().RecordCount(), 4);
  // The new reading is the current one after the post, which is also why the verdict below is that
  // of 135/85.
  EXPECT_EQ(Field("PAS").AsInteger(), 135);
  EXPECT_EQ(toolkit_.chart_title, Ansi("Pression normale"));

  platform::TDateTime day = platform::StrToDate(date);
  // The dump writes dates as yyyy-mm-dd while the field's text has the short date format, hence
  // the conversion. Here mm means the month, as it does not follow an hour token.
  const std::string iso = platform::FormatDateTime("yyyy-mm-dd", day);
  const std::string dump = folder_.Dump();
  // The comma in front of 135 ends the deletion mark's column, and the line end after the time
  // shows that HEURE is the last one.
  EXPECT_NE(dump.find(",135,85,72," + iso + "," + heure + "\r\n"), std::string::npos) << dump;
  // The listing by date has no deletion column, so the row starts right after a line break.
  EXPECT_NE(folder_.DumpByDate().find("\n135,85,72," + iso), std::string::npos);
  EXPECT_TRUE(folder_.CheckPasses());
}

TEST_F(Form1Test, NouveauThenAnnulerLeavesTheFilesAsTheyWere) {
  const std::string table = Table();
  const std::string index = Index();
  form_->Image5Click();
  Field("PAS").SetText("140");
  // Drops the calls made by opening the entry, leaving those of the cancel to be compared.
  log_.clear();
  form_->Image4Click();
  EXPECT_EQ(log_, kToBrowse);
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(form_->Dbf1().RecNo(), 1);
  EXPECT_EQ(Table(), table);
  EXPECT_EQ(Index(), index);
}

TEST_F(Form1Test, ModifierThenValiderWritesTheChangedReading) {
  form_->Image10Click();
  EXPECT_EQ(form_->Dbf1().State(), db::dsEdit);
  EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
  // 91 is just above the limit of 90 for PAD. The verdict changes as soon as the field does,
  // before anything is posted.
  Field("PAD").SetText("91");
  EXPECT_EQ(toolkit_.chart_title, Ansi("Hypertension artérielle"));
  form_->Image6Click();
  // Only PAD differs from the first of kThreeReadings; the other columns must come through the
  // edit unchanged.
  EXPECT_NE(folder_.Dump().find(",120,91,70,2010-03-12,08:15:00"), std::string::npos);
  EXPECT_TRUE(folder_.CheckPasses());
}

TEST_F(Form1Test, ModifierOnARecordAnotherProgramHoldsAnswersRecordLocked) {
  // A second table component on the same folder plays the other program.
  auto other = app::CreateDbf1(folder_.Path());
  other->Open();
  other->Edit();  // holds the lock of record 1
  const std::string table = Table();
  log_.clear();
  try {
    form_->Image10Click();
    // FAIL() records the failure and returns from the test; it throws nothing, so the handler
    // below does not catch it.
    FAIL() << "no error";
  } catch (const db::EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Record locked.");
  }
  // The dataset call has to come before the bar's switch: the lock error then leaves the bar in
  // browse mode with not one toolkit call made.
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  other->Cancel();
  EXPECT_EQ(Table(), table);
}

TEST_F(Form1Test, SupprimerAnsweredYesMarksTheReadingDeleted) {
  form_->Dbf1().Next();  // the second reading
  toolkit_.answers = {app::mrYes};
  form_->Image8Click();
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
  // Deleting only marks the record. The count still includes it, whereas the walk below skips it
  // and the dump shows it with an asterisk.
  EXPECT_EQ(form_->Dbf1().RecordCount(), 3);  // the file keeps it
  std::vector<int> shown;
  for (form_->Dbf1().First(); !form_->Dbf1().Eof(); form_->Dbf1().Next())
    shown.push_back(Field("PAS").AsInteger());
  EXPECT_EQ(shown, (std::vector<int>{120, 95}));
  EXPECT_NE(folder_.Dump().find("*,150,95,80,2010-03-13"), std::string::npos);
}

TEST_F(Form1Test, SupprimerWhileEnteringCancelsTheNewReadingAndKeepsEntryMode) {
  EnterEntryMode();
  const std::string table = Table();
  toolkit_.answers = {app::mrYes};
  form_->Image8Click();
  // The bar's mode and the dataset's state are separate: the deletion ends the insertion but does
  // not touch the bar. Annuler must then work on a dataset that is already browsing, to bring the
  // bar back.
  EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(Table(), table);
  form_->Image4Click();
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
}

TEST_F(EmptyForm1Test, SupprimerOnAnEmptyTableFailsAfterTheQuestion) {
  toolkit_.answers = {app::mrYes};
  try {
    form_->Image8Click();
    FAIL() << "no error";
  } catch (const db::EDatabaseError& error) {
    EXPECT_EQ(error.what(), Ansi(db::kDataSetEmpty));
  }
  // One dialog recorded means that the question came before the failure, not after it or never.
  EXPECT_EQ(toolkit_.dialogs.size(), 1u);
}

TEST_F(EmptyForm1Test, ModifierOnAnEmptyTableInsertsWithoutTheDefaults) {
  // Without a reading PAS counts as 0, which is below 100.
  EXPECT_EQ(toolkit_.chart_title, Ansi("Hypotension artérielle"));
  form_->Image10Click();
  // Editing an empty dataset becomes an insertion. Today's date and the time are set by the
  // Nouveau handler, which this path does not go through, so both fields stay empty.
  EXPECT_EQ(form_->Dbf1().State(), db::dsInsert);
  EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
  EXPECT_TRUE(Field("DATE").IsNull());
  EXPECT_TRUE(Field("HEURE").AsString().empty());
}

// A new row with nothing in it is not a reading: "Valider" drops it and writes nothing.
TEST_F(EmptyForm1Test, ModifierOnAnEmptyTableThenValiderWritesNoBlankReading) {
  const std::string table = Table();
  form_->Image10Click();
  ASSERT_EQ(form_->Dbf1().State(), db::dsInsert);
  form_->Image6Click();
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(form_->Dbf1().RecordCount(), 0);
  EXPECT_EQ(Table(), table);
}

TEST_F(Form1Test, AFailedPostKeepsTheEntryAndEntryMode) {
  EnterEntryMode();
  // The bad text is refused by the field itself, before any post, and the insertion stays open for
  // a corrected value.
  EXPECT_THROW(Field("PAS").SetText("abc"), platform::Exception);
  EXPECT_EQ(form_->Dbf1().State(), db::dsInsert);
  Field("PAS").SetText("130");
  {
    // No file of this process may grow: the append's write fails as on a full disk.
    FileSizeLimit limit(std::filesystem::file_size(folder_.Table()));
    // The limit equals the table's present size, so one more record cannot be written. It is
    // lifted at the end of the block, before the checks that follow.
    EXPECT_THROW(form_->Image6Click(), db::EDatabaseError);
  }
  // The bar may go back to browse mode only once the post has succeeded; otherwise the user would
  // lose the buttons needed to retry or cancel the entry.
  EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
  EXPECT_EQ(form_->Dbf1().State(), db::dsInsert);
  EXPECT_EQ(Field("PAS").AsInteger(), 130);
}

TEST_F(Form1Test, ValiderBehindAStoppedProgramKeepsTheEntryToTryAgain) {
  // Bounds the wait for the lock that is held below, so that the click fails instead of blocking
  // the test.
  form_->Dbf1().SetLockTimeout(200);
  EnterEntryMode();
  Field("PAS").SetText("130");
  const std::string table = Table();
  const std::string index = Index();
  {
    // Another program stopped while it holds the lock under which records are counted.
    test_support::StoppedLockHolder holder(folder_.Table(), test_support::TableLockByte(0), 1);
    try {
      form_->Image6Click();
      // ADD_FAILURE, unlike FAIL, does not return, so the state checks below run even when no
      // error came.
      ADD_FAILURE() << "no error";
    } catch (const db::EDatabaseError& error) {
      EXPECT_EQ(error.what(), "Can not lock \"" + folder_.Table() +
                                  "\": another program holds it locked; try again later.");
    }
    // These checks run while the lock is still held, so they see the state that the failure left.
    EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
    EXPECT_EQ(form_->Dbf1().State(), db::dsInsert);
    EXPECT_EQ(Field("PAS").AsInteger(), 130);
    EXPECT_EQ(Table(), table);
    EXPECT_EQ(Index(), index);
  }
  // The holder is gone at the end of the block. The same click now posts the entry kept in memory,
  // without retyping: three readings become four.
  form_->Image6Click();
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
  EXPECT_EQ(form_->Dbf1().RecordCount(), 4);
  EXPECT_TRUE(folder_.CheckPasses());
}

// A pair of pressures with the verdict and the two calculated values expected for it.
struct VerdictCase {
  int pas;
  int pad;
  const char* verdict;
  int pap;
  int pam;
};

TEST_F(EmptyForm1Test, VerdictsAndDerivedValuesFollowTheTypedPressures) {
  // The cases sit on the edges of the rule. PAS above 140 or PAD above 90 gives hypertension,
  // tested first, so 99/95 is not hypotension; otherwise PAS below 100 gives hypotension; the rest
  // is normal. PAP is the difference without its sign problems being hidden: 0 and -1 give 1. PAM
  // is (PAS + 2 x PAD) / 3 to the nearest integer: 140/90 gives 320 / 3, or 107, and 0/-1 gives
  // -1.
  const VerdictCase cases[] = {
      {140, 90, "Pression normale", 50, 107},        {141, 60, "Hypertension artérielle", 81, 87},
      {120, 91, "Hypertension artérielle", 29, 101}, {99, 95, "Hypertension artérielle", 4, 96},
      {99, 60, "Hypotension artérielle", 39, 73},    {100, 0, "Pression normale", 100, 33},
      {120, 80, "Pression normale", 40, 93},         {121, 80, "Pression normale", 41, 94},
      {100, 100, "Hypertension artérielle", 0, 100}, {10, 9, "Hypotension artérielle", 1, 9},
      {11, 9, "Hypotension artérielle", 2, 10},      {0, -1, "Hypotension artérielle", 1, -1},
  };
  // All cases reuse this one insertion and nothing is posted, so the results must follow the field
  // changes alone.
  form_->Image5Click();
  EXPECT_EQ(toolkit_.chart_title, Ansi("Hypotension artérielle"));
  EXPECT_EQ(Field("PAP").AsInteger(), 0);
  EXPECT_EQ(Field("PAM").AsInteger(), 0);
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.pas) + "/" + std::to_string(c.pad));
    Field("PAS").SetAsInteger(c.pas);
    Field("PAD").SetAsInteger(c.pad);
    EXPECT_EQ(toolkit_.chart_title, Ansi(c.verdict));
    EXPECT_EQ(Field("PAP").AsInteger(), c.pap);
    EXPECT_EQ(Field("PAM").AsInteger(), c.pam);
  }
}

TEST_F(Form1Test, TheVerdictFollowsTheCurrentReading) {
  const char* expected[] = {"Pression normale", "Hypertension artérielle",
                            "Hypotension artérielle"};
  // The verdict is checked before moving on, as the form already stands on the first reading.
  for (const char* verdict : expected) {
    EXPECT_EQ(toolkit_.chart_title, Ansi(verdict));
    form_->Dbf1().Next();
  }
}

// A button that asks before it acts: its handler, the exact text, and how many blanks end that
// text.
struct Question {
  const char* name;
  Handler handler;
  const char* text;
  size_t trailing_blanks;
};

// The trailing blanks belong to the texts. They are hard to see in a literal, so their number is
// stated beside each one and checked separately.
const Question kQuestions[] = {
    {"Supprimer", &TForm1::Image8Click, "Voulez-vous supprimer cet enregistrement ?         ", 9},
    {"Copier", &TForm1::Image9Click,
     "Copier le contenu de la table vers le presse papiers ?         ", 9},
    {"Imprimer", &TForm1::Image11Click, "Imprimer les données présentes dans la table ?         ",
     9},
    {"Quitter", &TForm1::Image3Click, "Voulez-vous vraiment quitter le programme ?           ", 11},
};

// For "ab  " the last other character is at 1, so 4 - 1 - 1 gives 2. A text of blanks alone counts
// whole, and an empty one gives 0.
size_t TrailingBlanks(const std::string& text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? text.size() : text.size() - last - 1;
}

TEST_F(Form1Test, QuestionsAreAskedWithTheirExactTexts) {
  for (const Question& q : kQuestions) {
    SCOPED_TRACE(q.name);
    // Cleared for each question so that index 0 is the dialog just shown.
    toolkit_.dialogs.clear();
    (form_.get()->*q.handler)();
    ASSERT_EQ(toolkit_.dialogs.size(), 1u);
    const app_test::ShownDialog& dialog = toolkit_.dialogs[0];
    EXPECT_EQ(dialog.text, Ansi(q.text));
    EXPECT_EQ(TrailingBlanks(dialog.text), q.trailing_blanks);
    EXPECT_EQ(dialog.type, app::TMsgDlgType::mtConfirmation);
    EXPECT_EQ(dialog.buttons, app::mbYes | app::mbNo);
    EXPECT_EQ(dialog.over, TControl::Form1);
  }
}

TEST_F(Form1Test, RefusalOrDismissalLeavesEverythingUnchanged) {
  form_->Dbf1().Next();
  const std::string table = Table();
  for (const bool from_entry : {false, true}) {
    for (const Question& q : kQuestions) {
      // Closing the dialog without choosing must count as a refusal, exactly like No.
      for (const int answer : {app::mrNo, app::mrCancel, app::mrNone}) {
        SCOPED_TRACE(std::string(q.name) + " answered " + std::to_string(answer) +
                     (from_entry ? " in entry mode" : " in browse mode"));
        // A refusal leaves the mode alone, so entry mode is entered once and then lasts through
        // the remaining combinations.
        if (from_entry && form_->Mode() == ActionBarMode::kBrowse) EnterEntryMode();
        const ActionBarMode before = form_->Mode();
        const db::TDataSetState state = form_->Dbf1().State();
        // The bookmark pins the position, which the mode and state comparisons would not notice
        // changing.
        const db::TBookmark position = form_->Dbf1().GetBookmark();
        log_.clear();
        toolkit_.answers = {answer};
        (form_.get()->*q.handler)();
        EXPECT_EQ(log_, Log{"dialog over Form1"});
        EXPECT_EQ(form_->Mode(), before);
        EXPECT_EQ(form_->Dbf1().State(), state);
        EXPECT_EQ(form_->Dbf1().GetBookmark(), position);
      }
    }
  }
  // Cancels the insertion left open by the second pass, before the file is compared with its first
  // state.
  form_->Image4Click();
  EXPECT_EQ(Table(), table);
  EXPECT_TRUE(clipboard_.texts.empty());
  EXPECT_FALSE(clipboard_.cleared);
  EXPECT_TRUE(printer_.events.empty());
}

TEST_F(Form1Test, CopierCopiesEveryReadingAndComesBackToTheCurrentOne) {
  form_->Dbf1().Next();
  toolkit_.answers = {app::mrYes};
  log_.clear();
  form_->Image9Click();
  ASSERT_EQ(clipboard_.texts.size(), 1u);
  // PAP is exported although it is calculated (120 - 80 = 40), while PAM is not. Fields are parted
  // by tabs, and each line, the last included, ends in CR LF.
  EXPECT_EQ(clipboard_.texts[0],
            "Date\tHeure\tSystolique\tDiastolique\tPAP\tPouls\r\n"
            "12/03/2010\t08:15:00\t120\t80\t40\t70\r\n"
            "13/03/2010\t09:00:00\t150\t95\t55\t80\r\n"
            "14/03/2010\t10:30:00\t95\t60\t35\t65\r\n");
  // The copy walks the whole table, so the form must return to the reading that was current, here
  // the second.
  EXPECT_EQ(form_->Dbf1().FieldByName("PAS").AsInteger(), 150);
  EXPECT_EQ(toolkit_.chart_title, Ansi("Hypertension artérielle"));
  // The window follows the copy at the screen's pace: at most once per reading.
  EXPECT_LE(std::count(log_.begin(), log_.end(), "process messages"), 3);
}

TEST_F(EmptyForm1Test, CopierOnAnEmptyTableEmptiesTheClipboardThenFails) {
  // Earlier content is needed to show that the clipboard is emptied before the copy fails.
  clipboard_.texts = {"earlier"};
  toolkit_.answers = {app::mrYes};
  try {
    form_->Image9Click();
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Grid contains no rows to print.");
  }
  EXPECT_TRUE(clipboard_.texts.empty());
}

TEST_F(Form1Test, ImprimerPostsTheEntryAndPrintsTheIdentityAndEveryReading) {
  // Written straight into the fake's texts, not through SetText, so no change handler runs and the
  // registry is not involved.
  toolkit_.texts[TControl::EditNOM] = "DUPONT";
  toolkit_.texts[TControl::EditPRENOM] = "Jean";
  // An unfilled birth date keeps its separators and blanks, and is expected on paper in that form.
  toolkit_.texts[TControl::EditNAISSANCE] = "  /  /    ";
  EnterEntryMode();
  Field("PAS").SetText("131");
  toolkit_.answers = {app::mrYes};
  form_->Image11Click();
  EXPECT_EQ(printer_.events.front(), "BeginDocument");
  EXPECT_EQ(printer_.events.back(), "EndDocument");
  std::vector<std::string> texts;
  for (const app_test::DrawCall& call : printer_.calls) {
    if (call.kind == app_test::DrawCall::kText) texts.push_back(call.text);
  }
  // Checks presence only, not position or number. 131 is the reading still being entered when the
  // button was pressed.
  for (const char* expected : {"DUPONT", "Jean", "  /  /    ", "120", "150", "95", "131"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
  }
  // Posted by the report's run, which ends on the last reading; the bar keeps its mode.
  EXPECT_EQ(form_->Dbf1().State(), db::dsBrowse);
  EXPECT_EQ(form_->Dbf1().RecNo(), 4);
  EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
  // Two empty columns, PAD and POULS, follow 131 before the date.
  EXPECT_NE(folder_.Dump().find(",131,,,"), std::string::npos);
}

TEST_F(Form1Test, ImprimerWithoutAPrinterChangesNothing) {
  form_->Dbf1().Next();
  // Makes the start of the document fail. The current reading must still be the second, so a
  // failed start may not leave the table moved.
  printer_.fail_begin = true;
  toolkit_.answers = {app::mrYes};
  EXPECT_THROW(form_->Image11Click(), std::exception);
  EXPECT_EQ(form_->Dbf1().RecNo(), 2);
  EXPECT_TRUE(printer_.calls.empty());
}

TEST_F(Form1Test, QuitOnYesTerminates) {
  EnterEntryMode();
  toolkit_.answers = {app::mrYes};
  form_->Image3Click();
  // Quitting neither cancels the entry nor switches the bar: the log holds the question and the
  // termination, nothing else.
  EXPECT_EQ(log_, (Log{"dialog over Form1", "terminate"}));
  EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
}

TEST_F(Form1Test, MessageDlgCenteredReturnsTheDialogsResult) {
  // Answers are used in order, one for each dialog.
  toolkit_.answers = {app::mrYes, app::mrOk};
  EXPECT_EQ(form_->MessageDlgCentered("a", app::TMsgDlgType::mtWarning, app::mbYes | app::mbNo),
            app::mrYes);
  EXPECT_EQ(form_->MessageDlgCentered("b", app::TMsgDlgType::mtInformation, app::mbOK), app::mrOk);
  ASSERT_EQ(toolkit_.dialogs.size(), 2u);
  EXPECT_EQ(toolkit_.dialogs[1].text, "b");
  EXPECT_EQ(toolkit_.dialogs[1].type, app::TMsgDlgType::mtInformation);
  EXPECT_EQ(toolkit_.dialogs[1].buttons, app::mbOK);
  EXPECT_EQ(toolkit_.dialogs[1].over, TControl::Form1);
}

TEST_F(Form1Test, ActivationRoundsTheChartEveryTime) {
  const Log round = {"client rect DBChart1", "region DBChart1 0,0,353,290 30x30 redraw",
                     "invalidate DBChart1"};
  log_.clear();
  form_->FormActivate();
  EXPECT_EQ(log_, round);
  // A second activation must repeat the whole sequence; the rounding is not done once and
  // remembered.
  form_->FormActivate();
  Log twice = round;
  twice.insert(twice.end(), round.begin(), round.end());
  EXPECT_EQ(log_, twice);
}

TEST_F(Form1Test, AboutShowsTheAboutWindowModally) {
  log_.clear();
  form_->Image7Click();
  EXPECT_EQ(log_, Log{"modal ProposForm"});
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
}

TEST_F(Form1Test, CloseDiscardsTheEntryAndClosesTheTable) {
  const std::string table = Table();
  EnterEntryMode();
  Field("PAS").SetText("130");
  // Closing with an insertion open must drop it rather than post it, hence the byte comparison of
  // the table below.
  form_->FormClose();
  EXPECT_FALSE(form_->Dbf1().Active());
  EXPECT_EQ(Table(), table);
}

// --- The patient's identity -----------------------------------------------------

TEST_F(Form1Test, FormShowLoadsTheIdentityAndEveryChangeWritesIt) {
  // The fake registry names a value by key, a bar, then value name. The second value is left out
  // on purpose: its edit must come up empty.
  registry_.values["SOFTWARE\\Vantelis|Tensimar1"] = "DUPONT";
  registry_.values["SOFTWARE\\Vantelis|Tensimar3"] = "12/03/1950";
  form_->FormShow();
  EXPECT_EQ(toolkit_.texts[TControl::EditNOM], "DUPONT");
  EXPECT_EQ(toolkit_.texts[TControl::EditPRENOM], "");
  EXPECT_EQ(toolkit_.texts[TControl::EditNAISSANCE], "12/03/1950");
  EXPECT_EQ(registry_.opened_keys.front(), "SOFTWARE\\Vantelis");

  // SetText goes through on_change and Changed to the form's handler, which writes the registry.
  toolkit_.SetText(TControl::EditPRENOM, "Jean");
  EXPECT_EQ(registry_.values["SOFTWARE\\Vantelis|Tensimar2"], "Jean");
  // Loading opens the key without a final backslash and saving opens it with one; both must reach
  // the same stored values.
  EXPECT_EQ(registry_.opened_keys.back(), "SOFTWARE\\Vantelis\\");
  toolkit_.SetText(TControl::EditNAISSANCE, "  /  /    ");
  EXPECT_EQ(registry_.values["SOFTWARE\\Vantelis|Tensimar3"], "  /  /    ");
}

TEST_F(Form1Test, AStoreThatCannotBeOpenedIsSilent) {
  // The key can then not be opened. Neither loading nor typing may raise an error, and the typed
  // name stays in its edit.
  registry_.writable = false;
  form_->FormShow();
  toolkit_.SetText(TControl::EditNOM, "MARTIN");
  EXPECT_TRUE(registry_.values.empty());
  EXPECT_EQ(toolkit_.texts[TControl::EditNOM], "MARTIN");
}

TEST_F(Form1Test, FirstNameCapitalisesOnlyALetterTypedAtTheStart) {
  // Only a to z at position 0 is changed. The byte E9 lies outside ASCII and passes as it is, as
  // does a letter typed further on.
  const struct {
    int sel_start;
    char typed;
    char taken;
  } cases[] = {{0, 'j', 'J'},       {0, 'z', 'Z'}, {0, 'J', 'J'}, {0, '-', '-'},
               {0, '\xE9', '\xE9'}, {1, 'e', 'e'}, {4, 'p', 'p'}};
  for (const auto& c : cases) {
    toolkit_.sel_starts[TControl::EditPRENOM] = c.sel_start;
    char key = c.typed;
    // The handler takes the key by reference and replaces it in place, so a copy is passed to keep
    // the table of cases intact.
    form_->EditPRENOMKeyPress(key);
    EXPECT_EQ(key, c.taken) << c.typed << " at " << c.sel_start;
  }
}

// --- Start-up failures ------------------------------------------------------------

// The message the start over folder fails with; empty when the table opened.
std::string StartFailure(const std::string& folder) {
  // The services are declared outside the try block, so they outlive the form whether its
  // constructor throws or succeeds.
  Log log;
  app_test::RecordingToolkit toolkit(log);
  app_test::MemoryRegistry registry;
  app_test::RecordingClipboard clipboard;
  app_test::RecordingCanvas printer;
  try {
    TForm1 form({toolkit, registry, clipboard, printer}, folder);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(Form1StartTest, FailuresEndTheStartWithTheirMessageAndLeaveTheFilesAlone) {
  namespace fs = std::filesystem;
  // An empty message stands for the "file not found" text, which contains the table's path and so
  // can be built only once the case has its folder.
  struct Case {
    const char* name;
    std::function<void(const ReadingsFolder&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"missing table", [](const ReadingsFolder& f) { fs::remove(f.Table()); }, ""},
      {"missing index", [](const ReadingsFolder& f) { fs::remove(f.Index()); },
       "Invalid index type: can only be string or float."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own fresh folder, so the cases do not depend on their order.
    ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
    c.damage(folder);
    const std::string table = fs::exists(folder.Table()) ? FileBytes(folder.Table()) : "";
    EXPECT_EQ(StartFailure(folder.Path()),
              c.message.empty() ? "Open: file not found: \"" + folder.Table() + "\"." : c.message);
    // The component drops the table's link to a missing index file (the flag at
    // byte 28); the records stay as they were.
    std::string after = fs::exists(folder.Table()) ? FileBytes(folder.Table()) : "";
    std::string expected = table;
    if (!expected.empty()) {
      expected[28] = '\0';
      // Brings both texts to the table's original length, so that bytes added after it do not
      // count in the comparison.
      after.resize(expected.size());
    }
    EXPECT_EQ(after, expected);
  }
}

TEST(Form1StartTest, AFieldOfTheWrongTypeEndsTheStart) {
  // The folder supplies the place and the paths; its own files are removed to make room for a
  // table built with the wrong field width.
  ReadingsFolder folder;
  std::filesystem::remove(folder.Table());
  std::filesystem::remove(folder.Index());
  // PAS five digits wide is a floating-point field, not the small integer declared.
  ASSERT_EQ(test_support::RunShell(std::string(TENSIMAR_DBFTOOL) + " create " + folder.Table() +
                                   " --level 4 PAS:N:5 PAD:N:3 POULS:N:3 DATE:D HEURE:C:8 && " +
                                   TENSIMAR_DBFTOOL + " index " + folder.Table() +
                                   " --tag DATE --expr 'DTOS(DATE)' >/dev/null"),
            0);
  const std::string table = FileBytes(folder.Table());
  EXPECT_EQ(StartFailure(folder.Path()),
            Ansi("Type inadéquat pour le champ 'PAS', attendu : SmallInt actuel : Float"));
  // The index exists here, so unlike the missing-index case the table must stay identical down to
  // the last byte.
  EXPECT_EQ(FileBytes(folder.Table()), table);
}

}  // namespace
