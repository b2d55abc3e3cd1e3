// Tests of the record updates of TDbfFile on real files: appends from several opens
// and processes at once, record locks, auto-increment counters, the _DBASELOCK
// stamp, deletion, the exclusive switch, index upkeep through the table's index
// files, and writes the file system refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_cursor.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/system.h"

namespace dbf {
namespace {

// The variable exists only for its initializer, which registers the environment during static
// initialization, early enough for gtest to set it up before the first test. gtest takes ownership
// of the object, so nothing here deletes it.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// Record locks lie below this offset, one byte per record number counting downwards; SlotLocked
// relies on that layout.
constexpr uint64_t kHeaderLockByte = 0xEFFFFFFE;

// One column of a test table. The letter goes to SetNativeFieldType as it is, so a test can write
// {"NAME", 'C', 8}; a column's position in the list is the field index the helpers below take.
struct Field {
  std::string name;
  char letter;
  int size;
};

// Creates an empty table and closes it again: the TDbfFile is local, so its exclusive open ends on
// return and the caller can reopen the path in whichever mode the test needs. The version goes to
// the field definitions before the fields are added, and to the file before Open.
void CreateTable(const std::string& path, TTableVersion version, const std::vector<Field>& fields) {
  TDbfFieldDefs defs;
  defs.SetTableVersion(version);
  for (const Field& field : fields) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(field.name);
    def.SetNativeFieldType(field.letter);
    def.SetSize(field.size);
  }
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveCreate);
  file.SetVersion(version);
  dbf::IndexesOf(file);
  file.Open();
  file.WriteNewStructure(defs, 512);
}

// Opens an existing table and hands the open to the caller, who ends it by dropping the pointer.
// An exception from Open passes through to the test, which
// ExclusiveSwitchTakesTheMemoFileAlongWhenItCan uses to show that a second open is refused.
std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TStorageMode mode) {
  auto file = std::make_unique<TDbfFile>();
  file->SetFileName(path);
  file->SetMode(mode);
  dbf::IndexesOf(*file);
  file->Open();
  return file;
}

// The buffer starts out as question marks, so a byte FillNewRecord left untouched would show up in
// the stored record instead of passing for a blank.
std::string NewRecord(TDbfFile& file) {
  std::string record(file.RecordSize(), '?');
  file.FillNewRecord(record.data());
  return record;
}

// Field indexes count from 0. Mind the argument order: WriteFieldValue takes the record first and
// the value second, while ReadFieldValue takes the value's buffer first and the record second.
void SetText(TDbfFile& file, std::string& record, int field, const std::string& text) {
  file.WriteFieldValue(field, db::ftString, record.data(), text.c_str());
}

// The result ends at the first zero byte of a 256-byte buffer, so fields read this way have to
// stay shorter than that; the longest here has 40 characters. The padding of a field is not part
// of the result: "rec1" in an 8-character field comes back as "rec1".
std::string TextOf(TDbfFile& file, const std::string& record, int field) {
  char text[256] = {};
  file.ReadFieldValue(field, db::ftString, text, record.data());
  return text;
}

// The return value of ReadRecord is not looked at. A read that delivers nothing leaves zero bytes
// in the buffer, which then fail the callers' comparisons with a blank or a text.
std::string ReadRecordBytes(TDbfFile& file, int rec_no) {
  std::string record(file.RecordSize(), '\0');
  file.ReadRecord(rec_no, record.data());
  return record;
}

// Reads the record count, a little-endian 32-bit number at offset 4, from the file itself, so it
// shows what has reached the file and not what some open holds in memory.
uint32_t HeaderCountInFile(const std::string& path) {
  return GetInt32LE(dbf_test::ReadFileBytes(path).data() + 4);
}

// Probes the single byte that stands for the record: record 1 is at 0xEFFFFFFD, record 3 at
// 0xEFFFFFFB. The table itself need not have that record yet, so the slot of a failed append can
// be probed as well.
bool SlotLocked(const std::string& path, int rec_no) {
  return dbf_test::ProbeWriteLock(path, kHeaderLockByte - rec_no, 1).found;
}

// gtest builds a new fixture for each test, so each one works in a directory of its own and the
// file names may repeat between tests. Table only forms a path; the file appears with CreateTable.
class UpdatesTest : public ::testing::Test {
 protected:
  std::string Table(const std::string& name) const { return dir_.File(name); }

  dbf_test::TempDir dir_;
};

// --- appending ---------------------------------------------------------------------

