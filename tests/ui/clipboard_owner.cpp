// A program of the clipboard tests: copies the readings grid of the table in the
// folder argv[1] to the system clipboard, through the Qt platform the environment
// names (xcb under Xvfb), prints "placed" or "refused", and keeps owning the
// clipboard, serving its text to other programs, until its standard input closes.
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QSocketNotifier>
#include <iostream>

#include "app/grid_copy.h"
#include "common/french_platform.h"
#include "common/readings_dbf1.h"
#include "ui/qt_clipboard.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: clipboard_owner FOLDER\n";
    return 2;
  }
  test_support::FrenchPlatform().SetUp();
  QApplication application(argc, argv);

  int calc_runs = 0;
  std::unique_ptr<dbf::TDbfTable> dbf1 = test_support::OpenDbf1(argv[1], calc_runs);
  db::TDataSource source;
  source.SetDataSet(dbf1.get());

  ui::TQtClipboard clipboard;
  clipboard.Clear();
  app::CopyGridToClipboard(app::ReadingsGridColumns(), &source, clipboard,
                           [] { QApplication::processEvents(); });
  std::cout << (QApplication::clipboard()->ownsClipboard() ? "placed" : "refused") << std::endl;

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&input] {
    char byte;
    if (read(STDIN_FILENO, &byte, 1) <= 0) {
      input.setEnabled(false);
      QApplication::quit();
    }
  });
  return application.exec();
}
