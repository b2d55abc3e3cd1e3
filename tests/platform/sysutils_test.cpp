// Numbers and dates as text: Val's integers, floats with the locale's separator,
// fixed-point formatting, the calendar, FormatDateTime, and the settings derived
// from a locale.
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/codepage.h"
#include "platform/exception.h"

namespace platform {
namespace {

// Pins the format settings (French) and the ANSI code page for a test.
class SysUtilsTest : public ::testing::Test {
 protected:
  // Formats() gives access to settings shared by the process, so they are copied before being
  // replaced. A default-constructed FormatSettings holds the French values that these tests
  // expect.
  void SetUp() override {
    saved_settings_ = Formats();
    saved_ansi_ = AnsiCodePage();
    Formats() = FormatSettings{};
    SetAnsiCodePage(1252);
  }
  void TearDown() override {
    Formats() = saved_settings_;
    SetAnsiCodePage(saved_ansi_);
  }

 private:
  FormatSettings saved_settings_;
  int saved_ansi_ = 0;
};

// Turns a call's outcome into text that can be compared: the message of an EConvertError, or "no
// error" if the call returns. An exception of another type passes through and fails the test.
template <typename Call>
std::string ConvertErrorOf(Call call) {
  try {
    call();
  } catch (const EConvertError& error) {
    return error.what();
  }
  return "no error";
}

// ---- integers ----------------------------------------------------------------

struct IntegerCase {
  const char* text;
  int64_t value;
};

TEST(Text, UpperCaseAndTrims) {
  EXPECT_EQ(UpperCase("db852hdc \xE9t\xE9"), "DB852HDC \xE9T\xE9");  // ASCII letters only
  // TrimSpaces takes off blanks only, so the tab near the end stops it and stays.
  EXPECT_EQ(TrimSpaces("  a b \t "), "a b \t");
  EXPECT_EQ(TrimSpaces("   "), "");
  // Trim also takes off control characters: tab, line ends, and bytes such as 0x01.
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_EQ(Trim("\x01\x02"), "");
}

TEST(StrToInt, ReadsWhatValReads) {
  // Leading blanks, a sign and hexadecimal after $ are accepted. Hexadecimal digits fill the 32
  // bits, so $FFFFFFFF (4294967295) reads as -1 and $80000000 as INT32_MIN, whereas the same size
  // in decimal, 2147483648, is out of range.
  const IntegerCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"   12", 12},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"$7FFFFFFF", INT32_MAX},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    int32_t value = 0;
    EXPECT_TRUE(TryStrToInt(c.text, value));
  }
}

TEST(StrToInt, RefusesEverythingElseWithTheFrenchMessage) {
  // Blanks may lead but not follow, and a leading tab does not count as a blank. $100000000 has
  // nine digits and needs 33 bits.
  for (const char* text : {"", " ", "-", "+", "12 ", "1e5", "2147483648", "-2147483649", "$",
                           "$100000000", "0x1F", "12a", "- 1", "1.5", "1,5", "\t1", "$G"}) {
    // The message quotes the text as it was given, blanks included. It is in the ANSI page, so the
    // expected text is converted as well.
    EXPECT_EQ(ConvertErrorOf([&] { StrToInt(text); }),
              AnsiText(std::string("'") + text + "' n'est pas une valeur entière correcte"));
    // A refused text must leave the caller's variable as it was, which the 99 shows.
    int32_t value = 99;
    EXPECT_FALSE(TryStrToInt(text, value));
    EXPECT_EQ(value, 99);
  }
}

TEST(StrToInt64, CoversSixtyFourBits) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  // The magnitude of this value does not fit a positive int64_t, so reading the digits first and
  // negating them afterwards would overflow.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_EQ(ConvertErrorOf([] { StrToInt64("9223372036854775808"); }),
            AnsiText("'9223372036854775808' n'est pas une valeur entière correcte"));
  int64_t value = 0;
  // 17 hexadecimal digits, one bit more than 64.
  EXPECT_FALSE(TryStrToInt64("$10000000000000000", value));
}

