// The table component: its settings and paths, opening (with the creation of a
// missing table) and closing, the field and index definitions taken from the file,
// and the record cycle the dataset framework runs through it: record buffers,
// fetching through the cursor, bookmarks and record numbers, editing under a record
// lock, posting, appending and deleting, field values and text translation.

#include "dbf/dbf.h"

#include <cstring>

#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/system.h"

namespace dbf {

using db::TRecordBuffer;

namespace {

constexpr int kMajorVersion = 6;
constexpr int kMinorVersion = 48;

// The parts of a record buffer before its record image.
constexpr size_t kRecNoOffset = 0;
constexpr size_t kFlagOffset = 4;
constexpr size_t kSequenceOffset = 5;
constexpr size_t kImageOffset = 9;

constexpr int32_t kLastRecordBookmark = 2147483647;

int32_t ReadInt32(const char* at) {
  int32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void WriteInt32(char* at, int32_t value) {
  std::memcpy(at, &value, sizeof value);
}

int32_t SequenceOf(TRecordBuffer buffer) {
  return ReadInt32(buffer + kSequenceOffset);
}

void SetRecordPosition(TRecordBuffer buffer, int32_t rec_no, db::TBookmarkFlag flag,
                       int32_t sequence) {
  WriteInt32(buffer + kRecNoOffset, rec_no);
  buffer[kFlagOffset] = static_cast<char>(flag);
  WriteInt32(buffer + kSequenceOffset, sequence);
}

// Blanks and control characters at either end go, as the index definitions trim.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

bool HasFileExtension(std::string_view file_name) {
  return ExtractFileName(file_name).find('.') != std::string::npos;
}

bool IsCreateMode(TStorageMode mode) {
  return mode == smMemoryCreate || mode == smExclusiveCreate || mode == smSharedCreate;
}

TTableVersion TableLevelToVersion(int level) {
  switch (level) {
    case 3:
      return tvDBase3;
    case 7:
      return tvDBase7;
    case 25:
      return tvFoxPro;
    default:
      return tvDBase4;
  }
}

int VersionToTableLevel(TTableVersion version) {
  switch (version) {
    case tvDBase3:
      return 3;
    case tvDBase7:
      return 7;
    case tvFoxPro:
      return 25;
    default:
      return 4;
  }
}

// The field types whose definitions carry the field's size.
bool DefinitionHasSize(db::TFieldType type) {
  return type == db::ftString || type == db::ftBCD || type == db::ftBytes;
}

// Two fields of one name cannot both be definitions: the later one becomes NAME2,
// NAME3, ... (the first free number), in the table file's definitions too, so that
// expressions find it under the same name.
void NumberDuplicateName(TDbfFieldDef& field, const db::TFieldDefs& defs) {
  const std::string base = field.FieldName();
  std::string name = base;
  for (int number = 2; defs.IndexOf(name) >= 0; ++number)
    name = base + std::to_string(number);
  if (name != base) field.SetFieldName(name);
}

}  // namespace

// ---------------------------------------------------------------------------------
// TDbfIndexDefs

TDbfIndexDef& TDbfIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw platform::ERangeError(
        platform::Format(platform::AnsiText(db::kIndexOutOfRange).c_str(), index));
  }
  return *FItems[static_cast<size_t>(index)];
}

TDbfIndexDef& TDbfIndexDefs::Add() {
  FItems.push_back(std::make_unique<TDbfIndexDef>());
  return *FItems.back();
}

void TDbfIndexDefs::Delete(int index) {
  Items(index);
  FItems.erase(FItems.begin() + index);
}

void TDbfIndexDefs::Assign(const TDbfIndexDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const std::unique_ptr<TDbfIndexDef>& item : source.FItems)
    Add().Assign(*item);
}

TDbfIndexDef* TDbfIndexDefs::FindByIndexFile(std::string_view name) const {
  for (const std::unique_ptr<TDbfIndexDef>& item : FItems) {
    if (item->IndexFile() == name) return item.get();
  }
  return nullptr;
}

