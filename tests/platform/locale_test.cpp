// Locales: the supported LCIDs, their code pages, the POSIX locale names, the
// collation of CompareStringA and the case mapping of ANSI text.
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace platform {
namespace {

// Pins the ANSI code page and the user's locale for a test.
class LocaleTest : public ::testing::Test {
 protected:
  // Both settings are shared by the whole process, so the old values are read before the new ones
  // are set.
  void SetUp() override {
    saved_ansi_ = AnsiCodePage();
    saved_lcid_ = UserDefaultLCID();
    SetAnsiCodePage(1252);
    SetUserDefaultLCID(0x040C);
  }
  // Runs after a failed assertion too, so a page such as 932 or 895 set inside a test does not
  // reach the next one.
  void TearDown() override {
    SetAnsiCodePage(saved_ansi_);
    SetUserDefaultLCID(saved_lcid_);
  }

 private:
  int saved_ansi_ = 0;
  uint32_t saved_lcid_ = 0;
};

// The results of Windows' CompareString. 0 is kept for failure, so a result must be compared with
// these constants and not used as a truth value.
constexpr int kLess = 1;
constexpr int kEqual = 2;
constexpr int kGreater = 3;

// Passes explicit lengths, so the -1 convention is not exercised here, and an empty string still
// arrives as a non-null pointer.
int Compare(uint32_t lcid, unsigned flags, const std::string& a, const std::string& b) {
  return CompareStringA(lcid, flags, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size()));
}

TEST(SystemLocales, ListTheLocalesIcuKnows) {
  const std::vector<uint32_t> locales = SystemLocales();
  EXPECT_TRUE(std::is_sorted(locales.begin(), locales.end()));
  // In a sorted list equal values are neighbours, so finding no equal pair means that there are no
  // duplicates. The binary searches below rely on the sorting checked above.
  EXPECT_EQ(std::adjacent_find(locales.begin(), locales.end()), locales.end());
  for (const uint32_t lcid :
       {0x040Cu, 0x0409u, 0x0407u, 0x0809u, 0x0419u, 0x0411u, 0x040Au, 0x0C0Au, 0x0405u, 0x0C0Cu}) {
    EXPECT_TRUE(std::binary_search(locales.begin(), locales.end(), lcid)) << std::hex << lcid;
  }
  // The byte-order LCID is no locale of ICU's, 0 and 0x0400 refer to the user's locale, and 0x000C
  // is a language without a country.
  for (const uint32_t lcid : {kByteOrderLcid, 0u, 0x0400u, 0x10000u, 0x000Cu}) {
    EXPECT_FALSE(std::binary_search(locales.begin(), locales.end(), lcid)) << std::hex << lcid;
  }
}

// The pages are text because GetLocaleInfo returns text; an empty string is its answer to an LCID
// it does not serve.
struct LocaleInfoCase {
  uint32_t lcid;
  const char* ansi;
  const char* oem;
};

TEST_F(LocaleTest, LocaleInfoGivesWindowsDefaultCodePages) {
  // The whole LCID decides, not just the language: 0x0409 and 0x0809 are both English but have OEM
  // pages 437 and 850, and 0x0C1A and 0x081A differ in script and so in both pages. The entries
  // for 0 and 0x0400 expect French values because SetUp made 0x040C the user's locale.
  const LocaleInfoCase cases[] = {
      {0x040C, "1252", "850"}, {0x0C0C, "1252", "850"},  {0x0409, "1252", "437"},
      {0x0809, "1252", "850"}, {0x0407, "1252", "850"},  {0x040A, "1252", "850"},
      {0x0405, "1250", "852"}, {0x0415, "1250", "852"},  {0x0419, "1251", "866"},
      {0x0C1A, "1251", "855"}, {0x081A, "1250", "852"},  {0x0408, "1253", "737"},
      {0x041F, "1254", "857"}, {0x040D, "1255", "862"},  {0x0401, "1256", "720"},
      {0x0425, "1257", "775"}, {0x042A, "1258", "1258"}, {0x041E, "874", "874"},
      {0x0411, "932", "932"},  {0x0804, "936", "936"},   {0x0412, "949", "949"},
      {0x0404, "950", "950"},  {0x0C04, "950", "950"},   {0x0439, "0", "1"},
      {0, "1252", "850"},      {0x0400, "1252", "850"},  {kByteOrderLcid, "", ""},
      {0x10000, "", ""},
  };
  for (const LocaleInfoCase& c : cases) {
    EXPECT_EQ(GetLocaleInfo(c.lcid, LOCALE_IDEFAULTANSICODEPAGE), c.ansi) << std::hex << c.lcid;
    EXPECT_EQ(GetLocaleInfo(c.lcid, LOCALE_IDEFAULTCODEPAGE), c.oem) << std::hex << c.lcid;
  }
  EXPECT_EQ(GetLocaleInfo(0x040C, 0x0002), "");  // an item this layer does not serve
  EXPECT_EQ(LocaleAnsiCodePage(0x0419), 1251);
  EXPECT_EQ(LocaleOemCodePage(0x0419), 866);
  // This locale has no code pages of its own. As text it answers "0" and "1", but both numeric
  // functions give 0, so a caller has one value to test for.
  EXPECT_EQ(LocaleAnsiCodePage(0x0439), 0);
  EXPECT_EQ(LocaleOemCodePage(0x0439), 0);
  EXPECT_EQ(LocaleAnsiCodePage(kByteOrderLcid), 0);
}

struct PosixCase {
  const char* posix;
  const char* icu;
  uint32_t lcid;
};

TEST(PosixLocales, NamesGiveIcuLocalesAndLcids) {
  // The encoding after the dot is dropped and so is @euro, while @latin becomes a script in the
  // ICU name. A well-formed but unknown name such as xx_YY keeps its ICU name and gets LCID 0; a
  // malformed one loses both.
  const PosixCase cases[] = {
      {"fr_FR.UTF-8", "fr_FR", 0x040C},
      {"fr_CA", "fr_CA", 0x0C0C},
      {"fr", "fr", 0x040C},
      {"de_DE.ISO-8859-15@euro", "de_DE", 0x0407},
      {"sr_RS@latin", "sr_Latn_RS", 0x241A},
      {"en", "en", 0x0409},
      {"C", "", 0},
      {"POSIX", "", 0},
      {"C.UTF-8", "", 0},
      {"", "", 0},
      {"xx_YY", "xx_YY", 0},
      {"1234", "", 0},
      {"fr_FR_extra", "", 0},
  };
  for (const PosixCase& c : cases) {
    EXPECT_EQ(IcuLocaleFromPosix(c.posix), c.icu) << c.posix;
    EXPECT_EQ(LcidFromPosixLocale(c.posix), c.lcid) << c.posix;
  }
}

TEST_F(LocaleTest, FrenchCollationOrdersAccentsAfterTheBareLetters) {
  // In 1252: cote, coté, côte, côté; letters first, then accents, then case.
  std::vector<std::string> words = {"c\xF4t\xE9", "cote", "c\xF4te", "cot\xE9", "Cote", "cotes"};
  // Only kLess may count as true. Accepting kEqual as well would break the strict ordering that
  // std::sort requires.
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return Compare(0x040C, kCompareNone, a, b) == kLess;
  });
  // Accents are weighed from the left: "coté" comes before "côte" because they first differ at the
  // second letter, where o precedes ô. "cotes" is last because one more letter outweighs any
  // accent or capital.
  const std::vector<std::string> expected = {"cote",    "Cote",       "cot\xE9",
                                             "c\xF4te", "c\xF4t\xE9", "cotes"};
  EXPECT_EQ(words, expected);
}

