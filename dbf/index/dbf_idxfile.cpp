// The index file and its tags: opening and closing, the file and tag headers, the
// tag table, tag management, page allocation and key upkeep. The page objects are
// in dbf_idxpage.cpp, key building and comparison in dbf_idxkey.cpp, positioning
// in dbf_idxpos.cpp.
//
// Shared access. Linux byte-range locks do not stop reads, so a page read before
// another process locked and changed it would be written back stale. Every key
// upkeep in shared access therefore runs under the index file's header lock
// (page 0), re-reads what it walks and writes every page it changed before the lock
// is released: the writers of one index file take turns, and each sees the tree the
// previous one left. Page 0 is then already held for the page allocations inside.
// Readers hold page 0 shared around each positioning, so they wait for an update in
// progress and never walk a tree whose new pages are not written yet.
//
// A process killed while it makes a tag or a file leaves one that opens:
//  1. A new tag appears in the tag table only once complete: BeginNewTag writes
//     its entry beyond the tag count, and CommitNewTag raises the count only after
//     the filled tree's pages are written. A kill before leaves pages no tag uses.
//  2. An index file whose making stopped before its header was written is made
//     again by the next open that would have made it.
//  3. A rebuild reads only the tags' definitions, and notes the tags whose
//     definition it cannot read instead of failing, so that the others can be
//     rebuilt (dbftool reindex builds them in a new file, renamed over the old).
#include "dbf/index/dbf_idxfile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dbf/expr/dbf_parser.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_lang.h"
#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

using idx::Check;
using idx::kByteOrder;
using idx::kPageSlack;
using idx::ScopeExit;

// ChooseCollation compares FCollationLcid with this value and reports an unknown locale when they
// are equal.
constexpr uint32_t kNoLocale = 0x10000;

// %s: the index (a tag and its file, or an NDX file), %d and %d: record numbers.
constexpr char MsgLackingKeys[] =
    "%s lacks keys of records %d to %d: an append to the table was interrupted (or still "
    "runs). An open for writing completes them where it can; reindex rebuilds the index.";

// The positions before the first and after the last entry: outside every page
// buffer, zero bytes long enough for any entry. Nothing ever writes to them.
uint8_t gBeforeFirst[2][kPageSlack];
uint8_t gAfterLast[2][kPageSlack];

// The process-wide list of installed locales (TLCIDList), filled at first use.
bool LocaleInstalled(uint32_t lcid) {
  // The list is read once and kept for the life of the process. The binary search relies on
  // SystemLocales delivering the ids in ascending order.
  static const std::vector<uint32_t> installed = platform::SystemLocales();
  return std::binary_search(installed.begin(), installed.end(), lcid);
}

// Adding 3 and clearing the two low bits rounds up: 14 becomes 17 and then 16, while 16 becomes 19
// and then 16 again.
int RoundUpTo4(int value) {
  return (value + 3) & ~3;
}

// A zero-terminated text of at most `width` bytes.
std::string TextAt(const uint8_t* bytes, int width) {
  // A negative result means that no zero byte was found. The text then fills the whole field, and
  // all `width` bytes belong to it.
  const int length = FindByte(bytes, 0, width);
  return std::string(reinterpret_cast<const char*>(bytes), length < 0 ? width : length);
}

// Key types of the files of dBase and of other software; F is read as N.
bool IsKnownKeyType(char type) {
  return type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == '+';
}

// Printable letters are shown as they are. A space, a control byte or a byte from 0x7F up is shown
// in hexadecimal, so that a zero type reads as 0x00 in the error text instead of ending it.
std::string KeyTypeText(char type) {
  const auto byte = static_cast<unsigned char>(type);
  return byte > 0x20 && byte < 0x7F ? std::string(1, type) : platform::Format("0x%02X", byte);
}

}  // namespace

// ---------------------------------------------------------------------------
// TDbfIndexDef

void TDbfIndexDef::SetIndexFile(std::string_view value) {
  FIndexFile = platform::AnsiUpperCase(platform::TrimSpaces(value));
}

void TDbfIndexDef::SetSortField(std::string_view value) {
  FSortField = platform::AnsiUpperCase(platform::TrimSpaces(value));
}

// The fields are copied directly, without the setters, because the source's setters have already
// trimmed its texts and put them in upper case.
void TDbfIndexDef::Assign(const TDbfIndexDef& source) {
  FIndexFile = source.FIndexFile;
  FSortField = source.FSortField;
  FOptions = source.FOptions;
}

// ---------------------------------------------------------------------------
// Tag table entries

template <int kNameWidth>
std::string TMdxTagLayout<kNameWidth>::GetTagName() const {
  // The first four bytes of a table entry hold the page of the tag's header, and MdxHeaderArea
  // reads them there. The name follows and may fill its field without a zero byte.
  return TextAt(FTag + 4, kNameWidth);
}

// A name is cut to one byte less than the field, so a zero byte is left after it: 10 characters
// fit a field of 11. The field is cleared first so that nothing of a longer former name remains
// behind a shorter one.
template <int kNameWidth>
void TMdxTagLayout<kNameWidth>::SetTagName(std::string_view name) {
  const size_t length = std::min<size_t>(name.size(), kNameWidth - 1);
  std::memset(FTag + 4, 0, kNameWidth);
  std::memcpy(FTag + 4, name.data(), length);
}

// The member templates are defined in this source file, so each name width in use has to be
// instantiated here. Another width would need its own line.
template class TMdxTagLayout<11>;
template class TMdxTagLayout<33>;

// ---------------------------------------------------------------------------
// TIndexFile

// Marks a key upkeep in progress, whose positionings are not refused for keys the
// tags lack (RefuseOrderLacking). In shared access it also holds the header lock
// (page 0) around the upkeep, with the file header read afresh, and writes every
// changed page and header before the lock goes.
class TIndexFile::TSharedUpdate {
 public:
  explicit TSharedUpdate(TIndexFile& file) : FFile(file), FWasInUpkeep(file.FInUpkeep) {
    file.FInUpkeep = true;
    if (!file.SharedAccess() || file.FHeaderLockHeld) return;
    file.WaitForPageLock(0);
    file.FHeaderLockHeld = true;
    FHeld = true;
    file.ReadHeaderAndFirstTag();
  }
  ~TSharedUpdate() {
    FFile.FInUpkeep = FWasInUpkeep;
    if (!FHeld) return;
    try {
      FFile.Flush();
    } catch (...) {
      // WriteFailed tells the table file about pages that did not reach the disk.
    }
    FFile.FFirstTagRead = false;
    FFile.ReleasePageLock(0);
    FFile.FHeaderLockHeld = false;
  }
  TSharedUpdate(const TSharedUpdate&) = delete;
  TSharedUpdate& operator=(const TSharedUpdate&) = delete;

 private:
  TIndexFile& FFile;
  bool FWasInUpkeep;
  bool FHeld = false;
};

TIndexFile::TIndexFile(TDbfFile& table_file) : FTableFile(table_file) {
  SetSavedMode(table_file.SavedMode());
  FollowLockTimeout(&table_file);
  SelectSlot(-1);
}

// UnloadIndexFile does the orderly closing. The two calls after it matter when it failed half way:
// the slots are then released without the lock check, because a page object may still hold a lock
// at that point.
TIndexFile::~TIndexFile() {
  try {
    UnloadIndexFile();
  } catch (...) {
    // Closing on destruction cannot report; the file is released below.
  }
  ReleaseSlots(false);
  CloseFile();
}

// Row 0 of the marker arrays serves NDX files and row 1 serves MDX files.
uint8_t* TIndexFile::BeforeFirstMarker() const {
  return gBeforeFirst[IsMdx() ? 1 : 0];
}

uint8_t* TIndexFile::AfterLastMarker() const {
  return gAfterLast[IsMdx() ? 1 : 0];
}

void TIndexFile::RefuseOrderLacking(int first, int last) {
  FLackingFirst = first;
  FLackingLast = last;
}