TDbfIndexDef* TDbfIndexDefs::FindBySortField(std::string_view field) const {
  const std::string wanted = platform::AnsiUpperCase(Trimmed(field));
  if (wanted.empty()) return nullptr;
  for (const std::unique_ptr<TDbfIndexDef>& item : FItems) {
    if (platform::AnsiUpperCase(Trimmed(item->SortField())) == wanted) return item.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// TDbfTable: life and settings

TDbfTable::TDbfTable() {
  DbfGlobals();
  SetBookmarkSize(sizeof(int32_t));
  SetFilePath("");
}

TDbfTable::~TDbfTable() {
  Close();
}

void TDbfTable::SetFilePath(std::string_view value) {
  CheckInactive();
  FFilePath = value.empty() ? std::string() : AppendBackslash(value);
  FFilePathFull = IsAbsolutePath(value) ? AppendBackslash(value)
                                        : ResolvePath(platform::ProgramFolder(), FFilePath);
}

void TDbfTable::SetTableName(std::string_view value) {
  const std::string folder = ExtractFilePath(value);
  if (!folder.empty()) SetFilePath(folder);
  FTableName = ExtractFileName(value);
  FieldDefs().SetUpdated(false);
}

void TDbfTable::SetTableLevel(int value) {
  if (value == FTableLevel) return;
  if (value != 3 && value != 4 && value != 7 && value != 25) return;
  CheckInactive();
  FTableLevel = value;
}

void TDbfTable::SetShowDeleted(bool value) {
  if (value == FShowDeleted) return;
  FShowDeleted = value;
  if (Active()) Refresh();
}

std::string TDbfTable::Version() const {
  return platform::Format("%d.%02d", kMajorVersion, kMinorVersion);
}

// ---------------------------------------------------------------------------------
// Opening, creating and closing

TStorageMode TDbfTable::OpenStorageMode() const {
  if (FReadOnly) return smReadOnly;
  return FExclusive ? smExclusiveOpen : smSharedOpen;
}

void TDbfTable::SetupTableFile(TStorageMode mode) {
  auto file = std::make_unique<TDbfFile>();
  if (FStorage == stoMemory) {
    file->AttachStream(FMemoryStream.get());
    mode = IsCreateMode(mode) ? smMemoryCreate : smMemoryOpen;
  } else {
    file->SetFileName(TableFileName());
  }
  file->SetMode(mode);
  file->SetAutoCreate(false);
  file->FieldDefs().SetUseFloatFields(FUseFloatFields);
  file->SetDateTimeHandling(FDateTimeHandling);
  file->SetOnLocaleError(FOnLocaleError);
  file->SetOnIndexMissing(FOnIndexMissing);
  FDbfFile = std::move(file);
}

bool TDbfTable::TableMissing() const {
  if (FStorage == stoMemory) return FMemoryStream == nullptr;
  return FOpenMode != omNormal && !platform::Env::Default().FileExists(TableFileName());
}

// Declining the creation must leave the component closed: the open is given up
// silently, as for a table file that must not be used.
void TDbfTable::AutoCreateTable() {
  bool do_create = true;
  if (FBeforeAutoCreate) FBeforeAutoCreate(*this, do_create);
  if (!do_create) db::Abort();
  CreateTable();
}

void TDbfTable::InternalOpen() {
  FDbfFile.reset();
  if (TableMissing()) AutoCreateTable();
  SetupTableFile(OpenStorageMode());
  FDbfFile->Open();
  if (FDbfFile->ForceClose()) db::Abort();
  FTableLevel = VersionToTableLevel(FDbfFile->Version());
  FTableLanguage = FDbfFile->LanguageId();
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ChooseCodePageMode();
  AttachIndexDefs(false);
  FActiveCursor = std::make_unique<TDbfCursor>(FDbfFile.get());
  InternalFirst();
}

// Also undoes a half-done open.
void TDbfTable::InternalClose() {
  RemoveTemporaryIndexDefs();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FActiveCursor.reset();
  FDbfFile.reset();
  FEditRecNo = -1;
  FCodePageMode = cpmUnavailable;
}

void TDbfTable::InternalInitFieldDefs() {
  const bool opened_here = FDbfFile == nullptr;
  if (opened_here) {
    SetupTableFile(smReadOnly);
    try {
      FDbfFile->Open();
    } catch (...) {
      FDbfFile.reset();
      throw;
    }
  }
  db::TFieldDefs& defs = FieldDefs();
  defs.Clear();
  TDbfFieldDefs& file_defs = FDbfFile->FieldDefs();
  for (int i = 0; i < file_defs.Count(); ++i) {
    TDbfFieldDef& field = file_defs.Items(i);
    NumberDuplicateName(field, defs);
    const db::TFieldType type = field.FieldType();
    db::TFieldDef& def =
        defs.Add(field.FieldName(), type, DefinitionHasSize(type) ? field.Size() : 0, false);
    if (type == db::ftFloat) def.SetPrecision(field.Precision());
    if (type == db::ftAutoInc) def.SetAttributes({db::faReadonly});
  }
  AddProductionIndexDefs();
  if (opened_here) FDbfFile.reset();
}

void TDbfTable::CreateTable() {
  CheckInactive();
  TDbfFieldDefs field_defs;
  field_defs.SetTableVersion(TableLevelToVersion(FTableLevel));
  field_defs.SetUseFloatFields(FUseFloatFields);
  if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
  for (int i = 0; i < FieldDefs().Count(); ++i)
    field_defs.Add().Assign(FieldDefs()[i]);
  WriteTable(field_defs);
}

void TDbfTable::CreateTable(TDbfFieldDefs& field_defs) {
  CheckInactive();
  WriteTable(field_defs);
}

void TDbfTable::WriteTable(TDbfFieldDefs& field_defs) {
  if (FStorage == stoMemory) FMemoryStream = std::make_unique<platform::MemoryStream>();
  try {
    SetupTableFile(smExclusiveCreate);
    FDbfFile->SetCopyDateTimeAsString(false);
    FDbfFile->SetVersion(TableLevelToVersion(FTableLevel));
    FDbfFile->SetFileLangId(FTableLanguage);
    FDbfFile->Open();
    FDbfFile->WriteNewStructure(field_defs, 512);
    AttachIndexDefs(true);
  } catch (...) {
    FDbfFile.reset();
    RemoveTableStorage();
    throw;
  }
  FDbfFile.reset();
}

// What a failed creation leaves must not pass for a table at the next open: the
// file goes, and so does a memory stream, which would otherwise count as created.
void TDbfTable::RemoveTableStorage() {
  if (FStorage == stoMemory) {
    FMemoryStream.reset();
  } else {
    platform::Env::Default().DeleteFile(TableFileName());
  }
}

// ---------------------------------------------------------------------------------
// Index definitions

std::string TDbfTable::ResolveIndexFileName(std::string_view index_file) const {
  if (!HasFileExtension(index_file)) return std::string(index_file);
  return ResolveFileName(FFilePathFull, index_file);
}

void TDbfTable::AttachIndexDefs(bool create) {
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TDbfIndexDef& def = FIndexDefs[i];
    FDbfFile->AttachIndex(ResolveIndexFileName(def.IndexFile()), def.SortField(), def.Options(),
                          create);
  }
}

void TDbfTable::AddProductionIndexDefs() {
  TIndexFile* mdx = FDbfFile->MdxFile();
  if (mdx == nullptr) return;
  for (const TIndexName& entry : FDbfFile->IndexNames()) {
    if (entry.file != mdx || FIndexDefs.FindByIndexFile(entry.name) != nullptr) continue;
    mdx->DescribeTag(entry.name, FIndexDefs.Add());
  }
}

void TDbfTable::RemoveTemporaryIndexDefs() {
  int i = 0;
  while (i < FIndexDefs.Count()) {
    const TDbfIndexDef& def = FIndexDefs[i];
    if (def.Temporary() && !HasFileExtension(def.IndexFile())) {
      FIndexDefs.Delete(i);
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------------
// Code pages

TDbfCodePageMode TDbfTable::CodePageModeOf(int code_page) const {
  if (code_page == platform::AnsiCodePage()) return cpmAnsi;
  if (code_page == platform::OemCodePage()) return cpmOem;
  if (DbfGlobals().IsCodePageInstalled(code_page)) return cpmOther;
  return cpmUnavailable;
}

void TDbfTable::ChooseCodePageMode() {
  FCodePageMode = CodePageModeOf(FDbfFile->UseCodePage());
  if (FCodePageMode != cpmUnavailable || !FOnLanguageWarning) return;
  TDbfLanguageAction action = laReadOnly;
  FOnLanguageWarning(*this, action);
  switch (action) {
    case laReadOnly:
      break;
    case laForceOEM:
      FDbfFile->SetUseCodePage(platform::OemCodePage());
      FCodePageMode = cpmOem;
      break;
    case laForceANSI:
      FDbfFile->SetUseCodePage(platform::AnsiCodePage());
      FCodePageMode = cpmAnsi;
      break;
    case laDefault:
      FDbfFile->SetUseCodePage(DbfGlobals().SystemCodePage());
      FCodePageMode = CodePageModeOf(FDbfFile->UseCodePage());
      break;
  }
}

int TDbfTable::Translate(const char* src, char* dest, bool to_oem) {
  if (src == nullptr || dest == nullptr) return 0;
  if (FOnTranslate) {
    const int length = FOnTranslate(*this, src, dest, to_oem);
    return length == -1 ? static_cast<int>(std::strlen(dest)) : length;
  }
  const int ansi = platform::AnsiCodePage();
  const int table = FDbfFile ? FDbfFile->UseCodePage() : ansi;
  int from = table;
  int to = ansi;
  if (FCodePageMode == cpmAnsi) {
    from = ansi;
  } else if (to_oem) {
    from = ansi;
    to = table;
  }
  const int length = ConvertCodePage(from, to, src, -1, dest);
  if (src != dest) dest[length] = '\0';
  return length;
}

bool TDbfTable::GetCanModify() const {
  return !FReadOnly && FCodePageMode != cpmUnavailable;
}

// ---------------------------------------------------------------------------------
// Record buffers and bookmarks

char* TDbfTable::ImageOf(TRecordBuffer buffer) const {
  return buffer + kImageOffset;
}

char* TDbfTable::CalcAreaOf(TRecordBuffer buffer) const {
  return ImageOf(buffer) + GetRecordSize();
}

int TDbfTable::GetRecordSize() const {
  return FDbfFile ? FDbfFile->RecordSize() : 0;
}

TRecordBuffer TDbfTable::AllocRecordBuffer() {
  const size_t size = kImageOffset + static_cast<size_t>(GetRecordSize() + CalcFieldsSize());
  return new char[size]();
}

void TDbfTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TDbfTable::GetBookmarkData(TRecordBuffer buffer, void* data) const {
  std::memcpy(data, buffer + kRecNoOffset, sizeof(int32_t));
}

void TDbfTable::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + kRecNoOffset, data, sizeof(int32_t));
}

db::TBookmarkFlag TDbfTable::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<db::TBookmarkFlag>(buffer[kFlagOffset]);
}

void TDbfTable::SetBookmarkFlag(TRecordBuffer buffer, db::TBookmarkFlag flag) {
  buffer[kFlagOffset] = static_cast<char>(flag);
}

void TDbfTable::InternalInitRecord(TRecordBuffer buffer) {
  SetRecordPosition(buffer, 0, db::bfCurrent, 0);
  FDbfFile->FillNewRecord(ImageOf(buffer));
}

void TDbfTable::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(CalcAreaOf(buffer), 0, static_cast<size_t>(CalcFieldsSize()));
}

