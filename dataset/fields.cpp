// The field classes: typed access to a value in the field's buffer layout, the
// conversions between the types, range checks and the texts for editing and
// display.

#include "dataset/fields.h"

#include <cmath>
#include <cstring>

#include "dataset/db.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/sysutils.h"

namespace db {

using platform::AnsiText;

namespace {

using platform::Format;

// Strips blanks only, not tabs or line ends. The result points into the caller's text and must not
// outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Independent of the locale: bytes outside A to Z, accented letters among them, come back
// unchanged and so must match exactly.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when text is the start of word, ASCII case ignored.
bool StartsWordIgnoringCase(std::string_view text, std::string_view word) {
  // An empty text passes as the start of whatever word is given, so callers have to deal with
  // blank input first.
  if (text.size() > word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(word[i])) return false;
  }
  return true;
}

// Reads the field's raw value as a T. GetData copies as many bytes as the field's data size, so T
// must be exactly that wide. On null it returns false and leaves value as it was, which lets
// callers preset their own default.
template <class T>
bool ReadAs(const TField& field, T& value) {
  T raw{};
  if (!field.GetData(&raw)) return false;
  value = raw;
  return true;
}

// Counterpart of ReadAs: T must have the width of the field's data. The buffer is a local, so its
// address is good only for the duration of the SetData call.
template <class T>
void WriteAs(TField& field, T value) {
  field.SetData(&value);
}

// Both bounds are exact as doubles, whereas INT64_MAX is not and would round up to 2^63. Range
// tests therefore use >= for the low bound and < for the high one.
constexpr double kInt64Low = -9223372036854775808.0;  // -2^63; 2^63 is out of range
constexpr double kInt64High = 9223372036854775808.0;

}  // namespace

// The table is indexed by ordinal, so its order must follow TFieldType, and a new last type has to
// move the upper bound as well. Values outside the range give "Unknown".
const char* FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {
      "Unknown",     "String", "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",    "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",   "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint"};
  const int index = static_cast<int>(type);
  return index >= 0 && index <= ftLargeint ? kNames[index] : kNames[0];
}

// The one rule for comparing names, used by both the fields and the field definitions: "Name"
// equals "NAME", but accented letters in different case stay different.
bool SameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// TField

TField::TField(TFieldType type, int size, TAlignment alignment)
    : data_type_(type), size_(size), alignment_(alignment) {}

TField::~TField() = default;

// Name, kind and size are fixed while the dataset is open; CheckInactive raises then. A field
// without a dataset may be changed freely.
void TField::SetFieldName(std::string name) {
  CheckInactive();
  field_name_ = std::move(name);
}

const std::string& TField::DisplayName() const {
  return display_label_.empty() ? field_name_ : display_label_;
}

void TField::SetFieldKind(TFieldKind kind) {
  CheckInactive();
  field_kind_ = kind;
}

void TField::SetSize(int size) {
  CheckInactive();
  size_ = size;
}

// Label, visibility and width count as layout changes, while alignment and edit mask are reported
// as a plain dataset change.
void TField::SetDisplayLabel(std::string label) {
  display_label_ = std::move(label);
  PropertyChanged(true);
}

void TField::SetVisible(bool value) {
  visible_ = value;
  PropertyChanged(true);
}

void TField::SetDisplayWidth(int width) {
  display_width_ = width;
  PropertyChanged(true);
}

void TField::SetAlignment(TAlignment value) {
  alignment_ = value;
  PropertyChanged(false);
}

void TField::SetEditMask(std::string mask) {
  edit_mask_ = std::move(mask);
  PropertyChanged(false);
}

// Silent for a field without a dataset or with a closed one.
void TField::PropertyChanged(bool layout_affected) {
  if (dataset_ && dataset_->Active()) {
    dataset_->DataEvent(layout_affected ? deLayoutChange : deDataSetChange);
  }
}

int TField::Index() const {
  return dataset_ ? dataset_->Fields().IndexOf(*this) : -1;
}

// A negative width means none was set, so the default of the field class applies; an explicit 0 is
// kept.
int TField::DisplayWidth() const {
  return display_width_ < 0 ? DefaultDisplayWidth() : display_width_;
}

// All conditions must hold: not read-only, a data field, attached to a dataset, and that dataset
// itself modifiable.
bool TField::CanModify() const {
  return !read_only_ && field_kind_ == fkData && dataset_ && dataset_->CanModify();
}

