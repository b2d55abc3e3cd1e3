// Key building, encoding and comparison for the current tag of an index file:
// character keys from the expression's result, compared by bytes or under a
// locale's collation; numbers as doubles (NDX files, date tags) or packed decimals
// (MDX files); key type + in the stored form of a dBase VII integer.
#include "dbf/index/dbf_idxkey.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/expr/dbf_parser.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_fields.h"
#include "platform/codepage.h"
#include "platform/locale.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

using idx::kByteOrder;

static_assert(std::endian::native == std::endian::little, "keys are stored little-endian");

// Days from the start of the Julian day count to 30 December 1899.
constexpr double kJulianDayOfDateTimeZero = 2415019.0;

// Brings memcmp's result, of which only the sign is defined, down to -1, 0 or 1, so that callers
// can negate it for negative numbers and descending tags.
int Sign(int value) {
  return (value > 0) - (value < 0);
}

// The number a text gives ("12.5", " -3 "), 0 when it is not one.
double TextNumber(const char* text) {
  // from_chars skips no leading blanks, hence the trimming. The end check below rejects a text
  // with anything after the number: "12abc" gives 0, not 12.
  const std::string_view view = platform::TrimSpaces(text);
  double value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  return error == std::errc() && end == view.data() + view.size() ? value : 0.0;
}

// Drops the time of day and moves the day count to the Julian one: 1.75 becomes 1 + 2415019 =
// 2415020. The value 0 stays 0 instead of becoming day 2415019.
double JulianDay(double date_time) {
  return date_time == 0 ? 0.0 : std::trunc(date_time) + kJulianDayOfDateTimeZero;
}

