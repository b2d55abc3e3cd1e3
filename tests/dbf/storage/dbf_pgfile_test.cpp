// TPagedFile on real files in a temporary folder; locks and share modes are checked
// from forked processes, faults are injected by wrapping the platform's Env.

#include "dbf/storage/dbf_pgfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/exception.h"

namespace dbf {
namespace {

using dbf_test::ChildProcess;
using dbf_test::FaultEnv;
using dbf_test::ProbeWriteLock;
using dbf_test::ReadFileBytes;
using dbf_test::ScopedDefaultEnv;
using dbf_test::TempDir;
using dbf_test::WriteFileBytes;

// Records are numbered from 1, so with these sizes record n starts at byte 32 + 10 * (n - 1):
// record 1 at 32, record 3 at 52. The byte counts in the tests below rest on this.
constexpr int kHeaderSize = 32;
constexpr int kRecordSize = 10;

// A header of 32 bytes 'H', then `records` records of 10 bytes '0', '1', ...
std::string TableBytes(int records, int extra_bytes = 0) {
  // The fill digit is one less than the record number, so record 2 reads back as ten '1'
  // characters. extra_bytes adds an incomplete record at the end.
  std::string bytes(kHeaderSize, 'H');
  for (int i = 0; i < records; ++i)
    bytes += std::string(kRecordSize, static_cast<char>('0' + i));
  return bytes + std::string(static_cast<size_t>(extra_bytes), 'x');
}

// googletest builds a new fixture for each test, so a test starts with its own dir_ and has to
// write the table file itself if it needs one.
class PagedFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("table.dbf"); }

  // Opens Path() in mode with the table geometry (32-byte header, 10-byte records).
  void OpenTable(TPagedFile& file, TStorageMode mode) {
    // The sizes are set after OpenFile because setting the header size also reads the header from
    // the open file. Options that act on the open itself, such as auto-create, must be set before
    // this call.
    file.SetFileName(Path());
    file.SetMode(mode);
    file.OpenFile();
    file.SetRecordSize(kRecordSize);
    file.SetHeaderSize(kHeaderSize);
  }

  TempDir dir_;
};

// Works on closed files: the offset is computed from the geometry alone and no file is touched.
TEST(PagedFileGeometry, PageOffsetFollowsTheHeaderOrTheBlockNumbering) {
  struct Case {
    bool after_header;
    int header_offset, header_size, record_size, page_length, record;
    int64_t offset;
  };
  // With records after the header, record 0 is the header at 0 and record n lies at header offset
  // + header size + (n - 1) * record size: 0 + 32 + 2 * 10 = 52, or 8 + 32 = 40. Otherwise blocks
  // count from 0 at the start of the file and the page length is the step, whatever the record
  // size: 5 * 512 = 2560 even with records of 1024.
  const Case cases[] = {
      {true, 0, 32, 10, 10, 0, 0},          {true, 0, 32, 10, 10, 1, 32},
      {true, 0, 32, 10, 10, 3, 52},         {true, 8, 32, 10, 10, 1, 40},
      {false, 0, 512, 512, 512, 0, 0},      {false, 0, 512, 512, 512, 3, 1536},
      {false, 0, 2048, 1024, 512, 5, 2560},
  };
  for (const Case& c : cases) {
    TPagedFile file;
    file.SetRecordsAfterHeader(c.after_header);
    file.SetHeaderOffset(c.header_offset);
    file.SetHeaderSize(c.header_size);
    file.SetRecordSize(c.record_size);
    file.SetPageSize(c.page_length);
    EXPECT_EQ(file.PageOffset(c.record), c.offset) << "record " << c.record;
  }
}

// The count is the size without the header, divided by the record size and rounded down: 63 bytes
// give (63 - 32) / 10 = 3. A file shorter than its header must give 0, not a negative count.
TEST_F(PagedFileTest, RecordCountComesFromTheFileSize) {
  struct Case {
    std::string bytes;
    int count;
  };
  const Case cases[] = {
      {TableBytes(3, 1), 3},  // a partial record does not count
      {TableBytes(0), 0},
      {std::string(20, 'H'), 0},  // shorter than the header
      {"", 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path(), c.bytes);
    TPagedFile file;
    OpenTable(file, smExclusiveOpen);
    EXPECT_EQ(file.RecordCount(), c.count) << c.bytes.size() << " bytes";
  }
}

