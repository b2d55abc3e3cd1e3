// dbftool's JSON output (dump --format json, info --format json). Values are the
// texts dump writes as CSV (dbftool_values.cpp), typed: a number stays the number
// text, which is valid JSON, except the infinities and NaN of a binary float, which
// JSON has no number for and are written as null. Written by hand rather than
// through a JSON library: a value is already its text, and dump goes at the speed of
// that text.
#include "tools/dbftool_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

#include "dbf/storage/dbf_common.h"
#include "platform/sysutils.h"

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become a 24-bit group, cut into four 6-bit digits from the top. A short last
// group is padded: the single byte 0x41 gives the group 0x410000, whose first two digits are both
// 16, so the result is "QQ==". No bytes give an empty text.
std::string Base64(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) {
      // The shift happens for absent bytes too, so the ones present stay at the top of the group.
      // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
      // bytes already there.
      group <<= 8;
      if (j < count) group |= static_cast<unsigned char>(bytes[i + j]);
    }
    for (size_t j = 0; j < 4; ++j) {
      // A group of count bytes fills count + 1 digits; the rest are '='.
      text += j <= count ? kBase64Digits[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return text;
}

// Whether text is a JSON number: -?digits[.digits][e[+-]digits], no leading zeros.
bool IsJsonNumber(std::string_view text) {
  size_t pos = 0;
  const auto digits = [&] {
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      ++pos;
    return pos - start;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  const size_t integral_start = pos;
  const size_t integral = digits();
  // "0" and "-0.5" pass here, while "007", ".5" and a lone "-" are refused.
  if (integral == 0 || (integral > 1 && text[integral_start] == '0')) return false;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (digits() == 0) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return false;
  }
  // Anything left over, such as a trailing blank, means the text is not a number.
  return pos == text.size();
}

// The value goes out exactly as the stream writes it, so a string must already have been through
// JsonString, and a logical is passed as the text "true" or "false" because a stream writes a bool
// as 1 or 0. The caller shares one first flag between all members of an object; it decides the
// comma.
template <typename Value>
void Member(std::string_view name, const Value& value, bool& first, std::ostream& out) {
  out << (first ? "" : ",") << JsonString(name) << ':' << value;
  first = false;
}

std::string FieldsArray(const dbf::TDbfFile& table) {
  const dbf::TDbfFieldDefs& fields = table.FieldDefs();
  std::string text = "[";
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::TDbfFieldDef& field = fields.Items(i);
    text += platform::Format(
        "%s{\"name\":%s,\"type\":%s,\"length\":%d,\"decimals\":%d,\"offset\":%d}",
        i == 0 ? "" : ",", JsonString(TableTextToUtf8(table, field.FieldName())).c_str(),
        JsonString(TypeText(field.NativeFieldType())).c_str(), field.Size(), field.Precision(),
        field.Offset());
  }
  return text + "]";
}

// Where the code page of the table's text comes from.
const char* CodePageSource(const dbf::TDbfFile& table) {
  // The first source that applies wins, in the same order as in TextCodePageLine, so the text and
  // JSON forms of info agree.
  if (table.CodePageOverride() != 0) return "option";
  if (table.FileCodePage() != 0) return "language driver";
  return table.CodePageFile().empty() ? "system" : "code-page file";
}

}  // namespace

bool IsNotFiniteText(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return text == "nan" || text == "inf";
}

std::string TakeFormatOption(CommandArguments& arguments,
                             const std::vector<std::string_view>& formats) {
  // formats must not be empty, since its first entry is the default.
  std::string format(formats.front());
  // The loop runs to the end of the arguments, so a repeated option is removed each time and the
  // last one counts.
  for (auto it = arguments.begin(); it != arguments.end();) {
    if (*it != "--format") {
      ++it;
      continue;
    }
    if (it + 1 == arguments.end() ||
        std::find(formats.begin(), formats.end(), it[1]) == formats.end()) {
      std::string names;
      for (size_t i = 0; i < formats.size(); ++i) {
        // Three formats read as "a, b or c", two as "a or b".
        names += i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ";
        names += formats[i];
      }
      throw EUsageError("--format takes " + names);
    }
    format = it[1];
    it = arguments.erase(it, it + 2);
  }
  return format;
}

bool TakeJsonFormatOption(CommandArguments& arguments, std::string_view default_format) {
  return TakeFormatOption(arguments, {default_format, "json"}) == "json";
}

std::vector<std::string> JsonKeys(const std::vector<std::string>& names) {
  // Holds views into names, which stays unchanged for the whole call.
  const std::set<std::string_view> named(names.begin(), names.end());
  std::set<std::string> used;
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    std::string key = name;
    // A made-up key must avoid both the keys given out so far and every original name, including
    // later ones. For A, A, A_2 the second A skips A_2 and becomes A_3, so the real A_2 keeps its
    // name.
    for (int n = 2; used.contains(key) || (key != name && named.contains(key)); ++n) {
      key = name + "_" + std::to_string(n);
    }
    used.insert(key);
    keys.push_back(key);
  }
  return keys;
}

