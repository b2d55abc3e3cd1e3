// The built-in words and their evaluation routines. Every routine reads its
// arguments from the node's argument buffers at their own types and writes its
// result at the output position: numbers and booleans without moving it, texts by
// appending with a zero byte after them.
#include "dbf/expr/dbf_prssupp.h"
#include "dbf/storage/dbf_bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "dbf/storage/dbf_common.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/sysutils.h"

namespace dbf {

namespace {

constexpr int32_t kArithmeticPrecedence = 40;
constexpr int32_t kComparisonPrecedence = 80;
constexpr int32_t kNotPrecedence = 85;
constexpr int32_t kAndPrecedence = 90;
constexpr int32_t kOrPrecedence = 100;
// STR without a width writes at least this many characters, right-aligned, as dBase
// does: the index keys that dBase stored for STR(field) expressions are built so.
constexpr int32_t kDefaultStrWidth = 10;
constexpr int kStrPrecision = 18;  // significant digits of STR of a float
// Width and decimals of STR may come from a field; no text the engine stores is
// longer, and a larger count would only ask for gigabytes on every evaluation.
constexpr int32_t kMaxStrCount = 65535;

// --- reading arguments, writing results ---

template <typename T>
T ReadArgument(const TEvalNode& node, int i) {
  return LoadNative<T>(node.Args[i]);
}

template <typename T>
void WriteResult(TEvalNode& node, T value) {
  StoreNative(node.Output.MemoryPos(), value);
}

void WriteBoolean(TEvalNode& node, bool value) {
  *node.Output.MemoryPos() = value ? 1 : 0;
}

void AppendEmptyText(TEvalNode& node) {
  node.Output.Append("", 0);
}

int32_t TextLength(const char* text) {
  return static_cast<int32_t>(std::strlen(text));
}

// Optional arguments of STR are those the call supplied; the others stay untyped.
bool HasArgument(const TEvalNode& node, int i) {
  return node.ArgsType[i] != etUnknown;
}

// --- numbers ---

template <typename T>
constexpr char kLetterOf = '\0';
template <>
constexpr char kLetterOf<double> = 'F';
template <>
constexpr char kLetterOf<int32_t> = 'I';
template <>
constexpr char kLetterOf<int64_t> = 'L';

template <typename T>
constexpr TExprType kTypeOf = etUnknown;
template <>
constexpr TExprType kTypeOf<double> = etFloat;
template <>
constexpr TExprType kTypeOf<int32_t> = etInteger;
template <>
constexpr TExprType kTypeOf<int64_t> = etLargeInt;

// Both operands are taken to this type: floating point when either is a float,
// else 64 bits when either is a large integer, else 32 bits.
template <typename L, typename R>
using CommonType = std::conditional_t<
    std::is_same_v<L, double> || std::is_same_v<R, double>, double,
    std::conditional_t<std::is_same_v<L, int64_t> || std::is_same_v<R, int64_t>, int64_t, int32_t>>;

enum class ArithmeticOp { kAdd, kSubtract, kMultiply, kDivide };

double Compute(ArithmeticOp op, double a, double b) {
  switch (op) {
    case ArithmeticOp::kAdd:
      return a + b;
    case ArithmeticOp::kSubtract:
      return a - b;
    case ArithmeticOp::kMultiply:
      return a * b;
    case ArithmeticOp::kDivide:
      if (b == 0.0) throw platform::EZeroDivide();
      return a / b;
  }
  return 0.0;
}

// Integer arithmetic wraps around on overflow, the one overflowing division
// (the most negative value by -1) included; division truncates toward zero.
template <typename T>
T Compute(ArithmeticOp op, T a, T b) {
  using Unsigned = std::make_unsigned_t<T>;
  const auto ua = static_cast<Unsigned>(a);
  const auto ub = static_cast<Unsigned>(b);
  switch (op) {
    case ArithmeticOp::kAdd:
      return static_cast<T>(ua + ub);
    case ArithmeticOp::kSubtract:
      return static_cast<T>(ua - ub);
    case ArithmeticOp::kMultiply:
      return static_cast<T>(ua * ub);
    case ArithmeticOp::kDivide:
      if (b == 0) throw platform::EDivByZero();
      if (b == -1) return static_cast<T>(Unsigned{0} - ua);
      return a / b;
  }
  return 0;
}

template <typename L, typename R, ArithmeticOp kOp>
void Arithmetic(TEvalNode& node) {
  using T = CommonType<L, R>;
  WriteResult<T>(node, Compute(kOp, static_cast<T>(ReadArgument<L>(node, 0)),
                               static_cast<T>(ReadArgument<R>(node, 1))));
}

enum class CompareOp { kEqual, kLess, kGreater, kLessEqual, kGreaterEqual, kNotEqual };

template <CompareOp kOp, typename T>
bool Holds(T a, T b) {
  switch (kOp) {
    case CompareOp::kEqual:
      return a == b;
    case CompareOp::kLess:
      return a < b;
    case CompareOp::kGreater:
      return a > b;
    case CompareOp::kLessEqual:
      return a <= b;
    case CompareOp::kGreaterEqual:
      return a >= b;
    case CompareOp::kNotEqual:
      return a != b;
  }
  return false;
}

template <typename L, typename R, CompareOp kOp>
void CompareNumbers(TEvalNode& node) {
  using T = CommonType<L, R>;
  WriteBoolean(node, Holds<kOp>(static_cast<T>(ReadArgument<L>(node, 0)),
                                static_cast<T>(ReadArgument<R>(node, 1))));
}

// --- logic ---

void And(TEvalNode& node) {
  WriteBoolean(node, *node.Args[0] != 0 && *node.Args[1] != 0);
}

void Or(TEvalNode& node) {
  WriteBoolean(node, *node.Args[0] != 0 || *node.Args[1] != 0);
}

void Not(TEvalNode& node) {
  *node.Output.MemoryPos() = static_cast<char>(*node.Args[0] ^ 1);
}

// --- texts ---

// The operating system's comparison for the user's locale: negative, zero or
// positive. A locale without collation answers 0, which reads as "less".
int CompareTexts(unsigned flags, const char* a, int32_t a_length, const char* b, int32_t b_length) {
  return platform::CompareStringA(platform::UserDefaultLCID(), flags, a, a_length, b, b_length) - 2;
}

template <CompareOp kOp, unsigned kFlags>
void CompareStrings(TEvalNode& node) {
  WriteBoolean(node, Holds<kOp>(CompareTexts(kFlags, node.Args[0], -1, node.Args[1], -1), 0));
}

// Whether inner occurs in text, byte by byte. Ignoring case, both are first
// upper-cased in place: they are this node's own argument buffers, which the
// arguments rewrite at every evaluation.
bool Contains(unsigned flags, char* text, int32_t text_length, char* inner, int32_t inner_length) {
  if (flags & platform::kCompareIgnoreCase) {
    platform::CharUpperBuff(text, text_length);
    platform::CharUpperBuff(inner, inner_length);
  }
  return std::string_view(text, text_length).find(std::string_view(inner, inner_length)) !=
         std::string_view::npos;
}

// "=" with a pattern on the right: *x* contains x, *x ends with x, x* starts with
// x, anything else is the exact comparison. A lone "*" contains the empty text
// and so matches every text.
template <unsigned kFlags>
void MatchPattern(TEvalNode& node) {
  char* text = node.Args[0];
  char* pattern = node.Args[1];
  const int32_t text_length = TextLength(text);
  const int32_t n = TextLength(pattern);
  const bool leading = n > 0 && pattern[0] == '*';
  const bool trailing = n > 0 && pattern[n - 1] == '*';
  bool matches;
  if (leading && trailing) {
    matches = Contains(kFlags, text, text_length, pattern + 1, std::max(n - 2, 0));
  } else if (leading) {
    matches = text_length >= n - 1 &&
              CompareTexts(kFlags, text + text_length - (n - 1), n - 1, pattern + 1, n - 1) == 0;
  } else if (trailing) {
    matches = text_length >= n - 1 && CompareTexts(kFlags, text, n - 1, pattern, n - 1) == 0;
  } else {
    matches = CompareTexts(kFlags, text, -1, pattern, -1) == 0;
  }
  WriteBoolean(node, matches);
}

// --- functions ---

// The width and decimals arguments of STR, bounded as above (decimals at least 0).
int32_t StrWidth(const TEvalNode& node) {
  return HasArgument(node, 1) ? std::min(ReadArgument<int32_t>(node, 1), kMaxStrCount)
                              : kDefaultStrWidth;
}
int32_t StrDecimals(const TEvalNode& node) {
  return HasArgument(node, 2) ? std::clamp(ReadArgument<int32_t>(node, 2), 0, kMaxStrCount) : 0;
}

// STR(x [, width [, decimals]]) of a float. The separator is always a full stop;
// a shorter text is padded on the left to the width, a longer one is cut to it
// when the width was given and kept whole otherwise. A width below 1 gives the
// empty text, negative decimals count as none.
void StrFloat(TEvalNode& node) {
  const bool has_width = HasArgument(node, 1);
  const int32_t width = StrWidth(node);
  if (width < 1) return AppendEmptyText(node);
  const int32_t decimals = StrDecimals(node);
  char text[platform::kFloatTextSize];
  const int32_t length =
      platform::FloatToTextFixed(ReadArgument<double>(node, 0), kStrPrecision, decimals, text);
  std::replace(text, text + length, platform::Formats().decimal_separator, '.');
  const int32_t out_length = has_width ? width : std::max(length, width);
  const int32_t padding = out_length - std::min(length, out_length);
  node.Output.AssureSpace(static_cast<int64_t>(out_length) + 4);
  char* destination = node.Output.MemoryPos();
  std::memset(destination, ' ', padding);
  std::memcpy(destination + padding, text, out_length - padding);
  node.Output.AdvancePos(out_length);
}

// STR(i [, width [, decimals]]) of an integer: exactly width characters, low
// digits kept, then "." and the decimals as zeros; without a width, the digits
// right-aligned in at least ten characters. A width below 1 gives the empty text;
// no "." is added for decimals below 1.
void StrInteger(TEvalNode& node) {
  const int32_t value = ReadArgument<int32_t>(node, 0);
  if (!HasArgument(node, 1)) {
    char digits[16];
    int32_t length = 0;
    if (value < 0) digits[length++] = '-';
    length += WriteDigits(value, digits + length);
    const int32_t padding = std::max(kDefaultStrWidth - length, 0);
    node.Output.AssureSpace(static_cast<int64_t>(padding + length) + 4);
    char* destination = node.Output.MemoryPos();
    std::memset(destination, ' ', padding);
    std::memcpy(destination + padding, digits, length);
    node.Output.AdvancePos(padding + length);
    return;
  }
  const int32_t width = StrWidth(node);
  if (width < 1) return AppendEmptyText(node);
  const int32_t decimals = StrDecimals(node);
  const int64_t length = width + (decimals > 0 ? 1 + static_cast<int64_t>(decimals) : 0);
  node.Output.AssureSpace(length + 4);
  char* destination = node.Output.MemoryPos();
  IntToDbfText(value, width, destination, ' ');
  if (decimals > 0) {
    destination[width] = '.';
    std::memset(destination + width + 1, '0', decimals);
  }
  node.Output.AdvancePos(static_cast<int32_t>(length));
}

void DateToString(TEvalNode& node) {
  const std::string text = platform::FormatDateTime("yyyymmdd", ReadArgument<double>(node, 0));
  node.Output.Append(text.data(), static_cast<int32_t>(text.size()));
}

// SUBSTR(s, start, count), start from 1: the empty text when the range does not
// lie inside s, also for a start below 1 or a negative count.
void SubString(TEvalNode& node) {
  const char* text = node.Args[0];
  const int32_t start = ReadArgument<int32_t>(node, 1);
  const int32_t count = ReadArgument<int32_t>(node, 2);
  if (start < 1 || count < 0 || start - 1 + static_cast<int64_t>(count) > TextLength(text)) {
    return AppendEmptyText(node);
  }
  node.Output.Append(text + start - 1, count);
}

template <void (*kMapCase)(char*, size_t)>
void MapCase(TEvalNode& node) {
  const int32_t length = TextLength(node.Args[0]);
  node.Output.Append(node.Args[0], length);
  kMapCase(node.Output.MemoryPos() - length, length);
}

// --- registration ---

void Register(TExpressList& list, std::unique_ptr<TExprWord> word) {
  list.Insert(word.get());
  word.release();
}

void AddOperator(TExpressList& list, const char* name, const char* arg_types, TExprType result_type,
                 TExprFunc eval_func, int32_t precedence) {
  Register(list, std::make_unique<TFunction>(name, arg_types, result_type, eval_func, precedence));
}

void AddFunction(TExpressList& list, const char* name, const char* short_name,
                 const char* arg_types, int32_t min_args, TExprFunc eval_func) {
  Register(list, std::make_unique<TFunction>(name, short_name, arg_types, min_args, etString,
                                             eval_func, ""));
}

template <typename L, typename R, ArithmeticOp kOp>
void AddArithmeticOperator(TExpressList& list, const char* name) {
  const char arg_types[] = {kLetterOf<L>, kLetterOf<R>, '\0'};
  AddOperator(list, name, arg_types, kTypeOf<CommonType<L, R>>, Arithmetic<L, R, kOp>,
              kArithmeticPrecedence);
}

template <ArithmeticOp kOp>
void AddArithmeticOperators(TExpressList& list, const char* name) {
  AddArithmeticOperator<double, double, kOp>(list, name);
  AddArithmeticOperator<double, int32_t, kOp>(list, name);
  AddArithmeticOperator<int32_t, double, kOp>(list, name);
  AddArithmeticOperator<int32_t, int32_t, kOp>(list, name);
  AddArithmeticOperator<double, int64_t, kOp>(list, name);
  AddArithmeticOperator<int32_t, int64_t, kOp>(list, name);
  AddArithmeticOperator<int64_t, double, kOp>(list, name);
  AddArithmeticOperator<int64_t, int64_t, kOp>(list, name);
  AddArithmeticOperator<int64_t, int32_t, kOp>(list, name);
}

template <typename L, typename R>
void AddComparisonGroup(TExpressList& list) {
  const char arg_types[] = {kLetterOf<L>, kLetterOf<R>, '\0'};
  const auto add = [&](const char* name, TExprFunc eval_func) {
    AddOperator(list, name, arg_types, etBoolean, eval_func, kComparisonPrecedence);
  };
  add("=", CompareNumbers<L, R, CompareOp::kEqual>);
  add("<", CompareNumbers<L, R, CompareOp::kLess>);
  add(">", CompareNumbers<L, R, CompareOp::kGreater>);
  add("<=", CompareNumbers<L, R, CompareOp::kLessEqual>);
  add(">=", CompareNumbers<L, R, CompareOp::kGreaterEqual>);
  add("<>", CompareNumbers<L, R, CompareOp::kNotEqual>);
}

void FillGeneralWords(TExpressList& list) {
  Register(list, std::make_unique<TLeftBracket>("("));
  Register(list, std::make_unique<TRightBracket>(")"));
  Register(list, std::make_unique<TComma>(","));
  // Text "+" has no routine: both operands write into the same buffer.
  AddOperator(list, "+", "SS", etString, nullptr, kArithmeticPrecedence);
  AddArithmeticOperators<ArithmeticOp::kAdd>(list, "+");
  AddArithmeticOperators<ArithmeticOp::kSubtract>(list, "-");
  AddArithmeticOperators<ArithmeticOp::kMultiply>(list, "*");
  AddArithmeticOperators<ArithmeticOp::kDivide>(list, "/");
  AddComparisonGroup<double, double>(list);
  AddComparisonGroup<double, int32_t>(list);
  AddComparisonGroup<int32_t, int32_t>(list);
  AddComparisonGroup<int32_t, double>(list);
  AddComparisonGroup<int64_t, int64_t>(list);
  AddComparisonGroup<int64_t, double>(list);
  AddComparisonGroup<int64_t, int32_t>(list);
  AddComparisonGroup<double, int64_t>(list);
  AddComparisonGroup<int32_t, int64_t>(list);
  AddOperator(list, "NOT", "B", etBoolean, Not, kNotPrecedence);
  AddOperator(list, "AND", "BB", etBoolean, And, kAndPrecedence);
  AddOperator(list, "OR", "BB", etBoolean, Or, kOrPrecedence);
  AddFunction(list, "STR", "", "FII", 1, StrFloat);
  AddFunction(list, "STR", "", "III", 1, StrInteger);
  AddFunction(list, "DTOS", "", "D", 1, DateToString);
  AddFunction(list, "SUBSTR", "SUBS", "SII", 3, SubString);
  AddFunction(list, "UPPERCASE", "UPPER", "S", 1, MapCase<platform::CharUpperBuff>);
  AddFunction(list, "LOWERCASE", "LOWER", "S", 1, MapCase<platform::CharLowerBuff>);
}

template <unsigned kFlags>
void FillTextComparisons(TExpressList& list) {
  const auto add = [&](const char* name, TExprFunc eval_func) {
    AddOperator(list, name, "SS", etBoolean, eval_func, kComparisonPrecedence);
  };
  add("<", CompareStrings<CompareOp::kLess, kFlags>);
  add(">", CompareStrings<CompareOp::kGreater, kFlags>);
  add("<=", CompareStrings<CompareOp::kLessEqual, kFlags>);
  add(">=", CompareStrings<CompareOp::kGreaterEqual, kFlags>);
  add("<>", CompareStrings<CompareOp::kNotEqual, kFlags>);
}

template <unsigned kFlags>
void FillExactEqual(TExpressList& list) {
  AddOperator(list, "=", "SS", etBoolean, CompareStrings<CompareOp::kEqual, kFlags>,
              kComparisonPrecedence);
}

template <unsigned kFlags>
void FillPartialEqual(TExpressList& list) {
  AddOperator(list, "=", "SS", etBoolean, MatchPattern<kFlags>, kComparisonPrecedence);
}

// The seven lists, created in this order and filled once.
struct BuiltinLists {
  TExpressList general;
  TExpressList insensitive;
  TExpressList insensitive_exact;
  TExpressList insensitive_partial;
  TExpressList sensitive;
  TExpressList sensitive_exact;
  TExpressList sensitive_partial;

