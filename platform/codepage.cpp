// Code pages on ICU converters. A single-byte page is turned into two tables once,
// when it is first used (byte -> UTF-16, and a sorted list of UTF-16 -> byte with the
// page's best-fit entries), so that the per-record conversions of the engine neither
// open converters nor lock anything beyond the registry lookup; the tables of 1252
// and 850 are built in, so that the default pages do not load ICU. The double-byte
// pages keep one ICU converter each, used under a mutex. UTF-8 at the edges is
// converted here, as ICU's u_strToUTF8WithSub and u_strFromUTF8WithSub do it.
//
// ICU's tables for the DOS pages are IBM's, which exchange the control bytes 0x1A,
// 0x1C and 0x7F; Windows maps 0x00..0x7F of these pages to ASCII, so that range is
// forced to ASCII here. Windows writes '?' for a character a page lacks, where ICU
// would write 0x1A or 0x7F; every converter here writes '?'.
#include "platform/codepage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/builtin_pages.h"
#include "platform/icu.h"
#include "platform/locale.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

// The Windows code pages that are installed: the DOS (OEM) pages, read through IBM's
// tables, and the ANSI, Far-East and Mac pages, read through Windows' tables. ICU's
// data has every one of them (the tests open each), so that a page is known to be
// installed without loading ICU.
constexpr int kDosCodePages[] = {437, 720, 737, 775, 850, 852, 855, 857, 858,
                                 860, 861, 862, 863, 864, 865, 866, 868, 869};
constexpr int kWindowsCodePages[] = {874,  932,  936,  949,  950,   1250,  1251,  1252,  1253, 1254,
                                     1255, 1256, 1257, 1258, 10000, 10006, 10007, 10029, 10081};
// The ISO 8859, KOI8 and ASCII pages under their Windows numbers: no language
// driver names them, but GIS tools declare them in code-page files.
constexpr int kIsoCodePages[] = {20127, 20866, 21866, 28592, 28593, 28594, 28595,
                                 28596, 28597, 28598, 28599, 28603, 28605};
// CP_UTF8, which tables written by GIS tools declare in a code-page file.
constexpr int kUtf8CodePage = 65001;

template <size_t N>
bool Contains(const int (&code_pages)[N], int code_page) {
  return std::find(std::begin(code_pages), std::end(code_pages), code_page) != std::end(code_pages);
}

bool IsDosCodePage(int code_page) {
  return Contains(kDosCodePages, code_page);
}

bool IsKnownCodePage(int code_page) {
  return IsDosCodePage(code_page) || code_page == kUtf8CodePage ||
         Contains(kWindowsCodePages, code_page) || Contains(kIsoCodePages, code_page);
}

std::string IcuConverterName(int code_page) {
  if (code_page == kUtf8CodePage) return "UTF-8";
  return (IsDosCodePage(code_page) ? "ibm-" : "windows-") + std::to_string(code_page);
}

// ICU's own name of the converter a charset name opens ("ibm-923_P100-1998" for
// "ISO-8859-15" and "windows-28605"); empty when ICU knows no such name.
std::string IcuCanonicalName(const std::string& name) {
  const icu::CommonFunctions& icu = icu::Common();
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = icu.ucnv_open(name.c_str(), &error);
  if (U_FAILURE(error)) return {};
  const char* canonical = icu.ucnv_getName(converter, &error);
  std::string result = U_SUCCESS(error) && canonical != nullptr ? canonical : "";
  icu.ucnv_close(converter);
  return result;
}

