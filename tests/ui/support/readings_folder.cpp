/*
 * Builds a readings table by running dbftool as a separate process: one run creates the table,
 * then one run per reading appends it, in the order given. A failed run throws with the tool's
 * merged output, which leaves the folder unconstructed.
 */
#include "ui/support/readings_folder.h"

#include <QProcess>
#include <stdexcept>

#include "app/readings_table.h"
#include "common/readings_fields.h"

namespace ui_test {

namespace {

void RunDbftool(const QStringList& arguments) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(TENSIMAR_DBFTOOL, arguments);
  // -1 waits without a time limit; false here also covers a tool that could not be started.
  const bool finished = tool.waitForFinished(-1);
  if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    throw std::runtime_error("dbftool " + arguments.join(' ').toStdString() +
                             " failed: " + tool.readAll().toStdString());
  }
}

}  // namespace

ReadingsFolder::ReadingsFolder(const std::vector<QStringList>& readings) {
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
  const QString folder = dir_.path() + '/';
  folder_ = folder.toStdString();
  RunDbftool({"init-readings", folder});
  const QString table = folder + app::kReadingsTableName;
  for (const QStringList& reading : readings)
    RunDbftool(QStringList{"append", table} + reading);
}

std::unique_ptr<dbf::TDbfTable> ReadingsFolder::CreateDbf1() {
  std::unique_ptr<dbf::TDbfTable> table = app::CreateDbf1(folder_);
  test_support::SetReadingsCalculation(*table, calc_runs_);
  return table;
}

}  // namespace ui_test
