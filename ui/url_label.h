// TAsUrlLabel: a label that opens its target (a web page, a mail address) with the
// desktop's default handler when clicked. It shows the hand pointer, and while the
// pointer is over it its text is underlined and drawn in RGB (255, 255, 128).
#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QUrl>

namespace ui {

inline const QColor kLinkHoverColour(255, 255, 128);

class TAsUrlLabel : public QLabel {
 public:
  TAsUrlLabel(QWidget* parent, const QString& name, const QRect& bounds, const QString& caption,
              const QUrl& target);

  const QUrl& Target() const { return target_; }
  bool Hovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetHovered(bool hovered);

  QUrl target_;
  bool hovered_ = false;
  // The colours before the pointer came over the label, given back when it leaves.
  QPalette resting_palette_;
};

}  // namespace ui
