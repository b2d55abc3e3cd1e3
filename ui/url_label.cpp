/*
 * A label that acts as a link: hovering changes its font and colour, and a left click opens
 * target_ through the desktop. Enter and leave events both go through SetHovered, which saves the
 * look on entry and restores it on exit.
 */
#include "ui/url_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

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
  // A repeated enter would otherwise save the underlined look as the resting one, and the label
  // would never lose it. Saving at entry also keeps fonts and colours set after construction.
  if (hovered == hovered_) return;
  if (hovered) {
    resting_font_ = font();
    resting_palette_ = palette();
    QFont underlined = resting_font_;
    underlined.setUnderline(true);
    setFont(underlined);
    SetTextColour(*this, kLinkHoverColour);
  } else {
    setFont(resting_font_);
    setPalette(resting_palette_);
  }
  hovered_ = hovered;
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
