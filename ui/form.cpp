/*
 * Makes pixel-sized fonts and plain labels, and recolours widgets by changing one role in a copy
 * of their palette, so that the other colours stay as they were.
 */
#include "ui/form.h"

#include <QPalette>

namespace ui {

QFont PixelFont(const QString& family, int pixels, bool bold) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void SetTextColour(QWidget& control, const QColor& colour) {
  QPalette palette = control.palette();
  palette.setColor(QPalette::WindowText, colour);
  control.setPalette(palette);
}

void SetWindowColour(QWidget& window, const QColor& colour) {
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, colour);
  window.setPalette(palette);
  // A child widget fills no background by itself; without this flag its Window colour would not
  // show.
  window.setAutoFillBackground(true);
}

QLabel* AddLabel(QWidget* parent, const TLabelSpec& spec) {
  auto* label = new QLabel(spec.caption, parent);
  label->setObjectName(spec.name);
  label->setGeometry(spec.bounds);
  label->setFont(spec.font);
  label->setAlignment(spec.alignment);
  label->setTextFormat(Qt::PlainText);
  SetTextColour(*label, spec.colour);
  return label;
}

}  // namespace ui
