// TDbfCursor: walking a table in physical order. The record count comes from the
// file each time, so in shared access the cursor sees records other processes add.
#include "dbf/dbf_cursor.h"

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

}  // namespace dbf
