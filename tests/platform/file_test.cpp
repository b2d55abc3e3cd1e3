/*
 * Opens one temporary file several times through Env::Default() and checks which opens and which
 * byte-range locks shut each other out, both inside one process and from a forked child. A share
 * lock or range lock lives as long as the object OpenFile returned, so the tests depend on when
 * those objects are destroyed. The last tests check reading, writing, seeking and resizing, on
 * disk and in a MemoryStream, which follow the same rules for gaps and for the end of the data.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/exception.h"

namespace platform {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/tensimar-file-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/t.dat";
    ASSERT_TRUE(Env::Default().CreateFile(path_));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
  std::string path_;
};

// Runs body in a child process and returns its exit status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit ends the child without running destructors or exit handlers copied from the test
  // program. A failed EXPECT in the child would not reach the parent, so the body returns its
  // answer as the exit status.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // 255 stands for a child that did not exit normally; the bodies used here return 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

bool CanOpen(const std::string& path, FileAccess access) {
  try {
    // The returned object is not kept, so a successful probe closes at once and leaves no lock
    // behind.
    Env::Default().OpenFile(path, access);
    return true;
  } catch (const EFOpenError&) {
    return false;
  }
}

TEST_F(FileTest, ShareModesFollowWindowsSharing) {
  struct Case {
    FileAccess held;
    FileAccess wanted;
    bool granted;
  };
  // A read-only open takes no part in sharing: it neither blocks an exclusive open nor is blocked
  // by one. The other conflicts come from an exclusive open on either side.
  const Case cases[] = {
      {FileAccess::kShared, FileAccess::kShared, true},
      {FileAccess::kShared, FileAccess::kReadOnly, true},
      {FileAccess::kShared, FileAccess::kExclusive, false},
      {FileAccess::kReadOnly, FileAccess::kExclusive, true},
      {FileAccess::kExclusive, FileAccess::kShared, false},
      {FileAccess::kExclusive, FileAccess::kExclusive, false},
      {FileAccess::kExclusive, FileAccess::kReadOnly, true},
  };
  for (const Case& c : cases) {
    // Must stay alive through both probes; it is released at the end of each round, before the
    // next case opens the file.
    auto held = Env::Default().OpenFile(path_, c.held);
    EXPECT_EQ(CanOpen(path_, c.wanted), c.granted)
        << static_cast<int>(c.held) << "/" << static_cast<int>(c.wanted);
    // The child opens the path afresh, so this checks the same rule between two processes.
    EXPECT_EQ(InChild([&] { return CanOpen(path_, c.wanted) ? 1 : 0; }), c.granted ? 1 : 0);
  }
  EXPECT_TRUE(CanOpen(path_, FileAccess::kExclusive)) << "closing released the share lock";
}

// The message is in the ANSI code page, as every message of the program is.
TEST_F(FileTest, AFileInUseIsRefusedInTheAnsiCodePage) {
  // Fixes how é is encoded in the message: it is the byte 0xE9 in 1252.
  SetAnsiCodePage(1252);
  auto held = Env::Default().OpenFile(path_, FileAccess::kShared);
  try {
    Env::Default().OpenFile(path_, FileAccess::kExclusive);
    FAIL() << "opened";
  } catch (const EFOpenError& error) {
    EXPECT_NE(std::string(error.what()).find("utilis\xE9 par un autre processus"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(FileTest, MissingFileRaisesOpenError) {
  EXPECT_THROW(Env::Default().OpenFile(folder_ + "/missing.dat", FileAccess::kReadOnly),
               EFOpenError);
}

TEST_F(FileTest, RangeLocksConflictBetweenOpensAndDieWithTheirOpen) {
  auto first = Env::Default().OpenFile(path_, FileAccess::kShared);
  auto second = Env::Default().OpenFile(path_, FileAccess::kShared);
  // The test writes nothing to the file, so this offset lies past its end: a lock needs no data
  // under it.
  ASSERT_EQ(first->LockRange(0xEFFFFFF9u, 1), LockResult::kGranted);
  EXPECT_EQ(first->LockRange(0xEFFFFFF9u, 1), LockResult::kGranted) << "own lock again";
  EXPECT_EQ(second->LockRange(0xEFFFFFF9u, 1), LockResult::kConflict);
  // The neighbouring byte is free, so a lock covers exactly the length asked for.
  EXPECT_EQ(second->LockRange(0xEFFFFFF8u, 1), LockResult::kGranted);
  EXPECT_EQ(InChild([&] {
              auto child = Env::Default().OpenFile(path_, FileAccess::kShared);
              return child->LockRange(0xEFFFFFF9u, 1) == LockResult::kConflict ? 0 : 1;
            }),
            0);
  // Destroying the open drops its lock without an UnlockRange, and the second open can then take
  // it.
  first.reset();
  EXPECT_EQ(second->LockRange(0xEFFFFFF9u, 1), LockResult::kGranted);
}

// Readers share a lock that keeps writers out, also on read-only opens, where an
// exclusive lock is refused with the system's reason rather than as a conflict.
TEST_F(FileTest, SharedLocksExcludeOnlyExclusiveOnes) {
  auto reader = Env::Default().OpenFile(path_, FileAccess::kReadOnly);
  auto other_reader = Env::Default().OpenFile(path_, FileAccess::kReadOnly);
  auto writer = Env::Default().OpenFile(path_, FileAccess::kShared);
  ASSERT_EQ(reader->LockRangeShared(0, 512), LockResult::kGranted);
  EXPECT_EQ(other_reader->LockRangeShared(0, 512), LockResult::kGranted);
  // Byte 100 is inside the shared range, which covers 0 to 511; byte 512, tried next, is the first
  // one outside it.
  EXPECT_EQ(writer->LockRange(100, 1), LockResult::kConflict);
  EXPECT_EQ(writer->LockRange(512, 1), LockResult::kGranted);
  EXPECT_EQ(InChild([&] {
              auto child = Env::Default().OpenFile(path_, FileAccess::kShared);
              return child->LockRange(0, 1) == LockResult::kConflict ? 0 : 1;
            }),
            0);
  // Both readers have to let go before the writer can lock the range.
  EXPECT_TRUE(reader->UnlockRange(0, 512));
  EXPECT_TRUE(other_reader->UnlockRange(0, 512));
  EXPECT_EQ(writer->LockRange(0, 512), LockResult::kGranted);
  EXPECT_EQ(reader->LockRangeShared(0, 1), LockResult::kConflict);

  // The descriptor is not open for writing, so the system answers EBADF. That is kFailed, not
  // kConflict: waiting and trying again would not help.
  EXPECT_EQ(reader->LockRange(4096, 1), LockResult::kFailed);
  EXPECT_EQ(reader->LastLockError(), std::strerror(EBADF));
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  auto file = Env::Default().OpenFile(path_, FileAccess::kShared);
  // Seeking past the end and writing three bytes makes the size 4 + 3 = 7, and the gap reads as
  // zeros.
  file->Seek(4);
  EXPECT_EQ(file->Write("abc", 3), 3);
  EXPECT_EQ(file->Size(), 7);
  char buffer[8] = {};
  file->Seek(3);
  // Eight bytes are asked for from offset 3 and four are left: one zero of the gap, then "abc".
  EXPECT_EQ(file->Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("\0abc", 4));
  EXPECT_EQ(file->Read(buffer, 8), 0) << "at the end";
  EXPECT_TRUE(file->SetSize(2));
  EXPECT_EQ(file->Size(), 2);
}

TEST(MemoryStreamTest, GrowsWithZerosAndReadsWhatIsThere) {
  MemoryStream stream;
  stream.Seek(3);
  EXPECT_EQ(stream.Write("xy", 2), 2);
  EXPECT_EQ(stream.Size(), 5);
  // Filled with ones so that the three zeros of the gap must come from the stream.
  char buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  stream.Seek(0);
  EXPECT_EQ(stream.Read(buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), std::string("\0\0\0xy", 5));
  EXPECT_TRUE(stream.SetSize(1));
  // Position 4 is now beyond the single byte left; reading there gives 0 bytes and no error.
  stream.Seek(4);
  EXPECT_EQ(stream.Read(buffer, 1), 0);
}

}  // namespace
}  // namespace platform
