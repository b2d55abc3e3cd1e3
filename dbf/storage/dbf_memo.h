// Memo files: the long text and binary values of a table's M, B and G fields, kept
// beside the table in a .dbt (dBase) or .fpt (FoxPro) file. A memo file is a paged
// file of fixed-length blocks numbered from 0 at the start of the file; the first
// 512 bytes are the memo header, and the record holds only the number of the first
// block of its value.
//
// A value starts at the beginning of a block and fills consecutive blocks, in one of
// three forms: dBase IV (block header FF FF 08 00 and the length + 8, little-endian),
// FoxPro (type and length, big-endian) or dBase III (no header, ended by 1A 1A).
// Values that outgrow their blocks are appended at the next free block under the
// memo header lock (the real bytes of block 0); nothing reclaims the old blocks.
//
// Use: create with the owning table, set FileName, Mode, AutoCreate, TableVersion
// and RequestedBlockLength, then OpenMemo; ReadMemo and WriteMemo until CloseMemo.
// A TNullMemoFile stands in for a memo file that does not exist. One thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_pgfile.h"
#include "platform/file.h"

namespace dbf {

class TDbfFile;

class TMemoFile : public TPagedFile {
 public:
  // dbf_file: the owning table (not owned; may be null outside a table).
  explicit TMemoFile(TDbfFile* dbf_file);
  ~TMemoFile() override;

  // --- virtual operations added to TPagedFile's, in their fixed order ---

  // The block length the header gives (0 before OpenMemo read the header, but for
  // dBase III, whose blocks are always 512 bytes).
  virtual int GetBlockLength() = 0;
  // The length of the value whose first block is in the block buffer, or -1 when
  // that block has no length header (the dBase III form).
  virtual int64_t GetDataLength() = 0;
  virtual int GetNextFreeBlock() = 0;
  virtual void SetNextFreeBlock(int block) = 0;
  virtual void SetBlockLength(int length) = 0;

  // --- life ---

  TDbfFile* DbfFile() const { return FDbfFile; }
  // The table's variant; set before OpenMemo. dBase III chooses the dBase III value
  // form and 512-byte blocks.
  TTableVersion TableVersion() const { return FTableVersion; }
  void SetTableVersion(TTableVersion version) { FTableVersion = version; }
  // The block length a new memo file gets (the table passes 512 when it creates a
  // table, 0 when it opens one); dBase III files always get 512.
  int RequestedBlockLength() const { return FRequestedBlockLength; }
  void SetRequestedBlockLength(int length) { FRequestedBlockLength = length; }
  bool Opened() const { return FOpened; }

  // Opens the file in Mode (creating it as AutoCreate allows) and reads its header;
  // a new file gets its header written. Nothing when already open. Raises what
  // OpenFile raises; the object then stays closed.
  void OpenMemo();
  // Closes the file (the header is flushed). Nothing when closed.
  void CloseMemo();
  void CloseFile() override;

  // --- values ---

  // Replaces the stream's contents with the value whose first block is `block` and
  // leaves the stream at its start. Block 0 or below, a block beyond the file, or a
  // memo file that is missing or not open give an empty value. A value whose block
  // header or length runs beyond the end of the file raises EDbfError and leaves the
  // stream empty.
  void ReadMemo(int block, platform::Stream& stream);
  // Stores the whole stream and sets `block` to the number to put into the field
  // (0 for an empty stream, which writes nothing). The value is written over its old
  // blocks when it fits the blocks that `old_size` bytes held, otherwise appended at
  // the next free block under the memo header lock, which the file counts before
  // this returns (invariant 5 of dbf_updates.cpp). Raises EDbfError when a
  // non-empty value cannot be placed: the memo file is missing or not open (no
  // block length), or its next free block is damaged. A failed write sets
  // WriteFailed and raises nothing.
  void WriteMemo(int& block, int old_size, platform::Stream& stream);

 protected:
  // The block buffer: the first block of the value being read, with at least the
  // 8 bytes of a block header, and two zero bytes behind it.
  const uint8_t* Buffer() const { return FBuffer.data(); }
  // True once the memo header has been read (its accessors need all 512 bytes).
  bool HasMemoHeader() const;

 private:
  void InitNewHeader();
  void MarkDBase3Header();
  void ReadLengthForm(int block, int read, int64_t length, platform::Stream& stream);
  void ReadTerminatedForm(int block, int read, platform::Stream& stream);
  bool CopyTerminatedForm(int block, int read, platform::Stream* stream);
  int AppendBlock(int blocks_needed);
  void CountBlocks(int next);
  void WriteBlocks(int block, int64_t blocks, platform::Stream& stream);
  int ValueHeaderSize() const;
  int TerminatorSize() const;
  void FillValueHeader(uint8_t* destination, int64_t size) const;
  [[noreturn]] void RaiseDamaged(int block) const;

  TDbfFile* FDbfFile;
  TTableVersion FTableVersion = tvUnknown;
  int FRequestedBlockLength = 0;
  bool FOpened = false;
  std::vector<uint8_t> FBuffer;
  // Exclusive access: the next free block the file holds, counted ahead of the
  // values (0 when this open has not written it).
  int FCountedOnDisk = 0;
};

// The .dbt file of dBase III, dBase IV and dBase VII tables (little-endian header).
class TDbaseMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  // 512 for dBase III, else the 16-bit value at header offset 20, or 512 when that
  // holds 0 (a header written in the dBase III layout).
  int GetBlockLength() override;
  // FF FF 08 00 at the block's start: the 32-bit value at offset 4 minus 8 (0 when
  // that is below 8); otherwise -1.
  int64_t GetDataLength() override;
  int GetNextFreeBlock() override;
  void SetNextFreeBlock(int block) override;
  void SetBlockLength(int length) override;
};

// The .fpt file of FoxPro tables (big-endian header and block headers).
class TFoxProMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  int GetBlockLength() override;
  // The big-endian 32-bit value at offset 4; the type is not checked.
  int64_t GetDataLength() override;
  int GetNextFreeBlock() override;
  void SetNextFreeBlock(int block) override;
  void SetBlockLength(int length) override;
};

// Stands in for a memo file that does not exist: it opens nothing, every value reads
// as empty, and it has no header, records or locks. Writing a non-empty value
// raises EDbfError rather than losing it silently.
class TNullMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  void SetHeaderOffset(int offset) override;
  void SetRecordSize(int size) override;
  void SetHeaderSize(int size) override;
  bool LockRange(uint64_t offset, uint64_t length, bool wait) override;
  bool UnlockRange(uint64_t offset, uint64_t length) override;
  void CloseFile() override;
  void OpenFile() override;
  int ReadRecord(int record, void* buffer) override;
  void WriteRecord(int record, const void* buffer) override;
  void WriteHeader() override;

  int GetBlockLength() override;
  int64_t GetDataLength() override;
  int GetNextFreeBlock() override;
  void SetNextFreeBlock(int block) override;
  void SetBlockLength(int length) override;
};

}  // namespace dbf
