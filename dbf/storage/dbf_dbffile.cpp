// TDbfFile: the structure of a table file, its field values, its memo file and the
// record updates, and TDbfGlobals.
//
// While the descriptors are read or written the paged file's geometry is bent so
// that descriptor i is record i: the header size becomes the fixed part before the
// descriptors (32, or 68 for dBase VII) and the record size the descriptor size
// (32, or 48). The real sizes are set back from the header afterwards.
//
// Every size that comes from a file is checked before it is used, so a damaged or
// foreign file gives "Invalid DBF file." and never makes the engine read beyond the
// header or a record buffer; a field's value is read and written within the length
// the file gives it, whatever its type letter asks for.
//
// ReadFieldValue and WriteFieldValue run for every field of every record shown,
// changed or indexed: they allocate nothing (but for numbers too wide for fixed-point
// text, left to the platform's scientific form) and convert numbers with "." as the
// decimal point whatever the locale says.
//
// In shared access several processes append to one file at once. The invariants
// the appends keep (the multi-process tests name them):
//  1. Appends take turns: each runs whole under the header lock, so the record
//     after the last one is the only free slot and the file never holds a slot that
//     no one writes.
//  2. The file size covers only records written whole: the record is written at
//     the end in one write before anything counts it, so readers, which trust the
//     file size and take no lock, never see a record that is not there yet.
//  3. A record's keys go into the index files after the record is written: an
//     index entry never names a record the file does not hold, also after a crash
//     in the middle of an append (the record then lacks keys, which reindex adds).
//  4. The header's record count is set last, from the record number: a count left
//     behind by a crash is put right by the next append.
// The slot lock of the new record is taken too, for programs that append by slot
// locks alone; a slot held so is waited for, never skipped.
#include "dbf/storage/dbf_dbffile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbf/storage/dbf_lang.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {

