// Paged file access. The header is the only cached part; every record transfer is
// one seek and one read or write on the stream, so processes sharing a file see each
// other's records at once, and in the shared modes the record count follows the file
// size on every call. Only a file opened exclusively holds the records appended at
// its end back, to write them a block at a time.

#include "dbf/storage/dbf_pgfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"

namespace dbf {

namespace {

// The columns of the storage-mode table, indexed by TStorageMode.
struct ModeTraits {
  bool memory;
  bool create;
  bool shared;
  platform::FileAccess access;
};

constexpr ModeTraits kModeTraits[] = {
    {false, false, false, platform::FileAccess::kReadOnly},   // smNone
    {true, true, false, platform::FileAccess::kExclusive},    // smMemoryCreate
    {true, false, false, platform::FileAccess::kExclusive},   // smMemoryOpen
    {false, true, false, platform::FileAccess::kExclusive},   // smExclusiveCreate
    {false, false, false, platform::FileAccess::kExclusive},  // smExclusiveOpen
    {false, true, true, platform::FileAccess::kShared},       // smSharedCreate
    {false, false, true, platform::FileAccess::kShared},      // smSharedOpen
    {false, false, true, platform::FileAccess::kReadOnly},    // smReadOnly
};

const ModeTraits& Traits(TStorageMode mode) {
  return kModeTraits[mode];
}

// The mode a missing file is created in when AutoCreate is set.
TStorageMode CreateModeFor(TStorageMode mode) {
  switch (mode) {
    case smExclusiveOpen:
      return smExclusiveCreate;
    case smSharedOpen:
    case smReadOnly:
      return smSharedCreate;
    default:
      return mode;
  }
}

// Record locks of a table lie on single bytes counting down from 0xEFFFFFFE (the
// header, n = 0; record n at 0xEFFFFFFE - n). No table reaches such offsets, so the
// locks never cover data: other processes keep reading locked records, and a
// Windows program using mandatory locks on the same file agrees on the bytes. The
// share-mode byte of the platform layer lies above them.
constexpr uint64_t kHeaderLockByte = 0xEFFFFFFEull;
// Held shared by each open that waits for the header lock.
constexpr uint64_t kHeaderWaitByte = kHeaderLockByte + 1;

constexpr int kLockRetryMilliseconds = 10;
constexpr int kReadRetryMilliseconds = 1;

}  // namespace

TPagedFile::TPagedFile() = default;

TPagedFile::~TPagedFile() {
  TPagedFile::CloseFile();
}

// --- virtual operations ---

void TPagedFile::SetHeaderOffset(int offset) {
  if (offset == FHeaderOffset) return;
  FlushHeader();
  FHeaderOffset = offset;
  MarkRecount();
}

void TPagedFile::SetRecordSize(int size) {
  if (size == FRecordSize) return;
  FRecordSize = size;
  FPageLength = size;
  UpdatePagesPerRecord();
  MarkRecount();
}

void TPagedFile::SetHeaderSize(int size) {
  if (size == FHeaderSize) return;
  FlushHeader();
  FHeader.assign(static_cast<size_t>(size), 0);
  FHeaderSize = size;
  MarkRecount();
  ReadHeader();
}

void TPagedFile::SetRecordsAfterHeader(bool after_header) {
  if (after_header == FRecordsAfterHeader) return;
  FRecordsAfterHeader = after_header;
  MarkRecount();
}

bool TPagedFile::LockRange(uint64_t offset, uint64_t length, bool wait) {
  if (!FFileStream) return false;
  return LockWaiting(false, offset, length, wait) == platform::LockResult::kGranted;
}

bool TPagedFile::UnlockRange(uint64_t offset, uint64_t length) {
  if (!FFileStream) return false;
  if (length == 0) return true;
  return FFileStream->UnlockRange(offset, length);
}

void TPagedFile::CloseFile() {
  if (!FActive) return;
  WriteHeldRecords();
  FlushHeader();
  DropHeldRecords();
  if (FFileStream) {
    FFileStream.reset();
    FStream = nullptr;
  }
  FMode = FOpenMode;
  FActive = false;
  FSizeHeld = false;
  FPresentCount = 0;
}

void TPagedFile::OpenFile() {
  if (FActive) return;
  FOpenMode = FMode;
  try {
    if (Traits(FMode).memory) {
      UseMemoryStream();
    } else {
      OpenFileStream();
    }
  } catch (...) {
    FMode = FOpenMode;
    throw;
  }
  const int64_t size = FStream->Size();
  if (size < 0) {
    FFileStream.reset();
    FStream = nullptr;
    FMode = FOpenMode;
    RaiseReadFailed();
  }
  FCachedSize = size;
  FSharedAccess = Traits(FMode).shared;
  FActive = true;
  // The size is new: a count from an earlier open (another process may have
  // appended in between, as around AcquireExclusive) no longer holds.
  MarkRecount();
}

void TPagedFile::AcquireExclusive() {
  if (FSavedMode != smNone || !Traits(FMode).shared) return;
  FSavedMode = FMode == smReadOnly ? smReadOnly : smSharedOpen;
  CloseFile();
  FMode = smExclusiveOpen;
  try {
    OpenFile();
  } catch (const platform::EFOpenError&) {
    // Another process has the file open: stay shared.
    ReleaseExclusive();
  }
}

void TPagedFile::ReleaseExclusive() {
  if (FSavedMode == smNone) return;
  CloseFile();
  FMode = FSavedMode;
  FSavedMode = smNone;
  OpenFile();
}

int TPagedFile::ReadRecord(int record, void* buffer) {
  return ReadAt(buffer, FRecordSize, PageOffset(record));
}

void TPagedFile::WriteRecord(int record, const void* buffer) {
  const int64_t offset = PageOffset(record);
  WriteAt(buffer, FRecordSize, offset);
  CountRecordsWritten(offset + FRecordSize);
}

void TPagedFile::WriteHeader() {
  FHeaderDirty = true;
  if (Traits(FMode).shared) FlushHeader();
}

void TPagedFile::Flush() {}

// --- opening ---

void TPagedFile::SetFileName(const std::string& file_name) {
  if (!FActive) FFileName = file_name;
}

void TPagedFile::AttachStream(platform::Stream* stream) {
  if (FActive) return;
  if (stream != FOwnMemoryStream.get()) FOwnMemoryStream.reset();
  FStream = stream;
}

bool TPagedFile::IsCreateMode() const {
  return Traits(FMode).create;
}

void TPagedFile::RemoveFile() {
  if (!FActive) platform::Env::Default().DeleteFile(FFileName);
}

void TPagedFile::CheckExclusiveAccess() const {
  if (Traits(FMode).shared) throw EDbfError(MsgExclusiveRequired);
}

void TPagedFile::OpenFileStream() {
  if (FMode == smNone) {
    throw platform::Exception(
        platform::Format("Open: no storage mode given for \"%s\".", FFileName.c_str()));
  }
  platform::Env& env = platform::Env::Default();
  const bool exists = env.FileExists(FFileName);
  if (!exists && FAutoCreate) FMode = CreateModeFor(FMode);
  if (!exists) {
    if (!Traits(FMode).create) {
      throw platform::Exception(platform::Format(MsgFileNotFound, FFileName.c_str()));
    }
    // A refusal shows as the open below fails with the system's reason.
    env.CreateFile(FFileName);
  }
  std::unique_ptr<platform::FileStream> file = env.OpenFile(FFileName, Traits(FMode).access);
  if (Traits(FMode).create && !file->SetSize(0)) FWriteFailed = true;
  FFileStream = std::move(file);
  FStream = FFileStream.get();
}

void TPagedFile::UseMemoryStream() {
  if (FStream != nullptr) return;  // attached, or kept from an earlier open
  FOwnMemoryStream = std::make_unique<platform::MemoryStream>();
  FStream = FOwnMemoryStream.get();
  FMode = smMemoryCreate;
}

// --- geometry ---

void TPagedFile::SetPageSize(int page_length) {
  if (page_length == FPageLength) return;
  FPageLength = page_length;
  UpdatePagesPerRecord();
  MarkRecount();
}

void TPagedFile::UpdatePagesPerRecord() {
  FPagesPerRecord = FPageLength == 0 ? 0 : FRecordSize / FPageLength;
}

int64_t TPagedFile::PageOffset(int record) const {
  const int64_t n = record;
  if (!FRecordsAfterHeader) return n * FPageLength;
  if (record == 0) return 0;
  return int64_t{FHeaderOffset} + FHeaderSize + (n - 1) * FPageLength;
}

// --- header ---

void TPagedFile::ReadHeader() {
  FlushHeader();
  if (FHeaderSize <= 0 || FStream == nullptr) {
    std::fill(FHeader.begin(), FHeader.end(), 0);
    return;
  }
  // The size is asked only of a short read, to tell a file that ends inside its
  // header from a read that failed.
  int read = ReadAt(FHeader.data(), FHeaderSize, FHeaderOffset);
  if (read < FHeaderSize) {
    const int64_t available = std::max<int64_t>(StreamSize() - FHeaderOffset, 0);
    if (read < std::min<int64_t>(available, FHeaderSize)) RaiseReadFailed();
    read = std::max(read, 0);
  }
  std::memset(FHeader.data() + read, 0, static_cast<size_t>(FHeaderSize - read));
}

void TPagedFile::FlushHeader() {
  if (!FHeaderDirty || FStream == nullptr) return;
  // The header stays dirty: its count must not reach the disk before the records.
  if (!WriteHeldFirst()) {
    FWriteFailed = true;
    return;
  }
  FStream->Seek(FHeaderOffset);
  NoteWrite(FHeaderSize, FStream->Write(FHeader.data(), FHeaderSize));
  FCachedSize = std::max(FCachedSize, FStream->Position());
  FHeaderDirty = false;
}

// --- records ---

int TPagedFile::RecordCount() {
  if (FSharedAccess && FActive && !FSizeHeld) {
    const int64_t size = StreamSize();
    if (size != FCachedSize) {
      FCachedSize = size;
      MarkRecount();
    }
  }
  if (FNeedRecount) {
    int64_t count = 0;
    if (FPageLength != 0 && FActive) {
      const int64_t data =
          FRecordsAfterHeader ? FCachedSize - FHeaderSize - FHeaderOffset : FCachedSize;
      count = std::clamp<int64_t>(data / FPageLength, 0, INT_MAX);
    }
    FRecordCount = static_cast<int>(count);
    FNeedRecount = false;
  }
  return FRecordCount;
}

void TPagedFile::SetRecordCount(int count) {
  if (count == RecordCount()) return;
  if (!WriteHeldFirst()) {
    FWriteFailed = true;
    return;
  }
  const int64_t start = FRecordsAfterHeader ? int64_t{FHeaderOffset} + FHeaderSize : 0;
  FCachedSize = start + int64_t{count} * FPageLength;
  FRecordCount = count;
  if (FStream == nullptr || !FStream->SetSize(FCachedSize)) FWriteFailed = true;
}

bool TPagedFile::RecordExists(int record) {
  if (!FSharedAccess || record > FPresentCount) FPresentCount = RecordCount();
  return record >= 0 && record <= FPresentCount;
}

// --- transfers ---

int TPagedFile::ReadAt(void* buffer, int count, int64_t offset) {
  // Unlike a write, a read beyond the end leaves the cached size alone: it must not
  // make records appear that the file does not hold.
  if (FStream == nullptr || offset < 0 || count <= 0) return 0;
  if (FHeldCount > 0 && offset + count > FHeldOffset) {
    if (ReadHeld(buffer, count, offset)) return count;
    WriteHeldRecords();  // partly held: the file gives the whole
  }
  FStream->Seek(offset);
  return ReadBlock(buffer, count);
}

bool TPagedFile::WriteAt(const void* buffer, int count, int64_t offset) {
  if (FStream == nullptr || offset < 0 || !WriteHeldFirst()) {
    NoteWrite(count, 0);
    return FWriteFailed;
  }
  FStream->Seek(offset);
  if (offset > FCachedSize) {
    FCachedSize = offset;
    MarkRecount();
  }
  NoteWrite(count, FStream->Write(buffer, count));
  return FWriteFailed;
}

void TPagedFile::WriteRecordWithTrailer(int record, const void* buffer, int trailer_size) {
  const int64_t offset = PageOffset(record);
  const int64_t record_end = offset + FRecordSize;
  const bool failed_before = FWriteFailed;
  WriteAt(buffer, FRecordSize + trailer_size, offset);
  if (!failed_before && FStream != nullptr && FStream->Position() >= record_end) {
    FWriteFailed = false;
  }
  CountRecordsWritten(record_end);
}

// A write that reached beyond the known end (up to record_end, the bytes after it
// being no record) raises the count by the records it began.
void TPagedFile::CountRecordsWritten(int64_t record_end) {
  if (FStream == nullptr || FRecordSize <= 0) return;
  CountRecordsUpTo(std::min(FStream->Position(), record_end));
}

void TPagedFile::CountRecordsUpTo(int64_t end) {
  while (FCachedSize < end) {
    FCachedSize += FRecordSize;
    FRecordCount += FPagesPerRecord;
  }
}

// --- appended records held back ---

bool TPagedFile::CanHoldNewRecord(int record, int trailer_size) const {
  if (!(FSharedAccess ? FHoldsWhileLocked : FHoldsAppends) || !FFileStream || FRecordSize <= 0 ||
      FUnwrittenFrom != 0)
    return false;
  if (FHeldCount == 0) return true;
  const int64_t held_end = FHeldOffset + int64_t{FHeldCount} * FRecordSize;
  return PageOffset(record) == held_end &&
         held_end - FHeldOffset + FRecordSize + trailer_size <= kHeldBytes;
}

void TPagedFile::HoldNewRecord(int record, const void* buffer, int trailer_size) {
  const auto size = static_cast<size_t>(FRecordSize);
  if (FHeldCount == 0) {
    FHeldFirst = record;
    FHeldOffset = PageOffset(record);
    FHeld.reserve(kHeldBytes);
  }
  FHeld.resize(static_cast<size_t>(FHeldCount) * size);  // the last one's trailer goes
  const auto* bytes = static_cast<const char*>(buffer);
  FHeld.insert(FHeld.end(), bytes, bytes + size + static_cast<size_t>(trailer_size));
  ++FHeldCount;
  CountRecordsUpTo(PageOffset(record) + FRecordSize);
}

// As WriteRecordWithTrailer: a trailer that does not reach the file is no failure.
bool TPagedFile::WriteHeldRecords() {
  if (FUnwrittenFrom != 0) return false;
  if (FHeldCount == 0) return true;
  const int64_t position = FStream->Position();  // WriteByte's
  FStream->Seek(FHeldOffset);
  const int64_t written = FStream->Write(FHeld.data(), static_cast<int64_t>(FHeld.size()));
  FStream->Seek(position);
  const int whole = static_cast<int>(std::min<int64_t>(written / FRecordSize, FHeldCount));
  if (whole == FHeldCount) {
    DropHeldRecords();
    return true;
  }
  FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<int64_t>(whole) * FRecordSize);
  FHeldFirst += whole;
  FHeldCount -= whole;
  FHeldOffset += int64_t{whole} * FRecordSize;
  FUnwrittenFrom = FHeldFirst;
  FWriteFailed = true;
  return false;
}