int TDbfTable::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) const {
  if (a.size() != sizeof(int32_t) || b.size() != sizeof(int32_t)) {
    return db::TDataSet::CompareBookmarks(a, b);
  }
  int32_t first = 0;
  int32_t second = 0;
  std::memcpy(&first, a.data(), sizeof first);
  std::memcpy(&second, b.data(), sizeof second);
  return first < second ? -1 : (first > second ? 1 : 0);
}

// ---------------------------------------------------------------------------------
// Fetching and positioning

db::TGetResult TDbfTable::MoveCursor(db::TGetMode mode) {
  switch (mode) {
    case db::gmNext:
      return FActiveCursor->MoveNext() ? db::grOK : db::grEOF;
    case db::gmPrior:
      return FActiveCursor->MovePrior() ? db::grOK : db::grBOF;
    case db::gmCurrent:
      break;
  }
  return db::grOK;
}

db::TGetResult TDbfTable::GetRecord(TRecordBuffer buffer, db::TGetMode mode, bool /*do_check*/) {
  if (!FActiveCursor) return db::grEOF;
  db::TGetResult result = db::grOK;
  bool accept = false;
  do {
    result = MoveCursor(mode);
    if (result == db::grOK) {
      const int rec_no = FActiveCursor->PhysicalPosition();
      if (rec_no <= 0 || !FDbfFile->RecordExists(rec_no)) {
        result = db::grError;
      } else {
        FDbfFile->ReadRecord(rec_no, ImageOf(buffer));
        accept = FShowDeleted || ImageOf(buffer)[0] != '*';
      }
    }
    if (result == db::grOK && accept) {
      SetRecordPosition(buffer, FActiveCursor->PhysicalPosition(), db::bfCurrent,
                        FActiveCursor->LogicalPosition());
      GetCalcFields(buffer);
    }
    if (mode == db::gmCurrent && !accept) result = db::grError;
  } while (!accept && result == db::grOK);
  if (result != db::grOK) WriteInt32(buffer + kRecNoOffset, -1);
  return result;
}

