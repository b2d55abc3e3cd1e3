// Windows code pages on ICU (1252 and 850, the defaults, built in: see
// platform/builtin_pages.h). The system's ANSI and OEM code pages and the user's
// locale come from the POSIX locale at first use (French: 1252, 850, 0x040C; the
// same when the locale is C or POSIX). Tests pin them with the setters.
//
// A code page is "installed" when ICU has a converter for it that means what the
// Windows page means; 620, 895 and 867 are not (ICU's 867 is a Hebrew page).
// 65001 is UTF-8, as on Windows; the ISO 8859 pages (28592 ...), KOI8-R (20866),
// KOI8-U (21866) and US-ASCII (20127) have their Windows numbers too.
// As in the Windows calls, the code page numbers 0 and 1 stand for the current ANSI
// and OEM code page in every conversion below (CP_ACP, CP_OEMCP).
//
// All functions are safe to call from several threads; the setters are meant for
// the start of a program or a test, before any conversion runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

int AnsiCodePage();  // GetACP
int OemCodePage();   // GetOEMCP
void SetAnsiCodePage(int code_page);
void SetOemCodePage(int code_page);

// GetUserDefaultLCID: the Windows locale identifier of the user's POSIX locale.
uint32_t UserDefaultLCID();
void SetUserDefaultLCID(uint32_t lcid);

// What a POSIX locale name ("fr_FR.UTF-8", "sr_RS@latin", "C") gives as ANSI and
// OEM code page and user locale: the Windows defaults of its language, and 1252,
// 850, 0x040C when it names no locale (C, POSIX, empty, unknown) or a locale that
// has no Windows code page of its own (Hindi, Georgian, ...: only its LCID is kept).
struct SystemLocaleDefaults {
  int ansi_code_page;
  int oem_code_page;
  uint32_t lcid;
};
SystemLocaleDefaults DefaultsForPosixLocale(std::string_view posix_locale);

// EnumSystemCodePagesA: the installed code pages as decimal texts, ascending.
std::vector<std::string> InstalledCodePages();
bool IsCodePageInstalled(int code_page);

// The installed code page a charset name stands for, as ICU reads the name (any of
// its aliases: "KOI8-R", "ISO-8859-15", "windows-1251", "Big5"); 0 when ICU knows no
// such name or its converter is none of the installed pages. Loads ICU.
int CodePageOfCharsetName(std::string_view name);

// IsDBCSLeadByteEx: whether byte starts a two-byte character in code_page (only the
// double-byte pages 932, 936, 949 and 950 have such bytes).
bool IsDBCSLeadByteEx(int code_page, uint8_t byte);

// MultiByteToWideChar: bytes in code_page to UTF-16, one character per character of
// the page as its table gives it. Bytes the page does not define give U+FFFD.
// False (and out empty) when the code page is not installed.
bool ToUtf16(int code_page, std::string_view bytes, std::u16string& out);
// WideCharToMultiByte: UTF-16 to code_page, with the page's best-fit mappings;
// characters the page lacks become '?'. False (and out empty) when the code page is
// not installed.
bool FromUtf16(int code_page, std::u16string_view text, std::string& out);
// The same into destination: writes at most capacity bytes and never part of a
// character (half of a two-byte one, or of a UTF-8 sequence); returns the bytes
// written, or -1 when the page is not installed (nothing written).
int FromUtf16(int code_page, std::u16string_view text, char* destination, size_t capacity);

// length bytes from one code page into another, exactly length bytes written (a
// shorter result, possible only with a double-byte page, is padded with zero bytes);
// source and destination may be the same buffer. Between single-byte pages it is one
// table lookup a byte and allocates nothing. Bytes are copied unchanged when either
// page is not installed.
void TranslateCodePage(int from, int to, const char* source, char* destination, size_t length);

// OemToCharBuffA / CharToOemBuffA: length bytes between the OEM and the ANSI code
// page; source and destination may be the same buffer. Exactly length bytes are
// written; a character the other page lacks becomes its best fit or '?'. When a
// page is not installed the bytes are copied unchanged.
void OemToAnsi(const char* source, char* destination, size_t length);
void AnsiToOem(const char* source, char* destination, size_t length);

// UTF-8 at the program's edges (terminal, Qt). Bytes the page cannot map, or an
// uninstalled page, give U+FFFD / '?' rather than failing; ASCII always passes.
std::string CodePageToUtf8(int code_page, std::string_view bytes);
std::string Utf8ToCodePage(int code_page, std::string_view utf8);

// UTF-8 and UTF-16 as ICU's u_strFromUTF8WithSub and u_strToUTF8WithSub convert
// them with U+FFFD: each ill-formed part of UTF-8 (the longest start of a sequence
// that could still have been well-formed, else one byte) and each lone surrogate
// becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

// Every text inside the engine, the dataset and the window logic is in the ANSI code
// page, messages included; the program's own French texts are written in UTF-8 in
// the sources and pass through this on their way in.
std::string AnsiText(std::string_view utf8);
// The way out: an ANSI text (a field's value, an exception's message) as UTF-8, for
// a terminal or a file.
std::string Utf8Text(std::string_view ansi);

// The 256-byte table that maps every single-byte character of code_page through
// mapping (a function on Unicode code points) back into the same page: a byte whose
// mapped character the page lacks, a lead byte and an undefined byte map to
// themselves. Identity for a page that is not installed.
std::array<uint8_t, 256> MapSingleBytes(int code_page, char32_t (*mapping)(char32_t));

// What a single-byte page converts by: the character of every byte (U+FFFD for a
// byte the page does not define) and, sorted by character, the byte every character
// the page can write is written as (its own byte, or a best fit).
struct SingleByteTable {
  std::array<char16_t, 256> to_unicode{};
  std::vector<std::pair<char16_t, uint8_t>> from_unicode;
  bool operator==(const SingleByteTable&) const = default;

  // The characters of to_unicode, each with its lowest byte, sorted by character.
  std::vector<std::pair<char16_t, uint8_t>> RoundTrips() const;
};
// The table of a single-byte page as ICU's converter gives it, the way every page
// but the built-in ones is read; nothing for a page that is not installed or not
// single-byte. Loads ICU.
std::optional<SingleByteTable> IcuSingleByteTable(int code_page);

}  // namespace platform