namespace {

// Creating a table that its 16-bit size fields cannot describe.
constexpr char MsgCreateNoFields[] = "Can not create table: no fields.";
constexpr char MsgCreateHeaderTooLarge[] =
    "Can not create table: header too large (%d bytes, at most 65535).";
constexpr char MsgCreateRecordTooLarge[] =
    "Can not create table: record too large (%d bytes, at most 65535).";
// Values a field cannot take: %s the field name.
constexpr char MsgFieldTooShort[] = "Field \"%s\" is too short to hold a value of its type.";
constexpr char MsgValueOutOfRange[] = "Value out of range for field \"%s\".";
// %lld the day number, %d the milliseconds of a T field.
constexpr char MsgInvalidTimeStamp[] = "'%lld.%d' n'est pas un horodatage correct";

constexpr int kMaxSize16 = 65535;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndMarker = 0x1A;
constexpr int kFoxProAreaSize = 263;
constexpr int kPropertyDescriptorSize = 15;

// Header offsets.
constexpr int kVersionOffset = 0;
constexpr int kDateOffset = 1;
constexpr int kRecordCountOffset = 4;
constexpr int kHeaderSizeOffset = 8;
constexpr int kRecordSizeOffset = 10;
constexpr int kMdxFlagOffset = 28;
constexpr int kLanguageIdOffset = 29;
constexpr int kLanguageNameOffset = 32;
constexpr int kLanguageNameSize = 32;

// Where the fields of a descriptor lie: dBase VII has its own 48-byte layout.
struct DescriptorLayout {
  int size;         // bytes per descriptor
  int first;        // offset of the first descriptor in the file
  int name_length;  // characters of the name
  int type;         // offset of the type letter
  int length;       // offset of the length's low byte
  int decimals;     // offset of the decimal count (a C field's length high byte)
};

constexpr DescriptorLayout kLayout32 = {32, 32, 10, 11, 16, 17};
constexpr DescriptorLayout kLayout48 = {48, 68, 31, 32, 33, 34};
constexpr int kFoxProOffsetField = 12;  // 32-byte layout, FoxPro only
constexpr int kFoxProFlags = 18;        // 32-byte layout, FoxPro only
constexpr uint8_t kFoxProNullable = 0x02;
constexpr int kAutoIncField = 42;  // 48-byte layout

const DescriptorLayout& LayoutOf(TTableVersion version) {
  return version == tvDBase7 ? kLayout48 : kLayout32;
}

void RaiseInvalidTable() {
  throw EDbfError(MsgInvalidTable);
}

// The variant from the version byte and the language driver id; tvUnknown when the
// byte is refused.
TTableVersion VersionFromByte(uint8_t version, uint8_t language_id) {
  switch (version & 7) {
    case 2:
    case 5:
      return tvFoxPro;
    case 3:
      return language_id == 0 ? tvDBase3 : tvDBase4;
    case 4:
      return tvDBase7;
    case 0:
    case 1:
      return version == 0x30 || version == 0x31 ? tvFoxPro : tvUnknown;
    default:
      return tvUnknown;
  }
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// A zero-padded text of at most length bytes.
std::string_view PaddedText(const uint8_t* bytes, int length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string_view(text, strnlen(text, length));
}

// The types that move a FoxPro table's version byte from 0x02 to 0x30. B, a double
// in FoxPro tables, is one of them: only Visual FoxPro knows it.
bool IsVisualFoxProType(char letter) {
  return letter == '+' || letter == '0' || letter == 'O' || letter == 'T' || letter == 'Y' ||
         letter == 'B';
}

// How a field's bytes hold its value. Every form but kText has a fixed width.
enum class ValueForm {
  kText,            // characters, by the native type asked for
  kInteger,         // FoxPro + and I: 32-bit little-endian
  kFlippedInteger,  // dBase + and I: 32-bit big-endian, top bit inverted
  kMemoBlock,       // a memo reference of 4 bytes: block number, little-endian
  kDoubleLE,        // FoxPro B: a double, little-endian
  kCurrency,        // Y: amount x 10 000, 64-bit little-endian
  kDateTimeBE,      // @: a double, big-endian
  kOrderedDouble,   // O: a double whose bytes sort as the numbers do, big-endian
  kTimeStamp,       // T: Julian day and milliseconds, 32-bit little-endian each
};

// Only a FoxPro B field holds a number; elsewhere B is a memo reference like M and
// G, and every memo reference of 4 bytes is a binary block number (FoxPro's M and
// G, and the dBase tables that store memos so).
ValueForm FormOf(const TDbfFieldDef& field, TTableVersion version) {
  switch (field.NativeFieldType()) {
    case '+':
    case 'I':
      return version == tvFoxPro ? ValueForm::kInteger : ValueForm::kFlippedInteger;
    case '@':
      return ValueForm::kDateTimeBE;
    case 'O':
      return ValueForm::kOrderedDouble;
    case 'T':
      return ValueForm::kTimeStamp;
    case 'Y':
      return ValueForm::kCurrency;
    case 'B':
      if (version == tvFoxPro) return ValueForm::kDoubleLE;
      [[fallthrough]];
    case 'M':
    case 'G':
      return field.Size() == 4 ? ValueForm::kMemoBlock : ValueForm::kText;
    default:
      return ValueForm::kText;
  }
}

int WidthOf(ValueForm form) {
  switch (form) {
    case ValueForm::kText:
      return 0;
    case ValueForm::kInteger:
    case ValueForm::kFlippedInteger:
    case ValueForm::kMemoBlock:
      return 4;
    default:
      return 8;
  }
}

// Binary fields and the null flags start zero in a new record: spaces would read
// as a value (a date far in the future, a tiny number, every field null).
bool IsBinaryZeroField(const TDbfFieldDef& field, TTableVersion version) {
  return FormOf(field, version) != ValueForm::kText || field.NativeFieldType() == '0';
}

constexpr uint64_t kDoubleSignBit = 0x8000000000000000u;
constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr int64_t kJulianDayOfDayZero = 1721425;  // day number 1 is Julian day 1721426
constexpr double kCurrencyScale = 10000.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

bool FitsInt64(double value) {
  return value >= -kTwoTo63 && value < kTwoTo63;
}

// --- numbers as text ---

constexpr int kMaxFloatPrecision = 18;  // as the platform's fixed-point formatting
constexpr int kFloatTextSize = 64;      // fixed-point text of a number below 1e18

int DigitCount(uint64_t value) {
  int count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// Whether the exact binary value of a positive finite magnitude has exactly
// places + 1 digits after the point, the last one a 5: the one case where the
// nearest-even rounding of std::to_chars and rounding half away from zero part. A
// binary fraction of F bits has exactly F decimal digits, the last one a 5.
bool IsTieAfter(double magnitude, int places) {
  const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
  const int biased_exponent = static_cast<int>(bits >> 52);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased_exponent != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  const int fractional_bits = -(exponent + std::countr_zero(mantissa));
  return fractional_bits == places + 1;
}

// Adds one unit in the last place of digits (with at most one '.'); returns the
// new length, one more when a carry reaches the front.
int RoundUpLastDigit(char* text, int length) {
  for (int i = length - 1; i >= 0; --i) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return length;
    }
    text[i] = '0';
  }
  memmove(text + 1, text, static_cast<size_t>(length));
  text[0] = '1';
  return length + 1;
}

// The magnitude rounded half away from zero to `places` digits after the point.
int RoundedFixed(double magnitude, int places, char* text) {
  char* const end = text + kFloatTextSize;
  if (magnitude == 0 || !IsTieAfter(magnitude, places)) {
    return static_cast<int>(
        std::to_chars(text, end, magnitude, std::chars_format::fixed, places).ptr - text);
  }
  // Exact with one digit more; drop its 5 and round up.
  int length = static_cast<int>(
      std::to_chars(text, end, magnitude, std::chars_format::fixed, places + 1).ptr - text);
  --length;
  if (text[length - 1] == '.') --length;
  return RoundUpLastDigit(text, length);
}

// The platform's fixed-point text (FloatToStrFixed) with "." as separator, built in
// place: precision significant digits at most, decimals digits after the point.
// Returns its length, or -1 for the texts only the platform's general formatting
// makes (not a number, scientific form, and decimals beyond the precision of a
// number below 1, which never happens for N and F fields).
int FixedFloatText(double value, int precision, int decimals, char* out) {
  precision = std::clamp(precision, 1, kMaxFloatPrecision);
  decimals = std::clamp(decimals, 0, kMaxFloatPrecision);
  const double magnitude = std::fabs(value);
  if (!std::isfinite(magnitude) || magnitude >= 1e18) return -1;
  int places = decimals;
  if (magnitude >= 1) {
    const int whole_digits = DigitCount(static_cast<uint64_t>(magnitude));
    if (whole_digits > precision) return -1;
    places = std::min(decimals, precision - whole_digits);
  } else if (decimals > precision) {
    return -1;
  }
  char digits[kFloatTextSize];
  const int length = RoundedFixed(magnitude, places, digits);
  const int point = static_cast<int>(std::find(digits, digits + length, '.') - digits);
  const bool whole_zero = point == 1 && digits[0] == '0';
  if (!whole_zero && point > precision) return -1;
  const bool nonzero =
      std::any_of(digits, digits + length, [](char c) { return c >= '1' && c <= '9'; });
  int n = 0;
  if (value < 0 && nonzero) out[n++] = '-';
  memcpy(out + n, digits, static_cast<size_t>(point));
  n += point;
  if (decimals > 0) {
    out[n++] = '.';
    const int fraction = point < length ? length - point - 1 : 0;
    memcpy(out + n, digits + point + 1, static_cast<size_t>(fraction));
    n += fraction;
    memset(out + n, '0', static_cast<size_t>(decimals - fraction));
    n += decimals - fraction;
  }
  return n;
}

// Checks the grammar of the platform's float conversion with `point` as the
// decimal separator: an optional sign, digits with at most one point, at least one
// digit, an optional exponent with digits.
bool IsFloatText(std::string_view text, char point) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == point) {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

bool ParseCFloat(const char* first, const char* last, double& value) {
  if (first != last && *first == '+') ++first;
  double result = 0;
  const auto [end, error] = std::from_chars(first, last, result);
  if (end != last || error != std::errc()) return false;
  value = result;
  return true;
}

// --- dates as text ---

// Characters [start, start + length) of text as an integer; 1 when they are missing
// or do not convert.
int DatePart(std::string_view text, size_t start, size_t length) {
  int32_t value = 0;
  if (start >= text.size() || !platform::TryStrToInt(text.substr(start, length), value)) return 1;
  return value;
}

double DateFromText(std::string_view text) {
  double value = 0;
  if (!platform::TryEncodeDate(DatePart(text, 0, 4), DatePart(text, 4, 2), DatePart(text, 6, 2),
                               value)) {
    value = 0;
  }
  return value;
}

// yyyymmdd, and hhnnss after it with the time; returns the characters written.
int DateText(double value, bool with_time, char* text) {
  int year = 0;
  int month = 0;
  int day = 0;
  platform::DecodeDate(value, year, month, day);
  IntToDbfText(year, 4, text, '0');
  IntToDbfText(month, 2, text + 4, '0');
  IntToDbfText(day, 2, text + 6, '0');
  if (!with_time) return 8;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  platform::DecodeTime(value, hour, minute, second, millisecond);
  IntToDbfText(hour, 2, text + 8, '0');
  IntToDbfText(minute, 2, text + 10, '0');
  IntToDbfText(second, 2, text + 12, '0');
  return 14;
}

bool IsNullBitSet(const char* record, const TDbfFieldDef& flags, const TDbfFieldDef& field) {
  const int byte_index = field.NullPosition() / 8;
  if (byte_index >= flags.Size()) return false;
  const uint8_t byte = static_cast<uint8_t>(record[flags.Offset() + byte_index]);
  return (byte >> (field.NullPosition() % 8) & 1) != 0;
}

// Where the extension of a file name starts: its last dot, when that lies in the
// last path part; npos when the name has no extension.
size_t ExtensionDot(const std::string& file_name) {
  const size_t part = file_name.find_last_of("/\\");
  const size_t dot = file_name.rfind('.');
  return dot != std::string::npos && (part == std::string::npos || dot > part) ? dot
                                                                               : std::string::npos;
}

// The file name with its extension replaced.
std::string ChangeFileExt(const std::string& file_name, std::string_view extension) {
  return file_name.substr(0, ExtensionDot(file_name)) + std::string(extension);
}

// Whether the extension of the table's own name is written in capitals (TABLE.DBF).
bool HasUpperCaseExtension(const std::string& file_name) {
  const size_t dot = ExtensionDot(file_name);
  if (dot == std::string::npos) return false;
  bool upper = false;
  for (size_t i = dot + 1; i < file_name.size(); ++i) {
    if (std::islower(static_cast<unsigned char>(file_name[i]))) return false;
    upper = upper || std::isupper(static_cast<unsigned char>(file_name[i]));
  }
  return upper;
}

// The memo or index file beside a table. Tables made on DOS or Windows often carry
// upper-case names (TABLE.DBF, TABLE.FPT), which a Linux file system tells apart
// from lower-case ones: an existing companion is found in either case, a new one
// takes the case of the table's own extension.
std::string CompanionOf(const std::string& table_name, std::string_view extension) {
  std::string upper_extension(extension);
  for (char& c : upper_extension)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool table_upper = HasUpperCaseExtension(table_name);
  const std::string preferred =
      ChangeFileExt(table_name, table_upper ? upper_extension : extension);
  const std::string other = ChangeFileExt(table_name, table_upper ? extension : upper_extension);
  platform::Env& env = platform::Env::Default();
  return !env.FileExists(preferred) && env.FileExists(other) ? other : preferred;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDbfGlobals

TDbfGlobals::TDbfGlobals()
    : FSystemCodePage(platform::AnsiCodePage()),
      FDefaultLanguageId(
          dbf::DefaultLanguageId(platform::AnsiCodePage(), platform::UserDefaultLCID())),
      FComputerName(platform::ComputerName().substr(0, 16)) {
  for (const std::string& text : platform::InstalledCodePages()) {
    int code_page = -1;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), code_page);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) code_page = -1;
    FCodePages.push_back(code_page);
  }
}

