// Runs the dbftool program as a child process, for the tests of its commands.
#pragma once

#include <string>
#include <vector>

namespace dbftool_test {

struct ToolResult {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs dbftool with arguments in the C locale (code pages 1252 and 850), its output
// going to files in a temporary folder.
ToolResult RunTool(const std::vector<std::string>& arguments);

// The path of a table of tests/data.
std::string DataFile(const std::string& name);

}  // namespace dbftool_test
