// TDbfFile's field values: the bytes of one field turned into the dataset's value
// form and back, for every field type of the four variants, and numbers and dates
// as the text of N, F and D fields.
//
// A field's value is read and written within the length the file gives it,
// whatever its type letter asks for.
//
// ReadFieldValue and WriteFieldValue run for every field of every record shown,
// changed or indexed: they allocate nothing (but for numbers too wide for fixed-point
// text, left to the platform's scientific form) and convert numbers with "." as the
// decimal point whatever the locale says.
#include "dbf/storage/dbf_values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_dbflayout.h"
#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/sysutils.h"

namespace dbf {

using namespace table_layout;

namespace {

// Values a field cannot take: %s the field name.
constexpr char MsgFieldTooShort[] = "Field \"%s\" is too short to hold a value of its type.";
constexpr char MsgValueOutOfRange[] = "Value out of range for field \"%s\".";
// %lld the day number, %d the milliseconds of a T field.
constexpr char MsgInvalidTimeStamp[] = "'%lld.%d' n'est pas un horodatage correct";

// How a field's bytes hold its value. Every form but kText has a fixed width.
enum class ValueForm {
  kText,            // characters, by the native type asked for
  kInteger,         // FoxPro + and I: 32-bit little-endian
  kFlippedInteger,  // dBase + and I: 32-bit big-endian, top bit inverted
  kMemoBlock,       // a memo reference of 4 bytes: block number, little-endian
  kDoubleLE,        // FoxPro B: a double, little-endian
  kCurrency,        // Y: amount x 10 000, 64-bit little-endian
  kDateTimeBE,      // @: a double, big-endian
  kOrderedDouble,   // O: a double whose bytes sort as the numbers do, big-endian
  kTimeStamp,       // T: Julian day and milliseconds, 32-bit little-endian each
};

// Only a FoxPro B field holds a number; elsewhere B is a memo reference like M and
// G, and every memo reference of 4 bytes is a binary block number (FoxPro's M and
// G, and the dBase tables that store memos so).
ValueForm FormOf(const TDbfFieldDef& field, TTableVersion version) {
  switch (field.NativeFieldType()) {
    case '+':
    case 'I':
      return version == tvFoxPro ? ValueForm::kInteger : ValueForm::kFlippedInteger;
    case '@':
      return ValueForm::kDateTimeBE;
    case 'O':
      return ValueForm::kOrderedDouble;
    case 'T':
      return ValueForm::kTimeStamp;
    case 'Y':
      return ValueForm::kCurrency;
    case 'B':
      if (version == tvFoxPro) return ValueForm::kDoubleLE;
      [[fallthrough]];
    case 'M':
    case 'G':
      return field.Size() == 4 ? ValueForm::kMemoBlock : ValueForm::kText;
    default:
      return ValueForm::kText;
  }
}

int WidthOf(ValueForm form) {
  switch (form) {
    case ValueForm::kText:
      return 0;
    case ValueForm::kInteger:
    case ValueForm::kFlippedInteger:
    case ValueForm::kMemoBlock:
      return 4;
    default:
      return 8;
  }
}

constexpr uint64_t kDoubleSignBit = 0x8000000000000000u;
constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kJulianDayOfDayZero = 1721425;  // day number 1 is Julian day 1721426
constexpr double kCurrencyScale = 10000.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

bool FitsInt64(double value) {
  return value >= -kTwoTo63 && value < kTwoTo63;
}

// --- numbers as text ---

constexpr int kMaxFloatPrecision = 18;  // as the platform's fixed-point formatting
constexpr int kFloatTextSize = 64;      // fixed-point text of a number below 1e18

int DigitCount(uint64_t value) {
  int count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// Whether the exact binary value of a positive finite magnitude has exactly
// places + 1 digits after the point, the last one a 5: the one case where the
// nearest-even rounding of std::to_chars and rounding half away from zero part. A
// binary fraction of F bits has exactly F decimal digits, the last one a 5.
bool IsTieAfter(double magnitude, int places) {
  const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
  const int biased_exponent = static_cast<int>(bits >> 52);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased_exponent != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  const int fractional_bits = -(exponent + std::countr_zero(mantissa));
  return fractional_bits == places + 1;
}

// Adds one unit in the last place of digits (with at most one '.'); returns the
// new length, one more when a carry reaches the front.
int RoundUpLastDigit(char* text, int length) {
  for (int i = length - 1; i >= 0; --i) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return length;
    }
    text[i] = '0';
  }
  memmove(text + 1, text, static_cast<size_t>(length));
  text[0] = '1';
  return length + 1;
}

// The magnitude rounded half away from zero to `places` digits after the point.
int RoundedFixed(double magnitude, int places, char* text) {
  char* const end = text + kFloatTextSize;
  if (magnitude == 0 || !IsTieAfter(magnitude, places)) {
    return static_cast<int>(
        std::to_chars(text, end, magnitude, std::chars_format::fixed, places).ptr - text);
  }
  // Exact with one digit more; drop its 5 and round up.
  int length = static_cast<int>(
      std::to_chars(text, end, magnitude, std::chars_format::fixed, places + 1).ptr - text);
  --length;
  if (text[length - 1] == '.') --length;
  return RoundUpLastDigit(text, length);
}

// The platform's fixed-point text (FloatToStrFixed) with "." as separator, built in
// place: precision significant digits at most, decimals digits after the point.
// Returns its length, or -1 for the texts only the platform's general formatting
// makes (not a number, scientific form, and decimals beyond the precision of a
// number below 1, which never happens for N and F fields).
int FixedFloatText(double value, int precision, int decimals, char* out) {
  precision = std::clamp(precision, 1, kMaxFloatPrecision);
  decimals = std::clamp(decimals, 0, kMaxFloatPrecision);
  const double magnitude = std::fabs(value);
  if (!std::isfinite(magnitude) || magnitude >= 1e18) return -1;
  int places = decimals;
  if (magnitude >= 1) {
    const int whole_digits = DigitCount(static_cast<uint64_t>(magnitude));
    if (whole_digits > precision) return -1;
    places = std::min(decimals, precision - whole_digits);
  } else if (decimals > precision) {
    return -1;
  }
  char digits[kFloatTextSize];
  const int length = RoundedFixed(magnitude, places, digits);
  const int point = static_cast<int>(std::find(digits, digits + length, '.') - digits);
  const bool whole_zero = point == 1 && digits[0] == '0';
  if (!whole_zero && point > precision) return -1;
  const bool nonzero =
      std::any_of(digits, digits + length, [](char c) { return c >= '1' && c <= '9'; });
  int n = 0;
  if (value < 0 && nonzero) out[n++] = '-';
  memcpy(out + n, digits, static_cast<size_t>(point));
  n += point;
  if (decimals > 0) {
    out[n++] = '.';
    const int fraction = point < length ? length - point - 1 : 0;
    memcpy(out + n, digits + point + 1, static_cast<size_t>(fraction));
    n += fraction;
    memset(out + n, '0', static_cast<size_t>(decimals - fraction));
    n += decimals - fraction;
  }
  return n;
}

// Checks the grammar of the platform's float conversion with `point` as the
// decimal separator: an optional sign, digits with at most one point, at least one
// digit, an optional exponent with digits.
bool IsFloatText(std::string_view text, char point) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == point) {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

bool ParseCFloat(const char* first, const char* last, double& value) {
  if (first != last && *first == '+') ++first;
  double result = 0;
  const auto [end, error] = std::from_chars(first, last, result);
  if (end != last || error != std::errc()) return false;
  value = result;
  return true;
}

// --- dates as text ---

// Characters [start, start + length) of text as an integer; 1 when they are missing
// or do not convert.
int DatePart(std::string_view text, size_t start, size_t length) {
  int32_t value = 0;
  if (start >= text.size() || !platform::TryStrToInt(text.substr(start, length), value)) return 1;
  return value;
}

constexpr int kDateDigits = 8;

// A date right-aligned in its field without its leading zeros, as GDAL writes the
// years before 1000 ("   10101" for year 1), with its blanks read as zeros.
std::string_view ZeroPadded(std::string_view digits, std::array<char, kDateDigits>& padded) {
  const size_t zeros = kDateDigits - digits.size();  // the text is at most the field
  std::fill_n(padded.begin(), zeros, '0');
  std::copy(digits.begin(), digits.end(), padded.begin() + zeros);
  return {padded.data(), padded.size()};
}

double DateFromText(std::string_view text) {
  double value = 0;
  if (!platform::TryEncodeDate(DatePart(text, 0, 4), DatePart(text, 4, 2), DatePart(text, 6, 2),
                               value)) {
    value = 0;
  }
  return value;
}

// yyyymmdd, and hhnnss after it with the time; returns the characters written.
int DateText(double value, bool with_time, char* text) {
  int year = 0;
  int month = 0;
  int day = 0;
  platform::DecodeDate(value, year, month, day);
  IntToDbfText(year, 4, text, '0');
  IntToDbfText(month, 2, text + 4, '0');
  IntToDbfText(day, 2, text + 6, '0');
  if (!with_time) return 8;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  platform::DecodeTime(value, hour, minute, second, millisecond);
  IntToDbfText(hour, 2, text + 8, '0');
  IntToDbfText(minute, 2, text + 10, '0');
  IntToDbfText(second, 2, text + 12, '0');
  return 14;
}

bool IsNullBitSet(const char* record, const TDbfFieldDef& flags, const TDbfFieldDef& field) {
  const int byte_index = field.NullPosition() / 8;
  if (byte_index >= flags.Size()) return false;
  const uint8_t byte = static_cast<uint8_t>(record[flags.Offset() + byte_index]);
  return (byte >> (field.NullPosition() % 8) & 1) != 0;
}

}  // namespace

