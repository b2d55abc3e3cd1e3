// Index files: NDX files (one key order) and MDX files (up to 47 tags), each tag a
// B-tree of index pages. TIndexFile is the paged file of one open index file: it
// reads and writes the headers and the tag table byte for byte, hands out pages,
// keeps per tag one page object per tree level (TIndexPage, dbf_idxpage.h), builds
// keys from records with the tag's expression and compares them (dbf_idxkey.h),
// keeps every tag in step with the records the table file appends, changes and
// deletes, and positions the current tag for the index cursor (dbf_idxpos.cpp).
//
// A damaged file raises EDbfError "Damaged index file ..." instead of being
// followed. The internal consistency checks raise platform::EAssertionFailed
// naming dbf_idxfile.
//
// One thread only. Processes sharing a file lock the byte ranges of the pages they
// change; the key upkeep of each process runs whole under the header lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/index_options.h"
#include "dataset/variant.h"
#include "dbf/expr/dbf_prsdef.h"
#include "dbf/index/dbf_idxkey.h"
#include "dbf/index/dbf_idxpage.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_pgfile.h"
#include "dbf/storage/dbf_upkeep.h"
#include "platform/locale.h"

namespace dbf {

class TDbfFile;
class TDbfParser;
class TIndexFile;

// One index definition of a table (the items of the dataset's IndexDefs): an NDX
// file name or the name of a tag of the production MDX file, the key expression and
// the options.
class TDbfIndexDef {
 public:
  TDbfIndexDef() = default;

  const std::string& IndexFile() const { return FIndexFile; }
  // Trimmed of blanks and in upper case (the system's ANSI case mapping).
  void SetIndexFile(std::string_view value);
  const std::string& SortField() const { return FSortField; }
  // Trimmed of blanks and in upper case.
  void SetSortField(std::string_view value);
  db::TIndexOptions Options() const { return FOptions; }
  void SetOptions(db::TIndexOptions options) { FOptions = options; }
  // Set for definitions the dataset made itself from the production file's tags.
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool temporary) { FTemporary = temporary; }
  // Copies IndexFile, SortField and Options, not the temporary flag.
  void Assign(const TDbfIndexDef& source);

 private:
  std::string FIndexFile;
  std::string FSortField;
  db::TIndexOptions FOptions;
  bool FTemporary = false;
};

// A view on one entry of an MDX tag table (bytes inside the file header buffer).
class TIndexTag {
 public:
  TIndexTag() = default;
  virtual ~TIndexTag() = default;
  TIndexTag(const TIndexTag&) = delete;
  TIndexTag& operator=(const TIndexTag&) = delete;

  // Makes the view address the entry at `entry`.
  void Point(uint8_t* entry) { FTag = entry; }

  virtual uint32_t GetHeaderPage() const = 0;
  // Up to the first zero byte, at most the name field's width.
  virtual std::string GetTagName() const = 0;
  virtual uint8_t GetKeyOrigin() const = 0;
  virtual uint8_t GetAuxByte1() const = 0;
  virtual uint8_t GetAuxByte2() const = 0;
  virtual uint8_t GetAuxByte3() const = 0;
  virtual uint8_t GetAuxByte4() const = 0;
  virtual char GetKeyTypeLetter() const = 0;
  virtual void SetHeaderPage(uint32_t page) = 0;
  // Stores at most 10 (dBase IV) or 32 (dBase VII) characters and a zero byte.
  virtual void SetTagName(std::string_view name) = 0;
  virtual void SetKeyOrigin(uint8_t value) = 0;
  virtual void SetAuxByte1(uint8_t value) = 0;
  virtual void SetAuxByte2(uint8_t value) = 0;
  virtual void SetAuxByte3(uint8_t value) = 0;
  virtual void SetAuxByte4(uint8_t value) = 0;
  virtual void SetKeyTypeLetter(char letter) = 0;

 protected:
  uint8_t* FTag = nullptr;
};