// ---- floats ------------------------------------------------------------------

struct FloatCase {
  char separator;
  const char* text;
  double value;
};

TEST_F(SysUtilsTest, StrToFloatUsesTheDecimalSeparatorOfTheSettings) {
  // Blanks around the number are accepted, and digits on one side of the separator are enough. A
  // number too small for a double becomes 0, whereas one too large is refused in the next test.
  // The values are exact in binary, so plain equality will do.
  const FloatCase cases[] = {
      {',', "3,5", 3.5}, {',', " -1,25e2 ", -125}, {',', "1e3", 1000}, {',', ",5", 0.5},
      {',', "5,", 5},    {',', "+2,5E-1", 0.25},   {',', "0", 0},      {',', "1e-400", 0},
      {'.', "3.5", 3.5}, {'.', "-0.125", -0.125},
  };
  for (const FloatCase& c : cases) {
    // The separator is set for each case and must be taken from the settings at each call, not
    // remembered.
    Formats().decimal_separator = c.separator;
    EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  }
}

TEST_F(SysUtilsTest, StrToFloatRefusesOtherTexts) {
  // The settings' separator is the only one accepted: "3.5" fails with a comma set and "3,5" with
  // a dot. A lone separator has no digits, and an exponent needs digits both before and after its
  // E.
  const FloatCase cases[] = {
      {',', "3.5", 0},   {',', "", 0},      {',', "e5", 0},  {',', "1e", 0},
      {',', "1,2,3", 0}, {',', "1e400", 0}, {',', "abc", 0}, {',', ",", 0},
      {',', "1 000", 0}, {'.', "3,5", 0},   {',', "--1", 0}, {',', "1e+", 0},
  };
  for (const FloatCase& c : cases) {
    Formats().decimal_separator = c.separator;
    EXPECT_EQ(ConvertErrorOf([&] { StrToFloat(c.text); }),
              std::string("'") + c.text + "' n'est pas une valeur en virgule flottante correcte");
    double value = 7;
    EXPECT_FALSE(TryStrToFloat(c.text, value));
    EXPECT_EQ(value, 7);
  }
}

// precision counts significant digits over the whole number, decimals the digits after the
// separator.
struct FixedCase {
  double value;
  int precision;
  int decimals;
  const char* text;
};

