// The dataset framework's record cycle: the ring of record buffers, states,
// navigation, editing, bookmarks, calculated fields and the notices to data
// sources. The descendant's operations do the storage work; everything here is
// about which buffer holds which record and who is told what, in which order.

#include "dataset/db.h"

#include <algorithm>
#include <cstring>

#include "dataset/datasource.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/sysutils.h"

namespace db {

using platform::AnsiText;

namespace {

using platform::Format;

// Types whose declared size is part of the field's layout. BindFields compares the size of the
// field and its definition only for these; for other types a differing Size is accepted.
bool HasBufferSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// TDataSet: lifecycle

TDataSet::TDataSet() = default;

// Walks a copy of the list, so the loop holds even if a source takes itself off data_sources_
// while it is told. The descendant's part is already destroyed here, so its virtual operations can
// no longer be reached and the cursor is not closed.
TDataSet::~TDataSet() {
  const std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* source : sources)
    source->DataSetDestroyed();
}

// Opening fetches the first records while the state is still dsInactive and sets dsBrowse only
// once that has succeeded, so a failed open leaves the state as it was. Setting the value it
// already has fires no events.
void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(before_open_);
    try {
      OpenCursor();
    } catch (...) {
      // The error that failed the open is the one to report; a second failure
      // while undoing the half-done open would only hide it.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    SetState(dsBrowse);
    Fire(after_open_);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    Fire(before_close_);
    // The state changes before the cursor closes, so the notice goes out while the record buffers
    // still exist.
    SetState(dsInactive);
    CloseCursor();
    Fire(after_close_);
  }
}

// Notes whether the field list is empty before InternalOpen runs, since that call may fill it.
// SetBufferCount then allocates the buffers and fetches the first window of records.
void TDataSet::OpenCursor() {
  default_fields_ = fields_.Count() == 0;
  InternalOpen();
  ClearBuffers();
  SetBufferCount(WantedBufferCount());
  // Fetching the first record cleared bof_ through ActivateBuffers, yet the dataset stands at its
  // start. With no records eof_ is still true from ClearBuffers, so both flags are set.
  bof_ = true;
}

void TDataSet::CloseCursor() {
  ClearBuffers();
  SetBufListSize(0);
  // WantedBufferCount is at least 1, so a count of 0 makes the SetBufferCount of the next open see
  // a difference and allocate again.
  buffer_count_ = 0;
  insert_return_bookmark_.clear();
  InternalClose();
}

void TDataSet::InitFieldDefs() {
  field_defs_.BeginUpdate();
  try {
    InternalInitFieldDefs();
  } catch (...) {
    field_defs_.EndUpdate();
    throw;
  }
  field_defs_.EndUpdate();
  // Reached only when the definitions were read without an exception; after a failure
  // UpdateFieldDefs will try again.
  field_defs_.SetUpdated(true);
}

void TDataSet::UpdateFieldDefs() {
  if (!field_defs_.Updated()) InitFieldDefs();
}

// ---------------------------------------------------------------------------------
// The buffer ring

void TDataSet::SetBufListSize(int count) {
  const auto wanted = static_cast<size_t>(count);
  while (buffers_.size() < wanted)
    buffers_.push_back(AllocRecordBuffer());
  while (buffers_.size() > wanted) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
}

// The largest window asked for by a link of an attached source, and at least 1 so that the active
// record has a buffer. Links of 1, 12 and 5 records give 12.
int TDataSet::WantedBufferCount() const {
  int wanted = 1;
  for (const TDataSource* source : data_sources_) {
    for (const TDataLink* link : source->links_)
      wanted = std::max(wanted, link->BufferCount());
  }
  return wanted;
}

// While the cursor is closed there is nothing to resize; OpenCursor works out the count itself.
void TDataSet::UpdateBufferCount() {
  if (IsCursorOpen()) SetBufferCount(WantedBufferCount());
}