bool TDbfGlobals::IsCodePageInstalled(int code_page) const {
  return std::find(FCodePages.begin(), FCodePages.end(), code_page) != FCodePages.end();
}

TDbfGlobals& DbfGlobals() {
  static TDbfGlobals globals;
  return globals;
}

// ---------------------------------------------------------------------------
// TDbfFile: opening and closing

TDbfFile::TDbfFile() = default;

TDbfFile::~TDbfFile() {
  Close();
  // The index files refer to the table: free them while it is whole.
  FIndexes.reset();
}

void TDbfFile::Open() {
  if (Active()) return;
  FForceClose = false;
  OpenFile();
  if (IsCreateMode()) return;
  ReadVersion();
  if (!ReadSizes()) return;
  ReadLanguage();
  LoadFieldDefs();
  bool header_changed = CorrectRecordCount();
  OpenMemoFile();
  header_changed = SetMemoBit() || header_changed;
  OpenProductionIndex(header_changed);
  if (header_changed) WriteOpenHeader();
  if (FIndexes) FIndexes->LoadIndexFiles();
}

void TDbfFile::Close() {
  if (!Active()) return;
  if (FIndexes) FIndexes->CloseIndexFiles();
  if (FMemoFile) FMemoFile->CloseMemo();
  FMemoFile.reset();
  CloseFile();
  FPrevBuffer.clear();
  FDefaultBuffer.clear();
  FFileLangId = 0;
}

void TDbfFile::ReadVersion() {
  SetHeaderSize(32);
  FVersion = VersionFromByte(Header()[kVersionOffset], Header()[kLanguageIdOffset]);
  if (FVersion == tvUnknown) RaiseInvalidTable();
  FFieldDefs.SetTableVersion(FVersion);
}

// Takes the record and header sizes from the header. False (with ForceClose) when
// either is 0; a header too small for its descriptors and terminator is refused.
bool TDbfFile::ReadSizes() {
  const int record_size = GetWordLE(Header() + kRecordSizeOffset);
  const int header_size = GetWordLE(Header() + kHeaderSizeOffset);
  if (record_size == 0 || header_size == 0) {
    SetRecordSize(0);
    SetHeaderSize(0);
    SetRecordCount(0);
    FForceClose = true;
    return false;
  }
  if (header_size < LayoutOf(FVersion).first + 1) RaiseInvalidTable();
  SetRecordSize(record_size);
  SetHeaderSize(header_size);
  return true;
}

void TDbfFile::ReadLanguage() {
  if (FVersion == tvDBase7) {
    const std::string name = LanguageName();
    FFileCodePage = LanguageNameCodePage(name);
    // A name that does not parse is a file that only looked like dBase VII.
    try {
      FFileLangId = LanguageIdFromName(name);
    } catch (const platform::EConvertError&) {
      RaiseInvalidTable();
    }
  } else {
    FFileLangId = Header()[kLanguageIdOffset];
    FFileCodePage = LanguageCodePage(FFileLangId);
  }
  FUseCodePage = FFileCodePage != 0 ? FFileCodePage : CodePageFileOrSystem();
}

int TDbfFile::CodePageFileOrSystem() {
  FCodePageFile.clear();
  if (FileName().empty()) return DbfGlobals().SystemCodePage();
  const std::string path = CompanionFileName(".cpg");
  const int code_page = ReadCodePageFile(path);
  if (code_page == 0 || !DbfGlobals().IsCodePageInstalled(code_page)) {
    return DbfGlobals().SystemCodePage();
  }
  FCodePageFile = path;
  return code_page;
}

void TDbfFile::LoadFieldDefs() {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  const int header_size = HeaderSize();
  FFieldDefs.Clear();
  FFieldDefs.SetCurrencyFieldsAsBcd(DbfGlobals().CurrencyFieldsAsBcd());
  FLockField = nullptr;
  FLockUserLength = 0;
  FNullFlagsField = nullptr;
  FHasAutoInc = false;
  SetHeaderSize(layout.first);
  SetRecordSize(layout.size);
  try {
    ReadFieldDescriptors((header_size - layout.first) / layout.size);
    if (FVersion == tvDBase7) {
      ReadFieldProperties(layout.first + FFieldDefs.Count() * layout.size + 1, header_size);
    }
  } catch (...) {
    RestoreSizesFromHeader();
    throw;
  }
  RestoreSizesFromHeader();
}

void TDbfFile::RestoreSizesFromHeader() {
  SetRecordSize(GetWordLE(Header() + kRecordSizeOffset));
  SetHeaderSize(GetWordLE(Header() + kHeaderSizeOffset));
}

// Reads descriptors until the terminator or the last slot. A terminator in the first
// slot's place means a table without fields; a descriptor cut short by the end of
// the file, or fields that run beyond the record size, make the file invalid.
void TDbfFile::ReadFieldDescriptors(int slots) {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  uint8_t first_byte = 0;
  if (ReadAt(&first_byte, 1, layout.first) == 1 && first_byte == kTerminator) return;
  if (slots == 0) RaiseInvalidTable();
  int offset = 1;
  int null_position = 0;
  for (int i = 1; i <= slots; ++i) {
    std::array<uint8_t, 48> descriptor{};
    if (ReadRecord(i, descriptor.data()) != layout.size) RaiseInvalidTable();
    AddFieldDef(descriptor.data(), offset, null_position);
    if (ReadByte() == kTerminator) break;
  }
  if (offset > GetWordLE(Header() + kRecordSizeOffset)) RaiseInvalidTable();
}

// Adds the definition of one descriptor at offset, then advances offset by the
// length the descriptor stores.
void TDbfFile::AddFieldDef(const uint8_t* descriptor, int& offset, int& null_position) {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  const std::string name = AsciiUpper(PaddedText(descriptor, layout.name_length));
  if (name.empty()) RaiseInvalidTable();
  const char letter = static_cast<char>(descriptor[layout.type]);
  int length = descriptor[layout.length];
  int decimals = descriptor[layout.decimals];
  if (letter == 'C' || letter == 'c') {
    length += decimals * 256;
    decimals = 0;
  }
  TDbfFieldDef& field = FFieldDefs.Add();
  field.SetFieldName(name);
  field.SetOffset(offset);
  field.SetSize(length);
  field.SetPrecision(decimals);
  if (FVersion == tvDBase7) field.SetAutoInc(GetInt32LE(descriptor + kAutoIncField));
  field.SetStoredNativeFieldType(letter);
  if (field.FieldType() == db::ftUnknown) RaiseInvalidTable();
  const bool is_null_flags = name == "_NULLFLAGS";
  if (FVersion == tvFoxPro && !is_null_flags && (descriptor[kFoxProFlags] & kFoxProNullable) != 0) {
    field.SetNullPosition(null_position++);
  }
  if (FVersion == tvDBase7 && field.NativeFieldType() == '+') FHasAutoInc = true;
  if (name == "_DBASELOCK") {
    FLockField = &field;
    FLockUserLength = std::clamp(field.Size() - 8, 0, DbfGlobals().ComputerNameLength());
  }
  if (is_null_flags) FNullFlagsField = &field;
  offset += length;
}

