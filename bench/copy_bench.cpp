// "Copier" on the real main window: the question answered Yes, then the whole table
// of 20 000 and of 100 000 readings copied to the clipboard, the window following the
// copy. Run under an X server (bench/run_copy.sh starts Xvfb); any Qt platform works.
// Each result carries the records copied and the copy's own bytes on the clipboard.
//
// The tables are made once per size with dbftool (init-readings, then import) in a
// temporary folder; the settings go to a temporary folder too.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/readings_table.h"
#include "bench/readings_tables.h"
#include "ui/main_window.h"
#include "ui/program_services.h"

namespace {

namespace fs = std::filesystem;

// The readings tables, and the settings in a folder beside them.
struct CopyBenchFolders {
  CopyBenchFolders() {
    fs::create_directories(tables.Path() / "config");
    setenv("XDG_CONFIG_HOME", (tables.Path() / "config").c_str(), 1);
  }
  bench::ReadingsTables tables{"copy-bench"};
};

bench::ReadingsTables& Folders() {
  static CopyBenchFolders folders;
  return folders.tables;
}

// Answers the copy question with "&Oui" as soon as it shows.
void AnswerYes() {
  auto* timer = new QTimer;
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == "&Oui") button->click();
    }
  });
  timer->start();
}

void BM_CopyTheReadings(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ui::TProgramServices services;
  ui::TMainWindow window(services, Folders().Folder(count));
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  qsizetype copied = 0;
  for (auto _ : state) {
    AnswerYes();
    window.Form().Image9Click();
    state.PauseTiming();
    copied = QApplication::clipboard()->text().size();
    QApplication::clipboard()->clear();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  if (window.Form().Dbf1().RecNo() != 1) state.SkipWithError("the copy moved the table");
  state.counters["readings"] = count;
  state.counters["text_chars"] = static_cast<double>(copied);
}

}  // namespace

BENCHMARK(BM_CopyTheReadings)
    ->Arg(20000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The application lives in main, so that the windows go before it and it goes before
// the X connection.
int main(int argc, char** argv) {
  Folders();
  int qt_argc = 1;
  char name[] = "copy_bench";
  char* qt_argv[] = {name, nullptr};
  QApplication application(qt_argc, qt_argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
