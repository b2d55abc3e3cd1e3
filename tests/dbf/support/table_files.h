// Table files made and opened through the engine's table file, for the tests that work
// below the table component: a dBase IV table with its fields and the tags of its
// production index, and memo values written and read as an import does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbf/storage/dbf_dbffile.h"

namespace dbf_test {

struct FieldSpec {
  const char* name;
  char type;  // the DBF type letter
  int size;
};

struct TagSpec {
  const char* name;
  const char* expression;
};

std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TStorageMode mode);

// Whether dbftool is built beside the tests, and its exit status for arguments (its
// output thrown away); -1 when it did not exit.
bool DbftoolBuilt();
int RunDbftool(const std::string& arguments);

// Creates the table with its fields, a memo file of memo_block_size-byte blocks when
// not 0, and the tags in its production index; leaves it closed.
void CreateIndexedTable(const std::string& path, const std::vector<FieldSpec>& fields,
                        const std::vector<TagSpec>& tags, int memo_block_size = 0);

// Writes text as a new memo value of the memo field (its position) of a record
// image; the value reaches the memo file at once.
void PutMemo(dbf::TDbfFile& table, std::string& image, int memo_field, const std::string& text);
// The memo value the memo field of a record image names; "" for none.
std::string MemoValue(dbf::TDbfFile& table, const std::string& image, int memo_field);

}  // namespace dbf_test