TEST_F(SysUtilsTest, FloatToStrFixed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The value is rounded from its exact binary form, so 0.125 is a true tie and gives 0,13, while
  // 2.675 and 1.005 lie just below their ties. Precision applies first: 123.456 to four digits is
  // 123.5, then filled out to 123,50. Where the whole part needs more digits than the precision,
  // the exponent form is used: 999.6 to three digits rounds to 1000, which has four, so the result
  // is 1E3.
  const FixedCase cases[] = {
      {3.5, 6, 2, "3,50"},
      {42, 5, 0, "42"},
      {-7, 5, 0, "-7"},
      {123.456, 18, 2, "123,46"},
      {3.14159, 18, 2, "3,14"},
      {2.5, 18, 0, "3"},  // ties go away from zero
      {-2.5, 18, 0, "-3"},
      {0.5, 18, 0, "1"},
      {0.125, 18, 2, "0,13"},
      {2.675, 18, 2, "2,67"},  // the double lies below 2.675
      {1.005, 18, 2, "1,00"},
      {0, 18, 2, "0,00"},
      {-0.0, 18, 0, "0"},
      {-0.001, 18, 2, "0,00"},  // no minus sign on a zero
      {0.006, 18, 2, "0,01"},
      {123.456, 4, 2, "123,50"},  // four significant digits, then zeros
      {0.000123, 2, 10, "0,0001200000"},
      {0.1, 18, 18, "0,100000000000000006"},
      {123456, 5, 0, "1,2346E5"},  // more whole digits than the precision
      {1e20, 18, 2, "1E20"},
      {-1.5e20, 18, 0, "-1,5E20"},
      {999.6, 3, 0, "1E3"},
      {25, 1, 0, "3E1"},
      {1234.5, 30, 40, "1234,500000000000000000"},  // taken as 18 and 18
      {nan, 18, 2, "NAN"},
      {infinity, 18, 2, "INF"},
      {-infinity, 18, 2, "-INF"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(FloatToStrFixed(c.value, c.precision, c.decimals), c.text)
        << c.value << " " << c.precision << " " << c.decimals;
  }
  // Output follows the settings' separator just as reading does.
  Formats().decimal_separator = '.';
  EXPECT_EQ(FloatToStrFixed(3.5, 6, 2), "3.50");
}

// ---- calendar ----------------------------------------------------------------

struct DateCase {
  // value counts days from 30 December 1899, negative before it.
  int year, month, day;
  double value;
};

TEST(Calendar, DatesRoundTrip) {
  // 28 February 1900 is day 60 and 1 March is day 61, because 1900 is no leap year, while 2000 and
  // 1600 are. The years 1 and 9999 give the two ends of the range, -693593 and 2958465.
  const DateCase cases[] = {
      {1899, 12, 30, 0},    {1899, 12, 29, -1},      {1899, 12, 31, 1},    {1900, 1, 1, 2},
      {1900, 2, 28, 60},    {1900, 3, 1, 61},        {2000, 2, 29, 36585}, {2010, 3, 15, 40252},
      {2024, 2, 29, 45351}, {1600, 2, 29, -109512},  {1, 1, 1, -693593},   {1, 12, 31, -693229},
      {4, 2, 29, -692439},  {9999, 12, 31, 2958465}, {1970, 1, 1, 25569},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.value) << c.year << "-" << c.month;
    int year = 0, month = 0, day = 0;
    DecodeDate(c.value, year, month, day);
    EXPECT_EQ(year, c.year) << c.value;
    EXPECT_EQ(month, c.month) << c.value;
    EXPECT_EQ(day, c.day) << c.value;
  }
}

TEST(Calendar, InvalidDatesAreRefused) {
  // 1900 and 2100 divide by 100 but not by 400, so they have no 29 February. Year 0 and year 10000
  // lie just outside the range.
  const DateCase cases[] = {
      {1900, 2, 29, 0}, {2023, 2, 29, 0}, {2100, 2, 29, 0}, {0, 1, 1, 0},    {10000, 1, 1, 0},
      {2010, 13, 1, 0}, {2010, 0, 1, 0},  {2010, 4, 31, 0}, {2010, 1, 0, 0}, {-5, 1, 1, 0},
  };
  for (const DateCase& c : cases) {
    // The 123 shows that a refused date leaves the output untouched.
    TDateTime value = 123;
    EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, value));
    EXPECT_EQ(value, 123);
    EXPECT_EQ(ConvertErrorOf([&] { EncodeDate(c.year, c.month, c.day); }),
              "Argument de date incorrect");
  }
}

struct TimeCase {
  double value;
  int year, month, day, hour, minute, second, millisecond;
};

