/*
 * Moves a prepared set of files over their namesakes so that an interrupted run can be picked up
 * again. CommitReplacement creates and syncs the mark, FinishReplacement opens one that already
 * exists, and both then lock it through MarkHold and go on to EndRenames. What is still in the
 * work folder is the only record of progress, so the order of syncs, renames and the removal of
 * the mark matters. Failures are raised as Exception with the path and the errno text.
 */
#include "platform/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/exception.h"
#include "platform/system.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr char kReadyMark[] = "READY";

[[noreturn]] void RaiseFileError(const std::string& path, const char* what) {
  throw Exception(path + ": " + what + " (" + std::strerror(errno) + ")");
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop for ever.
    if (written <= 0) return false;
    // A short write goes on from where it stopped: if 40000 of 65536 bytes were taken, the next
    // call gets the remaining 25536.
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// How often a finisher looks again at a mark another one holds.
constexpr int kLockRetryMilliseconds = 10;

// The mark, opened and locked for this process; the lock dies with the descriptor,
// so a finisher that is killed lets the next one in.
class MarkHold {
 public:
  // Takes ownership of fd; copying is deleted because a second owner would close the same
  // descriptor twice.
  explicit MarkHold(int fd) : fd_(fd) {}
  ~MarkHold() { close(fd_); }
  MarkHold(const MarkHold&) = delete;
  MarkHold& operator=(const MarkHold&) = delete;

  // Waits for the other finishers, at most lock_timeout milliseconds (a finisher
  // that is stopped holds the mark for ever); false when one of them ended the
  // renames and removed the mark meanwhile.
  bool Lock(const std::string& path, int lock_timeout) {
    // The zeroed struct matters: F_OFD_SETLK requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // Only the sleeps are counted. With a timeout of 25 the lock is tried at 0, 10, 20 and 30, and
    // the last failure throws; with 0 it is tried once.
    for (int waited = 0; fcntl(fd_, F_OFD_SETLK, &lock) != 0; waited += kLockRetryMilliseconds) {
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        RaiseFileError(path, "cannot be locked");
      }
      if (waited >= lock_timeout) {
        throw Exception(path + ": another program is ending the replacing of these files; try " +
                        "again later");
      }
      Sleep(kLockRetryMilliseconds);
    }
    // The descriptor stays valid after another finisher unlinks the mark, so getting the lock
    // proves nothing by itself; a link count of 0 shows that the work is already done.
    struct stat info {};
    if (fstat(fd_, &info) != 0) RaiseFileError(path, "cannot be read");
    return info.st_nlink > 0;
  }
  void Sync(const std::string& path) {
    if (fsync(fd_) != 0) RaiseFileError(path, "cannot be synced");
  }

 private:
  int fd_;
};

// With the mark locked: the files left in work over their namesakes, last_name
// last, then the mark and the folder go.
void EndRenames(const std::string& work, const std::string& target, const std::string& last_name) {
  // The names are gathered before any rename, because renaming changes the folder being iterated.
  std::vector<std::string> names;
  bool last_left = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name == kReadyMark) continue;
    if (name == last_name)
      last_left = true;
    else
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // last_name is missing here when an earlier, interrupted run already moved it. With a, b and c
  // left and b as last_name, the order is a, c, b.
  if (last_left) names.push_back(last_name);
  for (const std::string& name : names) {
    const std::string to = (fs::path(target) / name).string();
    // rename cannot cross file systems, so work and target must be on the same one.
    if (std::rename((fs::path(work) / name).c_str(), to.c_str()) != 0)
      RaiseFileError(to, "cannot be replaced");
  }
  // The renames reach the disk before the mark that commits them goes.
  SyncPath(target);
  const std::string mark = (fs::path(work) / kReadyMark).string();
  if (unlink(mark.c_str()) != 0 && errno != ENOENT) RaiseFileError(mark, "cannot be removed");
  std::error_code ignored;
  // With the mark gone, a folder that cannot be removed no longer commits anything, so the error
  // is dropped.
  fs::remove_all(work, ignored);
}

}  // namespace

void SyncPath(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseFileError(path, "cannot be opened to be synced");
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (!synced) RaiseFileError(path, "cannot be synced");
}

void CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) RaiseFileError(from, "cannot be read");
  // O_EXCL makes an existing file an error instead of overwriting it.
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    RaiseFileError(to, "cannot be created");
  }
  std::vector<char> buffer(1 << 16);
  bool read_failed = false;
  bool write_failed = false;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    read_failed = got < 0;
    if (got <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
      write_failed = true;
      break;
    }
  }
  // fsync runs only if the copy succeeded, so errno still belongs to the first failure.
  write_failed = write_failed || (!read_failed && fsync(out) != 0);
  const int error = errno;
  close(in);
  write_failed = close(out) != 0 || write_failed;
  errno = error;
  if (read_failed) RaiseFileError(from, "cannot be read");
  if (write_failed) RaiseFileError(to, "cannot be written");
}

void CommitReplacement(const std::string& work, const std::string& target,
                       const std::string& last_name, int lock_timeout) {
  const std::string mark = (fs::path(work) / kReadyMark).string();
  // O_EXCL refuses a work folder that already has a mark; the write access is needed for the
  // F_WRLCK lock.
  const int fd = open(mark.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) RaiseFileError(mark, "cannot be created");
  MarkHold hold(fd);
  if (!hold.Lock(mark, lock_timeout)) return;
  hold.Sync(mark);
  // Makes the mark's own folder entry durable before the first rename; otherwise a crash could
  // leave some files replaced and no mark to say so.
  SyncPath(work);
  EndRenames(work, target, last_name);
}

bool FinishReplacement(const std::string& work, const std::string& target,
                       const std::string& last_name, int lock_timeout) {
  const std::string mark = (fs::path(work) / kReadyMark).string();
  const int fd = open(mark.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // No mark, no work folder, or a path component that is not a folder all mean that nothing is
    // committed.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    RaiseFileError(mark, "cannot be opened");
  }
  MarkHold hold(fd);
  if (!hold.Lock(mark, lock_timeout)) return false;
  EndRenames(work, target, last_name);
  return true;
}

void ReplaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) RaiseFileError(to, "cannot be replaced");
  // A bare name such as "a.txt" has no parent path, so the current folder is synced.
  const fs::path folder = fs::path(to).has_parent_path() ? fs::path(to).parent_path() : ".";
  SyncPath(folder.string());
}

}  // namespace platform
