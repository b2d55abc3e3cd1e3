/*
 * Turns a list of bars into pixel positions, then paints a box with depth, its axes, a title and
 * the bars from them. LayOutChart fixes the vertical measures first: the plot's height decides the
 * scale, the scale's labels decide the left edge, and that edge decides where the bars stand.
 * PaintChart runs this layout itself and hands the result to the painters, which work from back to
 * front. Layout and painters share the fonts and gap constants, so a change to one of these moves
 * both.
 */
#include "ui/bar_chart.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "ui/form.h"

namespace ui {

namespace {

constexpr int kTopMarginPercent = 5;
// Taken of the width at the left and right, and of the height below the labels.
constexpr int kSideMarginPercent = 3;
// The full depth would be a quarter of the chart's smaller side.
constexpr int kFullDepthDivisor = 4;
constexpr int kTitleGap = 4;
constexpr int kOuterTick = 4;
constexpr int kInnerTick = 1;
constexpr int kLabelGap = 2;
// Share of a bar's slot; the remaining 30 percent is split between its two sides.
constexpr int kBarWidthPercent = 70;
constexpr int kMarkPaddingX = 3;
constexpr int kMarkPaddingY = 1;
// A chart without a visible bar still shows a scale.
constexpr double kEmptyScaleTop = 100;
// The lighter colour a bar's front fades from at its top.
constexpr double kGradientWhiteShare = 0.55;

const QColor kWallColour(Qt::white);
const QColor kWallLine(150, 150, 150);
const QColor kAxisText(Qt::black);
const QColor kMarkLine(96, 96, 96);

QFont TitleFont() {
  return PixelFont("Arial", 19);
}

QFont AxisFont() {
  return PixelFont("Arial", 12);
}

QFont MarkFont() {
  return PixelFont("Arial", 12);
}

// Adding 50 before the division rounds to the nearest pixel for lengths from 0 up: 5 percent of
// 310 is 1600 / 100 = 16.
int Percent(int length, int percent) {
  return (length * percent + 50) / 100;
}

// Moves each channel from colour towards with by share: the bar colour (80, 80, 160) taken 0.55 of
// the way to white gives (176, 176, 212).
QColor Blend(const QColor& colour, const QColor& with, double share) {
  const auto mix = [share](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * share));
  };
  return QColor(mix(colour.red(), with.red()), mix(colour.green(), with.green()),
                mix(colour.blue(), with.blue()));
}

// The line just under a rectangle: the floor's front edge for the box, the foot of a bar.
int BottomEdge(const QRect& rect) {
  // One more than QRect::bottom(), which names the last row inside the rectangle.
  return rect.top() + rect.height();
}

// The height of a value on the front face, values outside the scale held at its ends.
int ValueY(const TChartGeometry& geometry, double value) {
  const TAxisScale& scale = geometry.scale;
  const double clamped = std::clamp(value, scale.minimum, scale.maximum);
  // Needs maximum above minimum, which AutomaticScale ensures. On a scale of 0 to 200, the value
  // 150 has share 0.75 and lies 225 pixels above the floor of a plot 300 high.
  const double share = (clamped - scale.minimum) / (scale.maximum - scale.minimum);
  return BottomEdge(geometry.plot) - static_cast<int>(std::lround(share * geometry.plot.height()));
}

std::vector<double> AxisValues(const TAxisScale& scale) {
  // Rounded, not truncated, because a quotient just under a whole number would lose the topmost
  // label. Each value is then multiplied out from the minimum, so errors don't add up along the
  // axis.
  const int count = static_cast<int>(std::lround((scale.maximum - scale.minimum) / scale.step));
  std::vector<double> values;
  for (int i = 0; i <= count; ++i)
    values.push_back(scale.minimum + i * scale.step);
  return values;
}

// The scale that keeps the tallest visible bar's mark inside the box: its top may
// rise only to usable pixels of plot_height above the floor.
TAxisScale ScaleFor(const std::vector<TChartBar>& bars, int plot_height, int usable,
                    int max_intervals) {
  // The first visible bar sets both ends, so a series of negative values isn't mistaken for one
  // reaching 0.
  bool any = false;
  double lowest = 0;
  double highest = 0;
  for (const TChartBar& bar : bars) {
    if (!bar.visible) continue;
    lowest = any ? std::min(lowest, bar.value) : bar.value;
    highest = any ? std::max(highest, bar.value) : bar.value;
    any = true;
  }
  if (!any) return AutomaticScale(0, kEmptyScaleTop, max_intervals);
  lowest = std::min(lowest, 0.0);
  // A low chart can leave little or even negative room under the marks; holding usable at a
  // quarter of the height keeps the scale from stretching beyond about four times the range.
  usable = std::clamp(usable, plot_height / 4, plot_height);
  // Stretches the range so that the highest value lands at usable pixels. With a height of 300,
  // usable 240 and values from 0 to 120, reach is 150, and 120 on that scale is 240 pixels high.
  // Rounding the maximum up further only lowers the bar.
  const double reach = lowest + (highest - lowest) * plot_height / std::max(usable, 1);
  return AutomaticScale(lowest, reach, max_intervals);
}

