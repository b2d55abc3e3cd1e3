// The readings grid over the program's table: opening Dbf1 with 10 and 100 000
// readings and showing the grid's first page, and going to the last reading from
// the grid (Ctrl+End). Both should cost the same for every table size: the grid
// reads only its buffer window. Each result carries the window's size and the
// process's resident memory after the run, which must not grow with the readings.
//
// The tables are made once per size with dbftool (init-readings, then import) in a
// temporary folder; the grid runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTableView>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/grid_columns.h"
#include "app/readings_table.h"
#include "bench/readings_tables.h"
#include "dataset/datasource.h"
#include "ui/print_db_grid.h"

namespace {

namespace fs = std::filesystem;

QApplication& Application() {
  static int argc = 1;
  static char name[] = "grid_bench";
  static char* argv[] = {name, nullptr};
  static const std::unique_ptr<QApplication> application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *application;
}

bench::ReadingsTables& Tables() {
  static bench::ReadingsTables tables("grid-bench");
  return tables;
}

long ResidentKilobytes() {
  long pages = 0;
  long resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The main window's table, data source and grid, shown at the grid's size.
struct TReadingsWindow {
  explicit TReadingsWindow(const std::string& folder) : table(app::CreateDbf1(folder)) {
    table->SetOnCalcFields([](db::TDataSet& dataset) {
      const int pas = dataset.FieldByName("PAS").AsInteger();
      const int pad = dataset.FieldByName("PAD").AsInteger();
      dataset.FieldByName("PAP").SetAsInteger(pas - pad);
      dataset.FieldByName("PAM").SetAsFloat((pas + 2 * pad) / 3.0);
    });
    table->Open();
    source.SetDataSet(table.get());
    grid.resize(365, 369);
    grid.SetColumns(app::ReadingsGridColumns());
    grid.SetDataSource(&source);
    grid.show();
    grid.repaint();
  }

  std::unique_ptr<dbf::TDbfTable> table;
  db::TDataSource source;
  ui::TPrintDBGrid grid;
};

void SetCounters(benchmark::State& state, const TReadingsWindow& window) {
  state.counters["window_rows"] = window.grid.DataLink().BufferCount();
  state.counters["rss_kb"] = static_cast<double>(ResidentKilobytes());
}

void BM_OpenAndShowFirstPage(benchmark::State& state) {
  Application();
  const std::string folder = Tables().Folder(static_cast<int>(state.range(0)));
  std::unique_ptr<TReadingsWindow> window;
  for (auto _ : state) {
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
    window = std::make_unique<TReadingsWindow>(folder);
    QApplication::processEvents();
  }
  SetCounters(state, *window);
}

void BM_GoToLastReading(benchmark::State& state) {
  Application();
  TReadingsWindow window(Tables().Folder(static_cast<int>(state.range(0))));
  QWidget* view = window.grid.View();
  for (auto _ : state) {
    state.PauseTiming();
    window.table->First();
    QApplication::processEvents();
    state.ResumeTiming();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(view, &press);
    window.grid.repaint();
  }
  if (window.table->RecNo() != state.range(0)) state.SkipWithError("not on the last reading");
  SetCounters(state, window);
}

}  // namespace

BENCHMARK(BM_OpenAndShowFirstPage)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoToLastReading)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);
