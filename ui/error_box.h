// The event loop's error box. An exception that leaves an event handler is shown in
// a box captioned with the application title, and the program goes on.
//
// Every call from a Qt event into the window logic goes through RunHandler, so that
// no exception ever unwinds through Qt's own code.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace ui {

// The application title: the main window's caption, which the taskbar shows, and the
// error boxes' caption. Not Qt's application display name, which window managers
// would be shown after every window's own caption ("Confirmation — TENSIMAR 1.0").
inline constexpr const char* kApplicationTitle = "TENSIMAR 1.0";

// Shows message in the error box, modally, and returns when the user closes it.
void ShowErrorBox(const QString& message);

// Shows error's message in the error box; an abort (db::EAbort) shows nothing.
void ShowException(const std::exception& error);

// Runs handler; an exception it raises is shown as ShowException does.
void RunHandler(const std::function<void()>& handler);

}  // namespace ui