int32_t ClampToInt32(double value) {
  // NaN has to go first, since both range tests below are false for it. Those tests keep llround
  // and the cast within range; halves round away from zero, so 2.5 gives 3.
  if (std::isnan(value)) return 0;
  if (value >= INT32_MAX) return INT32_MAX;
  if (value <= INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(std::llround(value));
}

// The decimal digits of a packed-decimal key, most significant first, and the
// exponent of 0.d1 d2 ... dn.
struct TDecimal {
  // Digits are stored as characters '0' to '9'; at most 20 are ever filled in.
  char digits[21] = {};
  int count = 0;
  int exponent = 0;
  bool negative = false;

  // Gives equal values equal digits and count: 1200 arrives as "1200" with exponent 4 and leaves
  // as "12" with exponent 4, still 0.12 x 10^4. A value without digits gets exponent 0, the one
  // form of zero.
  void TrimTrailingZeros() {
    while (count > 0 && digits[count - 1] == '0')
      --count;
    if (count == 0) exponent = 0;
  }
};

TDecimal DecimalOfInteger(int64_t value) {
  TDecimal decimal;
  decimal.negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
  // signed counterpart.
  uint64_t magnitude =
      decimal.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char reversed[20];
  int count = 0;
  // Yields the digits from the last to the first, so they are turned round afterwards. Zero never
  // enters the loop and keeps count 0.
  while (magnitude != 0) {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  for (int i = 0; i < count; ++i)
    decimal.digits[i] = reversed[count - 1 - i];
  decimal.count = count;
  // The decimal point stands before the first digit, so the exponent of an integer is its digit
  // count: 12 is 0.12 x 10^2.
  decimal.exponent = count;
  decimal.TrimTrailingZeros();
  return decimal;
}

// Infinities take the largest magnitude the form holds; NaN is taken as zero.
TDecimal DecimalOfDouble(double value) {
  TDecimal decimal;
  // Minus zero compares equal to 0 and leaves here too, so no zero key carries the sign bit that
  // would sort it below plain zero.
  if (value == 0 || std::isnan(value)) return decimal;
  decimal.negative = value < 0;
  if (std::isinf(value)) {
    std::memset(decimal.digits, '9', 20);
    decimal.count = 20;
    // WriteBcd adds 0x34 again, which makes the exponent byte 0xFF, the highest it can hold.
    decimal.exponent = 0xFF - 0x34;
    return decimal;
  }
  char text[32];
  // Rounding to fifteen digits lets doubles that differ only in binary noise share a key: 0.1 +
  // 0.2 and 0.3 both end as the digit 3 with exponent 0.
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  // d.dddddddddddddde+XX: fifteen significant digits and the exponent of d.
  decimal.digits[0] = text[0];
  std::memcpy(decimal.digits + 1, text + 2, 14);
  decimal.count = 15;
  // Skips the 'e' at position 16. The 1 is added because the point moves before the first digit:
  // 12.5 prints as 1.25...e+01 and becomes 0.125 x 10^2.
  decimal.exponent = std::atoi(text + 17) + 1;
  decimal.TrimTrailingZeros();
  return decimal;
}

// Byte 0 holds the exponent plus 0x34, byte 1 the digit count rounded up to whole bytes and the
// sign bit 0x80, bytes 2 to 11 up to 20 digits. For -12.5 (digits 125, exponent 2) that is 36 91
// 12 50 in hexadecimal, then zeros.
void WriteBcd(const TDecimal& decimal, uint8_t* key) {
  std::memset(key, 0, 12);
  key[0] = static_cast<uint8_t>(decimal.exponent + 0x34);
  key[1] = static_cast<uint8_t>(((decimal.count + 1) / 2) * 8 + 1 + (decimal.negative ? 0x80 : 0));
  for (int i = 0; i < decimal.count; ++i) {
    const uint8_t digit = static_cast<uint8_t>(decimal.digits[i] - '0');
    // The first digit of each pair takes the high half of the byte, so that memcmp sees digits in
    // order of weight. The OR relies on the key having been cleared above.
    key[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
  }
}

// Looks at the digits alone, so the exponent and sign bytes do not matter.
bool BcdIsZero(const uint8_t* key) {
  for (int i = 2; i < 12; ++i)
    if (key[i] != 0) return false;
  return true;
}

int CompareBcdKeys(const uint8_t* a, const uint8_t* b) {
  const bool a_negative = (a[1] & 0x80) != 0;
  const bool b_negative = (b[1] & 0x80) != 0;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  // Compares magnitudes. With equal exponents the digits decide, otherwise the larger exponent
  // wins, except for zero: its exponent byte is 0x34, while 0.05 has 0x33 and would sort below
  // zero without the two tests.
  int result;
  // All ten digit bytes: a 64-bit integer has up to 19 digits, and keys of 16 or
  // fewer (every double's) have zeros in the last two.
  if (a[0] == b[0])
    result = Sign(std::memcmp(a + 2, b + 2, 10));
  else if (BcdIsZero(a))
    result = -1;
  else if (BcdIsZero(b))
    result = 1;
  else
    result = a[0] < b[0] ? -1 : 1;
  // Among negative numbers the larger magnitude is the smaller value: -5 sorts before -3.
  return a_negative ? -result : result;
}

// A double key in the file's byte order.
double GetKeyDouble(const uint8_t* key, bool big_endian) {
  return std::bit_cast<double>(big_endian ? GetInt64BE(key) : GetInt64LE(key));
}

void PutKeyDouble(uint8_t* key, double value, bool big_endian) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  if (big_endian)
    PutInt64BE(key, bits);
  else
    PutInt64LE(key, bits);
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b, bool big_endian) {
  const double x = GetKeyDouble(a, big_endian);
  const double y = GetKeyDouble(b, big_endian);
  if (x > y) return 1;
  return x == y ? 0 : -1;
}

// The bytes a non-text result occupies in memory, which caps what BuildCharacterKey may copy from
// it.
int ValueWidth(TExprType type) {
  switch (type) {
    case etInteger:
      return 4;
    case etBoolean:
      return 1;
    default:
      return 8;
  }
}

}  // namespace

// --- keys

const uint8_t* TIndexFile::BuildKey(const char* record) {
  // Without a usable expression the key is all zero bytes. Otherwise the returned pointer leads to
  // one of this object's key buffers, which the next key built in the same form overwrites; a
  // caller that needs two keys at once has to copy the first.
  if (!FActiveParser || FActiveParser->ResultType() == etUnknown) {
    std::fill(FKeyBuild.begin(), FKeyBuild.end(), uint8_t{0});
    return FKeyBuild.data();
  }
  const char* result = FActiveParser->ExtractFromBuffer(record);
  const TExprType type = FActiveParser->ResultType();
  switch (FKeyForm) {
    case kfCharacter:
      BuildCharacterKey(result, type);
      return FKeyBuild.data();
    case kfStoredBytes:
      BuildStoredBytesKey(record, result, type);
      return FKeyBuild.data();
    default:
      return EncodeNumericKey(result, type);
  }
}

// The result's bytes, never more than it has: text up to its zero byte (a single
// field: its width), other values their width. Zero bytes fill the key length, as
// the text's own end would: comparisons stop at a zero byte both keys share.
void TIndexFile::BuildCharacterKey(const char* result, TExprType type) {
  int available;
  if (type != etString)
    available = std::min(FKeyLength, ValueWidth(type));
  else if (FActiveParser->IsExpression())
    available = static_cast<int>(strnlen(result, static_cast<size_t>(FKeyLength)));
  else
    available = std::min(FKeyLength, FActiveParser->ResultLen());
  // With key length 10 and the result "AB", 2 bytes are copied and 9 zeros follow: 8 to fill the
  // key and one beyond it. That extra byte is why key buffers have one byte more than the longest
  // key.
  std::memcpy(FKeyBuild.data(), result, static_cast<size_t>(available));
  std::memset(FKeyBuild.data() + available, 0, static_cast<size_t>(FKeyLength + 1 - available));
}

// Key type +: a single field's bytes as the record stores them; the value of any
// other expression in the stored form of a dBase VII integer.
void TIndexFile::BuildStoredBytesKey(const char* record, const char* result, TExprType type) {
  std::fill(FKeyBuild.begin(), FKeyBuild.end(), uint8_t{0});
  if (!FActiveParser->IsExpression() && !FActiveParser->FieldVarList().empty()) {
    const TDbfFieldDef& field = FActiveParser->FieldVarList().front().second->FieldDef();
    // Copying the raw field bytes needs no decoding; a field shorter than the key leaves the zeros
    // set above behind it.
    std::memcpy(FKeyBuild.data(), record + field.Offset(),
                static_cast<size_t>(std::min(field.Size(), FKeyLength)));
    return;
  }
  // CompareKeys orders these keys by memcmp, so the value must be in the big-endian stored form,
  // not the native one. The local array lets a key shorter than four bytes take just its part.
  uint8_t stored[4];
  PutFlippedInt32BE(stored, KeyInteger(result, type));
  std::memcpy(FKeyBuild.data(), stored, static_cast<size_t>(std::min(4, FKeyLength)));
}

int32_t TIndexFile::KeyInteger(const void* value, TExprType type) const {
  switch (type) {
    case etInteger:
      return LoadNative<int32_t>(value);
    case etBoolean:
      return *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
    default:
      // Other types go through a double, then are rounded and clamped: the text "7.5" gives 8, the
      // large integer 3000000000 gives 2147483647.
      return ClampToInt32(KeyNumber(value, type));
  }
}

// Dates count as Julian day numbers, booleans as 0 and 1, texts as the number they
// spell (0 when they spell none).
double TIndexFile::KeyNumber(const void* value, TExprType type) const {
  switch (type) {
    case etInteger:
      return LoadNative<int32_t>(value);
    case etLargeInt:
      // A double represents integers exactly only up to 2^53, so packed-decimal keys of large
      // integers do not take this way (EncodeNumericKey).
      return static_cast<double>(LoadNative<int64_t>(value));
    case etFloat:
      return LoadNative<double>(value);
    case etDateTime:
      return JulianDay(LoadNative<double>(value));
    case etBoolean:
      return *static_cast<const uint8_t*>(value) != 0 ? 1.0 : 0.0;
    case etString:
      return TextNumber(static_cast<const char*>(value));
    default:
      return 0.0;
  }
}

// The result is either the caller's own pointer (character tags) or a member buffer valid until
// the next key of that form. For key type + that buffer is FKeyBuild, which BuildKey also returns.
const uint8_t* TIndexFile::EncodeNumericKey(const void* value, TExprType type) {
  switch (FKeyForm) {
    case kfCharacter:
      return static_cast<const uint8_t*>(value);
    case kfStoredBytes:
      std::fill(FKeyBuild.begin(), FKeyBuild.end(), uint8_t{0});
      PutFlippedInt32BE(FKeyBuild.data(), KeyInteger(value, type));
      return FKeyBuild.data();
    case kfDouble:
      PutKeyDouble(FDoubleKey.data(), KeyNumber(value, type), FBigEndianDoubles);
      return FDoubleKey.data();
    case kfBcd:
      break;
  }
  if (type == etInteger || type == etBoolean) {
    WriteBcd(DecimalOfInteger(KeyInteger(value, type)), FBcdKey.data());
  } else if (type == etLargeInt) {
    // Encoded straight from the integer to keep up to 19 digits. By way of DecimalOfDouble only
    // fifteen would remain, and 1234567890123456788 and 1234567890123456789 would get the same
    // key.
    WriteBcd(DecimalOfInteger(LoadNative<int64_t>(value)), FBcdKey.data());
  } else {
    WriteBcd(DecimalOfDouble(KeyNumber(value, type)), FBcdKey.data());
  }
  return FBcdKey.data();
}

// Writes the key length plus a closing zero byte, in the form the current tag stores, so the tag
// must be selected first.
void TIndexFile::VariantToKey(const db::Variant& value, uint8_t* destination) {
  const size_t length = static_cast<size_t>(FKeyLength);
  switch (FKeyForm) {
    case kfCharacter: {
      const std::string text = value.AsString();
      // Text longer than the key is cut; shorter text is filled up with blanks, as dBase character
      // fields are.
      const size_t copied = std::min(text.size(), length);
      std::memcpy(destination, text.data(), copied);
      std::memset(destination + copied, ' ', length - copied);
      break;
    }
    case kfDouble:
      // For a date tag the time of day is dropped, so a search value with a time still meets the
      // key of its day.
      PutKeyDouble(destination, FKeyType == 'D' ? JulianDay(value.AsDateTime()) : value.AsFloat(),
                   FBigEndianDoubles);
      break;
    case kfBcd: {
      const double number = value.AsFloat();
      std::memcpy(destination, EncodeNumericKey(&number, etFloat), 12);
      break;
    }
    case kfStoredBytes:
      std::memset(destination, 0, length);
      PutFlippedInt32BE(destination, value.AsInteger());
      break;
  }
  destination[length] = 0;
}

// ---- character keys under a collation ------------------------------------------------

int TCollatedKeys::Compare(uint32_t lcid, int table_code_page, int collation_code_page,
                           const uint8_t* first, const uint8_t* second, int length,
                           bool translate_first) {
  // The decoded search key and the byte table belong to one locale and pair of code pages; a
  // change of any of them discards both. The new collation must be in place before
  // BuildStoredChars, which decodes with it.
  if (lcid != FLcid || table_code_page != FTableCodePage ||
      collation_code_page != FCollationCodePage) {
    FLcid = lcid;
    FTableCodePage = table_code_page;
    FCollationCodePage = collation_code_page;
    FCollation = platform::TextCollation(lcid, platform::kCompareNone);
    FSearchValid = false;
    BuildStoredChars();
  }
  // A stored first key is decoded from the table's code page. A search key is taken as already
  // being in the collation's page, and its decoded text is kept, since one search compares it with
  // many stored keys.
  const std::u16string* first_text = &FFirstText;
  if (translate_first) {
    if (!DecodeStored(first, length, FFirstText)) return 0;
  } else {
    const std::string_view bytes(reinterpret_cast<const char*>(first), static_cast<size_t>(length));
    // Compares the bytes, not the address, because a caller may put a new search key into the same
    // buffer.
    if (!FSearchValid || FSearchBytes != bytes) {
      FSearchBytes.assign(bytes);
      FSearchValid = true;
      FSearchReadable = FCollation.Decode(FSearchBytes, FSearchText);
    }
    // A key that cannot be decoded, on either side, counts as equal. The flag remembers the
    // failure, so the same search key is not decoded again.
    if (!FSearchReadable) return 0;
    first_text = &FSearchText;
  }
  if (!DecodeStored(second, length, FSecondText)) return 0;
  // The results follow the Windows CompareString convention: 1 is less, 2 equal, 3 greater.
  // Anything else gives 0 as well.
  switch (FCollation.Compare(*first_text, FSecondText)) {
    case 1:
      return -1;
    case 3:
      return 1;
    default:
      return 0;
  }
}

// Prepares one UTF-16 unit per byte value, so that DecodeStored needs only a lookup. That works
// only if neither code page has lead bytes and each byte decodes to exactly one unit; otherwise
// keys take the slower conversion.
void TCollatedKeys::BuildStoredChars() {
  // Must be false during the build: DecodeStored would otherwise read the table that is still
  // being filled.
  FHasStoredChars = false;
  for (int byte = 0; byte < 256; ++byte) {
    if (platform::IsDBCSLeadByteEx(FTableCodePage, static_cast<uint8_t>(byte)) ||
        platform::IsDBCSLeadByteEx(FCollationCodePage, static_cast<uint8_t>(byte)))
      return;
  }
  std::u16string text;
  for (int byte = 0; byte < 256; ++byte) {
    const auto key = static_cast<uint8_t>(byte);
    if (!DecodeStored(&key, 1, text) || text.size() != 1) return;
    FStoredChars[static_cast<size_t>(byte)] = text[0];
  }
  FHasStoredChars = true;
}

bool TCollatedKeys::DecodeStored(const uint8_t* key, int length, std::u16string& text) {
  if (FHasStoredChars) {
    text.resize(static_cast<size_t>(length));
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = FStoredChars[key[i]];
    return true;
  }
  const char* bytes = reinterpret_cast<const char*>(key);
  // The slow way takes two steps, from the table's page to the collation's and from there to
  // UTF-16; the first is left out when the pages are the same.
  if (FTableCodePage != FCollationCodePage) {
    FTranslated.resize(static_cast<size_t>(length));
    ConvertCodePage(FTableCodePage, FCollationCodePage, bytes, length, FTranslated.data());
    bytes = FTranslated.data();
  }
  return FCollation.Decode(std::string_view(bytes, static_cast<size_t>(length)), text);
}

void TIndexFile::TranslateKey(const uint8_t* source, uint8_t* destination) {
  const size_t length = static_cast<size_t>(FKeyLength);
  // This copy is already the result when both code pages agree. Exactly the key length is written,
  // without a closing zero byte.
  std::memmove(destination, source, length);
  if (FTableCodePage != FCollationCodePage)
    ConvertCodePage(FTableCodePage, FCollationCodePage, reinterpret_cast<const char*>(source),
                    FKeyLength, reinterpret_cast<char*>(destination));
}

void TIndexFile::SetCollation(uint32_t lcid) {
  FCollationLcid = lcid;
  if (lcid == kByteOrder) {
    // With equal pages TranslateKey leaves keys unchanged. The table's page is copied at this
    // moment, so it has to be set before the collation.
    FCollationCodePage = FTableCodePage;
    return;
  }
  const std::string text = platform::GetLocaleInfo(lcid, platform::LOCALE_IDEFAULTANSICODEPAGE);
  int code_page = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code_page);
  // The whole text must be a number, such as "1252"; otherwise the system's ANSI code page is
  // used.
  const bool number = !text.empty() && error == std::errc() && end == text.data() + text.size();
  FCollationCodePage = number ? code_page : platform::AnsiCodePage();
}