// Bytes a page does not define become U+FFFD (ICU would give U+001A for some).
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const UChar replacement = kReplacement;
  icu::Common().ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { icu::Common().ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenConverter(int code_page) {
  const icu::CommonFunctions& icu = icu::Common();
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(icu.ucnv_open(IcuConverterName(code_page).c_str(), &error));
  if (U_FAILURE(error)) return nullptr;
  icu.ucnv_setToUCallBack(converter.get(), ToUnicodeReplacement, nullptr, nullptr, nullptr, &error);
  icu.ucnv_setSubstChars(converter.get(), &kDefaultChar, 1, &error);
  icu.ucnv_setFallback(converter.get(), true);
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

// UTF-16 code units one at a time, a surrogate pair (or a lone surrogate) counting
// as one character the single-byte pages cannot hold.
template <typename Visit>
void ForEachCharacter(std::u16string_view text, Visit visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    visit(surrogate ? std::optional<char16_t>() : std::optional<char16_t>(unit));
    if (pair) ++i;
  }
}

// One installed code page.
class CodePage {
 public:
  virtual ~CodePage() = default;
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // Append the conversion of their input to out.
  virtual void Decode(std::string_view bytes, std::u16string& out) const = 0;
  virtual void Encode(std::u16string_view text, std::string& out) const = 0;
  virtual bool IsLeadByte(uint8_t byte) const = 0;
  // The bytes of the character that starts with byte.
  virtual size_t CharacterLength(uint8_t byte) const { return IsLeadByte(byte) ? 2 : 1; }
  virtual bool IsDoubleByte() const = 0;
  // The character of a byte that stands alone, or U+FFFD.
  virtual char16_t CharacterOf(uint8_t byte) const = 0;
  // The byte that reads back as character, when there is one.
  virtual std::optional<uint8_t> ExactByteOf(char32_t character) const = 0;
};

class SingleByteCodePage : public CodePage {
 public:
  explicit SingleByteCodePage(const SingleByteTable& table)
      : to_unicode_(table.to_unicode), exact_(table.RoundTrips()), best_fit_(table.from_unicode) {}

  void Decode(std::string_view bytes, std::u16string& out) const override {
    for (const char byte : bytes)
      out.push_back(to_unicode_[static_cast<uint8_t>(byte)]);
  }

  void Encode(std::u16string_view text, std::string& out) const override {
    ForEachCharacter(text, [&](std::optional<char16_t> unit) {
      out.push_back(unit ? static_cast<char>(ByteOf(*unit)) : kDefaultChar);
    });
  }

  bool IsLeadByte(uint8_t) const override { return false; }
  bool IsDoubleByte() const override { return false; }
  char16_t CharacterOf(uint8_t byte) const override { return to_unicode_[byte]; }

  std::optional<uint8_t> ExactByteOf(char32_t character) const override {
    if (character > 0xFFFF) return std::nullopt;
    const auto found = Find(exact_, static_cast<char16_t>(character));
    if (found == exact_.end()) return std::nullopt;
    return found->second;
  }

 private:
  using Entry = std::pair<char16_t, uint8_t>;

  static std::vector<Entry>::const_iterator Find(const std::vector<Entry>& entries, char16_t unit) {
    const auto found = std::lower_bound(entries.begin(), entries.end(), Entry(unit, 0));
    return found != entries.end() && found->first == unit ? found : entries.end();
  }

  uint8_t ByteOf(char16_t unit) const {
    const auto found = Find(best_fit_, unit);
    return found != best_fit_.end() ? found->second : kDefaultChar;
  }

  std::array<char16_t, 256> to_unicode_{};
  std::vector<Entry> exact_;     // sorted by character
  std::vector<Entry> best_fit_;  // sorted by character
};

char16_t DecodeWithIcu(UConverter* converter, uint8_t byte) {
  const icu::CommonFunctions& icu = icu::Common();
  const char input = static_cast<char>(byte);
  UChar output[4];
  UErrorCode error = U_ZERO_ERROR;
  icu.ucnv_resetToUnicode(converter);
  const int32_t length = icu.ucnv_toUChars(converter, output, 4, &input, 1, &error);
  return U_SUCCESS(error) && length == 1 ? output[0] : kReplacement;
}

// The characters ICU maps into the page only one way (best fit, as Windows does).
void AddBestFits(UConverter* converter, SingleByteTable& table) {
  const icu::CommonFunctions& icu = icu::Common();
  std::set<char16_t> exact;
  for (const auto& entry : table.from_unicode)
    exact.insert(entry.first);
  UErrorCode error = U_ZERO_ERROR;
  USet* set = icu.uset_openEmpty();
  icu.ucnv_getUnicodeSet(converter, set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &error);
  const int32_t ranges = U_SUCCESS(error) ? icu.uset_getRangeCount(set) : 0;
  for (int32_t i = 0; i < ranges; ++i) {
    UChar32 first = 0, last = 0;
    icu.uset_getItem(set, i, &first, &last, nullptr, 0, &error);
    for (UChar32 c = first; c <= last && c <= 0xFFFF; ++c) {
      const char16_t unit = static_cast<char16_t>(c);
      if (exact.count(unit) != 0 || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
      char output[4];
      UErrorCode convert_error = U_ZERO_ERROR;
      icu.ucnv_resetFromUnicode(converter);
      const int32_t length = icu.ucnv_fromUChars(converter, output, 4, &unit, 1, &convert_error);
      if (U_SUCCESS(convert_error) && length == 1) {
        table.from_unicode.emplace_back(unit, static_cast<uint8_t>(output[0]));
      }
    }
  }
  icu.uset_close(set);
}

SingleByteTable SingleByteTableOf(int code_page, UConverter* converter) {
  SingleByteTable table;
  for (int byte = 0; byte < 256; ++byte)
    table.to_unicode[byte] = DecodeWithIcu(converter, static_cast<uint8_t>(byte));
  if (IsDosCodePage(code_page)) {
    for (int byte = 0; byte < 0x80; ++byte)
      table.to_unicode[byte] = static_cast<char16_t>(byte);
  }
  table.from_unicode = table.RoundTrips();
  AddBestFits(converter, table);
  std::sort(table.from_unicode.begin(), table.from_unicode.end());
  return table;
}

class DoubleByteCodePage : public CodePage {
 public:
  explicit DoubleByteCodePage(ConverterPtr converter) : converter_(std::move(converter)) {
    UBool starters[256] = {};
    UErrorCode error = U_ZERO_ERROR;
    icu::Common().ucnv_getStarters(converter_.get(), starters, &error);
    for (int byte = 0; byte < 256; ++byte)
      lead_bytes_[byte] = U_SUCCESS(error) && starters[byte];
    for (int byte = 0; byte < 256; ++byte) {
      const char input = static_cast<char>(byte);
      std::u16string decoded;
      if (!lead_bytes_[byte]) Decode(std::string_view(&input, 1), decoded);
      single_[byte] = decoded.size() == 1 ? decoded[0] : kReplacement;
    }
  }

  void Decode(std::string_view bytes, std::u16string& out) const override {
    std::lock_guard lock(mutex_);
    const size_t start = out.size();
    out.resize(start + bytes.size() + 1);
    UChar* target = reinterpret_cast<UChar*>(out.data() + start);
    const char* source = bytes.data();
    UErrorCode error = U_ZERO_ERROR;
    const icu::CommonFunctions& icu = icu::Common();
    icu.ucnv_resetToUnicode(converter_.get());
    icu.ucnv_toUnicode(converter_.get(), &target, reinterpret_cast<UChar*>(out.data() + out.size()),
                       &source, bytes.data() + bytes.size(), nullptr, true, &error);
    out.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data())));
  }

  void Encode(std::u16string_view text, std::string& out) const override {
    std::lock_guard lock(mutex_);
    const size_t start = out.size();
    out.resize(start + text.size() * 2 + 1);
    char* target = out.data() + start;
    const UChar* source = reinterpret_cast<const UChar*>(text.data());
    UErrorCode error = U_ZERO_ERROR;
    const icu::CommonFunctions& icu = icu::Common();
    icu.ucnv_resetFromUnicode(converter_.get());
    icu.ucnv_fromUnicode(converter_.get(), &target, out.data() + out.size(), &source,
                         source + text.size(), nullptr, true, &error);
    out.resize(static_cast<size_t>(target - out.data()));
  }

  bool IsLeadByte(uint8_t byte) const override { return lead_bytes_[byte]; }
  bool IsDoubleByte() const override { return true; }
  char16_t CharacterOf(uint8_t byte) const override { return single_[byte]; }

  std::optional<uint8_t> ExactByteOf(char32_t character) const override {
    for (int byte = 0; byte < 256; ++byte) {
      if (single_[byte] == character && character != kReplacement) {
        return static_cast<uint8_t>(byte);
      }
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  ConverterPtr converter_;
  std::array<bool, 256> lead_bytes_{};
  std::array<char16_t, 256> single_{};
};

// UTF-8 has no lead bytes in the Windows sense (IsDBCSLeadByteEx is false for all
// of them), but its characters take up to four bytes, none of which may be cut.
class Utf8CodePage : public DoubleByteCodePage {
 public:
  using DoubleByteCodePage::DoubleByteCodePage;

  size_t CharacterLength(uint8_t byte) const override {
    if (byte >= 0xF0 && byte <= 0xF7) return 4;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xC0 && byte <= 0xDF) return 2;
    return 1;
  }
};

