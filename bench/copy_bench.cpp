// "Copier" on the real main window: the question answered Yes, then the whole table
// of 20 000 and of 100 000 readings copied to the clipboard, the window following the
// copy. Run under an X server (bench/run_copy.sh starts Xvfb); any Qt platform works.
// Each result carries the records copied and the copy's own bytes on the clipboard.
//
// The tables are made once per size with dbftool (init-readings, then import) in a
// temporary folder; the settings go to a temporary folder too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/readings_table.h"
#include "ui/main_window.h"
#include "ui/program_services.h"

namespace {

namespace fs = std::filesystem;

// The readings tables and the settings folder, removed when the program ends.
class BenchFolders {
 public:
  BenchFolders() : FPath(fs::temp_directory_path() / ("copy-bench-" + std::to_string(getpid()))) {
    fs::create_directories(FPath / "config");
    setenv("XDG_CONFIG_HOME", (FPath / "config").c_str(), 1);
  }
  ~BenchFolders() { fs::remove_all(FPath); }
  BenchFolders(const BenchFolders&) = delete;
  BenchFolders& operator=(const BenchFolders&) = delete;

  // The folder (ending in '/') of a readings table with count readings.
  std::string Folder(int count) {
    const fs::path folder = FPath / std::to_string(count);
    if (!fs::exists(folder / app::kReadingsTableName)) Make(folder, count);
    return folder.string() + "/";
  }

 private:
  static void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "copy_bench: '%s' failed\n", command.c_str());
      std::exit(1);
    }
  }

  static void Make(const fs::path& folder, int count) {
    const std::string dbftool = TENSIMAR_DBFTOOL;
    Run("'" + dbftool + "' init-readings '" + folder.string() + "' > /dev/null");
    const fs::path csv = folder / "readings.csv";
    {
      std::ofstream rows(csv, std::ios::binary);
      rows << "PAS,PAD,POULS,DATE,HEURE\r\n";
      for (int i = 0; i < count; ++i) {
        rows << 100 + i % 60 << ',' << 60 + i % 30 << ',' << 50 + i % 40 << ',' << 2000 + i % 20
             << '-' << 10 + i % 3 << '-' << 10 + i % 18 << ",08:" << 10 + i % 50 << ":00\r\n";
      }
    }
    Run("'" + dbftool + "' import '" + (folder / app::kReadingsTableName).string() + "' '" +
        csv.string() + "' > /dev/null");
  }

  fs::path FPath;
};

BenchFolders& Folders() {
  static BenchFolders folders;
  return folders;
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
