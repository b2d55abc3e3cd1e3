/*
 * Draws a running count on stderr and turns SIGINT and SIGTERM into a flag for loops to poll. The
 * handler only stores the signal's number; StopIfAsked raises the exception later, in ordinary
 * code. A ProgressLine reads the mode once, in its constructor, so SetProgressMode must come
 * before it.
 */
#include "tools/dbftool_progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

ProgressMode progress_mode = ProgressMode::kTerminal;

// 0 means no stop was asked, as signal numbers are positive; a later signal replaces an earlier
// one.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void OnStopSignal(int signal) {
  stop_signal = signal;
}

// The line is redrawn no more often than this.
constexpr long kDrawIntervalNanoseconds = 250'000'000;

long long NanosecondsBetween(const timespec& from, const timespec& to) {
  // The nanosecond difference may be negative: from 1.9 s to 2.1 s gives 1'000'000'000 -
  // 800'000'000 = 200'000'000.
  return (to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec);
}

}  // namespace

void SetProgressMode(ProgressMode mode) {
  progress_mode = mode;
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on after the handler: the loops stop between records.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() {
  return stop_signal;
}

void StopIfAsked(const std::string& what) {
  // Read once, so that the test, the number and the name agree even if another signal arrives
  // meanwhile.
  const int signal = stop_signal;
  if (signal == 0) return;
  throw EStopped(signal, what + " (" + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
}

ProgressLine::ProgressLine(std::string label, std::string unit, long long total)
    : FLabel(std::move(label)),
      FUnit(std::move(unit)),
      FTotal(total),
      FShown(progress_mode == ProgressMode::kAlways ||
             (progress_mode == ProgressMode::kTerminal && isatty(STDERR_FILENO) == 1)) {}

ProgressLine::~ProgressLine() {
  if (!FDrawn) return;
  if (FDrawnDone != FDone) Draw(FDone);  // the last count, which the interval skipped
  std::fputc('\n', stderr);
}

void ProgressLine::Update(long long done) {
  if (!FShown) return;
  // Kept before the interval check, so that the destructor can draw a count skipped here.
  FDone = done;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The first count and the total are drawn however soon they come.
  if (FDrawn && done != FTotal && NanosecondsBetween(FLastDraw, now) < kDrawIntervalNanoseconds)
    return;
  FLastDraw = now;
  Draw(done);
}

void ProgressLine::Draw(long long done) {
  char text[160];
  int width;
  if (FTotal > 0) {
    width = std::snprintf(text, sizeof text, "%s: %lld of %lld %s (%lld%%)", FLabel.c_str(), done,
                          FTotal, FUnit.c_str(), done * 100 / FTotal);
  } else {
    width = std::snprintf(text, sizeof text, "%s: %lld %s", FLabel.c_str(), done, FUnit.c_str());
  }
  // Blanks over what a longer line before left.
  const size_t length = width > 0 ? static_cast<size_t>(width) : 0;
  // After a line of 34 bytes, one of 30 gets 4 blanks.
  const int padding = FLastWidth > length ? static_cast<int>(FLastWidth - length) : 0;
  std::fprintf(stderr, "\r%s%*s", text, padding, "");
  std::fflush(stderr);
  FLastWidth = length;
  FDrawn = true;
  FDrawnDone = done;
}
