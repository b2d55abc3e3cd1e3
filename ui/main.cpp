// tensimar: the blood-pressure log.
#include <QApplication>

#include "app/readings_table.h"
#include "ui/program.h"

int main(int, char**) {
  // The program takes no arguments: the toolkit sees only the program's name.
  static char name[] = "tensimar";
  static char* arguments[] = {name, nullptr};
  int count = 1;
  QApplication application(count, arguments);
  return ui::RunProgram(app::ReadingsFolder());
}
