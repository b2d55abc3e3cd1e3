// TDataSet, the dataset framework's base class, with its states, record buffers,
// field definitions and bookmarks. A descendant (the table component, or a test's
// in-memory dataset) fills the Internal* operations and the record-buffer hooks;
// the framework keeps the ring of record buffers, the state, the events, the
// fields and the notices to data sources on top of them. The field definitions
// (TFieldDef, TFieldDefs) are declared in field_defs.h, which comes with this header.
//
// The record-buffer ring. The dataset holds BufferCount() buffers, as many as the
// data link that asks for most wants (at least 1), plus one spare: the first ones
// hold consecutive records of the current order, one of them the active record. The descendant's
// cursor sits on one of the buffered records (or is unknown after CursorPosChanged);
// UpdateCursorPos puts it back on the active one. Moving fetches records one at a time through
// GetRecord into the spare buffer and rotates it into the ring. Resync fetches the buffered records
// again around the cursor's record.
//
// What the descendant must do:
//   - InternalOpen opens its storage, makes the field definitions, creates default
//     fields when DefaultFields() is true (CreateFields) and binds them
//     (BindFields(true)), and leaves the cursor before the first record. The
//     framework then fetches the first records. InternalClose undoes it and must
//     cope with a half-done InternalOpen (a failed open is closed again).
//   - GetRecord fills a buffer with the record beside the cursor (or under it) and
//     computes its calculated fields with GetCalcFields(buffer).
//   - SetFieldData writes a value and then, unless the state is dsCalcFields,
//     dsFilter or dsNewValue, calls DataEvent(deFieldChange, &field): the framework
//     marks the record modified, recomputes the calculated fields and tells the
//     data sources.
//   - InternalDelete may be called in dsEdit: Delete does not end an edit first,
//     so the record being edited (and locked) is the one to delete.
//   - Cancelling an insertion puts the cursor back on the record that was active
//     when it started, through InternalGotoBookmark with that record's bookmark
//     (the inserted buffer has no record of its own to go back to).
//   - The destructor of a descendant calls Close(): by the time the base
//     destructor runs, the descendant's operations can no longer be reached.
//
// Errors are EDatabaseError with the French texts of db_messages.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/db_errors.h"
#include "dataset/field_defs.h"
#include "dataset/field_types.h"
#include "dataset/fields.h"
#include "dataset/sets.h"
#include "dataset/variant.h"
#include "platform/file.h"

namespace db {

class TDataSource;
class TDataLink;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
};

