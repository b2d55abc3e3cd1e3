// Code pages: the system's defaults from a POSIX locale, the installed pages, and
// conversions to and from UTF-16 and UTF-8 and between the OEM and ANSI pages.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

// Pins the system's code pages for a test and restores them afterwards.
class CodePageTest : public ::testing::Test {
 protected:
  // The two code pages are settings of the whole process, so the old values are kept here before
  // 1252 and 850 replace them. The default LCID is not covered: a test that changes it must
  // restore it itself.
  void SetUp() override {
    saved_ansi_ = AnsiCodePage();
    saved_oem_ = OemCodePage();
    SetAnsiCodePage(1252);
    SetOemCodePage(850);
  }
  void TearDown() override {
    SetAnsiCodePage(saved_ansi_);
    SetOemCodePage(saved_oem_);
  }

 private:
  int saved_ansi_ = 0;
  int saved_oem_ = 0;
};

// One locale name and the three defaults expected from it.
struct DefaultsCase {
  const char* posix_locale;
  int ansi;
  int oem;
  uint32_t lcid;
};

// Names without a known country, from "C" to the empty string and "xx_YY", fall back to the French
// set. The encoding suffix does not choose the page: "ru_RU.KOI8-R" still gives 1251. The modifier
// can: "sr_RS@latin" gives 1250 and 852, plain "sr_RS" 1251 and 855.
TEST(CodePageDefaults, FollowThePosixLocale) {
  const DefaultsCase cases[] = {
      {"fr_FR.UTF-8", 1252, 850, 0x040C},
      {"fr", 1252, 850, 0x040C},
      {"C", 1252, 850, 0x040C},
      {"POSIX", 1252, 850, 0x040C},
      {"", 1252, 850, 0x040C},
      {"C.UTF-8", 1252, 850, 0x040C},
      {"xx_YY.UTF-8", 1252, 850, 0x040C},
      {"en_US.UTF-8", 1252, 437, 0x0409},
      {"en_GB", 1252, 850, 0x0809},
      {"de_DE@euro", 1252, 850, 0x0407},
      {"ru_RU.KOI8-R", 1251, 866, 0x0419},
      {"cs_CZ.UTF-8", 1250, 852, 0x0405},
      {"el_GR", 1253, 737, 0x0408},
      {"tr_TR", 1254, 857, 0x041F},
      {"ja_JP.eucJP", 932, 932, 0x0411},
      {"zh_TW.UTF-8", 950, 950, 0x0404},
      {"zh_CN.UTF-8", 936, 936, 0x0804},
      {"sr_RS@latin", 1250, 852, 0x241A},
      {"sr_RS", 1251, 855, 0x281A},
      {"hi_IN.UTF-8", 1252, 850, 0x0439},
  };
  for (const DefaultsCase& c : cases) {
    const SystemLocaleDefaults defaults = DefaultsForPosixLocale(c.posix_locale);
    EXPECT_EQ(defaults.ansi_code_page, c.ansi) << c.posix_locale;
    EXPECT_EQ(defaults.oem_code_page, c.oem) << c.posix_locale;
    EXPECT_EQ(defaults.lcid, c.lcid) << c.posix_locale;
  }
}

TEST_F(CodePageTest, SettersReplaceTheSystemValues) {
  // Saved by hand because the fixture restores only the code pages. The checks in between are
  // EXPECT, so a failure still reaches the line that puts it back.
  const uint32_t saved_lcid = UserDefaultLCID();
  SetAnsiCodePage(1251);
  SetOemCodePage(866);
  SetUserDefaultLCID(0x0419);
  EXPECT_EQ(AnsiCodePage(), 1251);
  EXPECT_EQ(OemCodePage(), 866);
  EXPECT_EQ(UserDefaultLCID(), 0x0419u);
  SetUserDefaultLCID(saved_lcid);
}

TEST(InstalledCodePages, HoldTheLanguageTablePagesIcuHas) {
  const std::vector<std::string> installed = InstalledCodePages();
  // The order is by number, not by text: as strings, "10000" would come before "437".
  EXPECT_TRUE(std::is_sorted(
      installed.begin(), installed.end(),
      [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); }));
  const int table_pages[] = {437,  737,  850,  852,  857,   860,   861,   862,  863,  865,
                             866,  868,  874,  932,  936,   949,   950,   1250, 1251, 1252,
                             1253, 1254, 1255, 1256, 10000, 10006, 10007, 10029};
  // The yes/no call and the list must agree, so each page is looked up in both.
  for (const int page : table_pages) {
    EXPECT_TRUE(IsCodePageInstalled(page)) << page;
    EXPECT_NE(std::find(installed.begin(), installed.end(), std::to_string(page)), installed.end())
        << page;
  }
  EXPECT_TRUE(IsCodePageInstalled(65001));
  EXPECT_NE(std::find(installed.begin(), installed.end(), "65001"), installed.end());
  // 0 and 1 are not listed as installed, although the conversions accept them in place of the ANSI
  // and OEM pages.
  for (const int page : {620, 895, 867, 0, 1, -5, 65000, 12345}) {
    EXPECT_FALSE(IsCodePageInstalled(page)) << page;
    EXPECT_EQ(std::find(installed.begin(), installed.end(), std::to_string(page)), installed.end())
        << page;
  }
}