TEST_F(UpdatesTest, TwoOpensAppendingTakeSuccessiveNumbersAndCountInTheHeader) {
  const std::string path = Table("two.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
  auto first = OpenTable(path, smSharedOpen);
  auto second = OpenTable(path, smSharedOpen);
  // Odd numbers go through the first open and even ones through the second, so each has to notice
  // what the other added: the first open stores record 1 and must then get 3, not 2.
  for (int i = 1; i <= 6; ++i) {
    TDbfFile& file = i % 2 != 0 ? *first : *second;
    std::string record = NewRecord(file);
    SetText(file, record, 0, "rec" + std::to_string(i));
    EXPECT_EQ(file.StoreNewRecord(record.data()), i);
    EXPECT_FALSE(SlotLocked(path, i));
  }
  EXPECT_EQ(HeaderCountInFile(path), 6u);
  // Record 6 came from the second open, so this count is right only if the first open looks beyond
  // its own appends.
  EXPECT_EQ(first->RecordCount(), 6);
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(TextOf(*first, ReadRecordBytes(*first, i), 0), "rec" + std::to_string(i));
}

// A shared append writes only the header bytes it changes: the same table appended
// to shared and exclusively holds the same bytes, and a header byte another open
// wrote meanwhile stays as that open left it.
TEST_F(UpdatesTest, SharedAppendsLeaveTheBytesOfExclusiveOnesAndTheRestOfTheHeader) {
  const std::string shared_path = Table("shared.dbf");
  const std::string exclusive_path = Table("exclusive.dbf");
  // A header byte that the appends have no reason to change. It is overwritten in the file after
  // the second append, so the third one shows whether it is put back.
  constexpr int kReservedByte = 12;
  for (const TStorageMode mode : {smSharedOpen, smExclusiveOpen}) {
    const std::string& path = mode == smSharedOpen ? shared_path : exclusive_path;
    CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
    auto file = OpenTable(path, mode);
    for (int i = 1; i <= 3; ++i) {
      std::string record = NewRecord(*file);
      SetText(*file, record, 0, "rec" + std::to_string(i));
      EXPECT_EQ(file->StoreNewRecord(record.data()), i);
      if (i != 2) continue;
      std::string bytes = dbf_test::ReadFileBytes(path);
      bytes[kReservedByte] = 'x';
      dbf_test::WriteFileBytes(path, bytes);
      // An exclusive open goes by the header it holds in memory, so the byte is changed there as
      // well; otherwise the two files could not be expected to end up equal.
      if (mode == smExclusiveOpen) file->Header()[kReservedByte] = 'x';
    }
  }
  const std::string shared = dbf_test::ReadFileBytes(shared_path);
  EXPECT_EQ(shared[kReservedByte], 'x');
  EXPECT_EQ(HeaderCountInFile(shared_path), 3u);
  // Both opens ended with their loop pass, so this compares the files as closing left them, header
  // included.
  EXPECT_EQ(shared, dbf_test::ReadFileBytes(exclusive_path));
}

// Walks the table in physical order again and again until the parent says 's';
// exits 0 when every record it met was written whole (invariant 2), 1 otherwise.
int ReadWhileOthersAppend(const std::string& path, dbf_test::Channel& channel) {
  if (channel.Receive() != 'g') return 2;
  auto file = OpenTable(path, smReadOnly);
  std::string record(file->RecordSize(), '\0');
  bool sound = true;
  // The test comes after the walk, so at least one full pass is made even if the parent's 's' is
  // already waiting. ReceiveWithin(0) only looks for a message and does not hold up the next pass.
  do {
    TDbfCursor cursor(file.get());
    cursor.MoveBeforeFirst();
    while (cursor.MoveNext()) {
      const int rec_no = cursor.PhysicalPosition();
      int writer = -1;
      // Once false, sound stays false, but the walk goes on so that the child still waits for the
      // parent's 's'. A slot of zero bytes fails on record[0], and a blank or damaged number fails
      // on the field read or on the -1 that writer starts with.
      sound = sound && file->ReadRecord(rec_no, record.data()) == file->RecordSize() &&
              record[0] == ' ' && file->ReadFieldValue(0, db::ftInteger, &writer, record.data()) &&
              writer >= 0;
    }
  } while (channel.ReceiveWithin(0) != 's');
  return sound ? 0 : 1;
}

// Eight processes append 500 records each at once, opening the table while the
// others already append, and two more read it meanwhile: every record lands intact
// in a slot of its own (invariant 1), and the readers never meet a record that is
// not written yet (invariant 2).
TEST_F(UpdatesTest, EightProcessesAppendingAtOnceKeepEveryRecord) {
  const std::string path = Table("many.dbf");
  // The widths fit what is written: writers 0 to 7, sequence numbers 0 to 499, and texts up to
  // "writer 7 #499", 13 characters. With the deletion flag a record takes 1 + 2 + 4 + 24 = 31
  // bytes.
  CreateTable(path, tvDBase4, {{"WRITER", 'N', 2}, {"SEQ", 'N', 4}, {"TEXT", 'C', 24}});
  constexpr int kWriters = 8;
  constexpr int kRecords = 500;
  constexpr int kReaders = 2;
  std::vector<std::unique_ptr<dbf_test::ChildProcess>> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.push_back(std::make_unique<dbf_test::ChildProcess>(
        [&path](dbf_test::Channel& channel) { return ReadWhileOthersAppend(path, channel); }));
  }
  // Every child is started first and blocks until it receives 'g'; only then does it open the
  // table. That makes the opens and appends overlap instead of running one child after another.
  std::vector<std::unique_ptr<dbf_test::ChildProcess>> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    children.push_back(std::make_unique<dbf_test::ChildProcess>([&path, writer](
                                                                    dbf_test::Channel& channel) {
      if (channel.Receive() != 'g') return 2;
      auto file = OpenTable(path, smSharedOpen);
      for (int seq = 0; seq < kRecords; ++seq) {
        std::string record = NewRecord(*file);
        file->WriteFieldValue(0, db::ftInteger, record.data(), &writer);
        file->WriteFieldValue(1, db::ftInteger, record.data(), &seq);
        SetText(*file, record, 2, "writer " + std::to_string(writer) + " #" + std::to_string(seq));
        file->StoreNewRecord(record.data());
      }
      return 0;
    }));
  }
  // The readers are released before the writers and stopped only after the last writer has ended,
  // so they are at work for the whole time in which records are added.
  for (auto& reader : readers)
    reader->Pipes().Send('g');
  for (auto& child : children)
    child->Pipes().Send('g');
  for (auto& child : children)
    EXPECT_EQ(child->Wait(), 0);
  for (auto& reader : readers) {
    reader->Pipes().Send('s');
    EXPECT_EQ(reader->Wait(), 0) << "a reader met a record not written whole";
  }

  // 8 writers times 500 records make 4000. An append that counted from an outdated header would
  // leave a smaller number here, and a skipped slot would make the file longer than 4000 * 31
  // bytes plus header and end marker.
  EXPECT_EQ(HeaderCountInFile(path), static_cast<uint32_t>(kWriters * kRecords));
  auto file = OpenTable(path, smSharedOpen);
  ASSERT_EQ(file->RecordCount(), kWriters * kRecords);
  // The records and the end marker, nothing beyond.
  EXPECT_EQ(dbf_test::ReadFileBytes(path).size(),
            static_cast<size_t>(file->HeaderSize() + kWriters * kRecords * file->RecordSize() + 1));
  // insert reports false for a pair already present. Together with the final size of 4000 this
  // shows that each writer's 500 numbers arrived exactly once, in whatever order the slots were
  // handed out.
  std::set<std::pair<int, int>> seen;
  for (int rec_no = 1; rec_no <= file->RecordCount(); ++rec_no) {
    const std::string record = ReadRecordBytes(*file, rec_no);
    ASSERT_EQ(record[0], ' ') << rec_no;
    int writer = -1;
    int seq = -1;
    ASSERT_TRUE(file->ReadFieldValue(0, db::ftInteger, &writer, record.data())) << rec_no;
    ASSERT_TRUE(file->ReadFieldValue(1, db::ftInteger, &seq, record.data())) << rec_no;
    // The text repeats the two numbers stored in the other fields, so a slot holding parts of two
    // writers' records would not match itself.
    EXPECT_EQ(TextOf(*file, record, 2),
              "writer " + std::to_string(writer) + " #" + std::to_string(seq));
    EXPECT_TRUE(seen.insert({writer, seq}).second) << "twice: " << writer << " " << seq;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kRecords));
}

