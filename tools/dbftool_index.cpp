// dbftool's index commands: index adds a tag to a table's production MDX file (or
// makes an NDX file) and fills it, reindex rebuilds every tag, check reads every tag
// page by page and holds it against the records, init-readings creates the
// program's readings table with its production index, and dump's --index option
// gives the records in the order of a tag or an NDX file, within a key range with
// --from and --to.
//
// index and reindex never change an index file in place. The file is copied (or
// made) in a work folder beside it (.NAME.index), changed and filled there, synced,
// and renamed over the one in use, so that these invariants hold:
//  1. A tree is rebuilt where a reader cannot meet it half made: until the rename a
//     reader finds the old file whole, afterwards the new one whole. A command
//     killed at any point leaves the table as it was, and a work folder that the
//     next index or reindex removes.
//  2. A new tag appears in the tag table only once complete: the tag is added to
//     the copy, and the copy replaces the file only once the tag is filled.
//  3. The table names its production index (header byte 28) only once the file is
//     in place: a kill between the two leaves a table that opens without the
//     index, and the next index --tag finds the file as it left it.
//  4. The commands run with the table open exclusively, so no other program
//     changes the records or the index files meanwhile, and no two of them share
//     the work folder.
// reindex rebuilds every tag whose definition it can still read from the pages of
// the file, and takes out of the file, and names, those it cannot.
//
// check trusts nothing it reads: page numbers are checked against the file before a
// page is read, a page met twice is not followed again and the depth is bounded, so
// a damaged file gives a list of problems and never a crash or an endless walk.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/index/dbf_idxcur.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/storage/dbf_str.h"
#include "platform/codepage.h"
#include "platform/replace.h"
#include "platform/sysutils.h"
#include "tools/dbftool.h"
#include "tools/dbftool_progress.h"

namespace {

// --- arguments

// What is left must be the table alone.
std::string OnlyTable(const CommandArguments& rest, const std::string& command) {
  if (rest.empty()) throw EUsageError(command + " needs a table");
  for (const std::string& argument : rest) {
    if (argument.starts_with("--"))
      throw EUsageError(command + " does not take the option " + AnsiArgument(argument));
  }
  if (rest.size() > 1) throw EUsageError(command + " takes one table");
  return rest.front();
}

std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// An NDX file is named with an extension; the engine takes a name without one for a
// tag and one ending in .mdx for an MDX file.
std::string NdxFileArgument(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension.empty() || extension == ".mdx")
    throw EUsageError("--ndx needs a file name with an extension other than .mdx");
  return path;
}

// --- tables and their index files

std::unique_ptr<dbf::TDbfFile> OpenTableExclusively(const std::string& path) {
  return OpenTable(path, dbf::smExclusiveOpen);
}

// Opens the NDX files named on the command line beside the table's production index.
void AttachNdxFiles(dbf::TDbfFile& table, const std::vector<std::string>& files) {
  for (const std::string& file : files)
    dbf::IndexesOf(table).AttachIndex(NdxFileArgument(file), "", {}, false);
}

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// "tag DATE of Tensimar.mdx" or "classId.ndx", in UTF-8.
std::string TagLabel(const dbf::TDbfFile& table, const dbf::TIndexFile& index) {
  const std::string file_name = FileNameOf(index.FileName());
  if (!index.IsMdx()) return file_name;
  return "tag " + TableTextToUtf8(table, index.TagName()) + " of " + file_name;
}

// The slots of every tag of the index file, to be selected one after the other.
std::vector<int> TagSlots(const dbf::TIndexFile& index) {
  std::vector<int> slots;
  const int count = index.IsMdx() ? index.TagCount() : 1;
  for (int slot = 0; slot < count; ++slot)
    slots.push_back(slot);
  return slots;
}

int CountEntries(dbf::TIndexFile& index) {
  dbf::TIndexCursor cursor(&index);
  int count = 0;
  cursor.MoveBeforeFirst();
  while (cursor.MoveNext())
    ++count;
  return count;
}

// --- index files built apart

