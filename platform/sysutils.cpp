// Numbers and dates as text, after the rules of the Delphi runtime library that the
// engine and the program were written against: Val for integers, the fixed-point
// float formatting, the calendar of TDateTime and FormatDateTime's tokens. The
// French messages of the conversion errors are gathered at the top.
//
// The format settings come from ICU's patterns for the user's locale, translated into
// FormatDateTime's tokens once, at first use.
#include "platform/sysutils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/icu.h"
#include "platform/locale.h"

namespace platform {
namespace {

// ---- messages ------------------------------------------------------------------

constexpr char kInvalidInteger[] = "'%s' n'est pas une valeur entière correcte";
constexpr char kInvalidFloat[] = "'%s' n'est pas une valeur en virgule flottante correcte";
constexpr char kInvalidDate[] = "'%s' n'est pas une date correcte";
constexpr char kInvalidTime[] = "'%s' n'est pas une heure correcte";
constexpr char kDateEncodeError[] = "Argument de date incorrect";
constexpr char kTimeEncodeError[] = "Argument d'heure incorrect";

[[noreturn]] void RaiseConvertError(const char* message, std::string_view text) {
  throw EConvertError(Format(AnsiText(message).c_str(), std::string(text).c_str()));
}

// ---- calendar --------------------------------------------------------------------

constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kDaysBefore1899_12_30 = 693594;  // day 1 is 1 January 0001
constexpr double kFirstValidDate = -693593.0;      // 1 January 0001
constexpr double kPastLastValidDate = 2958466.0;   // 1 January 10000

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Day number (1 = 1 January 0001) of a valid date.
int64_t DayNumber(int year, int month, int day) {
  const int64_t y = year - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m)
    days += DaysInMonth(year, m);
  return days + day;
}

// The day and the milliseconds since midnight of a date-time value, rounded (ties to
// even) to the millisecond as a whole so that 23:59:59.9999 becomes the next
// midnight; nothing
// outside the years 1 to 9999.
std::optional<std::pair<int64_t, int64_t>> SplitDateTime(TDateTime value) {
  if (!(value >= kFirstValidDate - 1 && value < kPastLastValidDate)) return std::nullopt;
  const int64_t total = std::llrint(value * static_cast<double>(kMillisecondsPerDay));
  const int64_t day = total / kMillisecondsPerDay + kDaysBefore1899_12_30;
  const int64_t milliseconds = std::llabs(total % kMillisecondsPerDay);
  if (day < 1 || day >= DayNumber(9999, 12, 31) + 1) return std::nullopt;
  return std::make_pair(day, milliseconds);
}

void DayNumberToDate(int64_t day_number, int& year, int& month, int& day) {
  int64_t days = day_number - 1;  // days since 1 January 0001
  const int64_t cycles400 = days / 146097;
  days %= 146097;
  int64_t cycles100 = days / 36524;
  if (cycles100 == 4) cycles100 = 3;  // the last day of a 400-year cycle
  days -= cycles100 * 36524;
  const int64_t cycles4 = days / 1461;
  days %= 1461;
  int64_t years = days / 365;
  if (years == 4) years = 3;  // the last day of a leap year
  days -= years * 365;
  year = static_cast<int>(cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years + 1);
  month = 1;
  while (days >= DaysInMonth(year, month))
    days -= DaysInMonth(year, month++);
  day = static_cast<int>(days + 1);
}

int CurrentYear() {
  return GetLocalTime().year;
}

// ---- integers ------------------------------------------------------------------

// Val: leading spaces, a sign, decimal digits or '$' and hex digits, nothing after.
// Hexadecimal takes every bit pattern of the type (so $FFFFFFFF is -1); decimal is
// range-checked.
template <typename Signed>
bool ParseInteger(std::string_view text, Signed& value) {
  using Unsigned = std::make_unsigned_t<Signed>;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const bool hexadecimal = i < text.size() && text[i] == '$';
  if (hexadecimal) ++i;
  if (i == text.size()) return false;
  const Unsigned max_magnitude =
      hexadecimal ? std::numeric_limits<Unsigned>::max()
                  : static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + (negative ? 1 : 0);
  const unsigned base = hexadecimal ? 16 : 10;
  Unsigned magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hexadecimal && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return false;
    }
    if (magnitude > (max_magnitude - digit) / base) return false;
    magnitude = static_cast<Unsigned>(magnitude * base + digit);
  }
  value = static_cast<Signed>(negative ? static_cast<Unsigned>(0 - magnitude) : magnitude);
  return true;
}