// Resizes the window around the active record and then fills it, first with later records and then
// with earlier ones. One more buffer than count is kept: the spare at index record_count_, into
// which the next record is fetched. With 5 records, the active one at index 4 and a new count of
// 2, delta is 3: the active index becomes 1 and 2 records stay.
void TDataSet::SetBufferCount(int count) {
  if (count == buffer_count_) return;
  if (count < buffer_count_ && record_count_ > 0) {
    // Drop records from the front only as far as needed to keep the active one.
    const int delta = std::max(0, active_record_ - count + 1);
    for (int i = 0; i < delta; ++i)
      MoveBuffer(0, buffer_count_);
    active_record_ -= delta;
    if (current_record_ != -1) current_record_ -= delta;
    record_count_ = std::min(record_count_ - delta, count);
    // The cursor stood on a record that has left the window, so its buffer index is unknown and
    // the next SetCurrentRecord has to position it again.
    if (current_record_ < 0 || current_record_ >= record_count_) current_record_ = -1;
    AdjustFirstRecords(-delta);
  }
  SetBufListSize(count + 1);
  buffer_count_ = count;
  GetNextRecords();
  // Each earlier record fetched into a window with room moves the active record one index up, so
  // the links' windows have to move by the same number.
  AdjustFirstRecords(GetPriorRecords());
}

void TDataSet::AdjustFirstRecords(int delta) {
  if (delta == 0) return;
  for (TDataSource* source : data_sources_) {
    for (TDataLink* link : source->links_) {
      if (link->Active()) link->first_record_ = std::max(0, link->first_record_ + delta);
    }
  }
}

// Takes one buffer out and puts it in at the other index; those between close up by one. Only
// pointers move, no record data. With buffers A B C D, moving 0 to 3 gives B C D A, and moving 3
// to 0 gives D A B C.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  auto first = buffers_.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
}

// Forgets the records but keeps the allocated buffers. Both ends are flagged, which is the state
// of an empty dataset.
void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

// Declares buffer 0 to be the single, active record with the cursor on it. The caller must have
// put a fetched record there first. It also clears both end flags, so callers that stand at an end
// set theirs afterwards.
void TDataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

// Puts the descendant's cursor on the record in the given buffer. current_record_ remembers which
// buffer the cursor matches, -1 meaning none, so a repeated call costs nothing. A buffer flagged
// bfBOF or bfEOF has no stored position of its own, so the cursor goes to that end instead.
void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// Puts the cursor back on the record that was active before Insert, using the bookmark kept from
// then. It tests for dsInsert, so it has to run before the state goes back to dsBrowse.
void TDataSet::UpdateCursorPosForInsert() {
  if (state_ == dsInsert && !insert_return_bookmark_.empty() &&
      GetBookmarkFlag(ActiveBuffer()) == bfInserted) {
    InternalGotoBookmark(insert_return_bookmark_.data());
    current_record_ = active_record_;
  } else {
    UpdateCursorPos();
  }
}

// Fetches the record after the last buffered one into the spare buffer and makes it the last of
// the window. In a full window the first record drops out and its buffer becomes the new spare.
// active_record_ is not adjusted then, so the same index now means the following record; MoveBy
// relies on this.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    if (state_ == dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  const bool fetched = GetRecord(TempBuffer(), mode, true) == grOK;
  if (fetched) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else if (record_count_ < buffer_count_) {
      ++record_count_;
    } else {
      MoveBuffer(0, record_count_);
    }
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return fetched;
}

// Mirror of GetNextRecord: the spare buffer moves to the front. With room left, record_count_ and
// active_record_ both grow, so the same record stays active. In a full window the last record
// becomes the spare and the active index now means the preceding record.
bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  const bool fetched = GetRecord(TempBuffer(), gmPrior, true) == grOK;
  if (fetched) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(record_count_, 0);
      if (record_count_ < buffer_count_) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return fetched;
}

int TDataSet::GetNextRecords() {
  int fetched = 0;
  while (record_count_ < buffer_count_ && GetNextRecord())
    ++fetched;
  return fetched;
}

int TDataSet::GetPriorRecords() {
  int fetched = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord())
    ++fetched;
  return fetched;
}

void TDataSet::SetActiveRecord(int index) {
  // Index 0 is accepted even without records, because active_record_ is 0 in an empty dataset.
  if (index < 0 || index >= std::max(record_count_, 1)) {
    throw platform::ERangeError(Format(AnsiText(kIndexOutOfRange).c_str(), index));
  }
  active_record_ = index;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(active_record_)];
}

