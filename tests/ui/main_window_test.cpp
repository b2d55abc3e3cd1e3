// The main window offscreen: its frame and layout, the action bar in browse mode at
// start and its switches, the quit question on a right-click and its answers.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include "app/principal.h"
#include "common/readings_folder.h"
#include "ui/program_services.h"
#include "ui/settings_store.h"
#include "ui/support/qt_support.h"

namespace {

using app::ActionBarMode;

// The fixture builds a fresh window over its own readings folder for each test, so the order of
// the tests does not matter. The helpers look controls up by object name, which keeps the checks
// independent of how the window stores them.
class MainWindowTest : public ::testing::Test {
 protected:
  // Records a failure when no control has that name and hands back window_ itself, so a mistyped
  // name is reported with its text rather than crashing on a null pointer. ASSERT_NE could not be
  // used because the method returns a value.
  QWidget& Child(const char* name) {
    auto* child = window_.findChild<QWidget*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child ? *child : window_;
  }
  // The cast is unchecked, so the name must belong to a QLabel.
  QString Caption(const char* label) { return static_cast<QLabel&>(Child(label)).text(); }

  // isVisibleTo asks whether a control would show if the window did, so this works both before and
  // after show(). Image5 and Image10 are the browse pictures; Image6 and Image4 lie hidden in the
  // same two places.
  void ExpectBrowseMode() {
    EXPECT_EQ(window_.Form().Mode(), ActionBarMode::kBrowse);
    EXPECT_TRUE(Child("Image5").isVisibleTo(&window_));
    EXPECT_TRUE(Child("Image10").isVisibleTo(&window_));
    EXPECT_FALSE(Child("Image6").isVisibleTo(&window_));
    EXPECT_FALSE(Child("Image4").isVisibleTo(&window_));
    EXPECT_EQ(Caption("Label30"), "Nouveau");
    EXPECT_EQ(Caption("Label4"), "Modifier");
  }

