// TDbfFile's record updates: appending, editing and deleting records under the
// locks that let several processes share a table, giving auto-increment fields
// their values, stamping the _DBASELOCK field, and keeping every index file in
// step through the table's TIndexUpkeep.
//
// In shared access several processes append to one file at once. The invariants
// the appends keep (the multi-process tests name them):
//  1. Appends take turns: each runs whole under the header lock, so the record
//     after the last one is the only free slot and the file never holds a slot that
//     no one writes.
//  2. The file size covers only records written whole: the record is written at
//     the end in one write before anything counts it, so readers, which trust the
//     file size and take no lock, never see a record that is not there yet.
//  3. A record's keys go into the index files after the record is written: an
//     index entry never names a record the file does not hold, also after a crash
//     in the middle of an append (the record then lacks keys, which reindex adds).
//  4. The header's record count is set last, from the record number: a count left
//     behind by a crash is put right by the next append.
// The slot lock of the new record is taken too, for programs that append by slot
// locks alone; a slot held so is waited for, never skipped.
// Opened exclusively, a table holds its appended records back and writes them a
// block at a time (TPagedFile::HoldNewRecord); they reach the file before its
// header, its index pages and its memo blocks do, so invariants 2 to 4 hold of
// the file as a kill leaves it. A block that fails to reach the file takes its
// records back from the first one it lost, as a failed append takes back its own.
// In shared access an import appends in batches (BeginAppends): a batch keeps the
// header lock from its first append to its last, so invariant 1 holds of it as
// of one append; it holds its records back too, each slot locked until its record
// is written, and sets the count once at its end, after the records and their
// keys, so that a kill within it leaves an interrupted append (invariant 7).
//
// What is written to several files, or to several places of one, goes in an order
// that leaves the files usable when the process is killed at any call, or a write
// fails for want of room:
//  5. A memo block is counted before a record refers to it: an appended value's
//     blocks are below the memo file's next free block on disk before WriteMemo
//     returns (exclusive opens count ahead of the values, a transfer's worth at a
//     time), so a later append never writes over a value a record holds.
//  6. An index page is in the file before a header counts it or a page names it:
//     a page is added at the end of the file (and a full disk refuses it) before
//     the next free page moves past it, so headers never name pages the file
//     lacks, and a writing open never gives out a page the file holds past the
//     counter. A split in shared access writes both halves to new pages and
//     switches the tree to them in one write of the parent (or the tag header),
//     leaving its old page behind, so that a kill at any write leaves the old tree
//     or the new one whole.
//  7. The header's record count never runs ahead of the keys: it is set after the
//     record's keys (shared, at once; exclusive, at the close, after the index
//     files are written). A count below the file's records that no append in
//     progress explains (under the header lock) is an interrupted append: the next
//     open that can write completes the keys of those records, taking out any
//     entry of theirs first, and then counts them; a read-only open refuses the
//     order of the index files until then (SettleInterruptedAppend). Exclusive
//     opens write their index pages back in no safe order: a tree that a kill
//     left short of earlier keys too is not trusted but refused, and the count
//     kept behind, until reindex rebuilds it.
#include "dbf/storage/dbf_dbffile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "dbf/storage/dbf_dbflayout.h"
#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"
#include "platform/system.h"

