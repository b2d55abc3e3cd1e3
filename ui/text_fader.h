// TTextFader: shows its lines one at a time. Each line is held for 1250 ms, then
// cross-fades into the next in steps of 4 % every 30 ms; after the last line it starts
// again with the first, without end.
//
// What is shown is a function of the time since the fader was made, read from a
// clock that tests replace; the 30 ms timer only asks for repaints while the fader is
// visible.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace ui {

// One moment of the fader: line, and next_line shown over it at percent (0 to 96).
struct TFaderFrame {
  int line = 0;
  int next_line = 0;
  int percent = 0;
  bool operator==(const TFaderFrame&) const = default;
};

inline constexpr int kFaderHoldMs = 1250;
inline constexpr int kFaderStepMs = 30;
inline constexpr int kFaderStepPercent = 4;

// The frame elapsed_ms after the start, for line_count lines (at least one).
TFaderFrame FaderFrameAt(int64_t elapsed_ms, int line_count);

class TTextFader : public QWidget {
 public:
  // Milliseconds from any fixed origin, never going back.
  using Clock = std::function<int64_t()>;

  // Starts the fader on its first line. Without a clock it uses the system's
  // monotonic clock.
  TTextFader(QWidget* parent, const QString& name, const QStringList& lines, Clock clock = {});

  TFaderFrame CurrentFrame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void DrawLine(QPainter& painter, int line, qreal opacity);

  QStringList lines_;
  Clock clock_;
  int64_t start_ms_;
  QTimer timer_;
};

}  // namespace ui