std::unique_ptr<CodePage> OpenCodePage(int code_page) {
  if (!IsKnownCodePage(code_page)) return nullptr;
  if (const SingleByteTable* table = BuiltInSingleByteTable(code_page)) {
    return std::make_unique<SingleByteCodePage>(*table);
  }
  ConverterPtr converter = OpenConverter(code_page);
  if (converter == nullptr) return nullptr;
  if (code_page == kUtf8CodePage) return std::make_unique<Utf8CodePage>(std::move(converter));
  if (icu::Common().ucnv_getMaxCharSize(converter.get()) == 1) {
    return std::make_unique<SingleByteCodePage>(SingleByteTableOf(code_page, converter.get()));
  }
  return std::make_unique<DoubleByteCodePage>(std::move(converter));
}

// ---- UTF-8 ----------------------------------------------------------------------

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(c, utf8);
  }
  return utf8;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string text;
  text.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i++]);
    int trails = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the next trail byte
    if (lead < 0x80) {
      text.push_back(lead);
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      trails = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trails = 2;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trails = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      text.push_back(kReplacement);
      continue;
    }
    char32_t c = lead & (0x3F >> trails);
    int taken = 0;
    for (; taken < trails && i < utf8.size(); ++taken) {
      const uint8_t trail = static_cast<uint8_t>(utf8[i]);
      if (trail < low || trail > high) break;
      c = (c << 6) | (trail & 0x3F);
      low = 0x80, high = 0xBF;
      ++i;
    }
    if (taken < trails) {
      text.push_back(kReplacement);
    } else if (c >= 0x10000) {
      text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(c));
    }
  }
  return text;
}

