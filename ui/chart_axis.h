// The chart's value axis: an automatic scale from round numbers, and how values are
// written on the axis and on the bars' marks.
#pragma once

#include <QString>

namespace ui {

// minimum, minimum + step, ... up to maximum; both ends are multiples of step.
struct TAxisScale {
  double minimum = 0;
  double maximum = 0;
  double step = 0;
  bool operator==(const TAxisScale&) const = default;
};

// The scale from 0 (or lower, for a negative lowest) to the first multiple of the step
// at or above highest, with at most max_intervals steps of 1, 2 or 5 times a power of
// ten. A scale with nothing in it (highest not above lowest) spans one unit.
TAxisScale AutomaticScale(double lowest, double highest, int max_intervals);

// A value as the axis labels and the marks write it: in the user's locale, with at
// most three decimals and no trailing zeros ("120", "93.333").
QString ValueText(double value);

}  // namespace ui
