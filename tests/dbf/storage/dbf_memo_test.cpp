// Tests of the memo files: block counts and byte layouts of the three value forms,
// new headers, round trips, rewriting in place, the dBase III terminator rules,
// damaged files, the null memo file, shared appends from two opens and from several
// processes, files made by python3-dbf and Perl's XBase module (and those tools
// reading what we write), and the memo files of ../shared/fixtures.

#include "dbf/storage/dbf_memo.h"
#include "common/required_oracles.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/storage/dbf_common.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

// --- files and values ---

std::string ReadFile(const std::string& path) {
  // Binary mode keeps carriage returns and 0x1A bytes as they are. A file that cannot be opened
  // reads as an empty string, because the iterator then starts at its end, so a missing file shows
  // up as a failed comparison or size check in the caller.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that ends with the statement, so the bytes are flushed and the file
// closed before this returns. Callers open the same path right afterwards.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Spaces(size_t count) {
  return std::string(count, ' ');
}

// Text of `size` bytes that differs from block to block: A..Z over and over.
std::string Pattern(size_t size, char first = 'A') {
  // The period of 26 does not divide 512: the letter moves on by 18 (512 % 26) from one 512-byte
  // block to the next, so swapped or repeated blocks show in a comparison. Passing 'a' gives
  // lower-case text that cannot be confused with an older upper-case value.
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(first + i % 26);
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The loop variable must be unsigned. With a signed char, 0xFF >> 4 would be negative and index
  // before the digit table.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string LE32(uint32_t value) {
  std::string bytes(4, '\0');
  PutInt32LE(bytes.data(), value);
  return bytes;
}

// Swapping first and then storing low byte first gives the high byte first: 1 becomes 0x01000000
// and is stored as 00 00 00 01.
std::string BE32(uint32_t value) {
  return LE32(SwapInt32(value));
}

std::string LE16(uint16_t value) {
  std::string bytes(2, '\0');
  PutWordLE(bytes.data(), value);
  return bytes;
}

std::string BE16(uint16_t value) {
  return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// A 512-byte memo header in each layout.
std::string DbaseHeader(uint32_t next_free, uint16_t block_length) {
  // Four bytes of next free block plus 16 zero bytes put the block length at offset 20, low byte
  // first. Byte 16 stays zero, which the dBase III version byte test relies on.
  std::string header = LE32(next_free) + std::string(16, '\0') + LE16(block_length);
  return header + std::string(512 - header.size(), '\0');
}

std::string FoxProHeader(uint32_t next_free, uint16_t block_length) {
  // Here the block length sits at offset 6, after the four-byte count and two zero bytes, and both
  // numbers are stored high byte first.
  std::string header = BE32(next_free) + std::string(2, '\0') + BE16(block_length);
  return header + std::string(512 - header.size(), '\0');
}

// Owns a fresh directory and deletes it with all its contents on destruction. Tests declare it
// before their memo files, so those are destroyed, and their files closed, before the directory
// goes. Copying is deleted because two owners would remove the same directory.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dbf_memo_test.XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so it needs the writable buffer of a local
    // string and not a literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// --- memo files ---

std::unique_ptr<TMemoFile> NewMemo(TTableVersion version) {
  // One class handles the three dBase levels, so the version set below is what tells dBase III, IV
  // and 7 apart. FoxPro has a class of its own.
  std::unique_ptr<TMemoFile> memo;
  if (version == tvFoxPro) {
    memo = std::make_unique<TFoxProMemoFile>(nullptr);
  } else {
    memo = std::make_unique<TDbaseMemoFile>(nullptr);
  }
  memo->SetTableVersion(version);
  return memo;
}

std::unique_ptr<TMemoFile> OpenMemo(const std::string& path, TTableVersion version,
                                    TStorageMode mode, int block_length = 0) {
  // The name, mode, version and requested length are all set before OpenMemo runs. A block_length
  // of 0 makes no request: a new file then gets blocks of 512 bytes, and an existing file keeps
  // the length in its header, as the reopening tests check.
  std::unique_ptr<TMemoFile> memo = NewMemo(version);
  memo->SetFileName(path);
  memo->SetMode(mode);
  memo->SetRequestedBlockLength(block_length);
  memo->OpenMemo();
  return memo;
}

// Returns the whole content of the stream, not just what follows the position. The check inside
// pins down that ReadMemo leaves the stream rewound, so that a caller can read the value at once.
std::string ReadValue(TMemoFile& memo, int block) {
  platform::MemoryStream stream;
  memo.ReadMemo(block, stream);
  EXPECT_EQ(stream.Position(), 0);
  return std::string(stream.Data().begin(), stream.Data().end());
}

// WriteMemo takes the block by reference and changes it when the value moves, so the local copy
// that is returned tells where the value now lies. Block 0 with old size 0 means there is no
// earlier value to reuse, and an empty value comes back as block 0.
int WriteValue(TMemoFile& memo, const std::string& value, int block = 0, int old_size = 0) {
  platform::MemoryStream stream;
  stream.Write(value.data(), static_cast<int64_t>(value.size()));
  memo.WriteMemo(block, old_size, stream);
  return block;
}

// The message of the EDbfError that `action` raises, or "" when it raises none.
std::string DbfErrorOf(const std::function<void()>& action) {
  // Only EDbfError is caught. An exception of another type leaves this function and fails the test
  // instead of being taken for the expected refusal.
  try {
    action();
  } catch (const EDbfError& error) {
    return error.what();
  }
  return "";
}

// Tests compare this text exactly, so a change of wording in the memo code must be made here as
// well.
std::string RunsBeyondMessage(const std::string& path, int block) {
  return platform::Format(
      "Memo file \"%s\" is damaged: the memo at block %d runs beyond the end of the file.",
      path.c_str(), block);
}

// These names become parts of parameterized test names, where GoogleTest accepts only letters,
// digits and underscores. That is why they hold no spaces or points.
const char* VersionName(TTableVersion version) {
  switch (version) {
    case tvDBase3:
      return "dBase3";
    case tvDBase4:
      return "dBase4";
    case tvDBase7:
      return "dBase7";
    case tvFoxPro:
      return "FoxPro";
    default:
      return "Unknown";
  }
}

// --- block counts ---

struct BlockCountCase {
  TTableVersion version;
  int block_length;
  int size;
  int first_block;  // where a new file puts its first value
  // Counts the framing too: the 8-byte header of the dBase IV, dBase 7 and FoxPro forms, or the
  // two end marks of dBase III.
  int blocks;
};

class MemoBlockCountTest : public testing::TestWithParam<BlockCountCase> {};

// Ties four things together: the block given back, the next free block, the value read and the
// file size. For dBase IV with blocks of 64 bytes, 57 bytes plus 8 make 65, so two blocks from
// block 8 on. The next free block is 10 and the file is 640 bytes long, its last block padded in
// full.
TEST_P(MemoBlockCountTest, ValueTakesItsBlocks) {
  const BlockCountCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  auto memo = OpenMemo(path, c.version, smExclusiveCreate, c.block_length);
  const std::string value = Pattern(static_cast<size_t>(c.size));
  EXPECT_EQ(WriteValue(*memo, value), c.first_block);
  EXPECT_EQ(memo->GetNextFreeBlock(), c.first_block + c.blocks);
  EXPECT_EQ(ReadValue(*memo, c.first_block), value);
  memo->CloseMemo();
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(c.first_block + c.blocks) *
                                     static_cast<uintmax_t>(c.block_length));
}

