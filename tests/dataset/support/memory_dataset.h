// An in-memory dataset for the framework's tests: records kept in a table object
// (shared by the datasets that open it, as two components share a file), with
// stable record ids as bookmarks, per-record edit locks, a unique-key rule,
// OnFilterRecord filtering and blob contents. It fills the framework's
// operations the way the table component does, so the tests see the framework's
// own behaviour.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/db.h"

namespace dataset_test {

struct ColumnSpec {
  std::string name;
  db::TFieldType type;
  int size = 0;
  bool required = false;
};

// The stored records. Each record image holds, per column, a presence byte and the
// value in the field buffer layout (blobs: a 32-bit handle into `blobs`, 0 none).
struct MemoryTable {
  explicit MemoryTable(std::vector<ColumnSpec> columns);

  struct Row {
    int32_t id;
    std::vector<char> image;
  };
  std::vector<ColumnSpec> columns;
  std::vector<int> offsets;  // of each column's slot in an image
  int image_size = 0;
  std::vector<Row> rows;
  int32_t next_id = 1;
  std::map<int32_t, const void*> locks;  // record id -> the dataset editing it
  std::vector<std::string> blobs;
  std::string unique_column;  // posting a second record with its value fails

  int IndexOfId(int32_t id) const;
};

class MemoryDataSet : public db::TDataSet {
 public:
  explicit MemoryDataSet(std::shared_ptr<MemoryTable> table);
  ~MemoryDataSet() override;

  MemoryTable& Table() { return *table_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  // Translates text by upper-casing it on writes and lower-casing on reads, so
  // tests see where the framework calls Translate.
  void SetCaseTranslation(bool value) { case_translation_ = value; }
  // Records read from the table into a buffer.
  int RecordsRead() const { return records_read_; }
  // Notices that the field definitions changed.
  int DefinitionChanges() const { return definition_changes_; }

  bool Locate(std::string_view key_fields, const db::Variant& key_values,
              db::TLocateOptions options) override;
  db::Variant Lookup(std::string_view key_fields, const db::Variant& key_values,
                     std::string_view result_fields) override;
  void SetRecNo(int value) override;
  bool BookmarkValid(const db::TBookmark& bookmark) override;
  int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) const override;
  bool GetFieldData(const db::TField& field, void* buffer) override;
  void SetFieldData(db::TField& field, const void* buffer) override;
  int Translate(const char* src, char* dest, bool to_oem) override;
  std::unique_ptr<platform::Stream> CreateBlobStream(db::TField& field,
                                                     db::TBlobStreamMode mode) override;

  using db::TDataSet::ActiveBuffer;
  using db::TDataSet::BufferCount;
  using db::TDataSet::InitFieldDefsFromFields;

 protected:
  db::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
  void GetBookmarkData(db::TRecordBuffer buffer, void* data) const override;
  void SetBookmarkData(db::TRecordBuffer buffer, const void* data) override;
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool do_check) override;
  int GetRecordSize() const override { return table_->image_size; }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  void InternalInitRecord(db::TRecordBuffer buffer) override;
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = RowCount() + 1; }
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(db::TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalCancel() override { ReleaseLock(); }
  void ClearCalcFields(db::TRecordBuffer buffer) override;
  int GetRecNo() const override;
  int GetRecordCount() const override { return open_ ? RowCount() : 0; }
  bool GetCanModify() const override { return !read_only_; }
  void DefChanged() override { ++definition_changes_; }

 private:
  struct Header {
    int32_t id;
    int32_t position;
    db::TBookmarkFlag flag;
  };
  static Header& HeaderOf(db::TRecordBuffer buffer) { return *reinterpret_cast<Header*>(buffer); }
  static char* ImageOf(db::TRecordBuffer buffer) { return buffer + sizeof(Header); }
  char* CalcAreaOf(db::TRecordBuffer buffer) const { return ImageOf(buffer) + table_->image_size; }
  int RowCount() const { return static_cast<int>(table_->rows.size()); }
  // The record the fields read: the calculation buffer, the one under the filter,
  // or the active one (none when empty).
  db::TRecordBuffer ReadBuffer() const;
  void ReadRow(int index, db::TRecordBuffer buffer);
  void CheckUnique(const char* image, int32_t except_id) const;
  void StoreNew(db::TRecordBuffer buffer, bool append);
  void TakeLock(int32_t id);
  void ReleaseLock();
  bool RowMatches(const std::vector<db::TField*>& fields, const db::Variant& values,
                  db::TLocateOptions options);
  int FindRow(std::string_view key_fields, const db::Variant& key_values,
              db::TLocateOptions options);

  std::shared_ptr<MemoryTable> table_;
  bool open_ = false;
  bool read_only_ = false;
  bool case_translation_ = false;
  int position_ = 0;  // 0 before the first row, RowCount() + 1 after the last
  int32_t locked_id_ = -1;
  db::TRecordBuffer filter_buffer_ = nullptr;
  int records_read_ = 0;
  int definition_changes_ = 0;
};

// The bytes of a column's value in the field buffer layout.
int ValueSize(db::TFieldType type, int size);

}  // namespace dataset_test
