// The table component: its settings and paths, opening (with the creation of a
// missing table) and closing, the field and index definitions taken from the file,
// and the record cycle the dataset framework runs through it: record buffers,
// fetching through the cursor, bookmarks and record numbers, editing under a record
// lock, posting, appending and deleting, field values and text translation; the
// order of the records (physical or by an index tag), key ranges and master/detail
// links, the filter, the searches, and the cache of the memo fields' blob streams.
// The blob stream itself is in dbf_blob.cpp, the master link in dbf_master.cpp.

#include "dbf/dbf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dataset/db_messages.h"
#include "dbf/index/dbf_idxcur.h"
#include "dbf/storage/dbf_values.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {

using db::TRecordBuffer;

namespace {

constexpr int kMajorVersion = 6;
constexpr int kMinorVersion = 48;

// The parts of a record buffer before its record image.
constexpr size_t kRecNoOffset = 0;
// The bookmark flag takes one byte and the sequence number the four after it, so the image begins
// at byte 9. With 100-byte records the calculated fields then begin at byte 109. The sequence is
// not aligned for an int32_t, which is why it goes through LoadNative and StoreNative.
constexpr size_t kFlagOffset = 4;
constexpr size_t kSequenceOffset = 5;
constexpr size_t kImageOffset = 9;

// The largest int32_t stands for "the last shown record" and 0 for the first; InternalGotoBookmark
// treats both as edges and any other value as a physical record number.
constexpr int32_t kLastRecordBookmark = 2147483647;

// Numbers a field's type cannot hold: %s the field, %d the record, %s its text.
constexpr char MsgBeyondLargeInt[] =
    "Field \"%s\" of record %d holds %s, beyond the 64-bit integers of its field type.";
constexpr char MsgBeyondFloat[] =
    "Field \"%s\" of record %d holds %s, more digits than its floating-point field type keeps.";
// %s the code-page file.
constexpr char MsgUnreadCodePageFile[] =
    "The code-page file %s names no code page this engine reads: text beyond ASCII cannot be "
    "written beside it.";
// %s the text, %d the table's code page.
constexpr char MsgTextChanged[] =
    "Text \"%s\" cannot be written as it is in the table's code page %d.";
// %s the field, %s the value, %s the text the field would get.
constexpr char MsgNumberTooWide[] = "Field \"%s\" cannot hold %s: it would be written as \"%s\".";

// The integer's text, without allocating.
template <class Integer>
std::string_view IntegerText(Integer value, char (&text)[32]) {
  // to_chars writes no terminating zero, so the view carries the length and stays valid only as
  // long as the caller's array. The longest 64-bit integer takes 20 characters with its sign, well
  // within the 32.
  return {text, static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)};
}

// The logical position the cursor had when the record was fetched. It belongs to the order active
// at that time, unlike the record number, which is the physical place in the file.
int32_t SequenceOf(TRecordBuffer buffer) {
  return LoadNative<int32_t>(buffer + kSequenceOffset);
}

void SetRecordPosition(TRecordBuffer buffer, int32_t rec_no, db::TBookmarkFlag flag,
                       int32_t sequence) {
  StoreNative<int32_t>(buffer + kRecNoOffset, rec_no);
  buffer[kFlagOffset] = static_cast<char>(flag);
  StoreNative<int32_t>(buffer + kSequenceOffset, sequence);
}

// SetupTableFile needs this to turn whichever create mode it was given into the one create mode of
// memory tables.
bool IsCreateMode(TStorageMode mode) {
  return mode == smMemoryCreate || mode == smExclusiveCreate || mode == smSharedCreate;
}

// A level other than 3, 7 or 25 becomes tvDBase4. VersionToTableLevel is the way back and likewise
// answers 4 for a version it does not list.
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
  // InternalInitFieldDefs gives the other types a size of 0, since their definitions say nothing
  // about the width in the file.
  return type == db::ftString || type == db::ftBCD || type == db::ftBytes;
}

// Two fields of one name cannot both be definitions: the later one becomes NAME2,
// NAME3, ... (the first free number), in the table file's definitions too, so that
// expressions find it under the same name.
void NumberDuplicateName(TDbfFieldDef& field, const db::TFieldDefs& defs) {
  // Only the definitions added so far are searched, so the result depends on field order. Fields
  // NAME, NAME, NAME2 become NAME, NAME2 and NAME22: the third finds its own name taken and
  // numbers from its full name.
  const std::string base = field.FieldName();
  std::string name = base;
  for (int number = 2; defs.IndexOf(name) >= 0; ++number)
    name = base + std::to_string(number);
  if (name != base) field.SetFieldName(name);
}

// The caller's handle on a cached blob stream: it forwards every operation and, when
// it goes, gives its reference back.
class TBlobStreamHandle : public platform::Stream {
 public:
  // The handle shares ownership with the table's cache, so the stream object outlives a closed
  // table for as long as a caller still holds a handle.
  explicit TBlobStreamHandle(std::shared_ptr<TDbfBlobStream> stream) : FStream(std::move(stream)) {}

  int64_t Read(void* buffer, int64_t count) override { return FStream->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    return FStream->Write(buffer, count);
  }
  int64_t Seek(int64_t position) override { return FStream->Seek(position); }
  int64_t Position() const override { return FStream->Position(); }
  int64_t Size() override { return FStream->Size(); }
  bool SetSize(int64_t size) override { return FStream->SetSize(size); }

 private:
  std::shared_ptr<TDbfBlobStream> FStream;
};

// A single value, or the only element of a one-element array.
const db::Variant& SingleValue(const db::Variant& values) {
  // The result refers into the argument, not to a copy, so the argument must outlive it.
  return values.IsArray() && values.ArrayCount() == 1 ? values[0] : values;
}

std::string WithoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// A field's value against a search value. Character fields compare their text
// without trailing blanks, ignoring case with loCaseInsensitive; with loPartialKey
// a value that begins a longer text matches too. A field without a value matches
// no text.
bool MatchFieldValue(const db::TField& field, const db::Variant& value,
                     db::TLocateOptions options) {
  // Fields other than text ignore the options: a number or date must equal the value by
  // VarSameValue even under loPartialKey.
  if (dynamic_cast<const db::TStringField*>(&field) == nullptr)
    return db::VarSameValue(field.AsVariant(), value);
  if (field.IsNull()) return false;
  std::string text = WithoutTrailingBlanks(field.AsString());
  // Null reads as the empty text here, while an array raises EConvertError.
  std::string wanted = value.AsString();
  if (options.Contains(db::loCaseInsensitive)) {
    text = platform::AnsiUpperCase(text);
    wanted = platform::AnsiUpperCase(wanted);
  }
  if (text == wanted) return true;
  // Equal texts have returned already, so only a strictly shorter value can still match. With
  // loPartialKey "Mar" matches "Martin", but "Martin" does not match a field holding "Mar".
  return options.Contains(db::loPartialKey) && wanted.size() < text.size() &&
         text.compare(0, wanted.size(), wanted) == 0;
}

