// The child processes behind RunProgram: stdin from /dev/null, stdout and stderr to
// files that the parent reads once the child has exited.
#include "tools/support/dbftool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace dbftool_test {

namespace {

namespace fs = std::filesystem;

// Only returns when the child could not be started.
void StartChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const RunOptions& options,
                const std::string& out_path, const std::string& err_path) {
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    return;
  if (options.file_size_limit > 0) {
    // An ignored signal stays ignored across exec: the write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                          static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  execve(program.c_str(), argv.data(), envp.data());
}

}  // namespace

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  const TempFolder folder("dbftool-run");
  const std::string out_path = folder.File("out");
  const std::string err_path = folder.File("err");
  std::vector<std::string> environment = options.environment;
  environment.insert(environment.end(), {"LC_ALL=C", "PATH=/usr/local/bin:/usr/bin:/bin",
                                         "HOME=" + folder.Path().string()});
  const pid_t child = fork();
  if (child == 0) {
    StartChild(program, arguments, environment, options, out_path, err_path);
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = ReadWholeFile(out_path);
  result.err = ReadWholeFile(err_path);
  return result;
}

ToolResult RunTool(const std::vector<std::string>& arguments, const RunOptions& options) {
  return RunProgram(TENSIMAR_DBFTOOL, arguments, options);
}

std::string DataFile(const std::string& name) {
  return std::string(TENSIMAR_TEST_DATA_DIR) + "/" + name;
}

std::string PeerScript(const std::string& name) {
  return (fs::path(TENSIMAR_TEST_DATA_DIR).parent_path() / "tools" / "peers" / name).string();
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempFolder::TempFolder(const std::string& prefix) {
  static int created = 0;
  FPath = fs::temp_directory_path() /
          (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(created++));
  fs::remove_all(FPath);
  fs::create_directories(FPath);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

}  // namespace dbftool_test