// The same text twice, as UTF-8 and as the bytes of the page.
struct FrenchCase {
  int code_page;
  const char* utf8;
  const char* bytes;
};

TEST(CodePageConversion, AccentedFrenchRoundTrips) {
  // Each text uses only letters its page has, or the way back would fail: 850 has no œ, and 437
  // also lacks À and È.
  const FrenchCase cases[] = {
      {1252, "Élève à l'été, garçon, cœur, Noël",
       "\xC9l\xE8ve \xE0 l'\xE9t\xE9, gar\xE7on, c\x9Cur, No\xEBl"},
      {850, "Élève à l'été, garçon, Noël, ÀÇÈ",
       "\x90l\x8Ave \x85 l'\x82t\x82, gar\x87on, No\x89l, \xB7\x80\xD4"},
      {437, "Élève à l'été, garçon, Noël", "\x90l\x8Ave \x85 l'\x82t\x82, gar\x87on, No\x89l"},
  };
  for (const FrenchCase& c : cases) {
    EXPECT_EQ(Utf8ToCodePage(c.code_page, c.utf8), c.bytes) << c.code_page;
    EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.utf8) << c.code_page;
  }
}

TEST(CodePageConversion, EveryDefinedByteOfASingleBytePageRoundTrips) {
  for (const std::string& text : InstalledCodePages()) {
    const int page = std::stoi(text);
    bool double_byte = false;
    for (int byte = 0; byte < 256; ++byte)
      double_byte |= IsDBCSLeadByteEx(page, byte);
    if (double_byte) continue;
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      std::u16string unicode;
      ASSERT_TRUE(ToUtf16(page, one, unicode));
      ASSERT_EQ(unicode.size(), 1u);
      // U+FFFD means the byte has no character here, so there is nothing to convert back. For
      // 65001 this skips the bytes from 0x80 up, which are incomplete on their own.
      if (unicode[0] == u'\uFFFD') continue;
      std::string back;
      ASSERT_TRUE(FromUtf16(page, unicode, back));
      EXPECT_EQ(back, one) << page << " byte " << byte;
    }
  }
}

TEST(CodePageConversion, DosPagesKeepAsciiControlBytes) {
  // Some IBM conversion tables exchange 0x1A, 0x1C and 0x7F among themselves; here each must keep
  // its own number in both places.
  for (const int page : {437, 850, 852, 866}) {
    std::u16string unicode;
    ASSERT_TRUE(ToUtf16(page, "\x1A\x1C\x7F", unicode));
    EXPECT_EQ(unicode, u"\u001A\u001C\u007F") << page;
  }
}

TEST(CodePageConversion, MissingCharactersAndUndefinedBytes) {
  std::string bytes;
  // Four UTF-16 units give three bytes: the euro sign is 0x80, the check mark becomes '?', and the
  // surrogate pair of U+1F600 counts as one character and gives a single '?'.
  ASSERT_TRUE(FromUtf16(1252, u"\u20AC\u2713\U0001F600", bytes));
  EXPECT_EQ(bytes, "\x80??");
  EXPECT_EQ(Utf8ToCodePage(850, "€"), "?");
  // The literal is split because a hex escape takes in all the hex digits that follow, and "b"
  // would be read as part of it.
  EXPECT_EQ(Utf8ToCodePage(1252,
                           "a\xFF"
                           "b"),
            "a?b");                                   // invalid UTF-8
  EXPECT_EQ(CodePageToUtf8(1253, "\xD2"), "\uFFFD");  // 0xD2 is undefined in 1253
}

TEST(CodePageConversion, UninstalledPagesFailOrDegrade) {
  for (const int page : {620, 895, 867}) {
    // Filled beforehand to show that a failed conversion empties its output string.
    std::u16string unicode = u"x";
    EXPECT_FALSE(ToUtf16(page, "abc", unicode));
    EXPECT_TRUE(unicode.empty());
    std::string bytes = "x";
    EXPECT_FALSE(FromUtf16(page, u"abc", bytes));
    EXPECT_TRUE(bytes.empty());
    char buffer[4] = {'#', '#', '#', '#'};
    // The buffer form reports failure as -1 and writes nothing, unlike the string form, which
    // clears its output.
    EXPECT_EQ(FromUtf16(page, u"abc", buffer, sizeof buffer), -1);
    EXPECT_EQ(std::string(buffer, 4), "####");
    // The UTF-8 calls have no failure result: ASCII passes through, and what the missing page
    // would have decided becomes U+FFFD on reading or '?' on writing.
    EXPECT_EQ(CodePageToUtf8(page, "A\xE9"), "A\uFFFD");
    EXPECT_EQ(Utf8ToCodePage(page, "Aé"), "A?");
  }
}