// The two entry layouts differ only in the width of the name.
template <int kNameWidth>
class TMdxTagLayout : public TIndexTag {
 public:
  static constexpr int kOriginOffset = 4 + kNameWidth;

  uint32_t GetHeaderPage() const override { return GetInt32LE(FTag); }
  std::string GetTagName() const override;
  uint8_t GetKeyOrigin() const override { return FTag[kOriginOffset]; }
  uint8_t GetAuxByte1() const override { return FTag[kOriginOffset + 1]; }
  uint8_t GetAuxByte2() const override { return FTag[kOriginOffset + 2]; }
  uint8_t GetAuxByte3() const override { return FTag[kOriginOffset + 3]; }
  uint8_t GetAuxByte4() const override { return FTag[kOriginOffset + 4]; }
  char GetKeyTypeLetter() const override { return static_cast<char>(FTag[kOriginOffset + 5]); }
  void SetHeaderPage(uint32_t page) override { PutInt32LE(FTag, page); }
  void SetTagName(std::string_view name) override;
  void SetKeyOrigin(uint8_t value) override { FTag[kOriginOffset] = value; }
  void SetAuxByte1(uint8_t value) override { FTag[kOriginOffset + 1] = value; }
  void SetAuxByte2(uint8_t value) override { FTag[kOriginOffset + 2] = value; }
  void SetAuxByte3(uint8_t value) override { FTag[kOriginOffset + 3] = value; }
  void SetAuxByte4(uint8_t value) override { FTag[kOriginOffset + 4] = value; }
  void SetKeyTypeLetter(char letter) override {
    FTag[kOriginOffset + 5] = static_cast<uint8_t>(letter);
  }
};
class TMdx4Tag : public TMdxTagLayout<11> {};  // 32-byte entries
class TMdx7Tag : public TMdxTagLayout<33> {};  // 43-byte entries

class TIndexFile : public TPagedFile, public TKeyUpkeep {
 public:
  // After a switch from shared access, reads the file's header and the tag's root
  // again: another process may have changed both while the file was shared.
  void AcquireExclusive() override;
  // Tags an MDX file can hold: the header's 48 slots less one that a table of
  // 32-byte entries would push past the header.
  static constexpr int kMaxTags = 47;
  // The longest key the engine builds (character keys; numbers take 8 or 12).
  static constexpr int kMaxKeyLength = 100;
  // Numeric keys: packed decimals in MDX files, doubles in NDX files and date tags.
  static constexpr int kBcdKeyLength = 12;
  static constexpr int kDoubleKeyLength = 8;
  // Room of every key buffer: the longest key and a zero byte.
  static constexpr int kKeyBufferSize = kMaxKeyLength + 1;

  // The collation of a language driver id: its locale, or byte order for one
  // without; an OnLocaleError handler may answer it.
  static uint32_t CollationOf(int language_id);

  // The index file of table_file, closed. It takes over the table's saved mode of
  // an exclusive switch, so that it returns to the same shared mode.
  explicit TIndexFile(TDbfFile& table_file);
  // Closes the file.
  ~TIndexFile() override;

  // --- before opening (besides FileName, Mode and AutoCreate) ---

  // The table's code page (its UseCodePage).
  void SetTableCodePage(int code_page) { FTableCodePage = code_page; }
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { FLocaleErrorHandler = std::move(handler); }
  // Opened only to be cleared and filled again (a rebuild): the tags' definitions
  // are read, not their trees, which a failed write may have left short of the file.
  // A tag whose definition cannot be read is noted in UnreadableTags instead of
  // failing the open.
  void SetForRebuild(bool value) { FForRebuild = value; }

  // A tag of an MDX file opened for a rebuild whose definition could not be read.
  struct TUnreadableTag {
    int slot;
    std::string name;
    std::string reason;
  };
  const std::vector<TUnreadableTag>& UnreadableTags() const { return FUnreadableTags; }
  // Takes the unreadable tags out of the tag table, so that the file can be filled
  // again; needs exclusive access.
  void DropUnreadableTags();

  // --- opening and closing ---

