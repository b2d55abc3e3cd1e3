// TDbfFile: opening a table file and reading its structure (the four variants),
// creating the structure of a new one, the header and the lookups, and
// TDbfGlobals. The field values are in dbf_values.cpp, the record updates in
// dbf_updates.cpp.
//
// While the descriptors are read or written the paged file's geometry is bent so
// that descriptor i is record i: the header size becomes the fixed part before the
// descriptors (32, or 68 for dBase VII) and the record size the descriptor size
// (32, or 48). The real sizes are set back from the header afterwards.
//
// Every size that comes from a file is checked before it is used, so a damaged or
// foreign file gives "Invalid DBF file." and never makes the engine read beyond the
// header or a record buffer.
#include "dbf/storage/dbf_dbffile.h"

#include "dbf/storage/dbf_dbflayout.h"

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
#include "platform/replace.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {

using namespace table_layout;

namespace {

// Creating a table that its 16-bit size fields cannot describe.
constexpr char MsgCreateNoFields[] = "Can not create table: no fields.";
constexpr char MsgCreateHeaderTooLarge[] =
    "Can not create table: header too large (%d bytes, at most 65535).";
constexpr char MsgCreateRecordTooLarge[] =
    "Can not create table: record too large (%d bytes, at most 65535).";
// %s: the table's file name; %d: the header size; %lld: the file size.
constexpr char MsgHeaderBeyondFile[] =
    "Table \"%s\" is damaged: its header size of %d bytes lies beyond the end of the file "
    "(%lld bytes).";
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

// Whether the extension of the table's own name is written in capitals (TABLE.DBF).
bool HasUpperCaseExtension(const std::string& file_name) {
  const std::string_view extension = ExtractFileExt(file_name);
  if (extension.empty()) return false;
  bool upper = false;
  for (const char c : extension.substr(1)) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
    upper = upper || std::isupper(static_cast<unsigned char>(c));
  }
  return upper;
}

