// Field values as dbftool shows and takes them: one text per field, the same whatever
// the locale, read and written through the engine's ReadFieldValue and
// WriteFieldValue (dump takes text, and numbers and dates already in the form it
// shows, straight from the record, as those would give them). Integers are digits;
// numbers with decimals have exactly the declared decimals and "."; binary
// floating-point numbers the shortest text that reads back the same double; currency
// four decimals; dates YYYY-MM-DD; date-times YYYY-MM-DDTHH:MM:SS; logicals T or F;
// text and memo text UTF-8; binary memos and the null flags hexadecimal; a field
// without a value is empty.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "dbf/storage/dbf_bytes.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"

namespace {

constexpr int64_t kCurrencyScale = 10000;

using ValueKind = FieldColumn::Kind;

bool IsFoxProNumberB(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field) {
  return field.NativeFieldType() == 'B' && table.Version() == dbf::tvFoxPro;
}

ValueKind KindOf(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field) {
  switch (field.NativeFieldType()) {
    case 'N':
    case 'F':
      return field.Precision() > 0 ? ValueKind::kDecimal : ValueKind::kInteger;
    case 'I':
    case '+':
      return ValueKind::kInteger;
    case 'O':
      return ValueKind::kDouble;
    case 'B':
      return IsFoxProNumberB(table, field) ? ValueKind::kDouble : ValueKind::kBinaryMemo;
    case 'Y':
      return ValueKind::kCurrency;
    case 'D':
      return ValueKind::kDate;
    case '@':
    case 'T':
      return ValueKind::kDateTime;
    case 'L':
      return ValueKind::kLogical;
    case 'M':
      return ValueKind::kTextMemo;
    case 'G':
      return ValueKind::kBinaryMemo;
    case '0':
      return ValueKind::kSystemBytes;
    default:
      return ValueKind::kText;
  }
}

// The dataset type each kind is exchanged with. Integral N fields go through 64 bits
// whatever their width, so that no stored integer is cut.
db::TFieldType NativeTypeOf(ValueKind kind, char letter) {
  switch (kind) {
    case ValueKind::kInteger:
      return letter == 'N' || letter == 'F' ? db::ftLargeint : db::ftInteger;
    case ValueKind::kDecimal:
    case ValueKind::kDouble:
      return db::ftFloat;
    case ValueKind::kCurrency:
      return db::ftBCD;
    case ValueKind::kDate:
      return db::ftDate;
    case ValueKind::kDateTime:
      return db::ftDateTime;
    case ValueKind::kLogical:
      return db::ftBoolean;
    case ValueKind::kTextMemo:
    case ValueKind::kBinaryMemo:
      return db::ftInteger;  // the block number
    case ValueKind::kText:
    case ValueKind::kSystemBytes:
      break;
  }
  return db::ftString;
}

std::string FixedText(double value, int decimals) {
  char text[400];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

// A plain decimal text ([-+]digits[.digits], digits on at least one side) with at
// most decimals digits after the point, as a field of that many decimals holds it:
// no plus sign, no leading zeros, the decimals filled with zeros. Empty for any
// other text. Doubles hold only about 16 digits, and 64-bit integers 19; this keeps
// all of them. Without decimals, no point either.
std::string ExactDecimalText(std::string_view text, int decimals) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
      static_cast<int>(fraction.size()) > decimals) {
    return {};
  }
  while (whole.size() > 1 && whole.front() == '0')
    whole.remove_prefix(1);
  std::string exact = negative ? "-" : "";
  exact += whole.empty() ? "0" : std::string(whole);
  if (decimals == 0) return exact == "-0" ? "0" : exact;
  exact += '.';
  exact += fraction;
  exact.append(static_cast<size_t>(decimals) - fraction.size(), '0');
  return exact;
}

std::string CurrencyText(int64_t amount) {
  const bool negative = amount < 0;
  // Through unsigned arithmetic so that the lowest amount has a magnitude too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(amount) : amount;
  return platform::Format("%s%llu.%04llu", negative ? "-" : "",
                          static_cast<unsigned long long>(magnitude / kCurrencyScale),
                          static_cast<unsigned long long>(magnitude % kCurrencyScale));
}

