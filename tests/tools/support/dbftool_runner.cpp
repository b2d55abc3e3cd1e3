// The child processes behind RunProgram: stdin from /dev/null, stdout and stderr to
// files that the parent reads once the child has exited.
#include "tools/support/dbftool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace dbftool_test {

namespace {

namespace fs = std::filesystem;

// The arguments and environment of a child as exec takes them, made before the
// fork: a child of a parent with threads may not allocate.
class ExecArguments {
 public:
  // FPointers points into the strings of this object's own FTexts, so FTexts must not change after
  // this, and a copy of the object would still point into the first one.
  explicit ExecArguments(const std::vector<std::string>& texts) : FTexts(texts) {
    for (std::string& text : FTexts)
      FPointers.push_back(text.data());
    // execve finds the end of both arrays by this null pointer.
    FPointers.push_back(nullptr);
  }
  char** Get() { return FPointers.data(); }

 private:
  std::vector<std::string> FTexts;
  std::vector<char*> FPointers;
};

// Only returns when the child could not be started.
void StartChild(char** argv, char** envp, long file_size_limit, unsigned time_limit,
                const char* out_path, const char* err_path) {
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    return;
  if (file_size_limit > 0) {
    // An ignored signal stays ignored across exec: the write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {static_cast<rlim_t>(file_size_limit),
                          static_cast<rlim_t>(file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  }
  // A pending alarm survives exec.
  if (time_limit > 0) alarm(time_limit);
  execve(argv[0], argv, envp);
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
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ExecArguments exec_argv(argv);
  ExecArguments exec_envp(environment);
  const pid_t child = fork();
  if (child == 0) {
    StartChild(exec_argv.Get(), exec_envp.Get(), options.file_size_limit, options.time_limit,
               out_path.c_str(), err_path.c_str());
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  if (child > 0 && options.kill_after_milliseconds > 0) {
    // The child is not reaped before the kill, so its number cannot go to another.
    usleep(static_cast<useconds_t>(options.kill_after_milliseconds) * 1000);
    kill(child, SIGKILL);
  }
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

// parent_path drops the last folder: with data in /src/tests/data, the script is looked for in
// /src/tests/tools/peers.
std::string PeerScript(const std::string& name) {
  return (fs::path(TENSIMAR_TEST_DATA_DIR).parent_path() / "tools" / "peers" / name).string();
}

// Binary mode keeps CRLF as it is. A file that can't be opened reads as an empty string.
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempFolder::TempFolder(const std::string& prefix) {
  // The process id keeps apart test programs running side by side, the counter the folders within
  // one of them. It is atomic because RunToolsAtOnce creates folders from several threads.
  static std::atomic<int> created{0};
  FPath = fs::temp_directory_path() /
          (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(created++));
  // An earlier process with the same id may have left a folder of this name behind.
  fs::remove_all(FPath);
  fs::create_directories(FPath);
}

TempFolder::~TempFolder() {
  // With an error code remove_all reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

std::vector<ToolResult> RunToolsAtOnce(const std::vector<std::vector<std::string>>& runs) {
  // Sized before the threads start: each writes only its own element, so no lock is needed and
  // results keep the order of runs.
  std::vector<ToolResult> results(runs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] { results[i] = RunTool(runs[i]); });
  for (std::thread& thread : threads)
    thread.join();
  return results;
}

}  // namespace dbftool_test