// The notices a dataset sends to its data sources and their links.
enum TDataEvent {
  deFieldChange,      // a field of the active record changed (the field comes along)
  deRecordChange,     // the active record changed as a whole (edit started, ...)
  deDataSetChange,    // the buffered records changed (open, refresh, post, ...)
  deDataSetScroll,    // the active record moved (with the distance the buffers moved)
  deLayoutChange,     // fields or their settings changed
  deUpdateRecord,     // controls must write their pending edits into the record
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // a pending edit is about to be posted or cancelled
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction { daFail, daAbort, daRetry };
enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

// A record buffer; its layout belongs to the descendant that allocates it.
using TRecordBuffer = char*;
// A bookmark: BookmarkSize() bytes, or empty for none.
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataset)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataset, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataset, bool& accept)>;

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // --- Opening and closing -------------------------------------------------------
  // BeforeOpen, InternalOpen, the first records fetched, dsBrowse, AfterOpen,
  // AfterScroll when not empty. A failure closes again and passes the error on.
  void Open() { SetActive(true); }
  // BeforeClose, dsInactive, buffers freed, InternalClose, AfterClose. A pending
  // edit is dropped.
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return state_; }

  // --- Navigation (each first settles a pending edit: CheckBrowseMode) ----------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves the active record by distance records; returns the distance moved.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const;
  // The active record's number in the current order (-1 when unknown), and going
  // to a number: by default by moving as many records, when the number is known.
  int RecNo() const { return GetRecNo(); }
  virtual void SetRecNo(int value);
  // Records in the dataset as the descendant counts them (-1 when unknown).
  int RecordCount() const { return GetRecordCount(); }

  // --- Editing ------------------------------------------------------------------
  // Opens a blank record at the active position (Insert) or after the last record
  // (Append); nothing reaches the storage before Post. OnNewRecord may fill it.
  void Insert();
  void Append();
  // Edits the active record; on an empty dataset, inserts instead.
  void Edit();
  // Writes the record being edited or inserted: pending control edits, required
  // fields checked, BeforePost, InternalPost (OnPostError decides on failure, the
  // state stays), dsBrowse, Resync, AfterPost.
  void Post();
  // Drops the pending edit or insertion and shows the stored record again.
  void Cancel();
  // Deletes the active record (an insertion is cancelled instead).
  void Delete();
  // Appends or inserts a record with the given values in field order (Null leaves
  // a field as it is) through InternalAddRecord.
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  // Settles a pending edit, then fetches the buffered records again.
  void Refresh();
  // Raises when closed; posts a modified pending edit, cancels an unmodified one.
  void CheckBrowseMode();
  // Tells the controls to write their pending edits (deUpdateRecord).
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  // Bytes of a record in the descendant's storage.
  int RecordSize() const { return GetRecordSize(); }

  // --- Bookmarks ----------------------------------------------------------------
  // The active record's bookmark; empty when there is none (empty dataset, a
  // record being inserted).
  TBookmark GetBookmark() const;
  bool BookmarkAvailable() const;
  // Goes to the record; "Enregistrement introuvable" when it is gone.
  void GotoBookmark(const TBookmark& bookmark);
  // Whether the bookmark's record still exists; the base cannot tell (false).
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts after every other one. The default
  // compares the bytes; descendants order them as their records.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;
  int BookmarkSize() const { return bookmark_size_; }

  // --- Fields -------------------------------------------------------------------
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField& FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // The fields named in names, separated by ';' (raises for an unknown name).
  std::vector<TField*> GetFieldList(std::string_view names) const;
  TFieldDefs& FieldDefs() { return field_defs_; }
  // Reads the field definitions from the storage when they are not up to date.
  void UpdateFieldDefs();
  // True when the fields were made from the definitions at open.
  bool DefaultFields() const { return default_fields_; }
  int CalcFieldsSize() const { return calc_fields_size_; }

  // --- Searching and filtering ---------------------------------------------------
  // The descendant searches and filters; the base finds nothing and only keeps the
  // filter settings.
  virtual bool Locate(std::string_view key_fields, const Variant& key_values,
                      TLocateOptions options);
  virtual Variant Lookup(std::string_view key_fields, const Variant& key_values,
                         std::string_view result_fields);
  bool FindFirst() { return SetFound(FindRecord(true, true)); }
  bool FindLast() { return SetFound(FindRecord(true, false)); }
  bool FindNext() { return SetFound(FindRecord(false, true)); }
  bool FindPrior() { return SetFound(FindRecord(false, false)); }
  bool Found() const { return found_; }
  const std::string& Filter() const { return filter_; }
  virtual void SetFilter(std::string text) { filter_ = std::move(text); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options) { filter_options_ = options; }

  // --- Controls -----------------------------------------------------------------
  // While disabled, no notice reaches the data sources; enabling sends one
  // data-change notice (layout change when the fields changed, a state notice
  // when the state changed).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  // Handles a notice and passes it to the data sources. deFieldChange marks the
  // record modified (data fields), recomputes the calculated fields and runs the
  // field's OnChange. distance is the buffer shift of deDataSetScroll.
  void DataEvent(TDataEvent event, TField* field = nullptr, int distance = 0);
  // The data source this dataset follows as a detail (none by default).
  virtual TDataSource* DataSource() const { return nullptr; }
  // True when source's dataset is this one or follows it through master sources.
  bool IsLinkedTo(const TDataSource* source) const;

  // --- Field data (called by the fields) -------------------------------------------
  // Reads the field's value from the record the state selects (active record,
  // calculation buffer, ...); false for null. buffer may be nullptr.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  // Writes it (nullptr: null); see the notice rule at the top.
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // Converts zero-terminated text between the program's code page and the
  // storage's; src and dest may be the same. The default copies. Returns the length.
  virtual int Translate(const char* src, char* dest, bool to_oem);
  // A stream over a blob field's content, owned by the caller; nullptr when the
  // dataset keeps no blobs. Writing modes need the edit or insert state; what is
  // written is the field's new content once the stream is destroyed, which must
  // not raise. The blob field sends the field-change notice itself after writing.
  virtual std::unique_ptr<platform::Stream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // --- Events -------------------------------------------------------------------
  const TDataSetNotifyEvent& BeforeOpen() const { return before_open_; }
  void SetBeforeOpen(TDataSetNotifyEvent handler) { before_open_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterOpen() const { return after_open_; }
  void SetAfterOpen(TDataSetNotifyEvent handler) { after_open_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeClose() const { return before_close_; }
  void SetBeforeClose(TDataSetNotifyEvent handler) { before_close_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterClose() const { return after_close_; }
  void SetAfterClose(TDataSetNotifyEvent handler) { after_close_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeInsert() const { return before_insert_; }
  void SetBeforeInsert(TDataSetNotifyEvent handler) { before_insert_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterInsert() const { return after_insert_; }
  void SetAfterInsert(TDataSetNotifyEvent handler) { after_insert_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeEdit() const { return before_edit_; }
  void SetBeforeEdit(TDataSetNotifyEvent handler) { before_edit_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterEdit() const { return after_edit_; }
  void SetAfterEdit(TDataSetNotifyEvent handler) { after_edit_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforePost() const { return before_post_; }
  void SetBeforePost(TDataSetNotifyEvent handler) { before_post_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterPost() const { return after_post_; }
  void SetAfterPost(TDataSetNotifyEvent handler) { after_post_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeCancel() const { return before_cancel_; }
  void SetBeforeCancel(TDataSetNotifyEvent handler) { before_cancel_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterCancel() const { return after_cancel_; }
  void SetAfterCancel(TDataSetNotifyEvent handler) { after_cancel_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeDelete() const { return before_delete_; }
  void SetBeforeDelete(TDataSetNotifyEvent handler) { before_delete_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterDelete() const { return after_delete_; }
  void SetAfterDelete(TDataSetNotifyEvent handler) { after_delete_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeScroll() const { return before_scroll_; }
  void SetBeforeScroll(TDataSetNotifyEvent handler) { before_scroll_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterScroll() const { return after_scroll_; }
  void SetAfterScroll(TDataSetNotifyEvent handler) { after_scroll_ = std::move(handler); }
  const TDataSetNotifyEvent& BeforeRefresh() const { return before_refresh_; }
  void SetBeforeRefresh(TDataSetNotifyEvent handler) { before_refresh_ = std::move(handler); }
  const TDataSetNotifyEvent& AfterRefresh() const { return after_refresh_; }
  void SetAfterRefresh(TDataSetNotifyEvent handler) { after_refresh_ = std::move(handler); }
  const TDataSetNotifyEvent& OnCalcFields() const { return on_calc_fields_; }
  void SetOnCalcFields(TDataSetNotifyEvent handler) { on_calc_fields_ = std::move(handler); }
  const TDataSetNotifyEvent& OnNewRecord() const { return on_new_record_; }
  void SetOnNewRecord(TDataSetNotifyEvent handler) { on_new_record_ = std::move(handler); }
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  void SetOnFilterRecord(TFilterRecordEvent handler) { on_filter_record_ = std::move(handler); }
  const TDataSetErrorEvent& OnPostError() const { return on_post_error_; }
  void SetOnPostError(TDataSetErrorEvent handler) { on_post_error_ = std::move(handler); }
  const TDataSetErrorEvent& OnDeleteError() const { return on_delete_error_; }
  void SetOnDeleteError(TDataSetErrorEvent handler) { on_delete_error_ = std::move(handler); }
  const TDataSetErrorEvent& OnEditError() const { return on_edit_error_; }
  void SetOnEditError(TDataSetErrorEvent handler) { on_edit_error_ = std::move(handler); }

  // --- For descendants and the links that follow a dataset ------------------------
  // Fetches the buffered records again around the cursor's record. rmExact: the
  // cursor's record must still be there ("Enregistrement introuvable"); rmCenter:
  // it lands in the middle of the buffers instead of at the active position.
  virtual void Resync(TResyncMode mode);
  // The cursor position is unknown (the descendant moved it).
  void CursorPosChanged() { current_record_ = -1; }
  // Puts the descendant's cursor on the active record.
  void UpdateCursorPos();
  void DoBeforeScroll() { Fire(before_scroll_); }
  void DoAfterScroll() { Fire(after_scroll_); }

 protected:
  // --- Operations the descendant fills ---------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  // Frees the buffer and sets the reference to nullptr.
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Fetches the record under (gmCurrent), after or before the cursor into buffer.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual int GetRecordSize() const = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Fills a new record (blank fields).
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  // Puts the cursor on the buffer's record.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  // Writes the record being edited (state dsEdit) or inserted (dsInsert), leaving
  // the cursor on it.
  virtual void InternalPost() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  // Deletes the cursor's record (the state may be dsBrowse or dsEdit).
  virtual void InternalDelete() = 0;
  // Starts editing the cursor's record (locks, reads again); nothing by default.
  virtual void InternalEdit() {}
  // Ends an edit or insertion without writing; nothing by default.
  virtual void InternalCancel() {}
  // An insertion starts; nothing by default.
  virtual void InternalInsert() {}
  // Before a refresh fetches the records again; nothing by default.
  virtual void InternalRefresh() {}
  // Clears the calculated-fields area of a buffer; nothing by default.
  virtual void ClearCalcFields(TRecordBuffer buffer);
  virtual int GetRecNo() const { return -1; }
  virtual int GetRecordCount() const { return -1; }
  virtual bool GetCanModify() const { return true; }
  // Finds the first/last (restart) or next/prior record that the filter accepts;
  // false by default.
  virtual bool FindRecord(bool restart, bool go_forward);
  // The field definitions changed; nothing by default.
  virtual void DefChanged() {}
  // Makes the field definitions (InternalInitFieldDefs) and marks them updated.
  virtual void InitFieldDefs();

  // --- Framework services ---------------------------------------------------------
  TRecordBuffer ActiveBuffer() const;
  // The buffer whose calculated fields are being computed (dsCalcFields), else the
  // active buffer.
  TRecordBuffer CalcBuffer() const;
  // The spare buffer after the buffered records.
  TRecordBuffer TempBuffer() const;
  int BufferCount() const { return buffer_count_; }

  void SetState(TDataSetState value);
  // Changes the state without notices, for the duration of a calculation or a
  // filter test; RestoreState puts the returned state back.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // Computes the calculated and lookup fields of a buffer (OnCalcFields) in the
  // calculated-fields state.
  void GetCalcFields(TRecordBuffer buffer);
  void SetModified(bool value) { modified_ = value; }
  void SetBookmarkSize(int size) { bookmark_size_ = size; }

  // Makes a field for every definition (the dataset's default fields).
  void CreateFields();
  // Makes the definitions from the data fields (name, type, size, required), for a
  // descendant that creates its storage from persistent fields.
  void InitFieldDefsFromFields();
  // Binds the fields to their definitions (field numbers, calculated-field
  // offsets), raising for a missing definition or a type or size mismatch; or
  // unbinds them.
  void BindFields(bool binding);
  void DestroyFields();

  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify() const;

 private:
  friend class TDataLink;
  friend class TDataSource;
  friend class TField;
  friend class TFieldDefs;
  friend class TFields;

  void OpenCursor();
  void CloseCursor();
  void SetBufListSize(int count);
  void SetBufferCount(int count);
  int WantedBufferCount() const;
  void UpdateBufferCount();
  void MoveBuffer(int from, int to);
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void SetActiveRecord(int index);
  void AdjustFirstRecords(int delta);
  void BeginInsertAppend();
  void EndInsertAppend();
  void InitRecord(TRecordBuffer buffer);
  void AddRecord(const std::vector<Variant>& values, bool append);
  void CheckRequiredFields();
  void UpdateCalcFields();
  void CalculateFields();
  // Runs operation with the cursor on the active record; on EDatabaseError the
  // handler chooses: fail (pass it on), abort (silently), or retry.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& on_error);
  // Puts the cursor back where it stood before an insertion started.
  void UpdateCursorPosForInsert();
  void NotifyDataSources(TDataEvent event, TField* field, int distance);
  void AddDataSource(TDataSource& source);
  void RemoveDataSource(TDataSource& source);
  bool InWriteState(const TField& field) const;
  bool SetFound(bool value) { return found_ = value; }
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }

  TDataSetState state_ = dsInactive;
  TFields fields_{*this};
  TFieldDefs field_defs_{*this};
  bool default_fields_ = false;
  int calc_fields_size_ = 0;
  int bookmark_size_ = 0;

  std::vector<TRecordBuffer> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  TRecordBuffer calc_buffer_ = nullptr;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  // The record that was active when Insert started (empty for none).
  TBookmark insert_return_bookmark_;

  std::vector<TDataSource*> data_sources_;
  int disable_count_ = 0;
  TDataSetState disable_state_ = dsInactive;
  TDataEvent enable_event_ = deDataSetChange;

  std::string filter_;
  bool filtered_ = false;
  TFilterOptions filter_options_;

  TDataSetNotifyEvent before_open_, after_open_, before_close_, after_close_;
  TDataSetNotifyEvent before_insert_, after_insert_, before_edit_, after_edit_;
  TDataSetNotifyEvent before_post_, after_post_, before_cancel_, after_cancel_;
  TDataSetNotifyEvent before_delete_, after_delete_, before_scroll_, after_scroll_;
  TDataSetNotifyEvent before_refresh_, after_refresh_, on_calc_fields_, on_new_record_;
  TFilterRecordEvent on_filter_record_;
  TDataSetErrorEvent on_post_error_, on_delete_error_, on_edit_error_;
};

}  // namespace db