int WidestLabel(const TAxisScale& scale, const QFontMetrics& metrics) {
  int widest = 0;
  for (const double value : AxisValues(scale))
    widest = std::max(widest, metrics.horizontalAdvance(ValueText(value)));
  return widest;
}

void LayOutBars(TChartGeometry& geometry, const std::vector<TChartBar>& bars,
                const QFontMetrics& mark_metrics) {
  // No bars would make the slot width a division by zero.
  if (bars.empty()) return;
  const QRect& plot = geometry.plot;
  // Kept fractional so that rounding doesn't build up from bar to bar. Three bars on a plot 300
  // wide get slots of 100 and a width of 70, starting 15, 115 and 215 pixels from the left edge.
  const double slot = static_cast<double>(plot.width()) / static_cast<double>(bars.size());
  const int width = static_cast<int>(std::lround(slot * kBarWidthPercent / 100));
  // Zero is always on the scale, so bars grow from its line, which lies above the floor when there
  // are negative values.
  const int base = ValueY(geometry, 0);
  const int mark_height = mark_metrics.height() + 2 * kMarkPaddingY;
  for (size_t i = 0; i < bars.size(); ++i) {
    const int left = plot.left() + static_cast<int>(std::lround(i * slot + (slot - width) / 2));
    const int end = ValueY(geometry, bars[i].value);
    // A negative value ends below the zero line, so the smaller y is the top in either case.
    const QRect front(left, std::min(base, end), width, std::abs(base - end));
    // Half the depth right and up from the middle of the front's top edge is the centre of the
    // slanted top face.
    const QPoint anchor(left + width / 2 + geometry.depth / 2, front.top() - geometry.depth / 2);
    const int mark_width =
        mark_metrics.horizontalAdvance(ValueText(bars[i].value)) + 2 * kMarkPaddingX;
    // Invisible bars are stored too, since the painters look up all three vectors by the bar's
    // index.
    geometry.bar_fronts.push_back(front);
    geometry.mark_anchors.push_back(anchor);
    geometry.marks.emplace_back(anchor.x() - mark_width / 2,
                                anchor.y() - kMarkLineLength - mark_height, mark_width,
                                mark_height);
  }
}

// The face of the box's depth that starts at the segment from a to b.
QPolygon DepthFace(QPoint a, QPoint b, int depth) {
  // y grows downwards, so the back lies at a negative offset.
  const QPoint back(depth, -depth);
  return QPolygon({a, b, b + back, a + back});
}

void PaintWalls(QPainter& painter, const TChartGeometry& geometry) {
  const QRect& plot = geometry.plot;
  const int depth = geometry.depth;
  const QPoint top_left = plot.topLeft();
  const QPoint bottom_left(plot.left(), BottomEdge(plot));
  const QPoint bottom_right(plot.left() + plot.width(), BottomEdge(plot));
  painter.setPen(kWallLine);
  // The back wall is open: only its edges are drawn over the background.
  painter.setBrush(Qt::NoBrush);
  // The pen's outline reaches left + width and top + height, which is where the corners of the
  // wall and floor below are put.
  painter.drawRect(plot.translated(depth, -depth));
  painter.setBrush(kWallColour);
  painter.drawPolygon(DepthFace(top_left, bottom_left, depth));
  painter.drawPolygon(DepthFace(bottom_left, bottom_right, depth));
}

void PaintValueAxis(QPainter& painter, const TChartGeometry& geometry) {
  const QFontMetrics metrics(AxisFont());
  const int axis_x = geometry.plot.left();
  painter.setFont(AxisFont());
  for (const double value : AxisValues(geometry.scale)) {
    const int y = ValueY(geometry, value);
    painter.setPen(kAxisText);
    painter.drawLine(axis_x - kOuterTick, y, axis_x + kInnerTick, y);
    // Mirrors the sum in LayOutChart, which leaves the widest label room between the side margin
    // and this edge.
    const int right = axis_x - kOuterTick - kLabelGap;
    const QRect text(0, y - metrics.height() / 2, right, metrics.height());
    painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter, ValueText(value));
  }
}

void PaintLabelAxis(QPainter& painter, const TChartGeometry& geometry,
                    const std::vector<TChartBar>& bars) {
  const QFontMetrics metrics(AxisFont());
  const QRect& plot = geometry.plot;
  const int y = BottomEdge(plot);
  painter.setFont(AxisFont());
  painter.setPen(kAxisText);
  painter.drawLine(plot.left(), y, plot.left() + plot.width(), y);
  for (size_t i = 0; i < bars.size(); ++i) {
    const int centre = geometry.bar_fronts[i].center().x();
    painter.drawLine(centre, y, centre, y + kOuterTick);
    // As wide as the whole plot, so a label isn't confined to its bar's slot.
    const QRect text(centre - plot.width() / 2, y + kOuterTick + kLabelGap, plot.width(),
                     metrics.height());
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, bars[i].label);
  }
}

