// A throwaway PostgreSQL server for the tests of dump --format sql, and the clients
// of it and of SQLite run as child processes. The server lives in a temporary folder:
// its data, its log and its Unix socket, with no TCP port. It is stopped by Stop, at
// the end of the test program, and by a watcher process should the test program die
// without either.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace dbftool_test {

class ThrowawayPostgres {
 public:
  // The one server of the test program, started on the first call; nullptr, with
  // the reason in why_not, when it cannot run here (no PostgreSQL 15, or root
  // without an unprivileged user to run it as).
  static ThrowawayPostgres* Shared(std::string& why_not);

  ~ThrowawayPostgres();
  ThrowawayPostgres(const ThrowawayPostgres&) = delete;
  ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

  // Runs psql on the database postgres with arguments after its connection
  // options, stopping at the first error (exit status 3). A script it reads with -f
  // must lie in ScriptFolder, which the server's user can read.
  ToolResult Psql(const std::vector<std::string>& arguments) const;
  std::string ScriptFolder() const;

  void Stop();

 private:
  ThrowawayPostgres() = default;
  bool Start(std::string& why_not);
  // program (a file of PostgreSQL's bin folder) run as the server's user.
  ToolResult Run(const std::string& program, const std::vector<std::string>& arguments) const;

  std::unique_ptr<TempFolder> FFolder;
  std::string FUser;  // empty: the test's own user
  bool FRunning = false;
  int FWatcher = -1;  // the pipe whose end tells the watcher to stop the server
  int FWatcherPid = -1;
};

// Runs sqlite3 on a database file with the SQL in a file read as its input, stopping
// at the first error.
ToolResult RunSqlite(const std::string& database, const std::string& script_file);
// Runs sqlite3 with a query, in its list mode.
ToolResult QuerySqlite(const std::string& database, const std::string& query);

}  // namespace dbftool_test
