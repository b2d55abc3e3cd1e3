// The language driver table and its lookups. The table is held against sources that
// did not come from it: the language bytes and dBase VII names of tables other
// software made in a code page we know, and python3-dbf's map of language bytes. Then
// the lookups by locale and by suffix with their group preference, and the dBase VII
// names both ways.
#include "dbf/storage/dbf_lang.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/python_dbf.h"
#include "common/required_oracles.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace dbf {
namespace {

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr int kLanguageIdOffset = 29;
constexpr int kLanguageNameOffset = 32;
constexpr int kLanguageNameSize = 32;

// --- tables other software made ---

struct Sample {
  const char* path;  // under the sample folder
  int code_page;     // the one its maker wrote it in
};

// The language byte of the table (and its dBase VII name, when it has one) must lead
// to the code page its maker used, and the engine must read the table with it.
void ExpectDeclares(const std::string& path, int code_page) {
  SCOPED_TRACE(path);
  const std::string header = dbf_test::ReadFileBytes(path).substr(0, 64);
  ASSERT_EQ(header.size(), 64u);
  const auto table = dbf_test::OpenTable(path, smReadOnly);
  if (table->Version() == tvDBase7) {
    const std::string name = header.substr(kLanguageNameOffset, kLanguageNameSize);
    EXPECT_EQ(LanguageNameCodePage(name), code_page) << name;
    EXPECT_EQ(LanguageCodePage(LanguageIdFromName(name)), code_page) << name;
  }
  const int id = static_cast<unsigned char>(header[kLanguageIdOffset]);
  if (id != 0) {
    EXPECT_EQ(LanguageCodePage(id), code_page) << "language byte " << id;
  }
  EXPECT_EQ(table->FileCodePage(), code_page);
  EXPECT_EQ(table->UseCodePage(), code_page);
}

// Tables of ../shared/fixtures whose code page is known without the engine's table.
constexpr Sample kFixtureSamples[] = {
    // Visual FoxPro, which tags a table with the Windows code page it was made under;
    // English samples, made under Western Windows (1252).
    {"DBFFile/test/fixtures/vfp9_30.dbf", 1252},
    {"infused-dbf/spec/fixtures/foxprodb/setup.dbf", 1252},
    {"xBaseJ/VFP9-test-files/test-data-with-memo.dbf", 1252},
    // Named for its code page; its records are Russian in Windows-1251.
    {"infused-dbf/spec/fixtures/cp1251.dbf", 1251},
    // Named for its code page, the Polish DOS code page Mazovia (620).
    {"infused-dbf/spec/fixtures/mazovia.dbf", 620},
    // dBase VII names spell out their code page ("DB" + number, "DBWIN" for Windows
    // ANSI): the Borland Database Engine's Hungarian driver db852hdc, also in a level 4
    // table of the same script and beside the byte of another maker (Seged7_2);
    // dBASE Plus 2.8's default DBWINUS0; Borland's fish sample in DB437US0.
    {"NDbfReaderEx/NDbfReaderEx_Test/BDE_TEST_4_512.dbf", 852},
    {"NDbfReaderEx/NDbfReaderEx_Test/BDE_TEST_7_1024.dbf", 852},
    {"NDbfReaderEx/NDbfReaderEx_Test/Seged7_2.dbf", 852},
    {"dBASEPlusGettingStarted_2_8_Samples/Data/qaid.DBF", 1252},
    {"infused-dbf/spec/fixtures/dbase_8c.dbf", 437},
    {"php-xbase/tests/Resources/dBase/dBaseVII.dbf", 866},
    // dBASE 5 and FoxPro 2.6 as their folders name them, on the US DOS code page 437.
    {"dbf-jdbc-driver/src/test/resources/dbase5/types/CHARACTE.DBF", 437},
    {"dbf-jdbc-driver/src/test/resources/foxpro26/cars/cars.DBF", 437},
};

// Tables of tests/data, made as its README shows.
constexpr Sample kTestDataSamples[] = {
    {"people.dbf", 1252},  // python3-dbf asked for cp1252
    {"stock.dbf", 1252},   // the same, in Visual FoxPro layout
    {"towns.dbf", 1252},   // shapelib, whose tables are ANSI (ISO 8859-1) unless told else
};

const std::string kFixtures = TENSIMAR_FIXTURES_DIR;
const std::string kTestData = TENSIMAR_TEST_DATA_DIR;

TEST(LanguageOfSamples, LeadsToTheCodePageTheirMakersUsed) {
  for (const Sample& sample : kTestDataSamples)
    ExpectDeclares(kTestData + "/" + sample.path, sample.code_page);
  if (!std::filesystem::is_directory(kFixtures))
    SKIP_UNLESS_REQUIRED() << "no sample files: " << kFixtures << " is missing";
  for (const Sample& sample : kFixtureSamples)
    ExpectDeclares(kFixtures + "/" + sample.path, sample.code_page);
}

// The Borland Database Engine stored its driver db852hdc as byte 0x22 in the level 4
// table of the same script: the name must stand for that id.
TEST(LanguageOfSamples, NameOfTheBdeStandsForTheByteItWrites) {
  if (!std::filesystem::is_directory(kFixtures))
    SKIP_UNLESS_REQUIRED() << "no sample files: " << kFixtures << " is missing";
  const std::string folder = kFixtures + "/NDbfReaderEx/NDbfReaderEx_Test/";
  const std::string level4 = dbf_test::ReadFileBytes(folder + "BDE_TEST_4_512.dbf");
  const std::string level7 = dbf_test::ReadFileBytes(folder + "BDE_TEST_7_1024.dbf");
  ASSERT_GT(level4.size(), 64u);
  ASSERT_GT(level7.size(), 64u);
  EXPECT_EQ(LanguageIdFromName(level7.substr(kLanguageNameOffset, kLanguageNameSize)),
            static_cast<unsigned char>(level4[kLanguageIdOffset]));
}

// GDAL declares the code page in a .cpg file and leaves the language byte 0.
TEST(LanguageOfSamples, CodePageFileOfGdal) {
  const auto table = dbf_test::OpenTable(kTestData + "/sales.dbf", smReadOnly);
  EXPECT_EQ(table->LanguageId(), 0);
  EXPECT_EQ(table->FileCodePage(), 0);
  EXPECT_EQ(table->UseCodePage(), 1252);
  EXPECT_EQ(table->CodePageFile(), kTestData + "/sales.cpg");
}

// Known difference: a table of infused-dbf holds Cyrillic in UTF-8 and byte 0xF0, the
// id python3-dbf gives UTF-8. No dBase or FoxPro driver has 0xF0, so the engine takes
// it for no declaration and reads the table in the code page of its .cpg file or the
// system's, rather than guess.
TEST(LanguageOfSamples, KnownDifferenceUtf8Byte) {
  if (!std::filesystem::is_directory(kFixtures))
    SKIP_UNLESS_REQUIRED() << "no sample files: " << kFixtures << " is missing";
  const auto table = dbf_test::OpenTable(
      kFixtures + "/infused-dbf/spec/fixtures/dbase_03_cyrillic.dbf", smReadOnly);
  EXPECT_EQ(table->LanguageId(), 0xF0);
  EXPECT_EQ(table->FileCodePage(), 0);
  EXPECT_EQ(table->UseCodePage(), platform::AnsiCodePage());
}

// --- python3-dbf's map of language bytes ---

// Windows' number for a codec python3-dbf names; 0 for none, -1 for one unknown here.
int CodecCodePage(const std::string& codec) {
  if (codec.empty()) return 0;
  if (codec.size() > 2 && codec.starts_with("cp") &&
      codec.find_first_not_of("0123456789", 2) == std::string::npos) {
    return std::stoi(codec.substr(2));
  }
  static const std::map<std::string, int> named = {
      {"ascii", 20127},     {"utf8", 65001},         {"mac_roman", 10000},
      {"mac_greek", 10006}, {"mac_cyrillic", 10007}, {"mac_latin2", 10029},
  };
  const auto found = named.find(codec);
  return found != named.end() ? found->second : -1;
}

// Where python3-dbf and the engine's table part, and why.
struct KnownDifference {
  int id;
  int python_code_page;  // 0: python3-dbf has no entry, or no codec
  const char* reason;
};

constexpr const char* kBdeOnly =
    "a Borland Database Engine driver of the engine's table that python3-dbf's map lacks";

constexpr KnownDifference kPythonDbfDifferences[] = {
    {0x00, 20127, "declares no code page: the engine takes the .cpg file's or the system's"},
    {0x40, 852,
     "python3-dbf's Romanian DOS entry; no driver of the engine's table, read as undeclared"},
    {0x68, 0, "Kamenicky (895): Python has no codec for it"},
    {0x69, 0, "Mazovia (620): Python has no codec for it"},
    {0xF0, 65001,
     "UTF-8 to python3-dbf and to one sample's maker, no dBase or FoxPro driver (see "
     "KnownDifferenceUtf8Byte)"},
    {0x0C, 0, kBdeOnly},
    {0x20, 0, kBdeOnly},
    {0x56, 0, kBdeOnly},
    {0x5E, 0, kBdeOnly},
    {0x5F, 0, kBdeOnly},
    {0x60, 0, kBdeOnly},
    {0x61, 0, kBdeOnly},
    {0x62, 0, kBdeOnly},
    {0x85, 0, kBdeOnly},
    {0x86, 0, kBdeOnly},
    {0x87, 0, kBdeOnly},
    {0x88, 0, kBdeOnly},
    {0x8E, 0, kBdeOnly},
    {0x9B, 0, kBdeOnly},
    {0x9C, 0, kBdeOnly},
};

const KnownDifference* FindDifference(int id) {
  for (const KnownDifference& difference : kPythonDbfDifferences)
    if (difference.id == id) return &difference;
  return nullptr;
}

// python3-dbf's map, read once a test; skipped (failed where oracles are required)
// when the module or its map is missing.
class PythonDbfMap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::PythonDbfAvailable())
      SKIP_UNLESS_REQUIRED() << "python3-dbf is not installed: language table not compared";
    drivers_ = test_support::PythonLanguageDrivers();
    if (drivers_.empty())
      SKIP_UNLESS_REQUIRED() << "python3-dbf has no dbf.code_pages: language table not compared";
  }

  std::vector<test_support::PythonLanguageDriver> drivers_;
};