void TDbfTable::InternalFirst() {
  FActiveCursor->MoveBeforeFirst();
}

void TDbfTable::InternalLast() {
  FActiveCursor->MoveAfterLast();
}

// The framework's resynchronisation that follows reads the record under the cursor,
// so the edge bookmarks put the cursor on the first or last record that is shown.
void TDbfTable::MoveToEdgeRecord(db::TGetMode mode) {
  if (mode == db::gmNext) {
    InternalFirst();
  } else {
    InternalLast();
  }
  GetRecord(TempBuffer(), mode, false);
}

void TDbfTable::InternalGotoBookmark(const void* bookmark) {
  const int32_t rec_no = ReadInt32(static_cast<const char*>(bookmark));
  if (rec_no == 0) {
    MoveToEdgeRecord(db::gmNext);
  } else if (rec_no == kLastRecordBookmark) {
    MoveToEdgeRecord(db::gmPrior);
  } else if (FActiveCursor->PhysicalPosition() != rec_no) {
    FActiveCursor->SetPhysicalPosition(rec_no);
  }
}

void TDbfTable::InternalSetToRecord(TRecordBuffer buffer) {
  if (buffer == nullptr || GetBookmarkFlag(buffer) == db::bfInserted) return;
  FActiveCursor->SetLogicalPosition(SequenceOf(buffer));
}