// The sizes sit on both sides of a block edge. With 512-byte blocks, 504 + 8 fills one block and
// 505 needs a second, while dBase III needs only two extra bytes and so turns over between 510 and
// 511. FoxPro with one-byte blocks takes a block for each byte: 1 + 8 = 9, starting at block 512,
// just after the header.
INSTANTIATE_TEST_SUITE_P(
    Lengths, MemoBlockCountTest,
    testing::Values(
        BlockCountCase{tvDBase4, 512, 1, 1, 1}, BlockCountCase{tvDBase4, 512, 504, 1, 1},
        BlockCountCase{tvDBase4, 512, 505, 1, 2}, BlockCountCase{tvDBase4, 512, 1016, 1, 2},
        BlockCountCase{tvDBase4, 512, 1017, 1, 3}, BlockCountCase{tvDBase4, 64, 56, 8, 1},
        BlockCountCase{tvDBase4, 64, 57, 8, 2}, BlockCountCase{tvDBase7, 1024, 1016, 1, 1},
        BlockCountCase{tvDBase7, 1024, 1017, 1, 2}, BlockCountCase{tvDBase3, 512, 1, 1, 1},
        BlockCountCase{tvDBase3, 512, 510, 1, 1}, BlockCountCase{tvDBase3, 512, 511, 1, 2},
        BlockCountCase{tvDBase3, 512, 1022, 1, 2}, BlockCountCase{tvDBase3, 512, 1023, 1, 3},
        BlockCountCase{tvFoxPro, 64, 56, 8, 1}, BlockCountCase{tvFoxPro, 64, 57, 8, 2},
        BlockCountCase{tvFoxPro, 512, 504, 1, 1}, BlockCountCase{tvFoxPro, 512, 505, 1, 2},
        BlockCountCase{tvFoxPro, 100, 92, 6, 1}, BlockCountCase{tvFoxPro, 1, 1, 512, 9},
        BlockCountCase{tvFoxPro, 1, 300, 512, 308}),
    [](const testing::TestParamInfo<BlockCountCase>& info) {
      // Version, block length and size together are unique among the cases. Adding a case that
      // repeats all three would give two tests the same name, which GoogleTest refuses.
      return std::string(VersionName(info.param.version)) + "_Block" +
             std::to_string(info.param.block_length) + "_Size" + std::to_string(info.param.size);
    });

// --- byte layouts ---

struct LayoutCase {
  const char* name;
  TTableVersion version;
  int block_length;
  std::string value;
  std::string blocks;  // the bytes from the value's first block to the end of the file
};

class MemoLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(MemoLayoutTest, ValueBlocksHoldTheseBytes) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.memo");
  auto memo = OpenMemo(path, c.version, smExclusiveCreate, c.block_length);
  const int block = WriteValue(*memo, c.value);
  memo->CloseMemo();
  const std::string bytes = ReadFile(path);
  // This must stop the test when it fails, since substr throws if its start lies beyond the end of
  // the string.
  ASSERT_GE(bytes.size(), static_cast<size_t>(block * c.block_length));
  EXPECT_EQ(Hex(bytes.substr(static_cast<size_t>(block * c.block_length))), Hex(c.blocks));
}

// The two length fields count differently. For "abc" the dBase forms store 0B, which is 3 bytes of
// text plus the 8 of the header, low byte first; FoxPro stores 3, the text alone, high byte first.
// The rest of the last block is spaces, such as 512 - 8 - 3 = 501. The literals with zero bytes
// need their explicit length of 8, or they would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Forms, MemoLayoutTest,
    testing::Values(
        LayoutCase{"DBase4", tvDBase4, 512, "abc",
                   std::string("\xFF\xFF\x08\x00\x0B\x00\x00\x00", 8) + "abc" + Spaces(501)},
        LayoutCase{"DBase7", tvDBase7, 1024, "abc",
                   std::string("\xFF\xFF\x08\x00\x0B\x00\x00\x00", 8) + "abc" + Spaces(1013)},
        LayoutCase{"FoxPro", tvFoxPro, 64, "abc",
                   std::string("\x00\x00\x00\x01\x00\x00\x00\x03", 8) + "abc" + Spaces(53)},
        LayoutCase{"FoxProOneByteBlocks", tvFoxPro, 1, "ab",
                   std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8) + "ab"},
        LayoutCase{"DBase3", tvDBase3, 512, "abc", "abc\x1A\x1A" + Spaces(507)},
        LayoutCase{"DBase3FillsOneBlock", tvDBase3, 512, std::string(510, 'x'),
                   std::string(510, 'x') + "\x1A\x1A"},
        LayoutCase{"DBase3TerminatorSplits", tvDBase3, 512, std::string(511, 'x'),
                   std::string(511, 'x') + "\x1A" + "\x1A" + Spaces(511)},
        LayoutCase{"DBase3TerminatorInNextBlock", tvDBase3, 512, std::string(512, 'x'),
                   std::string(512, 'x') + "\x1A\x1A" + Spaces(510)}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// --- new headers ---

struct NewHeaderCase {
  const char* name;
  TTableVersion version;
  int requested;
  uint32_t next_free;
  // May differ from `requested`: dBase III stores 512 even when 64 is asked for, and a request of
  // 0 also ends up as 512.
  uint16_t block_length;  // as stored in the header
};

class MemoNewHeaderTest : public testing::TestWithParam<NewHeaderCase> {};

TEST_P(MemoNewHeaderTest, NewFileGetsThisHeader) {
  const NewHeaderCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.memo");
  auto memo = OpenMemo(path, c.version, smExclusiveCreate, c.requested);
  EXPECT_EQ(memo->GetNextFreeBlock(), static_cast<int>(c.next_free));
  memo->CloseMemo();
  const std::string bytes = ReadFile(path);
  // A new file is just its header, 512 bytes whatever the block length. With 1024-byte blocks the
  // first value still goes to block 1, at byte 1024, so the file is shorter than the place where
  // that value will start.
  ASSERT_EQ(bytes.size(), 512u);
  if (c.version == tvFoxPro) {
    EXPECT_EQ(Hex(bytes.substr(0, 4)), Hex(BE32(c.next_free)));
    EXPECT_EQ(Hex(bytes.substr(6, 2)), Hex(BE16(c.block_length)));
  } else {
    EXPECT_EQ(Hex(bytes.substr(0, 4)), Hex(LE32(c.next_free)));
    EXPECT_EQ(Hex(bytes.substr(20, 2)), Hex(LE16(c.block_length)));
    // Only dBase III marks its header with a 3 at byte 16; the other dBase levels leave it zero.
    EXPECT_EQ(bytes[16], c.version == tvDBase3 ? 3 : 0);
  }
}

// The first free block is the 512 header bytes divided by the block length, rounded up: 64 gives
// 8, 100 gives 6 because five blocks end at byte 500, still inside the header, and 1024 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Requests, MemoNewHeaderTest,
    testing::Values(NewHeaderCase{"DBase4Blocks512", tvDBase4, 512, 1, 512},
                    NewHeaderCase{"DBase4Blocks64", tvDBase4, 64, 8, 64},
                    NewHeaderCase{"DBase4Blocks100RoundsUp", tvDBase4, 100, 6, 100},
                    NewHeaderCase{"DBase7Blocks1024", tvDBase7, 1024, 1, 1024},
                    NewHeaderCase{"DBase3AlwaysBlocks512", tvDBase3, 64, 1, 512},
                    NewHeaderCase{"FoxProBlocks64", tvFoxPro, 64, 8, 64},
                    NewHeaderCase{"FoxProNoLengthGets512", tvFoxPro, 0, 1, 512},
                    NewHeaderCase{"DBase4NoLengthGets512", tvDBase4, 0, 1, 512}),
    [](const testing::TestParamInfo<NewHeaderCase>& info) { return info.param.name; });

// --- round trips ---

struct RoundTripCase {
  TTableVersion version;
  int block_length;
};

class MemoRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

std::vector<std::string> RoundTripValues(TTableVersion version) {
  // The fixed sizes fill one 512-byte block exactly: 504 with an 8-byte header, 510 with two end
  // marks. The patterns run over many blocks, the longer one past 64 KB.
  std::vector<std::string> values = {
      "a",           "Line one\r\nLine two \xE9", std::string(504, 'y'), std::string(510, 'x'),
      Pattern(5000), Pattern(70000, 'a')};
  // dBase III stores no length and ends a value at the first 1A 1A or 1A 00 pair, so the binary
  // value, which holds such pairs in its middle, would come back cut. The other forms store a
  // length and must return every byte value unchanged.
  if (version != tvDBase3) {
    std::string binary;
    for (int i = 0; i < 256; ++i)
      binary += static_cast<char>(i);
    values.push_back(binary + std::string("\x1A\x1A\x1A\x00", 4) + binary);
  }
  return values;
}