// ---- floating point: reading ------------------------------------------------------

// strtod of the C locale, whatever locale the process has switched to.
double StrtodC(const std::string& text, char** end) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), end, c_locale);
}

// The number in the form strtod reads ("-12.5e3"), or nothing when the text does not
// follow the grammar.
std::optional<std::string> NormalizedFloat(std::string_view text, char separator) {
  size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && text[i] == ' ')
      ++i;
  };
  const auto take_digits = [&](std::string& out) {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      out.push_back(text[i++]);
    return i - start;
  };
  std::string normalized;
  skip_blanks();
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) normalized.push_back(text[i++]);
  size_t digits = take_digits(normalized);
  if (i < text.size() && text[i] == separator) {
    ++i;
    normalized.push_back('.');
    digits += take_digits(normalized);
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    normalized.push_back('e');
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) normalized.push_back(text[i++]);
    if (take_digits(normalized) == 0) return std::nullopt;
  }
  skip_blanks();
  if (i != text.size()) return std::nullopt;
  return normalized;
}

// ---- floating point: writing ------------------------------------------------------

// A non-negative decimal number 0.d1 d2 ... dn x 10^exponent; no digits for zero.
// value = 0.d1 d2 ... × 10^exponent, digits without leading zeros (none for 0). Kept
// in place so that formatting a number allocates nothing: the expression engine and
// the table writer format numbers per record.
struct Decimal {
  static constexpr int kCapacity = 400;  // every digit of the largest double, and more
  char digits[kCapacity];
  int count = 0;
  int exponent = 0;
};

// The exact decimal expansion of magnitude with `places` digits after the point
// (std::to_chars prints exactly, never through the C library's locale).
int PrintFixed(double magnitude, int places, char* out, int size) {
  const auto result = std::to_chars(out, out + size, magnitude, std::chars_format::fixed, places);
  return result.ec == std::errc() ? static_cast<int>(result.ptr - out) : 0;
}

// floor(log10(magnitude)) + 1 for a positive finite magnitude.
int DecimalExponent(double magnitude) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text - 1, magnitude, std::chars_format::scientific, 40);
  *result.ptr = '\0';
  return std::atoi(std::find(text, result.ptr, 'e') + 1) + 1;
}

// Whether the exact binary value ends with a 5 in the place right after `places`
// digits behind the point: the only case where rounding to nearest (even) and
// rounding half away from zero part.
bool IsTieAfter(double magnitude, int places) {
  int exponent = 0;
  const double mantissa = std::frexp(magnitude, &exponent);
  const uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 53));
  const int fractional_bits = 53 - exponent - __builtin_ctzll(bits);
  return fractional_bits == places + 1;
}

// The digits of a number printed as "123.4500" (leading zeros dropped).
void DecimalFromText(const char* text, int length, Decimal& decimal) {
  decimal.count = 0;
  int integer_digits = length;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '.') {
      integer_digits = i;
    } else {
      decimal.digits[decimal.count++] = text[i];
    }
  }
  int leading = 0;
  while (leading < decimal.count && decimal.digits[leading] == '0')
    ++leading;
  std::memmove(decimal.digits, decimal.digits + leading,
               static_cast<size_t>(decimal.count - leading));
  decimal.count -= leading;
  decimal.exponent = decimal.count == 0 ? 0 : integer_digits - leading;
}

// Adds one unit in the last place.
void RoundUp(Decimal& decimal) {
  for (int i = decimal.count; i-- > 0;) {
    if (decimal.digits[i] != '9') {
      ++decimal.digits[i];
      return;
    }
    decimal.digits[i] = '0';
  }
  std::memmove(decimal.digits + 1, decimal.digits, static_cast<size_t>(decimal.count));
  decimal.digits[0] = '1';
  ++decimal.count;
  ++decimal.exponent;
}

