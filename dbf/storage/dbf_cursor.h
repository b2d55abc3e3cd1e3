// Cursors: a position in a table and the moves from it. TVirtualCursor is the
// interface the dataset walks with; TDbfCursor goes through the records of a paged
// file in physical order, the index cursor in the order of an index tag.
#pragma once

#include <vector>

#include "dbf/storage/dbf_pgfile.h"

namespace dbf {

class TVirtualCursor {
 public:
  // file: the file walked (not owned; it must outlive the cursor).
  explicit TVirtualCursor(TPagedFile* file) : FFile(file) {}
  virtual ~TVirtualCursor() = default;
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;

  TPagedFile* File() const { return FFile; }

  // --- virtual operations, in their fixed order ---

  // The record number at the cursor; 0 before the first record.
  virtual int PhysicalPosition() = 0;
  // The position in the cursor's order, and the number of records in it.
  virtual int LogicalPosition() = 0;
  virtual int LogicalCount() = 0;
  virtual void SetPhysicalPosition(int position) = 0;
  virtual void SetLogicalPosition(int position) = 0;
  // Advance or go back; true when a record is there.
  virtual bool MoveNext() = 0;
  virtual bool MovePrior() = 0;
  virtual void MoveBeforeFirst() = 0;
  virtual void MoveAfterLast() = 0;

 private:
  TPagedFile* FFile;
};

// Physical order: the position is the record number itself.
class TDbfCursor : public TVirtualCursor {
 public:
  explicit TDbfCursor(TPagedFile* file) : TVirtualCursor(file) {}

  int PhysicalPosition() override { return FPhysicalRecNo; }
  int LogicalPosition() override { return FPhysicalRecNo; }
  // The file's record count.
  int LogicalCount() override;
  void SetPhysicalPosition(int position) override { FPhysicalRecNo = position; }
  void SetLogicalPosition(int position) override { FPhysicalRecNo = position; }
  // From a record that does not exist the cursor goes just past the last one the
  // file is known to hold, and answers false.
  bool MoveNext() override;
  // Never below 0; true while on a record.
  bool MovePrior() override;
  void MoveBeforeFirst() override { FPhysicalRecNo = 0; }
  // Just past the last record; 0 when the file holds none.
  void MoveAfterLast() override;

 private:
  int FPhysicalRecNo = 0;
};

// Reads the records of a file for one scan. Once records are asked for one after
// another, in exclusive access and in read-only opens, the following ones are read
// with them in one transfer of about kBlockBytes; a block holds what the file held
// when it was read, so a reader serves one scan (a command's walk through the
// table) and is dropped after it, and the file is not written while it is in use.
// In shared read-write access every record is read from the file when asked for.
class TRecordReader {
 public:
  static constexpr int kBlockBytes = 64 * 1024;

  explicit TRecordReader(TPagedFile& file);
  TRecordReader(const TRecordReader&) = delete;
  TRecordReader& operator=(const TRecordReader&) = delete;

  // As TPagedFile::ReadRecord: the bytes of record n read into buffer.
  int Read(int record, char* buffer);

 private:
  bool ReadsAhead() const;

  TPagedFile& FFile;
  std::vector<char> FBlock;
  int FFirst = 0;      // the first record the block holds
  int FCount = 0;      // the whole records it holds
  int FPrevious = -1;  // the record asked for last, and the one before
  int FBeforePrevious = -1;
};

}  // namespace dbf
