// Index files: the NDX and MDX layouts, the page objects that walk a tag's B-tree
// one page per level, insertion with top-down splits, deletion, key building and
// comparison, tag management and key upkeep.
//
// Shared access. Linux byte-range locks do not stop reads, so a page read before
// another process locked and changed it would be written back stale. Every key
// upkeep in shared access therefore runs under the index file's header lock
// (page 0), re-reads what it walks and writes every page it changed before the lock
// is released: the writers of one index file take turns, and each sees the tree the
// previous one left. Page 0 is then already held for the page allocations inside.
// Readers hold page 0 shared around each positioning, so they wait for an update in
// progress and never walk a tree whose new pages are not written yet.
#include "dbf/index/dbf_idxfile.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/expr/dbf_parser.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_fields.h"
#include "dbf/storage/dbf_lang.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/system.h"

namespace dbf {
namespace {

static_assert(std::endian::native == std::endian::little, "keys are stored little-endian");

// Bytes past the page kept in every page buffer, so that the slot after a full
// page's last entry and the markers' keys can always be addressed.
constexpr int kPageSlack = 128;
constexpr uint32_t kByteOrder = platform::kByteOrderLcid;
constexpr uint32_t kNoLocale = 0x10000;
// Days from the start of the Julian day count to 30 December 1899.
constexpr double kJulianDayOfDateTimeZero = 2415019.0;

// The positions before the first and after the last entry: outside every page
// buffer, zero bytes long enough for any entry. Nothing ever writes to them.
uint8_t gBeforeFirst[2][kPageSlack];
uint8_t gAfterLast[2][kPageSlack];

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(action) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F action_;
};

[[noreturn]] void AssertionFailed(const char* what) {
  throw platform::EAssertionFailed(platform::Format("Assertion failed (dbf_idxfile: %s)", what));
}

void Check(bool condition, const char* what) {
  if (!condition) AssertionFailed(what);
}

// The process-wide list of installed locales (TLCIDList), filled at first use.
bool LocaleInstalled(uint32_t lcid) {
  static const std::vector<uint32_t> installed = platform::SystemLocales();
  return std::binary_search(installed.begin(), installed.end(), lcid);
}

// The collation of a language driver. Drivers without a locale of their own (the
// ANSI driver 0x57, DBWINUS0, and ids the table does not know) order by bytes: the
// files dBASE writes with them are in byte order, with upper case before lower.
uint32_t CollationOf(int language_id) {
  const uint32_t locale = LanguageLocale(language_id);
  return locale == 0 ? kByteOrder : locale;
}

int RoundUpTo4(int value) {
  return (value + 3) & ~3;
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

int SaturatingMultiply(int a, int b) {
  const int64_t product = static_cast<int64_t>(a) * b;
  return product > INT_MAX ? INT_MAX : static_cast<int>(product);
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

std::string_view Extension(std::string_view path) {
  const std::string_view name = BaseName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// A zero-terminated text of at most `width` bytes.
std::string TextAt(const uint8_t* bytes, int width) {
  const int length = FindByte(bytes, 0, width);
  return std::string(reinterpret_cast<const char*>(bytes), length < 0 ? width : length);
}

void PutDouble(uint8_t* destination, double value) {
  std::memcpy(destination, &value, sizeof value);
}

double GetDouble(const uint8_t* source) {
  double value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

// The number a text gives ("12.5", " -3 "), 0 when it is not one.
double TextNumber(const char* text) {
  const std::string_view view = TrimBlanks(text);
  double value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  return error == std::errc() && end == view.data() + view.size() ? value : 0.0;
}

// Key types of the files of dBase and of other software; F is read as N.
bool IsKnownKeyType(char type) {
  return type == 'C' || type == 'N' || type == 'F' || type == 'D' || type == '+';
}

std::string KeyTypeText(char type) {
  const auto byte = static_cast<unsigned char>(type);
  return byte > 0x20 && byte < 0x7F ? std::string(1, type) : platform::Format("0x%02X", byte);
}

double JulianDay(double date_time) {
  return date_time == 0 ? 0.0 : std::trunc(date_time) + kJulianDayOfDateTimeZero;
}

int32_t ClampToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= INT32_MAX) return INT32_MAX;
  if (value <= INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(std::llround(value));
}

// The decimal digits of a packed-decimal key, most significant first, and the
// exponent of 0.d1 d2 ... dn.
struct TDecimal {
  char digits[21] = {};
  int count = 0;
  int exponent = 0;
  bool negative = false;

  void TrimTrailingZeros() {
    while (count > 0 && digits[count - 1] == '0')
      --count;
    if (count == 0) exponent = 0;
  }
};

TDecimal DecimalOfInteger(int64_t value) {
  TDecimal decimal;
  decimal.negative = value < 0;
  uint64_t magnitude =
      decimal.negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char reversed[20];
  int count = 0;
  while (magnitude != 0) {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  for (int i = 0; i < count; ++i)
    decimal.digits[i] = reversed[count - 1 - i];
  decimal.count = count;
  decimal.exponent = count;
  decimal.TrimTrailingZeros();
  return decimal;
}

// Infinities take the largest magnitude the form holds; NaN is taken as zero.
TDecimal DecimalOfDouble(double value) {
  TDecimal decimal;
  if (value == 0 || std::isnan(value)) return decimal;
  decimal.negative = value < 0;
  if (std::isinf(value)) {
    std::memset(decimal.digits, '9', 20);
    decimal.count = 20;
    decimal.exponent = 0xFF - 0x34;
    return decimal;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  // d.dddddddddddddde+XX: fifteen significant digits and the exponent of d.
  decimal.digits[0] = text[0];
  std::memcpy(decimal.digits + 1, text + 2, 14);
  decimal.count = 15;
  decimal.exponent = std::atoi(text + 17) + 1;
  decimal.TrimTrailingZeros();
  return decimal;
}

void WriteBcd(const TDecimal& decimal, uint8_t* key) {
  std::memset(key, 0, 12);
  key[0] = static_cast<uint8_t>(decimal.exponent + 0x34);
  key[1] = static_cast<uint8_t>(((decimal.count + 1) / 2) * 8 + 1 + (decimal.negative ? 0x80 : 0));
  for (int i = 0; i < decimal.count; ++i) {
    const uint8_t digit = static_cast<uint8_t>(decimal.digits[i] - '0');
    key[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
  }
}

bool BcdIsZero(const uint8_t* key) {
  for (int i = 2; i < 12; ++i)
    if (key[i] != 0) return false;
  return true;
}

int CompareBcdKeys(const uint8_t* a, const uint8_t* b) {
  const bool a_negative = (a[1] & 0x80) != 0;
  const bool b_negative = (b[1] & 0x80) != 0;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  int result;
  if (a[0] == b[0])
    result = Sign(std::memcmp(a + 2, b + 2, 8));
  else if (BcdIsZero(a))
    result = -1;
  else if (BcdIsZero(b))
    result = 1;
  else
    result = a[0] < b[0] ? -1 : 1;
  return a_negative ? -result : result;
}

// A double key in the file's byte order.
double GetKeyDouble(const uint8_t* key, bool big_endian) {
  if (!big_endian) return GetDouble(key);
  uint8_t swapped[8];
  SwapInt64(key, swapped);
  return GetDouble(swapped);
}

void PutKeyDouble(uint8_t* key, double value, bool big_endian) {
  PutDouble(key, value);
  if (big_endian) SwapInt64(key, key);
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b, bool big_endian) {
  const double x = GetKeyDouble(a, big_endian);
  const double y = GetKeyDouble(b, big_endian);
  if (x > y) return 1;
  return x == y ? 0 : -1;
}

// The stored form of a dBase VII integer: top bit inverted, big-endian.
void PutStoredInteger(uint8_t* destination, int32_t value) {
  PutInt32LE(destination, SwapInt32(static_cast<uint32_t>(value) ^ 0x80000000u));
}

}  // namespace

// ---------------------------------------------------------------------------
// TDbfIndexDef

void TDbfIndexDef::SetIndexFile(std::string_view value) {
  FIndexFile = platform::AnsiUpperCase(TrimBlanks(value));
}

void TDbfIndexDef::SetSortField(std::string_view value) {
  FSortField = platform::AnsiUpperCase(TrimBlanks(value));
}

void TDbfIndexDef::Assign(const TDbfIndexDef& source) {
  FIndexFile = source.FIndexFile;
  FSortField = source.FSortField;
  FOptions = source.FOptions;
}

// ---------------------------------------------------------------------------
// Tag table entries

template <int kNameWidth>
std::string TMdxTagLayout<kNameWidth>::GetTagName() const {
  return TextAt(FTag + 4, kNameWidth);
}

template <int kNameWidth>
void TMdxTagLayout<kNameWidth>::SetTagName(std::string_view name) {
  const size_t length = std::min<size_t>(name.size(), kNameWidth - 1);
  std::memset(FTag + 4, 0, kNameWidth);
  std::memcpy(FTag + 4, name.data(), length);
}

template class TMdxTagLayout<11>;
template class TMdxTagLayout<33>;

// ---------------------------------------------------------------------------
// TIndexPage

// Holds a page's lock for a scope, so that an error on the way never leaves it held.
class TIndexPage::TLockHold {
 public:
  TLockHold(TIndexPage& page, bool acquire) : page_(page) {
    if (acquire) page.AcquireLock();
  }
  ~TLockHold() {
    try {
      page_.ReleaseLock();
    } catch (...) {
      // The count was raised by this object: releasing cannot fail the check.
    }
  }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TIndexPage& page_;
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

int TIndexPage::SaveBoundIndex(uint32_t range_page, int range_index) const {
  return (FNumber > 0 && range_page == static_cast<uint32_t>(FNumber)) ? range_index : -1;
}

void TIndexPage::SplitPage() {
  const bool grown = FParentPage == nullptr;
  if (grown) FOwnerFile.GrowRoot(*this);  // the new root comes locked
  TIndexPage& parent = *FParentPage;
  int position;
  int left;
  int low_bound;
  int high_bound;
  {
    // Released in this order, also when an error interrupts the split: this page,
    // the parent, the tag header.
    ScopeExit header_lock([&] { FOwnerFile.ReleaseHeaderLock(); });
    TLockHold parent_lock(parent, !grown);
    TLockHold own_lock(*this, true);
    SplitEntries(parent, position, left, low_bound, high_bound);
  }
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
  }
  if (high_bound >= left) {
    FRangeHighPage = static_cast<uint32_t>(FNumber);
    FRangeHighIndex = high_bound - left;
  }
}

// Moves the upper part of the entries to a new page and links it from the parent.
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
  if (right > left && FCurrentIndex > left) {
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
// TIndexFile

namespace {

int ValueWidth(TExprType type) {
  switch (type) {
    case etInteger:
      return 4;
    case etBoolean:
      return 1;
    default:
      return 8;
  }
}

}  // namespace

// In shared access: holds the header lock (page 0) around one key upkeep, with the
// file header read afresh, and writes every changed page and header before the
// lock goes. Nothing in exclusive access.
class TIndexFile::TSharedUpdate {
 public:
  explicit TSharedUpdate(TIndexFile& file) : file_(file) {
    if (!file.SharedAccess() || file.FHeaderLockHeld) return;
    file.WaitForPageLock(0);
    file.FHeaderLockHeld = true;
    held_ = true;
    file.ReadHeader();
  }
  ~TSharedUpdate() {
    if (!held_) return;
    try {
      file_.Flush();
    } catch (...) {
      // WriteFailed tells the table file about pages that did not reach the disk.
    }
    file_.ReleasePageLock(0);
    file_.FHeaderLockHeld = false;
  }
  TSharedUpdate(const TSharedUpdate&) = delete;
  TSharedUpdate& operator=(const TSharedUpdate&) = delete;

 private:
  TIndexFile& file_;
  bool held_ = false;
};

// In shared access: holds page 0 shared around one positioning. Writers hold it
// exclusively for their whole key upkeep and write every page before they let it
// go, so a reader sees a tree before or after an update, never one half made (a
// root naming pages not yet in the file). Nothing while this open holds page 0 for
// an update of its own: taking it shared would turn that lock shared.
class TIndexFile::TSharedRead {
 public:
  explicit TSharedRead(TIndexFile& file) : file_(file) {
    if (!file.SharedAccess() || file.FHeaderLockHeld || file.FReadLockHeld) return;
    file.WaitForSharedPageLock(0);
    file.FReadLockHeld = true;
    held_ = true;
  }
  ~TSharedRead() {
    if (!held_) return;
    file_.ReleasePageLock(0);
    file_.FReadLockHeld = false;
  }
  TSharedRead(const TSharedRead&) = delete;
  TSharedRead& operator=(const TSharedRead&) = delete;

 private:
  TIndexFile& file_;
  bool held_ = false;
};

TIndexFile::TIndexFile(TDbfFile& table_file) : FTableFile(table_file) {
  SetSavedMode(table_file.SavedMode());
  SelectSlot(-1);
}

TIndexFile::~TIndexFile() {
  try {
    UnloadIndexFile();
  } catch (...) {
    // Closing on destruction cannot report; the file is released below.
  }
  ReleaseSlots(false);
  CloseFile();
}

uint8_t* TIndexFile::BeforeFirstMarker() const {
  return gBeforeFirst[IsMdx() ? 1 : 0];
}

uint8_t* TIndexFile::AfterLastMarker() const {
  return gAfterLast[IsMdx() ? 1 : 0];
}

void TIndexFile::RaiseDamaged(const std::string& reason) const {
  throw EDbfError(platform::Format(MsgIndexDamaged, FileName().c_str(), reason.c_str()));
}

// --- pages

bool TIndexPageCache::Find(int page, void* buffer, int size) const {
  if (size != FSize || FPages.empty()) return false;
  const size_t slot = static_cast<size_t>(page) % kSlots;
  if (FPages[slot] != page) return false;
  std::memcpy(buffer, FBytes.data() + slot * static_cast<size_t>(size), static_cast<size_t>(size));
  return true;
}

void TIndexPageCache::Keep(int page, const void* buffer, int size) {
  if (page < 0 || size <= 0) return;
  if (size != FSize || FPages.empty()) {
    FSize = size;
    FPages.assign(kSlots, -1);
    FBytes.assign(static_cast<size_t>(kSlots) * static_cast<size_t>(size), 0);
  }
  const size_t slot = static_cast<size_t>(page) % kSlots;
  FPages[slot] = page;
  std::memcpy(FBytes.data() + slot * static_cast<size_t>(size), buffer, static_cast<size_t>(size));
}

void TIndexPageCache::Forget(int page, int span) {
  if (FPages.empty()) return;
  for (int other = std::max(0, page - span + 1); other < page + span; ++other) {
    int& held = FPages[static_cast<size_t>(other) % kSlots];
    if (held == other) held = -1;
  }
}

void TIndexPageCache::Clear() {
  FPages.clear();
  FBytes.clear();
  FSize = 0;
}

bool TIndexFile::CachesPages() const {
  return Active() && (Mode() == smExclusiveOpen || Mode() == smExclusiveCreate);
}

bool TIndexFile::HoldsPagesUpTo(int64_t page) {
  if (!SharedAccess()) return page <= RecordCount();
  if (page > FPagesSeen) FPagesSeen = RecordCount();
  return page <= FPagesSeen;
}

int TIndexFile::ReadRecord(int record, void* buffer) {
  if (!CachesPages()) return TPagedFile::ReadRecord(record, buffer);
  if (FPageCache.Find(record, buffer, RecordSize())) return RecordSize();
  const int read = TPagedFile::ReadRecord(record, buffer);
  if (read == RecordSize()) FPageCache.Keep(record, buffer, read);
  return read;
}

void TIndexFile::WriteRecord(int record, const void* buffer) {
  TPagedFile::WriteRecord(record, buffer);
  if (!CachesPages()) return;
  // A page whose write failed is read from the file again, as without the cache.
  FPageCache.Forget(record, std::max(1, PagesPerIndexPage()));
  if (!WriteFailed()) FPageCache.Keep(record, buffer, RecordSize());
}

// Every open starts with an empty cache: between two opens (an exclusive switch
// among them) other processes may have changed the file.
void TIndexFile::CloseFile() {
  FPageCache.Clear();
  FPagesSeen = 0;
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
  try {
    if (UpperAscii(Extension(FileName())) == ".MDX")
      OpenMdxGeometry();
    else
      OpenNdxGeometry();
    if (IsCreateMode()) {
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

void TIndexFile::UnloadIndexFile() {
  if (!FIsOpen) return;
  Flush();
  ReleaseSlots(true);
  CloseFile();
  FIsOpen = false;
}

// check_locks: the page objects must hold no lock (an open file being closed).
void TIndexFile::ReleaseSlots(bool check_locks) {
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

void TIndexFile::ParseTagExpression(TDbfParser& parser, const uint8_t* header) {
  parser.ParseExpression(TextAt(header + 24, 220));
}

void TIndexFile::OpenMdxGeometry() {
  FEntryPointerSize = 4;
  FPageHeaderLen = 8;
  SetHeaderSize(2048);
  SetRecordSize(1024);
  SetPageSize(512);
  const bool is_new = IsCreateMode();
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
  if (GetInt32LE(Header() + 32) < static_cast<uint32_t>(first_wide_page)) return 2048;
  const int in_narrow_area = (2048 - 512) / entry_size - 1;
  const int tags = std::min<int>(GetWordLE(Header() + 28), in_narrow_area);
  for (int i = 0; i < tags; ++i)
    if (GetInt32LE(Header() + 512 + entry_size * (i + 1)) < static_cast<uint32_t>(first_wide_page))
      return 2048;
  return kWideArea;
}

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
  if (!IsCreateMode()) ParseTagExpression(*slot.parser, Header());
  SelectSlot(0);
  SetCollation(kByteOrder);
}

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
  if (GetInt32LE(Header() + 32) < static_cast<uint32_t>(FirstPageNumber()))
    RaiseDamaged(platform::Format("next free page %u", GetInt32LE(Header() + 32)));
  const int previous = FCurrentTag;
  for (int i = 0; i < count; ++i)
    ReadMdxTag(i);
  SelectSlot(previous);
}

void TIndexFile::ReadMdxTag(int slot_index) {
  FScratchTagView->Point(TagEntry(slot_index));
  const uint32_t page = FScratchTagView->GetHeaderPage();
  if (page < static_cast<uint32_t>(FirstPageNumber()) ||
      static_cast<int64_t>(page) + PagesPerIndexPage() > RecordCount())
    RaiseDamaged(platform::Format("the header of tag %d lies outside the file", slot_index));
  TTagSlot& slot = FTags[slot_index];
  ReadRecord(static_cast<int>(page), slot.header.data());
  slot.header_dirty = false;
  if (!slot.parser) slot.parser = NewParser();
  if (!slot.root) slot.root = NewPage();
  CheckTagGeometry(slot.header.data());
  ParseTagExpression(*slot.parser, slot.header.data());
  SelectSlot(slot_index);
  CheckTagKey();
  if (FForRebuild) return;
  slot.root->LoadPage(GetInt32LE(slot.header.data()));
  slot.root->DescendFirst();
}

// Geometry that does not fit a page is derived again from the key length; a key
// longer than the engine's key buffers is refused.
void TIndexFile::CheckTagGeometry(uint8_t* header) {
  int key_length = GetWordLE(header + 12);
  int max_entries = GetWordLE(header + 14);
  int entry_length = GetWordLE(header + 18);
  const int room = RecordSize() - FPageHeaderLen;
  // Two 16-bit words from the file: their product does not fit an int.
  const bool fits = entry_length >= key_length + FEntryPointerSize && max_entries >= 1 &&
                    int64_t{max_entries} * entry_length <= room;
  if (!fits) {
    key_length = std::min(key_length, kMaxKeyLength);
    entry_length = RoundUpTo4(key_length + FEntryPointerSize);
    max_entries = room / entry_length;
    PutWordLE(header + 12, static_cast<uint16_t>(key_length));
    PutWordLE(header + 14, static_cast<uint16_t>(max_entries));
    PutWordLE(header + 18, static_cast<uint16_t>(entry_length));
  }
  if (key_length > kMaxKeyLength)
    throw EDbfError(
        platform::Format(MsgIndexResultTooLong, TextAt(header + 24, 220).c_str(), key_length));
  // With fewer than four entries a page, a full inner page holds two keys and a
  // split could not leave a key on both sides.
  if (max_entries < 4) RaiseDamaged(platform::Format("room for %d entries per page", max_entries));
}

// The key form the header claims sizes every key the engine builds and compares: it
// must agree with the key length and with what the expression yields.
void TIndexFile::CheckTagKey() const {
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
  if (!fits || !IsKnownKeyType(FKeyType)) {
    RaiseDamaged(platform::Format("tag %d has a key of type %s and %d bytes over %s expression",
                                  FCurrentTag, KeyTypeText(FKeyType).c_str(), length,
                                  text ? "a character" : "a non-character"));
  }
}

int TIndexFile::TableLanguageId() const {
  if (FTableFile.Version() == tvDBase7) return LanguageIdFromName(FTableFile.LanguageName());
  return FTableFile.LanguageId();
}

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
  if (!IsMdx()) return FTags[0].root ? 1 : 0;
  return std::min<int>(GetWordLE(Header() + 28), FTagCapacity);
}

void TIndexFile::ListTags(std::vector<std::string>& names) const {
  if (!IsMdx()) return;
  for (int i = 0; i < TagCount(); ++i)
    names.push_back(TagNameAt(i));
}

std::string TIndexFile::TagNameAt(int slot) const {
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

void TIndexFile::SelectTag(int slot) {
  SelectSlot(slot < TagCount() ? slot : -1);
}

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

void TIndexFile::SelectTagByName(std::string_view name) {
  if (!IsMdx()) {
    SelectTag(0);
    return;
  }
  const int slot = TagIndexOf(name);
  if (slot >= 0) SelectTag(slot);
}

void TIndexFile::SetupTagBehaviour() {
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
  DefineTag(expression, tag_name, options, false);
}

void TIndexFile::AddDateTag(std::string_view expression, std::string_view tag_name,
                            db::TIndexOptions options) {
  DefineTag(expression, tag_name, options, true);
}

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
  ResetTag();
  FActiveParser->ParseExpression(expression);
  FMaintainKeys = !FNoMaintenance;
  WriteTagFields(expression, options, key_type, key_length);
  WriteHeader();
  SetupTagBehaviour();
  FKeyScratch[static_cast<size_t>(FKeyLength)] = 0;
}

void TIndexFile::AddMdxTagEntry(std::string_view tag_name, db::TIndexOptions options,
                                char key_type) {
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
  FTagHeaderPage = AllocPage();
  FTagView->SetHeaderPage(FTagHeaderPage);
  PutWordLE(Header() + 28, static_cast<uint16_t>(slot_index + 1));
  SetUpdateScope(false);
  TPagedFile::WriteHeader();
}

void TIndexFile::WriteTagFields(std::string_view expression, db::TIndexOptions options,
                                char key_type, int key_length) {
  uint8_t* header = FTagHeader;
  const bool primary = options.Contains(db::ixPrimary);
  const bool unique = options.Contains(db::ixUnique);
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
  const int entry_length = RoundUpTo4(key_length + FEntryPointerSize);
  PutWordLE(header + 12, static_cast<uint16_t>(key_length));
  PutWordLE(header + 14, static_cast<uint16_t>((RecordSize() - FPageHeaderLen) / entry_length));
  PutWordLE(header + 16, (!IsMdx() && key_type != 'C') ? 1 : 0);
  PutWordLE(header + 18, static_cast<uint16_t>(entry_length));
  PutWordLE(header + 20, 2);
  header[22] = 0;
  header[23] = primary ? 0x21 : (unique ? 1 : 0);
  std::memset(header + 24, 0, 220);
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
  const int removed = TagIndexOf(name);
  if (removed < 0) return;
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
  const uint32_t page = GetInt32LE(counter);
  if (page < static_cast<uint32_t>(FirstPageNumber()) || page > INT32_MAX - 2)
    RaiseDamaged(platform::Format("next free page %u", page));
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
  const uint32_t root_number = static_cast<uint32_t>(root->FNumber);
  slot.root = std::move(root);
  FRootPage = slot.root.get();
  StoreRootNumber(root_number);
}

// The page of a keyless root is left behind, as former roots are.
void TIndexFile::DropKeylessRoot() {
  while (FRootPage && FRootPage->HasChild() && FRootPage->EntryCount() == 0) {
    FRootPage->FCurrentIndex = -1;
    FRootPage->MoveToEntry(0);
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
  if (FTagHeaderPage == 0 && FHeaderLockHeld) return;
  WaitForPageLock(static_cast<int>(FTagHeaderPage));
  FLockedHeaderPage = static_cast<int>(FTagHeaderPage);
}

// Written at once: a reader in another process finds the root through it.
void TIndexFile::StoreRootNumber(uint32_t page) {
  PutInt32LE(FTagHeader, page);
  WriteRecord(static_cast<int>(FTagHeaderPage), FTagHeader);
  FTags[FCurrentTag].header_dirty = false;
}

void TIndexFile::ReleaseHeaderLock() {
  if (FLockedHeaderPage < 0) return;
  ReleasePageLock(FLockedHeaderPage);
  FLockedHeaderPage = -1;
}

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
  PutInt32LE(FTagHeader + 4, static_cast<uint32_t>(FirstPageNumber()));
  FRootPage->ResetObject();
  FRootPage->TakeNewPage();
  PutInt32LE(FTagHeader, static_cast<uint32_t>(FRootPage->FNumber));
  WriteHeader();
  FRootPage->MarkDirty();
  FRootPage->SavePage();
}

void TIndexFile::ClearAll() {
  Flush();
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

void TIndexFile::ClearMdxHeader() {
  uint8_t* header = Header();
  const platform::SystemTime now = platform::GetLocalTime();
  const auto write_date = [&](uint8_t* date) {
    date[0] = static_cast<uint8_t>((now.year - 1900) & 0xFF);
    date[1] = static_cast<uint8_t>(now.month);
    date[2] = static_cast<uint8_t>(now.day);
  };
  header[0] = FFileVariant == tvDBase7 ? 3 : 2;
  write_date(header + 1);
  std::string_view base = BaseName(FileName());
  base = base.substr(0, base.rfind('.'));
  std::memset(header + 4, 0, 15);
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
  if (page >= static_cast<uint32_t>(FirstPageNumber()))
    WriteRecord(static_cast<int>(page), FTags[slot].header.data());
  FTags[slot].header_dirty = false;
}

void TIndexFile::Flush() {
  if (!Active()) return;
  if (IsMdx()) {
    for (int i = 0; i < FTagCapacity; ++i)
      if (FTags[i].header_dirty) WriteTagHeader(i);
  }
  for (TTagSlot& slot : FTags)
    if (slot.root) slot.root->SaveChain();
  FlushHeader();
}

// --- key upkeep

template <typename Body>
void TIndexFile::ForEachMaintainedTag(Body body) {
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
  TSharedUpdate update(*this);
  FSearchRecNo = rec_no;
  ForEachMaintainedTag([&] { AddKeyForRecord(record); });
  ApplyKeyRange(true);
}

void TIndexFile::AddKeyForRecord(const char* record) {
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
  bool moved = false;
  ForEachMaintainedTag([&] { moved |= ReplaceKeyForRecord(old_record, new_record); });
  if (moved) ApplyKeyRange(true);
}

// The new key goes to FKeyNew; the old one is returned, or nullptr when both are equal.
const uint8_t* TIndexFile::BuildChangedKeys(const char* old_record, const char* new_record) {
  std::memcpy(FKeyNew.data(), BuildKey(new_record), static_cast<size_t>(FKeyLength));
  const uint8_t* old_key = BuildKey(old_record);
  return CompareTwoKeys(FKeyNew.data(), old_key) != 0 ? old_key : nullptr;
}

void TIndexFile::CheckChangeViolation(int rec_no, const char* old_record, const char* new_record) {
  if (!FMaintainKeys || FKeyLength == 0 || FUniqueness != 2) return;
  if (!BuildChangedKeys(old_record, new_record)) return;
  SearchWith(FKeyNew.data());
  const int result = DescendToLeaf(false);
  if (result == 0 && LeafPage()->BoundedRecNo() != rec_no) {
    RecordViolation();
    RaiseKeyViolation();
  }
}

bool TIndexFile::ReplaceKeyForRecord(const char* old_record, const char* new_record) {
  if (!FMaintainKeys || FKeyLength == 0) return false;
  const uint8_t* old_key = BuildChangedKeys(old_record, new_record);
  if (!old_key) return false;
  FSearchKey = old_key;
  DropKey();
  FSearchKey = FKeyNew.data();
  StoreKey();
  return true;
}

void TIndexFile::SearchWith(const uint8_t* key) {
  if (FKeyForm == kfCharacter) {
    TranslateKey(key, FTranslated.data());
    FSearchKey = FTranslated.data();
  } else {
    FSearchKey = key;
  }
}

void TIndexFile::StoreKey() {
  if (FDistinctOnly && FUniqueness != 2) return;
  std::memcpy(FKeyAside.data(), FSearchKey, static_cast<size_t>(FKeyLength));
  SearchWith(FKeyAside.data());
  ClearBounds();
  const int result = DescendToLeaf(true);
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
  bool found = !SharedAccess() && leaf->BoundedRecNo() == FSearchRecNo;
  if (!found) {
    SearchWith(FSearchKey);
    found = Descend(FSearchRecNo, false) == 0;
    leaf = LeafPage();
  }
  if (!found) return;
  leaf->DeleteCurrent();
  DropKeylessRoot();
}

bool TIndexFile::HasKeyViolation(const char* record) {
  FViolation.pending = false;
  FSearchRecNo = -2;
  const int previous = FCurrentTag;
  ScopeExit restore([&] { SelectSlot(previous); });
  for (int i = 0; i < TagCount(); ++i) {
    SelectSlot(i);
    if (FUniqueness != 2 || FKeyLength == 0) continue;
    SearchWith(BuildKey(record));
    if (DescendToLeaf(false) == 0) {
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
  const int length = FindByte(FSearchKey, 0, FKeyLength);
  std::string key(reinterpret_cast<const char*>(FSearchKey), length < 0 ? FKeyLength : length);
  key.erase(key.find_last_not_of(' ') + 1);
  FViolation.key_text = std::move(key);
}

void TIndexFile::RaiseKeyViolation() {
  if (!FViolation.pending) RecordViolation();
  FViolation.pending = false;
  throw EDbfError(platform::Format(MsgKeyViolation, FViolation.index_name.c_str(),
                                   FViolation.rec_no, FViolation.key_text.c_str()));
}

// --- keys

const uint8_t* TIndexFile::BuildKey(const char* record) {
  if (!FActiveParser || FActiveParser->ResultType() == etUnknown) {
    std::fill(FKeyBuild.begin(), FKeyBuild.end(), uint8_t{0});
    return FKeyBuild.data();
  }
  const char* result = FActiveParser->ExtractFromBuffer(record);
  const TExprType type = FActiveParser->ResultType();
  switch (FKeyForm) {
    case kfCharacter:
      BuildCharacterKey(result, type);
      return FKeyBuild.data();
    case kfStoredBytes:
      BuildStoredBytesKey(record, result, type);
      return FKeyBuild.data();
    default:
      return EncodeNumericKey(result, type);
  }
}

// The result's bytes, never more than it has: text up to its zero byte (a single
// field: its width), other values their width. Zero bytes fill the key length, as
// the text's own end would: comparisons stop at a zero byte both keys share.
void TIndexFile::BuildCharacterKey(const char* result, TExprType type) {
  int available;
  if (type != etString)
    available = std::min(FKeyLength, ValueWidth(type));
  else if (FActiveParser->IsExpression())
    available = static_cast<int>(strnlen(result, static_cast<size_t>(FKeyLength)));
  else
    available = std::min(FKeyLength, FActiveParser->ResultLen());
  std::memcpy(FKeyBuild.data(), result, static_cast<size_t>(available));
  std::memset(FKeyBuild.data() + available, 0, static_cast<size_t>(FKeyLength + 1 - available));
}

// Key type +: a single field's bytes as the record stores them; the value of any
// other expression in the stored form of a dBase VII integer.
void TIndexFile::BuildStoredBytesKey(const char* record, const char* result, TExprType type) {
  std::fill(FKeyBuild.begin(), FKeyBuild.end(), uint8_t{0});
  if (!FActiveParser->IsExpression() && !FActiveParser->FieldVarList().empty()) {
    const TDbfFieldDef& field = FActiveParser->FieldVarList().front().second->FieldDef();
    std::memcpy(FKeyBuild.data(), record + field.Offset(),
                static_cast<size_t>(std::min(field.Size(), FKeyLength)));
    return;
  }
  uint8_t stored[4];
  PutStoredInteger(stored, KeyInteger(result, type));
  std::memcpy(FKeyBuild.data(), stored, static_cast<size_t>(std::min(4, FKeyLength)));
}

int32_t TIndexFile::KeyInteger(const void* value, TExprType type) const {
  switch (type) {
    case etInteger: {
      int32_t number;
      std::memcpy(&number, value, sizeof number);
      return number;
    }
    case etBoolean:
      return *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
    default:
      return ClampToInt32(KeyNumber(value, type));
  }
}

// Dates count as Julian day numbers, booleans as 0 and 1, texts as the number they
// spell (0 when they spell none).
double TIndexFile::KeyNumber(const void* value, TExprType type) const {
  switch (type) {
    case etInteger: {
      int32_t number;
      std::memcpy(&number, value, sizeof number);
      return number;
    }
    case etLargeInt: {
      int64_t number;
      std::memcpy(&number, value, sizeof number);
      return static_cast<double>(number);
    }
    case etFloat:
      return GetDouble(static_cast<const uint8_t*>(value));
    case etDateTime:
      return JulianDay(GetDouble(static_cast<const uint8_t*>(value)));
    case etBoolean:
      return *static_cast<const uint8_t*>(value) != 0 ? 1.0 : 0.0;
    case etString:
      return TextNumber(static_cast<const char*>(value));
    default:
      return 0.0;
  }
}

const uint8_t* TIndexFile::EncodeNumericKey(const void* value, TExprType type) {
  switch (FKeyForm) {
    case kfCharacter:
      return static_cast<const uint8_t*>(value);
    case kfStoredBytes:
      std::fill(FKeyBuild.begin(), FKeyBuild.end(), uint8_t{0});
      PutStoredInteger(FKeyBuild.data(), KeyInteger(value, type));
      return FKeyBuild.data();
    case kfDouble:
      PutKeyDouble(FDoubleKey.data(), KeyNumber(value, type), FBigEndianDoubles);
      return FDoubleKey.data();
    case kfBcd:
      break;
  }
  if (type == etInteger || type == etBoolean) {
    WriteBcd(DecimalOfInteger(KeyInteger(value, type)), FBcdKey.data());
  } else if (type == etLargeInt) {
    int64_t number;
    std::memcpy(&number, value, sizeof number);
    WriteBcd(DecimalOfInteger(number), FBcdKey.data());
  } else {
    WriteBcd(DecimalOfDouble(KeyNumber(value, type)), FBcdKey.data());
  }
  return FBcdKey.data();
}

void TIndexFile::VariantToKey(const db::Variant& value, uint8_t* destination) {
  const size_t length = static_cast<size_t>(FKeyLength);
  switch (FKeyForm) {
    case kfCharacter: {
      const std::string text = value.AsString();
      const size_t copied = std::min(text.size(), length);
      std::memcpy(destination, text.data(), copied);
      std::memset(destination + copied, ' ', length - copied);
      break;
    }
    case kfDouble:
      PutKeyDouble(destination, FKeyType == 'D' ? JulianDay(value.AsDateTime()) : value.AsFloat(),
                   FBigEndianDoubles);
      break;
    case kfBcd: {
      const double number = value.AsFloat();
      std::memcpy(destination, EncodeNumericKey(&number, etFloat), 12);
      break;
    }
    case kfStoredBytes:
      std::memset(destination, 0, length);
      PutStoredInteger(destination, value.AsInteger());
      break;
  }
  destination[length] = 0;
}

// ---- character keys under a collation ------------------------------------------------

int TCollatedKeys::Compare(uint32_t lcid, int table_code_page, int collation_code_page,
                           const uint8_t* first, const uint8_t* second, int length,
                           bool translate_first) {
  if (lcid != FLcid || table_code_page != FTableCodePage ||
      collation_code_page != FCollationCodePage) {
    FLcid = lcid;
    FTableCodePage = table_code_page;
    FCollationCodePage = collation_code_page;
    FCollation = platform::TextCollation(lcid, platform::kCompareNone);
    FSearchValid = false;
  }
  const std::u16string* first_text = &FFirstText;
  if (translate_first) {
    if (!DecodeStored(first, length, FFirstText)) return 0;
  } else {
    const std::string_view bytes(reinterpret_cast<const char*>(first), static_cast<size_t>(length));
    if (!FSearchValid || FSearchBytes != bytes) {
      FSearchBytes.assign(bytes);
      FSearchValid = true;
      FSearchReadable = FCollation.Decode(FSearchBytes, FSearchText);
    }
    if (!FSearchReadable) return 0;
    first_text = &FSearchText;
  }
  if (!DecodeStored(second, length, FSecondText)) return 0;
  switch (FCollation.Compare(*first_text, FSecondText)) {
    case 1:
      return -1;
    case 3:
      return 1;
    default:
      return 0;
  }
}

bool TCollatedKeys::DecodeStored(const uint8_t* key, int length, std::u16string& text) {
  const char* bytes = reinterpret_cast<const char*>(key);
  if (FTableCodePage != FCollationCodePage) {
    FTranslated.resize(static_cast<size_t>(length));
    ConvertCodePage(FTableCodePage, FCollationCodePage, bytes, length, FTranslated.data());
    bytes = FTranslated.data();
  }
  return FCollation.Decode(std::string_view(bytes, static_cast<size_t>(length)), text);
}

void TIndexFile::TranslateKey(const uint8_t* source, uint8_t* destination) {
  const size_t length = static_cast<size_t>(FKeyLength);
  std::memmove(destination, source, length);
  if (FTableCodePage != FCollationCodePage)
    ConvertCodePage(FTableCodePage, FCollationCodePage, reinterpret_cast<const char*>(source),
                    FKeyLength, reinterpret_cast<char*>(destination));
}

void TIndexFile::SetCollation(uint32_t lcid) {
  FCollationLcid = lcid;
  if (lcid == kByteOrder) {
    FCollationCodePage = FTableCodePage;
    return;
  }
  const std::string text = platform::GetLocaleInfo(lcid, platform::LOCALE_IDEFAULTANSICODEPAGE);
  int code_page = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code_page);
  const bool number = !text.empty() && error == std::errc() && end == text.data() + text.size();
  FCollationCodePage = number ? code_page : platform::AnsiCodePage();
}

int TIndexFile::CompareCharKeys(const uint8_t* first, const uint8_t* second, bool translate_first) {
  if (FCollationLcid == kByteOrder) {
    for (int i = 0; i < FKeyLength; ++i) {
      if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
      if (first[i] == 0) return 0;
    }
    return 0;
  }
  return FCollatedKeys.Compare(FCollationLcid, FTableCodePage, FCollationCodePage, first, second,
                               FKeyLength, translate_first);
}

int TIndexFile::CompareKeys(const uint8_t* first, const uint8_t* second, bool translate_first) {
  switch (FKeyForm) {
    case kfCharacter:
      return CompareCharKeys(first, second, translate_first);
    case kfDouble:
      return CompareDoubleKeys(first, second, FBigEndianDoubles);
    case kfBcd:
      return CompareBcdKeys(first, second);
    case kfStoredBytes:
      return Sign(std::memcmp(first, second, static_cast<size_t>(FKeyLength)));
  }
  return 0;
}

int TIndexFile::CompareSearchKey(const uint8_t* stored_key) {
  const int result = CompareKeys(FSearchKey, stored_key, false);
  return FDescending ? -result : result;
}

int TIndexFile::CompareTwoKeys(const uint8_t* first, const uint8_t* second) {
  const int result = CompareKeys(first, second, true);
  return FDescending ? -result : result;
}

std::string TIndexFile::TagExpression() const {
  return FActiveParser ? FActiveParser->CurrentExpression() : std::string();
}

// --- the tree of the current tag

TIndexPage* TIndexFile::LeafPage() const {
  return FRootPage ? FRootPage->LeafOfChain() : nullptr;
}

void TIndexFile::ClearBounds() {
  for (TIndexPage* page = FRootPage; page; page = page->ChildPage()) {
    page->SetRangeLowPage(0);
    page->SetRangeHighPage(0);
  }
}

int TIndexFile::DescendToLeaf(bool insertion) {
  const int mode = FUniqueness != 0 ? -2 : (insertion ? -3 : FSearchRecNo);
  return Descend(mode, insertion);
}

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
      while (ancestor && ancestor->FCurrentIndex >= ancestor->FLastIndex)
        ancestor = ancestor->ParentPage();
      if (ancestor) {
        ancestor->MoveToEntry(ancestor->FCurrentIndex + 1);
        page = ancestor->ChildPage();
        page->DescendFirst();
        next = page->HasChild() ? 2 : 1;
      }
    }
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
  const bool was_shared = SharedAccess();
  TPagedFile::AcquireExclusive();
  if (!was_shared || SharedAccess() || !Active()) return;
  ReadHeader();
  ReloadRoot();
}

void TIndexFile::ReloadRoot() {
  if (!FRootPage) return;
  if (IsMdx()) {
    if (FTagHeaderPage >= static_cast<uint32_t>(FirstPageNumber()))
      ReadRecord(static_cast<int>(FTagHeaderPage), FTagHeader);
  } else {
    ReadHeader();
  }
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
  if (!SharedAccess() || !FRootPage) return;
  if (keep_position) {
    ResyncPosition();
  } else {
    ReloadRoot();
    ApplyKeyRange(false);
  }
}

// Whether the tag header and every page of the current chain are in the file as
// the page objects hold them, so that the position needs no search.
bool TIndexFile::ChainUnchanged() {
  std::vector<uint8_t> bytes(static_cast<size_t>(RecordSize()));
  const int header_page = IsMdx() ? static_cast<int>(FTagHeaderPage) : 0;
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
  if (!FTableFile.RecordExists(rec_no)) return;
  // Read into a buffer of our own: the table's PrevBuffer may hold a record in edit.
  FRecordScratch.assign(static_cast<size_t>(std::max(FTableFile.RecordSize(), 1)), ' ');
  FTableFile.ReadRecord(rec_no, FRecordScratch.data());
  SearchWith(BuildKey(FRecordScratch.data()));
  FSearchRecNo = rec_no;
  DescendToLeaf(false);
}

int TIndexFile::LogicalPosition() {
  TIndexPage* leaf = LeafPage();
  if (!leaf || leaf->IsBeforeFirst()) return 0;
  if (leaf->IsAfterLast()) return INT_MAX;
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
  int rest_position = position - 1;
  TIndexPage* page = FRootPage;
  while (page) {
    Check(page->FSpan > 0, "a page span that is not positive");
    const int quotient = rest_position / page->FSpan;
    int rest = rest_position % page->FSpan;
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
  if (!leaf || leaf->IsBeforeFirst()) return 1;
  if (leaf->IsAfterLast()) return -1;
  FSearchKey = key;
  return leaf->CompareAtCurrent();
}

void TIndexFile::SetKeyRange(const uint8_t* low_key, const uint8_t* high_key) {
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
  ClearBounds();
  if (!SeekKey(FLowKey.data(), 1)) AfterLastEntry();
  FixLowBound();
  if (SeekKey(FHighKey.data(), 2)) {
    if (!PriorRecordEntry()) BeforeFirstEntry();
  } else {
    AfterLastEntry();
    PriorRecordEntry();
  }
  FixHighBound();
  if (keep_position) SetLogicalPosition(position);
}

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
