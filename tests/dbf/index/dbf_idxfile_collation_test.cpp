// Character keys under a language driver's collation: TCollatedKeys, which looks the
// collation up once and decodes stored keys through one table of characters (single-
// byte pages) or the code pages' converters, answers exactly what translating both
// keys and calling CompareStringA on them answers, for every pair of one-byte keys of
// every language driver whose code page is installed, for every byte inside longer
// keys, for random texts, and when the collation changes under it.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_lang.h"
#include "platform/codepage.h"
#include "platform/locale.h"

namespace dbf {
namespace {

// A table code page and the collation an MDX file of that language driver uses.
struct CollationCase {
  int table_code_page;
  uint32_t lcid;
  int collation_code_page;
};

// The collation's code page as the index file takes it: the locale's ANSI code page,
// the system's when the locale gives none.
int CollationCodePageOf(uint32_t lcid) {
  const std::string text = platform::GetLocaleInfo(lcid, platform::LOCALE_IDEFAULTANSICODEPAGE);
  int code_page = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code_page);
  const bool number = !text.empty() && error == std::errc() && end == text.data() + text.size();
  return number ? code_page : platform::AnsiCodePage();
}

// One case per distinct pair of an installed code page and a collation of the
// language table.
std::vector<CollationCase> LanguageDriverCases() {
  std::set<std::tuple<int, uint32_t>> seen;
  std::vector<CollationCase> cases;
  for (int id = 1; id < 256; ++id) {
    const int code_page = LanguageCodePage(id);
    const uint32_t lcid = LanguageLocale(id);
    if (code_page == 0 || lcid == 0x10000 || !platform::IsCodePageInstalled(code_page)) continue;
    if (seen.insert({code_page, lcid}).second) {
      cases.push_back({code_page, lcid, CollationCodePageOf(lcid)});
    }
  }
  return cases;
}

// The comparison by its definition: both keys (the first only when translate_first)
// translated into the collation's code page, then CompareStringA.
int ComparedByCollator(const CollationCase& c, std::string first, std::string second,
                       bool translate_first) {
  const int length = static_cast<int>(first.size());
  if (c.table_code_page != c.collation_code_page) {
    if (translate_first) {
      ConvertCodePage(c.table_code_page, c.collation_code_page, first.data(), length, first.data());
    }
    ConvertCodePage(c.table_code_page, c.collation_code_page, second.data(), length, second.data());
  }
  switch (platform::CompareStringA(c.lcid, platform::kCompareNone, first.data(), length,
                                   second.data(), length)) {
    case 1:
      return -1;
    case 3:
      return 1;
    default:
      return 0;
  }
}

int ComparedByCollatedKeys(TCollatedKeys& keys, const CollationCase& c, const std::string& first,
                           const std::string& second, bool translate_first) {
  return keys.Compare(c.lcid, c.table_code_page, c.collation_code_page,
                      reinterpret_cast<const uint8_t*>(first.data()),
                      reinterpret_cast<const uint8_t*>(second.data()),
                      static_cast<int>(first.size()), translate_first);
}

std::string CaseName(const CollationCase& c) {
  return "code page " + std::to_string(c.table_code_page) + ", LCID " + std::to_string(c.lcid);
}

TEST(CollatedKeys, TheLanguageTableHasInstalledCollations) {
  EXPECT_GE(LanguageDriverCases().size(), 10u);
}

TEST(CollatedKeys, EveryPairOfBytesComparesAsTheCollatorDoes) {
  for (const CollationCase& c : LanguageDriverCases()) {
    SCOPED_TRACE(CaseName(c));
    TCollatedKeys keys;
    int mismatches = 0;
    for (int a = 0; a < 256 && mismatches < 5; ++a) {
      const std::string first(1, static_cast<char>(a));
      for (int b = 0; b < 256; ++b) {
        const std::string second(1, static_cast<char>(b));
        const bool translate_first = (a + b) % 2 == 0;  // stored keys and search keys alike
        const int expected = ComparedByCollator(c, first, second, translate_first);
        const int got = ComparedByCollatedKeys(keys, c, first, second, translate_first);
        if (got != expected) {
          ADD_FAILURE() << "bytes " << a << " and " << b << ": " << got << " instead of "
                        << expected;
          ++mismatches;
        }
      }
    }
  }
}

// Stored keys decode byte by byte through one table when both pages are single-byte:
// every byte, between others and beside itself (a zero byte too), decodes as the
// whole key does.
TEST(CollatedKeys, EveryByteInsideLongerKeysComparesAsTheCollatorDoes) {
  const std::vector<std::string> others = {"e  ",
                                           "E\xE9"
                                           "a",
                                           "\xC0zz", std::string("a\0b", 3), "   "};
  for (const CollationCase& c : LanguageDriverCases()) {
    SCOPED_TRACE(CaseName(c));
    TCollatedKeys keys;
    int mismatches = 0;
    for (int b = 0; b < 256 && mismatches < 5; ++b) {
      const char byte = static_cast<char>(b);
      for (const std::string& key : {std::string{'e', byte, ' '}, std::string{byte, byte, 'a'},
                                     std::string{'A', 'z', byte}}) {
        for (const std::string& other : others) {
          for (const bool translate_first : {true, false}) {
            const int expected = ComparedByCollator(c, other, key, translate_first);
            const int got = ComparedByCollatedKeys(keys, c, other, key, translate_first);
            if (got != expected) {
              ADD_FAILURE() << "byte " << b << " in a key against \"" << other << "\": " << got
                            << " instead of " << expected;
              ++mismatches;
            }
          }
        }
      }
    }
  }
}

// Texts of length bytes: letters, accented letters, blanks, digits and any byte.
std::string RandomText(std::mt19937& random, size_t length) {
  static const std::string common = "aAeEzZ  09-.,'";
  std::uniform_int_distribution<int> kind(0, 3), byte(0, 255), pick(0, 13);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kind(random) == 0 ? static_cast<char>(byte(random)) : common[pick(random)];
    if (kind(random) == 0) text.back() = static_cast<char>(0xC0 + byte(random) % 64);
  }
  return text;
}

