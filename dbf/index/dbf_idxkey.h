// Keys of the index files: the byte-order collation, and TCollatedKeys, which
// compares character keys under a locale's collation. TIndexFile builds, encodes
// and compares the keys of its current tag (its members for that are in
// dbf_idxkey.cpp).
//
// Key forms: character keys as the expression gives them; numbers as 8-byte
// little-endian doubles in NDX files (big-endian in files whose key type word says
// 0x0100) and as 12-byte packed decimals in MDX files; dates (key type D) as 8-byte
// doubles holding the Julian day number (0 for an empty date); key type + (dBase
// VII auto-increment) in the field's stored bytes, ordered by those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale.h"

namespace dbf {
namespace idx {

constexpr uint32_t kByteOrder = platform::kByteOrderLcid;

}  // namespace idx

// Character keys compared under a locale's collation, as CompareStringA compares
// them after translating stored keys into the collation's code page: -1, 0 or 1,
// and 0 when the locale has no collation. The collation is looked up once per
// change of locale or code page rather than per comparison, a search key (given
// untranslated, in the collation's page) is decoded once per search, and a stored
// key goes byte by byte through one table of the characters its bytes stand for
// when both pages are single-byte (through the code pages' converters otherwise).
class TCollatedKeys {
 public:
  // first and second hold length bytes; second is a stored key (in the table's code
  // page), and so is first when translate_first, else it is in the collation's page.
  int Compare(uint32_t lcid, int table_code_page, int collation_code_page, const uint8_t* first,
              const uint8_t* second, int length, bool translate_first);

 private:
  // A stored key in UTF-16, into text; false when the collation cannot read it.
  bool DecodeStored(const uint8_t* key, int length, std::u16string& text);
  // The character of every stored byte, translated and decoded as a one-byte key, when
  // a key decodes byte by byte: both pages single-byte, the collation readable.
  void BuildStoredChars();

  uint32_t FLcid = 0;
  int FTableCodePage = -1;
  int FCollationCodePage = -1;
  platform::TextCollation FCollation;
  // the last key given untranslated (a search key), and its text
  std::string FSearchBytes;
  std::u16string FSearchText;
  bool FSearchValid = false;
  bool FSearchReadable = false;
  std::string FTranslated;  // scratch for a translation
  std::u16string FFirstText, FSecondText;
  std::array<char16_t, 256> FStoredChars{};
  bool FHasStoredChars = false;
};

}  // namespace dbf
