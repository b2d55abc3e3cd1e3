// POSIX files standing in for Windows file handles with share modes and LockFile.
//
// Byte-range locks are open-file-description locks (F_OFD_SETLK), not classic POSIX
// record locks. Classic locks belong to the process: a second open of the same file
// in one process would not conflict with the first, and closing any descriptor of
// the file drops every lock the process holds on it. OFD locks belong to one open,
// conflict with every other open (in this process or another) and die with that
// open only, which is exactly how Windows LockFile behaves.
//
// Share modes are emulated with the same locks on one reserved byte, far beyond any
// data and beyond the engine's own lock bytes (which lie below 0xEFFFFFFF): a
// read-write shared open holds a read lock on it, an exclusive open a write lock.
// So an exclusive open fails while any shared writer is open, and a shared writer
// fails while an exclusive holder is open; read-only opens take no lock at all and
// are never refused, as Windows lets readers in beside a deny-write holder.

#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"
#include "platform/exception.h"

namespace platform {

namespace {

constexpr uint64_t kShareModeByte = 0xFFFFFFF0ull;

std::string OpenErrorMessage(const std::string& path, const std::string& reason) {
  return "Impossible d'ouvrir le fichier \"" + path + "\". " + reason;
}

EFOpenError SystemRefusal(const std::string& path, int error) {
  return EFOpenError(OpenErrorMessage(path, std::strerror(error)), path, std::strerror(error),
                     false);
}

EFOpenError SharingRefusal(const std::string& path, FileAccess access) {
  return EFOpenError(
      OpenErrorMessage(path, AnsiText("Le fichier est utilisé par un autre processus.")), path,
      access == FileAccess::kExclusive ? "another program has it open"
                                       : "another program has it to itself",
      true);
}

// A call a signal interrupts is made again, but not for ever: a system that keeps
// interrupting it would hold the program up without end.
constexpr int kInterruptedRetries = 100;

// Whether a call that failed with errno is to be made again; counts the retries.
bool RetryInterrupted(int& retries) {
  return errno == EINTR && retries++ < kInterruptedRetries;
}

// Sets or clears an OFD lock without waiting; returns 0 or the errno.
int SetOfdLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for OFD locks
  int retries = 0;
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (!RetryInterrupted(retries)) return errno;
  }
  return 0;
}

class PosixFileStream : public FileStream {
 public:
  PosixFileStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFileStream() override { close(fd_); }

  int64_t Read(void* buffer, int64_t count) override {
    int64_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    int retries = 0;
    while (done < count) {
      const ssize_t n =
          pread(fd_, bytes + done, static_cast<size_t>(count - done), position_ + done);
      if (n < 0 && RetryInterrupted(retries)) continue;
      if (n <= 0) break;
      done += n;
    }
    position_ += done;
    return done;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    int64_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    int retries = 0;
    while (done < count) {
      const ssize_t n =
          pwrite(fd_, bytes + done, static_cast<size_t>(count - done), position_ + done);
      if (n < 0 && RetryInterrupted(retries)) continue;
      if (n <= 0) break;
      done += n;
    }
    position_ += done;
    return done;
  }

  int64_t Seek(int64_t position) override {
    position_ = position < 0 ? 0 : position;
    return position_;
  }

  int64_t Position() const override { return position_; }

  int64_t Size() override {
    struct stat info {};
    return fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
  }

  bool SetSize(int64_t size) override {
    int retries = 0;
    while (ftruncate(fd_, size) != 0) {
      if (!RetryInterrupted(retries)) return false;
    }
    return true;
  }

  LockResult LockRange(uint64_t offset, uint64_t length) override {
    return Lock(F_WRLCK, offset, length);
  }

  LockResult LockRangeShared(uint64_t offset, uint64_t length) override {
    return Lock(F_RDLCK, offset, length);
  }

  std::string LastLockError() const override { return std::strerror(last_lock_error_); }

  bool UnlockRange(uint64_t offset, uint64_t length) override {
    if (length == 0) return false;
    return SetOfdLock(fd_, F_UNLCK, offset, length) == 0;
  }

  bool LastReadHitLock() const override { return false; }  // Linux reads ignore locks

  const std::string& Path() const override { return path_; }

 private:
  LockResult Lock(short type, uint64_t offset, uint64_t length) {
    // A length of 0 would mean "to the end of all offsets" here, share byte included.
    const int error = length == 0 ? EINVAL : SetOfdLock(fd_, type, offset, length);
    if (error == 0) return LockResult::kGranted;
    if (error == EAGAIN || error == EACCES) return LockResult::kConflict;
    last_lock_error_ = error;
    return LockResult::kFailed;
  }

  int fd_;
  int last_lock_error_ = 0;
  std::string path_;
  int64_t position_ = 0;
};

