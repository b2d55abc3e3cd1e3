// dbftool create: a new, empty table in one of the four variants, with its memo file
// when a field needs one. Fields are given as NAME:TYPE[:LENGTH[:DECIMALS]] with the
// DBF type letters; a width the type fixes may be left out, and a width or a
// decimal count that the variant would change is refused rather than altered.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbflayout.h"
#include "dbf/storage/dbf_lang.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"

namespace {

struct CreateOptions {
  std::string table;
  dbf::TTableVersion version = dbf::tvUnknown;
  bool force = false;
  int code_page = 0;  // --encoding's, 0 for the system's
  std::vector<std::string> fields;
};

dbf::TTableVersion VersionOfLevel(std::string_view level) {
  if (level == "3") return dbf::tvDBase3;
  if (level == "4") return dbf::tvDBase4;
  if (level == "7") return dbf::tvDBase7;
  if (level == "25") return dbf::tvFoxPro;
  throw EUsageError("--level takes 3, 4, 7 or 25");
}

CreateOptions ParseCreateArguments(const CommandArguments& arguments) {
  CreateOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--force") {
      options.force = true;
    } else if (argument == "--level") {
      if (i + 1 == arguments.size()) throw EUsageError("--level needs 3, 4, 7 or 25");
      options.version = VersionOfLevel(arguments[++i]);
    } else if (argument.starts_with("--")) {
      throw EUsageError("create takes the options --level and --force");
    } else if (options.table.empty()) {
      options.table = argument;
    } else {
      options.fields.push_back(argument);
    }
  }
  if (options.table.empty()) throw EUsageError("create needs a table");
  if (options.version == dbf::tvUnknown) throw EUsageError("create needs --level 3, 4, 7 or 25");
  if (options.fields.empty()) throw EUsageError("create needs at least one field");
  options.code_page = CommandCodePage();
  return options;
}

// The letters the engine creates in each variant; the others (F, O, 0 and 0x91) are
// only read.
bool IsCreatableLetter(char letter, dbf::TTableVersion version) {
  switch (letter) {
    case 'C':
    case 'N':
    case 'D':
    case 'L':
    case 'M':
    case 'B':
    case 'G':
    case '+':
      return true;
    case 'I':
    case '@':
      return version == dbf::tvDBase7;
    case 'T':
    case 'Y':
      return version == dbf::tvFoxPro;
    default:
      return false;
  }
}

// The block length the dataset gives the memo file of a new table; dBase III memo
// files always have it.
constexpr int kMemoBlockLength = 512;

int MaxNameLength(dbf::TTableVersion version) {
  return version == dbf::tvDBase7 ? 31 : 10;
}

bool IsFieldName(std::string_view name) {
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         });
}

std::vector<std::string> SplitAtColons(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

int ParseCount(const std::string& field, const std::string& text, const char* what) {
  int32_t value;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      !platform::TryStrToInt(text, value) || value > 65535) {
    throw EUsageError("field " + field + ": " + what + " \"" + AnsiArgument(text) +
                      "\" is not a number");
  }
  return value;
}

// Adds the definition NAME:TYPE[:LENGTH[:DECIMALS]] to fields.
void AddFieldDef(const std::string& text, dbf::TTableVersion version, dbf::TDbfFieldDefs& fields) {
  const std::vector<std::string> parts = SplitAtColons(text);
  if (parts.size() < 2 || parts.size() > 4 || parts[1].size() != 1) {
    throw EUsageError("field \"" + AnsiArgument(text) + "\" is not NAME:TYPE[:LENGTH[:DECIMALS]]");
  }
  std::string name = parts[0];
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  if (!IsFieldName(name) || static_cast<int>(name.size()) > MaxNameLength(version)) {
    throw EUsageError(platform::Format(
        "field name \"%s\" must be 1 to %d letters, digits or _, not starting with a digit",
        AnsiArgument(parts[0]).c_str(), MaxNameLength(version)));
  }
  for (int i = 0; i < fields.Count(); ++i) {
    if (fields.Items(i).FieldName() == name) throw EUsageError("field " + name + " is given twice");
  }
  if (!IsCreatableLetter(letter, version)) {
    throw EUsageError("field " + name + ": type " + std::string(1, letter) +
                      " cannot be created at this level");
  }
  if ((letter == 'C' || letter == 'N') && parts.size() < 3)
    throw EUsageError("field " + name + ": type " + std::string(1, letter) + " needs a length");
  dbf::TDbfFieldDef& field = fields.Add();
  field.SetFieldName(name);
  field.SetNativeFieldType(letter);
  // Left out, the length and the decimals are those the type gives (for the
  // decimals, at the length asked for: 0 for N, 4 for Y).
  const int length = parts.size() > 2 ? ParseCount(name, parts[2], "length") : field.Size();
  field.SetSize(length);
  const int decimals =
      parts.size() > 3 ? ParseCount(name, parts[3], "decimals") : field.Precision();
  field.SetPrecision(decimals);
  if (field.Size() != length || field.Precision() != decimals || length == 0) {
    throw EUsageError(platform::Format(
        "field %s: type %c cannot have length %d with %d decimals at this level%s", name.c_str(),
        letter, length, decimals, parts.size() > 2 ? "" : " (give its length)"));
  }
}