bool TIndexFile::KeysWhole(int count) {
  const int previous = FCurrentTag;
  ScopeExit restore([&] { SelectSlot(previous); });
  for (int i = 0; i < TagCount(); ++i) {
    SelectSlot(i);
    std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
    int entries = 0;
    GoBeforeFirst();
    while (GoNext()) {
      const int rec_no = CurrentRecNo();
      if (rec_no < 1 || rec_no > count || seen[static_cast<size_t>(rec_no)]) return false;
      seen[static_cast<size_t>(rec_no)] = true;
      ++entries;
    }
    if (FUniqueness == 0 && entries != count) return false;
  }
  return true;
}

void TIndexFile::RaiseLackingKeys() const {
  const std::string file = "index file \"" + FileName() + "\"";
  const std::string index =
      IsMdx() && !FTagName.empty() ? "Tag \"" + FTagName + "\" of " + file : "The " + file;
  throw EDbfError(platform::Format(MsgLackingKeys, index.c_str(), FLackingFirst, FLackingLast));
}

void TIndexFile::RaiseDamaged(const std::string& reason) const {
  throw EDbfError(platform::Format(MsgIndexDamaged, FileName().c_str(), reason.c_str()));
}

// --- pages

bool TIndexFile::CachesPages() const {
  // Pages are kept in memory only in the exclusive modes, where no other process can change the
  // file behind the cache. In the other modes each read goes to the file.
  return Active() && (Mode() == smExclusiveOpen || Mode() == smExclusiveCreate);
}

// In shared access other processes make the file grow, so the count is asked again when a page
// lies beyond the last count seen. With FPagesSeen at 30, page 40 causes a new look. If the file
// now has 42 pages the answer is true, and pages up to 42 are answered without asking again.
bool TIndexFile::HoldsPagesUpTo(int64_t page) {
  if (!SharedAccess()) return page <= RecordCount();
  if (page > FPagesSeen) FPagesSeen = RecordCount();
  return page <= FPagesSeen;
}

int TIndexFile::ReadRecord(int record, void* buffer) {
  if (!CachesPages()) return TPagedFile::ReadRecord(record, buffer);
  // A kept copy is taken first because it may be newer than the file: WriteRecord delays writes in
  // exclusive access.
  if (FPageCache.Find(record, buffer, RecordSize())) return RecordSize();
  const int read = TPagedFile::ReadRecord(record, buffer);
  // A short read at the end of the file is not kept. Neither is a page that overlaps a kept one:
  // an MDX index page of 1024 bytes covers two page numbers of 512 bytes, so pages 6 and 7 share
  // bytes, and two copies could disagree.
  if (read == RecordSize() && !FPageCache.KeepsOverlap(record, PagesPerIndexPage())) {
    MakeRoomInCache();
    FPageCache.Keep(record, buffer, read, false);
  }
  return read;
}

void TIndexFile::WriteRecord(int record, const void* buffer) {
  if (!CachesPages()) {
    // An uncached write to the first tag's header makes the copy taken by ReadHeaderAndFirstTag
    // out of date.
    if (record == FirstPageNumber()) FFirstTagRead = false;
    TPagedFile::WriteRecord(record, buffer);
    return;
  }
  const int span = std::max(1, PagesPerIndexPage());
  // Kept pages that overlap this one are written back before Forget drops them. Otherwise their
  // changes in the part that the new page does not cover would be lost.
  if (FPageCache.KeepsOverlap(record, span)) WriteBackPages();
  FPageCache.Forget(record, span);
  MakeRoomInCache();
  // A page that lies inside the file is only marked as changed, and WriteBackPages brings it to
  // the disk later. Until then the cache holds the sole current copy.
  if (record + span <= RecordCount()) {
    FPageCache.Keep(record, buffer, RecordSize(), true);
    return;
  }
  // A page that reaches past the end is written at once, so that the file really grows and
  // RecordCount takes the page in. With 11 pages in the file, record 10 of span 2 ends at 12 and
  // takes this way. It is kept as unchanged, and only if the write succeeded.
  TPagedFile::WriteRecord(record, buffer);
  if (!WriteFailed()) FPageCache.Keep(record, buffer, RecordSize(), false);
}

// The first tag's header follows the file header: one read gives both. A file that
// ends earlier (or a read that failed) is read as ReadHeader reads it.
void TIndexFile::ReadHeaderAndFirstTag() {
  FFirstTagRead = false;
  const int header_size = HeaderSize();
  if (!IsMdx() || PageOffset(FirstPageNumber()) != HeaderOffset() + header_size) {
    ReadHeader();
    return;
  }
  // A change to the header that is still in memory goes out first, because the copy below
  // overwrites the header with what the file holds.
  FlushHeader();
  FFirstTagBytes.resize(static_cast<size_t>(header_size + RecordSize()));
  if (ReadAt(FFirstTagBytes.data(), static_cast<int>(FFirstTagBytes.size()), HeaderOffset()) !=
      static_cast<int>(FFirstTagBytes.size())) {
    ReadHeader();
    return;
  }
  std::memcpy(Header(), FFirstTagBytes.data(), static_cast<size_t>(header_size));
  // From here on FFirstTagBytes can stand for the first tag's header, until WriteRecord changes
  // that page or the shared update ends.
  FFirstTagRead = true;
}

// From the last page to the first: pages are numbered as they are added, so the
// new pages, which the tree in the file does not name yet, reach the file before
// the older pages that name them, and the tag headers, which name the roots, come
// last. A kill in between leaves a tree that may lack keys or hold some twice, but
// whose pages are all whole (invariant 7 of dbf_updates.cpp).
void TIndexFile::WriteBackPages() {
  WriteBackPages(FPageCache.DirtyPages());
}

void TIndexFile::WriteBackPages(const std::vector<int>& pages) {
  for (auto at = pages.rbegin(); at != pages.rend(); ++at) {
    const int page = *at;
    if (!FPageCache.IsDirty(page)) continue;
    TPagedFile::WriteRecord(page, FPageCache.BytesOf(page));
    if (WriteFailed())
      FPageCache.Forget(page, 1);
    else
      FPageCache.MarkWritten(page);
  }
}

// Every page that the cache keeps is already in the file (ExtendToHold), and an
// MDX file's header, which counts the pages, goes first: a page written back early
// is never one that the header in the file does not count (the tag headers, which
// name the roots, wait for the flush).
void TIndexFile::MakeRoomInCache() {
  if (!FPageCache.Full()) return;
  if (IsMdx()) FlushHeader();
  const std::vector<int> old = FPageCache.LeastRecentQuarter();
  WriteBackPages(old);
  for (int page : old)
    FPageCache.Forget(page, 1);
}

// Every open starts with an empty cache: between two opens (an exclusive switch
// among them) other processes may have changed the file.
void TIndexFile::CloseFile() {
  // The kept pages need the file to be open still, so they are written before the base class
  // closes it.
  if (Active()) WriteBackPages();
  FPageCache.Clear();
  FPagesSeen = 0;
  // The number goes up at every close, so a value remembered earlier shows that the file has been
  // closed since.
  ++FOpenGeneration;
  TPagedFile::CloseFile();
}

// --- opening and closing

void TIndexFile::LoadIndexFile() {
  if (FIsOpen) return;
  OpenFile();
  SetRecordsAfterHeader(false);
  SetLockOutsideData(false);
  FMaintainKeys = false;
  FSearchKey = nullptr;
  FSearchRecNo = -1;
  FLockedHeaderPage = -1;
  FHeaderLockHeld = false;
  FTagHeaderPage = 0;
  FDropIndex = false;
  FNoMaintenance = false;
  FLackingFirst = 0;
  FLackingLast = 0;
  FUnreadableTags.clear();
  FNewTag = -1;
  // A file that would have been made is made again when its making was stopped
  // before its header was written (a kill during its creation): no index file
  // starts with four zero bytes (an MDX version byte, an NDX root page).
  FNewFile = IsCreateMode() || (AutoCreate() && Mode() != smReadOnly && !HeaderWritten());
  try {
    if (platform::UpperCase(ExtractFileExt(FileName())) == ".MDX")
      OpenMdxGeometry();
    else
      OpenNdxGeometry();
    if (FNewFile) {
      std::fill(Header(), Header() + HeaderSize(), uint8_t{0});
      ClearAll();
    } else {
      if (IsMdx()) ChooseCollation();
      if (!FDropIndex) ReadTags();
    }
    SetUpdateScope(false);
    FIsOpen = true;
  } catch (...) {
    ReleaseSlots(false);
    CloseFile();
    throw;
  }
}

