// The byte layout of a table file's header and field descriptors, shared by the
// sources of the table file (dbf_dbffile.cpp, dbf_values.cpp, dbf_updates.cpp);
// no other unit needs it.
#pragma once

#include <cstdint>

#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_fields.h"

namespace dbf::table_layout {

inline constexpr int kMaxSize16 = 65535;
inline constexpr uint8_t kTerminator = 0x0D;
inline constexpr uint8_t kEndMarker = 0x1A;
inline constexpr int kFoxProAreaSize = 263;
inline constexpr int kPropertyDescriptorSize = 15;

// Header offsets.
inline constexpr int kVersionOffset = 0;
inline constexpr int kDateOffset = 1;
inline constexpr int kRecordCountOffset = 4;
inline constexpr int kHeaderSizeOffset = 8;
inline constexpr int kRecordSizeOffset = 10;
inline constexpr int kMdxFlagOffset = 28;
inline constexpr int kLanguageIdOffset = 29;
inline constexpr int kLanguageNameOffset = 32;
inline constexpr int kLanguageNameSize = 32;

// Where the fields of a descriptor lie: dBase VII has its own 48-byte layout.
struct DescriptorLayout {
  int size;         // bytes per descriptor
  int first;        // offset of the first descriptor in the file
  int name_length;  // characters of the name
  int type;         // offset of the type letter
  int length;       // offset of the length's low byte
  int decimals;     // offset of the decimal count (a C field's length high byte)
};

inline constexpr DescriptorLayout kLayout32 = {32, 32, 10, 11, 16, 17};
inline constexpr DescriptorLayout kLayout48 = {48, 68, 31, 32, 33, 34};
inline constexpr int kFoxProOffsetField = 12;  // 32-byte layout, FoxPro only
inline constexpr int kFoxProFlags = 18;        // 32-byte layout, FoxPro only
inline constexpr uint8_t kFoxProNullable = 0x02;
inline constexpr int kAutoIncField = 42;  // 48-byte layout

inline const DescriptorLayout& LayoutOf(TTableVersion version) {
  return version == tvDBase7 ? kLayout48 : kLayout32;
}

// Binary fields and the null flags start zero in a new record: spaces would read
// as a value (a date far in the future, a tiny number, every field null).
bool IsBinaryZeroField(const TDbfFieldDef& field, TTableVersion version);

}  // namespace dbf::table_layout
