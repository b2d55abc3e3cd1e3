#include "ui/db_chart.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "ui/ansi_text.h"

namespace ui {

namespace {

// What the chart's drag carries: a type of its own, which no control takes.
constexpr const char* kChartDragType = "application/x-tensimar-chart";

void PostMouseEvent(QWidget& target, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
  const QPointF local = target.mapFromGlobal(global);
  const QPointF in_window = target.window()->mapFromGlobal(global);
  QCoreApplication::postEvent(&target, new QMouseEvent(type, local, in_window, global,
                                                       Qt::LeftButton, buttons, Qt::NoModifier));
}

}  // namespace

class TDBChart::TChartLink : public db::TDataLink {
 public:
  explicit TChartLink(TDBChart& chart) : chart_(chart) {}

 protected:
  void ActiveChanged() override { chart_.Refresh(); }
  // Scrolls and layout changes come here too.
  void DataSetChanged() override { chart_.Refresh(); }
  void RecordChanged(db::TField*) override { chart_.Refresh(); }

 private:
  TDBChart& chart_;
};

TDBChart::TDBChart(QWidget* parent)
    : QWidget(parent),
      link_(std::make_unique<TChartLink>(*this)),
      title_(QString::fromUtf8("Pression artérielle")) {
  setObjectName("DBChart1");
  setCursor(Qt::ArrowCursor);
  // Every pixel is painted, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The link goes first: it must not call back into a half-destroyed chart.
TDBChart::~TDBChart() {
  link_.reset();
}

void TDBChart::SetDataSource(db::TDataSource* source) {
  link_->SetDataSource(source);
}

db::TDataSource* TDBChart::DataSource() const {
  return link_->DataSource();
}

void TDBChart::SetTitle(const QString& text) {
  if (text == title_) return;
  title_ = text;
  update();
}

TChartGeometry TDBChart::Geometry() const {
  return LayOutChart(size(), series_);
}

void TDBChart::Refresh() {
  if (filling_) return;
  filling_ = true;
  try {
    series_ = link_->Active() ? CurrentBars() : std::vector<TChartBar>{};
  } catch (...) {
    filling_ = false;
    throw;
  }
  filling_ = false;
  update();
}

std::vector<TChartBar> TDBChart::CurrentBars() const {
  const db::TDataSet& dataset = *link_->DataSet();
  const bool visible = !dataset.FieldByName("PAS").IsNull();
  std::vector<TChartBar> bars;
  for (const char* name : kChartValueFields) {
    const db::TField& field = dataset.FieldByName(name);
    bars.push_back({FromAnsi(field.FieldName()), field.AsFloat(), visible});
  }
  return bars;
}

void TDBChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintChart(painter, size(), title_, series_);
}

void TDBChart::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) {
    StartAutomaticDrag();
  } else {
    Chart1MouseDown();
  }
}

// Starts at once, as the press comes; the drag ends with the button's release.
void TDBChart::StartAutomaticDrag() {
  auto* drag = new QDrag(this);
  auto* data = new QMimeData;
  data->setData(kChartDragType, {});
  drag->setMimeData(data);
  drag->exec(Qt::MoveAction);
}

// A primary press and release where the pointer is now, for whatever window lies
// under it, as if the user had clicked there.
void TDBChart::Chart1MouseDown() {
  const QPoint global = QCursor::pos();
  QWidget* target = QApplication::widgetAt(global);
  if (!target) return;
  PostMouseEvent(*target, QEvent::MouseButtonPress, global, Qt::LeftButton);
  PostMouseEvent(*target, QEvent::MouseButtonRelease, global, Qt::NoButton);
}

}  // namespace ui