bool TIndexFile::HeaderWritten() {
  uint8_t start[4] = {};
  return ReadAt(start, 4, 0) == 4 && GetInt32LE(start) != 0;
}

// Flush comes first because the page objects in the slots hold changes that would vanish with
// them. CloseFile comes after the slots, as releasing them still deals with the pages.
void TIndexFile::UnloadIndexFile() {
  if (!FIsOpen) return;
  Flush();
  ReleaseSlots(true);
  CloseFile();
  FIsOpen = false;
}

// check_locks: the page objects must hold no lock (an open file being closed).
void TIndexFile::ReleaseSlots(bool check_locks) {
  // The active parser and the root page are plain pointers into the slots, so the tag is
  // deselected before the slots give up their objects.
  SelectSlot(-1);
  for (TTagSlot& slot : FTags) {
    if (slot.root && check_locks) {
      Check(slot.root->FLocks == 0, "destroying a page object that holds a lock");
      slot.root->FreeChildChain();
    }
    slot.root.reset();
    slot.parser.reset();
    slot.header.clear();
    slot.header_dirty = false;
  }
  FTagView.reset();
  FScratchTagView.reset();
}

std::unique_ptr<TIndexPage> TIndexFile::NewPage() {
  if (IsMdx()) return std::make_unique<TMdxPage>(*this);
  return std::make_unique<TNdxPage>(*this);
}

std::unique_ptr<TDbfParser> TIndexFile::NewParser() {
  return std::make_unique<TDbfParser>(&FTableFile);
}

// The expression lies from byte 24 of a tag header in a field of 220 bytes, the place where
// WriteTagFields puts it.
void TIndexFile::ParseTagExpression(TDbfParser& parser, const uint8_t* header) {
  parser.ParseExpression(TextAt(header + 24, 220));
}

void TIndexFile::OpenMdxGeometry() {
  FEntryPointerSize = 4;
  FPageHeaderLen = 8;
  SetHeaderSize(2048);
  SetRecordSize(1024);
  SetPageSize(512);
  const bool is_new = FNewFile;
  int entry_size;
  if (is_new) {
    const TTableVersion table = FTableFile.Version();
    FFileVariant = (table == tvDBase7 || table == tvFoxPro) ? table : tvDBase4;
    entry_size = FFileVariant == tvDBase7 ? 43 : 32;
  } else {
    FFileVariant = Header()[0] == 3 ? tvDBase7 : tvDBase4;
    entry_size = Header()[26];
    if (entry_size < 32)
      RaiseDamaged(platform::Format("tag table entries of %d bytes", entry_size));
  }
  SetMdxTableGeometry(entry_size, is_new ? 3072 : MdxHeaderArea(entry_size));
  if (entry_size >= 43) {
    FTagView = std::make_unique<TMdx7Tag>();
    FScratchTagView = std::make_unique<TMdx7Tag>();
  } else {
    FTagView = std::make_unique<TMdx4Tag>();
    FScratchTagView = std::make_unique<TMdx4Tag>();
  }
  for (TTagSlot& slot : FTags)
    slot.header.assign(1024, 0);
  SelectSlot(-1);
}

// Entries wider than 32 bytes do not all fit in the four header pages: such files
// take pages 4 and 5 for the rest of the table, as dBase VII does, unless the file
// already uses them for something else.
int TIndexFile::MdxHeaderArea(int entry_size) {
  if (entry_size <= 32) return 2048;
  constexpr int kWideArea = 3072;
  const int first_wide_page = kWideArea / 512;
  // The wide area ends where page 6 begins (3072 / 512). If the next free page is lower, pages 4
  // and 5 can still be handed out as index pages, so the table must keep to the narrow area.
  if (GetInt32LE(Header() + 32) < static_cast<uint32_t>(first_wide_page)) return 2048;
  const int in_narrow_area = (2048 - 512) / entry_size - 1;
  // The count comes from the file and is limited to what the narrow area holds, so the loop stays
  // inside those 2048 bytes. For entries of 43 bytes that is 1536 / 43 = 35, less one, so 34.
  const int tags = std::min<int>(GetWordLE(Header() + 28), in_narrow_area);
  for (int i = 0; i < tags; ++i)
    if (GetInt32LE(Header() + 512 + entry_size * (i + 1)) < static_cast<uint32_t>(first_wide_page))
      return 2048;
  return kWideArea;
}

// The table starts one entry width after byte 512, which is why one entry is taken off the
// capacity. For entries of 32 bytes: 1536 / 32 - 1 = 47, and 544 + 47 * 32 ends exactly at 2048.
// For 43 bytes in the wide area: 2560 / 43 = 59, less one, so 58. kMaxTags limits both.
void TIndexFile::SetMdxTableGeometry(int entry_size, int header_area) {
  if (entry_size <= 32) header_area = 2048;
  FTagEntrySize = entry_size;
  FTagTableOffset = 512 + entry_size;
  FTagCapacity = std::min(kMaxTags, (header_area - 512) / entry_size - 1);
  SetHeaderSize(header_area);
}

void TIndexFile::OpenNdxGeometry() {
  FFileVariant = tvDBase3;
  FEntryPointerSize = 8;
  FPageHeaderLen = 4;
  SetHeaderSize(512);
  SetRecordSize(512);
  FTagCapacity = 1;
  TTagSlot& slot = FTags[0];
  slot.parser = NewParser();
  slot.root = NewPage();
  if (!FNewFile) ParseTagExpression(*slot.parser, Header());
  SelectSlot(0);
  SetCollation(kByteOrder);
}

// With entries of 32 bytes slot 0 begins at byte 544 and slot 2 at byte 608. The slot is not
// checked here; callers keep it below FTagCapacity.
uint8_t* TIndexFile::TagEntry(int slot) {
  return Header() + FTagTableOffset + slot * FTagEntrySize;
}

void TIndexFile::ReadTags() {
  TSharedRead read(*this);
  ReadHeader();
  if (!IsMdx()) {
    TTagSlot& slot = FTags[0];
    slot.root->ResetObject();
    CheckTagGeometry(Header());
    SelectSlot(0);
    CheckTagKey();
    if (!FForRebuild) {
      slot.root->LoadPage(GetInt32LE(Header()));
      slot.root->DescendFirst();
    }
    return;
  }
  const int count = GetWordLE(Header() + 28);
  if (count > FTagCapacity)
    RaiseDamaged(platform::Format("%d tags, more than its %d slots", count, FTagCapacity));
  // A rebuild makes the page counter again.
  const uint32_t next_free = GetInt32LE(Header() + 32);
  if (next_free < static_cast<uint32_t>(FirstPageNumber()))
    RaiseDamaged(platform::Format("next free page %u", next_free));
  if (!FForRebuild) CheckNextFreePageInFile(next_free);
  const int previous = FCurrentTag;
  for (int i = 0; i < count; ++i) {
    if (!FForRebuild) {
      ReadMdxTag(i);
      continue;
    }
    try {
      ReadMdxTag(i);
    } catch (const platform::Exception& error) {
      FUnreadableTags.push_back({i, TagNameAt(i), error.what()});
    }
  }
  SelectSlot(previous);
}

void TIndexFile::ReadMdxTag(int slot_index) {
  FScratchTagView->Point(TagEntry(slot_index));
  const uint32_t page = FScratchTagView->GetHeaderPage();
  // Both halves of the tag header must lie in the file. With 10 pages, a header at page 8 is
  // accepted, since 8 + 2 is not above 10, and one at page 9 is refused.
  if (page < static_cast<uint32_t>(FirstPageNumber()) ||
      static_cast<int64_t>(page) + PagesPerIndexPage() > RecordCount())
    RaiseDamaged(platform::Format("the header of tag %d lies outside the file", slot_index));
  TTagSlot& slot = FTags[slot_index];
  ReadRecord(static_cast<int>(page), slot.header.data());
  slot.header_dirty = false;
  // A parser and a page object that the slot already has are used again.
  if (!slot.parser) slot.parser = NewParser();
  if (!slot.root) slot.root = NewPage();
  // The order matters: SelectSlot copies the corrected lengths out of the header, and CheckTagKey
  // compares the key form with the result type of the expression just parsed.
  CheckTagGeometry(slot.header.data());
  ParseTagExpression(*slot.parser, slot.header.data());
  SelectSlot(slot_index);
  CheckTagKey();
  if (FForRebuild) return;
  // The first four bytes of a tag header are the number of the root page. From there the position
  // goes down to the first entry.
  slot.root->LoadPage(GetInt32LE(slot.header.data()));
  slot.root->DescendFirst();
}

