// dump --format sql (dbftool_sql.h). PostgreSQL gets its rows through COPY ... FROM
// stdin in the text format, SQLite through INSERTs of many rows each. SQLite keeps
// numbers as 64-bit integers or doubles: a decimal field of more than 15 characters,
// whose digits a double may not give back, is a text column there, with the very
// digits.
#include "tools/dbftool_sql.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "platform/sysutils.h"
#include "tools/dbftool_json.h"

namespace {

using Kind = FieldColumn::Kind;

// The most digits SQLite's doubles give back as they were written.
constexpr int kSqliteExactDigits = 15;
// An INSERT holds at most this many rows (SQLite's limit on the terms of a
// compound SELECT, which VALUES is) and stops growing past this many bytes.
constexpr int kRowsPerInsert = 500;
constexpr size_t kBytesPerInsert = 1 << 20;
constexpr size_t kBlock = 64 * 1024;

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "name" with its quotes doubled; a zero byte, which neither database takes in a
// name, is left out.
std::string QuotedName(std::string_view name) {
  std::string text = "\"";
  for (const char c : name) {
    if (c == '"') text += '"';
    if (c != '\0') text += c;
  }
  return text + '"';
}

// A comment runs to the end of its line: a line end in a name would end it.
std::string CommentText(std::string_view text) {
  std::string comment(text);
  for (char& c : comment) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return comment;
}

// Neither PostgreSQL's text nor SQLite's functions hold a zero byte.
std::string WithoutZeros(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(std::string_view bytes, std::string& text) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
  }
}

}  // namespace

// How a field goes into SQL.
struct SqlScript::Column {
  // kText: the text dump gives (numbers and dates too); kDouble: the same, NaN and
  // the infinities as null; kLogical: T or F; kBytes: a binary memo's bytes.
  enum class Value { kText, kDouble, kLogical, kBytes };

  const dbf::TDbfFieldDef* field;
  std::string name;  // quoted
  std::string type;  // with NOT NULL where the field always holds a value
  Value value;
  Kind kind;
};

namespace {

using Column = SqlScript::Column;

std::string DecimalType(SqlDialect dialect, int length, int decimals) {
  if (dialect == SqlDialect::kSqlite && length > kSqliteExactDigits) return "TEXT";
  // The field's characters may all be digits before the point.
  return platform::Format("NUMERIC(%d,%d)", length + decimals, decimals);
}

std::string IntegerType(SqlDialect dialect, int length) {
  if (dialect == SqlDialect::kSqlite) return length <= 18 ? "INTEGER" : "TEXT";
  if (length <= 4) return "smallint";
  if (length <= 9) return "integer";
  if (length <= 18) return "bigint";
  return platform::Format("NUMERIC(%d)", length);
}

// The type of a column and how its values are written.
void Describe(const dbf::TDbfFile& table, SqlDialect dialect, Column& column) {
  const dbf::TDbfFieldDef& field = *column.field;
  const bool sqlite = dialect == SqlDialect::kSqlite;
  const char letter = field.NativeFieldType();
  column.value = Column::Value::kText;
  bool always = false;  // the field has no way of holding no value
  switch (column.kind) {
    case Kind::kInteger:
      if (letter == 'N' || letter == 'F') {
        column.type = IntegerType(dialect, field.Size());
      } else {
        column.type = sqlite ? "INTEGER" : "integer";
        always = letter == 'I' && table.Version() == dbf::tvFoxPro;
      }
      break;
    case Kind::kDecimal:
      column.type = DecimalType(dialect, field.Size(), field.Precision());
      break;
    case Kind::kCurrency:
      column.type = sqlite ? "TEXT" : "NUMERIC(19,4)";
      always = true;
      break;
    case Kind::kDouble:
      column.value = Column::Value::kDouble;
      column.type = sqlite ? "REAL" : "double precision";
      always = true;
      break;
    case Kind::kDate:
      column.type = sqlite ? "DATE" : "date";
      break;
    case Kind::kDateTime:
      column.type = sqlite ? "TIMESTAMP" : "timestamp";
      break;
    case Kind::kLogical:
      column.value = Column::Value::kLogical;
      column.type = sqlite ? "BOOLEAN" : "boolean";
      break;
    case Kind::kTextMemo:
      column.type = sqlite ? "TEXT" : "text";
      break;
    case Kind::kBinaryMemo:
      column.value = Column::Value::kBytes;
      column.type = sqlite ? "BLOB" : "bytea";
      break;
    case Kind::kText:
    case Kind::kSystemBytes:
      column.type = platform::Format("varchar(%d)", std::max(1, field.Size()));
      break;
  }
  // Only FoxPro's binary numbers hold a value in every record; a Visual FoxPro field
  // that can be null has its flag.
  if (always && table.Version() == dbf::tvFoxPro && field.NullPosition() < 0) {
    column.type += " NOT NULL";
  }
}

// The value of a column in a record as dump --format json gives it; nullopt for
// null.
std::optional<std::string> ValueOf(const dbf::TDbfFile& table, const ValueTextWriter& values,
                                   const Column& column, const char* record) {
  if (column.value == Column::Value::kBytes) {
    // A value of no bytes is no value, as an empty text memo is.
    std::string bytes;
    if (!FieldValueBytes(table, *column.field, record, bytes) || bytes.empty()) return {};
    return bytes;
  }
  std::string text;
  if (!values.Append(*column.field, record, text)) return {};
  if (column.value == Column::Value::kDouble && IsNotFiniteText(text)) return {};
  return text;
}

// COPY's text format: backslash escapes for the backslash, the separators and the
// line ends.
void AppendCopyText(std::string_view text, std::string& out) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        break;
      default:
        out += c;
    }
  }
}

