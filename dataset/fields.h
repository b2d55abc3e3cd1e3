// The field objects of a dataset: TField and the descendants that the table engine
// maps its column types to. A field reads and writes its value through its dataset
// (TDataSet::GetFieldData / SetFieldData) in the field's own buffer layout:
//
//   string, fixed char        text of at most Size bytes and a zero byte (Size + 1)
//   small integer, word       16-bit signed / unsigned integer
//   integer, auto-increment   32-bit signed integer
//   large integer             64-bit signed integer
//   boolean                   16-bit value, 0 false, other true
//   float, currency           64-bit floating-point number
//   BCD                       64-bit signed integer holding the amount x 10 000
//   date, time, date-time     TDateTime (double, days since 30 December 1899)
//   bytes                     Size bytes; var bytes: a 16-bit length, then Size bytes
//   blob, memo, graphic, OLE  nothing in the buffer: read and written through
//                             TDataSet::CreateBlobStream
//
// Reading a null value gives 0, False or the empty text; assigning the empty text to
// a field other than a string field makes it null. Values a field cannot take
// raise EDatabaseError with the field's name in the message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/field_types.h"
#include "dataset/variant.h"
#include "platform/file.h"
#include "platform/system.h"

namespace db {

class TDataSet;

enum TFieldKind { fkData, fkCalculated, fkLookup };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// The name of a field type as messages show it ("SmallInt", "Date", ...).
const char* FieldTypeName(TFieldType type);

class TField;
using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent =
    std::function<void(TField& sender, std::string& text, bool display_text)>;
using TFieldSetTextEvent = std::function<void(TField& sender, std::string_view text)>;

class TField {
 public:
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // Identity. Name, kind and size can change only while the dataset is closed.
  TDataSet* DataSet() const { return dataset_; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name);
  const std::string& DisplayLabel() const { return display_label_; }
  void SetDisplayLabel(std::string label);
  // The display label, or the field name when no label is set.
  const std::string& DisplayName() const;
  TFieldType DataType() const { return data_type_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return field_kind_ == fkCalculated; }
  bool Lookup() const { return field_kind_ == fkLookup; }
  int Size() const { return size_; }
  void SetSize(int size);
  // Bytes of the field's value in its buffer layout (above).
  virtual int DataSize() const = 0;
  // 1-based number of the field definition it is bound to; -1 for calculated and
  // lookup fields; 0 while unbound.
  int FieldNo() const { return field_no_; }
  // Offset of a calculated or lookup field's slot in the calculated-fields area.
  int Offset() const { return offset_; }
  // Position in the dataset's field list.
  int Index() const;
  virtual bool IsBlob() const { return false; }

  // Settings for data-aware controls. Changing the label, visibility or width of a
  // field of an open dataset sends a layout change; the alignment and the edit mask
  // a data-set change.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int DisplayWidth() const;
  void SetDisplayWidth(int width);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // The input mask of the cell editor, kept for the controls (e.g. "!99/99/0000;1;_").
  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(std::string mask);
  // True when the dataset can be modified and the field is not read-only.
  bool CanModify() const;

  // Lookup fields: the value of LookupResultField in the first record of
  // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset) { lookup_dataset_ = dataset; }
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(std::string names) { key_fields_ = std::move(names); }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(std::string names) { lookup_key_fields_ = std::move(names); }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(std::string name) { lookup_result_field_ = std::move(name); }

  // Raw access in the buffer layout. GetData returns false for null (buffer may be
  // nullptr to test only that). SetData(nullptr) writes null. Both need an open
  // dataset; SetData needs the edit, insert or set-key state (calculated fields
  // also the calculated-fields state) and runs OnValidate first, which sees the new
  // value and may refuse it by raising.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  bool IsNull() const { return !GetData(nullptr); }
  void Clear() { SetData(nullptr); }

  // Typed access. A conversion the field does not offer raises EDatabaseError
  // "Impossible d'accéder au champ ... en tant que ...".
  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsCurrency() const { return AsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual platform::TDateTime AsDateTime() const;
  virtual void SetAsDateTime(platform::TDateTime value);
  // Null for a null field.
  virtual Variant AsVariant() const = 0;
  // Null clears the field; other values go through the matching typed setter.
  virtual void SetAsVariant(const Variant& value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }

  // Text for editing and for display; OnGetText replaces both, OnSetText replaces
  // the assignment of edited text.
  std::string Text() const;
  void SetText(std::string_view text);
  std::string DisplayText() const;

  // Events.
  const TFieldNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TFieldNotifyEvent handler) { on_change_ = std::move(handler); }
  const TFieldNotifyEvent& OnValidate() const { return on_validate_; }
  void SetOnValidate(TFieldNotifyEvent handler) { on_validate_ = std::move(handler); }
  const TFieldGetTextEvent& OnGetText() const { return on_get_text_; }
  void SetOnGetText(TFieldGetTextEvent handler) { on_get_text_ = std::move(handler); }
  const TFieldSetTextEvent& OnSetText() const { return on_set_text_; }
  void SetOnSetText(TFieldSetTextEvent handler) { on_set_text_ = std::move(handler); }