const char* TPagedFile::HeldRecord(int record) const {
  return FHeld.data() + static_cast<size_t>(record - FHeldFirst) * static_cast<size_t>(FRecordSize);
}

void TPagedFile::DropHeldRecords() {
  FHeld.clear();
  FHeldFirst = 0;
  FHeldCount = 0;
  FUnwrittenFrom = 0;
}

// Held records go before any other write of this file, and of the files that
// follow it. False when this file's own held records cannot be written: the write
// asked for is then refused. A failure of the owner's is the owner's to report.
bool TPagedFile::WriteHeldFirst() {
  if (FOwner != nullptr) FOwner->WriteHeldRecords();
  return FHeldCount == 0 || WriteHeldRecords();
}

// A read that lies within the held records is served from them.
bool TPagedFile::ReadHeld(void* buffer, int count, int64_t offset) const {
  const int64_t held_end = FHeldOffset + int64_t{FHeldCount} * FRecordSize;
  if (offset < FHeldOffset || offset + count > held_end) return false;
  std::memcpy(buffer, FHeld.data() + (offset - FHeldOffset), static_cast<size_t>(count));
  return true;
}

// A read still refused when the lock timeout has passed reads nothing.
int TPagedFile::ReadBlock(void* buffer, int count) {
  if (FStream == nullptr || count <= 0) return 0;
  for (int waited = 0;; waited += kReadRetryMilliseconds) {
    const int64_t read = FStream->Read(buffer, count);
    if (read != 0 || !FFileStream || !FFileStream->LastReadHitLock() || waited >= LockTimeout()) {
      return static_cast<int>(read);
    }
    platform::Env::Default().Sleep(kReadRetryMilliseconds);
  }
}

