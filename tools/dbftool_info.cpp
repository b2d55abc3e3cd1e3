// dbftool info: the structure of a table as its header and descriptors give it.
#include <algorithm>
#include <filesystem>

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

void PrintFields(const dbf::TDbfFile& table, std::ostream& out) {
  const dbf::TDbfFieldDefs& fields = table.FieldDefs();
  out << "Fields: " << fields.Count() << '\n';
  if (fields.Count() == 0) return;
  out << platform::Format("  %-31s %-4s %6s %8s %6s\n", "Name", "Type", "Length", "Decimals",
                          "Offset");
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::TDbfFieldDef& field = fields.Items(i);
    std::string name = TableTextToUtf8(table, field.FieldName());
    name.resize(std::max<size_t>(name.size(), 31), ' ');
    out << "  " << name
        << platform::Format(" %-4s %6d %8d %6d\n", TypeText(field.NativeFieldType()).c_str(),
                            field.Size(), field.Precision(), field.Offset());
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
  const int current_year = platform::GetLocalTime().year;
  int year = 1900 + stored;
  while (year + 256 <= current_year)
    year += 256;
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
  out << "Table: " << rest[0] << '\n'
      << "Variant: " << VariantName(table->Version()) << '\n'
      << platform::Format("Version byte: 0x%02X\n", header[0])
      << "Records in header: " << dbf::GetInt32LE(header + 4) << '\n'
      << "Records in file: " << table->RecordCount() << '\n'
      << "Header size: " << table->HeaderSize() << '\n'
      << "Record size: " << table->RecordSize() << '\n'
      << platform::Format("Last update: %04d-%02d-%02d\n", UpdateYear(header[1]), header[2],
                          header[3])
      << LanguageLine(*table) << '\n'
      << TextCodePageLine(*table) << '\n'
      << "Production index: " << (header[28] != 0 ? "yes" : "no") << '\n';
  PrintFields(*table, out);
}
