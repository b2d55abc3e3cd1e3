// TDbfTable: the dataset component over one DBF table, and the public header of the
// engine: a program includes only this file. The component fills the dataset
// framework's operations (db::TDataSet) with the table file (TDbfFile): it opens the
// table (creating it when asked to), turns the file's fields into field definitions
// and its production index's tags into index definitions, walks the records through a
// cursor, locks a record while it is edited, writes, appends and deletes records with
// their index keys, routes field values between the fields and the record images, and
// translates text between the program's ANSI code page and the table's.
//
// A record buffer of the framework holds, in this order: the physical record number
// (32 bits, the bookmark; 0 in a new buffer, -1 after a fetch that found no record),
// the bookmark flag (one byte), the sequential record number (32 bits, the position in
// the current order), the record image (RecordSize bytes exactly as in the file,
// deletion flag first) and the calculated-fields area (one presence byte and the value
// per calculated field, at the field's offset).
//
// Locks in shared access: a record is locked from Edit (InternalEdit) to its Post or
// Cancel; another holder of the lock, in this process or another, gets "Record
// locked." and the record is not changed. Appends take only a short slot lock inside
// the table file, so appends from several processes interleave without loss.
//
// One thread only, like the table file beneath.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/datasource.h"
#include "dataset/db.h"
#include "dataset/fields.h"
#include "dataset/index_options.h"
#include "dbf/dbf_common.h"
#include "dbf/dbf_cursor.h"
#include "dbf/dbf_dbffile.h"
#include "dbf/dbf_fields.h"
#include "dbf/dbf_idxfile.h"
#include "dbf/dbf_str.h"
#include "platform/file.h"

namespace dbf {

// Whether a missing table file is created at open (omAutoCreate and omTemporary
// behave alike).
enum TDbfOpenMode { omNormal, omAutoCreate, omTemporary };

// The table in a file, or in a memory stream the component keeps.
enum TDbfStorage { stoMemory, stoFile };

// The OnLanguageWarning handler's answer when the table's code page is not installed.
enum TDbfLanguageAction {
  laReadOnly,   // keep the table's code page; the table cannot be modified
  laForceOEM,   // read the table in the system's OEM code page
  laForceANSI,  // read it in the system's ANSI code page
  laDefault,    // read it in the code page TDbfGlobals took from the system
};

// How text is translated between the program (the ANSI code page) and the table.
enum TDbfCodePageMode {
  cpmUnavailable,  // the table's code page is not installed: no translation
  cpmAnsi,         // the table uses the ANSI code page: nothing to translate
  cpmOem,          // the table uses the system's OEM code page
  cpmOther,        // another installed code page
};

// The index definitions of a table: NDX file names and tags of the production MDX
// file, each with its key expression and options. Items the component added by
// itself from the production index at open are marked temporary and go at close.
class TDbfIndexDefs {
 public:
  TDbfIndexDefs() = default;
  TDbfIndexDefs(const TDbfIndexDefs&) = delete;
  TDbfIndexDefs& operator=(const TDbfIndexDefs&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // platform::ERangeError outside 0..Count-1.
  TDbfIndexDef& Items(int index) const;
  TDbfIndexDef& operator[](int index) const { return Items(index); }
  // A new, empty definition at the end; it keeps its address until deleted.
  TDbfIndexDef& Add();
  // platform::ERangeError outside 0..Count-1.
  void Delete(int index);
  void Clear() { FItems.clear(); }
  // Replaces the items by copies of source's (IndexFile, SortField, Options).
  void Assign(const TDbfIndexDefs& source);

  // The first item whose IndexFile equals name exactly (case included), or nullptr.
  TDbfIndexDef* FindByIndexFile(std::string_view name) const;
  // The first item whose SortField equals field, both trimmed of blanks and in upper
  // case; nullptr for none and for an empty field.
  TDbfIndexDef* FindBySortField(std::string_view field) const;

 private:
  std::vector<std::unique_ptr<TDbfIndexDef>> FItems;
};

class TDbfTable;

using TDbfBeforeAutoCreateEvent = std::function<void(TDbfTable& dbf, bool& do_create)>;
using TDbfLanguageWarningEvent = std::function<void(TDbfTable& dbf, TDbfLanguageAction& action)>;
// Translates the zero-terminated text src into dest (which may be src) towards the
// table (to_oem) or towards the program; returns the length of the result, or -1 to
// have the length of the text left in dest taken.
using TDbfTranslationEvent =
    std::function<int(TDbfTable& dbf, const char* src, char* dest, bool to_oem)>;

class TDbfTable : public db::TDataSet {
 public:
  // Makes sure the engine's process-wide settings exist (TDbfGlobals, taken from the
  // platform's code pages and locale: pin those before the first table is made).
  // Defaults: dBase IV, shared read-write access, the table in a file in the
  // program's folder, omNormal, deleted records hidden, UseFloatFields on,
  // dtBDETimeStamp.
  TDbfTable();
  // Closes the table (a pending edit or insertion is dropped).
  ~TDbfTable() override;

