/*
 * Keeps a table's rows in memory and serves them to the db::TDataSet framework through its virtual
 * operations. A fetch moves position_, copies the row's image into a record buffer behind a small
 * header, and lets the filter accept or refuse it. Field access then works on that buffer, and
 * posting copies the image back into the table. Rows, locks and blobs are shared by the datasets
 * on one table, while position and lock id belong to each dataset. Rows are tracked by id because
 * their indexes shift when others are inserted or deleted.
 */
#include "memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "dataset/db_messages.h"

namespace dataset_test {

using db::TRecordBuffer;

// The size excludes the presence byte, which callers add. A string of size 8 takes 9 bytes, and
// types without a case of their own, such as ftDate, take 8.
int ValueSize(db::TFieldType type, int size) {
  switch (type) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
      return size + 1;
    case db::ftSmallint:
    case db::ftWord:
    case db::ftBoolean:
      return 2;
    case db::ftInteger:
    case db::ftAutoInc:
      return 4;
    case db::ftBytes:
      return size;
    case db::ftVarBytes:
      return size + 2;
    case db::ftBlob:
    case db::ftMemo:
    case db::ftGraphic:
    case db::ftFmtMemo:
    case db::ftDBaseOle:
      return 4;  // the handle of the content
    default:
      return 8;
  }
}

// Lays the slots end to end, each with one presence byte before its value. For the readings table
// the three smallints take 3 bytes each, the date 9 and the string of 8 takes 10, so the offsets
// are 0, 3, 6, 9 and 18 and image_size is 28.
MemoryTable::MemoryTable(std::vector<ColumnSpec> specs) : columns(std::move(specs)) {
  for (const ColumnSpec& column : columns) {
    offsets.push_back(image_size);
    image_size += 1 + ValueSize(column.type, column.size);
  }
}

// Gives a zero-based index, while position_ in the datasets counts from 1. The index holds until
// the next insertion or deletion; -1 means the row is gone.
int MemoryTable::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// A blob's content while a field reads or writes it; a writing stream stores the
// content as a new blob and puts its handle into the record when destroyed.
class MemoryBlobStream : public platform::MemoryStream {
 public:
  MemoryBlobStream(MemoryTable& table, char* slot, bool writing)
      : table_(table), slot_(slot), writing_(writing) {}
  // The content reaches the table when the stream is destroyed, so the record buffer behind slot_
  // must still exist then. A reading stream may have a null slot and returns before touching it.
  ~MemoryBlobStream() override {
    if (!writing_) return;
    const std::vector<uint8_t>& data = Data();
    // Appending instead of overwriting keeps the old handle in the stored row valid if the edit is
    // cancelled. The handle is the size after the append, so the first blob gets 1 and 0 stays
    // free for "none".
    table_.blobs.emplace_back(data.begin(), data.end());
    const auto handle = static_cast<int32_t>(table_.blobs.size());
    slot_[0] = 1;
    std::memcpy(slot_ + 1, &handle, sizeof handle);
  }

 private:
  MemoryTable& table_;
  char* slot_;
  bool writing_;
};

// Changes A to Z alone; bytes of accented letters pass through, so searches that ignore case still
// tell those apart.
char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    c = ToLower(c);
  return text;
}

}  // namespace

MemoryDataSet::MemoryDataSet(std::shared_ptr<MemoryTable> table) : table_(std::move(table)) {
  SetBookmarkSize(sizeof(int32_t));
}

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
// class's InternalClose and FreeRecordBuffer. It also drops a held lock, which would otherwise
// leave a dangling pointer in the shared table.
MemoryDataSet::~MemoryDataSet() {
  Close();
}

// --- Buffers and bookmarks ---------------------------------------------------------

TRecordBuffer MemoryDataSet::AllocRecordBuffer() {
  // A buffer is the header, the row image, then the calculated fields. Zeroing it makes each
  // presence byte 0, so a new buffer reads as all nulls.
  const size_t size = sizeof(Header) + static_cast<size_t>(table_->image_size + CalcFieldsSize());
  auto* buffer = new char[size];
  std::memset(buffer, 0, size);
  return buffer;
}

void MemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void MemoryDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) const {
  std::memcpy(data, &HeaderOf(buffer).id, sizeof(int32_t));
}

void MemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(&HeaderOf(buffer).id, data, sizeof(int32_t));
}

db::TBookmarkFlag MemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return HeaderOf(buffer).flag;
}

void MemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, db::TBookmarkFlag flag) {
  HeaderOf(buffer).flag = flag;
}

// A bookmark whose row was deleted puts the cursor after the last row, where a gmCurrent read
// gives grError.
void MemoryDataSet::InternalGotoBookmark(const void* bookmark) {
  int32_t id = 0;
  std::memcpy(&id, bookmark, sizeof id);
  const int index = table_->IndexOfId(id);
  position_ = index < 0 ? RowCount() + 1 : index + 1;
}

void MemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // The id in an inserted buffer is that of the neighbour it goes before, not of a row of its own,
  // so the cursor must not follow it.
  if (HeaderOf(buffer).flag == db::bfInserted) return;
  const int index = table_->IndexOfId(HeaderOf(buffer).id);
  if (index >= 0) position_ = index + 1;
}

bool MemoryDataSet::BookmarkValid(const db::TBookmark& bookmark) {
  // The size check comes first so that an empty or short bookmark is refused before four bytes are
  // copied from it.
  if (bookmark.size() != sizeof(int32_t)) return false;
  int32_t id = 0;
  std::memcpy(&id, bookmark.data(), sizeof id);
  return table_->IndexOfId(id) >= 0;
}

// Orders by place in the table, not by id: with rows stored as ids 1, 3, 2, the bookmark of 3
// comes before that of 2. A deleted row has index -1 and so sorts before the existing ones.
int MemoryDataSet::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) const {
  if (a.empty() || b.empty()) return db::TDataSet::CompareBookmarks(a, b);
  int32_t ida = 0;
  int32_t idb = 0;
  std::memcpy(&ida, a.data(), sizeof ida);
  std::memcpy(&idb, b.data(), sizeof idb);
  const int pa = table_->IndexOfId(ida);
  const int pb = table_->IndexOfId(idb);
  return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// --- Opening and fetching ------------------------------------------------------------

void MemoryDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const ColumnSpec& column : table_->columns) {
    FieldDefs().Add(column.name, column.type, column.size, column.required);
  }
}

void MemoryDataSet::InternalOpen() {
  // The definitions must be current before default fields are created from them, and the fields
  // must exist before they are bound to columns.
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  position_ = 0;
  open_ = true;
}

void MemoryDataSet::InternalClose() {
  ReleaseLock();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
}

// The index must be valid, as it is not checked. Each call counts in records_read_, including rows
// a filter then refuses and rows visited by a search. The position in the header is the one at
// reading time and does not follow later insertions. The calculated area is left alone.
void MemoryDataSet::ReadRow(int index, TRecordBuffer buffer) {
  const MemoryTable::Row& row = table_->rows[static_cast<size_t>(index)];
  Header& header = HeaderOf(buffer);
  header.id = row.id;
  header.position = index + 1;
  header.flag = db::bfCurrent;
  std::memcpy(ImageOf(buffer), row.image.data(), row.image.size());
  ++records_read_;
}