// magnitude rounded half away from zero to `places` digits after the point; a
// negative count rounds to tens, hundreds, ... of a number that has more whole
// digits than that (so at least one digit is kept).
void RoundDecimal(double magnitude, int places, Decimal& decimal) {
  char text[Decimal::kCapacity];
  if (places >= 0) {
    if (!IsTieAfter(magnitude, places)) {
      DecimalFromText(text, PrintFixed(magnitude, places, text, sizeof text), decimal);
      return;
    }
    // The value has exactly places + 1 digits after the point, the last a 5.
    const int length = PrintFixed(magnitude, places + 1, text, sizeof text);
    DecimalFromText(text, length - 1, decimal);
    if (decimal.count == 0) decimal.exponent = -places;
    RoundUp(decimal);
    return;
  }
  // Whole digits only: the integer part, printed exactly, decides.
  DecimalFromText(text, PrintFixed(std::trunc(magnitude), 0, text, sizeof text), decimal);
  const int kept = std::max(decimal.exponent + places, 1);
  const bool up = kept < decimal.count && decimal.digits[kept] >= '5';
  decimal.count = std::min(kept, decimal.count);
  if (up) RoundUp(decimal);
}

// Appends characters to a caller's buffer.
struct TextWriter {
  char* out;
  int length = 0;
  void Put(char c) { out[length++] = c; }
};

void WriteFixed(const Decimal& decimal, int decimals, char separator, TextWriter& text) {
  if (decimal.exponent <= 0) {
    text.Put('0');
  } else {
    for (int i = 0; i < decimal.exponent; ++i)
      text.Put(i < decimal.count ? decimal.digits[i] : '0');
  }
  if (decimals == 0) return;
  text.Put(separator);
  for (int place = 0; place < decimals; ++place) {
    const int index = decimal.exponent + place;
    text.Put(index >= 0 && index < decimal.count ? decimal.digits[index] : '0');
  }
}

// Delphi's general scientific form: "1,5E20", trailing zeros dropped.
void WriteScientific(const Decimal& decimal, char separator, TextWriter& text) {
  int significant = decimal.count;
  while (significant > 1 && decimal.digits[significant - 1] == '0')
    --significant;
  text.Put(decimal.digits[0]);
  if (significant > 1) {
    text.Put(separator);
    for (int i = 1; i < significant; ++i)
      text.Put(decimal.digits[i]);
  }
  text.Put('E');
  const auto result =
      std::to_chars(text.out + text.length, text.out + kFloatTextSize, decimal.exponent - 1);
  text.length = static_cast<int>(result.ptr - text.out);
}

void WriteWord(const char* word, TextWriter& text) {
  while (*word != '\0')
    text.Put(*word++);
}

// ---- date and time formatting ---------------------------------------------------

size_t RunLength(std::string_view format, size_t start) {
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(format[start])));
  size_t end = start;
  while (end < format.size() && std::tolower(static_cast<unsigned char>(format[end])) == letter) {
    ++end;
  }
  return end - start;
}

bool StartsWithNoCase(std::string_view text, size_t start, std::string_view word) {
  if (text.size() - start < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[start + i])) != word[i]) return false;
  }
  return true;
}

// Whether the format has the AMPM token outside quoted text.
bool HasAmPm(std::string_view format) {
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (StartsWithNoCase(format, i, "ampm")) {
      return true;
    }
  }
  return false;
}

std::string Number(int value, int width) {
  std::string text = std::to_string(value);
  if (text.size() < static_cast<size_t>(width)) text.insert(0, width - text.size(), '0');
  return text;
}

class DateTimeFormatter {
 public:
  DateTimeFormatter(std::string_view format, TDateTime value) : format_(format) {
    DecodeDate(value, year_, month_, day_);
    DecodeTime(value, hour_, minute_, second_, millisecond_);
    twelve_hours_ = HasAmPm(format);
  }