TEST_P(MemoRoundTripTest, ValuesReadBackBeforeAndAfterReopening) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.memo");
  const std::vector<std::string> values = RoundTripValues(c.version);
  std::vector<int> blocks;
  {
    auto memo = OpenMemo(path, c.version, smExclusiveCreate, c.block_length);
    // An empty value is not stored at all: its reference is block 0, which is the header and so
    // can never be a real value.
    EXPECT_EQ(WriteValue(*memo, ""), 0);
    for (const std::string& value : values)
      blocks.push_back(WriteValue(*memo, value));
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(ReadValue(*memo, blocks[i]), values[i]);
  }
  // No length is requested here, so the RecordSize checked next can only come from the header. The
  // first memo object has left its scope by now, which matters because both opens are exclusive.
  auto memo = OpenMemo(path, c.version, smExclusiveOpen);
  EXPECT_EQ(memo->RecordSize(), c.block_length);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(ReadValue(*memo, blocks[i]), values[i]) << "value " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MemoRoundTripTest,
                         testing::Values(RoundTripCase{tvDBase3, 512}, RoundTripCase{tvDBase4, 512},
                                         RoundTripCase{tvDBase4, 64}, RoundTripCase{tvDBase7, 2048},
                                         RoundTripCase{tvFoxPro, 64}, RoundTripCase{tvFoxPro, 512},
                                         RoundTripCase{tvFoxPro, 1}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(VersionName(info.param.version)) + "_Block" +
                                  std::to_string(info.param.block_length);
                         });

// The stream belongs to the memo object, so the same object must be closed and opened again; a new
// one would start without the data. The first value goes to block 512 / 64 = 8.
TEST(MemoRoundTrip, MemoryStreamHoldsValuesAcrossReopening) {
  auto memo = NewMemo(tvDBase4);
  memo->SetMode(smMemoryCreate);
  memo->SetRequestedBlockLength(64);
  memo->OpenMemo();
  const int block = WriteValue(*memo, Pattern(300));
  EXPECT_EQ(block, 8);
  memo->CloseMemo();
  memo->SetMode(smMemoryOpen);  // the memory stream stays attached
  memo->OpenMemo();
  EXPECT_EQ(memo->RecordSize(), 64);
  EXPECT_EQ(ReadValue(*memo, block), Pattern(300));
}

// --- rewriting ---

struct RewriteCase {
  int old_size;
  int new_size;
  // Whether the new value fits the blocks that the old size took, framing included.
  bool same_block;
  // The blocks appended for a value that moves; 0 when it is rewritten where it was.
  int next_free_growth;
};

class MemoRewriteTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(MemoRewriteTest, ValueStaysWhenItFitsItsOldBlocks) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  auto memo = OpenMemo(dir.File("t.dbt"), tvDBase4, smExclusiveCreate, 512);
  const int old_block = WriteValue(*memo, Pattern(static_cast<size_t>(c.old_size)));
  // This value lies directly behind the first one, so a rewrite that ran over its old blocks would
  // damage it. The last check of the test reads it back.
  const std::string neighbour = "the next value";
  const int neighbour_block = WriteValue(*memo, neighbour);
  const int next_free = memo->GetNextFreeBlock();

  const std::string value = Pattern(static_cast<size_t>(c.new_size), 'a');
  const int block = WriteValue(*memo, value, old_block, c.old_size);
  EXPECT_EQ(block == old_block, c.same_block);
  // A value that moves goes to the block that was free before the write, not into a gap further
  // up.
  EXPECT_EQ(block, c.same_block ? old_block : next_free);
  EXPECT_EQ(memo->GetNextFreeBlock(), next_free + c.next_free_growth);
  EXPECT_EQ(ReadValue(*memo, block), value);
  EXPECT_EQ(ReadValue(*memo, neighbour_block), neighbour);
}

// Old and new sizes are compared in blocks, not bytes. 100 to 400 stays within one block and 600
// to 1000 within two (1008 of 1024 bytes), but 504 to 505 needs 513 bytes and moves to two new
// blocks. An old size of 0 has block 0 and nothing to reuse, so its ten bytes are appended.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoRewriteTest,
                         testing::Values(RewriteCase{100, 400, true, 0},
                                         RewriteCase{100, 600, false, 2},
                                         RewriteCase{600, 1000, true, 0},
                                         RewriteCase{504, 505, false, 2},
                                         RewriteCase{0, 10, false, 1}),
                         [](const testing::TestParamInfo<RewriteCase>& info) {
                           return "From" + std::to_string(info.param.old_size) + "To" +
                                  std::to_string(info.param.new_size);
                         });

TEST(MemoRewrite, BlockInsideTheHeaderIsNeverWrittenOver) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  auto memo = OpenMemo(path, tvDBase4, smExclusiveCreate, 64);
  // Block 3 of 64 bytes starts at byte 192, inside the header, yet an old size of 400 claims there
  // is room for the new value. The write must ignore the reference and append at block 8.
  EXPECT_EQ(WriteValue(*memo, "value", 3, 400), 8);
  memo->CloseMemo();
  // Compares the header from the block length at byte 20 to its end at 511: two bytes of length
  // and 490 zeros. The next free block before them has rightly changed and is left out.
  EXPECT_EQ(ReadFile(path).substr(20, 492), LE16(64) + std::string(490, '\0'));
}

// --- the dBase III form ---

struct TerminatedCase {
  const char* name;
  std::string stored;  // from the start of block 1 to the end of the file
  std::string value;
  // The value ends with the file: only a dBase III file may end a value so, in the
  // other forms it is damage.
  bool ends_with_file = false;
};

class MemoTerminatedFormTest : public testing::TestWithParam<TerminatedCase> {};

TEST_P(MemoTerminatedFormTest, ValueEndsAtTheFirstTerminator) {
  const TerminatedCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  WriteFile(path, DbaseHeader(2, 512) + c.stored);
  // A dBase IV table reads the same form when a block lacks the FF FF 08 00 header.
  for (TTableVersion version : {tvDBase3, tvDBase4}) {
    auto memo = OpenMemo(path, version, smReadOnly);
    // For an unfinished value the two versions part here: dBase III accepts the end of the file as
    // the end of the value, while dBase IV must raise the error and leave the stream empty.
    if (c.ends_with_file && version != tvDBase3) {
      platform::MemoryStream stream;
      EXPECT_EQ(DbfErrorOf([&] { memo->ReadMemo(1, stream); }), RunsBeyondMessage(path, 1));
      EXPECT_EQ(stream.Size(), 0);
      continue;
    }
    EXPECT_EQ(Hex(ReadValue(*memo, 1)), Hex(c.value)) << VersionName(version);
  }
}

// A 1A ends the value only when 1A or 00 follows, so a lone mark before other text is kept. The
// long cases put the pair across an edge: 511 bytes place the first mark last in its block, and
// 66047 place it at the end of the 129th block of 512. A single mark as the last byte of the file
// is dropped from a dBase III value. Text right after \x1A in a literal must not begin with a hex
// digit, or the escape would swallow it.
INSTANTIATE_TEST_SUITE_P(
    Terminators, MemoTerminatedFormTest,
    testing::Values(TerminatedCase{"TwoEofMarks", "abc\x1A\x1Axyz", "abc"},
                    TerminatedCase{"EofMarkAndZero", std::string("abc\x1A\x00xyz", 8), "abc"},
                    TerminatedCase{"LoneEofMarkIsText", "ab\x1AQcd\x1A\x1A", "ab\x1AQcd"},
                    TerminatedCase{"EmptyValue", "\x1A\x1A", ""},
                    TerminatedCase{"PairAcrossBlocks", std::string(511, 'x') + "\x1A\x1Atail",
                                   std::string(511, 'x')},
                    TerminatedCase{"MarkAndZeroAcrossBlocks",
                                   std::string(511, 'x') + std::string("\x1A\x00", 2),
                                   std::string(511, 'x')},
                    TerminatedCase{"MarkEndingABlockThenText",
                                   std::string(511, 'x') + "\x1Amore\x1A\x1A",
                                   std::string(511, 'x') + "\x1Amore"},
                    TerminatedCase{"PairAcrossLargeReads", std::string(66047, 'z') + "\x1A\x1A",
                                   std::string(66047, 'z')},
                    TerminatedCase{"NoTerminatorEndsWithTheFile", "open ended", "open ended", true},
                    TerminatedCase{"NoTerminatorAcrossLargeReads", std::string(70000, 'q'),
                                   std::string(70000, 'q'), true},
                    TerminatedCase{"MarkAtTheEndOfTheFile", "last\x1A", "last", true}),
    [](const testing::TestParamInfo<TerminatedCase>& info) { return info.param.name; });

// Remembers the largest size it reached.
class PeakStream : public platform::MemoryStream {
 public:
  // The size is taken after each write, so data that is written and later cleared still counts. A
  // check of the final size alone would miss it.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t written = platform::MemoryStream::Write(buffer, count);
    peak_ = std::max(peak_, Size());
    return written;
  }
  int64_t Peak() const { return peak_; }

 private:
  int64_t peak_ = 0;
};

