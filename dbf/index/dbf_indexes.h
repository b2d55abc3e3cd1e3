// TDbfIndexes: the open index files of one table, which the table file keeps in
// step with its records through the storage layer's TIndexUpkeep. It decides which
// index files exist (the production MDX file named after the table, NDX files named
// by index definitions), opens them, and attaches and fills their tags.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/index_options.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_upkeep.h"

namespace dbf {

// An index name (a tag name or an index file name, as given to AttachIndex) and the
// open index file that holds it.
struct TIndexName {
  std::string name;
  TIndexFile* file;
};

class TDbfIndexes final : public TIndexUpkeep {
 public:
  explicit TDbfIndexes(TDbfFile& table);
  TDbfIndexes(const TDbfIndexes&) = delete;
  TDbfIndexes& operator=(const TDbfIndexes&) = delete;

  // Makes the index name usable: name is an NDX (or MDX) file name with its
  // extension, or without one a tag of the production MDX file, which is created
  // beside the table when there is none. A missing file or tag is created from the
  // expression (upper-cased) and filled with every record, under exclusive access
  // taken for the while; create true makes it afresh even when it exists. A bare
  // date expression is refused unless date_tag asks for a date tag. An EDbfError
  // while the tag is made removes it again, and a file this call opened is deleted.
  void AttachIndex(std::string_view name, std::string_view expression, db::TIndexOptions options,
                   bool create, bool date_tag = false);
  // Opens the index file path (an MDX file by its extension, else an NDX file) for
  // the table beside the others, creating it when create; its tags are kept up like
  // the others'. For building an index file apart before it replaces another.
  TIndexFile& AttachIndexFile(const std::string& path, bool create);
  // Empties the named tag (every tag of the file when tag_name is empty) and inserts
  // the keys of records 1 to RecordCount; an EDbfError removes the tag and passes on.
  void FillIndexTag(TIndexFile& file, std::string_view tag_name);

  // The index file that holds an index name (any case), or nullptr.
  TIndexFile* FindIndexFile(std::string_view name) const;
  // The production index file, also held in IndexFiles; nullptr when none is open.
  TIndexFile* MdxFile() const { return FMdxFile; }
  // The index files of the table, owned, in the order their keys are kept.
  std::vector<std::unique_ptr<TIndexFile>>& IndexFiles() { return FIndexFiles; }
  const std::vector<std::unique_ptr<TIndexFile>>& IndexFiles() const { return FIndexFiles; }
  std::vector<TIndexName>& IndexNames() { return FIndexNames; }
  const std::vector<TIndexName>& IndexNames() const { return FIndexNames; }

  // Set before the table opens: a production index that is damaged (or whose
  // definitions no longer parse) is left closed instead of failing the open, and
  // DamagedIndex tells why. Only for opens that change no record: the keys of a
  // closed index are not kept. Opens for a rebuild do so too.
  void SetDamagedIndexAllowed(bool allowed) { FDamagedIndexAllowed = allowed; }
  // The message of the damaged production index left closed; empty when none.
  const std::string& DamagedIndex() const { return FDamagedIndex; }

  // TIndexUpkeep
  void OpenProductionIndex(bool& header_changed) override;
  void LoadIndexFiles() override;
  [[nodiscard]] bool CloseIndexFiles() override;
  size_t Count() const override { return FIndexFiles.size(); }
  TKeyUpkeep& Keys(size_t index) override { return *FIndexFiles[index]; }
  void AcquireExclusive() override;
  void ReleaseExclusive() override;

 private:
  std::unique_ptr<TIndexFile> NewIndexFile(const std::string& file_name, bool create,
                                           bool auto_create);
  void CreateIndexTag(TIndexFile& file, std::string_view name, std::string_view expression,
                      db::TIndexOptions options, bool date_tag);
  void ForgetIndexFile(TIndexFile* file, bool added_file, bool added_name);
  void NameProductionIndex();

  TDbfFile& FTable;
  TIndexFile* FMdxFile = nullptr;
  std::vector<TIndexName> FIndexNames;
  std::vector<std::unique_ptr<TIndexFile>> FIndexFiles;
  bool FDamagedIndexAllowed = false;
  std::string FDamagedIndex;
};

// The index files of the table, made and given to it on first use: call it before
// the table opens, so that its production index file opens with it.
TDbfIndexes& IndexesOf(TDbfFile& table);

}  // namespace dbf