// Geometry that does not fit a page is derived again from the key length; a key
// longer than the engine's key buffers is refused.
void TIndexFile::CheckTagGeometry(uint8_t* header) {
  // Every key would compare equal and nothing would be kept: a rebuild would leave
  // the tag empty without a word.
  if (GetWordLE(header + 12) == 0) RaiseDamaged("a tag with a key length of 0");
  FitTagGeometry(header);
  const int key_length = GetWordLE(header + 12);
  if (key_length > kMaxKeyLength)
    throw EDbfError(
        platform::Format(MsgIndexResultTooLong, TextAt(header + 24, 220).c_str(), key_length));
  // With fewer than four entries a page, a full inner page holds two keys and a
  // split could not leave a key on both sides.
  const int max_entries = GetWordLE(header + 14);
  if (max_entries < 4) RaiseDamaged(platform::Format("room for %d entries per page", max_entries));
}

// Geometry that does not fit a page is derived again from the key length, also in a
// header read again, so that no page is laid out past its end.
void TIndexFile::FitTagGeometry(uint8_t* header) const {
  int key_length = GetWordLE(header + 12);
  const int max_entries = GetWordLE(header + 14);
  const int entry_length = GetWordLE(header + 18);
  const int room = RecordSize() - FPageHeaderLen;
  // Two 16-bit words from the file: their product does not fit an int.
  const bool fits = entry_length >= key_length + FEntryPointerSize && max_entries >= 1 &&
                    int64_t{max_entries} * entry_length <= room;
  if (fits || key_length == 0) return;
  key_length = std::min(key_length, kMaxKeyLength);
  const int derived_length = RoundUpTo4(key_length + FEntryPointerSize);
  PutWordLE(header + 12, static_cast<uint16_t>(key_length));
  PutWordLE(header + 14, static_cast<uint16_t>(room / derived_length));
  PutWordLE(header + 18, static_cast<uint16_t>(derived_length));
}

// A tag header read again (another program may have written it since) keeps the
// geometry the tag was opened with: the pages in memory are laid out by it.
void TIndexFile::CheckTagHeaderReadAgain() {
  if (FKeyLength == 0) return;  // a tag still being made
  CheckTagGeometry(FTagHeader);
  const uint8_t* header = FTagHeader;
  const bool same = std::min<int>(GetWordLE(header + 12), kMaxKeyLength) == FKeyLength &&
                    GetWordLE(header + 14) == FMaxEntries &&
                    GetWordLE(header + 18) == FEntryLength &&
                    (!IsMdx() || static_cast<char>(header[9]) == FKeyType);
  if (!same) RaiseDamaged("a tag header changed its key geometry while the file was open");
}

// The key form the header claims sizes every key the engine builds and compares: it
// must agree with the key length and with what the expression yields.
void TIndexFile::CheckTagKey() const {
  // Works on the selected tag: FTagHeader, FActiveParser, FKeyForm and FKeyType must have been set
  // by SelectSlot before.
  const int length = GetWordLE(FTagHeader + 12);
  const bool text = FActiveParser->ResultType() == etString;
  bool fits = false;
  switch (FKeyForm) {
    case kfCharacter:
      fits = text;
      break;
    case kfBcd:
      fits = !text && length == kBcdKeyLength;
      break;
    case kfDouble:
      fits = !text && length == kDoubleKeyLength;
      break;
    case kfStoredBytes:
      fits = !text;
      break;
  }
  // SetupTagBehaviour gives any letter it does not know a numeric form, which could pass the tests
  // above, so the letter is checked for itself.
  if (!fits || !IsKnownKeyType(FKeyType)) {
    RaiseDamaged(platform::Format("tag %d has a key of type %s and %d bytes over %s expression",
                                  FCurrentTag, KeyTypeText(FKeyType).c_str(), length,
                                  text ? "a character" : "a non-character"));
  }
}

// Drivers without a locale of their own (the ANSI driver 0x57, DBWINUS0, and ids
// the table does not know) order by bytes: the files dBASE writes with them are in
// byte order, with upper case before lower.
uint32_t TIndexFile::CollationOf(int language_id) {
  const uint32_t locale = LanguageLocale(language_id);
  return locale == 0 ? kByteOrder : locale;
}

// A dBase 7 table names its language driver by text, the other versions by a number.
int TIndexFile::TableLanguageId() const {
  if (FTableFile.Version() == tvDBase7) return LanguageIdFromName(FTableFile.LanguageName());
  return FTableFile.LanguageId();
}

// An id of 0 means that no driver is given, and the other side then decides. Two zeros give byte
// order, table 5 with file 0 gives the collation of 5, and table 5 with file 7 is a mismatch,
// which sets no collation and is left to HandleLocaleError.
void TIndexFile::ChooseCollation() {
  const int table_id = TableLanguageId();
  const int file_id = Header()[31];
  TLocaleError error = lerNone;
  if (table_id == 0) {
    SetCollation(file_id == 0 ? kByteOrder : CollationOf(file_id));
  } else if (file_id == 0 || file_id == table_id) {
    SetCollation(CollationOf(table_id));
  } else {
    error = lerLanguageMismatch;
  }
  if (error == lerNone && FCollationLcid == kNoLocale) error = lerUnknownLocale;
  if (error != lerNone && FCollationLcid != kByteOrder && !LocaleInstalled(FCollationLcid))
    error = lerNotInstalled;
  if (error != lerNone) HandleLocaleError(error);
}

// The handler may replace the solution. Without a handler the index is skipped. Any value other
// than the two named solutions is taken as a collation, namely byte order or the id of an
// installed locale; an id that is not installed also leads to skipping. A read-only solution turns
// off key upkeep when a tag is selected.
void TIndexFile::HandleLocaleError(TLocaleError error) {
  TLocaleSolution solution = lsoSkipIndex;
  if (FLocaleErrorHandler) FLocaleErrorHandler(error, solution);
  if (solution == lsoSkipIndex) {
    FDropIndex = true;
  } else if (solution == lsoReadOnly) {
    FNoMaintenance = true;
  } else if (solution == kByteOrder || LocaleInstalled(solution)) {
    SetCollation(solution);
  } else {
    FDropIndex = true;
  }
}

// --- tags

int TIndexFile::TagCount() const {
  // The count from the file is limited to the capacity, so callers may use any index below it for
  // the slots and the table.
  if (!IsMdx()) return FTags[0].root ? 1 : 0;
  return std::min<int>(GetWordLE(Header() + 28), FTagCapacity);
}

void TIndexFile::ListTags(std::vector<std::string>& names) const {
  // The tag of an NDX file has no name, so nothing is added for it.
  if (!IsMdx()) return;
  for (int i = 0; i < TagCount(); ++i)
    names.push_back(TagNameAt(i));
}

std::string TIndexFile::TagNameAt(int slot) const {
  // The scratch view is used so that FTagView stays on the current tag. The cast only serves to
  // form the entry's address; nothing is written through it.
  FScratchTagView->Point(const_cast<TIndexFile*>(this)->TagEntry(slot));
  return FScratchTagView->GetTagName();
}

int TIndexFile::TagIndexOf(std::string_view name) const {
  if (!IsMdx()) return -1;
  const std::string wanted = platform::AnsiUpperCase(name);
  for (int i = 0; i < TagCount(); ++i)
    if (platform::AnsiUpperCase(TagNameAt(i)) == wanted) return i;
  return -1;
}

// A slot at or beyond the tag count deselects the current tag, as a negative one does.
void TIndexFile::SelectTag(int slot) {
  SelectSlot(slot < TagCount() ? slot : -1);
}

