// TPagedFile: the base of every file the engine keeps (the table file, the memo files
// and the index files). A file is a header area followed by numbered fixed-size
// records (pages, blocks). The object opens it in one of the storage modes, caches
// the header, reads and writes record n with one seek and one transfer, derives the
// record count from the file size, takes byte-range locks for a record or the header
// (page 0), and can switch for a while to exclusive access.
//
// Outside shared access the records of a run of appends (SetHoldsAppends: an
// import) are held back and written together (HoldNewRecord), a block at a time: an
// append then costs no system call. A single append is written at once, so that a
// record a program was told is stored survives the program's end. Held records are what the file
// holds for this open: counted, read back from memory, and written before any other write of the
// file (its header included) and before any write of the files that follow it (FollowLockTimeout:
// its memo and index files), so that no header or index page reaches the disk ahead of the records
// it counts or names.
//
// Files are opened through platform::Env::Default(), so tests can wrap it to inject
// failing writes, short reads or refused locks. Failed writes never raise: they set
// the sticky WriteFailed flag, which the table engine turns into EDbfWriteError.
//
// One thread only. A descendant that overrides CloseFile must call it from its own
// destructor: the base destructor can only run the base form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/storage/dbf_common.h"
#include "platform/file.h"

namespace dbf {

// How long a lock wait lasts by default, in milliseconds.
inline constexpr int kDefaultLockTimeout = 5000;

class TPagedFile {
 public:
  TPagedFile();
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  // --- virtual operations, in their fixed order ---

  // Flushes the header when the offset changes.
  virtual void SetHeaderOffset(int offset);
  // Sets RecordSize and PageLength alike; the record count is derived again.
  virtual void SetRecordSize(int size);
  // Flushes the header, replaces the buffer by one of `size` bytes and reads it.
  virtual void SetHeaderSize(int size);
  // True: record 1 follows the header. False: record n lies at n * PageLength.
  virtual void SetRecordsAfterHeader(bool after_header);
  // Locks [offset, offset + length) on the open file. Without wait, false at once
  // when another open holds an overlapping lock; with wait, retries every 10 ms
  // until it is free or LockTimeout has passed. Any other failure (no file open,
  // memory stream, a lock the system refuses) is false.
  [[nodiscard]] virtual bool LockRange(uint64_t offset, uint64_t length, bool wait);
  virtual bool UnlockRange(uint64_t offset, uint64_t length);
  // Flushes the header, releases a file stream (a memory stream stays attached)
  // and restores the mode given before the last open. Nothing when closed.
  virtual void CloseFile();
  // Opens FileName (or the memory stream) in Mode; nothing when open. A missing
  // file is created when AutoCreate is set (the open modes becoming create modes
  // while open); otherwise platform::Exception "Open: file not found: ...". A
  // refusal by the system (sharing, rights) raises platform::EFOpenError. On
  // failure the object stays closed and keeps its mode.
  virtual void OpenFile();
  // From a shared mode, reopens the file exclusively. When another process has the
  // file open the object silently stays shared: callers look at Mode() or
  // SharedAccess() to know.
  virtual void AcquireExclusive();
  // Returns to the shared mode saved by AcquireExclusive.
  virtual void ReleaseExclusive();
  // Reads record n; returns the bytes read (0 beyond the end).
  virtual int ReadRecord(int record, void* buffer);
  // Writes record n; a record appended at the end raises the count by one.
  virtual void WriteRecord(int record, const void* buffer);
  // Marks the header dirty; in a shared mode writes it at once.
  virtual void WriteHeader();
  // Nothing here; index files write their cached pages.
  virtual void Flush();

  // --- opening ---

  const std::string& FileName() const { return FFileName; }
  // Only while closed, like AttachStream; ignored while open.
  void SetFileName(const std::string& file_name);
  // Works on a caller's stream (not owned; it must outlive the object) in the
  // memory modes. Only while closed.
  void AttachStream(platform::Stream* stream);
  platform::Stream* Stream() const { return FStream; }
  TStorageMode Mode() const { return FMode; }
  void SetMode(TStorageMode mode) { FMode = mode; }
  bool AutoCreate() const { return FAutoCreate; }
  void SetAutoCreate(bool auto_create) { FAutoCreate = auto_create; }
  bool Active() const { return FActive; }
  // Whether the current mode lets other processes use the file (set at open).
  bool SharedAccess() const { return FSharedAccess; }
  // The Create column of the current mode.
  bool IsCreateMode() const;
  // The mode AcquireExclusive will return to (smNone when not switched).
  TStorageMode SavedMode() const { return FSavedMode; }
  // Deletes the file from the disk when it is not open.
  void RemoveFile();
  // EDbfError "Exclusive access is required for this operation." in a shared mode.
  void CheckExclusiveAccess() const;

  // --- geometry ---

