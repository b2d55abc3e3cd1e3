// The server is PostgreSQL 15 of Debian (/usr/lib/postgresql/15/bin). initdb refuses
// to run as root, as tests may: there the server runs as nobody, through runuser, in
// folders given to that user.
#include "tools/support/sql_servers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace dbftool_test {

namespace {

namespace fs = std::filesystem;

const fs::path kBin = "/usr/lib/postgresql/15/bin";
// Longer than the 60 seconds that pg_ctl gets with -t, so that pg_ctl can give up and report by
// itself before SIGALRM ends the command.
constexpr unsigned kTimeLimit = 120;  // seconds for any one client or server command

// The text of a failed command for why_not; a command ended by the time limit reads "exit -1: "
// followed by whatever it had printed.
std::string Output(const ToolResult& result) {
  return "exit " + std::to_string(result.status) + ": " + result.out + result.err;
}

}  // namespace

// The static initialiser runs Start once; later calls get the same server, or nullptr with the
// same reason, without another try. On success why_not is emptied, since Start writes to failure
// only when it returns false.
ThrowawayPostgres* ThrowawayPostgres::Shared(std::string& why_not) {
  static std::string failure;
  static ThrowawayPostgres* server = [] {
    auto* started = new ThrowawayPostgres;
    if (!started->Start(failure)) {
      // The destructor closes the pipe of a watcher that was already started, which makes it clean
      // up what a partial Start left.
      delete started;
      return static_cast<ThrowawayPostgres*>(nullptr);
    }
    // The object itself is never deleted, so neither its destructor nor that of its TempFolder
    // runs at exit; the watcher removes the folder once Stop has closed the pipe.
    std::atexit([] { server->Stop(); });
    return started;
  }();
  why_not = failure;
  return server;
}

ThrowawayPostgres::~ThrowawayPostgres() {
  Stop();
}

// The watcher is started before initdb and the server, so that from then on the death of this
// process at any step leaves someone to clean up. After false the object is only fit to be
// destroyed.
bool ThrowawayPostgres::Start(std::string& why_not) {
  if (!fs::exists(kBin / "initdb") || !fs::exists(kBin / "pg_ctl") || !fs::exists(kBin / "psql")) {
    why_not = "no PostgreSQL 15 in " + kBin.string() + " (Debian package postgresql)";
    return false;
  }
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || !fs::exists("/usr/sbin/runuser")) {
      why_not = "running as root without the user nobody or runuser to run PostgreSQL as";
      return false;
    }
    FUser = "nobody";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  FFolder = std::make_unique<TempFolder>("dbftool-postgres");
  for (const char* sub : {"data", "socket", "scripts"}) {
    const fs::path path = FFolder->Path() / sub;
    fs::create_directory(path);
    // Without root the ids are the process's own and this changes nothing; as root it lets nobody
    // write in the three folders.
    if (chown(path.c_str(), uid, gid) != 0) {
      why_not = "cannot give " + path.string() + " to the server's user";
      return false;
    }
  }
  // The outer folder stays with the test's user, so others need read and search rights on it for
  // nobody to reach the folders inside.
  fs::permissions(FFolder->Path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  // PostgreSQL refuses a data folder that is open to other users, which the umask alone might
  // leave it.
  fs::permissions(FFolder->Path() / "data", fs::perms::owner_all);

  // The watcher waits for the end of the pipe, which comes when this process closes
  // it or dies, and then stops the server at once.
  int pipe_ends[2];
  // Without O_CLOEXEC the server would inherit the writing end and hold it open, and the watcher
  // would never see the end of the pipe.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    why_not = "no pipe for the watcher";
    return false;
  }
  const std::string data = (FFolder->Path() / "data").string();
  std::vector<std::string> stop = {"pg_ctl", "stop", "-D", data, "-m", "immediate", "-w"};
  // pg_ctl refuses to run as root too, so there the command becomes runuser -u nobody -- pg_ctl
  // stop -D and so on. The first element of stop is skipped below because the full path stands in
  // for it.
  std::vector<std::string> stop_argv =
      FUser.empty() ? std::vector<std::string>{(kBin / "pg_ctl").string()}
                    : std::vector<std::string>{"/usr/sbin/runuser", "-u", FUser, "--",
                                               (kBin / "pg_ctl").string()};
  stop_argv.insert(stop_argv.end(), stop.begin() + 1, stop.end());
  // These point into the strings of stop_argv, which must not change before the exec in the
  // watcher's child.
  std::vector<char*> pointers;
  for (std::string& text : stop_argv)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  const std::string folder = FFolder->Path().string();
  const pid_t watcher = fork();
  if (watcher == 0) {
    // The watcher's own copy of the writing end would keep its read from ever returning 0.
    close(pipe_ends[1]);
    const int null = open("/dev/null", O_RDWR);
    // Otherwise the watcher would hold the test's output open, and a program reading that through
    // a pipe would wait for it.
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    char byte;
    while (read(pipe_ends[0], &byte, 1) != 0) {
    }
    // A second process, because exec would replace the watcher, which still has the folder to
    // remove. After an orderly Stop pg_ctl finds no server and fails, which is ignored.
    const pid_t stopper = fork();
    if (stopper == 0) {
      execv(pointers[0], pointers.data());
      _exit(127);
    }
    int status;
    waitpid(stopper, &status, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // _exit skips the exit handlers and static destructors copied from the test program.
    _exit(0);
  }
  close(pipe_ends[0]);
  if (watcher < 0) {
    close(pipe_ends[1]);
    why_not = "cannot start the watcher";
    return false;
  }
  FWatcher = pipe_ends[1];
  FWatcherPid = watcher;

  // Trust authentication lets Psql connect without a password. Skipping the syncs, here and with
  // fsync=off below, costs only durability, and the data does not outlive the tests.
  const ToolResult init = Run("initdb", {"-D", data, "-E", "UTF8", "--locale=C", "-A", "trust",
                                         "-U", "postgres", "--no-sync"});
  if (init.status != 0) {
    why_not = "initdb failed, " + Output(init);
    return false;
  }
  const std::string socket = (FFolder->Path() / "socket").string();
  // With -w pg_ctl returns once the server accepts connections, so Psql can be used straight after
  // Start.
  const ToolResult start =
      Run("pg_ctl", {"start", "-w", "-t", "60", "-D", data, "-l", data + "/server.log", "-o",
                     "-c listen_addresses='' -k " + socket + " -c fsync=off"});
  if (start.status != 0) {
    why_not = "pg_ctl start failed, " + Output(start) + ReadWholeFile(data + "/server.log");
    return false;
  }
  FRunning = true;
  return true;
}

