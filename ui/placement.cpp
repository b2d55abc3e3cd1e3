#include "ui/placement.h"

#include <QScreen>
#include <QWidget>

namespace ui {

QPoint CentredOver(const QSize& size, const QRect& target) {
  return {target.left() + (target.width() - size.width()) / 2,
          target.top() + (target.height() - size.height()) / 2};
}

// move() places a window's frame, so the frames are what is centred.
void CentreOver(QWidget& window, const QWidget& over) {
  window.move(CentredOver(window.frameGeometry().size(), over.window()->frameGeometry()));
}

void CentreOnScreen(QWidget& window) {
  window.move(CentredOver(window.frameGeometry().size(), window.screen()->availableGeometry()));
}

}  // namespace ui
