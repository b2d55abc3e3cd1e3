// The language driver table and its lookups. The table lists the 77 known ids; every
// other id has no code page, no locale and no name, and takes part in no lookup.
#include "dbf/storage/dbf_lang.h"

#include <algorithm>
#include <array>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

struct TLanguageDriver {
  int Id;
  int CodePage;
  uint32_t Locale;  // only the lower 16 bits take part, so 0x10000 and 0x21004 never match
  const char* Suffix;
};

constexpr TLanguageDriver kTabledDrivers[] = {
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

// The entry that has no name at all, and the one whose whole dBase name is fixed.
constexpr int kUnnamedId = 0x00;
constexpr int kBulgarianId = 0x8E;
constexpr std::string_view kBulgarianName = "BGDB868";
constexpr int kBulgarianCodePage = 868;
constexpr int kWindowsLatin1 = 1252;
constexpr int kWindowsHebrew = 1255;

// The 256 slots indexed by id; nullptr for the ids the table does not list.
using TLanguageTable = std::array<const TLanguageDriver*, 256>;

TLanguageTable BuildLanguageTable() {
  TLanguageTable table{};
  for (const TLanguageDriver& driver : kTabledDrivers)
    table[driver.Id] = &driver;
  return table;
}

const TLanguageDriver* FindDriver(int id) {
  static const TLanguageTable table = BuildLanguageTable();
  if (id < 0 || id >= static_cast<int>(table.size())) return nullptr;
  return table[id];
}

bool IsFoxProGroup(int id) {
  return (id >= 1 && id <= 4) || id >= 94;
}

uint32_t ColumnValue(const TLanguageDriver& driver, TLanguageColumn column) {
  return column == lcLocale ? driver.Locale : LanguageSuffixKey(driver.Suffix);
}

std::string CodePageText(int code_page) {
  return code_page == kWindowsLatin1 ? "WIN" : std::to_string(code_page);
}

// Characters from..from+count-1 (counting from 1), as far as the text has them.
std::string_view Characters(std::string_view text, size_t from, size_t count) {
  if (text.size() < from) return {};
  return text.substr(from - 1, count);
}

// The name up to its first zero byte (callers may pass the 32 header bytes), in upper
// case: real files carry names such as "db852hdc". Names are ASCII, so the case is
// mapped as ASCII, the same under every locale.
std::string NormalizedName(std::string_view name) {
  return platform::UpperCase(name.substr(0, name.find('\0')));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads text made only of digits; false for any other text, also the empty one.
bool ReadDigits(std::string_view text, int& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "WIN" stands for 1252; anything else must be a decimal number (the platform's
// conversion error otherwise).
int CodePageFromText(std::string_view text) {
  return text == "WIN" ? kWindowsLatin1 : platform::StrToInt(text);
}

// A name in dBase form: "DB", the code page, then the suffix. The code page is "WIN",
// the "HEB" of "HEBREW" or the digits that follow "DB", so that four- and five-digit
// code pages (DB1250CZ0, DB10000UK0) read whole; no Windows code page has more.
struct TDbaseFormName {
  bool HasCodePage;
  int CodePage;
  std::string_view CodePageText;  // the characters read as the code page
  std::string_view Key;           // the three characters after them
};

constexpr size_t kMaxCodePageDigits = 5;

TDbaseFormName SplitDbaseFormName(std::string_view name) {
  const std::string_view rest = name.size() > 2 ? name.substr(2) : std::string_view();
  if (rest.starts_with("WIN")) return {true, kWindowsLatin1, rest.substr(0, 3), rest.substr(3, 3)};
  if (rest.starts_with("HEBREW"))
    return {true, kWindowsHebrew, rest.substr(0, 3), rest.substr(3, 3)};
  size_t digits = 0;
  while (digits < rest.size() && digits < kMaxCodePageDigits && IsDigit(rest[digits]))
    ++digits;
  int code_page = 0;
  if (!ReadDigits(rest.substr(0, digits), code_page)) return {false, 0, rest.substr(0, 3), {}};
  return {true, code_page, rest.substr(0, digits), rest.substr(digits, 3)};
}

}  // namespace

int LanguageCodePage(int id) {
  const TLanguageDriver* driver = FindDriver(id);
  return driver ? driver->CodePage : 0;
}

uint32_t LanguageLocale(int id) {
  const TLanguageDriver* driver = FindDriver(id);
  return driver ? driver->Locale : 0;
}

std::string_view LanguageSuffix(int id) {
  const TLanguageDriver* driver = FindDriver(id);
  return driver ? std::string_view(driver->Suffix) : std::string_view();
}

uint32_t LanguageSuffixKey(std::string_view suffix) {
  uint32_t key = 0;
  for (size_t i = 0; i < suffix.size() && i < 4; ++i)
    key |= static_cast<uint32_t>(static_cast<unsigned char>(suffix[i])) << (8 * i);
  return key;
}

int FindLanguageId(int code_page, uint32_t key, TLanguageColumn column, bool prefer_foxpro) {
  int dbase_candidate = 0;
  int foxpro_candidate = 0;
  for (const TLanguageDriver& driver : kTabledDrivers) {
    if (ColumnValue(driver, column) != key) continue;
    if (code_page != 0 && driver.CodePage != code_page) continue;
    (IsFoxProGroup(driver.Id) ? foxpro_candidate : dbase_candidate) = driver.Id;
  }
  if (dbase_candidate != 0 && (!prefer_foxpro || foxpro_candidate == 0)) return dbase_candidate;
  return foxpro_candidate;
}

int LanguageIdForLocale(int code_page, uint32_t locale, bool prefer_foxpro) {
  const uint32_t language = locale & 0xFFFF;
  const int id = FindLanguageId(code_page, language, lcLocale, prefer_foxpro);
  return id != 0 ? id : FindLanguageId(0, language, lcLocale, prefer_foxpro);
}

int DefaultLanguageId(int ansi_code_page, uint32_t user_lcid) {
  return LanguageIdForLocale(ansi_code_page, user_lcid, false);
}

int LanguageIdForCodePage(int code_page, uint32_t locale, bool prefer_foxpro) {
  if (code_page == 0) return 0;
  const uint32_t language = locale & 0xFFFF;
  for (const bool foxpro : {prefer_foxpro, !prefer_foxpro}) {
    int of_locale = 0;
    int of_us = 0;
    int first = 0;
    for (const TLanguageDriver& driver : kTabledDrivers) {
      if (driver.CodePage != code_page || IsFoxProGroup(driver.Id) != foxpro) continue;
      if (of_locale == 0 && driver.Locale == language) of_locale = driver.Id;
      if (of_us == 0 && std::string_view(driver.Suffix) == "US0") of_us = driver.Id;
      if (first == 0) first = driver.Id;
    }
    if (of_locale != 0) return of_locale;
    if (of_us != 0) return of_us;
    if (first != 0) return first;
  }
  return 0;
}

std::string BuildLanguageDriverName(int code_page, uint32_t locale, bool foxpro_form) {
  const int id = LanguageIdForLocale(code_page, locale, foxpro_form);
  if (id == kUnnamedId) return {};
  const std::string suffix(LanguageSuffix(id));
  if (foxpro_form) return "FOX" + suffix + CodePageText(code_page);
  if (id == kBulgarianId) return std::string(kBulgarianName);
  return "DB" + CodePageText(code_page) + suffix;
}

int LanguageNameCodePage(std::string_view name) {
  const std::string upper = NormalizedName(name);
  if (upper == kBulgarianName) return kBulgarianCodePage;
  if (upper.starts_with("DB")) {
    const TDbaseFormName parts = SplitDbaseFormName(upper);
    return parts.HasCodePage ? parts.CodePage : 0;
  }
  if (upper.starts_with("FOX")) {
    const std::string_view text = Characters(upper, 6, 3);
    int code_page = 0;
    if (text == "WIN") return kWindowsLatin1;
    return ReadDigits(text, code_page) ? code_page : 0;
  }
  return 0;
}

int LanguageIdFromName(std::string_view name) {
  const std::string upper = NormalizedName(name);
  if (upper.empty()) return 0;
  if (upper == kBulgarianName) return kBulgarianId;
  if (upper.starts_with("FOX")) {
    const int code_page = CodePageFromText(Characters(upper, 6, 3));
    return FindLanguageId(code_page, LanguageSuffixKey(Characters(upper, 4, 2)), lcSuffix, true);
  }
  const TDbaseFormName parts = SplitDbaseFormName(upper);
  const int code_page = parts.HasCodePage ? parts.CodePage : CodePageFromText(parts.CodePageText);
  return FindLanguageId(code_page, LanguageSuffixKey(parts.Key), lcSuffix, false);
}

namespace {

constexpr int kUtf8CodePage = 65001;
// A code-page file holds one short line; more is not one.
constexpr int64_t kLongestCodePageFile = 64;

std::string_view WithoutPrefix(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return text;
  text.remove_prefix(prefix.size());
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return text;
}

}  // namespace

int CodePageFileCodePage(std::string_view text) {
  // Blanks and control characters inside become one space each.
  std::string name;
  for (const char c : platform::Trim(text))
    name += static_cast<unsigned char>(c) > ' ' ? c : ' ';
  const std::string upper = platform::UpperCase(name);
  if (upper == "UTF-8" || upper == "UTF8") return kUtf8CodePage;
  if (upper == "88591" || upper == "8859-1" || upper == "ISO-8859-1" || upper == "ISO8859-1" ||
      upper == "ISO88591" || upper == "LATIN1") {
    return kWindowsLatin1;
  }
  // GDAL's short form of the other ISO 8859 parts: "885915" is ISO-8859-15.
  int part = 0;
  if (upper.size() <= 6 && upper.starts_with("8859") &&
      ReadDigits(std::string_view(upper).substr(4), part)) {
    return platform::CodePageOfCharsetName("ISO-8859-" + std::to_string(part));
  }
  std::string_view number = upper;
  for (const std::string_view prefix : {"ANSI", "OEM", "WINDOWS-", "CP", "IBM", "MS"}) {
    if (number.starts_with(prefix)) {
      number = WithoutPrefix(number, prefix);
      break;
    }
  }
  int code_page = 0;
  if (number.size() <= 5 && ReadDigits(number, code_page)) return code_page;
  return platform::CodePageOfCharsetName(name);
}

std::string CodePageFileName(int code_page) {
  constexpr int kIso8859Base = 28590;  // ISO-8859-2 is 28592, ISO-8859-15 28605
  if (code_page == kUtf8CodePage) return "UTF-8";
  if (code_page == 20866) return "KOI8-R";
  if (code_page == 21866) return "KOI8-U";
  if (code_page == 20127) return "US-ASCII";
  if (code_page > kIso8859Base + 1 && code_page <= kIso8859Base + 16) {
    return "ISO-8859-" + std::to_string(code_page - kIso8859Base);
  }
  return std::to_string(code_page);
}

std::string ReadCodePageFileText(const std::string& path) {
  platform::Env& env = platform::Env::Default();
  if (!env.FileExists(path)) return "";
  // The platform's open refuses a FIFO or a device, which a stream would wait on.
  const std::unique_ptr<platform::FileStream> file =
      env.OpenFile(path, platform::FileAccess::kReadOnly);
  std::string text(kLongestCodePageFile + 1, '\0');
  const int64_t count = file->Read(text.data(), static_cast<int64_t>(text.size()));
  text.resize(static_cast<size_t>(std::max<int64_t>(count, 0)));
  return text;
}

int ReadCodePageFile(const std::string& path) {
  const std::string text = ReadCodePageFileText(path);
  if (static_cast<int64_t>(text.size()) > kLongestCodePageFile) return 0;
  return CodePageFileCodePage(text);
}

}  // namespace dbf