void TField::CheckInactive() const {
  if (dataset_ && dataset_->Active()) throw EDatabaseError(AnsiText(kDataSetOpen));
}

void TField::CheckCursor() const {
  if (!dataset_ || !dataset_->IsCursorOpen()) throw EDatabaseError(AnsiText(kDataSetClosed));
}

// CheckCursor has to come first: it rules out a missing dataset, which the next line dereferences.
void TField::CheckWritable() const {
  CheckCursor();
  if (!dataset_->InWriteState(*this)) throw EDatabaseError(AnsiText(kNotEditing));
}

// Returns false for null. While a validate handler runs, the answer comes from the value about to
// be written instead of the record, so the handler sees the new value through the ordinary As...
// accessors.
bool TField::GetData(void* buffer) const {
  if (validating_) {
    // A null pointer here means that the value being validated is itself null.
    if (!validating_buffer_) return false;
    // The caller may pass no buffer, just to learn whether there is a value.
    if (buffer) std::memcpy(buffer, validating_buffer_, static_cast<size_t>(DataSize()));
    return true;
  }
  CheckCursor();
  return dataset_->GetFieldData(*this, buffer);
}

// Common path for writing raw values; a null buffer stands for a null value. The validate handler
// runs before the dataset is touched, so an exception from it leaves the stored value as it was.
void TField::SetData(const void* buffer) {
  CheckWritable();
  const TDataSetState state = dataset_->State();
  // Validation belongs to edits of a record; writes in other states that CheckWritable admits go
  // straight to the dataset.
  if (on_validate_ && (state == dsEdit || state == dsInsert)) {
    validating_buffer_ = buffer;
    validating_ = true;
    try {
      on_validate_(*this);
    } catch (...) {
      // Without this reset, later reads would keep going to a buffer that belongs to the caller
      // and is gone by then.
      validating_ = false;
      throw;
    }
    validating_ = false;
  }
  dataset_->SetFieldData(*this, buffer);
}

void TField::Change() {
  if (on_change_) on_change_(*this);
}

// Ends in an exception in every case, which is why the accessors built on it need no return value.
void TField::AccessError(const char* type_name) const {
  throw EDatabaseError(
      Format(AnsiText(kFieldAccessError).c_str(), DisplayName().c_str(), type_name));
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  throw EDatabaseError(Format(AnsiText(kFieldRangeError).c_str(), value.c_str(),
                              DisplayName().c_str(), min.c_str(), max.c_str()));
}

// Raises instead of wrapping: 2147483648 gives a range error rather than turning into -2147483648.
int32_t TField::NarrowToInteger(int64_t value) const {
  if (value < INT32_MIN || value > INT32_MAX) {
    RangeError(std::to_string(value), std::to_string(INT32_MIN), std::to_string(INT32_MAX));
  }
  return static_cast<int32_t>(value);
}

// The message needs two %s places, the offending text first and the field's display name second.
// The text is copied because a string_view need not end in a zero byte, as Format's C string must.
void TField::InvalidValue(const char* message, std::string_view text) const {
  throw EDatabaseError(
      Format(AnsiText(message).c_str(), std::string(text).c_str(), DisplayName().c_str()));
}