  // Opens the file (an MDX file when the extension is .mdx in any case, else an
  // NDX file), creating it when it is missing and AutoCreate is set, and reads its
  // tags. Afterwards DropIndex() tells that the collation could not be settled and
  // the file must not be used. A stored expression that does not parse raises the
  // parser's error and leaves the file not open. Nothing when open.
  void LoadIndexFile();
  // Flushes and closes; it can be opened again. Nothing when closed.
  void UnloadIndexFile();
  bool IsOpen() const { return FIsOpen; }
  // The last open made the file: it was missing, or (with AutoCreate) its making
  // had stopped before its header was written.
  bool IsNewFile() const { return FNewFile; }
  bool DropIndex() const { return FDropIndex; }
  // tvDBase3 for NDX files; tvDBase4, tvDBase7 or tvFoxPro for MDX files.
  TTableVersion FileVariant() const { return FFileVariant; }
  bool IsMdx() const { return FFileVariant != tvDBase3; }
  // Whether keys are changed at all (false after lsoReadOnly).
  bool MaintainKeys() const { return FMaintainKeys; }

  // --- tags ---

  // Appends the name of every tag (MDX, table order); nothing for an NDX file.
  void ListTags(std::vector<std::string>& names) const;
  int TagCount() const;
  // The first tag whose name equals name, case ignored (MDX); -1 when none.
  int TagIndexOf(std::string_view name) const;
  // i < 0 selects no tag.
  void SelectTag(int slot);
  // NDX: the only tag. MDX: the named tag when it exists, else the current one stays.
  void SelectTagByName(std::string_view name);
  int CurrentTag() const { return FCurrentTag; }
  // The current tag's name (MDX; empty for NDX and when none is current).
  const std::string& TagName() const { return FTagName; }
  // Fills definition from the named tag: IndexFile, SortField, Options, temporary.
  // Nothing for a name the MDX file does not hold.
  void DescribeTag(std::string_view name, TDbfIndexDef& definition);
  // Adds an empty tag (MDX) or redefines the file's one tag (NDX) and makes it
  // current. Needs the table in exclusive access. Options: ixPrimary (distinct),
  // ixUnique, ixDescending, ixExpression; the others are ignored. A string result
  // gives a character tag, a number a numeric tag; any other result type raises
  // EDbfError "Invalid index type: can only be string or float.". A 48th tag raises
  // "Can not create index: too many indexes in file.".
  void AddTag(std::string_view expression, std::string_view tag_name, db::TIndexOptions options);
  // The same for an expression of date type, which gives a date tag (key type D:
  // Julian day numbers as doubles). Any other result type raises
  // "Invalid index type: can only be string or float.".
  void AddDateTag(std::string_view expression, std::string_view tag_name,
                  db::TIndexOptions options);
  // AddTag (date_tag: AddDateTag) for a tag that is then filled: an MDX tag table
  // counts the tag only at CommitNewTag, once its pages are written, so that a
  // process killed meanwhile leaves the file without it, never with it half made.
  // Until then it is the current tag and the only one whose keys are kept.
  void BeginNewTag(std::string_view expression, std::string_view tag_name,
                   db::TIndexOptions options, bool date_tag);
  // Writes the begun tag's pages and then the file header that counts it; nothing
  // when no tag is begun (NDX files).
  void CommitNewTag();
  // Needs exclusive access. NDX: closes and deletes the file. MDX: removes the
  // named tag from the table (its pages stay unused), or abandons the begun tag of
  // that name; nothing when there is none.
  void RemoveTag(std::string_view name);
  // Empties every tag and cuts the file; keys are then added again by a fill.
  void ClearAll();
  // Gives the current tag a new empty root.
  void ResetTag();
  // True: key upkeep touches only the current tag (always for one tag at most).
  void SetUpdateScope(bool single);
  bool SingleTagUpdate() const { return FSingleTagUpdate; }

  // --- key upkeep (record images of the table's RecordSize bytes) ---

