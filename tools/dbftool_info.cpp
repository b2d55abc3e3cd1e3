// dbftool info: the structure of a table as its header and descriptors give it.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "tools/dbftool.h"
#include "tools/dbftool_json.h"

const char* VariantName(dbf::TTableVersion version) {
  switch (version) {
    case dbf::tvDBase3:
      return "dBase III";
    case dbf::tvDBase4:
      return "dBase IV";
    case dbf::tvDBase7:
      return "dBase VII";
    case dbf::tvFoxPro:
      return "FoxPro";
    case dbf::tvUnknown:
      break;
  }
  return "unknown";
}

namespace {

std::string LanguageLine(const dbf::TDbfFile& table) {
  std::string line = platform::Format("Language driver: 0x%02X", table.FileLangId());
  if (table.Version() == dbf::tvDBase7) {
    line += " \"" + TableTextToUtf8(table, table.LanguageName()) + "\"";
  }
  if (table.FileCodePage() != 0)
    return line + platform::Format(", code page %d", table.FileCodePage());
  return line + ", code page unknown";
}

// Where the text's code page comes from.
std::string TextCodePageLine(const dbf::TDbfFile& table) {
  const std::string line = platform::Format("Text code page: %d, ", table.UseCodePage());
  if (table.CodePageOverride() != 0) return line + "from --encoding";
  if (table.FileCodePage() != 0) return line + "from the language driver";
  if (!table.CodePageFile().empty()) {
    return line + "from " + std::filesystem::path(table.CodePageFile()).filename().string();
  }
  if (table.UnreadCodePageFile().empty()) return line + "the system's";
  return line + "the system's; " +
         platform::CodePageToUtf8(platform::AnsiCodePage(), UnreadCodePageFileText(table));
}

// One line per field under a line of column names, the columns padded by hand: a
// table may have hundreds of fields.
void AppendFields(const dbf::TDbfFile& table, std::string& text) {
  const dbf::TDbfFieldDefs& fields = table.FieldDefs();
  text += "Fields: " + std::to_string(fields.Count()) + '\n';
  if (fields.Count() == 0) return;
  const auto column = [&text](std::string_view value, size_t width, bool right) {
    const size_t blanks = width > value.size() ? width - value.size() : 0;
    if (right) text.append(blanks, ' ');
    text += value;
    if (!right) text.append(blanks, ' ');
  };
  const auto row = [&](std::string_view name, std::string_view type, std::string_view length,
                       std::string_view decimals, std::string_view offset) {
    text += "  ";
    column(name, 31, false);
    text += ' ';
    column(type, 4, false);
    text += ' ';
    column(length, 6, true);
    text += ' ';
    column(decimals, 8, true);
    text += ' ';
    column(offset, 6, true);
    text += '\n';
  };
  row("Name", "Type", "Length", "Decimals", "Offset");
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::TDbfFieldDef& field = fields.Items(i);
    row(TableTextToUtf8(table, field.FieldName()), TypeText(field.NativeFieldType()),
        std::to_string(field.Size()), std::to_string(field.Precision()),
        std::to_string(field.Offset()));
  }
}

}  // namespace

std::string TypeText(char letter) {
  const auto byte = static_cast<unsigned char>(letter);
  if (byte > 0x20 && byte < 0x7F) return std::string(1, letter);
  return platform::Format("0x%02X", byte);
}

// The byte counts years since 1900 kept to 8 bits, so it wraps every 256 years,
// first in 2156; the year shown is the last one it can stand for that is not after
// this year. Some writers (Visual FoxPro tools among them) store the year's last two
// digits; no dBase table predates 1980.
int UpdateYear(uint8_t stored) {
  int year = 1900 + stored;
  // Only a byte that has wrapped needs this year's local date, which loads the time
  // zone: the local year is at most one past the UTC year, and a year has at least
  // 365 days.
  constexpr std::time_t kShortestYear = 365 * 86400;
  const int latest_year = 1970 + static_cast<int>(std::time(nullptr) / kShortestYear) + 1;
  if (year + 256 <= latest_year) {
    const int current_year = platform::GetLocalTime().year;
    while (year + 256 <= current_year)
      year += 256;
  }
  return year < 1980 ? year + 100 : year;
}

void InfoCommand(const CommandArguments& arguments, std::ostream& out) {
  CommandArguments rest = arguments;
  const bool json = TakeJsonFormatOption(rest, "text");
  if (rest.size() != 1) throw EUsageError("info takes one table and the option --format");
  auto table = OpenTableForReading(rest[0]);
  // Opening puts the corrected record count and today's date into the header
  // buffer (a read-only file is not changed); show the header as it is stored.
  table->ReadHeader();
  if (json) return WriteJsonInfo(rest[0], *table, out);
  const uint8_t* header = table->Header();
  // The whole text in one write.
  std::string text = "Table: " + rest[0] + '\n';
  text += "Variant: " + std::string(VariantName(table->Version())) + '\n';
  text += platform::Format("Version byte: 0x%02X\n", header[0]);
  text += "Records in header: " + std::to_string(dbf::GetInt32LE(header + 4)) + '\n';
  text += "Records in file: " + std::to_string(table->RecordCount()) + '\n';
  text += "Header size: " + std::to_string(table->HeaderSize()) + '\n';
  text += "Record size: " + std::to_string(table->RecordSize()) + '\n';
  text += platform::Format("Last update: %04d-%02d-%02d\n", UpdateYear(header[1]), header[2],
                           header[3]);
  text += LanguageLine(*table) + '\n';
  text += TextCodePageLine(*table) + '\n';
  text += std::string("Production index: ") + (header[28] != 0 ? "yes" : "no") + '\n';
  AppendFields(*table, text);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