// While calculated fields are being worked out, this is the buffer handed to GetCalcFields, which
// need not be the active one.
TRecordBuffer TDataSet::CalcBuffer() const {
  return state_ == dsCalcFields ? calc_buffer_ : ActiveBuffer();
}

// The spare buffer just past the last record. It exists whenever buffers do, since record_count_
// does not exceed buffer_count_ and one buffer more is allocated.
TRecordBuffer TDataSet::TempBuffer() const {
  return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(record_count_)];
}

// Rebuilds the window around the record at the descendant's cursor, so callers position that
// first. With rmExact a missing record is an error; otherwise the next record and then the prior
// one stand in for it, and if none is found the dataset shows as empty.
void TDataSet::Resync(TResyncMode mode) {
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(TempBuffer(), gmCurrent, true) != grOK) {
      throw EDatabaseError(AnsiText(kRecordNotFound));
    }
  } else if (GetRecord(TempBuffer(), gmCurrent, false) != grOK &&
             GetRecord(TempBuffer(), gmNext, false) != grOK &&
             GetRecord(TempBuffer(), gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // How many records to place before the active one: half the window with rmCenter (4 of 10
  // buffers), else as many as now, so the record keeps its row. It must be read before
  // ActivateBuffers resets active_record_.
  int priors = mode.Contains(rmCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  try {
    while (priors > 0 && GetPriorRecord())
      --priors;
    // Fills the rest of the window with later records, then with earlier ones if the end of the
    // data came too soon.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  // Set after fetching, because ActivateBuffers cleared it with the first record.
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

// Moves inside the window where it can and fetches at its edges. Returns the records actually
// moved, negative when going back, which is less than asked at either end. bof_ or eof_ is set
// only when a fetch fails, so standing on the last record does not yet mean eof_. The scroll
// events fire even when nothing moves.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int old_record_count = record_count_;
    int scrolled = 0;  // how far the buffers moved under the window
    const auto notify = [&] {
      // A changed number of records alters the window itself, so a plain scroll notice would not
      // be enough.
      if (record_count_ != old_record_count) {
        DataEvent(deDataSetChange);
      } else {
        DataEvent(deDataSetScroll, nullptr, scrolled);
      }
    };
    try {
      for (; distance > 0; --distance, ++moved) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
          continue;
        }
        // Taken before the fetch, which may raise record_count_. Only a full window pushes a
        // record out: with 3 full buffers, the last one active and a distance of 2, both fetches
        // shift, so scrolled is -2 and active_record_ stays 2.
        const int shift = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        scrolled -= shift;
        active_record_ = record_count_ - 1;
      }
      for (; distance < 0; ++distance, --moved) {
        if (active_record_ > 0) {
          --active_record_;
          continue;
        }
        const int shift = record_count_ < buffer_count_ ? 0 : 1;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        scrolled += shift;
        active_record_ = 0;
      }
    } catch (...) {
      // Steps made before the error stand, so the sources still have to hear of them.
      notify();
      throw;
    }
    notify();
  }
  DoAfterScroll();
  return moved;
}

bool TDataSet::IsEmpty() const {
  return record_count_ == 0;
}

void TDataSet::SetRecNo(int value) {
  const int current = RecNo();
  // Turned into a relative move, so a number past the end stops at the last record. Nothing
  // happens when RecNo gives no positive number.
  if (current > 0 && value != current) MoveBy(value - current);
}

// ---------------------------------------------------------------------------------
// Editing

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(before_insert_);
  DoBeforeScroll();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

