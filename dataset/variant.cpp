/*
 * Conversions, comparison and text forms for a value kept as one alternative of a std::variant,
 * whose index serves as its type tag. The typed getters switch on that tag, and a pair that has no
 * conversion ends in the shared error that names the source and target types. AsInteger narrows
 * what AsLargeInt gives, while AsBoolean and AsDateTime take their numbers from AsFloat.
 * VarSameValue builds on the same getters but answers false where text cannot be read.
 */
#include "dataset/variant.h"

#include <cmath>
#include <cstdio>

#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/sysutils.h"

namespace db {

using platform::AnsiText;

namespace {

[[noreturn]] void ConversionError(TVarType from, TVarType to) {
  throw platform::EConvertError(platform::Format(AnsiText(kInvalidVariantConversion).c_str(),
                                                 VarTypeName(from), VarTypeName(to)));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, independent of the locale, so accented bytes must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A number, a date-time or a text that reads as a number.
bool NumberOf(const Variant& value, double& number) {
  // Text that does not read as a number gives false, whereas AsFloat would raise. Nulls and arrays
  // must be sorted out by the caller, since AsFloat raises for them.
  if (value.VarType() == varString) return TextToFloat(value.AsString(), number);
  number = value.AsFloat();
  return true;
}

}  // namespace

// The DateTime wrapper gives dates a tag of their own; a bare TDateTime is a double and would be
// stored as varDouble.
Variant Variant::FromDateTime(platform::TDateTime value) {
  Variant result;
  result.value_ = DateTime{value};
  return result;
}

TVarType Variant::VarType() const {
  // The enumerators of TVarType must keep the order of the alternatives in value_, and the names
  // in VarTypeName must follow the same order.
  return static_cast<TVarType>(value_.index());
}

bool Variant::IsNumeric() const {
  const TVarType type = VarType();
  return type == varInteger || type == varLargeInt || type == varDouble || type == varDate;
}

int64_t Variant::AsLargeInt() const {
  switch (VarType()) {
    case varInteger:
      return std::get<int32_t>(value_);
    case varLargeInt:
      return std::get<int64_t>(value_);
    case varBoolean:
      return std::get<bool>(value_) ? 1 : 0;
    case varDouble:
    case varDate: {
      // In the default rounding mode ties go to the even integer: 2.5 gives 2 and 3.5 gives 4.
      const double rounded = std::nearbyint(AsFloat());
      // The upper bound is exclusive because 2^63 exists as a double but not as an int64_t.
      // Negating the whole test also rejects NaN, for which every comparison is false.
      if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) break;
      return static_cast<int64_t>(rounded);
    }
    case varString: {
      int64_t value = 0;
      // Parsed directly as an integer, since a detour through double would lose digits above 2^53.
      if (TextToInt64(std::get<std::string>(value_), value)) return value;
      break;
    }
    default:
      break;
  }
  ConversionError(VarType(), varLargeInt);
}

int32_t Variant::AsInteger() const {
  const int64_t value = AsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) ConversionError(VarType(), varInteger);
  return static_cast<int32_t>(value);
}

double Variant::AsFloat() const {
  switch (VarType()) {
    case varInteger:
      return std::get<int32_t>(value_);
    case varLargeInt:
      return static_cast<double>(std::get<int64_t>(value_));
    case varDouble:
      return std::get<double>(value_);
    case varDate:
      return std::get<DateTime>(value_).value;
    case varBoolean:
      return std::get<bool>(value_) ? 1.0 : 0.0;
    case varString: {
      double value = 0;
      if (TextToFloat(std::get<std::string>(value_), value)) return value;
      break;
    }
    default:
      break;
  }
  ConversionError(VarType(), varDouble);
}

bool Variant::AsBoolean() const {
  switch (VarType()) {
    case varBoolean:
      return std::get<bool>(value_);
    case varInteger:
    case varLargeInt:
    case varDouble:
    case varDate:
      return AsFloat() != 0;
    case varString: {
      // The words are tried before the number, so " TRUE " gives true and "0" falls through to the
      // numeric test and gives false.
      const std::string_view text = platform::TrimSpaces(std::get<std::string>(value_));
      if (EqualsIgnoringAsciiCase(text, kTextTrue) || EqualsIgnoringAsciiCase(text, "true"))
        return true;
      if (EqualsIgnoringAsciiCase(text, kTextFalse) || EqualsIgnoringAsciiCase(text, "false"))
        return false;
      double number = 0;
      if (TextToFloat(text, number)) return number != 0;
      break;
    }
    default:
      break;
  }
  ConversionError(VarType(), varBoolean);
}