// The work folder of an index file, beside it (.NAME.index, so that the rename stays
// on one file system), made anew (what a killed command left goes first: the table
// is held exclusively, so no other command uses it) and removed with the object.
class IndexWorkFolder {
 public:
  explicit IndexWorkFolder(const std::string& target) {
    const std::filesystem::path file(target);
    FPath = file.parent_path() / ("." + file.filename().string() + ".index");
    std::error_code error;
    std::filesystem::remove_all(FPath, error);
    if (!std::filesystem::create_directory(FPath, error)) {
      throw platform::Exception(AnsiArgument(FPath.string()) + ": cannot be created (" +
                                (error ? error.message() : "it exists") + ")");
    }
  }
  ~IndexWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  IndexWorkFolder(const IndexWorkFolder&) = delete;
  IndexWorkFolder& operator=(const IndexWorkFolder&) = delete;

  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// An index file being built in its work folder to replace target. The copy keeps the
// target's name: an MDX file stores its base name.
struct IndexCopy {
  std::unique_ptr<IndexWorkFolder> work;
  dbf::TIndexFile* file;
  std::string target;
};

// Opens a copy of target (a new file when target does not exist) for the table.
IndexCopy CopyIndexFile(dbf::TDbfFile& table, const std::string& target) {
  auto work = std::make_unique<IndexWorkFolder>(target);
  const std::string copy = work->File(FileNameOf(target));
  const bool exists = std::filesystem::exists(target);
  if (exists) platform::CopyFile(target, copy);
  dbf::TIndexFile& file = dbf::IndexesOf(table).AttachIndexFile(copy, !exists);
  return {std::move(work), &file, target};
}

// Closes the copy, makes it durable and renames it over its target.
void ReplaceWithCopy(const IndexCopy& copy) {
  copy.file->UnloadIndexFile();
  if (copy.file->WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
  platform::SyncPath(copy.file->FileName());
  platform::ReplaceFile(copy.file->FileName(), copy.target);
}

// --- check: the pages of one tag

struct LeafEntry {
  uint32_t rec_no;
  std::string key;
};

// Problems found in one tag; only the first few are spelled out.
class ProblemList {
 public:
  static constexpr size_t kShown = 20;

  void Add(std::string problem) {
    ++FCount;
    if (FShown.size() < kShown) FShown.push_back(std::move(problem));
  }
  size_t Count() const { return FCount; }
  void Print(std::ostream& out) const {
    for (const std::string& problem : FShown)
      out << "  - " << problem << '\n';
    if (FCount > FShown.size()) out << "  - ... and " << FCount - FShown.size() << " more\n";
  }

 private:
  std::vector<std::string> FShown;
  size_t FCount = 0;
};

// The pages of one index file met so far, each with what it belongs to ("tag DATE of
// t.mdx", "the header of tag DATE of t.mdx"): a page belongs to one tag only.
using PageOwners = std::map<uint32_t, std::string>;

// The tree of the current tag as the file holds it, read page by page: every page
// inside the file and met once in all the file's tags, entry counts within the
// page's room, every leaf at one depth, each inner key equal to the highest key
// below it, the keys in the tag's order (strictly for unique and distinct tags).
class TagPageWalk {
 public:
  // No real tree is deeper: a level is added only when a full root splits.
  static constexpr int kMaxDepth = 64;

  TagPageWalk(dbf::TIndexFile& index, std::string label, PageOwners& owners, ProblemList& problems)
      : FIndex(index),
        FLabel(std::move(label)),
        FOwners(owners),
        FProblems(problems),
        FMdx(index.IsMdx()),
        FPageSize(static_cast<size_t>(index.RecordSize())) {}

  void Run() {
    std::string highest;
    Visit(dbf::GetInt32LE(FIndex.TagHeader()), 1, highest);
  }

  const std::vector<LeafEntry>& Entries() const { return FEntries; }
  int Levels() const { return FLeafDepth; }
  size_t Pages() const { return FPages; }

 private:
  // Where slot i begins in a page, and its parts.
  size_t EntryOffset(int slot) const {
    return static_cast<size_t>((FMdx ? 8 : 4) + slot * FIndex.EntryLength());
  }
  static uint32_t Word(const std::vector<uint8_t>& page, size_t offset) {
    return dbf::GetInt32LE(page.data() + offset);
  }
  uint32_t ChildAt(const std::vector<uint8_t>& page, int slot) const {
    return Word(page, EntryOffset(slot));
  }
  uint32_t RecNoAt(const std::vector<uint8_t>& page, int slot) const {
    return Word(page, EntryOffset(slot) + (FMdx ? 0 : 4));
  }
  std::string KeyAt(const std::vector<uint8_t>& page, int slot) const {
    const uint8_t* key = page.data() + EntryOffset(slot) + (FMdx ? 4 : 8);
    return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(FIndex.KeyLength()));
  }
  bool IsInner(const std::vector<uint8_t>& page, uint32_t count) const {
    if (!FMdx) return ChildAt(page, 0) != 0;
    return count < static_cast<uint32_t>(FIndex.MaxEntries()) &&
           ChildAt(page, static_cast<int>(count)) != 0;
  }

  // Reads page n into a page buffer of its own; false (a problem noted) when it cannot
  // be read or was met before.
  bool ReadPage(uint32_t number, std::vector<uint8_t>& page) {
    const uint32_t first = static_cast<uint32_t>(FIndex.HeaderSize() / 512);
    if (number < first) {
      FProblems.Add(platform::Format("page %u lies inside the file header", number));
      return false;
    }
    const auto [owner, first_met] = FOwners.emplace(number, FLabel);
    if (!first_met) {
      FProblems.Add(
          owner->second == FLabel
              ? platform::Format("page %u is reached more than once", number)
              : platform::Format("page %u belongs to %s as well", number, owner->second.c_str()));
      return false;
    }
    ++FPages;
    page.assign(FPageSize, 0);
    if (number > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        FIndex.ReadRecord(static_cast<int>(number), page.data()) != FIndex.RecordSize()) {
      FProblems.Add(platform::Format("page %u lies beyond the end of the file", number));
      return false;
    }
    return true;
  }

  // Walks the subtree of page n; highest receives its highest key (empty when it
  // holds none).
  void Visit(uint32_t number, int depth, std::string& highest) {
    highest.clear();
    if (depth > kMaxDepth) {
      FProblems.Add(platform::Format("the tree goes deeper than %d levels", kMaxDepth));
      return;
    }
    std::vector<uint8_t> page;
    if (!ReadPage(number, page)) return;
    const uint32_t count = Word(page, 0);
    if (IsInner(page, count))
      VisitInner(number, page, count, depth, highest);
    else
      VisitLeaf(number, page, count, depth, highest);
  }

  void VisitInner(uint32_t number, const std::vector<uint8_t>& page, uint32_t count, int depth,
                  std::string& highest) {
    if (count > static_cast<uint32_t>(FIndex.MaxEntries() - 1)) {
      FProblems.Add(
          platform::Format("inner page %u holds %u keys, more than the %d it has room for", number,
                           count, FIndex.MaxEntries() - 1));
      return;
    }
    std::string below;
    for (int slot = 0; slot <= static_cast<int>(count); ++slot) {
      Visit(ChildAt(page, slot), depth + 1, below);
      if (below.empty()) continue;
      if (slot < static_cast<int>(count) && !SameKey(KeyAt(page, slot), below)) {
        FProblems.Add(platform::Format(
            "inner page %u: the key of slot %d is not the highest key below it", number, slot));
      }
      highest = below;
    }
  }

  void VisitLeaf(uint32_t number, const std::vector<uint8_t>& page, uint32_t count, int depth,
                 std::string& highest) {
    if (FLeafDepth == 0) FLeafDepth = depth;
    if (depth != FLeafDepth) {
      FProblems.Add(platform::Format("leaf page %u lies at level %d, other leaves at level %d",
                                     number, depth, FLeafDepth));
    }
    if (count > static_cast<uint32_t>(FIndex.MaxEntries())) {
      FProblems.Add(
          platform::Format("leaf page %u holds %u entries, more than the %d it has room for",
                           number, count, FIndex.MaxEntries()));
      return;
    }
    for (int slot = 0; slot < static_cast<int>(count); ++slot) {
      LeafEntry entry{RecNoAt(page, slot), KeyAt(page, slot)};
      CheckOrder(entry);
      FEntries.push_back(std::move(entry));
    }
    if (count > 0) highest = FEntries.back().key;
  }

  void CheckOrder(const LeafEntry& entry) {
    if (FEntries.empty()) return;
    const int order = Compare(FEntries.back().key, entry.key);
    if (order > 0 || (order == 0 && FIndex.Uniqueness() != 0)) {
      FProblems.Add(platform::Format("the key of record %u %s the key of record %u before it",
                                     entry.rec_no, order > 0 ? "sorts before" : "repeats",
                                     FEntries.back().rec_no));
    }
  }

  int Compare(const std::string& first, const std::string& second) {
    return FIndex.CompareTwoKeys(reinterpret_cast<const uint8_t*>(first.data()),
                                 reinterpret_cast<const uint8_t*>(second.data()));
  }
  bool SameKey(const std::string& first, const std::string& second) {
    return Compare(first, second) == 0;
  }

  dbf::TIndexFile& FIndex;
  std::string FLabel;
  PageOwners& FOwners;
  ProblemList& FProblems;
  bool FMdx;
  size_t FPageSize;
  size_t FPages = 0;
  std::vector<LeafEntry> FEntries;
  int FLeafDepth = 0;
};

// --- check: the entries against the records

class TagRecordCheck {
 public:
  TagRecordCheck(dbf::TDbfFile& table, dbf::TIndexFile& index,
                 const std::vector<LeafEntry>& entries, ProblemList& problems)
      : FTable(table), FIndex(index), FEntries(entries), FProblems(problems) {}