// The dBase VII field-property area from position up to the header's end: required
// flags and raw default, minimum and maximum values. Entries that point outside the
// area are skipped; data longer than the field is cut to the field's size.
void TDbfFile::ReadFieldProperties(int position, int header_size) {
  if (position + 16 >= header_size) return;
  std::vector<uint8_t> area(header_size - position, 0);
  ReadAt(area.data(), static_cast<int>(area.size()), position);
  const int area_size = static_cast<int>(area.size());
  const int count = GetWordLE(area.data());
  const int start = GetWordLE(area.data() + 2);
  for (int i = 0; i < count; ++i) {
    const int entry = start + i * kPropertyDescriptorSize;
    if (entry + kPropertyDescriptorSize > area_size) return;
    const uint8_t* property = area.data() + entry;
    const int field_number = GetWordLE(property + 2);
    const int kind = property[4];
    const int data_offset = GetWordLE(property + 11);
    const int data_length = GetWordLE(property + 13);
    if (field_number == 0 || field_number > FFieldDefs.Count()) continue;
    TDbfFieldDef& field = FFieldDefs.Items(field_number - 1);
    if (kind == 1) {
      field.SetRequired(true);
      continue;
    }
    if (kind < 2 || kind > 4 || data_offset + data_length > area_size) continue;
    field.AllocValueBuffers();
    char* destination = kind == 2   ? field.MinBuf()
                        : kind == 3 ? field.MaxBuf()
                                    : field.DefaultBuf();
    if (destination != nullptr) {
      memcpy(destination, area.data() + data_offset, std::min(data_length, field.Size()));
    }
    if (kind == 2) field.SetHasMin(true);
    if (kind == 3) field.SetHasMax(true);
    if (kind == 4) field.SetHasDefault(true);
  }
}

// The record count the file size gives wins over the header's.
bool TDbfFile::CorrectRecordCount() {
  const int count = RecordCount();
  if (static_cast<int>(GetInt32LE(Header() + kRecordCountOffset)) == count) return false;
  PutInt32LE(Header() + kRecordCountOffset, static_cast<uint32_t>(count));
  return true;
}

// The memo file beside the table, a placeholder when there is none.
void TDbfFile::OpenMemoFile() {
  if (!HasMemoFields()) return;
  const std::string name = CompanionFileName(MemoFileExtension());
  FMemoFile = platform::Env::Default().FileExists(name) ? NewMemoFile()
                                                        : std::make_unique<TNullMemoFile>(this);
  FMemoFile->SetFileName(name);
  FMemoFile->SetMode(Mode());
  FMemoFile->SetAutoCreate(false);
  FMemoFile->SetRequestedBlockLength(0);
  FMemoFile->SetTableVersion(MemoFormOfExistingTable());
  FMemoFile->OpenMemo();
}

// A table that declares a code page opens as dBase IV, yet its version byte 0x83 says
// that its memo file is in the dBase III form (python-dbf writes such tables), and
// its other readers expect that form back.
TTableVersion TDbfFile::MemoFormOfExistingTable() const {
  const uint8_t version = Header()[kVersionOffset];
  return FVersion == tvDBase4 && (version & 0x88) == 0x80 ? tvDBase3 : FVersion;
}

std::unique_ptr<TMemoFile> TDbfFile::NewMemoFile() {
  if (FVersion == tvFoxPro) return std::make_unique<TFoxProMemoFile>(this);
  return std::make_unique<TDbaseMemoFile>(this);
}

// dBase tables keep bit 7 of the version byte in step with their memo fields; the
// header counts as changed either way, so every open that can write renews it.
bool TDbfFile::SetMemoBit() {
  if (FVersion == tvFoxPro) return false;
  uint8_t& version = Header()[kVersionOffset];
  version = HasMemoFields() ? (version | 0x80) : (version & 0x7F);
  return true;
}

// A read-only open writes nothing. In shared access other opens may be appending:
// the header is taken fresh under the header lock, keeping what this open changed
// (the version byte and the production index flag) but not its record count, which
// appends in progress make differ from the file's for a while either way (a record
// counts before it is written, and a later slot may be written before an earlier
// one); only an open without sharers can tell a wrong count and correct it.
void TDbfFile::WriteOpenHeader() {
  if (Mode() == smReadOnly) return;
  if (!SharedAccess()) {
    WriteHeader();
    return;
  }
  const uint8_t version = Header()[kVersionOffset];
  const uint8_t mdx_flag = Header()[kMdxFlagOffset];
  WaitForPageLock(0);
  ReadHeader();
  Header()[kVersionOffset] = version;
  Header()[kMdxFlagOffset] = mdx_flag;
  WriteHeader();
  ReleasePageLock(0);
}

// ---------------------------------------------------------------------------
// TDbfFile: creating a structure

void TDbfFile::WriteNewStructure(TDbfFieldDefs& source, int memo_block_length) {
  if (FVersion == tvUnknown) FVersion = tvDBase4;
  PrepareNewFields(source);
  CheckNewStructureFits(source);
  SetRecordCount(0);
  TakeNewLanguage();
  StartNewHeader();
  try {
    WriteFieldDescriptors(source);
    SetMemoVersionBits(source);
    TPagedFile::WriteHeader();
  } catch (...) {
    RestoreSizesFromHeader();
    WriteHeader();
    throw;
  }
  RestoreSizesFromHeader();
  WriteHeader();
  if (HasMemoFields() && !FMemoFile) CreateMemoFile(memo_block_length);
}

// The language id asked for, or the default one. A dBase III table stores none
// (byte 29 is what tells it from dBase IV), so every later open reads its text in
// the system's ANSI code page: it is written in that page from the start.
void TDbfFile::TakeNewLanguage() {
  if (FFileLangId == 0) FFileLangId = DbfGlobals().DefaultLanguageId();
  if (FVersion == tvDBase3) {
    FFileLangId = 0;
    FFileCodePage = 0;
  } else {
    FFileCodePage = LanguageCodePage(FFileLangId);
  }
  FUseCodePage = FFileCodePage != 0 ? FFileCodePage : DbfGlobals().SystemCodePage();
  FCodePageFile.clear();
}

void TDbfFile::CreateMemoFile(int block_length) {
  FMemoFile = NewMemoFile();
  FMemoFile->SetFileName(CompanionFileName(MemoFileExtension()));
  FMemoFile->SetMode(Mode());
  FMemoFile->SetAutoCreate(AutoCreate());
  FMemoFile->SetRequestedBlockLength(block_length);
  FMemoFile->SetTableVersion(FVersion);
  FMemoFile->OpenMemo();
}

// Date-time fields become 22-character text when asked; names go to upper case. A
// FoxPro table takes the layout its readers expect of its version byte: FoxPro 2
// (0x02, 0xF5) with 10-character memo references, Visual FoxPro (0x30, 0x31) with
// 4-byte ones.
void TDbfFile::PrepareNewFields(TDbfFieldDefs& source) const {
  source.SetTableVersion(FVersion);
  for (int i = 0; i < source.Count(); ++i) {
    TDbfFieldDef& field = source.Items(i);
    if (FCopyDateTimeAsString && field.FieldType() == db::ftDateTime) {
      field.SetFieldType(db::ftString);
      field.SetSize(22);
    }
    field.SetFieldName(AsciiUpper(field.FieldName()));
  }
  if (FVersion != tvFoxPro) return;
  const int reference_size =
      HasVisualFoxProLayout(source) ? kBinaryMemoReferenceSize : kTextMemoReferenceSize;
  for (int i = 0; i < source.Count(); ++i) {
    TDbfFieldDef& field = source.Items(i);
    if (field.NativeFieldType() == 'M' || field.NativeFieldType() == 'G')
      field.SetSize(reference_size);
  }
}

// The 263 bytes after the descriptors and the 4-byte memo references belong to
// Visual FoxPro, which a field of one of its own types calls for.
bool TDbfFile::HasVisualFoxProLayout(const TDbfFieldDefs& source) const {
  if (FVersion != tvFoxPro) return false;
  for (int i = 0; i < source.Count(); ++i)
    if (IsVisualFoxProType(source.Items(i).NativeFieldType())) return true;
  return false;
}

