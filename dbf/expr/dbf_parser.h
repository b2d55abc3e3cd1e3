// TDbfParser: the expression parser of a table. It binds the field names of an
// expression to the fields of a TDbfFile through field variables, compiles the rest
// with the built-in words, and evaluates the expression against one record image at
// a time. Index tags compute their keys with it, the dataset tests records against
// its filter with it, and a master link computes the master value with it.
//
// A field variable is refreshed from the record image before every evaluation and
// the compiled list then runs over the variables' storage: nothing is parsed,
// looked up or allocated per record. In raw mode a character field is not even
// copied: its variable points into the caller's record image.
//
// One thread only; every ExtractFromBuffer overwrites the parser's buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/expr/dbf_prscore.h"

namespace dbf {

class TDbfFieldDef;
class TDbfFile;

// Connects one table field to the variable word that reads it.
class TFieldVar {
 public:
  TFieldVar(TDbfFieldDef& field_def, TDbfFile& dbf_file);
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  // The address of the storage the variable word reads.
  virtual char* FieldVal() = 0;
  virtual TExprType ExprType() const = 0;
  // Rewrites the storage from the field's bytes in record_buffer (a whole record
  // image, RecordSize bytes). Errors of ReadFieldValue pass out unchanged.
  virtual void Refresh(const char* record_buffer) = 0;

  TDbfFieldDef& FieldDef() const { return FFieldDef; }
  TDbfFile& DbfFile() const { return FDbfFile; }
  const std::string& FieldName() const { return FFieldName; }
  TExprWord* ExprWord() const { return FExprWord; }
  void SetExprWord(TExprWord* word) { FExprWord = word; }

 private:
  TDbfFieldDef& FFieldDef;
  TDbfFile& FDbfFile;
  std::string FFieldName;
  TExprWord* FExprWord = nullptr;
};

// A character field: the variable word reads the text through TextPtr.
class TStringFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  // The address of TextPtr.
  char* FieldVal() override { return reinterpret_cast<char*>(&FTextPtr); }
  TExprType ExprType() const override { return etString; }
  const char* TextPtr() const { return FTextPtr; }
  const char** TextPtrAddress() { return &FTextPtr; }

 protected:
  const char* FTextPtr = nullptr;
};

// The field's Size bytes as stored, trailing blanks included, in the table's code
// page: TextPtr points into the record image, which must outlive the evaluation.
class TRawStringFieldVar : public TStringFieldVar {
 public:
  using TStringFieldVar::TStringFieldVar;
  void Refresh(const char* record_buffer) override;
};

// The field's text without trailing blanks, zero-terminated, converted to the
// system's ANSI code page, in buffers of its own.
class TAnsiStringFieldVar : public TStringFieldVar {
 public:
  TAnsiStringFieldVar(TDbfFieldDef& field_def, TDbfFile& dbf_file);
  void Refresh(const char* record_buffer) override;

 private:
  std::unique_ptr<char[]> FBuffer;     // Size + 1 bytes: the trimmed text
  std::unique_ptr<char[]> FConverted;  // Size + 1 bytes: the text converted
};

// A field read into a value of type T, 0 when the field is empty.
template <typename T, TExprType kType>
class TValueFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* FieldVal() override { return reinterpret_cast<char*>(&FValue); }
  TExprType ExprType() const override { return kType; }
  T Value() const { return FValue; }
  T* ValueAddress() { return &FValue; }

 protected:
  T FValue = 0;
};

// ftFloat fields, read at their own type.
class TFloatFieldVar : public TValueFieldVar<double, etFloat> {
 public:
  using TValueFieldVar::TValueFieldVar;
  void Refresh(const char* record_buffer) override;
};

// ftSmallint (sign-extended), ftInteger and ftAutoInc fields.
class TIntegerFieldVar : public TValueFieldVar<int32_t, etInteger> {
 public:
  using TValueFieldVar::TValueFieldVar;
  void Refresh(const char* record_buffer) override;
};

// ftLargeint fields.
class TLargeIntFieldVar : public TValueFieldVar<int64_t, etLargeInt> {
 public:
  using TValueFieldVar::TValueFieldVar;
  void Refresh(const char* record_buffer) override;
};