  // Runs OnChange; the dataset calls it when it is told that the field changed.
  void Change();

 protected:
  TField(TFieldType type, int size, TAlignment alignment);

  // The text for display (display_text) or for editing; the default is AsString.
  virtual std::string GetText(bool display_text) const;
  virtual int DefaultDisplayWidth() const { return 10; }

  [[noreturn]] void AccessError(const char* type_name) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  [[noreturn]] void InvalidValue(const char* message, std::string_view text) const;
  // The value as a 32-bit integer; a range error names the field when it does not fit.
  int32_t NarrowToInteger(int64_t value) const;
  void CheckInactive() const;
  // Raises unless the dataset's cursor is open / unless the field may be written.
  void CheckCursor() const;
  void CheckWritable() const;
  // Tells an open dataset's controls that a setting changed.
  void PropertyChanged(bool layout_affected);

 private:
  friend class TFields;
  friend class TDataSet;

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  TFieldType data_type_;
  TFieldKind field_kind_ = fkData;
  int size_;
  int field_no_ = 0;
  int offset_ = 0;
  bool read_only_ = false;
  bool required_ = false;
  bool visible_ = true;
  int display_width_ = -1;
  TAlignment alignment_;
  std::string edit_mask_;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
  TFieldNotifyEvent on_change_;
  TFieldNotifyEvent on_validate_;
  TFieldGetTextEvent on_get_text_;
  TFieldSetTextEvent on_set_text_;
  // While OnValidate runs, reads see the value being assigned.
  const void* validating_buffer_ = nullptr;
  bool validating_ = false;
};

// Text up to Size bytes. With Transliterate on (the default) the dataset's
// Translate converts the text on every read (ToOem false) and write (ToOem true).
class TStringField : public TField {
 public:
  explicit TStringField(int size = 20, TFieldType type = ftString);
  int DataSize() const override { return Size() + 1; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool value) { transliterate_ = value; }

  std::string AsString() const override;
  // Keeps the first Size bytes.
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  // True when the text begins with T, t, Y or y.
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant AsVariant() const override;

 protected:
  int DefaultDisplayWidth() const override { return Size(); }

 private:
  bool transliterate_ = true;
};

class TNumericField : public TField {
 protected:
  TNumericField(TFieldType type, int size = 0) : TField(type, size, taRightJustify) {}
};

// 16- and 32-bit integers. Values outside the type's range, or outside
// MinValue..MaxValue when either is not 0, raise the range error; floating-point
// values are rounded to the nearest integer (ties to even) first.
class TIntegerField : public TNumericField {
 public:
  TIntegerField() : TIntegerField(ftInteger, INT32_MIN, INT32_MAX) {}
  int DataSize() const override;
  int64_t MinValue() const { return min_value_; }
  void SetMinValue(int64_t value) { min_value_ = value; }
  int64_t MaxValue() const { return max_value_; }
  void SetMaxValue(int64_t value) { max_value_ = value; }

  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;

 protected:
  TIntegerField(TFieldType type, int64_t min_range, int64_t max_range);
  int DefaultDisplayWidth() const override { return 11; }

 private:
  bool ReadValue(int64_t& value) const;
  void WriteValue(int64_t value);
  void CheckRange(int64_t value) const;
  int64_t min_range_;
  int64_t max_range_;
  int64_t min_value_ = 0;
  int64_t max_value_ = 0;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint, INT16_MIN, INT16_MAX) {}

 protected:
  int DefaultDisplayWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord, 0, UINT16_MAX) {}

 protected:
  int DefaultDisplayWidth() const override { return 5; }
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc, INT32_MIN, INT32_MAX) {}
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField() : TNumericField(ftLargeint) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;

 protected:
  int DefaultDisplayWidth() const override { return 15; }
};

// Doubles. MinValue..MaxValue limit the value when either is not 0. Texts show at
// most Precision significant digits.
class TFloatField : public TNumericField {
 public:
  TFloatField() : TFloatField(ftFloat) {}
  int DataSize() const override { return 8; }
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value; }
  double MinValue() const { return min_value_; }
  void SetMinValue(double value) { min_value_ = value; }
  double MaxValue() const { return max_value_; }
  void SetMaxValue(double value) { max_value_ = value; }

  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;

 protected:
  explicit TFloatField(TFieldType type) : TNumericField(type) {}

 private:
  int precision_ = 15;
  double min_value_ = 0;
  double max_value_ = 0;
};

// A float shown with two decimals.
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}

 protected:
  std::string GetText(bool display_text) const override;
};

