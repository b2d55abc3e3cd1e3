/*
 * Converts text both ways between the ANSI code page and QString, passing through UTF-8 in
 * between.
 */
#include "ui/ansi_text.h"

#include "platform/codepage.h"

namespace ui {

QString FromAnsi(std::string_view text) {
  return QString::fromStdString(platform::CodePageToUtf8(platform::AnsiCodePage(), text));
}

std::string ToAnsi(const QString& text) {
  return platform::Utf8ToCodePage(platform::AnsiCodePage(), text.toStdString());
}

}  // namespace ui