  std::string Run() {
    const int code_page = AnsiCodePage();
    size_t i = 0;
    while (i < format_.size()) {
      const char c = format_[i];
      if (IsDBCSLeadByteEx(code_page, static_cast<uint8_t>(c)) && i + 1 < format_.size()) {
        out_.append(format_.substr(i, 2));
        i += 2;
      } else if (c == '\'' || c == '"') {
        const size_t close = format_.find(c, i + 1);
        const size_t end = close == std::string_view::npos ? format_.size() : close;
        out_.append(format_.substr(i + 1, end - i - 1));
        i = end + 1;
      } else {
        i += Token(i);
      }
    }
    return out_;
  }

 private:
  // Writes the token at position i and returns its length.
  size_t Token(size_t i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format_[i])));
    const size_t run = RunLength(format_, i);
    const size_t pair = std::min<size_t>(run, 2);
    switch (c) {
      case 'y':
        out_ += run <= 2 ? Number(year_ % 100, 2) : Number(year_, 4);
        after_hour_ = false;
        return run;
      case 'm':
        out_ += Number(after_hour_ ? minute_ : month_, static_cast<int>(pair));
        after_hour_ = false;
        return pair;
      case 'd':
        return Field(day_, pair);
      case 'h':
        Field(twelve_hours_ ? (hour_ + 11) % 12 + 1 : hour_, pair);
        after_hour_ = true;
        return pair;
      case 'n':
        return Field(minute_, pair);
      case 's':
        return Field(second_, pair);
      case 'z':
        return Field(millisecond_, run >= 3 ? 3 : 1);
      case 'a':
        if (StartsWithNoCase(format_, i, "ampm")) {
          out_ += hour_ < 12 ? "AM" : "PM";
          return 4;
        }
        break;
      case '/':
        out_ += Formats().date_separator;
        return 1;
      case ':':
        out_ += Formats().time_separator;
        return 1;
      default:
        break;
    }
    out_ += format_[i];
    return 1;
  }

  size_t Field(int value, size_t width) {
    out_ += Number(value, static_cast<int>(width));
    after_hour_ = false;
    return width;
  }

  std::string_view format_;
  std::string out_;
  int year_ = 0, month_ = 0, day_ = 0;
  int hour_ = 0, minute_ = 0, second_ = 0, millisecond_ = 0;
  bool twelve_hours_ = false;
  bool after_hour_ = false;
};

// ---- date and time parsing --------------------------------------------------------

class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (position_ < text_.size() && text_[position_] == ' ')
      ++position_;
  }
  bool Char(char c) {
    SkipBlanks();
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  // Up to nine digits; their count goes to digits.
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
      if (++digits > 9) return false;
      value = value * 10 + (text_[position_++] - '0');
    }
    return digits > 0;
  }
  bool Word(std::string_view word) {
    SkipBlanks();
    if (!StartsWithNoCase(text_, position_, word)) return false;
    position_ += word.size();
    return true;
  }
  bool AtEnd() {
    SkipBlanks();
    return position_ == text_.size();
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

enum class DateOrder { kDayMonthYear, kMonthDayYear, kYearMonthDay };

DateOrder ShortDateOrder() {
  const std::string& format = Formats().short_date_format;
  std::string letters;
  char quote = 0;
  for (const char c : format) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if ((lower == 'd' || lower == 'm' || lower == 'y') &&
               letters.find(lower) == std::string::npos) {
      letters.push_back(lower);
    }
  }
  if (letters.rfind("y", 0) == 0) return DateOrder::kYearMonthDay;
  if (letters.rfind("m", 0) == 0) return DateOrder::kMonthDayYear;
  return DateOrder::kDayMonthYear;
}

// A year of one or two digits within 50 years of the current one.
int ExpandTwoDigitYear(int year) {
  constexpr int kWindow = 50;
  const int base = CurrentYear() - kWindow;
  int expanded = year + base / 100 * 100;
  if (expanded < base) expanded += 100;
  return expanded;
}

// ---- settings from the locale -----------------------------------------------------

