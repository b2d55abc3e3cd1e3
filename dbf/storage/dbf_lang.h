// Language drivers: the character set a table declares, as a one-byte id in the
// header of dBase III, dBase IV and FoxPro tables or as a name such as "DBWINWE0" in
// dBase VII tables. A fixed table gives each known id its Windows code page, its
// Windows locale and a short name suffix; the lookups below go from ids to code
// pages and locales, from a code page and a locale back to an id, and between ids
// and dBase VII names. Ids 1 to 4 and 94 to 255 form the FoxPro group, the others
// the dBase group; a lookup that matches in both groups picks one by preference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

// The column of the language table a lookup compares its key with.
enum TLanguageColumn {
  lcLocale,  // the locale's lower 16 bits
  lcSuffix,  // the name suffix as LanguageSuffixKey gives it
};

// Code page and locale of an id: 0 and 0 for an id that is not in the table
// (also for any value outside 0..255).
int LanguageCodePage(int id);
uint32_t LanguageLocale(int id);

// The name suffix of an id, e.g. "WE0" for 0x58. Empty for ids outside the table,
// for the entry without a name (0x00) and for the entries whose suffix is empty.
std::string_view LanguageSuffix(int id);

// A suffix as the 32-bit key the suffix column compares: its first four characters,
// the first in the lowest byte, unused bytes zero.
uint32_t LanguageSuffixKey(std::string_view suffix);

// The highest tabled id of each group whose column value equals key and whose code
// page equals code_page (any code page when code_page is 0). Returns the dBase
// group's id unless prefer_foxpro is set and the FoxPro group has one; 0 when
// neither group has a match. Only tabled entries take part, so the untabled ids
// (code page 0, locale 0) are never returned.
int FindLanguageId(int code_page, uint32_t key, TLanguageColumn column, bool prefer_foxpro);

// The id for a code page and a locale (only its lower 16 bits count); when the table
// has no entry with both, the id for the locale with any code page; else 0.
int LanguageIdForLocale(int code_page, uint32_t locale, bool prefer_foxpro);

// The language id a new table gets when nothing else is asked for: the id for the
// system's ANSI code page and the user's locale, dBase group preferred.
int DefaultLanguageId(int ansi_code_page, uint32_t user_lcid);

// The id a new table of code_page is given: in the preferred group first, then in
// the other, the id of the page and the locale (its lower 16 bits), else the page's
// US entry (DB850US0, the one other programs write when no country is asked for),
// else the page's first; 0 when no id has the page (UTF-8, the ISO 8859 parts).
int LanguageIdForCodePage(int code_page, uint32_t locale, bool prefer_foxpro);

// The dBase VII language driver name of a code page and a locale: "DB" + code page
// ("WIN" for 1252) + suffix, "BGDB868" for the Bulgarian entry 0x8E, or in FoxPro
// form "FOX" + suffix + code page. Empty when no id matches the locale.
std::string BuildLanguageDriverName(int code_page, uint32_t locale, bool foxpro_form);

// The code page a dBase VII language driver name declares (compared in upper case,
// up to a zero byte): "DBWIN..." 1252, "DBHEBREW" 1255, "DB" + digits that number
// (so DB1250CZ0 gives 1250), "FOX" + two characters + "WIN" or three digits,
// "BGDB868" 868; 0 otherwise.
int LanguageNameCodePage(std::string_view name);

// The id a dBase VII language driver name stands for (compared in upper case, up to
// a zero byte): the entry with the name's code page and suffix, the dBase group
// preferred for the dBase form ("DB", code page, suffix) and the FoxPro group for the
// FoxPro form ("FOX", two suffix characters, three for the code page). "DBHEBREW"
// gives 0x7D and "BGDB868" 0x8E; an empty name, or one no entry matches, gives 0.
// Raises platform::EConvertError when the code page part of any other name is not
// "WIN" (or "HEBREW") nor a number.
int LanguageIdFromName(std::string_view name);

// Code-page files: GDAL, shapelib and other GIS software declare a table's code page
// in a small text file beside it (TABLE.cpg) and leave language driver 0 in the
// header. The code page such a text names, compared in any case with blanks around
// it: "UTF-8" or "UTF8" 65001; a number alone ("1252") or after "ANSI", "OEM", "CP",
// "WINDOWS-", "IBM" or "MS" ("ANSI 1252", "CP850", "OEM 850"); ISO 8859-1 in its
// spellings ("88591", "ISO-8859-1", "LATIN1") 1252, whose printable characters are
// its own; "8859" and a number the other parts of ISO 8859 ("885915"); any other
// name ICU knows ("KOI8-R", "ISO-8859-15") the installed page it stands for, if any
// (platform::CodePageOfCharsetName). 0 for any other text.
int CodePageFileCodePage(std::string_view text);
// The code page that the code-page file at path names; 0 when the file cannot be
// read or names none. Raises the platform's error for a file that is there but
// cannot be opened or is not a regular file.
int ReadCodePageFile(const std::string& path);
// How a code-page file names an installed code page, as GDAL and ESRI's programs
// write and read them: "UTF-8", "ISO-8859-15", "KOI8-R", "US-ASCII", or the number
// alone ("1252", "850"). CodePageFileCodePage gives the code page back.
std::string CodePageFileName(int code_page);
// What the code-page file at path holds, at most its first 65 bytes (a longer file
// names no code page); "" when there is none. Raises as ReadCodePageFile.
std::string ReadCodePageFileText(const std::string& path);

}  // namespace dbf
