// Another program that holds a lock on a file and is stopped (SIGSTOP), as a
// program halted in a debugger or on a hung machine is: a forked child takes an
// open-file-description write lock on a byte range, as every program of this
// engine locks, and stops itself. It is killed and reaped with the object.
// Header-only, for the test programs of every layer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace test_support {

// The engine's lock byte of record n of a table (0: the header).
inline uint64_t TableLockByte(int record) {
  return 0xEFFFFFFEull - static_cast<uint64_t>(record);
}

class StoppedLockHolder {
 public:
  StoppedLockHolder(const std::string& path, uint64_t offset, uint64_t length) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(offset);
      lock.l_len = static_cast<off_t>(length);
      const char answer = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'h' : 'f';
      if (write(ready[1], &answer, 1) != 1 || answer != 'h') _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    ssize_t got;
    do {
      got = read(ready[0], &answer, 1);
    } while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (answer != 'h') {
      Reap();
      throw std::runtime_error("the holder could not lock " + path);
    }
    // Returns once the child has stopped: the lock is held by a stopped program.
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (!WIFSTOPPED(status)) {
      pid_ = -1;
      throw std::runtime_error("the holder of " + path + " did not stop");
    }
  }
  ~StoppedLockHolder() { Reap(); }
  StoppedLockHolder(const StoppedLockHolder&) = delete;
  StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

  // Ends the holder now; its lock goes with it.
  void Reap() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace test_support