TEST(Calendar, TimesAndNegativeValues) {
  // The date is the truncated value and the time the size of the fraction, so -1.25 is day -1 at
  // 0.25 of a day: 29 December at 06:00. Times are rounded to the millisecond, and 1 - 1e-10 is
  // under 9 microseconds short of midnight, so the date must move on along with the time. For
  // -693593.999, 0.999 of 86400 seconds is 86313.6, or 23:58:33.600, still on the first day of the
  // calendar.
  const TimeCase cases[] = {
      {0.5, 1899, 12, 30, 12, 0, 0, 0},
      {-0.5, 1899, 12, 30, 12, 0, 0, 0},  // the date part is the truncation
      {-1.25, 1899, 12, 29, 6, 0, 0, 0},  // the time is the fraction's magnitude
      {40252.75, 2010, 3, 15, 18, 0, 0, 0},
      {40252 + (8 * 3600 + 15 * 60 + 9.123) / 86400, 2010, 3, 15, 8, 15, 9, 123},
      {1 - 1e-10, 1899, 12, 31, 0, 0, 0, 0},  // rounds up to the next midnight
      {-693593.999, 1, 1, 1, 23, 58, 33, 600},
      {-693592.001, 1, 1, 2, 0, 1, 26, 400},
  };
  for (const TimeCase& c : cases) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDate(c.value, year, month, day);
    DecodeTime(c.value, hour, minute, second, millisecond);
    EXPECT_EQ(year, c.year) << c.value;
    EXPECT_EQ(month, c.month) << c.value;
    EXPECT_EQ(day, c.day) << c.value;
    EXPECT_EQ(hour, c.hour) << c.value;
    EXPECT_EQ(minute, c.minute) << c.value;
    EXPECT_EQ(second, c.second) << c.value;
    EXPECT_EQ(millisecond, c.millisecond) << c.value;
  }
}

TEST(Calendar, ValuesOutsideTheCalendarDecodeAsZero) {
  // The first two finite bounds are one day beyond each end of the calendar. NaN compares false
  // with everything, so a test of the form "below the minimum or above the maximum" would let it
  // through.
  for (const double value :
       {-693594.0, -1e300, 2958466.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity()}) {
    // All start at 1, so a part that is not written would show up in the sum.
    int year = 1, month = 1, day = 1, hour = 1, minute = 1, second = 1, millisecond = 1;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, millisecond);
    EXPECT_EQ(year + month + day + hour + minute + second + millisecond, 0) << value;
  }
}

TEST(Calendar, EncodeTime) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0);
  // The last millisecond of a day: 86399999 of 86400000.
  EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000);
  for (const int bad : {0, 1, 2, 3}) {
    int parts[4] = {0, 0, 0, 0};
    // Puts just one part at its first invalid value: hour 24, minute or second 60, millisecond
    // 1000.
    parts[bad] = bad == 0 ? 24 : bad == 3 ? 1000 : 60;
    EXPECT_EQ(ConvertErrorOf([&] { EncodeTime(parts[0], parts[1], parts[2], parts[3]); }),
              "Argument d'heure incorrect");
    TDateTime value = 0;
    // The hour becomes -1, or -25 when it was the bad part, so negative hours are covered too.
    EXPECT_FALSE(TryEncodeTime(-parts[0] - 1, parts[1], parts[2], parts[3], value));
  }
}

// ---- FormatDateTime ----------------------------------------------------------------

struct FormatCase {
  const char* format;
  const char* text;
};