  void Run() {
    ReadRecordKeys();
    std::vector<int> entry_counts(FKeys.size(), 0);
    for (const LeafEntry& entry : FEntries) {
      if (entry.rec_no == 0 || entry.rec_no > FKeys.size()) {
        FProblems.Add(platform::Format("an entry names record %u, which the table does not have",
                                       entry.rec_no));
        continue;
      }
      ++entry_counts[entry.rec_no - 1];
      if (!SameKey(entry.key, FKeys[entry.rec_no - 1])) {
        FProblems.Add(platform::Format("record %u: its entry holds the key %s, the record gives %s",
                                       entry.rec_no, KeyText(entry.key).c_str(),
                                       KeyText(FKeys[entry.rec_no - 1]).c_str()));
      }
    }
    for (size_t i = 0; i < FKeys.size(); ++i)
      CheckRecord(static_cast<uint32_t>(i + 1), entry_counts[i]);
  }

  size_t Records() const { return FKeys.size(); }
  size_t Deleted() const { return FDeletedCount; }

 private:
  void ReadRecordKeys() {
    std::string record(static_cast<size_t>(FTable.RecordSize()), ' ');
    dbf::TRecordReader records(FTable);
    const int count = FTable.RecordCount();
    for (int rec_no = 1; rec_no <= count; ++rec_no) {
      if (records.Read(rec_no, record.data()) != FTable.RecordSize()) break;
      const uint8_t* key = FIndex.BuildKey(record.data());
      FKeys.emplace_back(reinterpret_cast<const char*>(key),
                         static_cast<size_t>(FIndex.KeyLength()));
      FDeleted.push_back(record[0] == '*');
      if (FDeleted.back()) ++FDeletedCount;
    }
  }

  // A live record has one entry; a unique tag keeps only the first record of a key,
  // so there the key itself must be present. A deleted record may have lost its
  // entry (distinct tags drop it), but never has two.
  void CheckRecord(uint32_t rec_no, int entries) {
    if (entries > 1) {
      FProblems.Add(platform::Format("record %u has %d entries", rec_no, entries));
    } else if (entries == 0 && !FDeleted[rec_no - 1] &&
               !(FIndex.Uniqueness() == 1 && HoldsKey(FKeys[rec_no - 1]))) {
      FProblems.Add(platform::Format("record %u has no entry", rec_no));
    }
  }