// RunProgram replaces the environment by the entries given and its defaults, so the client
// encoding has to be passed here. runuser hands on the exit status of the program it runs.
ToolResult ThrowawayPostgres::Run(const std::string& program,
                                  const std::vector<std::string>& arguments) const {
  RunOptions options;
  options.time_limit = kTimeLimit;
  options.environment = {"PGCLIENTENCODING=UTF8"};
  const std::string path = (kBin / program).string();
  if (FUser.empty()) return RunProgram(path, arguments, options);
  std::vector<std::string> runuser = {"-u", FUser, "--", path};
  runuser.insert(runuser.end(), arguments.begin(), arguments.end());
  return RunProgram("/usr/sbin/runuser", runuser, options);
}

// Needs a successful Start and no Stop since. -X keeps a psqlrc from changing the output, and a
// folder after -h means the Unix socket in it.
ToolResult ThrowawayPostgres::Psql(const std::vector<std::string>& arguments) const {
  std::vector<std::string> all = {
      "-X", "-q",       "-v", "ON_ERROR_STOP=1", "-h", (FFolder->Path() / "socket").string(),
      "-U", "postgres", "-d", "postgres"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return Run("psql", all);
}

std::string ThrowawayPostgres::ScriptFolder() const {
  return (FFolder->Path() / "scripts").string();
}

// Can be called again without effect, as both fields are reset. The server is shut down first, so
// the immediate stop of the watcher finds nothing to interrupt; waiting for the watcher means that
// the folder is gone on return.
void ThrowawayPostgres::Stop() {
  if (FRunning) {
    Run("pg_ctl",
        {"stop", "-w", "-t", "60", "-D", (FFolder->Path() / "data").string(), "-m", "fast"});
    FRunning = false;
  }
  if (FWatcher >= 0) {
    close(FWatcher);
    FWatcher = -1;
    int status;
    waitpid(FWatcherPid, &status, 0);
  }
}

ToolResult RunSqlite(const std::string& database, const std::string& script_file) {
  RunOptions options;
  options.time_limit = kTimeLimit;
  return RunProgram("/usr/bin/sqlite3", {"-bail", "-batch", database, ".read " + script_file},
                    options);
}

// List mode prints one line per row with | between the columns.
ToolResult QuerySqlite(const std::string& database, const std::string& query) {
  RunOptions options;
  options.time_limit = kTimeLimit;
  return RunProgram("/usr/bin/sqlite3", {"-batch", "-list", database, query}, options);
}

}  // namespace dbftool_test
