// The conversions that the runtime library gives a Windows program: numbers and
// dates to and from text, with the format settings of the user's locale and the
// French messages of its conversion errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// Short date format, separators and long time format, from the user's locale with
// four-digit years; French defaults when the locale is C or POSIX. Tests pin them.
struct FormatSettings {
  std::string short_date_format = "dd/MM/yyyy";
  char date_separator = '/';
  std::string long_time_format = "HH:mm:ss";
  char time_separator = ':';
  char decimal_separator = ',';
  char thousand_separator = ' ';
};
FormatSettings& Formats();  // the process-wide settings

// Text to number. Raise EConvertError:
//   "'%s' n'est pas une valeur entière correcte"
//   "'%s' n'est pas une valeur en virgule flottante correcte"
// StrToFloat expects the decimal separator of Formats().
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);

// Fixed-point text with `decimals` digits after the separator of Formats() and at
// most `precision` significant digits (FloatToStrF(ffFixed)).
std::string FloatToStrFixed(double value, int precision, int decimals);

// Dates. EncodeDate raises EConvertError for an invalid date.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// FormatDateTime with the tokens yyyy yy mm m dd d hh h nn ss zzz and the
// separators '/' and ':' replaced from Formats(); "mm" after "hh" means minutes.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);  // short date format
std::string TimeToStr(TDateTime value);  // long time format
// Parses text in the short date format / long time format; EConvertError
// "'%s' n'est pas une date correcte" / "'%s' n'est pas une heure correcte".
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);

}  // namespace platform