TEST_F(PagedFileTest, HeaderBeyondTheEndOfTheFileIsZero) {
  WriteFileBytes(Path(), std::string(20, 'H'));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  // All 32 bytes can be read from the buffer although the file has only 20; the missing 12 are
  // zeros.
  const std::vector<uint8_t> header(file.Header(), file.Header() + kHeaderSize);
  std::vector<uint8_t> expected(kHeaderSize, 0);
  std::fill(expected.begin(), expected.begin() + 20, 'H');
  EXPECT_EQ(header, expected);

  // The buffer still holds 20 'H' bytes from the first read, so this also shows that a read which
  // finds nothing clears the old contents.
  file.SetHeaderOffset(100);  // wholly beyond the end
  file.ReadHeader();
  EXPECT_EQ(std::vector<uint8_t>(file.Header(), file.Header() + kHeaderSize),
            std::vector<uint8_t>(kHeaderSize, 0));
}

// In this geometry the header overlaps the first pages instead of preceding them, so it is not
// subtracted from the size: 1536 / 512 = 3 pages, although the header size of 2048 is larger than
// the file.
TEST_F(PagedFileTest, IndexGeometryCountsPagesAndAppendsWholeBlocks) {
  WriteFileBytes(Path(), std::string(3 * 512, 'p'));
  TPagedFile file;
  file.SetFileName(Path());
  file.SetMode(smExclusiveOpen);
  file.OpenFile();
  file.SetRecordsAfterHeader(false);
  file.SetHeaderSize(2048);  // reads what there is, zero-fills the rest
  file.SetRecordSize(1024);
  file.SetPageSize(512);
  // These two bytes are the edge between file data and zero fill: 1535 is the last byte the file
  // has, 1536 the first it lacks.
  EXPECT_EQ(file.Header()[3 * 512 - 1], 'p');
  EXPECT_EQ(file.Header()[3 * 512], 0);
  EXPECT_EQ(file.RecordCount(), 3);

  const std::string block(1024, 'b');
  // One write covers record size, not page size: 1024 bytes from offset 3 * 512 = 1536 end at
  // 2560, so the page count rises by two.
  file.WriteRecord(3, block.data());  // pages 3 and 4, at the end
  EXPECT_EQ(file.RecordCount(), 5);
  file.CloseFile();
  EXPECT_EQ(ReadFileBytes(Path()).size(), 5u * 512);
}

// Covers both kinds of write: one just past the last record, which must raise the count, and one
// on an existing record, which must not.
TEST_F(PagedFileTest, RecordsReadAndWriteInPlaceAndAppendCounts) {
  WriteFileBytes(Path(), TableBytes(2));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  char record[kRecordSize];
  ASSERT_EQ(file.ReadRecord(2, record), kRecordSize);
  EXPECT_EQ(std::string(record, kRecordSize), std::string(kRecordSize, '1'));

  const std::string appended(kRecordSize, 'A');
  file.WriteRecord(3, appended.data());
  EXPECT_EQ(file.RecordCount(), 3);
  // Record 1 lies within the count, so its bytes are replaced and the count stays 3.
  file.WriteRecord(1, appended.data());
  EXPECT_EQ(file.RecordCount(), 3);
  EXPECT_FALSE(file.WriteFailed());
  file.CloseFile();
  // Record 2 between the two written records must be untouched, which shows that each write stayed
  // within its own 10 bytes.
  EXPECT_EQ(ReadFileBytes(Path()),
            std::string(kHeaderSize, 'H') + appended + std::string(kRecordSize, '1') + appended);
}

// The file has 32 + 30 + 4 = 66 bytes. Record 4 starts at 62, so 4 bytes can be read; record 9
// would start at 112 and gives 0. ReadRecord reports the bytes it got, and callers must compare
// that with the record size to notice a short read.
TEST_F(PagedFileTest, ReadingBeyondTheEndReadsNothingAndAddsNoRecords) {
  WriteFileBytes(Path(), TableBytes(3, 4));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  char record[kRecordSize];
  EXPECT_EQ(file.ReadRecord(4, record), 4);  // the partial record at the end
  EXPECT_EQ(file.ReadRecord(9, record), 0);
  // Neither read may change the count, though the first one did return data.
  EXPECT_EQ(file.RecordCount(), 3);
  EXPECT_FALSE(file.RecordExists(4));
}