// The base class supports no conversion at all. A field class overrides those that make sense for
// it, and the rest raise an access error that names the requested type.
std::string TField::AsString() const {
  AccessError("String");
}
void TField::SetAsString(std::string_view) {
  AccessError("String");
}
int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
int64_t TField::AsLargeInt() const {
  AccessError("Largeint");
}
void TField::SetAsLargeInt(int64_t) {
  AccessError("Largeint");
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
platform::TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(platform::TDateTime) {
  AccessError("DateTime");
}

// Dispatches on the variant's type to the matching setter, so the conversion and the range checks
// are those of the field class. An integer given to a string field, for instance, is stored as its
// decimal text.
void TField::SetAsVariant(const Variant& value) {
  switch (value.VarType()) {
    case varNull:
      Clear();
      return;
    case varInteger:
      SetAsInteger(value.AsInteger());
      return;
    case varLargeInt:
      SetAsLargeInt(value.AsLargeInt());
      return;
    case varDouble:
      SetAsFloat(value.AsFloat());
      return;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      return;
    case varString:
      SetAsString(value.AsString());
      return;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      return;
    // Arrays fit none of the setters and leave the switch for the access error below.
    case varArray:
      break;
  }
  AccessError("Array");
}

std::string TField::GetText(bool /*display_text*/) const {
  return AsString();
}

// The text for editing. A handler replaces the field's own text entirely: it starts from an empty
// string, and what it leaves there is the result.
std::string TField::Text() const {
  if (!on_get_text_) return GetText(false);
  std::string text;
  // Text is const but the handler takes a modifiable field, hence the cast.
  on_get_text_(const_cast<TField&>(*this), text, false);
  return text;
}

// As Text, but with the display flag set, which lets a currency field or a memo show something
// other than what is edited.
std::string TField::DisplayText() const {
  if (!on_get_text_) return GetText(true);
  std::string text;
  on_get_text_(const_cast<TField&>(*this), text, true);
  return text;
}

// With a handler installed nothing is stored here; the handler must do it itself.
void TField::SetText(std::string_view text) {
  if (on_set_text_) {
    on_set_text_(*this, text);
  } else {
    SetAsString(text);
  }
}

// ---------------------------------------------------------------------------------
// TStringField

TStringField::TStringField(int size, TFieldType type) : TField(type, size, taLeftJustify) {}

// Null and an empty string both read as "". Use AsVariant or IsNull to tell them apart.
std::string TStringField::AsString() const {
  std::vector<char> text(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(text.data())) return std::string();
  // Forces an end within the buffer, since Translate and the string constructor below work on
  // zero-terminated text. The result stops at the first zero byte.
  text.back() = '\0';
  if (transliterate_) DataSet()->Translate(text.data(), text.data(), false);
  return std::string(text.data());
}

// Text longer than Size() bytes is cut without an error: with size 3, "abcd" is stored as "abc".
void TStringField::SetAsString(std::string_view value) {
  // Checked before the work starts, although SetData checks again, because DataSet() is
  // dereferenced for the translation below.
  CheckWritable();
  std::vector<char> text(static_cast<size_t>(DataSize()), '\0');
  const size_t length = std::min(value.size(), static_cast<size_t>(Size()));
  std::memcpy(text.data(), value.data(), length);
  // Translated in place in the local copy, so the caller's text stays as it was. The last argument
  // gives the direction: true when writing, false in AsString.
  if (transliterate_) DataSet()->Translate(text.data(), text.data(), true);
  SetData(text.data());
}

int64_t TStringField::AsLargeInt() const {
  const std::string text = AsString();
  int64_t value = 0;
  if (!TextToInt64(text, value)) InvalidValue(kInvalidIntegerValue, text);
  return value;
}

// Parsed at 64 bits first, so a number too large for 32 bits is reported as a range error and not
// as invalid text.
int32_t TStringField::AsInteger() const {
  return NarrowToInteger(AsLargeInt());
}

double TStringField::AsFloat() const {
  const std::string text = AsString();
  double value = 0;
  if (!TextToFloat(text, value)) InvalidValue(kInvalidFloatValue, text);
  return value;
}

// Only the first character counts: "Yes" and "t" are true, while "1", "" and a null field are
// false.
bool TStringField::AsBoolean() const {
  const std::string text = AsString();
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TStringField::SetAsInteger(int32_t value) {
  SetAsString(std::to_string(value));
}
void TStringField::SetAsLargeInt(int64_t value) {
  SetAsString(std::to_string(value));
}
void TStringField::SetAsFloat(double value) {
  SetAsString(FloatToText(value));
}
// Writes a letter that AsBoolean reads back as the same value.
void TStringField::SetAsBoolean(bool value) {
  SetAsString(value ? "T" : "F");
}

Variant TStringField::AsVariant() const {
  // Needed because AsString cannot distinguish null from empty.
  if (IsNull()) return Variant();
  return Variant(AsString());
}

// ---------------------------------------------------------------------------------
// TIntegerField and its kin

TIntegerField::TIntegerField(TFieldType type, int64_t min_range, int64_t max_range)
    : TNumericField(type), min_range_(min_range), max_range_(max_range) {}

// Must agree with the raw types in ReadValue and WriteValue, since GetData copies this many bytes
// into them.
int TIntegerField::DataSize() const {
  return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

// Reads at the stored width and widens, so the sign follows the type: the bytes FF FF are -1 in a
// smallint and 65535 in a word. Returns false for null.
bool TIntegerField::ReadValue(int64_t& value) const {
  switch (DataType()) {
    case ftSmallint: {
      int16_t raw = 0;
      if (!ReadAs(*this, raw)) return false;
      value = raw;
      return true;
    }
    case ftWord: {
      uint16_t raw = 0;
      if (!ReadAs(*this, raw)) return false;
      value = raw;
      return true;
    }
    default: {
      int32_t raw = 0;
      if (!ReadAs(*this, raw)) return false;
      value = raw;
      return true;
    }
  }
}

// Limits of 0 and 0 mean that none were set. Once either is non-zero both apply, and they can only
// narrow the range of the type, never widen it. With a type range of -32768 to 32767 and limits 1
// to 100000, the values 1 to 32767 pass.
void TIntegerField::CheckRange(int64_t value) const {
  int64_t low = min_range_;
  int64_t high = max_range_;
  if (min_value_ != 0 || max_value_ != 0) {
    low = std::max(low, min_value_);
    high = std::min(high, max_value_);
  }
  if (value < low || value > high) {
    RangeError(std::to_string(value), std::to_string(low), std::to_string(high));
  }
}

void TIntegerField::WriteValue(int64_t value) {
  // Must precede the narrowing casts, which would drop high bits without notice: 70000 as a 16-bit
  // word would become 4464.
  CheckRange(value);
  switch (DataType()) {
    case ftSmallint:
      WriteAs(*this, static_cast<int16_t>(value));
      break;
    case ftWord:
      WriteAs(*this, static_cast<uint16_t>(value));
      break;
    default:
      WriteAs(*this, static_cast<int32_t>(value));
      break;
  }
}

std::string TIntegerField::AsString() const {
  int64_t value = 0;
  return ReadValue(value) ? std::to_string(value) : std::string();
}

// Blank input clears the field to null instead of storing 0; text that is not a number raises.
void TIntegerField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  int64_t number = 0;
  if (!TextToInt64(value, number)) InvalidValue(kInvalidIntegerValue, value);
  WriteValue(number);
}

int32_t TIntegerField::AsInteger() const {
  // No range check is needed, as ReadValue takes its values from types of at most 32 bits, and
  // every uint16_t fits too.
  return static_cast<int32_t>(AsLargeInt());
}

// Null reads as 0; AsVariant keeps the difference.
int64_t TIntegerField::AsLargeInt() const {
  int64_t value = 0;
  return ReadValue(value) ? value : 0;
}

double TIntegerField::AsFloat() const {
  return static_cast<double>(AsLargeInt());
}

void TIntegerField::SetAsInteger(int32_t value) {
  WriteValue(value);
}
void TIntegerField::SetAsLargeInt(int64_t value) {
  WriteValue(value);
}

// Halves go to the even neighbour: 2.5 is stored as 2 and 3.5 as 4.
void TIntegerField::SetAsFloat(double value) {
  const double rounded = std::nearbyint(value);  // the default rounding: ties to even
  // Tested while still a double, because converting a double outside the target's range is
  // undefined. The negated form also catches NaN, for which every comparison is false. The field's
  // own minimum and maximum are left to WriteValue.
  if (!(rounded >= static_cast<double>(min_range_) && rounded <= static_cast<double>(max_range_))) {
    RangeError(FloatToText(value), std::to_string(min_range_), std::to_string(max_range_));
  }
  WriteValue(static_cast<int64_t>(rounded));
}

Variant TIntegerField::AsVariant() const {
  int64_t value = 0;
  if (!ReadValue(value)) return Variant();
  return Variant(static_cast<int32_t>(value));
}

// ---------------------------------------------------------------------------------
// TLargeintField

int64_t TLargeintField::AsLargeInt() const {
  int64_t value = 0;
  return ReadAs(*this, value) ? value : 0;
}

std::string TLargeintField::AsString() const {
  int64_t value = 0;
  return ReadAs(*this, value) ? std::to_string(value) : std::string();
}

// Blank text means null, as in TIntegerField.
void TLargeintField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  int64_t number = 0;
  if (!TextToInt64(value, number)) InvalidValue(kInvalidIntegerValue, value);
  SetAsLargeInt(number);
}

// Unlike TIntegerField, the stored value may exceed 32 bits, so this can raise a range error.
int32_t TLargeintField::AsInteger() const {
  return NarrowToInteger(AsLargeInt());
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  WriteAs(*this, value);
}

void TLargeintField::SetAsFloat(double value) {
  const double rounded = std::nearbyint(value);
  // The upper test excludes 2^63 itself, which is a valid double but one more than INT64_MAX. NaN
  // fails as well.
  if (!(rounded >= kInt64Low && rounded < kInt64High)) {
    RangeError(FloatToText(value), std::to_string(INT64_MIN), std::to_string(INT64_MAX));
  }
  SetAsLargeInt(static_cast<int64_t>(rounded));
}

Variant TLargeintField::AsVariant() const {
  int64_t value = 0;
  if (!ReadAs(*this, value)) return Variant();
  return Variant(value);
}

// ---------------------------------------------------------------------------------
// TFloatField, TCurrencyField

double TFloatField::AsFloat() const {
  double value = 0;
  return ReadAs(*this, value) ? value : 0;
}

// Uses the field's precision, so the text may carry fewer digits than the stored value that
// AsFloat returns.
std::string TFloatField::AsString() const {
  double value = 0;
  return ReadAs(*this, value) ? FloatToText(value, precision_) : std::string();
}

void TFloatField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  double number = 0;
  if (!TextToFloat(value, number)) InvalidValue(kInvalidFloatValue, value);
  SetAsFloat(number);
}