uint8_t TPagedFile::ReadByte() {
  uint8_t value = 0;
  ReadBlock(&value, 1);
  return value;
}

void TPagedFile::WriteByte(uint8_t value) {
  NoteWrite(1, FStream != nullptr && WriteHeldFirst() ? FStream->Write(&value, 1) : 0);
}

// A short write is a failed write too: the bytes that did not reach the file are lost.
void TPagedFile::NoteWrite(int64_t expected, int64_t written) {
  if (written < expected) FWriteFailed = true;
}

// --- locks ---

bool TPagedFile::AcquirePageLock(int record, bool wait) {
  if (!FSharedAccess) return true;
  return LockRange(PageLockOffset(record), PageLockLength(), wait);
}

platform::LockResult TPagedFile::TryPageLock(int record) {
  if (!FSharedAccess) return platform::LockResult::kGranted;
  if (!FFileStream) {
    FLastLockError = "no file is open";
    return platform::LockResult::kFailed;
  }
  return LockOnce(false, PageLockOffset(record), PageLockLength());
}

platform::LockResult TPagedFile::TryPageLocks(int first, int last) {
  if (!FSharedAccess) return platform::LockResult::kGranted;
  if (!FFileStream || !FLockOutsideData) return platform::LockResult::kFailed;
  return LockOnce(false, PageLockOffset(last), static_cast<uint64_t>(last - first) + 1);
}