TEST_F(PythonDbfMap, CodePagesAgreeWithTheLanguageTable) {
  std::map<int, int> theirs;
  for (const test_support::PythonLanguageDriver& driver : drivers_) {
    theirs[driver.id] = CodecCodePage(driver.codec);
    ASSERT_NE(theirs[driver.id], -1) << "a codec this test does not know: " << driver.codec;
  }
  int agreeing = 0;
  for (int id = 0; id <= 255; ++id) {
    SCOPED_TRACE(id);
    const int python_code_page = theirs.count(id) ? theirs[id] : 0;
    if (const KnownDifference* difference = FindDifference(id)) {
      EXPECT_EQ(python_code_page, difference->python_code_page) << difference->reason;
      EXPECT_NE(LanguageCodePage(id), python_code_page) << "agrees now: " << difference->reason;
      continue;
    }
    EXPECT_EQ(LanguageCodePage(id), python_code_page) << "a difference not listed";
    if (python_code_page != 0) ++agreeing;
  }
  std::cout << "[ COMPARED ] " << agreeing << " language ids agree with python3-dbf, "
            << std::size(kPythonDbfDifferences) << " listed differences\n";
}

// Windows' primary language ids (LANG_* of winnt.h) of the languages python3-dbf's
// descriptions name.
struct DescribedLanguage {
  const char* word;
  uint32_t primary_language;
};

