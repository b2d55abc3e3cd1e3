// CSV as dbftool writes and reads it (RFC 4180): fields separated by commas, lines
// ended by CRLF, a field holding a comma, a quote or a line break put in quotes with
// its quotes doubled. The reader also takes LF line ends and a UTF-8 byte order mark.
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"
#include "tools/dbftool.h"

namespace {

void AppendCsvField(std::string& line, const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    line += value;
    return;
  }
  line += '"';
  for (const char c : value) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

// Reads CSV text field by field, keeping the line number of the row it is in.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : FText(text) {
    if (FText.starts_with("\xEF\xBB\xBF")) FText.remove_prefix(3);
  }

  bool AtEnd() const { return FPosition >= FText.size(); }

  // The next row; a line with nothing on it gives no field.
  CsvRow ReadRow() {
    CsvRow row;
    row.line = FLine;
    if (AtLineEnd()) {
      SkipLineEnd();
      return row;
    }
    for (;;) {
      row.values.push_back(ReadField());
      if (AtEnd()) return row;
      if (AtLineEnd()) {
        SkipLineEnd();
        return row;
      }
      ++FPosition;  // the comma
    }
  }

 private:
  bool AtLineEnd() const { return AtEnd() || FText[FPosition] == '\n' || FText[FPosition] == '\r'; }

  void SkipLineEnd() {
    if (AtEnd()) return;
    if (FText[FPosition] == '\r') ++FPosition;
    if (!AtEnd() && FText[FPosition] == '\n') ++FPosition;
    ++FLine;
  }

  std::string ReadField() {
    if (!AtEnd() && FText[FPosition] == '"') return ReadQuotedField();
    const size_t end = FText.find_first_of(",\r\n\"", FPosition);
    const size_t stop = end == std::string_view::npos ? FText.size() : end;
    if (stop < FText.size() && FText[stop] == '"') Raise("a quote inside a field without quotes");
    std::string value(FText.substr(FPosition, stop - FPosition));
    FPosition = stop;
    return value;
  }

  std::string ReadQuotedField() {
    const int start_line = FLine;
    std::string value;
    ++FPosition;
    for (;;) {
      if (AtEnd()) {
        FLine = start_line;
        Raise("a quoted field is not closed");
      }
      const char c = FText[FPosition++];
      if (c == '\n') ++FLine;
      if (c != '"') {
        value += c;
      } else if (!AtEnd() && FText[FPosition] == '"') {
        value += '"';
        ++FPosition;
      } else {
        break;
      }
    }
    if (!AtEnd() && FText[FPosition] != ',' && !AtLineEnd()) Raise("text after a closing quote");
    return value;
  }

  [[noreturn]] void Raise(const char* problem) const {
    throw platform::Exception(platform::Format("CSV line %d: %s", FLine, problem));
  }

  std::string_view FText;
  size_t FPosition = 0;
  int FLine = 1;
};

}  // namespace

void AppendCsvLine(const std::vector<std::string>& values, std::string& text) {
  // A line with nothing on it would read as no row at all.
  if (values.size() == 1 && values[0].empty()) {
    text += "\"\"\r\n";
    return;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    AppendCsvField(text, values[i]);
  }
  text += "\r\n";
}

void WriteCsvLine(const std::vector<std::string>& values, std::ostream& out) {
  std::string line;
  AppendCsvLine(values, line);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::vector<CsvRow> ReadCsv(std::string_view text) {
  CsvReader reader(text);
  std::vector<CsvRow> rows;
  while (!reader.AtEnd()) {
    CsvRow row = reader.ReadRow();
    if (!row.values.empty()) rows.push_back(std::move(row));
  }
  return rows;
}