// A pattern character in the ANSI code page, when it has a single byte there.
std::optional<char> AnsiCharacter(char16_t character) {
  std::string bytes;
  if (!FromUtf16(AnsiCodePage(), std::u16string_view(&character, 1), bytes)) {
    return character < 0x80 ? std::optional<char>(static_cast<char>(character)) : std::nullopt;
  }
  if (bytes.size() != 1 || (bytes[0] == '?' && character != u'?')) return std::nullopt;
  return bytes[0];
}

// ICU's pattern letters as FormatDateTime tokens.
std::string TokenFor(char16_t letter, int count) {
  switch (letter) {
    case u'y':
    case u'u':
    case u'Y':
    case u'r':
      return "yyyy";
    case u'M':
    case u'L':
      return count >= 2 ? "MM" : "M";
    case u'd':
      return count >= 2 ? "dd" : "d";
    case u'H':
    case u'k':
      return count >= 2 ? "HH" : "H";
    case u'h':
    case u'K':
      return count >= 2 ? "hh" : "h";
    case u'm':
      return count >= 2 ? "mm" : "m";
    case u's':
      return count >= 2 ? "ss" : "s";
    case u'a':
    case u'b':
    case u'B':
      return "AMPM";
    default:
      return "";  // eras, week days and the like have no token
  }
}

// Translates an ICU date or time pattern into tokens, blanks and one separator: the
// first separator found becomes the placeholder ('/' or ':') everywhere and is
// returned in separator. Quoted text (Bulgarian "г.", ...) and other punctuation are
// left out, so that StrToDate and StrToTime read back what the formats print.
std::string TranslatePattern(const std::u16string& pattern, char placeholder,
                             std::optional<char>& separator) {
  std::string format;
  bool after_literal = false;
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      size_t end = i;
      while (end < pattern.size() && pattern[end] == c)
        ++end;
      format += TokenFor(c, static_cast<int>(end - i));
      i = end;
      after_literal = false;
      continue;
    }
    if (c == u'\'') {
      const size_t close = pattern.find(u'\'', i + 1);
      i = close == std::u16string::npos ? pattern.size() : close + 1;
      after_literal = true;
      continue;
    }
    ++i;
    if (icu::Common().u_charType(c) == U_SPACE_SEPARATOR) {
      format += ' ';
      continue;
    }
    const std::optional<char> byte = AnsiCharacter(c);
    if (!byte || icu::Common().u_charType(c) == U_FORMAT_CHAR) continue;  // direction marks
    if (!separator && !after_literal) separator = *byte;
    if (byte == separator && !after_literal) format += placeholder;
    after_literal = false;
  }
  // Leave no blank twice or at either end (ICU puts a narrow space before "a").
  std::string compact;
  for (const char c : format) {
    if (c != ' ' || (!compact.empty() && compact.back() != ' ')) compact += c;
  }
  while (!compact.empty() && compact.back() == ' ')
    compact.pop_back();
  return compact;
}

struct DateFormatCloser {
  void operator()(UDateFormat* format) const { icu::I18n().udat_close(format); }
};

std::optional<std::u16string> IcuPattern(const std::string& locale, UDateFormatStyle time_style,
                                         UDateFormatStyle date_style) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UDateFormat, DateFormatCloser> format(icu::I18n().udat_open(
      time_style, date_style, locale.c_str(), nullptr, 0, nullptr, 0, &error));
  if (U_FAILURE(error)) return std::nullopt;
  UChar pattern[128];
  const int32_t length = icu::I18n().udat_toPattern(format.get(), false, pattern, 128, &error);
  if (U_FAILURE(error) || length <= 0 || length >= 128) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(pattern), static_cast<size_t>(length));
}

struct NumberFormatCloser {
  void operator()(UNumberFormat* format) const { icu::I18n().unum_close(format); }
};

