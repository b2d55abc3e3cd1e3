// Windows code pages on ICU. The system's ANSI and OEM code pages and the user's
// locale come from the POSIX locale at first use (French: 1252, 850, 0x040C; the
// same when the locale is C or POSIX). Tests pin them with the setters.
//
// A code page is "installed" when ICU has a converter for it that means what the
// Windows page means; 620, 895 and 867 are not (ICU's 867 is a Hebrew page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

int AnsiCodePage();  // GetACP
int OemCodePage();   // GetOEMCP
void SetAnsiCodePage(int code_page);
void SetOemCodePage(int code_page);

// GetUserDefaultLCID: the Windows locale identifier of the user's POSIX locale.
uint32_t UserDefaultLCID();
void SetUserDefaultLCID(uint32_t lcid);

// EnumSystemCodePagesA: the installed code pages as decimal texts.
std::vector<std::string> InstalledCodePages();
bool IsCodePageInstalled(int code_page);

// MultiByteToWideChar: bytes in code_page to UTF-16, composed forms preferred.
// False (and out empty) when the code page is not installed.
bool ToUtf16(int code_page, std::string_view bytes, std::u16string& out);
// WideCharToMultiByte: UTF-16 to code_page; characters the page lacks become its
// substitute character. False when the code page is not installed.
bool FromUtf16(int code_page, std::u16string_view text, std::string& out);

// OemToCharBuffA / CharToOemBuffA: length bytes between the OEM and the ANSI code
// page; source and destination may be the same buffer.
void OemToAnsi(const char* source, char* destination, size_t length);
void AnsiToOem(const char* source, char* destination, size_t length);

// UTF-8 at the program's edges (terminal, Qt). Bytes the page cannot map, or an
// uninstalled page, give U+FFFD / '?' rather than failing.
std::string CodePageToUtf8(int code_page, std::string_view bytes);
std::string Utf8ToCodePage(int code_page, std::string_view utf8);

}  // namespace platform
