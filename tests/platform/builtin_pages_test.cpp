// What is known without ICU against ICU itself: the built-in tables of 1252 and 850
// for every byte and every UTF-16 code unit, their case mapping for every character,
// UTF-8 for every short sequence, the code pages of the built-in locales, and the
// installed pages, each of which ICU must open.
#include "platform/builtin_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/icu.h"
#include "platform/locale.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

// A page added here goes through the table, conversion and case tests below.
constexpr int kBuiltInPages[] = {1252, 850};

TEST(BuiltInPages, AreThePagesIcuGives) {
  for (const int code_page : kBuiltInPages) {
    SCOPED_TRACE(code_page);
    const SingleByteTable* built_in = BuiltInSingleByteTable(code_page);
    const std::optional<SingleByteTable> icu = IcuSingleByteTable(code_page);
    // Both results are dereferenced below, so a missing one must end the test here; the pages
    // after it are then not compared.
    ASSERT_NE(built_in, nullptr);
    ASSERT_TRUE(icu.has_value());
    EXPECT_EQ(built_in->to_unicode, icu->to_unicode);
    EXPECT_EQ(built_in->from_unicode, icu->from_unicode);
  }
  // A page without a built-in table gives null, not an empty table.
  EXPECT_EQ(BuiltInSingleByteTable(1251), nullptr);
  EXPECT_EQ(BuiltInSingleByteTable(437), nullptr);
}

// Every byte read, and every UTF-16 code unit written, through the public calls
// (which use the built-in table) as ICU's table gives them.
TEST(BuiltInPages, ConvertEveryByteAndEveryCodeUnitAsIcu) {
  for (const int code_page : kBuiltInPages) {
    SCOPED_TRACE(code_page);
    const std::optional<SingleByteTable> icu = IcuSingleByteTable(code_page);
    ASSERT_TRUE(icu.has_value());
    std::string all_bytes;
    for (int byte = 0; byte < 256; ++byte)
      all_bytes.push_back(static_cast<char>(byte));
    std::u16string decoded;
    ASSERT_TRUE(ToUtf16(code_page, all_bytes, decoded));
    EXPECT_EQ(decoded, std::u16string(icu->to_unicode.begin(), icu->to_unicode.end()));

    const std::map<char16_t, uint8_t> written(icu->from_unicode.begin(), icu->from_unicode.end());
    std::u16string every_unit;
    std::string expected;
    // The counter is wider than a code unit: a char16_t would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
      if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // one '?' each, tested elsewhere
      every_unit.push_back(static_cast<char16_t>(unit));
      const auto found = written.find(static_cast<char16_t>(unit));
      // A unit the page lacks must become '?', so replacing it with a similar-looking letter would
      // fail the comparison.
      expected.push_back(found != written.end() ? static_cast<char>(found->second) : '?');
    }
    std::string encoded;
    ASSERT_TRUE(FromUtf16(code_page, every_unit, encoded));
    EXPECT_EQ(encoded, expected);
  }
}

TEST(BuiltInPages, ChangeCaseAsIcu) {
  const icu::CommonFunctions& icu = icu::Common();
  for (const int code_page : kBuiltInPages) {
    for (const char16_t character : BuiltInSingleByteTable(code_page)->to_unicode) {
      // The mapping is compared as code points, not as bytes of the page. The capital of U+00FF is
      // U+0178, which 1252 holds and 850 does not, yet it is the expected answer for both.
      SCOPED_TRACE(testing::Message() << code_page << " U+" << std::hex << int{character});
      EXPECT_EQ(BuiltInUpperCase(character), static_cast<char32_t>(icu.u_toupper(character)));
      EXPECT_EQ(BuiltInLowerCase(character), static_cast<char32_t>(icu.u_tolower(character)));
    }
  }
}

