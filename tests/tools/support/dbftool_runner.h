// Runs dbftool and the independent dBase tools as child processes, for the tests of
// tools/, and gives them temporary folders for their files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dbftool_test {

struct ToolResult {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  // NAME=VALUE entries put before the defaults (LC_ALL=C, PATH, HOME), so that they
  // win over them.
  std::vector<std::string> environment;
  // The largest file the child may write, in bytes (RLIMIT_FSIZE); 0 for no limit.
  // Writes beyond it fail instead of stopping the child; the limit holds for the
  // files that collect its output too.
  long file_size_limit = 0;
  // Seconds after which the child is ended (SIGALRM, status -1); 0 for no limit.
  unsigned time_limit = 0;
  // Kills the child with SIGKILL after this many milliseconds (0: never); status is
  // then -1 unless it had ended before.
  int kill_after_milliseconds = 0;
};

// Runs program (a path) with arguments in the C locale (code pages 1252 and 850),
// with no input and HOME in a temporary folder, its output going to files that are
// read once it has exited.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});
// Runs dbftool the same way.
ToolResult RunTool(const std::vector<std::string>& arguments, const RunOptions& options = {});
// Runs one dbftool process per argument list, all at the same time; their results in
// the same order.
std::vector<ToolResult> RunToolsAtOnce(const std::vector<std::vector<std::string>>& runs);

// The path of a table of tests/data.
std::string DataFile(const std::string& name);
// The path of a script of tests/tools/peers.
std::string PeerScript(const std::string& name);

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// A new empty folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The path of a file in the folder.
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

}  // namespace dbftool_test
