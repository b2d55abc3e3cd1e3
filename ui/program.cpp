#include "ui/program.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <exception>

#include <memory>

#include "ui/error_box.h"
#include "ui/main_window.h"
#include "ui/propos_window.h"

namespace ui {

int RunProgram(const std::string& readings_folder) {
  // The toolkit's own texts (the edit boxes' context menus, ...) in French, whatever
  // the user's locale: the whole program speaks French. Without the translations
  // installed they stay English.
  QTranslator toolkit_french;
  if (toolkit_french.load(QStringLiteral("qtbase_fr"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&toolkit_french);
  }
  QGuiApplication::setDesktopFileName("tensimar");
  QApplication::setWindowIcon(QIcon(":/pictures/window_icon.svg"));

  // Declared in this order so that the about window goes before its owner, and the
  // services after both.
  TProgramServices services;
  std::unique_ptr<TMainWindow> form1;
  std::unique_ptr<TProposWindow> propos_form;
  try {
    form1 = std::make_unique<TMainWindow>(services, readings_folder);
    propos_form = std::make_unique<TProposWindow>(services.toolkit, form1.get());
  } catch (const std::exception& error) {
    ShowException(error);
    return 1;
  }
  form1->show();
  form1->activateWindow();
  return QApplication::exec();
}

}  // namespace ui