std::u16string IcuUtf8ToUtf16(std::string_view utf8) {
  // One unit per input byte is enough room: a four-byte sequence gives two units, and a malformed
  // byte at most one U+FFFD. If the text fills the buffer exactly, ICU reports only a missing
  // terminator, a warning that U_SUCCESS accepts.
  std::u16string text(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  icu::Common().u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text.data()),
                                     static_cast<int32_t>(text.size()), &length, utf8.data(),
                                     static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string IcuUtf16ToUtf8(std::u16string_view text) {
  // Three bytes is the most one unit needs. A surrogate pair takes four bytes for its two units,
  // and a lone surrogate becomes U+FFFD, which takes three.
  std::string utf8(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  icu::Common().u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &length,
                                   reinterpret_cast<const UChar*>(text.data()),
                                   static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
  EXPECT_TRUE(U_SUCCESS(error));
  utf8.resize(static_cast<size_t>(length));
  return utf8;
}

// Every sequence of up to two bytes, and of up to four of the bytes where the rules
// of UTF-8 change (ASCII, the trail ranges, each kind of lead byte).
TEST(Utf8, ReadsEverySequenceAsIcu) {
  // 8F/90 and 9F/A0 are here because some lead bytes narrow the range of the second byte. ED 9F 80
  // is valid while ED A0 80 would encode a surrogate; F4 8F 80 80 is valid while F4 90 80 80 would
  // pass U+10FFFF. The 26 values give 17,576 sequences of three bytes and 456,976 of four.
  const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                           0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                           0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
  std::vector<std::string> sequences;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second)
      sequences.push_back({static_cast<char>(first), static_cast<char>(second)});
  }
  for (const uint8_t a : edges) {
    for (const uint8_t b : edges) {
      for (const uint8_t c : edges) {
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        for (const uint8_t d : edges) {
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                               static_cast<char>(d)});
        }
      }
    }
  }
  int differences = 0;
  for (const std::string& sequence : sequences) {
    // The count rises only on a difference, and just the first five are printed, so one broken
    // rule does not flood the log. The total is still checked after the loop.
    if (Utf8ToUtf16(sequence) != IcuUtf8ToUtf16(sequence) && ++differences <= 5) {
      ADD_FAILURE() << "differs for " << testing::PrintToString(sequence);
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(Utf8, WritesEveryCodeUnitAndPairAsIcu) {
  std::u16string text;
  // In ascending order U+DBFF is followed by U+DC00, so the text holds one valid pair, U+10FC00,
  // among the lone surrogates.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit)
    text.push_back(static_cast<char16_t>(unit));
  EXPECT_EQ(Utf16ToUtf8(text), IcuUtf16ToUtf8(text));  // lone surrogates included
  // These add what the long text cannot show: the lowest and highest pairs, a pair in reversed
  // order, a high surrogate with nothing after it, and a pair followed by a letter.
  const std::u16string edges[] = {u"\xD800\xDC00", u"\xDBFF\xDFFF", u"\xDC00\xD800",
                                  u"a\xD800",      u"\xDFFF",       u"\xD83D\xDE00z"};
  for (const std::u16string& edge : edges)
    EXPECT_EQ(Utf16ToUtf8(edge), IcuUtf16ToUtf8(edge));
}

TEST(BuiltInLocales, HaveTheCodePagesIcuGives) {
  int built_in = 0;
  for (uint32_t lcid = 1; lcid <= 0xFFFF; ++lcid) {
    const std::optional<std::pair<int, int>> pages = BuiltInLocaleCodePages(lcid);
    if (!pages) continue;
    ++built_in;
    EXPECT_EQ(pages, IcuLocaleCodePages(lcid)) << std::hex << lcid;
  }
  // Pins the number of built-in locales, so the loop cannot pass by finding none; adding a locale
  // means raising it.
  EXPECT_EQ(built_in, 8);
  EXPECT_EQ(GetLocaleInfo(0x040C, LOCALE_IDEFAULTCODEPAGE), "850");
  // A built-in locale may name a page that has no built-in table, as 437 here.
  EXPECT_EQ(GetLocaleInfo(0x0409, LOCALE_IDEFAULTCODEPAGE), "437");
}

TEST(BuiltInLocales, AreNamedAsIcuNamesThem) {
  for (const char* name : {"fr_FR", "fr_BE", "fr_CA", "fr_CH", "fr_LU", "fr_MC", "en_US", "en_GB",
                           "fr_FR.UTF-8", "fr_FR@euro", "en_US.ISO-8859-1"}) {
    SCOPED_TRACE(name);
    const uint32_t lcid = LcidFromPosixLocale(name);
    // Shows that the name is answered without ICU once PosixLocaleId has reduced it. Without this,
    // a name missing from the built-in list could go unnoticed as long as the final identifiers
    // agreed.
    EXPECT_NE(BuiltInLocaleLcid(PosixLocaleId(name)), 0u);
    EXPECT_NE(lcid, 0u);
    EXPECT_EQ(lcid, IcuLcidFromPosixLocale(name));
    EXPECT_TRUE(BuiltInLocaleCodePages(lcid).has_value());
  }
  // 0 means that the name is not built in, not that the locale is invalid.
  EXPECT_EQ(BuiltInLocaleLcid("de_DE"), 0u);
  EXPECT_EQ(BuiltInLocaleLcid("fr"), 0u);  // ICU's part: the likely country
}

TEST(BuiltInLocales, TheFrenchFormatSettingsAreIcus) {
  for (const char* name : {"fr_FR", "fr_FR.UTF-8", "fr_FR@euro"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FormatSettingsForPosixLocale(name), IcuFormatSettingsForPosixLocale(name));
    // Default-constructed settings are the French ones, so changing a default member value breaks
    // this line even if the comparison with ICU still holds.
    EXPECT_EQ(FormatSettingsForPosixLocale(name), FormatSettings{});
  }
}

// Whether a page is installed is known without ICU; ICU opens every one of them.
TEST(InstalledPages, AreAllOpenedByIcu) {
  const std::vector<std::string> pages = InstalledCodePages();
  // Pins the length of the installed list; a page added or removed must change this number too.
  EXPECT_EQ(pages.size(), 51u);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const int code_page = std::stoi(page);
    std::u16string text;
    EXPECT_TRUE(ToUtf16(code_page, "A", text));
    EXPECT_EQ(text, u"A");
    const bool single_byte = IcuSingleByteTable(code_page).has_value();
    // UTF-8 (65001) and the East Asian pages from 932 to 950 use several bytes for some
    // characters, so no single-byte table is expected: 1252 must give one, 936 must not. A
    // multi-byte page outside that range would need its own exception here.
    EXPECT_EQ(single_byte, code_page != 65001 && (code_page < 932 || code_page > 950));
  }
}

}  // namespace
}  // namespace platform