// Makes one tag current by copying its header pointer, name, parser and root page into the members
// that searching and key upkeep work on. Code that changes a tag's header, parser or root object
// must keep these members in step. Nothing is loaded or written here.
void TIndexFile::SelectSlot(int slot) {
  if (slot >= 0) {
    TTagSlot& tag = FTags[slot];
    if (IsMdx()) {
      FTagHeader = tag.header.data();
      FTagView->Point(TagEntry(slot));
      FTagName = FTagView->GetTagName();
      FTagHeaderPage = FTagView->GetHeaderPage();
    } else {
      FTagHeader = Header();
      FTagHeaderPage = 0;
      FTagName.clear();
    }
    FActiveParser = tag.parser.get();
    FRootPage = tag.root.get();
    SetupTagBehaviour();
  } else {
    FTagName.clear();
    FActiveParser = nullptr;
    FRootPage = nullptr;
  }
  FCurrentTag = slot;
  FMaintainKeys = !FNoMaintenance;
}

// An NDX file takes its one tag whatever the name. In an MDX file an unknown name leaves the
// current tag selected.
void TIndexFile::SelectTagByName(std::string_view name) {
  if (!IsMdx()) {
    SelectTag(0);
    return;
  }
  const int slot = TagIndexOf(name);
  if (slot >= 0) SelectTag(slot);
}

void TIndexFile::SetupTagBehaviour() {
  FitTagGeometry(FTagHeader);
  const uint8_t* header = FTagHeader;
  FKeyLength = std::min<int>(GetWordLE(header + 12), kMaxKeyLength);
  FMaxEntries = GetWordLE(header + 14);
  FEntryLength = GetWordLE(header + 18);
  FDescending = (header[8] & 0x08) != 0;
  FUniqueness = (header[8] & 0x20) ? 2 : (header[8] & 0x40) ? 1 : 0;
  // Some writers store the NDX key type word and the doubles big-endian (0x0100).
  FBigEndianDoubles = !IsMdx() && GetWordLE(header + 16) == 0x0100;
  if (IsMdx()) {
    FKeyType = static_cast<char>(header[9]);
  } else if (GetWordLE(header + 16) == 0) {
    FKeyType = 'C';
  } else {
    // NDX files keep dates and numbers alike as doubles; the expression tells them apart.
    const bool date = FActiveParser && FActiveParser->ResultType() == etDateTime;
    FKeyType = date ? 'D' : 'N';
  }
  switch (FKeyType) {
    case 'C':
      FKeyForm = kfCharacter;
      break;
    case '+':
      FKeyForm = kfStoredBytes;
      break;
    case 'D':
      FKeyForm = kfDouble;
      break;
    default:
      FKeyForm = IsMdx() ? kfBcd : kfDouble;
  }
}

void TIndexFile::DescribeTag(std::string_view name, TDbfIndexDef& definition) {
  // An unknown tag leaves the definition untouched. Otherwise the tag is selected for a moment,
  // because the descending and uniqueness members describe the selected tag, and the former one is
  // selected again at the end.
  if (IsMdx() && TagIndexOf(name) < 0) return;
  const int previous = FCurrentTag;
  SelectTagByName(name);
  definition.SetIndexFile(name);
  definition.SetSortField(FTagHeader ? TextAt(FTagHeader + 24, 220) : std::string());
  db::TIndexOptions options{db::ixExpression};
  if (FDescending) options.Include(db::ixDescending);
  if (FUniqueness == 1) options.Include(db::ixUnique);
  if (FUniqueness == 2) options.Include(db::ixPrimary);
  definition.SetOptions(options);
  definition.SetTemporary(true);
  SelectSlot(previous);
}

void TIndexFile::AddTag(std::string_view expression, std::string_view tag_name,
                        db::TIndexOptions options) {
  BeginNewTag(expression, tag_name, options, false);
  CommitNewTag();
}

void TIndexFile::AddDateTag(std::string_view expression, std::string_view tag_name,
                            db::TIndexOptions options) {
  BeginNewTag(expression, tag_name, options, true);
  CommitNewTag();
}

void TIndexFile::BeginNewTag(std::string_view expression, std::string_view tag_name,
                             db::TIndexOptions options, bool date_tag) {
  try {
    DefineTag(expression, tag_name, options, date_tag);
  } catch (...) {
    if (FNewTag >= 0) AbandonNewTag();
    throw;
  }
}

// The pages of the tag reach the file before the header that names it: a kill
// between the two leaves pages no tag uses, as a removed tag's are.
void TIndexFile::CommitNewTag() {
  if (FNewTag < 0) return;
  Flush();
  PutWordLE(Header() + 28, static_cast<uint16_t>(FNewTag + 1));
  FNewTag = -1;
  SetUpdateScope(false);
  TPagedFile::WriteHeader();
  Flush();
}

void TIndexFile::AbandonNewTag() {
  std::memset(TagEntry(FNewTag), 0, static_cast<size_t>(FTagEntrySize));
  FTags[FNewTag].header_dirty = false;
  if (FCurrentTag == FNewTag) SelectSlot(-1);
  FNewTag = -1;
  TPagedFile::WriteHeader();
}

// A date tag takes a date expression and nothing else. An ordinary tag takes texts and the three
// number types, so a date expression given to AddTag is refused, and so is a boolean one.
char TIndexFile::KeyTypeForResult(TExprType type, bool date_tag) const {
  if (date_tag) {
    if (type == etDateTime) return 'D';
  } else if (type == etString) {
    return 'C';
  } else if (type == etInteger || type == etLargeInt || type == etFloat) {
    return 'N';
  }
  throw EDbfError(MsgInvalidIndexType);
}

void TIndexFile::DefineTag(std::string_view expression, std::string_view tag_name,
                           db::TIndexOptions options, bool date_tag) {
  FTableFile.CheckExclusiveAccess();
  char key_type;
  int key_length;
  {
    TDbfParser parser(&FTableFile);
    parser.ParseExpression(expression);
    key_type = KeyTypeForResult(parser.ResultType(), date_tag);
    key_length = key_type == 'C'              ? parser.ResultLen()
                 : key_type == 'N' && IsMdx() ? kBcdKeyLength
                                              : kDoubleKeyLength;
  }
  if (IsMdx()) AddMdxTagEntry(tag_name, options, key_type);
  try {
    ResetTag();
  } catch (...) {
    // No page for the root (a full disk): the tag goes again rather than stay
    // in the table without a tree.
    if (IsMdx()) RemoveTag(tag_name);
    throw;
  }
  FActiveParser->ParseExpression(expression);
  FMaintainKeys = !FNoMaintenance;
  WriteTagFields(expression, options, key_type, key_length);
  WriteHeader();
  SetupTagBehaviour();
  FKeyScratch[static_cast<size_t>(FKeyLength)] = 0;
}

void TIndexFile::AddMdxTagEntry(std::string_view tag_name, db::TIndexOptions options,
                                char key_type) {
  Check(FNewTag < 0, "beginning a tag while another is begun");
  const int slot_index = TagCount();
  if (slot_index >= FTagCapacity) throw EDbfError(MsgTooManyIndexes);
  TTagSlot& slot = FTags[slot_index];
  if (slot.root) {
    Check(slot.root->FLocks == 0, "destroying a page object that holds a lock");
    slot.root->FreeChildChain();
  } else {
    slot.root = NewPage();
  }
  if (!slot.parser) slot.parser = NewParser();
  std::fill(slot.header.begin(), slot.header.end(), uint8_t{0});
  FTagHeader = slot.header.data();
  FActiveParser = slot.parser.get();
  FRootPage = slot.root.get();
  FTagView->Point(TagEntry(slot_index));
  FTagView->SetTagName(platform::AnsiUpperCase(tag_name));
  FTagView->SetKeyOrigin(options.Contains(db::ixExpression) ? 0x00 : 0x10);
  FTagView->SetAuxByte1(0);
  FTagView->SetAuxByte2(0);
  FTagView->SetAuxByte3(0);
  FTagView->SetAuxByte4(2);
  FTagView->SetKeyTypeLetter(key_type);
  TPagedFile::WriteHeader();
  FCurrentTag = slot_index;
  FTagName = std::string(tag_name);
  try {
    FTagHeaderPage = AllocPage();
  } catch (...) {
    std::memset(TagEntry(slot_index), 0, static_cast<size_t>(FTagEntrySize));
    SelectSlot(-1);
    throw;
  }
  FTagView->SetHeaderPage(FTagHeaderPage);
  // The tag count waits for CommitNewTag.
  FNewTag = slot_index;
  TPagedFile::WriteHeader();
}