// A text with a carriage return goes as its UTF-8 bytes made text: the sqlite3 shell
// reads a script by lines and drops the one before a line end.
void AppendSqlString(std::string_view text, std::string& out) {
  if (text.find('\r') != std::string_view::npos) {
    out += "CAST(X'";
    AppendHex(WithoutZeros(std::string(text)), out);
    out += "' AS TEXT)";
    return;
  }
  out += '\'';
  for (const char c : text) {
    if (c == '\'') out += '\'';
    if (c != '\0') out += c;
  }
  out += '\'';
}

// --- indexes ---

struct IndexTerm {
  std::string function;  // UPPER, DTOS or empty
  std::string field;     // as written, upper case
};

// FIELD, UPPER(FIELD), DTOS(FIELD); nullopt for anything else.
std::optional<IndexTerm> ParseTerm(std::string_view text) {
  text = platform::TrimSpaces(text);
  IndexTerm term;
  const size_t open = text.find('(');
  if (open != std::string_view::npos) {
    if (!text.ends_with(')')) return {};
    term.function = UpperAscii(std::string(platform::TrimSpaces(text.substr(0, open))));
    if (term.function != "UPPER" && term.function != "DTOS") return {};
    text = platform::TrimSpaces(text.substr(open + 1, text.size() - open - 2));
  }
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return {};
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
  }
  term.field = UpperAscii(std::string(text));
  return term;
}

// The columns (as SQL expressions) that sort as the tag's key does: a field alone,
// or text fields, UPPER of text fields and DTOS of dates joined by +. Fields of a
// fixed width joined sort as the list of their values; a date sorts as its DTOS.
// nullopt for any other expression.
std::optional<std::vector<std::string>> KeyColumns(const std::vector<Column>& columns,
                                                   std::string_view expression) {
  std::vector<std::string> keys;
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t plus = expression.find('+', start);
    parts.push_back(expression.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (const std::string_view part : parts) {
    const std::optional<IndexTerm> term = ParseTerm(part);
    if (!term) return {};
    const auto column = std::find_if(columns.begin(), columns.end(), [&](const Column& c) {
      return UpperAscii(c.field->FieldName()) == term->field;
    });
    if (column == columns.end()) return {};
    const bool text = column->kind == Kind::kText;
    if (term->function == "UPPER") {
      if (!text) return {};
      keys.push_back("upper(" + column->name + ")");
      continue;
    }
    // Joined by +, the terms are text; a field alone may be of any type but a memo.
    bool fits = text;
    if (term->function == "DTOS") {
      fits = column->kind == Kind::kDate;
    } else if (parts.size() == 1) {
      fits = column->value != Column::Value::kBytes && column->kind != Kind::kTextMemo;
    }
    if (!fits) return {};
    keys.push_back(column->name);
  }
  return keys;
}

}  // namespace