namespace {

// ---- the system's code pages and locale -------------------------------------

struct SystemSettings {
  std::atomic<int> ansi_code_page;
  std::atomic<int> oem_code_page;
  std::atomic<uint32_t> lcid;

  SystemSettings() {
    const SystemLocaleDefaults defaults = DefaultsForPosixLocale(UserPosixLocale());
    ansi_code_page = defaults.ansi_code_page;
    oem_code_page = defaults.oem_code_page;
    lcid = defaults.lcid;
  }
};

SystemSettings& System() {
  static SystemSettings settings;
  return settings;
}

// ---- the registry of opened code pages --------------------------------------

int ResolveCodePage(int code_page) {
  if (code_page == 0) return AnsiCodePage();
  if (code_page == 1) return OemCodePage();
  return code_page;
}

// The few entries a thread asked for last. What they point to lives as long as the
// process, so a thread may keep the pointers: lookups made per record and per key
// comparison then take no lock.
template <typename Key, typename Value>
class RecentLookups {
 public:
  const Value* Find(const Key& key) const {
    for (const Entry& entry : entries_) {
      if (entry.value != nullptr && entry.key == key) return entry.value;
    }
    return nullptr;
  }
  void Remember(const Key& key, const Value* value) {
    entries_[next_++ % entries_.size()] = {key, value};
  }

 private:
  struct Entry {
    Key key{};
    const Value* value = nullptr;
  };
  std::array<Entry, 4> entries_{};
  size_t next_ = 0;
};

// Pages are opened once and kept for the life of the process; a page that ICU does
// not have is remembered as absent.
const std::unique_ptr<CodePage>& OpenedCodePage(int code_page) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<CodePage>> pages;
  std::lock_guard lock(mutex);
  auto found = pages.find(code_page);
  if (found == pages.end()) found = pages.emplace(code_page, OpenCodePage(code_page)).first;
  return found->second;
}

const CodePage* FindCodePage(int code_page) {
  code_page = ResolveCodePage(code_page);
  thread_local RecentLookups<int, std::unique_ptr<CodePage>> recent;
  const std::unique_ptr<CodePage>* page = recent.Find(code_page);
  if (page == nullptr) {
    page = &OpenedCodePage(code_page);
    recent.Remember(code_page, page);
  }
  return page->get();
}

using Translation = std::array<uint8_t, 256>;
using PagePair = std::pair<const CodePage*, const CodePage*>;