// An expression result as a dataset value, to be turned into a key of a tag.
db::Variant ResultToVariant(TDbfParser& parser, const char* result) {
  switch (parser.ResultType()) {
    case etString: {
      // A computed text ends at its zero byte. Otherwise the parser's own length is used, so that
      // reading does not run on past the field into the bytes that follow it.
      const size_t length =
          parser.IsExpression() ? std::strlen(result) : static_cast<size_t>(parser.ResultLen());
      return db::Variant(std::string(result, length));
    }
    case etInteger: {
      return db::Variant(LoadNative<int32_t>(result));
    }
    case etLargeInt: {
      return db::Variant(LoadNative<int64_t>(result));
    }
    // The eight bytes are the same as a plain double's, but the date-time kind is kept so that the
    // conversion to a key can tell a date from a number.
    case etDateTime: {
      return db::Variant::FromDateTime(LoadNative<double>(result));
    }
    case etBoolean:
      return db::Variant(result[0] != 0);
    default: {
      return db::Variant(LoadNative<double>(result));
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// TDbfIndexDefs

TDbfIndexDef& TDbfIndexDefs::Items(int index) const {
  // Every access by position passes this check, so a bad index raises ERangeError instead of
  // reaching outside the vector.
  if (index < 0 || index >= Count()) {
    throw platform::ERangeError(
        platform::Format(platform::AnsiText(db::kIndexOutOfRange).c_str(), index));
  }
  return *FItems[static_cast<size_t>(index)];
}

// Each definition is held by its own pointer, so the returned reference stays good while later
// additions make the vector grow; it ends when the item is deleted or the list is reassigned.
TDbfIndexDef& TDbfIndexDefs::Add() {
  FItems.push_back(std::make_unique<TDbfIndexDef>());
  return *FItems.back();
}

void TDbfIndexDefs::Delete(int index) {
  // Called for its range check alone: erasing an iterator outside the vector would be undefined.
  Items(index);
  FItems.erase(FItems.begin() + index);
}

void TDbfIndexDefs::Assign(const TDbfIndexDefs& source) {
  // Clearing first would destroy the source's items when a list is assigned to itself.
  if (&source == this) return;
  FItems.clear();
  for (const std::unique_ptr<TDbfIndexDef>& item : source.FItems)
    Add().Assign(*item);
}

// The comparison is exact, case included. Null means no definition has the name, which
// AddProductionIndexDefs takes as leave to add one.
TDbfIndexDef* TDbfIndexDefs::FindByIndexFile(std::string_view name) const {
  for (const std::unique_ptr<TDbfIndexDef>& item : FItems) {
    if (item->IndexFile() == name) return item.get();
  }
  return nullptr;
}

// Blanks around the field text and its case do not matter, so " name " finds NAME. An empty
// request finds nothing, even when some definition has an empty sort field.
TDbfIndexDef* TDbfIndexDefs::FindBySortField(std::string_view field) const {
  const std::string wanted = platform::AnsiUpperCase(platform::Trim(field));
  if (wanted.empty()) return nullptr;
  for (const std::unique_ptr<TDbfIndexDef>& item : FItems) {
    if (platform::AnsiUpperCase(platform::Trim(item->SortField())) == wanted) return item.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------
// TDbfTable: life and settings

TDbfTable::TDbfTable() : FMasterLink(std::make_unique<TDbfMasterLink>(*this)) {
  DbfGlobals();
  // A bookmark is just the 32-bit record number, and GetBookmarkData and SetBookmarkData copy
  // exactly this many bytes.
  SetBookmarkSize(sizeof(int32_t));
  SetFilePath("");
}

// A destructor cannot report: the close handlers' errors stop here. A table whose
// BeforeClose refused still closes, without its handlers, so its files and locks go.
TDbfTable::~TDbfTable() {
  // Closing has to happen here: once the base class destructor runs, virtual calls no longer reach
  // this class's InternalClose.
  try {
    Close();
  } catch (...) {
    SetBeforeClose(nullptr);
    SetAfterClose(nullptr);
    try {
      Close();
    } catch (...) {
      // Nothing is left to report to.
    }
  }
}

// FFilePath keeps the path as given, with a closing backslash, while FFilePathFull is what files
// are looked up with. A relative path counts from the program's folder, not from the current
// directory.
void TDbfTable::SetFilePath(std::string_view value) {
  CheckInactive();
  FFilePath = value.empty() ? std::string() : AppendBackslash(value);
  FFilePathFull = IsAbsolutePath(value) ? AppendBackslash(value)
                                        : ResolvePath(platform::ProgramFolder(), FFilePath);
}

void TDbfTable::SetTableName(std::string_view value) {
  const std::string folder = ExtractFilePath(value);
  // A name with a folder also replaces FilePath, which requires a closed table; a bare name leaves
  // the path as it is.
  if (!folder.empty()) SetFilePath(folder);
  FTableName = ExtractFileName(value);
  // The definitions described the former table, so they are marked stale to be read again from the
  // new one.
  FieldDefs().SetUpdated(false);
}

void TDbfTable::SetTableLevel(int value) {
  // Setting the level it already has returns before the check for a closed table, so it is allowed
  // while open. Levels other than 3, 4, 7 and 25 are ignored without an error.
  if (value == FTableLevel) return;
  if (value != 3 && value != 4 && value != 7 && value != 25) return;
  CheckInactive();
  FTableLevel = value;
}

void TDbfTable::SetShowDeleted(bool value) {
  if (value == FShowDeleted) return;
  FShowDeleted = value;
  // The records already buffered were chosen under the old setting, so they have to be fetched
  // again.
  if (Active()) Refresh();
}

void TDbfTable::SetLockTimeout(int milliseconds) {
  // A negative time counts as 0. The value is kept for later opens as well as handed to a file
  // that is open now.
  FLockTimeout = std::max(milliseconds, 0);
  if (FDbfFile) FDbfFile->SetLockTimeout(FLockTimeout);
}

std::string TDbfTable::Version() const {
  // The minor number is padded to two digits, so these constants give "6.48" and a minor version
  // of 5 would give "6.05".
  return platform::Format("%d.%02d", kMajorVersion, kMinorVersion);
}

// ---------------------------------------------------------------------------------
// Opening, creating and closing

TStorageMode TDbfTable::OpenStorageMode() const {
  // ReadOnly wins over Exclusive: with both set the table opens in smReadOnly.
  if (FReadOnly) return smReadOnly;
  return FExclusive ? smExclusiveOpen : smSharedOpen;
}

// Prepares the table file but does not open it; the caller does. The file becomes FDbfFile only in
// the last step, so an error on the way leaves the member as it was.
void TDbfTable::SetupTableFile(TStorageMode mode) {
  auto file = std::make_unique<TDbfFile>();
  if (FStorage == stoMemory) {
    // The table keeps ownership of the stream and the file gets a plain pointer. InternalClose
    // drops the file but not the stream, so a memory table keeps its records between a close and
    // the next open.
    file->AttachStream(FMemoryStream.get());
    // The shared, exclusive and read-only variants mean nothing in memory: each becomes either
    // smMemoryCreate or smMemoryOpen.
    mode = IsCreateMode(mode) ? smMemoryCreate : smMemoryOpen;
  } else {
    file->SetFileName(TableFileName());
  }
  file->SetMode(mode);
  // Creating a missing table is decided by this component in AutoCreateTable, where the handler
  // can decline, so the file must not do it by itself.
  file->SetAutoCreate(false);
  file->FieldDefs().SetUseFloatFields(FUseFloatFields);
  file->SetDateTimeHandling(FDateTimeHandling);
  file->SetLockTimeout(FLockTimeout);
  file->SetOnLocaleError(FOnLocaleError);
  file->SetOnIndexMissing(FOnIndexMissing);
  // Reading never needs the index: its records stay readable in file order.
  IndexesOf(*file).SetDamagedIndexAllowed(mode == smReadOnly);
  FDbfFile = std::move(file);
}

std::string TDbfTable::DamagedIndex() const {
  return FDbfFile ? IndexesOf(*FDbfFile).DamagedIndex() : std::string();
}

std::string TDbfTable::UnreadCodePageFile() const {
  return FDbfFile ? FDbfFile->UnreadCodePageFile() : std::string();
}

bool TDbfTable::TableMissing() const {
  // A memory table is missing until its stream exists, whatever the open mode. A table on disk
  // counts as missing only outside omNormal; with omNormal an absent file is left to the file's
  // own Open.
  if (FStorage == stoMemory) return FMemoryStream == nullptr;
  return FOpenMode != omNormal && !platform::Env::Default().FileExists(TableFileName());
}

// Declining the creation must leave the component closed: the open is given up
// silently, as for a table file that must not be used.
void TDbfTable::AutoCreateTable() {
  // Without a handler, or with one that leaves the flag alone, the table is created.
  bool do_create = true;
  if (FBeforeAutoCreate) FBeforeAutoCreate(*this, do_create);
  if (!do_create) db::Abort();
  CreateTable();
}

// The steps build on each other: the file gives the field definitions, these give the fields, the
// bound fields give the buffer size, and the indexes must be attached before one is chosen by
// name. SetIndexName also makes the cursor, without which InternalFirst has nothing to move.
void TDbfTable::InternalOpen() {
  FDbfFile.reset();
  // Creation uses FDbfFile for itself and leaves it empty afterwards, so it has to come before the
  // file for this open is set up.
  if (TableMissing()) AutoCreateTable();
  SetupTableFile(OpenStorageMode());
  FDbfFile->Open();
  if (FDbfFile->ForceClose()) db::Abort();
  // The component takes over the level and language of the file, replacing what was set before;
  // creating a table afterwards uses these values.
  FTableLevel = VersionToTableLevel(FDbfFile->Version());
  FTableLanguage = FDbfFile->LanguageId();
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // One empty slot for each field, addressed by FieldNo - 1. A stream is made only when
  // CreateBlobStream is first asked for it.
  FBlobStreamCache.assign(static_cast<size_t>(FieldDefs().Count()), nullptr);
  ChooseCodePageMode();
  // The buffer's size includes the record and the calculated fields, so it can be allocated only
  // after the file is open and the fields are bound.
  FSearchBuffer = AllocRecordBuffer();
  AttachIndexDefs(false);
  CompileFilterAtOpen();
  SetIndexName(FActiveIndexName);
  InternalFirst();
}

// Also undoes a half-done open. Records an exclusive open held back that cannot be
// written now are reported once the table is closed.
void TDbfTable::InternalClose() {
  std::string appends_lost;
  if (FDbfFile) {
    try {
      // This must run while the file is still there. The error is put aside rather than passed on,
      // because leaving now would skip the rest of the clean-up.
      FDbfFile->WriteHeldAppends();
    } catch (const EDbfWriteError& error) {
      appends_lost = error.what();
    }
  }
  RemoveTemporaryIndexDefs();
  FBlobStreamCache.clear();
  if (FSearchBuffer != nullptr) FreeRecordBuffer(FSearchBuffer);
  // This pointer borrows a buffer owned elsewhere, so it is cleared and not freed.
  FFilterRecordBuffer = nullptr;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // The parser and the cursor were built on pointers to the table file and its index, so they go
  // before the file does.
  FFilterParser.reset();
  FActiveCursor.reset();
  FActiveIndexFile = nullptr;
  FDbfFile.reset();
  FEditRecNo = -1;
  FCodePageMode = cpmUnavailable;
  if (!appends_lost.empty()) throw EDbfWriteError(appends_lost);
}

void TDbfTable::InternalInitFieldDefs() {
  // The definitions can be wanted while the table is closed. The file is then opened read-only for
  // this call and dropped at the end; during an open the file already in FDbfFile is used and
  // kept.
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
  // Tags of the production index become definitions here, so that index names and sort fields can
  // be found without the user declaring them.
  AddProductionIndexDefs();
  if (opened_here) FDbfFile.reset();
}

void TDbfTable::CreateTable() {
  CheckInactive();
  TDbfFieldDefs field_defs;
  // The version and the float setting are given before any field is added, as the definitions are
  // then made for that kind of table.
  field_defs.SetTableVersion(TableLevelToVersion(FTableLevel));
  field_defs.SetUseFloatFields(FUseFloatFields);
  // With no definitions given, the field objects of the component describe the new table.
  if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
  for (int i = 0; i < FieldDefs().Count(); ++i)
    field_defs.Add().Assign(FieldDefs()[i]);
  WriteTable(field_defs);
}

// Takes the caller's definitions as they are: neither the table version nor the float setting is
// put into them here. The file itself still gets its version from TableLevel.
void TDbfTable::CreateTable(TDbfFieldDefs& field_defs) {
  CheckInactive();
  WriteTable(field_defs);
}

void TDbfTable::WriteTable(TDbfFieldDefs& field_defs) {
  // A fresh stream replaces the old one, so creating a memory table discards the records it held.
  if (FStorage == stoMemory) FMemoryStream = std::make_unique<platform::MemoryStream>();
  try {
    SetupTableFile(smExclusiveCreate);
    FDbfFile->SetCopyDateTimeAsString(false);
    FDbfFile->SetVersion(TableLevelToVersion(FTableLevel));
    FDbfFile->SetFileLangId(FTableLanguage);
    FDbfFile->Open();
    FDbfFile->WriteNewStructure(field_defs, 512);
    // Indexes are created after the structure is written, because their expressions refer to the
    // table's fields.
    AttachIndexDefs(true);
  } catch (...) {
    // The file is let go before its storage is removed: it holds a plain pointer to the memory
    // stream, or the disk file that is about to be deleted.
    FDbfFile.reset();
    RemoveTableStorage();
    throw;
  }
  // Creation leaves the component closed; a caller that wants the table, such as InternalOpen,
  // sets it up again in its own mode.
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
  // A name without an extension is a tag name and passes unchanged, such as BYNAME. One with an
  // extension, such as orders.ndx, is a file and is resolved against the table's folder.
  if (!HasFileExtension(index_file)) return std::string(index_file);
  return ResolveFileName(FFilePathFull, index_file);
}

void TDbfTable::AttachIndexDefs(bool create) {
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TDbfIndexDef& def = FIndexDefs[i];
    IndexesOf(*FDbfFile).AttachIndex(ResolveIndexFileName(def.IndexFile()), def.SortField(),
                                     def.Options(), create);
  }
}

void TDbfTable::AddProductionIndexDefs() {
  TIndexFile* mdx = IndexesOf(*FDbfFile).MdxFile();
  if (mdx == nullptr) return;
  for (const TIndexName& entry : IndexesOf(*FDbfFile).IndexNames()) {
    // Entries of other index files are passed over, and a tag that already has a definition is not
    // added again, so reading the definitions repeatedly does not pile up duplicates.
    if (entry.file != mdx || FIndexDefs.FindByIndexFile(entry.name) != nullptr) continue;
    mdx->DescribeTag(entry.name, FIndexDefs.Add());
  }
}

void TDbfTable::RemoveTemporaryIndexDefs() {
  int i = 0;
  while (i < FIndexDefs.Count()) {
    const TDbfIndexDef& def = FIndexDefs[i];
    if (def.Temporary() && !HasFileExtension(def.IndexFile())) {
      // Deleting moves the next definition into position i, so i advances only when the current
      // one stays. Temporary definitions that name a file, not a tag, are kept.
      FIndexDefs.Delete(i);
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------------
// Code pages

TDbfCodePageMode TDbfTable::CodePageModeOf(int code_page) const {
  // ANSI is tested first. Where the system uses one page for both ANSI and OEM the mode is
  // therefore cpmAnsi, in which Translate converts nothing from one page to another.
  if (code_page == platform::AnsiCodePage()) return cpmAnsi;
  if (code_page == platform::OemCodePage()) return cpmOem;
  if (DbfGlobals().IsCodePageInstalled(code_page)) return cpmOther;
  return cpmUnavailable;
}

void TDbfTable::ChooseCodePageMode() {
  FCodePageMode = CodePageModeOf(FDbfFile->UseCodePage());
  // With no handler, or with laReadOnly, the mode stays cpmUnavailable and GetCanModify refuses
  // changes; the table can still be read.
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
      // The system's page is checked like any other and may itself be unavailable, in which case
      // the table stays read-only.
      FCodePageMode = CodePageModeOf(FDbfFile->UseCodePage());
      break;
  }
}

int TDbfTable::Translate(const char* src, char* dest, bool to_oem) {
  if (src == nullptr || dest == nullptr) return 0;
  if (FOnTranslate) {
    // A handler replaces the whole conversion, including the two refusals below. It returns the
    // length of the text it wrote, or -1 to have it measured up to the zero byte.
    const int length = FOnTranslate(*this, src, dest, to_oem);
    return length == -1 ? static_cast<int>(std::strlen(dest)) : length;
  }
  if (to_oem) RefuseTextForUnreadCodePage(src);
  const int ansi = platform::AnsiCodePage();
  const int table = FDbfFile ? FDbfFile->UseCodePage() : ansi;
  // Reading goes from the table's page to ANSI and writing the other way round. In cpmAnsi both
  // ends are ANSI, so the round-trip check has nothing to do.
  int from = table;
  int to = ansi;
  if (FCodePageMode == cpmAnsi) {
    from = ansi;
  } else if (to_oem) {
    from = ansi;
    to = table;
  }
  // The text as given, for the round trip below (src may be dest).
  const std::string given = to_oem && from != to ? std::string(src) : std::string();
  const int length = ConvertCodePage(from, to, src, -1, dest);
  if (src != dest) dest[length] = '\0';
  if (to_oem && from != to) RefuseTextChanged(given, to, dest, length);
  return length;
}

// A character the table's page lacks becomes a best fit or '?', and a text that
// takes more bytes there (UTF-8) is cut to its length: either would be written as
// other text than the one given.
void TDbfTable::RefuseTextChanged(const std::string& given, int table, const char* converted,
                                  int length) const {
  // The text is converted back and compared with the one given. The buffer starts as zeros and is
  // cut at the first of them, because the way back can be shorter: an "é" of two bytes in UTF-8
  // returns as one byte in a Western ANSI page.
  std::string back(static_cast<size_t>(length), '\0');
  ConvertCodePage(table, platform::AnsiCodePage(), converted, length, back.data());
  back.resize(std::strlen(back.c_str()));
  if (back != given) throw EDbfError(platform::Format(MsgTextChanged, given.c_str(), table));
}

// ASCII is the same bytes in every page such a table can be in; other text would be
// bytes of a guessed page, read as other characters by the programs that know the
// table's real one.
void TDbfTable::RefuseTextForUnreadCodePage(const char* text) const {
  if (!FDbfFile || FDbfFile->UnreadCodePageFile().empty()) return;
  for (const char* c = text; *c != '\0'; ++c) {
    // Where char is signed, byte 0xE9 would compare as -23 and slip past the test, hence the cast.
    if (static_cast<unsigned char>(*c) >= 0x80) {
      throw EDbfError(
          platform::Format(MsgUnreadCodePageFile, FDbfFile->UnreadCodePageFile().c_str()));
    }
  }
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
  // The calculated fields follow the record image directly, so the place depends on the record
  // size of the open file.
  return ImageOf(buffer) + GetRecordSize();
}

int TDbfTable::GetRecordSize() const {
  return FDbfFile ? FDbfFile->RecordSize() : 0;
}

TRecordBuffer TDbfTable::AllocRecordBuffer() {
  // With 100-byte records and 20 bytes of calculated fields this is 9 + 100 + 20 = 129 bytes. The
  // empty parentheses zero the memory, so the calculated fields start without values.
  const size_t size = kImageOffset + static_cast<size_t>(GetRecordSize() + CalcFieldsSize());
  return new char[size]();
}

void TDbfTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  // The caller's pointer is cleared too, so freeing the same variable twice does no harm.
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
  // A new record has no place in the file yet, so its number and sequence are 0 until it is
  // stored.
  SetRecordPosition(buffer, 0, db::bfCurrent, 0);
  FDbfFile->FillNewRecord(ImageOf(buffer));
}

void TDbfTable::ClearCalcFields(TRecordBuffer buffer) {
  // The first byte of each calculated field's slot says whether it has a value, so zeroing the
  // area makes all of them Null.
  std::memset(CalcAreaOf(buffer), 0, static_cast<size_t>(CalcFieldsSize()));
}

int TDbfTable::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) const {
  if (a.size() != sizeof(int32_t) || b.size() != sizeof(int32_t)) {
    return db::TDataSet::CompareBookmarks(a, b);
  }
  // Bookmarks compare by physical place, not by the active index: record 3 comes before record 7
  // even if the index shows 7 first. The numbers are compared, not subtracted, as a difference
  // could overflow.
  const int32_t first = LoadNative<int32_t>(a.data());
  const int32_t second = LoadNative<int32_t>(b.data());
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
    // The cursor stays where it is and this counts as success; GetRecord itself checks that a
    // record is there.
    case db::gmCurrent:
      break;
  }
  return db::grOK;
}

// Moves the cursor until a record passes the deleted mark and the filter, or the cursor runs out.
// The image is read straight into the caller's buffer, so after a failure the buffer may hold a
// rejected record; its record number is then -1.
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
        // The first byte of a record image is its deletion mark, and '*' means deleted.
        accept = FShowDeleted || ImageOf(buffer)[0] != '*';
      }
    }
    if (result == db::grOK && accept) {
      // Number and sequence go in before the calculated fields and the filter run, since their
      // handlers may ask for the record's position.
      SetRecordPosition(buffer, FActiveCursor->PhysicalPosition(), db::bfCurrent,
                        FActiveCursor->LogicalPosition());
      GetCalcFields(buffer);
      // FindRecord sets FSearching so that the filter chooses records even while Filtered is off.
      if (Filtered() || FSearching) AcceptRecord(buffer, accept);
    }
    // In this mode the cursor does not move, so a rejected record would be read again without end.
    // It is reported as an error instead.
    if (mode == db::gmCurrent && !accept) result = db::grError;
  } while (!accept && result == db::grOK);
  if (result != db::grOK) StoreNative<int32_t>(buffer + kRecNoOffset, -1);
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
  // GetRecord steps over deleted and filtered records, so the cursor comes to rest on one that can
  // be shown. The buffer's content is not used here.
  GetRecord(TempBuffer(), mode, false);
}