platform::TDateTime Variant::AsDateTime() const {
  if (VarType() == varString) {
    try {
      return platform::StrToDate(std::get<std::string>(value_));
    } catch (const platform::EConvertError&) {
      // Replaces the parser's error with the one that names both variant types.
      ConversionError(varString, varDate);
    }
  }
  if (VarType() == varBoolean || !IsNumeric()) ConversionError(VarType(), varDate);
  return AsFloat();
}

std::string Variant::AsString() const {
  switch (VarType()) {
    case varNull:
      return std::string();
    case varInteger:
    case varLargeInt:
      return std::to_string(AsLargeInt());
    case varDouble:
      return FloatToText(std::get<double>(value_));
    case varBoolean:
      return std::get<bool>(value_) ? kTextTrue : kTextFalse;
    case varString:
      return std::get<std::string>(value_);
    case varDate: {
      const double value = std::get<DateTime>(value_).value;
      std::string text = platform::DateToStr(value);
      // A whole number of days is midnight and shows the date alone; 2.25 adds the time 06:00.
      if (value != std::floor(value)) text += ' ' + platform::TimeToStr(value);
      return text;
    }
    case varArray:
      break;
  }
  ConversionError(VarType(), varString);
}

int Variant::ArrayCount() const {
  return IsArray() ? static_cast<int>(std::get<std::vector<Variant>>(value_).size()) : 0;
}

const Variant& Variant::operator[](int index) const {
  // ArrayCount is 0 for anything but an array, so indexing a non-array raises here before std::get
  // is reached.
  if (index < 0 || index >= ArrayCount()) {
    throw platform::ERangeError(platform::Format(AnsiText(kIndexOutOfRange).c_str(), index));
  }
  return std::get<std::vector<Variant>>(value_)[static_cast<size_t>(index)];
}

Variant VarArrayOf(std::initializer_list<Variant> items) {
  return Variant(std::vector<Variant>(items));
}

const char* VarTypeName(TVarType type) {
  static const char* const kNames[] = {"Null",    "Integer", "Int64", "Double",
                                       "Boolean", "String",  "Date",  "Array"};
  return kNames[type];
}

// Null equals only null, not even empty text. Two texts compare byte for byte, so "1" and "01"
// differ although the integer 1 equals both; equality is therefore not transitive.
bool VarSameValue(const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsArray() || b.IsArray()) {
    // The IsArray tests matter when both counts are 0, as for an empty array against a plain
    // number.
    if (a.ArrayCount() != b.ArrayCount() || !a.IsArray() || !b.IsArray()) return false;
    for (int i = 0; i < a.ArrayCount(); ++i) {
      if (!VarSameValue(a[i], b[i])) return false;
    }
    return true;
  }
  const TVarType ta = a.VarType();
  const TVarType tb = b.VarType();
  if (ta == varString && tb == varString) return a.AsString() == b.AsString();
  if (ta == varBoolean || tb == varBoolean) {
    if (ta == varString || tb == varString) {
      try {
        return a.AsBoolean() == b.AsBoolean();
      } catch (const platform::EConvertError&) {
        return false;
      }
    }
    // Against a boolean, a number counts as true when it is not zero, so 5 equals True.
    return a.AsBoolean() == b.AsBoolean();
  }
  const bool both_integral =
      (ta == varInteger || ta == varLargeInt) && (tb == varInteger || tb == varLargeInt);
  // Compared as integers because 9007199254740993 and 9007199254740992 become the same double.
  if (both_integral) return a.AsLargeInt() == b.AsLargeInt();
  double x = 0;
  double y = 0;
  return NumberOf(a, x) && NumberOf(b, y) && x == y;
}

std::string FloatToText(double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  // %G drops trailing zeros and turns to an exponent when the precision is too small for the
  // integer part: 1234567 at precision 3 gives 1.23E+06.
  std::snprintf(buffer, sizeof buffer, "%.*G", precision, value);
  std::string text(buffer);
  for (char& c : text) {
    if (c == '.') c = platform::Formats().decimal_separator;
  }
  return text;
}

bool TextToFloat(std::string_view text, double& value) {
  return platform::TryStrToFloat(platform::TrimSpaces(text), value);
}

bool TextToInt64(std::string_view text, int64_t& value) {
  return platform::TryStrToInt64(platform::TrimSpaces(text), value);
}

}  // namespace db
