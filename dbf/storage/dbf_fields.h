// Field definitions of a table. A TDbfFieldDef links the two vocabularies of the
// engine: the DBF type letter stored in a field descriptor (NativeFieldType) and the
// dataset framework's field type (FieldType). Assigning either one derives the other
// and brings Size and Precision into the range the letter allows in the table's
// variant. TDbfFieldDefs holds the definitions of one table, in record order, with
// the settings every derivation reads: the table version, UseFloatFields and
// CurrencyFieldsAsBcd.
//
// Two ways in: a new field is described by its dataset type (SetFieldType, which
// also gives the type's default size), a field read from a table file by its stored
// descriptor (SetSize, SetPrecision, then SetStoredNativeFieldType, which keeps the
// stored length so the record layout the file declares stays intact).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/field_types.h"
#include "dbf/storage/dbf_common.h"

namespace db {
class TDataSet;
class TFieldDef;
}  // namespace db

namespace dbf {

class TDbfFieldDefs;

// The letter byte 0x91, read as a character field.
inline constexpr char kNativeCharacter91 = '\x91';

// Whether a field of this letter refers to a memo block in a table of this version.
bool IsMemoLetter(char letter, TTableVersion version);

// Widths of a memo reference: digits in dBase and FoxPro 2, a binary number in
// Visual FoxPro.
inline constexpr int kTextMemoReferenceSize = 10;
inline constexpr int kBinaryMemoReferenceSize = 4;

class TDbfFieldDef {
 public:
  // A new definition: no name, no type (ftUnknown, letter 0), size 0, precision 0,
  // not required, NullPosition -1, no value buffers. Rules that depend on the table
  // read the settings of collection; without one they are those of a default
  // TDbfFieldDefs (variant unknown, which follows the dBase III and IV rules).
  explicit TDbfFieldDef(TDbfFieldDefs* collection = nullptr);
  ~TDbfFieldDef();
  TDbfFieldDef(const TDbfFieldDef&) = delete;
  TDbfFieldDef& operator=(const TDbfFieldDef&) = delete;

  // Copies everything as it stands, without derivation or normalising: name, both
  // types, size, precision, required, null position, offset, auto-increment value,
  // the value buffers' contents and their presence flags.
  void Assign(const TDbfFieldDef& source);
  // From a dataset field definition: name, data type (deriving the letter, so it
  // raises as SetFieldType does), size and precision normalised for the letter (the
  // type's default size when the size is 0 or less), required. Value buffers are
  // allocated with no value present; offset and auto-increment value are 0.
  void Assign(const db::TFieldDef& source);
  // Into a dataset field definition: its attributes cleared, then data type,
  // required, size and name.
  void AssignTo(db::TFieldDef& destination) const;
  const std::string& GetDisplayName() const { return FFieldName; }

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string name) { FFieldName = std::move(name); }

  // Stores the type, derives the letter, then applies the type's default size.
  // Raises EDbfError "Cannot create field "<name>", VCL field type <ordinal in hex>
  // not supported by DBF." when the table's variant has no letter for the type; the
  // definition then keeps the type with letter 0.
  db::TFieldType FieldType() const { return FFieldType; }
  void SetFieldType(db::TFieldType type);

  // Stores the letter (a to z as upper case), derives the dataset type, then
  // normalises size and precision. A letter the engine does not know gives ftUnknown
  // and letter 0.
  char NativeFieldType() const { return FNativeFieldType; }
  void SetNativeFieldType(char letter);
  // The same for a field read from a table file, after SetSize and SetPrecision took
  // the stored length and decimal count: Size stays the stored length, except that
  // a C field is limited to 255 outside FoxPro (its further bytes are left alone).
  // So a FoxPro 2 memo of 10 characters, a dBase memo of 4 bytes or a T field of 8
  // bytes in a dBase table keep the width the record gives them.
  void SetStoredNativeFieldType(char letter);

  // Bit of the field in the _NULLFLAGS field, or -1.
  int NullPosition() const { return FNullPosition; }
  void SetNullPosition(int position) { FNullPosition = position; }

  // Store the value, then normalise size and precision for the letter.
  int Size() const { return FSize; }
  void SetSize(int size);
  int Precision() const { return FPrecision; }
  void SetPrecision(int precision);

  bool Required() const { return FRequired; }
  void SetRequired(bool required) { FRequired = required; }