TEST_F(SysUtilsTest, FormatDateTimeTokens) {
  // Month 3, day 5, hour 8, minute 7, second 9 and millisecond 45 all differ, so a token that
  // reads the wrong part cannot pass unnoticed.
  const TDateTime value = EncodeDate(2010, 3, 5) + EncodeTime(8, 7, 9, 45);
  // Letter case does not matter, and nn is minutes wherever it stands. In "mm hh mm" the first mm
  // is the month, 03, and the second follows the hour and gives 07. For "ddd", dd gives 05 and the
  // d left over gives 5. A quote that is never closed runs to the end of the format.
  const FormatCase cases[] = {
      {"yyyy-mm-dd", "2010-03-05"},
      {"YYYYMMDD", "20100305"},
      {"yy", "10"},
      {"y", "10"},
      {"yyy", "2010"},
      {"d/m/yyyy", "5/3/2010"},
      {"dd/MM/yyyy", "05/03/2010"},
      {"hh:nn:ss", "08:07:09"},
      {"h:n:s", "8:7:9"},
      {"HH:mm:ss", "08:07:09"},  // mm right after an hour token: minutes
      {"hh mm", "08 07"},
      {"mm hh mm", "03 08 07"},
      {"zzz", "045"},
      {"z", "45"},
      {"ddd", "055"},  // no day names: the run repeats the tokens
      {"'yyyy' yyyy", "yyyy 2010"},
      {"\"dd\"-dd", "dd-05"},
      {"'open", "open"},
      {"h:nn AMPM", "8:07 AM"},
      {"hh:nn ampm", "08:07 AM"},
      {"at x", "at x"},
      {"", ""},
  };
  for (const FormatCase& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, value), c.text) << c.format;
  // AMPM puts the hour on the twelve-hour clock, even though the token comes after the h: 20
  // becomes 8, and both 0 and 12 are shown as 12.
  EXPECT_EQ(FormatDateTime("h:nn AMPM", EncodeTime(20, 0, 0, 0)), "8:00 PM");
  EXPECT_EQ(FormatDateTime("h AMPM", EncodeTime(0, 30, 0, 0)), "12 AM");
  EXPECT_EQ(FormatDateTime("h AMPM", EncodeTime(12, 30, 0, 0)), "12 PM");
  EXPECT_EQ(FormatDateTime("yyyymmdd", 0), "18991230");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", EncodeDate(1, 1, 1)), "01/01/0001");
  // In a format, '/' and ':' mean the settings' separators; the '-' in "yyyy-mm-dd" above is
  // copied as it is.
  Formats().date_separator = '.';
  Formats().time_separator = '-';
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", value), "05.03.2010 08-07");
}

TEST_F(SysUtilsTest, FormatDateTimeCopiesTwoByteCharacters) {
  // Read byte by byte, the N would be a minute token and the character would be torn apart.
  SetAnsiCodePage(932);
  // 年 is 0x94 0x4E: its second byte is the letter N.
  EXPECT_EQ(FormatDateTime("yyyy\x94N", EncodeDate(2010, 3, 5)), "2010\x94N");
}

// ---- dates and times as text --------------------------------------------------------

TEST_F(SysUtilsTest, DateAndTimeToText) {
  const TDateTime value = EncodeDate(2010, 3, 12) + EncodeTime(8, 15, 0, 0);
  EXPECT_EQ(DateToStr(value), "12/03/2010");
  EXPECT_EQ(TimeToStr(value), "08:15:00");
  // The format still says dd/MM/yyyy; only the separator changes, and the text follows.
  Formats().date_separator = '-';
  EXPECT_EQ(DateToStr(value), "12-03-2010");
}

struct ParseDateCase {
  const char* format;
  char separator;
  const char* text;
  int year, month, day;
};

TEST_F(SysUtilsTest, StrToDateReadsTheShortDateFormatsOrder) {
  // The order of d, M and y in the format decides which number is which, so "3/15/2010" reads as
  // 15 March under M/d/yyyy. The text must use the settings' separator, whatever the format shows.
  // Blanks around the numbers are skipped, and the last but one format allows a separator at the
  // end.
  const ParseDateCase cases[] = {
      {"dd/MM/yyyy", '/', "15/03/2010", 2010, 3, 15},
      {"dd/MM/yyyy", '/', " 5 / 3 / 2010 ", 2010, 3, 5},
      {"dd/MM/yyyy", '/', "29/02/2024", 2024, 2, 29},
      {"dd/MM/yyyy", '/', "01/01/0001", 1, 1, 1},
      {"M/d/yyyy", '/', "3/15/2010", 2010, 3, 15},
      {"yyyy/MM/dd", '-', "2010-03-15", 2010, 3, 15},
      {"yyyy/ MM/ dd/", '.', "2010. 03. 15.", 2010, 3, 15},
      {"dd/MM/yyyy", '.', "15.03.2010", 2010, 3, 15},
  };
  for (const ParseDateCase& c : cases) {
    Formats().short_date_format = c.format;
    Formats().date_separator = c.separator;
    EXPECT_EQ(StrToDate(c.text), EncodeDate(c.year, c.month, c.day)) << c.text;
  }
}

