// Helpers that build a window's controls from their form description: fonts in
// pixels, plain labels, colours.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRect>
#include <QString>

namespace ui {

// A font of the given family and pixel height.
QFont PixelFont(const QString& family, int pixels, bool bold = false);

// Sets the colour a control draws its text in.
void SetTextColour(QWidget& control, const QColor& colour);

// Sets the colour a window shows where nothing covers it.
void SetWindowColour(QWidget& window, const QColor& colour);

struct TLabelSpec {
  const char* name;
  QRect bounds;
  QString caption;
  QFont font;
  QColor colour;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// A transparent label on parent.
QLabel* AddLabel(QWidget* parent, const TLabelSpec& spec);

}  // namespace ui