// Moves first, then reads, and repeats until a row passes the filter or an end is reached. With
// three rows and position_ at 3, gmNext sets it to 4 and returns grEOF; a gmPrior after that
// returns row 3 again.
db::TGetResult MemoryDataSet::GetRecord(TRecordBuffer buffer, db::TGetMode mode,
                                        bool /*do_check*/) {
  if (!open_) return db::grEOF;
  for (;;) {
    db::TGetResult result = db::grOK;
    if (mode == db::gmNext) {
      if (position_ >= RowCount()) {
        position_ = RowCount() + 1;
        result = db::grEOF;
      } else {
        ++position_;
      }
    } else if (mode == db::gmPrior) {
      if (position_ <= 1) {
        position_ = 0;
        result = db::grBOF;
      } else {
        --position_;
      }
    } else if (position_ < 1 || position_ > RowCount()) {
      result = db::grError;
    }
    if (result != db::grOK) {
      // Ids start at 1, so -1 matches no row if this buffer is later used as a bookmark.
      HeaderOf(buffer).id = -1;
      return result;
    }
    ReadRow(position_ - 1, buffer);
    // Calculated fields are filled before the filter runs, so that OnFilterRecord can test them.
    GetCalcFields(buffer);
    bool accept = true;
    if (Filtered() && OnFilterRecord()) {
      // In the dsFilter state ReadBuffer returns this buffer, so the handler's field reads see the
      // candidate row and not the active record. The state is restored on an exception too, or
      // later reads would stay on this buffer.
      filter_buffer_ = buffer;
      const db::TDataSetState saved = SetTempState(db::dsFilter);
      try {
        OnFilterRecord()(*this, accept);
      } catch (...) {
        RestoreState(saved);
        throw;
      }
      RestoreState(saved);
    }
    if (accept) return db::grOK;
    // gmCurrent does not move the cursor, so another turn would test the same refused row for
    // ever.
    if (mode == db::gmCurrent) return db::grError;
  }
}

void MemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, sizeof(Header) + static_cast<size_t>(table_->image_size));
}

void MemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(CalcAreaOf(buffer), 0, static_cast<size_t>(CalcFieldsSize()));
}

int MemoryDataSet::GetRecNo() const {
  const TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer || IsEmpty()) return 0;
  return HeaderOf(buffer).position;
}

void MemoryDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  // Values out of range go to the nearest row: with five rows, 9 becomes 5 and -2 becomes 1. The
  // inner max keeps the upper bound from falling below the lower one when the table is empty.
  position_ = std::clamp(value, 1, std::max(RowCount(), 1));
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

// --- Field data ------------------------------------------------------------------------

TRecordBuffer MemoryDataSet::ReadBuffer() const {
  switch (State()) {
    case db::dsCalcFields:
      return CalcBuffer();
    case db::dsFilter:
      return filter_buffer_;
    default:
      return IsEmpty() ? nullptr : ActiveBuffer();
  }
}