void TDbfFile::CheckNewStructureFits(const TDbfFieldDefs& source) const {
  if (source.Count() == 0) throw EDbfError(MsgCreateNoFields);
  const DescriptorLayout& layout = LayoutOf(FVersion);
  int64_t header_size = static_cast<int64_t>(source.Count()) * layout.size + layout.first + 1;
  if (HasVisualFoxProLayout(source)) header_size += kFoxProAreaSize;
  if (header_size > kMaxSize16) {
    throw EDbfError(platform::Format(MsgCreateHeaderTooLarge, static_cast<int>(header_size)));
  }
  int64_t record_size = 1;
  for (int i = 0; i < source.Count(); ++i)
    record_size += source.Items(i).Size();
  if (record_size > kMaxSize16) {
    throw EDbfError(platform::Format(MsgCreateRecordTooLarge, static_cast<int>(record_size)));
  }
}

// A zeroed header with the version byte's start value and the language.
void TDbfFile::StartNewHeader() {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  SetHeaderSize(layout.first);
  SetRecordSize(layout.size);
  memset(Header(), 0, layout.first);
  if (FVersion == tvDBase7) {
    Header()[kVersionOffset] = 0x04;
    const std::string name =
        BuildLanguageDriverName(FFileCodePage, LanguageLocale(FFileLangId), false);
    memcpy(Header() + kLanguageNameOffset, name.data(),
           std::min<size_t>(name.size(), kLanguageNameSize - 1));
  } else {
    Header()[kVersionOffset] = FVersion == tvFoxPro ? 0x02 : 0x03;
    Header()[kLanguageIdOffset] = FVersion == tvDBase3 ? 0 : static_cast<uint8_t>(FFileLangId);
  }
}

// One descriptor per field, the terminator, and the sizes into the header. FoxPro
// tables also record the field's offset and move their version byte to 0x30 (0x31
// with an auto-increment field) for the types only Visual FoxPro knows.
void TDbfFile::WriteFieldDescriptors(const TDbfFieldDefs& source) {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  FFieldDefs.Clear();
  FFieldDefs.SetTableVersion(FVersion);
  int offset = 1;
  for (int i = 0; i < source.Count(); ++i) {
    const TDbfFieldDef& field = source.Items(i);
    const char letter = field.NativeFieldType();
    std::array<uint8_t, 48> descriptor{};
    memcpy(descriptor.data(), field.FieldName().data(),
           std::min<size_t>(field.FieldName().size(), layout.name_length));
    descriptor[layout.type] = static_cast<uint8_t>(letter);
    if (letter == 'C') {
      descriptor[layout.length] = static_cast<uint8_t>(field.Size() % 256);
      descriptor[layout.decimals] = static_cast<uint8_t>(field.Size() / 256);
    } else {
      descriptor[layout.length] = static_cast<uint8_t>(field.Size());
      descriptor[layout.decimals] = static_cast<uint8_t>(field.Precision());
    }
    if (FVersion == tvFoxPro) {
      PutInt32LE(descriptor.data() + kFoxProOffsetField, static_cast<uint32_t>(offset));
      uint8_t& version = Header()[kVersionOffset];
      if (version == 0x02 && IsVisualFoxProType(letter)) version = 0x30;
      if (version == 0x30 && letter == '+') version = 0x31;
    }
    TDbfFieldDef& copy = FFieldDefs.Add();
    copy.Assign(field);
    copy.SetOffset(offset);
    copy.SetAutoInc(0);
    WriteRecord(i + 1, descriptor.data());
    offset += field.Size();
  }
  WriteByte(kTerminator);
  int header_size = source.Count() * layout.size + layout.first + 1;
  if (HasVisualFoxProLayout(source)) header_size += kFoxProAreaSize;
  PutWordLE(Header() + kRecordSizeOffset, static_cast<uint16_t>(offset));
  PutWordLE(Header() + kHeaderSizeOffset, static_cast<uint16_t>(header_size));
}

void TDbfFile::SetMemoVersionBits(const TDbfFieldDefs& source) {
  bool has_memo = false;
  for (int i = 0; i < source.Count(); ++i)
    has_memo = has_memo || IsMemoLetter(source.Items(i).NativeFieldType(), FVersion);
  if (!has_memo) return;
  uint8_t& version = Header()[kVersionOffset];
  if (FVersion == tvDBase3) {
    version |= 0x80;
  } else if (FVersion == tvFoxPro) {
    if (version == 0x02) version = 0xF5;
  } else {
    version |= 0x88;
  }
}

// ---------------------------------------------------------------------------
// TDbfFile: header, records, lookups

void TDbfFile::SetRecordSize(int size) {
  TPagedFile::SetRecordSize(size);
  FPrevBuffer.assign(std::max(size, 0), 0);
}

void TDbfFile::WriteHeader() {
  if (HeaderSize() == 0) return;
  StampUpdateDate();
  TPagedFile::WriteHeader();
  WriteEndMarker();
}

void TDbfFile::StampUpdateDate() {
  const platform::SystemTime now = platform::GetLocalTime();
  Header()[kDateOffset] = static_cast<uint8_t>((now.year - 1900) & 0xFF);
  Header()[kDateOffset + 1] = static_cast<uint8_t>(now.month);
  Header()[kDateOffset + 2] = static_cast<uint8_t>(now.day);
}

// The marker after the last record. Readers never rely on it, so a marker that
// cannot be written is no write failure.
void TDbfFile::WriteEndMarker() {
  const int next = RecordCount() + 1;
  const bool failed_before = WriteFailed();
  const uint8_t marker = kEndMarker;
  WriteAt(&marker, 1, PageOffset(next));
  if (!failed_before) ResetWriteFailed();
}

void TDbfFile::FillNewRecord(char* destination) {
  if (FDefaultBuffer.empty()) BuildDefaultBuffer();
  memcpy(destination, FDefaultBuffer.data(), RecordSize());
}

void TDbfFile::BuildDefaultBuffer() {
  FDefaultBuffer.assign(RecordSize() + 1, ' ');
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TDbfFieldDef& field = FFieldDefs.Items(i);
    char* bytes = FDefaultBuffer.data() + field.Offset();
    if (IsBinaryZeroField(field, FVersion)) memset(bytes, 0, field.Size());
    if (field.HasDefault() && field.DefaultBuf() != nullptr) {
      memcpy(bytes, field.DefaultBuf(), static_cast<size_t>(field.Size()));
      SetNullFlag(FDefaultBuffer.data(), field, false);
    }
  }
}

void TDbfFile::SetNullFlag(char* record, const TDbfFieldDef& field, bool null) const {
  if (FNullFlagsField == nullptr || field.NullPosition() < 0) return;
  const int byte_index = field.NullPosition() / 8;
  if (byte_index >= FNullFlagsField->Size()) return;
  char& flags = record[FNullFlagsField->Offset() + byte_index];
  const char bit = static_cast<char>(1 << (field.NullPosition() % 8));
  flags = static_cast<char>(null ? (flags | bit) : (flags & ~bit));
}

TDbfFieldDef* TDbfFile::FindFieldDef(std::string_view name) {
  const std::string upper = AsciiUpper(name);
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    if (FFieldDefs.Items(i).FieldName() == upper) return &FFieldDefs.Items(i);
  }
  return nullptr;
}

bool TDbfFile::HasMemoFields() const {
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    if (FFieldDefs.Items(i).IsMemoType()) return true;
  }
  return false;
}

std::string TDbfFile::MemoFileExtension() const {
  return FVersion == tvFoxPro ? ".fpt" : ".dbt";
}

int TDbfFile::LanguageId() const {
  return HeaderSize() > kLanguageIdOffset ? Header()[kLanguageIdOffset] : 0;
}

std::string TDbfFile::LanguageName() const {
  if (FVersion != tvDBase7 || HeaderSize() < kLanguageNameOffset + kLanguageNameSize) return {};
  return std::string(PaddedText(Header() + kLanguageNameOffset, kLanguageNameSize));
}

// ---------------------------------------------------------------------------
// Numbers as the text of N and F fields