// A block without a value header in a file of the dBase IV form, then a hole of
// zero bytes to the end of a large sparse file: the damage is found without the
// file being held in memory.
TEST(MemoTerminatedForm, ValueWithoutEndInALargeFileIsNotKept) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  WriteFile(path, DbaseHeader(2, 512) + "no terminator");
  // The file grows to 64 MB of zeros. None of them is a 1A, so the search for an end mark has to
  // go through the whole file before the damage is certain.
  std::filesystem::resize_file(path, int64_t{64} << 20);
  auto memo = OpenMemo(path, tvDBase4, smReadOnly);
  PeakStream stream;
  EXPECT_EQ(DbfErrorOf([&] { memo->ReadMemo(1, stream); }), RunsBeyondMessage(path, 1));
  // A peak of 0 shows that nothing reached the stream before the damage was found, not that it was
  // written and then removed.
  EXPECT_EQ(stream.Peak(), 0);
}

// --- damaged files ---

struct DamagedCase {
  const char* name;
  TTableVersion version;
  std::string file;
  int block;
  // What the stream must hold afterwards, also when the read raises the error.
  std::string value;
  bool runs_beyond;  // EDbfError for a value that runs beyond the file
};

class MemoDamagedTest : public testing::TestWithParam<DamagedCase> {};

TEST_P(MemoDamagedTest, ReadsEmptyOrReportsTheDamage) {
  const DamagedCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("t.memo");
  WriteFile(path, c.file);
  auto memo = OpenMemo(path, c.version, smReadOnly);
  platform::MemoryStream stream;
  // The old content shows that ReadMemo clears the stream even when there is nothing to read or
  // when it throws. Otherwise a caller could take the previous value for this one.
  stream.Write("stale", 5);
  const std::string error = DbfErrorOf([&] { memo->ReadMemo(c.block, stream); });
  EXPECT_EQ(error, c.runs_beyond ? RunsBeyondMessage(path, c.block) : "");
  EXPECT_EQ(std::string(stream.Data().begin(), stream.Data().end()), c.value);
}

// The first four bytes of a value in each form; a case adds the length and the text. Both hold
// zero bytes, so the explicit length of 4 is needed.
const std::string kDbase4Value = std::string("\xFF\xFF\x08\x00", 4);
const std::string kFoxProValue = std::string("\x00\x00\x00\x01", 4);

// Blocks that cannot hold a value read as empty, while a stored length that reaches past the file
// is an error. For "abc" in dBase IV a length of 11 is right, 12 is one byte too many and raises
// the error, and 3 is less than the 8-byte header and reads as empty. The highest block number
// times 65535 is far beyond 32 bits, so its offset must be computed in 64 bits to be seen as
// outside the file.
INSTANTIATE_TEST_SUITE_P(
    Files, MemoDamagedTest,
    testing::Values(
        DamagedCase{"BlockBeyondTheFile", tvDBase4,
                    DbaseHeader(2, 512) + kDbase4Value + LE32(11) + "abc", 9, "", false},
        DamagedCase{"NegativeBlock", tvDBase4,
                    DbaseHeader(2, 512) + kDbase4Value + LE32(11) + "abc", -3, "", false},
        DamagedCase{"DBase4LengthFarBeyondTheFile", tvDBase4,
                    DbaseHeader(2, 512) + kDbase4Value + LE32(0x7FFFFFFF) + "abc", 1, "", true},
        DamagedCase{"DBase4LengthOneByteBeyondTheFile", tvDBase4,
                    DbaseHeader(2, 512) + kDbase4Value + LE32(12) + "abc", 1, "", true},
        DamagedCase{"DBase4LengthBelowItsHeader", tvDBase4,
                    DbaseHeader(2, 512) + kDbase4Value + LE32(3) + "abc", 1, "", false},
        DamagedCase{"FoxProLengthBeyondTheFile", tvFoxPro,
                    FoxProHeader(9, 64) + kFoxProValue + BE32(0xFFFFFFFF) + "abc", 8, "", true},
        DamagedCase{"FoxProFileEndsInTheBlockHeader", tvFoxPro,
                    FoxProHeader(9, 64) + kFoxProValue + std::string(1, '\0'), 8, "", true},
        DamagedCase{"HighestBlockNumber", tvDBase4, DbaseHeader(2, 0xFFFF) + "text", 0x7FFFFFFF, "",
                    false},
        DamagedCase{"HeaderCutShort", tvDBase4, std::string(1, '\0'), 1, "", false},
        DamagedCase{"DBase3HeaderCutShort", tvDBase3, std::string(1, '\0'), 1, "", false},
        // dBase III writers leave the block length zero: their blocks are 512 bytes.
        DamagedCase{"DBaseZeroBlockLength", tvDBase4, DbaseHeader(2, 0) + "text\x1A\x1A", 1, "text",
                    false},
        DamagedCase{"FoxProZeroBlockLength", tvFoxPro,
                    FoxProHeader(2, 0) + kFoxProValue + BE32(2) + "hi", 1, "hi", false}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

TEST(MemoDamaged, NextFreeBlockOutOfRangeRefusesTheAppend) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  // Read as a signed 32-bit number this next free block would be negative. The append has to
  // refuse it before anything is written, since the value would have no valid place to go.
  const std::string bytes = DbaseHeader(0xFFFFFFF0u, 512) + kDbase4Value + LE32(11) + "abc";
  WriteFile(path, bytes);
  auto memo = OpenMemo(path, tvDBase4, smSharedOpen);
  int block = 1;
  platform::MemoryStream stream;
  stream.Write("new value", 9);
  // Calls WriteMemo directly and not through WriteValue, because the test also needs to see that
  // the caller's block number is unchanged after the exception.
  EXPECT_EQ(DbfErrorOf([&] { memo->WriteMemo(block, 0, stream); }),
            "Memo file \"" + path + "\" is damaged: its next free block is out of range.");
  EXPECT_EQ(block, 1);
  EXPECT_EQ(ReadFile(path), bytes);
  // The memo header lock was released.
  auto other = OpenMemo(path, tvDBase4, smSharedOpen);
  // Succeeds only if the refused append gave up its lock on the way out. The first memo is still
  // open here, so closing it cannot have released the lock.
  EXPECT_TRUE(other->AcquirePageLock(0, false));
  other->ReleasePageLock(0);
}

TEST(MemoDamaged, NextFreeBlockInsideTheHeaderAppendsAfterIt) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  // With 64-byte blocks the header covers blocks 0 to 7, so both counts point into it. The append
  // must raise them to 8, or the value would overwrite the header.
  for (uint32_t next_free : {0u, 3u}) {
    WriteFile(path, DbaseHeader(next_free, 64));
    auto memo = OpenMemo(path, tvDBase4, smExclusiveOpen);
    EXPECT_EQ(WriteValue(*memo, "value"), 8);
    EXPECT_EQ(memo->GetNextFreeBlock(), 9);
    EXPECT_EQ(ReadValue(*memo, 8), "value");
  }
}

TEST(MemoDamaged, DBase3VersionByteGoesOutWithTheNextHeaderWrite) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  WriteFile(path, DbaseHeader(1, 0));
  {
    auto memo = OpenMemo(path, tvDBase3, smExclusiveOpen);
    // Opening sets the version byte in the header held in memory only. The check after this scope
    // shows that an open and close without a write leave the file alone.
    EXPECT_EQ(memo->Header()[16], 3);
  }
  EXPECT_EQ(ReadFile(path)[16], 0);  // nothing was written
  {
    auto memo = OpenMemo(path, tvDBase3, smExclusiveOpen);
    // The append changes the next free block from 1 to 2 and so writes the header, which carries
    // the version byte to the file along with it.
    EXPECT_EQ(WriteValue(*memo, "value"), 1);
  }
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes[16], 3);
  EXPECT_EQ(bytes.substr(0, 4), LE32(2));
}

// --- missing memo files ---

