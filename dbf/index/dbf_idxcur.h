// TIndexCursor: the cursor that walks the records of a table in the order of the
// current tag of one index file. It keeps no position of its own: every operation
// goes to the index file, whose current tag holds the position (the leaf page
// object's current entry). Two cursors over one index file therefore share one
// position, and selecting another tag in the file changes what the cursor follows.
//
// In shared access every move first refreshes from the file (the index file's
// RefreshShared), so the cursor sees what other processes changed; no lock is held
// between operations.
#pragma once

#include "dbf/index/dbf_idxfile.h"
#include "dbf/storage/dbf_cursor.h"

namespace dbf {

class TIndexCursor : public TVirtualCursor {
 public:
  // index_file: the file whose current tag is followed (not owned; it must outlive
  // the cursor).
  explicit TIndexCursor(TIndexFile* index_file);

  TIndexFile* OrderFile() const { return FOrderFile; }

  // The record number of the current entry; -1 (not 0) before the first and after
  // the last entry.
  int PhysicalPosition() override;
  // Estimates from the tree's spans that assume full pages: 0 before the first
  // entry, 2147483647 after the last; the count is the root's span times its
  // entries. Exact only when every page below the root is full.
  int LogicalPosition() override;
  int LogicalCount() override;
  // The entry of that record, found by its present key. 0 goes before the first
  // entry; a record the table does not have leaves the position as it is; a record
  // whose key the tag does not hold leaves it where the search ended.
  void SetPhysicalPosition(int position) override;
  // 0 or below: before the first entry; beyond the entries: the last entry.
  void SetLogicalPosition(int position) override;
  // To the next (previous) entry of another record; false when there is none.
  bool MoveNext() override;
  bool MovePrior() override;
  void MoveBeforeFirst() override;
  void MoveAfterLast() override;

 private:
  TIndexFile* FOrderFile;
};

}  // namespace dbf