constexpr DescribedLanguage kDescribedLanguages[] = {
    {"Arabic", 0x01},    {"Chinese", 0x04},   {"Czech", 0x05},     {"Danish", 0x06},
    {"German", 0x07},    {"Greek", 0x08},     {"English", 0x09},   {"U.S.", 0x09},
    {"Spanish", 0x0A},   {"Finnish", 0x0B},   {"French", 0x0C},    {"Hebrew", 0x0D},
    {"Hungarian", 0x0E}, {"Icelandic", 0x0F}, {"Italian", 0x10},   {"Japanese", 0x11},
    {"Korean", 0x12},    {"Dutch", 0x13},     {"Norwegian", 0x14}, {"Polish", 0x15},
    {"Portugese", 0x16}, {"Potugese", 0x16},  // both as python3-dbf spells Portuguese
    {"Romanian", 0x18},  {"Russian", 0x19},   {"Swedish", 0x1D},   {"Thai", 0x1E},
    {"Turkish", 0x1F},
};

// A locale's primary language is its lower 10 bits.
constexpr uint32_t kPrimaryLanguageMask = 0x3FF;

TEST_F(PythonDbfMap, DescribesTheLanguagesOfTheTablesLocales) {
  int compared = 0;
  for (const test_support::PythonLanguageDriver& driver : drivers_) {
    if (LanguageCodePage(driver.id) == 0) continue;  // not in the engine's table
    for (const DescribedLanguage& language : kDescribedLanguages) {
      if (driver.description.find(language.word) == std::string::npos) continue;
      EXPECT_EQ(LanguageLocale(driver.id) & kPrimaryLanguageMask, language.primary_language)
          << driver.id << " " << driver.description;
      ++compared;
    }
  }
  // "Windows ANSI", "Nordic MS-DOS" and the like name no language.
  std::cout << "[ COMPARED ] " << compared << " locales with python3-dbf's descriptions\n";
}