SqlOptions TakeSqlOptions(CommandArguments& arguments, bool sql) {
  SqlOptions options;
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it != "--dialect" && *it != "--table") {
      ++it;
      continue;
    }
    if (!sql) throw EUsageError(*it + " goes with --format sql");
    if (it + 1 == arguments.end()) throw EUsageError(*it + " needs a value");
    if (*it == "--table") {
      if (it[1].empty()) throw EUsageError("--table needs a name");
      options.table = it[1];
    } else if (it[1] == "postgresql") {
      options.dialect = SqlDialect::kPostgreSql;
    } else if (it[1] == "sqlite") {
      options.dialect = SqlDialect::kSqlite;
    } else {
      throw EUsageError("--dialect takes postgresql or sqlite");
    }
    it = arguments.erase(it, it + 2);
  }
  return options;
}

SqlScript::SqlScript(dbf::TDbfFile& table, const std::string& path, const SqlOptions& options,
                     bool with_deleted, std::ostream& out)
    : FTable(table), FValues(table), FOptions(options), FWithDeleted(with_deleted), FOut(out) {
  FText.reserve(kBlock + 4096);
  FTableName = options.table.empty() ? LowerAscii(std::filesystem::path(path).stem().string())
                                     : options.table;
  FQuotedTable = QuotedName(FTableName);
  // Column names in lower case, as both databases fold names that are not quoted;
  // each once, as the keys of dump's JSON.
  std::vector<std::string> names;
  if (with_deleted) names.push_back("_deleted");
  const dbf::TDbfFieldDefs& fields = table.FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const FieldColumn field(table, i);
    // The null flags are the NULLs of the other columns.
    if (field.ValueKind() == Kind::kSystemBytes) continue;
    Column column{&field.Field(), {}, {}, {}, field.ValueKind()};
    Describe(table, FOptions.dialect, column);
    FColumns.push_back(std::move(column));
    std::string name = LowerAscii(TableTextToUtf8(table, field.Field().FieldName()));
    if (WithoutZeros(name).empty()) name = platform::Format("field_%d", i + 1);
    names.push_back(name);
  }
  const std::vector<std::string> keys = JsonKeys(names);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) FColumnList += ", ";
    FColumnList += QuotedName(keys[i]);
    if (i >= (with_deleted ? 1 : 0))
      FColumns[i - (with_deleted ? 1 : 0)].name = QuotedName(keys[i]);
  }
  if (FOptions.dialect == SqlDialect::kSqlite && FColumnList.empty()) {
    throw platform::Exception(path + ": a table of no fields has no form in SQLite");
  }
  WriteDefinition(path);
}

SqlScript::~SqlScript() = default;

void SqlScript::WriteDefinition(const std::string& path) {
  const bool postgresql = FOptions.dialect == SqlDialect::kPostgreSql;
  FText += "-- " + CommentText(path) + ": " + VariantName(FTable.Version()) +
           platform::Format(", code page %d, written by dbftool\n", FTable.UseCodePage());
  if (postgresql) FText += "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
  FText += "BEGIN;\nCREATE TABLE " + FQuotedTable + " (";
  const char* separator = "\n  ";
  if (FWithDeleted) {
    FText +=
        separator + QuotedName("_deleted") + (postgresql ? " boolean" : " BOOLEAN") + " NOT NULL";
    separator = ",\n  ";
  }
  for (const Column& column : FColumns) {
    FText += separator + column.name + " " + column.type;
    separator = ",\n  ";
  }
  FText += "\n);\n";
  // A table of no columns copies empty lines, and has no column list.
  if (postgresql)
    FText += "COPY " + FQuotedTable + (FColumnList.empty() ? "" : " (" + FColumnList + ")") +
             " FROM stdin;\n";
}

