// db::Variant: the value of a field, a key for Locate and Lookup, or an array of
// such values. Conversions between the kinds follow the field classes: numbers and
// texts convert both ways with the format settings of the platform layer, and a
// conversion that cannot be made raises platform::EConvertError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/system.h"

namespace db {

enum TVarType {
  varNull,
  varInteger,
  varLargeInt,
  varDouble,
  varBoolean,
  varString,
  varDate,
  varArray
};

class Variant {
 public:
  Variant() = default;  // Null
  Variant(int32_t value) : value_(value) {}
  Variant(int64_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(bool value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(std::string_view value) : value_(std::string(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(std::vector<Variant> items) : value_(std::move(items)) {}

  // A date-time value (days since 30 December 1899), distinct from a plain double.
  static Variant FromDateTime(platform::TDateTime value);

  TVarType VarType() const;
  bool IsNull() const { return VarType() == varNull; }
  bool IsArray() const { return VarType() == varArray; }
  bool IsNumeric() const;

  // Conversions; Null and arrays raise EConvertError, as does text that does not
  // read as the wanted kind.
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  platform::TDateTime AsDateTime() const;
  // Null gives the empty text; arrays raise.
  std::string AsString() const;

  // Elements of an array; a value that is not an array has none.
  int ArrayCount() const;
  const Variant& operator[](int index) const;

 private:
  struct DateTime {
    platform::TDateTime value;
  };
  std::variant<std::monostate, int32_t, int64_t, double, bool, std::string, DateTime,
               std::vector<Variant>>
      value_;
};

Variant VarArrayOf(std::initializer_list<Variant> items);

// The name of a kind as the conversion messages show it ("Integer", "String", ...).
const char* VarTypeName(TVarType type);

// Equality of two values: Null equals only Null, numbers and date-times compare by
// value whatever their kind, a text equals a number when it reads as that number,
// texts compare exactly, arrays element by element.
bool VarSameValue(const Variant& a, const Variant& b);
inline bool operator==(const Variant& a, const Variant& b) {
  return VarSameValue(a, b);
}

// A double as the shortest text of at most `precision` significant digits, with the
// decimal separator of the platform's format settings (FloatToStr).
std::string FloatToText(double value, int precision = 15);
// Reads a number written with the platform's decimal separator; false when the
// text is not one.
bool TextToFloat(std::string_view text, double& value);
bool TextToInt64(std::string_view text, int64_t& value);

}  // namespace db