  bool HoldsKey(const std::string& key) {
    const auto found = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                                        [this](const LeafEntry& entry, const std::string& wanted) {
                                          return Compare(entry.key, wanted) < 0;
                                        });
    return found != FEntries.end() && SameKey(found->key, key);
  }

  int Compare(const std::string& first, const std::string& second) {
    return FIndex.CompareTwoKeys(reinterpret_cast<const uint8_t*>(first.data()),
                                 reinterpret_cast<const uint8_t*>(second.data()));
  }
  bool SameKey(const std::string& first, const std::string& second) {
    return Compare(first, second) == 0;
  }

  // A character key as quoted text (UTF-8, without the blanks or zero bytes that pad
  // it), any other key in hexadecimal.
  std::string KeyText(const std::string& key) const {
    if (FIndex.KeyType() == 'C') {
      const size_t end = key.find_last_not_of(std::string_view(" \0", 2));
      return "'" + TableTextToUtf8(FTable, key.substr(0, end == std::string::npos ? 0 : end + 1)) +
             "'";
    }
    std::string hex;
    for (const char c : key)
      hex += platform::Format("%02X", static_cast<unsigned char>(c));
    return hex;
  }

  dbf::TDbfFile& FTable;
  dbf::TIndexFile& FIndex;
  const std::vector<LeafEntry>& FEntries;
  ProblemList& FProblems;
  std::vector<std::string> FKeys;  // by record number - 1
  std::vector<bool> FDeleted;
  size_t FDeletedCount = 0;
};

// The cursor must meet the records in the order the pages hold them.
void CheckCursorWalk(dbf::TIndexFile& index, const std::vector<LeafEntry>& entries,
                     ProblemList& problems) {
  dbf::TIndexCursor cursor(&index);
  cursor.MoveBeforeFirst();
  size_t position = 0;
  while (cursor.MoveNext()) {
    if (position >= entries.size() ||
        static_cast<uint32_t>(cursor.PhysicalPosition()) != entries[position].rec_no) {
      problems.Add(platform::Format(
          "walking the tag in key order parts from its pages at entry %zu", position + 1));
      return;
    }
    ++position;
  }
  if (position != entries.size()) {
    problems.Add(platform::Format("walking the tag in key order ends after %zu of %zu entries",
                                  position, entries.size()));
  }
}

const char* OrderName(const dbf::TIndexFile& index) {
  return index.Descending() ? "descending" : "ascending";
}

const char* UniquenessName(const dbf::TIndexFile& index) {
  switch (index.Uniqueness()) {
    case 1:
      return ", unique";
    case 2:
      return ", distinct";
    default:
      return "";
  }
}

// The block number a memo field of a record holds: four bytes (FoxPro, and dBase
// tables that store memos so) or digits between blanks; 0 for none, nullopt for a
// text that is no block number (a sign, letters).
std::optional<uint64_t> MemoReference(const dbf::TDbfFieldDef& field, const char* record) {
  const char* bytes = record + field.Offset();
  if (field.Size() == 4) return dbf::GetInt32LE(bytes);
  std::string_view text(bytes, static_cast<size_t>(field.Size()));
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
  uint64_t block = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), block);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text[0] == '+')
    return std::nullopt;
  return block;
}

// What is wrong with the memo a field refers to: a reference that is no block
// number, a block inside the memo header or beyond the file, a value whose length
// runs beyond the file. Empty when nothing is.
std::string MemoProblem(dbf::TDbfFile& table, const dbf::TDbfFieldDef& field, const char* record) {
  const std::optional<uint64_t> block = MemoReference(field, record);
  if (!block) {
    std::string text(record + field.Offset(), static_cast<size_t>(field.Size()));
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return "the memo reference '" + TableTextToUtf8(table, text) + "' is no block number";
  }
  if (*block == 0) return {};
  dbf::TMemoFile& memo = *table.MemoFile();
  const std::string number = std::to_string(*block);
  if (dynamic_cast<dbf::TNullMemoFile*>(&memo) != nullptr)
    return "memo block " + number + ", but the memo file is missing";
  const int64_t block_length = memo.RecordSize();
  if (block_length <= 0 || *block >= static_cast<uint64_t>(memo.RecordCount()))
    return "memo block " + number + " lies beyond the memo file";
  // The first 512 bytes are the memo file's header.
  if (static_cast<int64_t>(*block) * block_length < 512)
    return "memo block " + number + " lies inside the memo file's header";
  try {
    platform::MemoryStream value;
    memo.ReadMemo(static_cast<int>(*block), value);
  } catch (const dbf::EDbfError& error) {
    return error.what();
  }
  return {};
}