  // Focus and activation tests need an active window, not just a shown one, hence the wait.
  void ShowAndActivate() {
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  // The declaration order matters: window_ takes services_ and the folder's path in its
  // constructor, so both must be built before it, and being destroyed in reverse order they
  // outlive it.
  test_support::ReadingsFolder folder_{{{120, 80, 70, "2010-03-12", "08:15:00"}}};
  ui::TProgramServices services_;
  ui::TMainWindow window_{services_, folder_.Path()};
};

TEST_F(MainWindowTest, IsBorderlessAndCentredOnTheScreen) {
  EXPECT_TRUE(window_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window_.size(), QSize(792, 566));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(window_.minimumSize(), window_.maximumSize());
  // availableGeometry leaves out task bars and docks, so the window is centred in the usable area
  // rather than on the full screen.
  EXPECT_EQ(window_.geometry().center(), window_.screen()->availableGeometry().center());
  EXPECT_EQ(window_.windowTitle(), "TENSIMAR 1.0");
  EXPECT_FALSE(window_.windowIcon().isNull());
}

TEST_F(MainWindowTest, ControlsStandWhereTheFormPlacesThem) {
  // Two places appear twice: Image5 and Image6 share x 410, Image10 and Image4 share x 463. The
  // picture shown there depends on the mode, while the captions below, Label30 and Label4, change
  // their text instead.
  const struct {
    const char* name;
    QRect bounds;
  } places[] = {
      {"Image2", {0, 0, 792, 566}},           {"LabelBorder1", {0, 0, 792, 566}},
      {"Image1", {12, 12, 369, 63}},          {"Label21", {28, 78, 405, 25}},
      {"Image5", {410, 10, 48, 48}},          {"Image6", {410, 10, 48, 48}},
      {"Image10", {463, 10, 48, 48}},         {"Image4", {463, 10, 48, 48}},
      {"Image8", {517, 10, 48, 48}},          {"Image9", {571, 10, 48, 48}},
      {"Image11", {625, 10, 48, 48}},         {"Image7", {679, 10, 48, 48}},
      {"Image3", {733, 10, 48, 48}},          {"Label30", {410, 58, 48, 18}},
      {"Label4", {463, 58, 48, 18}},          {"Label29", {513, 58, 57, 18}},
      {"Label2", {571, 58, 48, 18}},          {"Label27", {625, 58, 48, 18}},
      {"Label25", {679, 58, 48, 18}},         {"Label26", {733, 58, 48, 18}},
      {"PrintDBGrid1", {412, 119, 365, 369}}, {"DBChart1", {24, 198, 353, 290}},
      {"Label1", {140, 506, 513, 25}},        {"AsUrlLabel1", {282, 528, 227, 22}},
  };
  // geometry() is relative to the parent widget, so these bounds do not depend on where the window
  // stands on the screen.
  for (const auto& place : places)
    EXPECT_EQ(Child(place.name).geometry(), place.bounds) << place.name;
  EXPECT_EQ(Caption("Label21"), QString::fromUtf8("Surveillance de la pression artérielle"));
}

TEST_F(MainWindowTest, ActionBarStartsInBrowseModeWithHandPointers) {
  ExpectBrowseMode();
  const struct {
    const char* label;
    const char* caption;
  } fixed_captions[] = {{"Label29", "Supprimer"},
                        {"Label2", "Copier"},
                        {"Label27", "Imprimer"},
                        {"Label25", "A propos"},
                        {"Label26", "Quitter"}};
  // These five captions stay out of ExpectBrowseMode, which covers the two that change with the
  // mode.
  for (const auto& c : fixed_captions)
    EXPECT_EQ(Caption(c.label), c.caption);
  // Image6 and Image4 are hidden at this point, but their pointer must already be set, since a
  // switch of mode merely brings them into view.
  for (const char* picture : {"Image5", "Image6", "Image10", "Image4", "Image8", "Image9",
                              "Image11", "Image7", "Image3"}) {
    EXPECT_EQ(Child(picture).cursor().shape(), Qt::PointingHandCursor) << picture;
  }
}

TEST_F(MainWindowTest, ClicksSwitchTheActionBar) {
  ui::TMainWindow& window = window_;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // isVisible, unlike isVisibleTo, is true only once the window itself is shown, so the test must
  // show it first.
  const auto visible = [&](const char* name) {
    return window.findChild<QWidget*>(name)->isVisible();
  };
  const auto caption = [&](const char* name) { return window.findChild<QLabel*>(name)->text(); };
  // The order of the steps is fixed: a picture can be clicked only after the step before has
  // brought it into view. Image5 opens entry and shows Image6, which returns to browse and shows
  // Image10, and so on to Image4.
  const struct {
    const char* click;
    bool entry;
  } steps[] = {{"Image5", true}, {"Image6", false}, {"Image10", true}, {"Image4", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.click);
    ui_test::LeftClick(*window.findChild<QWidget*>(step.click));
    EXPECT_EQ(window.Form().Mode(), step.entry ? ActionBarMode::kEntry : ActionBarMode::kBrowse);
    EXPECT_EQ(visible("Image5"), !step.entry);
    EXPECT_EQ(visible("Image10"), !step.entry);
    EXPECT_EQ(visible("Image6"), step.entry);
    EXPECT_EQ(visible("Image4"), step.entry);
    EXPECT_EQ(caption("Label30"), step.entry ? "Valider" : "Nouveau");
    EXPECT_EQ(caption("Label4"), step.entry ? "Annuler" : "Modifier");
  }
}

TEST_F(MainWindowTest, ActivationRoundsTheChart) {
  QWidget& chart = Child("DBChart1");
  // Removes any mask set while the window was built, so the one read below must come from the
  // activation.
  chart.clearMask();
  ShowAndActivate();
  const QRegion mask = chart.mask();
  // The chart is 353 by 290, so (176, 145) is its middle and (176, 0) the middle of its top edge.
  // Both stay inside, while points one pixel in from two opposite corners are cut away, which
  // tells rounded corners from a smaller rectangle.
  EXPECT_TRUE(mask.contains(QPoint(176, 145)));
  EXPECT_TRUE(mask.contains(QPoint(176, 0)));
  EXPECT_FALSE(mask.contains(QPoint(1, 1)));
  EXPECT_FALSE(mask.contains(QPoint(351, 288)));
}

TEST_F(MainWindowTest, ClosingTheWindowClosesTheTable) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  EXPECT_TRUE(window_.Form().Dbf1().Active());
  // close() hides the window but does not destroy this member, so its form can still be asked
  // about the table afterwards.
  EXPECT_TRUE(window_.close());
  EXPECT_FALSE(window_.Form().Dbf1().Active());
}

TEST_F(MainWindowTest, GridHasTheFocusWhenFirstShown) {
  ShowAndActivate();
  EXPECT_TRUE(Child("PrintDBGrid1").hasFocus());
}

TEST_F(MainWindowTest, RightClickAsksTheQuitQuestionCentredOverTheWindow) {
  ShowAndActivate();
  bool asked = false;
  // The handler must be set before the click, because the click does not return until the box has
  // been answered.
  ui_test::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    asked = true;
    EXPECT_EQ(box->windowTitle(), "Confirmation");
    // The trailing blanks are part of the text and must match exactly; they make the box wider.
    EXPECT_EQ(box->text(), "Voulez-vous vraiment quitter le programme ?           ");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->buttons().size(), 2);
    EXPECT_NE(ui_test::ButtonWithText(*box, "&Oui"), nullptr);
    EXPECT_EQ(box->geometry().center(), window_.geometry().center());
    ui_test::ButtonWithText(*box, "&Non")->click();
  });
  ui_test::RightClick(Child("Image2"));
  // Without this check the test would pass even if no box appeared, since the expectations above
  // run inside the handler.
  EXPECT_TRUE(asked);
  EXPECT_TRUE(window_.isVisible());
  ExpectBrowseMode();
}

// The loop runs here as in the program; only Yes may end it with code 0.
TEST_F(MainWindowTest, OnlyYesEndsTheEventLoop) {
  ShowAndActivate();
  const struct {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool ends_loop;
  } answers[] = {
      {"No", [](QMessageBox& box) { ui_test::ButtonWithText(box, "&Non")->click(); }, false},
      {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
      {"closed", [](QMessageBox& box) { box.close(); }, false},
      {"Yes", [](QMessageBox& box) { ui_test::ButtonWithText(box, "&Oui")->click(); }, true},
  };
  // Differs from 0, so the exit code tells which side ended the loop: 0 for the program, 2 for the
  // test.
  constexpr int kEndedByTheTest = 2;
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    ui_test::WhenModal([&](QWidget* modal) { a.answer(*qobject_cast<QMessageBox*>(modal)); });
    // After any other answer the loop goes on, and the next turn of it ends it here.
    QTimer::singleShot(0, [&] {
      // The click has to happen inside the running loop, so it is queued before RunEventLoop
      // starts. It returns once the box is answered.
      ui_test::RightClick(Child("Label21"));
      if (!a.ends_loop) QTimer::singleShot(0, [] { QCoreApplication::exit(kEndedByTheTest); });
    });
    const int code = ui_test::RunEventLoop();
    EXPECT_EQ(code, a.ends_loop ? 0 : kEndedByTheTest);
    // Even Yes leaves the window open: the answer ends the loop and does not close the window.
    EXPECT_TRUE(window_.isVisible());
  }
}

}  // namespace