bool table_layout::IsBinaryZeroField(const TDbfFieldDef& field, TTableVersion version) {
  return FormOf(field, version) != ValueForm::kText || field.NativeFieldType() == '0';
}

// ---------------------------------------------------------------------------
// Numbers as the text of N and F fields

void FloatToDbfText(double value, int width, int decimals, char* destination) {
  if (width <= 0) return;
  char text[kFloatTextSize];
  int length = FixedFloatText(value, width, decimals, text);
  if (length >= 0) {
    length = std::min(length, width);
  } else {
    // Scientific form and the other rare texts: the platform's own formatting.
    const std::string general = platform::FloatToStrFixed(value, width, decimals);
    length = std::min(static_cast<int>(general.size()), width);
    const char separator = platform::Formats().decimal_separator;
    std::replace_copy(general.begin(), general.begin() + length, text, separator, '.');
  }
  memset(destination, ' ', static_cast<size_t>(width - length));
  memcpy(destination + width - length, text, static_cast<size_t>(length));
}

// The engine puts the system's decimal separator in place of the first "." before
// the platform's conversion reads the text, so a text without "." is read with the
// system's separator instead.
bool IsIntegerBeyond64Bits(std::string_view text) {
  text = platform::TrimSpaces(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc::result_out_of_range && result.ptr == text.data() + text.size();
}

bool DoubleKeepsDigits(std::string_view text) {
  constexpr size_t kDigitsADoubleKeeps = 15;  // DBL_DIG
  text = platform::TrimSpaces(text);
  std::string_view unsigned_text = text;
  if (unsigned_text.starts_with('-') || unsigned_text.starts_with('+')) {
    unsigned_text.remove_prefix(1);
  }
  const size_t point = unsigned_text.find('.');
  std::string_view whole = unsigned_text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : unsigned_text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction) || whole.size() + fraction.size() == 0) return true;
  while (!whole.empty() && whole.front() == '0')
    whole.remove_prefix(1);
  // From the first digit that is not 0 to the last one, over both parts.
  const size_t count = whole.size() + fraction.size();
  const auto digit = [&](size_t i) {
    return i < whole.size() ? whole[i] : fraction[i - whole.size()];
  };
  size_t first = 0;
  while (first < count && digit(first) == '0')
    ++first;
  size_t last = count;
  while (last > first && digit(last - 1) == '0')
    --last;
  if (last - first <= kDigitsADoubleKeeps) return true;
  double value = 0;
  if (!DbfTextToFloat(text, value)) return true;
  char written[kFloatTextSize];
  const auto result = std::to_chars(written, written + sizeof written, std::fabs(value),
                                    std::chars_format::fixed, static_cast<int>(fraction.size()));
  std::string exact = whole.empty() ? "0" : std::string(whole);
  if (!fraction.empty()) exact += "." + std::string(fraction);
  return result.ec == std::errc() && std::string_view(written, result.ptr) == exact;
}

