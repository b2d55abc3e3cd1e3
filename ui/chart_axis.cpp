#include "ui/chart_axis.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr double kStepFactors[] = {1, 2, 5};
// Quotients such as 0.3 / 0.1 miss their whole number by a rounding error.
constexpr double kWholeSlack = 1e-9;

double StepsUp(double value, double step) {
  return std::ceil(value / step - kWholeSlack);
}

double StepsDown(double value, double step) {
  return std::floor(value / step + kWholeSlack);
}

int Intervals(double lowest, double highest, double step) {
  return static_cast<int>(StepsUp(highest, step) - StepsDown(lowest, step));
}

// The smallest step of 1, 2 or 5 times a power of ten that covers the range in
// max_intervals steps once both ends are rounded out to it.
double RoundStep(double lowest, double highest, int max_intervals) {
  const double raw = (highest - lowest) / max_intervals;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (;;) {
    for (const double factor : kStepFactors) {
      const double step = factor * power;
      if (Intervals(lowest, highest, step) <= max_intervals) return step;
    }
    power *= 10;
  }
}

}  // namespace

TAxisScale AutomaticScale(double lowest, double highest, int max_intervals) {
  lowest = std::min(lowest, 0.0);
  highest = std::max(highest, 0.0);
  if (highest <= lowest) highest = lowest + 1;
  max_intervals = std::max(max_intervals, 1);
  const double step = RoundStep(lowest, highest, max_intervals);
  return {StepsDown(lowest, step) * step, StepsUp(highest, step) * step, step};
}

QString ValueText(double value) {
  const double rounded = std::round(value * 1000) / 1000;
  // -0 would be written with its sign.
  return QLocale().toString(rounded == 0 ? 0.0 : rounded, 'f', QLocale::FloatingPointShortest);
}

}  // namespace ui
