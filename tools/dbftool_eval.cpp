// dbftool eval, and the record filter behind dbftool dump --filter: dBase
// expressions compiled once over a table and evaluated on every record image.
//
// eval reads fields as an index key does (raw character fields in the table's code
// page, case-insensitive comparisons, exact "="); a dump filter reads them as the
// dataset's filter does (trimmed text in the system's ANSI code page, "*" patterns
// on the right of "=", case-sensitive unless asked otherwise). The expression comes
// from the command line in UTF-8, so its text constants are converted to the code
// page the fields are read in before it is compiled.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dbf/expr/dbf_parser.h"
#include "dbf/storage/dbf_bytes.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"

namespace {

// yyyy-mm-dd, with the time of day when there is one.
std::string DateTimeText(double value) {
  int hour, minute, second, millisecond;
  platform::DecodeTime(value, hour, minute, second, millisecond);
  if (hour == 0 && minute == 0 && second == 0 && millisecond == 0) {
    return platform::FormatDateTime("yyyy-mm-dd", value);
  }
  return platform::FormatDateTime(
      millisecond == 0 ? "yyyy-mm-dd hh:nn:ss" : "yyyy-mm-dd hh:nn:ss.zzz", value);
}

// A single raw character field gives its stored bytes, which are not
// zero-terminated; every other text result is.
std::string_view ResultText(const dbf::TDbfParser& parser, const char* value) {
  if (!parser.IsExpression()) return std::string_view(value, parser.ResultLen());
  return std::string_view(value);
}

std::string ValueText(const dbf::TDbfFile& table, dbf::TDbfParser& parser, const char* value) {
  switch (parser.ResultType()) {
    case dbf::etInteger:
      return std::to_string(dbf::LoadNative<int32_t>(value));
    case dbf::etLargeInt:
      return std::to_string(dbf::LoadNative<int64_t>(value));
    case dbf::etFloat:
      return ShortestFloatText(dbf::LoadNative<double>(value));
    case dbf::etDateTime:
      return DateTimeText(dbf::LoadNative<double>(value));
    case dbf::etBoolean:
      return *value != 0 ? "T" : "F";
    default:
      return TableTextToUtf8(table, ResultText(parser, value));
  }
}

}  // namespace

void EvalCommand(const CommandArguments& arguments, std::ostream& out) {
  if (arguments.size() != 2) throw EUsageError("eval takes one table and one expression");
  auto table = OpenTableForReading(arguments[0]);
  dbf::TDbfParser parser(table.get());
  parser.ParseExpression(platform::Utf8ToCodePage(table->UseCodePage(), arguments[1]));
  if (parser.ResultType() == dbf::etUnknown) throw EUsageError("eval needs an expression");
  out << dbf::ExprTypeToChar(parser.ResultType()) << ' ' << parser.ResultLen() << '\n';

  std::string record(table->RecordSize(), ' ');
  dbf::TRecordReader records(*table);
  const int count = table->RecordCount();
  for (int n = 1; n <= count; ++n) {
    if (records.Read(n, record.data()) != table->RecordSize()) break;
    out << ValueText(*table, parser, parser.ExtractFromBuffer(record.data())) << '\n';
  }
}

FilterOptions TakeFilterOptions(CommandArguments& arguments) {
  FilterOptions options;
  bool ignore_case = false;
  CommandArguments rest;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--filter") {
      if (i + 1 == arguments.size()) throw EUsageError("--filter needs an expression");
      options.present = true;
      options.expression = arguments[++i];
    } else if (arguments[i] == "--ignore-case") {
      ignore_case = true;
    } else {
      rest.push_back(arguments[i]);
    }
  }
  if (ignore_case && !options.present) throw EUsageError("--ignore-case goes with --filter");
  options.ignore_case = ignore_case;
  arguments = std::move(rest);
  return options;
}

RecordFilter::RecordFilter(dbf::TDbfFile& table, const FilterOptions& options) {
  if (!options.present) return;
  FParser = std::make_unique<dbf::TDbfParser>(&table);
  FParser->SetRawStringFields(false);
  FParser->SetPartialMatch(true);
  FParser->SetCaseInsensitive(options.ignore_case);
  FParser->ParseExpression(platform::Utf8ToCodePage(platform::AnsiCodePage(), options.expression));
  if (FParser->ResultType() != dbf::etBoolean) {
    throw platform::Exception("the filter \"" + options.expression +
                              "\" is not a logical expression");
  }
}

RecordFilter::~RecordFilter() = default;

bool RecordFilter::Accepts(const char* record) {
  return FParser == nullptr || *FParser->ExtractFromBuffer(record) != 0;
}
