// The page objects of a tag's B-tree and the two page layouts: loading pages with
// the damage checks, moving along the tree, binary search within a page, insertion
// with top-down splits, and deletion, which keeps a key in every inner page.
#include "dbf/index/dbf_idxpage.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"

namespace dbf {
namespace {

[[noreturn]] void AssertionFailed(const char* what) {
  throw platform::EAssertionFailed(platform::Format("Assertion failed (dbf_idxfile: %s)", what));
}

int SaturatingMultiply(int a, int b) {
  const int64_t product = static_cast<int64_t>(a) * b;
  return product > INT_MAX ? INT_MAX : static_cast<int>(product);
}

}  // namespace

namespace idx {

void Check(bool condition, const char* what) {
  if (!condition) AssertionFailed(what);
}

}  // namespace idx

namespace {

using idx::Check;
using idx::kPageSlack;
using idx::ScopeExit;

}  // namespace

// ---------------------------------------------------------------------------
// TIndexPage

// Holds a page's lock for a scope, so that an error on the way never leaves it held.
class TIndexPage::TLockHold {
 public:
  TLockHold(TIndexPage& page, bool acquire) : FPage(page) {
    if (acquire) page.AcquireLock();
  }
  ~TLockHold() {
    try {
      FPage.ReleaseLock();
    } catch (...) {
      // The count was raised by this object: releasing cannot fail the check.
    }
  }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TIndexPage& FPage;
};

TIndexPage::TIndexPage(TIndexFile& owner)
    : FOwnerFile(owner), FPageBytes(static_cast<size_t>(owner.RecordSize() + kPageSlack), 0) {
  ResetObject();
}

TIndexPage::~TIndexPage() {
  try {
    if (FLocks > 0) FOwnerFile.ReleasePageLock(FNumber);
    SavePage();
  } catch (...) {
    // A destructor cannot report; the file's WriteFailed tells about lost writes.
  }
}

bool TIndexPage::IsBeforeFirst() const {
  return FCurrentEntry == FOwnerFile.BeforeFirstMarker();
}

bool TIndexPage::IsAfterLast() const {
  return FCurrentEntry == FOwnerFile.AfterLastMarker();
}

TIndexPage* TIndexPage::LeafOfChain() {
  TIndexPage* page = this;
  while (page->FChildPage)
    page = page->FChildPage.get();
  return page;
}

void TIndexPage::ResetObject() {
  std::fill(FPageBytes.begin(), FPageBytes.end(), uint8_t{0});
  FreeChildChain();
  FParentPage = nullptr;
  FNumber = -1;
  FCurrentIndex = -1;
  FSpan = 1;
  FIsDirty = false;
  FCurrentEntry = FOwnerFile.BeforeFirstMarker();
  FRangeLowPage = 0;
  FRangeHighPage = 0;
  FFirstIndex = 0;
  FLastIndex = -1;
  FLocks = 0;
}

void TIndexPage::FreeChildChain() {
  for (TIndexPage* page = FChildPage.get(); page; page = page->FChildPage.get())
    Check(page->FLocks == 0, "destroying a page object that holds a lock");
  FChildPage.reset();
}

void TIndexPage::TakeNewPage() {
  FNumber = static_cast<int>(FOwnerFile.AllocPage());
}

void TIndexPage::AcquireLock() {
  if (FLocks == 0) FOwnerFile.WaitForPageLock(FNumber);
  ++FLocks;
}

void TIndexPage::ReleaseLock() {
  Check(FLocks > 0, "releasing a page lock that is not held");
  if (--FLocks > 0) return;
  if (FOwnerFile.SharedAccess()) SavePage();
  FOwnerFile.ReleasePageLock(FNumber);
}

void TIndexPage::SavePage() {
  if (!FIsDirty || FNumber <= 0 || !FOwnerFile.Active()) return;
  FOwnerFile.WriteRecord(FNumber, FPageBytes.data());
  FIsDirty = false;
}

void TIndexPage::SaveChain() {
  for (TIndexPage* page = this; page; page = page->FChildPage.get())
    page->SavePage();
}

// In exclusive access the page held is the page in the file, unless it was read in an
// earlier opening of the file.
void TIndexPage::LoadPage(uint32_t page) {
  if (static_cast<int64_t>(page) == FNumber && !FOwnerFile.SharedAccess() &&
      FGeneration == FOwnerFile.OpenGeneration()) {
    return;
  }
  SavePage();
  Check(FLocks == 0, "loading a page while holding its lock");
  if (page < static_cast<uint32_t>(FOwnerFile.FirstPageNumber()) ||
      !FOwnerFile.HoldsPagesUpTo(static_cast<int64_t>(page) + FOwnerFile.PagesPerIndexPage())) {
    // A page this open could not write (a full disk) is missing for that reason.
    if (FOwnerFile.WriteFailed()) throw EDbfWriteError(MsgWriteFailed);
    FOwnerFile.RaiseDamaged(platform::Format("page %u lies outside the file", page));
  }
  FNumber = static_cast<int>(page);
  FGeneration = FOwnerFile.OpenGeneration();
  FCurrentIndex = -1;
  // A page not read whole would be taken for its zeros, and written back so.
  if (FOwnerFile.ReadRecord(FNumber, FPageBytes.data()) != FOwnerFile.RecordSize())
    FOwnerFile.RaiseReadFailed();
  CheckLoadedPage();
  const bool inner = IsInnerPage();
  RecomputeLimits(inner);
  if (inner) {
    if (!FChildPage) {
      CheckDepth();
      FChildPage = NewPageObject();
      FChildPage->AttachParent(this);
    }
    return;
  }
  if (FChildPage) {
    // A root that became a leaf again (its tag was reset) drops its lower levels;
    // a leaf anywhere else means the leaves are not all at one depth.
    if (FParentPage)
      FOwnerFile.RaiseDamaged(platform::Format("page %d is a leaf above leaf level", FNumber));
    FreeChildChain();
    RecomputeSpans();
  }
  MoveToEntry(FFirstIndex);
}

void TIndexPage::CheckLoadedPage() {
  const uint32_t count = EntryCount();
  const uint32_t room = static_cast<uint32_t>(FOwnerFile.MaxEntries());
  if (count > room || (count == room && IsInnerPage()))
    FOwnerFile.RaiseDamaged(
        platform::Format("page %d holds %u entries, more than its %u slots", FNumber, count, room));
}

// Even with three entries a page, 32 levels hold more keys than any file: a deeper
// chain comes from damage, and following it would only exhaust the stack.
void TIndexPage::CheckDepth() const {
  constexpr int kMaxLevels = 32;
  int levels = 1;
  for (const TIndexPage* level = FParentPage; level; level = level->FParentPage)
    ++levels;
  if (levels >= kMaxLevels)
    FOwnerFile.RaiseDamaged(
        platform::Format("more than %d levels below page %d", kMaxLevels, FNumber));
}

void TIndexPage::CheckNoCycle(uint32_t page) const {
  for (const TIndexPage* level = this; level; level = level->FParentPage)
    if (static_cast<int64_t>(page) == level->FNumber)
      FOwnerFile.RaiseDamaged(platform::Format("page %u leads back to itself", page));
}

void TIndexPage::LoadChild() {
  if (!FChildPage || IsBeforeFirst() || IsAfterLast()) return;
  const uint32_t page = CurrentEntryLowerPage();
  CheckNoCycle(page);
  FChildPage->LoadPage(page);
}

void TIndexPage::MoveToEntry(int index) {
  if (index == FCurrentIndex) return;
  if (index < FFirstIndex) {
    if (!FChildPage) FCurrentIndex = FFirstIndex - 1;
    FCurrentEntry = FOwnerFile.BeforeFirstMarker();
  } else if (index > FLastIndex) {
    FCurrentIndex = FLastIndex + 1;
    FCurrentEntry = FOwnerFile.AfterLastMarker();
  } else {
    FCurrentIndex = index;
    FCurrentEntry = EntryAt(index);
    if (FChildPage) LoadChild();
  }
}

void TIndexPage::RecomputeLimits(bool inner) {
  const int count = static_cast<int>(EntryCount());
  FFirstIndex =
      (FNumber > 0 && static_cast<uint32_t>(FNumber) == FRangeLowPage) ? FRangeLowIndex : 0;
  if (FNumber > 0 && static_cast<uint32_t>(FNumber) == FRangeHighPage)
    FLastIndex = FRangeHighIndex;
  else
    FLastIndex = inner ? count : count - 1;
}

void TIndexPage::SetRangeLowPage(uint32_t page) {
  if (page == FRangeLowPage) return;
  FRangeLowPage = page;
  RecomputeLimits(HasChild());
}

void TIndexPage::SetRangeHighPage(uint32_t page) {
  if (page == FRangeHighPage) return;
  FRangeHighPage = page;
  RecomputeLimits(HasChild());
}

void TIndexPage::AttachParent(TIndexPage* parent) {
  FParentPage = parent;
  LeafOfChain()->RecomputeSpans();
}

void TIndexPage::RecomputeSpans() {
  for (TIndexPage* page = this; page; page = page->FParentPage)
    page->FSpan =
        page->FChildPage ? SaturatingMultiply(page->FChildPage->FSpan, FOwnerFile.MaxEntries()) : 1;
}

void TIndexPage::DescendFirst() {
  MoveToEntry(FFirstIndex);
  if (FChildPage) FChildPage->DescendFirst();
}

void TIndexPage::DescendLast() {
  MoveToEntry(FLastIndex);
  if (FChildPage) FChildPage->DescendLast();
}

bool TIndexPage::StepNext() {
  MoveToEntry(FCurrentIndex + 1);
  if (!IsAfterLast()) {
    if (FChildPage) FChildPage->DescendFirst();
    return true;
  }
  return FParentPage ? FParentPage->StepNext() : false;
}

bool TIndexPage::StepPrior() {
  MoveToEntry(FCurrentIndex - 1);
  if (!IsBeforeFirst()) {
    if (FChildPage) FChildPage->DescendLast();
    return true;
  }
  return FParentPage ? FParentPage->StepPrior() : false;
}

int TIndexPage::BoundedRecNo() const {
  if (FCurrentIndex < FFirstIndex || FCurrentIndex > FLastIndex) return -1;
  return static_cast<int>(CurrentEntryRecNo());
}

int TIndexPage::CompareAtCurrent() const {
  return FOwnerFile.CompareSearchKey(CurrentEntryKey());
}

int TIndexPage::SearchPage(int mode) {
  int lo = FFirstIndex;
  int hi = static_cast<int>(EntryCount());
  while (hi > lo) {
    const int mid = (lo + hi) / 2;
    FCurrentEntry = EntryAt(mid);
    const int c = CompareAtCurrent();
    if (c < 0 || (c == 0 && mode != -3))
      hi = mid;
    else
      lo = mid + 1;
  }
  FCurrentIndex = -1;
  MoveToEntry(hi);
  if (FChildPage) return 0;
  if (hi > FLastIndex) return 1;
  int result = CompareAtCurrent();
  if (mode > 0) ScanForRecNo(mode, result);
  return result;
}

// Walks the equal keys from the found entry to the one of record rec_no.
void TIndexPage::ScanForRecNo(int rec_no, int& result) {
  for (;;) {
    if (result != 0) return;
    if (CurrentEntryRecNo() == static_cast<uint32_t>(rec_no)) return;
    ++FCurrentIndex;
    if (FCurrentIndex == FLastIndex + 1) {
      result = 1;
      return;
    }
    FCurrentEntry = EntryAt(FCurrentIndex);
    result = CompareAtCurrent();
  }
}

void TIndexPage::PrepareInsertSlot() {
  if (IsAfterLast()) FCurrentEntry = EntryAt(FCurrentIndex);
}

void TIndexPage::InsertAtCurrent(uint32_t rec_no, const uint8_t* key, uint32_t lower_page) {
  const int count = static_cast<int>(EntryCount());
  const int free = FOwnerFile.MaxEntries() - count - (HasChild() ? 1 : 0);
  Check(free > 0, "inserting into a page without a free slot");
  Check(FCurrentIndex >= 0 && FCurrentIndex <= count,
        "storing at an entry outside the valid range");
  TLockHold lock(*this, true);
  const int entry_length = FOwnerFile.EntryLength();
  const size_t moved = static_cast<size_t>((count - FCurrentIndex) * entry_length) +
                       ((HasChild() || free > 1) ? FOwnerFile.FEntryPointerSize : 0);
  FCurrentEntry = EntryAt(FCurrentIndex);
  std::memmove(EntryAt(FCurrentIndex + 1), FCurrentEntry, moved);
  ++FLastIndex;
  IncEntryCount();
  StoreAtCurrent(rec_no, key, lower_page);
}

void TIndexPage::StoreAtCurrent(uint32_t rec_no, const uint8_t* key, uint32_t lower_page) {
  Check(FCurrentIndex >= 0 && FCurrentIndex <= FLastIndex,
        "storing at an entry outside the valid range");
  if (FParentPage && FCurrentIndex == FLastIndex)
    FParentPage->StoreAtCurrent(0, key, static_cast<uint32_t>(FNumber));
  if (key)
    std::memcpy(CurrentEntryKey(), key, static_cast<size_t>(FOwnerFile.KeyLength()));
  else
    CurrentEntryKey()[0] = 0;
  SetCurrentPointers(rec_no, lower_page);
  MarkDirty();
}

bool TIndexPage::AppendsAtRightEdge() const {
  for (const TIndexPage* level = this; level; level = level->FParentPage)
    if (level->FCurrentIndex < static_cast<int>(level->EntryCount())) return false;
  return true;
}

int TIndexPage::SaveBoundIndex(uint32_t range_page, int range_index) const {
  return (FNumber > 0 && range_page == static_cast<uint32_t>(FNumber)) ? range_index : -1;
}

// In shared access the split is seen whole or not at all, also by a process
// killed in its middle: the page split keeps its old bytes, and its two halves go
// to new pages (CopyOnSplit), both written before the parent (or, for a new root,
// the tag header) is switched to them in one page write. The old page is then left
// behind, as former roots are.
void TIndexPage::SplitPage() {
  const bool grown = FParentPage == nullptr;
  if (grown) FOwnerFile.GrowRoot(*this);  // the new root comes locked
  TIndexPage& parent = *FParentPage;
  const int split_page = FNumber;
  int position;
  int left;
  int low_bound;
  int high_bound;
  {
    // Released in this order, also when an error interrupts the split: this page,
    // the parent, the page split, the tag header.
    ScopeExit header_lock([&] { FOwnerFile.ReleaseHeaderLock(); });
    ScopeExit split_lock([&] {
      if (FNumber != split_page) FOwnerFile.ReleasePageLock(split_page);
    });
    {
      TLockHold parent_lock(parent, !grown);
      TLockHold own_lock(*this, true);
      SplitEntries(parent, position, left, low_bound, high_bound);
    }
    if (grown) FOwnerFile.StoreRootNumber(static_cast<uint32_t>(parent.FNumber));
  }
  const uint32_t left_page = static_cast<uint32_t>(FNumber);
  if (position >= left) {
    parent.MoveToEntry(parent.FCurrentIndex + 1);
    FCurrentIndex = position - left;
    FCurrentEntry = EntryAt(position - left);
  } else {
    MoveToEntry(position);
  }
  if (low_bound >= left) {
    FRangeLowPage = static_cast<uint32_t>(FNumber);
    FRangeLowIndex = low_bound - left;
  } else if (low_bound >= 0) {
    FRangeLowPage = left_page;
  }
  if (high_bound >= left) {
    FRangeHighPage = static_cast<uint32_t>(FNumber);
    FRangeHighIndex = high_bound - left;
  } else if (high_bound >= 0) {
    FRangeHighPage = left_page;
  }
}

// This object goes on with a new page, locked, that takes the lower half; the page
// split stays locked until its parent names the new pages.
void TIndexPage::CopyOnSplit() {
  TakeNewPage();
  FOwnerFile.WaitForPageLock(FNumber);
}

// Moves the upper part of the entries to a new page and links it from the parent.
// The new page is written (when the sibling object goes) before this page and the
// parent are.
void TIndexPage::SplitEntries(TIndexPage& parent, int& position, int& left, int& low_bound,
                              int& high_bound) {
  const bool inner = HasChild();
  const int count = static_cast<int>(EntryCount());
  left = count / 2;
  if (inner && count % 2 == 1) ++left;
  int right = count - left;
  // An inner page keeps left - 1 keys, the key of slot left - 1 going up to the
  // parent: leaning toward the insertion point must leave it one key, or other
  // readers see a page with a lone pointer as empty and skip the entries below it.
  const int fewest_left = inner ? 2 : 1;
  if (AppendsAtRightEdge() && count - 1 >= fewest_left) {
    // Keys that arrive in order would leave every page half empty after an even
    // split: the page keeps all but its last entry, which the new page takes, so
    // that the new page (and an inner one's key) is never empty.
    left = count - 1;
    right = 1;
  } else if (right > left && FCurrentIndex > left) {
    ++left;
    --right;
  } else if (right < left && FCurrentIndex < left && left > fewest_left) {
    --left;
    ++right;
  }
  position = FCurrentIndex;
  low_bound = SaveBoundIndex(FRangeLowPage, FRangeLowIndex);
  high_bound = SaveBoundIndex(FRangeHighPage, FRangeHighIndex);

  std::unique_ptr<TIndexPage> sibling = NewPageObject();
  sibling->TakeNewPage();
  if (FOwnerFile.SharedAccess()) CopyOnSplit();
  MarkDirty();
  sibling->MarkDirty();
  const size_t copied = static_cast<size_t>(right * FOwnerFile.EntryLength()) +
                        (inner ? FOwnerFile.FEntryPointerSize : 0);
  std::memcpy(sibling->EntryAt(0), EntryAt(left), copied);
  if (!inner) SetPointersAt(left, 0, 0);
  sibling->SetEntryCount(static_cast<uint32_t>(right));
  const int kept = inner ? count - right - 1 : count - right;
  SetEntryCount(static_cast<uint32_t>(kept));
  FLastIndex = inner ? kept : kept - 1;

  parent.InsertAtCurrent(0, KeyAt(left - 1), static_cast<uint32_t>(FNumber));
  parent.SetPointersAt(parent.FCurrentIndex + 1, 0, static_cast<uint32_t>(sibling->FNumber));
}

void TIndexPage::DeleteCurrent() {
  const int entry = FCurrentIndex;
  if (entry >= FLastIndex && FParentPage && FLastIndex > FFirstIndex) {
    MoveToEntry(FLastIndex - 1);
    FParentPage->StoreAtCurrent(0, CurrentEntryKey(), static_cast<uint32_t>(FNumber));
  }
  RemoveSlot(entry);
  if (FNumber > 0 && FRangeHighPage == static_cast<uint32_t>(FNumber)) --FRangeHighIndex;
  if (FLastIndex < FCurrentIndex) MoveToEntry(FLastIndex);
  if (FLastIndex == -1 && FParentPage) FParentPage->UnlinkEmptiedChild();
  if (FChildPage) LoadChild();
  MarkDirty();
}

void TIndexPage::RemoveSlot(int index) {
  if (index < FLastIndex)
    std::memmove(EntryAt(index), EntryAt(index + 1),
                 static_cast<size_t>((FLastIndex - index) * FOwnerFile.EntryLength()));
  const uint32_t count = EntryCount();
  SetEntryCount(count > 0 ? count - 1 : 0);
  --FLastIndex;
  if (FLastIndex + 1 < FOwnerFile.MaxEntries()) SetPointersAt(FLastIndex + 1, 0, 0);
  MarkDirty();
}

// An inner page left with a lone pointer and no key reads as empty to other
// software, which then skips everything below it. So a page of one key does not
// simply drop its emptied child: the child takes an entry from its neighbour, or
// goes, and this page wins a key back from its own neighbour (RegainKey).
void TIndexPage::UnlinkEmptiedChild() {
  if (EntryCount() == 1) {
    if (RefillEmptiedLeaf()) return;
    DeleteCurrent();
    RegainKey();
    return;
  }
  bool ancestors_single = true;
  for (const TIndexPage* level = this; level; level = level->FParentPage)
    if (level->FLastIndex > 0) ancestors_single = false;
  if (!ancestors_single) DeleteCurrent();
}

// Moves the nearest entry of the neighbouring leaf into the emptied child leaf,
// when the neighbour keeps one at least.
bool TIndexPage::RefillEmptiedLeaf() {
  TIndexPage& child = *FChildPage;
  if (child.HasChild()) return false;
  const int slot = FCurrentIndex;
  const int neighbour_slot = slot < FLastIndex ? slot + 1 : slot - 1;
  std::unique_ptr<TIndexPage> neighbour = LoadNeighbour(neighbour_slot);
  const int count = static_cast<int>(neighbour->EntryCount());
  if (count < 2) return false;
  const int taken = neighbour_slot > slot ? 0 : count - 1;
  neighbour->FCurrentIndex = taken;
  neighbour->FCurrentEntry = neighbour->EntryAt(taken);
  child.SetEntryCount(1);
  child.RecomputeLimits(false);
  if (child.FLastIndex + 1 < FOwnerFile.MaxEntries()) child.SetPointersAt(1, 0, 0);
  child.FCurrentIndex = 0;
  child.FCurrentEntry = child.EntryAt(0);
  // Stored as the child's last entry, the key also goes up as its highest.
  child.StoreAtCurrent(neighbour->CurrentEntryRecNo(), neighbour->CurrentEntryKey(), 0);
  neighbour->RemoveSlot(taken);
  if (neighbour_slot < slot) {
    std::memcpy(KeyAt(neighbour_slot), neighbour->KeyAt(count - 2),
                static_cast<size_t>(FOwnerFile.KeyLength()));
    MarkDirty();
  }
  neighbour->SavePage();
  return true;
}

// This inner page has no key left, only the pointer of slot 0. A neighbour with
// keys to spare hands over its nearest pointer; a neighbour of one key takes this
// page's pointer instead, and this page leaves its parent, which may then lack a
// key in turn. A root without a key is left to TIndexFile::DropKeylessRoot.
void TIndexPage::RegainKey() {
  TIndexPage* parent = FParentPage;
  if (!parent || parent->EntryCount() == 0) return;
  const int slot = parent->FCurrentIndex;
  const int neighbour_slot = slot < parent->FLastIndex ? slot + 1 : slot - 1;
  std::unique_ptr<TIndexPage> neighbour = parent->LoadNeighbour(neighbour_slot);
  const uint32_t count = neighbour->EntryCount();
  if (count >= 2) {
    parent->RotateIntoChild(*this, *neighbour, slot, neighbour_slot);
    neighbour->SavePage();
    return;
  }
  if (count == 0) return;  // a neighbour without a key, left by older software
  const int lone_slot = parent->MergeChildInto(*this, *neighbour, slot, neighbour_slot);
  neighbour->SavePage();
  neighbour.reset();
  parent->RemoveSlot(slot);
  parent->FCurrentIndex = -1;
  parent->MoveToEntry(std::min(slot, neighbour_slot));
  // This object now holds the neighbour; its child still holds the moved pointer's page.
  FCurrentIndex = lone_slot;
  FCurrentEntry = EntryAt(lone_slot);
  if (parent->EntryCount() == 0) parent->RegainKey();
}

// On the parent of both: the neighbour's nearest pointer joins the keyless child.
void TIndexPage::RotateIntoChild(TIndexPage& child, TIndexPage& neighbour, int slot,
                                 int neighbour_slot) {
  const size_t key_length = static_cast<size_t>(FOwnerFile.KeyLength());
  const int last = static_cast<int>(neighbour.EntryCount());
  if (neighbour_slot > slot) {
    std::memcpy(child.KeyAt(0), KeyAt(slot), key_length);
    child.SetPointersAt(1, 0, GetInt32LE(neighbour.EntryAt(0)));
    std::memcpy(KeyAt(slot), neighbour.KeyAt(0), key_length);
    neighbour.RemoveSlot(0);
  } else {
    std::memmove(child.EntryAt(1), child.EntryAt(0), static_cast<size_t>(FOwnerFile.EntryLength()));
    std::memcpy(child.KeyAt(0), KeyAt(neighbour_slot), key_length);
    child.SetPointersAt(0, 0, GetInt32LE(neighbour.EntryAt(last)));
    std::memcpy(KeyAt(neighbour_slot), neighbour.KeyAt(last - 1), key_length);
    neighbour.RemoveSlot(last);
  }
  child.SetEntryCount(1);
  child.RecomputeLimits(true);
  const int lone_slot = neighbour_slot > slot ? 0 : 1;
  child.FCurrentIndex = lone_slot;
  child.FCurrentEntry = child.EntryAt(lone_slot);
  child.MarkDirty();
  MarkDirty();
}

// On the parent of both: the keyless child's pointer joins its neighbour of one
// key, which then has two. Returns the pointer's slot in the neighbour.
int TIndexPage::MergeChildInto(TIndexPage& child, TIndexPage& neighbour, int slot,
                               int neighbour_slot) {
  const size_t key_length = static_cast<size_t>(FOwnerFile.KeyLength());
  const uint32_t lone_page = GetInt32LE(child.EntryAt(0));
  int lone_slot;
  if (neighbour_slot > slot) {
    std::memmove(neighbour.EntryAt(1), neighbour.EntryAt(0),
                 static_cast<size_t>(2 * FOwnerFile.EntryLength()));
    std::memcpy(neighbour.KeyAt(0), KeyAt(slot), key_length);
    lone_slot = 0;
  } else {
    std::memcpy(neighbour.KeyAt(1), KeyAt(neighbour_slot), key_length);
    lone_slot = 2;
  }
  neighbour.SetPointersAt(lone_slot, 0, lone_page);
  neighbour.SetEntryCount(2);
  neighbour.RecomputeLimits(true);
  neighbour.MarkDirty();
  return lone_slot;
}

// The page of another slot of this inner page, in an object of its own.
std::unique_ptr<TIndexPage> TIndexPage::LoadNeighbour(int slot) const {
  const uint32_t page = GetInt32LE(EntryAt(slot));
  CheckNoCycle(page);
  if (static_cast<int64_t>(page) == FChildPage->FNumber)
    FOwnerFile.RaiseDamaged(platform::Format("page %d leads twice to page %u", FNumber, page));
  std::unique_ptr<TIndexPage> neighbour = NewPageObject();
  neighbour->LoadPage(page);
  if (neighbour->HasChild() != FChildPage->HasChild())
    FOwnerFile.RaiseDamaged(platform::Format("page %u is not at the level of its neighbour", page));
  return neighbour;
}

// --- MDX layout

uint8_t* TMdxPage::EntryAt(int index) const {
  return const_cast<uint8_t*>(PageStart()) + 8 + index * Owner().EntryLength();
}

uint32_t TMdxPage::CurrentEntryLowerPage() const {
  return GetInt32LE(CurrentEntry());
}

uint32_t TMdxPage::EntryCount() const {
  return GetInt32LE(PageStart());
}

uint32_t TMdxPage::CurrentEntryRecNo() const {
  return GetInt32LE(CurrentEntry());
}

bool TMdxPage::IsInnerPage() const {
  const uint32_t count = EntryCount();
  return count < static_cast<uint32_t>(Owner().MaxEntries()) &&
         GetInt32LE(EntryAt(static_cast<int>(count))) != 0;
}

void TMdxPage::IncEntryCount() {
  SetEntryCount(EntryCount() + 1);
}

void TMdxPage::SetEntryCount(uint32_t count) {
  PutInt32LE(PageStart(), count);
}

void TMdxPage::SetCurrentPointers(uint32_t rec_no, uint32_t lower_page) {
  PutInt32LE(CurrentEntry(), HasChild() ? lower_page : rec_no);
}

void TMdxPage::SetPointersAt(int index, uint32_t rec_no, uint32_t lower_page) {
  PutInt32LE(EntryAt(index), HasChild() ? lower_page : rec_no);
}

std::unique_ptr<TIndexPage> TMdxPage::NewPageObject() const {
  return std::make_unique<TMdxPage>(Owner());
}

// --- NDX layout

uint8_t* TNdxPage::EntryAt(int index) const {
  return const_cast<uint8_t*>(PageStart()) + 4 + index * Owner().EntryLength();
}

uint32_t TNdxPage::CurrentEntryLowerPage() const {
  return GetInt32LE(CurrentEntry());
}

uint32_t TNdxPage::EntryCount() const {
  return GetInt32LE(PageStart());
}

uint32_t TNdxPage::CurrentEntryRecNo() const {
  return GetInt32LE(CurrentEntry() + 4);
}

bool TNdxPage::IsInnerPage() const {
  return GetInt32LE(EntryAt(0)) != 0;
}

void TNdxPage::IncEntryCount() {
  SetEntryCount(EntryCount() + 1);
}

void TNdxPage::SetEntryCount(uint32_t count) {
  PutInt32LE(PageStart(), count);
}

void TNdxPage::SetCurrentPointers(uint32_t rec_no, uint32_t lower_page) {
  PutInt32LE(CurrentEntry(), lower_page);
  PutInt32LE(CurrentEntry() + 4, rec_no);
}

void TNdxPage::SetPointersAt(int index, uint32_t rec_no, uint32_t lower_page) {
  PutInt32LE(EntryAt(index), lower_page);
  PutInt32LE(EntryAt(index) + 4, rec_no);
}

std::unique_ptr<TIndexPage> TNdxPage::NewPageObject() const {
  return std::make_unique<TNdxPage>(Owner());
}

// ---------------------------------------------------------------------------
// TIndexPageCache

bool TIndexPageCache::Find(int page, void* buffer, int size) {
  const auto kept = FPages.find(page);
  if (kept == FPages.end() || kept->second.bytes.size() != static_cast<size_t>(size)) return false;
  std::memcpy(buffer, kept->second.bytes.data(), static_cast<size_t>(size));
  kept->second.used = ++FClock;
  return true;
}

void TIndexPageCache::Keep(int page, const void* buffer, int size, bool dirty) {
  if (page < 0 || size <= 0) return;
  TKeptPage& kept = FPages[page];
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  kept.bytes.assign(bytes, bytes + size);
  kept.dirty = dirty;
  kept.used = ++FClock;
}

bool TIndexPageCache::KeepsOverlap(int page, int span) const {
  for (int other = std::max(0, page - span + 1); other < page + span; ++other)
    if (other != page && FPages.contains(other)) return true;
  return false;
}

void TIndexPageCache::Forget(int page, int span) {
  for (int other = std::max(0, page - span + 1); other < page + span; ++other)
    FPages.erase(other);
}

void TIndexPageCache::Clear() {
  FPages.clear();
}

std::vector<int> TIndexPageCache::DirtyPages() const {
  std::vector<int> pages;
  for (const auto& [page, kept] : FPages)
    if (kept.dirty) pages.push_back(page);
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::vector<int> TIndexPageCache::LeastRecentQuarter() const {
  std::vector<std::pair<uint64_t, int>> uses;
  uses.reserve(FPages.size());
  for (const auto& [page, kept] : FPages)
    uses.emplace_back(kept.used, page);
  const auto quarter = uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 4);
  std::nth_element(uses.begin(), quarter, uses.end());
  std::vector<int> pages;
  pages.reserve(uses.size() / 4);
  for (auto use = uses.begin(); use != quarter; ++use)
    pages.push_back(use->second);
  std::sort(pages.begin(), pages.end());
  return pages;
}

const uint8_t* TIndexPageCache::BytesOf(int page) const {
  return FPages.at(page).bytes.data();
}

void TIndexPageCache::MarkWritten(int page) {
  FPages.at(page).dirty = false;
}

}  // namespace dbf