TEST_F(CodePageTest, ZeroAndOneStandForTheAnsiAndOemPages) {
  std::u16string unicode;
  ASSERT_TRUE(ToUtf16(0, "\xE9", unicode));
  EXPECT_EQ(unicode, u"é");
  ASSERT_TRUE(ToUtf16(1, "\x82", unicode));
  EXPECT_EQ(unicode, u"é");
  // Page 0 is resolved at the time of the call, so the same byte 0xE9 now reads as Cyrillic.
  SetAnsiCodePage(1251);
  ASSERT_TRUE(ToUtf16(0, "\xE9", unicode));
  EXPECT_EQ(unicode, u"й");
}

TEST(CodePageConversion, DoubleBytePages) {
  EXPECT_TRUE(IsDBCSLeadByteEx(932, 0x82));
  EXPECT_FALSE(IsDBCSLeadByteEx(932, 'A'));
  EXPECT_FALSE(IsDBCSLeadByteEx(1252, 0x82));
  // An uninstalled page has no lead bytes, so it looks like a single-byte one.
  EXPECT_FALSE(IsDBCSLeadByteEx(895, 0x82));
  const std::string japanese = "日本語のテキスト abc";
  const std::string bytes = Utf8ToCodePage(932, japanese);
  EXPECT_EQ(bytes.substr(0, 2), "\x93\xFA");  // 日
  EXPECT_EQ(CodePageToUtf8(932, bytes), japanese);
  const std::pair<int, std::string> far_east[] = {
      {936, "简体中文 123"}, {949, "한국어 123"}, {950, "繁體中文 123"}};
  for (const auto& [page, text] : far_east) {
    EXPECT_EQ(CodePageToUtf8(page, Utf8ToCodePage(page, text)), text) << page;
  }
  // A lead byte without its second byte.
  EXPECT_EQ(CodePageToUtf8(932, "a\x82"), "a\uFFFD");
}

TEST_F(CodePageTest, AnsiTextAndUtf8TextGoBothWays) {
  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiText("Relev\u00e9s \u20ac"), "Relev\xE9s \x80");
  EXPECT_EQ(Utf8Text("Relev\xE9s \x80"), "Relev\u00e9s \u20ac");
  // Both helpers follow the current ANSI page, so text made under one page must be read back under
  // the same one.
  SetAnsiCodePage(1251);
  EXPECT_EQ(Utf8Text("\xCC\xE8\xF0"), "\u041c\u0438\u0440");
}

TEST(CodePageConversion, Utf8IsCodePage65001) {
  const std::string french = "H\u00e9l\u00e8ne, Besan\u00e7on, \u0153uvre \u20ac \U0001F600";
  EXPECT_EQ(Utf8ToCodePage(65001, french), french);
  EXPECT_EQ(CodePageToUtf8(65001, french), french);
  EXPECT_EQ(CodePageToUtf8(65001, "a\xC3"), "a\uFFFD");  // a sequence cut short
  // UTF-8 characters span several bytes, yet no byte is reported as a lead byte: this call cannot
  // be used to find character boundaries in page 65001.
  for (int byte = 0; byte < 256; ++byte)
    EXPECT_FALSE(IsDBCSLeadByteEx(65001, static_cast<uint8_t>(byte))) << byte;
  // Between UTF-8 and a single-byte page, in fixed-size buffers as fields are.
  char field[8];
  // Eight bytes of UTF-8 shrink to six in 1252, and the last two bytes of the field are set to
  // zero.
  TranslateCodePage(65001, 1252, "\xC3\xA9t\xC3\xA9 ab", field, 8);
  EXPECT_EQ(std::string(field, 8), std::string("\xE9t\xE9 ab\0\0", 8));
  // The seven characters need nine bytes in UTF-8, so the final "c" is dropped. The field is then
  // full and has no terminator.
  TranslateCodePage(1252, 65001, "\xE9t\xE9 abc", field, 8);
  EXPECT_EQ(std::string(field, 8), "\xC3\xA9t\xC3\xA9 ab");
  // Seven letters leave one byte, too little for the two of é, so that byte is zeroed.
  TranslateCodePage(1252, 65001, "abcdefg\xE9", field, 8);  // no half of the last one
  EXPECT_EQ(std::string(field, 8), std::string("abcdefg\0", 8));
}