TEST_F(PagedFileTest, RecordExistsFromZeroToTheCount) {
  WriteFileBytes(Path(), TableBytes(2));
  TPagedFile file;
  OpenTable(file, smSharedOpen);
  // Record 0 exists because it stands for the header; negative numbers and numbers above the count
  // do not.
  const std::pair<int, bool> cases[] = {{-1, false}, {0, true}, {1, true}, {2, true}, {3, false}};
  for (const auto& [record, exists] : cases)
    EXPECT_EQ(file.RecordExists(record), exists) << record;
  EXPECT_EQ(file.PresentCount(), 2);
}

// The file is examined while still open, so a new count has to change the size on disk at once
// rather than at close.
TEST_F(PagedFileTest, SetRecordCountCutsAndExtendsTheFile) {
  WriteFileBytes(Path(), TableBytes(3, 5));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  // Cuts to 32 + 10 = 42 bytes, which removes the 5 trailing bytes as well as records 2 and 3.
  file.SetRecordCount(1);
  EXPECT_EQ(file.RecordCount(), 1);
  EXPECT_EQ(ReadFileBytes(Path()), TableBytes(1));
  file.SetRecordCount(4);
  EXPECT_EQ(file.RecordCount(), 4);
  // Growing to 4 records gives 32 + 40 = 72 bytes. Just the size is checked, so nothing here fixes
  // what the added records contain.
  EXPECT_EQ(ReadFileBytes(Path()).size(), static_cast<size_t>(kHeaderSize + 4 * kRecordSize));
  EXPECT_FALSE(file.WriteFailed());
}

TEST_F(PagedFileTest, SharedModeSeesAnotherOpensAppends) {
  WriteFileBytes(Path(), TableBytes(1));
  TPagedFile reader;
  TPagedFile writer;
  OpenTable(reader, smSharedOpen);
  OpenTable(writer, smSharedOpen);
  // Makes the reader count before the append. If it kept this 1 in shared mode, the next check
  // would fail.
  EXPECT_EQ(reader.RecordCount(), 1);
  const std::string record(kRecordSize, 'N');
  writer.WriteRecord(2, record.data());
  EXPECT_EQ(reader.RecordCount(), 2);
  EXPECT_TRUE(reader.RecordExists(2));
}

// The count taken before the close must not survive it, while the record and header sizes must:
// they are not set again, and 82 bytes give 5 records only with the old geometry.
TEST_F(PagedFileTest, ReopeningCountsAgain) {
  WriteFileBytes(Path(), TableBytes(3));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  EXPECT_EQ(file.RecordCount(), 3);
  file.CloseFile();
  WriteFileBytes(Path(), TableBytes(5));  // grown while closed
  file.OpenFile();
  EXPECT_EQ(file.RecordCount(), 5);
}

// In the exclusive mode WriteHeader leaves the change in memory until CloseFile, so the bytes on
// disk are out of date in between. In the shared mode other users have to see it immediately.
TEST_F(PagedFileTest, HeaderIsWrittenAtOnceOnlyInSharedModes) {
  const std::pair<TStorageMode, bool> cases[] = {{smSharedOpen, true}, {smExclusiveOpen, false}};
  for (const auto& [mode, at_once] : cases) {
    WriteFileBytes(Path(), TableBytes(1));
    TPagedFile file;
    OpenTable(file, mode);
    file.Header()[0] = 'Z';
    file.WriteHeader();
    EXPECT_EQ(ReadFileBytes(Path())[0] == 'Z', at_once) << mode;
    file.CloseFile();
    EXPECT_EQ(ReadFileBytes(Path())[0], 'Z') << mode;
  }
}

TEST_F(PagedFileTest, MissingFileWithoutAutoCreateIsAPlainException) {
  TPagedFile file;
  file.SetFileName(Path());
  file.SetMode(smSharedOpen);
  // The first matching handler wins, so EDbfError is caught ahead of the general platform
  // exception; in the other order, an error derived from the latter would reach the message check
  // unnoticed.
  try {
    file.OpenFile();
    FAIL() << "opened a missing file";
  } catch (const EDbfError&) {
    FAIL() << "raised EDbfError";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Open: file not found: \"" + Path() + "\".");
  }
  EXPECT_FALSE(file.Active());
  // A failed open leaves the object closed with the mode it was given, and leaves no empty file
  // behind.
  EXPECT_EQ(file.Mode(), smSharedOpen);
  EXPECT_FALSE(platform::Env::Default().FileExists(Path()));
}

