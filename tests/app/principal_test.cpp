// The main window's logic against recorders: the action-bar modes and the order in
// which they reach the screen, the confirmation questions, quitting, activation and
// close.
#include "app/principal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/support/fakes.h"
#include "dataset/db_errors.h"
#include "platform/codepage.h"

namespace {

using app::ActionBarMode;
using app::TForm1;
using app_test::Log;
using Handler = void (TForm1::*)();

const Log kToEntry = {"hide Image5",
                      "hide Image10",
                      "show Image6",
                      "show Image4",
                      "caption Label30 Valider",
                      "caption Label4 Annuler"};
const Log kToBrowse = {"show Image5",
                       "show Image10",
                       "hide Image6",
                       "hide Image4",
                       "caption Label30 Nouveau",
                       "caption Label4 Modifier"};

Log Concat(Log first, const Log& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class Form1Test : public ::testing::Test {
 protected:
  Form1Test() {
    auto readings = std::make_unique<app_test::RecordingReadings>(log_);
    readings_ = readings.get();
    form_ = std::make_unique<TForm1>(toolkit_, std::move(readings));
  }

  // Puts the bar in entry mode as the user does, then forgets the log.
  void EnterEntryMode() {
    form_->Image5Click();
    ASSERT_EQ(form_->Mode(), ActionBarMode::kEntry);
    log_.clear();
  }

  Log log_;
  app_test::RecordingToolkit toolkit_{log_};
  app_test::RecordingReadings* readings_ = nullptr;
  std::unique_ptr<TForm1> form_;
};

TEST_F(Form1Test, StartsInBrowseMode) {
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
  EXPECT_EQ(log_, kToBrowse);
}

struct ModeSwitch {
  const char* name;
  Handler handler;
  bool from_entry;
  Log dataset_calls;
  ActionBarMode mode_after;
};

const ModeSwitch kModeSwitches[] = {
    {"Nouveau",
     &TForm1::Image5Click,
     false,
     {"readings Insert", "readings Edit"},
     ActionBarMode::kEntry},
    {"Modifier", &TForm1::Image10Click, false, {"readings Edit"}, ActionBarMode::kEntry},
    {"Valider",
     &TForm1::Image6Click,
     true,
     {"readings Post", "readings Refresh"},
     ActionBarMode::kBrowse},
    {"Annuler", &TForm1::Image4Click, true, {"readings Cancel"}, ActionBarMode::kBrowse},
};

TEST_F(Form1Test, ModeSwitchesComeAfterTheDatasetCallsInTheirOrder) {
  for (const ModeSwitch& c : kModeSwitches) {
    SCOPED_TRACE(c.name);
    if (c.from_entry) {
      EnterEntryMode();
    } else {
      log_.clear();
    }
    (form_.get()->*c.handler)();
    const Log& switch_steps = c.mode_after == ActionBarMode::kEntry ? kToEntry : kToBrowse;
    EXPECT_EQ(log_, Concat(c.dataset_calls, switch_steps));
    EXPECT_EQ(form_->Mode(), c.mode_after);
    if (c.mode_after == ActionBarMode::kEntry) form_->Image4Click();
  }
}

TEST_F(Form1Test, FailedDatasetCallLeavesTheModeUnchanged) {
  for (const ModeSwitch& c : kModeSwitches) {
    for (const std::string& call : c.dataset_calls) {
      const std::string operation = call.substr(std::string("readings ").size());
      SCOPED_TRACE(std::string(c.name) + " failing in " + operation);
      if (c.from_entry) {
        EnterEntryMode();
      } else {
        log_.clear();
      }
      const ActionBarMode before = form_->Mode();
      readings_->failing_operation = operation;
      EXPECT_THROW((form_.get()->*c.handler)(), db::EDatabaseError);
      readings_->failing_operation.clear();
      EXPECT_EQ(form_->Mode(), before);
      for (const std::string& entry : log_)
        EXPECT_EQ(entry.rfind("readings ", 0), 0u) << entry;
      if (c.from_entry) form_->Image4Click();
    }
  }
}

struct Question {
  const char* name;
  Handler handler;
  const char* text;
  size_t trailing_blanks;
  const char* on_yes;
};

const Question kQuestions[] = {
    {"Supprimer", &TForm1::Image8Click, "Voulez-vous supprimer cet enregistrement ?         ", 9,
     "readings Delete"},
    {"Copier", &TForm1::Image9Click,
     "Copier le contenu de la table vers le presse papiers ?         ", 9,
     "readings CopyToClipboard"},
    {"Imprimer", &TForm1::Image11Click, "Imprimer les données présentes dans la table ?         ",
     9, "readings Print"},
    {"Quitter", &TForm1::Image3Click, "Voulez-vous vraiment quitter le programme ?           ", 11,
     "terminate"},
};

size_t TrailingBlanks(const std::string& text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? text.size() : text.size() - last - 1;
}

TEST_F(Form1Test, QuestionsAreAskedWithTheirExactTexts) {
  for (const Question& q : kQuestions) {
    SCOPED_TRACE(q.name);
    toolkit_.dialogs.clear();
    (form_.get()->*q.handler)();
    ASSERT_EQ(toolkit_.dialogs.size(), 1u);
    const app_test::ShownDialog& dialog = toolkit_.dialogs[0];
    EXPECT_EQ(dialog.text, platform::AnsiText(q.text));
    EXPECT_EQ(TrailingBlanks(dialog.text), q.trailing_blanks);
    EXPECT_EQ(dialog.type, app::TMsgDlgType::mtConfirmation);
    EXPECT_EQ(dialog.buttons, app::mbYes | app::mbNo);
    EXPECT_EQ(dialog.over, app::TControl::Form1);
  }
}

TEST_F(Form1Test, RefusalOrDismissalLeavesEverythingUnchanged) {
  for (const bool from_entry : {false, true}) {
    for (const Question& q : kQuestions) {
      for (const int answer : {app::mrNo, app::mrCancel, app::mrNone}) {
        SCOPED_TRACE(std::string(q.name) + " answered " + std::to_string(answer) +
                     (from_entry ? " in entry mode" : " in browse mode"));
        if (from_entry && form_->Mode() == ActionBarMode::kBrowse) EnterEntryMode();
        const ActionBarMode before = form_->Mode();
        log_.clear();
        toolkit_.answers = {answer};
        (form_.get()->*q.handler)();
        EXPECT_EQ(log_, Log{"dialog over Form1"});
        EXPECT_EQ(form_->Mode(), before);
      }
    }
  }
}

TEST_F(Form1Test, YesRunsTheActionAndKeepsTheMode) {
  EnterEntryMode();
  for (const Question& q : kQuestions) {
    SCOPED_TRACE(q.name);
    log_.clear();
    toolkit_.answers = {app::mrYes};
    (form_.get()->*q.handler)();
    EXPECT_EQ(log_, (Log{"dialog over Form1", q.on_yes}));
    EXPECT_EQ(form_->Mode(), ActionBarMode::kEntry);
  }
}

TEST_F(Form1Test, FailedActionAfterYesKeepsTheMode) {
  readings_->failing_operation = "Delete";
  toolkit_.answers = {app::mrYes};
  EXPECT_THROW(form_->Image8Click(), db::EDatabaseError);
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
}

TEST_F(Form1Test, MessageDlgCenteredReturnsTheDialogsResult) {
  toolkit_.answers = {app::mrYes, app::mrOk};
  EXPECT_EQ(form_->MessageDlgCentered("a", app::TMsgDlgType::mtWarning, app::mbYes | app::mbNo),
            app::mrYes);
  EXPECT_EQ(form_->MessageDlgCentered("b", app::TMsgDlgType::mtInformation, app::mbOK), app::mrOk);
  ASSERT_EQ(toolkit_.dialogs.size(), 2u);
  EXPECT_EQ(toolkit_.dialogs[1].text, "b");
  EXPECT_EQ(toolkit_.dialogs[1].type, app::TMsgDlgType::mtInformation);
  EXPECT_EQ(toolkit_.dialogs[1].buttons, app::mbOK);
  EXPECT_EQ(toolkit_.dialogs[1].over, app::TControl::Form1);
}

TEST_F(Form1Test, ActivationRoundsTheChartEveryTime) {
  const Log round = {"client rect DBChart1", "region DBChart1 0,0,353,290 30x30 redraw",
                     "invalidate DBChart1"};
  log_.clear();
  form_->FormActivate();
  EXPECT_EQ(log_, round);
  form_->FormActivate();
  EXPECT_EQ(log_, Concat(round, round));
}

TEST_F(Form1Test, RoundedShapeFollowsTheChartsClientRectangle) {
  toolkit_.client_rect = {0, 0, 200, 100};
  log_.clear();
  form_->RoundChartRegion();
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[1], "region DBChart1 0,0,200,100 30x30 redraw");
}

TEST_F(Form1Test, AboutShowsTheAboutWindowModally) {
  log_.clear();
  form_->Image7Click();
  EXPECT_EQ(log_, Log{"modal ProposForm"});
  EXPECT_EQ(form_->Mode(), ActionBarMode::kBrowse);
}

TEST_F(Form1Test, CloseClosesTheTable) {
  EnterEntryMode();
  form_->FormClose();
  EXPECT_EQ(log_, Log{"readings Close"});
}

}  // namespace