bool DbfTextToFloat(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  const bool has_point = text.find('.') != std::string_view::npos;
  const char point = has_point ? '.' : platform::Formats().decimal_separator;
  if (!IsFloatText(text, point)) return false;
  if (point == '.') return ParseCFloat(text.data(), text.data() + text.size(), value);
  char copy[kFloatTextSize];
  if (text.size() > sizeof copy) {
    std::string long_copy(text);
    std::replace(long_copy.begin(), long_copy.end(), point, '.');
    return ParseCFloat(long_copy.data(), long_copy.data() + long_copy.size(), value);
  }
  std::replace_copy(text.begin(), text.end(), copy, point, '.');
  return ParseCFloat(copy, copy + text.size(), value);
}

// ---------------------------------------------------------------------------
// TDbfFile: field values

bool TDbfFile::ReadFieldValue(int field_index, db::TFieldType native_type, void* destination,
                              const char* record) const {
  return ReadFieldValue(FFieldDefs.Items(field_index), native_type, destination, record);
}

bool TDbfFile::ReadFieldValue(const TDbfFieldDef& field, db::TFieldType native_type,
                              void* destination, const char* record) const {
  if (record == nullptr) return false;
  if (destination == nullptr && FNullFlagsField != nullptr && field.NullPosition() >= 0) {
    return !IsNullBitSet(record, *FNullFlagsField, field);
  }
  const char* bytes = record + field.Offset();
  const ValueForm form = FormOf(field, FVersion);
  if (form == ValueForm::kText) return ReadTextValue(field, native_type, destination, bytes);
  if (field.Size() < WidthOf(form)) return false;
  switch (form) {
    case ValueForm::kInteger:
      if (destination != nullptr) StoreNative(destination, static_cast<int32_t>(GetInt32LE(bytes)));
      return true;
    case ValueForm::kFlippedInteger: {
      const uint32_t stored = GetInt32BE(bytes);
      if (stored == 0) return false;
      if (destination != nullptr) StoreNative(destination, GetFlippedInt32BE(bytes));
      return true;
    }
    case ValueForm::kMemoBlock: {
      const uint32_t block = GetInt32LE(bytes);
      if (destination != nullptr) StoreNative(destination, static_cast<int32_t>(block));
      return block != 0;
    }
    case ValueForm::kDoubleLE:
      if (destination != nullptr) memcpy(destination, bytes, 8);
      return true;
    case ValueForm::kCurrency:
      if (destination == nullptr) return true;
      if (native_type == db::ftCurrency) {
        StoreNative(destination,
                    static_cast<double>(static_cast<int64_t>(GetInt64LE(bytes))) / kCurrencyScale);
      } else if (native_type == db::ftBCD) {
        memcpy(destination, bytes, 8);
      }
      return true;
    case ValueForm::kDateTimeBE: {
      const uint64_t bits = GetInt64BE(bytes);
      if (bits == 0) return false;
      if (destination != nullptr) {
        const double stored = std::bit_cast<double>(bits);
        StoreNative(destination,
                    FDateTimeHandling == dtBDETimeStamp ? BdeTimeStampToDateTime(stored) : stored);
      }
      return true;
    }
    case ValueForm::kOrderedDouble: {
      const uint64_t bits = GetInt64BE(bytes);
      if (bits == 0) return false;
      if (destination != nullptr) {
        const uint64_t value = static_cast<int64_t>(bits) > 0 ? ~bits : bits ^ kDoubleSignBit;
        StoreNative(destination, std::bit_cast<double>(value));
      }
      return true;
    }
    case ValueForm::kTimeStamp:
      return ReadTimeStampValue(bytes, destination);
    case ValueForm::kText:
      break;
  }
  return false;
}