  // Inserts the record's keys: a unique tag keeps the first record of a key, a
  // distinct tag raises the key violation for a key it holds.
  void AddRecordKeys(int rec_no, const char* record) override;
  // Removes the record's own entries.
  void RemoveRecordKeys(int rec_no, const char* record) override;
  // A record got its deletion flag: only distinct tags drop its keys.
  void RemoveDeletedRecordKeys(int rec_no, const char* record) override;
  // A deleted record was recalled: distinct tags take its keys back (the others
  // kept them).
  void AddRecalledRecordKeys(int rec_no, const char* record) override;
  // Moves the keys that differ between the two images. A distinct tag that already
  // holds the new key raises the key violation and keeps the record's old entry.
  void ChangeRecordKeys(int rec_no, const char* old_record, const char* new_record) override;
  // Whether a distinct tag already holds the record's key; the leaf of that tag
  // then stands on the entry that has it.
  bool HasKeyViolation(const char* record) override;
  // EDbfError "Key violation. ..." for the current tag and search key.
  [[noreturn]] void RaiseKeyViolation() override;
  void RefuseOrderLacking(int first, int last) override;
  bool KeysWhole(int count) override;
  // The first record whose keys may be missing (RefuseOrderLacking), 0 when none.
  int FirstLackingRecord() const { return FLackingFirst; }
  bool WriteFailed() const override { return TPagedFile::WriteFailed(); }
  void ResetWriteFailed() override { TPagedFile::ResetWriteFailed(); }

  // --- headers ---

  // MDX: the current tag's header (at once when shared, else at the next flush).
  // NDX: the file header.
  void WriteHeader() override;
  // Writes the marked tag headers, every page object's page, the pages the cache
  // holds dirty and the file header. A failed write sets WriteFailed.
  void Flush() override;

  // --- pages ---

  // In exclusive access through the page cache, where written pages wait for the
  // flush (pages that extend the file are written at once: its size tells which pages
  // exist); in shared access (read-only opens included) every page is read from and
  // written to the file, where another process may change it.
  int ReadRecord(int record, void* buffer) override;
  void WriteRecord(int record, const void* buffer) override;
  // Writes the dirty pages first (an exclusive release closes the file too).
  void CloseFile() override;
  void WriteTagHeader(int slot);

  // --- keys and comparison (current tag) ---

  // The key of a record image for the current tag (key-length bytes).
  const uint8_t* BuildKey(const char* record);
  // The key form of an expression value of the given type for a numeric or date
  // tag; a character tag gets the value unchanged.
  const uint8_t* EncodeNumericKey(const void* value, TExprType type);
  // The search key for a dataset value, written to destination (key-length bytes,
  // at least kKeyBufferSize of room).
  void VariantToKey(const db::Variant& value, uint8_t* destination);
  // Key-length bytes from the table's code page to the collation's.
  void TranslateKey(const uint8_t* source, uint8_t* destination);
  void SetCollation(uint32_t lcid);
  uint32_t CollationLcid() const { return FCollationLcid; }
  int CollationCodePage() const { return FCollationCodePage; }
  // Negative, 0, positive as FSearchKey (first) sorts before, with or after the
  // other key; negated for descending tags.
  int CompareSearchKey(const uint8_t* stored_key);
  int CompareTwoKeys(const uint8_t* first, const uint8_t* second);

  int KeyLength() const { return FKeyLength; }
  // C, N, F, D or + (NDX files: C, N or D by their header's key type word).
  char KeyType() const { return FKeyType; }
  bool Descending() const { return FDescending; }
  // 0 none, 1 unique, 2 distinct.
  int Uniqueness() const { return FUniqueness; }
  int EntryLength() const { return FEntryLength; }
  int MaxEntries() const { return FMaxEntries; }
  // The current parser's expression text; empty when there is none.
  std::string TagExpression() const;
  TDbfParser* ActiveParser() const { return FActiveParser; }
  // The current tag header (MDX 1024 bytes, NDX the 512-byte file header).
  const uint8_t* TagHeader() const { return FTagHeader; }
  uint32_t TagHeaderPage() const { return FTagHeaderPage; }

