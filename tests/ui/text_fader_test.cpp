// The credentials fader: which line shows how much at a given time, on a clock the
// test moves by hand.
#include "ui/text_fader.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>

namespace {

using ui::FaderFrameAt;
using ui::TFaderFrame;

// Each line has 2000 ms: 1250 held, then 750 of fading in 30 ms steps of 4 percent. At 1310 two
// steps have passed, giving 8; at 1999, 749 / 30 is 24 whole steps, giving 96. Three lines make a
// 6000 ms cycle, so 6000 * 7 + 1280 shows the same as 1280.
TEST(FaderFrameTest, HoldsThenCrossFadesInStepsAndLoops) {
  const struct {
    int64_t at_ms;
    TFaderFrame frame;
  } cases[] = {
      {0, {0, 1, 0}},
      {1249, {0, 1, 0}},
      {1250, {0, 1, 0}},
      {1279, {0, 1, 0}},
      {1280, {0, 1, 4}},
      {1310, {0, 1, 8}},
      {1250 + 12 * 30, {0, 1, 48}},
      {1999, {0, 1, 96}},
      {2000, {1, 2, 0}},
      {3249, {1, 2, 0}},
      {3250 + 30, {1, 2, 4}},
      {4000, {2, 0, 0}},
      {5999, {2, 0, 96}},
      {6000, {0, 1, 0}},
      {6000 * 7 + 1280, {0, 1, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FaderFrameAt(c.at_ms, 3), c.frame) << c.at_ms;
}

TEST(FaderFrameTest, OneLineStaysShown) {
  for (const int64_t at : {0, 1300, 1999, 2000, 123456}) {
    const TFaderFrame frame = FaderFrameAt(at, 1);
    EXPECT_EQ(frame.line, 0);
    EXPECT_EQ(frame.next_line, 0);
  }
}

class TextFaderTest : public ::testing::Test {
 protected:
  QImage Picture() { return fader_.grab().toImage(); }

  int64_t now_ = 5000;  // any origin: the fader counts from its creation
  QWidget window_;
  // Declared last, so it is destroyed before window_, which would otherwise delete this member as
  // its child.
  ui::TTextFader fader_{
      &window_, "TextFader1", {"premier", "second", "third"}, [this] { return now_; }};
};

// Elapsed time goes 0, 1249, 1280, 2000 and 6000 ms; the last completes the cycle, so the picture
// must equal the first again.
TEST_F(TextFaderTest, FollowsTheClock) {
  fader_.resize(349, 25);
  EXPECT_EQ(fader_.CurrentFrame(), (TFaderFrame{0, 1, 0}));
  const QImage first = Picture();
  now_ += 1249;
  EXPECT_EQ(Picture(), first);
  now_ += 31;
  EXPECT_EQ(fader_.CurrentFrame(), (TFaderFrame{0, 1, 4}));
  const QImage fading = Picture();
  EXPECT_NE(fading, first);
  now_ += 720;
  EXPECT_EQ(fader_.CurrentFrame(), (TFaderFrame{1, 2, 0}));
  const QImage second = Picture();
  EXPECT_NE(second, first);
  EXPECT_NE(second, fading);
  now_ += 4000;
  EXPECT_EQ(Picture(), first);
}

// now_ stands still here, so the repaints must come without any change of time.
TEST_F(TextFaderTest, RepaintsOnItsOwnWhileShown) {
  fader_.resize(349, 25);
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  int paints = 0;
  struct PaintCounter : QObject {
    int& count;
    explicit PaintCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } counter(paints);
  fader_.installEventFilter(&counter);
  // Two paints, as one could be left over from showing the window.
  EXPECT_TRUE(QTest::qWaitFor([&] { return paints >= 2; }));
  fader_.removeEventFilter(&counter);
}

}  // namespace