// Text-coded fields: trailing spaces never count, leading ones only for text.
bool TDbfFile::ReadTextValue(const TDbfFieldDef& field, db::TFieldType native_type,
                             void* destination, const char* bytes) const {
  int end = field.Size();
  while (end > 0 && bytes[end - 1] == ' ')
    --end;
  int start = 0;
  if (native_type != db::ftString) {
    while (start < end && bytes[start] == ' ')
      ++start;
  }
  if (start == end) {
    if (native_type == db::ftString && destination != nullptr) *static_cast<char*>(destination) = 0;
    return false;
  }
  if (destination == nullptr) return true;
  const std::string_view text(bytes + start, static_cast<size_t>(end - start));
  switch (native_type) {
    case db::ftString: {
      char* out = static_cast<char*>(destination);
      memcpy(out, text.data(), text.size());
      out[text.size()] = 0;
      break;
    }
    case db::ftSmallint:
    case db::ftInteger: {
      int32_t value = 0;
      if (!platform::TryStrToInt(text, value)) value = 0;
      if (native_type == db::ftSmallint) {
        StoreNative(destination, static_cast<int16_t>(value));
      } else {
        StoreNative(destination, value);
      }
      break;
    }
    case db::ftLargeint: {
      int64_t value = 0;
      if (!platform::TryStrToInt64(text, value)) value = 0;
      StoreNative(destination, value);
      break;
    }
    case db::ftBoolean: {
      // dBase and FoxPro themselves store Y for true as often as T.
      const char letter = text[0];
      StoreNative(destination,
                  static_cast<int16_t>(
                      letter == 'T' || letter == 't' || letter == 'Y' || letter == 'y' ? 1 : 0));
      break;
    }
    case db::ftFloat:
    case db::ftCurrency: {
      double value = 0;
      if (!DbfTextToFloat(text, value)) value = 0;
      StoreNative(destination, value);
      break;
    }
    case db::ftDate:
    case db::ftDateTime: {
      std::array<char, kDateDigits> padded;
      const bool right_aligned = start > 0 && end == kDateDigits;
      StoreNative(destination, DateFromText(right_aligned ? ZeroPadded(text, padded) : text));
      break;
    }
    default:
      break;
  }
  return true;
}

