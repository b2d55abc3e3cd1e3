// dbftool dump: the records of a table as CSV, one line per record after a line of
// field names, every value decoded by the engine and written as FieldValueText
// shows it (dbftool_values.cpp).
#include <string>
#include <vector>

#include "tools/dbftool.h"
#include "tools/dbftool_json.h"
#include "tools/dbftool_sql.h"

namespace {

struct DumpOptions {
  std::string table;
  bool deleted = false;
};

DumpOptions ParseDumpArguments(const CommandArguments& arguments) {
  DumpOptions options;
  bool have_table = false;
  for (const std::string& argument : arguments) {
    if (argument == "--deleted") {
      options.deleted = true;
    } else if (argument.starts_with("--") || have_table) {
      throw EUsageError(
          "dump takes one table and the options --deleted, --index, --from, --to, --filter, "
          "--ignore-case, --format, --dialect, --table");
    } else {
      options.table = argument;
      have_table = true;
    }
  }
  if (!have_table) throw EUsageError("dump needs a table");
  return options;
}

}  // namespace

void DumpCommand(const CommandArguments& arguments, std::ostream& out) {
  CommandArguments rest = arguments;
  const std::string format = TakeFormatOption(rest, {"csv", "json", "sql"});
  const bool json = format == "json";
  const SqlOptions sql_options = TakeSqlOptions(rest, format == "sql");
  const FilterOptions filter_options = TakeFilterOptions(rest);
  const IndexOrderOption order_option = TakeIndexOrderOption(rest);
  const DumpOptions options = ParseDumpArguments(rest);
  auto table = OpenTableForReading(options.table);
  RecordFilter filter(*table, filter_options);
  const std::unique_ptr<dbf::TVirtualCursor> order = OpenRecordOrder(*table, order_option);
  const dbf::TDbfFieldDefs& fields = table->FieldDefs();

  std::vector<std::string> values;
  if (options.deleted) values.push_back("_DELETED");
  for (int i = 0; i < fields.Count(); ++i) {
    values.push_back(TableTextToUtf8(*table, fields.Items(i).FieldName()));
  }
  const std::vector<std::string> keys = json ? JsonKeys(values) : std::vector<std::string>{};
  const std::unique_ptr<SqlScript> sql =
      format == "sql"
          ? std::make_unique<SqlScript>(*table, options.table, sql_options, options.deleted, out)
          : nullptr;
  if (format == "csv") WriteCsvLine(values, out);

  // The lines go out through one buffer, a block at a time.
  constexpr size_t kBlock = 64 * 1024;
  std::string text;
  text.reserve(kBlock + 4096);
  const auto write_out = [&] {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  };
  std::string record(table->RecordSize(), ' ');
  dbf::TRecordReader records(*table);
  order->MoveBeforeFirst();
  while (order->MoveNext()) {
    const int n = order->PhysicalPosition();
    if (records.Read(n, record.data()) != table->RecordSize()) break;
    const bool deleted = record[0] == '*';
    if (deleted && !options.deleted) continue;
    if (!filter.Accepts(record.data())) continue;
    if (json) {
      WriteJsonRecord(*table, keys, record.data(), options.deleted, out);
      continue;
    }
    if (sql) {
      sql->Add(record.data());
      continue;
    }
    values.clear();
    if (options.deleted) values.push_back(deleted ? "*" : "");
    for (int i = 0; i < fields.Count(); ++i) {
      values.push_back(FieldValueText(*table, fields.Items(i), record.data()));
    }
    AppendCsvLine(values, text);
    if (text.size() >= kBlock) write_out();
  }
  write_out();
  if (sql) sql->Finish();
}
