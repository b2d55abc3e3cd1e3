// CSV as dbftool writes and reads it (RFC 4180): fields separated by commas, lines
// ended by CRLF, a field holding a comma, a quote or a line break put in quotes with
// its quotes doubled. The reader also takes LF line ends and a UTF-8 byte order mark.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sysutils.h"
#include "tools/dbftool.h"

namespace {

bool NeedsQuotes(std::string_view value) {
  // A plain loop: find_first_of runs memchr over the four characters for each byte.
  // Digits and letters come after all four.
  for (const char c : value) {
    if (static_cast<unsigned char>(c) <= ',' && (c == ',' || c == '"' || c == '\r' || c == '\n'))
      return true;
  }
  return false;
}

}  // namespace

// Reads CSV text field by field, keeping the line number of the row it is in; the
// text starts at line first_line (and with a byte order mark only at line 1).
class CsvReader {
 public:
  CsvReader(std::string_view text, int first_line) { Start(text, first_line); }

  void Start(std::string_view text, int first_line) {
    FText = text;
    FPosition = 0;
    FLine = first_line;
    if (first_line == 1 && FText.starts_with("\xEF\xBB\xBF")) FText.remove_prefix(3);
  }

  bool AtEnd() const { return FPosition >= FText.size(); }
  // The line the next row starts on.
  int Line() const { return FLine; }

  // The next row into row, whose storage serves again; a line with nothing on it
  // gives no field.
  void ReadRow(CsvRow& row) {
    row.line = FLine;
    size_t count = 0;
    if (AtLineEnd()) {
      SkipLineEnd();
    } else {
      for (;;) {
        if (count == row.values.size()) row.values.emplace_back();
        ReadField(row.values[count++]);
        if (AtEnd()) break;
        if (AtLineEnd()) {
          SkipLineEnd();
          break;
        }
        ++FPosition;  // the comma
      }
    }
    row.values.resize(count);
  }

 private:
  bool AtLineEnd() const { return AtEnd() || FText[FPosition] == '\n' || FText[FPosition] == '\r'; }

  void SkipLineEnd() {
    if (AtEnd()) return;
    if (FText[FPosition] == '\r') ++FPosition;
    if (!AtEnd() && FText[FPosition] == '\n') ++FPosition;
    ++FLine;
  }

  void ReadField(std::string& value) {
    if (!AtEnd() && FText[FPosition] == '"') {
      ReadQuotedField(value);
      return;
    }
    // A plain loop: find_first_of runs memchr over the four characters for each byte.
    size_t stop = FPosition;
    while (stop < FText.size() && !IsFieldEnd(FText[stop]))
      ++stop;
    if (stop < FText.size() && FText[stop] == '"') Raise("a quote inside a field without quotes");
    value.assign(FText.substr(FPosition, stop - FPosition));
    FPosition = stop;
  }

  static bool IsFieldEnd(char c) { return c == ',' || c == '\r' || c == '\n' || c == '"'; }

  void ReadQuotedField(std::string& value) {
    const int start_line = FLine;
    value.clear();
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
  }

  [[noreturn]] void Raise(const char* problem) const {
    throw platform::Exception(platform::Format("CSV line %d: %s", FLine, problem));
  }

  std::string_view FText;
  size_t FPosition = 0;
  int FLine = 0;
};

void QuoteCsvField(std::string& text, size_t start) {
  const std::string_view value = std::string_view(text).substr(start);
  if (!NeedsQuotes(value)) return;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  text.replace(start, std::string::npos, quoted);
}

void WriteCsvLine(const std::vector<std::string>& values, std::ostream& out) {
  std::string line;
  // A line with nothing on it would read as no row at all.
  if (values.size() == 1 && values[0].empty()) {
    line = "\"\"";
  } else {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line += ',';
      const size_t start = line.size();
      line += values[i];
      QuoteCsvField(line, start);
    }
  }
  line += "\r\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

CsvFileReader::CsvFileReader(const std::string& path) : FIn(path, std::ios::binary) {
  if (!FIn) throw platform::Exception("cannot read " + AnsiArgument(path));
}

CsvFileReader::~CsvFileReader() = default;

bool CsvFileReader::Next(CsvRow& row) {
  for (;;) {
    while (FReader && !FReader->AtEnd()) {
      FReader->ReadRow(row);
      if (!row.values.empty()) return true;
    }
    if (!ReadChunk()) return false;
  }
}

// The next whole lines up to a line end outside quotes (the rest of the file when
// a quote stays open, so that the reader reports it).
bool CsvFileReader::ReadChunk() {
  const int first_line = FReader ? FReader->Line() : 1;
  // The first line is read into the chunk itself: most rows are one line. At the
  // end getline leaves the text as it was.
  FChunk.clear();
  std::getline(FIn, FChunk);
  const bool more = !FIn.eof();
  size_t quotes = static_cast<size_t>(std::count(FChunk.begin(), FChunk.end(), '"'));
  if (more) FChunk += '\n';
  while (more && quotes % 2 != 0 && std::getline(FIn, FLineText)) {
    quotes += static_cast<size_t>(std::count(FLineText.begin(), FLineText.end(), '"'));
    FChunk += FLineText;
    if (!FIn.eof()) FChunk += '\n';
  }
  if (FChunk.empty()) {
    FReader.reset();
    return false;
  }
  if (FReader)
    FReader->Start(FChunk, first_line);
  else
    FReader = std::make_unique<CsvReader>(FChunk, first_line);
  return true;
}