// Invariant 1 (appends take turns), made deterministic: while open A is inside its
// append (it has just been granted its first lock), another process appends as
// well. Whether that process gets in at once or waits for A, every slot ends up
// written and counted, and A's record is not pushed behind a hole.
TEST_F(UpdatesTest, AppendsFromTwoOpensLeaveNoSlotUnwritten) {
  const std::string path = Table("turns.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
  dbf_test::ChildProcess other([&path](dbf_test::Channel& channel) {
    if (channel.Receive() != 'g') return 2;
    auto file = OpenTable(path, smSharedOpen);
    std::string record = NewRecord(*file);
    SetText(*file, record, 0, "other");
    file->StoreNewRecord(record.data());
    channel.Send('d');
    return 0;
  });
  // Declared before the file that is opened through it, so it is still there when that file is
  // closed.
  dbf_test::FaultEnv env;
  bool armed = false;
  // Runs inside the open's own lock call, while the lock is held. The wait for the other process
  // therefore has to end by itself: if that process is blocked on this lock, it cannot answer
  // before the callback returns.
  env.faults.after_lock = [&](const std::string&, uint64_t) {
    if (!armed) return;
    // Cleared before anything else, so only the first lock of the append triggers the other
    // process; later locks of the same append pass straight through.
    armed = false;
    other.Pipes().Send('g');
    // Lets the other process run: done at once, or waiting for this append.
    other.Pipes().ReceiveWithin(300);
  };
  std::unique_ptr<TDbfFile> file;
  {
    // Only the open needs the replaced environment. The file keeps the streams it got there, and
    // the hook with them, while the opens after this block use the normal environment again.
    dbf_test::ScopedDefaultEnv scoped(env);
    file = OpenTable(path, smSharedOpen);
  }
  std::string record = NewRecord(*file);
  SetText(*file, record, 0, "mine");
  armed = true;
  // The number may be 1 or 2, depending on who got in first, so it is kept and used at the end to
  // find this record.
  const int mine = file->StoreNewRecord(record.data());
  EXPECT_EQ(other.Wait(), 0);
  file.reset();

  auto check = OpenTable(path, smReadOnly);
  ASSERT_EQ(check->RecordCount(), 2);
  EXPECT_EQ(HeaderCountInFile(path), 2u);
  // Two records of 9 bytes and the end marker: a slot reserved but never filled would make the
  // file longer.
  EXPECT_EQ(dbf_test::ReadFileBytes(path).size(),
            static_cast<size_t>(check->HeaderSize() + 2 * check->RecordSize() + 1));
  std::set<std::string> names;
  for (int rec_no = 1; rec_no <= 2; ++rec_no) {
    const std::string bytes = ReadRecordBytes(*check, rec_no);
    EXPECT_EQ(bytes[0], ' ') << rec_no;
    names.insert(TextOf(*check, bytes, 0));
  }
  EXPECT_EQ(names, (std::set<std::string>{"mine", "other"}));
  EXPECT_EQ(TextOf(*check, ReadRecordBytes(*check, mine), 0), "mine");
}

// The system refuses every write lock on a read-only open (EBADF): appending or
// editing there ends at once with the system's reason instead of trying one
// record number after another, and the file is left as it was.
TEST_F(UpdatesTest, LocksTheSystemRefusesEndInAnErrorWithItsReason) {
  // One record is stored through a shared open first, so that EditRecord(1) below has a record to
  // work on and can fail only on the lock.
  const std::string path = Table("readonly.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
  {
    auto file = OpenTable(path, smSharedOpen);
    std::string record = NewRecord(*file);
    file->StoreNewRecord(record.data());
  }
  const std::string before = dbf_test::ReadFileBytes(path);
  auto file = OpenTable(path, smReadOnly);
  std::string record = NewRecord(*file);
  // The reason is taken from strerror, so the comparison does not depend on how the system words
  // EBADF.
  const std::string expected = "Can not lock \"" + path + "\": " + std::strerror(EBADF) + ".";
  for (const auto& attempt :
       std::vector<std::function<void()>>{[&] { file->StoreNewRecord(record.data()); },
                                          [&] { file->EditRecord(1, record.data()); }}) {
    // Both operations have to fail with the same text. ADD_FAILURE records a missing exception and
    // lets the second attempt run all the same.
    try {
      attempt();
      ADD_FAILURE() << "locked on a read-only open";
    } catch (const EDbfError& error) {
      EXPECT_EQ(std::string(error.what()), expected);
    }
  }
  EXPECT_EQ(dbf_test::ReadFileBytes(path), before);
}

// --- editing -----------------------------------------------------------------------

TEST_F(UpdatesTest, RecordEditedByAnotherProcessIsLockedAtOnce) {
  // The processes take turns by single letters: the child sends 'e' once it holds the record, the
  // parent answers 'p' after it was refused, and the child sends 'd' when its change is posted.
  const std::string path = Table("edit.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
  {
    auto file = OpenTable(path, smSharedOpen);
    std::string record = NewRecord(*file);
    SetText(*file, record, 0, "first");
    file->StoreNewRecord(record.data());
  }
  dbf_test::ChildProcess child([&path](dbf_test::Channel& channel) {
    auto file = OpenTable(path, smSharedOpen);
    std::string record(file->RecordSize(), ' ');
    file->EditRecord(1, record.data());
    SetText(*file, record, 0, "child");
    channel.Send('e');
    if (channel.Receive() != 'p') return 2;
    file->PostRecord(1, record.data());
    channel.Send('d');
    return 0;
  });
  // Waiting for 'e' makes sure the child's lock is in place; without it the parent might get the
  // record first.
  ASSERT_EQ(child.Pipes().Receive(), 'e');
  auto file = OpenTable(path, smSharedOpen);
  std::string record(file->RecordSize(), ' ');
  try {
    file->EditRecord(1, record.data());
    ADD_FAILURE() << "edited a locked record";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), "Record locked.");
  }
  child.Pipes().Send('p');
  ASSERT_EQ(child.Pipes().Receive(), 'd');
  EXPECT_EQ(child.Wait(), 0);
  // Works now that the child has posted, and fills the buffer with the record as it is in the
  // file, so the child's text appears although this open was made before the change.
  file->EditRecord(1, record.data());
  EXPECT_EQ(TextOf(*file, record, 0), "child");
  SetText(*file, record, 0, "parent");
  file->PostRecord(1, record.data());
  EXPECT_EQ(TextOf(*file, ReadRecordBytes(*file, 1), 0), "parent");
}

// The same exclusion within one process needs a test of its own, because classic POSIX record
// locks belong to the process and would let the second open through.
TEST_F(UpdatesTest, RecordEditedThroughAnotherOpenOfThisProcessIsLocked) {
  const std::string path = Table("edit2.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
  auto first = OpenTable(path, smSharedOpen);
  auto second = OpenTable(path, smSharedOpen);
  std::string record = NewRecord(*first);
  first->StoreNewRecord(record.data());
  first->EditRecord(1, record.data());
  std::string other(second->RecordSize(), ' ');
  try {
    second->EditRecord(1, other.data());
    ADD_FAILURE() << "edited a locked record";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), MsgRecordLocked);
  }
  // The refused attempt must not have released the lock of the open that holds it; only PostRecord
  // does that, as the probe after it shows.
  EXPECT_TRUE(SlotLocked(path, 1));
  first->PostRecord(1, record.data());
  EXPECT_FALSE(SlotLocked(path, 1));
  second->EditRecord(1, other.data());
  second->PostRecord(1, other.data());
}

