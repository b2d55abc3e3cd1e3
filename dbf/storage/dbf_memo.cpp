// Memo files: reading and writing the values of memo fields in .dbt and .fpt files.
//
// Values are moved in transfers of up to 64 KiB rather than block by block, so that
// files with tiny blocks (FoxPro allows a block length of 1, smaller than a value's
// 8-byte header) read and write the same bytes as files with 512-byte blocks.
// Every read is bounded by the file: a length header that promises more than the
// file holds is reported as damage, and a dBase III value without its terminator
// ends with the file (in a file of the other forms that too is damage).

#include "dbf/storage/dbf_memo.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/exception.h"

namespace dbf {

namespace {

constexpr int kMemoHeaderSize = 512;
// dBase III's only block length, and what FoxPro files without one get.
constexpr int kDefaultBlockLength = 512;
constexpr int kBlockHeaderSize = 8;  // dBase IV and FoxPro value header
constexpr int kTransferSize = 64 * 1024;
constexpr uint8_t kTerminator = 0x1A;

// %s: the memo file name.
constexpr char MsgMemoNotOpen[] = "Cannot write memo: memo file \"%s\" is missing or not open.";
// %s: the memo file name, %d: the block number.
constexpr char MsgMemoRunsBeyondFile[] =
    "Memo file \"%s\" is damaged: the memo at block %d runs beyond the end of the file.";
// %s: the memo file name.
constexpr char MsgMemoNextFreeDamaged[] =
    "Memo file \"%s\" is damaged: its next free block is out of range.";

int64_t CeilDiv(int64_t value, int64_t divisor) {
  return (value + divisor - 1) / divisor;
}

// The first block that lies wholly after the 512-byte header; with block lengths
// that do not divide 512 it is rounded up, so that no value shares bytes with the
// header (which is always written whole).
int FirstDataBlock(int block_length) {
  if (block_length <= 0 || block_length >= kMemoHeaderSize) return 1;
  return static_cast<int>(CeilDiv(kMemoHeaderSize, block_length));
}

// The position of the first 1A followed by 1A or 00 within count bytes, or -1.
int FindTerminator(const uint8_t* data, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    const auto* hit = static_cast<const uint8_t*>(
        std::memchr(data + i, kTerminator, static_cast<size_t>(count - 1 - i)));
    if (hit == nullptr) return -1;
    i = static_cast<int>(hit - data);
    if (data[i + 1] == kTerminator || data[i + 1] == 0) return i;
  }
  return -1;
}

void ClearStream(platform::Stream& stream) {
  stream.SetSize(0);
  stream.Seek(0);
}

}  // namespace

// --- TMemoFile ---

TMemoFile::TMemoFile(TDbfFile* dbf_file) : FDbfFile(dbf_file), FBuffer(kBlockHeaderSize + 2, 0) {}

TMemoFile::~TMemoFile() {
  CloseMemo();
}

void TMemoFile::OpenMemo() {
  if (FOpened) return;
  SetRecordsAfterHeader(false);
  OpenFile();
  // A header of this size left from an earlier open would not be read again.
  if (HeaderSize() == kMemoHeaderSize) {
    ReadHeader();
  } else {
    SetHeaderSize(kMemoHeaderSize);
  }
  MarkDBase3Header();
  SetLockOutsideData(false);
  if (IsCreateMode()) InitNewHeader();
  SetRecordSize(GetBlockLength());
  if (RecordSize() == 0 && FTableVersion == tvFoxPro) {
    SetBlockLength(kDefaultBlockLength);
    SetRecordSize(kDefaultBlockLength);
    WriteHeader();
  }
  FBuffer.assign(static_cast<size_t>(std::max(RecordSize(), kBlockHeaderSize)) + 2, 0);
  FCountedOnDisk = 0;
  FOpened = true;
}

// Another open may change the file until this one opens it again (an exclusive
// switch closes it): what this open counted on disk no longer holds.
void TMemoFile::CloseFile() {
  FCountedOnDisk = 0;
  TPagedFile::CloseFile();
}

void TMemoFile::CloseMemo() {
  if (!FOpened) return;
  CloseFile();
  FBuffer.assign(kBlockHeaderSize + 2, 0);
  FOpened = false;
}

