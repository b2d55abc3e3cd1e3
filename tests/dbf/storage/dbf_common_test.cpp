// The shared helpers: number texts, byte order, time stamps, code pages, paths.

#include "dbf/storage/dbf_common.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "common/french_platform.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace dbf {
namespace {

// Registering at namespace scope happens during static initialization, so the environment is in
// place before the first test starts. googletest takes ownership of the object and deletes it, so
// nothing here may free it; the variable exists only to make the call happen.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// --- numbers as text ---

struct TextCase {
  // Wide enough for both tables; the 32-bit test narrows it back with a cast, which loses nothing
  // because kIntCases holds only 32-bit values.
  int64_t value;
  int width;
  char pad;
  const char* text;
};

// Every case fits 32 bits, so both IntToDbfText and Int64ToDbfText must give it.
const TextCase kIntCases[] = {
    {42, 5, ' ', "   42"},
    {-42, 5, ' ', "  -42"},
    {-42, 5, '0', "-0042"},
    {7, 10, '0', "0000000007"},
    {12345, 3, ' ', "345"},
    {0, 4, ' ', "   0"},
    {0, 1, '0', "0"},
    {-123, 3, ' ', "-23"},
    {-123, 3, '0', "123"},
    {-5, 1, ' ', "-"},
    {-5, 1, '0', "5"},
    {-5, 2, '0', "-5"},
    {-123, 4, '*', "-123"},
    {INT_MIN, 11, ' ', "-2147483648"},
    {INT_MIN, 10, ' ', "-147483648"},
    {INT_MIN, 12, '0', "-02147483648"},
    {INT_MAX, 10, ' ', "2147483647"},
    {INT_MAX, 12, '0', "002147483647"},
    {42, 0, ' ', ""},
    {42, -3, ' ', ""},
};

// Values for the 64-bit function alone. When the text is too long, the low digits are kept and the
// pad decides about the sign: with a space it replaces the leading digit, so INT64_MIN at width 19
// starts "-2233" instead of "-9223", while with '0' it is dropped, so -1234567890123 at width 6 is
// "890123".
const TextCase kInt64Cases[] = {
    {INT64_MIN, 20, ' ', "-9223372036854775808"}, {INT64_MIN, 22, '0', "-009223372036854775808"},
    {INT64_MIN, 19, ' ', "-223372036854775808"},  {INT64_MAX, 19, ' ', "9223372036854775807"},
    {1234567890123, 15, ' ', "  1234567890123"},  {-1234567890123, 6, '0', "890123"},
};

// Writes into a buffer of '#' and checks that nothing beyond width was touched.
template <typename Write>
std::string Written(int width, Write write) {
  // Must stay longer than the widest case, now 22, because the byte just after the field is read
  // as the guard.
  char buffer[40];
  std::memset(buffer, '#', sizeof buffer);
  write(buffer);
  // A zero or negative width makes the first byte the guard, so the function must then write
  // nothing at all.
  const size_t used = width > 0 ? static_cast<size_t>(width) : 0;
  EXPECT_EQ(buffer[used], '#') << "wrote beyond the width";
  // The length is passed explicitly because the field carries no terminator; a zero byte written
  // after it would trip the guard check above.
  return std::string(buffer, used);
}

TEST(NumberText, IntToDbfText) {
  for (const TextCase& c : kIntCases) {
    EXPECT_EQ(
        Written(c.width,
                [&](char* d) { IntToDbfText(static_cast<int32_t>(c.value), c.width, d, c.pad); }),
        c.text)
        << c.value << " width " << c.width << " pad '" << c.pad << "'";
  }
}

TEST(NumberText, Int64ToDbfText) {
  auto check = [](const TextCase& c) {
    EXPECT_EQ(Written(c.width, [&](char* d) { Int64ToDbfText(c.width, d, c.pad, c.value); }),
              c.text)
        << c.value << " width " << c.width << " pad '" << c.pad << "'";
  };
  // Running the 32-bit table here too keeps the two functions in agreement on padding, cutting and
  // sign.
  for (const TextCase& c : kIntCases)
    check(c);
  for (const TextCase& c : kInt64Cases)
    check(c);
}

// The digits come without a sign and the return value is their count; zero still gives one digit.
// The minimum values matter most: their magnitudes, 2147483648 and 9223372036854775808, do not fit
// the signed type they came from, so a plain negation would overflow.
TEST(NumberText, WriteDigitsGivesTheMagnitude) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {-42, "42"}, {INT_MAX, "2147483647"}, {INT_MIN, "2147483648"}};
  for (const auto& [value, digits] : cases) {
    // Zero-filled so that the string comparison finds an end whether or not the function writes a
    // terminator.
    char buffer[24] = {};
    EXPECT_EQ(WriteDigits(static_cast<int32_t>(value), buffer), static_cast<int>(strlen(digits)));
    EXPECT_STREQ(buffer, digits);
    char buffer64[24] = {};
    EXPECT_EQ(WriteDigits64(value, buffer64), static_cast<int>(strlen(digits)));
    EXPECT_STREQ(buffer64, digits);
  }
  const std::pair<int64_t, const char*> cases64[] = {{INT64_MAX, "9223372036854775807"},
                                                     {INT64_MIN, "9223372036854775808"}};
  for (const auto& [value, digits] : cases64) {
    char buffer[24] = {};
    EXPECT_EQ(WriteDigits64(value, buffer), 19);
    EXPECT_STREQ(buffer, digits);
  }
}

