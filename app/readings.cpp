/*
 * Makes each table operation defined here fail with the same closed-dataset error, thrown by one
 * shared helper, so a caller stops at its first such call.
 */
#include "app/readings.h"

#include "dataset/db_errors.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"

namespace app {

namespace {

// Never returns, so nothing placed after a call to it would run.
[[noreturn]] void RaiseDataSetClosed() {
  throw db::EDatabaseError(platform::AnsiText(db::kDataSetClosed));
}

}  // namespace

void TDetachedReadings::Insert() {
  RaiseDataSetClosed();
}
void TDetachedReadings::Edit() {
  RaiseDataSetClosed();
}
void TDetachedReadings::Post() {
  RaiseDataSetClosed();
}
void TDetachedReadings::Cancel() {
  RaiseDataSetClosed();
}
void TDetachedReadings::Delete() {
  RaiseDataSetClosed();
}
void TDetachedReadings::Refresh() {
  RaiseDataSetClosed();
}
void TDetachedReadings::CopyToClipboard() {
  RaiseDataSetClosed();
}
void TDetachedReadings::Print() {
  RaiseDataSetClosed();
}

}  // namespace app