// Rounds first and tests afterwards: 2147483647.4 becomes 2147483647 and passes, while
// 2147483647.6 rounds to 2147483648 and raises. Null reads as 0.
int32_t TFloatField::AsInteger() const {
  const double value = std::nearbyint(AsFloat());
  if (!(value >= INT32_MIN && value <= INT32_MAX)) {
    RangeError(FloatToText(AsFloat()), std::to_string(INT32_MIN), std::to_string(INT32_MAX));
  }
  return static_cast<int32_t>(value);
}

int64_t TFloatField::AsLargeInt() const {
  const double value = std::nearbyint(AsFloat());
  if (!(value >= kInt64Low && value < kInt64High)) {
    RangeError(FloatToText(AsFloat()), std::to_string(INT64_MIN), std::to_string(INT64_MAX));
  }
  return static_cast<int64_t>(value);
}

// The limits are inclusive, and 0 with 0 stands for none. With limits set, NaN is refused because
// the comparison is negated.
void TFloatField::SetAsFloat(double value) {
  if ((min_value_ != 0 || max_value_ != 0) && !(value >= min_value_ && value <= max_value_)) {
    RangeError(FloatToText(value), FloatToText(min_value_), FloatToText(max_value_));
  }
  WriteAs(*this, value);
}

Variant TFloatField::AsVariant() const {
  double value = 0;
  if (!ReadAs(*this, value)) return Variant();
  return Variant(value);
}