// The memo or index file beside a table. Tables made on DOS or Windows often carry
// upper-case names (TABLE.DBF, TABLE.FPT), which a Linux file system tells apart
// from lower-case ones: an existing companion is found in either case, a new one
// takes the case of the table's own extension.
std::string CompanionOf(const std::string& table_name, std::string_view extension) {
  const std::string upper_extension = platform::UpperCase(extension);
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

std::string PackWorkFolder(const std::string& table_path) {
  const std::string name = ExtractFileName(table_path);
  return table_path.substr(0, table_path.size() - name.size()) + "." + name + ".pack";
}

bool SettleInterruptedPack(const std::string& table_path, int lock_timeout) {
  const std::string name = ExtractFileName(table_path);
  const std::string folder = table_path.substr(0, table_path.size() - name.size());
  return platform::FinishReplacement(PackWorkFolder(table_path), folder.empty() ? "." : folder,
                                     name, lock_timeout);
}

void TDbfFile::Open() {
  if (Active()) return;
  FForceClose = false;
  FUnkeyedFrom = 0;
  if (Mode() != smMemoryCreate && Mode() != smMemoryOpen && !FileName().empty())
    SettleInterruptedPack(FileName(), LockTimeout());
  OpenFile();
  if (IsCreateMode()) return;
  ReadVersion();
  if (!ReadSizes()) return;
  ReadLanguage();
  LoadFieldDefs();
  RefuseHeaderBeyondFile();
  const auto counted = static_cast<int>(GetInt32LE(Header() + kRecordCountOffset));
  FCountedAtOpen = counted;
  bool header_changed = CorrectRecordCount();
  OpenMemoFile();
  header_changed = SetMemoBit() || header_changed;
  OpenProductionIndex(header_changed);
  if (header_changed) WriteOpenHeader();
  if (FIndexes) FIndexes->LoadIndexFiles();
  // The header counting fewer records than the file holds tells of an append that
  // did not end (invariant 7 of dbf_updates.cpp).
  if (counted >= 0 && counted < RecordCount()) SettleInterruptedAppend(counted);
}

void TDbfFile::Close() {
  if (!Active()) return;
  // Held records go before the index pages that name them.
  try {
    EndAppends();
  } catch (const EDbfError&) {
    SetWriteFailed();
  }
  // Exclusive opens keep written index pages until now: a disk that is full then
  // fails the close as it would have failed the write. The keys of the records
  // appended since the open may then be missing: the count the header had at the
  // open goes back with it, so that the next open completes them (invariant 7 of
  // dbf_updates.cpp).
  if (FIndexes && !FIndexes->CloseIndexFiles()) {
    SetWriteFailed();
    const auto counted = static_cast<int>(GetInt32LE(Header() + kRecordCountOffset));
    if (!SharedAccess() && FCountedAtOpen >= 0 && FCountedAtOpen < counted)
      PutInt32LE(Header() + kRecordCountOffset, static_cast<uint32_t>(FCountedAtOpen));
  }
  if (FMemoFile) FMemoFile->CloseMemo();
  FMemoFile.reset();
  // Outside shared access the header reaches the file now, with today's date.
  if (!SharedAccess() && HeaderSize() != 0) StampUpdateDate();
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
  FCodePageFile.clear();
  FUnreadCodePageFile.clear();
  if (FCodePageOverride != 0) {
    FUseCodePage = FCodePageOverride;
  } else {
    FUseCodePage = FFileCodePage != 0 ? FFileCodePage : CodePageFileOrSystem();
  }
}

int TDbfFile::CodePageFileOrSystem() {
  if (FileName().empty()) return DbfGlobals().SystemCodePage();
  const std::string path = CompanionFileName(".cpg");
  const int code_page = ReadCodePageFile(path);
  if (code_page == 0 || !DbfGlobals().IsCodePageInstalled(code_page)) {
    if (platform::Env::Default().FileExists(path)) FUnreadCodePageFile = path;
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
  ReadFieldDescriptors((header_size - layout.first) / layout.size);
  if (FVersion == tvDBase7) {
    ReadFieldProperties(layout.first + FFieldDefs.Count() * layout.size + 1, header_size);
  }
}

// A structure that reads whole yet whose header size lies past the end of the file:
// records placed there would read as none, and an append would become record 1.
void TDbfFile::RefuseHeaderBeyondFile() {
  const int64_t file_size = Stream()->Size();
  if (HeaderSize() <= file_size) return;
  throw EDbfError(platform::Format(MsgHeaderBeyondFile, FileName().c_str(), HeaderSize(),
                                   static_cast<long long>(file_size)));
}

void TDbfFile::RestoreSizesFromHeader() {
  SetRecordSize(GetWordLE(Header() + kRecordSizeOffset));
  SetHeaderSize(GetWordLE(Header() + kHeaderSizeOffset));
}

// Reads descriptors until the terminator or the last slot. A terminator in the first
// slot's place means a table without fields; a descriptor cut short by the end of
// the file, or fields that run beyond the record size, make the file invalid.
// The descriptor area is read in one transfer.
void TDbfFile::ReadFieldDescriptors(int slots) {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  std::vector<uint8_t> area(static_cast<size_t>(slots) * layout.size + 1, 0);
  const int read = std::max(ReadAt(area.data(), static_cast<int>(area.size()), layout.first), 0);
  if (read >= 1 && area[0] == kTerminator) return;
  if (slots == 0) RaiseInvalidTable();
  int offset = 1;
  int null_position = 0;
  for (int i = 0; i < slots; ++i) {
    const int start = i * layout.size;
    if (start + layout.size > read) RaiseInvalidTable();
    AddFieldDef(area.data() + start, offset, null_position);
    if (start + layout.size < read && area[static_cast<size_t>(start + layout.size)] == kTerminator)
      break;
  }
  if (offset > GetWordLE(Header() + kRecordSizeOffset)) RaiseInvalidTable();
}

// Adds the definition of one descriptor at offset, then advances offset by the
// length the descriptor stores.
void TDbfFile::AddFieldDef(const uint8_t* descriptor, int& offset, int& null_position) {
  const DescriptorLayout& layout = LayoutOf(FVersion);
  const std::string name = platform::UpperCase(PaddedText(descriptor, layout.name_length));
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
  FMemoFile->FollowLockTimeout(this);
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
  FUnreadCodePageFile.clear();
}

void TDbfFile::CreateMemoFile(int block_length) {
  FMemoFile = NewMemoFile();
  FMemoFile->FollowLockTimeout(this);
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
    field.SetFieldName(platform::UpperCase(field.FieldName()));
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
  if (HeldCount() > 0) return;  // the held block ends with it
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
  const std::string upper = platform::UpperCase(name);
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
