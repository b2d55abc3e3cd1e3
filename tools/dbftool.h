// The commands of dbftool, one function each. A command gets the arguments that
// follow its name and writes its result to out; it raises EUsageError for arguments
// it cannot take and lets the engine's exceptions through, which the dispatcher in
// dbftool.cpp turns into a message on stderr and the exit status.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_dbffile.h"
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

// Opens a table read-only for inspection. Raises the engine's error for a file that is
// not a table, and an exception of its own when the engine abandons the open (a header
// or record size of 0).
std::unique_ptr<dbf::TDbfFile> OpenTableForReading(const std::string& path);

// A text in the table's code page as UTF-8.
std::string TableTextToUtf8(const dbf::TDbfFile& table, std::string_view text);
