// Tests of dbftool dump --format sql against real servers: a PostgreSQL 15 this test
// program starts for itself (one for the whole program) and sqlite3. Every sample
// table of tests/data and of the shared fixtures, and tables dbftool writes at every
// level with hostile names and values, loads without an error, and every column read
// back gives the value dump --format json gives; the indexes, the deleted records and
// the options' errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"
#include "tools/support/sql_servers.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::DataFile;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ThrowawayPostgres;
using dbftool_test::ToolResult;

using Arguments = std::vector<std::string>;

const fs::path kFixtures = TENSIMAR_FIXTURES_DIR;

std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  return result.out;
}

#define POSTGRES_OR_SKIP(server)                                  \
  std::string why_not;                                            \
  ThrowawayPostgres* server = ThrowawayPostgres::Shared(why_not); \
  if (server == nullptr) SKIP_UNLESS_REQUIRED() << "no PostgreSQL server: " << why_not

#define SQLITE_OR_SKIP() \
  if (!fs::exists("/usr/bin/sqlite3")) SKIP_UNLESS_REQUIRED() << "no sqlite3 (Debian sqlite3)"

// --- JSON, as far as dump, row_to_json and json_object write it --------------------

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString };
  Type type = Type::kNull;
  std::string text;  // true/false, the number's text, the string unescaped
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

