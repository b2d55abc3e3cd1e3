// dump --format sql: one script that creates a table in PostgreSQL or SQLite and
// loads the records dump gives, in one transaction, in UTF-8, then makes an index for
// each tag of the production index whose key is a list of columns. Values are the
// ones dump --format json gives (dbftool_values.cpp); the names of the table, its
// columns and its indexes are always quoted, and no value is ever part of the SQL
// text unquoted.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/dbftool.h"

enum class SqlDialect { kPostgreSql, kSqlite };

struct SqlOptions {
  SqlDialect dialect = SqlDialect::kPostgreSql;
  // The name of the SQL table (UTF-8); empty for the table file's name without its
  // folder and extension, in lower case.
  std::string table;
};

// Removes --dialect NAME and --table NAME from arguments. EUsageError for a missing
// or unknown dialect, a missing name, and for either option without sql.
SqlOptions TakeSqlOptions(CommandArguments& arguments, bool sql);

// Writes the script to out as records are given to it: the table's definition first,
// the records as they come, and the indexes and the end of the transaction in
// Finish. A script that is not finished (an error while reading records) has no
// COMMIT, so that loading it leaves nothing behind.
class SqlScript {
 public:
  // path: the table file as named on the command line. with_deleted adds a first
  // column _deleted.
  SqlScript(dbf::TDbfFile& table, const std::string& path, const SqlOptions& options,
            bool with_deleted, std::ostream& out);
  ~SqlScript();
  SqlScript(const SqlScript&) = delete;
  SqlScript& operator=(const SqlScript&) = delete;

  // record: a record image of the table.
  void Add(const char* record);
  void Finish();

  struct Column;

 private:
  void WriteDefinition(const std::string& path);
  void AppendCopyRow(const char* record);
  void AppendInsertRow(const char* record);
  void EndInsert();
  void WriteIndexes();
  void Flush();

  dbf::TDbfFile& FTable;
  ValueTextWriter FValues;
  SqlOptions FOptions;
  bool FWithDeleted;
  std::ostream& FOut;
  std::string FTableName;
  std::string FQuotedTable;
  std::string FColumnList;  // quoted names, comma separated
  std::vector<Column> FColumns;
  std::string FText;  // what goes out next
  int FRowsInInsert = 0;
};
