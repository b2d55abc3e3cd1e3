/*
 * Draws an SVG resource through a cached pixmap and turns left clicks into a handler call.
 * Painting goes through Rendered(), which renders again when the size in device pixels has
 * changed. Until SetOnClick stores a handler, the mouse methods ignore their events, which Qt then
 * offers to the parent widget.
 */
#include "ui/picture.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/exception.h"
#include "ui/error_box.h"

namespace ui {

TImage::TImage(QWidget* parent, const QString& name, const QRect& bounds, const QString& resource)
    : QWidget(parent), renderer_(resource) {
  if (!renderer_.isValid()) {
    throw platform::Exception("picture " + resource.toStdString() + " cannot be read");
  }
  setObjectName(name);
  setGeometry(bounds);
}

void TImage::SetOnClick(std::function<void()> handler) {
  on_click_ = std::move(handler);
  setCursor(Qt::PointingHandCursor);
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(rect(), Rendered());
}

const QPixmap& TImage::Rendered() {
  const qreal ratio = devicePixelRatioF();
  // Sizes are compared in device pixels, so a screen of another scale renders afresh: 100x40 at
  // ratio 1.5 needs 150x60.
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  if (rendered_.size() != pixels) {
    rendered_ = QPixmap(pixels);
    rendered_.fill(Qt::transparent);
    QPainter painter(&rendered_);
    renderer_.render(&painter);
    rendered_.setDevicePixelRatio(ratio);
  }
  return rendered_;
}

// A click is a left press and release both on the picture, as with any button.
void TImage::mousePressEvent(QMouseEvent* event) {
  if (on_click_ && event->button() == Qt::LeftButton) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  if (!on_click_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  if (rect().contains(event->position().toPoint())) RunHandler(on_click_);
}

}  // namespace ui
