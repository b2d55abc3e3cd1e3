// TIndexCursor: each cursor operation is the index file's positioning operation of
// the same meaning on its current tag.
#include "dbf/index/dbf_idxcur.h"

namespace dbf {

TIndexCursor::TIndexCursor(TIndexFile* index_file)
    : TVirtualCursor(index_file), FOrderFile(index_file) {}

int TIndexCursor::PhysicalPosition() {
  return FOrderFile->CurrentRecNo();
}

int TIndexCursor::LogicalPosition() {
  return FOrderFile->LogicalPosition();
}

int TIndexCursor::LogicalCount() {
  return FOrderFile->LogicalCount();
}

void TIndexCursor::SetPhysicalPosition(int position) {
  FOrderFile->GotoRecord(position);
}

void TIndexCursor::SetLogicalPosition(int position) {
  FOrderFile->SetLogicalPosition(position);
}

bool TIndexCursor::MoveNext() {
  return FOrderFile->GoNext();
}

bool TIndexCursor::MovePrior() {
  return FOrderFile->GoPrior();
}

void TIndexCursor::MoveBeforeFirst() {
  FOrderFile->GoBeforeFirst();
}

void TIndexCursor::MoveAfterLast() {
  FOrderFile->GoAfterLast();
}

}  // namespace dbf
