// dbftool append, import and delete: changes to the records of a table, made as the
// dataset makes them, in shared mode so that other programs may keep the table open.
// A new record starts as the table's new-record image, takes the given values and
// is stored by StoreNewRecord; a deletion is an edit that sets the deletion flag.
// Every value of an append or an import is checked before anything is written.
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_memo.h"
#include "dbf/dbf_str.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"

namespace {

using RecordValues = std::vector<FieldValue>;

// Shared, as the dataset opens a table, so that other programs may keep it open.
std::unique_ptr<dbf::TDbfFile> OpenTableForWriting(const std::string& path) {
  return OpenTable(path, dbf::smSharedOpen);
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

// The values of one record from the field positions and their texts; a field named
// twice is refused.
RecordValues MakeRecordValues(const dbf::TDbfFile& table, const std::vector<int>& fields,
                              const std::vector<std::string>& texts) {
  RecordValues values;
  std::set<int> seen;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!seen.insert(fields[i]).second) {
      throw platform::Exception("field " + table.FieldDefs().Items(fields[i]).FieldName() +
                                " is given twice");
    }
    values.emplace_back(table, fields[i], texts[i]);
  }
  return values;
}

// A failed write (of an edited record, or of the header when the file is closed) sets
// the table's flag without raising; the change must not then be reported as made.
void CloseWritten(dbf::TDbfFile& table) {
  table.Close();
  if (table.WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
}

int AppendRecord(dbf::TDbfFile& table, const RecordValues& values) {
  std::vector<char> record(table.RecordSize());
  table.FillNewRecord(record.data());
  for (const FieldValue& value : values)
    value.Store(table, record.data());
  return table.StoreNewRecord(record.data());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw platform::Exception("cannot read " + AnsiArgument(path));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ImportRow {
  int line;
  RecordValues values;
};

// Every row of a CSV as record values, checked against the fields its header names.
std::vector<ImportRow> ReadImportRows(dbf::TDbfFile& table, const std::string& csv_path) {
  const std::vector<CsvRow> rows = ReadCsv(ReadWholeFile(csv_path));
  if (rows.empty()) throw platform::Exception(AnsiArgument(csv_path) + " has no header line");
  std::vector<int> fields;
  for (const std::string& name : rows[0].values)
    fields.push_back(FieldIndex(table, name));
  std::vector<ImportRow> records;
  for (size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    if (row.values.size() != fields.size()) {
      throw platform::Exception(platform::Format("CSV line %d: %zu values for %zu fields", row.line,
                                                 row.values.size(), fields.size()));
    }
    try {
      records.push_back({row.line, MakeRecordValues(table, fields, row.values)});
    } catch (const platform::Exception& error) {
      throw platform::Exception(platform::Format("CSV line %d: %s", row.line, error.what()));
    }
  }
  return records;
}

int RecordNumber(dbf::TDbfFile& table, const std::string& text) {
  int32_t number;
  if (text.find_first_not_of("0123456789") != std::string::npos ||
      !platform::TryStrToInt(text, number)) {
    throw EUsageError("\"" + AnsiArgument(text) + "\" is not a record number");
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
      throw EUsageError("\"" + AnsiArgument(arguments[i]) + "\" is not NAME=VALUE");
    }
    names.push_back(std::string_view(arguments[i]).substr(0, equals));
    texts.push_back(arguments[i].substr(equals + 1));
  }
  auto table = OpenTableForWriting(arguments[0]);
  std::vector<int> fields;
  for (const std::string_view name : names)
    fields.push_back(FieldIndex(*table, name));
  const int number = AppendRecord(*table, MakeRecordValues(*table, fields, texts));
  CloseWritten(*table);
  out << number << '\n';
}

void ImportCommand(const CommandArguments& arguments, std::ostream& out) {
  if (arguments.size() != 2) throw EUsageError("import takes one table and one CSV file");
  auto table = OpenTableForWriting(arguments[0]);
  const std::vector<ImportRow> rows = ReadImportRows(*table, arguments[1]);
  size_t appended = 0;
  for (const ImportRow& row : rows) {
    // A write that fails midway leaves the rows before it in the table: say which.
    try {
      AppendRecord(*table, row.values);
    } catch (const platform::Exception& error) {
      throw platform::Exception(platform::Format("CSV line %d: %s (%zu appended before it)",
                                                 row.line, error.what(), appended));
    }
    ++appended;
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