// The table file itself, each finding on a line of its own with its record number:
// the header's record count against the records the file holds, bytes after the
// last record that are no end marker (part of a record), deletion flags other than
// blank and '*', and memo references that do not lead to a whole value.
size_t CheckTableFile(dbf::TDbfFile& table, std::ostream& out) {
  size_t problems = 0;
  const int count = table.RecordCount();
  uint8_t stored[4] = {};
  table.ReadAt(stored, 4, 4);
  const uint32_t header_count = dbf::GetInt32LE(stored);
  if (header_count != static_cast<uint32_t>(count)) {
    out << "table: the header counts " << header_count << " records, the file holds " << count
        << '\n';
    ++problems;
  }
  // After the last record: the end marker, or nothing. Zero bytes and markers are
  // what other programs leave there; anything else is part of a record.
  const int64_t end = table.PageOffset(count + 1);
  const int64_t size = table.Stream()->Size();
  std::string tail(static_cast<size_t>(std::clamp<int64_t>(size - end, 0, table.RecordSize())),
                   '\0');
  if (!tail.empty()) table.ReadAt(tail.data(), static_cast<int>(tail.size()), end);
  const auto foreign = std::find_if(tail.begin(), tail.end(),
                                    [](char byte) { return byte != '\x1A' && byte != '\0'; });
  if (foreign != tail.end()) {
    out << "table: after record " << count << ", " << size - end
        << " bytes that are no end marker (part of a record)\n";
    ++problems;
  }
  std::string record(static_cast<size_t>(table.RecordSize()), ' ');
  for (int rec_no = 1; rec_no <= count; ++rec_no) {
    if (table.ReadRecord(rec_no, record.data()) != table.RecordSize()) break;
    if (record[0] != ' ' && record[0] != '*') {
      out << "table: record " << rec_no << " has the deletion flag "
          << platform::Format("0x%02X", static_cast<uint8_t>(record[0]))
          << ", neither blank nor *\n";
      ++problems;
    }
    if (table.MemoFile() == nullptr) continue;
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const dbf::TDbfFieldDef& field = table.FieldDefs().Items(i);
      if (!field.IsMemoType()) continue;
      const std::string problem = MemoProblem(table, field, record.data());
      if (problem.empty()) continue;
      out << "table: record " << rec_no << ", field " << TableTextToUtf8(table, field.FieldName())
          << ": " << problem << '\n';
      ++problems;
    }
  }
  return problems;
}

// Checks the current tag and prints what was found; the number of problems.
size_t CheckTag(dbf::TDbfFile& table, dbf::TIndexFile& index, PageOwners& owners,
                std::ostream& out) {
  ProblemList problems;
  TagPageWalk pages(index, TagLabel(table, index), owners, problems);
  pages.Run();
  TagRecordCheck records(table, index, pages.Entries(), problems);
  records.Run();
  if (problems.Count() == 0) CheckCursorWalk(index, pages.Entries(), problems);
  out << TagLabel(table, index) << " (" << TableTextToUtf8(table, index.TagExpression()) << "; key "
      << index.KeyType() << ", " << index.KeyLength() << " bytes, " << OrderName(index)
      << UniquenessName(index) << "): " << pages.Entries().size() << " entries for "
      << records.Records() << " records (" << records.Deleted() << " deleted), " << pages.Levels()
      << (pages.Levels() == 1 ? " level, " : " levels, ") << pages.Pages()
      << (pages.Pages() == 1 ? " page: " : " pages: ")
      << (problems.Count() == 0 ? "ok" : std::to_string(problems.Count()) + " problems") << '\n';
  problems.Print(out);
  return problems.Count();
}

// --- init-readings

constexpr char kReadingsTable[] = "Tensimar.dbf";
constexpr char kReadingsIndex[] = "Tensimar.mdx";

void AddReadingsField(dbf::TDbfFieldDefs& fields, const char* name, char letter, int size) {
  dbf::TDbfFieldDef& field = fields.Add();
  field.SetFieldName(name);
  field.SetNativeFieldType(letter);
  field.SetSize(size);
  field.SetPrecision(0);
}

// The readings table and its index in folder; raises when a write fails.
void CreateReadingsTable(const std::filesystem::path& folder);

void RefuseExisting(const std::filesystem::path& path) {
  if (std::filesystem::exists(path)) {
    throw platform::Exception(AnsiArgument(path.string()) + " already exists; nothing was changed");
  }
}

}  // namespace

