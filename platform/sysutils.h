// The conversions that the runtime library gives a Windows program: numbers and
// dates to and from text, with the format settings of the user's locale and the
// French messages of its conversion errors.
//
// Texts are bytes in the system's ANSI code page. Nothing here depends on the C
// library's locale (which a toolkit may change): numbers always go through the
// separators of Formats().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// Short date format, separators and long time format, from the user's locale with
// four-digit years; French defaults when the locale is C or POSIX. Tests pin them.
//
// The formats use the tokens of FormatDateTime: a '/' in short_date_format prints as
// date_separator and a ':' in long_time_format as time_separator.
struct FormatSettings {
  std::string short_date_format = "dd/MM/yyyy";
  char date_separator = '/';
  std::string long_time_format = "HH:mm:ss";
  char time_separator = ':';
  char decimal_separator = ',';
  char thousand_separator = ' ';
  bool operator==(const FormatSettings&) const = default;
};
FormatSettings& Formats();  // the process-wide settings, derived at first use

// The settings of a POSIX locale name ("de_DE.UTF-8"), from ICU's short date and
// medium time patterns and number symbols, in the system's ANSI code page: years
// always take four digits, a 12-hour clock gets the AMPM token, a character the code
// page lacks keeps the French default. C, POSIX and unknown names give the defaults.
// fr_FR, the program's own locale, has the French defaults without ICU;
// IcuFormatSettingsForPosixLocale reads every name through ICU (and loads it).
FormatSettings FormatSettingsForPosixLocale(std::string_view posix_locale);
FormatSettings IcuFormatSettingsForPosixLocale(std::string_view posix_locale);

// Text as names and definitions are compared: ASCII letters in upper case, the
// same under every locale (as SysUtils' UpperCase); the text without the spaces at
// either end (TrimSpaces), or without any blank or control character there (Trim).
std::string UpperCase(std::string_view text);
std::string_view TrimSpaces(std::string_view text);
std::string_view Trim(std::string_view text);

// Text to number, as Delphi's Val reads it: leading spaces, an optional sign, then
// decimal digits or '$' and hexadecimal digits (up to FFFFFFFF, which reads as -1),
// nothing after; out of range fails. Raise EConvertError:
//   "'%s' n'est pas une valeur entière correcte"
//   "'%s' n'est pas une valeur en virgule flottante correcte"
// StrToFloat expects the decimal separator of Formats(): blanks around, an optional
// sign, digits with at most one separator, an optional exponent (E or e, optional
// sign, digits); a value beyond the range of a double fails.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);

// Fixed-point text with `decimals` digits after the separator of Formats() and at
// most `precision` significant digits (FloatToStrF(ffFixed)); digits beyond the
// precision are zeros. Precision is taken between 1 and 18, decimals between 0 and
// 18. Rounding is half away from zero on the exact value of the double; a value
// that rounds to zero has no minus sign. When the integer part has more digits than
// the precision the text is in scientific form instead ("1,5E20"). Infinities and
// NaN give "INF", "-INF" and "NAN".
std::string FloatToStrFixed(double value, int precision, int decimals);
// The same text written into buffer (at least kFloatTextSize bytes, not terminated)
// without allocating; returns its length.
constexpr int kFloatTextSize = 48;
int FloatToTextFixed(double value, int precision, int decimals, char* buffer);

// Dates of the proleptic Gregorian calendar, years 1 to 9999. EncodeDate and
// EncodeTime raise EConvertError for an invalid date or time ("Argument de date
// incorrect", "Argument d'heure incorrect"). A negative TDateTime counts days before
// 30 December 1899; its time of day is the magnitude of its fraction. Decoding
// rounds to the millisecond; a value outside the years 1 to 9999 (or not a number)
// decodes as year, month and day 0 and midnight.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// FormatDateTime with the tokens, in either case: yyyy (and yyy), yy (and y), mm m
// (month, or minutes when right after an hour token), dd d, hh h, nn n (minutes),
// ss s, zzz z (milliseconds), ampm (AM or PM; the hours then count from 1 to 12),
// '/' (date_separator) and ':' (time_separator) of Formats(); text in single or
// double quotes is copied without its quotes, every other character as it stands.
// Longer runs of d, m, h, n, s repeat the two-letter token.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);  // short date format
std::string TimeToStr(TDateTime value);  // long time format
// Parses text in the order of day, month and year of the short date format and
// with its date separator (two numbers: the current year; a year of one or two
// digits: within 50 years of the current one), or as hour[:minute[:second
// [<decimal separator>millisecond]]] with an optional AM or PM; blanks around the
// parts are allowed. EConvertError "'%s' n'est pas une date correcte" / "'%s' n'est
// pas une heure correcte".
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);

}  // namespace platform