TEST_F(SysUtilsTest, StrToDateShortYearsAndMissingYears) {
  // Read from the clock because the meaning of short years moves with it; fixed expectations would
  // go stale.
  const int current = GetLocalTime().year;
  for (const int two_digits : {0, 10, 49, 50, 99}) {
    // A short year falls between 50 years back and 49 years ahead. If the current year were 2030,
    // 50 would give 2050, while 99 would first give 2099, which is not below 2080, and so become
    // 1999.
    int expected = current / 100 * 100 + two_digits;
    if (expected < current - 50) expected += 100;
    if (expected >= current + 50) expected -= 100;
    // to_string adds no zero, so the year 0 is tried as a single digit.
    const std::string text = "15/03/" + std::to_string(two_digits);
    EXPECT_EQ(StrToDate(text), EncodeDate(expected, 3, 15)) << text;
  }
  EXPECT_EQ(StrToDate("15/03"), EncodeDate(current, 3, 15));
  EXPECT_EQ(StrToDate("15/03/0010"), EncodeDate(10, 3, 15));  // four digits are as written
}

TEST_F(SysUtilsTest, StrToDateRefusesOtherTexts) {
  // The year may be left out but not the month, so "15" is refused. An empty number between
  // separators, a fourth number and anything left over after the date are refused too.
  for (const char* text : {"", "15", "32/01/2010", "15-03-2010", "15/03/2010x", "29/02/2023",
                           "a/b/c", "15//2010", "15/03/2010/1", "1234567890/1/1", "  /  /    "}) {
    EXPECT_EQ(ConvertErrorOf([&] { StrToDate(text); }),
              std::string("'") + text + "' n'est pas une date correcte");
  }
}

struct ParseTimeCase {
  const char* text;
  int hour, minute, second, millisecond;
};

TEST_F(SysUtilsTest, StrToTimeReadsHoursMinutesSeconds) {
  // Minutes and seconds left out count as 0. The digits after the decimal separator are a number
  // of milliseconds and not a fraction, so "09,5" is 9 seconds and 5 milliseconds. AM or PM may
  // stand before or after the time; 12 am is hour 0 and 12 PM stays 12.
  const ParseTimeCase cases[] = {
      {"08:07:09", 8, 7, 9, 0},          {"8:07", 8, 7, 0, 0},       {"14", 14, 0, 0, 0},
      {" 23 : 59 : 59 ", 23, 59, 59, 0}, {"8:07:09,5", 8, 7, 9, 5},  {"2:05:09 PM", 14, 5, 9, 0},
      {"12:00 am", 0, 0, 0, 0},          {"12:30 PM", 12, 30, 0, 0}, {"PM 2:05", 14, 5, 0, 0},
  };
  for (const ParseTimeCase& c : cases) {
    EXPECT_EQ(StrToTime(c.text), EncodeTime(c.hour, c.minute, c.second, c.millisecond)) << c.text;
  }
}

TEST_F(SysUtilsTest, StrToTimeRefusesOtherTexts) {
  // With AM or PM the hour must be 1 to 12, so both 13 and 0 are refused. Milliseconds are
  // accepted only after seconds, and up to 999. A separator must be followed by a number.
  for (const char* text : {"", "24:00", "12:60", "12:00:60", "13:00 PM", "0:10 AM", "8:", "8:07x",
                           "8,5", "AM", "8:07:09,1000", "8.07"}) {
    EXPECT_EQ(ConvertErrorOf([&] { StrToTime(text); }),
              std::string("'") + text + "' n'est pas une heure correcte");
  }
}

// ---- settings from a locale ---------------------------------------------------------

