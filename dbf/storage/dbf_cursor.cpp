// TDbfCursor: walking a table in physical order. The record count comes from the
// file each time, so in shared access the cursor sees records other processes add.
#include "dbf/storage/dbf_cursor.h"

#include <algorithm>
#include <cstring>

namespace dbf {

int TDbfCursor::LogicalCount() {
  return File()->RecordCount();
}

bool TDbfCursor::MoveNext() {
  if (!File()->RecordExists(FPhysicalRecNo)) {
    FPhysicalRecNo = File()->PresentCount() + 1;
    return false;
  }
  ++FPhysicalRecNo;
  return File()->RecordExists(FPhysicalRecNo);
}

bool TDbfCursor::MovePrior() {
  if (FPhysicalRecNo > 0) --FPhysicalRecNo;
  return FPhysicalRecNo > 0;
}

void TDbfCursor::MoveAfterLast() {
  const int count = File()->RecordCount();
  FPhysicalRecNo = count > 0 ? count + 1 : 0;
}

TRecordReader::TRecordReader(TPagedFile& file) : FFile(file) {}

bool TRecordReader::ReadsAhead() const {
  const TStorageMode mode = FFile.Mode();
  return FFile.RecordSize() > 0 &&
         (mode == smExclusiveOpen || mode == smExclusiveCreate || mode == smReadOnly);
}

int TRecordReader::Read(int record, char* buffer) {
  const int size = FFile.RecordSize();
  // A block is read only for a run of records asked for one after another, so that
  // a walk in index order reads each record alone.
  const bool run = record == FPrevious + 1 && FPrevious == FBeforePrevious + 1;
  FBeforePrevious = FPrevious;
  FPrevious = record;
  if (record >= FFirst && record < FFirst + FCount) {
    std::memcpy(buffer, FBlock.data() + static_cast<size_t>(record - FFirst) * size,
                static_cast<size_t>(size));
    return size;
  }
  if (!run || record < 1 || !ReadsAhead()) return FFile.ReadRecord(record, buffer);
  const int records = std::max(1, kBlockBytes / size);
  FBlock.resize(static_cast<size_t>(records) * size);
  const int read =
      FFile.ReadAt(FBlock.data(), static_cast<int>(FBlock.size()), FFile.PageOffset(record));
  FFirst = record;
  FCount = std::max(read, 0) / size;
  // A record cut short by the end of the file reads as far as it goes.
  const int here = std::clamp(read, 0, size);
  std::memcpy(buffer, FBlock.data(), static_cast<size_t>(here));
  return here;
}

}  // namespace dbf
