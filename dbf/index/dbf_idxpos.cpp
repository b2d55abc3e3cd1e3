// The tree of an index file's current tag and its positioning for the index
// cursor: the descent from the root to a leaf, stepping, logical positions, key
// searches and key ranges. In shared access each positioning holds page 0 shared
// (TSharedRead), so it never walks a tree another process is still writing.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "dbf/index/dbf_idxfile.h"  // the members defined here
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_dbffile.h"

namespace dbf {
namespace {

using idx::Check;

}  // namespace

// --- the tree of the current tag

TIndexPage* TIndexFile::LeafPage() const {
  return FRootPage ? FRootPage->LeafOfChain() : nullptr;
}

// Drops the range on each level of the current chain. ApplyKeyRange calls it before searching, so
// that the old range does not confine the search for the new one.
void TIndexFile::ClearBounds() {
  for (TIndexPage* page = FRootPage; page; page = page->ChildPage()) {
    page->SetRangeLowPage(0);
    page->SetRangeHighPage(0);
  }
}

int TIndexFile::DescendToLeaf(bool insertion) {
  // A unique index looks for the key alone, whatever record is wanted; an insertion into any other
  // index goes behind the equal keys already there. Without either, FSearchRecNo is itself the
  // mode: LocateKey may put -2 there, or a record number that picks one entry among equal keys.
  const int mode = FUniqueness != 0 ? -2 : (insertion ? -3 : FSearchRecNo);
  return Descend(mode, insertion);
}

// Returns the last page's search result: 0 for an equal key, below 0 when the entry reached is
// greater, above 0 when nothing suitable was reached, as in a tree without a root. In the loop,
// next is 2 to go on in the child, 1 to search the leaf just moved to, and 0 to stop.
int TIndexFile::Descend(int mode, bool insertion) {
  if (!FRootPage) return 1;
  if (SharedAccess()) ReloadRoot();
  TIndexPage* page = FRootPage;
  int result = 0;
  int next;
  do {
    next = 0;
    result = page->SearchPage(mode);
    if (page->HasChild()) {
      next = 2;
    } else if (result > 0 && mode > 0) {
      // The equal keys may go on in the next leaf.
      TIndexPage* ancestor = page->ParentPage();
      // Climbs past the levels that stand on their last entry; the first one with an entry left
      // leads to the neighbouring leaf. With none left, the whole tree has been tried and the
      // positive result stands.
      while (ancestor && ancestor->FCurrentIndex >= ancestor->FLastIndex)
        ancestor = ancestor->ParentPage();
      if (ancestor) {
        ancestor->MoveToEntry(ancestor->FCurrentIndex + 1);
        page = ancestor->ChildPage();
        page->DescendFirst();
        next = page->HasChild() ? 2 : 1;
      }
    }
    // Splitting on the way down leaves room in the parent before a child needs to add an entry to
    // it. An inner page counts one entry less of room: with FMaxEntries 10 and 9 entries it is
    // split here, while a leaf with 9 still takes one more.
    if (insertion && next != 1) {
      const int free =
          FMaxEntries - static_cast<int>(page->EntryCount()) - (page->HasChild() ? 1 : 0);
      if (free <= 0) page->SplitPage();
    }
    if (next == 2) page = page->ChildPage();
  } while (next != 0);
  return result;
}

void TIndexFile::AcquireExclusive() {
  // Taken before the lock changes the answer. Only a real change from shared to exclusive needs
  // the header and root read again, since another process may have written them before the lock
  // was obtained.
  const bool was_shared = SharedAccess();
  TPagedFile::AcquireExclusive();
  if (!was_shared || SharedAccess() || !Active()) return;
  ReadHeader();
  ReloadRoot();
}

void TIndexFile::ReloadRoot() {
  if (!FRootPage) return;
  if (IsMdx()) {
    // The first tag's header may already have come in with the file header. Those bytes serve
    // once; clearing the flag makes the next reload read the file.
    if (FFirstTagRead && FTagHeaderPage == static_cast<uint32_t>(FirstPageNumber())) {
      std::memcpy(FTagHeader, FFirstTagBytes.data() + HeaderSize(),
                  static_cast<size_t>(RecordSize()));
      FFirstTagRead = false;
    } else if (FTagHeaderPage >= static_cast<uint32_t>(FirstPageNumber())) {
      ReadRecord(static_cast<int>(FTagHeaderPage), FTagHeader);
    }
  } else {
    ReadHeader();
  }
  CheckTagHeaderReadAgain();
  const uint32_t root = GetInt32LE(FTagHeader);
  // Another writer's root may stand at another depth: the levels below are found again.
  if (static_cast<int64_t>(root) != FRootPage->FNumber) FRootPage->FreeChildChain();
  FRootPage->LoadPage(root);
}

// --- positioning

int TIndexFile::CurrentRecNo() {
  const TIndexPage* leaf = LeafPage();
  return leaf ? leaf->BoundedRecNo() : -1;
}

void TIndexFile::BeforeFirstEntry() {
  if (!FRootPage) return;
  FRootPage->DescendFirst();
  TIndexPage* leaf = LeafPage();
  leaf->MoveToEntry(leaf->FCurrentIndex - 1);
}

void TIndexFile::AfterLastEntry() {
  if (!FRootPage) return;
  FRootPage->DescendLast();
  TIndexPage* leaf = LeafPage();
  leaf->MoveToEntry(leaf->FCurrentIndex + 2);
}

// Steps until the record number differs, so several adjacent entries of one record count as one:
// from the first of 7, 7, 9 it goes to 9. False means the tree or range ended first.
bool TIndexFile::NextRecordEntry() {
  TIndexPage* leaf = LeafPage();
  if (!leaf) return false;
  const int rec_no = leaf->BoundedRecNo();
  bool moved;
  do {
    moved = leaf->StepNext();
  } while (moved && leaf->BoundedRecNo() == rec_no);
  return moved;
}

bool TIndexFile::PriorRecordEntry() {
  TIndexPage* leaf = LeafPage();
  if (!leaf) return false;
  const int rec_no = leaf->BoundedRecNo();
  bool moved;
  do {
    moved = leaf->StepPrior();
  } while (moved && leaf->BoundedRecNo() == rec_no);
  return moved;
}

void TIndexFile::RefreshShared(bool keep_position) {
  TSharedRead read(*this);
  // In an exclusive open nobody else can change the tree, so what the page objects hold is
  // current.
  if (!SharedAccess() || !FRootPage) return;
  if (keep_position) {
    ResyncPosition();
  } else {
    ReloadRoot();
    // The bounds are page numbers and entry indexes of the tree as it was, so they are searched
    // for again after the reload.
    ApplyKeyRange(false);
  }
}

// Whether the tag header and every page of the current chain are in the file as
// the page objects hold them, so that the position needs no search.
bool TIndexFile::ChainUnchanged() {
  std::vector<uint8_t> bytes(static_cast<size_t>(RecordSize()));
  const int header_page = IsMdx() ? static_cast<int>(FTagHeaderPage) : 0;
  // The root's page number is in the first four bytes; a shorter read or another root means the
  // chain can't be relied on.
  if (ReadRecord(header_page, bytes.data()) < 4 ||
      static_cast<int64_t>(GetInt32LE(bytes.data())) != FRootPage->FNumber)
    return false;
  for (const TIndexPage* page = FRootPage; page; page = page->ChildPage()) {
    if (ReadRecord(page->FNumber, bytes.data()) != RecordSize() ||
        std::memcmp(bytes.data(), page->PageBytes(), bytes.size()) != 0)
      return false;
  }
  return true;
}

// An unchanged tree keeps the position as it stands: stepping then follows the
// pages, and a walk ends even in a file whose order is not the engine's.
void TIndexFile::ResyncPosition() {
  TSharedRead read(*this);
  TIndexPage* leaf = LeafPage();
  if (!leaf || ChainUnchanged()) return;
  // The state, key and record number are all taken before ApplyKeyRange, whose searches move the
  // current entry and load other pages into the same objects.
  const bool before = leaf->IsBeforeFirst();
  const bool after = leaf->IsAfterLast();
  int rec_no = 0;
  if (!before && !after) {
    if (FKeyForm == kfCharacter)
      TranslateKey(leaf->CurrentEntryKey(), FKeyScratch.data());
    else
      std::memcpy(FKeyScratch.data(), leaf->CurrentEntryKey(), static_cast<size_t>(FKeyLength));
    rec_no = static_cast<int>(leaf->CurrentEntryRecNo());
  }
  ApplyKeyRange(false);
  if (before || after) {
    // The tree may have changed under a position that holds no entry.
    ReloadRoot();
    if (before)
      BeforeFirstEntry();
    else
      AfterLastEntry();
    return;
  }
  // When the old key no longer leads to this record, GotoRecord builds the key from the record as
  // it now is in the table.
  if (LocateKey(rec_no, FKeyScratch.data()) != 0) GotoRecord(rec_no);
}

void TIndexFile::GoBeforeFirst() {
  TSharedRead read(*this);
  RefreshShared(false);
  BeforeFirstEntry();
}

void TIndexFile::GoAfterLast() {
  TSharedRead read(*this);
  RefreshShared(false);
  AfterLastEntry();
}

bool TIndexFile::GoNext() {
  // Held across both calls, so that no writer can change the tree between the refresh and the
  // step.
  TSharedRead read(*this);
  RefreshShared(true);
  return NextRecordEntry();
}

bool TIndexFile::GoPrior() {
  TSharedRead read(*this);
  RefreshShared(true);
  return PriorRecordEntry();
}

void TIndexFile::GotoRecord(int rec_no) {
  if (!FRootPage) return;
  TSharedRead read(*this);
  if (rec_no == 0) {
    RefreshShared(false);
    BeforeFirstEntry();
    return;
  }
  if (CurrentRecNo() == rec_no) return;
  // A record missing from the table leaves the position where it was.
  if (!FTableFile.RecordExists(rec_no)) return;
  // Read into a buffer of our own: the table's PrevBuffer may hold a record in edit.
  FRecordScratch.assign(static_cast<size_t>(std::max(FTableFile.RecordSize(), 1)), ' ');
  FTableFile.ReadRecord(rec_no, FRecordScratch.data());
  SearchWith(BuildKey(FRecordScratch.data()));
  FSearchRecNo = rec_no;
  // The result is dropped: for a record without an entry in this tag, the position stays where the
  // search ended.
  DescendToLeaf(false);
}

int TIndexFile::LogicalPosition() {
  TIndexPage* leaf = LeafPage();
  if (!leaf || leaf->IsBeforeFirst()) return 0;
  if (leaf->IsAfterLast()) return INT_MAX;
  // Positions count from 1, and each level adds its index times its span: index 2 at span 50 above
  // index 4 at span 1 gives 1 + 100 + 4 = 105. The sum is 64-bit so that it can be clamped instead
  // of overflowing.
  int64_t position = 1;
  for (const TIndexPage* page = FRootPage; page; page = page->ChildPage())
    position += static_cast<int64_t>(page->FCurrentIndex) * page->FSpan;
  return static_cast<int>(std::clamp<int64_t>(position, 0, INT_MAX));
}

int TIndexFile::LogicalCount() {
  if (!FRootPage) return 0;
  const int64_t count = static_cast<int64_t>(FRootPage->FSpan) * (FRootPage->FLastIndex + 1);
  return static_cast<int>(std::clamp<int64_t>(count, 0, INT_MAX));
}

void TIndexFile::SetLogicalPosition(int position) {
  TSharedRead read(*this);
  // Reverses LogicalPosition: 105 leaves 104, which is entry 2 at span 50 and then entry 4 at span
  // 1. Position 0 leaves -1; division rounds towards zero, so the upper level takes entry 0 and
  // the leaf index -1, before the first.
  int rest_position = position - 1;
  TIndexPage* page = FRootPage;
  while (page) {
    Check(page->FSpan > 0, "a page span that is not positive");
    const int quotient = rest_position / page->FSpan;
    int rest = rest_position % page->FSpan;
    // This page holds fewer entries than the position asks for. The parent's next entry takes
    // over, and rest 0 sends the levels below to their start; without a next entry the walk ends
    // at the last one.
    if (quotient > page->FLastIndex) {
      if (page->ParentPage() && page->ParentPage()->StepNext()) {
        page->MoveToEntry(page->FFirstIndex);
        rest = 0;
      } else {
        page->DescendLast();
        return;
      }
    } else {
      page->MoveToEntry(quotient);
    }
    page = page->ChildPage();
    rest_position = rest;
  }
}

// Kind 0 wants an equal key, 1 the first key not below it, 2 the first key above it. A failed
// search goes back to the logical position counted beforehand.
bool TIndexFile::SeekKey(const uint8_t* key, int kind) {
  TSharedRead read(*this);
  if (!FRootPage) return false;
  const int position = LogicalPosition();
  const int result = LocateKey(-2, key);
  bool found = false;
  switch (kind) {
    case 0:
      found = result == 0;
      break;
    case 1:
      found = result <= 0;
      break;
    case 2:
      if (result != 0) {
        found = result < 0;
      } else {
        // The search stopped at the first equal key, so the rest of the equal keys are stepped
        // over.
        do {
          found = NextRecordEntry();
        } while (found && CompareWithCurrent(key) == 0);
      }
      break;
    default:
      break;
  }
  if (!found) SetLogicalPosition(position);
  return found;
}

int TIndexFile::LocateKey(int rec_no, const uint8_t* key) {
  TSharedRead read(*this);
  FSearchRecNo = rec_no;
  FSearchKey = key;
  return DescendToLeaf(false);
}

int TIndexFile::CompareWithCurrent(const uint8_t* key) {
  const TIndexPage* leaf = LeafPage();
  // Before the first entry every key compares as greater, after the last one as less.
  if (!leaf || leaf->IsBeforeFirst()) return 1;
  if (leaf->IsAfterLast()) return -1;
  FSearchKey = key;
  return leaf->CompareAtCurrent();
}

void TIndexFile::SetKeyRange(const uint8_t* low_key, const uint8_t* high_key) {
  // The keys are copied because refreshes in shared access apply the range again long after this
  // call.
  std::memcpy(FLowKey.data(), low_key, static_cast<size_t>(FKeyLength));
  std::memcpy(FHighKey.data(), high_key, static_cast<size_t>(FKeyLength));
  FRangeOn = true;
  ApplyKeyRange(true);
}

void TIndexFile::ClearKeyRange() {
  FRangeOn = false;
  ClearBounds();
}

void TIndexFile::ApplyKeyRange(bool keep_position) {
  TSharedRead read(*this);
  if (!FRangeOn || !FRootPage) return;
  const int position = keep_position ? LogicalPosition() : 0;
  // The order matters: old bounds go first, the low bound is fixed while the position stands on
  // the range's first entry, and the high bound on its last. With keys 10, 20, 20, 30 and a range
  // of 15 to 20, the low search stops at the first 20; the high search finds 30 and steps back to
  // the second 20.
  ClearBounds();
  if (!SeekKey(FLowKey.data(), 1)) AfterLastEntry();
  FixLowBound();
  if (SeekKey(FHighKey.data(), 2)) {
    // No entry precedes the first key above the range, so the range is empty.
    if (!PriorRecordEntry()) BeforeFirstEntry();
  } else {
    AfterLastEntry();
    PriorRecordEntry();
  }
  FixHighBound();
  if (keep_position) SetLogicalPosition(position);
}

// Records the current entry of each level as that level's bound, so the caller must already stand
// on the range's first entry.
void TIndexFile::FixLowBound() {
  for (TIndexPage* page = FRootPage; page; page = page->ChildPage()) {
    page->FRangeLowIndex = page->FCurrentIndex;
    page->SetRangeLowPage(static_cast<uint32_t>(page->FNumber));
  }
}

void TIndexFile::FixHighBound() {
  for (TIndexPage* page = FRootPage; page; page = page->ChildPage()) {
    page->FRangeHighIndex = page->FCurrentIndex;
    page->SetRangeHighPage(static_cast<uint32_t>(page->FNumber));
  }
}

}  // namespace dbf
