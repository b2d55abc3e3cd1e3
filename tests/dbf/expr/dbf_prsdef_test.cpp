// Expression elements: type letters, constants, the growable output buffer,
// functions, name comparison, sorted insertion and shared words.
#include "dbf/expr/dbf_prsdef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sysutils.h"

namespace dbf {
namespace {

// The position in "ISBLFD" doubles as the enum value, so the string must follow the order of
// TExprType: 'B' stands at index 2 and must map to the type with value 2. Trying each byte value
// also shows that lower-case letters and the zero byte give etUnknown.
TEST(ExprTypeTest, LettersMapExactlyTheSixUpperCaseLetters) {
  const std::string letters = "ISBLFD";
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const auto letter = static_cast<char>(c);
    const size_t position = letters.find(letter);
    const TExprType expected =
        position == std::string::npos ? etUnknown : static_cast<TExprType>(position);
    EXPECT_EQ(ExprCharToExprType(letter), expected) << "byte " << c;
  }
  // The round trip steps through the enum by number, so it relies on etInteger to etDateTime being
  // consecutive.
  for (int type = etInteger; type <= etDateTime; ++type) {
    EXPECT_EQ(ExprCharToExprType(ExprTypeToChar(static_cast<TExprType>(type))), type);
  }
  EXPECT_EQ(ExprTypeToChar(etCommaSign), '-');
  EXPECT_EQ(ExprTypeToChar(etUnknown), '?');
}

// Name() keeps the text as written, while ValueAddress() gives it without the quotes. Only one
// outer pair goes, and only if both ends carry the same quote: "'a'b'" yields "a'b", and "'abc\""
// stays whole.
TEST(StringConstantTest, EnclosingQuotesOfTheSameKindAreDropped) {
  struct Case {
    const char* text;
    const char* value;
  };
  // A lone quote is both the first and the last character, so it counts as an enclosed empty text.
  const Case cases[] = {
      {"'abc'", "abc"}, {"\"abc\"", "abc"}, {"'abc\"", "'abc\""},
      {"'", ""},        {"''", ""},         {"abc", "abc"},
      {"'a'b'", "a'b"}, {"\"", ""},         {"x'abc'", "x'abc'"},
  };
  for (const Case& c : cases) {
    TStringConstant constant(c.text);
    EXPECT_EQ(constant.Name(), c.text);
    EXPECT_STREQ(constant.ValueAddress(), c.value) << c.text;
    EXPECT_EQ(constant.ResultType(), etString);
    EXPECT_EQ(constant.EvalFunc(), CopyConstantText);
  }
  // FromValue takes a finished value rather than source text, so quotes at its ends are data and
  // must survive.
  const auto computed = TStringConstant::FromValue("'kept'");
  EXPECT_EQ(computed->Name(), "'kept'");
  EXPECT_STREQ(computed->ValueAddress(), "'kept'");
}

TEST(ConstantTest, NamesValuesAndRoutines) {
  TIntegerConstant integer(42);
  EXPECT_EQ(integer.Name(), "42");
  int32_t int_value;
  // ValueAddress() is a char pointer to raw bytes. Copying them out avoids assumptions about
  // alignment and aliasing.
  std::memcpy(&int_value, integer.ValueAddress(), 4);
  EXPECT_EQ(int_value, 42);
  EXPECT_EQ(TIntegerConstant(-7).Name(), "-7");

  // The constructor converts the text, so the separator has to be set before the constants below
  // are built.
  platform::Formats().decimal_separator = ',';
  double value;
  // The name and the number's text are separate arguments, and an empty text means 0 instead of a
  // conversion error.
  TFloatConstant empty("zero", "");
  std::memcpy(&value, empty.ValueAddress(), 8);
  EXPECT_EQ(value, 0.0);
  TFloatConstant parsed("1,5", "1,5");
  std::memcpy(&value, parsed.ValueAddress(), 8);
  EXPECT_EQ(value, 1.5);
  EXPECT_THROW(TFloatConstant("x", "1.5.5"), platform::EConvertError);

  TBooleanConstant boolean("", 1);
  EXPECT_EQ(*boolean.ValueAddress(), 1);
  EXPECT_EQ(boolean.ResultType(), etBoolean);

  for (TExprWord* word : std::vector<TExprWord*>{&integer, &parsed, &boolean}) {
    EXPECT_TRUE(IsValueFunc(word->EvalFunc()));
    EXPECT_FALSE(word->CanVary());
    EXPECT_FALSE(word->IsFunction());
  }
}

// A variable holds the address of storage owned by the caller, which must therefore outlive it.
TEST(VariableTest, VariablesPointAtTheirStorage) {
  int32_t integer = 0;
  TIntegerVariable variable("N", &integer);
  EXPECT_TRUE(variable.CanVary());
  EXPECT_EQ(variable.ValueAddress(), reinterpret_cast<char*>(&integer));
  EXPECT_EQ(variable.ResultType(), etInteger);

  const char* text = "abc";
  // The length chooses the copy routine: -1 means no fixed length and gives CopyVariableText,
  // while 2 gives CopyFixedText.
  TStringVariable plain("S", &text, -1);
  EXPECT_EQ(plain.FixedLength(), -1);
  EXPECT_EQ(plain.EvalFunc(), CopyVariableText);
  TStringVariable fixed("F", &text, 2);
  EXPECT_EQ(fixed.FixedLength(), 2);
  EXPECT_EQ(fixed.EvalFunc(), CopyFixedText);
  int32_t length;
  std::memcpy(&length, fixed.LengthAddress(), 4);
  EXPECT_EQ(length, 2);
  // For text the value address is that of the caller's char pointer, not of the characters, so a
  // reader has to follow one more pointer than for an integer.
  EXPECT_EQ(fixed.ValueAddress(), reinterpret_cast<char*>(&text));
}

// A buffer whose three variables belong to the test, as they belong to a parser.
struct Buffer {
  char* memory = new char[32];
  // Members are initialised in declaration order, so memory has to stay declared above position.
  char* position = memory;
  int32_t size = 32;
  // Growing replaces the block through the pointer handed out by Dynamic(), so this frees
  // whichever block is current, not necessarily the first.
  ~Buffer() { delete[] memory; }
  // The result keeps the addresses of these members, so the Buffer must stay in place and outlive
  // it.
  TDynamicType Dynamic() { return TDynamicType(&memory, &position, &size); }
};

TEST(DynamicTypeTest, AppendGrowsInStepsOf32AndKeepsThePosition) {
  struct Case {
    int first;
    int second;
    int32_t expected_size;
  };
  // Append keeps spare bytes behind the text: 28 characters leave four of the initial 32 and fit,
  // 29 would leave three and force a step to 64. For 60 and then 40 the total of 100 needs 128.
  const Case cases[] = {{40, 0, 64}, {28, 0, 32}, {29, 0, 64}, {20, 20, 64}, {60, 40, 128}};
  for (const Case& c : cases) {
    Buffer buffer;
    TDynamicType dynamic = buffer.Dynamic();
    const std::string first(c.first, 'a');
    const std::string second(c.second, 'b');
    dynamic.Append(first.data(), c.first);
    dynamic.Append(second.data(), c.second);
    EXPECT_EQ(buffer.size, c.expected_size) << c.first << "+" << c.second;
    EXPECT_EQ(buffer.position - buffer.memory, c.first + c.second);
    // Building the string from a bare pointer stops at the first zero byte, so this also checks
    // that Append terminates the text.
    EXPECT_EQ(std::string(buffer.memory), first + second);
  }
}

TEST(DynamicTypeTest, ResizeRoundsUnlessExact) {
  Buffer buffer;
  TDynamicType dynamic = buffer.Dynamic();
  dynamic.Append("xyz", 3);
  // Without the exact flag even a multiple of 32 moves up a full step, so 64 becomes 96.
  dynamic.Resize(64, false);
  EXPECT_EQ(buffer.size, 96);
  // An exact size is taken as given and may shrink the block. The text and the offset of the
  // position must survive the move.
  dynamic.Resize(50, true);
  EXPECT_EQ(buffer.size, 50);
  EXPECT_EQ(buffer.position - buffer.memory, 3);
  EXPECT_STREQ(buffer.memory, "xyz");
  dynamic.ResetPos();
  EXPECT_EQ(buffer.position, buffer.memory);
  // The request is one more than an int32_t size can hold. It is passed as 64 bits so that it
  // arrives unchanged and is refused instead of wrapping.
  EXPECT_THROW(dynamic.AssureSpace(int64_t{1} << 31), std::bad_alloc);
}

TEST(FunctionTest, ArgumentCountsAndTheSixArgumentLimit) {
  // The operator constructor takes no minimum, so both argument counts come from the length of the
  // signature, here 2 for "FI".
  TFunction op("+", "FI", etFloat, nullptr, 40);
  EXPECT_TRUE(op.IsOperator());
  EXPECT_TRUE(op.IsFunction());
  EXPECT_EQ(op.MinArgs(), 2);
  EXPECT_EQ(op.MaxArgs(), 2);
  EXPECT_EQ(op.Precedence(), 40);

  // A minimum of -1 makes each argument in the signature required, hence 3 for "SII". An explicit
  // 1, as for STR below, leaves the rest optional.
  TFunction function("SUBSTR", "SUBS", "SII", -1, etString, nullptr, "part of a text");
  EXPECT_FALSE(function.IsOperator());
  EXPECT_EQ(function.MinArgs(), 3);
  EXPECT_EQ(function.MaxArgs(), 3);
  EXPECT_EQ(function.Precedence(), 0);
  EXPECT_EQ(function.ShortName(), "SUBS");
  EXPECT_EQ(function.Description(), "part of a text");
  EXPECT_EQ(TFunction("STR", "", "FII", 1, etString, nullptr, "").MinArgs(), 1);

  EXPECT_NO_THROW(TFunction("F6", "", "IIIIII", -1, etInteger, nullptr, ""));
  // The message is checked too, which EXPECT_THROW cannot do.
  try {
    TFunction("F7", "", "IIIIIII", -1, etInteger, nullptr, "");
    FAIL() << "seven arguments accepted";
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }
  EXPECT_THROW(TFunction("op7", "IIIIIII", etInteger, nullptr, 10), EParserException);
}

TEST(CompareWordNamesTest, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The result is the difference of the first unequal characters after folding to upper case. The
  // end of a name counts as 0, so "AB" against "ABC" gives -67. '_' against 'a' gives 95 - 65 =
  // 30; folding to lower case would make it negative and change the sort order.
  const Case cases[] = {
      {"upper", "UPPER", 0}, {"ABC", "ABD", 'C' - 'D'},     {"AB", "ABC", -'C'},
      {"_", "a", '_' - 'A'}, {"\xe9", "\xc9", 0xE9 - 0xC9},  // accented letters are not folded
      {"", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareWordNames(c.a, c.b), c.expected) << c.a;
}

// A word that reports its destruction, to follow shared ownership.
class TrackedWord : public TExprWord {
 public:
  // The flag is written by the destructor, so tests declare it before any list that may hold the
  // word.
  TrackedWord(std::string_view name, std::string_view short_name, bool* destroyed)
      : TExprWord(name, nullptr), short_name_(short_name), destroyed_(destroyed) {}
  ~TrackedWord() override { *destroyed_ = true; }
  std::string_view ShortName() const override { return short_name_; }

 private:
  std::string short_name_;
  bool* destroyed_;
};

// Insert places a word before those of equal name, so a, b, c end up as c, b, a. AddList passes
// them through the same rule, which reverses them again to a, b, c.
TEST(ExpressListTest, EqualNamesGoFirstAndAddListRestoresTheOrder) {
  bool destroyed[3] = {};
  TExpressList first;
  auto* a = new TrackedWord("+", "", &destroyed[0]);
  auto* b = new TrackedWord("+", "", &destroyed[1]);
  auto* c = new TrackedWord("+", "", &destroyed[2]);
  first.Insert(a);
  first.Insert(b);
  first.Insert(c);
  EXPECT_EQ(first.Items(0), c);
  EXPECT_EQ(first.Items(1), b);
  EXPECT_EQ(first.Items(2), a);
  EXPECT_EQ(first.IndexOfItem(a), 2);
  {
    TExpressList second;
    // The last index is inclusive.
    second.AddList(first, 0, first.Count() - 1);
    EXPECT_EQ(second.Items(0), a);
    EXPECT_EQ(second.Items(1), b);
    EXPECT_EQ(second.Items(2), c);
    EXPECT_EQ(a->ShareCount(), 2);
  }
  EXPECT_EQ(a->ShareCount(), 1);
  EXPECT_FALSE(destroyed[0] || destroyed[1] || destroyed[2]);
  first.FreeAll();
  EXPECT_EQ(first.Count(), 0);
  EXPECT_TRUE(destroyed[0] && destroyed[1] && destroyed[2]);
}

TEST(ExpressListTest, SearchFallsBackToShortNames) {
  bool destroyed = false;
  bool other_destroyed = false;
  TExpressList list;
  auto* uppercase = new TrackedWord("UPPERCASE", "UPPER", &destroyed);
  list.Insert(new TrackedWord("DTOS", "", &other_destroyed));
  list.Insert(uppercase);
  int32_t index = -1;
  // The match is on the short name, yet the index refers to the main list.
  EXPECT_TRUE(list.Search("upper", index));
  EXPECT_EQ(list.Items(index), uppercase);
  EXPECT_TRUE(list.Search("uppercase", index));
  EXPECT_EQ(list.Items(index), uppercase);
  // "UPPERC" is neither the full nor the short name. A failed search still sets the index to where
  // the name would be inserted.
  EXPECT_FALSE(list.Search("UPPERC", index));
  EXPECT_EQ(index, 1);  // before UPPERCASE, after DTOS
  EXPECT_FALSE(list.Search("A", index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(list.ShortList().Count(), 1);

  // The word must leave the short list too, or the search for "upper" would reach a deleted word.
  list.FreeObject(uppercase);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(list.ShortList().Count(), 0);
  EXPECT_FALSE(list.Search("upper", index));
}

TEST(ExpressListTest, ReleasingFromOneListKeepsAWordOtherListsHold) {
  bool destroyed = false;
  auto* word = new TrackedWord("LOWERCASE", "LOWER", &destroyed);
  TExpressList builtin;
  builtin.Insert(word);
  {
    TExpressList parser_words;
    parser_words.AddList(builtin, 0, 0);
    EXPECT_EQ(word->ShareCount(), 2);
    // This gives up only the share of parser_words; the word and its short-name entry in builtin
    // stay.
    parser_words.FreeObject(word);
    EXPECT_EQ(parser_words.Count(), 0);
    EXPECT_EQ(parser_words.ShortList().Count(), 0);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(word->ShareCount(), 1);
    EXPECT_EQ(builtin.ShortList().Count(), 1);
    // Added once more so that the end of the scope tests release by the list's destructor as well.
    parser_words.AddList(builtin, 0, 0);
  }
  EXPECT_FALSE(destroyed);
  builtin.AtFree(0);
  EXPECT_TRUE(destroyed);
}

TEST(CollectionTest, OwningAndBorrowingCollections) {
  bool owned_destroyed = false;
  bool borrowed_destroyed = false;
  TrackedWord borrowed("B", "", &borrowed_destroyed);
  {
    TOCollection owner;
    owner.Add(new TrackedWord("A", "", &owned_destroyed));
    // Declared after owner and so destroyed first, while its pointer to "A" is still valid.
    TExprCollection tokens;
    tokens.Add(&borrowed);
    tokens.Add(owner.Items(0));
    EXPECT_EQ(tokens.IndexOf(&borrowed), 0);
    // Removes the pointer only; the word lives on the stack and must not be deleted.
    tokens.Delete(0);
    EXPECT_EQ(tokens.IndexOf(&borrowed), -1);
  }
  EXPECT_TRUE(owned_destroyed);
  EXPECT_FALSE(borrowed_destroyed);
}

}  // namespace
}  // namespace dbf
