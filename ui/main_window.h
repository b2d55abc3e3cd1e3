// The main window Form1: borderless, 792 x 566, centred on the screen. It builds the
// controls of its form description (background, frame, logo, title, the action bar,
// the places of the grid and the chart, the credit line and the e-mail link),
// registers those the logic names with the toolkit, and passes its events to TForm1.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/principal.h"
#include "app/readings.h"
#include "ui/qt_toolkit.h"

namespace ui {

// Opens the readings table; raises when it cannot.
using TReadingsOpener = std::function<std::unique_ptr<app::TReadings>()>;

inline constexpr int kMainWidth = 792;
inline constexpr int kMainHeight = 566;

class TMainWindow : public QWidget {
 public:
  // Opens the readings while building; what open_readings raises leaves the
  // constructor, and no window exists then.
  TMainWindow(TQtToolkit& toolkit, const TReadingsOpener& open_readings);

  app::TForm1& Form() { return *form_; }

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildBackground();
  void BuildTitle();
  void BuildActionBar(TQtToolkit& toolkit);
  void BuildDataPlaces(TQtToolkit& toolkit);
  void BuildCredits();

  std::unique_ptr<app::TForm1> form_;
};

}  // namespace ui