  // --- positioning of the current tag (for the index cursor) ---

  // The current entry's record number; -1 before the first or after the last.
  int CurrentRecNo();
  void GoBeforeFirst();
  void GoAfterLast();
  bool GoNext();
  bool GoPrior();
  // The entry of record n (by its present key); 0 is the position before the
  // first entry; a record the table does not have changes nothing.
  void GotoRecord(int rec_no);
  int LogicalPosition();
  void SetLogicalPosition(int position);
  int LogicalCount();
  // Kind 0 exact, 1 nearest (first key >= key), 2 after (first key > key).
  bool SeekKey(const uint8_t* key, int kind);
  int LocateKey(int rec_no, const uint8_t* key);
  int CompareWithCurrent(const uint8_t* key);
  void SetKeyRange(const uint8_t* low_key, const uint8_t* high_key);
  void ClearKeyRange();
  void ApplyKeyRange(bool keep_position);
  bool RangeOn() const { return FRangeOn; }

  void BeforeFirstEntry();
  void AfterLastEntry();
  bool NextRecordEntry();
  bool PriorRecordEntry();
  void FixLowBound();
  void FixHighBound();
  void RefreshShared(bool keep_position);
  void ResyncPosition();
  // Reads the current tag header and its root page again.
  void ReloadRoot();
  // Shared key upkeep: the file header afresh, and with it the bytes of the first tag
  // header, which the next ReloadRoot of that tag takes instead of reading them.
  void ReadHeaderAndFirstTag();

  // --- the tree of the current tag ---

  // Searches from the root to a leaf with FSearchKey and FSearchRecNo (splitting
  // full pages on the way when inserting); the leaf's comparison value.
  int DescendToLeaf(bool insertion);
  void ClearBounds();
  TIndexPage* RootPage() const { return FRootPage; }
  TIndexPage* LeafPage() const;

 private:
  friend class TIndexPage;
  class TSharedUpdate;
  class TSharedRead;

  enum TKeyForm { kfCharacter, kfDouble, kfBcd, kfStoredBytes };

  struct TTagSlot {
    std::vector<uint8_t> header;  // MDX: the tag header page, 1024 bytes
    bool header_dirty = false;
    std::unique_ptr<TDbfParser> parser;
    std::unique_ptr<TIndexPage> root;
  };

  // What RaiseKeyViolation reports, noted where the violation was found.
  struct TViolation {
    bool pending = false;
    std::string index_name;
    int rec_no = -1;
    std::string key_text;
  };

  // opening
  bool HeaderWritten();
  void OpenMdxGeometry();
  int MdxHeaderArea(int entry_size);
  void SetMdxTableGeometry(int entry_size, int header_area);
  void OpenNdxGeometry();
  void ReadTags();
  void ReadMdxTag(int slot_index);
  void RemoveTagAt(int slot);
  void AbandonNewTag();
  void CheckTagGeometry(uint8_t* header);
  void FitTagGeometry(uint8_t* header) const;
  void CheckTagHeaderReadAgain();
  void CheckTagKey() const;
  int TableLanguageId() const;
  void ChooseCollation();
  void HandleLocaleError(TLocaleError error);
  void ReleaseSlots(bool check_locks);
  uint8_t* TagEntry(int slot);
  std::string TagNameAt(int slot) const;
  [[noreturn]] void RaiseDamaged(const std::string& reason) const;
  [[noreturn]] void RaiseLackingKeys() const;

  // tags
  void SelectSlot(int slot);
  void SetupTagBehaviour();
  void DefineTag(std::string_view expression, std::string_view tag_name, db::TIndexOptions options,
                 bool date_tag);
  char KeyTypeForResult(TExprType type, bool date_tag) const;
  void AddMdxTagEntry(std::string_view tag_name, db::TIndexOptions options, char key_type);
  void WriteTagFields(std::string_view expression, db::TIndexOptions options, char key_type,
                      int key_length);
  void ClearMdxHeader();
  void ResetAllTrees();
  std::unique_ptr<TIndexPage> NewPage();
  std::unique_ptr<TDbfParser> NewParser();
  static void ParseTagExpression(TDbfParser& parser, const uint8_t* header);

