// TDBChart: the data-bound chart of the main window (DBChart1). Its series Series1
// shows the current record of a data source as four bars, the fields PAS, PAD, PAP
// and PAM read as floating-point numbers and labelled with their names, and follows
// every data-change notice: the series is filled again and the chart repainted. The
// bars are invisible while the current record's PAS is empty, and the series is empty
// while the dataset is closed.
//
// Mouse: the primary button drags the chart (a drag nothing accepts, ending without
// effect); a press of any other button becomes a primary click where the pointer is.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "dataset/datasource.h"
#include "ui/bar_chart.h"

namespace ui {

// The series' value source: the fields drawn, in order.
inline constexpr const char* kChartValueFields[] = {"PAS", "PAD", "PAP", "PAM"};

class TDBChart : public QWidget {
 public:
  explicit TDBChart(QWidget* parent);
  ~TDBChart() override;
  TDBChart(const TDBChart&) = delete;
  TDBChart& operator=(const TDBChart&) = delete;

  // The chart follows source (nullptr: nothing) through a link of its own.
  void SetDataSource(db::TDataSource* source);
  db::TDataSource* DataSource() const;

  // The first line of the title; "Pression artérielle" until replaced.
  void SetTitle(const QString& text);
  const QString& Title() const { return title_; }

  // Series1 as it is drawn now.
  const std::vector<TChartBar>& Series() const { return series_; }
  // Where the parts are drawn at the chart's present size.
  TChartGeometry Geometry() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  class TChartLink;

  // Series1 from the current record, or emptied when the dataset is closed.
  void Refresh();
  std::vector<TChartBar> CurrentBars() const;
  void StartAutomaticDrag();
  void Chart1MouseDown();

  std::unique_ptr<TChartLink> link_;
  QString title_;
  std::vector<TChartBar> series_;
  bool filling_ = false;
};

}  // namespace ui
