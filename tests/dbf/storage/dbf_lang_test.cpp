// The language driver table and its lookups: every tabled entry, the lookups by
// locale and by suffix with their group preference, the dBase VII names both ways.
#include "dbf/storage/dbf_lang.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/codepage.h"
#include "platform/exception.h"

namespace dbf {
namespace {

struct LanguageEntry {
  int id;
  int code_page;
  uint32_t locale;
  const char* suffix;
};

// The table as the file formats define it.
constexpr LanguageEntry kEntries[] = {
    {0x00, 0, 0x10000, ""},       {0x01, 437, 0x0409, "US0"},   {0x02, 850, 0x0809, "UK0"},
    {0x03, 1252, 0x0809, "UK0"},  {0x04, 10000, 0x0809, "UK0"}, {0x08, 865, 0x0406, "DA0"},
    {0x09, 437, 0x0413, "NL0"},   {0x0A, 850, 0x0413, "NL0"},   {0x0B, 437, 0x040B, "FI0"},
    {0x0C, 850, 0x040B, "FI0"},   {0x0D, 437, 0x040C, "FR0"},   {0x0E, 850, 0x040C, "FR0"},
    {0x0F, 437, 0x0407, "DE0"},   {0x10, 850, 0x0407, "DE0"},   {0x11, 437, 0x0410, "IT0"},
    {0x12, 850, 0x0410, "IT1"},   {0x13, 932, 0x0411, "JP0"},   {0x14, 850, 0x040A, "ES0"},
    {0x15, 437, 0x041D, "SV0"},   {0x16, 850, 0x041D, "SV1"},   {0x17, 865, 0x0414, "NO0"},
    {0x18, 437, 0x040A, "ES1"},   {0x19, 437, 0x0809, "UK0"},   {0x1A, 850, 0x0809, "UK0"},
    {0x1B, 437, 0x0409, "US0"},   {0x1C, 863, 0x0C0C, "CF1"},   {0x1D, 850, 0x0C0C, "CF1"},
    {0x1F, 852, 0x0405, "CZ0"},   {0x20, 867, 0x0405, "CZ0"},   {0x22, 852, 0x040E, "HDC"},
    {0x23, 852, 0x0415, "PO0"},   {0x24, 860, 0x0416, "PT0"},   {0x25, 850, 0x0416, "PT0"},
    {0x26, 866, 0x0419, "RU0"},   {0x37, 850, 0x0409, "US0"},   {0x4D, 936, 0x0804, "CN0"},
    {0x4E, 949, 0x0412, "KO0"},   {0x4F, 950, 0x0404, "TW0"},   {0x50, 874, 0x041E, "TH0"},
    {0x56, 932, 0x0411, "JP1"},   {0x57, 1252, 0x0000, "US0"},  {0x58, 1252, 0x0809, "WE0"},
    {0x59, 1252, 0x040A, "ES0"},  {0x5E, 437, 0x0407, "DE"},    {0x5F, 437, 0x0414, "NO"},
    {0x60, 850, 0x0414, "NO"},    {0x61, 1252, 0x0407, "DE"},   {0x62, 1252, 0x0414, "NO"},
    {0x64, 852, 0x0405, "CZ0"},   {0x65, 866, 0x0419, "RU0"},   {0x66, 865, 0x0414, "NO"},
    {0x67, 861, 0x040F, "IC0"},   {0x68, 895, 0x0405, "CZ0"},   {0x69, 620, 0x0415, "PO1"},
    {0x6A, 737, 0x0408, "GR0"},   {0x6B, 857, 0x041F, "TR0"},   {0x78, 950, 0x0C04, "CH0"},
    {0x79, 949, 0x0412, "KO0"},   {0x7A, 936, 0x21004, "CS0"},  {0x7B, 932, 0x0411, "JP0"},
    {0x7C, 874, 0x041E, "TH0"},   {0x7D, 1255, 0x040D, "REW"},  {0x7E, 1256, 0x0401, "AR0"},
    {0x85, 862, 0x040D, "REW"},   {0x86, 437, 0x0408, "GR0"},   {0x87, 852, 0x041B, "SL0"},
    {0x88, 857, 0x041F, "TR0"},   {0x8E, 868, 0x0402, ""},      {0x96, 10007, 0x0419, "RU0"},
    {0x97, 10029, 0x0405, "CZ0"}, {0x98, 10006, 0x0408, "GR0"}, {0x9B, 1250, 0x0405, ""},
    {0x9C, 850, 0x0405, ""},      {0xC8, 1250, 0x0405, "CZ0"},  {0xC9, 1251, 0x0419, "RU0"},
    {0xCA, 1254, 0x041F, "TR0"},  {0xCB, 1253, 0x0408, "GR0"},
};

TEST(LanguageTable, HoldsTheTabledEntriesAndNothingElse) {
  ASSERT_EQ(std::size(kEntries), 77u);
  std::set<int> tabled;
  for (const LanguageEntry& entry : kEntries) {
    SCOPED_TRACE(entry.id);
    tabled.insert(entry.id);
    EXPECT_EQ(LanguageCodePage(entry.id), entry.code_page);
    EXPECT_EQ(LanguageLocale(entry.id), entry.locale);
    EXPECT_EQ(LanguageSuffix(entry.id), entry.suffix);
  }
  for (int id = -1; id <= 256; ++id) {
    if (tabled.count(id)) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(LanguageCodePage(id), 0);
    EXPECT_EQ(LanguageLocale(id), 0u);
    EXPECT_EQ(LanguageSuffix(id), "");
  }
}

TEST(LanguageSuffixKey, FirstCharacterInTheLowestByte) {
  EXPECT_EQ(LanguageSuffixKey("US0"), 0x00305355u);
  EXPECT_EQ(LanguageSuffixKey("DE"), 0x00004544u);
  EXPECT_EQ(LanguageSuffixKey(""), 0u);
  EXPECT_EQ(LanguageSuffixKey("ABCDE"), 0x44434241u);
}

struct LocaleCase {
  int code_page;
  uint32_t locale;
  bool prefer_foxpro;
  int id;
  const char* name;
};

TEST(LanguageIdForLocale, FindsTheIdAndBuildsItsName) {
  const LocaleCase cases[] = {
      {1252, 0x0809, false, 0x58, "DBWINWE0"},
      {437, 0x0407, false, 0x0F, "DB437DE0"},
      {850, 0x0409, false, 0x37, "DB850US0"},
      // No entry has both: the dBase group's entry for the locale with any code page.
      {1252, 0x040C, false, 0x0E, "DBWINFR0"},
      {1252, 0x0409, false, 0x37, "DBWINUS0"},
      // Only the lower 16 bits of the locale count.
      {437, 0x10407, false, 0x0F, "DB437DE0"},
      // FoxPro preferred, when that group has a match.
      {437, 0x0407, true, 0x5E, "FOXDE437"},
      {1252, 0x0407, true, 0x61, "FOXDEWIN"},
      {1252, 0x0809, true, 0x03, "FOXUK0WIN"},
      {850, 0x0409, true, 0x37, "FOXUS0850"},
      // The highest id of the group wins.
      {1250, 0x0405, true, 0xC8, "FOXCZ01250"},
      {1250, 0x0405, false, 0xC8, "DB1250CZ0"},
      {10000, 0x0809, false, 0x04, "DB10000UK0"},
      {868, 0x0402, false, 0x8E, "BGDB868"},
      // No entry for the locale at all.
      {1252, 0x0418, false, 0x00, ""},
      {936, 0x1004, true, 0x00, ""},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LanguageIdForLocale(c.code_page, c.locale, c.prefer_foxpro), c.id);
    EXPECT_EQ(BuildLanguageDriverName(c.code_page, c.locale, c.prefer_foxpro), c.name);
  }
}

TEST(DefaultLanguageId, FromTheAnsiCodePageAndTheUserLocale) {
  EXPECT_EQ(DefaultLanguageId(1252, 0x040C), 0x0E);  // French: code page 850
  EXPECT_EQ(DefaultLanguageId(1252, 0x0409), 0x37);  // US English: code page 850
  EXPECT_EQ(DefaultLanguageId(1252, 0x0809), 0x58);
  // Only the FoxPro group has an entry with both: it wins over the dBase group's
  // entries for the locale with another code page.
  EXPECT_EQ(DefaultLanguageId(1252, 0x0407), 0x61);
  EXPECT_EQ(DefaultLanguageId(1251, 0x0419), 0xC9);
  EXPECT_EQ(DefaultLanguageId(1250, 0x0418), 0x00);
}

TEST(FindLanguageId, Id57OnlyBySuffix) {
  const uint32_t us0 = LanguageSuffixKey("US0");
  EXPECT_EQ(FindLanguageId(1252, us0, lcSuffix, false), 0x57);
  EXPECT_EQ(FindLanguageId(1252, us0, lcSuffix, true), 0x57);  // 0x01 has code page 437
  EXPECT_EQ(FindLanguageId(437, us0, lcSuffix, true), 0x01);
  EXPECT_EQ(FindLanguageId(437, us0, lcSuffix, false), 0x1B);
  for (uint32_t locale = 1; locale <= 0xFFFF; ++locale) {
    ASSERT_NE(LanguageIdForLocale(1252, locale, false), 0x57) << std::hex << locale;
    ASSERT_NE(LanguageIdForLocale(1252, locale, true), 0x57) << std::hex << locale;
  }
}

TEST(FindLanguageId, NeverAnswersAnUntabledId) {
  // Every untabled id has locale 0 and no suffix; none of them may come out.
  EXPECT_EQ(FindLanguageId(0, 0, lcLocale, false), 0x57);
  EXPECT_EQ(FindLanguageId(0, 0, lcLocale, true), 0x57);
  EXPECT_EQ(FindLanguageId(0, 0, lcSuffix, false), 0x9C);
  EXPECT_EQ(FindLanguageId(850, 0, lcSuffix, false), 0x9C);
  EXPECT_EQ(LanguageIdForLocale(1250, 0, false), 0x57);
}

TEST(FindLanguageId, WideLocalesMatchOnlyAsTheyStand) {
  EXPECT_EQ(FindLanguageId(936, 0x21004, lcLocale, true), 0x7A);
  EXPECT_EQ(FindLanguageId(0, 0x10000, lcLocale, false), 0x00);
  EXPECT_EQ(LanguageIdForLocale(936, 0x21004, true), 0x00);
  EXPECT_EQ(LanguageIdForLocale(936, 0x0804, false), 0x4D);
}

struct NameCase {
  const char* name;
  int code_page;
  int id;
};

TEST(LanguageDriverName, CodePageAndIdOfAName) {
  const NameCase cases[] = {
      {"DBWINWE0", 1252, 0x58},  {"DB437DE0", 437, 0x0F},
      {"DBWINUS0", 1252, 0x57},  {"DB437US0", 437, 0x1B},
      {"DB866RU0", 866, 0x26},   {"DB852HDC", 852, 0x22},
      {"db852hdc", 852, 0x22},  // as the Borland Database Engine writes it
      {"DB1250CZ0", 1250, 0xC8}, {"DB10007RU0", 10007, 0x96},
      {"DB850", 850, 0x9C},      {"DBHEBREW", 1255, 0x7D},
      {"BGDB868", 868, 0x8E},    {"DBWINFR0", 1252, 0x00},  // a valid name no entry has
      {"FOXDEWIN", 1252, 0x61},  {"FOXDE437", 437, 0x5E},
      {"FOXNO850", 850, 0x60},   {"", 0, 0x00},
      {"DB0US0", 0, 0x57},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LanguageNameCodePage(c.name), c.code_page);
    EXPECT_EQ(LanguageIdFromName(c.name), c.id);
  }
}