// The byte-for-byte table between two single-byte pages, built once per pair.
const Translation& BuildSingleByteTranslation(const CodePage& from, const CodePage& to) {
  static std::mutex mutex;
  static std::map<PagePair, Translation> tables;
  std::lock_guard lock(mutex);
  auto found = tables.find({&from, &to});
  if (found != tables.end()) return found->second;
  Translation table{};
  for (int byte = 0; byte < 256; ++byte) {
    std::string encoded;
    to.Encode(std::u16string(1, from.CharacterOf(static_cast<uint8_t>(byte))), encoded);
    table[byte] = static_cast<uint8_t>(encoded[0]);
  }
  return tables.emplace(PagePair(&from, &to), table).first->second;
}

const Translation& SingleByteTranslation(const CodePage& from, const CodePage& to) {
  thread_local RecentLookups<PagePair, Translation> recent;
  const Translation* table = recent.Find({&from, &to});
  if (table == nullptr) {
    table = &BuildSingleByteTranslation(from, to);
    recent.Remember({&from, &to}, table);
  }
  return *table;
}

}  // namespace

int AnsiCodePage() {
  return System().ansi_code_page;
}

int OemCodePage() {
  return System().oem_code_page;
}

void SetAnsiCodePage(int code_page) {
  System().ansi_code_page = code_page;
}

void SetOemCodePage(int code_page) {
  System().oem_code_page = code_page;
}

uint32_t UserDefaultLCID() {
  return System().lcid;
}

void SetUserDefaultLCID(uint32_t lcid) {
  System().lcid = lcid;
}

SystemLocaleDefaults DefaultsForPosixLocale(std::string_view posix_locale) {
  SystemLocaleDefaults defaults{1252, 850, 0x040C};
  const uint32_t lcid = LcidFromPosixLocale(posix_locale);
  if (lcid == 0) return defaults;
  defaults.lcid = lcid;
  const int ansi = LocaleAnsiCodePage(lcid);
  if (ansi != 0) {
    defaults.ansi_code_page = ansi;
    defaults.oem_code_page = LocaleOemCodePage(lcid);
  }
  return defaults;
}

std::vector<std::string> InstalledCodePages() {
  std::vector<int> numbers;
  for (const int code_page : kDosCodePages)
    numbers.push_back(code_page);
  for (const int code_page : kWindowsCodePages)
    numbers.push_back(code_page);
  for (const int code_page : kIsoCodePages)
    numbers.push_back(code_page);
  numbers.push_back(kUtf8CodePage);
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::string> texts;
  for (const int code_page : numbers) {
    if (IsCodePageInstalled(code_page)) texts.push_back(std::to_string(code_page));
  }
  return texts;
}

bool IsCodePageInstalled(int code_page) {
  return IsKnownCodePage(code_page);
}

int CodePageOfCharsetName(std::string_view name) {
  // ICU opens its default converter for an empty name.
  if (name.empty()) return 0;
  const std::string wanted = IcuCanonicalName(std::string(name));
  if (wanted.empty()) return 0;
  for (const std::string& text : InstalledCodePages()) {
    const int code_page = std::stoi(text);
    if (IcuCanonicalName(IcuConverterName(code_page)) == wanted) return code_page;
  }
  return 0;
}

bool IsDBCSLeadByteEx(int code_page, uint8_t byte) {
  // A byte per character: a command that only asks this (of the names of fields, of
  // text that is ASCII) does not build the page's tables.
  if (IsBuiltInCodePage(ResolveCodePage(code_page))) return false;
  const CodePage* page = FindCodePage(code_page);
  return page != nullptr && page->IsLeadByte(byte);
}

bool ToUtf16(int code_page, std::string_view bytes, std::u16string& out) {
  out.clear();
  const CodePage* page = FindCodePage(code_page);
  if (page == nullptr) return false;
  page->Decode(bytes, out);
  return true;
}

bool FromUtf16(int code_page, std::u16string_view text, std::string& out) {
  out.clear();
  const CodePage* page = FindCodePage(code_page);
  if (page == nullptr) return false;
  page->Encode(text, out);
  return true;
}