// dbftool index TABLE (--tag NAME | --ndx FILE) --expr EXPR [--unique|--distinct]
// [--descending]
void IndexCommand(const CommandArguments& arguments, std::ostream& out) {
  CommandArguments rest = arguments;
  const std::optional<std::string> tag = TakeValueOption(rest, "--tag");
  const std::optional<std::string> ndx = TakeValueOption(rest, "--ndx");
  const std::optional<std::string> expression = TakeValueOption(rest, "--expr");
  const bool unique = TakeFlag(rest, "--unique");
  const bool distinct = TakeFlag(rest, "--distinct");
  const bool descending = TakeFlag(rest, "--descending");
  const std::string table_path = OnlyTable(rest, "index");
  if (tag.has_value() == ndx.has_value()) throw EUsageError("index needs either --tag or --ndx");
  if (!expression || expression->empty()) throw EUsageError("index needs --expr");
  if (unique && distinct) throw EUsageError("--unique and --distinct exclude each other");
  db::TIndexOptions options;
  if (unique) options.Include(db::ixUnique);
  if (distinct) options.Include(db::ixPrimary);
  if (descending) options.Include(db::ixDescending);

  const std::string name = tag ? AnsiArgument(*tag) : NdxFileArgument(*ndx);
  if (ndx && std::filesystem::exists(*ndx))
    throw platform::Exception(AnsiArgument(*ndx) + " already exists");
  if (tag && name.find_first_of("./\\") != std::string::npos)
    throw EUsageError("a tag name has no extension and no folder");
  CatchStopSignals();
  auto table = OpenTableExclusively(table_path);
  // FoxPro tables ignore the production index flag: a tag would never be opened again
  // nor kept up, and FoxPro's own index files are another format.
  if (tag && table->Version() == dbf::tvFoxPro)
    throw platform::Exception("a FoxPro table has no production index for --tag; use --ndx FILE");
  const dbf::TIndexFile* production = dbf::IndexesOf(*table).MdxFile();
  if (tag && production != nullptr && production->TagIndexOf(name) >= 0)
    throw platform::Exception("the production index already has a tag " + name);
  const std::string target = tag ? table->CompanionFileName(".mdx") : *ndx;
  const IndexCopy copy = CopyIndexFile(*table, target);
  copy.file->BeginNewTag(platform::AnsiUpperCase(AnsiArgument(*expression)), name, options, false);
  {
    // The engine fills the tag in one call: a stop is taken when it returns, and the
    // copy goes with its work folder.
    ProgressLine progress("index", "tags", 1);
    progress.Update(0);
    dbf::IndexesOf(*table).FillIndexTag(*copy.file, name);
    StopIfAsked("index stopped: the table is left as it was");
    progress.Update(1);
  }
  copy.file->CommitNewTag();
  copy.file->SelectTagByName(name);
  out << TagLabel(*table, *copy.file) << ": " << CountEntries(*copy.file) << " entries\n";
  ReplaceWithCopy(copy);
  if (tag && !table->HasProductionIndex()) {
    table->SetHasProductionIndex(true);
    table->WriteHeader();
  }
  table->Close();
  if (table->WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
}

// dbftool reindex TABLE [--ndx FILE]...
void ReindexCommand(const CommandArguments& arguments, std::ostream& out) {
  CommandArguments rest = arguments;
  const std::vector<std::string> ndx_files = TakeRepeatedOption(rest, "--ndx");
  for (const std::string& file : ndx_files)
    NdxFileArgument(file);
  const std::string table_path = OnlyTable(rest, "reindex");
  // The trees are made anew from the tags' definitions, so damaged ones (a full disk
  // may have left pages out of the file) do not keep the table from being rebuilt.
  CatchStopSignals();
  auto table = OpenTable(table_path, dbf::smExclusiveOpen, {}, true);
  dbf::TDbfIndexes& indexes = dbf::IndexesOf(*table);
  if (indexes.MdxFile() == nullptr && !indexes.DamagedIndex().empty())
    throw platform::Exception(indexes.DamagedIndex() + " None of its tags can be rebuilt.");
  if (indexes.MdxFile() == nullptr && ndx_files.empty())
    throw platform::Exception("the table has no index to rebuild");
  std::vector<IndexCopy> copies;
  std::vector<std::string> unreadable;
  if (const dbf::TIndexFile* production = indexes.MdxFile()) {
    const std::string name = FileNameOf(production->FileName());
    for (const dbf::TIndexFile::TUnreadableTag& tag : production->UnreadableTags()) {
      unreadable.push_back("tag " + TableTextToUtf8(*table, tag.name) + " of " + name +
                           " could not be rebuilt and was taken out: " + tag.reason + "\n");
    }
    copies.push_back(CopyIndexFile(*table, production->FileName()));
    copies.back().file->DropUnreadableTags();
  }
  std::set<std::filesystem::path> named;  // a file named twice is rebuilt once
  for (const std::string& file : ndx_files) {
    if (!std::filesystem::exists(file))
      throw platform::Exception(AnsiArgument(file) + " does not exist");
    if (named.insert(std::filesystem::weakly_canonical(file)).second)
      copies.push_back(CopyIndexFile(*table, file));
  }
  long long total_tags = 0;
  for (const IndexCopy& copy : copies)
    total_tags += static_cast<long long>(TagSlots(*copy.file).size());
  std::string report;
  {
    // The engine fills the tags of a file in one pass: a stop is taken after each
    // file, before any replaces its target, and the copies go with their folders.
    ProgressLine progress("reindex", "tags", total_tags);
    long long tags_done = 0;
    progress.Update(0);
    for (const IndexCopy& copy : copies) {
      indexes.FillIndexTag(*copy.file, "");
      StopIfAsked("reindex stopped: the index files are left as they were");
      for (const int slot : TagSlots(*copy.file)) {
        copy.file->SelectTag(slot);
        report += TagLabel(*table, *copy.file) + ": " + std::to_string(CountEntries(*copy.file)) +
                  " entries\n";
      }
      tags_done += static_cast<long long>(TagSlots(*copy.file).size());
      progress.Update(tags_done);
    }
  }
  out << report;
  for (const IndexCopy& copy : copies)
    ReplaceWithCopy(copy);
  for (const std::string& line : unreadable)
    out << line;
  if (!unreadable.empty()) {
    out.flush();
    throw platform::Exception(platform::Format("%zu tag%s could not be rebuilt", unreadable.size(),
                                               unreadable.size() == 1 ? "" : "s"));
  }
}

// dbftool check TABLE [--ndx FILE]...
void CheckCommand(const CommandArguments& arguments, std::ostream& out) {
  CommandArguments rest = arguments;
  const std::vector<std::string> ndx_files = TakeRepeatedOption(rest, "--ndx");
  bool production_missing = false;
  auto table = OpenTable(OnlyTable(rest, "check"), dbf::smReadOnly,
                         [&production_missing](bool&) { production_missing = true; });
  AttachNdxFiles(*table, ndx_files);
  // Appends take turns under the header lock and count a record only once its keys
  // are in: with that lock held (shared, until the table closes) no append is
  // halfway, and every record has its entries. The index files are read again under
  // it; appends wait meanwhile.
  table->WaitForSharedPageLock(0);
  for (const std::unique_ptr<dbf::TIndexFile>& index : dbf::IndexesOf(*table).IndexFiles()) {
    index->UnloadIndexFile();
    index->LoadIndexFile();
  }
  size_t tags = 0;
  size_t problems = CheckTableFile(*table, out);
  const IndexLanguages languages = ReadIndexLanguages(*table);
  if (dbf::IndexesOf(*table).MdxFile() != nullptr && languages.index != 0 &&
      languages.index != languages.table) {
    out << FileNameOf(dbf::IndexesOf(*table).MdxFile()->FileName())
        << platform::Format(": language driver 0x%02X, the table's is 0x%02X", languages.index,
                            languages.table)
        << ": its tags are checked in their own order, and the commands that change the table "
           "refuse it until reindex\n";
  }
  if (production_missing) {
    out << "the table names its production index "
        << std::filesystem::path(table->FileName()).replace_extension(".mdx").filename().string()
        << ", which does not exist\n";
    ++problems;
  }
  size_t total_tags = 0;
  for (const std::unique_ptr<dbf::TIndexFile>& index : dbf::IndexesOf(*table).IndexFiles())
    total_tags += TagSlots(*index).size();
  // check only reads: a stop between tags leaves nothing to settle.
  CatchStopSignals();
  ProgressLine progress("check", "tags", static_cast<long long>(total_tags));
  progress.Update(0);
  for (const std::unique_ptr<dbf::TIndexFile>& index : dbf::IndexesOf(*table).IndexFiles()) {
    // The tag headers first: no tree may use their pages either.
    PageOwners owners;
    for (const int slot : TagSlots(*index)) {
      index->SelectTag(slot);
      if (index->IsMdx())
        owners.emplace(index->TagHeaderPage(), "the header of " + TagLabel(*table, *index));
    }
    for (const int slot : TagSlots(*index)) {
      StopIfAsked(platform::Format("check stopped after %zu of %zu tags", tags, total_tags));
      index->SelectTag(slot);
      problems += CheckTag(*table, *index, owners, out);
      progress.Update(static_cast<long long>(++tags));
    }
  }
  out << tags << (tags == 1 ? " tag" : " tags") << " checked, " << problems
      << (problems == 1 ? " problem\n" : " problems\n");
  if (problems > 0) {
    out.flush();
    throw platform::Exception(
        platform::Format("check found %zu problem%s", problems, problems == 1 ? "" : "s"));
  }
}

namespace {

// The readings are a patient's health data: what init-readings makes (the folders
// missing on the way, the table, its index) is its owner's only, 0700 and 0600,
// whatever the user's umask, as browsers make their profiles. What exists already
// keeps its modes. The tool runs on one thread, so the process-wide mask is safe.
class TPrivateCreation {
 public:
  TPrivateCreation() : FPrevious(umask(077)) {}
  ~TPrivateCreation() { umask(FPrevious); }
  TPrivateCreation(const TPrivateCreation&) = delete;
  TPrivateCreation& operator=(const TPrivateCreation&) = delete;

 private:
  mode_t FPrevious;
};

}  // namespace

// dbftool init-readings DIR
void InitReadingsCommand(const CommandArguments& arguments, std::ostream& out) {
  CommandArguments rest = arguments;
  if (rest.size() != 1 || rest.front().starts_with("--"))
    throw EUsageError("init-readings takes one folder");
  const std::filesystem::path folder(rest.front());
  RefuseExisting(folder / kReadingsTable);
  RefuseExisting(folder / kReadingsIndex);
  const TPrivateCreation private_creation;
  std::filesystem::create_directories(folder);
  try {
    CreateReadingsTable(folder);
  } catch (...) {
    // A disk that filled up leaves no half-made table for the program to open.
    std::error_code ignored;
    std::filesystem::remove(folder / kReadingsTable, ignored);
    std::filesystem::remove(folder / kReadingsIndex, ignored);
    throw;
  }
  out << "created " << (folder / kReadingsTable).string() << " and "
      << (folder / kReadingsIndex).string() << " (tag DATE)\n";
}

namespace {

void CreateReadingsTable(const std::filesystem::path& folder) {
  dbf::TDbfFieldDefs fields;
  fields.SetTableVersion(dbf::tvDBase4);
  AddReadingsField(fields, "PAS", 'N', 3);
  AddReadingsField(fields, "PAD", 'N', 3);
  AddReadingsField(fields, "POULS", 'N', 3);
  AddReadingsField(fields, "DATE", 'D', 8);
  AddReadingsField(fields, "HEURE", 'C', 8);
  dbf::TDbfFile table;
  table.SetFileName((folder / kReadingsTable).string());
  table.SetMode(dbf::smExclusiveCreate);
  table.SetAutoCreate(true);
  table.SetVersion(dbf::tvDBase4);
  dbf::IndexesOf(table);
  table.Open();
  table.WriteNewStructure(fields, 0);
  // The program's own definition of the tag; a bare date key needs the date-tag call.
  dbf::IndexesOf(table).AttachIndex("DATE", "DATE", db::TIndexOptions{db::ixExpression}, true,
                                    true);
  table.Close();
  if (table.WriteFailed()) throw dbf::EDbfWriteError(dbf::MsgWriteFailed);
}

}  // namespace

IndexOrderOption TakeIndexOrderOption(CommandArguments& arguments) {
  IndexOrderOption option;
  if (std::optional<std::string> index = TakeValueOption(arguments, "--index")) {
    option.present = true;
    option.index = *index;
  }
  std::optional<std::string> from = TakeValueOption(arguments, "--from");
  std::optional<std::string> to = TakeValueOption(arguments, "--to");
  if (!from && !to) return option;
  if (!from || !to) throw EUsageError("--from and --to go together");
  if (!option.present) throw EUsageError("--from and --to need --index");
  option.range = true;
  option.from = std::move(*from);
  option.to = std::move(*to);
  return option;
}

namespace {

// A bound typed on the command line as a value for the tag's keys.
db::Variant RangeBoundValue(const dbf::TDbfFile& table, const dbf::TIndexFile& index,
                            const std::string& text) {
  const char key_type = index.KeyType();
  if (key_type == 'C') return db::Variant(platform::Utf8ToCodePage(table.UseCodePage(), text));
  if (key_type == 'D') {
    int year = 0, month = 0, day = 0;
    platform::TDateTime date = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &year, &month, &day) == 3 && text.size() == 10 &&
        platform::TryEncodeDate(year, month, day, date)) {
      return db::Variant::FromDateTime(date);
    }
    throw platform::Exception("the date tag takes YYYY-MM-DD bounds, not " + AnsiArgument(text));
  }
  double number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size())
    throw platform::Exception("the numeric tag takes number bounds, not " + AnsiArgument(text));
  return db::Variant(number);
}