class PosixEnv : public Env {
 public:
  std::unique_ptr<FileStream> OpenFile(const std::string& path, FileAccess access) override {
    // O_NONBLOCK: opening a FIFO would wait for a writer for ever; what is not a
    // regular file is refused before anything is read from it.
    const int flags =
        (access == FileAccess::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    int fd;
    int retries = 0;
    do {
      fd = open(path.c_str(), flags);
    } while (fd < 0 && RetryInterrupted(retries));
    if (fd < 0) throw SystemRefusal(path, errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      throw EFOpenError(OpenErrorMessage(path, AnsiText("Ce n'est pas un fichier ordinaire.")),
                        path, "not a regular file", false);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    if (access != FileAccess::kReadOnly) {
      const short type = access == FileAccess::kExclusive ? F_WRLCK : F_RDLCK;
      const int error = SetOfdLock(fd, type, kShareModeByte, 1);
      if (error != 0) {
        close(fd);
        if (error == EAGAIN || error == EACCES) throw SharingRefusal(path, access);
        throw SystemRefusal(path, error);
      }
    }
    return std::make_unique<PosixFileStream>(fd, path);
  }

  bool CreateFile(const std::string& path) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  bool FileExists(const std::string& path) override {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }

  bool DeleteFile(const std::string& path) override { return unlink(path.c_str()) == 0; }

  void Sleep(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec delay{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    int retries = 0;
    while (nanosleep(&delay, &delay) != 0 && RetryInterrupted(retries)) {
    }
  }
};

PosixEnv& PosixDefault() {
  static PosixEnv env;
  return env;
}

Env* current_env = nullptr;

}  // namespace

Env& Env::Default() {
  return current_env != nullptr ? *current_env : PosixDefault();
}

void Env::SetDefault(Env* env) {
  current_env = env;
}

class FaultInjectionEnv::Stream : public FileStreamWrapper {
 public:
  Stream(std::unique_ptr<FileStream> target, FaultInjectionEnv& env)
      : FileStreamWrapper(std::move(target)), env_(env) {}

  int64_t Read(void* buffer, int64_t count) override {
    return env_.Fails(FileCall::kRead, Path()) ? 0 : FileStreamWrapper::Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    return env_.Fails(FileCall::kWrite, Path()) ? 0 : FileStreamWrapper::Write(buffer, count);
  }
  int64_t Size() override {
    return env_.Fails(FileCall::kSize, Path()) ? -1 : FileStreamWrapper::Size();
  }
  bool SetSize(int64_t size) override {
    return !env_.Fails(FileCall::kSize, Path()) && FileStreamWrapper::SetSize(size);
  }
  LockResult LockRange(uint64_t offset, uint64_t length) override {
    if (env_.Fails(FileCall::kLock, Path())) return Refused();
    return FileStreamWrapper::LockRange(offset, length);
  }
  LockResult LockRangeShared(uint64_t offset, uint64_t length) override {
    if (env_.Fails(FileCall::kLock, Path())) return Refused();
    return FileStreamWrapper::LockRangeShared(offset, length);
  }
  std::string LastLockError() const override {
    return refused_ ? std::strerror(EIO) : FileStreamWrapper::LastLockError();
  }

 private:
  LockResult Refused() {
    refused_ = true;
    return LockResult::kFailed;
  }

  FaultInjectionEnv& env_;
  bool refused_ = false;
};

void FaultInjectionEnv::Arm(std::vector<FileCall> kinds, int64_t fail_at, bool sticky) {
  kinds_ = std::move(kinds);
  fail_at_ = fail_at;
  sticky_ = sticky;
  calls_ = 0;
  fired_ = false;
}

void FaultInjectionEnv::Disarm() {
  kinds_.clear();
}

std::unique_ptr<FileStream> FaultInjectionEnv::OpenFile(const std::string& path,
                                                        FileAccess access) {
  return std::make_unique<Stream>(Target().OpenFile(path, access), *this);
}

bool FaultInjectionEnv::Fails(FileCall call, const std::string& path) {
  if (std::find(kinds_.begin(), kinds_.end(), call) == kinds_.end()) return false;
  ++calls_;
  if (on_call) on_call(call, path, calls_);
  const bool fails = calls_ == fail_at_ || (sticky_ && fail_at_ > 0 && calls_ > fail_at_);
  fired_ = fired_ || fails;
  return fails;
}

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  const int64_t available = Size() - position_;
  const int64_t n = count < available ? count : available;
  if (n <= 0) return 0;
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (position_ + count > Size()) data_.resize(static_cast<size_t>(position_ + count));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t MemoryStream::Seek(int64_t position) {
  position_ = position < 0 ? 0 : position;
  return position_;
}

bool MemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  data_.resize(static_cast<size_t>(size));
  return true;
}

}  // namespace platform