namespace dbf {

using namespace table_layout;

// ---------------------------------------------------------------------------
// TDbfFile: record updates

namespace {

// Lock field stamp: update counter, time and date; the computer name follows.
constexpr int kLockStampSize = 8;
// How often an append looks again at a slot another program holds.
constexpr int kAppendRetryMilliseconds = 10;

}  // namespace

// Takes the header lock and the slot lock of the record after the last one. A slot
// held by another program is left to it: the header lock is let go while it writes
// its record, and the count is taken again.
// Appends take turns under the header lock, so the size asked here holds until
// the slot is let go.
// A slot still held when the lock timeout has passed ends the append unwritten.
int TDbfFile::AcquireAppendSlot() {
  for (int waited = 0;; waited += kAppendRetryMilliseconds) {
    WaitForPageLock(0);
    const int rec_no = RecordCount() + 1;
    const platform::LockResult slot = TryPageLock(rec_no);
    if (slot == platform::LockResult::kGranted) {
      HoldSize();
      return rec_no;
    }
    ReleasePageLock(0);
    if (slot == platform::LockResult::kFailed) RaiseLockFailed();
    if (waited >= LockTimeout()) RaiseLockTimedOut();
    platform::Env::Default().Sleep(kAppendRetryMilliseconds);
  }
}

void TDbfFile::ReleaseAppendSlot(int rec_no) {
  ReleaseSize();
  ReleasePageLock(rec_no);
  ReleasePageLock(0);
}

int TDbfFile::StoreNewRecord(char* buffer) {
  if (FAppending && SharedAccess()) return StoreInBatch(buffer);
  return StoreOneRecord(buffer);
}

int TDbfFile::StoreOneRecord(char* buffer) {
  const int rec_no = AcquireAppendSlot();
  try {
    AppendRecordAndKeys(rec_no, buffer);
  } catch (...) {
    ReleaseAppendSlot(rec_no);
    throw;
  }
  ReleaseAppendSlot(rec_no);
  return rec_no;
}

void TDbfFile::BeginAppends() {
  FAppending = true;
  SetHoldsAppends(true);
}

void TDbfFile::EndAppends() {
  FAppending = false;
  SetHoldsAppends(false);
  EndBatch();
  WriteHeldAppends();
}

// Invariant 1 holds for the whole batch: its appends take turns with others' at
// its start and end only.
int TDbfFile::StoreInBatch(char* buffer) {
  if (FInBatch && BatchFull()) {
    EndBatch();
    LetWaitersIn();
  }
  if (!FInBatch) {
    WaitForPageLock(0);
    RecordCount();  // others' appends before the batch count, then the size is held
    HoldSize();
    SetHoldsWhileLocked(true);
    FInBatch = true;
    FBatchRecords = 0;
    FBatchFirst = 0;
    FBatchStart = std::chrono::steady_clock::now();
  }
  const int rec_no = RecordCount() + 1;
  if (FBatchFirst == 0 &&
      TryPageLocks(rec_no, rec_no + kBatchRecords - 1) == platform::LockResult::kGranted) {
    FBatchLockedTo = rec_no + kBatchRecords - 1;
  }
  if (rec_no > FBatchLockedTo && TryPageLock(rec_no) != platform::LockResult::kGranted) {
    EndBatch();
    return StoreOneRecord(buffer);
  }
  if (FBatchFirst == 0) FBatchFirst = rec_no;
  FBatchLast = rec_no;
  try {
    AppendRecordAndKeys(rec_no, buffer);
  } catch (...) {
    try {
      EndBatch();
    } catch (...) {
      // The append's own error is the one to report.
    }
    throw;
  }
  ++FBatchRecords;
  return rec_no;
}

bool TDbfFile::BatchFull() const {
  return FBatchRecords >= kBatchRecords || std::chrono::steady_clock::now() - FBatchStart >=
                                               std::chrono::milliseconds(kBatchMilliseconds);
}

// The records reach the file before the count that takes them in, and both before
// the locks go. A block that fails is taken back (its count with it) and reported
// once the locks are let go.
void TDbfFile::EndBatch() {
  if (!FInBatch) return;
  std::exception_ptr error;
  try {
    WriteHeldAppends();
  } catch (...) {
    error = std::current_exception();
  }
  SetHoldsWhileLocked(false);
  FInBatch = false;
  if (FCountPending) {
    FCountPending = false;
    WriteCountToFile();
  }
  ReleaseSize();
  if (FBatchFirst != 0) ReleasePageLocks(FBatchFirst, std::max(FBatchLast, FBatchLockedTo));
  FBatchLockedTo = 0;
  ReleasePageLock(0);
  if (error) std::rethrow_exception(error);
}

// A memo value the record refers to that did not reach the memo file: the record
// is not written with a reference to nothing.
void TDbfFile::CheckMemoWritten() {
  if (!FMemoFile || !FMemoFile->WriteFailed()) return;
  FMemoFile->ResetWriteFailed();
  throw EDbfWriteError(MsgWriteFailed);
}

// With the header and slot locks held.
void TDbfFile::AppendRecordAndKeys(int rec_no, char* buffer) {
  // Held records that did not reach the file are reported before this append
  // changes anything; a full block is written first.
  TakeBackUnwritten();
  if (HeldCount() > 0 && !CanHoldNewRecord(rec_no, 1)) WriteHeldAppends();
  CheckMemoWritten();
  // A failed write left over from an edit is reported here, before this append
  // changes anything.
  if (WriteFailed()) RaiseWriteFailure(rec_no, buffer, 0, false);
  AssignAutoIncrement(buffer);
  for (size_t i = 0; i < IndexCount(); ++i) {
    if (IndexKeys(i).HasKeyViolation(buffer)) IndexKeys(i).RaiseKeyViolation();
  }
  if (FLockField != nullptr) StampLockField(buffer);
  WriteNewRecord(rec_no, buffer);
  if (WriteFailed()) {
    TakeBackRecord(rec_no);
    RaiseWriteFailure(rec_no, buffer, 0, false);
  }
  size_t keyed = 0;  // the index files that may hold keys of the record
  try {
    while (keyed < IndexCount()) {
      TKeyUpkeep& index = IndexKeys(keyed++);
      index.AddRecordKeys(rec_no, buffer);
      if (index.WriteFailed()) RaiseWriteFailure(rec_no, buffer, keyed, true);
    }
    SetHeaderRecordCount(rec_no);
    if (WriteFailed()) RaiseWriteFailure(rec_no, buffer, keyed, false);
  } catch (...) {
    // A write failed, or a read or lock the system failed inside the index files
    // (a page a full disk refused, say): the record goes again with whatever keys
    // it got, and the error passes on.
    RemoveKeysAfterError(rec_no, buffer, keyed);
    TakeBackUnwritten();
    TakeBackRecord(rec_no);
    throw;
  }
}

void TDbfFile::WriteHeldAppends() {
  WriteHeldRecords();
  TakeBackUnwritten();
}

// Held records a write (of the table, or of a file that follows it) did not bring
// to the file: their keys go, the file and the header's count are cut back to the
// records before them, and the first of them is reported.
void TDbfFile::TakeBackUnwritten() {
  const int first = FirstUnwrittenRecord();
  if (first == 0) return;
  bool index_failed = false;
  for (int rec_no = first; rec_no < first + HeldCount(); ++rec_no) {
    for (size_t i = 0; i < IndexCount(); ++i) {
      TKeyUpkeep& index = IndexKeys(i);
      try {
        index.RemoveRecordKeys(rec_no, HeldRecord(rec_no));
      } catch (...) {
        index_failed = true;  // check reports the entry left, reindex repairs it
      }
      if (index.WriteFailed()) {
        index.ResetWriteFailed();
        index_failed = true;
      }
    }
  }
  DropHeldRecords();
  TakeBackRecord(first);
  throw EDbfWriteError(index_failed ? MsgWriteFailedIndexes : MsgWriteFailed, first);
}

// The end marker goes with the record, in the same write: the next append writes
// its record over it.
void TDbfFile::WriteNewRecord(int rec_no, const char* buffer) {
  const auto size = static_cast<size_t>(RecordSize());
  FNewRecordImage.resize(size + 1);
  memcpy(FNewRecordImage.data(), buffer, size);
  FNewRecordImage[size] = static_cast<char>(kEndMarker);
  if (CanHoldNewRecord(rec_no, 1))
    HoldNewRecord(rec_no, FNewRecordImage.data(), 1);
  else
    WriteRecordWithTrailer(rec_no, FNewRecordImage.data(), 1);
}

// Invariant 7 at the open; counted is the header's count, below the file's.
void TDbfFile::SettleInterruptedAppend(int counted) {
  if (IndexCount() == 0 || FIndexesForRebuild || FForceClose) return;
  if (!SharedAccess()) {
    // No other open appends. The count the open put right goes to the file at the
    // close, after the keys; the one read stays when they could not be completed.
    if (!CompleteRecordKeys(counted))
      PutInt32LE(Header() + kRecordCountOffset, static_cast<uint32_t>(counted));
    return;
  }
  // An append in progress holds the header lock until it has counted its record.
  const bool read_only = Mode() == smReadOnly;
  if (read_only)
    WaitForSharedPageLock(0);
  else
    WaitForPageLock(0);
  try {
    counted = CountInFile();
    const int count = RecordCount();
    if (counted >= 0 && counted < count) {
      if (read_only) {
        for (size_t i = 0; i < IndexCount(); ++i)
          IndexKeys(i).RefuseOrderLacking(counted + 1, count);
      } else if (CompleteRecordKeys(counted)) {
        SetHeaderRecordCount(count);
      }
    }
  } catch (...) {
    ReleasePageLock(0);
    throw;
  }
  ReleasePageLock(0);
}

// The header's record count as the file holds it now.
int TDbfFile::CountInFile() {
  uint8_t stored[4] = {};
  if (ReadAt(stored, 4, HeaderOffset() + kRecordCountOffset) != 4) RaiseReadFailed();
  return static_cast<int>(GetInt32LE(stored));
}

// Puts the keys of the records after the first counted into every index file; an
// entry the interrupted append made already goes first, so that none is there
// twice. An index file that cannot take them refuses its order; false then.
bool TDbfFile::CompleteRecordKeys(int counted) {
  const int count = RecordCount();
  std::vector<char> record(static_cast<size_t>(RecordSize()));
  std::vector<bool> refused(IndexCount(), false);
  for (int rec_no = counted + 1; rec_no <= count; ++rec_no) {
    if (ReadRecord(rec_no, record.data()) != RecordSize()) RaiseReadFailed();
    for (size_t i = 0; i < IndexCount(); ++i) {
      if (refused[i]) continue;
      TKeyUpkeep& index = IndexKeys(i);
      try {
        index.RemoveRecordKeys(rec_no, record.data());
        index.AddRecordKeys(rec_no, record.data());
        refused[i] = index.WriteFailed();
      } catch (const EDbfError&) {
        // A key violation, or a tree damaged beyond the keys: reindex settles it.
        refused[i] = true;
      }
      if (refused[i]) index.RefuseOrderLacking(counted + 1, count);
    }
  }
  // Killed while it wrote its pages back, an exclusive open may have left a tree
  // that lost keys of earlier records too: only a whole one is trusted.
  for (size_t i = 0; i < IndexCount(); ++i) {
    if (refused[i]) continue;
    try {
      refused[i] = !IndexKeys(i).KeysWhole(count);
    } catch (const EDbfError&) {
      refused[i] = true;
    }
    if (refused[i]) IndexKeys(i).RefuseOrderLacking(counted + 1, count);
  }
  const bool whole = std::find(refused.begin(), refused.end(), true) == refused.end();
  // The count stays behind, also through the appends of this open, so that every
  // open sees the index files lacking until reindex rebuilds them.
  if (!whole) FUnkeyedFrom = counted + 1;
  return whole;
}

void TDbfFile::RemoveKeysAfterError(int rec_no, const char* buffer, size_t index_count) {
  for (size_t i = 0; i < index_count; ++i) {
    try {
      IndexKeys(i).RemoveRecordKeys(rec_no, buffer);
    } catch (...) {
      // The first error is the one to report; an entry left behind is what
      // check reports and reindex repairs.
    }
    IndexKeys(i).ResetWriteFailed();
  }
}

// Cuts the failed record off the end again and puts the header's count (and the
// end marker) back; the locks are held, so it is still the last one. Part of a
// failure already reported: a step that fails too is not reported again.
void TDbfFile::TakeBackRecord(int rec_no) {
  // Still under the held size, the count holds the record as soon as its write
  // began, so that a write cut short is cut off too, as in exclusive access.
  SetRecordCount(rec_no - 1);
  ReleaseSize();
  try {
    SetHeaderRecordCount(rec_no - 1);
    WriteEndMarker();
  } catch (...) {
    // The count the file size gives wins at the next exclusive open.
  }
  ResetWriteFailed();
}

// Takes the keys of the failed record out of the first index_count index files and
// raises. The locks are still held, so no other open appends this record number
// while its keys go.
void TDbfFile::RaiseWriteFailure(int rec_no, const char* buffer, size_t index_count,
                                 bool index_failed) {
  for (size_t i = 0; i < index_count; ++i) {
    TKeyUpkeep& index = IndexKeys(i);
    index.RemoveRecordKeys(rec_no, buffer);
    if (index.WriteFailed()) {
      index.ResetWriteFailed();
      index_failed = true;
    }
  }
  ResetWriteFailed();
  throw EDbfWriteError(index_failed ? MsgWriteFailedIndexes : MsgWriteFailed, rec_no);
}

// With the header lock held. Shared, only the bytes that change (the update date
// and the count, side by side) go to the file, so that nothing another open wrote
// in the rest of the header is lost, and the rest need not be read first. The end
// marker is the caller's: an append wrote it with the record.
void TDbfFile::SetHeaderRecordCount(int count) {
  if (FUnkeyedFrom > 0) count = std::min(count, FUnkeyedFrom - 1);
  PutInt32LE(Header() + kRecordCountOffset, static_cast<uint32_t>(count));
  if (!SharedAccess()) {
    TPagedFile::WriteHeader();  // at the close, which stamps the date
    return;
  }
  if (FInBatch) {
    FCountPending = true;
    return;
  }
  WriteCountToFile();
}

void TDbfFile::WriteCountToFile() {
  StampUpdateDate();
  constexpr int kChangedBytes = kRecordCountOffset + 4 - kDateOffset;
  WriteAt(Header() + kDateOffset, kChangedBytes, HeaderOffset() + kDateOffset);
}

// Each + field of a dBase VII table takes its counter (offset 42 of its descriptor)
// and the counter moves on. With the header lock held: shared, the counters come
// from the header as the file holds it, and the whole header goes back with them,
// so nothing another open wrote meanwhile is lost.
void TDbfFile::AssignAutoIncrement(char* buffer) {
  if (!FHasAutoInc) return;
  const bool shared = SharedAccess();
  if (shared) ReadHeader();
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    TDbfFieldDef& field = FFieldDefs.Items(i);
    if (field.NativeFieldType() != '+') continue;
    uint8_t* stored = Header() + kLayout48.first + i * kLayout48.size + kAutoIncField;
    const uint32_t counter = shared ? GetInt32LE(stored) : field.AutoInc();
    if (field.Size() >= 4) PutInt32BE(buffer + field.Offset(), counter | kFlippedTopBit);
    field.SetAutoInc(counter + 1);
    PutInt32LE(stored, counter + 1);
  }
  WriteHeader();
}

