// The built-in word lists: their contents, the order in which a parser's list
// offers the overloads of a name, precedences, short names and shared ownership.
// What the words compute is in the expression table of dbf_prscore_test.
#include "dbf/expr/dbf_prssupp.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dbf {
namespace {

// The ArgTypes of the words named name, in list order, separated by blanks.
std::string Signatures(const TExpressList& list, const std::string& name) {
  int32_t index;
  // Search accepts short names as well, but the loop compares full names, so "SUBS" would find
  // SUBSTR and still return an empty string.
  if (!list.Search(name, index)) return "";
  std::string signatures;
  // Words of equal name are adjacent in the sorted list, and Search gives the first of them, so
  // the walk ends at the first different name.
  for (; index < list.Count() && list.Items(index)->Name() == name; ++index) {
    if (!signatures.empty()) signatures += ' ';
    signatures += list.Items(index)->ArgTypes();
  }
  return signatures;
}

// Comparing whole maps catches a missing or an extra name as well as a wrong count. "+" has ten
// words because it also joins texts; the comparisons have nine here, since their text versions
// live in separate lists.
TEST(BuiltinWordsTest, GeneralWordsHoldOneWordPerSignature) {
  std::map<std::string, int> counts;
  for (int32_t i = 0; i < GeneralWords().Count(); ++i)
    ++counts[GeneralWords().Items(i)->Name()];
  const std::map<std::string, int> expected = {
      {"(", 1},      {")", 1},         {",", 1},         {"+", 10}, {"-", 9},   {"*", 9},
      {"/", 9},      {"=", 9},         {"<", 9},         {">", 9},  {"<=", 9},  {">=", 9},
      {"<>", 9},     {"NOT", 1},       {"AND", 1},       {"OR", 1}, {"STR", 2}, {"DTOS", 1},
      {"SUBSTR", 1}, {"UPPERCASE", 1}, {"LOWERCASE", 1},
  };
  EXPECT_EQ(counts, expected);
  // 3 punctuation words, 10 for "+", 9 for each of nine other operators, 3 logical words, 2 for
  // STR and 4 single functions make 103.
  EXPECT_EQ(GeneralWords().Count(), 103);
}

TEST(BuiltinWordsTest, AParserListOffersOverloadsInRegistrationOrder) {
  TExpressList list;
  // Copying reverses the order of equal names in GeneralWords, which brings back the order of
  // registration. The text comparisons show "SS" in front because a word inserted later goes
  // before its equals.
  AddBuiltinWords(list, true, false);
  struct Case {
    const char* name;
    const char* signatures;
  };
  const Case cases[] = {
      {"+", "SS FF FI IF II FL IL LF LL LI"},
      {"-", "FF FI IF II FL IL LF LL LI"},
      {"/", "FF FI IF II FL IL LF LL LI"},
      {"<", "SS FF FI II IF LL LF LI FL IL"},
      {"=", "SS FF FI II IF LL LF LI FL IL"},
      {"<>", "SS FF FI II IF LL LF LI FL IL"},
      {"STR", "FII III"},
      {"NOT", "B"},
      {"AND", "BB"},
      {"SUBSTR", "SII"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Signatures(list, c.name), c.signatures) << c.name;
}

TEST(BuiltinWordsTest, PrecedencesResultTypesAndShortNames) {
  struct Case {
    const char* name;
    int32_t precedence;
    // The type belongs to the overload that Search finds first. For "*" that is LI, hence
    // etLargeInt.
    TExprType result;
    int32_t min_args;
    const char* short_name;
  };
  const Case cases[] = {
      {"*", 40, etLargeInt, 2, ""},           {"=", 80, etBoolean, 2, ""},
      {"NOT", 85, etBoolean, 1, ""},          {"AND", 90, etBoolean, 2, ""},
      {"OR", 100, etBoolean, 2, ""},          {"STR", 0, etString, 1, ""},
      {"DTOS", 0, etString, 1, ""},           {"SUBSTR", 0, etString, 3, "SUBS"},
      {"UPPERCASE", 0, etString, 1, "UPPER"}, {"LOWERCASE", 0, etString, 1, "LOWER"},
  };
  // The first word of each name, which for "*" is its last registered, LI.
  for (const Case& c : cases) {
    int32_t index;
    ASSERT_TRUE(GeneralWords().Search(c.name, index)) << c.name;
    // The list yields plain TExprWord pointers. The assertion below stops the test before a word
    // of another class is used as a null pointer.
    const auto* word = dynamic_cast<const TFunction*>(GeneralWords().Items(index));
    ASSERT_NE(word, nullptr) << c.name;
    EXPECT_EQ(word->Precedence(), c.precedence) << c.name;
    EXPECT_EQ(word->ResultType(), c.result) << c.name;
    EXPECT_EQ(word->MinArgs(), c.min_args) << c.name;
    EXPECT_EQ(word->ShortName(), c.short_name) << c.name;
    // A precedence of 0 marks a function called by name, and a positive one marks an operator.
    EXPECT_EQ(word->IsOperator(), c.precedence > 0) << c.name;
  }
  // Counted over the main list and then compared with the short list, so the two cannot drift
  // apart. The three are SUBS, UPPER and LOWER.
  int short_names = 0;
  for (int32_t i = 0; i < GeneralWords().Count(); ++i) {
    EXPECT_TRUE(GeneralWords().Items(i)->Description().empty());
    if (!GeneralWords().Items(i)->ShortName().empty()) ++short_names;
  }
  EXPECT_EQ(short_names, 3);
  EXPECT_EQ(GeneralWords().ShortList().Count(), 3);
}

TEST(BuiltinWordsTest, TextComparisonListsHoldTextOperators) {
  struct Case {
    // A pointer, because the test must look at the shared lists themselves and not at copies.
    TExpressList* list;
    std::vector<std::string> names;
  };
  // The names stand in the sorted order of the lists: "<" precedes its extension "<=", and '='
  // precedes '>' in "<=" and "<>". Only "=" depends on partial matching, so it has lists of its
  // own while the other five operators share one for each case setting.
  const Case cases[] = {
      {&InsensitiveWords(), {"<", "<=", "<>", ">", ">="}},
      {&InsensitiveExactWords(), {"="}},
      {&InsensitivePartialWords(), {"="}},
      {&SensitiveWords(), {"<", "<=", "<>", ">", ">="}},
      {&SensitiveExactWords(), {"="}},
      {&SensitivePartialWords(), {"="}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < c.list->Count(); ++i) {
      const auto* word = dynamic_cast<const TFunction*>(c.list->Items(i));
      ASSERT_NE(word, nullptr);
      names.push_back(word->Name());
      EXPECT_EQ(word->ArgTypes(), "SS");
      EXPECT_EQ(word->ResultType(), etBoolean);
      EXPECT_EQ(word->Precedence(), 80);
    }
    EXPECT_EQ(names, c.names);
  }
  // The four "=" routines are four different comparisons.
  EXPECT_NE(InsensitiveExactWords().Items(0)->EvalFunc(),
            InsensitivePartialWords().Items(0)->EvalFunc());
  EXPECT_NE(InsensitiveExactWords().Items(0)->EvalFunc(),
            SensitiveExactWords().Items(0)->EvalFunc());
  EXPECT_NE(SensitiveExactWords().Items(0)->EvalFunc(),
            SensitivePartialWords().Items(0)->EvalFunc());
}

// Words are compared by address, which shows that the parser's list holds the same objects as the
// built-in lists. The partial-match flag changes the "=" word but not the "<" word.
TEST(BuiltinWordsTest, AParserListTakesTheChosenTextListsAndSharesTheirWords) {
  struct Case {
    bool case_insensitive;
    bool partial_match;
    TExprWord* equal_word;
    TExprWord* less_word;
  };
  const Case cases[] = {
      {true, false, InsensitiveExactWords().Items(0), InsensitiveWords().Items(0)},
      {true, true, InsensitivePartialWords().Items(0), InsensitiveWords().Items(0)},
      {false, false, SensitiveExactWords().Items(0), SensitiveWords().Items(0)},
      {false, true, SensitivePartialWords().Items(0), SensitiveWords().Items(0)},
  };
  int32_t plus_index;
  ASSERT_TRUE(GeneralWords().Search("+", plus_index));
  TExprWord* plus = GeneralWords().Items(plus_index);
  // Taken before any list is built here, so the checks measure only the share each list adds.
  const int32_t shares = plus->ShareCount();
  for (const Case& c : cases) {
    {
      TExpressList list;
      AddBuiltinWords(list, c.case_insensitive, c.partial_match);
      // The six are the five ordering operators and one "=".
      EXPECT_EQ(list.Count(), GeneralWords().Count() + 6);
      int32_t index;
      ASSERT_TRUE(list.Search("=", index));
      // The general list also has nine numeric "=" words. The text word is found first because it
      // was inserted after them.
      EXPECT_EQ(list.Items(index), c.equal_word);
      ASSERT_TRUE(list.Search("<", index));
      EXPECT_EQ(list.Items(index), c.less_word);
      EXPECT_EQ(plus->ShareCount(), shares + 1);
      // One share belongs to the built-in list and one to this list, so no other list may hold the
      // word at this point.
      EXPECT_EQ(c.equal_word->ShareCount(), 2);
    }
    // The list has gone out of scope and its destructor has returned its shares, so the next case
    // starts from the same counts.
    EXPECT_EQ(plus->ShareCount(), shares);
    EXPECT_EQ(c.equal_word->ShareCount(), 1);
  }
}

}  // namespace
}  // namespace dbf
