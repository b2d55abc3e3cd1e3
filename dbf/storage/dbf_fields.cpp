// Field definitions: the two type mappings (letter to dataset type, dataset type to
// letter per variant), the default sizes of the dataset types, the size rules of the
// letters, and the value buffers of the dBase VII field properties.
#include "dbf/storage/dbf_fields.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dataset/db.h"
#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"
#include "platform/locale.h"

namespace dbf {
namespace {

// The largest length one descriptor byte can hold. FoxPro reaches 65535 because the decimal-count
// byte of a C field serves as the high byte of its length.
constexpr int kMaxCharacterSize = 255;
constexpr int kMaxFoxProCharacterSize = 65535;
constexpr int kMaxNumericSize = 20;
constexpr int kValueBufferCount = 3;

// The dataset type of an N or F field: integers by width, unless UseFloatFields.
db::TFieldType NumericFieldType(int size, int precision, bool use_float_fields) {
  // Order matters here: the width is looked at only without decimals, and up to 4 digits the
  // result is ftSmallint even with UseFloatFields. 9999 fits in 16 bits and 999999999 in 32, but a
  // 10-digit number may not, so N(10,0) becomes ftLargeint.
  if (precision != 0) return db::ftFloat;
  if (size <= 4) return db::ftSmallint;
  if (use_float_fields) return db::ftFloat;
  return size <= 9 ? db::ftInteger : db::ftLargeint;
}

}  // namespace

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* collection) : FCollection(collection) {}

TDbfFieldDef::~TDbfFieldDef() = default;

// FCollection is left alone: the copy keeps reading the settings of its own collection, and they
// take effect only at its next derivation or normalisation.
void TDbfFieldDef::Assign(const TDbfFieldDef& source) {
  if (&source == this) return;
  FFieldName = source.FFieldName;
  FFieldType = source.FFieldType;
  FNativeFieldType = source.FNativeFieldType;
  FSize = source.FSize;
  FPrecision = source.FPrecision;
  FRequired = source.FRequired;
  FNullPosition = source.FNullPosition;
  FOffset = source.FOffset;
  FAutoInc = source.FAutoInc;
  // Also resets FAllocSize to -1, which is what remains when the source has no buffers.
  FreeValueBuffers();
  if (source.FValueBuffers) {
    // Measured by the source's FAllocSize, not its FSize: the two differ when Size changed after
    // the allocation, and copying by FSize could then read past the block.
    const size_t length = static_cast<size_t>(kValueBufferCount) * source.FAllocSize;
    FValueBuffers = std::make_unique<char[]>(length);
    std::memcpy(FValueBuffers.get(), source.FValueBuffers.get(), length);
    FAllocSize = source.FAllocSize;
  }
  FHasDefault = source.FHasDefault;
  FHasMin = source.FHasMin;
  FHasMax = source.FHasMax;
}

void TDbfFieldDef::Assign(const db::TFieldDef& source) {
  FFieldName = source.Name();
  // Must come first, since the letter it derives selects the limits applied to the size below. For
  // ftFloat it gives 18 and 8; a source of size 10 and precision 2 then replaces both.
  SetFieldType(source.DataType());
  // Without a size the default size SetFieldType gave stays.
  if (source.Size() > 0) {
    FSize = source.Size();
    FPrecision = source.Precision();
    NormalizeSizePrecision(false);
  }
  FRequired = source.Required();
  // Needs the final size. If that equals the last allocated size, the old bytes stay in the
  // buffers, so it is the cleared flags below that mark the values as absent.
  AllocValueBuffers();
  FHasDefault = false;
  FHasMin = false;
  FHasMax = false;
  FOffset = 0;
  FAutoInc = 0;
}

void TDbfFieldDef::AssignTo(db::TFieldDef& destination) const {
  destination.SetAttributes({});
  destination.SetDataType(FFieldType);
  destination.SetRequired(FRequired);
  destination.SetSize(FSize);
  destination.SetName(FFieldName);
}

TTableVersion TDbfFieldDef::Version() const {
  return FCollection ? FCollection->TableVersion() : tvUnknown;
}

// If deriving the letter raises, the default size is not applied and the former size and precision
// remain.
void TDbfFieldDef::SetFieldType(db::TFieldType type) {
  FFieldType = type;
  DeriveNativeType();
  ApplyDefaultSize();
}

void TDbfFieldDef::SetNativeFieldType(char letter) {
  StoreNativeFieldType(letter);
  NormalizeSizePrecision(false);
}

void TDbfFieldDef::SetStoredNativeFieldType(char letter) {
  StoreNativeFieldType(letter);
  NormalizeSizePrecision(true);
}

