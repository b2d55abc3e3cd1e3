/*
 * Works out from elapsed time which line to show and how far it has faded into the next, then
 * paints both. No animation state is stored: the timer triggers repaints, and each paint asks
 * CurrentFrame afresh, so late or skipped ticks do not slow the cycle.
 */
#include "ui/text_fader.h"

#include <QElapsedTimer>
#include <QPainter>

namespace ui {

namespace {

// 100 / 4 gives 25 steps, so a line's period is 1250 + 25 * 30 = 2000 ms.
constexpr int kFadeSteps = 100 / kFaderStepPercent;
constexpr int64_t kLinePeriodMs = kFaderHoldMs + int64_t{kFadeSteps} * kFaderStepMs;

// Copies of the returned function share one timer and so agree on the time.
TTextFader::Clock SystemClock() {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return static_cast<int64_t>(timer->elapsed()); };
}

}  // namespace

TFaderFrame FaderFrameAt(int64_t elapsed_ms, int line_count) {
  const int64_t cycle = kLinePeriodMs * line_count;
  const int64_t in_cycle = ((elapsed_ms % cycle) + cycle) % cycle;
  const int line = static_cast<int>(in_cycle / kLinePeriodMs);
  const int64_t in_line = in_cycle % kLinePeriodMs;
  const int steps =
      in_line < kFaderHoldMs ? 0 : static_cast<int>((in_line - kFaderHoldMs) / kFaderStepMs);
  return {line, (line + 1) % line_count, steps * kFaderStepPercent};
}

// start_ms_ calls clock_, so clock_ must stay declared before it in the class.
TTextFader::TTextFader(QWidget* parent, const QString& name, const QStringList& lines, Clock clock)
    : QWidget(parent),
      lines_(lines),
      clock_(clock ? std::move(clock) : SystemClock()),
      start_ms_(clock_()) {
  setObjectName(name);
  timer_.setInterval(kFaderStepMs);
  connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

TFaderFrame TTextFader::CurrentFrame() const {
  if (lines_.isEmpty()) return {};
  return FaderFrameAt(clock_() - start_ms_, static_cast<int>(lines_.size()));
}

// Hiding stops the repaints but not the clock: shown again, the fader resumes where it would have
// been.
void TTextFader::showEvent(QShowEvent*) {
  timer_.start();
}

void TTextFader::hideEvent(QHideEvent*) {
  timer_.stop();
}

void TTextFader::paintEvent(QPaintEvent*) {
  if (lines_.isEmpty()) return;
  const TFaderFrame frame = CurrentFrame();
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  DrawLine(painter, frame.line, 1.0 - frame.percent / 100.0);
  if (frame.percent > 0) DrawLine(painter, frame.next_line, frame.percent / 100.0);
}

void TTextFader::DrawLine(QPainter& painter, int line, qreal opacity) {
  painter.setOpacity(opacity);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, lines_[line]);
}

}  // namespace ui