// The display text has a fixed form; the editing text comes from FloatToText, without the field's
// precision.
std::string TCurrencyField::GetText(bool display_text) const {
  double value = 0;
  if (!ReadAs(*this, value)) return std::string();
  return display_text ? platform::FloatToStrFixed(value, Precision(), 2) : FloatToText(value);
}

// ---------------------------------------------------------------------------------
// TBCDField

double TBCDField::AsFloat() const {
  // The stored value is a 64-bit count of ten-thousandths: 123456 reads as 12.3456.
  int64_t units = 0;
  return ReadAs(*this, units) ? static_cast<double>(units) / 10000.0 : 0;
}

std::string TBCDField::AsString() const {
  // The explicit null test is needed because AsFloat gives 0 for null, which would show as a
  // number.
  return IsNull() ? std::string() : FloatToText(AsFloat());
}

void TBCDField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  double number = 0;
  if (!TextToFloat(value, number)) InvalidValue(kInvalidFloatValue, value);
  SetAsFloat(number);
}

int32_t TBCDField::AsInteger() const {
  return NarrowToInteger(AsLargeInt());
}

// Works on the integer units, without a detour through double. 25000 units (2.5) give 2 with rest
// 5000, hence 3; -25000 give -3. TFloatField rounds 2.5 to 2 instead.
int64_t TBCDField::AsLargeInt() const {
  int64_t units = 0;
  if (!ReadAs(*this, units)) return 0;
  // Rounds to the nearest whole amount, half away from zero.
  const int64_t whole = units / 10000;
  // The remainder carries the sign of units, so negative amounts need the separate test against
  // -5000.
  const int64_t rest = units % 10000;
  if (rest >= 5000) return whole + 1;
  if (rest <= -5000) return whole - 1;
  return whole;
}

