// The readings when no table is attached: every dataset operation reports the closed
// dataset, closing does nothing.
#include "app/readings.h"

#include <gtest/gtest.h>

#include "dataset/db_errors.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"

namespace {

using Operation = void (app::TReadings::*)();

// Calls the operations through member pointers, so that one loop holds them all to the same
// message.
TEST(DetachedReadingsTest, EveryOperationReportsTheClosedDataset) {
  const struct {
    const char* name;
    Operation operation;
  } cases[] = {
      {"Insert", &app::TReadings::Insert},
      {"Edit", &app::TReadings::Edit},
      {"Post", &app::TReadings::Post},
      {"Cancel", &app::TReadings::Cancel},
      {"Delete", &app::TReadings::Delete},
      {"Refresh", &app::TReadings::Refresh},
      {"Copy", &app::TReadings::CopyToClipboard},
      {"Print", &app::TReadings::Print},
  };
  app::TDetachedReadings readings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (readings.*c.operation)();
      // Unlike FAIL, this does not leave the test, so the remaining operations are still tried.
      ADD_FAILURE() << "no error raised";
    } catch (const db::EDatabaseError& e) {
      EXPECT_EQ(e.what(), platform::AnsiText(db::kDataSetClosed));
    }
  }
}

// Closing is the exception among the operations: it is accepted without a table. The insert
// afterwards shows that it did not change the detached state.
TEST(DetachedReadingsTest, CloseDoesNothing) {
  app::TDetachedReadings readings;
  EXPECT_NO_THROW(readings.Close());
  EXPECT_THROW(readings.Insert(), db::EDatabaseError);
}

}  // namespace