  // --- Settings --------------------------------------------------------------------

  // How @ fields (dBase VII) exchange date-time values; taken at open.
  TDateTimeHandling DateTimeHandling() const { return FDateTimeHandling; }
  void SetDateTimeHandling(TDateTimeHandling value) { FDateTimeHandling = value; }
  // Open for exclusive use (taken at open).
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  // The table's folder as given, ending in its separator when not empty ('\' for
  // Windows-style paths, '/' for POSIX ones). Raises the framework's open-dataset
  // error while open.
  const std::string& FilePath() const { return FFilePath; }
  void SetFilePath(std::string_view value);
  // The folder actually used: FilePath itself when it is absolute, else FilePath
  // resolved inside the program's folder (the program's folder when FilePath is
  // empty). Assigning sets FilePath.
  const std::string& FilePathFull() const { return FFilePathFull; }
  void SetFilePathFull(std::string_view value) { SetFilePath(value); }
  // The file name of the table. A value with a folder part sets FilePath to that
  // folder (raising while open) and keeps the name part; the field definitions are
  // marked out of date.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view value);
  // The table's format: 3 dBase III, 4 dBase IV, 7 dBase VII, 25 FoxPro. The current
  // value does nothing; one of the four raises the open-dataset error while open;
  // any other value is ignored. Opening sets the level of the file.
  int TableLevel() const { return FTableLevel; }
  void SetTableLevel(int value);
  // Open read-only; also forbids editing.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Include records marked deleted; a change refreshes an open table.
  bool ShowDeleted() const { return FShowDeleted; }
  void SetShowDeleted(bool value);
  TDbfOpenMode OpenMode() const { return FOpenMode; }
  void SetOpenMode(TDbfOpenMode value) { FOpenMode = value; }
  TDbfStorage Storage() const { return FStorage; }
  void SetStorage(TDbfStorage value) { FStorage = value; }
  // Integral N and F fields wider than 4 digits map to floating point.
  bool UseFloatFields() const { return FUseFloatFields; }
  void SetUseFloatFields(bool value) { FUseFloatFields = value; }
  // Whether the field definitions are kept with the component's settings; becomes
  // true whenever the definitions change.
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // The component's version, "6.48".
  std::string Version() const;

  // The index definitions, under their two names. Assigning copies the items.
  TDbfIndexDefs& IndexDefs() { return FIndexDefs; }
  void SetIndexDefs(const TDbfIndexDefs& value) { FIndexDefs.Assign(value); }
  TDbfIndexDefs& Indexes() { return FIndexDefs; }
  void SetIndexes(const TDbfIndexDefs& value) { FIndexDefs.Assign(value); }

  // --- Events ------------------------------------------------------------------------

  // Asked before a missing table is created at open; do_create false leaves the
  // component closed (the open ends with the framework's silent db::EAbort).
  const TDbfBeforeAutoCreateEvent& BeforeAutoCreate() const { return FBeforeAutoCreate; }
  void SetBeforeAutoCreate(TDbfBeforeAutoCreateEvent handler) {
    FBeforeAutoCreate = std::move(handler);
  }
  // Asked at open when the table's code page is not installed (action comes as
  // laReadOnly).
  const TDbfLanguageWarningEvent& OnLanguageWarning() const { return FOnLanguageWarning; }
  void SetOnLanguageWarning(TDbfLanguageWarningEvent handler) {
    FOnLanguageWarning = std::move(handler);
  }
  // Handed to the table file and its index files at open.
  const TDbfLocaleErrorEvent& OnLocaleError() const { return FOnLocaleError; }
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { FOnLocaleError = std::move(handler); }
  // Handed to the table file: asked when the production index file the table names
  // is missing (delete_link false abandons the open silently).
  const TDbfIndexMissingEvent& OnIndexMissing() const { return FOnIndexMissing; }
  void SetOnIndexMissing(TDbfIndexMissingEvent handler) { FOnIndexMissing = std::move(handler); }
  // Replaces the built-in code page translation (Translate).
  const TDbfTranslationEvent& OnTranslate() const { return FOnTranslate; }
  void SetOnTranslate(TDbfTranslationEvent handler) { FOnTranslate = std::move(handler); }

  // --- Operations ----------------------------------------------------------------------

  // Creates the table file FilePathFull + TableName (or the memory stream) from the
  // field definitions, filled from the persistent data fields when there are none,
  // and creates every index of IndexDefs afresh. REQUIRES: the table closed (else the
  // framework's open-dataset error). The table is left closed. On failure the partly
  // written file (or stream) is removed and the error passed on.
  void CreateTable();
  // The same from a list of the engine's field definitions (their names are turned
  // to upper case in place).
  void CreateTable(TDbfFieldDefs& field_defs);
  // Reads the field definitions from the file again, which also adds the production
  // index's tags to IndexDefs. A closed table is opened read-only for the while.
  void UpdateIndexDefs() { FieldDefs().Update(); }

