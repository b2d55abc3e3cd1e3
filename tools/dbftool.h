// The commands of dbftool, one function each. A command gets the arguments that
// follow its name and writes its result to out; it raises EUsageError for arguments
// it cannot take and lets the engine's exceptions through, which the dispatcher in
// dbftool.cpp turns into a message on stderr and the exit status.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/storage/dbf_cursor.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/exception.h"

namespace dbf {
class TDbfParser;
}  // namespace dbf

// Wrong arguments on the command line: exit status 2 and the usage text.
class EUsageError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

using CommandArguments = std::vector<std::string>;

// dbftool info TABLE
void InfoCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool dump TABLE [--deleted]
void DumpCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool eval TABLE EXPR
void EvalCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool create TABLE --level 3|4|7|25 [--force] [--encoding NAME] FIELD...
void CreateCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool append TABLE NAME=VALUE...
void AppendCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool import TABLE CSV
void ImportCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool delete TABLE RECNO
void DeleteCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool recall TABLE RECNO
void RecallCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool pack TABLE
void PackCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool index TABLE (--tag NAME | --ndx FILE) --expr EXPR [--unique|--distinct]
// [--descending]
void IndexCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool reindex TABLE [--ndx FILE]...
void ReindexCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool check TABLE [--ndx FILE]...
void CheckCommand(const CommandArguments& arguments, std::ostream& out);
// dbftool init-readings DIR
void InitReadingsCommand(const CommandArguments& arguments, std::ostream& out);

// What info shows of a table (dbftool_info.cpp): the variant's name ("dBase IV"),
// a type letter as it stands when printable and else as its byte value (0x05), and
// the year of the header's last update byte, as it stands today.
const char* VariantName(dbf::TTableVersion version);
std::string TypeText(char letter);
int UpdateYear(uint8_t stored);

// dump's --index TAG|FILE [--from KEY --to KEY] (dbftool_index.cpp).
struct IndexOrderOption {
  bool present = false;
  std::string index;  // a tag of the production index, or an NDX file name (UTF-8)
  // A key range on the tag, both bounds included: text for a character tag, a
  // number with a point for a numeric tag, YYYY-MM-DD for a date tag (UTF-8).
  bool range = false;
  std::string from;
  std::string to;
};
// Removes --index, --from and --to and their values from arguments and returns them;
// EUsageError for --from or --to without the other or without --index.
IndexOrderOption TakeIndexOrderOption(CommandArguments& arguments);
// The cursor to walk the table's records with: physical order without the option,
// else the order of the tag or of the NDX file (opened beside the table), limited to
// the key range when one is given. Raises platform::Exception for a tag the
// production index does not have and for a bound the tag's keys cannot take.
std::unique_ptr<dbf::TVirtualCursor> OpenRecordOrder(dbf::TDbfFile& table,
                                                     const IndexOrderOption& option);

// dump's --filter EXPR and --ignore-case (dbftool_eval.cpp).
struct FilterOptions {
  bool present = false;
  std::string expression;  // UTF-8, as typed
  bool ignore_case = false;
};
// Removes the filter options from arguments and returns them. Raises EUsageError
// for --filter without an expression and for --ignore-case without --filter.
FilterOptions TakeFilterOptions(CommandArguments& arguments);

// The filter compiled over a table with the settings of the dataset's filter. Raises
// the expression engine's errors, and platform::Exception for an expression that is
// not logical. Without options.present every record is accepted.
class RecordFilter {
 public:
  RecordFilter(dbf::TDbfFile& table, const FilterOptions& options);
  ~RecordFilter();
  RecordFilter(const RecordFilter&) = delete;
  RecordFilter& operator=(const RecordFilter&) = delete;

  // record: a record image of the table.
  bool Accepts(const char* record);

 private:
  std::unique_ptr<dbf::TDbfParser> FParser;
};

