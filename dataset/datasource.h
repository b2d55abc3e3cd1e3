// TDataSource and TDataLink: how controls (grids, charts, edit boxes) and detail
// datasets follow a dataset. A dataset tells each of its data sources every notice
// (TDataEvent); a data source passes it to its links and runs its own events
// (OnDataChange with the changed field or nullptr, OnStateChange, OnUpdateData).
// A link asks for a number of record buffers and sees a window of that many
// buffered records, which moves with the active record.
//
// Neither owns the other: a dataset, a data source or a link that is destroyed
// first detaches itself from the others.
#pragma once

#include <functional>
#include <vector>

#include "dataset/db.h"

namespace db {

class TDataSource;
using TNotifyEvent = std::function<void(TDataSource& sender)>;
using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  // Raises "Liaisons de données circulaires non autorisées" when the dataset
  // follows this source (through its master sources).
  void SetDataSet(TDataSet* dataset);
  // A disabled source passes no notice and shows the inactive state.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Edit() starts editing only when AutoEdit is on (the default).
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  TDataSetState State() const { return state_; }
  // Starts editing the dataset when it browses and AutoEdit is on.
  void Edit();
  // True when dataset follows this source (through its master sources).
  bool IsLinkedTo(const TDataSet* dataset) const;

  // Runs when the dataset opens or refreshes, the active record moves or changes
  // as a whole (field nullptr), or a field of it changes (that field).
  const TDataChangeEvent& OnDataChange() const { return on_data_change_; }
  void SetOnDataChange(TDataChangeEvent handler) { on_data_change_ = std::move(handler); }
  const TNotifyEvent& OnStateChange() const { return on_state_change_; }
  void SetOnStateChange(TNotifyEvent handler) { on_state_change_ = std::move(handler); }
  const TNotifyEvent& OnUpdateData() const { return on_update_data_; }
  void SetOnUpdateData(TNotifyEvent handler) { on_update_data_ = std::move(handler); }

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  void SetState(TDataSetState value);
  void NotifyLinks(TDataEvent event, TField* field, int distance);
  void AddDataLink(TDataLink& link);
  void RemoveDataLink(TDataLink& link);
  void DataSetDestroyed();

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
  TDataChangeEvent on_data_change_;
  TNotifyEvent on_state_change_;
  TNotifyEvent on_update_data_;
};

// Base of everything that follows a data source. The notices arrive as the virtual
// operations below; a descendant overrides those it needs (each does nothing by
// default).
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  // The source's dataset is open.
  bool Active() const { return active_; }
  // The dataset edits or inserts and the link is not read-only.
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);

  // The window of buffered records this link sees: BufferCount records asked for
  // (1 by default), RecordCount of them present, ActiveRecord the index of the
  // dataset's active record in the window. SetActiveRecord makes another record
  // of the window the dataset's active one, to read its fields (controls that show
  // several records); put it back when done.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  int RecordCount() const;
  int ActiveRecord() const;
  void SetActiveRecord(int index);

  // Starts editing through the data source; true when the link is editing after.
  bool Edit();
  // Runs UpdateData once (not again while it runs).
  void UpdateRecord();
  // Moves the dataset's active record.
  int MoveBy(int distance);

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() {}
  // The window moved by distance records; by default a data-set change.
  virtual void DataSetScrolled(int distance);
  virtual void EditingChanged() {}
  // The fields changed; by default a data-set change.
  virtual void LayoutChanged();
  // A field of the active record changed (field), or the record as a whole
  // (nullptr).
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  // Keeps the window on the active record after the buffers moved by distance;
  // returns how far the window moved.
  int UpdateRange(int distance);

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

}  // namespace db
