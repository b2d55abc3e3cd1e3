// The window logic's toolkit on Qt widgets: visibility, captions, shapes, and clear
// errors for controls that are missing or of the wrong kind.
#include "ui/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "platform/exception.h"

namespace {

using app::TControl;

// Checks the toolkit's calls by their effect on real widgets registered under control names. The
// window is declared first because it is the parent of the label and chart, which it deletes with
// itself. It is never shown, and controls outside the three registered ones stay unknown to the
// toolkit.
class QtToolkitTest : public ::testing::Test {
 protected:
  QtToolkitTest() {
    window_.resize(400, 300);
    chart_->setGeometry(10, 20, 353, 290);
    toolkit_.Register(TControl::Form1, &window_);
    toolkit_.Register(TControl::Label30, label_);
    toolkit_.Register(TControl::DBChart1, chart_);
  }

  QWidget window_;
  QLabel* label_ = new QLabel(&window_);
  QWidget* chart_ = new QWidget(&window_);
  ui::TQtToolkit toolkit_;
};

TEST_F(QtToolkitTest, ShowsHidesAndCaptions) {
  toolkit_.SetVisible(TControl::Label30, false);
  // Visibility is asked relative to the window, since isVisible() would stay false under a parent
  // that is not shown.
  EXPECT_FALSE(label_->isVisibleTo(&window_));
  toolkit_.SetVisible(TControl::Label30, true);
  EXPECT_TRUE(label_->isVisibleTo(&window_));
  toolkit_.SetCaption(TControl::Label30, "Valider");
  EXPECT_EQ(label_->text(), "Valider");
}

TEST_F(QtToolkitTest, ClientRectangleIsTheControlsOwnArea) {
  // The origin is 0,0 although the chart sits at 10,20 in its parent.
  EXPECT_EQ(toolkit_.ClientRect(TControl::DBChart1), (app::TRect{0, 0, 353, 290}));
}

TEST_F(QtToolkitTest, RoundedRegionBecomesTheShape) {
  // The 30s are full corner diameters: (1,1) is about 19.8 from the corner centre (15,15), beyond
  // the radius of 15, while (15,0) is exactly 15 away and inside.
  toolkit_.SetWindowRegion(TControl::DBChart1, {{0, 0, 353, 290}, 30, 30}, true);
  const QRegion mask = chart_->mask();
  const struct {
    QPoint point;
    bool inside;
  } points[] = {{{176, 145}, true}, {{15, 0}, true},     {{0, 15}, true},
                {{337, 289}, true}, {{1, 1}, false},     {{351, 1}, false},
                {{1, 288}, false},  {{351, 288}, false}, {{353, 100}, false}};
  for (const auto& p : points)
    EXPECT_EQ(mask.contains(p.point), p.inside) << p.point.x() << "," << p.point.y();
  // A second shape replaces the first.
  toolkit_.SetWindowRegion(TControl::DBChart1, {{0, 0, 100, 100}, 30, 30}, false);
  // This point lies inside the first shape but outside the second, so a union of both would fail.
  EXPECT_FALSE(chart_->mask().contains(QPoint(200, 50)));
}

TEST_F(QtToolkitTest, MissingOrWrongControlsRaiseClearErrors) {
  EXPECT_THROW(toolkit_.SetVisible(TControl::Image5, true), platform::Exception);
  EXPECT_THROW(toolkit_.SetCaption(TControl::DBChart1, "x"), platform::Exception);
  EXPECT_THROW(toolkit_.ShowModal(TControl::Form1), platform::Exception);
  // Deleting the chart also detaches it from its parent, so the window will not delete it again;
  // its registration must then count as missing.
  delete chart_;
  EXPECT_THROW(toolkit_.ClientRect(TControl::DBChart1), platform::Exception);
}

}  // namespace