// While the file is open, Mode() shows the create mode that was really used, and closing puts back
// the requested one. If the create mode stayed, the next open would empty the file just made.
// Read-only also turns into the shared create mode.
TEST_F(PagedFileTest, AutoCreateMakesAMissingFileInACreateModeForTheOpenOnly) {
  const std::pair<TStorageMode, TStorageMode> cases[] = {{smExclusiveOpen, smExclusiveCreate},
                                                         {smSharedOpen, smSharedCreate},
                                                         {smReadOnly, smSharedCreate}};
  for (const auto& [mode, while_open] : cases) {
    // The previous pass left the file behind; without this the later modes would find it and never
    // create anything.
    platform::Env::Default().DeleteFile(Path());
    TPagedFile file;
    file.SetFileName(Path());
    file.SetMode(mode);
    file.SetAutoCreate(true);
    file.OpenFile();
    EXPECT_EQ(file.Mode(), while_open);
    EXPECT_TRUE(file.IsCreateMode());
    EXPECT_TRUE(platform::Env::Default().FileExists(Path()));
    file.CloseFile();
    EXPECT_EQ(file.Mode(), mode);
  }
}

// Two records still counted show that auto-create did not empty the file.
TEST_F(PagedFileTest, AutoCreateLeavesAnExistingFileAsItIs) {
  WriteFileBytes(Path(), TableBytes(2));
  TPagedFile file;
  file.SetAutoCreate(true);
  OpenTable(file, smSharedOpen);
  EXPECT_FALSE(file.IsCreateMode());
  EXPECT_EQ(file.RecordCount(), 2);
}

// Opening in a create mode discards the old 72 bytes. The file is still empty after the close
// because the zeroed header is in memory only and nobody called WriteHeader.
TEST_F(PagedFileTest, CreateModeStartsTheFileEmpty) {
  WriteFileBytes(Path(), TableBytes(4));
  TPagedFile file;
  OpenTable(file, smExclusiveCreate);
  EXPECT_EQ(file.RecordCount(), 0);
  EXPECT_EQ(file.Header()[0], 0);
  file.CloseFile();
  EXPECT_EQ(ReadFileBytes(Path()), "");
}

TEST_F(PagedFileTest, ARefusedCreationKeepsTheModeGiven) {
  TPagedFile file;
  // The folder is missing, so creation is attempted and refused by the platform, which is a
  // different error from the plain one for a missing file without auto-create.
  file.SetFileName(dir_.File("no-such-folder/table.dbf"));
  file.SetMode(smSharedOpen);
  file.SetAutoCreate(true);
  EXPECT_THROW(file.OpenFile(), platform::EFOpenError);
  EXPECT_FALSE(file.Active());
  // Not left in a create mode, which would empty the file at the next open.
  EXPECT_EQ(file.Mode(), smSharedOpen);
}

TEST_F(PagedFileTest, NoStorageModeIsAClearError) {
  WriteFileBytes(Path(), TableBytes(1));
  TPagedFile file;
  file.SetFileName(Path());
  file.SetMode(smNone);
  EXPECT_THROW(file.OpenFile(), platform::Exception);
  EXPECT_FALSE(file.Active());
}

TEST(PagedFileMemory, AnAttachedStreamKeepsItsDataAcrossOpens) {
  // Declared before the file so that it is destroyed after it; the file object only refers to it.
  platform::MemoryStream stream;
  TPagedFile file;
  file.AttachStream(&stream);
  file.SetMode(smMemoryCreate);
  file.OpenFile();
  file.SetRecordSize(kRecordSize);
  file.SetHeaderSize(kHeaderSize);
  file.Header()[0] = 'M';
  file.WriteHeader();  // reaches the stream at close
  const std::string record(kRecordSize, 'r');
  // Goes to offset 32 although the header has not reached the stream yet. The close then fills
  // bytes 0 to 31, for 42 bytes in total.
  file.WriteRecord(1, record.data());
  EXPECT_EQ(file.SharedAccess(), false);
  file.CloseFile();
  ASSERT_EQ(stream.Data().size(), static_cast<size_t>(kHeaderSize + kRecordSize));
  EXPECT_EQ(stream.Data()[0], 'M');

  // The open mode must find the data that the create mode left: (42 - 32) / 10 = 1 record.
  file.SetMode(smMemoryOpen);
  file.OpenFile();
  EXPECT_EQ(file.Stream(), &stream);
  EXPECT_EQ(file.RecordCount(), 1);
}