TEST(LanguageTable, IdsWithoutCodePageHaveNoLocaleNorName) {
  for (int id = -1; id <= 256; ++id) {
    if (id == 0x00 || LanguageCodePage(id) != 0) continue;  // 0x00 stands for "none"
    SCOPED_TRACE(id);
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

// The id a new table of a page is given: the locale's, the US one, the first; the
// variant's group first.
TEST(LanguageIdForCodePage, PrefersTheLocaleThenTheUsEntryInTheVariantsGroup) {
  struct Case {
    int code_page;
    uint32_t locale;
    bool foxpro;
    int id;
  };
  const Case cases[] = {
      {850, 0x040C, false, 0x0E},   // the French entry
      {850, 0x0411, false, 0x37},   // no Japanese one: DB850US0
      {1252, 0x040C, false, 0x57},  // DBWINUS0
      {1252, 0x0407, true, 0x61},   // FoxPro's German one
      {1252, 0x040C, true, 0x03},   // FoxPro has no US entry of 1252: its first
      {437, 0x040C, true, 0x01},    //
      {1251, 0x040C, false, 0xC9},  // only FoxPro has it
      {866, 0x0419, true, 0x65},    //
      {65001, 0x040C, false, 0},    // no language driver has UTF-8
      {28605, 0x040C, true, 0},     //
      {0, 0x040C, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageIdForCodePage(c.code_page, c.locale, c.foxpro), c.id)
        << c.code_page << " " << c.locale << " " << c.foxpro;
    if (c.id != 0) {
      EXPECT_EQ(LanguageCodePage(c.id), c.code_page);
    }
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
  for (int id = 1; id <= 255; ++id) {
    const int code_page = LanguageCodePage(id);
    if (code_page == 0 || id == 0x7A) continue;  // 0x7A has no name: see below
    const std::string name = BuildLanguageDriverName(code_page, LanguageLocale(id), false);
    SCOPED_TRACE(name);
    ASSERT_FALSE(name.empty()) << id;
    EXPECT_EQ(LanguageNameCodePage(name), code_page);
    EXPECT_EQ(LanguageCodePage(LanguageIdFromName(name)), code_page);
  }
  // 0x7A's locale 0x21004 never matches, so it has no name.
  EXPECT_EQ(BuildLanguageDriverName(936, 0x21004, false), "");
}

}  // namespace
}  // namespace dbf
