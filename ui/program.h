// The program's start-up: the application title, the main window (which opens the
// readings table), the about window, then the event loop until the user quits.
#pragma once

#include <memory>

#include "app/readings.h"
#include "ui/main_window.h"

namespace ui {

// The readings the program works on. No table is attached to this version of the
// program: it runs with TDetachedReadings, and every data action reports the closed
// dataset in the error box.
std::unique_ptr<app::TReadings> OpenReadings();

// Runs the program on the existing QApplication; returns its exit code. A failure
// while the windows are built is shown in the error box and ends the program (exit
// code 1) before any window shows.
int RunProgram(const TReadingsOpener& open_readings);

}  // namespace ui
