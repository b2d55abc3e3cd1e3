// The child process behind RunTool: stdout and stderr go to files that the parent
// reads once the child has exited.
#include "tools/support/dbftool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace dbftool_test {

namespace {

namespace fs = std::filesystem;

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments) {
  const fs::path folder = fs::temp_directory_path() / ("dbftool-run-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path out_path = folder / "out";
  const fs::path err_path = folder / "err";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(TENSIMAR_DBFTOOL)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char locale[] = "LC_ALL=C";
    char* environment[] = {locale, nullptr};
    execve(TENSIMAR_DBFTOOL, argv.data(), environment);
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = ReadWholeFile(out_path);
  result.err = ReadWholeFile(err_path);
  fs::remove_all(folder);
  return result;
}

std::string DataFile(const std::string& name) {
  return std::string(TENSIMAR_TEST_DATA_DIR) + "/" + name;
}

}  // namespace dbftool_test