// With no stream attached, opening in smMemoryOpen falls back to the create mode for this open.
// The stream made then outlives CloseFile, so the second open gets the same one with its data.
TEST(PagedFileMemory, WithoutAStreamOneIsCreatedAndKept) {
  TPagedFile file;
  file.SetMode(smMemoryOpen);
  file.OpenFile();
  EXPECT_EQ(file.Mode(), smMemoryCreate);
  platform::Stream* created = file.Stream();
  ASSERT_NE(created, nullptr);
  file.SetRecordSize(4);
  // No header size was set, so record 1 starts at offset 0 and the 4 bytes make exactly one
  // record.
  file.WriteRecord(1, "abcd");
  file.CloseFile();
  EXPECT_EQ(file.Mode(), smMemoryOpen);
  file.OpenFile();
  EXPECT_EQ(file.Stream(), created);
  EXPECT_EQ(file.RecordCount(), 1);
  EXPECT_TRUE(file.AcquirePageLock(1, false));  // not shared: nothing to lock
  EXPECT_FALSE(file.LockRange(0, 1, false));    // a memory stream has no locks
}

// The check goes by the mode, so it is refused even when nobody else has the file open.
TEST_F(PagedFileTest, CheckExclusiveAccessRefusesTheSharedModes) {
  WriteFileBytes(Path(), TableBytes(1));
  const std::pair<TStorageMode, bool> cases[] = {
      {smSharedOpen, true}, {smReadOnly, true}, {smExclusiveOpen, false}};
  for (const auto& [mode, refused] : cases) {
    TPagedFile file;
    OpenTable(file, mode);
    if (refused) {
      try {
        file.CheckExclusiveAccess();
        ADD_FAILURE() << "accepted mode " << mode;
      } catch (const EDbfError& e) {
        EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
      }
    } else {
      EXPECT_NO_THROW(file.CheckExclusiveAccess());
    }
  }
}

TEST_F(PagedFileTest, RemoveFileOnlyWhenClosed) {
  WriteFileBytes(Path(), TableBytes(1));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  // On an open file this does nothing and raises nothing, so a caller cannot tell from the call
  // that the file is still there.
  file.RemoveFile();
  EXPECT_TRUE(platform::Env::Default().FileExists(Path()));
  file.CloseFile();
  file.RemoveFile();
  EXPECT_FALSE(platform::Env::Default().FileExists(Path()));
}

// --- faults ---

TEST_F(PagedFileTest, FailedWritesSetTheStickyFlag) {
  struct Case {
    int64_t write_limit;
    const char* what;
  };
  const Case cases[] = {{0, "nothing written"}, {kRecordSize - 1, "partial write"}};
  for (const Case& c : cases) {
    WriteFileBytes(Path(), TableBytes(1));
    // Locals are destroyed in reverse order, so the file goes first, while the fault Env is still
    // the default, then the default is restored, and env goes last. Keep this order.
    FaultEnv env;
    ScopedDefaultEnv scoped(env);
    TPagedFile file;
    OpenTable(file, smSharedOpen);
    // Set after OpenTable so that the fault hits the record write and not the open.
    env.faults.write_limit = c.write_limit;
    const std::string record(kRecordSize, 'w');
    file.WriteRecord(2, record.data());
    EXPECT_TRUE(file.WriteFailed()) << c.what;
    // Lifts the limit, so the second write goes through and a flag still set can only come from
    // the first.
    env.faults.write_limit = -1;
    file.WriteRecord(2, record.data());
    EXPECT_TRUE(file.WriteFailed()) << "sticky after " << c.what;
    file.ResetWriteFailed();
    EXPECT_FALSE(file.WriteFailed());
  }
}

TEST_F(PagedFileTest, FailedHeaderAndByteWritesSetTheFlag) {
  WriteFileBytes(Path(), TableBytes(1));
  FaultEnv env;
  ScopedDefaultEnv scoped(env);
  TPagedFile file;
  OpenTable(file, smSharedOpen);
  env.faults.write_limit = 0;
  file.WriteHeader();
  EXPECT_TRUE(file.WriteFailed());
  // Cleared so that the header failure cannot stand in for that of the byte write below.
  file.ResetWriteFailed();
  EXPECT_FALSE(file.WriteAt("x", 0, 0));  // nothing to write is no failure
  file.WriteByte(0x1A);
  EXPECT_TRUE(file.WriteFailed());
}