bool TDbfFile::ReadTimeStampValue(const char* bytes, void* destination) const {
  if (GetInt64LE(bytes) == 0) return false;
  if (destination == nullptr) return true;
  const int64_t day = static_cast<int32_t>(GetInt32LE(bytes)) - kJulianDayOfDayZero;
  const int32_t milliseconds = static_cast<int32_t>(GetInt32LE(bytes + 4));
  if (day < 1 || milliseconds < 0) {
    throw platform::EConvertError(
        platform::Format(MsgInvalidTimeStamp, static_cast<long long>(day), milliseconds));
  }
  StoreNative(destination, BdeTimeStampToDateTime(static_cast<double>(day * kMillisecondsPerDay) +
                                                  static_cast<double>(milliseconds)));
  return true;
}

void TDbfFile::WriteFieldValue(int field_index, db::TFieldType native_type, char* record,
                               const void* source) {
  const TDbfFieldDef& field = FFieldDefs.Items(field_index);
  char* bytes = record + field.Offset();
  const ValueForm form = FormOf(field, FVersion);
  const int width = WidthOf(form);
  if (source != nullptr && field.Size() < width) {
    throw EDbfError(platform::Format(MsgFieldTooShort, field.FieldName().c_str()));
  }
  SetNullFlag(record, field, source == nullptr);
  if (form == ValueForm::kText) {
    WriteTextValue(field, native_type, bytes, source);
    return;
  }
  if (source == nullptr) {
    memset(bytes, 0, static_cast<size_t>(std::min(width, field.Size())));
    return;
  }
  switch (form) {
    case ValueForm::kInteger:
    case ValueForm::kMemoBlock:
      PutInt32LE(bytes, static_cast<uint32_t>(LoadNative<int32_t>(source)));
      break;
    case ValueForm::kFlippedInteger:
      PutFlippedInt32BE(bytes, LoadNative<int32_t>(source));
      break;
    case ValueForm::kDoubleLE:
      memcpy(bytes, source, 8);
      break;
    case ValueForm::kCurrency:
      WriteCurrencyValue(field, native_type, bytes, source);
      break;
    case ValueForm::kDateTimeBE: {
      double value = LoadNative<double>(source);
      if (FDateTimeHandling == dtBDETimeStamp) value = DateTimeToBdeTimeStamp(value);
      PutInt64BE(bytes, std::bit_cast<uint64_t>(value));
      break;
    }
    case ValueForm::kOrderedDouble: {
      const double value = LoadNative<double>(source);
      const uint64_t bits = std::bit_cast<uint64_t>(value);
      PutInt64BE(bytes, value >= 0 ? bits | kDoubleSignBit : ~bits);
      break;
    }
    case ValueForm::kTimeStamp:
      WriteTimeStampValue(field, bytes, LoadNative<double>(source));
      break;
    case ValueForm::kText:
      break;
  }
}