// For N and F the dataset type depends on the size and precision held at this moment, before the
// callers normalise them, so both must be set beforehand. An N field still at size 0 becomes
// ftSmallint and is only then widened to 1.
void TDbfFieldDef::StoreNativeFieldType(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  FNativeFieldType = letter;
  DeriveFieldType();
}

// While the letter is still 0, normalising changes nothing, so a stored length passes through as
// given. Once a letter is set its limits apply: an L field goes back to 1. The dataset type is not
// derived again.
void TDbfFieldDef::SetSize(int size) {
  FSize = size;
  NormalizeSizePrecision(false);
}

void TDbfFieldDef::SetPrecision(int precision) {
  FPrecision = precision;
  NormalizeSizePrecision(false);
}

bool IsMemoLetter(char letter, TTableVersion version) {
  return letter == 'M' || letter == 'G' || (letter == 'B' && version != tvFoxPro);
}

bool TDbfFieldDef::IsMemoType() const {
  return IsMemoLetter(FNativeFieldType, Version());
}

bool TDbfFieldDef::IsSystemField() const {
  const std::string name = platform::AnsiUpperCase(FFieldName);
  return name == "_NULLFLAGS" || name == "_DBASELOCK";
}

void TDbfFieldDef::DeriveFieldType() {
  const bool use_float = FCollection ? FCollection->UseFloatFields() : false;
  const bool currency_as_bcd = FCollection ? FCollection->CurrencyFieldsAsBcd() : true;
  switch (FNativeFieldType) {
    case 'C':
    case kNativeCharacter91:
      FFieldType = db::ftString;
      break;
    case 'N':
    case 'F':
      FFieldType = NumericFieldType(FSize, FPrecision, use_float);
      break;
    case 'D':
      FFieldType = db::ftDate;
      break;
    case 'L':
      FFieldType = db::ftBoolean;
      break;
    case 'M':
      FFieldType = db::ftMemo;
      break;
    case 'B':
      FFieldType = Version() == tvFoxPro ? db::ftFloat : db::ftBlob;
      break;
    case 'G':
      FFieldType = db::ftDBaseOle;
      break;
    case '+':
      FFieldType = db::ftAutoInc;
      break;
    case 'I':
      FFieldType = db::ftInteger;
      break;
    case '@':
    case 'T':
      FFieldType = db::ftDateTime;
      break;
    case 'O':
      FFieldType = db::ftFloat;
      break;
    case 'Y':
      FFieldType = currency_as_bcd ? db::ftBCD : db::ftCurrency;
      break;
    case '0':
      FFieldType = db::ftBytes;
      break;
    default:
      FFieldType = db::ftUnknown;
      // With letter 0, normalising leaves size and precision as they are.
      FNativeFieldType = 0;
      break;
  }
}

// Not an exact inverse of DeriveFieldType: several dataset types share a letter, and FFieldType
// itself stays as it was assigned.
void TDbfFieldDef::DeriveNativeType() {
  const TTableVersion version = Version();
  switch (FFieldType) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
      FNativeFieldType = 'C';
      break;
    case db::ftSmallint:
    case db::ftWord:
    case db::ftFloat:
    case db::ftLargeint:
      FNativeFieldType = 'N';
      break;
    case db::ftInteger:
      FNativeFieldType = version == tvDBase7 ? 'I' : 'N';
      break;
    case db::ftBoolean:
      FNativeFieldType = 'L';
      break;
    case db::ftDate:
      FNativeFieldType = 'D';
      break;
    case db::ftDateTime:
      // Outside dBase VII and FoxPro the letter is D, which would derive ftDate if it were
      // assigned as a letter.
      FNativeFieldType = version == tvDBase7 ? '@' : version == tvFoxPro ? 'T' : 'D';
      break;
    case db::ftMemo:
      FNativeFieldType = 'M';
      break;
    case db::ftBlob:
      FNativeFieldType = 'B';
      break;
    case db::ftDBaseOle:
      FNativeFieldType = 'G';
      break;
    case db::ftAutoInc:
      FNativeFieldType = '+';
      break;
    case db::ftCurrency:
    case db::ftBCD:
      FNativeFieldType = version == tvFoxPro ? 'Y' : 0;
      break;
    default:
      FNativeFieldType = 0;
      break;
  }
  if (FNativeFieldType == 0)
    throw EDbfError(platform::Format(MsgUnsupportedFieldType, GetDisplayName().c_str(),
                                     static_cast<unsigned>(FFieldType)));
}