void TPagedFile::WaitForPageLock(int record) {
  WaitForLock(false, record);
}

void TPagedFile::WaitForSharedPageLock(int record) {
  WaitForLock(true, record);
}

void TPagedFile::WaitForLock(bool shared, int record) {
  if (!FSharedAccess) return;
  if (!FFileStream) {
    FLastLockError = "no file is open";
    RaiseLockFailed();
  }
  platform::LockResult result = LockOnce(shared, PageLockOffset(record), PageLockLength());
  if (result == platform::LockResult::kConflict) {
    // A header lock had by no one but after a wait marks the wait.
    const bool marked = record == 0 && FLockOutsideData &&
                        LockOnce(true, kHeaderWaitByte, 1) == platform::LockResult::kGranted;
    result = LockWaiting(shared, PageLockOffset(record), PageLockLength(), true);
    if (marked) UnlockRange(kHeaderWaitByte, 1);
  }
  if (result == platform::LockResult::kConflict) RaiseLockTimedOut();
  if (result == platform::LockResult::kFailed) RaiseLockFailed();
}

platform::LockResult TPagedFile::LockOnce(bool shared, uint64_t offset, uint64_t length) {
  // A range of no bytes holds nothing; the system would read length 0 as "up to
  // the end of the file and beyond".
  if (length == 0) return platform::LockResult::kGranted;
  const platform::LockResult result = shared ? FFileStream->LockRangeShared(offset, length)
                                             : FFileStream->LockRange(offset, length);
  if (result == platform::LockResult::kFailed) FLastLockError = FFileStream->LastLockError();
  return result;
}

