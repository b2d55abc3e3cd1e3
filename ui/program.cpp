#include "ui/program.h"

#include <QApplication>
#include <QIcon>
#include <exception>

#include "ui/error_box.h"
#include "ui/propos_window.h"

namespace ui {

std::unique_ptr<app::TReadings> OpenReadings() {
  return std::make_unique<app::TDetachedReadings>();
}

int RunProgram(const TReadingsOpener& open_readings) {
  QApplication::setApplicationDisplayName(kApplicationTitle);
  QGuiApplication::setDesktopFileName("tensimar");
  QApplication::setWindowIcon(QIcon(":/pictures/window_icon.svg"));

  // Declared in this order so that the about window goes before its owner, and the
  // toolkit after both.
  TQtToolkit toolkit;
  std::unique_ptr<TMainWindow> form1;
  std::unique_ptr<TProposWindow> propos_form;
  try {
    form1 = std::make_unique<TMainWindow>(toolkit, open_readings);
    propos_form = std::make_unique<TProposWindow>(toolkit, form1.get());
  } catch (const std::exception& error) {
    ShowException(error);
    return 1;
  }
  form1->show();
  form1->activateWindow();
  return QApplication::exec();
}

}  // namespace ui