// Digits of value, at least width of them, at the end of text.
void AppendDigits(std::string& text, int value, int width) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(result.ptr - digits);
  if (value >= 0 && length < width) text.append(static_cast<size_t>(width - length), '0');
  text.append(digits, result.ptr);
}

std::string DateText(double value) {
  int year, month, day;
  platform::DecodeDate(value, year, month, day);
  std::string text;
  AppendDigits(text, year, 4);
  text += '-';
  AppendDigits(text, month, 2);
  text += '-';
  AppendDigits(text, day, 2);
  return text;
}

std::string DateTimeText(double value) {
  int hour, minute, second, millisecond;
  platform::DecodeTime(value, hour, minute, second, millisecond);
  return DateText(value) + platform::Format("T%02d:%02d:%02d", hour, minute, second);
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string MemoBytes(const dbf::TDbfFile& table, int block) {
  platform::MemoryStream stream;
  table.MemoFile()->ReadMemo(block, stream);
  const std::vector<uint8_t>& data = stream.Data();
  return std::string(data.begin(), data.end());
}

// An integral N or F field whose text did not convert to a 64-bit integer (which
// then reads as 0): a number beyond 64 bits, shown with all its digits, or one
// written with decimals or an exponent, shown as the number it is.
std::string WideIntegerText(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field,
                            const char* record) {
  const std::string exact = ExactDecimalText(
      platform::TrimSpaces(std::string_view(record + field.Offset(), field.Size())), 0);
  if (!exact.empty()) return exact;
  double value = 0;
  table.ReadFieldValue(field, db::ftFloat, &value, record);
  if (value == std::trunc(value) && std::fabs(value) < 1e21) return FixedText(value, 0);
  return ShortestFloatText(value);
}

// The value of a field decoded into value (large enough for every native form, text
// included), as text by kind.
std::string DecodedText(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field, ValueKind kind,
                        const char* record, const std::string& value) {
  switch (kind) {
    case ValueKind::kInteger:
      if (field.NativeFieldType() != 'N' && field.NativeFieldType() != 'F') {
        return std::to_string(dbf::LoadNative<int32_t>(value.data()));
      }
      if (dbf::LoadNative<int64_t>(value.data()) == 0) return WideIntegerText(table, field, record);
      return std::to_string(dbf::LoadNative<int64_t>(value.data()));
    case ValueKind::kDecimal: {
      const std::string exact = ExactDecimalText(
          platform::TrimSpaces(std::string_view(record + field.Offset(), field.Size())),
          field.Precision());
      return exact.empty() ? FixedText(dbf::LoadNative<double>(value.data()), field.Precision())
                           : exact;
    }
    case ValueKind::kDouble:
      return ShortestFloatText(dbf::LoadNative<double>(value.data()));
    case ValueKind::kCurrency:
      return CurrencyText(dbf::LoadNative<int64_t>(value.data()));
    case ValueKind::kDate:
      return DateText(dbf::LoadNative<double>(value.data()));
    case ValueKind::kDateTime:
      return DateTimeText(dbf::LoadNative<double>(value.data()));
    case ValueKind::kLogical:
      return dbf::LoadNative<int16_t>(value.data()) != 0 ? "T" : "F";
    case ValueKind::kTextMemo:
      return TableTextToUtf8(table, MemoBytes(table, dbf::LoadNative<int32_t>(value.data())));
    case ValueKind::kBinaryMemo:
      return HexText(MemoBytes(table, dbf::LoadNative<int32_t>(value.data())));
    case ValueKind::kText:
    case ValueKind::kSystemBytes:
      break;  // read from the record's bytes as they stand (ValueTextWriter::Append)
  }
  return {};
}

// --- reading values from text ---

// The message names the field and quotes (the start of) the text, converted to the
// ANSI code page that every message is in.
[[noreturn]] void RaiseBadValue(const dbf::TDbfFieldDef& field, std::string_view text,
                                const std::string& expected) {
  throw platform::Exception("field " + field.FieldName() + " (" +
                            std::string(1, field.NativeFieldType()) + "): " + QuotedArgument(text) +
                            " " + expected);
}

template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseDigits(std::string_view text, int& value) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
         ParseWhole(text, value);
}