// Neither call throws without an open file: the write reports through the flag, the read through a
// count of 0.
TEST_F(PagedFileTest, WritingToAClosedFileFails) {
  TPagedFile file;
  file.SetRecordSize(kRecordSize);
  const std::string record(kRecordSize, 'c');
  file.WriteRecord(1, record.data());
  EXPECT_TRUE(file.WriteFailed());
  char buffer[kRecordSize];
  EXPECT_EQ(file.ReadRecord(1, buffer), 0);
}

TEST_F(PagedFileTest, ReadsRefusedByALockAreRetriedEveryMillisecond) {
  WriteFileBytes(Path(), TableBytes(2));
  FaultEnv env;
  ScopedDefaultEnv scoped(env);
  TPagedFile file;
  OpenTable(file, smSharedOpen);
  // Armed only after OpenTable, whose header read would otherwise use up some of the refusals. The
  // first three reads are refused with a pause of 1 after each, and the fourth succeeds.
  env.faults.reads_hit_lock = 3;
  char record[kRecordSize];
  EXPECT_EQ(file.ReadRecord(2, record), kRecordSize);
  EXPECT_EQ(std::string(record, kRecordSize), std::string(kRecordSize, '1'));
  EXPECT_EQ(env.faults.sleeps, std::vector<int>({1, 1, 1}));
}

TEST_F(PagedFileTest, LockRangeRetriesConflictsOnlyWhenWaiting) {
  struct Case {
    int conflicts;
    bool fails;
    bool wait;
    bool granted;
    std::vector<int> sleeps;
  };
  // Two conflicts with waiting mean two pauses of 10 and a grant on the third try. Without
  // waiting, the first conflict ends the attempt. An outright failure ends it too, even with
  // waiting, since trying again forever would never return.
  const Case cases[] = {
      {2, false, true, true, {10, 10}},
      {1, false, false, false, {}},
      {0, true, true, false, {}},  // not a conflict: no retry
  };
  WriteFileBytes(Path(), TableBytes(1));
  for (const Case& c : cases) {
    // A new Env for each case, so the recorded pauses start empty.
    FaultEnv env;
    ScopedDefaultEnv scoped(env);
    TPagedFile file;
    OpenTable(file, smSharedOpen);
    env.faults.lock_conflicts = c.conflicts;
    env.faults.locks_fail = c.fails;
    EXPECT_EQ(file.AcquirePageLock(1, c.wait), c.granted);
    EXPECT_EQ(env.faults.sleeps, c.sleeps);
  }
}

// --- locks and share modes between processes ---

TEST_F(PagedFileTest, PageLocksCoverTheirBytesAsSeenFromAnotherProcess) {
  struct Case {
    bool outside_data;
    bool after_header;
    int header_size, record_size, page_length, record;
    uint64_t start, length;  // length 0: no lock expected
  };
  // Locks outside the data take one byte counted down from 0xEFFFFFFE: record 5 gives 0xEFFFFFF9.
  // Locks inside the data start at the page offset and span the record size: page 6 starts at 6 *
  // 512 = 3072 and covers 1024 bytes, two pages. With a record size of 0 the lock is still granted
  // but covers nothing.
  const Case cases[] = {
      {true, true, 32, 10, 10, 5, 0xEFFFFFF9u, 1},
      {true, true, 32, 10, 10, 0, 0xEFFFFFFEu, 1},
      {false, false, 512, 512, 512, 0, 0, 512},        // memo header block
      {false, false, 2048, 1024, 512, 6, 3072, 1024},  // index page
      {false, false, 0, 0, 0, 2, 0, 0},                // no bytes to lock
  };
  WriteFileBytes(Path(), std::string(4096, 'd'));
  for (const Case& c : cases) {
    TPagedFile file;
    file.SetFileName(Path());
    file.SetMode(smSharedOpen);
    file.OpenFile();
    file.SetLockOutsideData(c.outside_data);
    file.SetRecordsAfterHeader(c.after_header);
    file.SetHeaderSize(c.header_size);
    file.SetRecordSize(c.record_size);
    file.SetPageSize(c.page_length);
    ASSERT_TRUE(file.AcquirePageLock(c.record, false));

    // The child is a separate process, so its findings come back as an exit code: 1 for an
    // unexpected lock, 2 for a wrong range, 3 and 4 for a lock before or after it.
    ChildProcess child([&](dbf_test::Channel&) {
      const dbf_test::LockProbe whole = ProbeWriteLock(Path(), 0, 0);  // the whole file
      if (c.length == 0) return whole.found ? 1 : 0;
      if (!whole.found || whole.start != c.start || whole.length != c.length) return 2;
      // Nothing else: the bytes around the range are free.
      if (c.start > 0 && ProbeWriteLock(Path(), 0, c.start).found) return 3;
      // Length 0 means up to the end, however far. That is also why the probe in front is skipped
      // when the range starts at 0: its length would be 0 and it would find the lock itself.
      if (ProbeWriteLock(Path(), c.start + c.length, 0).found) return 4;
      return 0;
    });
    EXPECT_EQ(child.Wait(), 0) << "record " << c.record;
    file.ReleasePageLock(c.record);
    EXPECT_FALSE(ProbeWriteLock(Path(), 0, 0).found);
  }
}