void TBCDField::SetAsFloat(double value) {
  // Scales to ten-thousandths and rounds, so a product just below a whole number does not lose a
  // unit. 1.25 becomes 12500, and 1.23456 becomes 12346, that is 1.2346.
  const double units = std::nearbyint(value * 10000.0);
  if (!(units >= kInt64Low && units < kInt64High)) {
    // The bounds are divided by 10000 so that the message gives them as amounts, like the value
    // itself.
    RangeError(FloatToText(value), FloatToText(kInt64Low / 10000.0),
               FloatToText(kInt64High / 10000.0));
  }
  WriteAs(*this, static_cast<int64_t>(units));
}

Variant TBCDField::AsVariant() const {
  if (IsNull()) return Variant();
  return Variant(AsFloat());
}

// ---------------------------------------------------------------------------------
// TBooleanField

std::string TBooleanField::TextOf(bool value) const {
  // The display values hold the true text, a semicolon and the false text: "Yes;No" gives "Yes"
  // and "No". Without a semicolon the whole is the true text and false shows as empty; with
  // nothing set the built-in words serve.
  if (display_values_.empty()) return value ? kTextTrue : kTextFalse;
  const size_t separator = display_values_.find(';');
  if (separator == std::string::npos) return value ? display_values_ : std::string();
  return value ? display_values_.substr(0, separator) : display_values_.substr(separator + 1);
}

// Whatever is not zero counts as true on reading, though SetAsBoolean writes 1. Null reads as
// false.
bool TBooleanField::AsBoolean() const {
  int16_t value = 0;
  return ReadAs(*this, value) && value != 0;
}

std::string TBooleanField::AsString() const {
  int16_t value = 0;
  return ReadAs(*this, value) ? TextOf(value != 0) : std::string();
}

// Accepts abbreviations in either case. With "Yes;No", "n" and "NO" give false, "y" gives true,
// and "Yess" raises because it is longer than the word. The false text is tried first, so it wins
// where both words share the typed beginning.
void TBooleanField::SetAsString(std::string_view value) {
  const std::string_view text = Trimmed(value);
  // Blank must be handled before the comparisons, as an empty text would match the false word.
  if (text.empty()) {
    Clear();
  } else if (StartsWordIgnoringCase(text, TextOf(false))) {
    SetAsBoolean(false);
  } else if (StartsWordIgnoringCase(text, TextOf(true))) {
    SetAsBoolean(true);
  } else {
    InvalidValue(kInvalidBoolValue, value);
  }
}

void TBooleanField::SetAsBoolean(bool value) {
  WriteAs(*this, static_cast<int16_t>(value ? 1 : 0));
}

Variant TBooleanField::AsVariant() const {
  int16_t value = 0;
  if (!ReadAs(*this, value)) return Variant();
  return Variant(value != 0);
}

// ---------------------------------------------------------------------------------
// TDateTimeField, TDateField, TTimeField

platform::TDateTime TDateTimeField::AsDateTime() const {
  double value = 0;
  return ReadAs(*this, value) ? value : 0;
}

void TDateTimeField::SetAsDateTime(platform::TDateTime value) {
  WriteAs(*this, value);
}

// The text is read by ParseText, which the date and time fields replace with their own version.
void TDateTimeField::SetAsString(std::string_view value) {
  if (Trimmed(value).empty()) {
    Clear();
    return;
  }
  platform::TDateTime parsed = 0;
  try {
    parsed = ParseText(Trimmed(value));
  } catch (const platform::EConvertError&) {
    InvalidValue(kInvalidFieldValue, value);
  }
  SetAsDateTime(parsed);
}

Variant TDateTimeField::AsVariant() const {
  double value = 0;
  if (!ReadAs(*this, value)) return Variant();
  // Built by FromDateTime because the raw value is a plain double, which would otherwise make a
  // floating-point variant.
  return Variant::FromDateTime(value);
}

