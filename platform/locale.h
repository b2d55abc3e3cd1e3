// Windows locales on ICU: the list of supported locales, locale information,
// locale-aware comparison and case mapping of ANSI text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The LCID that stands for plain byte order; no ICU locale has it.
constexpr uint32_t kByteOrderLcid = 0x0A03;

// EnumSystemLocalesA(LCID_SUPPORTED): every LCID for which ICU has a locale.
std::vector<uint32_t> SystemLocales();

constexpr uint32_t LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
constexpr uint32_t LOCALE_IDEFAULTCODEPAGE = 0x000B;  // the OEM code page
// GetLocaleInfoA for the two code-page items above: the number as decimal text;
// empty when the locale or the item is unknown.
std::string GetLocaleInfo(uint32_t lcid, uint32_t item);

// CompareStringA: compares two texts in the locale's ANSI code page (read through
// that page) with the locale's ICU collation. Returns 1, 2 or 3 for less, equal,
// greater (CSTR_LESS_THAN ...), 0 when the locale has no collation.
// A length of -1 means up to the terminating zero byte.
enum CompareFlags : unsigned { kCompareNone = 0, kCompareIgnoreCase = 1 };
int CompareStringA(uint32_t lcid, unsigned flags, const char* a, int a_length, const char* b,
                   int b_length);

// CharUpperBuff / CharLowerBuff: case mapping of text in the system's ANSI code page,
// in place, character by character (the length never changes).
void CharUpperBuff(char* text, size_t length);
void CharLowerBuff(char* text, size_t length);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

}  // namespace platform
