// Tests of TDbfCursor: physical order over a table file of 0 and 3 records; and of
// TRecordReader, which reads records for a scan in blocks where no other open writes.
#include "dbf/storage/dbf_cursor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"

namespace dbf {
namespace {

// A dBase III table with one C field of 2 characters and `records` records.
std::string TableBytes(int records) {
  // The count goes into the low byte alone and each record holds a one-digit number, so this
  // builder suits at most 10 records: an eleventh would be 4 bytes long.
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  bytes[4] = static_cast<char>(records);
  // 65 is the 32-byte header, one 32-byte descriptor and the 0x0D terminator; the record size of 3
  // below is the deletion flag and two characters.
  bytes[8] = 65;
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
  // The bytes must be in the stream before Open reads the header. Call this once per test, because
  // a second call would write after the first table's bytes.
  TDbfFile& Open(int records) {
    const std::string bytes = TableBytes(records);
    stream_.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file_.AttachStream(&stream_);
    file_.SetMode(smMemoryOpen);
    file_.Open();
    return file_;
  }

  // Declared before file_, so it is destroyed after it: the table never outlives the stream
  // attached to it.
  platform::MemoryStream stream_;
  TDbfFile file_;
};

// Without records the two ways past the end differ: a failed MoveNext stops at count + 1, which is
// 1, while MoveAfterLast leaves the position at 0.
TEST_F(DbfCursorTest, EmptyTable) {
  TDbfCursor cursor(&Open(0));
  EXPECT_EQ(cursor.File(), &file_);
  EXPECT_EQ(cursor.LogicalCount(), 0);
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 1);
  cursor.MoveAfterLast();
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
}

TEST_F(DbfCursorTest, WalksForwardAndBack) {
  TDbfCursor cursor(&Open(3));
  EXPECT_EQ(cursor.LogicalCount(), 3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(cursor.MoveNext());
    EXPECT_EQ(cursor.PhysicalPosition(), n);
    EXPECT_EQ(cursor.LogicalPosition(), n);
  }
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 4);
  EXPECT_FALSE(cursor.MoveNext());  // from beyond the last record: just past it again
  EXPECT_EQ(cursor.PhysicalPosition(), 4);
  // The walk back starts at 4, one past the last record, so the first MovePrior gives record 3.
  for (int n = 3; n >= 1; --n) {
    EXPECT_TRUE(cursor.MovePrior());
    EXPECT_EQ(cursor.PhysicalPosition(), n);
  }
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 0);
}

// Without an index, logical and physical positions are the same number, so a position set through
// one is read back through the other.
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

// --- TRecordReader ---

// The record numbers a scan asks for, and what each read gives.
struct ReaderCase {
  const char* name;
  TStorageMode mode;
  std::vector<int> records;
};

// Both ends are included; a first above last gives an empty list.
std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n)
    numbers.push_back(n);
  return numbers;
}

class RecordReaderTest : public ::testing::Test {
 protected:
  // A table of `records` records of 6 bytes (so blocks end inside the table).
  std::string MakeTable(int records) {
    const std::string path = dir_.File("t.dbf");
    std::string bytes(32, '\0');
    bytes[0] = 0x03;
    // The count is split over three bytes, lowest first: 25000 is 0x61A8, so 0xA8 goes here and
    // 0x61 into the next byte.
    bytes[4] = static_cast<char>(records & 0xFF);
    bytes[5] = static_cast<char>((records >> 8) & 0xFF);
    bytes[6] = static_cast<char>(records >> 16);
    bytes[8] = 65;
    bytes[10] = 6;
    std::string descriptor(32, '\0');
    descriptor.replace(0, 2, "AB");
    descriptor[11] = 'C';
    descriptor[16] = 5;
    bytes += descriptor + '\x0D';
    for (int i = 1; i <= records; ++i) {
      char record[8];
      std::snprintf(record, sizeof record, " %05d", i % 100000);
      bytes += record;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it.
    std::ofstream(path, std::ios::binary) << bytes << '\x1A';
    return path;
  }

  static std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TStorageMode mode) {
    auto table = std::make_unique<TDbfFile>();
    table->SetFileName(path);
    table->SetMode(mode);
    table->Open();
    return table;
  }

  dbf_test::TempDir dir_;
};

TEST_F(RecordReaderTest, ReadsWhatReadRecordReads) {
  constexpr int kRecords = 25000;  // more than two blocks of 6-byte records
  // Includes 0 and 25001, which name no record: the reader must answer them as ReadRecord does.
  const std::vector<int> scattered = {5, 4000, 3, 24999, 25000, 25001, 0, 12};
  std::vector<int> with_jump = Range(1, 11000);
  with_jump.push_back(20000);
  for (int n = 20001; n <= 25003; ++n)
    with_jump.push_back(n);
  const ReaderCase cases[] = {
      {"exclusive, in order", smExclusiveOpen, Range(1, kRecords + 2)},
      {"read-only, in order", smReadOnly, Range(1, kRecords + 2)},
      {"shared, in order", smSharedOpen, Range(1, kRecords + 2)},
      {"read-only, with a jump", smReadOnly, with_jump},
      {"exclusive, backwards", smExclusiveOpen, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"read-only, scattered", smReadOnly, scattered},
  };
  const std::string path = MakeTable(kRecords);
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = OpenTable(path, c.mode);
    TRecordReader reader(*table);
    std::string got(6, '?'), expected(6, '?');
    for (const int n : c.records) {
      // Both buffers are refilled before each read, so bytes left from the previous record cannot
      // hide a read that stored nothing or too little.
      got.assign(6, '?');
      expected.assign(6, '?');
      const int read = reader.Read(n, got.data());
      ASSERT_EQ(read, table->ReadRecord(n, expected.data())) << n;
      ASSERT_EQ(got, expected) << n;
    }
  }
}

TEST_F(RecordReaderTest, ABlockHoldsTheFileAsItWasReadAndSharedOpensReadEachRecord) {
  const std::string path = MakeTable(100);
  auto writer = OpenTable(path, smSharedOpen);
  for (const TStorageMode mode : {smReadOnly, smSharedOpen}) {
    auto table = OpenTable(path, mode);
    TRecordReader reader(*table);
    std::string record(6, ' ');
    for (int n = 1; n <= 3; ++n)
      ASSERT_EQ(reader.Read(n, record.data()), 6);
    // The modes share one file, so each round writes its own text: the shared round must find "
    // BBBBB", not the " AAAAA" left by the read-only round. The write comes after three reads in
    // order, when the read-only reader already holds a block.
    const std::string changed = mode == smReadOnly ? " AAAAA" : " BBBBB";
    writer->WriteRecord(4, changed.data());
    ASSERT_EQ(reader.Read(4, record.data()), 6);
    if (mode == smReadOnly) {
      EXPECT_EQ(record, " 00004") << "record 4 came with the block of records 3 and on";
      // A new reader starts with no block, so it reads record 4 from the file and sees the change.
      TRecordReader next_scan(*table);
      ASSERT_EQ(next_scan.Read(4, record.data()), 6);
      EXPECT_EQ(record, changed);
    } else {
      EXPECT_EQ(record, changed);
    }
  }
}

}  // namespace
}  // namespace dbf
