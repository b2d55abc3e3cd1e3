// The program's start-up: the application title, the main window (which opens the
// readings table), the about window, then the event loop until the user quits.
#pragma once

#include <string>

namespace ui {

// Runs the program on the existing QApplication over the readings table of
// readings_folder (the program's folder, app::ReadingsFolder()); returns its exit
// code. A failure while the windows are built (the table missing, its index file
// without the tag DATE, ...) is shown in the error box and ends the program (exit
// code 1) before any window shows.
int RunProgram(const std::string& readings_folder);

}  // namespace ui