struct SettingsCase {
  const char* posix;
  const char* date_format;
  char date_separator;
  const char* time_format;
  char time_separator;
  char decimal_separator;
  char thousand_separator;
};

TEST_F(SysUtilsTest, SettingsFollowTheLocaleWithFourDigitYears) {
  // C, POSIX, an empty name and an unknown locale all give the French settings. Formats keep '/'
  // and ':' even where the locale writes something else, as with the Finnish "H:mm:ss" and its
  // '.'; the separator is put in when a value is formatted. The Finnish thousands separator is a
  // no-break space, 0xA0 in the page that SetUp pins.
  const SettingsCase cases[] = {
      {"C", "dd/MM/yyyy", '/', "HH:mm:ss", ':', ',', ' '},
      {"POSIX", "dd/MM/yyyy", '/', "HH:mm:ss", ':', ',', ' '},
      {"", "dd/MM/yyyy", '/', "HH:mm:ss", ':', ',', ' '},
      {"xx_YY.UTF-8", "dd/MM/yyyy", '/', "HH:mm:ss", ':', ',', ' '},
      {"fr_FR.UTF-8", "dd/MM/yyyy", '/', "HH:mm:ss", ':', ',', ' '},
      {"de_DE.UTF-8", "dd/MM/yyyy", '.', "HH:mm:ss", ':', ',', '.'},
      {"en_US.UTF-8", "M/d/yyyy", '/', "h:mm:ss AMPM", ':', '.', ','},
      {"en_GB.UTF-8", "dd/MM/yyyy", '/', "HH:mm:ss", ':', '.', ','},
      {"fi_FI.UTF-8", "d/M/yyyy", '.', "H:mm:ss", '.', ',', '\xA0'},
  };
  for (const SettingsCase& c : cases) {
    const FormatSettings settings = FormatSettingsForPosixLocale(c.posix);
    EXPECT_EQ(settings.short_date_format, c.date_format) << c.posix;
    EXPECT_EQ(settings.date_separator, c.date_separator) << c.posix;
    EXPECT_EQ(settings.long_time_format, c.time_format) << c.posix;
    EXPECT_EQ(settings.time_separator, c.time_separator) << c.posix;
    EXPECT_EQ(settings.decimal_separator, c.decimal_separator) << c.posix;
    EXPECT_EQ(settings.thousand_separator, c.thousand_separator) << c.posix;
  }
}

TEST_F(SysUtilsTest, DatesAndTimesRoundTripInEveryLocalesSettings) {
  const TDateTime date = EncodeDate(2010, 3, 15);
  // An afternoon hour, so that a locale on the twelve-hour clock must write its PM marker and read
  // it back to pass.
  const TDateTime time = EncodeTime(14, 5, 9, 0);
  for (const char* posix : {"fr_FR", "de_DE", "en_US", "en_GB", "fi_FI", "ko_KR", "hu_HU", "ja_JP",
                            "zh_CN", "bg_BG", "nl_NL", "ar_EG"}) {
    // DateToStr, TimeToStr and the parsers work from the shared settings, so these are replaced
    // for each locale; TearDown puts the old ones back.
    Formats() = FormatSettingsForPosixLocale(posix);
    const std::string date_text = DateToStr(date);
    const std::string time_text = TimeToStr(time);
    // Checked apart from the round trip, because a two-digit year could be read back as 2010 as
    // well and hide the loss.
    EXPECT_NE(date_text.find("2010"), std::string::npos) << posix << " " << date_text;
    TDateTime parsed = 0;
    EXPECT_TRUE(TryStrToDate(date_text, parsed)) << posix << " " << date_text;
    EXPECT_EQ(parsed, date) << posix << " " << date_text;
    EXPECT_TRUE(TryStrToTime(time_text, parsed)) << posix << " " << time_text;
    EXPECT_EQ(parsed, time) << posix << " " << time_text;
  }
}

}  // namespace
}  // namespace platform