void TIndexFile::WriteTagFields(std::string_view expression, db::TIndexOptions options,
                                char key_type, int key_length) {
  uint8_t* header = FTagHeader;
  const bool primary = options.Contains(db::ixPrimary);
  const bool unique = options.Contains(db::ixUnique);
  // A descending primary key over a text gives 0x08 + 0x10 + 0x60 = 0x78. SetupTagBehaviour reads
  // the order and the uniqueness back from these bits.
  uint8_t flags = 0;
  if (options.Contains(db::ixDescending)) flags |= 0x08;
  if (key_type == 'C') flags |= 0x10;
  if (primary)
    flags |= 0x60;
  else if (unique)
    flags |= 0x40;
  header[8] = flags;
  header[9] = static_cast<uint8_t>(key_type);
  PutWordLE(header + 10, IsMdx() ? 0 : 0x5800);
  // With an MDX key of 21 bytes, 21 + 4 = 25 is rounded up to 28, and 1016 / 28 gives 36 entries
  // per page.
  const int entry_length = RoundUpTo4(key_length + FEntryPointerSize);
  PutWordLE(header + 12, static_cast<uint16_t>(key_length));
  PutWordLE(header + 14, static_cast<uint16_t>((RecordSize() - FPageHeaderLen) / entry_length));
  // In an NDX file this word tells numeric and date keys (1) from text keys (0), and
  // SetupTagBehaviour reads it back so.
  PutWordLE(header + 16, (!IsMdx() && key_type != 'C') ? 1 : 0);
  PutWordLE(header + 18, static_cast<uint16_t>(entry_length));
  PutWordLE(header + 20, 2);
  header[22] = 0;
  header[23] = primary ? 0x21 : (unique ? 1 : 0);
  std::memset(header + 24, 0, 220);
  // At most 219 bytes are copied into the cleared field of 220, so a zero byte ends the text; a
  // longer expression is cut.
  std::memcpy(header + 24, expression.data(), std::min<size_t>(expression.size(), 219));
  header[244] = 0;
  header[245] = 0;
  header[246] = 1;
  std::memset(header + 248, 0, 8);
}

void TIndexFile::RemoveTag(std::string_view name) {
  FTableFile.CheckExclusiveAccess();
  if (!IsMdx()) {
    UnloadIndexFile();
    RemoveFile();
    return;
  }
  if (FNewTag >= 0 &&
      platform::AnsiUpperCase(TagNameAt(FNewTag)) == platform::AnsiUpperCase(name)) {
    AbandonNewTag();
    return;
  }
  const int removed = TagIndexOf(name);
  if (removed >= 0) RemoveTagAt(removed);
}

void TIndexFile::DropUnreadableTags() {
  FTableFile.CheckExclusiveAccess();
  // From the last, so that the slots still to go keep their numbers.
  for (auto tag = FUnreadableTags.rbegin(); tag != FUnreadableTags.rend(); ++tag)
    RemoveTagAt(tag->slot);
  FUnreadableTags.clear();
}

void TIndexFile::RemoveTagAt(int removed) {
  const int count = TagCount();
  if (removed < count - 1)
    std::memmove(TagEntry(removed), TagEntry(removed + 1),
                 static_cast<size_t>((count - 1 - removed) * FTagEntrySize));
  std::memset(TagEntry(count - 1), 0, static_cast<size_t>(FTagEntrySize));
  std::rotate(FTags.begin() + removed, FTags.begin() + removed + 1, FTags.begin() + count);
  for (int i = removed; i < count - 1; ++i)
    FTags[i].header_dirty = true;
  FTags[count - 1].header_dirty = false;
  PutWordLE(Header() + 28, static_cast<uint16_t>(count - 1));
  TPagedFile::WriteHeader();
  // The current tag stays the same tag: its slot moved down, or it is gone.
  if (FCurrentTag == removed)
    SelectSlot(-1);
  else if (FCurrentTag > removed)
    SelectSlot(FCurrentTag - 1);
}

void TIndexFile::SetUpdateScope(bool single) {
  // With at most one tag the scope is single whatever the caller asks, which spares
  // ForEachMaintainedTag the switching between tags.
  FSingleTagUpdate = (!IsMdx() || TagCount() <= 1) ? true : single;
}

// --- pages and headers

uint32_t TIndexFile::AllocPage() {
  const bool lock_here = !FHeaderLockHeld;
  if (lock_here) {
    WaitForPageLock(0);
    if (SharedAccess()) ReadHeader();
  }
  ScopeExit release([&] {
    if (lock_here) ReleasePageLock(0);
  });
  uint8_t* counter = IsMdx() ? Header() + 32 : FTagHeader + 4;
  uint32_t page = GetInt32LE(counter);
  if (page < static_cast<uint32_t>(FirstPageNumber()) || page > INT32_MAX - 2)
    RaiseDamaged(platform::Format("next free page %u", page));
  CheckNextFreePageInFile(page);
  // MDX pages past the counter are left from an open killed before it wrote its
  // header (an exclusive one writes pages back early): a tree in the file may name
  // them. Emptied files (and NDX files, whose counter restarts when refilled) reuse
  // their pages from the first on.
  if (IsMdx() && !FClearing) page = std::max(page, static_cast<uint32_t>(RecordCount()));
  ExtendToHold(static_cast<int>(page));
  if (IsMdx()) {
    PutInt32LE(counter, page + 2);
    TPagedFile::WriteHeader();
  }
  if (FCurrentTag >= 0) {
    PutInt32LE(FTagHeader + 4, GetInt32LE(FTagHeader + 4) + PagesPerIndexPage());
    WriteHeader();
  }
  return page;
}

// The file holds every page its header counts (a new file may not hold its header
// yet): a next free page past the end would grow the file by the gap.
void TIndexFile::CheckNextFreePageInFile(uint32_t next_free) {
  const int pages = RecordCount();  // in shared access, a question to the system
  if (next_free > static_cast<uint32_t>(FirstPageNumber()) && int64_t{next_free} > pages)
    RaiseDamaged(platform::Format("next free page %u lies beyond the end of the file (%d pages)",
                                  next_free, pages));
}

// A page is in the file before the header counts it and a tree names it: a disk
// that is full refuses the page here, before anything refers to it, and not at the
// next flush, when the headers and the pages that name it would reach the file
// without it. Raises EDbfWriteError, the page uncounted and the file cut back to
// the pages counted.
void TIndexFile::ExtendToHold(int page) {
  const int span = std::max(1, PagesPerIndexPage());
  if (int64_t{page} + span <= RecordCount()) return;
  const bool failed_before = WriteFailed();
  ResetWriteFailed();
  FPageCache.Forget(page, span);
  const std::vector<uint8_t> empty(static_cast<size_t>(RecordSize()), 0);
  TPagedFile::WriteRecord(page, empty.data());
  const bool failed = WriteFailed();
  if (failed_before || failed) SetWriteFailed();
  if (!failed) return;
  SetRecordCount(page);
  throw EDbfWriteError(MsgWriteFailed);
}

void TIndexFile::GrowRoot(TIndexPage& old_root) {
  std::unique_ptr<TIndexPage> root = NewPage();
  root->TakeNewPage();
  root->AcquireLock();
  LockTagHeader();
  root->SetEntryCount(0);
  root->MoveToEntry(0);
  root->PrepareInsertSlot();
  TTagSlot& slot = FTags[FCurrentTag];
  root->FChildPage = std::move(slot.root);
  root->FLastIndex = 0;
  root->StoreAtCurrent(0, old_root.KeyAt(0), static_cast<uint32_t>(old_root.FNumber));
  old_root.AttachParent(root.get());
  slot.root = std::move(root);
  FRootPage = slot.root.get();
}