// The language driver of a new table of the page --encoding names: the variant's id
// for it, or 0 when it has none (UTF-8, the ISO 8859 parts); only the code-page
// file then names the page.
int LanguageIdOfPage(int code_page, dbf::TTableVersion version) {
  return dbf::LanguageIdForCodePage(code_page, platform::UserDefaultLCID(),
                                    version == dbf::tvFoxPro);
}

// A header that names no language: language driver 0 or, in dBase VII, no name, which
// the engine would otherwise fill with the system's.
void DeclareNoLanguage(dbf::TDbfFile& table) {
  uint8_t* header = table.Header();
  if (table.Version() == dbf::tvDBase7) {
    std::memset(header + dbf::table_layout::kLanguageNameOffset, 0,
                dbf::table_layout::kLanguageNameSize);
  } else {
    header[dbf::table_layout::kLanguageIdOffset] = 0;
  }
  table.WriteHeader();
}

// Writes the structure into a table file opened in mode.
void WriteTable(const std::string& path, dbf::TStorageMode mode, const CreateOptions& options,
                dbf::TDbfFieldDefs& fields) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(mode);
  table.SetAutoCreate(true);
  table.SetVersion(options.version);
  const int language =
      options.code_page != 0 ? LanguageIdOfPage(options.code_page, options.version) : 0;
  table.SetFileLangId(language);
  dbf::IndexesOf(table);
  table.Open();
  table.WriteNewStructure(fields, kMemoBlockLength);
  if (options.code_page != 0 && language == 0 && options.version != dbf::tvDBase3) {
    DeclareNoLanguage(table);
  }
  table.Close();
  if (table.WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
}

// The code-page file the engine reads beside the table (of either case, else in the
// case of the table's extension).
std::filesystem::path CodePageFileOf(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  return table.CompanionFileName(".cpg");
}

// TABLE.cpg naming the page, as GDAL writes it, for the programs that read no
// language driver and for the pages that have none. Written beside it and renamed
// into place, so that a kill never leaves an empty one, which names no page.
void WriteCodePageFile(const std::filesystem::path& path, int code_page) {
  std::filesystem::path written = path;
  written += ".new";
  std::ofstream file(written, std::ios::binary | std::ios::trunc);
  file << dbf::CodePageFileName(code_page);
  file.close();
  if (!file || std::rename(written.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(written, ignored);
    throw platform::Exception("cannot write " + AnsiArgument(path.string()) + ": " +
                              std::strerror(error));
  }
}

// Makes the file (empty), so that a folder that refuses it gives its own reason.
void MakeEmptyFile(const std::string& path) {
  RefuseFolder(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw platform::Exception("cannot create " + AnsiArgument(path) + ": " + std::strerror(errno));
  }
  ::close(fd);
}

// The files a new table of path would have beside the table itself.
std::vector<std::filesystem::path> CompanionFiles(const std::string& path) {
  std::filesystem::path base(path);
  std::vector<std::filesystem::path> files;
  for (const char* extension : {".dbt", ".fpt", ".DBT", ".FPT"})
    files.push_back(std::filesystem::path(base).replace_extension(extension));
  return files;
}

}  // namespace

void CreateCommand(const CommandArguments& arguments, std::ostream&) {
  const CreateOptions options = ParseCreateArguments(arguments);
  dbf::TDbfFieldDefs fields;
  fields.SetTableVersion(options.version);
  for (const std::string& field : options.fields)
    AddFieldDef(field, options.version, fields);
  if (!options.force && std::filesystem::exists(options.table)) {
    throw platform::Exception(AnsiArgument(options.table) +
                              " already exists (--force replaces it)");
  }
  // A structure the engine refuses (a record too large) is found in memory, before a
  // file is touched.
  WriteTable(options.table, dbf::smMemoryCreate, options, fields);
  std::vector<std::filesystem::path> made;
  for (const std::filesystem::path& file : CompanionFiles(options.table))
    if (!std::filesystem::exists(file)) made.push_back(file);
  const std::filesystem::path code_page_file = CodePageFileOf(options.table);
  if (options.code_page != 0 && !std::filesystem::exists(code_page_file))
    made.push_back(code_page_file);
  const bool table_existed = std::filesystem::exists(options.table);
  MakeEmptyFile(options.table);
  if (!table_existed) made.push_back(options.table);
  try {
    WriteTable(options.table, dbf::smExclusiveCreate, options, fields);
    // After the table: the engine first writes the header with the system's language,
    // which a code-page file beside it must never contradict.
    if (options.code_page != 0) WriteCodePageFile(code_page_file, options.code_page);
  } catch (...) {
    // A disk that fills up leaves no half-made table behind.
    std::error_code ignored;
    for (const std::filesystem::path& file : made)
      std::filesystem::remove(file, ignored);
    throw;
  }
}