void TMemoFile::InitNewHeader() {
  // dBase III readers assume 512-byte blocks whatever the header says; a new file
  // asked for no particular length gets them too rather than a length of 0, which
  // other readers misread.
  const bool default_length = FTableVersion == tvDBase3 || FRequestedBlockLength <= 0;
  SetBlockLength(default_length ? kDefaultBlockLength : FRequestedBlockLength);
  SetNextFreeBlock(FirstDataBlock(GetBlockLength()));
  WriteHeader();
}

// The version byte goes to the file with the next header write only.
void TMemoFile::MarkDBase3Header() {
  if (FTableVersion == tvDBase3 && HasMemoHeader()) Header()[16] = 3;
}

bool TMemoFile::HasMemoHeader() const {
  return HeaderSize() >= kMemoHeaderSize;
}

// --- reading ---

void TMemoFile::ReadMemo(int block, platform::Stream& stream) {
  ClearStream(stream);
  if (block <= 0 || RecordSize() <= 0) return;
  const int first = static_cast<int>(FBuffer.size()) - 2;
  const int read = ReadAt(FBuffer.data(), first, PageOffset(block));
  if (read <= 0) return;
  std::fill(FBuffer.begin() + read, FBuffer.end(), 0);
  const int64_t length = GetDataLength();
  if (length != -1) {
    ReadLengthForm(block, read, length, stream);
  } else {
    ReadTerminatedForm(block, read, stream);
  }
  stream.Seek(0);
}

void TMemoFile::ReadLengthForm(int block, int read, int64_t length, platform::Stream& stream) {
  const int64_t start = PageOffset(block) + kBlockHeaderSize;
  // The file ends inside the block header, or before the value's last byte.
  if (read < kBlockHeaderSize) RaiseDamaged(block);
  const int64_t in_buffer = std::min<int64_t>(read - kBlockHeaderSize, length);
  if (length > in_buffer && length > Stream()->Size() - start) RaiseDamaged(block);
  stream.Write(FBuffer.data() + kBlockHeaderSize, in_buffer);
  std::vector<uint8_t> chunk;
  for (int64_t done = in_buffer; done < length;) {
    const int wanted = static_cast<int>(std::min<int64_t>(length - done, kTransferSize));
    chunk.resize(static_cast<size_t>(wanted));
    const int got = ReadAt(chunk.data(), wanted, start + done);
    if (got <= 0) {
      ClearStream(stream);
      RaiseDamaged(block);
    }
    stream.Write(chunk.data(), got);
    done += got;
  }
}

// At the end of the file a dBase III value ends too. Files of the other forms hold no
// terminators: a block without a value header there is a reference into the middle
// of some value, or into another table's file, and reading it to the end for every
// record would never stop in time. That damage is found before anything is kept, so
// that a file of gigabytes (a sparse one) is never held in memory for it.
void TMemoFile::ReadTerminatedForm(int block, int read, platform::Stream& stream) {
  if (FTableVersion != tvDBase3 && !CopyTerminatedForm(block, read, nullptr)) RaiseDamaged(block);
  CopyTerminatedForm(block, read, &stream);
}

// The value runs to the first 1A 1A or 1A 00, which may straddle two reads; a 1A
// that ends one read is held back until the next read tells what it is. Copies it to
// stream (when given); false when the file ends first.
bool TMemoFile::CopyTerminatedForm(int block, int read, platform::Stream* stream) {
  const auto write = [stream](const uint8_t* bytes, int count) {
    if (stream != nullptr) stream->Write(bytes, count);
  };
  const uint8_t* data = FBuffer.data();
  int count = read;
  int64_t offset = PageOffset(block) + read;
  std::vector<uint8_t> chunk;
  bool held_back = false;
  for (;;) {
    if (held_back) {
      if (data[0] == kTerminator || data[0] == 0) return true;
      write(&kTerminator, 1);
      held_back = false;
    }
    const int end = FindTerminator(data, count);
    if (end >= 0) {
      write(data, end);
      return true;
    }
    held_back = data[count - 1] == kTerminator;
    write(data, held_back ? count - 1 : count);
    chunk.resize(kTransferSize);
    count = ReadAt(chunk.data(), kTransferSize, offset);
    // A held-back 1A ends with the file too.
    if (count <= 0) return false;
    offset += count;
    data = chunk.data();
  }
}