// The page of a keyless root is left behind, as former roots are.
void TIndexFile::DropKeylessRoot() {
  // An inner root without keys still leads to one child, which becomes the root. The loop goes on
  // because that child can be a keyless inner page too.
  while (FRootPage && FRootPage->HasChild() && FRootPage->EntryCount() == 0) {
    FRootPage->FCurrentIndex = -1;
    FRootPage->MoveToEntry(0);
    // The child is taken out first, because the assignment to the slot further down destroys the
    // old root together with what it still owns.
    std::unique_ptr<TIndexPage> child = std::move(FRootPage->FChildPage);
    child->AttachParent(nullptr);
    LockTagHeader();
    ScopeExit release([&] { ReleaseHeaderLock(); });
    StoreRootNumber(static_cast<uint32_t>(child->FNumber));
    FTags[FCurrentTag].root = std::move(child);
    FRootPage = FTags[FCurrentTag].root.get();
  }
}

void TIndexFile::LockTagHeader() {
  // For an NDX file the tag header is page 0, which a shared update already holds.
  // FLockedHeaderPage then stays at -1, so ReleaseHeaderLock does not give up the lock that
  // belongs to the update.
  if (FTagHeaderPage == 0 && FHeaderLockHeld) return;
  WaitForPageLock(static_cast<int>(FTagHeaderPage));
  FLockedHeaderPage = static_cast<int>(FTagHeaderPage);
}

// Written at once: a reader in another process finds the root through it.
void TIndexFile::StoreRootNumber(uint32_t page) {
  PutInt32LE(FTagHeader, page);
  WriteRecord(static_cast<int>(FTagHeaderPage), FTagHeader);
  // The whole tag header has just been written, with any other change that was waiting in it.
  FTags[FCurrentTag].header_dirty = false;
}

void TIndexFile::ReleaseHeaderLock() {
  // Without a header lock taken by LockTagHeader this does nothing, so it may be called at any
  // time.
  if (FLockedHeaderPage < 0) return;
  ReleasePageLock(FLockedHeaderPage);
  FLockedHeaderPage = -1;
}

// Gives the current tag an empty tree with a new root page. FHeaderLockHeld is set along with the
// lock so that the allocation inside does not lock page 0 a second time.
void TIndexFile::ResetTag() {
  Flush();
  const bool lock_here = !FHeaderLockHeld;
  if (lock_here) {
    WaitForPageLock(0);
    FHeaderLockHeld = true;
  }
  ScopeExit release([&] {
    if (!lock_here) return;
    ReleasePageLock(0);
    FHeaderLockHeld = false;
  });
  // In an NDX file this word is the page counter, so pages are handed out from the first one
  // again. In an MDX file new pages still come from the counter in the file header, which
  // ClearMdxHeader resets.
  PutInt32LE(FTagHeader + 4, static_cast<uint32_t>(FirstPageNumber()));
  FRootPage->ResetObject();
  FRootPage->TakeNewPage();
  PutInt32LE(FTagHeader, static_cast<uint32_t>(FRootPage->FNumber));
  WriteHeader();
  // The empty root is written at once, so that the root number in the header leads to a page the
  // file holds.
  FRootPage->MarkDirty();
  FRootPage->SavePage();
}

void TIndexFile::ClearAll() {
  Flush();
  FClearing = true;
  ScopeExit cleared([&] { FClearing = false; });
  // The file is cut back below: pages kept from before must not stand for pages
  // that the file then holds again as zero bytes.
  FPageCache.Clear();
  if (!IsMdx()) {
    ResetTag();
    SetRecordCount(static_cast<int>(GetInt32LE(FTagHeader + 4)));
    return;
  }
  ClearMdxHeader();
  const int previous = FCurrentTag;
  for (int i = 0; i < TagCount(); ++i) {
    SelectSlot(i);
    FTagHeaderPage = AllocPage();
    FTagView->SetHeaderPage(FTagHeaderPage);
    WriteTagHeader(i);
  }
  SelectSlot(previous);
  TPagedFile::WriteHeader();
  ResetAllTrees();
  SetRecordCount(static_cast<int>(GetInt32LE(Header() + 32)));
}

// Fills the file header afresh but leaves the tag count at byte 28 and the tag table as they are,
// which is why ClearAll can go through the existing tags afterwards. Byte 26 and byte 31 are read
// back by OpenMdxGeometry and ChooseCollation.
void TIndexFile::ClearMdxHeader() {
  uint8_t* header = Header();
  const platform::SystemTime now = platform::GetLocalTime();
  const auto write_date = [&](uint8_t* date) {
    // The year is stored as one byte counted from 1900: 2025 becomes 125.
    date[0] = static_cast<uint8_t>((now.year - 1900) & 0xFF);
    date[1] = static_cast<uint8_t>(now.month);
    date[2] = static_cast<uint8_t>(now.day);
  };
  header[0] = FFileVariant == tvDBase7 ? 3 : 2;
  write_date(header + 1);
  const std::string base = ChangeFileExt(ExtractFileName(FileName()), "");
  std::memset(header + 4, 0, 15);
  // A name of 15 bytes or more fills the field without a zero byte.
  std::memcpy(header + 4, base.data(), std::min<size_t>(base.size(), 15));
  PutWordLE(header + 20, 2);
  PutWordLE(header + 22, 1024);
  header[24] = 1;
  header[25] = 48;
  header[26] = static_cast<uint8_t>(FTagEntrySize);
  header[30] = 0;
  const int language = TableLanguageId();
  header[31] = static_cast<uint8_t>(language);
  SetCollation(language != 0 ? CollationOf(language) : kByteOrder);
  PutInt32LE(header + 32, static_cast<uint32_t>(FirstPageNumber()));
  write_date(header + 44);
  header[529] = 1;
}

void TIndexFile::ResetAllTrees() {
  const int previous = FCurrentTag;
  for (int i = 0; i < TagCount(); ++i) {
    SelectSlot(i);
    ResetTag();
  }
  SelectSlot(previous);
}

// For an MDX file this means the header of the current tag, not the file header, which
// TPagedFile::WriteHeader writes. Shared access writes it at once for the other processes;
// exclusive access leaves it to Flush.
void TIndexFile::WriteHeader() {
  if (!IsMdx()) {
    TPagedFile::WriteHeader();
    return;
  }
  if (FCurrentTag < 0) return;
  if (SharedAccess())
    WriteTagHeader(FCurrentTag);
  else
    FTags[FCurrentTag].header_dirty = true;
}

void TIndexFile::WriteTagHeader(int slot) {
  if (slot < 0 || slot >= FTagCapacity) return;
  FScratchTagView->Point(TagEntry(slot));
  const uint32_t page = FScratchTagView->GetHeaderPage();
  // A tag without a header page yet has a number below the first page, and writing there would
  // overwrite the file header.
  if (page >= static_cast<uint32_t>(FirstPageNumber()))
    WriteRecord(static_cast<int>(page), FTags[slot].header.data());
  FTags[slot].header_dirty = false;
}

void TIndexFile::Flush() {
  if (!Active()) return;
  // The order matters: tag headers and page objects are written through WriteRecord, which in
  // exclusive access only puts them in the cache. WriteBackPages therefore has to follow them.
  if (IsMdx()) {
    for (int i = 0; i < FTagCapacity; ++i)
      if (FTags[i].header_dirty) WriteTagHeader(i);
  }
  for (TTagSlot& slot : FTags)
    if (slot.root) slot.root->SaveChain();
  WriteBackPages();
  FlushHeader();
}

// --- key upkeep

template <typename Body>
void TIndexFile::ForEachMaintainedTag(Body body) {
  // In a single-tag update with a tag selected, the body runs on that tag alone. Otherwise it runs
  // on each tag in turn, and the former selection comes back even when the body throws, as a key
  // violation does.
  if (FSingleTagUpdate && FCurrentTag >= 0) {
    body();
    return;
  }
  const int previous = FCurrentTag;
  ScopeExit restore([&] { SelectSlot(previous); });
  for (int i = 0; i < TagCount(); ++i) {
    SelectSlot(i);
    body();
  }
}

void TIndexFile::AddRecordKeys(int rec_no, const char* record) {
  // The lock covers all tags of the record, so another process cannot come in between two of them.
  TSharedUpdate update(*this);
  FSearchRecNo = rec_no;
  ForEachMaintainedTag([&] { AddKeyForRecord(record); });
  // StoreKey clears the bounds for its search, so the key range is applied again once all tags are
  // done.
  ApplyKeyRange(true);
}