  int HeaderOffset() const { return FHeaderOffset; }
  int HeaderSize() const { return FHeaderSize; }
  int RecordSize() const { return FRecordSize; }
  int PageLength() const { return FPageLength; }
  // Sets only the numbering unit (index files number 1024-byte pages by 512).
  void SetPageSize(int page_length);
  bool RecordsAfterHeader() const { return FRecordsAfterHeader; }
  // Where record n begins; record 0 is offset 0 when records follow the header.
  int64_t PageOffset(int record) const;

  // --- header ---

  uint8_t* Header() { return FHeader.data(); }
  const uint8_t* Header() const { return FHeader.data(); }
  // Reads the header again (after flushing it); bytes beyond the end are zero. A
  // read the system fails raises (RaiseReadFailed).
  void ReadHeader();
  // Writes the header when dirty.
  void FlushHeader();

  // --- records ---

  // The number of records the file size gives; in a shared mode the size is asked
  // again on every call, so other processes' appends count. A size the system
  // cannot tell raises (RaiseReadFailed): a count guessed low would overwrite records.
  int RecordCount();
  // While the size is held the count is not asked of the file: only for a holder of
  // the lock under which every other open changes the size (an append under the
  // header lock), so that one append asks the size once.
  void HoldSize() { FSizeHeld = true; }
  void ReleaseSize() { FSizeHeld = false; }
  // Cuts or extends the file to hold exactly n records.
  void SetRecordCount(int count);
  // 0 <= n <= the records known to exist (refreshed when n is above them or the
  // file is not shared). Record 0 always exists: it is the position before the first.
  bool RecordExists(int record);
  // The highest record number RecordExists last knew of.
  int PresentCount() const { return FPresentCount; }

  // --- transfers ---

  // Reads count bytes at offset; returns the bytes read.
  int ReadAt(void* buffer, int count, int64_t offset);
  // Writes count bytes at offset; returns WriteFailed afterwards.
  bool WriteAt(const void* buffer, int count, int64_t offset);
  // Writes record n and the trailer_size bytes after it in buffer in one transfer
  // (a table's end marker goes with its last record). The trailer is no record:
  // it counts in no record count, and a trailer that does not reach the file is
  // no failed write.
  void WriteRecordWithTrailer(int record, const void* buffer, int trailer_size);
  // Reads at the current position, waiting out reads refused by another open's lock.
  int ReadBlock(void* buffer, int count);
  // One byte at the stream's current position (ReadByte gives 0 at the end).
  uint8_t ReadByte();
  void WriteByte(uint8_t value);
  bool WriteFailed() const { return FWriteFailed; }
  void ResetWriteFailed() { FWriteFailed = false; }

  // --- appended records held back ---

  // The bytes of held records written in one transfer.
  static constexpr int kHeldBytes = 64 * 1024;
  // Whether record n (the one after the last, with trailer_size bytes after it) can
  // be held back: the file is opened exclusively and in a run of appends (or holds
  // while locked, below), and the block has room for it.
  bool CanHoldNewRecord(int record, int trailer_size) const;
  // Outside shared access, appends are held back while this is set.
  void SetHoldsAppends(bool holds) { FHoldsAppends = holds; }
  // In shared access, appends are held back while this is set: only for a holder of
  // the header lock that keeps the slot of every held record locked until it is
  // written, so that no other open counts or takes a slot it holds.
  void SetHoldsWhileLocked(bool holds) { FHoldsWhileLocked = holds; }
  // Holds record n back, as WriteRecordWithTrailer would write it (after
  // CanHoldNewRecord); it counts at once.
  void HoldNewRecord(int record, const void* buffer, int trailer_size);
  // Writes the held records in one transfer (then the trailer of the last). False
  // when some did not reach the file: those stay held, counted and unwritten
  // (FirstUnwrittenRecord), and no other write of the file is made, until the
  // owner takes them back (DropHeldRecords); WriteFailed is set.
  bool WriteHeldRecords();
  int HeldCount() const { return FHeldCount; }
  // The first held record a write did not bring to the file; 0 when none.
  int FirstUnwrittenRecord() const { return FUnwrittenFrom; }
  // The image of held record n.
  const char* HeldRecord(int record) const;
  // Forgets the held records; the caller cuts the file back (SetRecordCount).
  void DropHeldRecords();

  // --- locks ---

  // How long, in milliseconds, a wait for a lock another open holds (and a read
  // refused by such a lock) goes on before it gives up: a program stopped while it
  // holds a lock must not hold every other one up for ever. 0 tries once.
  int LockTimeout() const;
  void SetLockTimeout(int milliseconds) { FLockTimeout = std::max(milliseconds, 0); }
  // Memo and index files belong to a table (owner): they wait as long as it, also
  // when its setting changes while they are open, and none of their writes goes
  // to the disk before the records the table holds back.
  void FollowLockTimeout(TPagedFile* owner) { FOwner = owner; }

