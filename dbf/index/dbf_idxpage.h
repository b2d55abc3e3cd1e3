// The pages of a tag's B-tree. TIndexPage is one level of the tree: the page it
// holds, its current entry and its range bounds; it walks, searches, inserts with
// top-down splits and deletes, reaching the file's pages, locks and key comparison
// through its owning TIndexFile. TMdxPage and TNdxPage are the two page layouts;
// TIndexPageCache keeps the pages of an exclusive open.
//
// A damaged file (pages outside the file, entry counts above the page's room,
// pages that lead back to themselves, chains deeper than any tree) raises EDbfError
// "Damaged index file ..." instead of being followed.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dbf {

class TIndexFile;

// What the index units share besides their classes.
namespace idx {

// Bytes past the page kept in every page buffer, so that the slot after a full
// page's last entry and the markers' keys can always be addressed.
constexpr int kPageSlack = 128;

// Raises platform::EAssertionFailed naming dbf_idxfile unless condition holds.
void Check(bool condition, const char* what);

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : FAction(action) {}
  ~ScopeExit() { FAction(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F FAction;
};

}  // namespace idx

// One level of a tag's tree: the page held, the current entry in it, the range
// bounds on this level, and the page object of the next lower level (owned).
class TIndexPage {
 public:
  explicit TIndexPage(TIndexFile& owner);
  // Writes the page when dirty. A lock still held is released with the file.
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // --- layout operations, in their fixed order ---
  virtual uint8_t* EntryAt(int index) const = 0;
  virtual uint32_t CurrentEntryLowerPage() const = 0;
  virtual uint8_t* CurrentEntryKey() const = 0;
  virtual uint32_t EntryCount() const = 0;
  virtual uint8_t* KeyAt(int index) const = 0;
  virtual uint32_t CurrentEntryRecNo() const = 0;
  virtual bool IsInnerPage() const = 0;
  virtual void IncEntryCount() = 0;
  virtual void SetEntryCount(uint32_t count) = 0;
  virtual void SetCurrentPointers(uint32_t rec_no, uint32_t lower_page) = 0;
  virtual void SetPointersAt(int index, uint32_t rec_no, uint32_t lower_page) = 0;

  // --- the page held ---

  // Zero bytes, no page, no child chain, no parent, no bounds.
  void ResetObject();
  void TakeNewPage();
  void MarkDirty() { FIsDirty = true; }
  void AcquireLock();
  void ReleaseLock();
  void SavePage();
  void SaveChain();
  // Reads page n (again in shared access). A page number outside the file, an entry
  // count above the page's room or a leaf where the level needs an inner page raise
  // EDbfError "Damaged index file ...".
  void LoadPage(uint32_t page);
  // Loads the page the current entry leads to into the child.
  void LoadChild();

  // --- positioning ---

  void MoveToEntry(int index);
  void RecomputeLimits(bool inner);
  void SetRangeLowPage(uint32_t page);
  void SetRangeHighPage(uint32_t page);
  void AttachParent(TIndexPage* parent);
  void RecomputeSpans();
  void DescendFirst();
  void DescendLast();
  bool StepNext();
  bool StepPrior();
  // The current entry's record number; -1 outside the valid entries.
  int BoundedRecNo() const;
  int CompareAtCurrent() const;
  // Mode: -2 first key >= the search key; -3 first key > it; n > 0 the entry of
  // record n with an equal key.
  int SearchPage(int mode);

  // --- changes ---

  void PrepareInsertSlot();
  void InsertAtCurrent(uint32_t rec_no, const uint8_t* key, uint32_t lower_page);
  void StoreAtCurrent(uint32_t rec_no, const uint8_t* key, uint32_t lower_page);
  void SplitPage();
  void DeleteCurrent();

  // --- state ---

  TIndexPage* ChildPage() const { return FChildPage.get(); }
  TIndexPage* ParentPage() const { return FParentPage; }
  // The deepest object of the chain below (this object when it is a leaf level).
  TIndexPage* LeafOfChain();
  int PageNumber() const { return FNumber; }
  int Locks() const { return FLocks; }
  bool IsBeforeFirst() const;
  bool IsAfterLast() const;
  const uint8_t* PageBytes() const { return FPageBytes.data(); }

 protected:
  uint8_t* PageStart() { return FPageBytes.data(); }
  const uint8_t* PageStart() const { return FPageBytes.data(); }
  uint8_t* CurrentEntry() const { return FCurrentEntry; }
  bool HasChild() const { return FChildPage != nullptr; }
  TIndexFile& Owner() const { return FOwnerFile; }
  // A fresh object of the same class for the same file.
  virtual std::unique_ptr<TIndexPage> NewPageObject() const = 0;

 private:
  friend class TIndexFile;
  class TLockHold;

