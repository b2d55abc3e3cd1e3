// Streams and files. This layer is the only code that knows the operating system's
// file calls; the engine sees a Stream, a FileStream with byte-range locks, and an Env
// that opens files with Windows-like share modes.
//
// All operations are for one thread. Errors that the engine must react to are
// reported through return values (counts, LockResult); only opening raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A seekable sequence of bytes.
class Stream {
 public:
  virtual ~Stream() = default;
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads up to count bytes at the current position; returns the bytes read
  // (0 at the end or on failure) and advances by that much.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the current position, growing the stream when needed;
  // returns the bytes written (0 on failure) and advances by that much.
  [[nodiscard]] virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves to an absolute position (may lie beyond the end); returns it.
  virtual int64_t Seek(int64_t position) = 0;
  virtual int64_t Position() const = 0;
  // The current size; -1 when the system cannot tell. For a file this asks the
  // operating system every time, so it sees growth by other processes.
  virtual int64_t Size() = 0;
  // Cuts or extends (with zero bytes) to size; returns false on failure.
  [[nodiscard]] virtual bool SetSize(int64_t size) = 0;
};

// A stream held in memory.
class MemoryStream : public Stream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t position) override;
  int64_t Position() const override { return position_; }
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  bool SetSize(int64_t size) override;

  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

enum class LockResult {
  kGranted,
  kConflict,  // another open of the file holds an overlapping lock (Windows error 33)
  kFailed,    // any other failure
};

// An open file with byte-range locks.
//
// Locks are Linux open-file-description locks: they belong to this open, conflict
// with every other open of the file (in this process or another) exactly as Windows
// LockFile does, and go away when this open is closed. Reads are never blocked by
// them on Linux; LastReadHitLock() exists so that callers keep their retry loops.
class FileStream : public Stream {
 public:
  // Tries an exclusive lock on [offset, offset + length) without waiting. Needs a
  // file open for writing: on a read-only open it fails (kFailed).
  [[nodiscard]] virtual LockResult LockRange(uint64_t offset, uint64_t length) = 0;
  // Tries a shared lock on the range without waiting: it excludes exclusive locks of
  // other opens but not other shared ones, and works on a read-only open too. On a
  // range this open holds exclusively it turns that lock into a shared one.
  [[nodiscard]] virtual LockResult LockRangeShared(uint64_t offset, uint64_t length) = 0;
  // The operating system's reason for the last lock attempt that gave kFailed.
  virtual std::string LastLockError() const = 0;
  // Releases a range locked by this open; false when nothing was released.
  [[nodiscard]] virtual bool UnlockRange(uint64_t offset, uint64_t length) = 0;
  // True when the last Read returned 0 because another open locked the range.
  virtual bool LastReadHitLock() const = 0;
  virtual const std::string& Path() const = 0;
};

// How a file is opened, after the storage modes of the table engine.
enum class FileAccess {
  kReadOnly,   // read only; others may read and write
  kShared,     // read and write; others may read and write
  kExclusive,  // read and write; others may only read
};

// The operating-system services that touch files and time. Tests wrap Default()
// with EnvWrapper to inject a failing write, a short read or a refused lock.
class Env {
 public:
  virtual ~Env() = default;

  // Opens an existing file. Raises EFOpenError when the operating system or the
  // share-mode emulation refuses it (missing file, rights, an exclusive holder, or,
  // for kExclusive, any other writer, and what is not a regular file: a FIFO or a
  // device, refused without waiting for it).
  virtual std::unique_ptr<FileStream> OpenFile(const std::string& path, FileAccess access) = 0;
  // Creates an empty file when none exists; false on failure.
  virtual bool CreateFile(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  virtual void Sleep(int milliseconds) = 0;

  // The process-wide instance (POSIX). SetDefault replaces it (tests); nullptr
  // restores the POSIX one.
  static Env& Default();
  static void SetDefault(Env* env);
};

// Forwards every call to another Env; override just what a test needs.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  std::unique_ptr<FileStream> OpenFile(const std::string& path, FileAccess access) override {
    return target_.OpenFile(path, access);
  }
  bool CreateFile(const std::string& path) override { return target_.CreateFile(path); }
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  bool DeleteFile(const std::string& path) override { return target_.DeleteFile(path); }
  void Sleep(int milliseconds) override { target_.Sleep(milliseconds); }

 protected:
  Env& Target() { return target_; }

 private:
  Env& target_;
};

// Forwards every call to another FileStream (owned); override what a test needs.
class FileStreamWrapper : public FileStream {
 public:
  explicit FileStreamWrapper(std::unique_ptr<FileStream> target) : target_(std::move(target)) {}
  int64_t Read(void* buffer, int64_t count) override { return target_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    return target_->Write(buffer, count);
  }
  int64_t Seek(int64_t position) override { return target_->Seek(position); }
  int64_t Position() const override { return target_->Position(); }
  int64_t Size() override { return target_->Size(); }
  bool SetSize(int64_t size) override { return target_->SetSize(size); }
  LockResult LockRange(uint64_t offset, uint64_t length) override {
    return target_->LockRange(offset, length);
  }
  LockResult LockRangeShared(uint64_t offset, uint64_t length) override {
    return target_->LockRangeShared(offset, length);
  }
  std::string LastLockError() const override { return target_->LastLockError(); }
  bool UnlockRange(uint64_t offset, uint64_t length) override {
    return target_->UnlockRange(offset, length);
  }
  bool LastReadHitLock() const override { return target_->LastReadHitLock(); }
  const std::string& Path() const override { return target_->Path(); }

 private:
  std::unique_ptr<FileStream> target_;
};

// The calls of an open file that FaultInjectionEnv counts and can fail.
enum class FileCall {
  kRead,   // Read
  kWrite,  // Write
  kLock,   // LockRange and LockRangeShared (not UnlockRange)
  kSize,   // Size and SetSize
};

// Wraps an Env so that tests can fail one call of the files it opens, as a damaged
// disk or a full one would: counting starts at Arm, over the kinds of call given,
// across every file opened through this Env, and the call numbered fail_at (from
// 1) fails: a read or write transfers nothing, a lock is refused by the system
// (kFailed, "Input/output error"), a size cannot be told (-1) and SetSize does
// nothing. With
// sticky, every counted call after it fails as well. on_call, when set, runs
// before each counted call with its number (tests use it to end the process at a
// chosen point). Files opened before Arm are counted too.
class FaultInjectionEnv : public EnvWrapper {
 public:
  explicit FaultInjectionEnv(Env& target) : EnvWrapper(target) {}

  void Arm(std::vector<FileCall> kinds, int64_t fail_at, bool sticky = false);
  void Disarm();
  // Counted calls since Arm.
  int64_t Calls() const { return calls_; }
  // Whether a call has failed since Arm.
  bool Fired() const { return fired_; }
  std::function<void(FileCall call, const std::string& path, int64_t number)> on_call;

  std::unique_ptr<FileStream> OpenFile(const std::string& path, FileAccess access) override;

 private:
  class Stream;
  // Counts one call; true when it is to fail.
  bool Fails(FileCall call, const std::string& path);

  std::vector<FileCall> kinds_;
  int64_t fail_at_ = 0;
  bool sticky_ = false;
  int64_t calls_ = 0;
  bool fired_ = false;
};

}  // namespace platform
