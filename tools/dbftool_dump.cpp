// dbftool dump: the records of a table as CSV (RFC 4180: comma separated, CRLF line
// ends, fields with a comma, quote or line break quoted). Text comes out as UTF-8
// converted from the table's code page; binary fields come out as hexadecimal bytes.
#include <string_view>
#include <vector>

#include "tools/dbftool.h"

namespace {

// The fields whose bytes are not text: FoxPro's B number, the binary integers,
// dates, times and floating-point numbers, the null flags, and 4-byte memo
// references.
bool IsBinaryField(const dbf::TDbfFieldDef& field, dbf::TTableVersion version) {
  switch (field.NativeFieldType()) {
    case 'I':
    case '@':
    case 'O':
    case 'Y':
    case '+':
    case '0':
      return true;
    case 'T':
      return field.Size() == 8;
    case 'B':
      return version == dbf::tvFoxPro || field.Size() == 4;
    case 'M':
    case 'G':
      return field.Size() == 4;
    default:
      return false;
  }
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// The text before the first zero byte, without trailing blanks.
std::string_view StoredText(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  const size_t end = bytes.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 1);
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// yyyymmdd as yyyy-mm-dd; any other text as it stands.
std::string DateText(std::string_view text) {
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(text);
  }
  return std::string(text.substr(0, 4)) + '-' + std::string(text.substr(4, 2)) + '-' +
         std::string(text.substr(6, 2));
}

// T or F for the letters dBase writes for true and false (T, Y and F, N in either
// case); empty for a blank and for "?", the mark of a value never set.
std::string LogicalText(std::string_view text) {
  if (text.empty()) return {};
  switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return "T";
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return "F";
    default:
      return {};
  }
}

std::string FieldText(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field,
                      std::string_view bytes) {
  if (IsBinaryField(field, table.Version())) return Hex(bytes);
  const std::string_view text = StoredText(bytes);
  switch (field.NativeFieldType()) {
    case 'N':
    case 'F':
    case 'M':  // memo block numbers
    case 'B':
    case 'G':
      return std::string(WithoutLeadingBlanks(text));
    case 'D':
      return DateText(WithoutLeadingBlanks(text));
    case 'L':
      return LogicalText(WithoutLeadingBlanks(text));
    default:
      return TableTextToUtf8(table, text);
  }
}

std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void WriteCsvLine(const std::vector<std::string>& values, std::ostream& out) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ',';
    out << CsvField(values[i]);
  }
  out << "\r\n";
}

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
      throw EUsageError("dump takes one table and the options --deleted, --filter, --ignore-case");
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
  const FilterOptions filter_options = TakeFilterOptions(rest);
  const DumpOptions options = ParseDumpArguments(rest);
  auto table = OpenTableForReading(options.table);
  RecordFilter filter(*table, filter_options);
  const dbf::TDbfFieldDefs& fields = table->FieldDefs();

  std::vector<std::string> values;
  if (options.deleted) values.push_back("_DELETED");
  for (int i = 0; i < fields.Count(); ++i) {
    values.push_back(TableTextToUtf8(*table, fields.Items(i).FieldName()));
  }
  WriteCsvLine(values, out);

  std::string record(table->RecordSize(), ' ');
  const int count = table->RecordCount();
  for (int n = 1; n <= count; ++n) {
    if (table->ReadRecord(n, record.data()) != table->RecordSize()) break;
    const bool deleted = record[0] == '*';
    if (deleted && !options.deleted) continue;
    if (!filter.Accepts(record.data())) continue;
    values.clear();
    if (options.deleted) values.push_back(deleted ? "*" : "");
    for (int i = 0; i < fields.Count(); ++i) {
      const dbf::TDbfFieldDef& field = fields.Items(i);
      values.push_back(
          FieldText(*table, field, std::string_view(record).substr(field.Offset(), field.Size())));
    }
    WriteCsvLine(values, out);
  }
}
