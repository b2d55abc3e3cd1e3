#include "ui/url_label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "ui/form.h"

namespace ui {

TAsUrlLabel::TAsUrlLabel(QWidget* parent, const QString& name, const QRect& bounds,
                         const QString& caption, const QUrl& target)
    : QLabel(caption, parent), target_(target) {
  setObjectName(name);
  setGeometry(bounds);
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

void TAsUrlLabel::enterEvent(QEnterEvent*) {
  SetHovered(true);
}

void TAsUrlLabel::leaveEvent(QEvent*) {
  SetHovered(false);
}

void TAsUrlLabel::SetHovered(bool hovered) {
  if (hovered == hovered_) return;
  if (hovered) {
    resting_palette_ = palette();
    SetTextColour(*this, kLinkHoverColour);
  } else {
    setPalette(resting_palette_);
  }
  hovered_ = hovered;
  update();
}

// The line is drawn here rather than by an underlined font: the form's heights leave
// no room below the baseline for the line of fonts taller than Arial, so it would be
// cut away. It stays under the text, inside the label.
void TAsUrlLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hovered_) return;
  const QFontMetrics metrics(font());
  const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  const QRect bounds = QStyle::alignedRect(
      layoutDirection(), align, QSize(metrics.horizontalAdvance(text()), metrics.height()),
      contentsRect());
  const int thickness = std::max(1, metrics.lineWidth());
  const int top = std::min(bounds.top() + metrics.ascent() + std::max(1, metrics.underlinePos()),
                           contentsRect().bottom() + 1 - thickness);
  QPainter painter(this);
  painter.fillRect(QRect(bounds.left(), top, bounds.width(), thickness),
                   palette().color(QPalette::WindowText));
}

// Accepting the left press claims the click for this label. Other buttons are passed on to the
// parent.
void TAsUrlLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TAsUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Releasing outside the label cancels the click, as with a button.
  if (rect().contains(event->position().toPoint())) QDesktopServices::openUrl(target_);
}

}  // namespace ui
