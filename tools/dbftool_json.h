// dbftool's JSON output: dump --format json writes JSON Lines, one object per record
// with the field names as keys, and info --format json one object for the table.
// Numbers are JSON numbers, logicals true or false, dates and date-times ISO text,
// text and memo text strings, binary values base64 strings, and a field without a
// value null. Everything is UTF-8.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dbftool.h"

// Removes --format NAME from arguments and returns NAME, one of formats; without the
// option the first of them. EUsageError for a missing name or any other name.
std::string TakeFormatOption(CommandArguments& arguments,
                             const std::vector<std::string_view>& formats);
// The same for a command whose formats are its own (default_format) and json:
// whether NAME is json.
bool TakeJsonFormatOption(CommandArguments& arguments, std::string_view default_format);

// The keys of dump's objects from its column names (_DELETED and the field names):
// each once, a name that comes again (other programs write such tables) taking _2,
// _3, ... after it, past the names the table already has.
std::vector<std::string> JsonKeys(const std::vector<std::string>& names);

// Record images as lines of JSON under the keys JsonKeys made; with_deleted puts
// "_DELETED" first.
class JsonRecordWriter {
 public:
  JsonRecordWriter(const dbf::TDbfFile& table, const std::vector<std::string>& keys,
                   bool with_deleted);

  // One record's line appended to text.
  void Append(const char* record, std::string& text) const;

 private:
  void AppendValue(const dbf::TDbfFieldDef& field, ValueForm form, const char* record,
                   std::string& text) const;

  const dbf::TDbfFile& FTable;
  ValueTextWriter FValues;
  bool FWithDeleted;
  std::vector<std::string> FMembers;  // each key as a JSON string and its colon
  std::vector<ValueForm> FForms;      // of each field
};

// The structure of an open table as info shows it, as one JSON object on one line.
// The header must be the one stored in the file (ReadHeader).
void WriteJsonInfo(const std::string& path, dbf::TDbfFile& table, std::ostream& out);

// Whether a number's text is NaN or an infinity, as ShortestFloatText writes them:
// values JSON has no number for, written as null.
bool IsNotFiniteText(std::string_view text);

// A UTF-8 text as a JSON string, quotes included.
std::string JsonString(std::string_view utf8);
// The same in place for the text that starts at text[start], the last thing in text.
void QuoteJsonString(std::string& text, size_t start);