void TDbfTable::InternalGotoBookmark(const void* bookmark) {
  const int32_t rec_no = LoadNative<int32_t>(static_cast<const char*>(bookmark));
  if (rec_no == 0) {
    MoveToEdgeRecord(db::gmNext);
  } else if (rec_no == kLastRecordBookmark) {
    MoveToEdgeRecord(db::gmPrior);
  } else if (FActiveCursor->PhysicalPosition() != rec_no) {
    FActiveCursor->SetPhysicalPosition(rec_no);
  }
}

void TDbfTable::InternalSetToRecord(TRecordBuffer buffer) {
  // A record being inserted has no position in the active order, so the cursor stays where it was.
  if (buffer == nullptr || GetBookmarkFlag(buffer) == db::bfInserted) return;
  FActiveCursor->SetLogicalPosition(SequenceOf(buffer));
}

int TDbfTable::GetRecordCount() const {
  // The count is the cursor's own; no filter is run over the records to correct it.
  return FActiveCursor ? FActiveCursor->LogicalCount() : 0;
}

int TDbfTable::GetRecNo() const {
  // While calculated fields are worked out the record concerned is in the calculation buffer,
  // which need not be the active one.
  if (State() == db::dsCalcFields) return SequenceOf(CalcBuffer());
  if (!FActiveCursor || IsEmpty()) return 0;
  return SequenceOf(ActiveBuffer());
}