TEST(MemoNullFile, StandsInForAMissingFile) {
  TempDir dir;
  const std::string path = dir.File("missing.dbt");
  TNullMemoFile memo(nullptr);
  memo.SetFileName(path);
  memo.SetMode(smSharedOpen);
  memo.SetTableVersion(tvDBase4);
  memo.OpenMemo();
  EXPECT_TRUE(memo.Opened());
  EXPECT_FALSE(fs::exists(path));

  // Each setter is given a nonzero value to show that it is ignored. The sizes must stay 0,
  // because there is no file behind them to read or lock.
  memo.SetHeaderOffset(7);
  memo.SetHeaderSize(512);
  memo.SetRecordSize(512);
  memo.SetBlockLength(512);
  memo.SetNextFreeBlock(9);
  EXPECT_EQ(memo.HeaderOffset(), 0);
  EXPECT_EQ(memo.HeaderSize(), 0);
  EXPECT_EQ(memo.RecordSize(), 0);
  EXPECT_EQ(memo.GetBlockLength(), 0);
  EXPECT_EQ(memo.GetNextFreeBlock(), 0);
  EXPECT_EQ(memo.GetDataLength(), 0);

  char buffer[16] = {};
  EXPECT_EQ(memo.ReadRecord(1, buffer), 0);
  // Locks report success although nothing is locked, so code that locks before it reads goes on
  // without a special case.
  EXPECT_TRUE(memo.LockRange(0, 512, false));
  EXPECT_TRUE(memo.UnlockRange(0, 512));
  EXPECT_EQ(ReadValue(memo, 1), "");
  // Writing an empty value needs no file, so it succeeds and clears the old reference 5 to 0.
  EXPECT_EQ(WriteValue(memo, "", 5), 0);

  int block = 5;
  platform::MemoryStream stream;
  stream.Write("text", 4);
  // Text cannot be stored, so the write raises an error, and the reference stays 5 as the check
  // below shows. The table can therefore keep pointing at the value in case the memo file turns up
  // again.
  EXPECT_EQ(DbfErrorOf([&] { memo.WriteMemo(block, 0, stream); }),
            "Cannot write memo: memo file \"" + path + "\" is missing or not open.");
  EXPECT_EQ(block, 5);
  memo.CloseMemo();
  EXPECT_FALSE(memo.Opened());
  EXPECT_FALSE(fs::exists(path));
}

TEST(MemoNullFile, MemoFileNotOpenRefusesWrites) {
  // The real memo class behaves like the null one as long as it was not opened: a write raises the
  // same message and a read gives an empty value.
  TDbaseMemoFile memo(nullptr);
  memo.SetFileName("never-opened.dbt");
  int block = 0;
  platform::MemoryStream stream;
  stream.Write("text", 4);
  EXPECT_EQ(DbfErrorOf([&] { memo.WriteMemo(block, 0, stream); }),
            "Cannot write memo: memo file \"never-opened.dbt\" is missing or not open.");
  EXPECT_EQ(ReadValue(memo, 1), "");
}

// --- sharing ---

std::string CreateEmptyMemo(const TempDir& dir, TTableVersion version) {
  const std::string path = dir.File("shared.memo");
  // The exclusive open ends before the path is returned, so that callers can open the file shared.
  // It then holds only the header, with block 1 as the next free one.
  OpenMemo(path, version, smExclusiveCreate, 512)->CloseMemo();
  return path;
}

TEST(MemoShared, TwoOpensAppendWithoutOverwritingEachOther) {
  for (TTableVersion version : {tvDBase3, tvDBase4, tvFoxPro}) {
    SCOPED_TRACE(VersionName(version));
    TempDir dir;
    const std::string path = CreateEmptyMemo(dir, version);
    auto first = OpenMemo(path, version, smSharedOpen);
    auto second = OpenMemo(path, version, smSharedOpen);
    // The two opens take turns, so each has to notice what the other appended since its own last
    // write. An open that trusted the count it read at first would put "second" in block 1 over
    // "first".
    const std::vector<std::pair<TMemoFile*, std::string>> writes = {{first.get(), "first"},
                                                                    {second.get(), "second"},
                                                                    {first.get(), Pattern(600)},
                                                                    {second.get(), "fourth"}};
    std::vector<int> blocks;
    for (const auto& [memo, value] : writes)
      blocks.push_back(WriteValue(*memo, value));
    // The 600-byte value takes two blocks in all three forms, with 2 or 8 bytes of framing, so it
    // fills blocks 3 and 4 and the last value starts at 5.
    EXPECT_EQ(blocks, (std::vector<int>{1, 2, 3, 5}));
    for (TMemoFile* reader : {first.get(), second.get()}) {
      for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(ReadValue(*reader, blocks[i]), writes[i].second);
      }
    }
    EXPECT_EQ(second->GetNextFreeBlock(), 6);
  }
}

TEST(MemoShared, HeaderLockCoversTheRealBytesOfBlockZero) {
  TempDir dir;
  const std::string path = CreateEmptyMemo(dir, tvDBase4);
  auto holder = OpenMemo(path, tvDBase4, smSharedOpen);
  auto other = OpenMemo(path, tvDBase4, smSharedOpen);
  ASSERT_TRUE(holder->AcquirePageLock(0, false));
  EXPECT_FALSE(other->AcquirePageLock(0, false));
  // Single bytes at both ends of the header are refused and byte 512 is free: the lock spans
  // exactly the 512 header bytes. It must lie on these bytes for every opener to collide on the
  // same range, and must leave the values behind it unlocked.
  EXPECT_FALSE(other->LockRange(0, 1, false));
  EXPECT_FALSE(other->LockRange(511, 1, false));
  EXPECT_TRUE(other->LockRange(512, 1, false));
  EXPECT_TRUE(other->UnlockRange(512, 1));
  holder->ReleasePageLock(0);
  EXPECT_TRUE(other->AcquirePageLock(0, false));
  other->ReleasePageLock(0);
}

// Wraps the files it opens: logs their writes and range locks, and makes every write
// fail while `failing` is set. Installed as the default Env while it lives.
class TracingEnv : public platform::EnvWrapper {
 public:
  // The base class receives the current default before this object replaces it, so calls are
  // passed on to the real environment and not back to this one. The streams keep a reference to
  // this object, so a test must declare it before the memo files that use it.
  TracingEnv() : EnvWrapper(platform::Env::Default()) { platform::Env::SetDefault(this); }
  ~TracingEnv() override { platform::Env::SetDefault(nullptr); }

  std::unique_ptr<platform::FileStream> OpenFile(const std::string& path,
                                                 platform::FileAccess access) override {
    return std::make_unique<Stream>(Target().OpenFile(path, access), *this);
  }

  bool failing = false;
  std::vector<std::string> log;

 private:
  class Stream : public platform::FileStreamWrapper {
   public:
    Stream(std::unique_ptr<platform::FileStream> target, TracingEnv& env)
        : FileStreamWrapper(std::move(target)), env_(env) {}
    int64_t Write(const void* buffer, int64_t count) override {
      env_.Note("write", static_cast<uint64_t>(Position()), static_cast<uint64_t>(count));
      // A failing write reports 0 bytes written and leaves the file untouched. It is logged all
      // the same, with the position it would have written to.
      return env_.failing ? 0 : FileStreamWrapper::Write(buffer, count);
    }
    platform::LockResult LockRange(uint64_t offset, uint64_t length) override {
      env_.Note("lock", offset, length);
      return FileStreamWrapper::LockRange(offset, length);
    }
    bool UnlockRange(uint64_t offset, uint64_t length) override {
      env_.Note("unlock", offset, length);
      return FileStreamWrapper::UnlockRange(offset, length);
    }

   private:
    TracingEnv& env_;
  };

  // Share-mode locks lie far beyond any memo data; they are not part of the story.
  void Note(const char* what, uint64_t offset, uint64_t length) {
    // Entries read as offset+length, so "lock 0+512" is the lock on the whole header.
    if (offset < 0xF0000000u)
      log.push_back(what + (" " + std::to_string(offset)) + "+" + std::to_string(length));
  }
};

TEST(MemoShared, AppendHoldsTheHeaderLockFromReadingToWritingTheHeader) {
  TempDir dir;
  const std::string path = CreateEmptyMemo(dir, tvDBase4);
  TracingEnv env;
  auto memo = OpenMemo(path, tvDBase4, smSharedOpen);
  // Drops whatever opening the file logged, so that the comparison below covers the append alone.
  env.log.clear();
  const int block = WriteValue(*memo, Pattern(600));
  // The order is the point. The value is written before the header that counts it, so a broken
  // append leaves no block counted without its data, and the lock is held until the new count is
  // in the file, so no other open can take the same blocks. 600 + 8 bytes make two blocks, hence
  // 1024 bytes from byte 512.
  EXPECT_EQ(env.log, (std::vector<std::string>{"lock 0+512", "write 512+1024", "write 0+512",
                                               "unlock 0+512"}));
  env.log.clear();
  WriteValue(*memo, "shorter", block, 600);
  // The shorter value needs one block and only that one is written. The next free block does not
  // change, so the header is neither locked nor written.
  EXPECT_EQ(env.log, (std::vector<std::string>{"write 512+512"}));  // in place, no lock
}

