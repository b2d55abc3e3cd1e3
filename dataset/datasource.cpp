// Data sources and data links: passing a dataset's notices on to the controls and
// detail datasets that follow it, and the window of buffered records each link
// sees.

#include "dataset/datasource.h"

#include <algorithm>

#include "dataset/db_messages.h"
#include "platform/codepage.h"

namespace db {

using platform::AnsiText;

namespace {

// Key entry (dsSetKey) counts as editing too, so a link that is not read-only reports Editing
// while a search key is typed.
bool IsEditState(TDataSetState state) {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TDataSource

TDataSource::~TDataSource() {
  // The list is emptied and each link's source_ cleared before UpdateState runs, so every link
  // sees dsInactive and none calls back into the dying source to remove itself.
  const std::vector<TDataLink*> links = links_;
  links_.clear();
  for (TDataLink* link : links) {
    link->source_ = nullptr;
    link->UpdateState();
  }
  if (dataset_) dataset_->RemoveDataSource(*this);
}

// The circularity check comes before any change, so when it throws the source keeps its old
// dataset and state.
void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset && IsLinkedTo(dataset)) throw EDatabaseError(AnsiText(kCircularDataLink));
  if (dataset_) dataset_->RemoveDataSource(*this);
  dataset_ = dataset;
  if (dataset_) dataset_->AddDataSource(*this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (auto_edit_ && state_ == dsBrowse && dataset_) dataset_->Edit();
}

// Follows the chain from the dataset to its own data source, then to that source's dataset, until
// the chain ends or reaches this source. Attaching a dataset that already depends on this source
// would close a loop.
bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  while (dataset) {
    const TDataSource* source = dataset->DataSource();
    if (!source) break;
    if (source == this) return true;
    dataset = source->DataSet();
  }
  return false;
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataset_ ? dataset_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  const TDataSetState prior = state_;
  // Stored before the links are told, because each link reads State() again in its UpdateState.
  state_ = value;
  NotifyLinks(deUpdateState, nullptr, 0);
  if (on_state_change_) on_state_change_(*this);
  // Leaving dsInactive counts as a data change as well, since DataEvent drops the other notices
  // while the source is inactive.
  if (prior == dsInactive && on_data_change_) on_data_change_(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, field, distance);
  switch (event) {
    case deFieldChange:
      if (on_data_change_) on_data_change_(*this, field);
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (on_data_change_) on_data_change_(*this, nullptr);
      break;
    case deUpdateRecord:
      if (on_update_data_) on_update_data_(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field, int distance) {
  // A link may detach itself or others while it handles the notice.
  const std::vector<TDataLink*> links = links_;
  // Walks the copy but checks the live list, so a link removed by an earlier handler is skipped. A
  // link added meanwhile misses this notice.
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) {
      link->DataEvent(event, field, distance);
    }
  }
}

void TDataSource::AddDataLink(TDataLink& link) {
  links_.push_back(&link);
  if (dataset_) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink& link) {
  links_.erase(std::remove(links_.begin(), links_.end(), &link), links_.end());
  if (dataset_) dataset_->UpdateBufferCount();
}

void TDataSource::DataSetDestroyed() {
  // Cleared without RemoveDataSource, so the dataset is not called back; UpdateState then turns
  // the source and its links inactive.
  dataset_ = nullptr;
  UpdateState();
}

// ---------------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
  if (source_) source_->RemoveDataLink(*this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) source_->RemoveDataLink(*this);
  source_ = source;
  if (source_) source_->AddDataLink(*this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
  if (read_only_ == value) return;
  read_only_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (TDataSet* dataset = DataSet()) dataset->UpdateBufferCount();
  // A smaller window can leave the active record outside: with first_record_ 0 and the active
  // record at 7, a count of 4 moves the window to start at 4.
  if (active_) UpdateRange(0);
}

int TDataLink::RecordCount() const {
  const TDataSet* dataset = DataSet();
  if (!active_ || !dataset) return 0;
  // Buffered records from the window's start on, at most the window's size: 10 records, a start of
  // 4 and a window of 8 give 6.
  return std::clamp(dataset->record_count_ - first_record_, 0, buffer_count_);
}

int TDataLink::ActiveRecord() const {
  const TDataSet* dataset = DataSet();
  return active_ && dataset ? dataset->active_record_ - first_record_ : 0;
}

void TDataLink::SetActiveRecord(int index) {
  if (TDataSet* dataset = DataSet()) dataset->SetActiveRecord(first_record_ + index);
}

bool TDataLink::Edit() {
  if (!read_only_ && source_) source_->Edit();
  // editing_ changes only through UpdateState, so the result is false if the dataset did not enter
  // an edit state.
  return editing_;
}

// While updating_ is set, nested calls return at once and DataEvent holds back RecordChanged. The
// flag is cleared on an exception too, or the link would stay deaf to field changes.
void TDataLink::UpdateRecord() {
  if (updating_) return;
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

int TDataLink::MoveBy(int distance) {
  TDataSet* dataset = DataSet();
  return dataset ? dataset->MoveBy(distance) : 0;
}

void TDataLink::DataSetScrolled(int /*distance*/) {
  DataSetChanged();
}

void TDataLink::LayoutChanged() {
  DataSetChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState state = source_ ? source_->State() : dsInactive;
  SetActive(state != dsInactive);
  SetEditing(IsEditState(state) && !read_only_);
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  if (value) {
    // The window is placed before ActiveChanged, so the handler already sees valid record
    // positions.
    UpdateRange(0);
  } else {
    first_record_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

// Shifts the window by distance, then by the least amount that brings the active record back
// inside, and returns only that second shift. With first_record_ 3, distance -1, 4 buffers and the
// active record at 6, the window 2 to 5 moves by 1 and starts at 3 again.
int TDataLink::UpdateRange(int distance) {
  const TDataSet* dataset = DataSet();
  if (!dataset) return 0;
  const int first = first_record_ + distance;
  const int last = first + buffer_count_ - 1;
  const int active = dataset->active_record_;
  int moved = 0;
  if (active > last) {
    moved = active - last;
  } else if (active < first) {
    moved = active - first;
  }
  first_record_ = std::max(0, first + moved);
  return moved;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
      UpdateRange(0);
      DataSetChanged();
      break;
    case deDataSetScroll:
      // UpdateRange runs first, so DataSetScrolled finds the new window and gets the rows it moved
      // by, 0 when the active record was already inside.
      DataSetScrolled(UpdateRange(distance));
      break;
    case deLayoutChange:
      UpdateRange(0);
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deUpdateState:
      break;
  }
}

}  // namespace db