// A number symbol of the locale as one ANSI byte; a space the page lacks is a blank.
std::optional<char> NumberSymbol(const std::string& locale, UNumberFormatSymbol symbol) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UNumberFormat, NumberFormatCloser> format(
      icu::I18n().unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &error));
  UChar text[8];
  const int32_t length =
      U_SUCCESS(error) ? icu::I18n().unum_getSymbol(format.get(), symbol, text, 8, &error) : 0;
  if (U_FAILURE(error) || length != 1) return std::nullopt;
  const std::optional<char> byte = AnsiCharacter(text[0]);
  if (!byte && icu::Common().u_charType(text[0]) == U_SPACE_SEPARATOR) return ' ';
  return byte;
}

}  // namespace

FormatSettings FormatSettingsForPosixLocale(std::string_view posix_locale) {
  if (PosixLocaleId(posix_locale) == "fr_FR") return FormatSettings{};
  return IcuFormatSettingsForPosixLocale(posix_locale);
}

FormatSettings IcuFormatSettingsForPosixLocale(std::string_view posix_locale) {
  FormatSettings settings;
  const std::string locale = IcuLocaleFromPosix(posix_locale);
  if (locale.empty() || LcidFromPosixLocale(posix_locale) == 0) return settings;
  if (const std::optional<std::u16string> pattern = IcuPattern(locale, UDAT_NONE, UDAT_SHORT)) {
    std::optional<char> separator;
    const std::string format = TranslatePattern(*pattern, '/', separator);
    if (!format.empty()) settings.short_date_format = format;
    if (separator) settings.date_separator = *separator;
  }
  if (const std::optional<std::u16string> pattern = IcuPattern(locale, UDAT_MEDIUM, UDAT_NONE)) {
    std::optional<char> separator;
    const std::string format = TranslatePattern(*pattern, ':', separator);
    if (!format.empty()) settings.long_time_format = format;
    if (separator) settings.time_separator = *separator;
  }
  if (const std::optional<char> c = NumberSymbol(locale, UNUM_DECIMAL_SEPARATOR_SYMBOL)) {
    settings.decimal_separator = *c;
  }
  if (const std::optional<char> c = NumberSymbol(locale, UNUM_GROUPING_SEPARATOR_SYMBOL)) {
    settings.thousand_separator = *c;
  }
  return settings;
}

FormatSettings& Formats() {
  static FormatSettings settings = FormatSettingsForPosixLocale(UserPosixLocale());
  return settings;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  return ParseInteger(text, value);
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseInteger(text, value);
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) RaiseConvertError(kInvalidInteger, text);
  return value;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) RaiseConvertError(kInvalidInteger, text);
  return value;
}

bool TryStrToFloat(std::string_view text, double& value) {
  const std::optional<std::string> normalized = NormalizedFloat(text, Formats().decimal_separator);
  if (!normalized) return false;
  char* end = nullptr;
  const double result = StrtodC(*normalized, &end);
  if (std::isinf(result)) return false;
  value = result;
  return true;
}

