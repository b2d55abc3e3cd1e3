// The readings chart over a real readings table made by dbftool: the four bars of the
// current reading read back from the widget as it follows the table, the invisible
// bars of a reading without PAS, the title line, the click that a right press
// becomes, and what the chart paints.
#include "ui/db_chart.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QtTest/QTest>
#include <algorithm>

#include "app/readings_table.h"
#include "common/readings_fields.h"
#include "common/readings_folder.h"
#include "dataset/datasource.h"
#include "ui/qt_toolkit.h"

namespace {

using ui::TChartBar;
using test_support::ReadingsFolder;

// Drives a TDBChart through a table, a data source and a window wired together by
// ChartOverReadings. The tests change the table and read the result back in three ways: as Series
// values, as pixels of a grabbed picture at places taken from Geometry, and as mouse events seen
// by MouseRecorder. Series is read straight after each table call with no event processing in
// between, so the chart has to follow its source synchronously.
const QRect kChartPlace(24, 198, 353, 290);

// One visible flag serves the four bars, as they appear and disappear together.
std::vector<TChartBar> Bars(double pas, double pad, double pap, double pam, bool visible) {
  return {
      {"PAS", pas, visible}, {"PAD", pad, visible}, {"PAP", pap, visible}, {"PAM", pam, visible}};
}

// The main window's arrangement: Dbf1 over the folder's table, DataSource1 on it, and
// the chart in its place on a window, following DataSource1.
class ChartOverReadings {
 public:
  // Each reading is the NAME=VALUE arguments of one "dbftool append".
  explicit ChartOverReadings(const std::vector<std::string>& readings)
      : table_(app::CreateDbf1(folder_.Path())) {
    // The rows are written to the folder before the table is opened, so that opening finds them.
    for (const std::string& reading : readings)
      folder_.AppendValues(reading);
    test_support::SetReadingsCalculation(*table_, calc_runs_);
    window_.resize(792, 566);
    chart_->setGeometry(kChartPlace);
    source_.SetDataSet(table_.get());
    chart_->SetDataSource(&source_);
    // Opened last, with the source and the chart already connected: the first bars come from the
    // chart noticing the opening.
    table_->Open();
  }

  dbf::TDbfTable& Table() { return *table_; }
  db::TDataSource& Source() { return source_; }
  QWidget& Window() { return window_; }
  ui::TDBChart& Chart() { return *chart_; }
  // grab() renders the chart by itself, so the window need not be shown.
  QImage Picture() { return chart_->grab().toImage(); }

