// The record expression parser: field variables read a record image through the
// table file's value encodings, and TDbfParser binds them to the words of a
// compiled expression.
#include "dbf/expr/dbf_parser.h"

#include <cstring>

#include "dbf/expr/dbf_prssupp.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/storage/dbf_values.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/sysutils.h"

namespace dbf {

namespace {

// Index keys hold at most this many bytes.
constexpr int32_t kMaxResultLen = 100;

bool ReadField(const TFieldVar& var, db::TFieldType native_type, void* destination,
               const char* record_buffer) {
  return var.DbfFile().ReadFieldValue(var.FieldDef(), native_type, destination, record_buffer);
}

// ResultLen by result type: the width of a number or a boolean; a text's length
// for a text, and for an empty expression (etUnknown) the length it had before.
int32_t ValueWidth(TExprType type, int32_t text_length) {
  switch (type) {
    case etInteger:
      return 4;
    case etBoolean:
      return 1;
    case etLargeInt:
    case etFloat:
    case etDateTime:
      return 8;
    default:
      return text_length;
  }
}

}  // namespace

// --- field variables ---

TFieldVar::TFieldVar(TDbfFieldDef& field_def, TDbfFile& dbf_file)
    : FFieldDef(field_def), FDbfFile(dbf_file), FFieldName(field_def.FieldName()) {}

void TRawStringFieldVar::Refresh(const char* record_buffer) {
  FTextPtr = record_buffer + FieldDef().Offset();
}

TAnsiStringFieldVar::TAnsiStringFieldVar(TDbfFieldDef& field_def, TDbfFile& dbf_file)
    : TStringFieldVar(field_def, dbf_file),
      FBuffer(new char[field_def.Size() + 1]),
      FConverted(new char[field_def.Size() + 1]) {
  FBuffer[0] = '\0';
  FTextPtr = FBuffer.get();
}

void TAnsiStringFieldVar::Refresh(const char* record_buffer) {
  const char* field = record_buffer + FieldDef().Offset();
  int length = FieldDef().Size();
  while (length > 0 && field[length - 1] == ' ')
    --length;
  std::memcpy(FBuffer.get(), field, length);
  FBuffer[length] = '\0';
  const int from = DbfFile().UseCodePage();
  const int to = platform::AnsiCodePage();
  if (from == to) {
    FTextPtr = FBuffer.get();
    return;
  }
  // A conversion may give fewer bytes than it read (two-byte characters without
  // an equivalent become one '?'), so it writes into zeros rather than over its
  // own source, whose last bytes would otherwise remain behind the text.
  std::memset(FConverted.get(), 0, length + 1);
  ConvertCodePage(from, to, FBuffer.get(), length, FConverted.get());
  FTextPtr = FConverted.get();
}

void TFloatFieldVar::Refresh(const char* record_buffer) {
  if (!ReadField(*this, FieldDef().FieldType(), &FValue, record_buffer)) FValue = 0.0;
}

void TIntegerFieldVar::Refresh(const char* record_buffer) {
  if (FieldDef().FieldType() == db::ftSmallint) {
    int16_t small = 0;
    FValue = ReadField(*this, db::ftSmallint, &small, record_buffer) ? small : 0;
  } else if (!ReadField(*this, FieldDef().FieldType(), &FValue, record_buffer)) {
    FValue = 0;
  }
}

void TLargeIntFieldVar::Refresh(const char* record_buffer) {
  if (!ReadField(*this, db::ftLargeint, &FValue, record_buffer)) FValue = 0;
  // Read as 0, such a value would match, order and index as 0.
  const std::string_view text(record_buffer + FieldDef().Offset(), FieldDef().Size());
  if (FValue == 0 && IsIntegerBeyond64Bits(text)) {
    throw EDbfError(
        platform::Format("Field %s holds %s, beyond the 64-bit integers of expressions.",
                         FieldName().c_str(), std::string(platform::TrimSpaces(text)).c_str()));
  }
}

void TDateTimeFieldVar::Refresh(const char* record_buffer) {
  if (!ReadField(*this, db::ftDateTime, &FValue, record_buffer)) FValue = 0.0;
}

void TBooleanFieldVar::Refresh(const char* record_buffer) {
  int16_t flag = 0;
  FValue = ReadField(*this, db::ftBoolean, &flag, record_buffer) && flag != 0 ? 1 : 0;
}

// --- the parser ---

TDbfParser::TDbfParser(TDbfFile* dbf_file) : FDbfFile(dbf_file) {
  FillWordList();
}

TDbfParser::~TDbfParser() {
  ClearExpressions();
}

void TDbfParser::FillWordList() {
  std::string remembered = FCurrentExpression;
  ClearExpressions();
  WordsList().FreeAll();
  AddBuiltinWords(WordsList(), FCaseInsensitive, FPartialMatch);
  Recompile(std::move(remembered));
}

void TDbfParser::Recompile(std::string text) {
  if (!text.empty()) ParseExpression(text);
}

void TDbfParser::ResolveUnknownWord(std::string_view name) {
  TDbfFieldDef* field = FDbfFile != nullptr ? FDbfFile->FindFieldDef(name) : nullptr;
  if (field == nullptr) {
    throw EDbfError(platform::Format(MsgIndexUnknownField, std::string(name).c_str()));
  }
  switch (field->FieldType()) {
    case db::ftString:
      if (FRawStringFields) {
        auto& var = AddFieldVar<TRawStringFieldVar>(*field, name);
        var.SetExprWord(DefineFixedStringVariable(name, var.TextPtrAddress(), field->Size()));
      } else {
        auto& var = AddFieldVar<TAnsiStringFieldVar>(*field, name);
        var.SetExprWord(DefineStringVariable(name, var.TextPtrAddress()));
      }
      break;
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftAutoInc: {
      auto& var = AddFieldVar<TIntegerFieldVar>(*field, name);
      var.SetExprWord(DefineIntegerVariable(name, var.ValueAddress()));
      break;
    }
    case db::ftBoolean: {
      auto& var = AddFieldVar<TBooleanFieldVar>(*field, name);
      var.SetExprWord(DefineBooleanVariable(name, var.ValueAddress()));
      break;
    }
    case db::ftFloat: {
      auto& var = AddFieldVar<TFloatFieldVar>(*field, name);
      var.SetExprWord(DefineFloatVariable(name, var.ValueAddress()));
      break;
    }
    case db::ftDate:
    case db::ftDateTime: {
      auto& var = AddFieldVar<TDateTimeFieldVar>(*field, name);
      var.SetExprWord(DefineDateTimeVariable(name, var.ValueAddress()));
      break;
    }
    case db::ftLargeint: {
      auto& var = AddFieldVar<TLargeIntFieldVar>(*field, name);
      var.SetExprWord(DefineLargeIntVariable(name, var.ValueAddress()));
      break;
    }
    default:
      throw EDbfError(platform::Format(MsgIndexInvalidFieldType, std::string(name).c_str()));
  }
}

// The variable goes into the list before its word exists, so that a failure while
// defining the word leaves nothing behind that ClearExpressions cannot release.
template <typename Var>
Var& TDbfParser::AddFieldVar(TDbfFieldDef& field, std::string_view name) {
  auto var = std::make_unique<Var>(field, *FDbfFile);
  Var& added = *var;
  FFieldVarList.emplace_back(std::string(name), std::move(var));
  return added;
}

TExprType TDbfParser::ResultType() {
  return FIsExpression ? TCustomExpressionParser::ResultType() : FFieldExprType;
}

void TDbfParser::ClearExpressions() {
  TCustomExpressionParser::ClearExpressions();
  for (auto& [name, var] : FFieldVarList) {
    if (var->ExprWord() != nullptr) WordsList().FreeObject(var->ExprWord());
  }
  FFieldVarList.clear();
  FCurrentExpression.clear();
  // The empty state reads no field, so ExtractFromBuffer never looks for one.
  FIsExpression = true;
}

void TDbfParser::ParseExpression(std::string_view text) {
  ClearExpressions();
  try {
    TDbfFieldDef* field = FDbfFile != nullptr ? FDbfFile->FindFieldDef(text) : nullptr;
    int32_t text_length = FResultLen;
    if (field != nullptr) {
      ResolveUnknownWord(text);
      FIsExpression = false;
      FFieldExprType = FFieldVarList.front().second->ExprType();
      text_length = field->Size();
    } else {
      CompileExpression(text);
      if (ResultType() == etString) text_length = NewRecordTextLength();
    }
    FResultLen = ValueWidth(ResultType(), text_length);
    if (FResultLen > kMaxResultLen) {
      throw EDbfError(platform::Format(MsgIndexResultTooLong, std::string(text).c_str(),
                                       static_cast<int>(FResultLen)));
    }
  } catch (...) {
    ClearExpressions();
    throw;
  }
  FCurrentExpression = text;
}

// The length of the text the expression gives for the image of a new record.
int32_t TDbfParser::NewRecordTextLength() {
  std::vector<char> record(FDbfFile != nullptr ? FDbfFile->RecordSize() : 0);
  if (FDbfFile != nullptr) FDbfFile->FillNewRecord(record.data());
  return static_cast<int32_t>(std::strlen(ExtractFromBuffer(record.data())));
}

const char* TDbfParser::ExtractFromBuffer(const char* record_buffer) {
  for (auto& entry : FFieldVarList)
    entry.second->Refresh(record_buffer);
  if (FIsExpression) {
    Evaluate();
    return ExpResult();
  }
  TFieldVar& var = *FFieldVarList.front().second;
  if (var.ExprType() == etString) return static_cast<TStringFieldVar&>(var).TextPtr();
  return var.FieldVal();
}

void TDbfParser::SetDbfFile(TDbfFile* dbf_file) {
  if (dbf_file == FDbfFile) return;
  ClearExpressions();
  FDbfFile = dbf_file;
}

void TDbfParser::SetCaseInsensitive(bool value) {
  if (value == FCaseInsensitive) return;
  FCaseInsensitive = value;
  FillWordList();
}

void TDbfParser::SetPartialMatch(bool value) {
  if (value == FPartialMatch) return;
  FPartialMatch = value;
  FillWordList();
}

void TDbfParser::SetRawStringFields(bool value) {
  if (value == FRawStringFields) return;
  FRawStringFields = value;
  Recompile(FCurrentExpression);
}

}  // namespace dbf
