// A kill sweep's child: the test program itself, run again under strace with only
// one test enabled, so that a system call of its work can be made to kill it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dbf_test {

inline constexpr char kStrace[] = "/usr/bin/strace";

struct StracedChild {
  std::string test;  // the gtest name of the child test
  std::vector<std::pair<std::string, std::string>> environment;

  // The child's exit status under strace with these options; -1 when it did not
  // exit (killed).
  int Run(const std::string& strace_options) const;
  // Runs it once, tracing the calls named (comma-separated) into log, and counts
  // the calls of each name.
  std::map<std::string, int> CountCalls(const std::string& calls, const std::string& log) const;
  // Runs it killed at the nth call of the name given.
  void RunKilledAt(const std::string& call, int n) const;
};

}  // namespace dbf_test