// ftDate and ftDateTime fields, read as date-time values whatever their type.
class TDateTimeFieldVar : public TValueFieldVar<double, etDateTime> {
 public:
  using TValueFieldVar::TValueFieldVar;
  void Refresh(const char* record_buffer) override;
};

// ftBoolean fields: 1 for a true value, 0 for false or empty.
class TBooleanFieldVar : public TValueFieldVar<uint8_t, etBoolean> {
 public:
  using TValueFieldVar::TValueFieldVar;
  void Refresh(const char* record_buffer) override;
};

class TDbfParser : public TCustomExpressionParser {
 public:
  // dbf_file may be null and given later (SetDbfFile); it must outlive the parser
  // or be replaced first. Defaults: case-insensitive, raw character fields, exact
  // "=".
  explicit TDbfParser(TDbfFile* dbf_file);
  ~TDbfParser() override;

  void FillWordList() override;
  // Defines the field variable of a field named in the expression. Raises
  // EDbfError "Index based on unknown field ..." when the table has no such field
  // (or there is no table), and "Field ... is an invalid field type to base index
  // on." for a field of a type expressions cannot read (memo, currency, BCD, ...).
  void ResolveUnknownWord(std::string_view name) override;
  std::string GetExpression() const override { return FCurrentExpression; }
  // The type of the compiled expression, or of the single field.
  TExprType ResultType() override;
  // Disposes the compiled expression and the field variables; the settings stay.
  void ClearExpressions() override;

  // Binds and compiles text; afterwards ResultType, ResultLen and IsExpression
  // describe the result. A text that is exactly a field name (in any case) is not
  // compiled: the field is read directly. A text result longer than 100 bytes on a
  // new record raises EDbfError "Index result for ... too long, >100 characters
  // (n).". On any failure the parser is left empty (CurrentExpression empty) and
  // the error passes on.
  void ParseExpression(std::string_view text);
  // Refreshes the field variables from record_buffer (RecordSize bytes) and gives
  // the address of the result: a 4-byte integer, an 8-byte large integer or double,
  // a boolean byte, or zero-terminated text. A single raw character field gives the
  // address of its Size bytes inside record_buffer, not zero-terminated. The
  // address is valid until the next ExtractFromBuffer, ParseExpression or
  // ClearExpressions, and for a raw field as long as record_buffer is. REQUIRES: a
  // record_buffer of RecordSize bytes whenever the expression names a field.
  const char* ExtractFromBuffer(const char* record_buffer);

  TDbfFile* DbfFile() const { return FDbfFile; }
  // A different file disposes the current expression, whose variables read the
  // old file's fields.
  void SetDbfFile(TDbfFile* dbf_file);

  // Length in bytes of the result: the text length for a text, else the width of
  // the value (4, 1 or 8).
  int32_t ResultLen() const { return FResultLen; }
  // False when the whole text is the name of one field.
  bool IsExpression() const { return FIsExpression; }
  TExprType FieldExprType() const { return FFieldExprType; }
  const std::string& CurrentExpression() const { return FCurrentExpression; }

  // Text comparisons ignore case (default true); "=" on texts treats "*" at either
  // end of the right text as a pattern (default false). Changing either rebuilds
  // the word list and compiles the current expression again.
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value);
  bool PartialMatch() const { return FPartialMatch; }
  void SetPartialMatch(bool value);
  // Character fields read raw (default true) or as trimmed ANSI text. Changing it
  // compiles the current expression again.
  bool RawStringFields() const { return FRawStringFields; }
  void SetRawStringFields(bool value);

  // The field variables of the current expression, with the names as written.
  using TFieldVarList = std::vector<std::pair<std::string, std::unique_ptr<TFieldVar>>>;
  const TFieldVarList& FieldVarList() const { return FFieldVarList; }

 private:
  template <typename Var>
  Var& AddFieldVar(TDbfFieldDef& field, std::string_view name);
  int32_t NewRecordTextLength();
  void Recompile(std::string text);

  TDbfFile* FDbfFile;
  TFieldVarList FFieldVarList;
  int32_t FResultLen = 0;
  bool FIsExpression = true;
  TExprType FFieldExprType = etUnknown;
  bool FCaseInsensitive = true;
  bool FRawStringFields = true;
  bool FPartialMatch = false;
  std::string FCurrentExpression;
};

}  // namespace dbf
