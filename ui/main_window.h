// The main window Form1: borderless, 792 x 566, centred on the screen. It builds the
// controls of its form description (background, frame, logo, title, the action bar,
// the identity boxes, the grid and the chart, the credit line and the e-mail link),
// registers those the logic names with the toolkit, binds the grid and the chart to
// the logic's data source, and passes its events to TForm1.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/principal.h"
#include "ui/program_services.h"

namespace ui {

class TDBChart;
class TPrintDBGrid;

inline constexpr int kMainWidth = 792;
inline constexpr int kMainHeight = 566;

class TMainWindow : public QWidget {
 public:
  // Opens the readings table of folder while building; what the open raises leaves
  // the constructor, and no window exists then.
  TMainWindow(TProgramServices& services, const std::string& folder);

  app::TForm1& Form() { return *form_; }

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildBackground();
  void BuildTitle();
  void BuildActionBar(TQtToolkit& toolkit);
  void BuildIdentity(TQtToolkit& toolkit);
  void BuildDataPlaces(TQtToolkit& toolkit);
  void BuildCredits();

  TPrintDBGrid* grid_ = nullptr;
  TDBChart* chart_ = nullptr;
  std::unique_ptr<app::TForm1> form_;
};

}  // namespace ui