  // True (the default): record n is locked as one byte at 0xEFFFFFFE - n, beyond any
  // data. Memo and index files set it false and lock their records' real bytes.
  bool LockOutsideData() const { return FLockOutsideData; }
  void SetLockOutsideData(bool outside) { FLockOutsideData = outside; }
  // Locks record n (0: the header) when the file is shared; true at once otherwise.
  // False when another open holds it (without wait) or when the system refuses the
  // lock for another reason (LastLockError tells why).
  [[nodiscard]] bool AcquirePageLock(int record, bool wait);
  // Tries record n's lock once when the file is shared (kGranted at once otherwise):
  // granted, held by another open, or refused by the system (LastLockError).
  [[nodiscard]] platform::LockResult TryPageLock(int record);
  // The same for records first to last at once, in one call for a table whose
  // locks lie outside its data (kFailed for other files: lock them one by one).
  [[nodiscard]] platform::LockResult TryPageLocks(int first, int last);
  // Locks record n waiting for its holders; EDbfError naming the file when another
  // open still holds it after LockTimeout, and with the system's reason when it
  // cannot be had at all (for example on a file opened read-only).
  void WaitForPageLock(int record);
  // A shared lock on record n, waiting while another open holds it exclusively:
  // readers take it to see what a writer changes under the exclusive lock only
  // before or after the change. Works on read-only opens; EDbfError as above. Never
  // call it for a record this open locks exclusively: the lock would turn shared.
  void WaitForSharedPageLock(int record);
  // Releases either kind of lock on record n.
  void ReleasePageLock(int record);
  // Releases the locks on records first to last, in one call for a table.
  void ReleasePageLocks(int first, int last);
  // Waits, a few of their retry periods at most, until no other open of a table
  // waits for its header lock (call it with the lock released): a waiter marks
  // itself, with a shared lock on the byte above the header's, while it waits, so
  // that a holder that takes the lock again and again (a batch of appends) lets it
  // in.
  void LetWaitersIn();
  // The system's reason for the last lock refused otherwise than by another holder.
  const std::string& LastLockError() const { return FLastLockError; }

 protected:
  // EDbfError naming the file and LastLockError.
  [[noreturn]] void RaiseLockFailed() const;
  // EDbfError naming the file held by another program past LockTimeout.
  [[noreturn]] void RaiseLockTimedOut() const;

 public:
  // EDbfError for a read or a size the system failed to give: what was read cannot
  // be trusted, so nothing is decided on it.
  [[noreturn]] void RaiseReadFailed() const;

 protected:
  // An index file opened while its table is switched to exclusive access takes over
  // the table's saved mode, so that it returns to the same shared mode.
  void SetSavedMode(TStorageMode mode) { FSavedMode = mode; }
  // A write that belongs to this file's operation failed elsewhere (in its index
  // files).
  void SetWriteFailed() { FWriteFailed = true; }

 private:
  void OpenFileStream();
  int64_t StreamSize() const;
  void UseMemoryStream();
  void MarkRecount() { FNeedRecount = true; }
  void NoteWrite(int64_t expected, int64_t written);
  bool WriteHeldFirst();
  bool ReadHeld(void* buffer, int count, int64_t offset) const;
  void CountRecordsWritten(int64_t record_end);
  void CountRecordsUpTo(int64_t end);
  void UpdatePagesPerRecord();
  uint64_t PageLockOffset(int record) const;
  uint64_t PageLockLength() const;
  platform::LockResult LockOnce(bool shared, uint64_t offset, uint64_t length);
  platform::LockResult LockWaiting(bool shared, uint64_t offset, uint64_t length, bool wait);
  void WaitForLock(bool shared, int record);
  bool OthersWaitForHeader();

  platform::Stream* FStream = nullptr;  // the stream in use
  int FHeaderOffset = 0;
  int FHeaderSize = 0;
  int FRecordSize = 0;
  int FPageLength = 0;
  int FRecordCount = 0;  // cached
  int FPagesPerRecord = 0;
  int64_t FCachedSize = 0;
  int FPresentCount = 0;
  std::vector<uint8_t> FHeader;
  bool FActive = false;
  bool FNeedRecount = false;
  bool FHeaderDirty = false;
  bool FRecordsAfterHeader = true;
  TStorageMode FMode = smReadOnly;
  TStorageMode FSavedMode = smNone;  // saved by AcquireExclusive
  TStorageMode FOpenMode = smNone;   // the mode given to the last open
  bool FAutoCreate = false;
  bool FSharedAccess = false;
  bool FSizeHeld = false;
  bool FHoldsWhileLocked = false;
  bool FHoldsAppends = false;
  bool FLockOutsideData = true;
  std::string FFileName;
  bool FWriteFailed = false;
  std::string FLastLockError;
  int FLockTimeout = kDefaultLockTimeout;
  TPagedFile* FOwner = nullptr;  // the table a memo or index file belongs to
  // Held records, from number FHeldFirst at FHeldOffset, then the last one's trailer.
  std::vector<char> FHeld;
  int64_t FHeldOffset = 0;
  int FHeldFirst = 0;
  int FHeldCount = 0;
  int FUnwrittenFrom = 0;

  std::unique_ptr<platform::FileStream> FFileStream;   // owned while open in a file mode
  std::unique_ptr<platform::Stream> FOwnMemoryStream;  // created when none was attached
};

}  // namespace dbf