void FloatToDbfText(double value, int width, int decimals, char* destination) {
  if (width <= 0) return;
  char text[kFloatTextSize];
  int length = FixedFloatText(value, width, decimals, text);
  if (length >= 0) {
    length = std::min(length, width);
  } else {
    // Scientific form and the other rare texts: the platform's own formatting.
    const std::string general = platform::FloatToStrFixed(value, width, decimals);
    length = std::min(static_cast<int>(general.size()), width);
    const char separator = platform::Formats().decimal_separator;
    std::replace_copy(general.begin(), general.begin() + length, text, separator, '.');
  }
  memset(destination, ' ', static_cast<size_t>(width - length));
  memcpy(destination + width - length, text, static_cast<size_t>(length));
}

// The engine puts the system's decimal separator in place of the first "." before
// the platform's conversion reads the text, so a text without "." is read with the
// system's separator instead.
bool DbfTextToFloat(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  const bool has_point = text.find('.') != std::string_view::npos;
  const char point = has_point ? '.' : platform::Formats().decimal_separator;
  if (!IsFloatText(text, point)) return false;
  if (point == '.') return ParseCFloat(text.data(), text.data() + text.size(), value);
  char copy[kFloatTextSize];
  if (text.size() > sizeof copy) {
    std::string long_copy(text);
    std::replace(long_copy.begin(), long_copy.end(), point, '.');
    return ParseCFloat(long_copy.data(), long_copy.data() + long_copy.size(), value);
  }
  std::replace_copy(text.begin(), text.end(), copy, point, '.');
  return ParseCFloat(copy, copy + text.size(), value);
}

// ---------------------------------------------------------------------------
// TDbfFile: field values

bool TDbfFile::ReadFieldValue(int field_index, db::TFieldType native_type, void* destination,
                              const char* record) const {
  return ReadFieldValue(FFieldDefs.Items(field_index), native_type, destination, record);
}

bool TDbfFile::ReadFieldValue(const TDbfFieldDef& field, db::TFieldType native_type,
                              void* destination, const char* record) const {
  if (record == nullptr) return false;
  if (destination == nullptr && FNullFlagsField != nullptr && field.NullPosition() >= 0) {
    return !IsNullBitSet(record, *FNullFlagsField, field);
  }
  const char* bytes = record + field.Offset();
  const ValueForm form = FormOf(field, FVersion);
  if (form == ValueForm::kText) return ReadTextValue(field, native_type, destination, bytes);
  if (field.Size() < WidthOf(form)) return false;
  switch (form) {
    case ValueForm::kInteger:
      if (destination != nullptr) StoreNative(destination, static_cast<int32_t>(GetInt32LE(bytes)));
      return true;
    case ValueForm::kFlippedInteger: {
      const uint32_t stored = GetInt32BE(bytes);
      if (stored == 0) return false;
      if (destination != nullptr) StoreNative(destination, GetFlippedInt32BE(bytes));
      return true;
    }
    case ValueForm::kMemoBlock: {
      const uint32_t block = GetInt32LE(bytes);
      if (destination != nullptr) StoreNative(destination, static_cast<int32_t>(block));
      return block != 0;
    }
    case ValueForm::kDoubleLE:
      if (destination != nullptr) memcpy(destination, bytes, 8);
      return true;
    case ValueForm::kCurrency:
      if (destination == nullptr) return true;
      if (native_type == db::ftCurrency) {
        StoreNative(destination,
                    static_cast<double>(static_cast<int64_t>(GetInt64LE(bytes))) / kCurrencyScale);
      } else if (native_type == db::ftBCD) {
        memcpy(destination, bytes, 8);
      }
      return true;
    case ValueForm::kDateTimeBE: {
      const uint64_t bits = GetInt64BE(bytes);
      if (bits == 0) return false;
      if (destination != nullptr) {
        const double stored = std::bit_cast<double>(bits);
        StoreNative(destination,
                    FDateTimeHandling == dtBDETimeStamp ? BdeTimeStampToDateTime(stored) : stored);
      }
      return true;
    }
    case ValueForm::kOrderedDouble: {
      const uint64_t bits = GetInt64BE(bytes);
      if (bits == 0) return false;
      if (destination != nullptr) {
        const uint64_t value = static_cast<int64_t>(bits) > 0 ? ~bits : bits ^ kDoubleSignBit;
        StoreNative(destination, std::bit_cast<double>(value));
      }
      return true;
    }
    case ValueForm::kTimeStamp:
      return ReadTimeStampValue(bytes, destination);
    case ValueForm::kText:
      break;
  }
  return false;
}

// Text-coded fields: trailing spaces never count, leading ones only for text.
bool TDbfFile::ReadTextValue(const TDbfFieldDef& field, db::TFieldType native_type,
                             void* destination, const char* bytes) const {
  int end = field.Size();
  while (end > 0 && bytes[end - 1] == ' ')
    --end;
  int start = 0;
  if (native_type != db::ftString) {
    while (start < end && bytes[start] == ' ')
      ++start;
  }
  if (start == end) {
    if (native_type == db::ftString && destination != nullptr) *static_cast<char*>(destination) = 0;
    return false;
  }
  if (destination == nullptr) return true;
  const std::string_view text(bytes + start, static_cast<size_t>(end - start));
  switch (native_type) {
    case db::ftString: {
      char* out = static_cast<char*>(destination);
      memcpy(out, text.data(), text.size());
      out[text.size()] = 0;
      break;
    }
    case db::ftSmallint:
    case db::ftInteger: {
      int32_t value = 0;
      if (!platform::TryStrToInt(text, value)) value = 0;
      if (native_type == db::ftSmallint) {
        StoreNative(destination, static_cast<int16_t>(value));
      } else {
        StoreNative(destination, value);
      }
      break;
    }
    case db::ftLargeint: {
      int64_t value = 0;
      if (!platform::TryStrToInt64(text, value)) value = 0;
      StoreNative(destination, value);
      break;
    }
    case db::ftBoolean: {
      // dBase and FoxPro themselves store Y for true as often as T.
      const char letter = text[0];
      StoreNative(destination,
                  static_cast<int16_t>(
                      letter == 'T' || letter == 't' || letter == 'Y' || letter == 'y' ? 1 : 0));
      break;
    }
    case db::ftFloat:
    case db::ftCurrency: {
      double value = 0;
      if (!DbfTextToFloat(text, value)) value = 0;
      StoreNative(destination, value);
      break;
    }
    case db::ftDate:
    case db::ftDateTime:
      StoreNative(destination, DateFromText(text));
      break;
    default:
      break;
  }
  return true;
}

bool TDbfFile::ReadTimeStampValue(const char* bytes, void* destination) const {
  if (GetInt64LE(bytes) == 0) return false;
  if (destination == nullptr) return true;
  const int64_t day = static_cast<int32_t>(GetInt32LE(bytes)) - kJulianDayOfDayZero;
  const int32_t milliseconds = static_cast<int32_t>(GetInt32LE(bytes + 4));
  if (day < 1 || milliseconds < 0) {
    throw platform::EConvertError(
        platform::Format(MsgInvalidTimeStamp, static_cast<long long>(day), milliseconds));
  }
  StoreNative(destination, BdeTimeStampToDateTime(static_cast<double>(day * kMillisecondsPerDay) +
                                                  static_cast<double>(milliseconds)));
  return true;
}