TEST(CodePageConversion, BufferOutputNeverExceedsItsSize) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // Room for three bytes, but each character takes two: the second does not fit, and the result is
  // the number of bytes written, 2.
  EXPECT_EQ(FromUtf16(932, u"日本", buffer, 3), 2);  // never half a character
  EXPECT_EQ(std::string(buffer, 2), "\x93\xFA");
  EXPECT_EQ(std::string(buffer + 2, 6), "######");
  // The text is cut after three of its five characters, and the '#' behind them shows that nothing
  // was written past the limit.
  EXPECT_EQ(FromUtf16(1252, u"élève", buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 4), "\xE9l\xE8#");
  // The euro sign needs three bytes and only two are left after "a". The unused room is not
  // cleared, so "l" and 0xE8 from the call before are still there.
  EXPECT_EQ(FromUtf16(65001, u"a\u20ac", buffer, 3), 1);  // never part of a UTF-8 one
  EXPECT_EQ(std::string(buffer, 4), "al\xE8#");
  EXPECT_EQ(FromUtf16(65001, u"a\u20ac", buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "a\xE2\x82\xAC");
  // With no room the result is 0, not -1, and the first byte keeps its old value.
  EXPECT_EQ(FromUtf16(1252, u"abc", buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'a');
}

TEST_F(CodePageTest, OemAndAnsiBuffers) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  OemToAnsi("\x82\x85\x87\x90", buffer, 4);
  EXPECT_EQ(std::string(buffer, 5), "\xE9\xE0\xE7\xC9#");
  // Source and destination are the same buffer here, which the conversion must allow.
  AnsiToOem(buffer, buffer, 4);  // in place
  EXPECT_EQ(std::string(buffer, 5), "\x82\x85\x87\x90#");
  // A box-drawing character has no ANSI form: one byte still, nothing beyond.
  OemToAnsi("\xC9", buffer, 1);
  // 0x85 was left by the previous call, so finding it shows that a length of 1 changed one byte
  // only.
  EXPECT_EQ(buffer[1], '\x85');
  EXPECT_NE(buffer[0], '\xC9');
}

TEST_F(CodePageTest, OemAndAnsiBuffersThroughADoubleBytePage) {
  SetAnsiCodePage(932);
  SetOemCodePage(1252);
  char buffer[6];
  std::memset(buffer, '#', sizeof buffer);
  // Four bytes in, three characters out: the pair 93 FA becomes one '?', then "a" and "b", then a
  // zero to fill the fourth byte. The two '#' lie beyond the length and stay.
  AnsiToOem(
      "\x93\xFA"
      "ab",
      buffer, 4);  // 日 has no 1252 form; the rest is zero-padded
  EXPECT_EQ(std::string(buffer, 6), std::string("?ab\0##", 6));
}

TEST_F(CodePageTest, OemAndAnsiBuffersWithAnUninstalledPageAreCopied) {
  SetOemCodePage(895);
  char buffer[3] = {};
  // With page 895 not installed the bytes are copied unchanged, where CodePageToUtf8 would put
  // U+FFFD for them.
  OemToAnsi("\x82\x85", buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "\x82\x85");
}

// These two ignore their argument, so a byte that keeps its value in the tables below was kept by
// MapSingleBytes itself.
char32_t ToCapitalA(char32_t) {
  return U'A';
}
char32_t ToSnowman(char32_t) {
  return U'\u2603';
}

TEST(MapSingleBytes, MapsDefinedBytesIntoThePageOnly) {
  // A byte changes only if it stands for a character in the page and the mapped character also has
  // a byte there. So 0xE1 becomes 'A', while 0xD2, undefined in 1253, maps to itself.
  const std::array<uint8_t, 256> to_a = MapSingleBytes(1253, ToCapitalA);
  EXPECT_EQ(to_a['x'], 'A');
  EXPECT_EQ(to_a[0xE1], 'A');
  EXPECT_EQ(to_a[0xD2], 0xD2);  // undefined in 1253
  // The snowman is not in 1252, and page 895 is not installed: in both cases the whole table must
  // be the identity.
  const std::array<uint8_t, 256> to_snowman = MapSingleBytes(1252, ToSnowman);
  const std::array<uint8_t, 256> kept = MapSingleBytes(895, ToCapitalA);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(to_snowman[byte], byte);
    EXPECT_EQ(kept[byte], byte);
  }
  const std::array<uint8_t, 256> japanese = MapSingleBytes(932, ToCapitalA);
  EXPECT_EQ(japanese[0x82], 0x82);  // a lead byte
  EXPECT_EQ(japanese['x'], 'A');
}

}  // namespace
}  // namespace platform