// A positive FieldNo selects a column slot, counted from 1; others lie in the calculated area at
// the field's own offset. Both kinds begin with a presence byte. A null buffer asks just whether
// there is a value.
bool MemoryDataSet::GetFieldData(const db::TField& field, void* buffer) {
  const TRecordBuffer record = ReadBuffer();
  if (!record) return false;
  const char* slot =
      field.FieldNo() > 0
          ? ImageOf(record) + table_->offsets[static_cast<size_t>(field.FieldNo() - 1)]
          : CalcAreaOf(record) + field.Offset();
  if (slot[0] == 0) return false;
  if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

void MemoryDataSet::SetFieldData(db::TField& field, const void* buffer) {
  char* slot = field.FieldNo() > 0 ? ImageOf(ActiveBuffer()) +
                                         table_->offsets[static_cast<size_t>(field.FieldNo() - 1)]
                                   : CalcAreaOf(CalcBuffer()) + field.Offset();
  slot[0] = buffer ? 1 : 0;
  const size_t size = static_cast<size_t>(field.DataSize());
  if (buffer) {
    std::memcpy(slot + 1, buffer, size);
  } else {
    // Old bytes are wiped so that they do not stay behind a null and take part in CheckUnique's
    // byte comparison.
    std::memset(slot + 1, 0, size);
  }
  const db::TDataSetState state = State();
  // Values set while calculating or filtering raise no field-change event, since they are not
  // edits of the record.
  if (state != db::dsCalcFields && state != db::dsFilter && state != db::dsNewValue) {
    DataEvent(db::deFieldChange, &field);
  }
}

int MemoryDataSet::Translate(const char* src, char* dest, bool to_oem) {
  const int length = db::TDataSet::Translate(src, dest, to_oem);
  if (case_translation_) {
    for (int i = 0; i < length; ++i)
      dest[i] = to_oem ? ToUpper(dest[i]) : ToLower(dest[i]);
  }
  return length;
}

std::unique_ptr<platform::Stream> MemoryDataSet::CreateBlobStream(db::TField& field,
                                                                  db::TBlobStreamMode mode) {
  // Modes other than bmRead need an edit or insertion in progress, because the stream changes the
  // active record's slot when it is destroyed.
  const bool writing = mode != db::bmRead;
  if (writing && State() != db::dsEdit && State() != db::dsInsert) {
    throw db::EDatabaseError(db::kNotEditing);
  }
  const TRecordBuffer record = writing ? ActiveBuffer() : ReadBuffer();
  char* slot = record ? ImageOf(record) + table_->offsets[static_cast<size_t>(field.FieldNo() - 1)]
                      : nullptr;
  auto stream = std::make_unique<MemoryBlobStream>(*table_, slot, writing);
  int32_t handle = 0;
  if (slot && slot[0] != 0) std::memcpy(&handle, slot + 1, sizeof handle);
  // bmWrite starts from an empty stream; the other modes start with the stored content, rewound so
  // that the caller reads from its beginning. A null field or no record gives an empty stream.
  if (handle > 0 && mode != db::bmWrite) {
    const std::string& content = table_->blobs[static_cast<size_t>(handle - 1)];
    stream->Write(content.data(), static_cast<int64_t>(content.size()));
    stream->Seek(0);
  }
  return stream;
}

// --- Editing -------------------------------------------------------------------------------

void MemoryDataSet::TakeLock(int32_t id) {
  // A dataset may take its own lock again. Another holder causes the throw before anything
  // changes.
  const auto holder = table_->locks.find(id);
  if (holder != table_->locks.end() && holder->second != this) {
    throw db::EDatabaseError("Record locked.");
  }
  table_->locks[id] = this;
  locked_id_ = id;
}

void MemoryDataSet::ReleaseLock() {
  if (locked_id_ < 0) return;
  table_->locks.erase(locked_id_);
  locked_id_ = -1;
}

void MemoryDataSet::InternalEdit() {
  const int index = position_ - 1;
  // The lock comes before the reread, so the edit starts from the values now stored, including
  // changes another dataset posted since this record was fetched.
  TakeLock(table_->rows.at(static_cast<size_t>(index)).id);
  ReadRow(index, ActiveBuffer());
}

// Compares the whole slot byte for byte, presence byte included, so case matters. except_id spares
// the row being replaced from clashing with itself; new rows pass -1.
void MemoryDataSet::CheckUnique(const char* image, int32_t except_id) const {
  if (table_->unique_column.empty()) return;
  for (size_t c = 0; c < table_->columns.size(); ++c) {
    if (table_->columns[c].name != table_->unique_column) continue;
    const int offset = table_->offsets[c];
    const int size = 1 + ValueSize(table_->columns[c].type, table_->columns[c].size);
    for (const MemoryTable::Row& row : table_->rows) {
      if (row.id != except_id &&
          std::memcmp(row.image.data() + offset, image + offset, static_cast<size_t>(size)) == 0) {
        throw db::EDatabaseError("Key violation.");
      }
    }
  }
}

void MemoryDataSet::StoreNew(TRecordBuffer buffer, bool append) {
  // Checking first means a key violation uses up no id and leaves the rows as they were.
  CheckUnique(ImageOf(buffer), -1);
  MemoryTable::Row row{table_->next_id++,
                       std::vector<char>(ImageOf(buffer), ImageOf(buffer) + table_->image_size)};
  // An insertion goes before the record that was current when it started.
  int index = append || HeaderOf(buffer).flag != db::bfInserted
                  ? -1
                  : table_->IndexOfId(HeaderOf(buffer).id);
  // Appends, and insertions whose neighbour has gone, go to the end. With ids 1, 2, 3 and an
  // insertion started on 2, index is 1, the order becomes 1, 4, 2, 3 and position_ is 2.
  if (index < 0) index = RowCount();
  table_->rows.insert(table_->rows.begin() + index, std::move(row));
  position_ = index + 1;
}

void MemoryDataSet::InternalPost() {
  if (State() == db::dsEdit) {
    // The row is found by its locked id because another dataset may have shifted the indexes since
    // InternalEdit. If CheckUnique throws, the lock is kept and the edit can go on.
    const int index = table_->IndexOfId(locked_id_);
    CheckUnique(ImageOf(ActiveBuffer()), locked_id_);
    std::memcpy(table_->rows.at(static_cast<size_t>(index)).image.data(), ImageOf(ActiveBuffer()),
                static_cast<size_t>(table_->image_size));
    ReleaseLock();
  } else {
    StoreNew(ActiveBuffer(), HeaderOf(ActiveBuffer()).flag == db::bfEOF);
  }
}

void MemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  StoreNew(buffer, append);
}