  // Position of the field in the record image; the first field is at 1.
  int Offset() const { return FOffset; }
  void SetOffset(int offset) { FOffset = offset; }

  // Next value of a dBase VII auto-increment field, as kept in its descriptor.
  uint32_t AutoInc() const { return FAutoInc; }
  void SetAutoInc(uint32_t value) { FAutoInc = value; }

  // M, B and G: fields that refer to a memo block; a FoxPro B holds a double instead.
  bool IsMemoType() const;
  // The format's own fields _NULLFLAGS and _DBASELOCK, by name in any case.
  bool IsSystemField() const;

  // Default, minimum and maximum value as raw field bytes, Size bytes each, in one
  // allocation of 3 x Size bytes. AllocValueBuffers reallocates (zeroed) only when
  // Size changed since the last allocation; the buffers are nullptr while none is
  // allocated. The presence flags are set by the dBase VII property area.
  void AllocValueBuffers();
  void FreeValueBuffers();
  char* DefaultBuf() { return ValueBuffer(0); }
  char* MinBuf() { return ValueBuffer(1); }
  char* MaxBuf() { return ValueBuffer(2); }
  const char* DefaultBuf() const { return ValueBuffer(0); }
  const char* MinBuf() const { return ValueBuffer(1); }
  const char* MaxBuf() const { return ValueBuffer(2); }
  bool HasDefault() const { return FHasDefault; }
  bool HasMin() const { return FHasMin; }
  bool HasMax() const { return FHasMax; }
  void SetHasDefault(bool present) { FHasDefault = present; }
  void SetHasMin(bool present) { FHasMin = present; }
  void SetHasMax(bool present) { FHasMax = present; }

  TDbfFieldDefs* Collection() const { return FCollection; }

 private:
  TTableVersion Version() const;
  void StoreNativeFieldType(char letter);
  void DeriveFieldType();
  void DeriveNativeType();
  void ApplyDefaultSize();
  void NormalizeSizePrecision(bool keep_size);
  char* ValueBuffer(int index) const;

  TDbfFieldDefs* FCollection;
  std::string FFieldName;
  db::TFieldType FFieldType = db::ftUnknown;
  char FNativeFieldType = 0;
  int FNullPosition = -1;
  int FSize = 0;
  int FPrecision = 0;
  bool FRequired = false;
  int FOffset = 0;
  uint32_t FAutoInc = 0;
  std::unique_ptr<char[]> FValueBuffers;
  int FAllocSize = -1;  // Size at the last allocation; -1 while none
  bool FHasDefault = false;
  bool FHasMin = false;
  bool FHasMax = false;
};

class TDbfFieldDefs {
 public:
  // owner: the dataset component the definitions belong to, or nullptr.
  explicit TDbfFieldDefs(db::TDataSet* owner = nullptr) : FOwner(owner) {}
  TDbfFieldDefs(const TDbfFieldDefs&) = delete;
  TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

  db::TDataSet* Owner() const { return FOwner; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // The definition at a position from 0; platform::ERangeError outside 0..Count-1.
  TDbfFieldDef& Items(int index);
  const TDbfFieldDef& Items(int index) const;
  // A new definition at the end; it stays at its address until Clear.
  TDbfFieldDef& Add();
  void Clear() { FItems.clear(); }

  // The variant every rule of the definitions reads (tvUnknown until set).
  TTableVersion TableVersion() const { return FTableVersion; }
  void SetTableVersion(TTableVersion version) { FTableVersion = version; }
  // N and F fields without decimals become ftFloat from 5 digits on.
  bool UseFloatFields() const { return FUseFloatFields; }
  void SetUseFloatFields(bool value) { FUseFloatFields = value; }
  // Y fields are ftBCD when true (the default), else ftCurrency. The table file sets
  // it from the process-wide TDbfGlobals before it loads its descriptors.
  bool CurrencyFieldsAsBcd() const { return FCurrencyFieldsAsBcd; }
  void SetCurrencyFieldsAsBcd(bool value) { FCurrencyFieldsAsBcd = value; }

 private:
  db::TDataSet* FOwner;
  std::vector<std::unique_ptr<TDbfFieldDef>> FItems;
  TTableVersion FTableVersion = tvUnknown;
  bool FUseFloatFields = false;
  bool FCurrencyFieldsAsBcd = true;
};

}  // namespace dbf