// A field shorter than the 8 stamp bytes takes as many of them as it holds.
void TDbfFile::StampLockField(char* buffer) const {
  const int size = FLockField->Size();
  char* bytes = buffer + FLockField->Offset();
  std::array<char, kLockStampSize> stamp{};
  memcpy(stamp.data(), bytes, static_cast<size_t>(std::min(size, 2)));
  const uint16_t counter = static_cast<uint16_t>(GetWordLE(stamp.data()) + 1);
  PutWordLE(stamp.data(), counter);
  const platform::SystemTime now = platform::GetLocalTime();
  stamp[2] = static_cast<char>(now.hour);
  stamp[3] = static_cast<char>(now.minute);
  stamp[4] = static_cast<char>(now.second);
  stamp[5] = static_cast<char>((now.year - 1900) & 0xFF);
  stamp[6] = static_cast<char>(now.month);
  stamp[7] = static_cast<char>(now.day);
  memcpy(bytes, stamp.data(), static_cast<size_t>(std::min(size, kLockStampSize)));
  if (size <= kLockStampSize) return;
  const std::string& name = DbfGlobals().ComputerName();
  memset(bytes + kLockStampSize, ' ', static_cast<size_t>(size - kLockStampSize));
  memcpy(bytes + kLockStampSize, name.data(), static_cast<size_t>(FLockUserLength));
}