// Deletion is an edit: lock the record, set its first byte to '*', announce it with
// NotifyRecordDeleted, then post. The record count stays 1 and the text stays readable, because
// only the flag byte changes.
TEST_F(UpdatesTest, DeletingMarksTheRecordAndKeepsIt) {
  const std::string path = Table("delete.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
  auto file = OpenTable(path, smSharedOpen);
  std::string record = NewRecord(*file);
  SetText(*file, record, 0, "gone");
  file->StoreNewRecord(record.data());
  file->EditRecord(1, record.data());
  record[0] = '*';
  file->NotifyRecordDeleted(1, record.data());
  file->PostRecord(1, record.data());
  EXPECT_EQ(file->RecordCount(), 1);
  EXPECT_EQ(ReadRecordBytes(*file, 1), "*gone    ");
}

// --- auto-increment ----------------------------------------------------------------

// Sets the next value of the + field at position i in the file's descriptor.
void SetCounterInFile(const std::string& path, int i, uint32_t value) {
  std::string bytes = dbf_test::ReadFileBytes(path);
  // Descriptors are 48 bytes apart, and i counts all fields, not just the + ones: the counter of
  // field 2 is at 110 + 96 = 206. The whole file is read and written back, so nothing else may
  // write to it in between.
  PutInt32LE(bytes.data() + 110 + 48 * i, value);
  dbf_test::WriteFileBytes(path, bytes);
}

uint32_t CounterInFile(const std::string& path, int i) {
  return GetInt32LE(dbf_test::ReadFileBytes(path).data() + 110 + 48 * i);
}

// The form in which + fields hold their value in a record: most significant byte first with the
// top bit set, so 10 becomes 80 00 00 0A. Meant for values below 0x80000000, since a top bit
// already set would be lost in the comparison.
std::string BigEndianWithTopBit(uint32_t value) {
  value |= 0x80000000u;
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The counters start at 10 and 100, far enough apart that a value taken from the wrong field would
// show. Two appends use 10 and 11, and 100 and 101, which leaves 12 and 102 as the next values,
// first in the field definitions and, once the table is closed, in the file.
TEST_F(UpdatesTest, EachAutoIncrementFieldTakesItsOwnCounter) {
  const std::string path = Table("auto.dbf");
  CreateTable(path, tvDBase7, {{"A", '+', 4}, {"NAME", 'C', 3}, {"B", '+', 4}});
  SetCounterInFile(path, 0, 10);
  SetCounterInFile(path, 2, 100);
  {
    auto file = OpenTable(path, smExclusiveOpen);
    ASSERT_TRUE(file->HasAutoInc());
    for (uint32_t i = 0; i < 2; ++i) {
      std::string record = NewRecord(*file);
      file->StoreNewRecord(record.data());
      const std::string stored = ReadRecordBytes(*file, static_cast<int>(i) + 1);
      // A record holds the flag at 0, A at 1 to 4, NAME at 5 to 7 and B at 8 to 11, hence the
      // offsets 1 and 8.
      EXPECT_EQ(stored.substr(1, 4), BigEndianWithTopBit(10 + i));
      EXPECT_EQ(stored.substr(8, 4), BigEndianWithTopBit(100 + i));
      int32_t value = -1;
      ASSERT_TRUE(file->ReadFieldValue(2, db::ftAutoInc, &value, stored.data()));
      EXPECT_EQ(value, static_cast<int32_t>(100 + i));
    }
    EXPECT_EQ(file->FieldDefs().Items(0).AutoInc(), 12u);
    EXPECT_EQ(file->FieldDefs().Items(2).AutoInc(), 102u);
  }
  EXPECT_EQ(CounterInFile(path, 0), 12u);
  EXPECT_EQ(CounterInFile(path, 2), 102u);
}

// Shared opens take the counters from the file under the header lock, so two opens
// count on from each other; an exclusive open counts on from its own header.
TEST_F(UpdatesTest, SharedOpensCountFromTheFileExclusiveOnesFromTheirHeader) {
  const std::string path = Table("counters.dbf");
  CreateTable(path, tvDBase7, {{"A", '+', 4}, {"B", '+', 4}});
  auto first = OpenTable(path, smSharedOpen);
  auto second = OpenTable(path, smSharedOpen);
  // The first open appends again after the second one, so it must continue with 2 although the
  // last value it gave out itself was 0. The values are read from the caller's buffer:
  // StoreNewRecord fills them in there as well.
  const std::vector<TDbfFile*> order = {first.get(), second.get(), first.get()};
  for (size_t i = 0; i < order.size(); ++i) {
    std::string record = NewRecord(*order[i]);
    const int rec_no = order[i]->StoreNewRecord(record.data());
    EXPECT_EQ(record.substr(1, 4), BigEndianWithTopBit(static_cast<uint32_t>(i)));
    EXPECT_EQ(record.substr(5, 4), BigEndianWithTopBit(static_cast<uint32_t>(i)));
    EXPECT_EQ(rec_no, static_cast<int>(i) + 1);
  }
  EXPECT_EQ(HeaderCountInFile(path), 3u);
  EXPECT_EQ(CounterInFile(path, 0), 3u);

  // A counter changed in the file behind the open's back.
  SetCounterInFile(path, 1, 50);
  // This append takes 3 for A and the planted 50 for B, which leaves 4 and 51 in the file for the
  // exclusive open below.
  std::string record = NewRecord(*second);
  second->StoreNewRecord(record.data());
  EXPECT_EQ(record.substr(5, 4), BigEndianWithTopBit(50));
  first.reset();
  second.reset();

  auto exclusive = OpenTable(path, smExclusiveOpen);
  // Written after the exclusive open has read its header. The 500 is therefore not seen, and the
  // append goes on with the 4 and 51 found at opening.
  SetCounterInFile(path, 1, 500);
  record = NewRecord(*exclusive);
  exclusive->StoreNewRecord(record.data());
  EXPECT_EQ(record.substr(1, 4), BigEndianWithTopBit(4));
  EXPECT_EQ(record.substr(5, 4), BigEndianWithTopBit(51));
}

// --- the _DBASELOCK stamp ----------------------------------------------------------

class LockFieldTest : public UpdatesTest {
 protected:
  // The computer name is global and outlives the test, so it is saved here and put back in
  // TearDown, which gtest also runs after a failed test body. Its five letters are the user length
  // the stamp test expects.
  void SetUp() override {
    saved_name_ = DbfGlobals().ComputerName();
    DbfGlobals().SetComputerName("ABCDE");
  }
  void TearDown() override { DbfGlobals().SetComputerName(saved_name_); }

 private:
  std::string saved_name_;
};

// The stamp's time and date lie between two readings of the local time.
void ExpectStampedNow(const std::string& stamp, const platform::SystemTime& before,
                      const platform::SystemTime& after) {
  // Bytes 2 to 4 hold hour, minute and second, bytes 5 to 7 the year since 1900, the month and the
  // day. The year is compared unsigned because it exceeds 127 from 2028 on. Either reading may
  // match, as the minute can change during the append; the second is only checked for its range.
  const auto matches = [&stamp](const platform::SystemTime& t) {
    return static_cast<uint8_t>(stamp[5]) == ((t.year - 1900) & 0xFF) && stamp[6] == t.month &&
           stamp[7] == t.day && stamp[2] == t.hour && stamp[3] == t.minute;
  };
  EXPECT_TRUE(matches(before) || matches(after));
  EXPECT_LT(static_cast<uint8_t>(stamp[4]), 60);
}

// The lock field follows the flag and the 4-character NAME, so it starts at byte 5. Its 24 bytes
// are a 2-byte counter, 6 bytes of time and date, and 16 for the computer name, padded with
// blanks.
TEST_F(LockFieldTest, StampHoldsCounterTimeDateAndComputerName) {
  const std::string path = Table("lock.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 4}, {"_DBASELOCK", 'C', 24}});
  auto file = OpenTable(path, smSharedOpen);
  ASSERT_NE(file->LockField(), nullptr);
  EXPECT_EQ(file->LockUserLength(), 5);

  std::string record = NewRecord(*file);
  // Plants the highest counter value to show the wrap to 0. The explicit length is needed because
  // the string contains zero bytes. The edit below then counts on to 1, stored low byte first as
  // 01 00.
  record.replace(5, 8, std::string("\xFF\xFF\0\0\0\0\0\0", 8));
  const platform::SystemTime before = platform::GetLocalTime();
  file->StoreNewRecord(record.data());
  const platform::SystemTime after = platform::GetLocalTime();
  std::string stamp = ReadRecordBytes(*file, 1).substr(5);
  EXPECT_EQ(stamp.substr(0, 2), std::string("\0\0", 2));  // 0xFFFF wraps to 0
  ExpectStampedNow(stamp, before, after);
  EXPECT_EQ(stamp.substr(8), "ABCDE           ");

  // An edit stamps and writes at once.
  file->EditRecord(1, record.data());
  stamp = ReadRecordBytes(*file, 1).substr(5);
  EXPECT_EQ(stamp.substr(0, 2), std::string("\x01\0", 2));
  EXPECT_EQ(file->PrevBuffer()[5], 0);  // the image before the edit
  file->PostRecord(1, record.data());
}

// Three bytes hold the counter and the hour; minute, second, date and name are dropped, which is
// why the user length is 0. NAME comes right behind the field, so a stamp written at full length
// would overwrite it.
TEST_F(LockFieldTest, ShortLockFieldsTakeTheStampBytesThatFit) {
  const std::string path = Table("short.dbf");
  CreateTable(path, tvDBase4, {{"_DBASELOCK", 'C', 3}, {"NAME", 'C', 4}});
  auto file = OpenTable(path, smSharedOpen);
  EXPECT_EQ(file->LockUserLength(), 0);
  std::string record = NewRecord(*file);
  SetText(*file, record, 1, "kept");
  const platform::SystemTime before = platform::GetLocalTime();
  file->StoreNewRecord(record.data());
  const platform::SystemTime after = platform::GetLocalTime();
  const std::string stored = ReadRecordBytes(*file, 1);
  EXPECT_EQ(stored.substr(1, 2), "\x21\x20");  // the spaces' counter 0x2020, plus one
  // The append may fall on either side of a full hour, so the hour of both readings is accepted.
  EXPECT_TRUE(stored[3] == before.hour || stored[3] == after.hour);
  EXPECT_EQ(stored.substr(4), "kept");
}

// --- the exclusive switch ----------------------------------------------------------

TEST_F(UpdatesTest, ExclusiveSwitchTakesTheMemoFileAlongWhenItCan) {
  // The M field gives the table a memo file of its own, and the two have to change mode together:
  // a table held exclusively beside a shared memo file would be only half protected from other
  // opens.
  const std::string path = Table("switch.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 4}, {"NOTE", 'M', 10}});
  auto file = OpenTable(path, smSharedOpen);
  ASSERT_NE(file->MemoFile(), nullptr);
  {
    auto other = OpenTable(path, smSharedOpen);
    // With another open around, the call raises nothing and leaves both files shared, so a caller
    // has to look at Mode to learn whether it got the table for itself.
    file->AcquireExclusive();
    EXPECT_EQ(file->Mode(), smSharedOpen);
    EXPECT_EQ(file->MemoFile()->Mode(), smSharedOpen);
  }
  file->AcquireExclusive();
  EXPECT_EQ(file->Mode(), smExclusiveOpen);
  EXPECT_EQ(file->MemoFile()->Mode(), smExclusiveOpen);
  // A second open fails while the switch is in force, and the last check shows it works again
  // after ReleaseExclusive.
  EXPECT_THROW(OpenTable(path, smSharedOpen), platform::EFOpenError);
  file->ReleaseExclusive();
  EXPECT_EQ(file->Mode(), smSharedOpen);
  EXPECT_EQ(file->MemoFile()->Mode(), smSharedOpen);
  EXPECT_NO_THROW(OpenTable(path, smSharedOpen));
}

// --- index upkeep ------------------------------------------------------------------

// A table with an NDX file on NAME whose keys are distinct, held in IndexFiles.
class IndexedTableTest : public UpdatesTest {
 protected:
  // The index gets its name, mode and code page before it is loaded, and its tag after that. The
  // table is still empty, so there are no keys to add. The last step hands the index over to the
  // table's list, from where the table's own appends and edits keep it up to date.
  void SetUp() override {
    path_ = Table("indexed.dbf");
    CreateTable(path_, tvDBase4, {{"NAME", 'C', 8}});
    file_ = OpenTable(path_, smExclusiveOpen);
    auto index = std::make_unique<TIndexFile>(*file_);
    index->SetFileName(Table("name.ndx"));
    index->SetMode(smExclusiveCreate);
    index->SetAutoCreate(true);
    index->SetTableCodePage(file_->UseCodePage());
    index->LoadIndexFile();
    index->AddTag("NAME", "NAME", {db::ixPrimary});
    dbf::IndexesOf(*file_).IndexFiles().push_back(std::move(index));
  }

  // Returns the new record number; a name already in the index makes StoreNewRecord throw, and the
  // exception reaches the test.
  int Append(const std::string& name) {
    std::string record = NewRecord(*file_);
    SetText(*file_, record, 0, name);
    return file_->StoreNewRecord(record.data());
  }

  std::string path_;
  std::unique_ptr<TDbfFile> file_;
};

TEST_F(IndexedTableTest, KeyViolationOnAppendWritesNothing) {
  EXPECT_EQ(Append("ALICE"), 1);
  EXPECT_EQ(Append("BOB"), 2);
  // An exclusive open may still hold changes in memory, so table and index are flushed before
  // their bytes are taken. The same flushes after the failed append push out whatever it might
  // have left behind, and only then is the comparison worth anything.
  file_->FlushHeader();
  dbf::IndexesOf(*file_).IndexFiles()[0]->Flush();
  const std::string before = dbf_test::ReadFileBytes(path_);
  const std::string index_before = dbf_test::ReadFileBytes(Table("name.ndx"));
  try {
    Append("BOB");
    ADD_FAILURE() << "appended a duplicate key";
  } catch (const EDbfError& error) {
    EXPECT_NE(std::string(error.what()).find("Key violation."), std::string::npos);
  }
  EXPECT_EQ(file_->RecordCount(), 2);
  file_->FlushHeader();
  dbf::IndexesOf(*file_).IndexFiles()[0]->Flush();
  EXPECT_EQ(dbf_test::ReadFileBytes(path_), before);
  EXPECT_EQ(dbf_test::ReadFileBytes(Table("name.ndx")), index_before);
  // The refused append did not use up a number: the next record is 3.
  EXPECT_EQ(Append("CAROL"), 3);
}

TEST_F(IndexedTableTest, EditsMoveKeysAndDeletionsDropThem) {
  Append("ALICE");
  Append("BOB");
  std::string record(file_->RecordSize(), ' ');
  file_->EditRecord(1, record.data());
  SetText(*file_, record, 0, "BOB");
  // BOB belongs to record 2, so the post is refused and the file keeps ALICE. The edit is still
  // open afterwards: the same buffer is corrected and posted without another EditRecord.
  EXPECT_THROW(file_->PostRecord(1, record.data()), EDbfError);
  EXPECT_EQ(TextOf(*file_, ReadRecordBytes(*file_, 1), 0), "ALICE");
  SetText(*file_, record, 0, "ALAIN");
  file_->PostRecord(1, record.data());
  EXPECT_EQ(Append("ALICE"), 3);  // the old key is free again

  file_->EditRecord(2, record.data());
  record[0] = '*';
  // After the deletion is announced and posted, BOB can be used again although record 2 remains in
  // the table; the new record gets number 4.
  file_->NotifyRecordDeleted(2, record.data());
  file_->PostRecord(2, record.data());
  EXPECT_EQ(Append("BOB"), 4);
}

// Invariant 2 (the file size covers only records written whole): while open A is
// inside its append (its key just added, the index's header lock let go), a second
// process appends and a third reads the table in physical order and through the
// tag. The reader sees only records that were written: no record of zero bytes.
TEST_F(IndexedTableTest, ReadersNeverSeeASlotThatIsNotWrittenYet) {
  // Two records are there from the start, so the reader has rows in both orders. The fixture's
  // exclusive open is then closed, because the shared opens below could not succeed beside it.
  Append("ALICE");
  Append("BOB");
  file_.reset();
  const std::string index_path = Table("name.ndx");
  // Shared by the parent and both children, each calling it for an open of its own. The index file
  // already exists, so there is no auto-create and no AddTag; it is loaded and handed to the
  // table's list.
  auto open_shared = [this, &index_path] {
    auto file = OpenTable(path_, smSharedOpen);
    auto index = std::make_unique<TIndexFile>(*file);
    index->SetFileName(index_path);
    index->SetMode(smSharedOpen);
    index->SetTableCodePage(file->UseCodePage());
    index->LoadIndexFile();
    dbf::IndexesOf(*file).IndexFiles().push_back(std::move(index));
    return file;
  };
  dbf_test::ChildProcess appender([&open_shared](dbf_test::Channel& channel) {
    if (channel.Receive() != 'g') return 2;
    auto file = open_shared();
    std::string record = NewRecord(*file);
    SetText(*file, record, 0, "DAVE");
    file->StoreNewRecord(record.data());
    channel.Send('d');
    return 0;
  });
  // Answers 'k' when every row it read, in both orders, is a written record.
  dbf_test::ChildProcess reader([&open_shared](dbf_test::Channel& channel) {
    if (channel.Receive() != 'g') return 2;
    auto file = open_shared();
    TIndexFile& index = *dbf::IndexesOf(*file).IndexFiles()[0];
    bool sound = true;
    std::string record(file->RecordSize(), '\0');
    TDbfCursor physical(file.get());
    physical.MoveBeforeFirst();
    while (physical.MoveNext()) {
      file->ReadRecord(physical.PhysicalPosition(), record.data());
      sound = sound && record[0] == ' ' && !TextOf(*file, record, 0).empty();
    }
    // The second pass follows the keys. An entry whose record is not in the table yet fails on
    // RecordExists, and one whose slot is only reserved fails on the length read or on the flag
    // byte.
    index.GoBeforeFirst();
    while (index.GoNext()) {
      const int rec_no = index.CurrentRecNo();
      sound = sound && file->RecordExists(rec_no) &&
              file->ReadRecord(rec_no, record.data()) == file->RecordSize() && record[0] == ' ';
    }
    channel.Send(sound ? 'k' : 'x');
    return 0;
  });
  dbf_test::FaultEnv env;
  bool armed = false;
  bool paused = false;
  char verdict = '\0';
  // The pause comes at the first release of offset 0 in the .ndx file after arming. armed keeps
  // out the locks taken while opening, and paused keeps the later releases of the same append from
  // starting the children twice.
  env.faults.after_unlock = [&](const std::string& path, uint64_t offset) {
    if (!armed || paused || !path.ends_with(".ndx") || offset != 0) return;
    paused = true;
    appender.Pipes().Send('g');
    // Both waits are bounded, since either child may be blocked by the append that is standing
    // still here. If the reader gives no answer in time, verdict stays zero and is fetched after
    // the append.
    appender.Pipes().ReceiveWithin(300);
    reader.Pipes().Send('g');
    verdict = reader.Pipes().ReceiveWithin(300);
  };
  std::unique_ptr<TDbfFile> file;
  {
    dbf_test::ScopedDefaultEnv scoped(env);
    file = open_shared();
  }
  std::string record = NewRecord(*file);
  SetText(*file, record, 0, "CAROL");
  armed = true;
  file->StoreNewRecord(record.data());
  file.reset();
  // Checked before waiting for the children: they start only on the 'g' sent from the hook, so
  // without the pause they would never finish.
  ASSERT_TRUE(paused);
  EXPECT_EQ(appender.Wait(), 0);
  // The reader answered within the pause, or answers once the append is done.
  if (verdict == '\0') verdict = reader.Pipes().Receive();
  EXPECT_EQ(verdict, 'k');
  EXPECT_EQ(reader.Wait(), 0);
  auto check = OpenTable(path_, smReadOnly);
  // ALICE, BOB, CAROL and DAVE; which of the last two got number 3 does not matter.
  EXPECT_EQ(check->RecordCount(), 4);
  EXPECT_EQ(HeaderCountInFile(path_), 4u);
}

// --- writes the file system refuses ------------------------------------------------

// Writes that would carry a file whose name ends with `suffix` past `limit` bytes
// stop there, as under a file size limit: a write that crosses it is cut short, one
// beyond it writes nothing. Other files are not limited.
class SizeLimitEnv : public platform::EnvWrapper {
 public:
  // Wraps the environment that is the default at this moment, so the object has to be built before
  // ScopedDefaultEnv puts it in that place.
  explicit SizeLimitEnv(std::string suffix)
      : platform::EnvWrapper(platform::Env::Default()), suffix_(std::move(suffix)) {}
  // May be changed while files are open: the streams refer to this member and do not copy it, so a
  // test can set a limit for one append and lift it again. For the same reason the environment has
  // to outlive the files opened through it.
  int64_t limit = -1;  // -1: none

  std::unique_ptr<platform::FileStream> OpenFile(const std::string& path,
                                                 platform::FileAccess access) override {
    auto stream = Target().OpenFile(path, access);
    if (!path.ends_with(suffix_)) return stream;
    return std::make_unique<LimitedStream>(std::move(stream), limit);
  }

 private:
  class LimitedStream : public platform::FileStreamWrapper {
   public:
    LimitedStream(std::unique_ptr<platform::FileStream> target, const int64_t& limit)
        : platform::FileStreamWrapper(std::move(target)), limit_(limit) {}
    // Reports a short count and raises nothing, as a full disk would. With a limit of 100 and the
    // position at 95, a write of 10 bytes stores 5 and returns 5; at position 120 the room is 0
    // and nothing is stored.
    int64_t Write(const void* buffer, int64_t count) override {
      const int64_t room = limit_ < 0 ? count : std::max<int64_t>(0, limit_ - Position());
      if (room >= count) return FileStreamWrapper::Write(buffer, count);
      return room == 0 ? 0 : FileStreamWrapper::Write(buffer, room);
    }

   private:
    const int64_t& limit_;
  };

  std::string suffix_;
};

class WriteFailureTest : public UpdatesTest {
 protected:
  // A table of two records, each with a memo value.
  void SetUp() override {
    path_ = Table("full.dbf");
    CreateTable(path_, tvDBase4, {{"NAME", 'C', 40}, {"NOTE", 'M', 10}});
    auto file = OpenTable(path_, smSharedOpen);
    for (const char* name : {"one", "two"}) {
      std::string record = NewRecord(*file);
      SetText(*file, record, 0, name);
      // The memo is stored before the record. WriteMemo puts the number of the block it used into
      // block, and that number goes into the NOTE field as the link to the text.
      platform::MemoryStream memo;
      const std::string text = std::string("memo of ") + name;
      memo.Write(text.data(), static_cast<int64_t>(text.size()));
      int block = 0;
      file->MemoFile()->WriteMemo(block, 0, memo);
      file->WriteFieldValue(1, db::ftInteger, record.data(), &block);
      file->StoreNewRecord(record.data());
    }
  }

  // Checks the count in the file, the names and the memo texts, so both the table and the links
  // into its memo file are covered. ASSERT leaves only this helper; the calling test goes on.
  void ExpectEarlierRecordsIntact(TDbfFile& file) {
    EXPECT_EQ(HeaderCountInFile(path_), 2u);
    ASSERT_EQ(file.RecordCount(), 2);
    for (const auto& [rec_no, name] :
         std::vector<std::pair<int, std::string>>{{1, "one"}, {2, "two"}}) {
      const std::string record = ReadRecordBytes(file, rec_no);
      EXPECT_EQ(TextOf(file, record, 0), name);
      int block = 0;
      ASSERT_TRUE(file.ReadFieldValue(1, db::ftInteger, &block, record.data()));
      platform::MemoryStream memo;
      file.MemoFile()->ReadMemo(block, memo);
      std::string text(static_cast<size_t>(memo.Size()), '\0');
      memo.Read(text.data(), memo.Size());
      EXPECT_EQ(text, "memo of " + name);
    }
  }

  std::string path_;
};

// The bytes after the header: the records and the end marker.
std::string RecordBytesOf(const std::string& file) {
  // The header's own size is a 16-bit little-endian number at offset 8.
  return file.substr(GetWordLE(file.data() + 8));
}

// Appends, a failed one among them (its record cut short by the file size limit)
// and one whose end marker finds no room, leave the same records shared and
// exclusive after every step, and the same file once closed: the header's count,
// the records, and the end marker after the last one where it fit.
TEST_F(UpdatesTest, FailedAppendsLeaveTheBytesOfExclusiveOnesInSharedAccess) {
  std::map<TStorageMode, std::vector<std::string>> steps;  // the records after each step
  std::map<TStorageMode, std::string> closed;
  for (const TStorageMode mode : {smSharedOpen, smExclusiveOpen}) {
    SCOPED_TRACE(mode == smSharedOpen ? "shared" : "exclusive");
    const std::string path = Table(mode == smSharedOpen ? "shared.dbf" : "exclusive.dbf");
    CreateTable(path, tvDBase4, {{"NAME", 'C', 8}});
    SizeLimitEnv env(".dbf");
    dbf_test::ScopedDefaultEnv scoped(env);
    auto file = OpenTable(path, mode);
    // Exclusive appends are held back: each is written at once here, to be seen.
    const auto append = [&](const std::string& text) {
      std::string record = NewRecord(*file);
      SetText(*file, record, 0, text);
      const int rec_no = file->StoreNewRecord(record.data());
      file->WriteHeldAppends();
      return rec_no;
    };
    const auto size = [&] { return static_cast<int64_t>(dbf_test::ReadFileBytes(path).size()); };
    const auto note = [&] { steps[mode].push_back(RecordBytesOf(dbf_test::ReadFileBytes(path))); };
    EXPECT_EQ(append("one"), 1);
    note();
    const std::string before = dbf_test::ReadFileBytes(path);
    env.limit = size() + 3;
    EXPECT_THROW(append("cut"), EDbfWriteError);
    env.limit = -1;
    EXPECT_EQ(dbf_test::ReadFileBytes(path), before);
    EXPECT_EQ(append("two"), 2);
    note();
    // The record takes the old marker's byte and its own but one.
    env.limit = size() - 1 + file->RecordSize();
    EXPECT_EQ(append("three"), 3);
    env.limit = -1;
    note();
    EXPECT_EQ(append("four"), 4);
    note();
    EXPECT_EQ(file->RecordCount(), 4);
    file.reset();
    closed[mode] = dbf_test::ReadFileBytes(path);
  }
  EXPECT_EQ(steps[smSharedOpen], steps[smExclusiveOpen]);
  EXPECT_EQ(closed[smSharedOpen], closed[smExclusiveOpen]);
  const std::vector<std::string>& records = steps[smExclusiveOpen];
  ASSERT_EQ(records.size(), 4u);
  const size_t record_size = 9;
  for (const size_t step : {0, 1, 3}) {
    EXPECT_EQ(records[step].size(), (step + 1) * record_size + 1) << "step " << step;
    EXPECT_EQ(records[step].back(), '\x1A') << "step " << step;
  }
  EXPECT_EQ(records[2], records[1].substr(0, 2 * record_size) + " three   ");
  EXPECT_EQ(records[3].substr(0, 3 * record_size), records[2]);
  EXPECT_EQ(GetInt32LE(closed[smExclusiveOpen].data() + 4), 4u);
}

// A record has 1 + 40 + 10 = 51 bytes and starts on the end marker, so a limit 20 bytes past the
// file's end lets 21 of them through before the write is cut short.
TEST_F(WriteFailureTest, RecordThatCannotBeWrittenIsTakenBackAndItsSlotFreed) {
  SizeLimitEnv env(".dbf");
  dbf_test::ScopedDefaultEnv scoped(env);
  auto file = OpenTable(path_, smSharedOpen);
  env.limit = static_cast<int64_t>(dbf_test::ReadFileBytes(path_).size()) + 20;
  std::string record = NewRecord(*file);
  SetText(*file, record, 0, "three");
  try {
    file->StoreNewRecord(record.data());
    ADD_FAILURE() << "append succeeded";
  } catch (const EDbfWriteError& error) {
    EXPECT_STREQ(error.what(), MsgWriteFailed);
  }
  // The exception has already reported the failure, so the flag must not stay set, or the append
  // after the limit is lifted would be refused too. That append reuses the same buffer and gets
  // number 3.
  EXPECT_FALSE(file->WriteFailed());
  EXPECT_FALSE(SlotLocked(path_, 3));
  ExpectEarlierRecordsIntact(*file);

  env.limit = -1;
  EXPECT_EQ(file->StoreNewRecord(record.data()), 3);
  EXPECT_EQ(HeaderCountInFile(path_), 3u);
  EXPECT_EQ(TextOf(*file, ReadRecordBytes(*file, 3), 0), "three");
}

TEST_F(WriteFailureTest, RefusedHeaderWriteChangesNothing) {
  dbf_test::FaultEnv env;
  dbf_test::ScopedDefaultEnv scoped(env);
  auto file = OpenTable(path_, smSharedOpen);
  const std::string before = dbf_test::ReadFileBytes(path_);
  // With 0 no write gets through from here on, so the append already fails at its first one. The
  // lock on slot 3 must be released all the same.
  env.faults.write_limit = 0;
  std::string record = NewRecord(*file);
  EXPECT_THROW(file->StoreNewRecord(record.data()), EDbfWriteError);
  EXPECT_FALSE(SlotLocked(path_, 3));
  EXPECT_EQ(dbf_test::ReadFileBytes(path_), before);
}

// A failed write of an edited record raises nothing; the next append reports it
// before it changes anything, and the one after goes through.
TEST_F(WriteFailureTest, FailedEditWriteIsReportedByTheNextAppend) {
  dbf_test::FaultEnv env;
  dbf_test::ScopedDefaultEnv scoped(env);
  auto file = OpenTable(path_, smSharedOpen);
  std::string record(file->RecordSize(), ' ');
  file->EditRecord(1, record.data());
  SetText(*file, record, 0, "changed");
  env.faults.write_limit = 0;
  // Nothing is thrown here, so WriteFailed is the only sign that the change did not reach the
  // file.
  EXPECT_NO_THROW(file->PostRecord(1, record.data()));
  EXPECT_TRUE(file->WriteFailed());
  env.faults.write_limit = -1;
  record = NewRecord(*file);
  // Writing works again by now, yet this append still throws because of the earlier failure.
  // Reporting it clears the state, so the same record goes in as number 3 right after.
  EXPECT_THROW(file->StoreNewRecord(record.data()), EDbfWriteError);
  ExpectEarlierRecordsIntact(*file);
  EXPECT_EQ(file->StoreNewRecord(record.data()), 3);
}

// An index file that refuses its writes cannot take the new key back either.
TEST_F(WriteFailureTest, IndexThatCannotBeWrittenGivesTheIndexMessage) {
  {
    // Prepares the index in a separate open. It is not in the table's list here and the table
    // already has its two records, so their keys are added by hand. Declared after the table, the
    // index is destroyed before it.
    auto file = OpenTable(path_, smExclusiveOpen);
    TIndexFile index(*file);
    index.SetFileName(Table("full.ndx"));
    index.SetMode(smExclusiveCreate);
    index.SetAutoCreate(true);
    index.LoadIndexFile();
    index.AddTag("NAME", "NAME", {});
    for (int rec_no = 1; rec_no <= 2; ++rec_no)
      index.AddRecordKeys(rec_no, ReadRecordBytes(*file, rec_no).data());
  }
  // Only the .ndx file is limited. The table itself can be written, so the failure comes from the
  // index alone.
  SizeLimitEnv env(".ndx");
  dbf_test::ScopedDefaultEnv scoped(env);
  auto file = OpenTable(path_, smSharedOpen);
  auto index = std::make_unique<TIndexFile>(*file);
  index->SetFileName(Table("full.ndx"));
  index->SetMode(smSharedOpen);
  index->LoadIndexFile();
  dbf::IndexesOf(*file).IndexFiles().push_back(std::move(index));
  // Set after opening, so the index loads normally and every later write to it returns 0.
  env.limit = 0;
  std::string record = NewRecord(*file);
  SetText(*file, record, 0, "three");
  try {
    file->StoreNewRecord(record.data());
    ADD_FAILURE() << "append succeeded";
  } catch (const EDbfWriteError& error) {
    EXPECT_STREQ(error.what(), MsgWriteFailedIndexes);
  }
  // As with the table, the failure was reported by the exception and must not stay on the index
  // file. The checks after it show that slot 3 is free and the table holds its two records as
  // before.
  EXPECT_FALSE(dbf::IndexesOf(*file).IndexFiles()[0]->WriteFailed());
  EXPECT_FALSE(SlotLocked(path_, 3));
  ExpectEarlierRecordsIntact(*file);
}

// The real thing: a process whose file size limit stops the append.
TEST_F(WriteFailureTest, FileSizeLimitOfTheProcess) {
  // The limit applies to the whole process, and the hard limit cannot be raised again without
  // privileges, so the append runs in a child and the parent checks the table afterwards.
  const int64_t size = static_cast<int64_t>(dbf_test::ReadFileBytes(path_).size());
  dbf_test::ChildProcess child([this, size](dbf_test::Channel&) {
    // By default this signal ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with EFBIG, and the engine can handle the error.
    signal(SIGXFSZ, SIG_IGN);
    // Lets 11 bytes of the 51-byte record through: it starts on the end marker, one byte before
    // the measured size.
    const rlimit limit{static_cast<rlim_t>(size + 10), static_cast<rlim_t>(size + 10)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    auto file = OpenTable(path_, smSharedOpen);
    std::string record = NewRecord(*file);
    try {
      file->StoreNewRecord(record.data());
    } catch (const EDbfWriteError& error) {
      // The exit code tells the cases apart: 0 for the expected message, 3 if the limit could not
      // be set, 4 for a different message and 5 if the append went through.
      return std::string(error.what()) == MsgWriteFailed ? 0 : 4;
    }
    return 5;
  });
  EXPECT_EQ(child.Wait(), 0);
  auto file = OpenTable(path_, smSharedOpen);
  ExpectEarlierRecordsIntact(*file);
}

// Records of 100 bytes: 655 go in one block of held records.
constexpr int kBlockRecords = (TPagedFile::kHeldBytes - 1) / 100;

std::string BlockRecordName(int rec_no) {
  return "record " + std::to_string(rec_no);
}

void AppendBlockRecords(TDbfFile& file, int first, int last) {
  for (int rec_no = first; rec_no <= last; ++rec_no) {
    std::string record = NewRecord(file);
    SetText(file, record, 0, BlockRecordName(rec_no));
    ASSERT_EQ(file.StoreNewRecord(record.data()), rec_no);
  }
}

int EntriesOf(TDbfFile& file) {
  TIndexFile& index = *dbf::IndexesOf(file).MdxFile();
  index.SelectTagByName("NAME");
  int entries = 0;
  index.GoBeforeFirst();
  while (index.GoNext())
    ++entries;
  return entries;
}

// An exclusive open writes its appends a block at a time, reads the ones it holds
// back from memory, and leaves the file a shared open leaves.
TEST_F(UpdatesTest, ExclusiveAppendsGoToTheFileABlockAtATime) {
  const int records = 2 * kBlockRecords + 100;
  std::map<TStorageMode, std::string> closed;
  for (const TStorageMode mode : {smSharedOpen, smExclusiveOpen}) {
    const std::string path = Table(mode == smSharedOpen ? "shared.dbf" : "exclusive.dbf");
    CreateTable(path, tvDBase4, {{"NAME", 'C', 99}});
    platform::FaultInjectionEnv env(platform::Env::Default());
    int table_writes = 0;
    env.on_call = [&](platform::FileCall, const std::string& file, int64_t) {
      table_writes += file == path;
    };
    dbf_test::ScopedDefaultEnv scoped(env);
    auto file = OpenTable(path, mode);
    env.Arm({platform::FileCall::kWrite}, 0);
    file->BeginAppends();
    AppendBlockRecords(*file, 1, records);
    if (mode == smExclusiveOpen) {
      EXPECT_EQ(table_writes, 2);
      const int64_t header_size = GetWordLE(dbf_test::ReadFileBytes(path).data() + 8);
      EXPECT_EQ(dbf_test::ReadFileBytes(path).size(),
                static_cast<size_t>(header_size + 2 * kBlockRecords * 100 + 1));
    }
    EXPECT_EQ(file->RecordCount(), records);
    EXPECT_EQ(TextOf(*file, ReadRecordBytes(*file, records - 1), 0), BlockRecordName(records - 1));
    file.reset();
    env.Disarm();
    closed[mode] = dbf_test::ReadFileBytes(path);
  }
  EXPECT_EQ(closed[smSharedOpen], closed[smExclusiveOpen]);
}

// Outside a run of appends, the record a program was told is stored is in the file:
// it survives the program's end.
TEST_F(UpdatesTest, AnExclusiveAppendOutsideARunIsInTheFileWhenItReturns) {
  const std::string path = Table("single.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 99}});
  auto file = OpenTable(path, smExclusiveOpen);
  const size_t before = dbf_test::ReadFileBytes(path).size();
  AppendBlockRecords(*file, 1, 1);
  const std::string bytes = dbf_test::ReadFileBytes(path);
  EXPECT_GE(bytes.size(), before + 100);
  EXPECT_NE(bytes.find(BlockRecordName(1)), std::string::npos);
}

// A block cut short by the file size limit takes back its records from the first
// that did not reach the file, keys and count included, and the append that wrote
// it names that record; the next append takes its number. A block the close cannot
// write leaves the same, and the close's failed write. With an index, a block goes
// to the file before each index page, so either may report it.
TEST_F(UpdatesTest, AHeldBlockCutShortIsTakenBackFromTheFirstRecordLost) {
  constexpr int kAppended = 2 * kBlockRecords + 20;
  const struct {
    int reached;
    int bytes_more;  // of the next record
    bool indexed;
  } cases[] = {{kBlockRecords + 10, 40, false},
               {2 * kBlockRecords - 1, 0, false},
               {2 * kBlockRecords + 5, 99, false},
               {300, 7, true},
               {2 * kBlockRecords + 5, 99, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reached) + (c.indexed ? " indexed" : ""));
    const std::string path =
        Table("cut" + std::to_string(c.reached) + (c.indexed ? "i" : "") + ".dbf");
    CreateTable(path, tvDBase4, {{"NAME", 'C', 99}});
    if (c.indexed) {
      auto file = OpenTable(path, smExclusiveOpen);
      dbf::IndexesOf(*file).AttachIndex("NAME", "NAME", {}, true);
    }
    SizeLimitEnv env(".dbf");
    dbf_test::ScopedDefaultEnv scoped(env);
    auto file = OpenTable(path, smExclusiveOpen);
    file->BeginAppends();
    env.limit = GetWordLE(file->Header() + 8) + int64_t{c.reached} * 100 + c.bytes_more;
    int first_lost = 0;
    for (int rec_no = 1; rec_no <= kAppended && first_lost == 0; ++rec_no) {
      std::string record = NewRecord(*file);
      SetText(*file, record, 0, BlockRecordName(rec_no));
      try {
        EXPECT_EQ(file->StoreNewRecord(record.data()), rec_no);
      } catch (const EDbfWriteError& error) {
        EXPECT_STREQ(error.what(), MsgWriteFailed);
        first_lost = error.FirstUnwritten();
      }
    }
    int kept = c.reached;
    if (first_lost != 0) {
      EXPECT_EQ(first_lost, c.reached + 1);
      EXPECT_EQ(file->RecordCount(), c.reached);
      env.limit = -1;
      AppendBlockRecords(*file, c.reached + 1, c.reached + 1);
      ++kept;
    } else {
      EXPECT_TRUE(c.indexed || c.reached > 2 * kBlockRecords) << "the append wrote no block";
    }
    file->Close();
    EXPECT_EQ(file->WriteFailed(), first_lost == 0);
    EXPECT_EQ(HeaderCountInFile(path), static_cast<uint32_t>(kept));
    env.limit = -1;
    file = OpenTable(path, smReadOnly);
    ASSERT_EQ(file->RecordCount(), kept);
    EXPECT_EQ(TextOf(*file, ReadRecordBytes(*file, kept), 0), BlockRecordName(kept));
    if (c.indexed) EXPECT_EQ(EntriesOf(*file), kept);
  }
}
// A shared import takes the header lock a batch at a time: another process's
// appends get in between its batches (not after it), a reader sees only whole
// records while it runs, nothing is lost and the header counts every record.
TEST_F(UpdatesTest, ABatchedImportLetsOthersAppendAndReadBetweenItsBatches) {
  constexpr int kImported = 100000;
  constexpr int kAppended = 20;
  const std::string path = Table("batched.dbf");
  CreateTable(path, tvDBase4, {{"NAME", 'C', 10}, {"N", 'N', 8}});
  auto reader = OpenTable(path, smSharedOpen);
  const auto append = [](TDbfFile& file, const char* name, int n) {
    std::string record = NewRecord(file);
    SetText(file, record, 0, name);
    file.WriteFieldValue(1, db::ftInteger, record.data(), &n);
    return file.StoreNewRecord(record.data());
  };
  dbf_test::ChildProcess importer([&](dbf_test::Channel& channel) {
    auto file = OpenTable(path, smSharedOpen);
    file->BeginAppends();
    for (int n = 1; n <= kImported; ++n) {
      append(*file, "import", n);
      if (n == 2 * TDbfFile::kBatchRecords) channel.Send('g');
    }
    file->EndAppends();
    file->Close();
    return file->WriteFailed() ? 1 : 0;
  });
  ASSERT_EQ(importer.Pipes().Receive(), 'g');
  dbf_test::ChildProcess appender([&](dbf_test::Channel&) {
    auto file = OpenTable(path, smSharedOpen);
    for (int n = 1; n <= kAppended; ++n)
      append(*file, "append", -n);
    return 0;
  });
  // Every record the file size shows is whole, read as the import goes on.
  int seen = 0;
  bool whole = true;
  for (int round = 0; round < 30000 && seen < kImported + kAppended; ++round) {
    const int count = reader->RecordCount();
    for (; seen < count; ++seen) {
      const std::string name = TextOf(*reader, ReadRecordBytes(*reader, seen + 1), 0);
      whole = whole && (name == "import" || name == "append");
    }
    platform::Env::Default().Sleep(1);
  }
  EXPECT_EQ(importer.Wait(), 0);
  EXPECT_EQ(appender.Wait(), 0);
  EXPECT_TRUE(whole);
  ASSERT_EQ(reader->RecordCount(), kImported + kAppended);
  EXPECT_EQ(HeaderCountInFile(path), static_cast<uint32_t>(kImported + kAppended));
  int next_imported = 1;
  int appended = 0;
  int last_imported_at = 0;
  int first_appended_at = 0;
  for (int rec_no = 1; rec_no <= kImported + kAppended; ++rec_no) {
    const std::string record = ReadRecordBytes(*reader, rec_no);
    int n = 0;
    reader->ReadFieldValue(1, db::ftInteger, &n, record.data());
    if (TextOf(*reader, record, 0) == "import") {
      ASSERT_EQ(n, next_imported++) << "record " << rec_no;
      last_imported_at = rec_no;
    } else {
      ASSERT_EQ(n, -++appended) << "record " << rec_no;
      if (first_appended_at == 0) first_appended_at = rec_no;
    }
  }
  EXPECT_EQ(appended, kAppended);
  EXPECT_LT(first_appended_at, last_imported_at) << "the appends waited for the whole import";
  reader.reset();
  if (dbf_test::DbftoolBuilt()) EXPECT_EQ(dbf_test::RunDbftool("check " + path), 0);
}

}  // namespace
}  // namespace dbf
