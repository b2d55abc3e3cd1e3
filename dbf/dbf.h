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
// Order, limits and searches: the records follow physical order or a tag of an open
// index (IndexName); a key range on that tag limits them, set directly
// (SetIndexRange) or by a master table (MasterSource, MasterFields); a dBase
// expression (Filter) and OnFilterRecord filter them; FindFirst..FindPrior, Locate
// and Lookup search through a matching index or by a scan. Memo fields are read and
// written through one cached TDbfBlobStream per field, written to the memo file when
// the record is posted.
//
// One thread only, like the table file beneath.
//
// What a program needs beside the component comes with this header: the dataset
// framework (db::TDataSet, db::TField and its kinds, db::Variant); dates as
// platform::TDateTime, built and split by platform::EncodeDate, DecodeDate,
// EncodeTime and DecodeTime; the date, time and number formats that text
// conversions follow, in platform::Formats() (pin them at start: the defaults come
// from the user's locale); and text: every text of the component, field values and
// exception messages included, is in the ANSI code page (platform::AnsiCodePage(),
// pinned with SetAnsiCodePage before the first table is made), converted from UTF-8
// by platform::AnsiText and back by platform::Utf8Text. examples/readings_example.cpp
// is a complete program.
//
// Errors are exceptions that all derive from platform::Exception (a std::exception
// whose what() is the ANSI message); catch that to catch them all. Opening a table
// (Open, or Active true) can raise:
//   platform::Exception        "Open: file not found: "PATH"." for a missing table
//                              file in omNormal: the platform's general exception,
//                              not a database error, so catch (db::EDatabaseError&)
//                              does not see it;
//   platform::EFOpenError      the system refused a file of the table (rights), or
//                              its sharing did (the table is open exclusively
//                              elsewhere, or Exclusive while others have it open);
//   dbf::EDbfError             the engine's errors ("Invalid DBF file.", an index
//                              that cannot be attached, ...), a db::EDatabaseError;
//   db::EDatabaseError         the framework's (French) errors, such as a persistent
//                              field the table lacks;
//   dbf::EParserException      a stored index expression or the Filter that does
//                              not compile.
// After a failed open the table is closed.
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
#include "dbf/expr/dbf_parser.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_cursor.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_fields.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/sysutils.h"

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

// The content of one blob field of the active record, cached by the table: loaded
// from the memo file when opened for reading a record it does not hold yet, and
// written back (Commit) when the record is posted. The table's cache holds one
// reference and every stream handed out by CreateBlobStream another.
//
// The whole content is written at post, whatever the position was left at: a stream
// opened for reading and writing keeps the rest of a memo it did not overwrite, and
// a shorter value is made by cutting the stream (SetSize), as the blob fields do.
class TDbfBlobStream : public platform::MemoryStream {
 public:
  TDbfBlobStream(TDbfTable& table, db::TBlobField& field);

  db::TBlobField& BlobField() const { return FBlobField; }
  db::TBlobStreamMode Mode() const { return FMode; }
  // True when the content is written to the memo file at the next post.
  bool Dirty() const { return FDirty; }
  // The memo's block number as last loaded or written: 0 no memo, -1 not known
  // (the next opening loads it again).
  int MemoBlock() const { return FMemoBlock; }
  // The size of the memo as loaded (0 for a new one).
  int ReadSize() const { return FReadSize; }

  // Prepares the stream for an opening in mode over the memo block_number of the
  // active record (0: none): loads, empties or keeps the content, and sets the
  // position to 0. Memo file errors pass on.
  void Open(db::TBlobStreamMode mode, int block_number);
  // No pending change, memo block not known.
  void Reset();
  // When dirty: translates the content for the table, writes it to the memo file
  // and stores its block number in record (the record image of the active buffer).
  // Raises the memo file's error, or EDbfWriteError when the write failed; the
  // stream then stays dirty.
  void Commit(char* record);

