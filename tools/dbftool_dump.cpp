// dbftool dump: the records of a table as CSV, one line per record after a line of
// field names (or JSON Lines, or an SQL script), every value written as
// ValueTextWriter shows it (dbftool_values.cpp).
#include <string>
#include <vector>

#include "tools/dbftool.h"
#include "tools/dbftool_json.h"
#include "tools/dbftool_sql.h"

namespace {

// Turns a table into CSV or JSON output in one pass. The option takers strip their own arguments
// from a copy of the command line, and the parser here handles what is left. A cursor then
// supplies record numbers in physical or index order, and each record image read passes the
// deletion test and the filter before it is formatted.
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
  const SqlOptions sql_options = TakeSqlOptions(rest, format == "sql");
  const FilterOptions filter_options = TakeFilterOptions(rest);
  const IndexOrderOption order_option = TakeIndexOrderOption(rest);
  const DumpOptions options = ParseDumpArguments(rest);
  auto table = OpenTableForReading(options.table);
  RecordFilter filter(*table, filter_options);
  const std::unique_ptr<dbf::TVirtualCursor> order = OpenRecordOrder(*table, order_option);
  const dbf::TDbfFieldDefs& fields = table->FieldDefs();

  std::vector<std::string> names;
  if (options.deleted) names.push_back("_DELETED");
  for (int i = 0; i < fields.Count(); ++i) {
    names.push_back(TableTextToUtf8(*table, fields.Items(i).FieldName()));
  }
  const std::unique_ptr<JsonRecordWriter> json =
      format == "json"
          ? std::make_unique<JsonRecordWriter>(*table, JsonKeys(names), options.deleted)
          : nullptr;
  const std::unique_ptr<SqlScript> sql =
      format == "sql"
          ? std::make_unique<SqlScript>(*table, options.table, sql_options, options.deleted, out)
          : nullptr;
  if (format == "csv") WriteCsvLine(names, out);
  // Only text can hold what CSV quotes: numbers, logicals and hexadecimal bytes never do.
  struct Column {
    const dbf::TDbfFieldDef* field;
    bool text;
  };
  std::vector<Column> columns;
  for (int i = 0; i < fields.Count(); ++i)
    columns.push_back({&fields.Items(i), FormOf(*table, fields.Items(i)) == ValueForm::kText});
  const ValueTextWriter values(*table);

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
  size_t line_start = 0;
  try {
    while (order->MoveNext()) {
      const int n = order->PhysicalPosition();
      if (records.Read(n, record.data()) != table->RecordSize()) break;
      const bool deleted = record[0] == '*';
      if (deleted && !options.deleted) continue;
      if (!filter.Accepts(record.data())) continue;
      if (sql) {
        sql->Add(record.data());
        continue;
      }
      if (json) {
        json->Append(record.data(), text);
      } else {
        // Each value straight into the line, quoted in place where it needs it.
        if (options.deleted && deleted) text += '*';
        for (size_t i = 0; i < columns.size(); ++i) {
          if (i > 0 || options.deleted) text += ',';
          const size_t start = text.size();
          values.Append(*columns[i].field, record.data(), text);
          if (columns[i].text) QuoteCsvField(text, start);
        }
        // A line with nothing on it would read as no row at all.
        if (names.size() == 1 && text.size() == line_start) text += "\"\"";
        text += "\r\n";
      }
      if (text.size() >= kBlock) write_out();
      line_start = text.size();
    }
  } catch (...) {
    // A value that cannot be read (a damaged memo, a date-time out of range) ends the
    // dump after the whole lines before it, and without the one it is in.
    text.resize(line_start);
    write_out();
    throw;
  }
  write_out();
  if (sql) sql->Finish();
}
