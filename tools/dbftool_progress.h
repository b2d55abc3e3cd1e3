// The progress line of dbftool's long commands and their stop on SIGINT or SIGTERM.
// The line goes to stderr when it is a terminal, or always with --progress, never
// with --quiet. A stop only sets a flag, which the commands read between records
// (or between index files, whose filling the engine does in one call), so that they
// end at a point where the table is whole.
#pragma once

#include <csignal>
#include <ctime>
#include <string>

#include "platform/exception.h"

enum class ProgressMode { kTerminal, kAlways, kNever };
// --progress, --quiet; by default the line shows only on a terminal.
void SetProgressMode(ProgressMode mode);

// SIGINT and SIGTERM set the stop flag instead of ending the process: called by the
// commands that read it, so that the others still end at once.
void CatchStopSignals();
// The signal that asked for the stop, or 0.
int StopSignal();

// A command stopped by a signal: its message says what it left; the exit status is
// 128 plus the signal's number.
class EStopped : public platform::Exception {
 public:
  EStopped(int signal, const std::string& message)
      : platform::Exception(message), FSignal(signal) {}
  int Signal() const { return FSignal; }

 private:
  int FSignal;
};

// Raises EStopped with "what stopped" and the signal's name when a stop was asked.
void StopIfAsked(const std::string& what);

// "import: 45000 of 100000 records (45%)", written again in place with \r at most a
// few times a second, and ended with a newline when the object goes.
class ProgressLine {
 public:
  // total 0: the count alone ("import: 45000 rows checked" with unit "rows checked").
  ProgressLine(std::string label, std::string unit, long long total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(long long done);

 private:
  void Draw(long long done);

  std::string FLabel;
  std::string FUnit;
  long long FTotal;
  bool FShown;
  bool FDrawn = false;
  long long FDone = 0;
  long long FDrawnDone = 0;
  timespec FLastDraw{};
  size_t FLastWidth = 0;
};
