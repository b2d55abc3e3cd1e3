// The expression parser and evaluator with the built-in words: one table of
// expressions (every operator overload, precedence and grouping, folding, every
// function and every error message), then the structure of compiled lists and
// the promise that evaluation allocates nothing.
#include "dbf/expr/dbf_prscore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/allocation_counter.h"
#include "common/french_platform.h"
#include "dbf/expr/dbf_prssupp.h"
#include "platform/exception.h"

namespace dbf {
namespace {

// Checks the expression engine end to end: a small parser subclass supplies words and variables,
// table rows are compiled and evaluated through it, and value, type, length or exception text is
// compared. Further tests keep one parser across several compilations or evaluations to watch its
// compiled list, constants, words and allocations. Variables are bound by address, so changing a
// parser's member between evaluations changes the result without compiling again. Registering the
// environment during static initialization puts the French platform in place before any test runs;
// the expected messages and the accented text comparisons depend on it. Googletest owns the
// environment object.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// Selects two independent switches, case sensitivity and whether "=" treats "*" as a wildcard.
// With NAME holding "Dupont", NAME = 'Dup*' is 0 under the exact lists and 1 under the partial
// ones; NAME = 'dup*' is 1 under insensitive partial and 0 under sensitive partial.
enum class Words {
  kInsensitiveExact,    // the index parser's default
  kInsensitivePartial,  // a filter without foNoPartialCompare
  kSensitiveExact,
  kSensitivePartial,
  kExtended,  // the default plus the test words "-@", "+@", "++" and DAYS
};

// Copies the bytes instead of casting the pointer, because arguments and results arrive as plain
// char pointers, for which neither alignment nor aliasing as an int32_t is guaranteed.
int32_t ReadInt(const char* p) {
  int32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Stores the four bytes at the node's current output position and leaves that position where it
// is.
void WriteInt(TEvalNode& node, int32_t value) {
  std::memcpy(node.Output.MemoryPos(), &value, sizeof value);
}

// Reads its single operand from Args[0]. Bound to "-@", it makes NUM - -5 come out as 42 - (-5) =
// 47.
void Negate(TEvalNode& node) {
  WriteInt(node, -ReadInt(node.Args[0]));
}
void Identity(TEvalNode& node) {
  WriteInt(node, ReadInt(node.Args[0]));
}
// The extra 1 makes this operator distinguishable from a plain addition: NUM++NUM must give 42 +
// 42 + 1 = 85, so a result of 84 would show that the tokenizer had not matched "++" as one word.
void SumPlusOne(TEvalNode& node) {
  WriteInt(node, ReadInt(node.Args[0]) + ReadInt(node.Args[1]) + 1);
}
// Widens the integer to a double because a date-time result occupies eight bytes, day count
// included. It gives the table a computed date to pass on, which DATE + 1 cannot do as it is
// refused with a type mismatch: DTOS(DAYS(1)) is "18991231", one day after the text for 0.
void Days(TEvalNode& node) {
  const double days = ReadInt(node.Args[0]);
  std::memcpy(node.Output.MemoryPos(), &days, sizeof days);
}

// A parser whose identifiers are variables over plain members, defined when the
// tokenizer first asks for them, as a record parser defines its field variables.
class TestParser : public TCustomExpressionParser {
 public:
  // The word choice has to be stored before the list is filled, since FillWordList reads it. The
  // call is made from this constructor's body because a virtual call made while the base class is
  // being constructed would not reach the override here.
  explicit TestParser(Words words) : words_(words) { FillWordList(); }

  // Keeps its own copy of the text before compiling, so GetExpression returns it even when
  // compilation throws. It does not drop an earlier compiled list: a test that compiles again
  // after a success calls ClearExpressions first.
  void Compile(std::string_view text) {
    expression_ = text;
    CompileExpression(text);
  }

  // Starts from an empty list so that a repeated call does not register the same words twice. The
  // extended choice matches none of the names tested below, so it gets the case-insensitive,
  // exact-match built-ins before its own words are added.
  void FillWordList() override {
    WordsList().FreeAll();
    const bool insensitive = words_ != Words::kSensitiveExact && words_ != Words::kSensitivePartial;
    const bool partial = words_ == Words::kInsensitivePartial || words_ == Words::kSensitivePartial;
    AddBuiltinWords(WordsList(), insensitive, partial);
    if (words_ == Words::kExtended) {
      // Having "-@" in the list is what makes a leading sign legal: "-5" evaluates to -5 with this
      // word and is an argument type mismatch with the built-in words alone. "+@" does the same
      // for a leading plus.
      AddWord(new TFunction("-@", "I", etInteger, Negate, 10));
      AddWord(new TFunction("+@", "I", etInteger, Identity, 10));
      AddWord(new TFunction("++", "II", etInteger, SumPlusOne, 40));
      AddWord(new TFunction("DAYS", "", "I", -1, etDateTime, Days, ""));
    }
  }

  // Turns an identifier into a variable by comparing its upper-case form with the known names, so
  // num, Num and NUM reach the same member. The names are distinct, so at most one branch runs.
  // When none matches, nothing is defined and compilation ends with an error such as "Unknown
  // variable 'FOO' found." The variable is registered under the spelling received, not under the
  // upper-case key.
  void ResolveUnknownWord(std::string_view name) override {
    std::string key(name);
    for (char& c : key)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Passes the member's address, so each evaluation sees the value the member holds then. The
    // parser must therefore stay where it is in memory while a compiled list is in use.
    if (key == "NUM") DefineIntegerVariable(name, &num);
    if (key == "NEG") DefineIntegerVariable(name, &neg);
    if (key == "ZERO") DefineIntegerVariable(name, &zero);
    if (key == "MAXI") DefineIntegerVariable(name, &maxi);
    if (key == "BIG") DefineLargeIntVariable(name, &big);
    if (key == "LNEG") DefineLargeIntVariable(name, &lneg);
    if (key == "AMOUNT") DefineFloatVariable(name, &amount);
    if (key == "FZERO") DefineFloatVariable(name, &fzero);
    if (key == "DAY") DefineDateTimeVariable(name, &day);
    if (key == "DATE") DefineDateTimeVariable(name, &date);
    if (key == "YES") DefineBooleanVariable(name, &yes);
    if (key == "NO") DefineBooleanVariable(name, &no);
    if (key == "ODD") DefineBooleanVariable(name, &odd);
    // Binds the address of the pointer, not the characters, so a test can switch to another text
    // by assigning name_text.
    if (key == "NAME") DefineStringVariable(name, &name_text);
    if (key == "LONGTEXT") DefineStringVariable(name, &long_text);
    // The width of 10 bounds what is read from the text: CODE + 'X' gives "AB", eight blanks and
    // "X", 11 characters, with none of the words stored after the field.
    if (key == "CODE") DefineFixedStringVariable(name, &code_text, 10);
  }

  std::string GetExpression() const override { return expression_; }

  // The members are public so tests can change them between evaluations. The maximum value serves
  // the 32-bit wrapping rows: MAXI * 2 is -2. The zero gives a divisor unknown at compile time, so
  // NUM / ZERO fails during evaluation, whereas 1 / 0 already fails while folding.
  int32_t num = 42, neg = -5, zero = 0, maxi = std::numeric_limits<int32_t>::max();
  // The first value does not fit in 32 bits, so rows such as BIG + 1 = 5000000001 would go wrong
  // if a 32-bit overload were picked.
  int64_t big = 5000000000, lneg = -3;
  // 2.5 has an exact binary form, so the equality rows on AMOUNT do not depend on rounding.
  double amount = 2.5, fzero = 0.0;
  double day = 0.0, date = 45000.0;  // an empty date; 15 March 2023
  // The value 2 is non-zero with its lowest bit clear, which separates the two treatments of a
  // boolean byte: ODD AND YES is 1 because any non-zero byte counts as true, while NOT ODD is 3
  // because NOT flips just the lowest bit.
  uint8_t yes = 1, no = 0, odd = 2;
  const char* name_text = "Dupont";
  const char* code_text = "AB        stored beyond the field";
  // A hundred characters with the change from a to b after the fiftieth, so an offset error is
  // visible: SUBSTR(LONGTEXT, 49, 4) must be "aabb". It has to stay declared before long_text,
  // because members are initialized in declaration order and the pointer is taken from this
  // string.
  std::string long_storage = std::string(50, 'a') + std::string(50, 'b');
  const char* long_text = long_storage.c_str();

 private:
  void AddWord(TExprWord* word) { WordsList().Insert(word); }

  Words words_;
  std::string expression_;
};

// The value at the result as text: numbers in decimal (%.15g for doubles), the
// boolean byte as a number, texts as they are.
std::string RenderResult(TExprType type, const char* result) {
  // Large enough for the longest "%.15g" output: a sign, 15 digits, a point and an exponent such
  // as e+308 take 22 characters.
  char text[64];
  switch (type) {
    case etInteger:
      return std::to_string(ReadInt(result));
    case etLargeInt: {
      int64_t value;
      std::memcpy(&value, result, sizeof value);
      return std::to_string(value);
    }
    case etFloat:
    case etDateTime: {
      double value;
      std::memcpy(&value, result, sizeof value);
      // Fifteen significant digits hide the rounding noise in a double's last places, so expected
      // values can be written plainly: 10.0 / LNEG is compared as -3.33333333333333.
      std::snprintf(text, sizeof text, "%.15g", value);
      return text;
    }
    case etBoolean:
      // Shows the stored byte instead of reducing it to true or false, so that the 3 produced by
      // NOT ODD can be told from 1.
      return std::to_string(static_cast<uint8_t>(*result));
    case etString:
      return result;
    // An expression made of blanks has no type; the result pointer is not read in that case.
    default:
      return "";
  }
}

// Gives the number of bytes the value occupies, or for text the characters before the terminator.
// The pointer is read for text alone, so a blank expression is handled without touching it. The
// default covers the 64-bit integer, the float and the date-time, each eight bytes wide.
int ResultLength(TExprType type, const char* result) {
  switch (type) {
    case etInteger:
      return 4;
    case etBoolean:
      return 1;
    case etString:
      return static_cast<int>(std::strlen(result));
    case etUnknown:
      return 0;
    default:
      return 8;
  }
}

constexpr char kCompileError = '!';   // type column: compiling raises `expected`
constexpr char kEvaluateError = '#';  // type column: evaluating raises `expected`

// One expression with its expected outcome. For the two error marks the length is not checked and
// the rows leave it at 0, while `expected` holds the exception text to match in full.
struct Row {
  Words words;
  std::string text;
  char type;  // result type letter, or one of the two error marks
  int length;
  std::string expected;  // the rendered value, or the error message
};

// Googletest finds this overload by argument type and uses it to describe a row's parameter, so a
// failure names the expression instead of dumping the structure's contents.
void PrintTo(const Row& row, std::ostream* os) {
  *os << '"' << row.text << '"';
}

constexpr Words IE = Words::kInsensitiveExact;
constexpr Words IP = Words::kInsensitivePartial;
constexpr Words SE = Words::kSensitiveExact;
constexpr Words SP = Words::kSensitivePartial;
constexpr Words EX = Words::kExtended;

// Builds the nesting-limit rows; a count of 0 gives an empty text. With 999 copies of "NUM + " and
// a final NUM there are 1000 operands, so the sum is 1000 * 42 = 42000, and one more copy must be
// refused.
std::string Repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i)
    repeated += text;
  return repeated;
}

const std::vector<Row>& ExpressionTable() {
  // Built on the first call and kept until the program ends. Grouping to the right explains some
  // surprising values: 10 - 2 - 3 is 10 - (2 - 3) = 11, and 8 / 4 / 2 is 8 / (4 / 2) = 4. BIG *
  // BIG wraps at 64 bits: 25 * 10^18 - 2^64 = 6553255926290448384. Rows of constants are computed
  // while compiling, rows with variables while evaluating, so both kinds are needed. Accented
  // letters are written as single-byte escapes, and the lengths count them as one character each.
  static const std::vector<Row> rows = {
      // Precedence and grouping: equal precedences group to the right.
      {IE, "10 - 2 - 3", 'I', 4, "11"},
      {IE, "2 * 3 + 4", 'I', 4, "14"},
      {IE, "2 + 3 * 4", 'I', 4, "14"},
      {IE, "(10 - 2) - 3", 'I', 4, "5"},
      {IE, "8 / 4 / 2", 'I', 4, "4"},
      {IE, "((7))", 'I', 4, "7"},
      {IE, "(2 + 3) * (1 + 1)", 'I', 4, "10"},
      {IE, "((2 + 3) * (1 + 1))", 'I', 4, "10"},
      {IE, "NO AND NO OR YES", 'B', 1, "1"},
      {IE, "YES OR NO AND NO", 'B', 1, "1"},
      {IE, "NOT NUM = 42", 'B', 1, "0"},
      {IE, "NUM > 40 AND NUM < 50", 'B', 1, "1"},
      {IE, "NUM>=42", 'B', 1, "1"},
      {IE, "NUM<>41", 'B', 1, "1"},
      {IE, "num + Num", 'I', 4, "84"},
      {IE, "NUM\t+\t1", 'I', 4, "43"},

      // "+": text, then FF FI IF II FL IL LF LL LI.
      {IE, "'AB' + 'CD'", 'S', 4, "ABCD"},
      {IE, "NAME + 'X'", 'S', 7, "DupontX"},
      {IE, "CODE + 'X'", 'S', 11, "AB        X"},
      {IE, "'<' + NAME + '>'", 'S', 8, "<Dupont>"},
      {IE, "NAME + LONGTEXT", 'S', 106, "Dupont" + std::string(50, 'a') + std::string(50, 'b')},
      {IE, "7.5 + 0.5", 'F', 8, "8"},
      {IE, "1.5 + 1", 'F', 8, "2.5"},
      {IE, "1 + 1.5", 'F', 8, "2.5"},
      {IE, "7 + 2", 'I', 4, "9"},
      {IE, "2147483647 + 1", 'I', 4, "-2147483648"},
      {IE, "1.5 + BIG", 'F', 8, "5000000001.5"},
      {IE, "1 + BIG", 'L', 8, "5000000001"},
      {IE, "BIG + 0.5", 'F', 8, "5000000000.5"},
      {IE, "BIG + BIG", 'L', 8, "10000000000"},
      {IE, "BIG + 1", 'L', 8, "5000000001"},
      // "-"
      {IE, "7.5 - 0.5", 'F', 8, "7"},
      {IE, "1.5 - 1", 'F', 8, "0.5"},
      {IE, "1 - 1.5", 'F', 8, "-0.5"},
      {IE, "7 - 9", 'I', 4, "-2"},
      {IE, "NEG - MAXI", 'I', 4, "2147483644"},
      {IE, "1.5 - BIG", 'F', 8, "-4999999998.5"},
      {IE, "1 - BIG", 'L', 8, "-4999999999"},
      {IE, "BIG - 0.5", 'F', 8, "4999999999.5"},
      {IE, "BIG - LNEG", 'L', 8, "5000000003"},
      {IE, "BIG - 1", 'L', 8, "4999999999"},
      // "*"
      {IE, "1.5 * 2.0", 'F', 8, "3"},
      {IE, "1.5 * 2", 'F', 8, "3"},
      {IE, "2 * 1.5", 'F', 8, "3"},
      {IE, "7 * 6", 'I', 4, "42"},
      {IE, "MAXI * 2", 'I', 4, "-2"},
      {IE, "2.0 * BIG", 'F', 8, "10000000000"},
      {IE, "2 * BIG", 'L', 8, "10000000000"},
      {IE, "BIG * 0.5", 'F', 8, "2500000000"},
      {IE, "BIG * BIG", 'L', 8, "6553255926290448384"},
      {IE, "BIG * 2", 'L', 8, "10000000000"},
      // "/": integers truncate toward zero; the one overflowing division wraps.
      {IE, "7.0 / 2.0", 'F', 8, "3.5"},
      {IE, "7.0 / 2", 'F', 8, "3.5"},
      {IE, "3 / 1.5", 'F', 8, "2"},
      {IE, "7 / 2", 'I', 4, "3"},
      {IE, "NEG / 2", 'I', 4, "-2"},
      {IE, "(2147483647 + 1) / (0 - 1)", 'I', 4, "-2147483648"},
      {IE, "10.0 / LNEG", 'F', 8, "-3.33333333333333"},
      {IE, "10 / LNEG", 'L', 8, "-3"},
      {IE, "BIG / 2.0", 'F', 8, "2500000000"},
      {IE, "BIG / LNEG", 'L', 8, "-1666666666"},
      {IE, "BIG / 3", 'L', 8, "1666666666"},

      // Numeric comparisons, one row per word: FF FI II IF LL LF LI FL IL.
      {IE, "2.5 = 2.5", 'B', 1, "1"},
      {IE, "2.5 < 2.25", 'B', 1, "0"},
      {IE, "AMOUNT > 2.25", 'B', 1, "1"},
      {IE, "AMOUNT <= 2.5", 'B', 1, "1"},
      {IE, "2.25 >= AMOUNT", 'B', 1, "0"},
      {IE, "AMOUNT <> 2.5", 'B', 1, "0"},
      {IE, "2.5 = 2", 'B', 1, "0"},
      {IE, "2.5 < 3", 'B', 1, "1"},
      {IE, "AMOUNT > 3", 'B', 1, "0"},
      {IE, "2.0 <= 2", 'B', 1, "1"},
      {IE, "2.0 >= 3", 'B', 1, "0"},
      {IE, "2.5 <> 2", 'B', 1, "1"},
      {IE, "NUM = 42", 'B', 1, "1"},
      {IE, "NUM < 42", 'B', 1, "0"},
      {IE, "NEG > NUM", 'B', 1, "0"},
      {IE, "NEG <= NUM", 'B', 1, "1"},
      {IE, "42 >= NUM", 'B', 1, "1"},
      {IE, "NUM <> 42", 'B', 1, "0"},
      {IE, "2 = 2.0", 'B', 1, "1"},
      {IE, "2 < 2.5", 'B', 1, "1"},
      {IE, "NUM > 140.5", 'B', 1, "0"},
      {IE, "3 <= 2.5", 'B', 1, "0"},
      {IE, "2 >= AMOUNT", 'B', 1, "0"},
      {IE, "2 <> 2.0", 'B', 1, "0"},
      {IE, "BIG = BIG", 'B', 1, "1"},
      {IE, "LNEG < BIG", 'B', 1, "1"},
      {IE, "LNEG > BIG", 'B', 1, "0"},
      {IE, "BIG <= LNEG", 'B', 1, "0"},
      {IE, "BIG >= BIG", 'B', 1, "1"},
      {IE, "BIG <> LNEG", 'B', 1, "1"},
      {IE, "BIG = 5000000000.0", 'B', 1, "1"},
      {IE, "BIG < 5000000000.5", 'B', 1, "1"},
      {IE, "LNEG > 2.5", 'B', 1, "0"},
      {IE, "LNEG <= 2.5", 'B', 1, "1"},
      {IE, "BIG >= 1.5", 'B', 1, "1"},
      {IE, "BIG <> 5000000000.0", 'B', 1, "0"},
      {IE, "LNEG = NEG", 'B', 1, "0"},
      {IE, "LNEG < NEG", 'B', 1, "0"},
      {IE, "BIG > MAXI", 'B', 1, "1"},
      {IE, "LNEG <= 0", 'B', 1, "1"},
      {IE, "BIG >= 1", 'B', 1, "1"},
      {IE, "LNEG <> NEG", 'B', 1, "1"},
      {IE, "5000000000.0 = BIG", 'B', 1, "1"},
      {IE, "2.5 < LNEG", 'B', 1, "0"},
      {IE, "2.5 > LNEG", 'B', 1, "1"},
      {IE, "1.5 <= BIG", 'B', 1, "1"},
      {IE, "1.5 >= BIG", 'B', 1, "0"},
      {IE, "2.5 <> LNEG", 'B', 1, "1"},
      {IE, "0 = LNEG", 'B', 1, "0"},
      {IE, "MAXI < BIG", 'B', 1, "1"},
      {IE, "NEG > LNEG", 'B', 1, "0"},
      {IE, "NEG <= LNEG", 'B', 1, "1"},
      {IE, "NUM >= BIG", 'B', 1, "0"},
      {IE, "NUM <> BIG", 'B', 1, "1"},

      // Logic: no short circuit; NOT flips the lowest bit.
      {IE, "YES AND NO", 'B', 1, "0"},
      {IE, "YES AND YES", 'B', 1, "1"},
      {IE, "ODD AND YES", 'B', 1, "1"},
      {IE, "NO OR NO", 'B', 1, "0"},
      {IE, "NO OR YES", 'B', 1, "1"},
      {IE, "NOT YES", 'B', 1, "0"},
      {IE, "NOT NO", 'B', 1, "1"},
      {IE, "NOT ODD", 'B', 1, "3"},
      {IE, "NOT (1 = 1)", 'B', 1, "0"},

      // Text comparisons, locale-aware (French), case per list.
      {IE, "'abc' = 'ABC'", 'B', 1, "1"},
      {SE, "'abc' = 'ABC'", 'B', 1, "0"},
      {IE, "'abc' < 'abd'", 'B', 1, "1"},
      {SE, "'abc' < 'abd'", 'B', 1, "1"},
      {SE, "'a' < 'B'", 'B', 1, "1"},
      {IE, "'\xe9' < 'f'", 'B', 1, "1"},
      {IE, "'abc' > 'abd'", 'B', 1, "0"},
      {SE, "'b' > 'a'", 'B', 1, "1"},
      {IE, "'abc' <= 'ABC'", 'B', 1, "1"},
      {SE, "'abd' <= 'abc'", 'B', 1, "0"},
      {IE, "'b' >= 'A'", 'B', 1, "1"},
      {SE, "'a' >= 'b'", 'B', 1, "0"},
      {IE, "'abc' <> 'ABC'", 'B', 1, "0"},
      {SE, "'abc' <> 'ABC'", 'B', 1, "1"},
      {IE, "'ABC  ' = 'ABC'", 'B', 1, "0"},
      {IE, "CODE = 'AB'", 'B', 1, "0"},
      {IE, "CODE = 'ab        '", 'B', 1, "1"},
      {IE, "DTOS(DAY) = '18991230'", 'B', 1, "1"},
      {IE, "NAME = 'Dup*'", 'B', 1, "0"},

      // Pattern "=".
      {IP, "'Dupont' = 'Dup*'", 'B', 1, "1"},
      {IP, "'Dupont' = '*ont'", 'B', 1, "1"},
      {IP, "'Dupont' = '*pon*'", 'B', 1, "1"},
      {IP, "'Dupont' = '*xyz*'", 'B', 1, "0"},
      {IP, "'Du' = 'Dup*'", 'B', 1, "0"},
      {IP, "'Du' = '*pont'", 'B', 1, "0"},
      {IP, "'Dupont' = 'Dup'", 'B', 1, "0"},
      {IP, "'Dupont' = 'DUPONT'", 'B', 1, "1"},
      {SP, "'Dupont' = 'DUPONT'", 'B', 1, "0"},
      {IP, "NAME = 'dup*'", 'B', 1, "1"},
      {SP, "NAME = 'dup*'", 'B', 1, "0"},
      {IP, "NAME = '*ONT'", 'B', 1, "1"},
      {SP, "NAME = '*ONT'", 'B', 1, "0"},
      {IP, "NAME = '*PON*'", 'B', 1, "1"},
      {SP, "NAME = '*PON*'", 'B', 1, "0"},
      {SP, "NAME = '*pon*'", 'B', 1, "1"},
      {IP, "NAME = '*'", 'B', 1, "1"},
      {SP, "'' = '*'", 'B', 1, "1"},
      {IP, "NAME = '**'", 'B', 1, "1"},
      {IP, "NAME = ''", 'B', 1, "0"},
      {IP, "'' = ''", 'B', 1, "1"},
      {IP, "NAME < 'E'", 'B', 1, "1"},

      // STR of a float: width 18 and no decimals by default; "." whatever the
      // system separator, also in the exponent form beyond 18 digits; cut to the
      // width; a width below 1 gives nothing; rounding half away from zero.
      {IE, "STR(3.14159, 8, 2)", 'S', 8, "    3.14"},
      {IE, "STR(3.14159)", 'S', 10, "         3"},
      {IE, "STR(12345678901.5)", 'S', 11, "12345678902"},
      {IE, "STR(123.456, 5, 2)", 'S', 5, "123.4"},
      {IE, "STR(1234.5678, 6, 2)", 'S', 6, "1234.5"},
      {IE, "STR(AMOUNT, 6, 1)", 'S', 6, "   2.5"},
      {IE, "STR(1.25, 6, 0 - 2)", 'S', 6, "     1"},
      {IE, "STR(2.5, 3)", 'S', 3, "  3"},
      {IE, "STR(0.125, 5, 2)", 'S', 5, " 0.13"},
      {IE, "STR(2.0, 0)", 'S', 0, ""},
      {IE, "STR(2.0, NEG, 2)", 'S', 0, ""},
      {IE, "STR(1.0, 40, 2)", 'S', 40, std::string(36, ' ') + "1.00"},
      {IE, "STR(100000000000000000000.0, 20, 2)", 'S', 20, std::string(16, ' ') + "1E20"},
      {IE, "STR(15000000000000000000.0, 25, 1)", 'S', 25, std::string(19, ' ') + "1.5E19"},
      // STR of an integer: exactly width characters, then "." and the decimals.
      {IE, "STR(NUM)", 'S', 10, "        42"},
      {IE, "STR(NEG)", 'S', 10, "        -5"},
      {IE, "STR(MAXI + 1)", 'S', 11, "-2147483648"},
      {IE, "STR(42, 5)", 'S', 5, "   42"},
      {IE, "STR(987, 2)", 'S', 2, "87"},
      {IE, "STR(NEG * 3, 2)", 'S', 2, "-5"},
      {IE, "STR(NEG, 4)", 'S', 4, "  -5"},
      {IE, "STR(7, 3, 2)", 'S', 6, "  7.00"},
      {IE, "STR(7, 3, 0)", 'S', 3, "  7"},
      {IE, "STR(7, 3, NEG)", 'S', 3, "  7"},
      {IE, "STR(7, 0)", 'S', 0, ""},
      {IE, "STR(7, NEG, 2)", 'S', 0, ""},
      {IE, "STR(1, 40)", 'S', 40, std::string(39, ' ') + "1"},
      // Counts beyond any stored text are bounded rather than allocated.
      {IE, "STR(1, 2147483647)", 'S', 65535, std::string(65534, ' ') + "1"},
      {IE, "STR(1.5, 2000000000, 1)", 'S', 65535, std::string(65532, ' ') + "1.5"},
      {IE, "STR(1, 1, 2147483647)", 'S', 65537, "1." + std::string(65535, '0')},
      {IE, "'[' + STR(NUM, 4) + ']'", 'S', 6, "[  42]"},
      // DTOS, SUBSTR, UPPERCASE, LOWERCASE and the short names.
      {IE, "DTOS(DAY)", 'S', 8, "18991230"},
      {IE, "DTOS(DATE)", 'S', 8, "20230315"},
      {IE, "DTOS(DATE + 1)", kCompileError, 0, "Argument type mismatch"},
      {IE, "SUBSTR('ABCDEF', 2, 3)", 'S', 3, "BCD"},
      {IE, "SUBSTR('ABCDEF', 5, 3)", 'S', 0, ""},
      {IE, "SUBSTR('ABCDEF', 4, 3)", 'S', 3, "DEF"},
      {IE, "SUBSTR('ABC', 1, 3)", 'S', 3, "ABC"},
      {IE, "SUBS('ABC', 2, 0)", 'S', 0, ""},
      {IE, "subs(NAME, 2, 3)", 'S', 3, "upo"},
      {IE, "SUBSTR('ABC', 0, 2)", 'S', 0, ""},
      {IE, "SUBSTR('ABC', NEG, 1)", 'S', 0, ""},
      {IE, "SUBSTR('ABC', 1, NEG)", 'S', 0, ""},
      {IE, "SUBSTR('ABC', MAXI, MAXI)", 'S', 0, ""},
      {IE, "SUBSTR(LONGTEXT, 49, 4)", 'S', 4, "aabb"},
      {IE, "UPPER('abc')", 'S', 3, "ABC"},
      {IE, "UPPERCASE('abc')", 'S', 3, "ABC"},
      {IE, "UPPER('\xe9t\xe9')", 'S', 3, "\xc9T\xc9"},
      {IE, "LOWER(NAME)", 'S', 6, "dupont"},
      {IE, "LOWERCASE('\xc9T\xc9')", 'S', 3, "\xe9t\xe9"},
      {IE, "'x' + UPPER(NAME) + LOWER('Y')", 'S', 8, "xDUPONTy"},
      {IE, "UPPER(CODE) + DTOS(DAY)", 'S', 18, "AB        18991230"},

      // Tokens: numbers, strings, identifiers and blanks.
      {IE, "1.5e3", 'F', 8, "1500"},
      {IE, "2.5e-1", 'F', 8, "0.25"},
      {IE, ".5", 'F', 8, "0.5"},
      {IE, "$1F", 'I', 4, "31"},
      {IE, "$1f + 1", 'I', 4, "32"},
      {IE, "\"abc\"", 'S', 3, "abc"},
      {IE, "'abc\"", 'S', 5, "'abc\""},
      {IE, "'open", 'S', 5, "'open"},
      {IE, "'it''s'", kCompileError, 0, "Missing operator between ''it'' and ''s''"},
      {IE, "\"'\" + 'a' + \"'\"", 'S', 3, "'a'"},
      {IE, "   ", '?', 0, ""},
      {IE, "\t\x01 ", '?', 0, ""},
      {IE, "1.5E3", kCompileError, 0, "Unknown variable 'E3' found."},
      {IE, "$G", kCompileError, 0, "Unknown variable '$G' found."},
      {IE, "NUM == 42", kCompileError, 0, "Unknown variable '==' found."},
      {IE, "NUM != 42", kCompileError, 0, "Unknown variable '!=' found."},
      {IE, "NUM\t1", kCompileError, 0, "Missing operator between 'NUM' and '1'"},
      {IE, "1.5.5", kCompileError, 0, "Missing operator between '1,5' and ',5'"},
      {IE, "1e5", kCompileError, 0, "'1e5' n'est pas une valeur enti\xe8re correcte"},
      // Digits beyond 32 bits are a 64-bit integer, and beyond 64 bits refused.
      {IE, "2147483648", 'L', 8, "2147483648"},
      {IE, "9223372036854775807", 'L', 8, "9223372036854775807"},
      {IE, "2147483647", 'I', 4, "2147483647"},
      {IE, "BIG = 5000000000", 'B', 1, "1"},
      {IE, "BIG < 5000000001", 'B', 1, "1"},
      {IE, "9223372036854775808", kCompileError, 0,
       "The number 9223372036854775808 is beyond the 64-bit integers of expressions."},
      {IE, "1.5e", kCompileError, 0, "'1,5e' n'est pas une valeur en virgule flottante correcte"},

      // dBase's dotted words: the logical operators and constants, in any case.
      {IE, "NUM > 40 .AND. NUM < 50", 'B', 1, "1"},
      {IE, "NUM>40.and.NUM<41", 'B', 1, "0"},
      {IE, "NUM = 1 .Or. NUM = 42", 'B', 1, "1"},
      {IE, ".NOT. NUM = 42", 'B', 1, "0"},
      {IE, ".not.YES", 'B', 1, "0"},
      {IE, "NO .OR. NO .AND. NO .OR. YES", 'B', 1, "1"},
      {IE, ".T.", 'B', 1, "1"},
      {IE, ".t. .AND. .y.", 'B', 1, "1"},
      {IE, ".F. .OR. .n.", 'B', 1, "0"},
      {IE, "YES .AND. .N.", 'B', 1, "0"},
      {IE, "NUM = 42.AND.YES", 'B', 1, "1"},
      {IE, "2.5.OR.NO", kCompileError, 0, "Argument type mismatch"},
      {IE, ".5.AND.YES", kCompileError, 0, "Argument type mismatch"},
      {IE, ".T. .F.", kCompileError, 0, "Missing operator between '.T.' and '.F.'"},
      {IE, "NUM > 40 .ET. NUM < 50", kCompileError, 0, "Unknown token '.ET.' found."},
      {IE, "YES .AND NO", kCompileError, 0, "Unknown token '.' found."},
      {IE, "NUM + .", kCompileError, 0, "Unknown token '.' found."},
      {IE, ".e + 1", kCompileError, 0, "Unknown token '.e' found."},

      // Unary signs: the built-in words have no "-@", so a sign stays binary.
      {IE, "-5", kCompileError, 0, "Argument type mismatch"},
      {IE, "+5", kCompileError, 0, "Argument type mismatch"},
      {IE, "NUM - -NUM", kCompileError, 0, "Argument type mismatch"},
      {IE, "NUM++NUM", kCompileError, 0, "Argument type mismatch"},
      {EX, "-5", 'I', 4, "-5"},
      {EX, "NUM - -5", 'I', 4, "47"},
      {EX, "NUM * -NEG", 'I', 4, "210"},
      {EX, "NUM - - -5", 'I', 4, "37"},
      {EX, "- -5", 'I', 4, "5"},
      {EX, "(-NUM)", 'I', 4, "-42"},
      {EX, "NUM++NUM", 'I', 4, "85"},
      {EX, "DAYS(2)", 'D', 8, "2"},
      {EX, "DTOS(DAYS(1))", 'S', 8, "18991231"},

      // Every message of the parser.
      {IE, "FOO + 1", kCompileError, 0, "Unknown variable 'FOO' found."},
      {IE, "LEN(NAME) + 1", kCompileError, 0, "Unknown function 'LEN' found."},
      {IE, "((NUM)", kCompileError, 0, "Unequal brackets"},
      {IE, "NUM)", kCompileError, 0, "Unequal brackets"},
      {IE, "5 5", kCompileError, 0, "Missing operator between '5' and '5'"},
      {IE, "NAME CODE", kCompileError, 0, "Missing operator between 'NAME' and 'CODE'"},
      {IE, "(NUM)(NUM)", kCompileError, 0, "Missing operator between )("},
      {IE, "UPPER()", kCompileError, 0, "Empty brackets ()"},
      {IE, ") + (", kCompileError, 0, "Empty brackets ()"},
      {IE, "(NUM) 5", kCompileError, 0, "Missing operator between ) and constant/variable"},
      {IE, "NUM (5)", kCompileError, 0, "Missing operator between constant/variable and ("},
      {IE, "NUM UPPER(NAME)", kCompileError, 0, "Operator/function missing"},
      {IE, "UPPER(NAME) UPPER(NAME)", kCompileError, 0, "Operator/function missing"},
      {IE, "UPPER NAME", kCompileError, 0, "Operator/function missing"},
      {IE, ",", kCompileError, 0, "Operator/function missing"},
      {IE, "NUM + ,", kCompileError, 0, "Operator/function missing"},
      {IE, "UPPER(NAME, NAME)", kCompileError, 0, "Function or operand has too many arguments"},
      {IE, "STR(1, 2, 3, 4)", kCompileError, 0, "Function or operand has too many arguments"},
      {IE, "STR(1, 2, 3, 4, 5, 6, 7)", kCompileError, 0,
       "Function or operand has too many arguments"},
      {IE, "YES NOT YES", kCompileError, 0, "Function or operand has too many arguments"},
      {IE, "SUBSTR('abc', 1)", kCompileError, 0, "Function or operand has too few arguments"},
      {IE, "DTOS", kCompileError, 0, "Function or operand has too few arguments"},
      {IE, "NOT", kCompileError, 0, "Function or operand has too few arguments"},
      {IE, "'a' + 1", kCompileError, 0, "Argument type mismatch"},
      {IE, "NUM +", kCompileError, 0, "Argument type mismatch"},
      {IE, "DAY = DAY", kCompileError, 0, "Argument type mismatch"},
      {IE, "DAY + 1", kCompileError, 0, "Argument type mismatch"},
      {IE, "STR(NAME)", kCompileError, 0, "Argument type mismatch"},
      {IE, "STR(1, , 2)", kCompileError, 0, "Argument type mismatch"},
      {IE, "STR(1, )", kCompileError, 0, "Argument type mismatch"},
      {IE, "NUM AND YES", kCompileError, 0, "Argument type mismatch"},
      {IE, "UPPER(NUM + 'a')", kCompileError, 0, "Argument type mismatch"},

      // Nesting: a thousand levels of operators or calls, brackets at no cost.
      {IE, Repeat("NUM + ", 999) + "NUM", 'I', 4, "42000"},
      {IE, Repeat("NUM + ", 1000) + "NUM", kCompileError, 0, "Expression nested too deeply"},
      {IE, Repeat("UPPER(", 999) + "NAME" + Repeat(")", 999), 'S', 6, "DUPONT"},
      {IE, Repeat("UPPER(", 1000) + "NAME" + Repeat(")", 1000), kCompileError, 0,
       "Expression nested too deeply"},
      {IE, Repeat("(", 5000) + "NUM" + Repeat(")", 5000), 'I', 4, "42"},

      // Division errors: at compile time when folding, else when evaluating.
      {IE, "1 / 0", kCompileError, 0, "Division par z\xe9ro"},
      {IE, "1.0 / 0.0", kCompileError, 0, "Division par z\xe9ro en virgule flottante"},
      {IE, "NAME + STR(1 / 0)", kCompileError, 0, "Division par z\xe9ro"},
      {IE, "NUM / ZERO", kEvaluateError, 0, "Division par z\xe9ro"},
      {IE, "BIG / 0", kEvaluateError, 0, "Division par z\xe9ro"},
      {IE, "NUM / (BIG - BIG)", kEvaluateError, 0, "Division par z\xe9ro"},
      {IE, "AMOUNT / FZERO", kEvaluateError, 0, "Division par z\xe9ro en virgule flottante"},
      {IE, "1.5 / ZERO", kEvaluateError, 0, "Division par z\xe9ro en virgule flottante"},
      {IE, "BIG / FZERO", kEvaluateError, 0, "Division par z\xe9ro en virgule flottante"},
  };
  return rows;
}

class ExpressionTest : public ::testing::TestWithParam<Row> {};

// Runs one row through both stages. An exception is matched against the row's error mark and
// message; otherwise the type, length and value are compared, and then the value again after a
// second run.
TEST_P(ExpressionTest, CompilesAndEvaluates) {
  const Row& row = GetParam();
  TestParser parser(row.words);
  // Still false when an exception arrives means that Compile raised it; true means Evaluate did.
  // This is how 1 / 0 and NUM / ZERO, which share one message, are told apart.
  bool compiled = false;
  try {
    parser.Compile(row.text);
    compiled = true;
    parser.Evaluate();
  } catch (const platform::Exception& e) {
    // A value row that throws also ends up here: its type letter equals neither mark, so the
    // comparison fails and prints the message that was raised.
    const char stage = compiled ? kEvaluateError : kCompileError;
    EXPECT_EQ(stage, row.type) << "raised \"" << e.what() << "\"";
    EXPECT_EQ(e.what(), row.expected);
    if (!compiled) {
      // A compilation that throws must not leave a partly built list that a later evaluation could
      // run.
      EXPECT_EQ(parser.FirstNode(), nullptr);
    }
    return;
  }
  // Reaching this point means nothing was thrown, so a row expecting an error has failed. The
  // fatal form of the assertion stops the test here, before an error message is compared with a
  // computed value.
  ASSERT_NE(row.type, kCompileError) << "expected \"" << row.expected << "\"";
  ASSERT_NE(row.type, kEvaluateError) << "expected \"" << row.expected << "\"";
  const TExprType type = parser.ResultType();
  // Catches a wrong overload whose digits happen to agree: 7 + 2 must be a 32-bit 'I', and "9"
  // from a 64-bit or float addition would look the same as text.
  EXPECT_EQ(ExprTypeToChar(type), row.type);
  EXPECT_EQ(ResultLength(type, parser.ExpResult()), row.length);
  EXPECT_EQ(RenderResult(type, parser.ExpResult()), row.expected);
  // A second run over the same list gives the same value.
  parser.Evaluate();
  // The result pointer is asked for again instead of being kept from the first run, since
  // evaluation may have enlarged a text buffer. Output left over from the first run, such as text
  // appended to the earlier text, would show up here.
  EXPECT_EQ(RenderResult(type, parser.ExpResult()), row.expected) << "second evaluation";
}

// Each row becomes a separate test whose name ends in its position in the table, so inserting a
// row in the middle renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(Table, ExpressionTest, ::testing::ValuesIn(ExpressionTable()));

// Groups the tests that need more than one row can express. They are plain TEST_F tests with no
// parameter attached, so they must not call GetParam, although the base class offers it.
class ParserTest : public ExpressionTest {};

// Counts evaluation steps by following Next; a null list, as left by ClearExpressions or a failed
// compilation, counts as 0.
int ListLength(const TEvalNode* node) {
  int length = 0;
  for (; node != nullptr; node = node->Next)
    ++length;
  return length;
}

// Looks at the length of the compiled list, because the value alone cannot show whether a constant
// part was computed once at compile time or is computed again on each evaluation.
TEST_F(ParserTest, ConstantSubTreesFoldIntoOneStep) {
  struct Case {
    const char* text;
    int steps;
  };
  // NUM + 2 * 3 leaves three steps: NUM, the folded 6 and the addition. Joining texts adds no step
  // of its own, so NAME + 'a' + 'b' is NAME and the folded 'ab', two steps. 'a' + 'b' + NAME
  // groups as 'a' + ('b' + NAME), where no pair of constants meets, and keeps three.
  const Case cases[] = {
      {"'a' + 'b'", 1},        {"2 * 3 + 4", 1},         {"NUM + 2 * 3", 3},
      {"NUM + (2 * 3)", 3},    {"UPPER('x') + NAME", 2}, {"STR(NUM, 2 + 3)", 3},
      {"NAME + 'a' + 'b'", 2}, {"'a' + 'b' + NAME", 3},  {"DTOS(DAY)", 2},
  };
  for (const Case& c : cases) {
    TestParser parser(Words::kInsensitiveExact);
    parser.Compile(c.text);
    EXPECT_EQ(ListLength(parser.FirstNode()), c.steps) << c.text;
  }
}

// Fixes the lifetime of constants: ClearExpressions drops the compiled list and the result type
// but leaves the constants list as it is, so a parser reused many times keeps growing it. A change
// that frees constants on clearing would alter the count of 300.
TEST_F(ParserTest, ConstantsAccumulateAcrossCompilations) {
  TestParser parser(Words::kInsensitiveExact);
  for (int i = 0; i < 100; ++i) {
    parser.ClearExpressions();
    parser.Compile("1 + 2");
    parser.Evaluate();
    ASSERT_EQ(ReadInt(parser.ExpResult()), 3);
  }
  EXPECT_EQ(parser.ConstantsList().Count(), 300);  // 1, 2 and the folded 3 each time
  parser.ClearExpressions();
  EXPECT_EQ(parser.FirstNode(), nullptr);
  EXPECT_EQ(parser.ResultType(), etUnknown);
}

TEST_F(ParserTest, AFailedCompilationLeavesNoListAndTheParserUsable) {
  TestParser parser(Words::kInsensitiveExact);
  parser.Compile("NUM + 1");
  parser.ClearExpressions();
  // The bracketed division consists of constants, so folding carries it out during compilation and
  // the exception leaves from Compile, although NUM beside it is a variable.
  EXPECT_THROW(parser.Compile("NUM + (1 / 0)"), platform::EDivByZero);
  EXPECT_EQ(parser.FirstNode(), nullptr);
  EXPECT_EQ(parser.ResultType(), etUnknown);
  // Compiles straight after the failure, without ClearExpressions, to show that the failed attempt
  // left nothing behind that needs clearing.
  parser.Compile("NUM * 2");
  // Set after compiling on purpose: 21 * 2 is 42, whereas a value captured at compile time would
  // give 42 * 2 = 84.
  parser.num = 21;
  parser.Evaluate();
  EXPECT_EQ(ReadInt(parser.ExpResult()), 42);
}

// Compiles once and evaluates per record, the way a filter runs over a table.
TEST_F(ParserTest, EvaluationReadsTheCurrentValuesOfTheVariables) {
  TestParser parser(Words::kInsensitivePartial);
  parser.Compile("NUM > 140 AND NAME = 'Dup*'");
  // The four records cover the combinations that matter: both conditions hold, the name fails, the
  // number fails, and both hold again with a number just above the limit and a lower-case name.
  // The results 1, 0, 0 and 1 are joined into "1001".
  const std::vector<std::pair<int32_t, const char*>> records = {
      {150, "Dupont"}, {150, "Martin"}, {120, "Dupuis"}, {141, "dupond"}};
  std::string matches;
  for (const auto& [num, name] : records) {
    parser.num = num;
    parser.name_text = name;
    parser.Evaluate();
    matches += std::to_string(static_cast<int>(*parser.ExpResult()));
  }
  EXPECT_EQ(matches, "1001");
}

TEST_F(ParserTest, VariablesAreDefinedOnceAndFoundByTheirWord) {
  TestParser parser(Words::kInsensitiveExact);
  // Taken after the constructor has filled in the built-in words, so the difference counts just
  // what compiling adds. Three spellings of one identifier must add a single word: the first is
  // resolved and defined, the other two find it.
  const int32_t before = parser.WordsList().Count();
  parser.Compile("NUM + num + Num");
  EXPECT_EQ(parser.WordsList().Count(), before + 1);
  parser.Evaluate();
  EXPECT_EQ(ReadInt(parser.ExpResult()), 126);
  EXPECT_EQ(parser.GetExpression(), "NUM + num + Num");
}

TEST_F(ParserTest, EvaluationAllocatesNothing) {
  // Chosen to stress the places where memory might be requested: texts joined beyond a hundred
  // characters, nested text functions, number formatting with widths and decimals, 64-bit
  // arithmetic, date conversion and comparisons.
  const char* texts[] = {
      "NUM > 140 AND AMOUNT < 100.0 OR NOT YES",
      "SUBSTR(NAME + CODE + LONGTEXT, 2, 90) + STR(NUM, 6, 2) + STR(NEG, 3)",
      "UPPER(LONGTEXT + NAME) + LOWER(CODE)",
      "BIG * 3 + NUM",
      "DTOS(DATE) + NAME > 'A' AND UPPER(NAME) = 'DUPONT'",
      "STR(AMOUNT, 10, 3) + STR(AMOUNT * 1000000000000000.0, 20, 2) + STR(AMOUNT)",
  };
  for (const char* text : texts) {
    TestParser parser(Words::kInsensitiveExact);
    // Read after the parser has been constructed, so the check that follows sees the allocations
    // of Compile alone. That check guards the test itself: with a counter that never moved, the
    // final comparison would pass whatever evaluation did.
    const long before_compile = test_support::Allocations();
    parser.Compile(text);
    EXPECT_GT(test_support::Allocations(), before_compile) << "the counter counts";
    parser.Evaluate();  // text buffers may grow once
    // The baseline comes after one complete evaluation, so the permitted growth of text buffers is
    // already done. Taking it earlier would count that growth as a failure.
    const long before = test_support::Allocations();
    for (int i = 0; i < 100; ++i)
      parser.Evaluate();
    // Requires exact equality after a hundred runs, so even one allocation in a single run is
    // caught, and the message names the expression responsible.
    EXPECT_EQ(test_support::Allocations(), before) << text;
  }
}

}  // namespace
}  // namespace dbf
