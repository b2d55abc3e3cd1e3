// The system's default code pages, ANSI 1252 and OEM 850, known without ICU: every
// table in the default code pages then converts, and its text changes case, without
// loading ICU. The tables are Windows' and give what ICU's converters give, as the
// other pages are read (the platform tests prove it for every byte and every UTF-16
// code unit, and for the case mapping of every character of the two pages).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/codepage.h"

namespace platform {

// Whether the page is 1252 or 850, known without building its table.
bool IsBuiltInCodePage(int code_page);
// The table of 1252 or 850; null for every other page.
const SingleByteTable* BuiltInSingleByteTable(int code_page);

// Windows' default ANSI and OEM code pages of the French and English locales (the
// program's, and the system's when the POSIX locale names none), as ICU's locale data
// gives them: the index of a table with such a language driver opens without ICU.
// Nothing for the other LCIDs.
std::optional<std::pair<int, int>> BuiltInLocaleCodePages(uint32_t lcid);
// The LCID of one of these locales by its id ("fr_FR", as platform::PosixLocaleId
// spells it); 0 for any other id.
uint32_t BuiltInLocaleLcid(std::string_view locale_id);

// ICU's simple case mapping (u_toupper, u_tolower), for the characters of the
// built-in pages only.
char32_t BuiltInUpperCase(char32_t character);
char32_t BuiltInLowerCase(char32_t character);

}  // namespace platform