void TMemoFile::RaiseDamaged(int block) const {
  throw EDbfError(platform::Format(MsgMemoRunsBeyondFile, FileName().c_str(), block));
}

// --- writing ---

int TMemoFile::ValueHeaderSize() const {
  return FTableVersion == tvDBase3 ? 0 : kBlockHeaderSize;
}

int TMemoFile::TerminatorSize() const {
  return FTableVersion == tvDBase3 ? 2 : 0;
}

void TMemoFile::FillValueHeader(uint8_t* destination, int64_t size) const {
  if (FTableVersion == tvFoxPro) {
    PutInt32BE(destination, 1);
    PutInt32BE(destination + 4, static_cast<uint32_t>(size));
  } else {
    const uint8_t mark[4] = {0xFF, 0xFF, 0x08, 0x00};
    std::memcpy(destination, mark, sizeof mark);
    PutInt32LE(destination + 4, static_cast<uint32_t>(size + kBlockHeaderSize));
  }
}

void TMemoFile::WriteMemo(int& block, int old_size, platform::Stream& stream) {
  const int64_t size = stream.Size();
  if (size <= 0) {
    block = 0;
    return;
  }
  const int length = RecordSize();
  if (length <= 0) throw EDbfError(platform::Format(MsgMemoNotOpen, FileName().c_str()));
  const int64_t needed = CeilDiv(ValueHeaderSize() + size + TerminatorSize(), length);
  const int64_t held = old_size > 0 ? CeilDiv(old_size, length) : 0;
  // A block number inside the header holds no old value to write over.
  if (block >= FirstDataBlock(length) && held >= needed) {
    WriteBlocks(block, needed, stream);
    return;
  }
  WaitForPageLock(0);
  try {
    const int first = AppendBlock(static_cast<int>(std::min<int64_t>(needed, INT_MAX)));
    WriteBlocks(first, needed, stream);
    CountBlocks(static_cast<int>(first + needed));
    block = first;
  } catch (...) {
    ReleasePageLock(0);
    throw;
  }
  ReleasePageLock(0);
}

// Where an appended value of `blocks_needed` blocks starts; the memo header lock is
// held. In shared access another open may have appended since the header was read.
int TMemoFile::AppendBlock(int blocks_needed) {
  if (SharedAccess()) {
    ReadHeader();
    MarkDBase3Header();
  }
  const int next = GetNextFreeBlock();
  // Counting ahead leaves the next free block at most a transfer past the end of the
  // file; one further out is damage, and appending there would grow the file by the gap.
  const int64_t past_end = int64_t{RecordCount()} + 2 * kTransferSize / RecordSize();
  if (next < 0 || next > INT_MAX - blocks_needed || next > past_end) {
    throw EDbfError(platform::Format(MsgMemoNextFreeDamaged, FileName().c_str()));
  }
  return std::max(next, FirstDataBlock(RecordSize()));
}

// Makes next the next free block, on disk before the caller's record can refer to
// the blocks below it (a value's blocks are counted before they are used). Shared,
// the header goes to the file at once. Exclusive, the file is told of blocks ahead
// of the values, a transfer's worth at a time, so that an import does not write
// the header with every value; the close writes the exact count. A kill in between
// leaves the blocks counted but unused, which costs room and loses nothing.
void TMemoFile::CountBlocks(int next) {
  SetNextFreeBlock(next);
  if (SharedAccess() || next <= FCountedOnDisk) {
    WriteHeader();
    return;
  }
  const int ahead = std::max(1, kTransferSize / RecordSize());
  const int counted = next > INT_MAX - ahead ? next : next + ahead;
  SetNextFreeBlock(counted);
  WriteHeader();
  FlushHeader();
  FCountedOnDisk = counted;
  SetNextFreeBlock(next);
  WriteHeader();
}

