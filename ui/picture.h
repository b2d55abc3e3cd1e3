// TImage: a picture drawn from one of the program's SVG resources, scaled to the
// control. A picture with a click handler is a button: it shows the hand pointer and
// a left click on it runs the handler. Other mouse input passes to the window.
#pragma once

#include <QPixmap>
#include <QString>
#include <QSvgRenderer>
#include <QWidget>
#include <functional>

namespace ui {

class TImage : public QWidget {
 public:
  // Raises platform::Exception when resource is not a picture.
  TImage(QWidget* parent, const QString& name, const QRect& bounds, const QString& resource);

  // Makes the picture a button that runs handler when clicked.
  void SetOnClick(std::function<void()> handler);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Renders the resource at the control's size (kept until the size changes).
  const QPixmap& Rendered();

  QSvgRenderer renderer_;
  QPixmap rendered_;
  std::function<void()> on_click_;
};

}  // namespace ui
