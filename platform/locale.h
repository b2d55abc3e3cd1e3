// Windows locales on ICU: the list of supported locales, locale information,
// locale-aware comparison and case mapping of ANSI text.
//
// A Windows locale identifier (LCID) is read through ICU's LCID mapping. The LCIDs
// 0 (LOCALE_NEUTRAL), 0x0400 (LOCALE_USER_DEFAULT) and 0x0800 (LOCALE_SYSTEM_DEFAULT)
// stand for the user's locale, UserDefaultLCID() of platform/codepage.h, as they do
// in the Windows calls. All functions are safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The LCID that stands for plain byte order; no ICU locale has it.
constexpr uint32_t kByteOrderLcid = 0x0A03;

// EnumSystemLocalesA(LCID_SUPPORTED): every LCID of a country-specific locale for
// which ICU has data (and the alternative sort orders Windows lists, such as 0x040A,
// Spanish traditional sort), ascending.
std::vector<uint32_t> SystemLocales();

constexpr uint32_t LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
constexpr uint32_t LOCALE_IDEFAULTCODEPAGE = 0x000B;  // the OEM code page
// GetLocaleInfoA for the two code-page items above: the number as decimal text;
// empty when the locale or the item is unknown. A locale that Windows knows only in
// Unicode (Hindi, Georgian, ...) gives "0" and "1", the numbers that stand for the
// system's ANSI and OEM code page.
std::string GetLocaleInfo(uint32_t lcid, uint32_t item);

// The same as numbers: Windows' default ANSI / OEM code page of the locale, 0 when
// the locale is unknown or has none.
int LocaleAnsiCodePage(uint32_t lcid);
int LocaleOemCodePage(uint32_t lcid);

// The same pair as ICU's locale data gives it, the way every locale but the built-in
// ones is read (platform/builtin_pages.h): nothing when ICU does not know the LCID,
// {0, 1} for a locale without Windows code pages of its own. Loads ICU.
std::optional<std::pair<int, int>> IcuLocaleCodePages(uint32_t lcid);

// The user's POSIX locale name as the environment gives it: LC_ALL, else LC_CTYPE,
// else LANG; empty when none is set.
std::string UserPosixLocale();

// The locale id a POSIX locale name spells: "de_DE.UTF-8" gives "de_DE",
// "sr_RS@latin" gives "sr_Latn_RS"; empty for C, POSIX, an empty name or one that
// is not a locale name. IcuLocaleFromPosix gives it in ICU's canonical form.
std::string PosixLocaleId(std::string_view posix_locale);
std::string IcuLocaleFromPosix(std::string_view posix_locale);
// The LCID of a POSIX locale name, for its country-specific locale ("fr" counts as
// "fr_FR", 0x040C); 0 when the name gives no locale that ICU knows. The locales of
// platform/builtin_pages.h are known without ICU; IcuLcidFromPosixLocale reads every
// name through ICU's locale data (and loads ICU).
uint32_t LcidFromPosixLocale(std::string_view posix_locale);
uint32_t IcuLcidFromPosixLocale(std::string_view posix_locale);

// CompareStringA: compares two texts in the locale's ANSI code page (read through
// that page; the system's ANSI code page for a Unicode-only locale) with the
// locale's ICU collation. Returns 1, 2 or 3 for less, equal, greater (CSTR_LESS_THAN
// ...), 0 when the locale has no collation (byte order 0x0A03 included), a text is
// null or flags holds an unknown bit. A negative length means up to the terminating
// zero byte. kCompareIgnoreCase ignores case only: "abc" equals "ABC", but "abc" and
// "àbc" still differ.
enum CompareFlags : unsigned { kCompareNone = 0, kCompareIgnoreCase = 1 };
int CompareStringA(uint32_t lcid, unsigned flags, const char* a, int a_length, const char* b,
                   int b_length);

// CompareStringA's collation for one lcid and flags, looked up once for many
// comparisons: Decode reads a text as CompareStringA reads it (false when
// CompareStringA would answer 0 whatever the texts: no collation, unknown flags,
// code page not installed), and Compare of two decoded texts gives what
// CompareStringA gives for them (1, 2 or 3). Valid while the process runs.
class TextCollation {
 public:
  TextCollation() = default;
  TextCollation(uint32_t lcid, unsigned flags);

  [[nodiscard]] bool Decode(std::string_view bytes, std::u16string& text) const;
  int Compare(std::u16string_view a, std::u16string_view b) const;

 private:
  const void* collator_ = nullptr;  // the process-wide UCollator
  int code_page_ = 0;
};

// CharUpperBuff / CharLowerBuff: case mapping of text in the system's ANSI code page,
// in place, character by character with ICU's simple case mapping (the length never
// changes): a character whose other case the page lacks stays as it is ("ÿ" has no
// upper case in 850, "ß" none anywhere), two-byte characters of a double-byte page
// are left alone, and nothing changes when the page is not installed.
void CharUpperBuff(char* text, size_t length);
void CharLowerBuff(char* text, size_t length);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

}  // namespace platform