void TDbfFile::WriteTextValue(const TDbfFieldDef& field, db::TFieldType native_type, char* bytes,
                              const void* source) const {
  const int size = field.Size();
  if (size <= 0) return;
  if (source == nullptr) {
    memset(bytes, ' ', static_cast<size_t>(size));
    return;
  }
  switch (native_type) {
    case db::ftString: {
      const char* text = static_cast<const char*>(source);
      const size_t length = strnlen(text, static_cast<size_t>(size));
      memcpy(bytes, text, length);
      memset(bytes + length, ' ', static_cast<size_t>(size) - length);
      break;
    }
    case db::ftSmallint:
      IntToDbfText(LoadNative<int16_t>(source), size, bytes, ' ');
      break;
    case db::ftInteger:
      // Memo block numbers are zero-padded: 0000000007.
      IntToDbfText(LoadNative<int32_t>(source), size, bytes, field.IsMemoType() ? '0' : ' ');
      break;
    case db::ftLargeint:
      Int64ToDbfText(size, bytes, ' ', LoadNative<int64_t>(source));
      break;
    case db::ftBoolean:
      bytes[0] = LoadNative<int16_t>(source) != 0 ? 'T' : 'F';
      break;
    case db::ftFloat:
    case db::ftCurrency:
      FloatToDbfText(LoadNative<double>(source), size, field.Precision(), bytes);
      break;
    case db::ftDate:
    case db::ftDateTime: {
      // A field shorter than the text keeps its first characters: a D field of 8
      // takes the date of a date-time.
      char text[14];
      const int length =
          std::min(DateText(LoadNative<double>(source), native_type == db::ftDateTime, text), size);
      memcpy(bytes, text, static_cast<size_t>(length));
      memset(bytes + length, ' ', static_cast<size_t>(size - length));
      break;
    }
    default:
      break;
  }
}

void TDbfFile::WriteTimeStampValue(const TDbfFieldDef& field, char* bytes, double value) const {
  const double stamp = DateTimeToBdeTimeStamp(value);
  if (!FitsInt64(stamp))
    throw EDbfError(platform::Format(MsgValueOutOfRange, field.FieldName().c_str()));
  const int64_t total = static_cast<int64_t>(stamp);
  int64_t day = total / kMillisecondsPerDay;
  int64_t milliseconds = total % kMillisecondsPerDay;
  if (milliseconds < 0) {
    --day;
    milliseconds += kMillisecondsPerDay;
  }
  const int64_t julian = day + kJulianDayOfDayZero;
  if (julian < std::numeric_limits<int32_t>::min() ||
      julian > std::numeric_limits<int32_t>::max()) {
    throw EDbfError(platform::Format(MsgValueOutOfRange, field.FieldName().c_str()));
  }
  PutInt32LE(bytes, static_cast<uint32_t>(julian));
  PutInt32LE(bytes + 4, static_cast<uint32_t>(milliseconds));
}

void TDbfFile::WriteCurrencyValue(const TDbfFieldDef& field, db::TFieldType native_type,
                                  char* bytes, const void* source) const {
  if (native_type == db::ftBCD) {
    memcpy(bytes, source, 8);
  } else if (native_type == db::ftCurrency) {
    const double amount = LoadNative<double>(source) * kCurrencyScale;
    if (!FitsInt64(amount))
      throw EDbfError(platform::Format(MsgValueOutOfRange, field.FieldName().c_str()));
    PutInt64LE(bytes, static_cast<uint64_t>(static_cast<int64_t>(amount)));
  }
}

}  // namespace dbf
