// The chart's automatic value scale and how its values are written.
#include "ui/chart_axis.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

using ui::AutomaticScale;
using ui::TAxisScale;
using ui::ValueText;

// Checks AutomaticScale on a table of exact scales and then on a sweep of ranges, and ValueText in
// two locales. The expected steps are 1, 2 or 5 times a power of ten, and the ends are multiples
// of the step around a range that includes zero.
TEST(AutomaticScaleTest, RoundEndsAndStepsWithinTheIntervals) {
  const struct {
    double lowest, highest;
    int max_intervals;
    TAxisScale scale;
  } cases[] = {
      {0, 120, 7, {0, 120, 20}},      {0, 121, 7, {0, 140, 20}},  {0, 141.5, 7, {0, 150, 50}},
      {40, 93, 10, {0, 100, 10}},     {-1, 1, 4, {-1, 1, 0.5}},   {-80, 53, 6, {-100, 100, 50}},
      {0, 0, 5, {0, 1, 0.2}},         {0, 0.3, 3, {0, 0.3, 0.1}}, {0, 100, 5, {0, 100, 20}},
      {0, 9000, 6, {0, 10000, 2000}}, {0, 250, 0, {0, 500, 500}},
  };
  // For 0 to 141.5 in 7 intervals, steps of 20 would need 8, so the step is 50 and the end 150. A
  // limit of 0 acts as 1.
  for (const auto& c : cases) {
    const TAxisScale scale = AutomaticScale(c.lowest, c.highest, c.max_intervals);
    SCOPED_TRACE(testing::Message() << c.lowest << ".." << c.highest << " in " << c.max_intervals);
    EXPECT_NEAR(scale.minimum, c.scale.minimum, 1e-9);
    EXPECT_NEAR(scale.maximum, c.scale.maximum, 1e-9);
    EXPECT_NEAR(scale.step, c.scale.step, 1e-12);
  }
}

TEST(AutomaticScaleTest, AlwaysHoldsTheValuesInRoundSteps) {
  for (int highest = 1; highest <= 400; highest += 7) {
    for (const int intervals : {1, 3, 6, 10}) {
      const TAxisScale scale = AutomaticScale(0, highest, intervals);
      EXPECT_LE(scale.minimum, 0);
      EXPECT_GE(scale.maximum, highest);
      EXPECT_LE((scale.maximum - scale.minimum) / scale.step, intervals + 1e-9);
      // For 8 in 3 intervals, steps of 2 need 4, so 5 is used: the end is 10, and 10 - 5 is below
      // 8.
      EXPECT_LT(scale.maximum - scale.step, highest) << "a smaller maximum would do";
    }
  }
}

TEST(ValueTextTest, AtMostThreeDecimalsInTheLocale) {
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(ValueText(120), "120");
  EXPECT_EQ(ValueText(93), "93");
  EXPECT_EQ(ValueText(-80), "-80");
  EXPECT_EQ(ValueText(280.0 / 3), "93.333");
  EXPECT_EQ(ValueText(0.5), "0.5");
  // Rounds to zero, which must not keep its minus sign.
  EXPECT_EQ(ValueText(-0.0001), "0");
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  EXPECT_EQ(ValueText(280.0 / 3), "93,333");
  EXPECT_EQ(ValueText(140), "140");
  // The default locale is shared by the whole process, so later tests must not inherit the French
  // one.
  QLocale::setDefault(QLocale::c());
}

}  // namespace
