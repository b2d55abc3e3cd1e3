#include "dbf/index/dbf_indexes.h"

#include <algorithm>

#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_str.h"
#include "platform/exception.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {

namespace {

// The mode of an index file by the table's mode.
TStorageMode IndexFileMode(TStorageMode table_mode, bool create) {
  switch (table_mode) {
    case smMemoryCreate:
    case smMemoryOpen:
      // A memory table's index is created even when the table is opened, whatever create says.
      return smMemoryCreate;
    case smExclusiveCreate:
    case smExclusiveOpen:
      return create ? smExclusiveCreate : smExclusiveOpen;
    case smSharedCreate:
    case smSharedOpen:
      return create ? smSharedCreate : smSharedOpen;
    default:
      return smReadOnly;
  }
}

}  // namespace

TDbfIndexes::TDbfIndexes(TDbfFile& table) : FTable(table) {}

TIndexFile* TDbfIndexes::FindIndexFile(std::string_view name) const {
  // Names are compared without regard to case. Several names can lead to one file, since each tag
  // of the production file has its own entry.
  const std::string upper = platform::AnsiUpperCase(name);
  for (const TIndexName& entry : FIndexNames) {
    if (platform::AnsiUpperCase(entry.name) == upper) return entry.file;
  }
  return nullptr;
}

void TDbfIndexes::LoadIndexFiles() {
  for (const std::unique_ptr<TIndexFile>& index : FIndexFiles)
    index->LoadIndexFile();
}

// The production file goes with the table; NDX files stay (closed) until the
// table is freed, so that a later open finds them again.
bool TDbfIndexes::CloseIndexFiles() {
  bool written = true;
  for (const std::unique_ptr<TIndexFile>& index : FIndexFiles) {
    // Each file is unloaded even after an earlier one failed, and its write state is asked only
    // afterwards, so failures during unloading count too.
    index->UnloadIndexFile();
    written = written && !index->WriteFailed();
  }
  if (FMdxFile == nullptr) return written;
  std::erase_if(FIndexNames, [this](const TIndexName& entry) { return entry.file == FMdxFile; });
  std::erase_if(FIndexFiles, [this](const std::unique_ptr<TIndexFile>& index) {
    return index.get() == FMdxFile;
  });
  // Cleared last, because both predicates above compare with it.
  FMdxFile = nullptr;
  return written;
}

void TDbfIndexes::AcquireExclusive() {
  for (const std::unique_ptr<TIndexFile>& index : FIndexFiles)
    index->AcquireExclusive();
}

void TDbfIndexes::ReleaseExclusive() {
  for (const std::unique_ptr<TIndexFile>& index : FIndexFiles)
    index->ReleaseExclusive();
}

std::unique_ptr<TIndexFile> TDbfIndexes::NewIndexFile(const std::string& file_name, bool create,
                                                      bool auto_create) {
  auto index = std::make_unique<TIndexFile>(FTable);
  index->SetFileName(file_name);
  index->SetMode(IndexFileMode(FTable.Mode(), create));
  index->SetAutoCreate(auto_create);
  index->SetTableCodePage(FTable.UseCodePage());
  index->SetOnLocaleError(FTable.OnLocaleError());
  index->SetForRebuild(FTable.IndexesForRebuild());
  const bool existed = platform::Env::Default().FileExists(file_name);
  try {
    index->LoadIndexFile();
  } catch (...) {
    // A file made here that could not be set up (a full disk) is not left behind.
    if (!existed) index->RemoveFile();
    throw;
  }
  return index;
}

void TDbfIndexes::OpenProductionIndex(bool& header_changed) {
  FDamagedIndex.clear();
  const std::string name = FTable.CompanionFileName(".mdx");
  if (!platform::Env::Default().FileExists(name)) {
    bool delete_link = true;
    if (FTable.OnIndexMissing()) FTable.OnIndexMissing()(delete_link);
    if (delete_link) {
      FTable.SetHasProductionIndex(false);
      header_changed = true;
    } else {
      FTable.SetForceClose(true);
    }
    return;
  }
  std::unique_ptr<TIndexFile> index;
  try {
    index = NewIndexFile(name, false, false);
  } catch (const platform::EFOpenError&) {
    throw;  // sharing or rights: nothing is damaged
  } catch (const EDbfLockError&) {
    throw;  // another program holds it: nothing is damaged
  } catch (const platform::Exception& error) {
    if (!FDamagedIndexAllowed && !FTable.IndexesForRebuild()) throw;
    FDamagedIndex = error.what();
    return;
  }
  if (index->DropIndex()) return;
  FMdxFile = index.get();
  std::vector<std::string> tags;
  index->ListTags(tags);
  for (const std::string& tag : tags)
    FIndexNames.push_back({tag, FMdxFile});
  FIndexFiles.push_back(std::move(index));
}

