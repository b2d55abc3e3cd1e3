// TLabelBorder: a transparent control that draws a solid black line along its edge.
// Mouse input goes through it to whatever lies beneath.
#pragma once

#include <QWidget>

namespace ui {

class TLabelBorder : public QWidget {
 public:
  TLabelBorder(QWidget* parent, const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