// The bytes of a and b are read in the ANSI page of lcid, not in the page that SetUp pins: for
// 0x0419, 0xE0 is the Cyrillic а and not à.
struct CompareCase {
  uint32_t lcid;
  unsigned flags;
  const char* a;
  const char* b;
  int result;
};

TEST_F(LocaleTest, CompareStringFollowsTheLocaleAndTheFlags) {
  // Small letters come before capitals here, the reverse of byte order, where "ABC" would come
  // first.
  const CompareCase cases[] = {
      {0x040C, kCompareNone, "abc", "ABC", kLess},
      {0x040C, kCompareIgnoreCase, "abc", "ABC", kEqual},
      {0x040C, kCompareIgnoreCase, "\xE9t\xE9", "\xC9T\xC9", kEqual},  // été, ÉTÉ
      {0x040C, kCompareIgnoreCase, "abc",
       "\xE0"
       "bc",
       kLess},  // accents still count
      {0x040C, kCompareNone, "B", "a", kGreater},
      {0x040C, kCompareNone, "abc", "abd", kLess},
      {0x040C, kCompareNone, "ABC  ", "ABC", kGreater},  // blanks count
      {0x0409, kCompareNone, "abc", "ABC", kLess},
      {0x0409, kCompareIgnoreCase, "abc", "ABC", kEqual},
      {0x0409, kCompareIgnoreCase, "Zebra", "apple", kGreater},
      {0x0409, kCompareNone, "\xE9", "f", kLess},     // é sorts with e
      {0x0C0A, kCompareNone, "ch", "cz", kLess},      // modern Spanish
      {0x040A, kCompareNone, "ch", "cz", kGreater},   // traditional Spanish: ch after c
      {0x0419, kCompareNone, "\xE0", "\xE1", kLess},  // а, б read in 1251
      {0, kCompareNone, "abc", "ABC", kLess},         // the user's locale
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(Compare(c.lcid, c.flags, c.a, c.b), c.result)
        << std::hex << c.lcid << " " << c.a << " / " << c.b;
  }
}

