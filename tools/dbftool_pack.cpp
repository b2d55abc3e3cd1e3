// dbftool pack: a table without its deleted records, its memo file compacted and
// every tag of its production index rebuilt.
//
// The old files are only ever read. The new ones are written under their own names
// in a work folder beside the table (.TABLE.pack), with the header and descriptors
// copied byte for byte and only the record count and date changed; the production
// index is a copy of the old one, filled again by the engine. The replacing keeps
// these invariants:
//  1. A replaced file is never paired with the other's old partner: the new files
//     are all written and synced before the READY mark commits them
//     (platform/replace.h), and from the mark on, every open of the table (any
//     command, the component) ends the renames before it reads or writes a file.
//  2. Nothing written to the table is thrown away: before the mark pack holds the
//     table for writing with exclusive sharing, so no other program writes it
//     meanwhile, and after the mark no write reaches the old files, since every
//     open first puts the new ones in place.
//  3. A pack that fails or is killed before the mark leaves the old table whole;
//     the next pack removes its work folder, which opens ignore.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_str.h"
#include "platform/file.h"
#include "platform/replace.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"
#include "tools/dbftool_progress.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void RaiseFileError(const fs::path& path, const char* what) {
  throw platform::Exception(AnsiArgument(path.string()) + ": " + what + " (" +
                            std::strerror(errno) + ")");
}

// A new file written from the start; it must not exist yet.
class NewFile {
 public:
  explicit NewFile(fs::path path) : FPath(std::move(path)) {
    FFd = open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FFd < 0) RaiseFileError(FPath, "cannot be created");
  }
  ~NewFile() {
    if (FFd >= 0) close(FFd);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t written = write(FFd, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) RaiseFileError(FPath, "cannot be written");
      bytes += written;
      size -= static_cast<size_t>(written);
    }
  }
  void Finish() {
    const bool synced = fsync(FFd) == 0;
    const bool closed = close(FFd) == 0;
    FFd = -1;
    if (!synced || !closed) RaiseFileError(FPath, "cannot be written");
  }

 private:
  fs::path FPath;
  int FFd = -1;
};

// The table's header and descriptors as stored, with the new record count and
// today's date.
std::string PackedHeader(const dbf::TDbfFile& table, int records) {
  std::ifstream in(table.FileName(), std::ios::binary);
  std::string header(table.HeaderSize(), '\0');
  if (!in.read(header.data(), static_cast<std::streamsize>(header.size())))
    RaiseFileError(table.FileName(), "cannot be read");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header[1] = static_cast<char>(local.tm_year % 256);
  header[2] = static_cast<char>(local.tm_mon + 1);
  header[3] = static_cast<char>(local.tm_mday);
  dbf::PutInt32LE(header.data() + 4, static_cast<uint32_t>(records));
  return header;
}

// The memo file of the packed table: the same kind and block length, empty.
std::unique_ptr<dbf::TMemoFile> CreateMemoFile(dbf::TDbfFile& table, const fs::path& path) {
  dbf::TMemoFile& old = *table.MemoFile();
  std::unique_ptr<dbf::TMemoFile> memo;
  if (dynamic_cast<dbf::TFoxProMemoFile*>(&old) != nullptr) {
    memo = std::make_unique<dbf::TFoxProMemoFile>(nullptr);
  } else {
    memo = std::make_unique<dbf::TDbaseMemoFile>(nullptr);
  }
  memo->SetFileName(path.string());
  memo->SetMode(dbf::smExclusiveCreate);
  memo->SetAutoCreate(true);
  memo->SetTableVersion(table.Version());
  memo->SetRequestedBlockLength(old.GetBlockLength());
  memo->OpenMemo();
  return memo;
}

// Moves the memo values of a record into the new memo file and points its fields
// at their new blocks.
void MoveMemos(dbf::TDbfFile& table, dbf::TMemoFile& memo, char* record) {
  const dbf::TDbfFieldDefs& fields = table.FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const dbf::TDbfFieldDef& field = fields.Items(i);
    int32_t block = 0;
    if (!field.IsMemoType() || !table.ReadFieldValue(field, db::ftInteger, &block, record)) {
      continue;
    }
    platform::MemoryStream value;
    table.MemoFile()->ReadMemo(block, value);
    int32_t new_block = 0;
    memo.WriteMemo(new_block, 0, value);
    if (memo.WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
    table.WriteFieldValue(i, db::ftInteger, record, new_block != 0 ? &new_block : nullptr);
  }
}

// A stop before the commit point: the work folder goes, the table stays as it was.
constexpr char kPackStopped[] = "pack stopped: the table is left as it was";

struct PackCounts {
  int kept = 0;
  int removed = 0;
};