// Command-line options: every "name VALUE" taken out of arguments, their values in
// order (EUsageError for a name without a value); the value of one given at most
// once (EUsageError when twice); whether a flag was there, every copy taken out.
std::vector<std::string> TakeRepeatedOption(CommandArguments& arguments, std::string_view name);
std::optional<std::string> TakeValueOption(CommandArguments& arguments, std::string_view name);
bool TakeFlag(CommandArguments& arguments, std::string_view name);

// How long the command waits for a lock another program holds (--wait), in
// milliseconds; the tables it opens get it as their lock timeout.
int CommandLockTimeout();
// The code page --encoding names; 0 without the option.
int CommandCodePage();

// Opens a table read-only for inspection, in the code page --encoding names when it
// is given; a code-page file beside it that names no page it reads is warned of on
// stderr. Raises the engine's error for a file that is
// not a table, and an exception of its own when the engine abandons the open (a header
// or record size of 0). A damaged production index does not hide the records: the
// table opens without it, and a warning naming it goes to stderr.
std::unique_ptr<dbf::TDbfFile> OpenTableForReading(const std::string& path);
// The same in another mode (smExclusiveOpen for the index commands), with the handler
// asked when the production index the table names is missing (by default the open
// goes on without it); with for_rebuild the index files' trees are not read
// (TDbfFile::SetIndexesForRebuild); with damaged_index_allowed a damaged production
// index is left closed (TDbfIndexes::SetDamagedIndexAllowed).
std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TStorageMode mode,
                                         dbf::TDbfIndexMissingEvent on_index_missing = {},
                                         bool for_rebuild = false,
                                         bool damaged_index_allowed = false);

// Why the code-page file beside the table (TDbfFile::UnreadCodePageFile) was not
// read, naming it and quoting what it holds, as ANSI text.
std::string UnreadCodePageFileText(const dbf::TDbfFile& table);

// The language driver ids of a table and of its production index (the MDX header's
// byte 31; 0 when there is none). Commands that only read take an index whose
// language is not the table's in its own language's order; the others refuse it.
struct IndexLanguages {
  int table = 0;
  int index = 0;
};
IndexLanguages ReadIndexLanguages(const dbf::TDbfFile& table);

// Raises platform::Exception when path names a folder, which the engine would
// report as a missing file.
void RefuseFolder(const std::string& path);

// A text in the table's code page as UTF-8.
std::string TableTextToUtf8(const dbf::TDbfFile& table, std::string_view text);
// Whether printable ASCII text in the table's code page is the same text in UTF-8:
// in every single-byte page, and in the double-byte ones whose lead bytes start
// above it.
bool KeepsPrintableAscii(const dbf::TDbfFile& table);
bool IsPrintableAscii(std::string_view text);
// A text from the command line or a file (UTF-8) as ANSI text, for a message.
std::string AnsiArgument(std::string_view utf8);
// A value quoted in a message, as ANSI text in double quotes: a value of more than
// 40 characters by its first 40, then "..." and its length in characters (a value
// refused for its length may be megabytes long).
std::string QuotedArgument(std::string_view utf8);

// --- CSV (dbftool_csv.cpp) ---

// One line of values, RFC 4180: comma separated, quoted where needed, CRLF.
void WriteCsvLine(const std::vector<std::string>& values, std::ostream& out);
// Puts the field that starts at text[start], the last thing in text, in quotes when
// it needs them.
void QuoteCsvField(std::string& text, size_t start);

struct CsvRow {
  int line = 0;  // where the row starts, from 1
  std::vector<std::string> values;
};
class CsvReader;
// The rows of a CSV file one at a time, empty lines left out, holding no more of the
// file than the row being read. Raises platform::Exception for a file it cannot read,
// and naming the line for a quote that is never closed or one out of place.
class CsvFileReader {
 public:
  explicit CsvFileReader(const std::string& path);
  ~CsvFileReader();
  CsvFileReader(const CsvFileReader&) = delete;
  CsvFileReader& operator=(const CsvFileReader&) = delete;

  // The next row into row; false at the end of the file.
  bool Next(CsvRow& row);

 private:
  bool ReadChunk();