 private:
  // The order of the members matters. table_ is created from the folder's path, so folder_ comes
  // first; destruction runs backwards, so the window and its chart go before the source they
  // follow, then the table, and the folder last.
  ReadingsFolder folder_;
  int calc_runs_ = 0;
  std::unique_ptr<dbf::TDbfTable> table_;
  db::TDataSource source_;
  QWidget window_;
  // Owned by window_, its parent, which deletes it.
  ui::TDBChart* chart_ = new ui::TDBChart(&window_);
};

// The fixed examples of the tests below: this one gives PAP 120 - 80 = 40 and PAM (120 + 2 * 80) /
// 3 = 93.33, expected as 93.
const std::string kReading120Over80 = "PAS=120 PAD=80 POULS=70 DATE=2024-03-01 HEURE=08:00:00";
// Gives PAP 55 and PAM 340 / 3 = 113.33, expected as 113.
const std::string kReading150Over95 = "PAS=150 PAD=95 POULS=81 DATE=2024-03-02 HEURE=21:30:00";

TEST(DBChartTest, IsTheMainWindowsChart) {
  QWidget window;
  const ui::TDBChart chart(&window);
  EXPECT_EQ(chart.objectName(), "DBChart1");
  EXPECT_EQ(chart.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(chart.Title(), QString::fromUtf8("Pression artérielle"));
  EXPECT_TRUE(chart.Series().empty());
  EXPECT_EQ(chart.DataSource(), nullptr);
}

TEST(DBChartTest, DrawsTheFourValuesOfTheCurrentReading) {
  // PAM is expected rounded to the nearest whole number: 121 and 80 give 281 / 3 = 93.67, so 94,
  // and 0 and -1 give -0.67, so -1. A PAS of 0 is a value and keeps the bars visible; a PAS left
  // out counts as 0 in the sums but hides them.
  const struct {
    std::string reading;
    std::vector<TChartBar> bars;
  } cases[] = {
      {kReading120Over80, Bars(120, 80, 40, 93, true)},
      {"PAS=121 PAD=80", Bars(121, 80, 41, 94, true)},
      {"PAS=0 PAD=-1", Bars(0, -1, 1, -1, true)},
      // No PAS: the values are still read, the bars are not drawn.
      {"PAD=80 POULS=60", Bars(0, 80, -80, 53, false)},
  };
  for (const auto& c : cases) {
    ChartOverReadings readings({c.reading});
    EXPECT_EQ(readings.Chart().Series(), c.bars) << c.reading;
  }
}

TEST(DBChartTest, FollowsTheCurrentRecordAsTheTableMoves) {
  ChartOverReadings readings({kReading120Over80, kReading150Over95});
  dbf::TDbfTable& table = readings.Table();
  const std::vector<TChartBar> first = Bars(120, 80, 40, 93, true);
  const std::vector<TChartBar> second = Bars(150, 95, 55, 113, true);
  EXPECT_EQ(readings.Chart().Series(), first);
  table.Next();
  EXPECT_EQ(readings.Chart().Series(), second);
  table.Prior();
  EXPECT_EQ(readings.Chart().Series(), first);
  table.Last();
  EXPECT_EQ(readings.Chart().Series(), second);
  // Refresh must leave the table on the second reading, not send it back to the first.
  table.Refresh();
  EXPECT_EQ(readings.Chart().Series(), second);
}

TEST(DBChartTest, FollowsTheValuesOfTheReadingBeingEdited) {
  ChartOverReadings readings({kReading120Over80});
  dbf::TDbfTable& table = readings.Table();
  table.Edit();
  // The new PAD is not posted, yet the calculated values follow at once: 120 - 90 = 30 and (120 +
  // 180) / 3 = 100. Cancel then has to bring the stored ones back.
  table.FieldByName("PAD").SetAsInteger(90);
  EXPECT_EQ(readings.Chart().Series(), Bars(120, 90, 30, 100, true));
  table.Cancel();
  EXPECT_EQ(readings.Chart().Series(), Bars(120, 80, 40, 93, true));
}

TEST(DBChartTest, EmptyTableHasInvisibleBars) {
  ChartOverReadings readings({});
  // An open table without records still has its four bars, hidden and at 0; a closed one has an
  // empty series.
  EXPECT_EQ(readings.Chart().Series(), Bars(0, 0, 0, 0, false));
}

TEST(DBChartTest, NewReadingsBarsAppearOncePasHasAValue) {
  // Insert starts from no current record in one case and from a visible reading in the other;
  // neither may leave old values in the chart.
  for (const bool empty_table : {true, false}) {
    SCOPED_TRACE(empty_table ? "empty table" : "one reading");
    ChartOverReadings readings(empty_table ? std::vector<std::string>{}
                                           : std::vector<std::string>{kReading120Over80});
    dbf::TDbfTable& table = readings.Table();
    table.Insert();
    EXPECT_EQ(readings.Chart().Series(), Bars(0, 0, 0, 0, false));
    table.FieldByName("PAD").SetAsInteger(85);
    // PAD alone gives 0 - 85 = -85 and 170 / 3 = 56.67, so 57, all hidden until PAS is set.
    EXPECT_EQ(readings.Chart().Series(), Bars(0, 85, -85, 57, false));
    table.FieldByName("PAS").SetAsInteger(130);
    EXPECT_EQ(readings.Chart().Series(), Bars(130, 85, 45, 100, true));
    // Clearing makes PAS null again, which hides the bars, where setting it to 0 would not.
    table.FieldByName("PAS").Clear();
    EXPECT_EQ(readings.Chart().Series(), Bars(0, 85, -85, 57, false));
  }
}

TEST(DBChartTest, SeriesEmptiesWhileTheTableIsClosed) {
  ChartOverReadings readings({kReading120Over80});
  readings.Table().Close();
  EXPECT_TRUE(readings.Chart().Series().empty());
  readings.Table().Open();
  EXPECT_EQ(readings.Chart().Series(), Bars(120, 80, 40, 93, true));
  readings.Chart().SetDataSource(nullptr);
  EXPECT_TRUE(readings.Chart().Series().empty());
  // The table is already open here, so no opening will be announced: attaching the source has to
  // fill the series by itself.
  readings.Chart().SetDataSource(&readings.Source());
  EXPECT_EQ(readings.Chart().Series(), Bars(120, 80, 40, 93, true));
}

TEST(DBChartTest, TitleLineIsReplacedAndRedrawn) {
  ChartOverReadings readings({kReading120Over80});
  ui::TDBChart& chart = readings.Chart();
  // Both pictures are cut to the title's rectangle, so a change elsewhere in the chart cannot
  // satisfy the comparison.
  const QRect title = chart.Geometry().title;
  const QImage before = readings.Picture().copy(title);
  const QString verdict = QString::fromUtf8("Hypertension artérielle");
  chart.SetTitle(verdict);
  EXPECT_EQ(chart.Title(), verdict);
  const QImage after = readings.Picture().copy(title);
  EXPECT_NE(after, before);
  bool navy = false;
  // One pixel of exactly the title colour is enough; smoothed letter edges may blend with the
  // background.
  for (int y = 0; y < after.height() && !navy; ++y) {
    for (int x = 0; x < after.width() && !navy; ++x)
      navy = after.pixelColor(x, y) == ui::kChartTitleColour;
  }
  EXPECT_TRUE(navy) << "the title is written in navy";
}

QColor PixelAt(const QImage& image, QPoint point) {
  return image.pixelColor(point);
}

TEST(DBChartTest, PaintsTheBackgroundTheBarsAndTheirMarksInsideItsRoundedShape) {
  ChartOverReadings readings({kReading120Over80});
  ui::TDBChart& chart = readings.Chart();
  chart.setMask(ui::RoundRectRegion({{0, 0, 353, 290}, 30, 30}));
  const QImage picture = readings.Picture();
  // Written beside the test program for looking at; no check depends on it.
  picture.save(QCoreApplication::applicationDirPath() + "/db_chart_120_80.png");
  const ui::TChartGeometry geometry = chart.Geometry();

  // Nine pixels in from each corner of 353 by 290 (352 - 9 = 343, 289 - 9 = 280), just inside the
  // rounded shape.
  for (const QPoint corner : {QPoint(9, 9), QPoint(343, 9), QPoint(9, 280), QPoint(343, 280)})
    EXPECT_EQ(PixelAt(picture, corner), ui::kChartBackground) << corner.x() << "," << corner.y();
  ASSERT_EQ(geometry.bar_fronts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Three pixels right of and below the anchor miss the mark's line, which goes up from it, and
    // still lie on the bar's top face.
    const QPoint top_face = geometry.mark_anchors[i] + QPoint(3, 3);
    EXPECT_EQ(PixelAt(picture, top_face), ui::kBarColour);
    const QPoint front = geometry.bar_fronts[i].center();
    // The front face just has to differ from the background, whereas the top face must have the
    // exact bar colour.
    EXPECT_NE(PixelAt(picture, front), ui::kChartBackground);
    const QRect mark = geometry.marks[i];
    EXPECT_LT(mark.bottom(), geometry.bar_fronts[i].top());
    // One pixel in from the corner, to read the mark's fill and not its edge.
    EXPECT_EQ(PixelAt(picture, mark.topLeft() + QPoint(1, 1)), ui::kMarkBackground);
    EXPECT_EQ(geometry.mark_anchors[i].y() - ui::kMarkLineLength, mark.bottom() + 1);
  }
  // Taller values stand taller, from one floor.
  const auto& fronts = geometry.bar_fronts;
  // y grows downwards, so a smaller top is a taller bar: 120, 93, 80, 40 are bars 0, 3, 1 and 2.
  EXPECT_LT(fronts[0].top(), fronts[3].top());
  EXPECT_LT(fronts[3].top(), fronts[1].top());
  EXPECT_LT(fronts[1].top(), fronts[2].top());
  for (const QRect& front : fronts)
    EXPECT_EQ(front.bottom(), fronts[0].bottom());
}

TEST(DBChartTest, RoundedShapeShowsTheWindowBehindItsCorners) {
  ChartOverReadings readings({kReading120Over80});
  const QColor behind(81, 81, 164);
  // A palette built from one colour uses it for the window background too.
  readings.Window().setPalette(QPalette(behind));
  readings.Window().setAutoFillBackground(true);
  readings.Chart().setMask(ui::RoundRectRegion({{0, 0, 353, 290}, 30, 30}));
  // The window is grabbed, not the chart, because what shows outside the chart's mask belongs to
  // its parent.
  const QImage window = readings.Window().grab().toImage();
  const QPoint origin = kChartPlace.topLeft();
  // The points fit corners of radius 15, half of the 30 given to the region. From the centre (15,
  // 15), the point (2, 2) is 18.4 away and outside, (9, 9) is 8.5 away and inside, and (15, 0) is
  // where the curve meets the top edge.
  const struct {
    QPoint at;
    QColor colour;
  } points[] = {
      {{0, 0}, behind},
      {{352, 0}, behind},
      {{0, 289}, behind},
      {{352, 289}, behind},
      {{2, 2}, behind},
      {{9, 9}, ui::kChartBackground},
      {{343, 280}, ui::kChartBackground},
      {{15, 0}, ui::kChartBackground},
      {{176, 289}, ui::kChartBackground},
  };
  for (const auto& point : points) {
    // The points are relative to the chart, so its place in the window is added.
    EXPECT_EQ(window.pixelColor(origin + point.at), point.colour)
        << point.at.x() << "," << point.at.y();
  }
}

TEST(DBChartTest, InvisibleBarsLeaveNoColourAndNoMark) {
  ChartOverReadings readings({kReading120Over80});
  // Taken while the bars are visible, to know where their colours would be if they were still
  // painted.
  const ui::TChartGeometry shown = readings.Chart().Geometry();
  readings.Table().Insert();
  readings.Table().FieldByName("PAD").SetAsInteger(80);
  const QImage picture = readings.Picture();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(PixelAt(picture, shown.mark_anchors[i] + QPoint(3, 3)), ui::kBarColour);
    EXPECT_NE(PixelAt(picture, shown.marks[i].topLeft() + QPoint(1, 1)), ui::kMarkBackground);
  }
  // Searches the whole picture as well, since bars could have moved with the new values. ASSERT
  // stops at the first hit instead of reporting up to 102,370 pixels.
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      ASSERT_NE(picture.pixelColor(x, y), ui::kBarColour) << x << "," << y;
      ASSERT_NE(picture.pixelColor(x, y), ui::kMarkBackground) << x << "," << y;
    }
  }
}