  // pages
  uint32_t AllocPage();
  void CheckNextFreePageInFile(uint32_t next_free);
  void ExtendToHold(int page);
  // A new root over old_root, locked; the split stores its number once it is written.
  void GrowRoot(TIndexPage& old_root);
  // A root left without a key hands its place to its only child, level by level.
  void DropKeylessRoot();
  void LockTagHeader();
  void StoreRootNumber(uint32_t page);
  void ReleaseHeaderLock();
  int Descend(int mode, bool insertion);
  bool ChainUnchanged();
  int FirstPageNumber() const { return HeaderSize() / 512; }
  bool CachesPages() const;
  // Writes the pages the cache holds dirty, the last first; a page whose write
  // failed is read from the file again, as without the cache.
  void WriteBackPages();
  // The dirty ones of pages (in page order), in the same order.
  void WriteBackPages(const std::vector<int>& pages);
  // A full cache writes back and forgets the quarter of its pages used least
  // recently before it takes another page.
  void MakeRoomInCache();
  // Whether the file holds the pages up to page (exclusive); in shared access the
  // file's size is asked again only for a page beyond the size last seen, since a
  // shared file never shrinks.
  bool HoldsPagesUpTo(int64_t page);
  int PagesPerIndexPage() const { return RecordSize() / 512; }
  // Counts the file's openings: a page read in an earlier one (before an exclusive
  // switch, say) may have been changed by another process since.
  uint64_t OpenGeneration() const { return FOpenGeneration; }
  uint8_t* BeforeFirstMarker() const;
  uint8_t* AfterLastMarker() const;

  // key upkeep
  template <typename Body>
  void ForEachMaintainedTag(Body body);
  void AddKeyForRecord(const char* record);
  void DropKeyForRecord(const char* record);
  const uint8_t* BuildChangedKeys(const char* old_record, const char* new_record);
  void CheckChangeViolation(int rec_no, const char* old_record, const char* new_record);
  bool ReplaceKeyForRecord(const char* old_record, const char* new_record);
  void SearchWith(const uint8_t* key);
  void StoreKey();
  void DropKey();
  void RecordViolation();

  // keys
  void BuildCharacterKey(const char* result, TExprType type);
  void BuildStoredBytesKey(const char* record, const char* result, TExprType type);
  int32_t KeyInteger(const void* value, TExprType type) const;
  double KeyNumber(const void* value, TExprType type) const;
  int CompareKeys(const uint8_t* first, const uint8_t* second, bool translate_first);
  int CompareCharKeys(const uint8_t* first, const uint8_t* second, bool translate_first);

  TDbfFile& FTableFile;
  TTableVersion FFileVariant = tvDBase3;
  bool FIsOpen = false;
  std::string FTagName;
  int FCurrentTag = -1;
  std::array<TTagSlot, kMaxTags> FTags;
  uint8_t* FTagHeader = nullptr;
  TDbfParser* FActiveParser = nullptr;
  TIndexPage* FRootPage = nullptr;
  std::unique_ptr<TIndexTag> FTagView;
  std::unique_ptr<TIndexTag> FScratchTagView;
  int FEntryPointerSize = 8;
  int FPageHeaderLen = 4;
  int FTagEntrySize = 32;
  int FTagTableOffset = 544;
  int FTagCapacity = kMaxTags;  // tags the header area holds
  uint32_t FTagHeaderPage = 0;
  bool FSingleTagUpdate = true;
  bool FMaintainKeys = false;
  bool FDropIndex = false;
  bool FNoMaintenance = false;
  bool FForRebuild = false;
  std::vector<TUnreadableTag> FUnreadableTags;
  // The slot of the tag begun and not yet counted by the tag table; -1 when none.
  int FNewTag = -1;
  bool FNewFile = false;
  bool FDistinctOnly = false;
  bool FRangeOn = false;
  std::array<uint8_t, kKeyBufferSize> FLowKey{};
  std::array<uint8_t, kKeyBufferSize> FHighKey{};
  std::array<uint8_t, kKeyBufferSize> FKeyScratch{};
  // Page 0 held for the operation in progress (a shared key upkeep or a tag reset).
  bool FHeaderLockHeld = false;
  // ClearAll is giving out the pages of the file again.
  bool FClearing = false;
  // Page 0 held shared for the positioning in progress (a reader in shared access).
  bool FReadLockHeld = false;
  // The tag header page GrowRoot locked, -1 when none.
  int FLockedHeaderPage = -1;
  const uint8_t* FSearchKey = nullptr;
  int FSearchRecNo = -1;
  TViolation FViolation;
  // The records whose keys may be missing (RefuseOrderLacking); 0 when none.
  int FLackingFirst = 0;
  int FLackingLast = 0;
  bool FInUpkeep = false;  // a key upkeep is in progress (TSharedUpdate)