// The front in a gradient, the top and the side in the plain colour, no outline.
void PaintBar(QPainter& painter, const QRect& front, int depth) {
  // Runs over the bar's own height, so short and tall bars both show the full fade.
  QLinearGradient gradient(0, front.top(), 0, BottomEdge(front));
  gradient.setColorAt(0, Blend(kBarColour, Qt::white, kGradientWhiteShare));
  gradient.setColorAt(1, kBarColour);
  painter.setPen(Qt::NoPen);
  painter.fillRect(front, gradient);
  const QPoint top_right(front.left() + front.width(), front.top());
  const QPoint bottom_right(front.left() + front.width(), BottomEdge(front));
  painter.setBrush(kBarColour);
  // A bar of value 0 has an empty front and still shows this top face, lying flat on the zero
  // line.
  painter.drawPolygon(DepthFace(front.topLeft(), top_right, depth));
  painter.drawPolygon(DepthFace(top_right, bottom_right, depth));
}

void PaintMark(QPainter& painter, const QRect& mark, QPoint anchor, const QString& text) {
  painter.setPen(kMarkLine);
  painter.drawLine(anchor, QPoint(anchor.x(), anchor.y() - kMarkLineLength));
  painter.setBrush(kMarkBackground);
  // The outline adds a pixel to the right and below, so the rectangle shrinks by one to stay
  // within the mark.
  painter.drawRect(mark.adjusted(0, 0, -1, -1));
  painter.setPen(kAxisText);
  painter.setFont(MarkFont());
  painter.drawText(mark, Qt::AlignCenter, text);
}

void PaintTitle(QPainter& painter, const TChartGeometry& geometry, const QString& title) {
  painter.setFont(TitleFont());
  painter.setPen(kChartTitleColour);
  painter.drawText(geometry.title, Qt::AlignHCenter | Qt::AlignVCenter, title);
}

}  // namespace

TChartGeometry LayOutChart(QSize size, const std::vector<TChartBar>& bars) {
  const QFontMetrics title_metrics(TitleFont());
  const QFontMetrics axis_metrics(AxisFont());
  const QFontMetrics mark_metrics(MarkFont());
  const int width = size.width();
  const int height = size.height();
  TChartGeometry geometry;
  // For a chart of 400 by 300, 35 percent of 300 is 105, and a quarter of that gives a depth of
  // 26.
  geometry.depth = Percent(std::min(width, height), kChartDepthPercent) / kFullDepthDivisor;
  geometry.title = QRect(0, Percent(height, kTopMarginPercent), width, title_metrics.height());

  // The back wall stands depth pixels higher than the front, so that much is kept free below the
  // title.
  const int plot_top = geometry.title.top() + geometry.title.height() + kTitleGap + geometry.depth;
  const int plot_bottom =
      height - Percent(height, kSideMarginPercent) - axis_metrics.height() - kOuterTick - kLabelGap;
  const int plot_height = std::max(plot_bottom - plot_top, 1);
  // What rises above a bar's front: half the depth to the anchor, the line and the mark. The back
  // wall's top gives depth pixels back in the call below.
  const int mark_room =
      geometry.depth / 2 + kMarkLineLength + mark_metrics.height() + 2 * kMarkPaddingY;
  // Labels a line and a little apart.
  const int max_intervals = std::max(plot_height / (axis_metrics.height() + kLabelGap), 1);
  geometry.scale =
      ScaleFor(bars, plot_height, plot_height + geometry.depth - mark_room, max_intervals);

  // Has to follow the scale, as the label width is measured from its values.
  const int plot_left = Percent(width, kSideMarginPercent) +
                        WidestLabel(geometry.scale, axis_metrics) + kOuterTick + kLabelGap;
  const int plot_right = width - Percent(width, kSideMarginPercent) - geometry.depth;
  geometry.plot = QRect(plot_left, plot_top, std::max(plot_right - plot_left, 1), plot_height);
  LayOutBars(geometry, bars, mark_metrics);
  return geometry;
}

void PaintChart(QPainter& painter, QSize size, const QString& title,
                const std::vector<TChartBar>& bars) {
  const TChartGeometry geometry = LayOutChart(size, bars);
  painter.fillRect(QRect(QPoint(0, 0), size), kChartBackground);
  PaintWalls(painter, geometry);
  PaintValueAxis(painter, geometry);
  PaintLabelAxis(painter, geometry, bars);
  PaintTitle(painter, geometry, title);
  // From left to right, so each front covers whatever the side of the bar before it pushes into
  // its place.
  for (size_t i = 0; i < bars.size(); ++i) {
    if (bars[i].visible) PaintBar(painter, geometry.bar_fronts[i], geometry.depth);
  }
  // Over every bar, so that a neighbour never hides a mark's line.
  for (size_t i = 0; i < bars.size(); ++i) {
    if (bars[i].visible) {
      PaintMark(painter, geometry.marks[i], geometry.mark_anchors[i], ValueText(bars[i].value));
    }
  }
}

}  // namespace ui