void TDbfTable::SetRecNo(int value) {
  CheckBrowseMode();
  // The value is a position in the active order, like the one GetRecNo returns. Asking for the
  // current position does nothing, so no scroll events are raised.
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
  // The cached streams may hold another record's memos, or changes that were given up, so they are
  // emptied before the new edit.
  ResetBlobStreams();
  FDbfFile->EditRecord(rec_no, ImageOf(ActiveBuffer()));
  FEditRecNo = rec_no;
}

void TDbfTable::InternalCancel() {
  ResetBlobStreams();
  // An insert holds no record lock, so there is nothing to release.
  if (FEditRecNo < 0) return;
  FDbfFile->ReleasePageLock(FEditRecNo);
  FEditRecNo = -1;
}

void TDbfTable::StoreNewRecord(char* image) {
  const int rec_no = FDbfFile->StoreNewRecord(image);
  // Without a positive record number the cursor stays where it was, as there is no place in the
  // file to move it to.
  if (rec_no > 0) FActiveCursor->SetPhysicalPosition(rec_no);
}

void TDbfTable::InternalPost() {
  char* image = ImageOf(ActiveBuffer());
  // The streams get the image before it is written, because committing a memo may change its field
  // in the record; afterwards would be too late for the file.
  CommitBlobStreams(image);
  if (State() == db::dsEdit) {
    FDbfFile->PostRecord(FEditRecNo, image);
    // Cleared only after the post succeeded. If PostRecord raises, the number is still there for
    // InternalCancel to release the lock.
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
// record is read again so that the edit's unposted values, memos included, are
// dropped with it.
void TDbfTable::InternalDelete() {
  char* image = ImageOf(ActiveBuffer());
  const int rec_no = FActiveCursor->PhysicalPosition();
  if (State() == db::dsEdit && FEditRecNo == rec_no) {
    FDbfFile->ReadRecord(rec_no, image);
    ResetBlobStreams();
  } else {
    InternalEdit();
    // InternalPost looks at the state: without dsEdit it would take the marked record for a new
    // one and append it.
    SetState(db::dsEdit);
  }
  // Deleting only marks the record and posts it like an edit; it keeps its place in the file and
  // ShowDeleted can still bring it into view.
  image[0] = '*';
  FDbfFile->NotifyRecordDeleted(FEditRecNo, image);
  InternalPost();
}

// ---------------------------------------------------------------------------------
// Field values

char* TDbfTable::GetActiveRecordImage() const {
  // Returns the record that field reads see in the present state, or null when closed or empty. In
  // dsFilter that is FFilterRecordBuffer, so whoever sets that state must first point it at the
  // record in question.
  if (!FActiveCursor) return nullptr;
  if (State() == db::dsCalcFields) return ImageOf(CalcBuffer());
  if (State() == db::dsFilter) return ImageOf(FFilterRecordBuffer);
  if (IsEmpty()) return nullptr;
  return ImageOf(ActiveBuffer());
}

bool TDbfTable::GetFieldData(const db::TField& field, void* buffer) {
  const char* image = GetActiveRecordImage();
  if (image == nullptr) return false;
  if (field.FieldNo() > 0) {
    const TDbfFieldDef& definition = FDbfFile->FieldDefs().Items(field.FieldNo() - 1);
    // The buffer may be null when the caller wants to know only whether the field has a value.
    const bool present = FDbfFile->ReadFieldValue(definition, field.DataType(), buffer, image);
    if (present && buffer != nullptr) CheckNumberHeld(definition, field.DataType(), buffer, image);
    return present;
  }
  // Fields without a number in the file live in the calculated area: one byte that says whether
  // there is a value, then the value itself.
  const char* slot = image + GetRecordSize() + field.Offset();
  if (slot[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

// The text of an N or F field that the 64-bit integer reads as 0, or the double as a
// nearby number, would pass for that value: shown, compared and written back.
void TDbfTable::CheckNumberHeld(const TDbfFieldDef& definition, db::TFieldType type,
                                const void* value, const char* image) const {
  const char letter = definition.NativeFieldType();
  if (letter != 'N' && letter != 'F') return;
  const std::string_view text(image + definition.Offset(), static_cast<size_t>(definition.Size()));
  const char* message = nullptr;
  if (type == db::ftLargeint) {
    // Only a result of 0 is suspect, as that is how an unreadable number comes back; any other
    // result is taken as read.
    if (LoadNative<int64_t>(value) == 0 && IsIntegerBeyond64Bits(text)) message = MsgBeyondLargeInt;
  } else if (type == db::ftFloat) {
    if (!DoubleKeepsDigits(text)) message = MsgBeyondFloat;
  }
  if (message == nullptr) return;
  // The record number is found by stepping back from the image to the start of its buffer, so the
  // image must lie inside a record buffer and not stand alone.
  const int32_t rec_no = LoadNative<int32_t>(image - kImageOffset + kRecNoOffset);
  throw EDbfError(platform::Format(message, definition.FieldName().c_str(), rec_no,
                                   std::string(platform::TrimSpaces(text)).c_str()));
}

// The table file writes an integer too long for its field as its last digits, and a
// double as the first characters of its text (of its scientific form past 18
// digits): another number than the one given.
void TDbfTable::CheckNumberFits(const TDbfFieldDef& definition, db::TFieldType type,
                                const void* value) const {
  const char letter = definition.NativeFieldType();
  if (letter != 'N' && letter != 'F') return;
  const int size = std::max(definition.Size(), 0);
  char digits[32];
  std::string_view number;
  std::string written;
  switch (type) {
    case db::ftSmallint:
      number = IntegerText(LoadNative<int16_t>(value), digits);
      break;
    case db::ftInteger:
      number = IntegerText(LoadNative<int32_t>(value), digits);
      break;
    case db::ftLargeint:
      number = IntegerText(LoadNative<int64_t>(value), digits);
      break;
    case db::ftFloat: {
      const double given = LoadNative<double>(value);
      // The number is written as the file would write it and read back, and it is accepted when
      // the difference is small enough.
      written.assign(static_cast<size_t>(size), ' ');
      FloatToDbfText(given, size, definition.Precision(), written.data());
      // Rounding to the field's decimals is what a field of decimals is for.
      double read = 0;
      // Half a unit of the last decimal, plus a little for the rounding of doubles. With 2
      // decimals it is about 0.005: 3.14159 is written as 3.14, off by 0.00159, and passes.
      // 1234567.5 cut to 123456 by a field of 6 is far off and is refused.
      const double tolerance =
          0.5 * std::pow(10.0, -definition.Precision()) * (1 + 1e-9) + std::fabs(given) * 1e-15;
      if (DbfTextToFloat(written, read) && std::fabs(read - given) <= tolerance) return;
      number = std::string_view(
          digits,
          static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, given).ptr - digits));
      break;
    }
    default:
      return;
  }
  if (type != db::ftFloat) {
    // The sign counts as a character: -1234 needs five and is refused by a field of four, where
    // the message shows it would have become 1234.
    if (number.size() <= static_cast<size_t>(size)) return;
    written = number.substr(number.size() - static_cast<size_t>(size));
  }
  throw EDbfError(platform::Format(MsgNumberTooWide, definition.FieldName().c_str(),
                                   std::string(number).c_str(),
                                   std::string(platform::TrimSpaces(written)).c_str()));
}

void TDbfTable::SetFieldData(db::TField& field, const void* buffer) {
  if (!FActiveCursor) throw db::EDatabaseError(platform::AnsiText(db::kDataSetClosed));
  if (field.FieldNo() > 0) {
    // A null buffer clears the field, so there is no number to check.
    if (buffer != nullptr) {
      CheckNumberFits(FDbfFile->FieldDefs().Items(field.FieldNo() - 1), field.DataType(), buffer);
    }
    FDbfFile->WriteFieldValue(field.FieldNo() - 1, field.DataType(), ImageOf(ActiveBuffer()),
                              buffer);
  } else {
    // Calculated values go to the calculation buffer, not to the active record, and take the same
    // layout that GetFieldData reads.
    char* slot = CalcAreaOf(CalcBuffer()) + field.Offset();
    const auto size = static_cast<size_t>(field.DataSize());
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, size);
  }
  const db::TDataSetState state = State();
  // In these states values are set on the way to computing something else, so the field is not
  // reported as changed by the user.
  if (state != db::dsCalcFields && state != db::dsFilter && state != db::dsNewValue) {
    DataEvent(db::deFieldChange, &field);
  }
}

// ---------------------------------------------------------------------------------
// Order and ranges

void TDbfTable::ReplaceCursor(std::unique_ptr<TVirtualCursor> cursor, int position) {
  FActiveCursor = std::move(cursor);
  // Setting the range can send an active dataset to its first record. The position is therefore
  // restored after it, and the new cursor has to be in place before it.
  if (FActiveIndexFile != nullptr) CheckMasterRange();
  FActiveCursor->SetPhysicalPosition(position);
}

void TDbfTable::SetIndexName(std::string_view value) {
  // Kept even while closed: InternalOpen passes the name back in once the indexes are attached.
  FActiveIndexName = value;
  if (!FDbfFile) return;
  const std::string name = ResolveIndexFileName(platform::Trim(value));
  FActiveIndexFile = name.empty() ? nullptr : IndexesOf(*FDbfFile).FindIndexFile(name);
  int position = 1;
  if (FActiveCursor) {
    // The cursor may stand elsewhere than the record shown, so it is brought there first; the same
    // record then stays current in the new order. At an open there is no cursor yet and record 1
    // is used.
    UpdateCursorPos();
    position = std::max(FActiveCursor->PhysicalPosition(), 0);
  }
  FActiveCursor.reset();
  if (FActiveIndexFile != nullptr) {
    FActiveIndexFile->SelectTagByName(name);
    ReplaceCursor(std::make_unique<TIndexCursor>(FActiveIndexFile), position);
  } else {
    FActiveIndexName.clear();
    ReplaceCursor(std::make_unique<TDbfCursor>(FDbfFile.get()), position);
  }
  if (State() == db::dsBrowse) Resync({});
  // The error comes last on purpose: by now the table has a working cursor in physical order, so
  // the caller who catches it has a usable dataset.
  if (FActiveIndexFile == nullptr && !name.empty()) {
    throw EDbfError(platform::Format(MsgIndexNotFound, name.c_str()));
  }
}

std::string TDbfTable::IndexFieldNames() const {
  const TDbfIndexDef* definition = FIndexDefs.FindByIndexFile(FActiveIndexName);
  return definition != nullptr ? definition->SortField() : std::string();
}

void TDbfTable::SetIndexFieldNames(std::string_view value) {
  const TDbfIndexDef* definition = FIndexDefs.FindBySortField(value);
  // A sort field no definition has leads to an empty index name, which means physical order and
  // not an error.
  SetIndexName(definition != nullptr ? definition->IndexFile() : std::string());
}

void TDbfTable::SetIndexRange(const uint8_t* low_key, const uint8_t* high_key) {
  if (FActiveIndexFile == nullptr) return;
  FActiveIndexFile->SetKeyRange(low_key, high_key);
  // The current record may lie outside the new range, so the dataset starts again at its first
  // record.
  if (Active()) First();
}

void TDbfTable::SetIndexRange(const db::Variant& low_value, const db::Variant& high_value) {
  if (FActiveIndexFile == nullptr) return;
  uint8_t low_key[TIndexFile::kKeyBufferSize];
  uint8_t high_key[TIndexFile::kKeyBufferSize];
  // Both values are turned into keys of the active tag, whose type decides how they are converted.
  FActiveIndexFile->VariantToKey(low_value, low_key);
  FActiveIndexFile->VariantToKey(high_value, high_key);
  SetIndexRange(low_key, high_key);
}

void TDbfTable::CancelRange() {
  if (FActiveIndexFile == nullptr) return;
  FActiveIndexFile->ClearKeyRange();
  if (Active()) Refresh();
}

// ---------------------------------------------------------------------------------
// Master/detail

void TDbfTable::SetMasterSource(db::TDataSource* source) {
  // A table that depends on itself through its master would update its range without end.
  if (source != nullptr && IsLinkedTo(source)) {
    throw db::EDatabaseError(platform::AnsiText(db::kCircularDataLink));
  }
  FMasterLink->SetDataSource(source);
}

void TDbfTable::MasterChanged() {
  CheckBrowseMode();
  CheckMasterRange();
}

void TDbfTable::MasterDisabled() {
  CancelRange();
}

void TDbfTable::CheckMasterRange() {
  // Called when the master moves and when the index changes. Without an active index there are no
  // keys to limit, so the detail then shows its records unrestricted.
  if (FMasterLink->Active() && FMasterLink->ValidExpression() && FActiveIndexFile != nullptr) {
    ApplyMasterRange();
  }
}

// An empty master has no record to evaluate: its blank new record stands in, so the
// detail shows the records whose key is blank.
void TDbfTable::ApplyMasterRange() {
  TDbfTable& master = *FMasterLink->MasterTable();
  const char* image = master.GetActiveRecordImage();
  std::vector<char> blank_record;
  if (image == nullptr) {
    blank_record.resize(static_cast<size_t>(master.GetRecordSize()) + 1);
    master.FDbfFile->FillNewRecord(blank_record.data());
    image = blank_record.data();
  }
  TDbfParser& parser = FMasterLink->Parser();
  const db::Variant value = ResultToVariant(parser, parser.ExtractFromBuffer(image));
  // The same value at both ends keeps exactly the detail records whose key equals the master's.
  SetIndexRange(value, value);
}

// ---------------------------------------------------------------------------------
// Filter

void TDbfTable::CompileFilter(const std::string& text) {
  // While closed the text is only kept by SetFilter and compiled at the next open. An empty text
  // leaves the old parser in place, which does no harm because AcceptRecord looks at the text
  // first.
  if (text.empty() || !FDbfFile) return;
  auto parser = std::make_unique<TDbfParser>(FDbfFile.get());
  parser->SetRawStringFields(false);
  parser->SetPartialMatch(!FilterOptions().Contains(db::foNoPartialCompare));
  parser->SetCaseInsensitive(FilterOptions().Contains(db::foCaseInsensitive));
  parser->ParseExpression(text);
  // The parser is replaced only after the expression was read, so a bad one leaves the previous
  // filter working.
  FFilterParser = std::move(parser);
}

// An engine error (a field the table lacks) clears the filter and the open goes on;
// a syntax error fails the open.
void TDbfTable::CompileFilterAtOpen() {
  try {
    CompileFilter(Filter());
  } catch (const EDbfError&) {
    SetFilter(std::string());
  }
}

void TDbfTable::SetFilter(std::string text) {
  if (text == Filter()) return;
  // Compiling comes before storing, so when it raises, the old text and the old parser still
  // belong together.
  CompileFilter(text);
  db::TDataSet::SetFilter(std::move(text));
  if (Active() && Filtered()) Refresh();
}

void TDbfTable::SetFiltered(bool value) {
  if (value == Filtered()) return;
  db::TDataSet::SetFiltered(value);
  if (FActiveCursor && Active()) Refresh();
}

void TDbfTable::AcceptRecord(TRecordBuffer buffer, bool& accept) {
  TRecordBuffer saved_buffer = FFilterRecordBuffer;
  FFilterRecordBuffer = buffer;
  // In this state field reads go to FFilterRecordBuffer, so a handler that asks for a field gets
  // the record under test and not the one shown.
  const db::TDataSetState saved_state = SetTempState(db::dsFilter);
  try {
    if (!Filter().empty() && FFilterParser) {
      accept = FFilterParser->ExtractFromBuffer(ImageOf(buffer))[0] != 0;
    }
    // The handler is asked only about records the expression let through. It can refuse them, but
    // it does not see those already rejected.
    if (accept && OnFilterRecord()) OnFilterRecord()(*this, accept);
  } catch (...) {
    RestoreState(saved_state);
    FFilterRecordBuffer = saved_buffer;
    throw;
  }
  RestoreState(saved_state);
}

// ---------------------------------------------------------------------------------
// Searches

bool TDbfTable::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  db::TGetResult result = db::grEOF;
  FSearching = true;
  try {
    if (go_forward) {
      if (restart) FActiveCursor->MoveBeforeFirst();
      // Records are read into a buffer of its own, so the ones the framework shows stay untouched
      // until Resync.
      result = GetRecord(FSearchBuffer, db::gmNext, true);
    } else {
      if (restart) FActiveCursor->MoveAfterLast();
      result = GetRecord(FSearchBuffer, db::gmPrior, true);
    }
  } catch (...) {
    FSearching = false;
    // The search has moved the cursor away from the record shown. Declaring its position changed
    // makes UpdateCursorPos bring it back.
    CursorPosChanged();
    UpdateCursorPos();
    throw;
  }
  FSearching = false;
  CursorPosChanged();
  if (result != db::grOK) {
    UpdateCursorPos();
    return false;
  }
  Resync({});
  DoAfterScroll();
  return true;
}

bool TDbfTable::Locate(std::string_view key_fields, const db::Variant& key_values,
                       db::TLocateOptions options) {
  if (!FActiveCursor) return false;
  CheckBrowseMode();
  DoBeforeScroll();
  // Only a search through a borrowed index fills this in. The others leave the active cursor
  // itself on the record, and -1 tells Locate that no further move is needed.
  FFoundRecNo = -1;
  bool found = false;
  try {
    found = FindMatchingRecord(key_fields, key_values, options);
  } catch (...) {
    CursorPosChanged();
    UpdateCursorPos();
    throw;
  }
  CursorPosChanged();
  if (!found) {
    UpdateCursorPos();
    return false;
  }
  if (FFoundRecNo != -1) FActiveCursor->SetPhysicalPosition(FFoundRecNo);
  Resync({});
  DoAfterScroll();
  return true;
}

db::Variant TDbfTable::Lookup(std::string_view key_fields, const db::Variant& key_values,
                              std::string_view result_fields) {
  db::Variant result;
  if (!FActiveCursor || key_values.IsNull()) return result;
  try {
    if (FindMatchingRecord(key_fields, key_values, {})) {
      GetCalcFields(FFilterRecordBuffer);
      const db::TDataSetState saved_state = SetTempState(db::dsFilter);
      try {
        // The key fields of the record found are compared with the wanted value once more, and the
        // result stays Null unless they agree. The filter state makes both reads take the found
        // record.
        if (db::VarSameValue(FieldValues(key_fields), SingleValue(key_values)))
          result = FieldValues(result_fields);
      } catch (...) {
        RestoreState(saved_state);
        throw;
      }
      RestoreState(saved_state);
    }
  } catch (...) {
    CursorPosChanged();
    UpdateCursorPos();
    throw;
  }
  // A lookup leaves the dataset where it was, so the cursor goes back to the record shown whether
  // or not something was found.
  CursorPosChanged();
  UpdateCursorPos();
  return result;
}

db::Variant TDbfTable::FieldValues(std::string_view field_names) const {
  const std::vector<db::TField*> fields = GetFieldList(field_names);
  // One field gives its plain value and several give an array in the order named, the same shapes
  // Locate takes for its key values.
  if (fields.size() == 1) return fields.front()->AsVariant();
  std::vector<db::Variant> values;
  for (const db::TField* field : fields)
    values.push_back(field->AsVariant());
  return db::Variant(std::move(values));
}

bool TDbfTable::FindMatchingRecord(std::string_view key_fields, const db::Variant& key_values,
                                   db::TLocateOptions options) {
  // Keys are ordered by case: a search through them would miss "Martin" for
  // "martin", which the scan finds.
  if (options.Contains(db::loCaseInsensitive)) return LocateByScan(key_fields, key_values, options);
  // The quickest way comes first: the active index if its expression is exactly the key field
  // text, then another index defined on it, and last a scan of the records.
  if (FActiveIndexFile != nullptr && FActiveIndexFile->TagExpression() == key_fields) {
    return LocateByIndex(key_fields, key_values, options);
  }
  TDbfIndexDef* definition = FIndexDefs.FindBySortField(key_fields);
  if (definition != nullptr) {
    TIndexFile* index_file =
        IndexesOf(*FDbfFile).FindIndexFile(ResolveIndexFileName(definition->IndexFile()));
    if (index_file != nullptr) {
      return SearchThroughTemporaryIndex(*definition, *index_file, key_fields, key_values, options);
    }
  }
  return LocateByScan(key_fields, key_values, options);
}

// The search walks a cursor of its own over the definition's tag; the order the
// dataset shows is put back afterwards, and the record found is kept by number.
bool TDbfTable::SearchThroughTemporaryIndex(TDbfIndexDef& definition, TIndexFile& index_file,
                                            std::string_view key_fields,
                                            const db::Variant& key_values,
                                            db::TLocateOptions options) {
  const int saved_tag = index_file.CurrentTag();
  TIndexFile* saved_index_file = FActiveIndexFile;
  // LocateByIndex and GetRecord work on the active cursor, so the dataset's own is set aside and a
  // temporary one takes its place. The restore step moves it back and can run only once, which
  // each path through the function respects.
  std::unique_ptr<TVirtualCursor> saved_cursor = std::move(FActiveCursor);
  index_file.SelectTagByName(definition.IndexFile());
  FActiveIndexFile = &index_file;
  FActiveCursor = std::make_unique<TIndexCursor>(&index_file);
  auto restore = [&] {
    FActiveCursor = std::move(saved_cursor);
    if (index_file.IsMdx()) index_file.SelectTag(saved_tag);
    FActiveIndexFile = saved_index_file;
  };
  bool found = false;
  try {
    found = LocateByIndex(key_fields, key_values, options);
    // The number has to be read before the old tag is selected again, as that changes what the
    // index file counts as its current record.
    FFoundRecNo = found ? index_file.CurrentRecNo() : -1;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return found;
}

// A partial key finds the nearest key; the record there matches only when the
// value begins its field, so a search never lands on a record the value does not
// describe.
bool TDbfTable::LocateByIndex(std::string_view key_fields, const db::Variant& key_values,
                              db::TLocateOptions options) {
  const db::Variant& value = SingleValue(key_values);
  // An index key is one value, so an array of several cannot be searched for here; nor can Null.
  if (value.IsArray() || value.IsNull()) return false;
  uint8_t key[TIndexFile::kKeyBufferSize];
  FActiveIndexFile->VariantToKey(value, key);
  const bool partial = options.Contains(db::loPartialKey);
  if (!FActiveIndexFile->SeekKey(key, partial ? 1 : 0)) return false;
  TRecordBuffer buffer = TempBuffer();
  bool found = GetRecord(buffer, db::gmCurrent, false) == db::grOK;
  // The key was found but its record is deleted or filtered out. The next shown record counts only
  // if its key is still the wanted one, or for a partial key not below it, which is then checked
  // against the field.
  if (!found && GetRecord(buffer, db::gmNext, false) == db::grOK) {
    const int comparison = FActiveIndexFile->CompareWithCurrent(key);
    found = comparison == 0 || (partial && comparison <= 0);
  }
  // Lookup reads the fields of the found record through this pointer after the search has
  // returned.
  FFilterRecordBuffer = buffer;
  if (found && partial) {
    const db::TDataSetState saved_state = SetTempState(db::dsFilter);
    try {
      found = RecordMatches(GetFieldList(key_fields), value, options);
    } catch (...) {
      RestoreState(saved_state);
      throw;
    }
    RestoreState(saved_state);
  }
  return found;
}

bool TDbfTable::LocateByScan(std::string_view key_fields, const db::Variant& key_values,
                             db::TLocateOptions options) {
  const std::vector<db::TField*> fields = GetFieldList(key_fields);
  // The number of values must equal the number of fields: two fields need an array of two. A
  // single field takes a plain value or an array of one.
  const bool shaped = key_values.IsArray()
                          ? key_values.ArrayCount() == static_cast<int>(fields.size())
                          : fields.size() == 1;
  if (!shaped) return false;
  TRecordBuffer buffer = TempBuffer();
  FFilterRecordBuffer = buffer;
  const db::TDataSetState saved_state = SetTempState(db::dsFilter);
  bool found = false;
  try {
    // The scan runs from the start of the active order and stops at the first match, so with
    // duplicates the earliest in that order is found.
    FActiveCursor->MoveBeforeFirst();
    while (!found && FActiveCursor->MoveNext()) {
      const int rec_no = FActiveCursor->PhysicalPosition();
      if (rec_no <= 0 || !FDbfFile->RecordExists(rec_no)) break;
      FDbfFile->ReadRecord(rec_no, ImageOf(buffer));
      SetRecordPosition(buffer, rec_no, db::bfCurrent, FActiveCursor->LogicalPosition());
      bool accept = FShowDeleted || ImageOf(buffer)[0] != '*';
      if (!accept) continue;
      GetCalcFields(buffer);
      // Records the filter hides are not found. This test comes after the calculated fields, which
      // the filter or the search itself may use.
      if (Filtered()) AcceptRecord(buffer, accept);
      found = accept && RecordMatches(fields, key_values, options);
    }
  } catch (...) {
    RestoreState(saved_state);
    throw;
  }
  RestoreState(saved_state);
  return found;
}

bool TDbfTable::RecordMatches(const std::vector<db::TField*>& fields, const db::Variant& key_values,
                              db::TLocateOptions options) const {
  // A single value is compared with the first field alone. For an array the caller has already
  // checked that there are as many values as fields.
  if (!key_values.IsArray()) return MatchFieldValue(*fields.front(), key_values, options);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!MatchFieldValue(*fields[i], key_values[static_cast<int>(i)], options)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------
// Blob streams

int TDbfTable::MemoBlockOf(const db::TField& field) const {
  const char* image = GetActiveRecordImage();
  int32_t block = 0;
  if (image == nullptr ||
      !FDbfFile->ReadFieldValue(field.FieldNo() - 1, db::ftInteger, &block, image)) {
    // Block 0 stands for a memo that has no text yet, and also for the case that there is no
    // record to read.
    return 0;
  }
  return block;
}

std::unique_ptr<platform::Stream> TDbfTable::CreateBlobStream(db::TField& field,
                                                              db::TBlobStreamMode mode) {
  if (!FActiveCursor) throw db::EDatabaseError(platform::AnsiText(db::kDataSetClosed));
  auto* blob_field = dynamic_cast<db::TBlobField*>(&field);
  if (blob_field == nullptr || field.FieldNo() <= 0 ||
      field.FieldNo() > static_cast<int>(FBlobStreamCache.size())) {
    throw db::EDatabaseError(platform::Format(platform::AnsiText(db::kFieldAccessError).c_str(),
                                              field.FieldName().c_str(), "Blob"));
  }
  // Reading is allowed in any state, but a stream that writes needs an edit or an insert whose
  // post will commit it.
  if (mode != db::bmRead && State() != db::dsEdit && State() != db::dsInsert) {
    throw db::EDatabaseError(platform::AnsiText(db::kNotEditing));
  }
  std::shared_ptr<TDbfBlobStream>& slot =
      FBlobStreamCache[static_cast<size_t>(field.FieldNo() - 1)];
  // Each field has one cached stream that all its handles share. It is opened again at the memo
  // block of the current record, so a handle kept from earlier works on the same stream.
  if (!slot) slot = std::make_shared<TDbfBlobStream>(*this, *blob_field);
  slot->Open(mode, MemoBlockOf(field));
  return std::make_unique<TBlobStreamHandle>(slot);
}

TDbfBlobStream* TDbfTable::CachedBlobStream(const db::TField& field) const {
  const int slot = field.FieldNo() - 1;
  if (slot < 0 || slot >= static_cast<int>(FBlobStreamCache.size())) return nullptr;
  return FBlobStreamCache[static_cast<size_t>(slot)].get();
}

long TDbfTable::BlobStreamReferences(const db::TField& field) const {
  const int slot = field.FieldNo() - 1;
  if (slot < 0 || slot >= static_cast<int>(FBlobStreamCache.size())) return 0;
  // The cache's own reference is counted too: a stream with two handles open gives 3, and one that
  // was never created gives 0.
  return FBlobStreamCache[static_cast<size_t>(slot)].use_count();
}

void TDbfTable::ResetBlobStreams() {
  // The streams are emptied but stay in the cache, so handles that callers still hold remain
  // attached to them.
  for (const std::shared_ptr<TDbfBlobStream>& stream : FBlobStreamCache) {
    if (stream) stream->Reset();
  }
}

void TDbfTable::CommitBlobStreams(char* record) {
  for (const std::shared_ptr<TDbfBlobStream>& stream : FBlobStreamCache) {
    if (stream) stream->Commit(record);
  }
}

}  // namespace dbf