void TDbfFile::WriteFieldValue(int field_index, db::TFieldType native_type, char* record,
                               const void* source) {
  const TDbfFieldDef& field = FFieldDefs.Items(field_index);
  char* bytes = record + field.Offset();
  const ValueForm form = FormOf(field, FVersion);
  const int width = WidthOf(form);
  if (source != nullptr && field.Size() < width) {
    throw EDbfError(platform::Format(MsgFieldTooShort, field.FieldName().c_str()));
  }
  SetNullFlag(record, field, source == nullptr);
  if (form == ValueForm::kText) {
    WriteTextValue(field, native_type, bytes, source);
    return;
  }
  if (source == nullptr) {
    memset(bytes, 0, static_cast<size_t>(std::min(width, field.Size())));
    return;
  }
  switch (form) {
    case ValueForm::kInteger:
    case ValueForm::kMemoBlock:
      PutInt32LE(bytes, static_cast<uint32_t>(LoadNative<int32_t>(source)));
      break;
    case ValueForm::kFlippedInteger:
      PutFlippedInt32BE(bytes, LoadNative<int32_t>(source));
      break;
    case ValueForm::kDoubleLE:
      memcpy(bytes, source, 8);
      break;
    case ValueForm::kCurrency:
      WriteCurrencyValue(field, native_type, bytes, source);
      break;
    case ValueForm::kDateTimeBE: {
      double value = LoadNative<double>(source);
      if (FDateTimeHandling == dtBDETimeStamp) value = DateTimeToBdeTimeStamp(value);
      PutInt64BE(bytes, std::bit_cast<uint64_t>(value));
      break;
    }
    case ValueForm::kOrderedDouble: {
      const double value = LoadNative<double>(source);
      const uint64_t bits = std::bit_cast<uint64_t>(value);
      PutInt64BE(bytes, value >= 0 ? bits | kDoubleSignBit : ~bits);
      break;
    }
    case ValueForm::kTimeStamp:
      WriteTimeStampValue(field, bytes, LoadNative<double>(source));
      break;
    case ValueForm::kText:
      break;
  }
}

void TDbfFile::WriteTextValue(const TDbfFieldDef& field, db::TFieldType native_type, char* bytes,
                              const void* source) const {
  const int size = field.Size();
  if (size <= 0) return;
  if (source == nullptr) {
    memset(bytes, ' ', static_cast<size_t>(size));
    return;
  }
  switch (native_type) {
    case db::ftString: {
      const char* text = static_cast<const char*>(source);
      const size_t length = strnlen(text, static_cast<size_t>(size));
      memcpy(bytes, text, length);
      memset(bytes + length, ' ', static_cast<size_t>(size) - length);
      break;
    }
    case db::ftSmallint:
      IntToDbfText(LoadNative<int16_t>(source), size, bytes, ' ');
      break;
    case db::ftInteger:
      // Memo block numbers are zero-padded: 0000000007.
      IntToDbfText(LoadNative<int32_t>(source), size, bytes, field.IsMemoType() ? '0' : ' ');
      break;
    case db::ftLargeint:
      Int64ToDbfText(size, bytes, ' ', LoadNative<int64_t>(source));
      break;
    case db::ftBoolean:
      bytes[0] = LoadNative<int16_t>(source) != 0 ? 'T' : 'F';
      break;
    case db::ftFloat:
    case db::ftCurrency:
      FloatToDbfText(LoadNative<double>(source), size, field.Precision(), bytes);
      break;
    case db::ftDate:
    case db::ftDateTime: {
      // A field shorter than the text keeps its first characters: a D field of 8
      // takes the date of a date-time.
      char text[14];
      const int length =
          std::min(DateText(LoadNative<double>(source), native_type == db::ftDateTime, text), size);
      memcpy(bytes, text, static_cast<size_t>(length));
      memset(bytes + length, ' ', static_cast<size_t>(size - length));
      break;
    }
    default:
      break;
  }
}

void TDbfFile::WriteTimeStampValue(const TDbfFieldDef& field, char* bytes, double value) const {
  const double stamp = DateTimeToBdeTimeStamp(value);
  if (!FitsInt64(stamp))
    throw EDbfError(platform::Format(MsgValueOutOfRange, field.FieldName().c_str()));
  const int64_t total = static_cast<int64_t>(stamp);
  int64_t day = total / kMillisecondsPerDay;
  int64_t milliseconds = total % kMillisecondsPerDay;
  if (milliseconds < 0) {
    --day;
    milliseconds += kMillisecondsPerDay;
  }
  const int64_t julian = day + kJulianDayOfDayZero;
  if (julian < std::numeric_limits<int32_t>::min() ||
      julian > std::numeric_limits<int32_t>::max()) {
    throw EDbfError(platform::Format(MsgValueOutOfRange, field.FieldName().c_str()));
  }
  PutInt32LE(bytes, static_cast<uint32_t>(julian));
  PutInt32LE(bytes + 4, static_cast<uint32_t>(milliseconds));
}

void TDbfFile::WriteCurrencyValue(const TDbfFieldDef& field, db::TFieldType native_type,
                                  char* bytes, const void* source) const {
  if (native_type == db::ftBCD) {
    memcpy(bytes, source, 8);
  } else if (native_type == db::ftCurrency) {
    const double amount = LoadNative<double>(source) * kCurrencyScale;
    if (!FitsInt64(amount))
      throw EDbfError(platform::Format(MsgValueOutOfRange, field.FieldName().c_str()));
    PutInt64LE(bytes, static_cast<uint64_t>(static_cast<int64_t>(amount)));
  }
}

// ---------------------------------------------------------------------------
// TDbfFile: record updates

namespace {

// Lock field stamp: update counter, time and date; the computer name follows.
constexpr int kLockStampSize = 8;
// How often an append looks again at a slot another program holds.
constexpr int kAppendRetryMilliseconds = 10;

}  // namespace

// Takes the header lock and the slot lock of the record after the last one. A slot
// held by another program is left to it: the header lock is let go while it writes
// its record, and the count is taken again.
// Appends take turns under the header lock, so the size asked here holds until
// the slot is let go.
int TDbfFile::AcquireAppendSlot() {
  for (;;) {
    WaitForPageLock(0);
    const int rec_no = RecordCount() + 1;
    const platform::LockResult slot = TryPageLock(rec_no);
    if (slot == platform::LockResult::kGranted) {
      HoldSize();
      return rec_no;
    }
    ReleasePageLock(0);
    if (slot == platform::LockResult::kFailed) RaiseLockFailed();
    platform::Env::Default().Sleep(kAppendRetryMilliseconds);
  }
}

void TDbfFile::ReleaseAppendSlot(int rec_no) {
  ReleaseSize();
  ReleasePageLock(rec_no);
  ReleasePageLock(0);
}

int TDbfFile::StoreNewRecord(char* buffer) {
  const int rec_no = AcquireAppendSlot();
  try {
    AppendRecordAndKeys(rec_no, buffer);
  } catch (...) {
    ReleaseAppendSlot(rec_no);
    throw;
  }
  ReleaseAppendSlot(rec_no);
  return rec_no;
}

// A memo value the record refers to that did not reach the memo file: the record
// is not written with a reference to nothing.
void TDbfFile::CheckMemoWritten() {
  if (!FMemoFile || !FMemoFile->WriteFailed()) return;
  FMemoFile->ResetWriteFailed();
  throw EDbfWriteError(MsgWriteFailed);
}

// With the header and slot locks held.
void TDbfFile::AppendRecordAndKeys(int rec_no, char* buffer) {
  CheckMemoWritten();
  // A failed write left over from an edit is reported here, before this append
  // changes anything.
  if (WriteFailed()) RaiseWriteFailure(rec_no, buffer, 0, false);
  AssignAutoIncrement(buffer);
  for (size_t i = 0; i < IndexCount(); ++i) {
    if (IndexKeys(i).HasKeyViolation(buffer)) IndexKeys(i).RaiseKeyViolation();
  }
  if (FLockField != nullptr) StampLockField(buffer);
  WriteRecord(rec_no, buffer);
  if (WriteFailed()) {
    TakeBackRecord(rec_no);
    RaiseWriteFailure(rec_no, buffer, 0, false);
  }
  size_t keyed = 0;  // the index files that may hold keys of the record
  try {
    while (keyed < IndexCount()) {
      TKeyUpkeep& index = IndexKeys(keyed++);
      index.AddRecordKeys(rec_no, buffer);
      if (index.WriteFailed()) RaiseWriteFailure(rec_no, buffer, keyed, true);
    }
    SetHeaderRecordCount(rec_no);
    if (WriteFailed()) RaiseWriteFailure(rec_no, buffer, keyed, false);
  } catch (const EDbfWriteError&) {
    TakeBackRecord(rec_no);
    throw;
  } catch (...) {
    // A read or lock the system failed inside the index files: the record goes
    // again with whatever keys it got, and the error passes on.
    RemoveKeysAfterError(rec_no, buffer, keyed);
    TakeBackRecord(rec_no);
    throw;
  }
}

