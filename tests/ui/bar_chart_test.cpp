// Where the chart's parts go: the title under the top margin, the box's depth, the bars
// side by side on one floor, and each mark on its line above its bar, inside the box.
#include "ui/bar_chart.h"

#include <gtest/gtest.h>

namespace {

using ui::LayOutChart;
using ui::TChartBar;
using ui::TChartGeometry;

// Lays out charts of four-pixel-exact size with LayOutChart and checks the returned rectangles as
// plain numbers, with no widget and no painting. Bars turns a list of values into visible bars,
// and the tests compare fronts, marks and anchors with the plot rectangle and the scale of the
// same geometry. QRect's right and bottom are the last pixel inside, so edges that must meet are
// compared as top plus height.
const QSize kChartSize(353, 290);

// The label is the bar's index, as size() is read before the bar is added: "0", "1" and so on.
std::vector<TChartBar> Bars(std::initializer_list<double> values) {
  std::vector<TChartBar> bars;
  for (const double value : values)
    bars.push_back({QString::number(bars.size()), value, true});
  return bars;
}

TEST(ChartLayoutTest, TitleUnderTheTopMarginAndTheBoxsDepth) {
  const TChartGeometry geometry = LayOutChart(kChartSize, Bars({120, 80, 40, 93}));
  // 14.5 rounded up; the depth below is 72.5 * 0.35 = 25.375, rounded down to 25.
  EXPECT_EQ(geometry.title.top(), 15) << "5 % of 290";
  EXPECT_EQ(geometry.title.width(), kChartSize.width());
  // 35 % of a full depth of a quarter of the smaller side.
  EXPECT_EQ(geometry.depth, 25);
  EXPECT_GT(geometry.plot.top() - geometry.depth, geometry.title.bottom()) << "the box under it";
  EXPECT_LE(geometry.plot.right() + geometry.depth, kChartSize.width());
}

TEST(ChartLayoutTest, BarsStandSideBySideOnOneFloorAndMarksRideAboveThem) {
  const struct {
    std::vector<TChartBar> bars;
  } cases[] = {
      {Bars({120, 80, 40, 93})}, {Bars({121, 80, 41, 94})},     {Bars({250, 160, 90, 190})},
      {Bars({60, 55, 5, 57})},   {Bars({9999, 1, 9998, 3334})},
  };
  for (const auto& c : cases) {
    const TChartGeometry geometry = LayOutChart(kChartSize, c.bars);
    SCOPED_TRACE(c.bars[0].value);
    // Stops here on a wrong count, since the loop indexes bar_fronts by bar.
    ASSERT_EQ(geometry.bar_fronts.size(), c.bars.size());
    const int back_top = geometry.plot.top() - geometry.depth;
    for (size_t i = 0; i < c.bars.size(); ++i) {
      const QRect front = geometry.bar_fronts[i];
      EXPECT_EQ(front.top() + front.height(), geometry.plot.top() + geometry.plot.height());
      EXPECT_GE(front.left(), geometry.plot.left());
      EXPECT_LE(front.right(), geometry.plot.right());
      if (i > 0) {
        EXPECT_GT(front.left(), geometry.bar_fronts[i - 1].right());
      }
      // Strictly greater, so a top value of 120 cannot have a scale ending at 120: its mark needs
      // the room above it.
      EXPECT_GT(geometry.scale.maximum, c.bars[i].value);
      const QRect mark = geometry.marks[i];
      const QPoint anchor = geometry.mark_anchors[i];
      // The - 1 steps past the mark's last row: with bottom 40, the line starts at row 41.
      EXPECT_EQ(anchor.y() - mark.bottom() - 1, ui::kMarkLineLength);
      EXPECT_NEAR(mark.left() + mark.width() / 2.0, anchor.x(), 1);
      EXPECT_GE(mark.top(), back_top) << "the tallest mark still fits in the box";
    }
  }
}

TEST(ChartLayoutTest, ValuesStandInProportionToTheScale) {
  const TChartGeometry geometry = LayOutChart(kChartSize, Bars({140, 70, 0}));
  // Heights are proportional to values just when the scale starts at 0.
  ASSERT_EQ(geometry.scale.minimum, 0);
  const auto height = [&](int i) { return geometry.bar_fronts[i].height(); };
  EXPECT_NEAR(height(0), 2 * height(1), 1);
  EXPECT_EQ(height(2), 0);
  EXPECT_NEAR(height(0), geometry.plot.height() * 140 / geometry.scale.maximum, 1);
}

TEST(ChartLayoutTest, NegativeValuesHangBelowTheZeroLine) {
  const TChartGeometry geometry = LayOutChart(kChartSize, Bars({0, -1, 1, -1}));
  EXPECT_LT(geometry.scale.minimum, 0);
  // The bar of value 0 gives the zero line: negative bars start there and positive ones end there.
  const int zero = geometry.bar_fronts[0].top();
  EXPECT_EQ(geometry.bar_fronts[1].top(), zero);
  EXPECT_GT(geometry.bar_fronts[1].height(), 0);
  EXPECT_EQ(geometry.bar_fronts[2].top() + geometry.bar_fronts[2].height(), zero);
}

TEST(ChartLayoutTest, InvisibleBarsKeepTheirPlacesAndLeaveTheScaleAlone) {
  // If it counted, -80 would pull the scale below zero.
  std::vector<TChartBar> bars = Bars({0, 80, -80, 53});
  for (TChartBar& bar : bars)
    bar.visible = false;
  const TChartGeometry hidden = LayOutChart(kChartSize, bars);
  EXPECT_EQ(hidden.scale, (ui::TAxisScale{0, 100, 20}));
  // The same places as visible bars under the same scale.
  const TChartGeometry shown = LayOutChart(kChartSize, Bars({0, 80, 40, 53}));
  ASSERT_EQ(shown.scale, hidden.scale);
  for (size_t i = 0; i < bars.size(); ++i)
    EXPECT_EQ(hidden.bar_fronts[i].left(), shown.bar_fronts[i].left());
}

}  // namespace
