#include "ui/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "ui/ansi_text.h"

namespace ui {

void TQtClipboard::Clear() {
  QGuiApplication::clipboard()->clear();
}

bool TQtClipboard::SetText(const std::string& text) {
  const QString converted = FromAnsi(text);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(converted);
  // The system tells no refusal; a clipboard that kept another owner's text shows it.
  return clipboard->text() == converted;
}

}  // namespace ui