// Opens a gap at the active record by moving the spare buffer there, so the new record stands
// before the one that was active. In a full window the last record drops out.
void TDataSet::Insert() {
  BeginInsertAppend();
  // Must come before the buffers move: the bookmark is read from the active buffer, which is the
  // new record afterwards.
  insert_return_bookmark_ = GetBookmark();
  MoveBuffer(record_count_, active_record_);
  // The records from the active one on moved one buffer further.
  if (current_record_ >= active_record_) ++current_record_;
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0) {
    SetBookmarkFlag(buffer, bfBOF);
  } else if (!insert_return_bookmark_.empty()) {
    // Gives the new record the position of the one it displaces, so that SetCurrentRecord can
    // place the cursor from its buffer.
    SetBookmarkData(buffer, insert_return_bookmark_.data());
  }
  if (record_count_ < buffer_count_) ++record_count_;
  // With 3 full buffers, the active one at 1 and the cursor at 2, the cursor's record moved to
  // index 3, which is now the spare.
  if (current_record_ >= record_count_) current_record_ = -1;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  insert_return_bookmark_.clear();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // With this flag SetCurrentRecord sends the cursor to the end, so GetPriorRecords below fills
  // the window with the last records ahead of the new one. eof_ remains true from ClearBuffers.
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::EndInsertAppend() {
  // The state comes first because InWriteState lets data fields be written in dsInsert but not in
  // dsBrowse, and the handler may fill in values.
  SetState(dsInsert);
  try {
    Fire(on_new_record_);
  } catch (...) {
    UpdateCursorPosForInsert();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values set by the new-record handler do not count as changes, so CheckBrowseMode cancels a new
  // record that was not altered afterwards.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(after_insert_);
  DoAfterScroll();
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(before_edit_);
  CheckOperation([this] { InternalEdit(); }, on_edit_error_);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(after_edit_);
}

// A failed post throws before the state changes, so the dataset stays in edit or insert state and
// the user can correct the record. In dsSetKey only the pending control values are collected.
void TDataSet::Post() {
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(before_post_);
  CheckOperation(
      [this] {
        // Checked inside the operation, so a missing value also goes through the post error
        // handler and can be retried.
        CheckRequiredFields();
        InternalPost();
      },
      on_post_error_);
  SetState(dsBrowse);
  Resync({});
  Fire(after_post_);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(before_cancel_);
  // Remembered now because the state is dsBrowse by the end. Only a cancelled insert changes the
  // active record, so only that counts as a scroll.
  const bool inserting = state_ == dsInsert;
  if (inserting) DoBeforeScroll();
  UpdateCursorPosForInsert();
  InternalCancel();
  SetState(dsBrowse);
  Resync({});
  Fire(after_cancel_);
  if (inserting) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not stored yet, so deleting it means cancelling it.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) throw EDatabaseError(AnsiText(kDataSetEmpty));
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  Fire(before_delete_);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, on_delete_error_);
  SetState(dsBrowse);
  Resync({});
  Fire(after_delete_);
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  AddRecord(values, true);
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  AddRecord(values, false);
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  if (append) {
    Append();
  } else {
    Insert();
  }
  // Values go to fields by position; surplus values are ignored. Nulls are skipped, which keeps
  // what the new-record handler filled in.
  const size_t count = std::min(values.size(), static_cast<size_t>(fields_.Count()));
  for (size_t i = 0; i < count; ++i) {
    if (!values[i].IsNull()) fields_[static_cast<int>(i)].SetAsVariant(values[i]);
  }
  Fire(before_post_);
  CheckOperation(
      [this, append] {
        CheckRequiredFields();
        InternalAddRecord(ActiveBuffer(), append);
      },
      on_post_error_);
  SetState(dsBrowse);
  Resync({});
  Fire(after_post_);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(before_refresh_);
  // Resync reads from the cursor, so it is put on the active record first to keep the user's
  // place.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(after_refresh_);
}

// Settles a pending edit before anything that leaves the record: a modified one is posted, an
// untouched one cancelled. Post may throw, which stops the caller's move.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (state_ == dsEdit || state_ == dsInsert) {
    // Controls hand over their pending input here, which may set modified_, so the flag is tested
    // only afterwards.
    UpdateRecord();
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    throw EDatabaseError(AnsiText(kNotEditing));
  }
  DataEvent(deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    const TField& field = fields_[i];
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
      throw EDatabaseError(Format(AnsiText(kFieldRequired).c_str(), field.DisplayName().c_str()));
    }
  }
}