// The table is kept by reference and must outlive the writer. keys holds one key per field in
// field order, preceded by the deleted mark's key when with_deleted is set; Append walks them in
// step with the fields and does not check the count.
JsonRecordWriter::JsonRecordWriter(const dbf::TDbfFile& table, const std::vector<std::string>& keys,
                                   bool with_deleted)
    : FTable(table), FValues(table), FWithDeleted(with_deleted) {
  for (const std::string& key : keys)
    FMembers.push_back(JsonString(key) + ':');
  const dbf::TDbfFieldDefs& fields = table.FieldDefs();
  for (int i = 0; i < fields.Count(); ++i)
    FForms.push_back(FormOf(table, fields.Items(i)));
}

void JsonRecordWriter::Append(const char* record, std::string& text) const {
  const dbf::TDbfFieldDefs& fields = FTable.FieldDefs();
  auto member = FMembers.begin();
  text += '{';
  if (FWithDeleted) {
    text += *member++;
    text += record[0] == '*' ? "true" : "false";
  }
  for (int i = 0; i < fields.Count(); ++i) {
    // Also right when the deleted mark has already taken the first key.
    if (member != FMembers.begin()) text += ',';
    text += *member++;
    AppendValue(fields.Items(i), FForms[static_cast<size_t>(i)], record, text);
  }
  text += "}\n";
}

void JsonRecordWriter::AppendValue(const dbf::TDbfFieldDef& field, ValueForm form,
                                   const char* record, std::string& text) const {
  if (form == ValueForm::kBytes) {
    // A value of no bytes is no value, as an empty text memo is.
    std::string bytes;
    text += FieldValueBytes(FTable, field, record, bytes) && !bytes.empty()
                ? JsonString(Base64(bytes))
                : "null";
    return;
  }
  // dump shows a field without a value as empty text, and blank text is no value.
  const size_t start = text.size();
  // The value is written straight onto the end of text, then left as it is, replaced or quoted in
  // place from start, which saves a temporary string per value.
  if (!FValues.Append(field, record, text)) {
    text += "null";
    return;
  }
  const std::string_view value = std::string_view(text).substr(start);
  switch (form) {
    case ValueForm::kNumber:
      // A number's text that is neither valid JSON nor an infinity or NaN leaves the switch and is
      // written as a string, so it is not lost.
      if (IsJsonNumber(value)) return;
      if (IsNotFiniteText(value)) {
        text.resize(start);
        text += "null";
        return;
      }
      break;
    case ValueForm::kLogical: {
      // Compared before the resize, because value is a view of the characters about to be cut off.
      const bool is_true = value == "T";
      text.resize(start);
      text += is_true ? "true" : "false";
      return;
    }
    default:
      break;
  }
  QuoteJsonString(text, start);
}

void WriteJsonInfo(const std::string& path, dbf::TDbfFile& table, std::ostream& out) {
  const uint8_t* header = table.Header();
  bool first = true;
  out << '{';
  Member("table", JsonString(path), first, out);
  Member("variant", JsonString(VariantName(table.Version())), first, out);
  // Without the cast the stream would write the byte as a character.
  Member("version_byte", static_cast<int>(header[0]), first, out);
  Member("records_in_header", dbf::GetInt32LE(header + 4), first, out);
  Member("records_in_file", table.RecordCount(), first, out);
  Member("header_size", table.HeaderSize(), first, out);
  Member("record_size", table.RecordSize(), first, out);
  Member(
      "last_update",
      JsonString(platform::Format("%04d-%02d-%02d", UpdateYear(header[1]), header[2], header[3])),
      first, out);
  Member("language_driver", static_cast<int>(table.FileLangId()), first, out);
  if (table.Version() == dbf::tvDBase7) {
    Member("language_driver_name", JsonString(TableTextToUtf8(table, table.LanguageName())), first,
           out);
  }
  // A file code page of 0 means unknown and becomes null.
  Member("code_page",
         table.FileCodePage() != 0 ? std::to_string(table.FileCodePage()) : std::string("null"),
         first, out);
  Member("text_code_page", table.UseCodePage(), first, out);
  Member("code_page_source", JsonString(CodePageSource(table)), first, out);
  if (!table.CodePageFile().empty()) {
    Member("code_page_file", JsonString(table.CodePageFile()), first, out);
  }
  Member("production_index", header[28] != 0 ? "true" : "false", first, out);
  Member("fields", FieldsArray(table), first, out);
  out << "}\n";
}

std::string JsonString(std::string_view utf8) {
  std::string text(utf8);
  QuoteJsonString(text, 0);
  return text;
}

void QuoteJsonString(std::string& text, size_t start) {
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c != '"' && c != '\\' && byte >= 0x20 && byte != 0x7F;
  };
  const std::string_view value = std::string_view(text).substr(start);
  // Text with nothing to escape only gets its two quotes; empty text takes this path and becomes
  // "". Bytes of 0x80 and above count as plain, so UTF-8 sequences pass through whole.
  if (std::all_of(value.begin(), value.end(), plain)) {
    text.insert(start, 1, '"');
    text += '"';
    return;
  }
  // Built apart from text, since value still points into it while the characters are read.
  std::string quoted = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += platform::Format("\\u%04x", byte);
    } else {
      quoted += c;
    }
  }
  // Replaces everything from start to the end, which is why the value must be the last thing in
  // text.
  text.replace(start, std::string::npos, quoted + '"');
}