// YYYY-MM-DD, and with with_time THH:MM:SS after it.
bool ParseDateTime(std::string_view text, bool with_time, double& value) {
  const size_t length = with_time ? 19 : 10;
  if (text.size() != length || text[4] != '-' || text[7] != '-') return false;
  int year, month, day;
  if (!ParseDigits(text.substr(0, 4), year) || !ParseDigits(text.substr(5, 2), month) ||
      !ParseDigits(text.substr(8, 2), day) || !platform::TryEncodeDate(year, month, day, value)) {
    return false;
  }
  if (!with_time) return true;
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  int hour, minute, second;
  double time;
  if (!ParseDigits(text.substr(11, 2), hour) || !ParseDigits(text.substr(14, 2), minute) ||
      !ParseDigits(text.substr(17, 2), second) ||
      !platform::TryEncodeTime(hour, minute, second, 0, time)) {
    return false;
  }
  value += time;
  return true;
}

// An amount with at most four decimals, exactly, as amount x 10000.
bool ParseCurrency(std::string_view text, int64_t& amount) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string decimals(point == std::string_view::npos ? "" : text.substr(point + 1));
  if (whole.empty() || decimals.size() > 4 ||
      (point != std::string_view::npos && decimals.empty()) ||
      whole.find_first_not_of("0123456789") != std::string_view::npos ||
      decimals.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  decimals.resize(4, '0');
  uint64_t units, fraction;
  if (!ParseWhole(whole, units) || !ParseWhole(std::string_view(decimals), fraction)) return false;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (units > (limit - fraction) / kCurrencyScale) return false;
  const uint64_t magnitude = units * kCurrencyScale + fraction;
  amount = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseHex(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte;
    const auto result = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (result.ec != std::errc() || result.ptr != text.data() + i + 2) return false;
    bytes += static_cast<char>(byte);
  }
  return true;
}

// A dBase III memo value ends at the first 1A followed by 1A or 00, and its own
// terminator is 1A 1A: a value holding such a pair, or ending in 1A, would read back
// shorter than it was written.
bool FitsDBase3Memo(std::string_view bytes) {
  return !bytes.ends_with('\x1A') && bytes.find(std::string_view("\x1A\x1A", 2)) == bytes.npos &&
         bytes.find(std::string_view("\x1A\x00", 2)) == bytes.npos;
}