void TDbfFile::EditRecord(int rec_no, char* buffer) {
  const platform::LockResult lock = TryPageLock(rec_no);
  if (lock == platform::LockResult::kFailed) RaiseLockFailed();
  if (lock == platform::LockResult::kConflict) throw EDbfError(MsgRecordLocked);
  // An edit that started from a record not read whole would write it back so.
  if (ReadRecord(rec_no, buffer) != RecordSize()) {
    ReleasePageLock(rec_no);
    RaiseReadFailed();
  }
  memcpy(FPrevBuffer.data(), buffer, static_cast<size_t>(RecordSize()));
  if (FLockField != nullptr) {
    StampLockField(buffer);
    WriteRecord(rec_no, buffer);
  }
}

void TDbfFile::PostRecord(int rec_no, const char* buffer) {
  CheckMemoWritten();
  for (size_t i = 0; i < IndexCount(); ++i)
    IndexKeys(i).ChangeRecordKeys(rec_no, FPrevBuffer.data(), buffer);
  WriteRecord(rec_no, buffer);
  ReleasePageLock(rec_no);
}

void TDbfFile::NotifyRecordDeleted(int rec_no, const char* buffer) {
  for (size_t i = 0; i < IndexCount(); ++i)
    IndexKeys(i).RemoveDeletedRecordKeys(rec_no, buffer);
}

void TDbfFile::NotifyRecordRecalled(int rec_no, const char* buffer) {
  for (size_t i = 0; i < IndexCount(); ++i) {
    if (IndexKeys(i).HasKeyViolation(buffer)) IndexKeys(i).RaiseKeyViolation();
  }
  for (size_t i = 0; i < IndexCount(); ++i)
    IndexKeys(i).AddRecalledRecordKeys(rec_no, buffer);
}

void TDbfFile::AcquireExclusive() {
  TPagedFile::AcquireExclusive();
  const TStorageMode mode = Mode();
  if (mode != smMemoryCreate && mode != smMemoryOpen && mode != smExclusiveCreate &&
      mode != smExclusiveOpen) {
    return;
  }
  if (FIndexes) FIndexes->AcquireExclusive();
  if (FMemoFile) FMemoFile->AcquireExclusive();
}

void TDbfFile::ReleaseExclusive() {
  if (FIndexes) FIndexes->ReleaseExclusive();
  if (FMemoFile) FMemoFile->ReleaseExclusive();
  TPagedFile::ReleaseExclusive();
}

}  // namespace dbf