TEST_F(LocaleTest, CompareStringFailures) {
  EXPECT_EQ(Compare(kByteOrderLcid, kCompareNone, "a", "b"), 0);
  EXPECT_EQ(Compare(0x10000, kCompareNone, "a", "b"), 0);
  // An unknown flag makes the call fail instead of being ignored.
  EXPECT_EQ(Compare(0x040C, 0x8000, "a", "b"), 0);
  // A null text is refused whatever its length says, even 0, whereas an empty text is valid.
  EXPECT_EQ(CompareStringA(0x040C, kCompareNone, nullptr, 0, "b", 1), 0);
  EXPECT_EQ(CompareStringA(0x040C, kCompareNone, "a", 1, nullptr, -1), 0);
}

TEST_F(LocaleTest, CompareStringLengths) {
  EXPECT_EQ(CompareStringA(0x040C, kCompareNone, "abc", -1, "abd", -1), kLess);
  // A length of 0 or more cuts the text there, so the X is not seen; -1 reads up to the zero byte.
  EXPECT_EQ(CompareStringA(0x040C, kCompareNone, "abcX", 3, "abc", -1), kEqual);
  EXPECT_EQ(CompareStringA(0x040C, kCompareNone, "abc", 0, "", -1), kEqual);
  EXPECT_EQ(CompareStringA(0x040C, kCompareNone, "", -1, "a", 1), kLess);
}

struct CaseMappingCase {
  int code_page;
  const char* lower;
  const char* upper;
  const char* lower_of_upper;  // what CharLower makes of upper
};

TEST_F(LocaleTest, CaseMappingOfAccentedLetters) {
  // A letter whose capital has no single byte in the page stays as it is, so the length never
  // changes. That is why ß and µ remain in 1252, and why è (0x8A) remains in 437 in the middle of
  // a word in capitals.
  const CaseMappingCase cases[] = {
      // élève ÿ ß µ æ œ
      {1252, "\xE9l\xE8ve \xFF \xDF \xB5 \xE6 \x9C", "\xC9L\xC8VE \x9F \xDF \xB5 \xC6 \x8C",
       "\xE9l\xE8ve \xFF \xDF \xB5 \xE6 \x9C"},
      // élève ÿ ç: 850 has no capital Ÿ
      {850, "\x82l\x8Ave \x98 \x87", "\x90L\xD4VE \x98 \x80", "\x82l\x8Ave \x98 \x87"},
      // 437 has no capital È
      {437, "\x82l\x8Ave", "\x90L\x8AVE", "\x82l\x8Ave"},
      // привет
      {1251, "\xEF\xF0\xE8\xE2\xE5\xF2", "\xCF\xD0\xC8\xC2\xC5\xD2", "\xEF\xF0\xE8\xE2\xE5\xF2"},
  };
  for (const CaseMappingCase& c : cases) {
    SetAnsiCodePage(c.code_page);
    EXPECT_EQ(AnsiUpperCase(c.lower), c.upper) << c.code_page;
    EXPECT_EQ(AnsiLowerCase(c.upper), c.lower_of_upper) << c.code_page;
  }
}

TEST_F(LocaleTest, CaseMappingInPlaceKeepsLengthAndZeroBytes) {
  char text[] = {'a', '\0', '\xE9', 'z', '#'};
  // The count covers the first four bytes: the zero byte does not stop the mapping, and '#' lies
  // beyond it. The lower-case call below covers two bytes, so É and Z keep their capitals.
  CharUpperBuff(text, 4);
  EXPECT_EQ(std::string(text, 5), std::string("A\0\xC9Z#", 5));
  CharLowerBuff(text, 2);
  EXPECT_EQ(std::string(text, 5), std::string("a\0\xC9Z#", 5));
  // Must return without touching memory although the count is not 0; the test passes by not
  // crashing.
  CharUpperBuff(nullptr, 3);
}

TEST_F(LocaleTest, CaseMappingLeavesTwoByteCharactersAlone) {
  // In 932 a lead byte such as 0x83 claims the byte after it. Mapping byte by byte would turn 0x83
  // 0x61 into 0x83 0x41, which is ア, another character.
  SetAnsiCodePage(932);
  // ャ is 0x83 0x61: its second byte is the letter a.
  EXPECT_EQ(AnsiUpperCase("a\x83\x61z"), "A\x83\x61Z");
  EXPECT_EQ(AnsiLowerCase("A\x83\x41Z"), "a\x83\x41z");
}

TEST_F(LocaleTest, CaseMappingWithAnUninstalledPageChangesNothing) {
  // Without a usable page even the ASCII letters are left alone, so "abc" does not become "ABC".
  SetAnsiCodePage(895);
  EXPECT_EQ(AnsiUpperCase("abc\xE9"), "abc\xE9");
}

}  // namespace
}  // namespace platform