template <typename T>
std::string Encoded(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::string ShortestFloatText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

namespace {

// The marks other software writes for no value, which GDAL, shapelib, python3-dbf
// and Perl's XBase all read as none: a number of asterisks (one that did not fit),
// the date 00000000, the logical ?.
bool HoldsNoValueMark(const dbf::TDbfFieldDef& field, ValueKind kind, const char* record) {
  const std::string_view text =
      platform::TrimSpaces(std::string_view(record + field.Offset(), field.Size()));
  switch (kind) {
    case ValueKind::kInteger:
    case ValueKind::kDecimal:
      return (field.NativeFieldType() == 'N' || field.NativeFieldType() == 'F') && !text.empty() &&
             text.find_first_not_of('*') == std::string_view::npos;
    case ValueKind::kDate:
      return text == "00000000";
    case ValueKind::kLogical:
      return text == "?";
    default:
      return false;
  }
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a number's text is already the one dump shows for it, which the engine's
// decoding would give back unchanged: an optional minus, the integral digits without
// a leading zero (but for 0 itself), and with decimals a point and exactly that many
// digits after it. "-0" is shown as 0; "-0.00" stays.
bool IsCanonicalNumber(std::string_view text, int decimals) {
  size_t i = text.starts_with('-') ? 1 : 0;
  const size_t whole_start = i;
  while (i < text.size() && IsDigit(text[i]))
    ++i;
  const size_t whole = i - whole_start;
  if (whole == 0 || (whole > 1 && text[whole_start] == '0')) return false;
  if (decimals <= 0) return i == text.size() && text != "-0";
  if (i == text.size() || text[i] != '.') return false;
  const size_t fraction_start = ++i;
  while (i < text.size() && IsDigit(text[i]))
    ++i;
  return i == text.size() && i - fraction_start == static_cast<size_t>(decimals);
}

// A D field of eight digits that name a day of the calendar, appended as
// YYYY-MM-DD; false for any other text (blank, 00000000, a right-aligned year, a day
// the month does not have), which the engine decodes.
bool AppendCalendarDate(std::string_view stored, std::string& text) {
  if (stored.size() != 8 || !std::all_of(stored.begin(), stored.end(), IsDigit)) return false;
  const auto number = [&](size_t start, size_t length) {
    int value = 0;
    for (const char c : stored.substr(start, length))
      value = value * 10 + (c - '0');
    return value;
  };
  const int year = number(0, 4);
  const int month = number(4, 2);
  const int day = number(6, 2);
  // Every month of every year has its 28 first days; past them the calendar tells.
  double day_number = 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      (day > 28 && !platform::TryEncodeDate(year, month, day, day_number))) {
    return false;
  }
  text.append(stored.substr(0, 4));
  text += '-';
  text.append(stored.substr(4, 2));
  text += '-';
  text.append(stored.substr(6, 2));
  return true;
}

}  // namespace

ValueTextWriter::ValueTextWriter(const dbf::TDbfFile& table)
    : FTable(table), FKeepsPrintableAscii(KeepsPrintableAscii(table)) {}

bool ValueTextWriter::Append(const dbf::TDbfFieldDef& field, const char* record,
                             std::string& text) const {
  const ValueKind kind = KindOf(FTable, field);
  const std::string_view stored(record + field.Offset(), static_cast<size_t>(field.Size()));
  if (kind == ValueKind::kSystemBytes) {
    text += HexText(stored);
    return !stored.empty();
  }
  // A field that can be null answers by its null flag alone when asked without a
  // destination; its bytes may still say that it holds nothing.
  if (field.NullPosition() >= 0 &&
      !FTable.ReadFieldValue(field, NativeTypeOf(kind, field.NativeFieldType()), nullptr, record)) {
    return false;
  }
  // Text, and the numbers and dates of the readings' forms, straight from the
  // record's bytes; the others, and every text these do not take, as the engine
  // decodes them.
  const char letter = field.NativeFieldType();
  switch (kind) {
    case ValueKind::kText: {
      // Trailing blanks never count, and the engine's text ends at a zero byte.
      std::string_view value = stored;
      while (value.ends_with(' '))
        value.remove_suffix(1);
      value = value.substr(0, value.find('\0'));
      if (FKeepsPrintableAscii && IsPrintableAscii(value)) {
        text.append(value);
        return !value.empty();
      }
      const std::string utf8 = TableTextToUtf8(FTable, value);
      text += utf8;
      return !utf8.empty();
    }
    case ValueKind::kInteger:
    case ValueKind::kDecimal: {
      const std::string_view number = platform::TrimSpaces(stored);
      if ((letter == 'N' || letter == 'F') &&
          IsCanonicalNumber(number, kind == ValueKind::kDecimal ? field.Precision() : 0)) {
        text.append(number);
        return true;
      }
      break;
    }
    case ValueKind::kDate:
      if (AppendCalendarDate(stored, text)) return true;
      break;
    default:
      break;
  }
  return AppendDecoded(field, record, text);
}

bool ValueTextWriter::AppendDecoded(const dbf::TDbfFieldDef& field, const char* record,
                                    std::string& text) const {
  const ValueKind kind = KindOf(FTable, field);
  if (HoldsNoValueMark(field, kind, record)) return false;
  // Decoded once: whether the field holds a value and the value itself.
  thread_local std::string value;
  value.assign(std::max<size_t>(field.Size() + 1, 16), '\0');
  if (!FTable.ReadFieldValue(field, NativeTypeOf(kind, field.NativeFieldType()), value.data(),
                             record)) {
    return false;
  }
  const std::string decoded = DecodedText(FTable, field, kind, record, value);
  text += decoded;
  return !decoded.empty();
}

ValueForm FormOf(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field) {
  switch (KindOf(table, field)) {
    case ValueKind::kInteger:
    case ValueKind::kDecimal:
    case ValueKind::kDouble:
    case ValueKind::kCurrency:
      return ValueForm::kNumber;
    case ValueKind::kLogical:
      return ValueForm::kLogical;
    case ValueKind::kBinaryMemo:
    case ValueKind::kSystemBytes:
      return ValueForm::kBytes;
    default:
      return ValueForm::kText;
  }
}

bool FieldValueBytes(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field, const char* record,
                     std::string& bytes) {
  if (KindOf(table, field) == ValueKind::kSystemBytes) {
    bytes.assign(record + field.Offset(), field.Size());
    return true;
  }
  int32_t block = 0;
  if (!table.ReadFieldValue(field, db::ftInteger, &block, record)) return false;
  bytes = MemoBytes(table, block);
  return true;
}

namespace {

// Whether text in the code page is the UTF-8 text's very bytes whenever it is ASCII:
// the conversions work character by character, so all of ASCII tells.
bool CodePageKeepsAscii(int code_page) {
  std::string ascii;
  for (int c = 1; c < 0x80; ++c)
    ascii += static_cast<char>(c);
  return platform::Utf8ToCodePage(code_page, ascii) == ascii &&
         platform::CodePageToUtf8(code_page, ascii) == ascii;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

FieldColumn::FieldColumn(const dbf::TDbfFile& table, int field_index)
    : FFieldIndex(field_index),
      FField(&table.FieldDefs().Items(field_index)),
      FKind(KindOf(table, *FField)),
      FNativeType(NativeTypeOf(FKind, FField->NativeFieldType())),
      FKeptByTable(FKind == ValueKind::kSystemBytes || FField->IsSystemField()),
      FKeepsAscii(CodePageKeepsAscii(table.UseCodePage())) {}

FieldValue::FieldValue(const dbf::TDbfFile& table, int field_index, std::string_view text)
    : FieldValue(table, FieldColumn(table, field_index), text) {}

FieldValue::FieldValue(const dbf::TDbfFile& table, const FieldColumn& column, std::string_view text)
    : FFieldIndex(column.FieldIndex()) {
  Assign(table, column, text);
}

void FieldValue::Assign(const dbf::TDbfFile& table, const FieldColumn& column,
                        std::string_view text) {
  FFieldIndex = column.FieldIndex();
  const dbf::TDbfFieldDef& field = column.Field();
  const ValueKind kind = column.ValueKind();
  FNativeType = column.NativeType();
  FMemo = false;
  FBytes.clear();
  if (column.KeptByTable()) {
    throw platform::Exception("field " + field.FieldName() + " is kept by the table itself");
  }
  FEmpty = text.empty();
  if (FEmpty) return;
  if (field.NativeFieldType() == '+' && table.HasAutoInc()) {
    throw platform::Exception("field " + field.FieldName() +
                              " is counted by the table: leave it out");
  }
  switch (kind) {
    case ValueKind::kText:
    case ValueKind::kTextMemo: {
      // The field's text would end at it.
      if (text.find('\0') != std::string_view::npos) {
        throw platform::Exception("field " + field.FieldName() + " (" +
                                  std::string(1, field.NativeFieldType()) +
                                  "): the value holds a zero byte");
      }
      if (column.KeepsAscii() && IsAscii(text)) {
        FBytes.assign(text);
      } else if (!table.UnreadCodePageFile().empty()) {
        // Bytes in a guessed page would read as other characters in the table's own.
        RaiseBadValue(field, text,
                      "cannot be written: " + UnreadCodePageFileText(table) +
                          "; say the table's code page with --encoding");
      } else {
        FBytes = platform::Utf8ToCodePage(table.UseCodePage(), text);
        if (platform::CodePageToUtf8(table.UseCodePage(), FBytes) != text) {
          RaiseBadValue(field, text,
                        platform::Format("has characters that code page %d cannot hold",
                                         table.UseCodePage()));
        }
      }
      if (kind == ValueKind::kText && static_cast<int>(FBytes.size()) > field.Size()) {
        RaiseBadValue(field, text,
                      platform::Format("is longer than the field's %d characters", field.Size()));
      }
      FMemo = kind == ValueKind::kTextMemo;
      if (!FMemo) FBytes += '\0';
      break;
    }
    case ValueKind::kBinaryMemo:
      if (!ParseHex(text, FBytes)) RaiseBadValue(field, text, "is not hexadecimal bytes");
      FMemo = true;
      break;
    case ValueKind::kInteger: {
      if (FNativeType == db::ftLargeint) {
        // Stored as the very digits, as decimals are: 20 of them go beyond 64 bits.
        const std::string exact = ExactDecimalText(text, 0);
        if (exact.empty()) RaiseBadValue(field, text, "is not an integer");
        if (static_cast<int>(exact.size()) > field.Size()) {
          RaiseBadValue(field, text,
                        platform::Format("does not fit in %d characters", field.Size()));
        }
        FNativeType = db::ftString;
        FBytes = std::string(static_cast<size_t>(field.Size()) - exact.size(), ' ') + exact + '\0';
      } else {
        int32_t value;
        if (!ParseWhole(text, value)) {
          RaiseBadValue(field, text, "is not a 32-bit integer");
        }
        // Outside FoxPro the top bit is inverted, and four zero bytes mean no value.
        if (value == std::numeric_limits<int32_t>::min() && table.Version() != dbf::tvFoxPro) {
          RaiseBadValue(field, text, "is stored as no value here");
        }
        FBytes = Encoded(value);
      }
      break;
    }
    case ValueKind::kDecimal: {
      // Stored as the very digits given: through a double, 99999999999999.99 would
      // become ...98.
      const std::string exact = ExactDecimalText(text, field.Precision());
      if (exact.empty() && ExactDecimalText(text, static_cast<int>(text.size())).empty())
        RaiseBadValue(field, text, "is not a number");
      if (exact.empty())
        RaiseBadValue(field, text,
                      platform::Format("has more than %d decimals", field.Precision()));
      if (static_cast<int>(exact.size()) > field.Size()) {
        RaiseBadValue(field, text,
                      platform::Format("does not fit in %d characters with %d decimals",
                                       field.Size(), field.Precision()));
      }
      FNativeType = db::ftString;
      FBytes = std::string(static_cast<size_t>(field.Size()) - exact.size(), ' ') + exact + '\0';
      break;
    }
    case ValueKind::kDouble: {
      double value;
      if (!ParseWhole(text, value) || !std::isfinite(value)) {
        RaiseBadValue(field, text, "is not a number");
      }
      FBytes = Encoded(value);
      break;
    }
    case ValueKind::kCurrency: {
      int64_t amount;
      if (!ParseCurrency(text, amount)) {
        RaiseBadValue(field, text, "is not an amount with at most 4 decimals");
      }
      FBytes = Encoded(amount);
      break;
    }
    case ValueKind::kDate:
    case ValueKind::kDateTime: {
      double value;
      const bool with_time = kind == ValueKind::kDateTime;
      if (!ParseDateTime(text, with_time, value)) {
        RaiseBadValue(
            field, text,
            with_time ? "is not a date and time YYYY-MM-DDTHH:MM:SS" : "is not a date YYYY-MM-DD");
      }
      FBytes = Encoded(value);
      break;
    }
    case ValueKind::kLogical:
      if (text != "T" && text != "F") RaiseBadValue(field, text, "is not T or F");
      FBytes = Encoded(static_cast<int16_t>(text == "T" ? 1 : 0));
      break;
    case ValueKind::kSystemBytes:
      break;
  }
  if (FMemo && table.Version() == dbf::tvDBase3 && !FitsDBase3Memo(FBytes)) {
    RaiseBadValue(field, text, "holds bytes that end a dBase III memo (1A 1A, 1A 00, or 1A last)");
  }
}

void FieldValue::Store(dbf::TDbfFile& table, char* record) const {
  if (FEmpty) {
    table.WriteFieldValue(FFieldIndex, FNativeType, record, nullptr);
    return;
  }
  if (!FMemo) {
    table.WriteFieldValue(FFieldIndex, FNativeType, record, FBytes.data());
    return;
  }
  platform::MemoryStream stream;
  stream.Write(FBytes.data(), static_cast<int64_t>(FBytes.size()));
  int32_t block = 0;
  table.MemoFile()->WriteMemo(block, 0, stream);
  if (table.MemoFile()->WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
  table.WriteFieldValue(FFieldIndex, FNativeType, record, &block);
}