TEST(LanguageDriverName, ThirtyTwoZeroBytesDeclareNothing) {
  const std::string zeros(32, '\0');
  EXPECT_EQ(LanguageNameCodePage(zeros), 0);
  EXPECT_EQ(LanguageIdFromName(zeros), 0);
  const std::string padded = std::string("DBWINWE0") + std::string(24, '\0');
  EXPECT_EQ(LanguageNameCodePage(padded), 1252);
  EXPECT_EQ(LanguageIdFromName(padded), 0x58);
}

TEST(LanguageDriverName, CodePageThatIsNoNumber) {
  const char* names[] = {"DBXYZUS0", "DB", "D", "FOXDEABC", "FOX", "XYZ"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LanguageNameCodePage(name), 0);
    EXPECT_THROW(LanguageIdFromName(name), platform::EConvertError);
  }
  try {
    LanguageIdFromName("DBXYZUS0");
    FAIL() << "no conversion error";
  } catch (const platform::EConvertError& e) {
    EXPECT_EQ(e.what(), platform::AnsiText("'XYZ' n'est pas une valeur entière correcte"));
  }
}

TEST(LanguageDriverName, OddBytesNeverCrash) {
  const std::string names[] = {"DB\xFF\xFE\x01",
                               "FO",
                               "FOX\xE9",
                               "BGDB",
                               "DB99999999999",
                               std::string(40, '9'),
                               "DB" + std::string(30, '1'),
                               "FOXD"};
  for (const std::string& name : names) {
    const int code_page = LanguageNameCodePage(name);
    EXPECT_GE(code_page, 0);
    EXPECT_LE(code_page, 99999);
    try {
      const int id = LanguageIdFromName(name);
      EXPECT_GE(id, 0);
      EXPECT_LE(id, 255);
    } catch (const platform::EConvertError&) {
    }
  }
}

// A dBase VII table stores the name of its id's code page and locale; reading the
// name back must give that code page again, and an id of that code page.
TEST(LanguageDriverName, EveryNamedEntryReadsBackItsCodePage) {
  for (const LanguageEntry& entry : kEntries) {
    if (entry.id == 0x00 || entry.id == 0x7A) continue;  // no name: see below
    const std::string name = BuildLanguageDriverName(entry.code_page, entry.locale, false);
    SCOPED_TRACE(name);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(LanguageNameCodePage(name), entry.code_page);
    EXPECT_EQ(LanguageCodePage(LanguageIdFromName(name)), entry.code_page);
  }
  // 0x7A's locale 0x21004 never matches, so it has no name.
  EXPECT_EQ(BuildLanguageDriverName(936, 0x21004, false), "");
}

}  // namespace
}  // namespace dbf
