// Tests of dbftool dump --format sql against real servers: a PostgreSQL 15 this test
// program starts for itself (one for the whole program) and sqlite3. Every sample
// table of tests/data and of the shared fixtures, and tables dbftool writes at every
// level with hostile names and values, loads without an error, and every column read
// back gives the value dump --format json gives; the indexes, the deleted records and
// the options' errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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

// A non-zero status is recorded with EXPECT, so the test goes on and the caller still gets
// whatever the tool printed. Callers that need a good result must check it themselves.
std::string Succeed(const Arguments& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  return result.out;
}

// Declares why_not and the server pointer in the caller's scope, so a scope can use it once and
// later lines use the server by the name given. It has to stand in the test body itself, where the
// skip can leave the test.
#define POSTGRES_OR_SKIP(server)                                  \
  std::string why_not;                                            \
  ThrowawayPostgres* server = ThrowawayPostgres::Shared(why_not); \
  if (server == nullptr) SKIP_UNLESS_REQUIRED() << "no PostgreSQL server: " << why_not

#define SQLITE_OR_SKIP() \
  if (!fs::exists("/usr/bin/sqlite3")) SKIP_UNLESS_REQUIRED() << "no sqlite3 (Debian sqlite3)"

// --- JSON, as far as dump, row_to_json and json_object write it --------------------

struct JsonValue {
  // There is no array or object type: the reader takes flat objects, and a nested value makes it
  // fail.
  enum class Type { kNull, kBool, kNumber, kString };
  Type type = Type::kNull;
  std::string text;  // true/false, the number's text, the string unescaped
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// Appends one code point as one to four UTF-8 bytes. For 0xE9 the second branch gives 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9.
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

// Reads one object in a single pass: each helper moves FPos forward past what it accepts, so a
// reader serves one call of Object. It holds a view, so the text must outlive it; JsonLines reads
// from a temporary within one expression, which is long enough.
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
      // Members stay in the order of the text and repeated keys are kept, because the rows are
      // later compared by position and not by name.
      object.emplace_back(std::move(key), std::move(value));
    } while (Take(','));
    if (!Take('}')) return {};
    return End(object);
  }

 private:
  // Anything but blanks after the closing brace makes the text invalid, so two objects run
  // together are not taken for one.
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
  // Unlike Take, this skips no blanks, which matters inside strings, where a blank is data.
  // Nothing is consumed when the word does not match.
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
  // Take skips blanks before the opening quote; after it every character counts. Bytes that are
  // not escapes are copied as they are, so UTF-8 passes through unchanged.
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
        // The quote, the backslash and the slash stand for themselves after a backslash.
        default:
          text += escaped;
      }
    }
    // The loop stops at a quote or at the end of the text, so Take has no blanks to skip here and
    // fails just when the string is not closed.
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
    // A number is kept as its text and not converted, so that long decimals can be compared digit
    // for digit. When no number character is found the position has not moved and the value is
    // refused, which is also how a nested object or array fails.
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

// A final line end does not add an empty line, but an empty line in the middle is kept. Empty text
// gives no lines, and a last line without a line end still counts.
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