  void SplitEntries(TIndexPage& parent, int& position, int& left, int& low_bound, int& high_bound);
  void CopyOnSplit();
  // Whether the insertion goes after the last entry of the tree's last page: this
  // level and every level above stand past their last key.
  bool AppendsAtRightEdge() const;
  // Removes slot `index` from the page bytes, nothing else.
  void RemoveSlot(int index);
  // Deletion keeps a key in every inner page: the child under the current entry has
  // become empty (UnlinkEmptiedChild) or this page has lost its last key (RegainKey).
  void UnlinkEmptiedChild();
  bool RefillEmptiedLeaf();
  void RegainKey();
  void RotateIntoChild(TIndexPage& child, TIndexPage& neighbour, int slot, int neighbour_slot);
  int MergeChildInto(TIndexPage& child, TIndexPage& neighbour, int slot, int neighbour_slot);
  std::unique_ptr<TIndexPage> LoadNeighbour(int slot) const;
  void FreeChildChain();
  void CheckLoadedPage();
  void CheckNoCycle(uint32_t page) const;
  void CheckDepth() const;
  void ScanForRecNo(int rec_no, int& result);
  int SaveBoundIndex(uint32_t range_page, int range_index) const;

  TIndexFile& FOwnerFile;
  std::unique_ptr<TIndexPage> FChildPage;
  TIndexPage* FParentPage = nullptr;
  std::vector<uint8_t> FPageBytes;
  uint8_t* FCurrentEntry = nullptr;
  int FCurrentIndex = -1;
  int FLocks = 0;
  bool FIsDirty = false;
  int FNumber = -1;
  // The owner's open generation when the page was read.
  uint64_t FGeneration = 0;
  int FSpan = 1;
  int FFirstIndex = 0;
  int FLastIndex = -1;
  uint32_t FRangeLowPage = 0;
  int FRangeLowIndex = 0;
  uint32_t FRangeHighPage = 0;
  int FRangeHighIndex = 0;
};

// MDX pages: 8-byte page header, entries of a 4-byte pointer and the key.
class TMdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAt(int index) const override;
  uint32_t CurrentEntryLowerPage() const override;
  uint8_t* CurrentEntryKey() const override { return CurrentEntry() + 4; }
  uint32_t EntryCount() const override;
  uint8_t* KeyAt(int index) const override { return EntryAt(index) + 4; }
  uint32_t CurrentEntryRecNo() const override;
  bool IsInnerPage() const override;
  void IncEntryCount() override;
  void SetEntryCount(uint32_t count) override;
  void SetCurrentPointers(uint32_t rec_no, uint32_t lower_page) override;
  void SetPointersAt(int index, uint32_t rec_no, uint32_t lower_page) override;

 protected:
  std::unique_ptr<TIndexPage> NewPageObject() const override;
};

// NDX pages: 4-byte page header, entries of a child page number, a record number
// and the key.
class TNdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAt(int index) const override;
  uint32_t CurrentEntryLowerPage() const override;
  uint8_t* CurrentEntryKey() const override { return CurrentEntry() + 8; }
  uint32_t EntryCount() const override;
  uint8_t* KeyAt(int index) const override { return EntryAt(index) + 8; }
  uint32_t CurrentEntryRecNo() const override;
  bool IsInnerPage() const override;
  void IncEntryCount() override;
  void SetEntryCount(uint32_t count) override;
  void SetCurrentPointers(uint32_t rec_no, uint32_t lower_page) override;
  void SetPointersAt(int index, uint32_t rec_no, uint32_t lower_page) override;

 protected:
  std::unique_ptr<TIndexPage> NewPageObject() const override;
};

// The pages of an index file, by page number, for opens in which no other process can
// change the file: a search reads from the file only the pages it has not met yet, and
// a written page may wait in the cache (dirty) until the file is flushed or closed, or
// until the cache is full and it is among the pages used least recently.
class TIndexPageCache {
 public:
  // 12 MiB of 1 KiB pages: the upper levels of any tree and the leaves of the last
  // insertions, while an append of a million keys stays within a few tens of MB.
  static constexpr size_t kMaxPages = 12288;

  // Copies the kept bytes of page into buffer (size bytes); false when not kept.
  bool Find(int page, void* buffer, int size);
  // Dirty: the bytes are not yet in the file.
  void Keep(int page, const void* buffer, int size, bool dirty);
  // Whether a kept page other than page overlaps the span pages from page on.
  bool KeepsOverlap(int page, int span) const;
  // Forgets every kept page whose bytes overlap the span pages from page on.
  void Forget(int page, int span);
  void Clear();
  bool Full() const { return FPages.size() >= kMaxPages; }
  // The dirty pages, in page order.
  std::vector<int> DirtyPages() const;
  // The quarter of the kept pages found or kept least recently, in page order.
  std::vector<int> LeastRecentQuarter() const;
  bool IsDirty(int page) const { return FPages.at(page).dirty; }
  const uint8_t* BytesOf(int page) const;
  void MarkWritten(int page);

 private:
  struct TKeptPage {
    std::vector<uint8_t> bytes;
    bool dirty = false;
    uint64_t used = 0;  // FClock at the last Find or Keep
  };
  std::unordered_map<int, TKeptPage> FPages;
  uint64_t FClock = 0;
};

}  // namespace dbf
