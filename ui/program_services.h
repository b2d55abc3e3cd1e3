// The platform parts the main window's logic works through, made once per program
// and outliving its windows: the toolkit, the settings store standing in for the
// registry, the clipboard, and the printer (the default printer, or a PDF file for
// tests).
#pragma once

#include <QString>

#include "app/principal.h"
#include "ui/qt_clipboard.h"
#include "ui/qt_toolkit.h"
#include "ui/report_printer.h"
#include "ui/settings_store.h"

namespace ui {

struct TProgramServices {
  // pdf_file empty: the report goes to the default printer.
  explicit TProgramServices(const QString& pdf_file = QString()) : printer(pdf_file) {}

  app::TForm1Services ForForm1() { return {toolkit, registry, clipboard, printer}; }

  TQtToolkit toolkit;
  TSettingsStore registry;
  TQtClipboard clipboard;
  TReportPrinter printer;
};

}  // namespace ui