  // the current tag's geometry and behaviour
  int FKeyLength = 0;
  int FEntryLength = 0;
  int FMaxEntries = 0;
  char FKeyType = 'C';
  TKeyForm FKeyForm = kfCharacter;
  bool FDescending = false;
  int FUniqueness = 0;
  bool FBigEndianDoubles = false;

  // key buffers
  std::array<uint8_t, kKeyBufferSize> FKeyBuild{};    // BuildKey's result
  std::array<uint8_t, kKeyBufferSize> FKeyNew{};      // a record's new key while it moves
  std::array<uint8_t, kKeyBufferSize> FKeyAside{};    // the key StoreKey inserts
  std::array<uint8_t, kKeyBufferSize> FTranslated{};  // a search key in the collation's page
  std::array<uint8_t, kBcdKeyLength> FBcdKey{};
  std::array<uint8_t, kDoubleKeyLength> FDoubleKey{};
  std::vector<char> FRecordScratch;  // GotoRecord's record image
  // ReadHeaderAndFirstTag's bytes; FFirstTagRead while the tag part is unused and
  // unchanged since.
  std::vector<uint8_t> FFirstTagBytes;
  bool FFirstTagRead = false;

  // collation
  uint32_t FCollationLcid = 0;
  int FCollationCodePage = 0;
  int FTableCodePage = 0;
  TCollatedKeys FCollatedKeys;
  TIndexPageCache FPageCache;
  int FPagesSeen = 0;  // shared access: the file's page count when last asked
  uint64_t FOpenGeneration = 0;
  TDbfLocaleErrorEvent FLocaleErrorHandler;
};

// Around one positioning: refuses an order that lacks records (RefuseOrderLacking),
// but for the positionings of a key upkeep.
// In shared access: holds page 0 shared around the positioning. Writers hold it
// exclusively for their whole key upkeep and write every page before they let it
// go, so a reader sees a tree before or after an update, never one half made (a
// root naming pages not yet in the file). Nothing while this open holds page 0 for
// an update of its own: taking it shared would turn that lock shared.
class TIndexFile::TSharedRead {
 public:
  explicit TSharedRead(TIndexFile& file) : FFile(file) {
    if (file.FLackingFirst > 0 && !file.FInUpkeep) file.RaiseLackingKeys();
    if (!file.SharedAccess() || file.FHeaderLockHeld || file.FReadLockHeld) return;
    file.WaitForSharedPageLock(0);
    file.FReadLockHeld = true;
    FHeld = true;
  }
  ~TSharedRead() {
    if (!FHeld) return;
    FFile.ReleasePageLock(0);
    FFile.FReadLockHeld = false;
  }
  TSharedRead(const TSharedRead&) = delete;
  TSharedRead& operator=(const TSharedRead&) = delete;

 private:
  TIndexFile& FFile;
  bool FHeld = false;
};

}  // namespace dbf