TEST(MemoWriteFailure, FailedAppendSetsWriteFailedAndKeepsEarlierValues) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  {
    TracingEnv env;
    auto memo = OpenMemo(path, tvDBase4, smSharedCreate, 512);
    EXPECT_EQ(WriteValue(*memo, "kept"), 1);
    env.failing = true;
    // A failed write does not raise an EDbfError. The caller learns of it only from WriteFailed,
    // which has to be checked after the write.
    EXPECT_EQ(DbfErrorOf([&] { WriteValue(*memo, "lost"); }), "");
    EXPECT_TRUE(memo->WriteFailed());
    env.failing = false;
    // The flag is cleared by hand before the next write, so the later check that it is false
    // speaks for the new append only.
    memo->ResetWriteFailed();
    EXPECT_EQ(WriteValue(*memo, "after"), 2);  // the failed append left no trace
    EXPECT_FALSE(memo->WriteFailed());
  }
  auto memo = OpenMemo(path, tvDBase4, smSharedOpen);
  EXPECT_EQ(ReadValue(*memo, 1), "kept");
  EXPECT_EQ(ReadValue(*memo, 2), "after");
  EXPECT_EQ(memo->GetNextFreeBlock(), 3);
}

std::string ProcessValue(int process, int index) {
  // The value depends only on its two numbers, so the parent can build it again without the child
  // passing it on. The pattern is 0 to 1299 bytes long, which makes the values take one to three
  // blocks and gives appends of mixed lengths.
  return "process " + std::to_string(process) + " value " + std::to_string(index) + " " +
         Pattern(static_cast<size_t>((index * 97 + process * 31) % 1300), 'a');
}

