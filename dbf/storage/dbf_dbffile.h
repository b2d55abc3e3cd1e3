// TDbfFile: one open table. A paged file over the .dbf file (header, field
// descriptors, records) with the table's field definitions, its variant, its
// language, its memo file and its open index files (reached through TIndexUpkeep,
// which the index layer implements). This unit reads the structure
// of the four variants (dBase III, IV, VII and FoxPro) when a table is opened and
// writes the structure of a new table byte for byte; it turns the bytes of one field
// into the dataset's value form and back (ReadFieldValue, WriteFieldValue); and it
// appends, edits and deletes records under the locks that let several processes
// share a table, keeping every open index file in step. TDbfGlobals holds the
// process-wide settings every table reads (code pages, default language, computer
// name).
//
// Locks of a shared table: the header lock (page 0) around every change of the
// header's record count and auto-increment counters, a record's own lock from
// EditRecord to PostRecord (or the dataset's cancel, which releases it), and the
// slot lock of a record being appended. An append holds the header lock from its
// start to its end, so appends take turns (dbf_updates.cpp numbers the invariants).
//
// One thread only, like the paged file beneath.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/field_types.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_fields.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_pgfile.h"
#include "dbf/storage/dbf_upkeep.h"
#include "dbf/storage/dbf_values.h"

namespace dbf {

// How the dataset exchanges the values of dBase VII @ fields.
enum TDateTimeHandling { dtDateTime, dtBDETimeStamp };

// Asked when the production index file a table names is missing: delete_link true
// (the value it comes with) clears the table's index flag, false abandons the open.
using TDbfIndexMissingEvent = std::function<void(bool& delete_link)>;

// Settings read by every table of the process, taken from the system once.
class TDbfGlobals {
 public:
  TDbfGlobals();
  TDbfGlobals(const TDbfGlobals&) = delete;
  TDbfGlobals& operator=(const TDbfGlobals&) = delete;

  // The installed code pages as the system lists them; a text that is not a number
  // is kept as -1.
  const std::vector<int>& CodePages() const { return FCodePages; }
  bool IsCodePageInstalled(int code_page) const;
  // The system's ANSI code page when the object was made.
  int SystemCodePage() const { return FSystemCodePage; }
  // Y fields read as ftBCD when true (the default), else as ftCurrency.
  bool CurrencyFieldsAsBcd() const { return FCurrencyFieldsAsBcd; }
  void SetCurrencyFieldsAsBcd(bool value) { FCurrencyFieldsAsBcd = value; }
  // The language id of the ANSI code page and the user's locale.
  int DefaultLanguageId() const { return FDefaultLanguageId; }
  // The computer's name, at most 16 characters. Tables opened afterwards stamp
  // their _DBASELOCK fields with the name set (tests pin it).
  const std::string& ComputerName() const { return FComputerName; }
  void SetComputerName(std::string_view name) { FComputerName = name.substr(0, 16); }
  int ComputerNameLength() const { return static_cast<int>(FComputerName.size()); }

 private:
  std::vector<int> FCodePages;
  int FSystemCodePage;
  bool FCurrencyFieldsAsBcd = true;
  int FDefaultLanguageId;
  std::string FComputerName;
};

// The folder beside a table where a pack writes the table's new files (dbftool
// pack): ".NAME.pack" for the table NAME.
std::string PackWorkFolder(const std::string& table_path);
// Ends a pack of the table that was committed but stopped among its renames (see
// platform/replace.h): every new file takes its place, the table last. True when
// renames were ended. Raises platform::Exception when a rename cannot be made, or
// when another process still ends them after lock_timeout milliseconds.
bool SettleInterruptedPack(const std::string& table_path, int lock_timeout);

// The process-wide settings, made on first use from the platform's code pages and
// locale (pin those before the first table is used) and kept until the program ends.
TDbfGlobals& DbfGlobals();

class TDbfFile : public TPagedFile {
 public:
  TDbfFile();
  // Closes the table and frees its index files.
  ~TDbfFile() override;

  // --- opening and closing ---