// Runs a storage operation with the cursor on the active record and repeats it for as long as the
// handler chooses neither daFail nor daAbort. Without a handler the error goes to the caller.
// Exceptions other than EDatabaseError are not offered to the handler.
void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& on_error) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (on_error) on_error(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

// ---------------------------------------------------------------------------------
// Bookmarks

bool TDataSet::BookmarkAvailable() const {
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

// Gives an empty bookmark when there is no stored record to mark, as for a new record or an empty
// dataset. GotoBookmark ignores an empty one.
TBookmark TDataSet::GetBookmark() const {
  if (!BookmarkAvailable() || bookmark_size_ <= 0) return {};
  TBookmark bookmark(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (bookmark.size() != static_cast<size_t>(bookmark_size_)) {
    throw EDatabaseError(AnsiText(kRecordNotFound));
  }
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& /*bookmark*/) {
  return false;
}

// Orders by bytes, not by position in the data. Empty bookmarks sort last and two empty ones are
// equal; when one is the beginning of the other the shorter comes first, so 1 2 stands before 1 2
// 0.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (order != 0) return order < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---------------------------------------------------------------------------------
// States, calculated fields and notices

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState);
}

// Changes the state without a notice and without clearing modified_, unlike SetState. Each call
// needs a RestoreState with the returned value, also when an exception passes.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState saved = state_;
  state_ = value;
  return saved;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ <= 0) return;
  const TRecordBuffer saved_buffer = calc_buffer_;
  // In dsCalcFields, CalcBuffer gives the buffer set below and InWriteState permits writing to all
  // but data fields.
  const TDataSetState saved_state = SetTempState(dsCalcFields);
  calc_buffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    CalculateFields();
  } catch (...) {
    calc_buffer_ = saved_buffer;
    RestoreState(saved_state);
    throw;
  }
  calc_buffer_ = saved_buffer;
  RestoreState(saved_state);
}

// Lookup fields are filled first, so the handler can use their values. A lookup whose dataset is
// absent or closed is skipped.
void TDataSet::CalculateFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    TDataSet* source = field.LookupDataSet();
    if (field.FieldKind() != fkLookup || !source || !source->Active()) continue;
    const std::vector<TField*> keys = GetFieldList(field.KeyFields());
    std::vector<Variant> key_values;
    for (const TField* key : keys)
      key_values.push_back(key->AsVariant());
    // A single key is passed as a plain value, several as an array in the order of KeyFields.
    const Variant key = key_values.size() == 1 ? key_values.front() : Variant(key_values);
    field.SetAsVariant(source->Lookup(field.LookupKeyFields(), key, field.LookupResultField()));
  }
  Fire(on_calc_fields_);
}

void TDataSet::ClearCalcFields(TRecordBuffer /*buffer*/) {}

void TDataSet::UpdateCalcFields() {
  if (state_ != dsSetKey) GetCalcFields(ActiveBuffer());
}

// Work on the dataset itself, marking it modified and recalculating, happens even while controls
// are disabled; only the notices are held back. Calculated fields are brought up to date before
// the field's own change runs.
void TDataSet::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == deFieldChange && field) {
    if (field->FieldKind() == fkData) modified_ = true;
    UpdateCalcFields();
    field->Change();
  }
  if (disable_count_ == 0) {
    NotifyDataSources(event, field, distance);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    // Held-back notices are not queued but merged into one, sent by EnableControls. A close or a
    // layout change raises it to deLayoutChange, since the fields may differ afterwards.
    enable_event_ = deLayoutChange;
  }
}

void TDataSet::NotifyDataSources(TDataEvent event, TField* field, int distance) {
  // A handler may attach or detach sources; tell those present before and still.
  const std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* source : sources) {
    if (std::find(data_sources_.begin(), data_sources_.end(), source) != data_sources_.end()) {
      source->DataEvent(event, field, distance);
    }
  }
}