// A fixed-point amount with four decimals kept as a 64-bit count of 1/10 000.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(int size = 4) : TNumericField(ftBCD, size) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  // Rounds to 1/10 000.
  void SetAsFloat(double value) override;
  Variant AsVariant() const override;
};

// True or False; the texts are DisplayValues "true text;false text" ("Vrai;Faux"
// when empty). Assigning text accepts the start of either text, case ignored.
class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0, taLeftJustify) {}
  int DataSize() const override { return 2; }
  const std::string& DisplayValues() const { return display_values_; }
  void SetDisplayValues(std::string values) { display_values_ = std::move(values); }

  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  Variant AsVariant() const override;

 protected:
  int DefaultDisplayWidth() const override { return 5; }

 private:
  std::string TextOf(bool value) const;
  std::string display_values_;
};

// Date-time values. Text is in the platform's short date format (date), long time
// format (time) or both (date-time, the time left out at midnight), unless
// DisplayFormat gives a FormatDateTime pattern.
class TDateTimeField : public TField {
 public:
  TDateTimeField() : TDateTimeField(ftDateTime) {}
  int DataSize() const override { return 8; }
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string format) { display_format_ = std::move(format); }

  std::string AsString() const override { return GetText(false); }
  // Empty text clears; other text must read in the format above.
  void SetAsString(std::string_view value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  platform::TDateTime AsDateTime() const override;
  void SetAsDateTime(platform::TDateTime value) override;
  Variant AsVariant() const override;

 protected:
  explicit TDateTimeField(TFieldType type) : TField(type, 0, taLeftJustify) {}
  std::string GetText(bool display_text) const override;
  int DefaultDisplayWidth() const override { return 18; }
  virtual std::string FormatValue(platform::TDateTime value) const;
  virtual platform::TDateTime ParseText(std::string_view text) const;

 private:
  std::string display_format_;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}

 protected:
  int DefaultDisplayWidth() const override { return 10; }
  std::string FormatValue(platform::TDateTime value) const override;
  platform::TDateTime ParseText(std::string_view text) const override;
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}

 protected:
  int DefaultDisplayWidth() const override { return 10; }
  std::string FormatValue(platform::TDateTime value) const override;
  platform::TDateTime ParseText(std::string_view text) const override;
};

// Raw bytes; as text, the bytes themselves.
class TBytesField : public TField {
 public:
  explicit TBytesField(int size = 16) : TBytesField(ftBytes, size) {}
  int DataSize() const override { return Size(); }
  std::string AsString() const override;
  // Keeps the first Size bytes; a shorter value is padded with zero bytes.
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;

 protected:
  TBytesField(TFieldType type, int size) : TField(type, size, taLeftJustify) {}
};

// At most Size bytes, with their count.
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(int size = 16) : TBytesField(ftVarBytes, size) {}
  int DataSize() const override { return Size() + 2; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
};

// Content kept outside the record, read and written through the dataset's blob
// stream. Memo fields translate their text (TDataSet::Translate) by default.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType blob_type = ftBlob) : TField(blob_type, 0, taLeftJustify) {}
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool value) { transliterate_ = value; }
  int64_t BlobSize() const;

  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  Variant AsVariant() const override;
  void LoadFromStream(platform::Stream& source);
  void SaveToStream(platform::Stream& destination) const;

 protected:
  std::string GetText(bool display_text) const override;

 private:
  bool transliterate_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType blob_type = ftMemo) : TBlobField(blob_type) {
    SetTransliterate(true);
  }

 protected:
  std::string GetText(bool display_text) const override;
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// The fields of a dataset, in order. The list owns them; adding or removing needs
// the dataset closed.
class TFields {
 public:
  explicit TFields(TDataSet& dataset) : dataset_(dataset) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  // Adds a field made elsewhere; raises for a duplicate name.
  TField& Add(std::unique_ptr<TField> field, std::string name, TFieldKind kind = fkData);
  // Makes and adds a field of class F (default constructed).
  template <class F>
  F& Add(std::string name, TFieldKind kind = fkData) {
    return static_cast<F&>(Add(std::make_unique<F>(), std::move(name), kind));
  }
  void Remove(TField& field);
  void Clear();

  int Count() const { return static_cast<int>(fields_.size()); }
  TField& operator[](int index) const { return *fields_.at(static_cast<size_t>(index)); }
  int IndexOf(const TField& field) const;
  // Case-insensitive; nullptr / EDatabaseError "Champ '%s' introuvable".
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;

 private:
  TDataSet& dataset_;
  std::vector<std::unique_ptr<TField>> fields_;
};

// The field class a dataset creates by default for a field type; nullptr for a
// type it cannot hold (ftUnknown, ftCursor).
std::unique_ptr<TField> CreateDefaultField(TFieldType type, int size);

// Field names compare without regard to ASCII case.
bool SameFieldName(std::string_view a, std::string_view b);

}  // namespace db