// Appends `count` values and writes "index block" lines to results; true on success.
bool AppendFromProcess(const std::string& path, int process, int count,
                       const std::string& results) {
  // This runs in a forked child. An exception that got out would unwind into the copied test
  // framework, so every failure becomes false and then a nonzero exit status.
  try {
    auto memo = OpenMemo(path, tvDBase4, smSharedOpen);
    std::ofstream out(results);
    for (int i = 0; i < count; ++i)
      out << i << ' ' << WriteValue(*memo, ProcessValue(process, i)) << '\n';
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

TEST(MemoShared, ProcessesAppendAtTheSameTime) {
  constexpr int kProcesses = 4;
  constexpr int kValues = 40;
  TempDir dir;
  const std::string path = CreateEmptyMemo(dir, tvDBase4);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit skips the destructors and exit handlers copied from the parent. A normal return
      // would let the child's TempDir delete the directory that the other processes still use. The
      // results file is complete by now, since its stream was closed when AppendFromProcess
      // returned.
      _exit(AppendFromProcess(path, p, kValues, dir.File("results" + std::to_string(p))) ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  auto memo = OpenMemo(path, tvDBase4, smSharedOpen);
  std::map<int, int> extents;  // first block -> blocks
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(dir.File("results" + std::to_string(p)));
    int index = 0, block = 0, lines = 0;
    while (in >> index >> block) {
      const std::string value = ProcessValue(p, index);
      EXPECT_EQ(ReadValue(*memo, block), value);
      // Rounds up to whole blocks with the 8-byte header included: 504 bytes of value give 1
      // block, 505 give 2.
      extents[block] = static_cast<int>((8 + value.size() + 511) / 512);
      ++lines;
    }
    EXPECT_EQ(lines, kValues);
  }
  // The map is keyed by first block, so two values given the same block would collapse into one
  // entry and leave fewer than 4 * 40 = 160.
  ASSERT_EQ(extents.size(), static_cast<size_t>(kProcesses * kValues));
  int expected_next = 1;
  // The map yields blocks in rising order, so each value must start exactly where the one before
  // it ended. This finds overlaps as well as gaps, and the end of the last value has to match the
  // count in the header.
  for (const auto& [block, blocks] : extents) {
    EXPECT_EQ(block, expected_next);
    expected_next = block + blocks;
  }
  EXPECT_EQ(memo->GetNextFreeBlock(), expected_next);
}

// --- tables made by other tools ---

struct TableMemos {
  TTableVersion version = tvUnknown;
  std::string memo_path;                 // "" when the table has no memo file beside it
  // Follows the order of the records in the table. A block of 0 means the field has no value.
  std::vector<std::vector<int>> blocks;  // per record, the block of each memo field
};

TTableVersion TableVersionOf(uint8_t version_byte, uint8_t language_id) {
  // The low three bits give the family and the higher ones are ignored: 0x83 and 0x8B both give 3,
  // and the language byte then decides between dBase III and IV. 0x30 and 0x31 would give 0 and 1,
  // so they are tested as whole bytes.
  const int low = version_byte & 7;
  if (low == 2 || low == 5 || version_byte == 0x30 || version_byte == 0x31) return tvFoxPro;
  if (low == 3) return language_id == 0 ? tvDBase3 : tvDBase4;
  if (low == 4) return tvDBase7;
  return tvUnknown;
}

// The memo file beside a table, its extension matched in any case.
std::string FindMemoFile(const std::string& table_path, TTableVersion version) {
  const fs::path table(table_path);
  // The extension follows the version: .fpt for FoxPro and .dbt for the others. The search goes
  // through the directory because sample files come with names in upper, lower or mixed case,
  // which a plain lookup misses on a case-sensitive file system.
  const std::string wanted = table.stem().string() + (version == tvFoxPro ? ".fpt" : ".dbt");
  for (const auto& entry : fs::directory_iterator(table.parent_path())) {
    if (strcasecmp(entry.path().filename().c_str(), wanted.c_str()) == 0) return entry.path();
  }
  return "";
}

// Reads the memo block numbers of every M and G field straight from the table bytes.
TableMemos ReadTableMemos(const std::string& table_path) {
  const std::string bytes = ReadFile(table_path);
  TableMemos table;
  // A file too short for a table header gives version tvUnknown, no path and no records, which
  // callers take as nothing to read.
  if (bytes.size() < 32) return table;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  table.version = TableVersionOf(data[0], data[29]);
  if (table.version == tvUnknown) return table;
  table.memo_path = FindMemoFile(table_path, table.version);
  const bool level7 = table.version == tvDBase7;
  // dBase 7 describes its fields in 48-byte entries from byte 68, with the type at 32 and the
  // length at 33. The older levels use 32-byte entries from byte 32, with type and length at 11
  // and 16.
  const size_t step = level7 ? 48 : 32;
  struct MemoField {
    int offset, length;
  };
  std::vector<MemoField> fields;
  // Byte 0 of each record is the deletion mark, so the first field starts at 1.
  int offset = 1;
  // The list ends at a 0x0D byte. The size check comes first, so a damaged table without that byte
  // ends the loop before anything beyond the file is read.
  for (size_t at = level7 ? 68 : 32; at + step <= bytes.size() && data[at] != 0x0D; at += step) {
    const char type = static_cast<char>(data[at + (level7 ? 32 : 11)]);
    int length = data[at + (level7 ? 33 : 16)];
    // Character fields use the next byte as the high part of their length: 44 with a 1 behind it
    // means 300. Without this, the offset of each field after a long one would be wrong.
    if (type == 'C') length += 256 * data[at + (level7 ? 34 : 17)];
    if (type == 'M' || type == 'G') fields.push_back({offset, length});
    offset += length;
  }
  const size_t header = GetWordLE(data + 8), record_size = GetWordLE(data + 10);
  const size_t count = GetInt32LE(data + 4);
  // Damaged tables declare fields beyond their records: those hold no reference.
  std::erase_if(fields, [&](const MemoField& field) {
    return static_cast<size_t>(field.offset + field.length) > record_size;
  });
  // The count in the header may promise more records than the file holds, so a record is read only
  // if it fits as a whole. A record size of 0 would always fit, hence the separate test.
  for (size_t r = 0; record_size > 0 && r < count && header + (r + 1) * record_size <= bytes.size();
       ++r) {
    std::vector<int> blocks;
    for (const MemoField& field : fields) {
      const uint8_t* p = data + header + r * record_size + field.offset;
      // Four-byte fields hold the block as a binary number, the others as digits. atoi skips
      // leading blanks and gives 0 for a field of blanks only, which is the same as no value.
      if (field.length == 4) {
        blocks.push_back(static_cast<int>(GetInt32LE(p)));
      } else {
        blocks.push_back(std::atoi(
            std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(field.length))
                .c_str()));
      }
    }
    table.blocks.push_back(blocks);
  }
  return table;
}

// One line per record, each memo value in hex, as the peers' dump scripts print them.
std::vector<std::string> DumpMemos(const std::string& table_path) {
  const TableMemos table = ReadTableMemos(table_path);
  auto memo = OpenMemo(table.memo_path, table.version, smReadOnly);
  std::vector<std::string> lines;
  for (const std::vector<int>& blocks : table.blocks) {
    std::string line;
    for (size_t f = 0; f < blocks.size(); ++f) {
      // Values are parted by one space even when a value is empty, so the number of fields can
      // still be seen in the line. The format must match the dump scripts byte for byte.
      if (f > 0) line += ' ';
      line += Hex(ReadValue(*memo, blocks[f]));
    }
    lines.push_back(line);
  }
  return lines;
}

std::string DataDir() {
  return std::string(TENSIMAR_TEST_DATA_DIR) + "/memo";
}

struct Peer {
  const char* name;
  const char* probe;    // a command that succeeds when the tool is installed
  const char* command;  // runs the dump script that follows it
  const char* script;
};

// The probe and the command name the same interpreter by its full path. Another Python found first
// in the search path might lack the module although the probe succeeded.
const Peer kPython{"python3-dbf", "/usr/bin/python3 -c 'import dbf' >/dev/null 2>&1",
                   "/usr/bin/python3", "dump_memos.py"};
const Peer kPerl{"Perl XBase", "perl -MXBase -e 1 >/dev/null 2>&1", "perl", "dump_memos.pl"};

bool PeerInstalled(const Peer& peer) {
  return std::system(peer.probe) == 0;
}

// The peer's dump of a table's memos, one line per record.
std::vector<std::string> PeerDump(const Peer& peer, const std::string& table_path) {
  // Error output is thrown away, so a script that fails shows up only as missing lines. The single
  // quotes keep paths with spaces whole.
  const std::string command = std::string(peer.command) + " '" + DataDir() + "/" + peer.script +
                              "' '" + table_path + "' 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string output;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    output.append(chunk, n);
  pclose(pipe);
  std::istringstream in(output);
  // Empty lines are kept, because a record whose only memo is empty prints one. Dropping them
  // would shift all later records against the expected list.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The values that make_python.py and make_perl.pl store, in record order.
const std::vector<std::string> kPeerValues = {"Hello memo", std::string(510, 'x'),
                                              "",           "Line one\r\nLine two \xE9",
                                              Pattern(700), std::string(504, 'y')};

struct PeerTableCase {
  const char* table;      // under tests/data/memo
  TTableVersion version;  // the memo form the peer wrote
  const Peer* peer;       // the tool that made it
};

class MemoPeerTableTest : public testing::TestWithParam<PeerTableCase> {};

TEST_P(MemoPeerTableTest, ReadsTheValuesThePeerStored) {
  // Only the path and the block numbers are taken from this result. The memo is opened with the
  // version given by the case, not the one guessed from the table header.
  const TableMemos table = ReadTableMemos(DataDir() + "/" + GetParam().table);
  ASSERT_FALSE(table.memo_path.empty());
  ASSERT_EQ(table.blocks.size(), kPeerValues.size());
  auto memo = OpenMemo(table.memo_path, GetParam().version, smReadOnly);
  for (size_t r = 0; r < kPeerValues.size(); ++r) {
    EXPECT_EQ(ReadValue(*memo, table.blocks[r][0]), kPeerValues[r]) << "record " << r + 1;
  }
}

// Points record `record` (from 0) of a copied table at a memo block, as our table
// engine writes the reference: ten zero-padded digits, or 4 bytes for FoxPro.
void SetMemoReference(const std::string& table_path, TTableVersion version, size_t record,
                      int block) {
  std::string bytes = ReadFile(table_path);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The memo field follows the deletion mark and the three-character ID, hence 1 + 3 = 4 bytes
  // into the record. This holds only for the peer tables made for these tests.
  const size_t at = GetWordLE(data + 8) + record * GetWordLE(data + 10) + 4;  // after ID N(3)
  if (version == tvFoxPro) {
    // The reference in the table is stored low byte first, although the numbers inside a FoxPro
    // memo file are stored high byte first.
    bytes.replace(at, 4, LE32(static_cast<uint32_t>(block)));
  } else {
    // Ten digits and the closing zero that snprintf adds; only the ten digits go into the record.
    char digits[11];
    std::snprintf(digits, sizeof digits, "%010d", block);
    bytes.replace(at, 10, digits);
  }
  WriteFile(table_path, bytes);
}

TEST_P(MemoPeerTableTest, PeerReadsTheValuesWeWrote) {
  const PeerTableCase& c = GetParam();
  if (!PeerInstalled(*c.peer)) SKIP_UNLESS_REQUIRED() << c.peer->name << " is not installed";
  TempDir dir;
  const std::string table_path = dir.File(c.table);
  fs::copy_file(DataDir() + "/" + c.table, table_path);
  const TableMemos table = ReadTableMemos(DataDir() + "/" + c.table);
  // The copy keeps the memo file's own name, so that the peer finds it beside the copied table.
  // The test data itself is never written to.
  const std::string memo_path = dir.File(fs::path(table.memo_path).filename());
  fs::copy_file(table.memo_path, memo_path);

  std::vector<std::string> values = kPeerValues;
  {
    auto memo = OpenMemo(memo_path, c.version, smExclusiveOpen);
    // Two values rewritten in their old blocks, one appended at the end.
    values[0] = "Rewritten";
    // 10 and 504 are the lengths of the values the peer stored in these records. WriteMemo needs
    // them to know how many blocks it may reuse, and both new values are shorter, so they must
    // stay in place.
    EXPECT_EQ(WriteValue(*memo, values[0], table.blocks[0][0], 10), table.blocks[0][0]);
    values[5] = "first line\r\nsecond line\r\n";
    EXPECT_EQ(WriteValue(*memo, values[5], table.blocks[5][0], 504), table.blocks[5][0]);
    values[2] = Pattern(3000, 'a');
    // Record 2 held an empty value and so has no block to reuse. The new value is appended, and
    // the table copy must be pointed at its block or the peer would still read nothing.
    SetMemoReference(table_path, c.version, 2, WriteValue(*memo, values[2]));
  }
  std::vector<std::string> expected;
  for (const std::string& value : values)
    expected.push_back(Hex(value));
  // The memo file was closed at the end of the scope above, so the peer reads the finished file.
  // Records that were not rewritten are compared as well, which shows that their blocks were left
  // alone.
  EXPECT_EQ(PeerDump(*c.peer, table_path), expected);
}

INSTANTIATE_TEST_SUITE_P(Peers, MemoPeerTableTest,
                         testing::Values(PeerTableCase{"py_db3.dbf", tvDBase3, &kPython},
                                         PeerTableCase{"py_vfp.dbf", tvFoxPro, &kPython},
                                         PeerTableCase{"xb_db3.dbf", tvDBase3, &kPerl},
                                         PeerTableCase{"xb_db4.dbf", tvDBase4, &kPerl}),
                         [](const testing::TestParamInfo<PeerTableCase>& info) {
                           return fs::path(info.param.table).stem().string();
                         });

// --- ../shared/fixtures ---

std::string FixturesDir() {
  return TENSIMAR_FIXTURES_DIR;
}

bool HaveFixtures() {
  return fs::is_directory(FixturesDir());
}

const char* const kNoFixtures = "no sample files: ../shared/fixtures does not exist";

struct FixtureCase {
  const char* table;  // under ../shared/fixtures
  const Peer* peer;   // a tool that reads the table's memos as their maker stored them
};

class MemoFixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(MemoFixtureTest, ReadsWhatThePeerReads) {
  if (!HaveFixtures()) SKIP_UNLESS_REQUIRED() << kNoFixtures;
  const FixtureCase& c = GetParam();
  if (!PeerInstalled(*c.peer)) SKIP_UNLESS_REQUIRED() << c.peer->name << " is not installed";
  const std::string table_path = FixturesDir() + "/" + c.table;
  const std::vector<std::string> peer = PeerDump(*c.peer, table_path);
  // An empty dump means the peer's script failed, not that the table is empty, so the comparison
  // below would say nothing useful.
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(DumpMemos(table_path), peer);
}

std::string FixtureName(const testing::TestParamInfo<FixtureCase>& info) {
  std::string name;
  for (char ch : std::string(info.param.table))
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MemoFixtureTest,
    testing::Values(
        FixtureCase{"DBD-XBase/t/test.dbf", &kPerl}, FixtureCase{"DBD-XBase/t/afox5.dbf", &kPerl},
        FixtureCase{"DBFFile/test/fixtures/vfp9_30_memo.dbf", &kPython},
        FixtureCase{"DBFFile/test/fixtures/vfp9_memo_bs1.dbf", &kPython},
        FixtureCase{"NDbfReaderEx/NDbfReaderEx_Test/BDE_TEST_3_512.dbf", &kPerl},
        FixtureCase{"NDbfReaderEx/NDbfReaderEx_Test/BDE_TEST_4_64.dbf", &kPerl},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/clipper5/types/MEMOTEST.DBF", &kPerl},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/dbase3plus/cars/cars.dbf", &kPython},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/dbase3plus/fileExceptions/PNTRERR.DBF",
                    &kPerl},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/dbase4/types/MEMOTEST.DBF", &kPerl},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/dbase5/cars/cars.DBF", &kPerl},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/foxpro26/foxprospecial/FPROALL.DBF",
                    &kPython},
        FixtureCase{"dbf-jdbc-driver/src/test/resources/russian_foxpro/rus.dbf", &kPerl},
        FixtureCase{"dbfread/tests/cases/memotest.dbf", &kPerl},
        FixtureCase{"infused-dbf/spec/fixtures/dbase_30.dbf", &kPython},
        FixtureCase{"infused-dbf/spec/fixtures/dbase_83.dbf", &kPerl},
        FixtureCase{"infused-dbf/spec/fixtures/dbase_8b.dbf", &kPerl},
        FixtureCase{"infused-dbf/spec/fixtures/foxprodb/calls.dbf", &kPerl},
        FixtureCase{"php-xbase/tests/Resources/foxpro/vfp.dbf", &kPerl},
        FixtureCase{"xBaseJ/VFP9-test-files/test-data-with-memo.dbf", &kPython},
        FixtureCase{"xBaseJ/testfiles/class.dbf", &kPython}),
    FixtureName);

