// Locales on ICU. An LCID is turned into an ICU locale id by ICU's own LCID table;
// its Windows code pages come from a small table of Windows' defaults by language;
// its collation is an ICU collator, opened once per LCID and kept. Text in the
// built-in pages changes case without ICU.
//
// ucol_open never fails for an unknown locale: it falls back to the root collation
// without saying so. A collator is therefore only accepted when ICU has locale data
// for its language; the languages whose correct collation is the root one (English,
// French, ...) are among those.
#include "platform/locale.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/builtin_pages.h"
#include "platform/codepage.h"
#include "platform/icu.h"

namespace platform {
namespace {

constexpr uint32_t kLocaleUserDefault = 0x0400;
constexpr uint32_t kLocaleSystemDefault = 0x0800;
constexpr size_t kLocaleIdCapacity = 157;  // ULOC_FULLNAME_CAPACITY

// Folds the three alias values into one real LCID. IcuLocaleForLcid does this itself, but the
// built-in page table and the collation cache take the LCID as given, so their callers resolve it
// first.
uint32_t ResolveLcid(uint32_t lcid) {
  if (lcid == 0 || lcid == kLocaleUserDefault || lcid == kLocaleSystemDefault) {
    return UserDefaultLCID();
  }
  return lcid;
}

// ---- ICU locale ids ----------------------------------------------------------

std::string IcuLocaleForLcid(uint32_t lcid) {
  char id[kLocaleIdCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length =
      icu::Common().uloc_getLocaleForLCID(ResolveLcid(lcid), id, sizeof id, &error);
  // ICU reports failure, an empty id and "root" differently; all three become an empty string
  // here, so callers have a single test for an LCID that names no locale.
  if (U_FAILURE(error) || length <= 0 || std::strcmp(id, "root") == 0) return "";
  return std::string(id, static_cast<size_t>(length));
}

using LocalePart = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

// Runs one of ICU's id-splitting functions, passed as a pointer from the loaded table. A failure
// and a missing part both give an empty string: the country of "fr_FR" is "FR", that of "fr" is
// empty.
std::string PartOf(const std::string& locale, LocalePart part) {
  char text[kLocaleIdCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = part(locale.c_str(), text, sizeof text, &error);
  return U_SUCCESS(error) && length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
}

// Fills in the likely script and country, so "sr_RS" becomes "sr_Cyrl_RS" and table rows qualified
// by script can match. When ICU cannot extend the id, the id comes back unchanged and the lookup
// goes on with what it has.
std::string Maximized(const std::string& locale) {
  char text[kLocaleIdCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length =
      icu::Common().uloc_addLikelySubtags(locale.c_str(), text, sizeof text, &error);
  return U_SUCCESS(error) && length > 0 ? std::string(text, static_cast<size_t>(length)) : locale;
}

// The languages for which ICU has locale data.
bool IcuHasLanguage(const std::string& language) {
  // Built at the first call under the language's guarantee for static locals: concurrent callers
  // wait for it, and if loading ICU throws, the next call starts again.
  static const std::set<std::string> languages = [] {
    std::set<std::string> all;
    for (int32_t i = 0; i < icu::Common().uloc_countAvailable(); ++i) {
      // Locales are reduced to their language, and the set drops the repeats: "fr_FR" and "fr_CA"
      // both leave "fr".
      all.insert(PartOf(icu::Common().uloc_getAvailable(i), icu::Common().uloc_getLanguage));
    }
    return all;
  }();
  return languages.count(language) != 0;
}

// ---- Windows code pages of a locale -------------------------------------------

struct WindowsCodePages {
  // Compared for exact equality with ICU's lower-case language code. Neither string may be null,
  // since both are read as C strings during the lookup.
  const char* language;
  const char* qualifier;  // a script or a country; empty for the whole language
  int ansi;
  int oem;
};

// Windows' default ANSI and OEM code pages; the most specific entry of a language
// comes first.
constexpr WindowsCodePages kWindowsCodePages[] = {
    {"en", "US", 1252, 437},   {"en", "", 1252, 850},     {"fr", "", 1252, 850},
    {"de", "", 1252, 850},     {"es", "", 1252, 850},     {"it", "", 1252, 850},
    {"pt", "", 1252, 850},     {"nl", "", 1252, 850},     {"da", "", 1252, 850},
    {"sv", "", 1252, 850},     {"nb", "", 1252, 850},     {"nn", "", 1252, 850},
    {"no", "", 1252, 850},     {"fi", "", 1252, 850},     {"is", "", 1252, 850},
    {"ca", "", 1252, 850},     {"eu", "", 1252, 850},     {"gl", "", 1252, 850},
    {"af", "", 1252, 850},     {"id", "", 1252, 850},     {"ms", "", 1252, 850},
    {"ga", "", 1252, 850},     {"fo", "", 1252, 850},     {"cy", "", 1252, 850},
    {"br", "", 1252, 850},     {"lb", "", 1252, 850},     {"rm", "", 1252, 850},
    {"fy", "", 1252, 850},     {"gd", "", 1252, 850},     {"oc", "", 1252, 850},
    {"co", "", 1252, 850},     {"se", "", 1252, 850},     {"kl", "", 1252, 850},
    {"cs", "", 1250, 852},     {"sk", "", 1250, 852},     {"pl", "", 1250, 852},
    {"hu", "", 1250, 852},     {"hr", "", 1250, 852},     {"sl", "", 1250, 852},
    {"ro", "", 1250, 852},     {"sq", "", 1250, 852},     {"sr", "Latn", 1250, 852},
    {"bs", "Latn", 1250, 852}, {"sr", "Cyrl", 1251, 855}, {"bs", "Cyrl", 1251, 855},
    {"ru", "", 1251, 866},     {"uk", "", 1251, 866},     {"be", "", 1251, 866},
    {"bg", "", 1251, 866},     {"mk", "", 1251, 866},     {"kk", "", 1251, 866},
    {"ky", "", 1251, 866},     {"mn", "", 1251, 866},     {"tt", "", 1251, 866},
    {"ba", "", 1251, 866},     {"sah", "", 1251, 866},    {"tg", "", 1251, 866},
    {"az", "Cyrl", 1251, 866}, {"uz", "Cyrl", 1251, 866}, {"az", "", 1254, 857},
    {"uz", "", 1254, 857},     {"tr", "", 1254, 857},     {"el", "", 1253, 737},
    {"he", "", 1255, 862},     {"ar", "", 1256, 720},     {"fa", "", 1256, 720},
    {"ur", "", 1256, 720},     {"et", "", 1257, 775},     {"lv", "", 1257, 775},
    {"lt", "", 1257, 775},     {"vi", "", 1258, 1258},    {"th", "", 874, 874},
    {"ja", "", 932, 932},      {"ko", "", 949, 949},      {"zh", "Hant", 950, 950},
    {"zh", "", 936, 936},
};

}  // namespace

// Goes from LCID to ICU id, to the id with its likely parts, to the first fitting row of the
// table. A Taiwan locale has script Hant and stops at the 950 row; a mainland Chinese one has
// Hans, passes that row and ends at the unqualified 936.
std::optional<std::pair<int, int>> IcuLocaleCodePages(uint32_t lcid) {
  const std::string locale = IcuLocaleForLcid(lcid);
  if (locale.empty()) return std::nullopt;
  const std::string maximized = Maximized(locale);
  const std::string language = PartOf(maximized, icu::Common().uloc_getLanguage);
  const std::string script = PartOf(maximized, icu::Common().uloc_getScript);
  const std::string country = PartOf(maximized, icu::Common().uloc_getCountry);
  for (const WindowsCodePages& entry : kWindowsCodePages) {
    if (language != entry.language) continue;
    const std::string qualifier = entry.qualifier;
    // The first match wins, so an unqualified row placed before a qualified one of the same
    // language would hide it. "en_GB" passes the "US" row and takes 1252 and 850 from the next.
    if (qualifier.empty() || qualifier == script || qualifier == country) {
      return std::make_pair(entry.ansi, entry.oem);
    }
  }
  return std::make_pair(0, 1);
}

namespace {

// The code pages of an LCID; nothing when ICU does not know the LCID, {0, 1} for a
// locale without Windows code pages of its own.
std::optional<std::pair<int, int>> CodePagesOfLcid(uint32_t lcid) {
  // The built-in table is asked first so that its locales never load ICU. It needs the resolved
  // LCID; the ICU path resolves the value itself.
  if (const auto pages = BuiltInLocaleCodePages(ResolveLcid(lcid))) return pages;
  return IcuLocaleCodePages(lcid);
}

// ---- collation -----------------------------------------------------------------

struct CollatorCloser {
  void operator()(UCollator* collator) const { icu::I18n().ucol_close(collator); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Gives null when the LCID has no ICU id, when ICU cannot open the collator, or when it fell back
// to the root collation for a language without locale data. The caller caches that null like any
// other result.
CollatorPtr OpenCollator(uint32_t lcid, bool ignore_case) {
  const std::string locale = IcuLocaleForLcid(lcid);
  if (locale.empty()) return nullptr;
  UErrorCode error = U_ZERO_ERROR;
  // Owned from the moment it is opened, so each early return below closes it.
  CollatorPtr collator(icu::I18n().ucol_open(locale.c_str(), &error));
  if (U_FAILURE(error)) return nullptr;
  // The status may still hold a warning from ucol_open, such as the one for a fallback. ICU
  // warnings do not count as failures, so the call still runs.
  const char* valid = icu::I18n().ucol_getLocaleByType(collator.get(), ULOC_VALID_LOCALE, &error);
  const bool fell_back_to_root =
      U_FAILURE(error) || valid == nullptr || std::strcmp(valid, "root") == 0 || valid[0] == '\0';
  if (fell_back_to_root && !IcuHasLanguage(PartOf(locale, icu::Common().uloc_getLanguage)))
    return nullptr;
  // Secondary strength ignores the tertiary differences, which are case (and width)
  // differences, and keeps accents.
  if (ignore_case) icu::I18n().ucol_setStrength(collator.get(), UCOL_SECONDARY);
  return collator;
}

// A locale's collation and the code page its texts are read in (0: the system's
// ANSI code page at the time of the call).
struct Collation {
  // Null for a locale without a usable collation; UsableCollation turns that into "no collation"
  // for its callers.
  CollatorPtr collator;
  int code_page = 0;
};

// Collations are kept for the life of the process; ucol_strcoll on a shared collator
// is safe from several threads.
const Collation& CollationFor(uint32_t lcid, bool ignore_case) {
  // Held while a collator is opened, so two threads cannot open the same one twice. The reference
  // returned outlives the lock because map nodes do not move on insertion and no entry is erased.
  static std::mutex mutex;
  // Case sensitivity is part of the key because the strength is set on the collator itself; one
  // collator could not serve both kinds of comparison.
  static std::map<std::pair<uint32_t, bool>, Collation> collations;
  std::lock_guard lock(mutex);
  auto found = collations.find({lcid, ignore_case});
  if (found == collations.end()) {
    // Built completely before it is stored: if loading ICU throws, no entry is left behind and the
    // next call tries again.
    Collation collation{OpenCollator(lcid, ignore_case), LocaleAnsiCodePage(lcid)};
    found = collations.emplace(std::make_pair(lcid, ignore_case), std::move(collation)).first;
  }
  return found->second;
}

// ---- case mapping ----------------------------------------------------------------

char32_t UpperOf(char32_t c) {
  return static_cast<char32_t>(icu::Common().u_toupper(static_cast<UChar32>(c)));
}

char32_t LowerOf(char32_t c) {
  return static_cast<char32_t>(icu::Common().u_tolower(static_cast<UChar32>(c)));
}

// One entry per byte value, so that mapping a text costs a lookup per byte and no conversion to
// Unicode.
struct CaseTables {
  std::array<uint8_t, 256> upper;
  std::array<uint8_t, 256> lower;
  std::array<bool, 256> lead_byte;
};

// Tables are made once per code page and kept. As with the collations, entries are never removed,
// so the reference stays valid after the lock is released.
const CaseTables& CaseTablesFor(int code_page) {
  static std::mutex mutex;
  static std::map<int, CaseTables> tables;
  std::lock_guard lock(mutex);
  auto found = tables.find(code_page);
  if (found == tables.end()) {
    const bool built_in = IsBuiltInCodePage(code_page);
    // The initialisers follow the member order: upper, lower, then lead_byte, which starts all
    // false and is filled by the loop below.
    CaseTables built{MapSingleBytes(code_page, built_in ? BuiltInUpperCase : UpperOf),
                     MapSingleBytes(code_page, built_in ? BuiltInLowerCase : LowerOf),
                     {}};
    for (int byte = 0; byte < 256; ++byte) {
      built.lead_byte[byte] = IsDBCSLeadByteEx(code_page, static_cast<uint8_t>(byte));
    }
    found = tables.emplace(code_page, built).first;
  }
  return found->second;
}

// The code page is read once, at the start, so the whole text is mapped with the same tables.
void MapInPlace(char* text, size_t length, bool upper) {
  if (text == nullptr) return;
  const CaseTables& tables = CaseTablesFor(AnsiCodePage());
  const std::array<uint8_t, 256>& table = upper ? tables.upper : tables.lower;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = static_cast<uint8_t>(text[i]);
    // A lead byte and the byte after it form one character and are skipped together. In page 932
    // the second byte can be 0x61, the code of "a"; mapping it to 0x41 would turn the pair into
    // another character. A lead byte at the very end just finishes the loop.
    if (tables.lead_byte[byte]) {
      ++i;
      continue;
    }
    text[i] = static_cast<char>(table[byte]);
  }
}

}  // namespace

std::vector<uint32_t> SystemLocales() {
  static const std::vector<uint32_t> locales = [] {
    // An ordered set, which both removes repeated LCIDs and gives the ascending order the header
    // promises.
    std::set<uint32_t> lcids;
    for (int32_t i = 0; i < icu::Common().uloc_countAvailable(); ++i) {
      const char* locale = icu::Common().uloc_getAvailable(i);
      // The LCID is accepted only if the id it maps back to also has a country, which filters out
      // the language-only LCIDs described below.
      const uint32_t lcid = icu::Common().uloc_getLCID(locale);
      // ICU gives the language's LCID to a country Windows has none for.
      if (lcid != 0 && !PartOf(locale, icu::Common().uloc_getCountry).empty() &&
          !PartOf(IcuLocaleForLcid(lcid), icu::Common().uloc_getCountry).empty()) {
        lcids.insert(lcid);
      }
    }
    // Sort orders that Windows lists as locales of their own.
    for (const uint32_t alternative : {0x040Au, 0x10407u, 0x20804u}) {
      // The available locales are listed without collation keywords, so the loop above cannot find
      // these. Each is added only if this ICU maps it to an id that names a collation.
      if (IcuLocaleForLcid(alternative).find("@collation=") != std::string::npos) {
        lcids.insert(alternative);
      }
    }
    return std::vector<uint32_t>(lcids.begin(), lcids.end());
  }();
  return locales;
}

std::string GetLocaleInfo(uint32_t lcid, uint32_t item) {
  if (item != LOCALE_IDEFAULTANSICODEPAGE && item != LOCALE_IDEFAULTCODEPAGE) return "";
  const std::optional<std::pair<int, int>> pages = CodePagesOfLcid(lcid);
  // An unknown locale gives an empty text, while a known one without Windows pages goes on to give
  // "0" or "1".
  if (!pages) return "";
  return std::to_string(item == LOCALE_IDEFAULTANSICODEPAGE ? pages->first : pages->second);
}

int LocaleAnsiCodePage(uint32_t lcid) {
  const std::optional<std::pair<int, int>> pages = CodePagesOfLcid(lcid);
  // Zero covers both an unknown locale and one without Windows pages; CollationFor stores it as
  // "use the system's page".
  return pages ? pages->first : 0;
}

int LocaleOemCodePage(uint32_t lcid) {
  const std::optional<std::pair<int, int>> pages = CodePagesOfLcid(lcid);
  // The test is on the ANSI page because a locale without pages is {0, 1}: its second number alone
  // would pass for a real code page.
  return pages && pages->first != 0 ? pages->second : 0;
}

std::string UserPosixLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty value counts as unset: with LC_ALL empty and LANG "fr_FR.UTF-8",
    // the result comes from LANG.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// Cuts the name into language, country and modifier, ignoring the charset. "sr_RS.UTF-8@latin" has
// base "sr_RS" and modifier "latin", and gives "sr_Latn_RS".
std::string PosixLocaleId(std::string_view posix_locale) {
  const size_t base_end = posix_locale.find_first_of(".@");
  const std::string_view base = posix_locale.substr(0, base_end);
  const size_t at = posix_locale.find('@');
  const std::string_view modifier =
      at == std::string_view::npos ? std::string_view() : posix_locale.substr(at + 1);
  const size_t underscore = base.find('_');
  const std::string_view language = base.substr(0, underscore);
  const std::string_view country =
      underscore == std::string_view::npos ? std::string_view() : base.substr(underscore + 1);
  const auto letters = [](std::string_view text, size_t min, size_t max) {
    // The mask brings a possibly negative char into 0 to 255, the range std::isalpha requires.
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalpha(c & 0xFF); });
  };
  // The length limits are what reject "C" (one letter) and "POSIX" (five). Digits are refused too,
  // so a numeric region such as "es_419" gives an empty id.
  if (!letters(language, 2, 3) || !(country.empty() || letters(country, 2, 3))) return "";
  std::string id(language);
  // The script must stand between language and country in an ICU id. Other modifiers are dropped:
  // "de_DE@euro" gives "de_DE".
  if (modifier == "latin") id += "_Latn";
  if (modifier == "cyrillic") id += "_Cyrl";
  if (!country.empty()) id += "_" + std::string(country);
  return id;
}

std::string IcuLocaleFromPosix(std::string_view posix_locale) {
  const std::string id = PosixLocaleId(posix_locale);
  // Names that are no locale return here, before ICU is needed.
  if (id.empty()) return "";
  char canonical[kLocaleIdCapacity];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length =
      icu::Common().uloc_canonicalize(id.c_str(), canonical, sizeof canonical, &error);
  return U_SUCCESS(error) && length > 0 ? std::string(canonical, static_cast<size_t>(length)) : "";
}

uint32_t LcidFromPosixLocale(std::string_view posix_locale) {
  const uint32_t built_in = BuiltInLocaleLcid(PosixLocaleId(posix_locale));
  return built_in != 0 ? built_in : IcuLcidFromPosixLocale(posix_locale);
}

// Completes the name with its likely country, then looks for an LCID that maps back to a
// country-specific locale. "fr" becomes "fr_Latn_FR"; if that form gives no such LCID, "fr_FR" is
// tried and gives 0x040C.
uint32_t IcuLcidFromPosixLocale(std::string_view posix_locale) {
  const std::string locale = IcuLocaleFromPosix(posix_locale);
  if (locale.empty()) return 0;
  const std::string maximized = Maximized(locale);
  const std::string country = PartOf(maximized, icu::Common().uloc_getCountry);
  if (country.empty()) return 0;
  // The full form comes first because it keeps the script, which can decide the LCID: Serbian in
  // Latin and in Cyrillic script have different ones.
  const std::string candidates[] = {
      maximized, PartOf(maximized, icu::Common().uloc_getLanguage) + "_" + country};
  for (const std::string& candidate : candidates) {
    const uint32_t lcid = icu::Common().uloc_getLCID(candidate.c_str());
    // Zero must not reach IcuLocaleForLcid, which would read it as the user's locale and make an
    // unknown name look known.
    const std::string known = lcid == 0 ? "" : IcuLocaleForLcid(lcid);
    if (!known.empty() && !PartOf(known, icu::Common().uloc_getCountry).empty()) return lcid;
  }
  return 0;
}

namespace {

// The collation CompareStringA uses for lcid and flags, and the code page its texts are
// read in; none when it answers 0 for any texts.
const Collation* UsableCollation(uint32_t lcid, unsigned flags, int& code_page) {
  // Any bit other than the ignore-case one refuses the comparison: flags 2 or 3 leave bit 2 after
  // the mask.
  if ((flags & ~unsigned{kCompareIgnoreCase}) != 0) return nullptr;
  const Collation& collation = CollationFor(ResolveLcid(lcid), (flags & kCompareIgnoreCase) != 0);
  if (collation.collator == nullptr) return nullptr;
  // The system page is looked up at each call instead of being cached with the collation.
  // code_page is written only on success.
  code_page = collation.code_page != 0 ? collation.code_page : AnsiCodePage();
  return &collation;
}

// With a negative length the text must be non-null and end in a zero byte; an explicit length may
// cover zero bytes inside the text.
std::string_view TextOf(const char* text, int length) {
  return {text, length < 0 ? std::strlen(text) : static_cast<size_t>(length)};
}

}  // namespace

int CompareStringA(uint32_t lcid, unsigned flags, const char* a, int a_length, const char* b,
                   int b_length) {
  if (a == nullptr || b == nullptr) return 0;
  int code_page = 0;
  const Collation* collation = UsableCollation(lcid, flags, code_page);
  if (collation == nullptr) return 0;
  // Kept per thread so that repeated comparisons reuse the buffers' memory without sharing them
  // between threads.
  thread_local std::u16string first_text, second_text;
  if (!ToUtf16(code_page, TextOf(a, a_length), first_text) ||
      !ToUtf16(code_page, TextOf(b, b_length), second_text)) {
    return 0;
  }
  const UCollationResult result = icu::I18n().ucol_strcoll(
      collation->collator.get(), reinterpret_cast<const UChar*>(first_text.data()),
      static_cast<int32_t>(first_text.size()), reinterpret_cast<const UChar*>(second_text.data()),
      static_cast<int32_t>(second_text.size()));
  // ICU answers -1, 0 or 1; adding 2 gives the Windows results 1, 2 and 3, leaving 0 for failure.
  return static_cast<int>(result) + 2;
}

// Keeps a plain pointer into the process-wide cache and owns nothing, so copies are cheap. The
// code page is fixed here, whereas CompareStringA asks for the system page at each call.
TextCollation::TextCollation(uint32_t lcid, unsigned flags) {
  const Collation* collation = UsableCollation(lcid, flags, code_page_);
  collator_ = collation != nullptr ? collation->collator.get() : nullptr;
}

bool TextCollation::Decode(std::string_view bytes, std::u16string& text) const {
  return collator_ != nullptr && ToUtf16(code_page_, bytes, text);
}

// Call only with texts for which Decode returned true: that is what guarantees a collator, as
// there is no null check here.
int TextCollation::Compare(std::u16string_view a, std::u16string_view b) const {
  const UCollationResult result = icu::I18n().ucol_strcoll(
      static_cast<const UCollator*>(collator_), reinterpret_cast<const UChar*>(a.data()),
      static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
      static_cast<int32_t>(b.size()));
  return static_cast<int>(result) + 2;
}

void CharUpperBuff(char* text, size_t length) {
  MapInPlace(text, length, true);
}

void CharLowerBuff(char* text, size_t length) {
  MapInPlace(text, length, false);
}

std::string AnsiUpperCase(std::string_view text) {
  std::string result(text);
  // Works on the copy, so the caller's text is untouched and the result has the same length.
  CharUpperBuff(result.data(), result.size());
  return result;
}

std::string AnsiLowerCase(std::string_view text) {
  std::string result(text);
  CharLowerBuff(result.data(), result.size());
  return result;
}

}  // namespace platform
