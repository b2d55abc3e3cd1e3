// The start-up of dbftool, whole processes: a command on a table in the system's
// default code pages loads no ICU; a text comparison in a filter takes the user's
// collation, and with it libicuuc and libicui18n. Time per process (wall clock).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs dbftool with arguments, its output thrown away; its exit status.
int RunDbftool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(TENSIMAR_DBFTOOL)};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The readings table of the program with 100 readings, made by dbftool in a folder
// of its own, which goes when the program ends.
class ReadingsFolder {
 public:
  ReadingsFolder() {
    char pattern[] = "/tmp/startup_bench_XXXXXX";
    folder_ = mkdtemp(pattern);
    table_ = (folder_ / "Tensimar.dbf").string();
    const std::string csv = (folder_ / "readings.csv").string();
    std::ofstream out(csv);
    out << "PAS,PAD,POULS,DATE,HEURE\r\n";
    for (int i = 0; i < 100; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%d,%d,%d,2026-%02d-%02d,%02d:%02d:00\r\n", 110 + i % 50,
                    70 + i % 30, 60 + i % 40, 1 + i % 12, 1 + i % 28, 8 + i % 12, i % 60);
      out << line;
    }
    out.close();
    if (RunDbftool({"init-readings", folder_.string()}) != 0 ||
        RunDbftool({"import", table_, csv}) != 0) {
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("dbftool could not make the readings table");
    }
  }
  ~ReadingsFolder() { std::filesystem::remove_all(folder_); }
  ReadingsFolder(const ReadingsFolder&) = delete;
  ReadingsFolder& operator=(const ReadingsFolder&) = delete;

  const std::string& Table() const { return table_; }

 private:
  std::filesystem::path folder_;
  std::string table_;
};

const std::string& ReadingsTable() {
  static const ReadingsFolder readings;
  return readings.Table();
}

void Run(benchmark::State& state, const std::vector<std::string>& arguments) {
  for (auto _ : state) {
    if (RunDbftool(arguments) != 0) {
      state.SkipWithError("dbftool failed");
      break;
    }
  }
}

void BM_Help(benchmark::State& state) {
  Run(state, {"--help"});
}

void BM_Info(benchmark::State& state) {
  Run(state, {"info", ReadingsTable()});
}

void BM_Dump(benchmark::State& state) {
  Run(state, {"dump", ReadingsTable()});
}

void BM_DumpFilteredOnText(benchmark::State& state) {
  Run(state, {"dump", ReadingsTable(), "--filter", "HEURE < '15'"});
}

BENCHMARK(BM_Help)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Info)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpFilteredOnText)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
