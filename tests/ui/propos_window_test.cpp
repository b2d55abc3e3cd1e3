// The about window offscreen: opened by "A propos" modally and centred over the main
// window, closed by a right-click only; afterwards the main window is active again
// with its chart rounded again.
#include "ui/propos_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QtTest/QTest>
#include <algorithm>
#include <utility>
#include <vector>

#include "common/readings_folder.h"
#include "ui/main_window.h"
#include "ui/program_services.h"
#include "ui/settings_store.h"
#include "ui/support/qt_support.h"

namespace {

// The members are built in the order they are declared: the main window takes the services and the
// folder, and the about window takes the main window. They are destroyed in reverse, so the about
// window goes before the window it points to.
class ProposWindowTest : public ::testing::Test {
 protected:
  // Activation is only asked for here and arrives later as an event, so tests that depend on it
  // first wait with qWaitForWindowActive().
  ProposWindowTest() {
    main_.show();
    main_.activateWindow();
  }

  // The result is dereferenced unchecked: the name must be that of an existing child.
  QWidget& MainChild(const char* name) { return *main_.findChild<QWidget*>(name); }

  test_support::ReadingsFolder folder_;
  ui::TProgramServices services_;
  ui::TMainWindow main_{services_, folder_.Path()};
  ui::TProposWindow propos_{services_.toolkit, &main_};
};

TEST_F(ProposWindowTest, IsBuiltHiddenAndBorderless) {
  EXPECT_FALSE(propos_.isVisible());
  EXPECT_TRUE(propos_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(propos_.size(), QSize(401, 236));
  EXPECT_EQ(propos_.windowTitle(), " A propos");
}

TEST_F(ProposWindowTest, OpensModallyCentredAndClosesOnRightClickOnly) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main_));
  // The second place, 120 pixels left and 60 down, shows that the centre is taken anew at each
  // opening.
  const QPoint places[] = {main_.pos(), main_.pos() + QPoint(-120, 60)};
  for (const QPoint& place : places) {
    main_.move(place);
    // Without this, a mask left from before would pass the last check even if closing the about
    // window did not round the chart.
    MainChild("DBChart1").clearMask();
    bool opened = false;
    // Set before the click on Image7, because these checks have to run while the window is open.
    ui_test::WhenModal([&](QWidget* modal) {
      opened = true;
      EXPECT_EQ(modal, &propos_);
      EXPECT_TRUE(propos_.isModal());
      EXPECT_EQ(propos_.geometry().center(), main_.geometry().center());
      ui_test::LeftClick(*propos_.findChild<QWidget*>("Label7"));
      EXPECT_TRUE(propos_.isVisible()) << "a left click closed it";
      // Escape closes a QDialog by default, so this is checked apart from the mouse.
      QTest::keyClick(&propos_, Qt::Key_Escape);
      EXPECT_TRUE(propos_.isVisible()) << "Escape closed it";
      // Clicked on a label and not on the bare window, so the click has to work through a child as
      // well.
      ui_test::RightClick(*propos_.findChild<QWidget*>("Label3"));
    });
    ui_test::LeftClick(MainChild("Image7"));
    // If the window had not opened, the checks inside the handler would have been skipped without
    // a failure.
    ASSERT_TRUE(opened);
    EXPECT_FALSE(propos_.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main_));
    EXPECT_FALSE(MainChild("DBChart1").mask().isEmpty()) << "the chart was not rounded again";
  }
}

TEST_F(ProposWindowTest, ShowsItsCredits) {
  // Positions are x, y, width and height within the about window; Image1 and LabelBorder1 cover
  // its full 401 by 236.
  const struct {
    const char* name;
    QRect bounds;
  } places[] = {
      {"Image1", {0, 0, 401, 236}},         {"LabelBorder1", {0, 0, 401, 236}},
      {"Image2", {61, 16, 280, 48}},        {"Label3", {105, 72, 190, 19}},
      {"Label7", {81, 96, 239, 24}},        {"Label8", {55, 123, 289, 22}},
      {"TextFader1", {26, 148, 349, 25}},   {"Label4", {60, 182, 77, 19}},
      {"AsUrlLabel3", {143, 182, 206, 18}}, {"Label1", {74, 202, 56, 19}},
      {"AsUrlLabel2", {135, 202, 200, 18}},
  };
  for (const auto& place : places) {
    auto* child = propos_.findChild<QWidget*>(place.name);
    ASSERT_NE(child, nullptr) << place.name;
    EXPECT_EQ(child->geometry(), place.bounds) << place.name;
  }
  EXPECT_EQ(propos_.findChild<QLabel*>("Label3")->text(),
            QString::fromUtf8("Logiciel développé par le"));
  EXPECT_EQ(propos_.findChild<QLabel*>("Label4")->text(), "Site Web :");
  EXPECT_EQ(propos_.findChild<QLabel*>("Label1")->text(), "E mail :");
}