// Records the presses and releases that reach a widget.
class MouseRecorder : public QObject {
 public:
  struct Press {
    QEvent::Type type;
    Qt::MouseButton button;
    QPoint at;
    bool operator==(const Press&) const = default;
  };

  // The filter sees an event before the widget handles it, so a real press is recorded ahead of
  // any click the chart makes in answer.
  explicit MouseRecorder(QWidget& widget) { widget.installEventFilter(this); }
  const std::vector<Press>& Presses() const { return presses_; }
  void Clear() { presses_.clear(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // The position is relative to the widget, so it compares directly with the point a test
      // pressed.
      presses_.push_back({type, mouse->button(), mouse->position().toPoint()});
    }
    // Lets the event go on to the chart, whose reaction is what the tests observe.
    return false;
  }

 private:
  std::vector<Press> presses_;
};

class DBChartMouseTest : public ::testing::Test {
 protected:
  DBChartMouseTest() {
    // PressAndRelease sends its events to the window's native handle, which exists once the window
    // has been shown.
    readings_.Window().show();
    // EXPECT and not ASSERT, which returns from its function and cannot be used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&readings_.Window()));
  }

  // The pointer moves over the chart's point, and button goes down and up there.
  void PressAndRelease(Qt::MouseButton button, QPoint at) {
    QWidget& window = readings_.Window();
    // The real pointer is moved too, because the click the chart makes goes to where the pointer
    // is, not just to the event's position.
    QCursor::setPos(readings_.Chart().mapToGlobal(at));
    const QPoint in_window = readings_.Chart().mapTo(&window, at);
    QTest::mousePress(window.windowHandle(), button, {}, in_window);
    // Delivers what the press has queued before the button goes up, so the order of the recorded
    // events is fixed.
    QCoreApplication::sendPostedEvents();
    QTest::mouseRelease(window.windowHandle(), button, {}, in_window);
    QCoreApplication::sendPostedEvents();
  }

