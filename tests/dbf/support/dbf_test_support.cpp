/*
 * Gives tests control over what lies outside the engine: files on disk, a second process, and the
 * outcome of reads, writes, locks and sleeps. ChildProcess forks and leaves each side holding one
 * Channel, whose single bytes put the steps of both in order. FaultEnv wraps the files it opens in
 * a FaultyStream that refers to the environment's own Faults, so a change there takes effect at
 * the next call on a file already open. ProbeWriteLock asks the kernel directly, without the
 * platform layer.
 */
#include "dbf/support/dbf_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace dbf_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tensimar-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so it needs a writable string, and pattern
  // holds the real name only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// A child that ended early has closed its pipe: a signal sent to it must not end the
// test program, which then reports the child's exit status.
const bool kBrokenPipesIgnored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

Channel::~Channel() {
  close(read_fd_);
  close(write_fd_);
}

void Channel::Send(char signal) {
  // Only an interrupted write is retried. When the other side has closed its end, the write fails
  // with EPIPE and the signal is dropped silently.
  while (write(write_fd_, &signal, 1) < 0 && errno == EINTR) {
  }
}

char Channel::Receive() {
  char signal = '\0';
  ssize_t n;
  do {
    n = read(read_fd_, &signal, 1);
  } while (n < 0 && errno == EINTR);
  // End of file and a read error both give '\0', so '\0' is no use as a signal of its own.
  return n == 1 ? signal : '\0';
}

char Channel::ReceiveWithin(int milliseconds) {
  pollfd waiting{read_fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  // poll also counts a closed pipe as ready; Receive then returns '\0' at once instead of
  // blocking.
  return ready > 0 ? Receive() : '\0';
}

ChildProcess::ChildProcess(const std::function<int(Channel&)>& body) {
  int to_child[2];
  int to_parent[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(to_parent, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Each side closes the ends it does not use. If the child kept its copy of to_child[1], its
    // own Receive could not see end of file after the parent closes.
    close(to_child[1]);
    close(to_parent[0]);
    int status = 1;
    {
      Channel channel(to_child[0], to_parent[1]);
      try {
        status = body(channel);
      } catch (...) {
        status = 100;
      }
    }
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice. It runs no destructors either, hence the inner block that
    // closes the channel first.
    _exit(status);
  }
  close(to_child[0]);
  close(to_parent[1]);
  channel_ = std::make_unique<Channel>(to_parent[0], to_child[1]);
}

ChildProcess::~ChildProcess() {
  channel_.reset();
  // After Wait the pid is -1, and kill with -1 would signal every process the user may signal, so
  // this test must stay.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::Wait() {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

class FaultyStream : public platform::FileStreamWrapper {
 public:
  FaultyStream(std::unique_ptr<platform::FileStream> target, Faults& faults)
      : platform::FileStreamWrapper(std::move(target)), faults_(faults) {}

  int64_t Write(const void* buffer, int64_t count) override {
    // The limit applies to one call, not to a running total. With write_limit 10, a write of 10
    // passes whole, a write of 25 passes 10 bytes on, and with write_limit 0 the target is not
    // called.
    if (faults_.write_limit < 0 || count <= faults_.write_limit) {
      return FileStreamWrapper::Write(buffer, count);
    }
    return faults_.write_limit == 0 ? 0 : FileStreamWrapper::Write(buffer, faults_.write_limit);
  }

  int64_t Read(void* buffer, int64_t count) override {
    // Set afresh on each read, so LastReadHitLock speaks of the latest read only.
    hit_lock_ = faults_.reads_hit_lock > 0;
    if (hit_lock_) {
      --faults_.reads_hit_lock;
      return 0;
    }
    return FileStreamWrapper::Read(buffer, count);
  }

  bool LastReadHitLock() const override { return hit_lock_; }

  platform::LockResult LockRange(uint64_t offset, uint64_t length) override {
    // Conflicts are used up before locks_fail is looked at. Both return without asking the target,
    // so no real lock is taken and after_lock stays silent.
    if (faults_.lock_conflicts > 0) {
      --faults_.lock_conflicts;
      return platform::LockResult::kConflict;
    }
    if (faults_.locks_fail) return platform::LockResult::kFailed;
    const platform::LockResult result = FileStreamWrapper::LockRange(offset, length);
    if (result == platform::LockResult::kGranted && faults_.after_lock)
      faults_.after_lock(Path(), offset);
    return result;
  }

  bool UnlockRange(uint64_t offset, uint64_t length) override {
    const bool released = FileStreamWrapper::UnlockRange(offset, length);
    if (faults_.after_unlock) faults_.after_unlock(Path(), offset);
    return released;
  }

 private:
  Faults& faults_;
  bool hit_lock_ = false;
};

}  // namespace

std::unique_ptr<platform::FileStream> FaultEnv::OpenFile(const std::string& path,
                                                         platform::FileAccess access) {
  // The stream keeps a reference to faults, so the FaultEnv must outlive the files it opened.
  return std::make_unique<FaultyStream>(Target().OpenFile(path, access), faults);
}

void FaultEnv::Sleep(int milliseconds) {
  faults.sleeps.push_back(milliseconds);
  // The hook runs after the sleep is recorded, so it can read sleeps and change the faults before
  // the caller tries again.
  if (faults.on_sleep) faults.on_sleep();
}

LockProbe ProbeWriteLock(const std::string& path, uint64_t start, uint64_t length) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct flock lock {};
  lock.l_type = F_RDLCK;  // conflicts with write locks only
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  const int result = fcntl(fd, F_OFD_GETLK, &lock);
  close(fd);
  if (result != 0) throw std::runtime_error("F_OFD_GETLK failed on " + path);
  LockProbe probe;
  // With no conflict the kernel changes only l_type, to F_UNLCK, so start and length then repeat
  // the range asked about.
  probe.found = lock.l_type != F_UNLCK;
  probe.start = static_cast<uint64_t>(lock.l_start);
  probe.length = static_cast<uint64_t>(lock.l_len);
  return probe;
}

}  // namespace dbf_test