  BuiltinLists() {
    FillGeneralWords(general);
    FillTextComparisons<platform::kCompareIgnoreCase>(insensitive);
    FillExactEqual<platform::kCompareIgnoreCase>(insensitive_exact);
    FillPartialEqual<platform::kCompareIgnoreCase>(insensitive_partial);
    FillTextComparisons<platform::kCompareNone>(sensitive);
    FillExactEqual<platform::kCompareNone>(sensitive_exact);
    FillPartialEqual<platform::kCompareNone>(sensitive_partial);
  }
};

BuiltinLists& Lists() {
  static BuiltinLists lists;
  return lists;
}

void AddAll(TExpressList& list, const TExpressList& words) {
  list.AddList(words, 0, words.Count() - 1);
}

}  // namespace

TExpressList& GeneralWords() {
  return Lists().general;
}
TExpressList& InsensitiveWords() {
  return Lists().insensitive;
}
TExpressList& InsensitiveExactWords() {
  return Lists().insensitive_exact;
}
TExpressList& InsensitivePartialWords() {
  return Lists().insensitive_partial;
}
TExpressList& SensitiveWords() {
  return Lists().sensitive;
}
TExpressList& SensitiveExactWords() {
  return Lists().sensitive_exact;
}
TExpressList& SensitivePartialWords() {
  return Lists().sensitive_partial;
}

void AddBuiltinWords(TExpressList& list, bool case_insensitive, bool partial_match) {
  AddAll(list, GeneralWords());
  if (case_insensitive) {
    AddAll(list, InsensitiveWords());
    AddAll(list, partial_match ? InsensitivePartialWords() : InsensitiveExactWords());
  } else {
    AddAll(list, SensitiveWords());
    AddAll(list, partial_match ? SensitivePartialWords() : SensitiveExactWords());
  }
}

}  // namespace dbf
