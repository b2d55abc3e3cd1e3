// db::Variant: conversions between its kinds and value equality.

#include "dataset/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/exception.h"
#include "platform/sysutils.h"
#include "support/error_text.h"

namespace db {
namespace {

class VariantTest : public ::testing::Test {
 protected:
  // The format settings are global and one test changes the decimal separator, so each test starts
  // again from the defaults that texts such as "2,5" and "05/03/2024" rely on.
  void SetUp() override { platform::Formats() = platform::FormatSettings{}; }
};

TEST_F(VariantTest, ConvertsBetweenKinds) {
  struct Case {
    Variant value;
    TVarType type;
    std::string text;
    double number;
  };
  const Case cases[] = {
      {Variant(), varNull, "", 0},
      {Variant(42), varInteger, "42", 42},
      {Variant(int64_t{-5000000000}), varLargeInt, "-5000000000", -5000000000.0},
      {Variant(2.5), varDouble, "2,5", 2.5},
      {Variant(true), varBoolean, "Vrai", 1},
      {Variant(" 7,25 "), varString, " 7,25 ", 7.25},
      {Variant::FromDateTime(platform::EncodeDate(2024, 3, 5)), varDate, "05/03/2024",
       platform::EncodeDate(2024, 3, 5)},
      {Variant::FromDateTime(platform::EncodeDate(2024, 3, 5) + 0.5), varDate,
       "05/03/2024 12:00:00", platform::EncodeDate(2024, 3, 5) + 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value.VarType(), c.type);
    EXPECT_EQ(c.value.AsString(), c.text);
    // The number in the null case is a filler and is not compared; the next test expects AsInteger
    // on null to throw.
    if (c.type != varNull) {
      EXPECT_EQ(c.value.AsFloat(), c.number);
    }
  }
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // to the nearest, ties to even
  // Truncation would also turn 2.5 into 2, so this second tie is what shows that rounding takes
  // place.
  EXPECT_EQ(Variant(3.5).AsLargeInt(), 4);
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_TRUE(Variant("faux").AsBoolean() == false);
  // The words for true and false are read without regard to case: AsString gives "Vrai", yet
  // "VRAI" is accepted.
  EXPECT_TRUE(Variant("VRAI").AsBoolean());
  EXPECT_TRUE(Variant(3).AsBoolean());
  EXPECT_EQ(Variant("05/03/2024").AsDateTime(), platform::EncodeDate(2024, 3, 5));
}

TEST_F(VariantTest, RefusesConversionsThatCannotBeMade) {
  struct Case {
    std::function<void()> action;
    const char* message;
  };
  // AsInteger is expected to name Int64 as the target for a null, but Integer for 5000000000,
  // which is a valid number too large for 32 bits.
  const Case cases[] = {
      {[] { Variant().AsInteger(); },
       "Impossible de convertir une variante de type (Null) en type (Int64)"},
      {[] { Variant("abc").AsFloat(); },
       "Impossible de convertir une variante de type (String) en type (Double)"},
      {[] { Variant(int64_t{5000000000}).AsInteger(); },
       "Impossible de convertir une variante de type (Int64) en type (Integer)"},
      {[] { Variant("peut-être").AsBoolean(); },
       "Impossible de convertir une variante de type (String) en type (Boolean)"},
      {[] { Variant("31/02/2024").AsDateTime(); },
       "Impossible de convertir une variante de type (String) en type (Date)"},
      {[] {
         VarArrayOf({1, 2}).AsString();
       },
       "Impossible de convertir une variante de type (Array) en type (String)"},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception of a type other than EConvertError is not caught here and fails the test.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const platform::EConvertError& error) {
      EXPECT_EQ(db_test::Utf8(error.what()), c.message);
    }
  }
  // Index 1 is just past the end of a one-element array, and raises a range error instead of a
  // conversion error.
  EXPECT_THROW(VarArrayOf({1})[1], platform::ERangeError);
}

// Numbers compare across kinds, and text equals a number when it reads as one: "3,5" equals 3.5.
// Text that is no number, such as "abc", gives false against 3 and does not throw. Null equals
// null but not 0, and a one-element array differs from its element.
TEST_F(VariantTest, ComparesByValue) {
  struct Case {
    Variant a;
    Variant b;
    bool same;
  };
  const Case cases[] = {
      {Variant(), Variant(), true},
      {Variant(), Variant(0), false},
      {Variant(3), Variant(int64_t{3}), true},
      {Variant(3), Variant(3.0), true},
      {Variant(3), Variant(3.5), false},
      {Variant("3"), Variant(3), true},
      {Variant("3,5"), Variant(3.5), true},
      {Variant("abc"), Variant(3), false},
      {Variant("abc"), Variant("abc"), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant(true), Variant(true), true},
      {Variant(true), Variant(false), false},
      {Variant::FromDateTime(45000), Variant(45000.0), true},
      {VarArrayOf({1, "a"}), VarArrayOf({1.0, "a"}), true},
      {VarArrayOf({1, "a"}), VarArrayOf({1}), false},
      {VarArrayOf({1}), Variant(1), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(VarSameValue(cases[i].a, cases[i].b), cases[i].same) << "case " << i;
    // The operands are swapped here so that a comparison depending on their order would show up.
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].same) << "case " << i;
  }
}

TEST_F(VariantTest, FloatTextUsesTheDecimalSeparator) {
  // The result is cut to 15 significant digits, while a whole value such as 93.0 gets no
  // separator.
  EXPECT_EQ(FloatToText(1.0 / 3.0), "0,333333333333333");
  EXPECT_EQ(FloatToText(93.0), "93");
  platform::Formats().decimal_separator = '.';
  EXPECT_EQ(FloatToText(-2.75), "-2.75");
  double value = 0;
  EXPECT_TRUE(TextToFloat(" 1.5 ", value));
  EXPECT_EQ(value, 1.5);
  // With the point as separator a comma is refused, although surrounding blanks were accepted
  // above.
  EXPECT_FALSE(TextToFloat("1,5", value));
}

}  // namespace
}  // namespace db