  // The table file while the table is open (nullptr when closed).
  TDbfFile* DbfFile() const { return FDbfFile.get(); }
  // How text is translated; cpmUnavailable while closed.
  TDbfCodePageMode CodePageMode() const { return FCodePageMode; }
  // The language driver byte of the last table opened; tables this component creates
  // get it (0, the system's default language, until a table was opened).
  int TableLanguage() const { return FTableLanguage; }

  // --- Framework operations (see db::TDataSet) ------------------------------------

  // Settles a pending edit, then goes to the record at that position of the current
  // order, or the nearest one the cursor reaches from there.
  void SetRecNo(int value) override;
  // By physical record number, in every order; an absent (empty) bookmark sorts after
  // every present one.
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) const override;
  // Table fields through the table file's encodings; calculated fields from the
  // calculated-fields area. Null (false) for an empty dataset.
  bool GetFieldData(const db::TField& field, void* buffer) override;
  // Writes into the active record (calculated fields into the calculation buffer)
  // and, unless fields are being calculated or filtered, tells the framework that
  // the field changed. Raises the framework's closed-dataset error when closed.
  void SetFieldData(db::TField& field, const void* buffer) override;
  // Zero-terminated text between the ANSI code page and the table's (UseCodePage);
  // through OnTranslate when set. 0 for an absent src or dest.
  int Translate(const char* src, char* dest, bool to_oem) override;

 protected:
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  void GetBookmarkData(db::TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(db::TRecordBuffer buffer, const void* data) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
  // The next (gmNext) or previous (gmPrior) record that is not deleted (unless
  // ShowDeleted), or the one under the cursor (gmCurrent, grError when it is deleted
  // or gone); its calculated fields are computed.
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool do_check) override;
  int GetRecordSize() const override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FActiveCursor != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  // A bookmark of 0 goes to the first record shown, 2147483647 to the last.
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  // Edit state: writes the record with its index keys and releases its lock. Insert
  // state: appends the record after the last one and puts the cursor on it.
  void InternalPost() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  // Marks the cursor's record deleted, with its keys, under its lock. The record
  // being edited is deleted under the lock its edit holds, with its stored values.
  void InternalDelete() override;
  // Locks the cursor's record and reads it again ("Record locked." when another open
  // holds it; nothing is kept then).
  void InternalEdit() override;
  // Releases the edit's lock.
  void InternalCancel() override;
  void ClearCalcFields(db::TRecordBuffer buffer) override;
  // The sequential number of the active record (of the calculation buffer while
  // fields are calculated); 0 for an empty dataset.
  int GetRecNo() const override;
  // Records in the current order, deleted ones included; 0 when closed.
  int GetRecordCount() const override;
  // Not ReadOnly, and the table's code page is available.
  bool GetCanModify() const override;
  void DefChanged() override { FStoreDefs = true; }

 private:
  void SetupTableFile(TStorageMode mode);
  TStorageMode OpenStorageMode() const;
  std::string TableFileName() const { return FFilePathFull + FTableName; }
  bool TableMissing() const;
  void AutoCreateTable();
  void WriteTable(TDbfFieldDefs& field_defs);
  void RemoveTableStorage();
  std::string ResolveIndexFileName(std::string_view index_file) const;
  void AttachIndexDefs(bool create);
  void AddProductionIndexDefs();
  void RemoveTemporaryIndexDefs();
  void ChooseCodePageMode();
  TDbfCodePageMode CodePageModeOf(int code_page) const;

  char* ImageOf(db::TRecordBuffer buffer) const;
  char* CalcAreaOf(db::TRecordBuffer buffer) const;
  // The record image the fields read: the calculation buffer's while fields are
  // calculated, else the active record's; nullptr for an empty dataset.
  char* GetActiveRecordImage() const;
  db::TGetResult MoveCursor(db::TGetMode mode);
  void StoreNewRecord(char* image);
  void MoveToEdgeRecord(db::TGetMode mode);

  std::unique_ptr<TDbfFile> FDbfFile;
  std::unique_ptr<TVirtualCursor> FActiveCursor;
  std::unique_ptr<platform::MemoryStream> FMemoryStream;
  TDbfIndexDefs FIndexDefs;
  int FEditRecNo = -1;
  int FTableLanguage = 0;
  TDbfCodePageMode FCodePageMode = cpmUnavailable;

  TDateTimeHandling FDateTimeHandling = dtBDETimeStamp;
  bool FExclusive = false;
  std::string FFilePath;
  std::string FFilePathFull;
  std::string FTableName;
  int FTableLevel = 4;
  bool FReadOnly = false;
  bool FShowDeleted = false;
  TDbfOpenMode FOpenMode = omNormal;
  TDbfStorage FStorage = stoFile;
  bool FUseFloatFields = true;
  bool FStoreDefs = false;

  TDbfBeforeAutoCreateEvent FBeforeAutoCreate;
  TDbfLanguageWarningEvent FOnLanguageWarning;
  TDbfLocaleErrorEvent FOnLocaleError;
  TDbfIndexMissingEvent FOnIndexMissing;
  TDbfTranslationEvent FOnTranslate;
};

}  // namespace dbf
