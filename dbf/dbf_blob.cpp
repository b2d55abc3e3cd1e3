// The blob stream of a memo field (TDbfBlobStream): the content the table caches for
// one blob field of the active record, loaded from the memo file, and written back
// there when the record is posted, translated between the program's code page and
// the table's on the way. A unit of its own beside the component, which only makes
// the streams, keeps them in its cache and hands out handles on them.

#include "dbf/dbf.h"

#include <algorithm>
#include <string>

#include "dbf/storage/dbf_memo.h"

namespace dbf {

namespace {

// Memo text goes through the table's translation in pieces of at most 512 bytes,
// each made zero-terminated for the while by the byte after it.
void TranslateInPieces(TDbfTable& table, std::string& text, bool to_oem) {
  constexpr size_t kPiece = 512;
  const size_t size = text.size();
  text.push_back('\0');
  for (size_t start = 0; start < size; start += kPiece) {
    const size_t end = start + std::min(kPiece, size - start);
    const char saved = text[end];
    text[end] = '\0';
    table.Translate(&text[start], &text[start], to_oem);
    text[end] = saved;
  }
  text.pop_back();
}

std::string StreamContent(platform::Stream& stream) {
  std::string content(static_cast<size_t>(stream.Size()), '\0');
  stream.Seek(0);
  content.resize(static_cast<size_t>(stream.Read(content.data(), stream.Size())));
  return content;
}

void ReplaceStreamContent(platform::Stream& stream, const std::string& content) {
  stream.SetSize(0);
  stream.Seek(0);
  stream.Write(content.data(), static_cast<int64_t>(content.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------
// TDbfBlobStream

TDbfBlobStream::TDbfBlobStream(TDbfTable& table, db::TBlobField& field)
    : FTable(table), FBlobField(field) {}

void TDbfBlobStream::Empty() {
  SetSize(0);
  FReadSize = 0;
}

void TDbfBlobStream::LoadMemo(int block_number) {
  Empty();
  FMemoBlock = -1;
  TMemoFile* memo = FTable.FDbfFile->MemoFile();
  if (memo == nullptr) return;
  Seek(0);
  memo->ReadMemo(block_number, *this);
  FReadSize = static_cast<int>(Size());
  if (FBlobField.Transliterate()) TranslateContent(false);
}

void TDbfBlobStream::TranslateContent(bool to_oem) {
  if (Size() == 0) return;
  std::string content = StreamContent(*this);
  TranslateInPieces(FTable, content, to_oem);
  ReplaceStreamContent(*this, content);
}

void TDbfBlobStream::Open(db::TBlobStreamMode mode, int block_number) {
  if (block_number > 0) {
    if (mode == db::bmWrite) {
      Empty();
    } else if (block_number != FMemoBlock) {
      LoadMemo(block_number);
    }
    FMemoBlock = block_number;
  } else if (!FDirty || mode == db::bmWrite) {
    Empty();
    FMemoBlock = 0;
  }
  FMode = mode;
  if (mode != db::bmRead) FDirty = true;
  Seek(0);
}

void TDbfBlobStream::Reset() {
  FDirty = false;
  FMemoBlock = -1;
}

// The memo file gets a translated copy: the cached content stays in the program's
// code page, so reading it again after the post gives back what was written.
void TDbfBlobStream::Commit(char* record) {
  if (!FDirty) return;
  const int64_t position = Position();
  std::string content = StreamContent(*this);
  Seek(position);
  if (FBlobField.Transliterate() && !content.empty()) TranslateInPieces(FTable, content, true);
  platform::MemoryStream stored;
  stored.Write(content.data(), static_cast<int64_t>(content.size()));
  TMemoFile* memo = FTable.FDbfFile->MemoFile();
  int block = std::max(FMemoBlock, 0);
  memo->WriteMemo(block, FReadSize, stored);
  if (memo->WriteFailed()) {
    memo->ResetWriteFailed();
    throw EDbfWriteError(MsgWriteFailed);
  }
  FTable.FDbfFile->WriteFieldValue(FBlobField.FieldNo() - 1, db::ftInteger, record,
                                   block > 0 ? &block : nullptr);
  FMemoBlock = block;
  FReadSize = static_cast<int>(content.size());
  FDirty = false;
}

}  // namespace dbf