// Gives one object for each line even when a part cannot be read, so row numbers in later messages
// still match the output. Splitting at raw line ends and at byte 31 works because JSON must escape
// control characters inside strings.
std::vector<JsonObject> JsonLines(const std::string& text, const std::string& what) {
  std::vector<JsonObject> objects;
  for (const std::string& line : Lines(text)) {
    // Objects one after the other, apart by a unit separator (31), make one.
    JsonObject whole;
    for (size_t start = 0;;) {
      const size_t end = line.find('\x1f', start);
      std::optional<JsonObject> object = JsonReader(line.substr(start, end - start)).Object();
      EXPECT_TRUE(object.has_value()) << what << ": not a JSON object: " << line.substr(0, 200);
      // The parts are joined in order, so a row of more than 60 columns from SqliteQuery looks the
      // same as a row dump wrote as one object.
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
  // Each digit shifts six bits in, and a byte is taken from the top of the unread bits as soon as
  // eight are there. For AP8= the digits are 0, 15 and 60: after two digits byte 00 comes out and
  // four bits stay, after the third FF comes out and two padding bits are left over.
  unsigned group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    // Bits already written out are not cleared; they move up and out of the unsigned value, and
    // the mask with 0xFF below keeps them from the result.
    group = (group << 6) | static_cast<unsigned>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Takes upper and lower case digits, which matters because SQLite's hex writes capitals and
// PostgreSQL's bytea small letters.
std::string HexDecoded(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return bytes;
}

// Both texts must be numbers to their last character, and the comparison is exact, with no
// tolerance: 1.50 and 1.5 are the same double, while neighbours in the last bit differ.
bool SameDouble(const std::string& first, const std::string& second) {
  char* end_first;
  char* end_second;
  const double a = std::strtod(first.c_str(), &end_first);
  const double b = std::strtod(second.c_str(), &end_second);
  return *end_first == '\0' && *end_second == '\0' && a == b;
}

// How the database gave a column back.
enum class Back {
  // Under this kind a number has to match digit for digit, since SameValue allows its comparison
  // as doubles just for the other two kinds.
  kPostgreSql,        // row_to_json: numeric as its exact text, bytea as \x and hex
  kPostgreSqlDouble,  // a double precision column: its shortest text
  kSqlite,            // json_object over the query of SqliteQuery
};

// Whether the database's value db is dump's value dumped, for a column dump writes
// as bytes when bytes is set.
bool SameValue(const JsonValue& dumped, const JsonValue& db, Back back, bool bytes) {
  using Type = JsonValue::Type;
  // A null matches nothing but a null, so an empty string that comes back as NULL, or the reverse,
  // counts as a difference.
  if (dumped.type == Type::kNull || db.type == Type::kNull) return dumped.type == db.type;
  // dump writes base64 and the databases hexadecimal, so both sides are turned into raw bytes
  // first: AP8= and \x00ff both give the bytes 00 FF.
  if (bytes) {
    const std::string stored =
        back == Back::kSqlite ? HexDecoded(db.text)
                              : (db.text.starts_with("\\x") ? HexDecoded(db.text.substr(2)) : "?");
    return Base64Decoded(dumped.text) == stored;
  }
  // SQLite has no boolean type, so true and false come back as the numbers 1 and 0. PostgreSQL's
  // booleans go on to the plain text comparison below.
  if (dumped.type == Type::kBool && back == Back::kSqlite) {
    return db.text == (dumped.text == "true" ? "1" : "0");
  }
  // Neither database holds a zero byte in text: it is left out.
  std::string text = dumped.text;
  if (dumped.type == Type::kString)
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  // Just the text is compared, not the JSON type: SqliteQuery gives doubles as strings made by
  // printf, while dump writes them as numbers.
  if (text == db.text) return true;
  // A double given back as the same double: SQLite keeps the decimals of short
  // columns as doubles too, the nearest to the digits.
  return dumped.type == Type::kNumber &&
         (back == Back::kPostgreSqlDouble || back == Back::kSqlite) &&
         SameDouble(dumped.text, db.text);
}

// The field name is compared without regard to case, because dump and info may show it in a
// different case from the one written here.
bool IsNullFlags(const std::string& key) {
  std::string lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == "_nullflags";
}

// The bytes columns of a table, by dump's JSON: text that was base64 is not known
// from the value, so the columns come from the table's field types.
std::vector<bool> BytesColumns(const std::string& table) {
  // The result has one flag for each field in table order, with the null flags left out just as
  // ExpectSameRows leaves them out. If the two did not agree, every flag after that field would be
  // applied to the wrong column.
  std::vector<bool> bytes;
  const std::string info = Succeed({"info", table, "--format", "json"});
  const bool foxpro = info.find("\"variant\":\"FoxPro\"") != std::string::npos;
  // The output of info is nested, which JsonReader does not take, so it is searched as text. Each
  // type key found gives the field's letter, and the search then goes backwards to the name, which
  // has to stand directly before the type.
  for (size_t pos = 0; (pos = info.find("\"type\":\"", pos)) != std::string::npos;) {
    pos += 8;
    const char letter = info[pos];
    const size_t name_end = info.rfind("\",\"type\"", pos);
    const size_t name_start = info.rfind("\"name\":\"", name_end);
    if (IsNullFlags(info.substr(name_start + 8, name_end - name_start - 8))) continue;
    // The letter B means two things: in a FoxPro table it is a double, as in the RATIO field of
    // the level 25 table below, and elsewhere a binary memo. G holds bytes in both.
    bytes.push_back(letter == 'G' || (letter == 'B' && !foxpro));
  }
  return bytes;
}

// Compares the rows a database gave back with dump's objects, column by column in
// order (the null flags are not a column).
void ExpectSameRows(const std::string& what, const std::vector<JsonObject>& dumped,
                    const std::vector<JsonObject>& db, const std::vector<Back>& backs,
                    const std::vector<bool>& bytes) {
  // A failed ASSERT leaves just this function, so the caller runs on. The row count is checked
  // first because the loop below uses dump's row numbers to index the database's rows.
  ASSERT_EQ(db.size(), dumped.size()) << what << ": rows";
  for (size_t row = 0; row < dumped.size(); ++row) {
    JsonObject expected;
    for (const auto& member : dumped[row])
      if (!IsNullFlags(member.first)) expected.push_back(member);
    ASSERT_EQ(db[row].size(), expected.size()) << what << ": columns of row " << row;
    // Columns are matched by position and their names are not compared, since the script may
    // rename them, for example to lower case. backs must have an entry for each column; with no
    // rows it is not read and may be empty.
    for (size_t column = 0; column < expected.size(); ++column) {
      const JsonValue& value = expected[column].second;
      const JsonValue& back = db[row][column].second;
      // A column beyond the end of bytes is taken as not binary, so a caller whose table has none
      // may pass fewer flags than there are columns.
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
  // A missing folder gives an empty list, where the iterator would throw.
  if (!fs::is_directory(folder)) return tables;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension == ".dbf") tables.push_back(entry.path().string());
  }
  // Directory order is not defined. Sorting gives a table the same number, and so the same SQL
  // name, on every run over the same files.
  std::sort(tables.begin(), tables.end());
  return tables;
}

// Byte patches into a table, as other programs or damage leave them.
void Patch(const std::string& path, size_t offset, std::string_view bytes) {
  // As many bytes are replaced as are given, so the file keeps its length and all later offsets
  // stay valid.
  std::string file = dbftool_test::ReadWholeFile(path);
  ASSERT_LE(offset + bytes.size(), file.size()) << path;
  file.replace(offset, bytes.size(), bytes);
  dbftool_test::WriteWholeFile(path, file);
}

// Tables dbftool writes at each level, with every type the level has, values that
// are SQL or COPY syntax, accents, line ends, field names that are SQL keywords, and
// production index tags of each kind.
std::vector<std::string> WrittenTables(const TempFolder& folder) {
  // In COPY data \N alone means NULL and \. alone on a line ends the data, while the quotes, the
  // semicolon and the comment mark matter to INSERT statements. The accents take two bytes each in
  // UTF-8, so the text is 36 characters but 39 bytes.
  const std::string hostile = "O'Brien\"; DROP TABLE x; -- \\N \\. \xc3\xa9\xc3\xa0\xc3\xa7";
  // Has \. on a line of its own, which would end a COPY block early if the line ends and
  // backslashes were written without escapes.
  const std::string memo = "ligne 1\nligne 2\r\n\\.\n\ttab \\N 'q' \"dq\" \xc3\xbc \\\\ ;";
  struct Level {
    std::string level;
    Arguments fields;
    std::vector<Arguments> records;
    std::vector<Arguments> tags;  // --tag NAME --expr EXPR [--descending]
  };
  // The widths fit the values below: -9999 fills the five places of ORDER, and
  // 123456789012345.6789 the twenty of WIDE, with 15 digits, the point and 4 decimals.
  const Arguments common = {"SELECT:C:40", "FROM:N:10:2", "ORDER:N:5", "BIG:N:18",
                            "WIDE:N:20:4", "DAY:D",       "OK:L",      "NOTE:M"};
  // The 18 digits of BIG and the 19 of WIDE are more than a double can hold exactly, so a value
  // that went through a double would show. The empty record sets no field at all, and the last one
  // leaves several unset.
  const std::vector<Arguments> records = {
      {"SELECT=" + hostile, "FROM=-12345.67", "ORDER=-9999", "BIG=123456789012345678",
       "WIDE=123456789012345.6789", "DAY=2024-02-29", "OK=T", "NOTE=" + memo},
      {},
      {"SELECT=  leading blanks", "FROM=0.05", "ORDER=0", "BIG=-12345678901234567", "WIDE=-0.0001",
       "DAY=0001-01-01", "OK=F", "NOTE=\x01\x02"},
      {"SELECT=tab\there", "FROM=99999.99", "DAY=9999-12-31"},
  };
  // The last tag joins no columns but formats a number, and the second has blanks and small
  // letters in its expression.
  const std::vector<Arguments> tags = {
      {"--tag", "SELECT", "--expr", "SELECT"},
      {"--tag", "USEL", "--expr", "upper( SELECT )"},
      {"--tag", "DAYSEL", "--expr", "DTOS(DAY)+SELECT", "--descending"},
      {"--tag", "ORDER", "--expr", "ORDER"},
      {"--tag", "STRFROM", "--expr", "STR(FROM,10,2)"},
  };
  // The insertions below use positions in this list: 0 is level 3, 1 is level 4, 2 is level 7 and
  // 3 is level 25. A new level put in the middle would shift them.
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
  // The prices here and below are plus and minus 2^63 - 1 ten-thousandths, the edge of a 64-bit
  // integer with four decimals. The ratio needs all 17 digits to come back as the same double.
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
    // The record is copied, not taken by reference, because the command and the table are put in
    // front of its fields. The tags below are handled the same way.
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
  // The length of the header is a 16-bit number at bytes 8 and 9, low byte first. A header of 32
  // bytes, eight field descriptors of 32 and an end byte is 289 long, stored as 33 and 1: 33 + 256
  // * 1. The casts keep bytes from 128 up from turning negative.
  const size_t header =
      static_cast<unsigned char>(first[8]) + 256 * static_cast<unsigned char>(first[9]);
  // The 1 skips the record's deletion mark and the 2 the first two characters of SELECT, so O'
  // stays and the next two characters are replaced. The length is given because the text starts
  // with a zero byte, which would otherwise end it.
  Patch(tables[0], header + 1 + 2, std::string_view("\0\"", 2));
  return tables;
}

// The position in this list becomes the table's SQL name in the tests. The written tables live in
// the given folder, which must exist for as long as the paths are used.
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

// Doubles the quotes inside a name, so a"b becomes "a""b". Both databases read names this way and
// keep their case.
std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Doubles single quotes, so O'Brien becomes 'O''Brien'. Backslashes stay as they are, since they
// have no meaning in a standard SQL string.
std::string SqlString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// What a database gave back of a loaded table.
struct Loaded {
  // Stays false when the load or the reading back failed. The failure has been recorded by then,
  // so callers just stop instead of comparing rows that are not there.
  bool ok = false;
  std::vector<JsonObject> rows;
  std::vector<Back> backs;  // by column
};

// Loads a script into the server and reads the table back, by one client.
Loaded LoadIntoPostgres(const ThrowawayPostgres& server, const std::string& sql,
                        const std::string& table, const std::string& what) {
  Loaded loaded;
  // Several threads load scripts at once into the same folder, so the counter is atomic and gives
  // each script its own file name.
  static std::atomic<int> scripts{0};
  const std::string script = server.ScriptFolder() + "/" + std::to_string(scripts++) + ".sql";
  dbftool_test::WriteWholeFile(script, sql);
  // One psql run does the three steps in order: the script, then the column types, then the rows.
  // With -A and -t the output is bare values, so its first line is the types and each further line
  // a row. The name is quoted twice, as an identifier and then as a string, because regclass
  // parses the string as an identifier. ctid is the physical position, which in a freshly filled
  // table is the order of loading.
  const ToolResult rows =
      server.Psql({"-A", "-t", "-f", script, "-c",
                   "SELECT string_agg(format_type(atttypid, atttypmod), '|' ORDER BY attnum) FROM "
                   "pg_attribute WHERE attrelid = " +
                       SqlString(QuotedName(table)) + "::regclass AND attnum > 0",
                   "-c", "SELECT row_to_json(t.*) FROM " + QuotedName(table) + " t ORDER BY ctid"});
  fs::remove(script);
  EXPECT_EQ(rows.status, 0) << what << ": " << rows.err;
  // A script that loads but draws a warning or a notice fails here too.
  EXPECT_EQ(rows.err, "") << what;
  if (rows.status != 0) return loaded;
  std::vector<std::string> lines = Lines(rows.out);
  EXPECT_FALSE(lines.empty()) << what;
  if (lines.empty()) return loaded;
  // The types stand in column order with | between them: integer|double precision|numeric(10,2)
  // makes the second column a double and the other two exact.
  const std::string& types = lines.front();
  for (size_t start = 0;;) {
    const size_t end = types.find('|', start);
    loaded.backs.push_back(types.substr(start, end - start) == "double precision"
                               ? Back::kPostgreSqlDouble
                               : Back::kPostgreSql);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The types line goes away before the rest is put together again, or JsonLines would report it
  // as a broken row.
  lines.erase(lines.begin());
  std::string back;
  for (const std::string& line : lines)
    back += line + "\n";
  loaded.rows = JsonLines(back, what);
  loaded.ok = true;
  return loaded;
}

// The query that gives a SQLite table's rows back as JSON objects: blobs in
// hexadecimal, doubles with 17 digits.
std::string SqliteQuery(const std::string& table, const std::string& database) {
  // The column names come from the database itself, so the table must have been loaded before this
  // is called.
  const ToolResult names = dbftool_test::QuerySqlite(
      database, "SELECT name FROM pragma_table_info(" + SqlString(table) + ") ORDER BY cid");
  EXPECT_EQ(names.status, 0) << names.err;
  // json_object takes at most 127 arguments: one object for 60 columns.
  constexpr int kColumnsPerObject = 60;
  std::string members;
  int count = 0;
  for (const std::string& name : Lines(names.out)) {
    const std::string quoted = QuotedName(name);
    // Column 0 needs nothing before it. Columns 60, 120 and so on close the object and start
    // another after a character 31, and the others just need a comma. JsonLines joins the pieces
    // again.
    members += count == 0                       ? ""
               : count % kColumnsPerObject == 0 ? ") || char(31) || json_object("
                                                : ", ";
    ++count;
    // SQLite has a type for each value, not for each column, so the choice is made by typeof for
    // every row. json_object refuses blobs, hence hex. 17 digits are enough to tell any two
    // doubles apart, and the ! lets printf give more than 16.
    members += SqlString(name) + ", CASE typeof(" + quoted + ") WHEN 'blob' THEN hex(" + quoted +
               ") WHEN 'real' THEN printf('%!.17g', " + quoted + ") ELSE " + quoted + " END";
  }
  return "SELECT json_object(" + members + ") FROM " + QuotedName(table) + " ORDER BY rowid";
}

Loaded LoadIntoSqlite(const std::string& database, const std::string& sql, const std::string& table,
                      const std::string& what) {
  Loaded loaded;
  // The script's name comes from the database's, so two threads must not load into the same
  // database at once. CheckEveryTable's slice number keeps them apart.
  const std::string script = database + ".sql";
  dbftool_test::WriteWholeFile(script, sql);
  const ToolResult load = dbftool_test::RunSqlite(database, script);
  EXPECT_EQ(load.status, 0) << what << ": " << load.err;
  EXPECT_EQ(load.err, "") << what;
  if (load.status != 0) return loaded;
  const ToolResult rows = dbftool_test::QuerySqlite(database, SqliteQuery(table, database));
  EXPECT_EQ(rows.status, 0) << what << ": " << rows.err;
  if (rows.status != 0) return loaded;
  loaded.rows = JsonLines(rows.out, what);
  // Every column gets the same kind, counted from the first row. Without rows there are no columns
  // to compare, so an empty list will do.
  loaded.backs.assign(loaded.rows.empty() ? 0 : loaded.rows.front().size(), Back::kSqlite);
  loaded.ok = true;
  return loaded;
}

// Runs check on every table, four at a time, and counts the tables it loaded.
int CheckEveryTable(const std::vector<std::string>& tables,
                    const std::function<bool(int slice, int n, const std::string& table)>& check) {
  // Thread number slice takes tables slice, slice + 4, slice + 8 and so on: slice 1 has 1, 5 and
  // 9. No table is checked twice, and calls with the same slice never overlap, so check may keep a
  // file for each slice without a lock.
  constexpr int kSlices = 4;
  std::atomic<int> loaded{0};
  std::vector<std::thread> threads;
  for (int slice = 0; slice < kSlices; ++slice) {
    // slice is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because all threads are joined before this function
    // returns.
    threads.emplace_back([&, slice] {
      for (size_t n = slice; n < tables.size(); n += kSlices) {
        if (check(slice, static_cast<int>(n), tables[n])) ++loaded;
      }
    });
  }
  // The count is final only after the joins.
  for (std::thread& thread : threads)
    thread.join();
  return loaded;
}

TEST(DbftoolSqlTest, EveryTableLoadsIntoPostgreSqlWithTheValuesDumpGives) {
  SKIP_WITHOUT_FIXTURES();
  POSTGRES_OR_SKIP(server);
  const TempFolder folder("dbftool-sql");
  const int loaded = CheckEveryTable(AllTables(folder), [&](int, int n, const std::string& table) {
    // All threads load into the one server, so each table needs a name of its own there.
    const std::string name = "t" + std::to_string(n);
    const ToolResult json = RunTool({"dump", table, "--format", "json"});
    const ToolResult sql = RunTool({"dump", table, "--format", "sql", "--table", name});
    if (json.status != 0) {
      // A table dump refuses: the script is refused too.
      EXPECT_NE(sql.status, 0) << table;
      return false;
    }
    EXPECT_EQ(sql.status, 0) << table << ": " << sql.err;
    if (sql.status != 0) return false;
    const Loaded back = LoadIntoPostgres(*server, sql.out, name, table);
    if (!back.ok) return false;
    ExpectSameRows(table, JsonLines(json.out, table), back.rows, back.backs, BytesColumns(table));
    return true;
  });
  // Keeps the test from passing when most tables were refused or not found. A table with differing
  // values still counts as loaded, as its differences are reported by ExpectSameRows.
  EXPECT_GT(loaded, 100);
}

TEST(DbftoolSqlTest, EveryTableLoadsIntoSqliteWithTheValuesDumpGives) {
  SKIP_WITHOUT_FIXTURES();
  SQLITE_OR_SKIP();
  const TempFolder folder("dbftool-sql");
  const int loaded = CheckEveryTable(AllTables(folder), [&](int slice, int n,
                                                            const std::string& table) {
    const std::string name = "t" + std::to_string(n);
    const ToolResult json = RunTool({"dump", table, "--format", "json"});
    const ToolResult sql =
        RunTool({"dump", table, "--format", "sql", "--dialect", "sqlite", "--table", name});
    if (json.status != 0) {
      EXPECT_NE(sql.status, 0) << table;
      return false;
    }
    // A record of a table without fields is an empty object. PostgreSQL accepts a table with no
    // columns but SQLite does not, so the tool must refuse with status 1, not the 2 it gives for
    // wrong options.
    if (json.out.starts_with("{}")) {
      EXPECT_EQ(sql.status, 1) << table;
      EXPECT_NE(sql.err.find("a table of no fields has no form in SQLite"), std::string::npos)
          << table << ": " << sql.err;
      return false;
    }
    EXPECT_EQ(sql.status, 0) << table << ": " << sql.err;
    if (sql.status != 0) return false;
    // SQLite lets one connection write at a time, so each thread has its own database file. The
    // tables of a slice collect in it under different names.
    const Loaded back =
        LoadIntoSqlite(folder.File("slice" + std::to_string(slice)), sql.out, name, table);
    if (!back.ok) return false;
    ExpectSameRows(table, JsonLines(json.out, table), back.rows, back.backs, BytesColumns(table));
    return true;
  });
  EXPECT_GT(loaded, 100);
}

// A level 3 table whose first field's name holds quotes, a semicolon and a comment
// mark, with fields named _DELETED and ORDER, one live and one deleted record.
std::string HostileTable(const TempFolder& folder) {
  const std::string table = folder.File("Hostile Names.DBF");
  // The first field is created as NAME because the append commands below address it by that name.
  // The patch that renames it therefore has to come last.
  Succeed({"create", table, "--level", "3", "NAME:C:12", "_DELETED:L", "ORDER:N:3"});
  Succeed({"append", table, "NAME=x'); --", "_DELETED=T", "ORDER=5"});
  Succeed({"append", table, "NAME=\\.", "ORDER=-7"});
  Succeed({"delete", table, "1"});
  // The first field descriptor follows the 32 bytes of the table's header and starts with a name
  // of 11 bytes. The ten characters and the zero fill it exactly, so nothing of the old name is
  // left.
  Patch(table, 32, std::string_view("a\"b'c;d)--\0", 11));
  return table;
}

// Holds both a single and a double quote, so it breaks out of a string or a quoted name wherever
// one of them is not doubled.
const std::string kHostileName = "x'; DROP TABLE y; --\"";

TEST(DbftoolSqlTest, HostileNamesAndDeletedRecordsLoadIntoPostgreSqlAsData) {
  POSTGRES_OR_SKIP(server);
  const TempFolder folder("dbftool-sql");
  const std::string table = HostileTable(folder);
  const std::string sql =
      Succeed({"dump", table, "--format", "sql", "--deleted", "--table", kHostileName});
  const Loaded back = LoadIntoPostgres(*server, sql, kHostileName, table);
  ASSERT_TRUE(back.ok);
  const std::string json = Succeed({"dump", table, "--format", "json", "--deleted"});
  // --deleted adds a column in front, so there are four columns for three flags; ExpectSameRows
  // takes the fourth as not binary.
  ExpectSameRows(table, JsonLines(json, table), back.rows, back.backs, {false, false, false});
  ASSERT_EQ(back.rows.size(), 2u);
  std::vector<std::string> columns;
  for (const auto& member : back.rows[0])
    columns.push_back(member.first);
  // The added column takes the name _deleted. The table's own _DELETED becomes the same name in
  // lower case and so gets the suffix _2.
  EXPECT_EQ(columns, (std::vector<std::string>{"_deleted", "a\"b'c;d)--", "_deleted_2", "order"}));
  // Record 1 is the deleted one. Its own _DELETED field is a separate column and does not decide
  // this value.
  EXPECT_EQ(back.rows[0][0].second.text, "true");
  EXPECT_EQ(back.rows[1][0].second.text, "false");
  // Without --table the table is named after the file, in lower case.
  ASSERT_TRUE(
      LoadIntoPostgres(*server, Succeed({"dump", table, "--format", "sql"}), "hostile names", table)
          .ok);
}

TEST(DbftoolSqlTest, HostileNamesAndDeletedRecordsLoadIntoSqliteAsData) {
  SQLITE_OR_SKIP();
  const TempFolder folder("dbftool-sql");
  const std::string table = HostileTable(folder);
  const std::string database = folder.File("hostile.sqlite");
  const Loaded back = LoadIntoSqlite(database,
                                     Succeed({"dump", table, "--format", "sql", "--dialect",
                                              "sqlite", "--deleted", "--table", kHostileName}),
                                     kHostileName, table);
  ASSERT_TRUE(back.ok);
  const std::string json = Succeed({"dump", table, "--format", "json", "--deleted"});
  ExpectSameRows(table, JsonLines(json, table), back.rows, back.backs, {false, false, false});
  ASSERT_EQ(back.rows.size(), 2u);
  std::vector<std::string> columns;
  for (const auto& member : back.rows[0])
    columns.push_back(member.first);
  EXPECT_EQ(columns, (std::vector<std::string>{"_deleted", "a\"b'c;d)--", "_deleted_2", "order"}));
  EXPECT_EQ(back.rows[0][0].second.text, "1");
  // Goes into the same database as the first load, where the different table name keeps the two
  // apart.
  ASSERT_TRUE(LoadIntoSqlite(database,
                             Succeed({"dump", table, "--format", "sql", "--dialect", "sqlite"}),
                             "hostile names", table)
                  .ok);
}

// A dBase IV table with a tag of each kind of key: a field, UPPER of a field, DTOS of
// a date and a field (descending), a number, and one no list of columns sorts as.
std::string IndexedTable(const TempFolder& folder) {
  const std::string table = folder.File("indexed.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:10", "DAY:D", "QTY:N:6:2", "NOTE:M"});
  Succeed({"append", table, "NAME=b", "DAY=2024-01-02", "QTY=1.5"});
  Succeed({"append", table, "NAME=A", "DAY=2023-05-06", "QTY=-2"});
  // The expressions vary in case and blanks, as in Upper( name ), and the expected script shows
  // the same column for them.
  for (const Arguments& tag : std::vector<Arguments>{
           {"--tag", "NAME", "--expr", "NAME"},
           {"--tag", "UNAME", "--expr", "Upper( name )"},
           {"--tag", "DAYNAME", "--expr", "DTOS(DAY)+NAME", "--descending"},
           {"--tag", "QTY", "--expr", "QTY"},
           {"--tag", "QTYNAME", "--expr", "STR(QTY,6,2)+NAME"},
       }) {
    Arguments arguments = {"index", table};
    arguments.insert(arguments.end(), tag.begin(), tag.end());
    Succeed(arguments);
  }
  return table;
}

// The end of a script from its first index.
std::string IndexPart(const std::string& script) {
  // The part runs to the end of the script, so the comment about left-out tags and the COMMIT are
  // compared too. A script without indexes gives an empty text, which then fails the comparison.
  const size_t start = script.find("CREATE INDEX");
  return start == std::string::npos ? "" : script.substr(start);
}

TEST(DbftoolSqlTest, TagsWhoseKeysAreColumnsBecomeIndexes) {
  const TempFolder folder("dbftool-sql");
  const std::string table = IndexedTable(folder);
  // DTOS writes a date as year, month and day, which sorts as the date does, so the key becomes
  // the columns day and name. A descending tag turns the whole key around, which takes DESC on
  // both columns. QTYNAME is listed as a comment, so it is not lost silently.
  const std::string indexes =
      "CREATE INDEX \"indexed_name\" ON \"indexed\" (\"name\");\n"
      "CREATE INDEX \"indexed_uname\" ON \"indexed\" (upper(\"name\"));\n"
      "CREATE INDEX \"indexed_dayname\" ON \"indexed\" (\"day\" DESC, \"name\" DESC);\n"
      "CREATE INDEX \"indexed_qty\" ON \"indexed\" (\"qty\");\n"
      "-- Tags of the production index whose keys are no list of columns:\n"
      "--   QTYNAME: STR(QTY,6,2)+NAME\n"
      "COMMIT;\n";
  const std::string postgresql = Succeed({"dump", table, "--format", "sql"});
  const std::string sqlite = Succeed({"dump", table, "--format", "sql", "--dialect", "sqlite"});
  EXPECT_EQ(IndexPart(postgresql), indexes);
  EXPECT_EQ(IndexPart(sqlite), indexes);

  // Both databases make them.
  const std::string names = "indexed_dayname,indexed_name,indexed_qty,indexed_uname\n";
  std::string why_not;
  // This test does not skip without a server, because the comparison of the scripts above needs
  // none; the missing database is just noted.
  if (ThrowawayPostgres* server = ThrowawayPostgres::Shared(why_not)) {
    const std::string script = server->ScriptFolder() + "/indexed.sql";
    dbftool_test::WriteWholeFile(script, postgresql);
    const ToolResult made =
        server->Psql({"-A", "-t", "-f", script, "-c",
                      "SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                      "tablename = 'indexed'"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, names);
  } else {
    tensimar_test::NoteMissingOracle("no PostgreSQL server: " + why_not);
  }
  if (fs::exists("/usr/bin/sqlite3")) {
    const std::string database = folder.File("indexed.sqlite");
    dbftool_test::WriteWholeFile(database + ".sql", sqlite);
    EXPECT_EQ(dbftool_test::RunSqlite(database, database + ".sql").status, 0);
    // The inner query sorts the names before group_concat joins them, so the result can be
    // compared with one fixed text.
    const ToolResult made = dbftool_test::QuerySqlite(
        database,
        "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = "
        "'index' ORDER BY name)");
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, names);
  } else {
    tensimar_test::NoteMissingOracle("no sqlite3 (Debian sqlite3)");
  }
}

TEST(DbftoolSqlTest, LoadsTheRecordsOfTheFilterInTheOrderOfTheIndex) {
  const TempFolder folder("dbftool-sql");
  const std::string table = IndexedTable(folder);
  // With this record the table holds b, A and c. The filter drops A, whose QTY is -2, and leaves b
  // and c for both dumps.
  Succeed({"append", table, "NAME=c", "DAY=2022-01-01", "QTY=3"});
  const std::string sqlite = Succeed({"dump", table, "--format", "sql", "--dialect", "sqlite",
                                      "--index", "UNAME", "--filter", "QTY > 0"});
  // The UNAME keys of the two rows are B and C. QTY shows the field's two decimals, so 1.5 is
  // written as 1.50, and the memo that was never set is NULL.
  EXPECT_NE(
      sqlite.find("VALUES\n('b','2024-01-02','1.50',NULL),\n('c','2022-01-01','3.00',NULL);\n"),
      std::string::npos)
      << sqlite;
  const std::string postgresql =
      Succeed({"dump", table, "--format", "sql", "--index", "DAYNAME", "--filter", "QTY > 0"});
  // By DAYNAME, which is descending, 2024 comes before 2022. COPY separates values by tabs, writes
  // the missing memo as \N and ends the data with \. on its own line.
  EXPECT_NE(
      postgresql.find("FROM stdin;\nb\t2024-01-02\t1.50\t\\N\nc\t2022-01-01\t3.00\t\\N\n\\.\n"),
      std::string::npos)
      << postgresql;
}

TEST(DbftoolSqlTest, RefusesSqlOptionsWithoutSqlAndUnknownDialects) {
  const std::string people = DataFile("people.dbf");
  struct Case {
    Arguments arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"dump", people, "--dialect", "sqlite"}, "dbftool: --dialect goes with --format sql\n"},
      {{"dump", people, "--format", "json", "--table", "x"},
       "dbftool: --table goes with --format sql\n"},
      {{"dump", people, "--format", "sql", "--dialect", "mysql"},
       "dbftool: --dialect takes postgresql or sqlite\n"},
      {{"dump", people, "--format", "sql", "--dialect"}, "dbftool: --dialect needs a value\n"},
      {{"dump", people, "--format", "sql", "--table", ""}, "dbftool: --table needs a name\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    // Status 2 marks a wrong command line, and nothing may reach the standard output, so a
    // redirected dump stays empty.
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.out, "");
    // Just the start of the error text is compared, so the tool may print more after the message.
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
