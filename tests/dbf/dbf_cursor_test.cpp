// Tests of TDbfCursor: physical order over a table file of 0 and 3 records.
#include "dbf/dbf_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "dbf/dbf_dbffile.h"

namespace dbf {
namespace {

// A dBase III table with one C field of 2 characters and `records` records.
std::string TableBytes(int records) {
  // The 32 zero bytes are the file header; the assignments below fill what the tests need and
  // leave the rest zero.
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  // Only the lowest byte of the little-endian record count is set, which is enough for the 0 and 3
  // records used here.
  bytes[4] = static_cast<char>(records);
  // The header length is 65: 32 bytes of file header, 32 for the one field descriptor and 1 for
  // the 0x0D that ends the list.
  bytes[8] = 65;
  // A record is 3 bytes long: the deletion flag, a space when the record is live, then two
  // characters such as "r0".
  bytes[10] = 3;
  std::string descriptor(32, '\0');
  descriptor.replace(0, 2, "AB");
  descriptor[11] = 'C';
  descriptor[16] = 2;
  bytes += descriptor + '\x0D';
  for (int i = 0; i < records; ++i)
    bytes += " r" + std::to_string(i);
  return bytes + '\x1A';
}

class DbfCursorTest : public ::testing::Test {
 protected:
  TDbfFile& Open(int records) {
    const std::string bytes = TableBytes(records);
    stream_.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file_.AttachStream(&stream_);
    file_.SetMode(smMemoryOpen);
    file_.Open();
    return file_;
  }

  // The stream is declared before the file, so it is destroyed after it and outlives the file
  // attached to it.
  platform::MemoryStream stream_;
  TDbfFile file_;
};

TEST_F(DbfCursorTest, EmptyTable) {
  TDbfCursor cursor(&Open(0));
  EXPECT_EQ(cursor.File(), &file_);
  EXPECT_EQ(cursor.LogicalCount(), 0);
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 1);
  // With no records, MoveNext has ended at 1 while MoveAfterLast goes to 0, so MovePrior has
  // nowhere to go.
  cursor.MoveAfterLast();
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
}

TEST_F(DbfCursorTest, WalksForwardAndBack) {
  TDbfCursor cursor(&Open(3));
  EXPECT_EQ(cursor.LogicalCount(), 3);
  // A new cursor stands before the first record, so the first MoveNext gives 1. Without an index,
  // logical and physical positions are equal.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(cursor.MoveNext());
    EXPECT_EQ(cursor.PhysicalPosition(), n);
    EXPECT_EQ(cursor.LogicalPosition(), n);
  }
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 4);
  EXPECT_FALSE(cursor.MoveNext());  // from beyond the last record: just past it again
  EXPECT_EQ(cursor.PhysicalPosition(), 4);
  for (int n = 3; n >= 1; --n) {
    EXPECT_TRUE(cursor.MovePrior());
    EXPECT_EQ(cursor.PhysicalPosition(), n);
  }
  // The second refusal checks that the position stays at 0 and does not go negative.
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
}

TEST_F(DbfCursorTest, PlacedOnARecord) {
  TDbfCursor cursor(&Open(3));
  cursor.SetPhysicalPosition(2);
  EXPECT_EQ(cursor.LogicalPosition(), 2);
  cursor.SetLogicalPosition(3);
  EXPECT_EQ(cursor.PhysicalPosition(), 3);
  EXPECT_FALSE(cursor.MoveNext());
  cursor.MoveAfterLast();
  EXPECT_EQ(cursor.PhysicalPosition(), 4);
  EXPECT_TRUE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 3);
  cursor.MoveBeforeFirst();
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
  EXPECT_TRUE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 1);
}

}  // namespace
}  // namespace dbf