// The BDE made these tables from BDE_TestData.sql at levels 3, 4 and 7 with memo
// blocks of 64 to 2048 bytes; every one holds the same four values.
TEST(MemoFixtures, BdeTablesHoldTheirInsertedValues) {
  if (!HaveFixtures()) SKIP_UNLESS_REQUIRED() << kNoFixtures;
  const std::string folder = FixturesDir() + "/NDbfReaderEx/NDbfReaderEx_Test/";
  std::vector<std::string> first;
  for (const char* name : {"BDE_TEST_3_512", "BDE_TEST_4_512", "BDE_TEST_4_64", "BDE_TEST_7_64",
                           "BDE_TEST_7_1024", "BDE_TEST_7_2048"}) {
    SCOPED_TRACE(name);
    const TableMemos table = ReadTableMemos(folder + name + ".dbf");
    ASSERT_EQ(table.blocks.size(), 4u);
    auto memo = OpenMemo(table.memo_path, table.version, smReadOnly);
    std::vector<std::string> values;
    for (const std::vector<int>& blocks : table.blocks)
      values.push_back(ReadValue(*memo, blocks[0]));
    EXPECT_EQ(values[0], ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>");
    EXPECT_EQ(values[1].substr(0, 3), ">\r\n");
    // Guards the next line: for a shorter value, size() - 20 would wrap round to a huge number and
    // substr would throw.
    ASSERT_GE(values[1].size(), 20u);
    EXPECT_EQ(values[1].substr(values[1].size() - 20), "bbBBBbbBBBBbbBBBBBB>");
    EXPECT_EQ(values[2], "");
    EXPECT_EQ(values[3], "");
    // The first table sets the values and each later one is compared with them in full. This
    // covers the middle of the second value, of which the checks above see only the two ends.
    if (first.empty()) first = values;
    EXPECT_EQ(values, first);
  }
}

// Every memo reference of every sample table reads, or reports damage clearly.
TEST(MemoFixtures, EveryMemoReadsOrReportsDamage) {
  if (!HaveFixtures()) SKIP_UNLESS_REQUIRED() << kNoFixtures;
  int tables = 0, values = 0;
  for (const auto& entry : fs::recursive_directory_iterator(FixturesDir())) {
    if (strcasecmp(entry.path().extension().c_str(), ".dbf") != 0) continue;
    const TableMemos table = ReadTableMemos(entry.path());
    // Leaves out tables without a memo file, records or memo fields, as there is no reference in
    // them to follow.
    if (table.memo_path.empty() || table.blocks.empty() || table.blocks[0].empty()) continue;
    SCOPED_TRACE(entry.path().string());
    ++tables;
    auto memo = OpenMemo(table.memo_path, table.version, smReadOnly);
    for (const std::vector<int>& blocks : table.blocks) {
      for (int block : blocks) {
        platform::MemoryStream stream;
        const std::string error = DbfErrorOf([&] { memo->ReadMemo(block, stream); });
        if (!error.empty()) {
          // Running beyond the file is the only damage accepted here. Any other EDbfError text
          // fails the comparison, and other exceptions end the test.
          EXPECT_EQ(error, RunsBeyondMessage(table.memo_path, block));
        }
        // No value can be longer than the file that holds it. A larger stream would mean that a
        // damaged length was believed.
        EXPECT_LE(stream.Size(), static_cast<int64_t>(fs::file_size(table.memo_path)));
        ++values;
      }
    }
  }
  // Without these two checks the test would pass on a folder where it found nothing to read.
  EXPECT_GT(tables, 0);
  EXPECT_GT(values, 0);
}

}  // namespace
}  // namespace dbf

namespace dbf {
namespace {

// The next free block as the file holds it.
int NextFreeInFile(const std::string& path, TTableVersion version) {
  // Reads the file anew and does not ask the memo object, whose count in memory may be ahead of or
  // behind what another process would see.
  const std::string bytes = ReadFile(path);
  return static_cast<int>(version == tvFoxPro ? GetInt32BE(bytes.data())
                                              : GetInt32LE(bytes.data()));
}

// A value's blocks are counted in the file before WriteMemo returns, so that a
// record written next, and killed before any close, never refers to blocks the next
// append takes; exclusive opens count ahead, and their close the exact count.
TEST(MemoCounting, AnAppendedValueIsCountedInTheFileBeforeARecordRefersToIt) {
  struct Case {
    TTableVersion version;
    TStorageMode mode;
    size_t size;  // values of size, size + 1, ...: one block, or several
  };
  const Case cases[] = {
      {tvDBase4, smExclusiveOpen, 30},  {tvDBase4, smExclusiveOpen, 1400},
      {tvDBase3, smExclusiveOpen, 600}, {tvFoxPro, smExclusiveOpen, 30},
      {tvDBase4, smSharedOpen, 30},     {tvFoxPro, smSharedOpen, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(VersionName(c.version)) + ", values of " + std::to_string(c.size) +
                 (c.mode == smSharedOpen ? " bytes, shared" : " bytes, exclusive"));
    TempDir dir;
    const std::string path = CreateEmptyMemo(dir, c.version);
    // The bytes stored beside the text: two end marks for dBase III, an 8-byte header for the
    // other forms.
    const int framing = c.version == tvDBase3 ? 2 : 8;
    int end = 0;
    {
      auto memo = OpenMemo(path, c.version, c.mode);
      for (size_t i = 0; i < 100; ++i) {
        const std::string value = Pattern(c.size + i);
        const int block = WriteValue(*memo, value);
        // The first block after this value. A value of 1400 bytes in dBase IV needs 1408, rounded
        // up to 3 blocks, so from block 1 it ends at 4.
        end = block + static_cast<int>((value.size() + framing + 511) / 512);
        // At least, not exactly: an exclusive open may have counted blocks that no value uses yet.
        // A smaller number would let the next append take blocks that a record already refers to.
        ASSERT_GE(NextFreeInFile(path, c.version), end) << "value " << i;
      }
      EXPECT_EQ(memo->GetNextFreeBlock(), end);
    }
    // Closing must bring the count in the file back to the exact end. Blocks counted ahead and
    // left so would become a gap, and the append below would not land on `end`.
    EXPECT_EQ(NextFreeInFile(path, c.version), end);
    auto memo = OpenMemo(path, c.version, smSharedOpen);
    EXPECT_EQ(WriteValue(*memo, "next"), end);
    EXPECT_EQ(ReadValue(*memo, end), "next");
  }
}

}  // namespace
}  // namespace dbf