void TDataSet::DisableControls() {
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

// Calls nest, and only the last one sends notices; a surplus call does nothing. If the dataset was
// closed and reopened in between, the state matches again, but the remembered deLayoutChange still
// makes the links take up the new fields.
void TDataSet::EnableControls() {
  if (disable_count_ == 0 || --disable_count_ > 0) return;
  if (disable_state_ != state_) DataEvent(deUpdateState);
  if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(enable_event_);
}

// The links of the new source may want a larger window than the present one, so an open dataset
// fetches more records at once.
void TDataSet::AddDataSource(TDataSource& source) {
  data_sources_.push_back(&source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource& source) {
  data_sources_.erase(std::remove(data_sources_.begin(), data_sources_.end(), &source),
                      data_sources_.end());
  UpdateBufferCount();
}

// Follows the chain from the source to its dataset, to that dataset's own source and so on, until
// it meets this dataset or the chain ends.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  while (source) {
    const TDataSet* dataset = source->DataSet();
    if (!dataset) break;
    if (dataset == this) return true;
    source = dataset->DataSource();
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Fields

void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_.Count(); ++i)
    field_defs_[i].CreateField(*this);
}

void TDataSet::InitFieldDefsFromFields() {
  field_defs_.BeginUpdate();
  field_defs_.Clear();
  for (int i = 0; i < fields_.Count(); ++i) {
    const TField& field = fields_[i];
    if (field.FieldKind() == fkData) {
      field_defs_.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
    }
  }
  field_defs_.EndUpdate();
}

// Ties each field to its definition by name, or undoes that. Fields that are not fkData share a
// separate space, each taking its data size plus one byte: sizes 4 and 8 give offsets 0 and 5 and
// a calc_fields_size_ of 14. A type or size that disagrees with the definition throws.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    if (!binding) {
      field.field_no_ = 0;
      field.offset_ = 0;
      continue;
    }
    if (field.FieldKind() != fkData) {
      field.field_no_ = -1;
      field.offset_ = calc_fields_size_;
      calc_fields_size_ += field.DataSize() + 1;
      continue;
    }
    const TFieldDef& def = field_defs_.Find(field.FieldName());
    if (def.DataType() != field.DataType()) {
      throw EDatabaseError(Format(AnsiText(kFieldTypeMismatch).c_str(), field.DisplayName().c_str(),
                                  FieldTypeName(field.DataType()), FieldTypeName(def.DataType())));
    }
    if (HasBufferSize(def.DataType()) && def.Size() != field.Size()) {
      throw EDatabaseError(Format(AnsiText(kFieldSizeMismatch).c_str(), field.DisplayName().c_str(),
                                  field.Size(), def.Size()));
    }
    field.field_no_ = def.FieldNo();
    field.offset_ = 0;
  }
}

void TDataSet::DestroyFields() {
  fields_.Clear();
}

// Splits names at semicolons, trims them and skips blank parts, so "A; B;;C" gives A, B and C in
// that order. The pointers refer to fields the dataset keeps, so they must not outlive those.
std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  while (!names.empty()) {
    const size_t end = names.find(';');
    const std::string_view name = platform::TrimSpaces(names.substr(0, end));
    if (!name.empty()) list.push_back(&FieldByName(name));
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return list;
}

bool TDataSet::InWriteState(const TField& field) const {
  switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsNewValue:
      return true;
    case dsCalcFields:
      return field.FieldKind() != fkData;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------
// Checks and defaults of the descendant's operations

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) throw EDatabaseError(AnsiText(kDataSetClosed));
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) throw EDatabaseError(AnsiText(kDataSetOpen));
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) throw EDatabaseError(AnsiText(kDataSetReadOnly));
}

bool TDataSet::Locate(std::string_view /*key_fields*/, const Variant& /*key_values*/,
                      TLocateOptions /*options*/) {
  return false;
}

Variant TDataSet::Lookup(std::string_view /*key_fields*/, const Variant& /*key_values*/,
                         std::string_view /*result_fields*/) {
  return Variant();
}

bool TDataSet::FindRecord(bool /*restart*/, bool /*go_forward*/) {
  return false;
}

// Copies without converting by default and returns the length without the terminator. dest needs
// room for the terminator too; it may overlap src.
int TDataSet::Translate(const char* src, char* dest, bool /*to_oem*/) {
  const size_t length = std::strlen(src);
  if (src != dest) std::memmove(dest, src, length + 1);
  return static_cast<int>(length);
}

// By default there is no stream, so callers have to expect null.
std::unique_ptr<platform::Stream> TDataSet::CreateBlobStream(TField& /*field*/,
                                                             TBlobStreamMode /*mode*/) {
  return nullptr;
}

}  // namespace db