  // Opens the file (FileName or the attached stream, in Mode) and, unless the mode
  // creates the file, reads its structure: variant, sizes, language, field
  // definitions, and the record count the file size gives. A table with memo fields
  // opens its memo file beside it (a TNullMemoFile when there is none). A dBase
  // table that can be written gets its header rewritten: today's date and the memo
  // bit of the version byte. Outside shared access a header record count that
  // differs from the file's is corrected (any table); in shared access appends in
  // progress elsewhere make them differ for a while, so the count is left alone.
  // A count below the file's that no append in progress explains is an append
  // that was interrupted: an open that can write completes the keys of the
  // records it left in every open index file and then counts them; a read-only
  // open makes those index files refuse every positioning, naming the index.
  // Nothing when open. A pack stopped among its renames is ended first
  // (SettleInterruptedPack), so that no file is read beside an old partner.
  // Raises EDbfError "Invalid DBF file." for a file that is not a table; the file
  // then stays open for the caller to close. A header or record size of 0 sets
  // ForceClose instead: the caller must not use the table.
  void Open();
  // Unloads the index files, closes the memo file, writes the header when it changed
  // and closes the file; the production index file is freed, the others stay in
  // IndexFiles (closed). An index page that fails to reach its file then sets
  // WriteFailed. Nothing when closed.
  void Close();

  // Creates the structure of a new table in the file just opened in a create mode:
  // header, one descriptor per source definition (whose names are turned to upper
  // case in place), terminator, and the record size and header size they give; a
  // table with memo fields also gets a new memo file with blocks of
  // memo_block_length bytes (512 when 0; dBase III always 512). The variant is
  // Version(), the language FileLangId() (the default language when 0); a dBase III
  // table records no language, so its text is in the system's ANSI code page, as
  // every later open reads it. Raises EDbfError when there is no field, or when the
  // header or the record would exceed the 65535 bytes its size field can hold;
  // nothing is written then.
  void WriteNewStructure(TDbfFieldDefs& source, int memo_block_length);

  // --- field values ---
  //
  // The record is a record image (RecordSize bytes). The value forms by native type:
  // ftString text ending in a zero byte (Size + 1 bytes of room); ftSmallint and
  // ftBoolean 16 bits; ftInteger and ftAutoInc 32 bits; ftLargeint 64 bits; ftFloat
  // and ftCurrency a double; ftBCD the 8 bytes of a currency (amount x 10 000);
  // ftDate and ftDateTime a date-time value. Memo block numbers go as ftInteger.
  // Nothing is ever read or written beyond the field's stored length: a binary field
  // shorter than its encoding (a + or I field under 4 bytes, an @, O, T, Y or
  // FoxPro B field under 8) holds no value.

  // True when the field holds a value; with a destination the value is put there.
  // Without a destination, in a table with null flags, a field that has a null bit
  // answers by that bit. Text that does not convert reads as 0 (an impossible date
  // as 30 December 1899). Raises platform::EConvertError for a T field whose day
  // number is below 1 or whose milliseconds are negative, and for an @ field read
  // under dtBDETimeStamp whose milliseconds give no day from 1 on.
  bool ReadFieldValue(const TDbfFieldDef& field, db::TFieldType native_type, void* destination,
                      const char* record) const;
  // The same by field index (platform::ERangeError outside the definitions).
  bool ReadFieldValue(int field_index, db::TFieldType native_type, void* destination,
                      const char* record) const;
  // Stores the value, or an empty field when source is nullptr, and sets the field's
  // null bit accordingly. A native type the field's encoding does not take leaves
  // the field as it was. Raises EDbfError when a value cannot be stored at all: a
  // binary field too short for its encoding, a currency amount or T date beyond
  // what the field's integers hold.
  void WriteFieldValue(int field_index, db::TFieldType native_type, char* record,
                       const void* source);

  // Copies the image of a new record (RecordSize bytes) to destination: spaces,
  // binary fields zero, defaults from the dBase VII property area (their null bits
  // cleared).
  void FillNewRecord(char* destination);
  // Sets (null true) or clears the field's bit in the _NULLFLAGS field of a record
  // image; nothing when the table has no such field or the field has no bit.
  void SetNullFlag(char* record, const TDbfFieldDef& field, bool null) const;

  // --- record updates ---