int TIndexFile::CompareCharKeys(const uint8_t* first, const uint8_t* second, bool translate_first) {
  if (FCollationLcid == kByteOrder) {
    for (int i = 0; i < FKeyLength; ++i) {
      // The difference is tested before the end: "AB" against "ABC" meets 0 and 'C' at the third
      // byte and sorts first. Bytes are unsigned, so those from 0x80 up come after ASCII.
      if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
      if (first[i] == 0) return 0;
    }
    return 0;
  }
  return FCollatedKeys.Compare(FCollationLcid, FTableCodePage, FCollationCodePage, first, second,
                               FKeyLength, translate_first);
}

// Only character keys under a locale's collation use translate_first; the other forms have no code
// page.
int TIndexFile::CompareKeys(const uint8_t* first, const uint8_t* second, bool translate_first) {
  switch (FKeyForm) {
    case kfCharacter:
      return CompareCharKeys(first, second, translate_first);
    case kfDouble:
      return CompareDoubleKeys(first, second, FBigEndianDoubles);
    case kfBcd:
      return CompareBcdKeys(first, second);
    case kfStoredBytes:
      return Sign(std::memcmp(first, second, static_cast<size_t>(FKeyLength)));
  }
  return 0;
}

int TIndexFile::CompareSearchKey(const uint8_t* stored_key) {
  // FSearchKey must already be in the collation's code page, hence no translation of the first
  // key.
  const int result = CompareKeys(FSearchKey, stored_key, false);
  // Turning the sign here lets a descending tag be searched like an ascending one: searching 5
  // against a stored 3 gives 1, and -1 when descending.
  return FDescending ? -result : result;
}

int TIndexFile::CompareTwoKeys(const uint8_t* first, const uint8_t* second) {
  // Here both keys are in the table's code page, so the first is translated like the second and
  // the kept search key is left alone.
  const int result = CompareKeys(first, second, true);
  return FDescending ? -result : result;
}

std::string TIndexFile::TagExpression() const {
  return FActiveParser ? FActiveParser->CurrentExpression() : std::string();
}

}  // namespace dbf
