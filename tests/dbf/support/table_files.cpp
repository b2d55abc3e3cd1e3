/*
 * Drives the engine's table file directly to create, open and fill tables, and runs dbftool
 * through the shell. A memo value is split in two: its text goes to the memo file, and the record
 * image gets the block number that leads back to it. Storing that image as a record is left to the
 * caller.
 */
#include "dbf/support/table_files.h"

#include "common/readings_folder.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_memo.h"
#include "platform/file.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

namespace dbf_test {

std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TStorageMode mode) {
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(path);
  table->SetMode(mode);
  dbf::IndexesOf(*table);
  table->Open();
  return table;
}

bool DbftoolBuilt() {
  return std::filesystem::exists(TENSIMAR_DBFTOOL);
}

int RunDbftool(const std::string& arguments) {
  const int status =
      std::system((test_support::DbftoolCommand() + " " + arguments + " >/dev/null 2>&1").c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512
  // and is unpacked here. A program the shell cannot find gives 127, not -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CreateIndexedTable(const std::string& path, const std::vector<FieldSpec>& fields,
                        const std::vector<TagSpec>& tags, int memo_block_size) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::smExclusiveCreate);
  table.SetVersion(dbf::tvDBase4);
  dbf::IndexesOf(table);
  table.Open();
  dbf::TDbfFieldDefs defs;
  defs.SetTableVersion(dbf::tvDBase4);
  for (const FieldSpec& field : fields) {
    dbf::TDbfFieldDef& def = defs.Add();
    def.SetFieldName(field.name);
    def.SetSize(field.size);
    def.SetStoredNativeFieldType(field.type);
  }
  table.WriteNewStructure(defs, memo_block_size);
  // The tags come after the structure because their expressions name its fields.
  for (const TagSpec& tag : tags)
    dbf::IndexesOf(table).AttachIndex(tag.name, tag.expression, {}, false);
  table.Close();
}

void PutMemo(dbf::TDbfFile& table, std::string& image, int memo_field, const std::string& text) {
  platform::MemoryStream value;
  value.Write(text.data(), static_cast<int64_t>(text.size()));
  // WriteMemo replaces this 0 with the block it wrote to, which then goes into the image.
  int block = 0;
  table.MemoFile()->WriteMemo(block, 0, value);
  table.WriteFieldValue(memo_field, db::ftInteger, image.data(), &block);
}

std::string MemoValue(dbf::TDbfFile& table, const std::string& image, int memo_field) {
  int block = 0;
  if (!table.ReadFieldValue(memo_field, db::ftInteger, &block, image.data())) return "";
  platform::MemoryStream value;
  table.MemoFile()->ReadMemo(block, value);
  std::string text(static_cast<size_t>(value.Size()), '\0');
  // Read starts at the stream's current position, so go back to the start first.
  value.Seek(0);
  value.Read(text.data(), value.Size());
  return text;
}

}  // namespace dbf_test
