// The one place where the program's text meets Qt: everything inside the program is
// in the system ANSI code page, everything Qt shows is UTF-16.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

QString FromAnsi(std::string_view text);
std::string ToAnsi(const QString& text);

}  // namespace ui
