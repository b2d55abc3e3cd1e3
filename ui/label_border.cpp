/*
 * Lays a click-through widget over its parent's whole area, sized once at construction, and paints
 * a one-pixel frame.
 */
#include "ui/label_border.h"

#include <QPainter>

namespace ui {

TLabelBorder::TLabelBorder(QWidget* parent, const QString& name) : QWidget(parent) {
  setObjectName(name);
  setGeometry(parent->rect());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TLabelBorder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  // A one-pixel outline reaches one pixel past the rectangle's size, so a width of 792 is passed
  // as 791.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace ui