TEST_F(PagedFileTest, ExclusiveModesLockNothing) {
  WriteFileBytes(Path(), TableBytes(1));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  // Reports success without taking a lock, so callers need no separate path for exclusive files.
  EXPECT_TRUE(file.AcquirePageLock(5, false));
  // Below the platform's share-mode byte, which an exclusive open holds.
  EXPECT_FALSE(ProbeWriteLock(Path(), 0, 0xF0000000u).found);
}

// The two opens must exclude each other even within one process, and page by page: 4 is free while
// 5 is held. Neither page needs a record in the file, which has only one.
TEST_F(PagedFileTest, ASecondOpenInThisProcessCannotTakeAHeldLock) {
  WriteFileBytes(Path(), TableBytes(1));
  TPagedFile first;
  TPagedFile second;
  OpenTable(first, smSharedOpen);
  OpenTable(second, smSharedOpen);
  ASSERT_TRUE(first.AcquirePageLock(5, false));
  EXPECT_FALSE(second.AcquirePageLock(5, false));
  EXPECT_TRUE(second.AcquirePageLock(4, false));
  first.ReleasePageLock(5);
  EXPECT_TRUE(second.AcquirePageLock(5, false));
}

// The two processes move in step by single letters: 'h' held, 'r' please release, 'd' done, 'q'
// quit.
TEST_F(PagedFileTest, AWaitingLockIsGrantedOnceTheHolderReleases) {
  WriteFileBytes(Path(), TableBytes(1));
  ChildProcess holder([&](dbf_test::Channel& parent) {
    TPagedFile file;
    OpenTable(file, smSharedOpen);
    if (!file.AcquirePageLock(3, false)) return 1;
    parent.Send('h');  // held
    if (parent.Receive() != 'r') return 2;
    file.ReleasePageLock(3);
    parent.Send('d');  // released
    // The holder stays alive until told to quit, so the lock is freed by ReleasePageLock and not
    // by the end of the process.
    return parent.Receive() == 'q' ? 0 : 3;
  });
  // Without waiting for this, the parent could ask first and get the lock with no conflict.
  ASSERT_EQ(holder.Pipes().Receive(), 'h');

  FaultEnv env;  // real locks; the retry pause lets the holder go instead of sleeping
  // Runs inside the waiting lock call. The first pause asks for the release and blocks until it is
  // confirmed, so the next try must succeed and exactly one pause of 10 is recorded.
  env.faults.on_sleep = [&] {
    if (env.faults.sleeps.size() == 1) {
      holder.Pipes().Send('r');
      EXPECT_EQ(holder.Pipes().Receive(), 'd');
    }
  };
  ScopedDefaultEnv scoped(env);
  TPagedFile file;
  OpenTable(file, smSharedOpen);
  EXPECT_TRUE(file.AcquirePageLock(3, true));
  EXPECT_EQ(env.faults.sleeps, std::vector<int>({10}));
  holder.Pipes().Send('q');
  EXPECT_EQ(holder.Wait(), 0);
}