void MemoryDataSet::InternalDelete() {
  const int index = position_ - 1;
  const int32_t id = table_->rows.at(static_cast<size_t>(index)).id;
  // Taking the lock stops the deletion of a row that another dataset is editing. Afterwards
  // position_ is unchanged and so denotes the row that followed, or the place after the last.
  if (locked_id_ != id) TakeLock(id);
  table_->rows.erase(table_->rows.begin() + index);
  ReleaseLock();
}

// --- Searching -----------------------------------------------------------------------------

bool MemoryDataSet::RowMatches(const std::vector<db::TField*>& fields, const db::Variant& values,
                               db::TLocateOptions options) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const db::Variant& wanted =
        fields.size() == 1 && !values.IsArray() ? values : values[static_cast<int>(i)];
    // The search options affect ftString fields alone; other types compare by value. With
    // loPartialKey the key "08" matches "08:00:00", and an empty key matches any text.
    if (fields[i]->DataType() != db::ftString) {
      if (!db::VarSameValue(fields[i]->AsVariant(), wanted)) return false;
      continue;
    }
    std::string text = fields[i]->AsString();
    std::string key = wanted.AsString();
    if (options.Contains(db::loCaseInsensitive)) {
      text = LowerAscii(text);
      key = LowerAscii(key);
    }
    const bool match =
        options.Contains(db::loPartialKey) ? text.compare(0, key.size(), key) == 0 : text == key;
    if (!match) return false;
  }
  return true;
}

// Scans from the first row through the temporary buffer, without calling OnFilterRecord or moving
// the cursor. The dsFilter state makes the fields read that buffer. A count of values that differs
// from the count of fields finds nothing.
int MemoryDataSet::FindRow(std::string_view key_fields, const db::Variant& key_values,
                           db::TLocateOptions options) {
  const std::vector<db::TField*> fields = GetFieldList(key_fields);
  const bool one_value = fields.size() == 1 && !key_values.IsArray();
  if (!one_value && key_values.ArrayCount() != static_cast<int>(fields.size())) return -1;
  const TRecordBuffer buffer = TempBuffer();
  filter_buffer_ = buffer;
  const db::TDataSetState saved = SetTempState(db::dsFilter);
  int found = -1;
  try {
    for (int i = 0; i < RowCount() && found < 0; ++i) {
      ReadRow(i, buffer);
      if (RowMatches(fields, key_values, options)) found = i;
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return found;
}

bool MemoryDataSet::Locate(std::string_view key_fields, const db::Variant& key_values,
                           db::TLocateOptions options) {
  CheckBrowseMode();
  const int found = FindRow(key_fields, key_values, options);
  // A failed search returns before the scroll events, with the current record unchanged.
  if (found < 0) return false;
  DoBeforeScroll();
  position_ = found + 1;
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
  return true;
}

// Reads the result fields from the temporary buffer, so the cursor stays put and no scroll events
// fire. No match gives a null variant, one field its plain value, and several an array in the
// order of result_fields.
db::Variant MemoryDataSet::Lookup(std::string_view key_fields, const db::Variant& key_values,
                                  std::string_view result_fields) {
  const int found = FindRow(key_fields, key_values, {});
  if (found < 0) return db::Variant();
  const std::vector<db::TField*> fields = GetFieldList(result_fields);
  const TRecordBuffer buffer = TempBuffer();
  ReadRow(found, buffer);
  filter_buffer_ = buffer;
  const db::TDataSetState saved = SetTempState(db::dsFilter);
  std::vector<db::Variant> values;
  try {
    for (const db::TField* field : fields)
      values.push_back(field->AsVariant());
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return values.size() == 1 ? values.front() : db::Variant(values);
}

}  // namespace dataset_test