void SqlScript::Add(const char* record) {
  if (FOptions.dialect == SqlDialect::kPostgreSql) {
    AppendCopyRow(record);
  } else {
    AppendInsertRow(record);
  }
  if (FText.size() >= kBlock) Flush();
}

void SqlScript::AppendCopyRow(const char* record) {
  const char* separator = "";
  if (FWithDeleted) {
    FText += record[0] == '*' ? "t" : "f";
    separator = "\t";
  }
  for (const Column& column : FColumns) {
    FText += separator;
    separator = "\t";
    const std::optional<std::string> value = ValueOf(FTable, FValues, column, record);
    if (!value) {
      FText += "\\N";
    } else if (column.value == Column::Value::kBytes) {
      // bytea's hex form, its backslash escaped for COPY.
      FText += "\\\\x";
      AppendHex(*value, FText);
    } else if (column.value == Column::Value::kLogical) {
      FText += *value == "T" ? "t" : "f";
    } else {
      AppendCopyText(*value, FText);
    }
  }
  FText += '\n';
}

void SqlScript::AppendInsertRow(const char* record) {
  if (FRowsInInsert == 0) {
    FText += "INSERT INTO " + FQuotedTable + " (" + FColumnList + ") VALUES\n(";
  } else {
    FText += ",\n(";
  }
  const char* separator = "";
  if (FWithDeleted) {
    FText += record[0] == '*' ? "1" : "0";
    separator = ",";
  }
  for (const Column& column : FColumns) {
    FText += separator;
    separator = ",";
    const std::optional<std::string> value = ValueOf(FTable, FValues, column, record);
    if (!value) {
      FText += "NULL";
    } else if (column.value == Column::Value::kBytes) {
      FText += "X'";
      AppendHex(*value, FText);
      FText += '\'';
    } else if (column.value == Column::Value::kLogical) {
      FText += *value == "T" ? "1" : "0";
    } else {
      // Numbers too go as strings: the column's affinity makes them numbers, and no
      // text read from a file is ever SQL.
      AppendSqlString(*value, FText);
    }
  }
  FText += ')';
  ++FRowsInInsert;
  if (FRowsInInsert >= kRowsPerInsert || FText.size() >= kBytesPerInsert) EndInsert();
}

void SqlScript::EndInsert() {
  if (FRowsInInsert == 0) return;
  FText += ";\n";
  FRowsInInsert = 0;
}

void SqlScript::Finish() {
  if (FOptions.dialect == SqlDialect::kPostgreSql) {
    FText += "\\.\n";
  } else {
    EndInsert();
  }
  WriteIndexes();
  FText += "COMMIT;\n";
  Flush();
}

void SqlScript::WriteIndexes() {
  dbf::TIndexFile* mdx = dbf::IndexesOf(FTable).MdxFile();
  if (mdx == nullptr) return;
  std::vector<std::string> names;
  mdx->ListTags(names);
  std::string left_out;
  for (const std::string& name : names) {
    mdx->SelectTagByName(name);
    const std::string tag = TableTextToUtf8(FTable, name);
    const std::string expression = TableTextToUtf8(FTable, mdx->TagExpression());
    const std::optional<std::vector<std::string>> keys = KeyColumns(FColumns, expression);
    if (!keys) {
      left_out += "--   " + CommentText(tag) + ": " + CommentText(expression) + "\n";
      continue;
    }
    std::string list;
    for (const std::string& key : *keys) {
      if (!list.empty()) list += ", ";
      list += key;
      if (mdx->Descending()) list += " DESC";
    }
    FText += "CREATE INDEX " + QuotedName(FTableName + "_" + LowerAscii(tag)) + " ON " +
             FQuotedTable + " (" + list + ");\n";
  }
  if (!left_out.empty()) {
    FText += "-- Tags of the production index whose keys are no list of columns:\n" + left_out;
  }
}

void SqlScript::Flush() {
  FOut.write(FText.data(), static_cast<std::streamsize>(FText.size()));
  FText.clear();
}