// --- byte order ---

TEST(ByteOrder, Swaps) {
  EXPECT_EQ(SwapWord(0x1234), 0x3412);
  EXPECT_EQ(SwapInt32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapInt32(0x80000001u), 0x01000080u);

  const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t destination[8] = {};
  SwapInt64(source, destination);
  EXPECT_EQ(std::memcmp(destination, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
  // Source and destination are the same here, so a swap that overwrote a byte before reading it
  // would fail. Swapping a second time must bring back the original order.
  SwapInt64(destination, destination);  // in place
  EXPECT_EQ(std::memcmp(destination, source, 8), 0);
}

TEST(ByteOrder, LittleEndianHelpers) {
  // The spare first byte pushes the word to offset 1 and the integer to offset 3, both odd, and
  // must itself stay zero.
  uint8_t bytes[7] = {};
  PutWordLE(bytes + 1, 0xA1B2);  // unaligned
  PutInt32LE(bytes + 3, 0xC1D2E3F4u);
  EXPECT_EQ(std::memcmp(bytes, "\x00\xB2\xA1\xF4\xE3\xD2\xC1", 7), 0);
  EXPECT_EQ(GetWordLE(bytes + 1), 0xA1B2);
  EXPECT_EQ(GetInt32LE(bytes + 3), 0xC1D2E3F4u);
}

TEST(ByteOrder, BigEndianAndFlippedHelpers) {
  // One spare byte, then 2 + 4 + 8 bytes at the odd offsets 1, 3 and 7.
  uint8_t bytes[15] = {};
  PutWordBE(bytes + 1, 0xA1B2);  // unaligned
  PutInt32BE(bytes + 3, 0xC1D2E3F4u);
  PutInt64BE(bytes + 7, 0x0102030405060708u);
  EXPECT_EQ(std::memcmp(bytes, "\x00\xA1\xB2\xC1\xD2\xE3\xF4\x01\x02\x03\x04\x05\x06\x07\x08", 15),
            0);
  EXPECT_EQ(GetWordBE(bytes + 1), 0xA1B2);
  EXPECT_EQ(GetInt32BE(bytes + 3), 0xC1D2E3F4u);
  EXPECT_EQ(GetInt64BE(bytes + 7), 0x0102030405060708u);
  PutInt64LE(bytes + 7, 0x0102030405060708u);
  EXPECT_EQ(std::memcmp(bytes + 7, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
  EXPECT_EQ(GetInt64LE(bytes + 7), 0x0102030405060708u);
  // Flipped integers sort bytewise as the numbers do.
  const int32_t values[] = {INT32_MIN, -2, -1, 0, 1, 1000, INT32_MAX};
  // Holds the encoding of the preceding value, so values must stay in ascending order. Plain
  // big-endian would fail between -1 and 0, since FF FF FF FF compares above 00 00 00 00.
  uint8_t previous[4] = {};
  for (size_t i = 0; i < std::size(values); ++i) {
    uint8_t flipped[4];
    PutFlippedInt32BE(flipped, values[i]);
    EXPECT_EQ(GetFlippedInt32BE(flipped), values[i]);
    if (i > 0) {
      EXPECT_LT(std::memcmp(previous, flipped, 4), 0) << values[i];
    }
    std::memcpy(previous, flipped, 4);
  }
}

// --- time stamps ---

constexpr double kDay = 86400000.0;
// A stamp counts milliseconds with 1 January 0001 as day 1, so this is 693594 * 86400000 =
// 59926521600000.
constexpr double kZero = 693594.0 * kDay;  // 30 December 1899 at midnight

// For negative dates the whole part counts days backwards but the fraction still runs forward
// within the day: -1.25 is one day back plus a quarter day, not one and a quarter days back.
TEST(TimeStamp, FromDateTime) {
  const std::pair<double, double> cases[] = {
      {0.0, 59926521600000.0},
      {1.0, kZero + kDay},
      {0.5, kZero + kDay / 2},
      {45000.75, kZero + 45000 * kDay + 0.75 * kDay},
      {-1.25, kZero - kDay + kDay / 4},  // 29 December 1899, 06:00
      {-693593.0, kDay},                 // 1 January 0001
      {1.0 / kDay * 0.4, kZero},         // rounds to the millisecond
  };
  for (const auto& [date_time, stamp] : cases) {
    // Exact comparison of doubles works because the stamps are whole milliseconds, far below 2^53.
    EXPECT_EQ(DateTimeToBdeTimeStamp(date_time), stamp) << date_time;
  }
}

// The reverse direction, with the same rule for negative dates. Half milliseconds show the
// rounding: 0.5 goes down to 0 and 1.5 up to 2. The last case has a day count too large for a
// 32-bit integer.
TEST(TimeStamp, ToDateTime) {
  const std::pair<double, double> cases[] = {
      {59926521600000.0, 0.0},
      {kZero + kDay / 2, 0.5},
      {kZero - kDay + kDay / 4, -1.25},
      {kDay, -693593.0},
      {kZero + 0.5, 0.0},  // ties go to the even millisecond
      {kZero + 1.5, 2 / kDay},
      {4294967296.0 * kDay, 4294967296.0 - 693594.0},  // beyond 2^32 days still converts
  };
  for (const auto& [stamp, date_time] : cases) {
    EXPECT_EQ(BdeTimeStampToDateTime(stamp), date_time) << stamp;
  }
}

TEST(TimeStamp, RoundTrips) {
  // The fractions are multiples of 1/8 day, which are exact in binary and whole in milliseconds
  // (0.125 day is 10800000), so the trip back must give the identical double.
  const double values[] = {0.0, 1.5, 45000.75, 2958465.5, -1.25, -36522.125, -693593.0};
  for (double value : values) {
    EXPECT_EQ(BdeTimeStampToDateTime(DateTimeToBdeTimeStamp(value)), value) << value;
  }
}

// The smallest stamp accepted is kDay, and one millisecond less throws. NaN and positive infinity
// need their own handling: neither is less than kDay, so a lone lower-bound comparison would let
// them through.
TEST(TimeStamp, CountsBelowDayOneAreConversionErrors) {
  const double cases[] = {0.0,
                          kDay - 1,
                          -1.0,
                          -kZero,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double stamp : cases) {
    EXPECT_THROW(BdeTimeStampToDateTime(stamp), platform::EConvertError) << stamp;
  }
}

// --- code pages ---

class CodePageTest : public ::testing::Test {
 protected:
  // The code pages are settings shared by the whole process, and a test below changes one. Saving
  // them here and restoring them in TearDown, which also runs after a failed assertion, keeps the
  // tests independent of their order.
  void SetUp() override {
    saved_ansi_ = platform::AnsiCodePage();
    saved_oem_ = platform::OemCodePage();
  }
  void TearDown() override {
    platform::SetAnsiCodePage(saved_ansi_);
    platform::SetOemCodePage(saved_oem_);
  }

  // Converts text into a buffer of `room` bytes followed by '#' guards.
  static std::string Convert(int from, int to, const std::string& text, int room,
                             int* result = nullptr) {
    std::string buffer(static_cast<size_t>(room) + 8, '#');
    // The one count serves as both source length and destination limit, so text must hold at least
    // `room` bytes.
    const int n = ConvertCodePage(from, to, text.c_str(), room, buffer.data());
    if (result != nullptr) *result = n;
    EXPECT_EQ(buffer.substr(static_cast<size_t>(room)), std::string(8, '#'))
        << "wrote beyond the destination";
    // Returns the whole room rather than the first n bytes, so that zeroed or untouched places
    // show up in the comparison.
    return buffer.substr(0, static_cast<size_t>(room));
  }

 private:
  int saved_ansi_ = 0;
  int saved_oem_ = 0;
};

// "éàçè", then "ÉÀ" in 1252 and 850.
const std::string kAnsiText = "\xE9\xE0\xE7\xE8\xC9\xC0";
// The same six letters in the same order as kAnsiText, one byte each in both pages, so lengths
// never change between them.
const std::string kOemText = "\x82\x85\x87\x8A\x90\xB7";

TEST_F(CodePageTest, BetweenAnsiAndOem) {
  int result = 0;
  EXPECT_EQ(Convert(1252, 850, kAnsiText, 6, &result), kOemText);
  EXPECT_EQ(result, 6);
  EXPECT_EQ(Convert(850, 1252, kOemText, 6), kAnsiText);
}

TEST_F(CodePageTest, EqualPagesCopy) {
  EXPECT_EQ(Convert(1257, 1257, "\xFF\x01z", 3), "\xFF\x01z");
  std::string in_place = kAnsiText;
  // With equal pages the source may also be the destination.
  EXPECT_EQ(ConvertCodePage(1252, 1252, in_place.data(), 6, in_place.data()), 6);
  EXPECT_EQ(in_place, kAnsiText);
}

TEST_F(CodePageTest, LengthMinusOneStopsAtTheZeroByte) {
  std::string destination(8, '#');
  // Called directly because Convert sizes its buffer from the count and cannot take -1. The
  // result, 3, leaves out the terminator, and the '#' at index 3 shows that none is written.
  EXPECT_EQ(ConvertCodePage(1252, 850, "\xE9t\xE9", -1, destination.data()), 3);
  EXPECT_EQ(destination, "\x82t\x82#####");
}

// The length of 5000 would expose an intermediate buffer of fixed size that cut or split the text.
TEST_F(CodePageTest, OtherPagesGoThroughUtf16WholeAtAnyLength) {
  platform::SetOemCodePage(437);  // so that 1252 to 850 is no longer the system pair
  std::string text;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    text += kAnsiText.substr(0, 4) + "a";
    expected += kOemText.substr(0, 4) + "a";
  }
  // Stops the test on a mismatch, since the conversions below read 5000 bytes from these strings.
  ASSERT_EQ(text.size(), 5000u);
  int result = 0;
  EXPECT_EQ(Convert(1252, 850, text, 5000, &result), expected);
  EXPECT_EQ(result, 5000);
  EXPECT_EQ(Convert(850, 1252, expected, 5000), text);
}

TEST_F(CodePageTest, AShortDestinationCutsTheConvertedText) {
  // "×§°" is three bytes in 1252 and six in Shift-JIS; a two-byte character that
  // does not fit whole is left out and its place zeroed.
  int result = 0;
  // The first character takes 81 7E, leaving one byte; the next needs two, so that byte becomes
  // zero. The result is still 3, the full count, not the 2 bytes of text. The expected string
  // needs its explicit length because of the embedded zero.
  EXPECT_EQ(Convert(1252, 932, "\xD7\xA7\xB0", 3, &result), std::string("\x81\x7E\0", 3));
  EXPECT_EQ(result, 3);
  // Six bytes shrink to three characters, and only those three are compared.
  EXPECT_EQ(Convert(932, 1252, "\x81\x7E\x81\x98\x81\x8B", 6).substr(0, 3), "\xD7\xA7\xB0");
}

// Without a converter the bytes arrive unchanged and the result is the full count, not an error.
// An empty input gives 0 and writes nothing.
TEST_F(CodePageTest, AMissingConverterCopiesTheBytes) {
  int result = 0;
  EXPECT_EQ(Convert(620, 1252, "abc", 3, &result), "abc");
  EXPECT_EQ(result, 3);
  EXPECT_EQ(Convert(1252, 850, "", 0, &result), "");
  EXPECT_EQ(result, 0);
}

// --- paths ---

TEST(Paths, IsAbsolutePath) {
  // Both path styles count on any platform. A drive needs a letter, so "1:x" fails, and nothing
  // has to follow the colon. One leading slash is enough, but a backslash must be doubled.
  const std::pair<const char*, bool> cases[] = {
      {"c:data", true},  {"C:\\Tensimar", true},
      {"z:", true},      {"\\\\server\\share", true},
      {"\\x", false},    {"/usr/x", true},
      {"/", true},       {"data", false},
      {"data/x", false}, {"", false},
      {"c", false},      {"1:x", false},
      {"..\\x", false},
  };
  for (const auto& [path, absolute] : cases)
    EXPECT_EQ(IsAbsolutePath(path), absolute) << path;
}

// The path's own style picks the separator: a drive or a backslash gives '\\', a leading slash or
// no hint at all gives '/'. So "/odd\\" is a slash path whose final backslash is part of the name,
// and it still gets a '/'.
TEST(Paths, AppendBackslash) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\data", "C:\\data\\"},
      {"C:\\data\\", "C:\\data\\"},
      {"c:", "c:\\"},
      {"data\\sub", "data\\sub\\"},
      {"/usr/x", "/usr/x/"},
      {"/usr/x/", "/usr/x/"},
      {"data", "data/"},
      {"", "/"},
      {"/odd\\", "/odd\\/"},
  };
  for (const auto& [path, result] : cases)
    EXPECT_EQ(AppendBackslash(path), result) << path;
}

// Expected results for relative bases depend on where the tests are started, so they are built at
// run time.
std::string Cwd() {
  return std::filesystem::current_path().string();
}

TEST(Paths, ResolvePath) {
  const std::string cwd = Cwd();
  // The parent of the root is the root itself; the ".." case below checks for that so it does not
  // expect "//".
  const std::string parent = std::filesystem::current_path().parent_path().string();
  struct Case {
    std::string base, path, result;
  };
  // An absolute path ignores the base and keeps even its "." parts. Otherwise the parts are joined
  // in the base's style: "/opt/app/" with "../lib/./x" drops app, adds lib, skips the dot and
  // gives "/opt/lib/x/". Extra ".." parts stop at the root, which for a share is
  // "\\\\srv\\share\\". One leading backslash restarts at the base's root, and a relative base is
  // itself placed under the working directory.
  const Case cases[] = {
      {"", "c:data", "c:data\\"},  // absolute: as it stands
      {"/base", "\\\\server\\share", "\\\\server\\share\\"},
      {"", "/usr/./x", "/usr/./x/"},
      {"C:\\Tensimar\\", "data", "C:\\Tensimar\\data\\"},
      {"C:\\Tensimar", "..\\x\\.\\y", "C:\\x\\y\\"},
      {"C:\\a\\b", "\\x", "C:\\x\\"},
      {"C:\\", "..\\..", "C:\\"},
      {"\\\\srv\\share\\dir", "..\\..\\x", "\\\\srv\\share\\x\\"},
      {"/opt/app", "data", "/opt/app/data/"},
      {"/opt/app/", "../lib/./x", "/opt/lib/x/"},
      {"/opt/app", "sub\\x", "/opt/app/sub/x/"},
      {"/opt/app", "\\x", "/x/"},
      {"/", "../..", "/"},
      {"", "data", cwd + "/data/"},
      {"", "", cwd + "/"},
      {"", "..", parent == "/" ? "/" : parent + "/"},
      {"rel", "x", cwd + "/rel/x/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvePath(c.base, c.path), c.result) << "'" << c.base << "' + '" << c.path << "'";
  }
}

TEST(Paths, ResolveFileName) {
  struct Case {
    std::string base, name, result;
  };
  // The directory part resolves as in ResolvePath, but the name gets no trailing separator. In
  // "d:x.ndx" the directory is just "d:", which gains its backslash before the name is added.
  const Case cases[] = {
      {"C:\\Tensimar\\", "dates.ndx", "C:\\Tensimar\\dates.ndx"},
      {"C:\\Tensimar\\", "..\\dates.ndx", "C:\\dates.ndx"},
      {"C:\\Tensimar\\", "d:x.ndx", "d:\\x.ndx"},
      {"/opt/data", "idx/x.ndx", "/opt/data/idx/x.ndx"},
      {"/opt/data/", "/abs/x.ndx", "/abs/x.ndx"},
      {"", "x.ndx", Cwd() + "/x.ndx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveFileName(c.base, c.name), c.result)
        << "'" << c.base << "' + '" << c.name << "'";
  }
}

TEST(Paths, Extensions) {
  struct Case {
    std::string name, extension, changed;
  };
  // The extension runs from the last dot after the last separator, so the dot in "/da.ta/table"
  // does not count and the new extension is appended. A lone final dot does count as an extension
  // and is replaced. Letter case is kept.
  const Case cases[] = {
      {"/data/Tensimar.dbf", ".dbf", "/data/Tensimar.mdx"},
      {"/data/TABLE.DBF", ".DBF", "/data/TABLE.mdx"},
      {"/da.ta/table", "", "/da.ta/table.mdx"},
      {"C:\\da.ta\\table", "", "C:\\da.ta\\table.mdx"},
      {"archive.tar.gz", ".gz", "archive.tar.mdx"},
      {"name.", ".", "name.mdx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.name), c.extension) << c.name;
    // Both functions must agree on what an extension is, including the bare dot of "name.".
    EXPECT_EQ(HasFileExtension(c.name), !c.extension.empty()) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".mdx"), c.changed) << c.name;
  }
}

// --- search ---

TEST(Search, FindByte) {
  // Six bytes with a zero inside: the search is bounded by the count alone, so it must pass the
  // zero to reach 'z' and can also look for zero itself. Of the two 0x1A bytes the first, at index
  // 2, is reported.
  const char bytes[] = "ab\x1a\x1a\x00z";
  EXPECT_EQ(FindByte(bytes, 0x1A, 6), 2);
  EXPECT_EQ(FindByte(bytes, 'z', 6), 5);
  // A count of 5 covers indexes 0 to 4, so the 'z' at index 5 is out of reach.
  EXPECT_EQ(FindByte(bytes, 'z', 5), -1);
  EXPECT_EQ(FindByte(bytes, 0, 6), 4);
  EXPECT_EQ(FindByte(bytes, 'a', 0), -1);
  // A negative count behaves like an empty range; treated as unsigned it would become a huge
  // length.
  EXPECT_EQ(FindByte(bytes, 'a', -4), -1);
}

}  // namespace
}  // namespace dbf