// Writes the table without its deleted records, and its memo file, into folder.
PackCounts WritePackedTable(dbf::TDbfFile& table, const fs::path& folder, bool with_memo) {
  std::vector<int> kept;
  std::vector<char> record(table.RecordSize());
  const int count = table.RecordCount();
  {
    ProgressLine progress("pack", "records read", count);
    for (int n = 1; n <= count; ++n) {
      progress.Update(n);
      StopIfAsked(kPackStopped);
      if (table.ReadRecord(n, record.data()) != table.RecordSize())
        throw platform::Exception(platform::Format("record %d cannot be read", n));
      if (record[0] != '*') kept.push_back(n);
    }
  }
  std::unique_ptr<dbf::TMemoFile> memo;
  if (with_memo) {
    memo = CreateMemoFile(table, folder / fs::path(table.MemoFile()->FileName()).filename());
  }
  NewFile out(folder / fs::path(table.FileName()).filename());
  const std::string header = PackedHeader(table, static_cast<int>(kept.size()));
  out.Write(header.data(), header.size());
  ProgressLine progress("pack", "records written", static_cast<long long>(kept.size()));
  long long written = 0;
  for (const int n : kept) {
    StopIfAsked(kPackStopped);
    table.ReadRecord(n, record.data());
    if (memo) MoveMemos(table, *memo, record.data());
    out.Write(record.data(), record.size());
    progress.Update(++written);
  }
  out.Write("\x1A", 1);
  out.Finish();
  if (memo) {
    memo->CloseMemo();
    if (memo->WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
    platform::SyncPath(memo->FileName());
  }
  return {static_cast<int>(kept.size()), count - static_cast<int>(kept.size())};
}

// Fills every tag of the copied production index from the packed records; one line
// per tag. Its trees are made anew, in the table's language.
std::string RebuildIndex(const fs::path& table_path) {
  auto table = OpenTable(table_path.string(), dbf::smExclusiveOpen, {}, true);
  dbf::TIndexFile* index = dbf::IndexesOf(*table).MdxFile();
  if (index == nullptr) throw platform::Exception("the copied production index did not open");
  dbf::IndexesOf(*table).FillIndexTag(*index, "");
  std::string report;
  for (int slot = 0; slot < index->TagCount(); ++slot) {
    index->SelectTag(slot);
    report += "tag " + TableTextToUtf8(*table, index->TagName()) + " rebuilt\n";
  }
  index->Flush();
  const bool failed = index->WriteFailed();
  table->Close();
  if (failed || table->WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
  return report;
}

// What an earlier pack left: ends its renames when it was committed, else removes
// it. Called with the table held, so no pack is writing the folder.
void SettleEarlierPack(const fs::path& work, const fs::path& table_path, std::ostream& out) {
  if (dbf::SettleInterruptedPack(table_path.string(), CommandLockTimeout())) {
    out << "ended the replacing of an interrupted pack\n";
    return;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// Held while the table is packed: the table open for writing, others may only read.
std::unique_ptr<platform::FileStream> HoldExclusively(const std::string& path) {
  if (!fs::exists(path)) return nullptr;  // the engine's open says what is wrong
  try {
    return platform::Env::Default().OpenFile(path, platform::FileAccess::kExclusive);
  } catch (const platform::EFOpenError& error) {
    if (!error.SharingViolation()) throw;
    throw platform::Exception("pack needs the table to itself, but another program has " +
                              AnsiArgument(path) + " open; nothing was changed");
  }
}

}  // namespace

void PackCommand(const CommandArguments& arguments, std::ostream& out) {
  if (arguments.size() != 1 || arguments[0].starts_with("--"))
    throw EUsageError("pack takes one table");
  const fs::path table_path(arguments[0]);
  const fs::path folder = table_path.has_parent_path() ? table_path.parent_path() : fs::path(".");
  const fs::path table_name = table_path.filename();
  const fs::path work = dbf::PackWorkFolder(table_path.string());

  CatchStopSignals();
  std::unique_ptr<platform::FileStream> hold = HoldExclusively(table_path.string());
  SettleEarlierPack(work, table_path, out);
  hold.reset();  // the table may have been replaced: hold the one that is there now
  hold = HoldExclusively(table_path.string());
  auto table = OpenTable(table_path.string(), dbf::smReadOnly);
  const bool with_memo = table->MemoFile() != nullptr && fs::exists(table->MemoFile()->FileName());
  const dbf::TIndexFile* index = dbf::IndexesOf(*table).MdxFile();
  std::error_code error;
  if (!fs::create_directory(work, error)) {
    throw platform::Exception(AnsiArgument(work.string()) + ": cannot be created (" +
                              (error ? error.message() : "it exists") + ")");
  }
  PackCounts counts;
  std::string tags;
  try {
    counts = WritePackedTable(*table, work, with_memo);
    if (index != nullptr) {
      platform::CopyFile(index->FileName(),
                         (work / fs::path(index->FileName()).filename()).string());
      tags = RebuildIndex(work / table_name);
      platform::SyncPath((work / fs::path(index->FileName()).filename()).string());
    }
    platform::SyncPath((work / table_name).string());
    // The last point a stop is taken: past the mark the renames finish.
    StopIfAsked(kPackStopped);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    throw;
  }
  table->Close();
  platform::CommitReplacement(work.string(), folder.string(), table_name.string(),
                              CommandLockTimeout());
  out << counts.kept << (counts.kept == 1 ? " record" : " records") << " kept, " << counts.removed
      << (counts.removed == 1 ? " deleted record" : " deleted records") << " removed\n"
      << tags;
}
