/*
 * Exceptions caught around a handler become a modal box, except aborts, which end silently.
 */
#include "ui/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "dataset/db_errors.h"
#include "ui/ansi_text.h"

namespace ui {

void ShowErrorBox(const QString& message) {
  // With no active window the parent is null, and the box opens as a window of its own.
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), message,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

void ShowException(const std::exception& error) {
  // The pointer cast gives null for other types; classes derived from EAbort stay silent too.
  if (dynamic_cast<const db::EAbort*>(&error)) return;
  ShowErrorBox(FromAnsi(error.what()));
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

}  // namespace ui