int FromUtf16(int code_page, std::u16string_view text, char* destination, size_t capacity) {
  const CodePage* page = FindCodePage(code_page);
  if (page == nullptr) return -1;
  std::string encoded;
  page->Encode(text, encoded);
  size_t length = 0;
  while (length < encoded.size()) {
    const size_t width = page->CharacterLength(static_cast<uint8_t>(encoded[length]));
    if (length + width > capacity || length + width > encoded.size()) break;
    length += width;
  }
  std::memcpy(destination, encoded.data(), length);
  return static_cast<int>(length);
}

void TranslateCodePage(int from_code_page, int to_code_page, const char* source, char* destination,
                       size_t length) {
  const CodePage* from = FindCodePage(from_code_page);
  const CodePage* to = FindCodePage(to_code_page);
  if (from == to || from == nullptr || to == nullptr) {
    if (source != destination) std::memmove(destination, source, length);
    return;
  }
  if (!from->IsDoubleByte() && !to->IsDoubleByte()) {
    const std::array<uint8_t, 256>& table = SingleByteTranslation(*from, *to);
    for (size_t i = 0; i < length; ++i) {
      destination[i] = static_cast<char>(table[static_cast<uint8_t>(source[i])]);
    }
    return;
  }
  // A double-byte page on one side: through UTF-16; a shorter result is padded with
  // zero bytes so that exactly length bytes are written.
  std::u16string text;
  from->Decode(std::string_view(source, length), text);
  const int written = FromUtf16(to_code_page, text, destination, length);
  std::memset(destination + written, 0, length - static_cast<size_t>(written));
}

void OemToAnsi(const char* source, char* destination, size_t length) {
  TranslateCodePage(OemCodePage(), AnsiCodePage(), source, destination, length);
}

void AnsiToOem(const char* source, char* destination, size_t length) {
  TranslateCodePage(AnsiCodePage(), OemCodePage(), source, destination, length);
}

std::string CodePageToUtf8(int code_page, std::string_view bytes) {
  std::u16string text;
  if (!ToUtf16(code_page, bytes, text)) {
    for (const char byte : bytes) {
      text.push_back(static_cast<uint8_t>(byte) < 0x80 ? static_cast<char16_t>(byte)
                                                       : kReplacement);
    }
  }
  return Utf16ToUtf8(text);
}

std::string Utf8ToCodePage(int code_page, std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  std::string bytes;
  if (!FromUtf16(code_page, text, bytes)) {
    ForEachCharacter(text, [&](std::optional<char16_t> unit) {
      bytes.push_back(unit && *unit < 0x80 ? static_cast<char>(*unit) : kDefaultChar);
    });
  }
  return bytes;
}

std::vector<std::pair<char16_t, uint8_t>> SingleByteTable::RoundTrips() const {
  std::vector<std::pair<char16_t, uint8_t>> entries;
  entries.reserve(256);
  for (int byte = 0; byte < 256; ++byte) {
    if (to_unicode[byte] != kReplacement) entries.emplace_back(to_unicode[byte], byte);
  }
  // The lowest byte of a character read twice is the one it is written as.
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  return entries;
}

std::optional<SingleByteTable> IcuSingleByteTable(int code_page) {
  if (!IsKnownCodePage(code_page)) return std::nullopt;
  const ConverterPtr converter = OpenConverter(code_page);
  if (converter == nullptr || icu::Common().ucnv_getMaxCharSize(converter.get()) != 1) {
    return std::nullopt;
  }
  return SingleByteTableOf(code_page, converter.get());
}

std::array<uint8_t, 256> MapSingleBytes(int code_page, char32_t (*mapping)(char32_t)) {
  std::array<uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte)
    table[byte] = static_cast<uint8_t>(byte);
  const CodePage* page = FindCodePage(code_page);
  if (page == nullptr) return table;
  for (int byte = 0; byte < 256; ++byte) {
    const char16_t character = page->CharacterOf(static_cast<uint8_t>(byte));
    if (character == kReplacement || page->IsLeadByte(static_cast<uint8_t>(byte))) continue;
    const std::optional<uint8_t> mapped = page->ExactByteOf(mapping(character));
    if (mapped) table[byte] = *mapped;
  }
  return table;
}

std::string AnsiText(std::string_view utf8) {
  return Utf8ToCodePage(AnsiCodePage(), utf8);
}

std::string Utf8Text(std::string_view ansi) {
  return CodePageToUtf8(AnsiCodePage(), ansi);
}

}  // namespace platform
