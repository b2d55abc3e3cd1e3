// The drawing of the readings chart: a title line over a three-dimensional box (a
// white left wall and floor, an open back wall) holding one bar per value, each with
// its value written on a mark above it, a value axis on the left and the bars' labels
// below. The box leans up and to the right by its depth.
//
// Nothing here knows where the values come from; TDBChart feeds it.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

#include "ui/chart_axis.h"

namespace ui {

// A bar of the series: the label under it, its value, and whether it is drawn (an
// invisible bar keeps its place and its label but has no colour and no mark).
struct TChartBar {
  QString label;
  double value = 0;
  bool visible = true;
  bool operator==(const TChartBar&) const = default;
};

inline const QColor kChartBackground{255, 255, 232};
inline const QColor kChartTitleColour{0, 0, 128};
inline const QColor kBarColour{80, 80, 160};
inline const QColor kMarkBackground{255, 255, 185};
inline constexpr int kMarkLineLength = 20;
inline constexpr int kChartDepthPercent = 35;

// Where the parts of a chart of the given size are drawn.
struct TChartGeometry {
  QRect title;
  // The front face of the box: the value axis runs up its left edge, the labels
  // along its bottom edge.
  QRect plot;
  // How far the back of the box lies to the right and up from its front.
  int depth = 0;
  TAxisScale scale;
  // Per bar: its front face, the top face's centre (where the mark's line starts)
  // and its mark; the same size as the bars.
  std::vector<QRect> bar_fronts;
  std::vector<QPoint> mark_anchors;
  std::vector<QRect> marks;
};

TChartGeometry LayOutChart(QSize size, const std::vector<TChartBar>& bars);

// Paints the whole chart, background included, over (0, 0)-size. Nothing is clipped
// to the box: marks may reach over the title.
void PaintChart(QPainter& painter, QSize size, const QString& title,
                const std::vector<TChartBar>& bars);

}  // namespace ui