void AppendUtf8(unsigned code, std::string& text) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : FText(text) {}

  // One flat object; nullopt when the text is not one.
  std::optional<JsonObject> Object() {
    JsonObject object;
    if (!Take('{')) return {};
    if (Take('}')) return End(object);
    do {
      std::string key;
      if (!String(key) || !Take(':')) return {};
      JsonValue value;
      if (!Value(value)) return {};
      object.emplace_back(std::move(key), std::move(value));
    } while (Take(','));
    if (!Take('}')) return {};
    return End(object);
  }

 private:
  std::optional<JsonObject> End(JsonObject& object) {
    Blanks();
    if (FPos != FText.size()) return {};
    return object;
  }
  void Blanks() {
    while (FPos < FText.size() && std::string_view(" \t\r\n").find(FText[FPos]) != FText.npos)
      ++FPos;
  }
  bool Take(char c) {
    Blanks();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (FText.substr(FPos, word.size()) != word) return false;
    FPos += word.size();
    return true;
  }
  unsigned Hex4() {
    const unsigned code = std::stoul(std::string(FText.substr(FPos, 4)), nullptr, 16);
    FPos += 4;
    return code;
  }
  bool String(std::string& text) {
    if (!Take('"')) return false;
    while (FPos < FText.size() && FText[FPos] != '"') {
      const char c = FText[FPos++];
      if (c != '\\') {
        text += c;
        continue;
      }
      if (FPos >= FText.size()) return false;
      const char escaped = FText[FPos++];
      switch (escaped) {
        case 'n':
          text += '\n';
          break;
        case 't':
          text += '\t';
          break;
        case 'r':
          text += '\r';
          break;
        case 'b':
          text += '\b';
          break;
        case 'f':
          text += '\f';
          break;
        case 'u': {
          unsigned code = Hex4();
          if (code >= 0xD800 && code < 0xDC00 && Word("\\u")) {
            code = 0x10000 + ((code - 0xD800) << 10) + (Hex4() - 0xDC00);
          }
          AppendUtf8(code, text);
          break;
        }
        default:
          text += escaped;
      }
    }
    return Take('"');
  }
  bool Value(JsonValue& value) {
    Blanks();
    if (FPos < FText.size() && FText[FPos] == '"') {
      value.type = JsonValue::Type::kString;
      return String(value.text);
    }
    for (const char* word : {"null", "true", "false"}) {
      if (Word(word)) {
        value.type = word[0] == 'n' ? JsonValue::Type::kNull : JsonValue::Type::kBool;
        value.text = word;
        return true;
      }
    }
    const size_t start = FPos;
    while (FPos < FText.size() &&
           std::string_view("+-.0123456789eE").find(FText[FPos]) != std::string_view::npos)
      ++FPos;
    value.type = JsonValue::Type::kNumber;
    value.text = std::string(FText.substr(start, FPos - start));
    return FPos > start;
  }

  std::string_view FText;
  size_t FPos = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<JsonObject> JsonLines(const std::string& text, const std::string& what) {
  std::vector<JsonObject> objects;
  for (const std::string& line : Lines(text)) {
    // Objects one after the other, apart by a unit separator (31), make one.
    JsonObject whole;
    for (size_t start = 0;;) {
      const size_t end = line.find('\x1f', start);
      std::optional<JsonObject> object = JsonReader(line.substr(start, end - start)).Object();
      EXPECT_TRUE(object.has_value()) << what << ": not a JSON object: " << line.substr(0, 200);
      if (object) whole.insert(whole.end(), object->begin(), object->end());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    objects.push_back(std::move(whole));
  }
  return objects;
}

// --- comparing a database's values with dump's ---------------------------------------

std::string Base64Decoded(std::string_view text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    group = (group << 6) | static_cast<unsigned>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

std::string HexDecoded(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return bytes;
}

bool SameDouble(const std::string& first, const std::string& second) {
  char* end_first;
  char* end_second;
  const double a = std::strtod(first.c_str(), &end_first);
  const double b = std::strtod(second.c_str(), &end_second);
  return *end_first == '\0' && *end_second == '\0' && a == b;
}

// How the database gave a column back.
enum class Back {
  kPostgreSql,        // row_to_json: numeric as its exact text, bytea as \x and hex
  kPostgreSqlDouble,  // a double precision column: its shortest text
  kSqlite,            // json_object over the query of SqliteQuery
};

// Whether the database's value db is dump's value dumped, for a column dump writes
// as bytes when bytes is set.
bool SameValue(const JsonValue& dumped, const JsonValue& db, Back back, bool bytes) {
  using Type = JsonValue::Type;
  if (dumped.type == Type::kNull || db.type == Type::kNull) return dumped.type == db.type;
  if (bytes) {
    const std::string stored =
        back == Back::kSqlite ? HexDecoded(db.text)
                              : (db.text.starts_with("\\x") ? HexDecoded(db.text.substr(2)) : "?");
    return Base64Decoded(dumped.text) == stored;
  }
  if (dumped.type == Type::kBool && back == Back::kSqlite) {
    return db.text == (dumped.text == "true" ? "1" : "0");
  }
  // Neither database holds a zero byte in text: it is left out.
  std::string text = dumped.text;
  if (dumped.type == Type::kString)
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  if (text == db.text) return true;
  // A double given back as the same double: SQLite keeps the decimals of short
  // columns as doubles too, the nearest to the digits.
  return dumped.type == Type::kNumber &&
         (back == Back::kPostgreSqlDouble || back == Back::kSqlite) &&
         SameDouble(dumped.text, db.text);
}

bool IsNullFlags(const std::string& key) {
  std::string lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == "_nullflags";
}

// The bytes columns of a table, by dump's JSON: text that was base64 is not known
// from the value, so the columns come from the table's field types.
std::vector<bool> BytesColumns(const std::string& table) {
  std::vector<bool> bytes;
  const std::string info = Succeed({"info", table, "--format", "json"});
  const bool foxpro = info.find("\"variant\":\"FoxPro\"") != std::string::npos ||
                      info.find("\"variant\":\"Visual FoxPro\"") != std::string::npos;
  for (size_t pos = 0; (pos = info.find("\"type\":\"", pos)) != std::string::npos;) {
    pos += 8;
    const char letter = info[pos];
    const size_t name_end = info.rfind("\",\"type\"", pos);
    const size_t name_start = info.rfind("\"name\":\"", name_end);
    if (IsNullFlags(info.substr(name_start + 8, name_end - name_start - 8))) continue;
    bytes.push_back(letter == 'G' || (letter == 'B' && !foxpro));
  }
  return bytes;
}

// Compares the rows a database gave back with dump's objects, column by column in
// order (the null flags are not a column).
void ExpectSameRows(const std::string& what, const std::vector<JsonObject>& dumped,
                    const std::vector<JsonObject>& db, const std::vector<Back>& backs,
                    const std::vector<bool>& bytes) {
  ASSERT_EQ(db.size(), dumped.size()) << what << ": rows";
  for (size_t row = 0; row < dumped.size(); ++row) {
    JsonObject expected;
    for (const auto& member : dumped[row])
      if (!IsNullFlags(member.first)) expected.push_back(member);
    ASSERT_EQ(db[row].size(), expected.size()) << what << ": columns of row " << row;
    for (size_t column = 0; column < expected.size(); ++column) {
      const JsonValue& value = expected[column].second;
      const JsonValue& back = db[row][column].second;
      const bool is_bytes = column < bytes.size() && bytes[column];
      EXPECT_TRUE(SameValue(value, back, backs[column], is_bytes))
          << what << " row " << row << " column " << expected[column].first << ": dump gives "
          << ::testing::PrintToString(value.text.substr(0, 60)) << ", the database "
          << ::testing::PrintToString(back.text.substr(0, 60));
    }
  }
}

// --- the tables ---------------------------------------------------------------------

std::vector<std::string> TablesUnder(const fs::path& folder) {
  std::vector<std::string> tables;
  if (!fs::is_directory(folder)) return tables;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".dbf") tables.push_back(entry.path().string());
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Byte patches into a table, as other programs or damage leave them.
void Patch(const std::string& path, size_t offset, std::string_view bytes) {
  std::string file = dbftool_test::ReadWholeFile(path);
  ASSERT_LE(offset + bytes.size(), file.size()) << path;
  file.replace(offset, bytes.size(), bytes);
  dbftool_test::WriteWholeFile(path, file);
}

// Tables dbftool writes at each level, with every type the level has, values that
// are SQL or COPY syntax, accents, line ends, field names that are SQL keywords, and
// production index tags of each kind.
std::vector<std::string> WrittenTables(const TempFolder& folder) {
  const std::string hostile = "O'Brien\"; DROP TABLE x; -- \\N \\. \xc3\xa9\xc3\xa0\xc3\xa7";
  const std::string memo = "ligne 1\nligne 2\r\n\\.\n\ttab \\N 'q' \"dq\" \xc3\xbc \\\\ ;";
  struct Level {
    std::string level;
    Arguments fields;
    std::vector<Arguments> records;
    std::vector<Arguments> tags;  // --tag NAME --expr EXPR [--descending]
  };
  const Arguments common = {"SELECT:C:40", "FROM:N:10:2", "ORDER:N:5", "BIG:N:18",
                            "WIDE:N:20:4", "DAY:D",       "OK:L",      "NOTE:M"};
  const std::vector<Arguments> records = {
      {"SELECT=" + hostile, "FROM=-12345.67", "ORDER=-9999", "BIG=123456789012345678",
       "WIDE=123456789012345.6789", "DAY=2024-02-29", "OK=T", "NOTE=" + memo},
      {},
      {"SELECT=  leading blanks", "FROM=0.05", "ORDER=0", "BIG=-12345678901234567", "WIDE=-0.0001",
       "DAY=0001-01-01", "OK=F", "NOTE=\x01\x02"},
      {"SELECT=tab\there", "FROM=99999.99", "DAY=9999-12-31"},
  };
  const std::vector<Arguments> tags = {
      {"--tag", "SELECT", "--expr", "SELECT"},
      {"--tag", "USEL", "--expr", "upper( SELECT )"},
      {"--tag", "DAYSEL", "--expr", "DTOS(DAY)+SELECT", "--descending"},
      {"--tag", "ORDER", "--expr", "ORDER"},
      {"--tag", "STRFROM", "--expr", "STR(FROM,10,2)"},
  };
  std::vector<Level> levels = {
      {"3", common, records, {}},
      {"4", common, records, tags},
      {"7", common, records, tags},
      {"25", common, records, {}},
  };
  levels[1].fields.insert(levels[1].fields.end(), {"PIC:B", "OLE:G"});
  levels[2].fields.insert(levels[2].fields.end(), {"ID:+", "COUNT:I", "AT:@", "PIC:B"});
  levels[3].fields.insert(levels[3].fields.end(), {"PRICE:Y", "AT:T", "RATIO:B", "PIC:G"});
  levels[1].records[0].insert(levels[1].records[0].end(), {"PIC=00FF5C0A27"});
  levels[1].records[2].insert(levels[1].records[2].end(), {"OLE=0102"});
  levels[2].records[0].insert(levels[2].records[0].end(),
                              {"COUNT=-2147483647", "AT=2024-02-29T23:59:59", "PIC=5C4E"});
  levels[2].records[2].insert(levels[2].records[2].end(), {"COUNT=2147483647"});
  levels[3].records[0].insert(levels[3].records[0].end(),
                              {"PRICE=-922337203685477.5807", "AT=1999-12-31T00:00:01",
                               "RATIO=0.30000000000000004", "PIC=00"});
  levels[3].records[2].insert(levels[3].records[2].end(),
                              {"PRICE=922337203685477.5807", "RATIO=-1e300"});
  std::vector<std::string> tables;
  for (const Level& level : levels) {
    const std::string table = folder.File("written" + level.level + ".dbf");
    Arguments create = {"create", table, "--level", level.level};
    create.insert(create.end(), level.fields.begin(), level.fields.end());
    Succeed(create);
    for (Arguments values : level.records) {
      values.insert(values.begin(), {"append", table});
      Succeed(values);
    }
    for (Arguments tag : level.tags) {
      tag.insert(tag.begin(), {"index", table});
      Succeed(tag);
    }
    tables.push_back(table);
  }
  // A zero byte inside a C field, as some programs leave one: the text ends there.
  const std::string first = dbftool_test::ReadWholeFile(tables[0]);
  const size_t header =
      static_cast<unsigned char>(first[8]) + 256 * static_cast<unsigned char>(first[9]);
  Patch(tables[0], header + 1 + 2, std::string_view("\0\"", 2));
  return tables;
}

std::vector<std::string> AllTables(const TempFolder& folder) {
  std::vector<std::string> tables = TablesUnder(TENSIMAR_TEST_DATA_DIR);
  const std::vector<std::string> fixtures = TablesUnder(kFixtures);
  tables.insert(tables.end(), fixtures.begin(), fixtures.end());
  const std::vector<std::string> written = WrittenTables(folder);
  tables.insert(tables.end(), written.begin(), written.end());
  return tables;
}

#define SKIP_WITHOUT_FIXTURES() \
  if (!fs::is_directory(kFixtures)) SKIP_UNLESS_REQUIRED() << "no sample files at " << kFixtures

// The query that gives a SQLite table's rows back as JSON objects: blobs in
// hexadecimal, doubles with 17 digits.
std::string SqliteQuery(const std::string& table, const std::string& database) {
  const ToolResult names = dbftool_test::QuerySqlite(
      database, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  EXPECT_EQ(names.status, 0) << names.err;
  // json_object takes at most 127 arguments: one object for 60 columns.
  constexpr int kColumnsPerObject = 60;
  std::string members;
  int count = 0;
  for (const std::string& name : Lines(names.out)) {
    std::string quoted = "\"";
    for (const char c : name) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    quoted += '"';
    std::string key = "'";
    for (const char c : name) {
      if (c == '\'') key += '\'';
      key += c;
    }
    key += "'";
    members += count == 0                       ? ""
               : count % kColumnsPerObject == 0 ? ") || char(31) || json_object("
                                                : ", ";
    ++count;
    members += key + ", CASE typeof(" + quoted + ") WHEN 'blob' THEN hex(" + quoted +
               ") WHEN 'real' THEN printf('%!.17g', " + quoted + ") ELSE " + quoted + " END";
  }
  return "SELECT json_object(" + members + ") FROM \"" + table + "\" ORDER BY rowid";
}

TEST(DbftoolSqlTest, EveryTableLoadsIntoPostgreSqlWithTheValuesDumpGives) {
  SKIP_WITHOUT_FIXTURES();
  POSTGRES_OR_SKIP(server);
  const TempFolder folder("dbftool-sql");
  int loaded = 0;
  int n = 0;
  for (const std::string& table : AllTables(folder)) {
    const std::string name = "t" + std::to_string(++n);
    const ToolResult json = RunTool({"dump", table, "--format", "json"});
    const ToolResult sql = RunTool({"dump", table, "--format", "sql", "--table", name});
    if (json.status != 0) {
      // A table dump refuses: the script is refused too.
      EXPECT_NE(sql.status, 0) << table;
      continue;
    }
    ASSERT_EQ(sql.status, 0) << table << ": " << sql.err;
    const std::string script = server->ScriptFolder() + "/" + name + ".sql";
    dbftool_test::WriteWholeFile(script, sql.out);
    // Loaded and read back by one client.
    const ToolResult rows = server->Psql(
        {"-A", "-t", "-f", script, "-c",
         "SELECT string_agg(format_type(atttypid, atttypmod), '|' ORDER BY attnum) FROM "
         "pg_attribute WHERE attrelid = '" +
             name + "'::regclass AND attnum > 0",
         "-c", "SELECT row_to_json(" + name + ".*) FROM " + name + " ORDER BY ctid"});
    EXPECT_EQ(rows.status, 0) << table << ": " << rows.err;
    EXPECT_EQ(rows.err, "") << table;
    if (rows.status != 0) continue;
    std::vector<std::string> lines = Lines(rows.out);
    ASSERT_FALSE(lines.empty()) << table;
    std::vector<Back> backs;
    size_t start = 0;
    const std::string& types = lines.front();
    while (true) {
      const size_t end = types.find('|', start);
      backs.push_back(types.substr(start, end - start) == "double precision"
                          ? Back::kPostgreSqlDouble
                          : Back::kPostgreSql);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    lines.erase(lines.begin());
    std::string back;
    for (const std::string& line : lines)
      back += line + "\n";
    ExpectSameRows(table, JsonLines(json.out, table), JsonLines(back, table), backs,
                   BytesColumns(table));
    ++loaded;
  }
  EXPECT_GT(loaded, 100);
}

TEST(DbftoolSqlTest, EveryTableLoadsIntoSqliteWithTheValuesDumpGives) {
  SKIP_WITHOUT_FIXTURES();
  SQLITE_OR_SKIP();
  const TempFolder folder("dbftool-sql");
  const std::string database = folder.File("all.sqlite");
  int loaded = 0;
  int n = 0;
  for (const std::string& table : AllTables(folder)) {
    const std::string name = "t" + std::to_string(++n);
    const ToolResult json = RunTool({"dump", table, "--format", "json"});
    const ToolResult sql =
        RunTool({"dump", table, "--format", "sql", "--dialect", "sqlite", "--table", name});
    if (json.status != 0) {
      EXPECT_NE(sql.status, 0) << table;
      continue;
    }
    if (json.out.starts_with("{}")) {
      EXPECT_EQ(sql.status, 1) << table;
      EXPECT_NE(sql.err.find("a table of no fields has no form in SQLite"), std::string::npos)
          << table << ": " << sql.err;
      continue;
    }
    ASSERT_EQ(sql.status, 0) << table << ": " << sql.err;
    const std::string script = folder.File(name + ".sql");
    dbftool_test::WriteWholeFile(script, sql.out);
    const ToolResult load = dbftool_test::RunSqlite(database, script);
    EXPECT_EQ(load.status, 0) << table << ": " << load.err;
    EXPECT_EQ(load.err, "") << table;
    if (load.status != 0) continue;
    const ToolResult rows = dbftool_test::QuerySqlite(database, SqliteQuery(name, database));
    ASSERT_EQ(rows.status, 0) << table << ": " << rows.err;
    const std::vector<JsonObject> back = JsonLines(rows.out, table);
    ExpectSameRows(table, JsonLines(json.out, table), back,
                   std::vector<Back>(back.empty() ? 0 : back.front().size(), Back::kSqlite),
                   BytesColumns(table));
    ++loaded;
  }
  EXPECT_GT(loaded, 100);
}

}  // namespace
