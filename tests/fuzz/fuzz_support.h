// What the file-reader fuzz targets share: the platform settings pinned once, and the
// input as a memory stream that the engine opens in place of a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codepage.h"
#include "platform/file.h"

namespace fuzz {

inline void PinPlatform() {
  static const bool pinned = [] {
    platform::SetAnsiCodePage(1252);
    platform::SetOemCodePage(850);
    platform::SetUserDefaultLCID(0x040C);
    return true;
  }();
  (void)pinned;
}

inline void FillStream(platform::MemoryStream& stream, const uint8_t* data, size_t size) {
  stream.Write(data, static_cast<int64_t>(size));
  stream.Seek(0);
}

}  // namespace fuzz