TEST(CollatedKeys, RandomTextsCompareAsTheCollatorDoes) {
  std::mt19937 random(1403);
  for (const CollationCase& c : LanguageDriverCases()) {
    SCOPED_TRACE(CaseName(c));
    TCollatedKeys keys;
    std::vector<std::string> texts;  // search keys repeat, as in a descent
    for (int i = 0; i < 60; ++i)
      texts.push_back(RandomText(random, 12));
    // The same texts again with one byte changed, so that keys share long starts.
    for (int i = 0; i < 60; ++i) {
      std::string text = texts[static_cast<size_t>(i)];
      text[static_cast<size_t>(i) % text.size()] = static_cast<char>(random() % 256);
      texts.push_back(text);
    }
    int mismatches = 0;
    for (size_t i = 0; i < texts.size() && mismatches < 5; ++i) {
      for (size_t j = 0; j < texts.size(); j += 3) {
        for (const bool translate_first : {true, false}) {
          const int expected = ComparedByCollator(c, texts[i], texts[j], translate_first);
          const int got = ComparedByCollatedKeys(keys, c, texts[i], texts[j], translate_first);
          if (got != expected) {
            ADD_FAILURE() << "\"" << texts[i] << "\" and \"" << texts[j] << "\": " << got
                          << " instead of " << expected;
            ++mismatches;
          }
        }
      }
    }
  }
}

TEST(CollatedKeys, FollowsAChangeOfCollation) {
  TCollatedKeys keys;
  const std::string first = "\x8A", second = "f";  // è in code page 850, è-like in 1252
  for (const CollationCase& c :
       {CollationCase{850, 0x040C, 1252}, CollationCase{1252, 0x040C, 1252},
        CollationCase{850, 0x041D, 1252}}) {
    SCOPED_TRACE(CaseName(c));
    EXPECT_EQ(ComparedByCollatedKeys(keys, c, first, second, true),
              ComparedByCollator(c, first, second, true));
  }
}

TEST(CollatedKeys, ALocaleWithoutCollationComparesEqual) {
  TCollatedKeys keys;
  const CollationCase c{1252, platform::kByteOrderLcid, 1252};
  EXPECT_EQ(ComparedByCollatedKeys(keys, c, "a", "b", true), 0);
  EXPECT_EQ(ComparedByCollator(c, "a", "b", true), 0);
}

}  // namespace
}  // namespace dbf