// The time waited is counted in retry pauses, not read from a clock, which may stand
// still or jump (a faked or changed time).
platform::LockResult TPagedFile::LockWaiting(bool shared, uint64_t offset, uint64_t length,
                                             bool wait) {
  for (int waited = 0;; waited += kLockRetryMilliseconds) {
    const platform::LockResult result = LockOnce(shared, offset, length);
    if (result != platform::LockResult::kConflict || !wait || waited >= LockTimeout()) {
      return result;
    }
    platform::Env::Default().Sleep(kLockRetryMilliseconds);
  }
}

int TPagedFile::LockTimeout() const {
  return FOwner != nullptr ? FOwner->LockTimeout() : FLockTimeout;
}

int64_t TPagedFile::StreamSize() const {
  const int64_t size = FStream->Size();
  if (size < 0) RaiseReadFailed();
  return size;
}

void TPagedFile::RaiseReadFailed() const {
  throw EDbfError(platform::Format(MsgReadFailed, FFileName.c_str()));
}

void TPagedFile::RaiseLockFailed() const {
  throw EDbfLockError(platform::Format(MsgLockFailed, FFileName.c_str(), FLastLockError.c_str()));
}

void TPagedFile::RaiseLockTimedOut() const {
  throw EDbfLockError(platform::Format(MsgLockTimedOut, FFileName.c_str()));
}