  std::ifstream FIn;
  std::string FLineText;
  std::string FChunk;  // the lines being read
  std::unique_ptr<CsvReader> FReader;
};

// --- values as text (dbftool_values.cpp) ---

// The shortest text that reads back as the same double.
std::string ShortestFloatText(double value);

// How a field's value is typed where the output has types (JSON): a number, a
// logical, text (dates included), or bytes (binary memos and the null flags).
enum class ValueForm { kNumber, kLogical, kText, kBytes };
ValueForm FormOf(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field);
// The bytes of a field of the form kBytes in a record image; false when it holds no
// value. A damaged memo raises the engine's error.
bool FieldValueBytes(const dbf::TDbfFile& table, const dbf::TDbfFieldDef& field, const char* record,
                     std::string& bytes);

// The values of a table's fields as dump shows them (UTF-8), appended to a text, for
// every record of a dump: what the table's code page does to ASCII is asked once.
class ValueTextWriter {
 public:
  explicit ValueTextWriter(const dbf::TDbfFile& table);

  // Appends the text of the field's value in a record image to text; false, with
  // nothing appended, when the field holds none. A memo value is read from the memo
  // file; a damaged one raises the engine's error.
  bool Append(const dbf::TDbfFieldDef& field, const char* record, std::string& text) const;

 private:
  // The values with a form of their own, appended as the engine decodes them.
  bool AppendDecoded(const dbf::TDbfFieldDef& field, const char* record, std::string& text) const;

  const dbf::TDbfFile& FTable;
  bool FKeepsPrintableAscii;
};

// What the values given for one field are checked against, worked out once for
// every row of an import.
class FieldColumn {
 public:
  FieldColumn(const dbf::TDbfFile& table, int field_index);

  enum class Kind {
    kText,         // C
    kInteger,      // N and F without decimals, I, +
    kDecimal,      // N and F with decimals
    kDouble,       // O, FoxPro's B
    kCurrency,     // Y
    kDate,         // D
    kDateTime,     // @, T
    kLogical,      // L
    kTextMemo,     // M
    kBinaryMemo,   // G, dBase's B
    kSystemBytes,  // _NULLFLAGS
  };

  int FieldIndex() const { return FFieldIndex; }
  const dbf::TDbfFieldDef& Field() const { return *FField; }
  Kind ValueKind() const { return FKind; }
  db::TFieldType NativeType() const { return FNativeType; }
  // _NULLFLAGS, _DBASELOCK: values the table sets itself.
  bool KeptByTable() const { return FKeptByTable; }
  // The table's code page holds ASCII text as the very bytes (true of nearly every
  // one; not of UTF-7, for one).
  bool KeepsAscii() const { return FKeepsAscii; }

 private:
  int FFieldIndex;
  const dbf::TDbfFieldDef* FField;
  Kind FKind;
  db::TFieldType FNativeType;
  bool FKeptByTable;
  bool FKeepsAscii;
};

// A value given as text for one field (UTF-8, as dump shows it), checked against the
// field, so that a whole record is checked before anything is written.
class FieldValue {
 public:
  // Raises platform::Exception naming the field for a text the field cannot take, for
  // the table's own fields (_NULLFLAGS, _DBASELOCK) and for a counted auto-increment
  // field; an empty text stands for no value.
  FieldValue(const dbf::TDbfFile& table, int field_index, std::string_view text);
  FieldValue(const dbf::TDbfFile& table, const FieldColumn& column, std::string_view text);
  // Takes the text of the next row for the column, keeping the storage of this one;
  // raises as the constructor does, the value then being unusable.
  void Assign(const dbf::TDbfFile& table, const FieldColumn& column, std::string_view text);

  // Puts the value into a record image; a memo value is appended to the memo file
  // first (EDbfWriteError when that write fails).
  void Store(dbf::TDbfFile& table, char* record) const;

 private:
  int FFieldIndex;
  db::TFieldType FNativeType = db::ftUnknown;
  bool FEmpty = true;
  bool FMemo = false;
  std::string FBytes;  // the source of WriteFieldValue, or the memo's contents
};