void TDbfIndexes::AttachIndex(std::string_view name, std::string_view expression,
                              db::TIndexOptions options, bool create, bool date_tag) {
  TIndexFile* file = FindIndexFile(name);
  // A tag of a damaged production index left closed stays out of use.
  if (file == nullptr && !FDamagedIndex.empty() && !HasFileExtension(name)) return;
  if (file != nullptr && file == FMdxFile && create) {
    FMdxFile->RemoveTag(name);
    file = nullptr;
  }
  bool added_file = false;
  bool added_name = false;
  bool needs_creation = create;
  if (file == nullptr && !name.empty()) {
    std::string file_name;
    bool production = false;
    if (HasFileExtension(name)) {
      file_name = std::string(name);
    } else if (FMdxFile != nullptr) {
      file = FMdxFile;
    } else {
      file_name = FTable.CompanionFileName(".mdx");
      production = true;
    }
    if (!file_name.empty()) {
      std::unique_ptr<TIndexFile> index =
          NewIndexFile(file_name, create, create || !expression.empty());
      if (index->DropIndex()) return;
      const bool is_new = index->IsNewFile();
      if (is_new && expression.empty()) return;
      needs_creation = is_new;
      file = index.get();
      FIndexFiles.push_back(std::move(index));
      added_file = true;
      if (production) FMdxFile = file;
    }
    if (file != nullptr) {
      FIndexNames.push_back({std::string(name), file});
      added_name = true;
    }
  }
  if (file == nullptr) return;
  if (file == FMdxFile && file->TagIndexOf(name) < 0) needs_creation = true;
  if (!needs_creation) {
    // A production file made whole by a process stopped before it named it.
    if (added_file && file == FMdxFile && FTable.Mode() != smReadOnly) NameProductionIndex();
    return;
  }
  if (FTable.SharedAccess()) FTable.AcquireExclusive();
  try {
    CreateIndexTag(*file, name, expression, options, date_tag);
  } catch (...) {
    // Whatever stopped it (a key violation, a division by zero in the expression),
    // a half-made tag would fail every later change of the table.
    if (FTable.SavedMode() != smNone) FTable.ReleaseExclusive();
    ForgetIndexFile(file, added_file, added_name);
    throw;
  }
  if (FTable.SavedMode() != smNone) FTable.ReleaseExclusive();
}

TIndexFile& TDbfIndexes::AttachIndexFile(const std::string& path, bool create) {
  std::unique_ptr<TIndexFile> index = NewIndexFile(path, create, create);
  TIndexFile& file = *index;
  FIndexFiles.push_back(std::move(index));
  FIndexNames.push_back({path, &file});
  return file;
}

void TDbfIndexes::CreateIndexTag(TIndexFile& file, std::string_view name,
                                 std::string_view expression, db::TIndexOptions options,
                                 bool date_tag) {
  file.BeginNewTag(platform::AnsiUpperCase(expression), name, options, date_tag);
  FillIndexTag(file, name);
  file.CommitNewTag();
  // Byte 28 names the production file; an NDX file is not one.
  if (&file == FMdxFile) NameProductionIndex();
}

// Header byte 28, set once the production file holds its tags whole.
void TDbfIndexes::NameProductionIndex() {
  FTable.SetHasProductionIndex(true);
  FTable.WriteHeader();
}

// Takes out what AttachIndex added for a file whose tag could not be made.
void TDbfIndexes::ForgetIndexFile(TIndexFile* file, bool added_file, bool added_name) {
  if (added_name)
    std::erase_if(FIndexNames, [file](const TIndexName& entry) { return entry.file == file; });
  if (!added_file) return;
  file->UnloadIndexFile();
  file->RemoveFile();
  if (FMdxFile == file) FMdxFile = nullptr;
  // This frees the file object, so it comes after every other use of the pointer.
  std::erase_if(FIndexFiles,
                [file](const std::unique_ptr<TIndexFile>& index) { return index.get() == file; });
}

void TDbfIndexes::FillIndexTag(TIndexFile& file, std::string_view tag_name) {
  // The caller's selected tag and update scope are noted here and put back on both the normal and
  // the failing path.
  const std::string remembered = file.TagName();
  const bool single = file.SingleTagUpdate();
  // An empty name rebuilds all tags of the file; a given name resets that tag and limits the key
  // updates to it.
  if (tag_name.empty()) {
    file.SelectTagByName(tag_name);
    file.ClearAll();
    file.SetUpdateScope(false);
  } else {
    file.SelectTagByName(tag_name);
    file.ResetTag();
    file.SetUpdateScope(true);
  }
  try {
    // The table's PrevBuffer serves as the read buffer, so its former contents are lost. Every
    // record from 1 to the count is passed on, with no look at a deletion mark here.
    char* record = FTable.PrevBuffer();
    const int count = FTable.RecordCount();
    for (int rec_no = 1; rec_no <= count; ++rec_no) {
      if (FTable.ReadRecord(rec_no, record) != FTable.RecordSize()) FTable.RaiseReadFailed();
      file.AddRecordKeys(rec_no, record);
    }
    // Pages may still wait in memory, so only after the flush does WriteFailed tell whether the
    // whole tag reached the file.
    file.Flush();
    // A disk that filled up left pages out of the file: the tag would be damaged.
    if (file.WriteFailed()) throw EDbfWriteError(MsgWriteFailed);
  } catch (...) {
    const std::string filled = file.TagName();
    file.Flush();
    file.SetUpdateScope(single);
    // A new tag goes again; a rebuild keeps every tag's definition, so that it can
    // be tried again.
    if (!tag_name.empty()) file.RemoveTag(filled);
    if (file.IsOpen()) file.SelectTagByName(remembered);
    throw;
  }
  file.SetUpdateScope(single);
  file.SelectTagByName(remembered);
}

TDbfIndexes& IndexesOf(TDbfFile& table) {
  // The first call creates the object and hands it to the table, which owns it from then on. The
  // cast guards against a table that was given another kind of index keeper.
  if (table.Indexes() == nullptr) table.SetIndexes(std::make_unique<TDbfIndexes>(table));
  auto* indexes = dynamic_cast<TDbfIndexes*>(table.Indexes());
  if (indexes == nullptr) throw platform::Exception("The table keeps its index files otherwise.");
  return *indexes;
}

}  // namespace dbf