 private:
  void Empty();
  void LoadMemo(int block_number);
  // Translates the content in place, in pieces of at most 512 bytes.
  void TranslateContent(bool to_oem);

  TDbfTable& FTable;
  db::TBlobField& FBlobField;
  db::TBlobStreamMode FMode = db::bmRead;
  bool FDirty = false;
  int FMemoBlock = -1;
  int FReadSize = 0;
};

// Follows the master table of a detail table: the master's current record, through
// MasterFields evaluated on it, gives the key range of the detail's active index.
class TDbfMasterLink : public db::TDataLink {
 public:
  explicit TDbfMasterLink(TDbfTable& detail);
  ~TDbfMasterLink() override;

  const std::string& MasterFields() const { return FMasterFields; }
  // A different text is stored and the link is activated again.
  void SetMasterFields(std::string_view value);
  // True once MasterFields compiled against the master's table file.
  bool ValidExpression() const { return FValidExpression; }
  TDbfParser& Parser() { return FParser; }
  // The master table, or nullptr (no source, or its dataset is not a TDbfTable).
  TDbfTable* MasterTable() const;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void CheckBrowseMode() override;
  void DataSetChanged() override;
  void RecordChanged(db::TField* field) override;

 private:
  void UpdateExpression();
  void MasterMoved();

