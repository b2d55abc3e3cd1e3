// libFuzzer target: arbitrary bytes opened as a memo file in each of its forms
// (dBase III, dBase IV, FoxPro) from a memory stream, and the values of the first
// blocks read. Refusals must be the engine's own exceptions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dbf/storage/dbf_memo.h"
#include "fuzz_support.h"
#include "platform/exception.h"

namespace {

constexpr int kMostBlocks = 64;

std::unique_ptr<dbf::TMemoFile> NewMemo(dbf::TTableVersion version) {
  if (version == dbf::tvFoxPro) return std::make_unique<dbf::TFoxProMemoFile>(nullptr);
  return std::make_unique<dbf::TDbaseMemoFile>(nullptr);
}

void ReadValues(dbf::TTableVersion version, const uint8_t* data, size_t size) {
  platform::MemoryStream stream;
  fuzz::FillStream(stream, data, size);
  std::unique_ptr<dbf::TMemoFile> memo = NewMemo(version);
  memo->AttachStream(&stream);
  memo->SetMode(dbf::smMemoryOpen);
  memo->SetTableVersion(version);
  try {
    memo->OpenMemo();
    const int block_length = std::max(memo->RecordSize(), 1);
    const int blocks = static_cast<int>(std::min<size_t>(size / block_length + 1, kMostBlocks));
    for (int block = 0; block <= blocks; ++block) {
      platform::MemoryStream value;
      try {
        memo->ReadMemo(block, value);
      } catch (const platform::Exception&) {
        // A damaged value is refused on its own; the next block is read still.
      }
    }
  } catch (const platform::Exception&) {
    // Not a memo file the engine takes.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PinPlatform();
  for (const dbf::TTableVersion version : {dbf::tvDBase3, dbf::tvDBase4, dbf::tvFoxPro})
    ReadValues(version, data, size);
  return 0;
}