std::string TDateTimeField::GetText(bool display_text) const {
  double value = 0;
  if (!ReadAs(*this, value)) return std::string();
  // The display format never affects the editing text, which keeps the form that ParseText reads
  // back.
  if (display_text && !display_format_.empty()) {
    return platform::FormatDateTime(display_format_, value);
  }
  return FormatValue(value);
}

std::string TDateTimeField::FormatValue(platform::TDateTime value) const {
  std::string text = platform::DateToStr(value);
  // The time is added only when there is a fraction, so midnight shows as the date alone.
  // Comparing with floor works for negative values too.
  if (value != std::floor(value)) text += ' ' + platform::TimeToStr(value);
  return text;
}

// Splits at the first blank into date and time; without a blank the text is a date at midnight.
platform::TDateTime TDateTimeField::ParseText(std::string_view text) const {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return platform::StrToDate(text);
  const platform::TDateTime date = platform::StrToDate(text.substr(0, blank));
  const platform::TDateTime time = platform::StrToTime(Trimmed(text.substr(blank + 1)));
  // In a TDateTime the fraction is the time of day whatever the sign of the date. Day 2 at 06:00
  // is 2.25 and day -2 at 06:00 is -2.25; adding would give -1.75, which is 18:00 on day -1.
  return date < 0 ? date - time : date + time;
}

// Leaves out a time part that the stored value may have.
std::string TDateField::FormatValue(platform::TDateTime value) const {
  return platform::DateToStr(value);
}

platform::TDateTime TDateField::ParseText(std::string_view text) const {
  return platform::StrToDate(text);
}

std::string TTimeField::FormatValue(platform::TDateTime value) const {
  return platform::TimeToStr(value);
}

platform::TDateTime TTimeField::ParseText(std::string_view text) const {
  return platform::StrToTime(text);
}

// ---------------------------------------------------------------------------------
// TBytesField, TVarBytesField

std::string TBytesField::AsString() const {
  // Returns the bytes at full length, zero bytes included, since there is no terminator to stop
  // at.
  std::string bytes(static_cast<size_t>(DataSize()), '\0');
  return GetData(bytes.data()) ? bytes : std::string();
}

void TBytesField::SetAsString(std::string_view value) {
  std::string bytes(static_cast<size_t>(Size()), '\0');
  // Pads with zeros or cuts to the field's size: with size 4, "ab" becomes a, b, 0, 0 and "abcdef"
  // becomes "abcd". As many bytes are replaced as inserted, so the buffer keeps its length.
  bytes.replace(0, std::min(value.size(), bytes.size()), value.substr(0, bytes.size()));
  SetData(bytes.data());
}

Variant TBytesField::AsVariant() const {
  if (IsNull()) return Variant();
  return Variant(AsString());
}

// The layout is a 16-bit length in the machine's byte order followed by the bytes.
std::string TVarBytesField::AsString() const {
  std::string data(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(data.data())) return std::string();
  uint16_t length = 0;
  std::memcpy(&length, data.data(), sizeof length);
  // The stored length is capped at the field's size, so a larger one does not extend the result.
  return data.substr(2, std::min<size_t>(length, static_cast<size_t>(Size())));
}

// Excess bytes are cut. "abc" in a field of size 10 is stored as length 3, the three bytes, and
// zeros for the rest.
void TVarBytesField::SetAsString(std::string_view value) {
  std::string data(static_cast<size_t>(DataSize()), '\0');
  const auto length = static_cast<uint16_t>(std::min(value.size(), static_cast<size_t>(Size())));
  std::memcpy(data.data(), &length, sizeof length);
  std::memcpy(data.data() + 2, value.data(), length);
  SetData(data.data());
}

// ---------------------------------------------------------------------------------
// TBlobField, TMemoField

int64_t TBlobField::BlobSize() const {
  CheckCursor();
  std::unique_ptr<platform::Stream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream ? stream->Size() : 0;
}

std::string TBlobField::AsString() const {
  CheckCursor();
  std::unique_ptr<platform::Stream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  if (!stream) return std::string();
  std::string content(static_cast<size_t>(stream->Size()), '\0');
  stream->Seek(0);
  // Trims the result to what was really read, in case the stream delivers less than its size.
  content.resize(static_cast<size_t>(stream->Read(content.data(), stream->Size())));
  return content;
}