void TDbfFile::RemoveKeysAfterError(int rec_no, const char* buffer, size_t index_count) {
  for (size_t i = 0; i < index_count; ++i) {
    try {
      IndexKeys(i).RemoveRecordKeys(rec_no, buffer);
    } catch (...) {
      // The first error is the one to report; an entry left behind is what
      // check reports and reindex repairs.
    }
    IndexKeys(i).ResetWriteFailed();
  }
}

// Cuts the failed record off the end again and puts the header's count (and the
// end marker) back; the locks are held, so it is still the last one. Part of a
// failure already reported: a step that fails too is not reported again.
void TDbfFile::TakeBackRecord(int rec_no) {
  // What a failed write left in the file is known only to the file.
  ReleaseSize();
  SetRecordCount(rec_no - 1);
  try {
    SetHeaderRecordCount(rec_no - 1);
  } catch (...) {
    // The count the file size gives wins at the next exclusive open.
  }
  ResetWriteFailed();
}

// Takes the keys of the failed record out of the first index_count index files and
// raises. The locks are still held, so no other open appends this record number
// while its keys go.
void TDbfFile::RaiseWriteFailure(int rec_no, const char* buffer, size_t index_count,
                                 bool index_failed) {
  for (size_t i = 0; i < index_count; ++i) {
    TKeyUpkeep& index = IndexKeys(i);
    index.RemoveRecordKeys(rec_no, buffer);
    if (index.WriteFailed()) {
      index.ResetWriteFailed();
      index_failed = true;
    }
  }
  ResetWriteFailed();
  throw EDbfWriteError(index_failed ? MsgWriteFailedIndexes : MsgWriteFailed);
}

// With the header lock held. Shared, only the bytes that change (the update date
// and the count, side by side) go to the file, so that nothing another open wrote
// in the rest of the header is lost, and the rest need not be read first.
void TDbfFile::SetHeaderRecordCount(int count) {
  PutInt32LE(Header() + kRecordCountOffset, static_cast<uint32_t>(count));
  if (!SharedAccess()) {
    WriteHeader();
    return;
  }
  StampUpdateDate();
  constexpr int kChangedBytes = kRecordCountOffset + 4 - kDateOffset;
  WriteAt(Header() + kDateOffset, kChangedBytes, HeaderOffset() + kDateOffset);
  WriteEndMarker();
}

// Each + field of a dBase VII table takes its counter (offset 42 of its descriptor)
// and the counter moves on. With the header lock held: shared, the counters come
// from the header as the file holds it, and the whole header goes back with them,
// so nothing another open wrote meanwhile is lost.
void TDbfFile::AssignAutoIncrement(char* buffer) {
  if (!FHasAutoInc) return;
  const bool shared = SharedAccess();
  if (shared) ReadHeader();
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    TDbfFieldDef& field = FFieldDefs.Items(i);
    if (field.NativeFieldType() != '+') continue;
    uint8_t* stored = Header() + kLayout48.first + i * kLayout48.size + kAutoIncField;
    const uint32_t counter = shared ? GetInt32LE(stored) : field.AutoInc();
    if (field.Size() >= 4) PutInt32BE(buffer + field.Offset(), counter | kFlippedTopBit);
    field.SetAutoInc(counter + 1);
    PutInt32LE(stored, counter + 1);
  }
  WriteHeader();
}

// A field shorter than the 8 stamp bytes takes as many of them as it holds.
void TDbfFile::StampLockField(char* buffer) const {
  const int size = FLockField->Size();
  char* bytes = buffer + FLockField->Offset();
  std::array<char, kLockStampSize> stamp{};
  memcpy(stamp.data(), bytes, static_cast<size_t>(std::min(size, 2)));
  const uint16_t counter = static_cast<uint16_t>(GetWordLE(stamp.data()) + 1);
  PutWordLE(stamp.data(), counter);
  const platform::SystemTime now = platform::GetLocalTime();
  stamp[2] = static_cast<char>(now.hour);
  stamp[3] = static_cast<char>(now.minute);
  stamp[4] = static_cast<char>(now.second);
  stamp[5] = static_cast<char>((now.year - 1900) & 0xFF);
  stamp[6] = static_cast<char>(now.month);
  stamp[7] = static_cast<char>(now.day);
  memcpy(bytes, stamp.data(), static_cast<size_t>(std::min(size, kLockStampSize)));
  if (size <= kLockStampSize) return;
  const std::string& name = DbfGlobals().ComputerName();
  memset(bytes + kLockStampSize, ' ', static_cast<size_t>(size - kLockStampSize));
  memcpy(bytes + kLockStampSize, name.data(), static_cast<size_t>(FLockUserLength));
}

void TDbfFile::EditRecord(int rec_no, char* buffer) {
  const platform::LockResult lock = TryPageLock(rec_no);
  if (lock == platform::LockResult::kFailed) RaiseLockFailed();
  if (lock == platform::LockResult::kConflict) throw EDbfError(MsgRecordLocked);
  // An edit that started from a record not read whole would write it back so.
  if (ReadRecord(rec_no, buffer) != RecordSize()) {
    ReleasePageLock(rec_no);
    RaiseReadFailed();
  }
  memcpy(FPrevBuffer.data(), buffer, static_cast<size_t>(RecordSize()));
  if (FLockField != nullptr) {
    StampLockField(buffer);
    WriteRecord(rec_no, buffer);
  }
}

void TDbfFile::PostRecord(int rec_no, const char* buffer) {
  CheckMemoWritten();
  for (size_t i = 0; i < IndexCount(); ++i)
    IndexKeys(i).ChangeRecordKeys(rec_no, FPrevBuffer.data(), buffer);
  WriteRecord(rec_no, buffer);
  ReleasePageLock(rec_no);
}

void TDbfFile::NotifyRecordDeleted(int rec_no, const char* buffer) {
  for (size_t i = 0; i < IndexCount(); ++i)
    IndexKeys(i).RemoveDeletedRecordKeys(rec_no, buffer);
}

void TDbfFile::NotifyRecordRecalled(int rec_no, const char* buffer) {
  for (size_t i = 0; i < IndexCount(); ++i) {
    if (IndexKeys(i).HasKeyViolation(buffer)) IndexKeys(i).RaiseKeyViolation();
  }
  for (size_t i = 0; i < IndexCount(); ++i)
    IndexKeys(i).AddRecalledRecordKeys(rec_no, buffer);
}

void TDbfFile::AcquireExclusive() {
  TPagedFile::AcquireExclusive();
  const TStorageMode mode = Mode();
  if (mode != smMemoryCreate && mode != smMemoryOpen && mode != smExclusiveCreate &&
      mode != smExclusiveOpen) {
    return;
  }
  if (FIndexes) FIndexes->AcquireExclusive();
  if (FMemoFile) FMemoFile->AcquireExclusive();
}

void TDbfFile::ReleaseExclusive() {
  if (FIndexes) FIndexes->ReleaseExclusive();
  if (FMemoFile) FMemoFile->ReleaseExclusive();
  TPagedFile::ReleaseExclusive();
}

// ---------------------------------------------------------------------------
// TDbfFile: index files

std::string TDbfFile::CompanionFileName(std::string_view extension) const {
  return CompanionOf(FileName(), extension);
}

bool TDbfFile::HasProductionIndex() const {
  return FVersion != tvFoxPro && Header()[kMdxFlagOffset] != 0;
}

void TDbfFile::SetHasProductionIndex(bool value) {
  Header()[kMdxFlagOffset] = value ? 1 : 0;
}

// Opening step 9: the production MDX file named by header byte 28.
void TDbfFile::OpenProductionIndex(bool& header_changed) {
  if (!HasProductionIndex()) return;
  if (!FIndexes) throw EDbfError("Cannot open the index files of " + FileName() + ".");
  FIndexes->OpenProductionIndex(header_changed);
}

}  // namespace dbf