void TPagedFile::ReleasePageLock(int record) {
  if (FSharedAccess) UnlockRange(PageLockOffset(record), PageLockLength());
}

void TPagedFile::ReleasePageLocks(int first, int last) {
  if (!FSharedAccess || first > last) return;
  if (!FLockOutsideData) {
    for (int record = first; record <= last; ++record)
      ReleasePageLock(record);
    return;
  }
  UnlockRange(PageLockOffset(last), static_cast<uint64_t>(last - first) + 1);
}

bool TPagedFile::OthersWaitForHeader() {
  if (!FSharedAccess || !FFileStream || !FLockOutsideData) return false;
  if (LockOnce(false, kHeaderWaitByte, 1) != platform::LockResult::kGranted) return true;
  UnlockRange(kHeaderWaitByte, 1);
  return false;
}

// A waiter tries again every kLockRetryMilliseconds; one that is stopped, or not
// given the processor, is not waited for much longer.
void TPagedFile::LetWaitersIn() {
  for (int waited = 0; waited < 3 * kLockRetryMilliseconds && OthersWaitForHeader();
       waited += kReadRetryMilliseconds) {
    platform::Env::Default().Sleep(kReadRetryMilliseconds);
  }
}

uint64_t TPagedFile::PageLockOffset(int record) const {
  if (FLockOutsideData) return kHeaderLockByte - static_cast<uint64_t>(int64_t{record});
  return static_cast<uint64_t>(PageOffset(record));
}

uint64_t TPagedFile::PageLockLength() const {
  if (FLockOutsideData) return 1;
  return FRecordSize > 0 ? static_cast<uint64_t>(FRecordSize) : 0;
}

}  // namespace dbf