void TIndexFile::AddKeyForRecord(const char* record) {
  // A record that starts with the deletion mark gets no key in a distinct tag, while other tags
  // keep the keys of deleted records. When a record is recalled, FDistinctOnly is set and the mark
  // is not looked at.
  if (FUniqueness == 2 && record[0] == '*' && !FDistinctOnly) return;
  if (!FMaintainKeys || FKeyLength == 0) return;
  FSearchKey = BuildKey(record);
  StoreKey();
}

void TIndexFile::RemoveRecordKeys(int rec_no, const char* record) {
  TSharedUpdate update(*this);
  FSearchRecNo = rec_no;
  ForEachMaintainedTag([&] { DropKeyForRecord(record); });
  ApplyKeyRange(true);
}

void TIndexFile::DropKeyForRecord(const char* record) {
  if (!FMaintainKeys || FKeyLength == 0) return;
  FSearchKey = BuildKey(record);
  DropKey();
}

void TIndexFile::RemoveDeletedRecordKeys(int rec_no, const char* record) {
  // With FDistinctOnly set, DropKey and StoreKey skip the tags that are not distinct. So deleting
  // a record frees its key for others in the distinct tags alone, and AddRecalledRecordKeys puts
  // it back there.
  FDistinctOnly = true;
  ScopeExit reset([&] { FDistinctOnly = false; });
  RemoveRecordKeys(rec_no, record);
}

void TIndexFile::AddRecalledRecordKeys(int rec_no, const char* record) {
  FDistinctOnly = true;
  ScopeExit reset([&] { FDistinctOnly = false; });
  AddRecordKeys(rec_no, record);
}

void TIndexFile::ChangeRecordKeys(int rec_no, const char* old_record, const char* new_record) {
  TSharedUpdate update(*this);
  FSearchRecNo = rec_no;
  // Every distinct tag is asked first, so that a violation leaves all tags as they
  // were for the unchanged record.
  ForEachMaintainedTag([&] { CheckChangeViolation(rec_no, old_record, new_record); });
  // When no key changed, no tree was touched and the key range need not be applied again.
  bool moved = false;
  ForEachMaintainedTag([&] { moved |= ReplaceKeyForRecord(old_record, new_record); });
  if (moved) ApplyKeyRange(true);
}

// The new key goes to FKeyNew; the old one is returned, or nullptr when both are equal.
const uint8_t* TIndexFile::BuildChangedKeys(const char* old_record, const char* new_record) {
  // The new key is copied away before the old one is built, since both come from BuildKey. The
  // returned old key has to be used before the next BuildKey.
  std::memcpy(FKeyNew.data(), BuildKey(new_record), static_cast<size_t>(FKeyLength));
  const uint8_t* old_key = BuildKey(old_record);
  return CompareTwoKeys(FKeyNew.data(), old_key) != 0 ? old_key : nullptr;
}

void TIndexFile::CheckChangeViolation(int rec_no, const char* old_record, const char* new_record) {
  if (!FMaintainKeys || FKeyLength == 0 || FUniqueness != 2) return;
  // With an unchanged key the entry found would be the record's own or an equal one that was
  // already there, so there is nothing to check.
  if (!BuildChangedKeys(old_record, new_record)) return;
  SearchWith(FKeyNew.data());
  const int result = DescendToLeaf(false);
  // An equal key that belongs to this same record is no violation.
  if (result == 0 && LeafPage()->BoundedRecNo() != rec_no) {
    RecordViolation();
    RaiseKeyViolation();
  }
}

bool TIndexFile::ReplaceKeyForRecord(const char* old_record, const char* new_record) {
  if (!FMaintainKeys || FKeyLength == 0) return false;
  const uint8_t* old_key = BuildChangedKeys(old_record, new_record);
  if (!old_key) return false;
  // The old entry goes first. The new key waits in FKeyNew, which DropKey does not change.
  FSearchKey = old_key;
  DropKey();
  FSearchKey = FKeyNew.data();
  StoreKey();
  return true;
}

void TIndexFile::SearchWith(const uint8_t* key) {
  // Character keys are searched in translated form from FTranslated. Other keys are not copied, so
  // the caller's buffer has to stay unchanged during the search.
  if (FKeyForm == kfCharacter) {
    TranslateKey(key, FTranslated.data());
    FSearchKey = FTranslated.data();
  } else {
    FSearchKey = key;
  }
}

void TIndexFile::StoreKey() {
  if (FDistinctOnly && FUniqueness != 2) return;
  // SearchWith may turn FSearchKey to the translated copy. The key as built is kept aside, because
  // that form is what goes into the leaf below.
  std::memcpy(FKeyAside.data(), FSearchKey, static_cast<size_t>(FKeyLength));
  SearchWith(FKeyAside.data());
  ClearBounds();
  const int result = DescendToLeaf(true);
  // An equal key is stored again when the tag allows duplicates (0), raises an error in a distinct
  // tag (2), and is passed over without an error at 1, where the first record keeps the entry.
  if (result != 0 || FUniqueness == 0) {
    FSearchKey = FKeyAside.data();
    TIndexPage* leaf = LeafPage();
    leaf->PrepareInsertSlot();
    leaf->InsertAtCurrent(static_cast<uint32_t>(FSearchRecNo), FSearchKey, 0);
  } else if (FUniqueness == 2) {
    FDistinctOnly = false;
    RecordViolation();
    RaiseKeyViolation();
  }
}

// Finds the record's own entry by key and record number, so that an equal key of
// another record (in a unique tag, say) is never taken for it.
void TIndexFile::DropKey() {
  if (FDistinctOnly && FUniqueness != 2) return;
  ClearBounds();
  TIndexPage* leaf = LeafPage();
  // In exclusive access the leaf often stands on the record's entry already, and the search is
  // spared. In shared access that position may be out of date, so the search is made in any case.
  bool found = !SharedAccess() && leaf->BoundedRecNo() == FSearchRecNo;
  if (!found) {
    SearchWith(FSearchKey);
    found = Descend(FSearchRecNo, false) == 0;
    leaf = LeafPage();
  }
  // A record without an entry in this tag is no error, for example one whose equal key StoreKey
  // passed over.
  if (!found) return;
  leaf->DeleteCurrent();
  // The deletion can leave the root without keys.
  DropKeylessRoot();
}

bool TIndexFile::HasKeyViolation(const char* record) {
  FViolation.pending = false;
  // No record has this number, so an equal key counts as a violation whichever record it belongs
  // to.
  FSearchRecNo = -2;
  const int previous = FCurrentTag;
  ScopeExit restore([&] { SelectSlot(previous); });
  for (int i = 0; i < TagCount(); ++i) {
    SelectSlot(i);
    if (FUniqueness != 2 || FKeyLength == 0) continue;
    SearchWith(BuildKey(record));
    if (DescendToLeaf(false) == 0) {
      // The details are recorded while the violating tag is still selected, because the name comes
      // from FTagName. They stay pending, so that RaiseKeyViolation can report them later. Further
      // tags are not looked at.
      RecordViolation();
      return true;
    }
  }
  return false;
}

void TIndexFile::RecordViolation() {
  FViolation.pending = true;
  FViolation.index_name = IsMdx() ? FTagName : FileName();
  FViolation.rec_no = LeafPage() ? LeafPage()->BoundedRecNo() : -1;
  // The text ends at the first zero byte and loses its trailing spaces. For a key of nothing but
  // spaces the search finds no position, adding 1 to that gives 0, and the text becomes empty.
  const int length = FindByte(FSearchKey, 0, FKeyLength);
  std::string key(reinterpret_cast<const char*>(FSearchKey), length < 0 ? FKeyLength : length);
  key.erase(key.find_last_not_of(' ') + 1);
  FViolation.key_text = std::move(key);
}

void TIndexFile::RaiseKeyViolation() {
  // A violation found earlier by HasKeyViolation is reported as it was recorded. The flag is
  // cleared before the throw, so the next error does not repeat old details.
  if (!FViolation.pending) RecordViolation();
  FViolation.pending = false;
  throw EDbfError(platform::Format(MsgKeyViolation, FViolation.index_name.c_str(),
                                   FViolation.rec_no, FViolation.key_text.c_str()));
}

}  // namespace dbf
