// Helpers shared by the engine's tests: a temporary folder removed afterwards,
// whole-file reads and writes, and a child process that talks to its parent
// through a pair of pipes (for locks and share modes seen from another process).
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace dbf_test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of a file in the folder (not created).
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

// One end of the two pipes between a parent and its child: single bytes as signals.
class Channel {
 public:
  Channel(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void Send(char signal);
  // The next signal; '\0' when the other side has closed its end.
  char Receive();
  // The next signal if one comes within the time; '\0' otherwise. Only for letting
  // the other side run for a while: a test never depends on the signal coming.
  char ReceiveWithin(int milliseconds);

 private:
  int read_fd_;
  int write_fd_;
};

// Runs body in a forked child, which exits with body's result. The child must not
// use gtest assertions: it reports through its exit status and the channel. A child
// still running when the object goes is killed and reaped.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int(Channel&)>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  Channel& Pipes() { return *channel_; }
  // Waits for the child; its exit status, or -1 when it did not exit normally.
  int Wait();

 private:
  pid_t pid_ = -1;
  std::unique_ptr<Channel> channel_;
};

// Makes env the platform's default Env while in scope (tests wrap the real one).
class ScopedDefaultEnv {
 public:
  explicit ScopedDefaultEnv(platform::Env& env) { platform::Env::SetDefault(&env); }
  ~ScopedDefaultEnv() { platform::Env::SetDefault(nullptr); }
  ScopedDefaultEnv(const ScopedDefaultEnv&) = delete;
  ScopedDefaultEnv& operator=(const ScopedDefaultEnv&) = delete;
};

// Faults that FaultEnv injects into the files it opens; tests change them at will.
struct Faults {
  int64_t write_limit = -1;        // bytes one write passes on before failing; -1: all
  int reads_hit_lock = 0;          // reads that return 0 as if another open locked them
  int lock_conflicts = 0;          // lock attempts refused as held by another open
  bool locks_fail = false;         // lock attempts that fail for another reason
  std::vector<int> sleeps;         // every Sleep asked for, in milliseconds (none is done)
  std::function<void()> on_sleep;  // called at each Sleep, when set
  // Called after each granted exclusive lock, with the file's path and the offset.
  std::function<void(const std::string&, uint64_t)> after_lock;
  // Called after each release of a lock, likewise.
  std::function<void(const std::string&, uint64_t)> after_unlock;
};

// The real Env with Faults applied to every file it opens and sleeps recorded.
class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv() : platform::EnvWrapper(platform::Env::Default()) {}
  Faults faults;

  std::unique_ptr<platform::FileStream> OpenFile(const std::string& path,
                                                 platform::FileAccess access) override;
  void Sleep(int milliseconds) override;
};

// The first write lock that another open holds within [start, start + length) of a
// file, as F_OFD_GETLK reports it through a fresh open of the file; found is false
// when there is none. Call it from another process, or from this one for locks
// held through another open.
struct LockProbe {
  bool found = false;
  uint64_t start = 0;
  uint64_t length = 0;
};
LockProbe ProbeWriteLock(const std::string& path, uint64_t start, uint64_t length);

}  // namespace dbf_test