  // Declared before recorder_, which needs the chart at construction and is destroyed first.
  ChartOverReadings readings_{{kReading120Over80}};
  MouseRecorder recorder_{readings_.Chart()};
};

using Press = MouseRecorder::Press;

// The drag that the injected primary press starts takes the rest of the gesture: what
// matters is the primary press and release right after the other button's press.
TEST_F(DBChartMouseTest, OtherButtonsBecomeAPrimaryClickWhereThePointerIs) {
  for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    const QPoint at(100, 120);
    PressAndRelease(button, at);
    const std::vector<Press> expected{{QEvent::MouseButtonPress, button, at},
                                      {QEvent::MouseButtonPress, Qt::LeftButton, at},
                                      {QEvent::MouseButtonRelease, Qt::LeftButton, at}};
    const std::vector<Press>& presses = recorder_.Presses();
    // Guards begin() + 3 below; more events may follow, so the count is a minimum.
    ASSERT_GE(presses.size(), expected.size());
    EXPECT_EQ(std::vector<Press>(presses.begin(), presses.begin() + 3), expected);
    for (size_t i = 3; i < presses.size(); ++i)
      EXPECT_NE(presses[i].button, Qt::LeftButton) << "one primary click only";
    // The next button's events must again start at index 0.
    recorder_.Clear();
  }
}

TEST_F(DBChartMouseTest, PrimaryButtonDragsWithoutAnyClickOfItsOwn) {
  const QPoint at(200, 60);
  PressAndRelease(Qt::LeftButton, at);
  const std::vector<Press>& presses = recorder_.Presses();
  ASSERT_FALSE(presses.empty());
  EXPECT_EQ(presses[0], (Press{QEvent::MouseButtonPress, Qt::LeftButton, at}));
  // A single press in total: the user's own, checked just above.
  EXPECT_EQ(
      std::count_if(presses.begin(), presses.end(),
                    [](const Press& press) { return press.type == QEvent::MouseButtonPress; }),
      1)
      << "nothing injected";
  EXPECT_EQ(readings_.Chart().Series(), Bars(120, 80, 40, 93, true)) << "the drag changes nothing";
}

}  // namespace