  // Appends the record. Under the header lock, held for the whole append: takes
  // the slot lock of the record after the last one, gives auto-increment fields
  // their values, checks every distinct tag for the record's key (raising the index
  // file's key violation, nothing written), stamps the _DBASELOCK field, writes the
  // record, adds its keys to every index file and sets the header's record count.
  // Returns the record number. A failed write takes the keys and the record back,
  // releases the locks and raises EDbfWriteError "Error while writing occurred.
  // (Disk full?)", or "... indexes probably corrupted. ..." when an index file
  // could not be repaired. A write that failed earlier (WriteFailed, left by
  // PostRecord) is raised so before this append changes anything. A lock the
  // system refuses (a read-only open) raises EDbfError with the system's reason.
  int StoreNewRecord(char* buffer);
  // Writes the appended records an exclusive open holds back (it writes them a
  // block at a time, and at the close). When some do not reach the file, they and
  // their keys are taken back as a failed append's, and EDbfWriteError names the
  // first of them (FirstUnwritten); StoreNewRecord reports such a failure of the
  // write of a full block so too, before it appends anything.
  void WriteHeldAppends();
  // Appends that follow one another, as an import makes them, until EndAppends. In
  // shared access they take the header lock once for a batch of them (at most
  // kBatchRecords, or for kBatchMilliseconds, whichever ends first) and let it go
  // between batches, letting in first any open that waits for it. A batch writes
  // its records a block at a time, each slot locked until its record is in the
  // file, and the header's count at its end: other opens see only whole records,
  // and a kill in a batch leaves an interrupted append that the next open that can
  // write settles. A slot another program holds ends the batch; that append then
  // waits as a single one does.
  void BeginAppends();
  // Ends the batch (its records, then its count, then its locks) and writes what
  // an exclusive open holds back, raising as WriteHeldAppends. Close ends it too.
  void EndAppends();
  static constexpr int kBatchRecords = 1000;
  static constexpr int kBatchMilliseconds = 50;
  // Locks record rec_no for an edit (EDbfError "Record locked." at once when
  // another open holds it), reads it into buffer and keeps a copy in PrevBuffer; a
  // _DBASELOCK field is stamped and written at once.
  void EditRecord(int rec_no, char* buffer);
  // Moves the record's keys in every index file (a key violation raises there,
  // before anything is written, and the record stays locked), writes the record and
  // releases its lock. A failed write sets WriteFailed and raises nothing; a memo
  // value that could not be written before raises EDbfWriteError, nothing written.
  void PostRecord(int rec_no, const char* buffer);
  // The record got its deletion flag: distinct tags drop its keys. The dataset then
  // posts it.
  void NotifyRecordDeleted(int rec_no, const char* buffer);
  // The record being edited loses its deletion flag (buffer holds it without): its
  // keys go back into the distinct tags, which dropped them. Raises the key
  // violation, changing nothing, when a distinct tag holds its key for another
  // record meanwhile.
  void NotifyRecordRecalled(int rec_no, const char* buffer);

  // From shared access, reopens the table exclusively and then, when that worked,
  // its index files and its memo file.
  void AcquireExclusive() override;
  // Returns the index files, the memo file and the table to shared access.
  void ReleaseExclusive() override;

  // --- indexes ---

  // The index files kept in step with the records (the index layer's TDbfIndexes,
  // set before Open); nullptr until set. A table whose header names a production
  // index file cannot be opened without them.
  TIndexUpkeep* Indexes() const { return FIndexes.get(); }
  void SetIndexes(std::unique_ptr<TIndexUpkeep> indexes) { FIndexes = std::move(indexes); }
  // Header byte 28: the table has a production MDX file (never for FoxPro).
  bool HasProductionIndex() const;
  // Sets or clears byte 28 in the header image; the caller writes the header.
  void SetHasProductionIndex(bool value);

  // --- lookups ---

  // The definition of a field by name in any case, or nullptr.
  TDbfFieldDef* FindFieldDef(std::string_view name);
  // Whether a field of type M, B or G exists.
  bool HasMemoFields() const;
  // ".fpt" for FoxPro, ".dbt" otherwise.
  std::string MemoFileExtension() const;
  // The file beside the table with the extension (".mdx", ".cpg", ...): an existing
  // one in either case of the extension, else the case of the table's own.
  std::string CompanionFileName(std::string_view extension) const;
  // The header's language driver byte (offset 29).
  int LanguageId() const;
  // dBase VII: the language driver name in the header (offsets 32 to 63); otherwise
  // empty.
  std::string LanguageName() const;