// Replaces the whole content through a blob stream. Since this path does not pass through SetData,
// the validate handler is not called.
void TBlobField::SetAsString(std::string_view value) {
  CheckWritable();
  std::unique_ptr<platform::Stream> stream = DataSet()->CreateBlobStream(*this, bmWrite);
  if (!stream) AccessError("Blob");
  stream->Seek(0);
  stream->Write(value.data(), static_cast<int64_t>(value.size()));
  // Cuts off the tail of longer earlier content: writing 3 bytes over 10 would otherwise leave 7
  // old ones behind.
  stream->SetSize(static_cast<int64_t>(value.size()));
  // The stream must be closed before the event below, so that listeners reading the field do not
  // meet it still open for writing.
  stream.reset();
  const TDataSetState state = DataSet()->State();
  // No change is announced while calculated fields, a filter or a new value are being worked out.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataSet()->DataEvent(deFieldChange, this);
  }
}

// Takes the source from its beginning, wherever it is positioned, and holds the whole content in
// memory before storing it.
void TBlobField::LoadFromStream(platform::Stream& source) {
  std::string content(static_cast<size_t>(source.Size()), '\0');
  source.Seek(0);
  content.resize(static_cast<size_t>(source.Read(content.data(), source.Size())));
  SetAsString(content);
}

// Writes at the destination's current position, without a seek or a change of its size.
void TBlobField::SaveToStream(platform::Stream& destination) const {
  const std::string content = AsString();
  destination.Write(content.data(), static_cast<int64_t>(content.size()));
}

Variant TBlobField::AsVariant() const {
  if (IsNull()) return Variant();
  return Variant(AsString());
}

// Shows a marker in place of the content, and its case tells whether there is any: a memo gives
// "(Memo)" when null and "(MEMO)" otherwise.
std::string TBlobField::GetText(bool /*display_text*/) const {
  const std::string marker = FieldTypeName(DataType());
  return "(" + (IsNull() ? marker : platform::UpperCase(marker)) + ")";
}

// The marker is for display; editing gets the full text.
std::string TMemoField::GetText(bool display_text) const {
  return display_text ? TBlobField::GetText(true) : AsString();
}

// ---------------------------------------------------------------------------------
// TFields

TField& TFields::Add(std::unique_ptr<TField> field, std::string name, TFieldKind kind) {
  dataset_.CheckInactive();
  if (FindField(name))
    throw EDatabaseError(Format(AnsiText(kDuplicateFieldName).c_str(), name.c_str()));
  // Set directly, not through the field's setters, since the open-dataset check has already been
  // made above.
  field->dataset_ = &dataset_;
  field->field_name_ = std::move(name);
  field->field_kind_ = kind;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

// Destroys the field, so references to it end here. A field that is not in this list is left
// alone.
void TFields::Remove(TField& field) {
  dataset_.CheckInactive();
  std::erase_if(fields_, [&](const std::unique_ptr<TField>& item) { return item.get() == &field; });
}

void TFields::Clear() {
  dataset_.CheckInactive();
  fields_.clear();
}

// Compares addresses, not names, so it finds this very object or returns -1.
int TFields::IndexOf(const TField& field) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].get() == &field) return static_cast<int>(i);
  }
  return -1;
}

TField* TFields::FindField(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameFieldName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

// For callers that need the field to exist; FindField is the variant that returns null instead of
// raising.
TField& TFields::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (!field)
    throw EDatabaseError(Format(AnsiText(kFieldNotFound).c_str(), std::string(name).c_str()));
  return *field;
}

// The caller must test for null, which stands for a type without a field class. Classes that serve
// several types are given the type as well, so that the field keeps the exact one: ftFixedChar
// makes a TStringField that still reports ftFixedChar.
std::unique_ptr<TField> CreateDefaultField(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return std::make_unique<TStringField>(size, type);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftBCD:
      return std::make_unique<TBCDField>(size);
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
      return std::make_unique<TDateTimeField>();
    case ftBytes:
      return std::make_unique<TBytesField>(size);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(size);
    case ftMemo:
    case ftFmtMemo:
      return std::make_unique<TMemoField>(type);
    case ftGraphic:
      return std::make_unique<TGraphicField>();
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return std::make_unique<TBlobField>(type);
    case ftUnknown:
    case ftCursor:
      break;
  }
  return nullptr;
}

}  // namespace db