// Writes the stream as `blocks` blocks from `block` on: the value header, the
// bytes, the dBase III terminator and spaces to the end of the last block.
void TMemoFile::WriteBlocks(int block, int64_t blocks, platform::Stream& stream) {
  const int length = RecordSize();
  const int64_t total = blocks * length;
  const int64_t size = stream.Size();
  const int header = ValueHeaderSize();
  const int64_t chunk_size =
      std::min<int64_t>(total, std::max(1, kTransferSize / length) * int64_t{length});
  std::vector<uint8_t> chunk(static_cast<size_t>(chunk_size));
  int terminators = TerminatorSize();
  int64_t copied = 0;
  const int64_t start = PageOffset(block);
  stream.Seek(0);
  for (int64_t written = 0; written < total;) {
    const int count = static_cast<int>(std::min(chunk_size, total - written));
    std::fill(chunk.begin(), chunk.begin() + count, ' ');
    int at = 0;
    if (written == 0 && header > 0) {
      FillValueHeader(chunk.data(), size);
      at = header;
    }
    const int take = static_cast<int>(std::min<int64_t>(count - at, size - copied));
    if (take > 0) {
      stream.Read(chunk.data() + at, take);
      at += take;
      copied += take;
    }
    for (; at < count && copied == size && terminators > 0; --terminators) {
      chunk[static_cast<size_t>(at++)] = kTerminator;
    }
    WriteAt(chunk.data(), count, start + written);
    written += count;
  }
}

// --- TDbaseMemoFile ---

// dBase III writers leave offset 20 zero: such a file, even beside a table that
// declares a language and so opens as dBase IV, has dBase III's 512-byte blocks.
int TDbaseMemoFile::GetBlockLength() {
  if (TableVersion() == tvDBase3) return kDefaultBlockLength;
  if (!HasMemoHeader()) return 0;
  const int stored = GetWordLE(Header() + 20);
  return stored != 0 ? stored : kDefaultBlockLength;
}

int64_t TDbaseMemoFile::GetDataLength() {
  const uint8_t* block = Buffer();
  if (block[0] != 0xFF || block[1] != 0xFF || block[2] != 0x08 || block[3] != 0x00) return -1;
  const int64_t stored = GetInt32LE(block + 4);
  return std::max<int64_t>(stored - kBlockHeaderSize, 0);
}

int TDbaseMemoFile::GetNextFreeBlock() {
  return HasMemoHeader() ? static_cast<int>(GetInt32LE(Header())) : 0;
}

void TDbaseMemoFile::SetNextFreeBlock(int block) {
  if (HasMemoHeader()) PutInt32LE(Header(), static_cast<uint32_t>(block));
}

void TDbaseMemoFile::SetBlockLength(int length) {
  if (HasMemoHeader()) PutWordLE(Header() + 20, static_cast<uint16_t>(length));
}

// --- TFoxProMemoFile ---

int TFoxProMemoFile::GetBlockLength() {
  return HasMemoHeader() ? GetWordBE(Header() + 6) : 0;
}

int64_t TFoxProMemoFile::GetDataLength() {
  return GetInt32BE(Buffer() + 4);
}

int TFoxProMemoFile::GetNextFreeBlock() {
  return HasMemoHeader() ? static_cast<int>(GetInt32BE(Header())) : 0;
}

void TFoxProMemoFile::SetNextFreeBlock(int block) {
  if (HasMemoHeader()) PutInt32BE(Header(), static_cast<uint32_t>(block));
}

void TFoxProMemoFile::SetBlockLength(int length) {
  if (!HasMemoHeader()) return;
  PutWordBE(Header() + 6, static_cast<uint16_t>(length));
}

// --- TNullMemoFile ---

void TNullMemoFile::SetHeaderOffset(int) {
  TMemoFile::SetHeaderOffset(0);
}

void TNullMemoFile::SetRecordSize(int) {
  TMemoFile::SetRecordSize(0);
}

void TNullMemoFile::SetHeaderSize(int) {
  TMemoFile::SetHeaderSize(0);
}

bool TNullMemoFile::LockRange(uint64_t, uint64_t, bool) {
  return true;
}

bool TNullMemoFile::UnlockRange(uint64_t, uint64_t) {
  return true;
}

void TNullMemoFile::CloseFile() {}

void TNullMemoFile::OpenFile() {}

int TNullMemoFile::ReadRecord(int, void*) {
  return 0;
}

void TNullMemoFile::WriteRecord(int, const void*) {}

void TNullMemoFile::WriteHeader() {}

int TNullMemoFile::GetBlockLength() {
  return 0;
}

int64_t TNullMemoFile::GetDataLength() {
  return 0;
}

int TNullMemoFile::GetNextFreeBlock() {
  return 0;
}

void TNullMemoFile::SetNextFreeBlock(int) {}

void TNullMemoFile::SetBlockLength(int) {}

}  // namespace dbf