  // Also reallocates PrevBuffer to the new size.
  void SetRecordSize(int size) override;
  // Puts today's date into the header, writes it (at once when shared) and writes
  // the end marker after the last record the file holds. In shared access, call it
  // with the header lock held: records are appended under it, so the marker cannot
  // land on one being written meanwhile.
  void WriteHeader() override;

  // --- parts and settings ---

  TDbfFieldDefs& FieldDefs() { return FFieldDefs; }
  const TDbfFieldDefs& FieldDefs() const { return FFieldDefs; }
  // The table's memo file while open; nullptr when it has no memo fields.
  TMemoFile* MemoFile() const { return FMemoFile.get(); }

  TTableVersion Version() const { return FVersion; }
  // For a new table, before WriteNewStructure.
  void SetVersion(TTableVersion version) { FVersion = version; }
  // The image of a record before the current edit (RecordSize bytes).
  char* PrevBuffer() { return FPrevBuffer.data(); }
  // Computer-name characters stored in the _DBASELOCK field.
  int LockUserLength() const { return FLockUserLength; }
  // The code page the file declares (0 when none) and the one used for text.
  // A table that declares none takes the code page its code-page file names
  // (TABLE.cpg, CodePageFile() then its path), or else the system's.
  int FileCodePage() const { return FFileCodePage; }
  const std::string& CodePageFile() const { return FCodePageFile; }
  // The code-page file beside a table that declares no code page when it names none
  // that can be read ("garbage", empty, a page not installed); empty otherwise.
  const std::string& UnreadCodePageFile() const { return FUnreadCodePageFile; }
  // Set before Open: the code page of the table's text whatever the table declares,
  // for tables that declare none or the wrong one; 0 (the default) for the declared.
  int CodePageOverride() const { return FCodePageOverride; }
  void SetCodePageOverride(int code_page) { FCodePageOverride = code_page; }
  int UseCodePage() const { return FUseCodePage; }
  void SetUseCodePage(int code_page) { FUseCodePage = code_page; }
  int FileLangId() const { return FFileLangId; }
  void SetFileLangId(int id) { FFileLangId = id; }
  bool ForceClose() const { return FForceClose; }
  void SetForceClose(bool value) { FForceClose = value; }
  TDbfFieldDef* LockField() const { return FLockField; }
  TDbfFieldDef* NullFlagsField() const { return FNullFlagsField; }
  bool HasAutoInc() const { return FHasAutoInc; }
  bool CopyDateTimeAsString() const { return FCopyDateTimeAsString; }
  void SetCopyDateTimeAsString(bool value) { FCopyDateTimeAsString = value; }
  TDateTimeHandling DateTimeHandling() const { return FDateTimeHandling; }
  void SetDateTimeHandling(TDateTimeHandling value) { FDateTimeHandling = value; }
  // The dataset's handlers, set before Open; OnLocaleError goes to every index file.
  const TDbfLocaleErrorEvent& OnLocaleError() const { return FOnLocaleError; }
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { FOnLocaleError = std::move(handler); }
  const TDbfIndexMissingEvent& OnIndexMissing() const { return FOnIndexMissing; }
  void SetOnIndexMissing(TDbfIndexMissingEvent handler) { FOnIndexMissing = std::move(handler); }
  // Index files are opened to be rebuilt (TIndexFile::SetForRebuild): their trees
  // are not read until FillIndexTag has made them anew.
  bool IndexesForRebuild() const { return FIndexesForRebuild; }
  void SetIndexesForRebuild(bool value) { FIndexesForRebuild = value; }

 private:
  // structure
  void ReadVersion();
  bool ReadSizes();
  void ReadLanguage();
  // The code page of the code-page file beside the table, or the system's.
  int CodePageFileOrSystem();
  void LoadFieldDefs();
  void ReadFieldDescriptors(int slots);
  void AddFieldDef(const uint8_t* descriptor, int& offset, int& null_position);
  void ReadFieldProperties(int position, int header_size);
  void RefuseHeaderBeyondFile();
  void RestoreSizesFromHeader();
  bool CorrectRecordCount();
  void OpenMemoFile();
  bool SetMemoBit();
  void WriteOpenHeader();
  void WriteEndMarker();
  void StampUpdateDate();

