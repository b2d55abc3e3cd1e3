/*
 * Reruns one test of this same program under strace through the shell, either to count its system
 * calls from a log or to have strace kill it at a chosen one.
 */
#include "dbf/support/straced_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace dbf_test {

int StracedChild::Run(const std::string& strace_options) const {
  // The leak check is turned off because it cannot work in a process that strace is already
  // tracing.
  std::string command = "ASAN_OPTIONS=detect_leaks=0 ";
  for (const auto& [name, value] : environment)
    command += name + "='" + value + "' ";
  // Resolved here, because inside the command the link would name another program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  command += std::string(kStrace) + " -f -qq " + strace_options + " '" + self +
             "' --gtest_filter=" + test + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, int> StracedChild::CountCalls(const std::string& calls,
                                                    const std::string& log) const {
  EXPECT_EQ(Run("-o '" + log + "' -e trace=" + calls), 0);
  std::map<std::string, int> counts;
  std::ifstream in(log);
  // With -f a line may start with a process id, which is skipped: "123 write(" counts as write.
  const std::regex call(R"(^(?:\d+\s+)?(\w+)\()");
  std::string line;
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, call)) ++counts[match[1]];
  return counts;
}

void StracedChild::RunKilledAt(const std::string& call, int n) const {
  Run("-o /dev/null -e trace=" + call + " -e inject=" + call +
      ":signal=KILL:when=" + std::to_string(n));
}

}  // namespace dbf_test