// In the child: whether a shared open of path is refused (1) or granted (0).
int SharedOpenRefused(const std::string& path) {
  TPagedFile file;
  file.SetFileName(path);
  file.SetMode(smSharedOpen);
  // Only EFOpenError counts as a refusal; another exception leaves the function and is not taken
  // for an answer.
  try {
    file.OpenFile();
  } catch (const platform::EFOpenError&) {
    return 1;
  }
  return 0;
}

TEST_F(PagedFileTest, AcquireExclusiveStaysSharedWhileAnotherProcessHasTheFile) {
  WriteFileBytes(Path(), TableBytes(2));
  TPagedFile file;
  OpenTable(file, smSharedOpen);
  {
    ChildProcess other([&](dbf_test::Channel& parent) {
      TPagedFile shared;
      OpenTable(shared, smSharedOpen);
      parent.Send('o');
      return parent.Receive() == 'q' ? 0 : 1;
    });
    ASSERT_EQ(other.Pipes().Receive(), 'o');
    // Failing to get exclusive access is no error: the file is open and shared again afterwards.
    // Callers must look at SharedAccess() or Mode() to learn the outcome. SavedMode() stays
    // smNone, as there is nothing to return to.
    EXPECT_NO_THROW(file.AcquireExclusive());
    EXPECT_TRUE(file.Active());
    EXPECT_EQ(file.Mode(), smSharedOpen);
    EXPECT_TRUE(file.SharedAccess());
    EXPECT_EQ(file.SavedMode(), smNone);
    other.Pipes().Send('q');
    // The other process must be gone before the second attempt, or that would be refused as well.
    EXPECT_EQ(other.Wait(), 0);
  }

  file.AcquireExclusive();
  EXPECT_EQ(file.Mode(), smExclusiveOpen);
  EXPECT_FALSE(file.SharedAccess());
  // The saved mode is what ReleaseExclusive goes back to.
  EXPECT_EQ(file.SavedMode(), smSharedOpen);
  EXPECT_EQ(file.RecordCount(), 2);
  ChildProcess refused([&](dbf_test::Channel&) { return SharedOpenRefused(Path()); });
  EXPECT_EQ(refused.Wait(), 1);

  file.ReleaseExclusive();
  EXPECT_EQ(file.Mode(), smSharedOpen);
  EXPECT_TRUE(file.SharedAccess());
  ChildProcess granted([&](dbf_test::Channel&) { return SharedOpenRefused(Path()); });
  EXPECT_EQ(granted.Wait(), 0);
}

TEST_F(PagedFileTest, AcquireExclusiveReturnsToTheOpenFormOfTheSharedMode) {
  // Each pair gives the mode of the first open and the mode to return to. Only the create mode
  // changes, because reopening with it would empty the file.
  const std::pair<TStorageMode, TStorageMode> cases[] = {
      {smSharedCreate, smSharedOpen}, {smSharedOpen, smSharedOpen}, {smReadOnly, smReadOnly}};
  for (const auto& [mode, saved] : cases) {
    WriteFileBytes(Path(), TableBytes(2));
    TPagedFile file;
    OpenTable(file, mode);
    const std::string record(kRecordSize, 'k');
    // The create mode has just emptied the two-record table, so one record is written to have
    // something that could be lost.
    if (mode == smSharedCreate) file.WriteRecord(1, record.data());
    file.AcquireExclusive();
    EXPECT_EQ(file.Mode(), smExclusiveOpen);
    EXPECT_EQ(file.SavedMode(), saved);
    file.ReleaseExclusive();
    EXPECT_EQ(file.Mode(), saved);
    EXPECT_EQ(file.SavedMode(), smNone);
    // A file created in this open keeps what was written: the return is no new create.
    EXPECT_EQ(file.RecordCount(), mode == smSharedCreate ? 1 : 2);
  }
}

TEST_F(PagedFileTest, AcquireExclusiveOutsideTheSharedModesDoesNothing) {
  WriteFileBytes(Path(), TableBytes(1));
  TPagedFile file;
  OpenTable(file, smExclusiveOpen);
  file.AcquireExclusive();
  EXPECT_EQ(file.SavedMode(), smNone);
  // With smNone saved, the release has nothing to undo and must leave the exclusive open as it is.
  file.ReleaseExclusive();
  EXPECT_EQ(file.Mode(), smExclusiveOpen);
  EXPECT_TRUE(file.Active());
}

}  // namespace
}  // namespace dbf