  void PrepareNewFields(TDbfFieldDefs& source) const;
  bool HasVisualFoxProLayout(const TDbfFieldDefs& source) const;
  void CheckNewStructureFits(const TDbfFieldDefs& source) const;
  void TakeNewLanguage();
  void StartNewHeader();
  void WriteFieldDescriptors(const TDbfFieldDefs& source);
  void SetMemoVersionBits(const TDbfFieldDefs& source);
  void CreateMemoFile(int block_length);
  std::unique_ptr<TMemoFile> NewMemoFile();
  TTableVersion MemoFormOfExistingTable() const;
  void BuildDefaultBuffer();

  // values
  bool ReadTextValue(const TDbfFieldDef& field, db::TFieldType native_type, void* destination,
                     const char* bytes) const;
  void WriteTextValue(const TDbfFieldDef& field, db::TFieldType native_type, char* bytes,
                      const void* source) const;
  bool ReadTimeStampValue(const char* bytes, void* destination) const;
  void WriteTimeStampValue(const TDbfFieldDef& field, char* bytes, double value) const;
  void WriteCurrencyValue(const TDbfFieldDef& field, db::TFieldType native_type, char* bytes,
                          const void* source) const;

  // updates
  void AssignAutoIncrement(char* buffer);
  void StampLockField(char* buffer) const;
  void AppendRecordAndKeys(int rec_no, char* buffer);
  void WriteNewRecord(int rec_no, const char* buffer);
  void TakeBackRecord(int rec_no);
  void TakeBackUnwritten();
  int StoreOneRecord(char* buffer);
  int StoreInBatch(char* buffer);
  bool BatchFull() const;
  void EndBatch();
  void WriteCountToFile();
  void CheckMemoWritten();
  void RemoveKeysAfterError(int rec_no, const char* buffer, size_t index_count);
  void SetHeaderRecordCount(int count);
  void SettleInterruptedAppend(int counted);
  int CountInFile();
  bool CompleteRecordKeys(int counted);
  int AcquireAppendSlot();
  void ReleaseAppendSlot(int rec_no);
  [[noreturn]] void RaiseWriteFailure(int rec_no, const char* buffer, size_t index_count,
                                      bool index_failed);

  // indexes
  void OpenProductionIndex(bool& header_changed);
  size_t IndexCount() const { return FIndexes ? FIndexes->Count() : 0; }
  TKeyUpkeep& IndexKeys(size_t index) { return FIndexes->Keys(index); }

  std::unique_ptr<TMemoFile> FMemoFile;
  TDbfFieldDefs FFieldDefs;
  TTableVersion FVersion = tvUnknown;
  std::vector<char> FPrevBuffer;
  std::vector<char> FDefaultBuffer;   // RecordSize + 1 bytes once built
  std::vector<char> FNewRecordImage;  // an appended record and the end marker after it
  int FLockUserLength = 0;
  int FFileCodePage = 0;
  int FUseCodePage = 0;
  std::string FCodePageFile;
  std::string FUnreadCodePageFile;
  int FCodePageOverride = 0;
  int FFileLangId = 0;
  bool FForceClose = false;
  TDbfFieldDef* FLockField = nullptr;
  TDbfFieldDef* FNullFlagsField = nullptr;
  bool FHasAutoInc = false;
  bool FCopyDateTimeAsString = false;
  TDateTimeHandling FDateTimeHandling = dtDateTime;
  TDbfLocaleErrorEvent FOnLocaleError;
  TDbfIndexMissingEvent FOnIndexMissing;
  bool FIndexesForRebuild = false;
  // The first record an interrupted append left that the index files could not
  // take (0 when none): the header's count stays below it.
  int FUnkeyedFrom = 0;
  // The header's record count when the table was opened.
  int FCountedAtOpen = 0;
  // Appends in batches (BeginAppends); a batch holds the header lock and the slots
  // FBatchFirst to FBatchLast (none when FBatchFirst is 0), those up to
  // FBatchLockedTo taken at once at its first append, and its count is written at
  // its end.
  bool FAppending = false;
  bool FInBatch = false;
  int FBatchRecords = 0;
  int FBatchFirst = 0;
  int FBatchLast = 0;
  int FBatchLockedTo = 0;
  bool FCountPending = false;
  std::chrono::steady_clock::time_point FBatchStart;
  std::unique_ptr<TIndexUpkeep> FIndexes;
};

}  // namespace dbf
