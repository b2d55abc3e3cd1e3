// dbftool append, import and delete: changes to the records of a table, made as the
// dataset makes them, in shared mode so that other programs may keep the table open
// (an import takes the table exclusively when nobody else has it open).
// A new record starts as the table's new-record image, takes the given values and
// is stored by StoreNewRecord; a deletion is an edit that sets the deletion flag.
// Every value of an append or an import is checked before anything is written.
#include <unistd.h>

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"
#include "tools/dbftool_progress.h"

namespace {

using RecordValues = std::vector<FieldValue>;

// An import or a pack holds the table to itself while it runs; a writer refused
// only for the sharing tries again for the time locks are waited for (--wait), then
// gives up with the refusal. Any other refusal (rights, no locks) is final at once.
constexpr int kSharingRetryMilliseconds = 10;

template <typename Open>
std::unique_ptr<dbf::TDbfFile> OpenWaitingForSharing(Open open) {
  for (int waited = 0;; waited += kSharingRetryMilliseconds) {
    try {
      return open();
    } catch (const platform::EFOpenError& refusal) {
      if (!refusal.SharingViolation() || waited >= CommandLockTimeout()) throw;
    }
    platform::Sleep(kSharingRetryMilliseconds);
  }
}

// Shared, as the dataset opens a table, so that other programs may keep it open.
std::unique_ptr<dbf::TDbfFile> OpenTableForWriting(const std::string& path) {
  return OpenWaitingForSharing([&] { return OpenTable(path, dbf::smSharedOpen); });
}

// Exclusive when nobody else has the table open, which spares every append its locks;
// the share modes refuse the exclusive open while another writer has the table, and
// the import then shares it like the other commands.
std::unique_ptr<dbf::TDbfFile> OpenTableForImport(const std::string& path) {
  return OpenWaitingForSharing([&] {
    try {
      return OpenTable(path, dbf::smExclusiveOpen);
    } catch (const platform::EFOpenError&) {
      return OpenTable(path, dbf::smSharedOpen);
    }
  });
}

// The position of a field named on the command line or in a CSV header (UTF-8).
int FieldIndex(dbf::TDbfFile& table, std::string_view name) {
  const dbf::TDbfFieldDef* field =
      table.FindFieldDef(platform::Utf8ToCodePage(table.UseCodePage(), name));
  for (int i = 0; field != nullptr && i < table.FieldDefs().Count(); ++i) {
    if (&table.FieldDefs().Items(i) == field) return i;
  }
  throw platform::Exception("the table has no field " + AnsiArgument(name));
}

// A field named twice is refused.
void CheckDistinctFields(const dbf::TDbfFile& table, const std::vector<int>& fields) {
  std::set<int> seen;
  for (const int field : fields) {
    if (!seen.insert(field).second) {
      throw platform::Exception("field " + table.FieldDefs().Items(field).FieldName() +
                                " is given twice");
    }
  }
}

// The values of one record from distinct field positions and their texts.
RecordValues MakeRecordValues(const dbf::TDbfFile& table, const std::vector<int>& fields,
                              const std::vector<std::string>& texts) {
  RecordValues values;
  values.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    values.emplace_back(table, fields[i], texts[i]);
  return values;
}

// A failed write (of an edited record, or of the header when the file is closed) sets
// the table's flag without raising; the change must not then be reported as made.
void CloseWritten(dbf::TDbfFile& table) {
  table.Close();
  if (table.WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
}

// record: the image's storage, kept by the caller from one record to the next.
int AppendRecord(dbf::TDbfFile& table, const RecordValues& values, std::vector<char>& record) {
  record.resize(static_cast<size_t>(table.RecordSize()));
  table.FillNewRecord(record.data());
  for (const FieldValue& value : values)
    value.Store(table, record.data());
  return table.StoreNewRecord(record.data());
}

// The rows of a CSV file to import, after its header line; the header's fields.
class ImportRows {
 public:
  ImportRows(dbf::TDbfFile& table, const std::string& csv_path) : FTable(table), FRows(csv_path) {
    CsvRow header;
    if (!FRows.Next(header))
      throw platform::Exception(AnsiArgument(csv_path) + " has no header line");
    for (const std::string& name : header.values)
      FFields.push_back(FieldIndex(table, name));
    for (const int field : FFields)
      FColumns.emplace_back(table, field);
    // A field named twice is reported at the first row, as a fault of that row.
    try {
      CheckDistinctFields(table, FFields);
    } catch (const platform::Exception& error) {
      FFieldsFault = error.what();
    }
  }

  // The values of the next row, checked against the fields, into values (whose
  // storage serves from row to row); false after the last row.
  bool Next(RecordValues& values) {
    if (!FRows.Next(FRow)) return false;
    if (FRow.values.size() != FFields.size()) {
      throw platform::Exception(platform::Format("CSV line %d: %zu values for %zu fields",
                                                 FRow.line, FRow.values.size(), FFields.size()));
    }
    try {
      if (!FFieldsFault.empty()) throw platform::Exception(FFieldsFault);
      for (size_t i = 0; i < FColumns.size(); ++i) {
        if (i < values.size()) {
          values[i].Assign(FTable, FColumns[i], FRow.values[i]);
        } else {
          values.emplace_back(FTable, FColumns[i], FRow.values[i]);
        }
      }
    } catch (const platform::Exception& error) {
      throw platform::Exception(platform::Format("CSV line %d: %s", FRow.line, error.what()));
    }
    return true;
  }

  int Line() const { return FRow.line; }

 private:
  dbf::TDbfFile& FTable;
  CsvFileReader FRows;
  std::vector<int> FFields;
  std::vector<FieldColumn> FColumns;
  std::string FFieldsFault;
  CsvRow FRow;
};

// The CSV lines of the records the table holds back (an exclusive open writes its
// appends a block at a time), so that a block that fails is reported from the
// first row it lost.
class HeldRows {
 public:
  void Appended(const dbf::TDbfFile& table, int record, int line) {
    FRows.push_back({record, line});
    while (FRows.size() > static_cast<size_t>(table.HeldCount()))
      FRows.pop_front();
  }

  // A write that fails midway leaves the rows before it in the table: say which.
  // line and appended: the row being appended and the rows appended before it.
  [[noreturn]] void RaiseFailure(const platform::Exception& error, int line,
                                 size_t appended) const {
    const auto* write = dynamic_cast<const dbf::EDbfWriteError*>(&error);
    for (size_t i = 0; write != nullptr && i < FRows.size(); ++i) {
      if (FRows[i].record != write->FirstUnwritten()) continue;
      line = FRows[i].line;
      appended -= FRows.size() - i;
      break;
    }
    throw platform::Exception(
        platform::Format("CSV line %d: %s (%zu appended before it)", line, error.what(), appended));
  }

 private:
  struct Row {
    int record;
    int line;
  };
  std::deque<Row> FRows;
};

int RecordNumber(dbf::TDbfFile& table, const std::string& text) {
  int32_t number;
  if (text.find_first_not_of("0123456789") != std::string::npos ||
      !platform::TryStrToInt(text, number)) {
    throw EUsageError(QuotedArgument(text) + " is not a record number");
  }
  const int count = table.RecordCount();
  if (number < 1 || number > count) {
    throw platform::Exception(
        platform::Format("record %d does not exist (the table holds %d)", number, count));
  }
  return number;
}

}  // namespace

void AppendCommand(const CommandArguments& arguments, std::ostream& out) {
  if (arguments.empty()) throw EUsageError("append needs a table");
  std::vector<std::string_view> names;
  std::vector<std::string> texts;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const size_t equals = arguments[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      throw EUsageError(QuotedArgument(arguments[i]) + " is not NAME=VALUE");
    }
    names.push_back(std::string_view(arguments[i]).substr(0, equals));
    texts.push_back(arguments[i].substr(equals + 1));
  }
  auto table = OpenTableForWriting(arguments[0]);
  std::vector<int> fields;
  for (const std::string_view name : names)
    fields.push_back(FieldIndex(*table, name));
  CheckDistinctFields(*table, fields);
  std::vector<char> record;
  const int number = AppendRecord(*table, MakeRecordValues(*table, fields, texts), record);
  CloseWritten(*table);
  out << number << '\n';
}

