// What the table file asks of its index files while it opens, closes and changes
// records, and the handler it passes them for a collation they cannot settle. The
// index layer above implements it (TIndexFile for one file, TDbfIndexes for the
// files of a table), so the table file keeps every index in step without knowing
// anything else of indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dbf {

// What went wrong with the collation of an MDX file when it was opened.
enum TLocaleError {
  lerNone,
  lerUnknownLocale,     // the language driver has no locale
  lerLanguageMismatch,  // table and index file name different language drivers
  lerNotInstalled,      // the locale is not installed
};

// The OnLocaleError handler's answer. Any other value is taken as the locale
// identifier to collate with (platform::kByteOrderLcid for byte order); the file is
// then kept up to date with that collation, unless the locale is not installed, in
// which case the answer counts as lsoSkipIndex.
enum TLocaleSolution : uint32_t {
  lsoSkipIndex = 0,  // do not use the index file
  lsoReadOnly = 1,   // read it, never change its keys
};

using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;

// One index file's share of the record operations (record images of the table's
// RecordSize bytes).
class TKeyUpkeep {
 public:
  // Inserts the record's keys.
  virtual void AddRecordKeys(int rec_no, const char* record) = 0;
  // Removes the record's own entries.
  virtual void RemoveRecordKeys(int rec_no, const char* record) = 0;
  // A record got its deletion flag.
  virtual void RemoveDeletedRecordKeys(int rec_no, const char* record) = 0;
  // A deleted record was recalled.
  virtual void AddRecalledRecordKeys(int rec_no, const char* record) = 0;
  // Moves the keys that differ between the two images (a key violation raises).
  virtual void ChangeRecordKeys(int rec_no, const char* old_record, const char* new_record) = 0;
  // Whether a distinct tag already holds the record's key.
  virtual bool HasKeyViolation(const char* record) = 0;
  // EDbfError "Key violation. ..." for the violation HasKeyViolation found.
  [[noreturn]] virtual void RaiseKeyViolation() = 0;
  // Records first to last of the table may lack their keys here (an append was
  // interrupted, and this open could not complete them): every positioning in the
  // file's order is refused from now on, naming the index, until the file is
  // opened again.
  virtual void RefuseOrderLacking(int first, int last) = 0;
  // Whether every tag names records 1 to count only, each once, and all of them
  // where a tag keeps every record: what completing an interrupted append must
  // leave. A damaged tree raises EDbfError.
  virtual bool KeysWhole(int count) = 0;
  // A write of the index file failed since the last reset.
  virtual bool WriteFailed() const = 0;
  virtual void ResetWriteFailed() = 0;

 protected:
  ~TKeyUpkeep() = default;
};

// The open index files of one table, in the order their keys are kept.
class TIndexUpkeep {
 public:
  virtual ~TIndexUpkeep() = default;

  // While the table opens, after its header and memo file: opens the production
  // index file the header names, or asks the table's OnIndexMissing handler when
  // it is missing (header_changed tells the table to write its header).
  virtual void OpenProductionIndex(bool& header_changed) = 0;
  // The table is open: opens every index file that is closed.
  virtual void LoadIndexFiles() = 0;
  // The table closes: closes every index file and frees the production one. False
  // when the pages written at closing did not all reach their files.
  [[nodiscard]] virtual bool CloseIndexFiles() = 0;

  virtual size_t Count() const = 0;
  virtual TKeyUpkeep& Keys(size_t index) = 0;

  // The table switched to (or back from) exclusive access: its index files follow.
  virtual void AcquireExclusive() = 0;
  virtual void ReleaseExclusive() = 0;
};

}  // namespace dbf
