// Where windows go: centred on the screen, or centred over another window.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// The top-left corner that centres a rectangle of size over target.
QPoint CentredOver(const QSize& size, const QRect& target);

// Moves window so that its centre is the centre of over's window.
void CentreOver(QWidget& window, const QWidget& over);

// Moves window to the centre of its screen's available area.
void CentreOnScreen(QWidget& window);

}  // namespace ui