void ImportCommand(const CommandArguments& arguments, std::ostream& out) {
  if (arguments.size() != 2) throw EUsageError("import takes one table and one CSV file");
  CatchStopSignals();
  auto table = OpenTableForImport(arguments[0]);
  RecordValues values;
  // A first pass checks every row, so that a bad row writes nothing; the second
  // reads the rows again and appends them one by one, holding none but the current.
  long long total = 0;
  {
    ImportRows rows(*table, arguments[1]);
    ProgressLine progress("import", "rows checked", 0);
    while (rows.Next(values)) {
      progress.Update(++total);
      StopIfAsked("import stopped while checking the rows: no record appended");
    }
  }
  size_t appended = 0;
  {
    ImportRows rows(*table, arguments[1]);
    std::vector<char> record;
    HeldRows held;
    // Shared, the appends take the header lock a batch at a time.
    table->BeginAppends();
    const auto write_held = [&] {
      try {
        table->EndAppends();
      } catch (const platform::Exception& error) {
        held.RaiseFailure(error, rows.Line(), appended);
      }
    };
    ProgressLine progress("import", "records", total);
    while (rows.Next(values)) {
      // Stopped between two records, the table is closed as after the last row.
      if (StopSignal() != 0) {
        write_held();
        CloseWritten(*table);
        StopIfAsked(platform::Format("import stopped: %zu record%s appended before the stop",
                                     appended, appended == 1 ? "" : "s"));
      }
      try {
        held.Appended(*table, AppendRecord(*table, values, record), rows.Line());
      } catch (const platform::Exception& error) {
        held.RaiseFailure(error, rows.Line(), appended);
      }
      progress.Update(static_cast<long long>(++appended));
    }
    write_held();
  }
  CloseWritten(*table);
  out << appended << (appended == 1 ? " record" : " records") << " appended\n";
}

void DeleteCommand(const CommandArguments& arguments, std::ostream&) {
  if (arguments.size() != 2) throw EUsageError("delete takes one table and one record number");
  auto table = OpenTableForWriting(arguments[0]);
  const int number = RecordNumber(*table, arguments[1]);
  std::vector<char> record(table->RecordSize());
  table->EditRecord(number, record.data());
  if (record[0] == '*') {
    table->ReleasePageLock(number);
    throw platform::Exception(platform::Format("record %d is already deleted", number));
  }
  record[0] = '*';
  table->NotifyRecordDeleted(number, record.data());
  table->PostRecord(number, record.data());
  CloseWritten(*table);
}

void RecallCommand(const CommandArguments& arguments, std::ostream&) {
  if (arguments.size() != 2) throw EUsageError("recall takes one table and one record number");
  auto table = OpenTableForWriting(arguments[0]);
  const int number = RecordNumber(*table, arguments[1]);
  std::vector<char> record(table->RecordSize());
  table->EditRecord(number, record.data());
  try {
    if (record[0] != '*') {
      throw platform::Exception(platform::Format("record %d is not deleted", number));
    }
    record[0] = ' ';
    table->NotifyRecordRecalled(number, record.data());
  } catch (...) {
    table->ReleasePageLock(number);
    throw;
  }
  table->PostRecord(number, record.data());
  CloseWritten(*table);
}