// The integer defaults match the width limits of NumericFieldType: N fields of 4, 9 and 18 digits
// read back as ftSmallint, ftInteger and ftLargeint while UseFloatFields is off. Types not listed
// take their width from the letter when normalised.
void TDbfFieldDef::ApplyDefaultSize() {
  switch (FFieldType) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
      FSize = 30;
      FPrecision = 0;
      break;
    case db::ftSmallint:
    case db::ftWord:
      FSize = 4;
      FPrecision = 0;
      break;
    case db::ftInteger:
    case db::ftAutoInc:
      // The 9 lasts only for an ftInteger stored as N; the + letter of ftAutoInc is brought to 4
      // in every variant.
      FSize = Version() == tvDBase7 ? 4 : 9;
      FPrecision = 0;
      break;
    case db::ftFloat:
      FSize = 18;
      FPrecision = 8;
      break;
    case db::ftCurrency:
    case db::ftBCD:
      FSize = 8;
      FPrecision = 4;
      break;
    case db::ftLargeint:
      FSize = 18;
      FPrecision = 0;
      break;
    default:
      break;
  }
  NormalizeSizePrecision(false);
}

// keep_size: the definition describes a stored field, whose length must not change
// or the fields after it would be read and written at the wrong bytes. Only the C
// limit still applies: cutting a C field leaves its further bytes untouched.
void TDbfFieldDef::NormalizeSizePrecision(bool keep_size) {
  const bool foxpro = Version() == tvFoxPro;
  // A stored field keeps its length here, but its precision is still set to the letter's value.
  const auto fixed = [&](int size, int precision) {
    if (!keep_size) FSize = size;
    FPrecision = precision;
  };
  switch (FNativeFieldType) {
    case 'C':
      FSize = std::clamp(FSize, 0, foxpro ? kMaxFoxProCharacterSize : kMaxCharacterSize);
      FPrecision = 0;
      break;
    case 'N':
    case 'F':
      if (!keep_size) FSize = std::clamp(FSize, 1, kMaxNumericSize);
      // Leaves room for one digit and the decimal point: size 5 with precision 4 is cut to 3, as
      // in 9.999. The outer max covers sizes 1 and 2, where the limit would be negative or zero.
      FPrecision = std::max(0, std::min(FPrecision, FSize - 2));
      break;
    case 'L':
      fixed(1, 0);
      break;
    case 'D':
      fixed(8, 0);
      break;
    // In FoxPro only a size already at 10 stays 10; any other, such as the 0 of a new definition,
    // becomes 4.
    case 'M':
    case 'G':
      // FoxPro references are 4 bytes in Visual FoxPro, 10 characters in FoxPro 2.
      fixed(foxpro && FSize != kTextMemoReferenceSize ? kBinaryMemoReferenceSize
                                                      : kTextMemoReferenceSize,
            0);
      break;
    case 'B':
      // A FoxPro B field holds an 8-byte floating-point number, so it is 8 wide.
      fixed(foxpro ? 8 : 10, 0);
      break;
    case '+':
    case 'I':
      fixed(4, 0);
      break;
    case '@':
    case 'O':
      fixed(8, 0);
      break;
    case 'T':
      fixed(foxpro ? 8 : 14, 0);
      break;
    case 'Y':
      fixed(8, 4);
      break;
    default:
      break;
  }
}

void TDbfFieldDef::AllocValueBuffers() {
  const int size = std::max(FSize, 0);
  // An unchanged size keeps the contents as well as the block, so callers cannot count on zeroed
  // bytes after this call.
  if (FValueBuffers && FAllocSize == size) return;
  FValueBuffers = std::make_unique<char[]>(static_cast<size_t>(kValueBufferCount) * size);
  FAllocSize = size;
}

void TDbfFieldDef::FreeValueBuffers() {
  FValueBuffers.reset();
  // No allocation can have size -1, as AllocValueBuffers raises negative sizes to 0.
  FAllocSize = -1;
}

// Offsets follow the size the buffers were allocated with, so a later change of Size
// cannot point outside them.
char* TDbfFieldDef::ValueBuffer(int index) const {
  if (!FValueBuffers) return nullptr;
  // With an allocated size of 8 the default starts at byte 0, the minimum at 8 and the maximum at
  // 16.
  return FValueBuffers.get() + static_cast<size_t>(index) * FAllocSize;
}

TDbfFieldDef& TDbfFieldDefs::Items(int index) {
  // as_const selects the const overload, which holds the range check; without it this method would
  // call itself without end.
  return const_cast<TDbfFieldDef&>(std::as_const(*this).Items(index));
}

const TDbfFieldDef& TDbfFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count())
    throw platform::ERangeError(platform::Format("Indice de liste hors limites (%d)", index));
  return *FItems[index];
}

TDbfFieldDef& TDbfFieldDefs::Add() {
  // The definition gets this collection as its source of settings. It reads them at each
  // derivation, so changing the table version later does not adjust definitions already filled in.
  FItems.push_back(std::make_unique<TDbfFieldDef>(this));
  return *FItems.back();
}

}  // namespace dbf