  TDbfTable& FDetail;
  TDbfParser FParser{nullptr};
  std::string FMasterFields;
  bool FValidExpression = false;
};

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
  // Open read-only; also forbids editing. A read-only open does not fail on a
  // damaged production index: the table opens without it (its records in file
  // order, its tags unknown) and DamagedIndex tells why.
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // While open: the message of the damaged production index the table was opened
  // without ("Damaged index file ..."); empty when none.
  std::string DamagedIndex() const;
  // While open: the code-page file beside a table that declares no code page, when
  // it names none the engine reads ("garbage", empty, a page not installed); empty
  // otherwise. The text is then read in the system's code page, and text beyond
  // ASCII is refused on its way into the table (Translate), since its bytes would
  // read as other characters in the table's real page.
  std::string UnreadCodePageFile() const;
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
  // How long, in milliseconds, the table waits for a lock another program holds (the
  // header, a record slot, a page of the memo or index files) before the operation
  // fails with an error naming the file, changing nothing; 0 tries once. Default
  // kDefaultLockTimeout; a change reaches an open table at once.
  int LockTimeout() const { return FLockTimeout; }
  void SetLockTimeout(int milliseconds);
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

  // --- Order, ranges, filters, master/detail ------------------------------------------

  // The name of the index that orders the records: a tag of an open MDX file or an
  // NDX file name; empty for physical order. On an open table the record that was
  // current stays current in the new order. A name that names no open index leaves
  // physical order and an empty IndexName, and raises EDbfError
  // "Index "%s" does not exist.".
  const std::string& IndexName() const { return FActiveIndexName; }
  void SetIndexName(std::string_view value);
  // The key expression of the index definition named IndexName; setting selects the
  // first definition with that key expression (case and blanks ignored), or physical
  // order when there is none.
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(std::string_view value);
  // The index file of the active index, or nullptr in physical order.
  TIndexFile* ActiveIndexFile() const { return FActiveIndexFile; }

  // Limits the records to the keys from low_key to high_key (key-length bytes in the
  // form of the active tag, see TIndexFile::VariantToKey) and goes to the first one;
  // nothing in physical order.
  void SetIndexRange(const uint8_t* low_key, const uint8_t* high_key);
  // The same with dataset values turned into keys of the active tag.
  void SetIndexRange(const db::Variant& low_value, const db::Variant& high_value);
  // Lifts the range and refreshes; nothing in physical order.
  void CancelRange();

  // A dBase expression over the record; a syntax error raises the expression
  // engine's error and keeps the previous filter. Character fields read as trimmed
  // ANSI text; FilterOptions (foCaseInsensitive, foNoPartialCompare) apply at the next
  // compilation.
  void SetFilter(std::string text) override;
  void SetFiltered(bool value) override;

  // The data source of the master table; raises the framework's circular-link error
  // for a source that follows this table.
  db::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  void SetMasterSource(db::TDataSource* source);
  const std::string& MasterFields() const { return FMasterLink->MasterFields(); }
  void SetMasterFields(std::string_view value) { FMasterLink->SetMasterFields(value); }
  db::TDataSource* DataSource() const override { return MasterSource(); }

  // --- Searches --------------------------------------------------------------------

  // The first record (in the current order, or through the index whose key is the
  // one field named) whose fields equal key_values, made current; false leaves the
  // current record. loCaseInsensitive and loPartialKey (a text that begins the
  // field's text) apply to character fields.
  bool Locate(std::string_view key_fields, const db::Variant& key_values,
              db::TLocateOptions options) override;
  // The values of result_fields of the first record whose key_fields equal
  // key_values exactly; Null when none. The current record does not change.
  db::Variant Lookup(std::string_view key_fields, const db::Variant& key_values,
                     std::string_view result_fields) override;

  // --- Blob streams ------------------------------------------------------------------

  // The field's cached stream, as a handle owned by the caller: closing the handle
  // gives its reference back and never raises nor notifies (the blob field sends
  // the field-change notice). Writing modes need the edit or insert state
  // (db::kNotEditing); a field that is not a blob field raises the framework's
  // access error.
  std::unique_ptr<platform::Stream> CreateBlobStream(db::TField& field,
                                                     db::TBlobStreamMode mode) override;
  // The field's cached stream, nullptr before its first opening; for tests.
  TDbfBlobStream* CachedBlobStream(const db::TField& field) const;
  // The references to the field's cached stream (the cache's and the open handles').
  long BlobStreamReferences(const db::TField& field) const;

  // --- Framework operations (see db::TDataSet) ------------------------------------

  // Settles a pending edit, then goes to the record at that position of the current
  // order, or the nearest one the cursor reaches from there.
  void SetRecNo(int value) override;
  // By physical record number, in every order; an absent (empty) bookmark sorts after
  // every present one.
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) const override;
  // Table fields through the table file's encodings; calculated fields from the
  // calculated-fields area. Null (false) for an empty dataset. An N or F field whose
  // number its type does not hold to every digit (other programs write 20 digits:
  // beyond the 64-bit integers of ftLargeint, beyond the 15 digits a double keeps
  // for ftFloat unless it is the very number) raises EDbfError naming the field and
  // the record, rather than give 0 or a nearby number; whether it holds a value
  // (buffer nullptr) is still answered.
  bool GetFieldData(const db::TField& field, void* buffer) override;
  // Writes into the active record (calculated fields into the calculation buffer)
  // and, unless fields are being calculated or filtered, tells the framework that
  // the field changed. Raises the framework's closed-dataset error when closed, and
  // EDbfError, the record unchanged, for a number whose text does not fit its N or F
  // field (it would be written as another number).
  void SetFieldData(db::TField& field, const void* buffer) override;
  // Zero-terminated text between the ANSI code page and the table's (UseCodePage);
  // through OnTranslate when set. 0 for an absent src or dest. Text beyond ASCII on
  // its way into a table beside an unread code-page file (UnreadCodePageFile) raises
  // EDbfError naming the file, unless OnTranslate does the translation; so does text
  // the table's page does not hold as it is (a character it lacks, or more bytes than
  // the text has, as in UTF-8).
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
  // Through the filter (FilterOptions aside) even while Filtered is off.
  bool FindRecord(bool restart, bool go_forward) override;
  // The sequential number of the active record (of the calculation buffer while
  // fields are calculated); 0 for an empty dataset.
  int GetRecNo() const override;
  // Records in the current order, deleted ones included; 0 when closed.
  int GetRecordCount() const override;
  // Not ReadOnly, and the table's code page is available.
  bool GetCanModify() const override;
  void DefChanged() override { FStoreDefs = true; }

 private:
  friend class TDbfBlobStream;
  friend class TDbfMasterLink;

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
  // Raises EDbfError when text beyond ASCII goes into a table beside an unread
  // code-page file (UnreadCodePageFile).
  void RefuseTextForUnreadCodePage(const char* text) const;
  // Raises EDbfError when converted (length bytes in the table's code page) does not
  // read back as given.
  void RefuseTextChanged(const std::string& given, int table, const char* converted,
                         int length) const;
  TDbfCodePageMode CodePageModeOf(int code_page) const;

  char* ImageOf(db::TRecordBuffer buffer) const;
  char* CalcAreaOf(db::TRecordBuffer buffer) const;
  // The record image the fields read: the calculation buffer's while fields are
  // calculated, else the active record's; nullptr for an empty dataset.
  char* GetActiveRecordImage() const;
  db::TGetResult MoveCursor(db::TGetMode mode);
  void StoreNewRecord(char* image);
  void MoveToEdgeRecord(db::TGetMode mode);
  void AcceptRecord(db::TRecordBuffer buffer, bool& accept);
  void CompileFilter(const std::string& text);
  void CompileFilterAtOpen();
  void ReplaceCursor(std::unique_ptr<TVirtualCursor> cursor, int position);

  bool FindMatchingRecord(std::string_view key_fields, const db::Variant& key_values,
                          db::TLocateOptions options);
  bool SearchThroughTemporaryIndex(TDbfIndexDef& definition, TIndexFile& index_file,
                                   std::string_view key_fields, const db::Variant& key_values,
                                   db::TLocateOptions options);
  bool LocateByIndex(std::string_view key_fields, const db::Variant& key_values,
                     db::TLocateOptions options);
  bool LocateByScan(std::string_view key_fields, const db::Variant& key_values,
                    db::TLocateOptions options);
  bool RecordMatches(const std::vector<db::TField*>& fields, const db::Variant& key_values,
                     db::TLocateOptions options) const;
  db::Variant FieldValues(std::string_view field_names) const;

  void MasterChanged();
  void MasterDisabled();
  void CheckMasterRange();
  void ApplyMasterRange();

  // Raises EDbfError, naming the field and the record, when the value read from a
  // text-coded number is not the number its text holds.
  void CheckNumberHeld(const TDbfFieldDef& definition, db::TFieldType type, const void* value,
                       const char* image) const;

  // Raises EDbfError when the number given for an N or F field would be written as
  // another one: its text longer than the field.
  void CheckNumberFits(const TDbfFieldDef& definition, db::TFieldType type,
                       const void* value) const;

  void ResetBlobStreams();
  void CommitBlobStreams(char* record);
  int MemoBlockOf(const db::TField& field) const;

  std::unique_ptr<TDbfFile> FDbfFile;
  std::unique_ptr<TVirtualCursor> FActiveCursor;
  std::string FActiveIndexName;
  TIndexFile* FActiveIndexFile = nullptr;
  std::unique_ptr<TDbfParser> FFilterParser;
  std::unique_ptr<TDbfMasterLink> FMasterLink;
  std::vector<std::shared_ptr<TDbfBlobStream>> FBlobStreamCache;
  db::TRecordBuffer FSearchBuffer = nullptr;
  db::TRecordBuffer FFilterRecordBuffer = nullptr;
  bool FSearching = false;
  int FFoundRecNo = -1;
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
  int FLockTimeout = kDefaultLockTimeout;
  bool FStoreDefs = false;

  TDbfBeforeAutoCreateEvent FBeforeAutoCreate;
  TDbfLanguageWarningEvent FOnLanguageWarning;
  TDbfLocaleErrorEvent FOnLocaleError;
  TDbfIndexMissingEvent FOnIndexMissing;
  TDbfTranslationEvent FOnTranslate;
};

}  // namespace dbf