// The longest row of pixels of picture drawn in the hover colour, and the widest run
// of pixels of that colour in any row (where the text's strokes are).
struct HoverPixels {
  int longest_run = 0;
  int text_width = 0;
};

// A run ends at the first other pixel and at the end of a row, while left and right are gathered
// over the whole picture. Pixels 3 to 5 in one row and 10 to 12 in another give a longest run of 3
// and a width of 12 - 3 + 1 = 10.
HoverPixels HoverColourRuns(const QImage& picture) {
  const auto hover = [](QRgb pixel) {
    // A range and not one exact colour, so slightly blended pixels count too. White is left out by
    // its blue of 255.
    return qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 90 && qBlue(pixel) < 170;
  };
  HoverPixels found;
  int left = picture.width();
  int right = -1;
  for (int y = 0; y < picture.height(); ++y) {
    int run = 0;
    for (int x = 0; x < picture.width(); ++x) {
      if (!hover(picture.pixel(x, y))) {
        run = 0;
        continue;
      }
      found.longest_run = std::max(found.longest_run, ++run);
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  // right is still -1 when no pixel matched, which gives a width of 0.
  found.text_width = right < 0 ? 0 : right - left + 1;
  return found;
}

// The pointer over a link, as the window system moves it there: its text is drawn in
// the hover colour with a line under the whole of it; gone again, neither.
TEST_F(ProposWindowTest, LinksUnderlineInTheHoverColourWhileThePointerIsOverThem) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main_));
  const auto hover_over = [](QWidget& window, const char* name) {
    auto* link = window.findChild<QWidget*>(name);
    EXPECT_NE(link, nullptr) << name;
    // A fatal check cannot be used in a lambda that returns a value, so a missing link gives empty
    // results, which fail the checks at the end.
    if (link == nullptr) return std::pair<HoverPixels, HoverPixels>{};
    // Into the window first, then over the link.
    QTest::mouseMove(window.windowHandle(), QPoint(1, 1));
    QTest::mouseMove(window.windowHandle(), link->mapTo(&window, link->rect().center()));
    const HoverPixels over = HoverColourRuns(window.grab(link->geometry()).toImage());
    // Leaves the link but stays inside the window, so the second picture shows whether the hover
    // drawing is undone.
    QTest::mouseMove(window.windowHandle(), QPoint(1, 1));
    const HoverPixels away = HoverColourRuns(window.grab(link->geometry()).toImage());
    return std::pair{over, away};
  };
  std::vector<std::pair<HoverPixels, HoverPixels>> seen;
  // Done before the about window opens, as a modal window keeps the pointer's events from the main
  // one.
  seen.push_back(hover_over(main_, "AsUrlLabel1"));
  ui_test::WhenModal([&](QWidget*) {
    seen.push_back(hover_over(propos_, "AsUrlLabel3"));
    seen.push_back(hover_over(propos_, "AsUrlLabel2"));
    ui_test::RightClick(propos_);
  });
  ui_test::LeftClick(MainChild("Image7"));
  // One link of the main window and two of the about window; fewer would mean that the handler did
  // not run.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [over, away] : seen) {
    EXPECT_GT(over.text_width, 100);
    // Letters alone leave gaps between their strokes, so only a line gives a run of nine tenths of
    // the width: for a text 200 pixels wide, at least 180.
    EXPECT_GE(over.longest_run, over.text_width * 9 / 10) << "no line under the text";
    EXPECT_EQ(away.text_width, 0);
  }
}

}  // namespace