// The range goes through the index file as the table component sets it.
void SetRecordRange(const dbf::TDbfFile& table, dbf::TIndexFile& index,
                    const IndexOrderOption& option) {
  uint8_t low_key[dbf::TIndexFile::kKeyBufferSize];
  uint8_t high_key[dbf::TIndexFile::kKeyBufferSize];
  index.VariantToKey(RangeBoundValue(table, index, option.from), low_key);
  index.VariantToKey(RangeBoundValue(table, index, option.to), high_key);
  index.SetKeyRange(low_key, high_key);
}

// The table's writes keep its production index, never an NDX file: one that pack,
// append or delete went past names records the table no longer has or lacks live
// ones, and its order would leave records out or show others in their place.
void RefuseStaleNdx(dbf::TDbfFile& table, dbf::TIndexFile& index) {
  const std::string name = AnsiArgument(FileNameOf(index.FileName()));
  const auto stale = [&name](const std::string& why) {
    return platform::Exception(name + " " + why +
                               ": it is out of date with the table; rebuild it with reindex "
                               "--ndx " +
                               name);
  };
  const int records = table.RecordCount();
  std::vector<bool> live(static_cast<size_t>(records) + 1, false);
  std::string record(static_cast<size_t>(table.RecordSize()), ' ');
  dbf::TRecordReader reader(table);
  int live_records = 0;
  for (int rec_no = 1; rec_no <= records; ++rec_no) {
    live[rec_no] = reader.Read(rec_no, record.data()) == table.RecordSize() && record[0] != '*';
    if (live[rec_no]) ++live_records;
  }
  // Entries of deleted records may stay; each live record needs its own.
  int live_entries = 0;
  dbf::TIndexCursor cursor(&index);
  cursor.MoveBeforeFirst();
  while (cursor.MoveNext()) {
    const int rec_no = cursor.PhysicalPosition();
    if (rec_no < 1 || rec_no > records) {
      throw stale(platform::Format("names record %d, which the table does not have (it has %d)",
                                   rec_no, records));
    }
    if (live[rec_no]) ++live_entries;
  }
  // A unique tag keeps one record of each key: fewer entries are its right.
  if (index.Uniqueness() != 1 && live_entries < live_records) {
    throw stale(platform::Format("has entries for %d of the table's %d live records", live_entries,
                                 live_records));
  }
}

}  // namespace

std::unique_ptr<dbf::TVirtualCursor> OpenRecordOrder(dbf::TDbfFile& table,
                                                     const IndexOrderOption& option) {
  if (!option.present) return std::make_unique<dbf::TDbfCursor>(&table);
  std::string name = option.index;
  if (LowerExtension(name).empty())
    name = AnsiArgument(name);
  else
    AttachNdxFiles(table, {name});
  dbf::TIndexFile* index = dbf::IndexesOf(table).FindIndexFile(name);
  const std::string& damaged = dbf::IndexesOf(table).DamagedIndex();
  if (index == nullptr && !damaged.empty())
    throw platform::Exception(damaged + " Its tags give no order until reindex rebuilds it.");
  if (index == nullptr)
    throw platform::Exception("the table has no index tag " + AnsiArgument(option.index));
  index->SelectTagByName(name);
  if (!index->IsMdx()) RefuseStaleNdx(table, *index);
  if (option.range) SetRecordRange(table, *index, option);
  return std::make_unique<dbf::TIndexCursor>(index);
}