double StrToFloat(std::string_view text) {
  double value = 0;
  if (!TryStrToFloat(text, value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

int FloatToTextFixed(double value, int precision, int decimals, char* buffer) {
  TextWriter text{buffer};
  if (std::isnan(value)) {
    WriteWord("NAN", text);
    return text.length;
  }
  if (value < 0) text.Put('-');
  if (std::isinf(value)) {
    WriteWord("INF", text);
    return text.length;
  }
  precision = std::clamp(precision, 1, 18);
  decimals = std::clamp(decimals, 0, 18);
  const char separator = Formats().decimal_separator;
  const double magnitude = std::fabs(value);
  Decimal rounded;
  if (magnitude != 0) {
    const int exponent = DecimalExponent(magnitude);
    RoundDecimal(
        magnitude,
        exponent > precision ? precision - exponent : std::min(decimals, precision - exponent),
        rounded);
    if (rounded.exponent > precision) {
      WriteScientific(rounded, separator, text);
      return text.length;
    }
  }
  if (rounded.count == 0) text.length = 0;  // no minus sign before a zero
  WriteFixed(rounded, decimals, separator, text);
  return text.length;
}

std::string FloatToStrFixed(double value, int precision, int decimals) {
  char buffer[kFloatTextSize];
  return std::string(buffer,
                     static_cast<size_t>(FloatToTextFixed(value, precision, decimals, buffer)));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  value = static_cast<double>(DayNumber(year, month, day) - kDaysBefore1899_12_30);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime value = 0;
  if (!TryEncodeDate(year, month, day, value)) throw EConvertError(AnsiText(kDateEncodeError));
  return value;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  const int64_t total = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  value = static_cast<double>(total) / static_cast<double>(kMillisecondsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime value = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, value)) {
    throw EConvertError(AnsiText(kTimeEncodeError));
  }
  return value;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  year = month = day = 0;
  if (const auto split = SplitDateTime(value)) DayNumberToDate(split->first, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  hour = minute = second = millisecond = 0;
  const auto split = SplitDateTime(value);
  if (!split) return;
  const int64_t total = split->second;
  hour = static_cast<int>(total / 3600000);
  minute = static_cast<int>(total / 60000 % 60);
  second = static_cast<int>(total / 1000 % 60);
  millisecond = static_cast<int>(total % 1000);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  return DateTimeFormatter(format, value).Run();
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime(Formats().short_date_format, value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTime(Formats().long_time_format, value);
}

bool TryStrToDate(std::string_view text, TDateTime& value) {
  const char separator = Formats().date_separator;
  TextScanner scanner(text);
  int numbers[3] = {};
  int digits[3] = {};
  int count = 0;
  if (!scanner.Number(numbers[0], digits[0])) return false;
  for (count = 1; count < 3 && scanner.Char(separator); ++count) {
    if (!scanner.Number(numbers[count], digits[count])) {
      // A separator may close the date ("2010. 03. 15.").
      if (count == 1 || !scanner.AtEnd()) return false;
      break;
    }
  }
  if (count == 3) scanner.Char(separator);
  if (count < 2 || !scanner.AtEnd()) return false;
  int year = 0, month = 0, day = 0, year_digits = 4;
  const DateOrder order = ShortDateOrder();
  if (count == 2) {
    year = CurrentYear();
    if (order == DateOrder::kDayMonthYear) {
      day = numbers[0], month = numbers[1];
    } else {
      month = numbers[0], day = numbers[1];
    }
  } else if (order == DateOrder::kDayMonthYear) {
    day = numbers[0], month = numbers[1], year = numbers[2], year_digits = digits[2];
  } else if (order == DateOrder::kMonthDayYear) {
    month = numbers[0], day = numbers[1], year = numbers[2], year_digits = digits[2];
  } else {
    year = numbers[0], month = numbers[1], day = numbers[2], year_digits = digits[0];
  }
  if (year_digits <= 2) year = ExpandTwoDigitYear(year);
  return TryEncodeDate(year, month, day, value);
}

TDateTime StrToDate(std::string_view text) {
  TDateTime value = 0;
  if (!TryStrToDate(text, value)) RaiseConvertError(kInvalidDate, text);
  return value;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  const FormatSettings& settings = Formats();
  TextScanner scanner(text);
  const auto am_pm = [&scanner]() {
    if (scanner.Word("am")) return 1;
    if (scanner.Word("pm")) return 2;
    return 0;
  };
  int marker = am_pm();
  int parts[4] = {};  // hour, minute, second, millisecond
  int digits = 0;
  int count = 1;
  if (!scanner.Number(parts[0], digits)) return false;
  for (; count < 3 && scanner.Char(settings.time_separator); ++count) {
    if (!scanner.Number(parts[count], digits)) return false;
  }
  if (count == 3 && scanner.Char(settings.decimal_separator) && !scanner.Number(parts[3], digits)) {
    return false;
  }
  if (marker == 0) marker = am_pm();
  if (!scanner.AtEnd()) return false;
  int hour = parts[0];
  if (marker != 0) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (marker == 2 ? 12 : 0);
  }
  return TryEncodeTime(hour, parts[1], parts[2], parts[3], value);
}

TDateTime StrToTime(std::string_view text) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value)) RaiseConvertError(kInvalidTime, text);
  return value;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

}  // namespace platform