int TDbfTable::GetRecordCount() const {
  return FActiveCursor ? FActiveCursor->LogicalCount() : 0;
}

int TDbfTable::GetRecNo() const {
  if (State() == db::dsCalcFields) return SequenceOf(CalcBuffer());
  if (!FActiveCursor || IsEmpty()) return 0;
  return SequenceOf(ActiveBuffer());
}

void TDbfTable::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  FActiveCursor->SetLogicalPosition(value);
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

// ---------------------------------------------------------------------------------
// Editing

// FEditRecNo names a record only while this open holds its lock.
void TDbfTable::InternalEdit() {
  const int rec_no = FActiveCursor->PhysicalPosition();
  FDbfFile->EditRecord(rec_no, ImageOf(ActiveBuffer()));
  FEditRecNo = rec_no;
}

void TDbfTable::InternalCancel() {
  if (FEditRecNo < 0) return;
  FDbfFile->ReleasePageLock(FEditRecNo);
  FEditRecNo = -1;
}

void TDbfTable::StoreNewRecord(char* image) {
  const int rec_no = FDbfFile->StoreNewRecord(image);
  if (rec_no > 0) FActiveCursor->SetPhysicalPosition(rec_no);
}

void TDbfTable::InternalPost() {
  char* image = ImageOf(ActiveBuffer());
  if (State() == db::dsEdit) {
    FDbfFile->PostRecord(FEditRecNo, image);
    FEditRecNo = -1;
  } else {
    StoreNewRecord(image);
  }
}

void TDbfTable::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  StoreNewRecord(ImageOf(buffer));
}

// The framework deletes the record being edited without ending the edit first. Its
// lock is then already held by this open: it is not taken a second time, and the
// record is read again so that the edit's unposted values are dropped with it.
void TDbfTable::InternalDelete() {
  char* image = ImageOf(ActiveBuffer());
  const int rec_no = FActiveCursor->PhysicalPosition();
  if (State() == db::dsEdit && FEditRecNo == rec_no) {
    FDbfFile->ReadRecord(rec_no, image);
  } else {
    InternalEdit();
    SetState(db::dsEdit);
  }
  image[0] = '*';
  FDbfFile->NotifyRecordDeleted(FEditRecNo, image);
  InternalPost();
}

// ---------------------------------------------------------------------------------
// Field values

char* TDbfTable::GetActiveRecordImage() const {
  if (!FActiveCursor) return nullptr;
  if (State() == db::dsCalcFields) return ImageOf(CalcBuffer());
  if (IsEmpty()) return nullptr;
  return ImageOf(ActiveBuffer());
}

bool TDbfTable::GetFieldData(const db::TField& field, void* buffer) {
  const char* image = GetActiveRecordImage();
  if (image == nullptr) return false;
  if (field.FieldNo() > 0) {
    return FDbfFile->ReadFieldValue(field.FieldNo() - 1, field.DataType(), buffer, image);
  }
  const char* slot = image + GetRecordSize() + field.Offset();
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

void TDbfTable::SetFieldData(db::TField& field, const void* buffer) {
  if (!FActiveCursor) throw db::EDatabaseError(platform::AnsiText(db::kDataSetClosed));
  if (field.FieldNo() > 0) {
    FDbfFile->WriteFieldValue(field.FieldNo() - 1, field.DataType(), ImageOf(ActiveBuffer()),
                              buffer);
  } else {
    char* slot = CalcAreaOf(CalcBuffer()) + field.Offset();
    const auto size = static_cast<size_t>(field.DataSize());
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, size);
  }
  const db::TDataSetState state = State();
  if (state != db::dsCalcFields && state != db::dsFilter && state != db::dsNewValue) {
    DataEvent(db::deFieldChange, &field);
  }
}

}  // namespace dbf
