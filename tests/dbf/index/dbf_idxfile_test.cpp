// TIndexFile on real files in a temporary folder: the bytes of new NDX and MDX files
// and tags, the tree's splits, equal keys and deletions checked against a model, the
// pages on disk and Perl's XBase::Index, unique and distinct tags, packed decimals,
// collations, date tags, tag tables, locale problems at open and damaged files.

#include "dbf/index/dbf_idxfile.h"
#include "common/required_oracles.h"
#include "dbf/index/dbf_indexes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_fields.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/exception.h"
#include "platform/locale.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

using dbf_test::ReadFileBytes;
using dbf_test::TempDir;
using dbf_test::WriteFileBytes;

// Registered during static initialisation, so the platform is in place before the first test runs.
// GoogleTest takes ownership of the environment object; the constant exists for its initializer
// and must not be deleted.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// One field of a test table. Precision comes last with a default, so that character and date
// fields can be listed as name, type and size alone.
struct Field {
  std::string name;
  char type;
  int size;
  int precision = 0;
};

// Reads four little-endian bytes as an unsigned number. There is no range check here, so callers
// first assert the size of the file or use an offset known to lie in it.
uint32_t Int32At(const std::string& bytes, size_t offset) {
  return GetInt32LE(bytes.data() + offset);
}

uint16_t WordAt(const std::string& bytes, size_t offset) {
  return GetWordLE(bytes.data() + offset);
}

// Builds a string of raw bytes from numbers. Each value is cut to one byte, so a year offset such
// as 130 becomes the byte 0x82 and still compares equal to the same byte read from a file.
std::string Bytes(std::initializer_list<int> values) {
  std::string result;
  for (int value : values)
    result += static_cast<char>(value);
  return result;
}

// A table with an index file beside it, both in a temporary folder.
class IndexTest : public ::testing::Test {
 protected:
  // A new table, open exclusively. Language 0 is written as no language at all,
  // which makes a new MDX file collate in byte order.
  TDbfFile& CreateTable(const std::vector<Field>& fields, TTableVersion version = tvDBase4,
                        int language_id = 0) {
    // Replaces the table of an earlier call. A TIndexFile is built on a reference to the table, so
    // a test that loops must let go of its loaded index before it comes here again.
    table_ = std::make_unique<TDbfFile>();
    table_->SetFileName(dir_.File("table.dbf"));
    table_->SetMode(smExclusiveCreate);
    table_->SetVersion(version);
    // The table is opened and given its structure under 0x57 when the test asked for language 0;
    // the byte is cleared further down, once the header has been written.
    table_->SetFileLangId(language_id == 0 ? 0x57 : language_id);
    dbf::IndexesOf(*table_);
    table_->Open();
    TDbfFieldDefs defs;
    defs.SetTableVersion(version);
    for (const Field& field : fields) {
      TDbfFieldDef& def = defs.Add();
      def.SetFieldName(field.name);
      def.SetSize(field.size);
      def.SetPrecision(field.precision);
      def.SetStoredNativeFieldType(field.type);
    }
    table_->WriteNewStructure(defs, 0);
    // Byte 29 of the header is zeroed after WriteNewStructure and written out by itself, before
    // any index file is created beside the table. A tvDBase7 table keeps the language set above
    // even when 0 was asked for.
    if (language_id == 0 && version != tvDBase7) {
      table_->Header()[29] = 0;
      table_->WriteHeader();
    }
    return *table_;
  }

  // A record image with the given field texts: character fields left-aligned,
  // numbers right-aligned, dates as YYYYMMDD; "*" as first value deletes it.
  std::string Image(const std::vector<std::string>& values, bool deleted = false) {
    // Starts from the record that FillNewRecord gives, so fields beyond the end of `values` keep
    // their new-record content. The `deleted` flag puts '*' in byte 0, the deletion mark.
    std::string image(static_cast<size_t>(table_->RecordSize()), ' ');
    table_->FillNewRecord(image.data());
    if (deleted) image[0] = '*';
    for (size_t i = 0; i < values.size(); ++i) {
      const TDbfFieldDef& def = table_->FieldDefs().Items(static_cast<int>(i));
      // A text longer than its field is cut and a shorter one padded to the full width, so the
      // replacement below never changes the length of the image. In an 'N' field of 10, "7"
      // becomes nine spaces and the 7; in a 'C' field of 10, "X" is followed by nine spaces. An
      // empty date becomes eight spaces.
      std::string text = values[i].substr(0, static_cast<size_t>(def.Size()));
      const size_t pad = static_cast<size_t>(def.Size()) - text.size();
      text = def.NativeFieldType() == 'N' ? std::string(pad, ' ') + text
                                          : text + std::string(pad, ' ');
      image.replace(static_cast<size_t>(def.Offset()), text.size(), text);
    }
    return image;
  }

  // Writes the record into the table file and gives its image.
  std::string PutRecord(int rec_no, const std::vector<std::string>& values, bool deleted = false) {
    // Writes to the table file and leaves the index alone: the tests build their index objects
    // themselves, so the caller hands the returned image to AddRecordKeys when the record is to
    // have keys.
    const std::string image = Image(values, deleted);
    table_->WriteRecord(rec_no, image.data());
    return image;
  }

  // Sets up an index object without opening its file. It is separate from the two helpers below so
  // that a test can install a locale handler before LoadIndexFile, or still hold the object after
  // LoadIndexFile has thrown.
  std::unique_ptr<TIndexFile> NewIndexObject(const std::string& name, TStorageMode mode) {
    auto index = std::make_unique<TIndexFile>(*table_);
    index->SetFileName(dir_.File(name));
    index->SetMode(mode);
    index->SetTableCodePage(table_->UseCodePage());
    return index;
  }

  // Makes a file without tags; AddTag comes next. The caller owns the object, and in a statement
  // such as `CreateIndex(f)->AddTag(...)` it is destroyed at the end of the statement, which
  // closes the file before the test reads or patches its bytes.
  std::unique_ptr<TIndexFile> CreateIndex(const std::string& name) {
    auto index = NewIndexObject(name, smExclusiveCreate);
    index->LoadIndexFile();
    return index;
  }

  // Opens an existing file. For an MDX file the tests then pick a tag with SelectTagByName before
  // they walk or search; an NDX file has a single tag and is used as it is.
  std::unique_ptr<TIndexFile> OpenIndex(const std::string& name,
                                        TStorageMode mode = smExclusiveOpen) {
    auto index = NewIndexObject(name, mode);
    index->LoadIndexFile();
    return index;
  }

  // Changed pages can still be in the page cache, so they are flushed before the file is read. A
  // test that wants to see what was written without a flush has to call ReadFileBytes itself.
  std::string FileBytes(TIndexFile& index) {
    index.Flush();
    return ReadFileBytes(index.FileName());
  }

  // Declared before `table_` and so destroyed after it: the folder outlives the table object whose
  // file lies in it.
  TempDir dir_;
  std::unique_ptr<TDbfFile> table_;
};

// The record numbers of the current tag in index order.
std::vector<int> WalkRecNos(TIndexFile& index) {
  // Walks through the index's own GoNext, so the result is in the tag's direction: a descending
  // tag starts at its highest key. The walk moves the index's position and leaves it after the
  // last entry.
  std::vector<int> result;
  index.GoBeforeFirst();
  while (index.GoNext())
    result.push_back(index.CurrentRecNo());
  return result;
}

// The keys of the current tag in index order.
std::vector<std::string> WalkKeys(TIndexFile& index) {
  std::vector<std::string> result;
  index.GoBeforeFirst();
  while (index.GoNext()) {
    // The key is copied before the next GoNext, since the pointer leads into the current leaf
    // page. All KeyLength bytes are taken, including the padding of a character key, and a binary
    // key may contain zeros.
    const uint8_t* key = index.LeafPage()->CurrentEntryKey();
    result.emplace_back(reinterpret_cast<const char*>(key), index.KeyLength());
  }
  return result;
}

// The tree of the current tag as the file holds it, read from the bytes on disk:
// every leaf at one depth, counts within the page, an inner key equal to the
// highest key below it and the keys in order by the tag's own comparison. Returns
// the leaf entries (key, record number) in order; problems go to `error`.
class TreeReader {
 public:
  // Takes a snapshot of the flushed file. Changes made to the index afterwards are not in
  // `bytes_`, while the root number and the entry sizes are asked from the index at each use, so a
  // reader has to be built after the last change and with the tag to be read selected.
  explicit TreeReader(TIndexFile& index) : index_(index), mdx_(index.IsMdx()) {
    index.Flush();
    bytes_ = ReadFileBytes(index.FileName());
  }

  // Has to be called before LeafDepth, InnerCounts, LeafCounts and Error say anything about the
  // tree. The counts and entries start anew at each call; a problem once found stays in `error_`
  // and stops further walking, so the entries returned with an error are incomplete.
  std::vector<std::pair<std::string, uint32_t>> Entries() {
    entries_.clear();
    inner_counts_.clear();
    leaf_counts_.clear();
    leaf_depth_ = -1;
    std::string highest;
    // The first four bytes of the tag header hold the page number of the root, in both layouts.
    Walk(GetInt32LE(index_.TagHeader()), 0, highest);
    return entries_;
  }
  // Empty when the walk found no problem, and also before the first walk, so it proves something
  // only after Entries.
  const std::string& Error() const { return error_; }
  // 0 when the root itself is a leaf, 1 when leaves hang directly under the root, -1 before the
  // first walk.
  int LeafDepth() const { return leaf_depth_; }
  // The key count of every inner page the last walk went through.
  const std::vector<uint32_t>& InnerCounts() const { return inner_counts_; }
  // The entry count of every leaf of the last walk, in key order.
  const std::vector<uint32_t>& LeafCounts() const { return leaf_counts_; }
  // Page numbers count blocks of 512 bytes in both kinds of file, even though an MDX tree page is
  // 1024 bytes long and so takes two numbers. The key count is the first field of a page.
  uint32_t CountOf(uint32_t page) const { return Int32At(bytes_, page * 512); }
  // Slots are EntryLength bytes apart, starting after a page header of 8 bytes (MDX) or 4 bytes
  // (NDX). With NDX entries of 16 bytes, slot 1 of page 5 is read at 5 * 512 + 4 + 16 = 2580.
  uint32_t PointerOf(uint32_t page, int slot) const {
    return Int32At(bytes_, page * 512 + (mdx_ ? 8 : 4) + slot * index_.EntryLength());
  }
  // Both layouts put the key 12 bytes into the page: after an 8-byte page header and
  // a 4-byte pointer (MDX), or a 4-byte header and two 4-byte pointers (NDX).
  std::string KeyOf(uint32_t page, int slot) const {
    return bytes_.substr(page * 512 + 12 + static_cast<size_t>(slot * index_.EntryLength()),
                         static_cast<size_t>(index_.KeyLength()));
  }
  // An inner page has one pointer more than it has keys. In an MDX page the slot after the last
  // key tells the kinds apart: a child there means an inner page, zero a leaf. A page with
  // MaxEntries keys has no such slot and counts as a leaf. In an NDX page the child pointer of
  // slot 0 is zero in a leaf.
  bool IsInner(uint32_t page) const {
    const uint32_t count = CountOf(page);
    if (mdx_)
      return count < static_cast<uint32_t>(index_.MaxEntries()) && PointerOf(page, count) != 0;
    return PointerOf(page, 0) != 0;
  }

 private:
  // Keys are ordered by the index's comparison and not byte by byte, because collated texts,
  // packed decimals and date numbers do not sort as plain bytes.
  int Compare(const std::string& a, const std::string& b) {
    return index_.CompareTwoKeys(reinterpret_cast<const uint8_t*>(a.data()),
                                 reinterpret_cast<const uint8_t*>(b.data()));
  }
  // An MDX entry has one pointer, which in a leaf is the record number. An NDX entry has a child
  // pointer and, four bytes after it, a separate record number.
  uint32_t RecNoOf(uint32_t page, int slot) const {
    return mdx_ ? PointerOf(page, slot)
                : Int32At(bytes_, page * 512 + 8 + slot * index_.EntryLength());
  }

  // Visits the pages depth first, from left to right, so that `entries_` fills in key order.
  // `highest` receives the last key found below the page and stays as it was when there is none,
  // which the caller recognises by the entry count.
  void Walk(uint32_t page, int depth, std::string& highest) {
    if (!error_.empty()) return;
    // Checked before anything is read from the page, since the readers above have no range check.
    // The whole page must lie in the file, 512 bytes for NDX and 1024 for MDX.
    if (static_cast<size_t>(page) * 512 + index_.RecordSize() > bytes_.size()) {
      error_ = "page beyond the file";
      return;
    }
    const uint32_t count = CountOf(page);
    // A count above the maximum would send the slot reads below past the end of the page.
    if (count > static_cast<uint32_t>(index_.MaxEntries())) {
      error_ = "count above the maximum";
      return;
    }
    if (!IsInner(page)) {
      // The first leaf reached sets the depth, and each later one is compared with it.
      if (leaf_depth_ >= 0 && leaf_depth_ != depth) error_ = "leaves at different depths";
      leaf_depth_ = depth;
      leaf_counts_.push_back(count);
      for (uint32_t i = 0; i < count; ++i) {
        const std::string key = KeyOf(page, static_cast<int>(i));
        // Compares with the last entry gathered, which may come from the leaf before, so the order
        // across page borders is checked as well. Equal keys are allowed.
        if (!entries_.empty() && Compare(entries_.back().first, key) > 0)
          error_ = "keys out of order";
        entries_.emplace_back(key, RecNoOf(page, static_cast<int>(i)));
        highest = key;
      }
      return;
    }
    inner_counts_.push_back(count);
    // One child more than keys: child i lies below key i, and the last child has no key of its
    // own. With 64 ascending keys in an MDX tag, the root holds the single key 62 between two
    // leaves.
    for (uint32_t i = 0; i <= count; ++i) {
      std::string below;
      const size_t before = entries_.size();
      Walk(PointerOf(page, static_cast<int>(i)), depth + 1, below);
      // An empty subtree leaves `below` an empty string, which has no key bytes to compare, so the
      // comparison is made only when the child added entries.
      if (i < count && entries_.size() > before &&
          Compare(below, KeyOf(page, static_cast<int>(i))) != 0)
        error_ = "inner key differs from the highest key below it";
      if (entries_.size() > before) highest = below;
    }
  }

  TIndexFile& index_;
  bool mdx_;
  std::string bytes_;
  std::vector<std::pair<std::string, uint32_t>> entries_;
  std::vector<uint32_t> inner_counts_;
  std::vector<uint32_t> leaf_counts_;
  int leaf_depth_ = -1;
  std::string error_;
};

// ---------------------------------------------------------------------------
// The bytes of new files and tags

TEST_F(IndexTest, NewNdxFileHasItsRootAtPage1) {
  // Two pages of 512 bytes: the header as page 0 and an empty root as page 1. The header therefore
  // names 1 as the root and 2 as the next free page.
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("names.ndx");
  EXPECT_FALSE(index->IsMdx());
  EXPECT_EQ(index->FileVariant(), tvDBase3);
  const std::string bytes = FileBytes(*index);
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(Int32At(bytes, 0), 1u);
  EXPECT_EQ(Int32At(bytes, 4), 2u);
  EXPECT_EQ(bytes.substr(512), std::string(512, '\0'));
}

TEST_F(IndexTest, NdxTagHeaderFields) {
  struct Case {
    std::string expression;
    db::TIndexOptions options;
    int flags, key_length, max_entries, numeric, entry_length, uniqueness;
    char type;
  };
  // An entry is the key plus two 4-byte pointers, rounded up to a multiple of four: 10 + 8 = 18
  // becomes 20, and 8 + 8 stays 16. 25 entries of 20 bytes take 500 of the page's 512 bytes, and
  // 31 entries of 16 bytes take 496.
  const std::vector<Case> cases = {
      {"NAME", {}, 0x10, 10, 25, 0, 20, 0, 'C'},
      {"AMOUNT", {db::ixUnique}, 0x40, 8, 31, 1, 16, 1, 'N'},
      {"NAME", {db::ixPrimary, db::ixDescending}, 0x78, 10, 25, 0, 20, 0x21, 'C'},
  };
  CreateTable({{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}});
  for (const Case& c : cases) {
    auto index = CreateIndex("one.ndx");
    index->AddTag(c.expression, "ignored", c.options);
    const std::string bytes = FileBytes(*index);
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(static_cast<uint8_t>(bytes[8]), c.flags);
    EXPECT_EQ(bytes[9], c.type);
    EXPECT_EQ(WordAt(bytes, 10), 0x5800);
    EXPECT_EQ(WordAt(bytes, 12), c.key_length);
    EXPECT_EQ(WordAt(bytes, 14), c.max_entries);
    EXPECT_EQ(WordAt(bytes, 16), c.numeric);
    EXPECT_EQ(WordAt(bytes, 18), c.entry_length);
    EXPECT_EQ(WordAt(bytes, 20), 2);
    EXPECT_EQ(static_cast<uint8_t>(bytes[23]), c.uniqueness);
    // One byte more than the expression is compared, so that its terminating zero is checked too.
    EXPECT_EQ(bytes.substr(24, c.expression.size() + 1), c.expression + '\0');
    EXPECT_EQ(bytes[246], 1);
    EXPECT_EQ(Int32At(bytes, 0), 1u);
    // The file is closed and deleted so that the next case starts from a newly created one.
    index->UnloadIndexFile();
    std::remove(dir_.File("one.ndx").c_str());
  }
}

TEST_F(IndexTest, NewMdxFileHeader) {
  CreateTable({{"PAS", 'N', 3}}, tvDBase4, 0x58);
  auto index = CreateIndex("Readings.mdx");
  EXPECT_TRUE(index->IsMdx());
  EXPECT_EQ(index->FileVariant(), tvDBase4);
  std::string bytes = FileBytes(*index);
  // Four pages of 512 bytes: the header in the first, then 48 tag table entries of 32 bytes, which
  // fill the other three exactly (512 + 48 * 32 = 2048). The next free page is therefore 4.
  ASSERT_EQ(bytes.size(), 2048u);
  const platform::SystemTime now = platform::GetLocalTime();
  EXPECT_EQ(bytes.substr(0, 4), Bytes({2, now.year - 1900, now.month, now.day}));
  EXPECT_EQ(bytes.substr(4, 16), std::string("Readings") + std::string(8, '\0'));
  EXPECT_EQ(WordAt(bytes, 20), 2);
  EXPECT_EQ(WordAt(bytes, 22), 1024);
  EXPECT_EQ(bytes.substr(24, 3), Bytes({1, 48, 32}));
  EXPECT_EQ(WordAt(bytes, 28), 0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[31]), 0x58);
  EXPECT_EQ(Int32At(bytes, 32), 4u);
  EXPECT_EQ(bytes.substr(44, 3), Bytes({now.year - 1900, now.month, now.day}));
  EXPECT_EQ(bytes[529], 1);

  // The tag's header takes pages 4 and 5 and its root pages 6 and 7, which moves the next free
  // page to 8 and makes the file 8 * 512 bytes long. The table entry holds the name in capitals,
  // while TagName still gives it as it was passed.
  index->AddTag("PAS", "pas", {});
  bytes = FileBytes(*index);
  EXPECT_EQ(WordAt(bytes, 28), 1);
  EXPECT_EQ(Int32At(bytes, 32), 8u);
  EXPECT_EQ(bytes.substr(544, 21),
            Bytes({4, 0, 0, 0, 'P', 'A', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 2, 'N'}));
  const size_t header = 4 * 512;
  EXPECT_EQ(Int32At(bytes, header), 6u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[header + 8]), 0);
  EXPECT_EQ(bytes[header + 9], 'N');
  EXPECT_EQ(WordAt(bytes, header + 12), 12);
  // A 12-byte key with its 4-byte pointer makes an entry of 16 bytes. 63 of them take 1008 bytes
  // and, with the 8-byte page header, leave room in the 1024-byte page for the extra pointer of an
  // inner page.
  EXPECT_EQ(WordAt(bytes, header + 14), 63);
  EXPECT_EQ(WordAt(bytes, header + 16), 0);
  EXPECT_EQ(WordAt(bytes, header + 18), 16);
  EXPECT_EQ(bytes.size(), 8u * 512);
  EXPECT_EQ(index->TagName(), "pas");
}

TEST_F(IndexTest, MdxVariantAndTagTableFollowTheTable) {
  struct Case {
    TTableVersion table;
    int version_byte, entry_size, first_header_page;
    std::string stored_name;
  };
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Entries of 43 bytes need 512 + 48 * 43 = 2576 bytes, which no longer fit in four pages; the
  // first tag header then moves to page 6. The longer entry also keeps 32 characters of the tag
  // name instead of 10.
  const std::vector<Case> cases = {
      {tvDBase3, 2, 32, 4, long_name.substr(0, 10)},
      {tvDBase4, 2, 32, 4, long_name.substr(0, 10)},
      {tvFoxPro, 2, 32, 4, long_name.substr(0, 10)},
      {tvDBase7, 3, 43, 6, long_name.substr(0, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version_byte * 100 + c.entry_size);
    CreateTable({{"NAME", 'C', 10}}, c.table);
    auto index = CreateIndex("table.mdx");
    index->AddTag("NAME", long_name, {db::ixExpression});
    const std::string bytes = FileBytes(*index);
    EXPECT_EQ(bytes[0], c.version_byte);
    EXPECT_EQ(bytes[26], c.entry_size);
    // The entry at 512 is left free and the first tag uses the one after it: 512 + 32 = 544, or
    // 512 + 43 = 555 in the wide table.
    const size_t entry = 512 + static_cast<size_t>(c.entry_size);
    EXPECT_EQ(Int32At(bytes, entry), static_cast<uint32_t>(c.first_header_page));
    EXPECT_EQ(bytes.substr(entry + 4, c.stored_name.size() + 1), c.stored_name + '\0');
    // The byte after the page number (4 bytes) and the name with its terminating zero: 4 + 11 =
    // 15, or 4 + 33 = 37. With ixExpression it is 0, where the tag made without that option in the
    // test above has 0x10.
    const size_t origin = entry + (c.entry_size == 43 ? 37 : 15);
    EXPECT_EQ(bytes.substr(origin, 6), Bytes({0, 0, 0, 0, 2, 'C'}));
    EXPECT_EQ(Int32At(bytes, static_cast<size_t>(c.first_header_page) * 512),
              static_cast<uint32_t>(c.first_header_page + 2));
    index->UnloadIndexFile();
    auto reopened = OpenIndex("table.mdx");
    std::vector<std::string> names;
    reopened->ListTags(names);
    EXPECT_EQ(names, std::vector<std::string>{c.stored_name});
    reopened->UnloadIndexFile();
    table_.reset();
    std::remove(dir_.File("table.mdx").c_str());
  }
}

TEST_F(IndexTest, TheExtensionTellsTheKind) {
  CreateTable({{"NAME", 'C', 10}});
  // The letter case of the extension does not matter, and a name with another extension or none
  // gives an NDX file.
  for (const char* name : {"a.Mdx", "b.mdx", "c.MDX"})
    EXPECT_TRUE(CreateIndex(name)->IsMdx());
  for (const char* name : {"d.ndx", "e.idx", "f"})
    EXPECT_FALSE(CreateIndex(name)->IsMdx());
}

TEST_F(IndexTest, BaseNameIsCutTo15Characters) {
  CreateTable({{"NAME", 'C', 10}});
  // The name field in the header is 16 bytes long and keeps a terminating zero, so 15 characters
  // of the 20 remain and the extension is not stored.
  auto index = CreateIndex("ABCDEFGHIJKLMNOPQRST.mdx");
  const std::string bytes = FileBytes(*index);
  EXPECT_EQ(bytes.substr(4, 16), std::string("ABCDEFGHIJKLMNO") + '\0');
}

TEST_F(IndexTest, PrimaryAndUniqueTogetherMakeADistinctTag) {
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("table.mdx");
  // ixPrimary wins over ixUnique: the tag refuses duplicates instead of skipping them, and
  // DescribeTag reports ixPrimary without ixUnique. The tag header starts at page 4, and its bytes
  // 8 and 23 hold the flags and the uniqueness.
  index->AddTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});
  const std::string bytes = FileBytes(*index);
  EXPECT_EQ(static_cast<uint8_t>(bytes[4 * 512 + 8]), 0x70);
  EXPECT_EQ(static_cast<uint8_t>(bytes[4 * 512 + 23]), 0x21);
  EXPECT_EQ(index->Uniqueness(), 2);
  TDbfIndexDef definition;
  index->DescribeTag("name", definition);
  EXPECT_EQ(definition.IndexFile(), "NAME");
  EXPECT_EQ(definition.SortField(), "NAME");
  EXPECT_TRUE(definition.Options() == (db::TIndexOptions{db::ixExpression, db::ixPrimary}));
  EXPECT_TRUE(definition.Temporary());
}

// Both texts are normalised by the setters, so definitions compare equal however they were typed.
// Assign copies the name, expression and options but leaves the copy's temporary mark at false.
TEST(IndexDefTest, ValuesAreTrimmedAndUpperCasedAndAssignSkipsTheMarker) {
  TDbfIndexDef source;
  source.SetIndexFile("  date ");
  source.SetSortField(" dtos(date)+heure ");
  source.SetOptions({db::ixDescending});
  source.SetTemporary(true);
  EXPECT_EQ(source.IndexFile(), "DATE");
  EXPECT_EQ(source.SortField(), "DTOS(DATE)+HEURE");
  TDbfIndexDef copy;
  copy.Assign(source);
  EXPECT_EQ(copy.IndexFile(), "DATE");
  EXPECT_EQ(copy.SortField(), "DTOS(DATE)+HEURE");
  EXPECT_TRUE(copy.Options() == db::TIndexOptions{db::ixDescending});
  EXPECT_FALSE(copy.Temporary());
}

// ---------------------------------------------------------------------------
// The tree

class TreeTest : public IndexTest {
 protected:
  // A table of numbers with an MDX numeric tag (63 entries per page).
  TIndexFile& NumberTag(const std::string& file = "table.mdx", db::TIndexOptions options = {}) {
    // Replaces the table, so `index_` has to be reset before a second call. The returned reference
    // is owned by `index_` and ends with it. The file name picks the layout: a ".ndx" name gives
    // pages of 31 numeric entries instead of 63.
    CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 10}});
    index_ = CreateIndex(file);
    index_->AddTag("NUM", "NUM", options);
    return *index_;
  }

  // Writes the record and then adds its keys to every tag of the file, as a table with this index
  // attached would need done for a new record.
  void Append(int rec_no, const std::string& number, const std::string& name = "") {
    const std::string image = PutRecord(rec_no, {number, name});
    index_->AddRecordKeys(rec_no, image.data());
  }

  // Removes the keys and leaves the record in the table as it is. The key to look for is computed
  // from the image, so the values must be the ones the record was appended with.
  void Remove(int rec_no, const std::string& number, const std::string& name = "") {
    const std::string image = Image({number, name});
    index_->RemoveRecordKeys(rec_no, image.data());
  }

  // A member of the derived class, so it is destroyed before `table_` of the base, to which the
  // index holds a reference.
  std::unique_ptr<TIndexFile> index_;
};

TEST_F(TreeTest, The64thKeySplitsTheFullLeaf) {
  struct Case {
    int keys;
    bool split;
    uint32_t left, right;
  };
  // Keys in order: the full leaf keeps all but its last entry, which the new leaf
  // takes with the 64th key.
  for (const Case& c : std::vector<Case>{{63, false, 63, 0}, {64, true, 62, 2}}) {
    SCOPED_TRACE(c.keys);
    TIndexFile& index = NumberTag();
    for (int i = 1; i <= c.keys; ++i)
      Append(i, std::to_string(i));
    TreeReader tree(index);
    const auto entries = tree.Entries();
    EXPECT_EQ(tree.Error(), "");
    ASSERT_EQ(entries.size(), static_cast<size_t>(c.keys));
    const uint32_t root = GetInt32LE(index.TagHeader());
    EXPECT_EQ(tree.IsInner(root), c.split);
    if (c.split) {
      EXPECT_EQ(tree.CountOf(root), 1u);
      // The keys are the record numbers here, so the highest key of the left leaf equals its entry
      // count, and encoding that count gives the key the root must hold.
      const int32_t highest_left = static_cast<int32_t>(c.left);
      const uint8_t* key = index.EncodeNumericKey(&highest_left, etInteger);
      EXPECT_EQ(tree.KeyOf(root, 0), std::string(reinterpret_cast<const char*>(key), 12));
      EXPECT_EQ(tree.CountOf(tree.PointerOf(root, 0)), c.left);
      EXPECT_EQ(tree.CountOf(tree.PointerOf(root, 1)), c.right);
      EXPECT_EQ(entries.back().second, 64u);
    } else {
      EXPECT_EQ(tree.CountOf(root), c.left);
    }
    // The index goes before NumberTag replaces the table in the next round.
    index_.reset();
  }
}

TEST_F(TreeTest, EqualKeysKeepTheirInsertionOrderAcrossLeaves) {
  TIndexFile& index = NumberTag();
  // Record numbers do not follow the order of insertion, so that only the tree
  // keeps it.
  std::vector<int> order;
  // 150 entries of one key need at least three pages of 63, so the run of equal keys crosses
  // leaves. The record numbers fall from 1000 to 851.
  for (int i = 0; i < 150; ++i)
    order.push_back(1000 - i);
  for (int rec_no : order)
    Append(rec_no, "7");
  Append(1, "1");
  Append(2, "9");
  std::vector<int> expected = {1};
  expected.insert(expected.end(), order.begin(), order.end());
  expected.push_back(2);
  EXPECT_EQ(WalkRecNos(index), expected);
  TreeReader tree(index);
  tree.Entries();
  EXPECT_EQ(tree.Error(), "");
  EXPECT_GT(tree.LeafDepth(), 0);

  // A search with a record number finds that record's entry, wherever the equal
  // keys have gone on to.
  for (int rec_no : {1000, 940, 900, 851, 2}) {
    index.GotoRecord(rec_no);
    EXPECT_EQ(index.CurrentRecNo(), rec_no);
  }
  // Mode -2 stops on the first of the equal keys.
  const int32_t seven = 7;
  std::vector<uint8_t> key(TIndexFile::kKeyBufferSize);
  // A numeric MDX key has 12 bytes. It is copied into a buffer of full key size before the search.
  // SeekKey with 0 lands on record 1000, the first one inserted with the key 7.
  std::memcpy(key.data(), index.EncodeNumericKey(&seven, etInteger), 12);
  EXPECT_TRUE(index.SeekKey(key.data(), 0));
  EXPECT_EQ(index.CurrentRecNo(), 1000);
}

TEST_F(TreeTest, DeletionsKeepTheTreeRight) {
  struct Case {
    std::string name;
    int keys;
    std::vector<int> removed;  // by record number = key
  };
  std::vector<int> all(200);
  for (int i = 0; i < 200; ++i)
    all[static_cast<size_t>(i)] = i + 1;
  const std::vector<Case> cases = {
      {"the only entry of the only leaf", 1, {1}},
      {"the last entry of a leaf", 64, {32}},
      {"every entry of the first leaf", 64, std::vector<int>(all.begin(), all.begin() + 32)},
      {"every entry of a tree of several levels", 200, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIndexFile& index = NumberTag();
    for (int i = 1; i <= c.keys; ++i)
      Append(i, std::to_string(i));
    for (int rec_no : c.removed)
      Remove(rec_no, std::to_string(rec_no));
    std::vector<int> expected;
    // Record numbers and keys are the same here, so the survivors in rising record order are also
    // in key order.
    for (int i = 1; i <= c.keys; ++i)
      if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end())
        expected.push_back(i);
    EXPECT_EQ(WalkRecNos(index), expected);
    TreeReader after(index);
    EXPECT_EQ(after.Entries().size(), expected.size());
    EXPECT_EQ(after.Error(), "");
    if (expected.empty()) {
      EXPECT_EQ(after.LeafDepth(), 0);  // a single leaf again, as in a new tag
    }
    // The emptied tree takes keys again.
    Append(500, "500");
    // 500 is above every remaining key, which is 200 at most, so the new entry belongs at the end
    // of the list.
    expected.push_back(500);
    EXPECT_EQ(WalkRecNos(index), expected);
    index_.reset();
  }
}

TEST_F(TreeTest, RandomChangesMatchAModel) {
  struct Case {
    std::string file;
    bool character;
  };
  for (const Case& c :
       std::vector<Case>{{"t.mdx", false}, {"t.mdx", true}, {"t.ndx", false}, {"t.ndx", true}}) {
    SCOPED_TRACE(c.file + (c.character ? " character" : " numeric"));
    CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 10}});
    index_ = CreateIndex(c.file);
    index_->AddTag(c.character ? "NAME" : "NUM", "TAG", {});
    // The seed is fixed and mt19937 gives the same numbers on every platform, so a failure repeats
    // with the same steps.
    std::mt19937 random(12345);
    std::map<int, int> live;  // record number -> key value
    std::multimap<int, int> order;
    std::vector<int> insertion;  // record numbers in insertion order
    int next = 1;
    // Five digits with leading zeros make the text order of the character tag equal to the numeric
    // order, so one model serves both kinds of key.
    const auto text = [&](int value) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%05d", value);
      return std::string(buffer);
    };
    for (int step = 0; step < 3000; ++step) {
      // About two steps in three insert, so the tree grows on balance while deletions fall in
      // between. 400 key values for some 2000 insertions make many equal keys.
      if (live.empty() || random() % 3 != 0) {
        const int value = static_cast<int>(random() % 400);
        const std::string image = PutRecord(next, {text(value), text(value)});
        index_->AddRecordKeys(next, image.data());
        live[next] = value;
        insertion.push_back(next);
        ++next;
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        // The image is built again from the model's value, since the key to remove must be the one
        // that was inserted. Both fields hold the same text, so it fits whichever field the tag is
        // on.
        const std::string image = Image({text(it->second), text(it->second)});
        index_->RemoveRecordKeys(it->first, image.data());
        insertion.erase(std::find(insertion.begin(), insertion.end(), it->first));
        live.erase(it);
      }
    }
    // Equal keys in insertion order, keys ascending.
    std::vector<int> expected = insertion;
    // `insertion` is in insertion order and the sort is stable, so records with equal keys stay in
    // the order in which they were added. That is the order the tree has to keep.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return live[a] < live[b]; });
    EXPECT_EQ(WalkRecNos(*index_), expected);
    TreeReader tree(*index_);
    EXPECT_EQ(tree.Entries().size(), expected.size());
    EXPECT_EQ(tree.Error(), "");
    // Reopened, the file gives the same order.
    index_->UnloadIndexFile();
    // The object was made in create mode. It needs the open mode before it is loaded again, or it
    // would make a new file in place of the one to be checked.
    index_->SetMode(smExclusiveOpen);
    index_->LoadIndexFile();
    index_->SelectTagByName("TAG");
    EXPECT_EQ(WalkRecNos(*index_), expected);
    index_.reset();
    std::remove(dir_.File(c.file).c_str());
  }
}

// True when Perl starts and loads the module; a missing interpreter or module gives a status other
// than 0.
bool HavePerlIndex() {
  return std::system("/usr/bin/perl -MXBase::Index -e 1 2>/dev/null") == 0;
}

// The record numbers of an NDX file, or of a tag of an MDX file, in the order
// Perl's XBase::Index walks it.
std::vector<int> PerlRecNos(const std::string& file, const std::string& tag = "") {
  // Perl reads the file on disk, so the index has to be flushed before this is called. An empty
  // tag name opens the file without a tag, as an NDX file needs.
  TempDir dir;
  WriteFileBytes(dir.File("walk.pl"),
                 "use XBase::Index; my $i = XBase::Index->new($ARGV[0], $ARGV[1] ne '' ? "
                 "('tag' => $ARGV[1]) : ()) or die XBase::Index->errstr; $i->prepare_select; "
                 "while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }");
  std::vector<int> rec_nos;
  FILE* pipe = popen(
      ("/usr/bin/perl " + dir.File("walk.pl") + " '" + file + "' '" + tag + "'").c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run /usr/bin/perl";
    return rec_nos;
  }
  int rec_no;
  while (std::fscanf(pipe, "%d", &rec_no) == 1)
    rec_nos.push_back(rec_no);
  // The status is not 0 when the script died, for example on a file the module cannot open; the
  // numbers read until then are still returned.
  EXPECT_EQ(pclose(pipe), 0) << "XBase::Index did not walk " << file;
  return rec_nos;
}

TEST_F(TreeTest, SplitsOfSmallPagesLeaveAKeyInEveryInnerPage) {
  // 99-byte keys give NDX pages of four entries, so that a full inner page holds
  // three keys and its split has no key to spare.
  const int count = 300;
  std::vector<int> shuffled(count);
  for (int i = 0; i < count; ++i)
    shuffled[static_cast<size_t>(i)] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2024));
  struct Case {
    std::string name;
    std::function<int(int)> key_of;  // the key of the i-th insertion, from 0
  };
  const std::vector<Case> cases = {
      {"ascending", [](int i) { return i; }},
      {"descending", [](int i) { return count - i; }},
      {"shuffled", [&](int i) { return shuffled[static_cast<size_t>(i)]; }},
      {"few distinct keys", [](int i) { return (i * 7) % 5; }},
  };
  const bool perl = HavePerlIndex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 99}});
    index_ = CreateIndex("t.ndx");
    index_->AddTag("NAME", "NAME", {});
    ASSERT_EQ(index_->MaxEntries(), 4);
    std::vector<std::pair<std::string, int>> model;
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "K%05d", c.key_of(i));
      Append(i + 1, "0", name);
      model.emplace_back(name, i + 1);
    }
    // Sorted by key alone and stably, so equal keys keep the order of their insertion.
    std::stable_sort(model.begin(), model.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> expected;
    for (const auto& entry : model)
      expected.push_back(entry.second);
    EXPECT_EQ(WalkRecNos(*index_), expected);

    TreeReader tree(*index_);
    EXPECT_EQ(tree.Entries().size(), expected.size());
    EXPECT_EQ(tree.Error(), "");
    // 300 entries at four to a leaf need at least 75 leaves, and with at most four children to a
    // page several inner levels above them.
    EXPECT_GE(tree.LeafDepth(), 3);
    const std::vector<uint32_t>& counts = tree.InnerCounts();
    // TreeReader accepts an inner page without keys as a page with a single child, so such pages
    // have to be counted separately.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), 0)
        << "of " << counts.size() << " inner pages";

    if (perl) {
      // The TreeReader above has flushed the index, so Perl sees the complete tree in the file
      // although `index_` is still open.
      EXPECT_EQ(PerlRecNos(dir_.File("t.ndx")), expected);
    }
    index_.reset();
    std::remove(dir_.File("t.ndx").c_str());
  }
  // Comes after the loop, so that the checks that do not need Perl have run in any case.
  if (!perl)
    SKIP_UNLESS_REQUIRED()
        << "/usr/bin/perl with XBase::Index is not installed: its walk was not compared";
}

TEST_F(TreeTest, DeletionsLeaveAKeyInEveryInnerPage) {
  // Pages of four (NDX, 99-byte keys) and nine (MDX, 100-byte keys) entries; every
  // key twice, so that deletions also find entries by record number among equal keys.
  const int count = 200;
  std::vector<int> shuffled(count);
  for (int i = 0; i < count; ++i)
    shuffled[static_cast<size_t>(i)] = i + 1;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<int> both_ends;
  for (int low = 1, high = count; low < high; ++low, --high) {
    both_ends.push_back(low);
    both_ends.push_back(high);
  }
  // The last five pairs are dropped from the list, so records 96 to 105 in the middle stay in the
  // tree.
  both_ends.resize(both_ends.size() - 10);
  struct Pattern {
    std::string name;
    std::vector<int> removed;  // record numbers, in this order
  };
  std::vector<Pattern> patterns = {{"a run", {}},
                                   {"every other key", {}},
                                   {"from both ends", both_ends},
                                   {"down to an empty tree", shuffled}};
  // Records 20 to 79. Each key belongs to two neighbouring records, so the run begins and ends
  // inside a pair: 19 and 80 keep the keys they shared with 20 and 79.
  for (int rec_no = 20; rec_no < 80; ++rec_no)
    patterns[0].removed.push_back(rec_no);
  // Removes the first record of each pair, so every deletion has to tell two equal keys apart by
  // the record number.
  for (int rec_no = 1; rec_no <= count; rec_no += 2)
    patterns[1].removed.push_back(rec_no);
  // Records 1 and 2 get K00000, 3 and 4 get K00001, and so on up to K00099 for 199 and 200.
  const auto name_of = [](int rec_no) {
    char name[16];
    std::snprintf(name, sizeof name, "K%05d", (rec_no - 1) / 2);
    return std::string(name);
  };
  const bool perl = HavePerlIndex();
  struct Layout {
    std::string file;
    int key_width;
  };
  for (const Layout& layout : std::vector<Layout>{{"t.ndx", 99}, {"t.mdx", 100}}) {
    const std::string& file = layout.file;
    for (const Pattern& pattern : patterns) {
      SCOPED_TRACE(file + ": " + pattern.name);
      CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', layout.key_width}});
      index_ = CreateIndex(file);
      index_->AddTag("NAME", "NAME", {});
      std::vector<int> live;  // record numbers in key order, equal keys by insertion
      std::map<int, std::string> key_of;
      // Keeps the model in step with the tree. upper_bound puts the new record behind those with
      // an equal key, as the tree does, and looks the keys of the others up in `key_of`.
      const auto append = [&](int rec_no, const std::string& key) {
        Append(rec_no, "0", key);
        key_of[rec_no] = key;
        live.insert(
            std::upper_bound(live.begin(), live.end(), key,
                             [&](const std::string& k, int other) { return k < key_of[other]; }),
            rec_no);
      };
      for (int rec_no = 1; rec_no <= count; ++rec_no)
        append(rec_no, name_of(rec_no));
      const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        TreeReader tree(*index_);
        EXPECT_EQ(tree.Entries().size(), live.size());
        EXPECT_EQ(tree.Error(), "");
        const std::vector<uint32_t>& counts = tree.InnerCounts();
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), 0)
            << "of " << counts.size() << " inner pages";
        EXPECT_EQ(WalkRecNos(*index_), live);
        if (perl && file == "t.ndx") {
          EXPECT_EQ(PerlRecNos(dir_.File(file)), live);
        }
      };
      for (int rec_no : pattern.removed) {
        Remove(rec_no, "0", name_of(rec_no));
        live.erase(std::find(live.begin(), live.end(), rec_no));
        // Checked after every single deletion: an inner page that lost its last key could be
        // merged away by a later deletion and go unseen at the end.
        TreeReader tree(*index_);
        tree.Entries();
        const std::vector<uint32_t>& counts = tree.InnerCounts();
        ASSERT_EQ(std::count(counts.begin(), counts.end(), 0u), 0)
            << "after removing record " << rec_no;
      }
      check("after the deletions");
      // The thinned tree takes keys again, in among the remaining ones.
      for (int rec_no = count + 1; rec_no <= count + 40; ++rec_no)
        append(rec_no, name_of(2 * (rec_no - count) - 1));
      check("after new keys");
      index_.reset();
      std::remove(dir_.File(file).c_str());
    }
  }
  if (!perl)
    SKIP_UNLESS_REQUIRED()
        << "/usr/bin/perl with XBase::Index is not installed: its walk was not compared";
}

// The pages a tree of count entries takes at most when every leaf but the last
// holds max_entries - 1 entries and every inner page but the last of its level
// max_entries - 2 pointers: what the splits of keys that arrive in order leave.
int FullTreePages(int count, int max_entries) {
  // Both divisions round up. 300 entries with a maximum of 4 give 100 leaves, then 50, 25, 13, 7,
  // 4, 2 and 1 inner pages, 202 in all. The maximum must be above 3: with 3 the second divisor is
  // 1 and the level never shrinks.
  int level = (count + max_entries - 2) / (max_entries - 1);
  int pages = level;
  while (level > 1) {
    level = (level + max_entries - 3) / (max_entries - 2);
    pages += level;
  }
  return pages;
}

TEST_F(TreeTest, KeysInOrderFillThePagesAndRandomKeysHalfOfThem) {
  struct Layout {
    std::string file;
    std::string field;  // NUM: numbers; NAME: texts of key_width
    int key_width;
    int count;
  };
  // Pages of 63 (MDX numbers), 31 (NDX numbers), 9 (MDX, 100-byte texts) and 4
  // (NDX, 99-byte texts) entries, trees of three levels and more.
  const std::vector<Layout> layouts = {{"t.mdx", "NUM", 10, 5000},
                                       {"t.ndx", "NUM", 10, 3000},
                                       {"t.mdx", "NAME", 100, 600},
                                       {"t.ndx", "NAME", 99, 300}};
  const bool perl = HavePerlIndex();
  for (const Layout& layout : layouts) {
    for (const bool in_order : {true, false}) {
      SCOPED_TRACE(layout.file + " " + layout.field + (in_order ? " in order" : " shuffled"));
      CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', layout.key_width}});
      index_ = CreateIndex(layout.file);
      index_->AddTag(layout.field, "TAG", {});
      // Taken while the tag is empty. The file already holds the tag's root page then, which is
      // why the page count below starts at 1.
      const size_t empty_size = FileBytes(*index_).size();
      std::vector<int> keys(static_cast<size_t>(layout.count));
      for (int i = 0; i < layout.count; ++i)
        keys[static_cast<size_t>(i)] = i + 1;
      if (!in_order) std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
      std::vector<int> expected(keys.size());
      for (int i = 0; i < layout.count; ++i) {
        const int key = keys[static_cast<size_t>(i)];
        char name[16];
        std::snprintf(name, sizeof name, "K%05d", key);
        Append(i + 1, std::to_string(key), name);
        // The keys are the numbers 1 to count, each used once, so key k stands at position k - 1
        // of the index order. The texts have leading zeros and sort the same way.
        expected[static_cast<size_t>(key - 1)] = i + 1;
      }
      EXPECT_EQ(WalkRecNos(*index_), expected);
      TreeReader tree(*index_);
      EXPECT_EQ(tree.Entries().size(), expected.size());
      EXPECT_EQ(tree.Error(), "");
      EXPECT_GE(tree.LeafDepth(), 2);
      const int max = index_->MaxEntries();
      const std::vector<uint32_t>& leaves = tree.LeafCounts();
      // Every leaf but the last: full but one entry in order, at least half full else.
      const uint32_t fewest =
          in_order ? static_cast<uint32_t>(max - 1) : static_cast<uint32_t>(max / 2 - 1);
      EXPECT_GE(*std::min_element(leaves.begin(), leaves.end() - 1), fewest);
      const int pages = static_cast<int>(leaves.size() + tree.InnerCounts().size());
      // The growth of the file since the tag was empty, in tree pages. Equal to the pages reached
      // from the root, it shows that the splits left no unused page behind.
      const int file_pages =
          1 + static_cast<int>((ReadFileBytes(index_->FileName()).size() - empty_size) /
                               static_cast<size_t>(index_->RecordSize()));
      EXPECT_EQ(file_pages, pages) << "pages the tree does not use";
      if (in_order) {
        EXPECT_LE(pages, FullTreePages(layout.count, max));
      }
      index_.reset();
      if (perl) {
        EXPECT_EQ(PerlRecNos(dir_.File(layout.file), layout.file == "t.mdx" ? "TAG" : ""),
                  expected);
      }
      std::remove(dir_.File(layout.file).c_str());
    }
  }
  if (!perl)
    SKIP_UNLESS_REQUIRED()
        << "/usr/bin/perl with XBase::Index is not installed: its walk was not compared";
}

TEST_F(TreeTest, AnExclusiveAppendBeyondTheCacheWritesItsOldestPagesBeforeTheFlush) {
  // NDX pages of four entries (99-byte keys): the tree outgrows the page cache.
  CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 99}});
  index_ = CreateIndex("t.ndx");
  index_->AddTag("NAME", "NAME", {});
  // Keys in order leave three entries in each leaf, so this count gives about kMaxPages + 1000
  // leaves, more than the cache holds before any inner page is counted.
  const int count = 3 * static_cast<int>(TIndexPageCache::kMaxPages) + 3000;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "K%06d", i);
    Append(i, "0", name);
  }
  // Has to be read before the TreeReader is built, since its constructor flushes the index.
  const std::string before_flush = ReadFileBytes(index_->FileName());
  TreeReader tree(*index_);
  ASSERT_EQ(tree.Entries().size(), static_cast<size_t>(count));
  EXPECT_EQ(tree.Error(), "");
  const std::string flushed = ReadFileBytes(index_->FileName());
  ASSERT_EQ(before_flush.size(), flushed.size());
  const size_t pages = flushed.size() / 512;
  ASSERT_GT(pages, TIndexPageCache::kMaxPages);
  // The pages written before the flush are the tree's, as the flush leaves them.
  size_t written_early = 0;
  for (size_t page = 1; page < pages; ++page) {
    // A count of zero marks a page whose place is in the file but whose content was still in the
    // cache.
    if (Int32At(before_flush, page * 512) == 0) continue;
    ++written_early;
    EXPECT_EQ(before_flush.substr(page * 512, 512), flushed.substr(page * 512, 512))
        << "page " << page;
  }
  // The cache holds at most kMaxPages pages, so all the others must already have been in the file
  // before the flush.
  EXPECT_GE(written_early, pages - TIndexPageCache::kMaxPages);
  index_.reset();
  if (HavePerlIndex()) {
    EXPECT_EQ(PerlRecNos(dir_.File("t.ndx")).size(), static_cast<size_t>(count));
  }
}

// A killed exclusive open may leave pages written back early past the counter of
// the header in the file; a tree in the file may name them.
TEST_F(TreeTest, AWritingOpenGivesOutNoPageTheFileHoldsPastTheCounter) {
  NumberTag();
  // The next free page while the tag is still empty; the header of an MDX file holds it at offset
  // 32.
  const uint32_t counter_at_start = Int32At(FileBytes(*index_), 32);
  for (int i = 1; i <= 300; ++i)
    Append(i, std::to_string(i * 7919 % 1000));
  index_.reset();
  std::string bytes = ReadFileBytes(dir_.File("table.mdx"));
  ASSERT_GT(bytes.size() / 512, counter_at_start + 10);
  // Sets the counter back to where it was before the 300 keys, so that the tree in the file uses
  // pages past it. An open that trusted the number would give those pages out a second time and
  // overwrite parts of the tree.
  PutInt32LE(reinterpret_cast<uint8_t*>(bytes.data()) + 32, counter_at_start);
  WriteFileBytes(dir_.File("table.mdx"), bytes);
  index_ = OpenIndex("table.mdx");
  index_->SelectTagByName("NUM");
  // 7919 has no common factor with 1000, so the 600 keys of both rounds are distinct and
  // scattered. The new pages are needed all over the tree, and a page given out twice would show
  // as lost or unordered entries.
  for (int i = 301; i <= 600; ++i)
    Append(i, std::to_string(i * 7919 % 1000));
  TreeReader tree(*index_);
  EXPECT_EQ(tree.Entries().size(), 600u);
  EXPECT_EQ(tree.Error(), "");
  EXPECT_EQ(WalkRecNos(*index_).size(), 600u);
  // At the end the counter again names the first page after the end of the file.
  EXPECT_EQ(Int32At(FileBytes(*index_), 32) * 512u, ReadFileBytes(dir_.File("table.mdx")).size());
}

TEST_F(TreeTest, AnMdxHeaderCountsThePagesWrittenBackBeforeTheFlush) {
  // MDX pages of nine entries (100-byte keys): the tree outgrows the page cache.
  CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 100}});
  index_ = CreateIndex("t.mdx");
  index_->AddTag("NAME", "NAME", {});
  // A leaf filled in order keeps eight of its nine entries, so the leaves alone are more than
  // kMaxPages.
  const int count = 9 * static_cast<int>(TIndexPageCache::kMaxPages) + 9000;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "K%06d", i);
    Append(i, "0", name);
  }
  // Read without a flush, as a process that ended here would leave the file.
  const std::string before_flush = ReadFileBytes(index_->FileName());
  const uint32_t counted = Int32At(before_flush, 32);
  size_t written_early = 0;
  // Steps by two because an MDX page takes two page numbers. A page past the counter with a count
  // other than zero would have been written before the header allowed for it.
  for (size_t page = counted; page + 2 <= before_flush.size() / 512; page += 2)
    if (Int32At(before_flush, page * 512) != 0) ++written_early;
  EXPECT_EQ(written_early, 0u) << "pages past the counter " << counted;
  EXPECT_GT(counted, TIndexPageCache::kMaxPages);
}

TEST_F(TreeTest, ASharedReaderFollowsTheRootThatDeletionsLowered) {
  struct Layout {
    std::string file;
    int key_width;
  };
  for (const Layout& layout : std::vector<Layout>{{"t.ndx", 99}, {"t.mdx", 100}}) {
    SCOPED_TRACE(layout.file);
    CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', layout.key_width}});
    index_ = CreateIndex(layout.file);
    index_->AddTag("NAME", "NAME", {});
    std::vector<int> live;
    for (int rec_no = 1; rec_no <= 100; ++rec_no) {
      Append(rec_no, "0", "K" + std::to_string(100 + rec_no));
      live.push_back(rec_no);
    }
    // The exclusive index is closed first, then the table is opened again as shared, so that two
    // index objects can have the same file open.
    index_.reset();
    table_->Close();
    table_->SetMode(smSharedOpen);
    table_->Open();
    auto writer = OpenIndex(layout.file, smSharedOpen);
    auto reader = OpenIndex(layout.file, smSharedOpen);
    writer->SelectTagByName("NAME");
    reader->SelectTagByName("NAME");
    // The reader's chain goes down all the levels of the full tree first.
    ASSERT_EQ(WalkRecNos(*reader), live);
    // Removes from the high end down to records 1 and 2, so the tree loses its levels while the
    // reader still holds pages of the tall tree. The records themselves stay in the table.
    while (live.size() > 2) {
      const int rec_no = live.back();
      const std::string image = Image({"0", "K" + std::to_string(100 + rec_no)});
      writer->RemoveRecordKeys(rec_no, image.data());
      live.pop_back();
    }
    // The reader has to notice that the root is another page now; starting from its old chain it
    // would walk pages that no longer belong to the tree.
    EXPECT_EQ(WalkRecNos(*reader), live);
    for (int rec_no = 3; rec_no <= 60; ++rec_no) {
      const std::string image = PutRecord(rec_no, {"0", "K" + std::to_string(100 + rec_no)});
      writer->AddRecordKeys(rec_no, image.data());
      live.push_back(rec_no);
    }
    EXPECT_EQ(WalkRecNos(*reader), live);
    // Writer and reader go before the table they refer to.
    writer.reset();
    reader.reset();
    table_.reset();
    std::remove(dir_.File(layout.file).c_str());
  }
}

TEST_F(TreeTest, GotoRecordZeroIsBeforeTheFirstEntry) {
  TIndexFile& index = NumberTag();
  Append(1, "5");
  Append(2, "3");
  index.GotoRecord(2);
  EXPECT_EQ(index.CurrentRecNo(), 2);
  // Position 0 is before the first entry: the record number is -1 there, and the next GoNext gives
  // the lowest key, which is record 2 with the key 3.
  index.GotoRecord(0);
  EXPECT_EQ(index.CurrentRecNo(), -1);
  EXPECT_EQ(index.LogicalPosition(), 0);
  ASSERT_TRUE(index.GoNext());
  EXPECT_EQ(index.CurrentRecNo(), 2);
  index.GotoRecord(99);  // no such record: the position stays
  EXPECT_EQ(index.CurrentRecNo(), 2);
}

TEST_F(TreeTest, DescendingTagWalksFromTheHighestKeyWithEqualKeysInInsertionOrder) {
  CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 10}});
  index_ = CreateIndex("t.mdx");
  index_->AddTag("NAME", "NAME", {db::ixDescending});
  const std::vector<std::string> names = {"B", "A", "C", "B", "A"};
  for (size_t i = 0; i < names.size(); ++i)
    Append(static_cast<int>(i + 1), "0", names[i]);
  // C, then both B, then both A. Within equal keys the earlier record comes first, so the order is
  // not a plain reversal of an ascending walk (5 would then come before 2).
  EXPECT_EQ(WalkRecNos(*index_), (std::vector<int>{3, 1, 4, 2, 5}));
}

// ---------------------------------------------------------------------------
// Unique and distinct tags

TEST_F(TreeTest, UniqueTagKeepsTheFirstRecordOfAKey) {
  TIndexFile& index = NumberTag("t.mdx", {db::ixUnique});
  Append(1, "5");
  Append(2, "5");  // no entry, no error
  Append(3, "4");
  EXPECT_EQ(WalkRecNos(index), (std::vector<int>{3, 1}));
  // Record 2 never got an entry: removing its keys leaves record 1's entry alone.
  Remove(2, "5");
  EXPECT_EQ(WalkRecNos(index), (std::vector<int>{3, 1}));
  // Record 2 does not move up into the place of record 1: the key 5 has no entry now, although a
  // record with that value remains.
  Remove(1, "5");
  EXPECT_EQ(WalkRecNos(index), (std::vector<int>{3}));
}

TEST_F(TreeTest, DistinctTagRaisesTheKeyViolation) {
  CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 10}});
  index_ = CreateIndex("t.mdx");
  index_->AddTag("NUM", "NUM", {});
  index_->AddTag("NAME", "NAME", {db::ixPrimary});
  index_->SelectTagByName("NUM");
  Append(1, "1", "SMITH");
  const std::string duplicate = PutRecord(2, {"2", "SMITH"});
  const std::string message =
      "Key violation. (Key already present in file).\r\nIndex: NAME\r\nRecord=1 Key='SMITH'.";
  // Found before the append: the violating tag is named, whichever tag is current.
  ASSERT_TRUE(index_->HasKeyViolation(duplicate.data()));
  EXPECT_EQ(index_->TagName(), "NUM");
  try {
    index_->RaiseKeyViolation();
    FAIL() << "no violation raised";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
  // Raised by the insertion itself.
  try {
    index_->AddRecordKeys(2, duplicate.data());
    FAIL() << "no violation raised";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
  index_->SelectTagByName("NAME");
  EXPECT_EQ(WalkRecNos(*index_), (std::vector<int>{1}));
}

TEST_F(TreeTest, DistinctTagRefusingANewKeyKeepsTheRecordsOldEntries) {
  CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 10}});
  index_ = CreateIndex("t.mdx");
  index_->AddTag("NUM", "NUM", {});
  index_->AddTag("NAME", "NAME", {db::ixPrimary});
  Append(1, "1", "ALPHA");
  Append(2, "2", "BETA");
  const std::string old_image = Image({"2", "BETA"});
  const std::string new_image = Image({"9", "ALPHA"});
  // The new name collides with record 1. The error has to come before any tag is changed, or
  // record 2 would be missing from one tag and present in the other.
  EXPECT_THROW(index_->ChangeRecordKeys(2, old_image.data(), new_image.data()), EDbfError);
  index_->SelectTagByName("NAME");
  EXPECT_EQ(WalkRecNos(*index_), (std::vector<int>{1, 2}));
  index_->SelectTagByName("NUM");
  EXPECT_EQ(WalkRecNos(*index_), (std::vector<int>{1, 2}));
  // A change that violates nothing moves the keys in both tags.
  const std::string allowed = Image({"0", "GAMMA"});
  // Starts from `old_image` again and so relies on the refused change having left both entries
  // under their old keys. The number 0 now sorts before record 1, and GAMMA still after ALPHA.
  index_->ChangeRecordKeys(2, old_image.data(), allowed.data());
  EXPECT_EQ(WalkRecNos(*index_), (std::vector<int>{2, 1}));
  index_->SelectTagByName("NAME");
  EXPECT_EQ(WalkRecNos(*index_), (std::vector<int>{1, 2}));
}

TEST_F(TreeTest, DeletedRecordsLeaveOnlyDistinctTags) {
  struct Case {
    db::TIndexOptions options;
    std::vector<int> after_delete;
    std::vector<int> after_refill;
  };
  const std::vector<Case> cases = {
      {{}, {1, 2}, {1, 2}},
      {{db::ixUnique}, {1, 2}, {1, 2}},
      {{db::ixPrimary}, {1}, {1}},
  };
  for (const Case& c : cases) {
    TIndexFile& index = NumberTag("t.mdx", c.options);
    Append(1, "1");
    Append(2, "2");
    const std::string deleted = PutRecord(2, {"2"}, true);
    // Plain and unique tags keep the entry of a record marked deleted; a distinct tag gives it up,
    // which frees the key for another record.
    index.RemoveDeletedRecordKeys(2, deleted.data());
    EXPECT_EQ(WalkRecNos(index), c.after_delete);
    // A refill passes the deleted record like every other.
    index.ResetTag();
    for (int rec_no = 1; rec_no <= 2; ++rec_no) {
      std::string image(static_cast<size_t>(table_->RecordSize()), ' ');
      table_->ReadRecord(rec_no, image.data());
      index.AddRecordKeys(rec_no, image.data());
    }
    EXPECT_EQ(WalkRecNos(index), c.after_refill);
    index_.reset();
  }
}

TEST_F(TreeTest, AnEditThatKeepsTheKeysChangesNoPage) {
  TIndexFile& index = NumberTag();
  for (int i = 1; i <= 70; ++i)
    Append(i, std::to_string(i), "X");
  const std::string before = FileBytes(index);
  const std::string old_image = Image({"7", "X"});
  const std::string new_image = Image({"7", "Y"});
  // The tag is on NUM, and the change from X to Y touches NAME alone, so the old and new keys are
  // equal. The whole file is compared, so even an entry removed and inserted again in another
  // place would show.
  index.ChangeRecordKeys(7, old_image.data(), new_image.data());
  EXPECT_EQ(FileBytes(index), before);
}

// ---------------------------------------------------------------------------
// Keys

std::string Hex(const uint8_t* bytes, int length) {
  std::string text;
  char buffer[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02X", bytes[i]);
    text += buffer;
  }
  return text;
}

TEST_F(TreeTest, PackedDecimalKeys) {
  struct Case {
    double value;
    std::string bytes;
  };
  // In these cases the first byte is 0x34 plus the number of digits before the decimal point: 100
  // has three and gives 0x37, and 0.05, with one zero after the point, gives 0x33. The digits
  // follow from the third byte, two to a byte, without leading or trailing zeros, so 1200 and 12
  // differ in the first byte alone. Negative values have the top bit of the second byte set.
  const std::vector<Case> cases = {
      {100, "370910000000000000000000"},
      {-2.5, "358925000000000000000000"},
      {0.05, "330950000000000000000000"},
      {0, "340100000000000000000000"},
      {1200, "380912000000000000000000"},
      {123.456, "371912345600000000000000"},
      {-0.001, "328910000000000000000000"},
      {1e15, "440910000000000000000000"},
      {12345678901234.5, "424112345678901234500000"},
  };
  TIndexFile& index = NumberTag();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Hex(index.EncodeNumericKey(&c.value, etFloat), 12), c.bytes);
  }
  // Integers of both widths give the key of the same double.
  const int32_t integer = 1200;
  const int64_t large = 1200;
  EXPECT_EQ(Hex(index.EncodeNumericKey(&integer, etInteger), 12), "380912000000000000000000");
  EXPECT_EQ(Hex(index.EncodeNumericKey(&large, etLargeInt), 12), "380912000000000000000000");
  // The value whose magnitude does not fit in its own type. Its 19 digits use all ten digit bytes
  // of the key, and a detour through a double would lose the last of them.
  const int64_t widest = INT64_MIN;
  EXPECT_EQ(Hex(index.EncodeNumericKey(&widest, etLargeInt), 12), "47D192233720368547758080");
}

TEST_F(TreeTest, PackedDecimalOrder) {
  TIndexFile& index = NumberTag();
  const std::vector<double> values = {100,   1.5,   0,    -1,    -2.5,     0.05,     1e-5,
                                      -1e-5, 99.99, 1e20, -1e20, INFINITY, -INFINITY};
  std::vector<std::string> keys;
  for (double value : values) {
    const uint8_t* key = index.EncodeNumericKey(&value, etFloat);
    // Each key is copied at once, because the next call of EncodeNumericKey may use the same
    // storage.
    keys.emplace_back(reinterpret_cast<const char*>(key), 12);
  }
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Sorts positions instead of keys, so that each key can be traced back to its value. The result
  // is then compared with the doubles sorted as numbers, infinities at both ends.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return index.CompareTwoKeys(reinterpret_cast<const uint8_t*>(keys[a].data()),
                                reinterpret_cast<const uint8_t*>(keys[b].data())) < 0;
  });
  std::vector<double> sorted;
  for (size_t i : order)
    sorted.push_back(values[i]);
  std::vector<double> expected = values;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);

  // Another digit count in byte 1 (dBase writes 0x05 for one digit) changes nothing.
  const double one = 1;
  std::string ours(reinterpret_cast<const char*>(index.EncodeNumericKey(&one, etFloat)), 12);
  std::string theirs = ours;
  theirs[1] = 0x05;
  EXPECT_EQ(index.CompareTwoKeys(reinterpret_cast<const uint8_t*>(ours.data()),
                                 reinterpret_cast<const uint8_t*>(theirs.data())),
            0);
  // A NaN is kept as zero.
  const double nan = std::nan("");
  EXPECT_EQ(Hex(index.EncodeNumericKey(&nan, etFloat), 12), "340100000000000000000000");
}

TEST_F(IndexTest, ByteOrderAndLocaleCollations) {
  struct Case {
    std::string file;
    int language;
    std::vector<std::string> sorted;
  };
  // An NDX file sorts by bytes even beside a table with a language, an MDX file when the table has
  // none. Bytes put the capitals first; the locale order puts "a" before "ABC" and "abc" before
  // its capital form.
  const std::vector<Case> cases = {
      {"t.ndx", 0x58, {"ABC", "B", "a", "abc", "\xE9t\xE9"}},
      {"t.mdx", 0, {"ABC", "B", "a", "abc", "\xE9t\xE9"}},
      {"t.mdx", 0x58, {"a", "abc", "ABC", "B", "\xE9t\xE9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.language));
    CreateTable({{"NAME", 'C', 6}}, tvDBase4, c.language);
    auto index = CreateIndex(c.file);
    index->AddTag("NAME", "NAME", {});
    EXPECT_EQ(index->CollationLcid(),
              c.file == "t.mdx" && c.language != 0 ? 0x0809u : platform::kByteOrderLcid);
    EXPECT_EQ(index->CollationCodePage(), 1252);
    const std::vector<std::string> names = {"\xE9t\xE9", "abc", "B", "ABC", "a"};
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string image = PutRecord(static_cast<int>(i + 1), {names[i]});
      index->AddRecordKeys(static_cast<int>(i + 1), image.data());
    }
    std::vector<std::string> walked;
    for (const std::string& key : WalkKeys(*index))
      walked.push_back(key.substr(0, key.find_last_not_of(' ') + 1));
    EXPECT_EQ(walked, c.sorted);
    index.reset();
    table_.reset();
    std::remove(dir_.File(c.file).c_str());
  }
}

TEST_F(IndexTest, DateTagsHoldJulianDayNumbers) {
  for (const char* file : {"dates.ndx", "dates.mdx"}) {
    SCOPED_TRACE(file);
    CreateTable({{"DATE", 'D', 8}});
    auto index = CreateIndex(file);
    // A bare date expression makes no ordinary tag.
    try {
      // The two functions divide the work: AddTag refuses an expression that is a bare date, and
      // AddDateTag refuses one that gives something else, such as the text made by DTOS.
      index->AddTag("DATE", "DATE", {});
      FAIL() << "a date tag was made by AddTag";
    } catch (const EDbfError& error) {
      EXPECT_EQ(std::string(error.what()), MsgInvalidIndexType);
    }
    EXPECT_THROW(index->AddDateTag("DTOS(DATE)", "DATE", {}), EDbfError);
    index->AddDateTag("DATE", "DATE", {});
    EXPECT_EQ(index->KeyType(), 'D');
    EXPECT_EQ(index->KeyLength(), 8);
    const std::vector<std::string> dates = {"19970909", "", "19000101", "20240229"};
    for (size_t i = 0; i < dates.size(); ++i) {
      const std::string image = PutRecord(static_cast<int>(i + 1), {dates[i]});
      index->AddRecordKeys(static_cast<int>(i + 1), image.data());
    }
    // Loaded again so that the key type is read from the file and not remembered from the
    // creation.
    index->UnloadIndexFile();
    index = OpenIndex(file);
    index->SelectTagByName("DATE");
    EXPECT_EQ(index->KeyType(), 'D');
    std::vector<double> keys;
    for (const std::string& key : WalkKeys(*index)) {
      double value;
      // The key is a double of 8 bytes. memcpy is used because the text buffer need not be aligned
      // for one.
      std::memcpy(&value, key.data(), 8);
      keys.push_back(value);
    }
    // An empty date has the key 0 and sorts before all real dates, so record 2 comes first.
    EXPECT_EQ(keys, (std::vector<double>{0.0, 2415021.0, 2450701.0, 2460370.0}));
    EXPECT_EQ(WalkRecNos(*index), (std::vector<int>{2, 3, 1, 4}));
    // A search value is a date too.
    std::vector<uint8_t> key(TIndexFile::kKeyBufferSize);
    // Turns a date value into the same day number the records have, 2450701 for 9 September 1997,
    // so an exact search finds record 1.
    index->VariantToKey(db::Variant::FromDateTime(platform::EncodeDate(1997, 9, 9)), key.data());
    EXPECT_TRUE(index->SeekKey(key.data(), 0));
    EXPECT_EQ(index->CurrentRecNo(), 1);
    index.reset();
    table_.reset();
  }
}

TEST_F(IndexTest, CharacterTagOnAStringOfADate) {
  CreateTable({{"DATE", 'D', 8}, {"HEURE", 'C', 8}});
  auto index = CreateIndex("t.mdx");
  index->AddTag("DTOS(DATE)+HEURE", "WHEN", {});
  EXPECT_EQ(index->KeyType(), 'C');
  // DTOS gives eight characters and HEURE has eight more, so the key keeps its text form and sorts
  // by date, then time.
  EXPECT_EQ(index->KeyLength(), 16);
  const std::string image = PutRecord(1, {"19970909", "08:15:00"});
  index->AddRecordKeys(1, image.data());
  EXPECT_EQ(WalkKeys(*index), std::vector<std::string>{"1997090908:15:00"});
}

// ---------------------------------------------------------------------------
// Tags

TEST_F(IndexTest, The47thTagIsTheLast) {
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("t.mdx");
  // The tag table has 48 entries and the first is not used for a tag, which leaves 47.
  for (int i = 1; i <= 47; ++i)
    index->AddTag("NAME", "T" + std::to_string(i), {});
  EXPECT_EQ(index->TagCount(), 47);
  const std::string before = FileBytes(*index);
  try {
    index->AddTag("NAME", "T48", {});
    FAIL() << "a 48th tag was made";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), MsgTooManyIndexes);
  }
  // The refusal has to come before anything is written: not a byte of the file may differ.
  EXPECT_EQ(FileBytes(*index), before);
  index->UnloadIndexFile();
  index->SetMode(smExclusiveOpen);
  index->LoadIndexFile();
  std::vector<std::string> names;
  index->ListTags(names);
  ASSERT_EQ(names.size(), 47u);
  EXPECT_EQ(names.back(), "T47");
}

TEST_F(IndexTest, RemovingTagZeroOfThreeMovesTheOthersDown) {
  CreateTable({{"NAME", 'C', 10}, {"NUM", 'N', 5}});
  auto index = CreateIndex("t.mdx");
  index->AddTag("NAME", "FIRST", {});
  index->AddTag("NUM", "SECOND", {});
  index->AddTag("NAME", "THIRD", {db::ixDescending});
  const std::string image = PutRecord(1, {"X", "1"});
  index->AddRecordKeys(1, image.data());
  const std::string before = FileBytes(*index);
  index->RemoveTag("first");
  const std::string after = FileBytes(*index);
  EXPECT_EQ(WordAt(after, 28), 2);
  // The entries of the three tags stand at 544, 576 and 608, 32 bytes each. The second and third
  // move down by one place, and the freed last place is filled with zeros.
  EXPECT_EQ(after.substr(544, 64), before.substr(576, 64));
  EXPECT_EQ(after.substr(608, 32), std::string(32, '\0'));
  std::vector<std::string> names;
  index->ListTags(names);
  EXPECT_EQ(names, (std::vector<std::string>{"SECOND", "THIRD"}));
  index->SelectTagByName("THIRD");
  EXPECT_TRUE(index->Descending());
  EXPECT_EQ(WalkRecNos(*index), std::vector<int>{1});
  // The next tag takes slot 2.
  index->AddTag("NUM", "FOURTH", {});
  // Slots count from 0, so the third tag has number 2. It is empty although the table has a
  // record: AddTag makes a tag without filling it.
  EXPECT_EQ(index->CurrentTag(), 2);
  EXPECT_EQ(WalkRecNos(*index), std::vector<int>{});
}

TEST_F(IndexTest, TagsNeedExclusiveAccess) {
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("t.mdx");
  index->AddTag("NAME", "NAME", {});
  index.reset();
  table_->Close();
  table_->SetMode(smSharedOpen);
  table_->Open();
  index = OpenIndex("t.mdx", smSharedOpen);
  // Both calls have to fail by themselves, so each runs in its own try. The tag count afterwards
  // shows that neither changed the table of tags.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { index->AddTag("NAME", "OTHER", {}); }, [&] { index->RemoveTag("NAME"); }}) {
    try {
      call();
      FAIL() << "no error";
    } catch (const EDbfError& error) {
      EXPECT_EQ(std::string(error.what()), MsgExclusiveRequired);
    }
  }
  EXPECT_EQ(index->TagCount(), 1);
}

TEST_F(IndexTest, ClearAllEmptiesEveryTagAndCutsTheFile) {
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("t.mdx");
  index->AddTag("NAME", "A", {});
  index->AddTag("NAME", "B", {});
  index->SelectTagByName("A");
  for (int i = 1; i <= 200; ++i) {
    const std::string image = PutRecord(i, {std::to_string(i)});
    index->AddRecordKeys(i, image.data());
  }
  index->ClearAll();
  const std::string bytes = FileBytes(*index);
  // The first four pages stay, the tag headers go to pages 4 and 6, and the empty roots take 8 to
  // 11. The header of B, which had stood behind the pages of A, moves down, so its table entry at
  // 576 has to name the new page.
  EXPECT_EQ(Int32At(bytes, 32), 12u);  // two headers and two roots after the header
  EXPECT_EQ(bytes.size(), 12u * 512);
  EXPECT_EQ(Int32At(bytes, 544), 4u);
  EXPECT_EQ(Int32At(bytes, 576), 6u);
  for (const char* tag : {"A", "B"}) {
    index->SelectTagByName(tag);
    EXPECT_EQ(WalkRecNos(*index), std::vector<int>{});
  }
}

TEST_F(IndexTest, RemovingTheNdxTagDeletesTheFile) {
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("t.ndx");
  index->AddTag("NAME", "", {});
  // An NDX file is its single tag, so removing the tag closes the index and deletes the file. The
  // tag has an empty name here.
  index->RemoveTag("");
  EXPECT_FALSE(index->IsOpen());
  EXPECT_FALSE(platform::Env::Default().FileExists(dir_.File("t.ndx")));
}

// ---------------------------------------------------------------------------
// Collation problems at open

class LocaleErrorTest : public IndexTest {
 protected:
  // An MDX file whose header names another language than the table.
  void MakeMismatchedFile() {
    CreateTable({{"NAME", 'C', 10}}, tvDBase4, 0x58);
    auto index = CreateIndex("t.mdx");
    index->AddTag("NAME", "NAME", {});
    // The index is closed before the file is patched, so that nothing is written over the changed
    // byte. The table stays open with language 0x58, while byte 31 of the index file now says
    // 0x59.
    index.reset();
    std::string bytes = ReadFileBytes(dir_.File("t.mdx"));
    bytes[31] = 0x59;
    WriteFileBytes(dir_.File("t.mdx"), bytes);
  }
};

TEST_F(LocaleErrorTest, WithoutAHandlerTheFileIsNotUsed) {
  MakeMismatchedFile();
  auto index = OpenIndex("t.mdx");
  // Nobody chose a collation, so the index is marked as dropped. Its tag table can still be read,
  // which lets a caller list what the file contains.
  EXPECT_TRUE(index->DropIndex());
  EXPECT_EQ(index->TagCount(), 1);
  EXPECT_EQ(index->TagIndexOf("NAME"), 0);
  std::vector<std::string> names;
  index->ListTags(names);
  EXPECT_EQ(names.size(), 1u);
}

TEST_F(LocaleErrorTest, TheHandlersAnswers) {
  struct Case {
    TLocaleSolution answer;
    bool dropped, maintained;
    uint32_t lcid;
  };
  // An answer is one of the named solutions or a locale identifier cast to the type. An identifier
  // that is not installed, like 0x7777, has the effect of lsoSkipIndex.
  const std::vector<Case> cases = {
      {lsoSkipIndex, true, false, 0},
      {lsoReadOnly, false, false, 0},
      {static_cast<TLocaleSolution>(platform::kByteOrderLcid), false, true,
       platform::kByteOrderLcid},
      {static_cast<TLocaleSolution>(0x040C), false, true, 0x040C},
      {static_cast<TLocaleSolution>(0x7777), true, false, 0},
  };
  MakeMismatchedFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.answer));
    auto index = NewIndexObject("t.mdx", smExclusiveOpen);
    TLocaleError seen = lerNone;
    // Set before LoadIndexFile, which asks the handler while it opens the file. The answer goes
    // back through the `solution` reference.
    index->SetOnLocaleError([&](TLocaleError& error, TLocaleSolution& solution) {
      seen = error;
      solution = c.answer;
    });
    index->LoadIndexFile();
    // On the first open the identifier is still 0, which is never installed.
    EXPECT_EQ(seen, lerNotInstalled);
    EXPECT_EQ(index->DropIndex(), c.dropped);
    if (c.dropped) continue;
    EXPECT_EQ(index->CollationLcid(), c.lcid);
    index->SelectTagByName("NAME");
    EXPECT_EQ(index->MaintainKeys(), c.maintained);
    const std::string image = PutRecord(1, {"X"});
    index->AddRecordKeys(1, image.data());
    // With lsoReadOnly the index can be walked, but AddRecordKeys leaves it unchanged, so the tag
    // stays empty.
    EXPECT_EQ(WalkRecNos(*index).size(), c.maintained ? 1u : 0u);
    // All cases share one file, so the tag is emptied for the next one.
    index->ResetTag();
  }
}

// ---------------------------------------------------------------------------
// Damaged files

class DamagedFileTest : public TreeTest {
 protected:
  // An NDX file of numbers with 100 keys: a root at page 5 over four leaves.
  std::string GoodNdx() {
    NumberTag("t.ndx");
    // With 31 entries to a page and keys in order, the leaves hold 30, 30, 30 and 10 entries.
    for (int i = 1; i <= 100; ++i)
      Append(i, std::to_string(i));
    index_.reset();
    return ReadFileBytes(dir_.File("t.ndx"));
  }
};

TEST_F(DamagedFileTest, DamageIsReportedAndNeverFollowed) {
  struct Case {
    std::string name;
    std::function<void(std::string&)> damage;
  };
  // The damages overwrite fields by their offsets: 0 the root, 4 the next free page, 12 to 18 the
  // sizes, and in the root page 0 the count, 4 the first child and 4 + 16 the second.
  const std::vector<Case> cases = {
      {"truncated", [](std::string& b) { b.resize(b.size() - 700); }},
      {"root beyond the end", [](std::string& b) { PutInt32LE(b.data(), 9999); }},
      {"root at the header", [](std::string& b) { PutInt32LE(b.data(), 0); }},
      {"count too large",
       [](std::string& b) { PutInt32LE(b.data() + GetInt32LE(b.data()) * 512, 5000); }},
      {"child beyond the end",
       [](std::string& b) { PutInt32LE(b.data() + GetInt32LE(b.data()) * 512 + 4, 77777); }},
      {"root that leads to itself",
       [](std::string& b) {
         const uint32_t root = GetInt32LE(b.data());
         PutInt32LE(b.data() + root * 512 + 4 + 16, root);
       }},
      {"next free page inside the header", [](std::string& b) { PutInt32LE(b.data() + 4, 0); }},
      {"a chain of pages deeper than any tree",
       [](std::string& b) {
         // Every page of the chain lies inside the file and has a valid count, so neither of those
         // checks can stop the descent; it takes a limit on the depth.
         b.resize(512 * 50, '\0');
         PutInt32LE(b.data(), 1);
         for (uint32_t page = 1; page < 48; ++page) {
           std::memset(b.data() + page * 512, 0, 512);
           PutInt32LE(b.data() + page * 512 + 4, page + 1);  // slot 0 leads one level down
         }
       }},
      {"geometry with room for two entries",
       [](std::string& b) {
         PutWordLE(b.data() + 12, 100);
         PutWordLE(b.data() + 14, 2);
         PutWordLE(b.data() + 18, 250);
       }},
  };
  const std::string good = GoodNdx();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    WriteFileBytes(dir_.File("t.ndx"), bytes);
    // Whatever the damage, opening, walking, searching and changing keys end in an
    // error or a right answer, never a crash or an endless walk.
    try {
      // The steps go from opening to walking, searching and inserting, because some damage shows
      // late: a wrong next free page matters only when a split needs a new page, which the 200
      // insertions bring about. Every case must reach the catch below with the damage message.
      auto index = OpenIndex("t.ndx");
      WalkRecNos(*index);
      for (int rec_no = 1; rec_no <= 100; rec_no += 9)
        index->GotoRecord(rec_no);
      for (int i = 101; i <= 300; ++i) {
        const std::string image = PutRecord(i, {std::to_string(i % 150)});
        index->AddRecordKeys(i, image.data());
      }
      WalkRecNos(*index);
      ADD_FAILURE() << "the damage went unnoticed";
    } catch (const EDbfError& error) {
      EXPECT_NE(std::string(error.what()).find("Damaged index file"), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(DamagedFileTest, MdxTagTableDamage) {
  struct Case {
    std::string name;
    std::function<void(std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"tag count above the table", [](std::string& b) { PutWordLE(b.data() + 28, 60); }},
      {"tag header beyond the end", [](std::string& b) { PutInt32LE(b.data() + 544, 500); }},
      {"entries too small", [](std::string& b) { b[26] = 8; }},
      {"next free page zero", [](std::string& b) { PutInt32LE(b.data() + 32, 0); }},
  };
  NumberTag("t.mdx");
  for (int i = 1; i <= 100; ++i)
    Append(i, std::to_string(i));
  index_.reset();
  const std::string good = ReadFileBytes(dir_.File("t.mdx"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    WriteFileBytes(dir_.File("t.mdx"), bytes);
    try {
      // Opening alone must find these, before a tag is selected: the tag table is checked as it is
      // read.
      OpenIndex("t.mdx");
      ADD_FAILURE() << "the damage went unnoticed";
    } catch (const EDbfError& error) {
      EXPECT_NE(std::string(error.what()).find("Damaged index file"), std::string::npos)
          << error.what();
    }
  }
}

TEST_F(DamagedFileTest, PagesOfThreeEntriesAreRefused) {
  // A split of a full inner page of two keys could not leave a key on both sides.
  CreateTable({{"NAME", 'C', 100}});
  CreateIndex("t.ndx")->AddTag("NAME", "NAME", {});
  std::string bytes = ReadFileBytes(dir_.File("t.ndx"));
  ASSERT_EQ(WordAt(bytes, 14), 4);
  // 3 * 108 = 324 bytes lie well inside the page, so the size check does not object; the minimum
  // of four entries does.
  PutWordLE(bytes.data() + 14, 3);  // three entries of 108 bytes fit a page
  WriteFileBytes(dir_.File("t.ndx"), bytes);
  try {
    OpenIndex("t.ndx");
    FAIL() << "no error";
  } catch (const EDbfError& error) {
    EXPECT_NE(std::string(error.what()).find("Damaged index file"), std::string::npos)
        << error.what();
  }
}

TEST_F(DamagedFileTest, GeometryThatDoesNotFitIsDerivedAgain) {
  NumberTag("t.ndx");
  Append(1, "1");
  index_.reset();
  std::string bytes = ReadFileBytes(dir_.File("t.ndx"));
  // 200 * 16 = 3200 bytes cannot fit, so the stored count is set aside and worked out from the key
  // length instead: 8 + 8 = 16 bytes to an entry, 31 to a page. Unlike a count that is too small,
  // this one does not make the file unusable.
  PutWordLE(bytes.data() + 14, 200);  // 200 entries of 16 bytes in a 512-byte page
  WriteFileBytes(dir_.File("t.ndx"), bytes);
  auto index = OpenIndex("t.ndx");
  EXPECT_EQ(index->MaxEntries(), 31);
  EXPECT_EQ(index->EntryLength(), 16);
  EXPECT_EQ(WalkRecNos(*index), std::vector<int>{1});
}

// Header values that size keys and pages must agree with the key form; a key of
// 100 bytes over a 12-byte packed decimal, or a numeric form over text, once made
// the upkeep read and write past its buffers.
TEST_F(DamagedFileTest, TagHeadersThatContradictTheirKeysAreRefused) {
  struct Case {
    std::string name;
    std::string file;
    std::string tag;  // the field the tag is on
    size_t offset;    // in the file, of the value changed
    std::vector<uint8_t> bytes;
  };
  const size_t mdx_tag = 2048;  // the first tag header of a new MDX file
  // Offsets 9 and 12 of a tag header are the key type and the key length, and 16 is the numeric
  // mark of an NDX file. Two-byte values are given low byte first. Each case changes one of them,
  // so that it contradicts the others or the field's type.
  const std::vector<Case> cases = {
      {"numeric MDX key of 100 bytes", "t.mdx", "NUM", mdx_tag + 12, {100, 0}},
      {"character MDX tag typed N", "t.mdx", "NAME", mdx_tag + 9, {'N'}},
      {"numeric MDX tag typed C", "t.mdx", "NUM", mdx_tag + 9, {'C'}},
      {"MDX key type X", "t.mdx", "NUM", mdx_tag + 9, {'X'}},
      {"numeric NDX key of 12 bytes", "t.ndx", "NUM", 12, {12, 0}},
      {"numeric NDX tag marked character", "t.ndx", "NUM", 16, {0, 0}},
      {"character NDX tag marked numeric", "t.ndx", "NAME", 16, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateTable({{"NUM", 'N', 10}, {"NAME", 'C', 10}});
    CreateIndex(c.file)->AddTag(c.tag, c.tag, {});
    std::string bytes = ReadFileBytes(dir_.File(c.file));
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
    WriteFileBytes(dir_.File(c.file), bytes);
    try {
      // The contradiction may be found at open or while keys are made, and both are accepted. The
      // 100 insertions make sure that the keys are really built and stored.
      auto index = OpenIndex(c.file);
      index->SelectTagByName(c.tag);
      for (int i = 1; i <= 100; ++i) {
        const std::string image = PutRecord(i, {std::to_string(i), "name" + std::to_string(i)});
        index->AddRecordKeys(i, image.data());
      }
      ADD_FAILURE() << "the damage went unnoticed";
    } catch (const EDbfError& error) {
      EXPECT_NE(std::string(error.what()).find("Damaged index file"), std::string::npos)
          << error.what();
    }
    std::filesystem::remove(dir_.File(c.file));
  }
}

// 47104 entries of 48384 bytes: the product of the two words overflows 32 bits.
TEST_F(DamagedFileTest, GeometryWhoseProductOverflowsIsDerivedAgain) {
  struct Case {
    std::string file;
    size_t header;
    int max_entries;
  };
  for (const Case& c : std::vector<Case>{{"t.ndx", 0, 31}, {"t.mdx", 2048, 63}}) {
    SCOPED_TRACE(c.file);
    NumberTag(c.file);
    for (int i = 1; i <= 100; ++i)
      Append(i, std::to_string(i));
    index_.reset();
    std::string bytes = ReadFileBytes(dir_.File(c.file));
    // The product is 2,279,079,936, above the greatest signed 32-bit number, 2,147,483,647.
    // Wrapped round it would be negative and pass a test against the page size, so the check needs
    // a wider type. The sizes worked out again must still read the 100 entries written before.
    PutWordLE(bytes.data() + c.header + 14, 47104);
    PutWordLE(bytes.data() + c.header + 18, 48384);
    WriteFileBytes(dir_.File(c.file), bytes);
    auto index = OpenIndex(c.file);
    index->SelectTagByName("NUM");
    EXPECT_EQ(index->MaxEntries(), c.max_entries);
    EXPECT_EQ(index->EntryLength(), 16);
    EXPECT_EQ(WalkRecNos(*index).size(), 100u);
    index.reset();
    std::filesystem::remove(dir_.File(c.file));
  }
}

TEST_F(DamagedFileTest, AKeyLongerThanTheKeyBuffersIsRefused) {
  NumberTag("t.ndx");
  index_.reset();
  std::string bytes = ReadFileBytes(dir_.File("t.ndx"));
  // 3 * 160 = 480 bytes fit the page, so the sizes agree with each other. The expected message
  // shows that the key length is judged before the minimum number of entries.
  PutWordLE(bytes.data() + 12, 150);  // fits the page: 3 entries of 160 bytes
  PutWordLE(bytes.data() + 14, 3);
  PutWordLE(bytes.data() + 18, 160);
  WriteFileBytes(dir_.File("t.ndx"), bytes);
  try {
    OpenIndex("t.ndx");
    FAIL() << "no error";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Index result for \"NUM\" too long, >100 characters (150).");
  }
}

TEST_F(TreeTest, TheFiveConsistencyChecks) {
  struct Case {
    std::string name;
    std::function<void(TIndexFile&)> misuse;
  };
  const std::vector<Case> cases = {
      {"releasing a lock that is not held", [](TIndexFile& f) { f.LeafPage()->ReleaseLock(); }},
      {"loading a page while holding its lock",
       [](TIndexFile& f) {
         // The lock is taken on purpose and then another page is asked for: loading it would
         // replace the content that the lock protects.
         TIndexPage* leaf = f.LeafPage();
         leaf->AcquireLock();
         leaf->LoadPage(f.TagHeaderPage());
       }},
      {"inserting into a page without a free slot",
       [](TIndexFile& f) {
         TIndexPage* leaf = f.LeafPage();
         leaf->MoveToEntry(0);
         leaf->InsertAtCurrent(99, leaf->KeyAt(0), 0);
       }},
      {"storing at an entry outside the valid range",
       [](TIndexFile& f) {
         TIndexPage* leaf = f.LeafPage();
         // -1 is the place before the first entry, where there is nothing to overwrite.
         leaf->MoveToEntry(-1);
         leaf->StoreAtCurrent(99, leaf->KeyAt(0), 0);
       }},
      {"destroying a page object that holds a lock",
       [](TIndexFile& f) {
         f.LeafPage()->AcquireLock();
         f.UnloadIndexFile();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIndexFile& index = NumberTag();
    for (int i = 1; i <= 63; ++i)
      Append(i, std::to_string(i));  // one full leaf
    TIndexPage* leaf = index.LeafPage();
    try {
      c.misuse(index);
      ADD_FAILURE() << "no assertion";
    } catch (const platform::EAssertionFailed& error) {
      EXPECT_NE(std::string(error.what()).find("dbf_idxfile"), std::string::npos);
    }
    // A case that took a lock still holds it after the assertion. It is released here, because
    // destroying `index_` with the lock held would raise the same assertion again.
    while (leaf->Locks() > 0)
      leaf->ReleaseLock();
    index_.reset();
  }
}

TEST_F(IndexTest, AStoredExpressionThatDoesNotParseLeavesTheFileClosed) {
  CreateTable({{"NAME", 'C', 10}});
  auto index = CreateIndex("t.ndx");
  index->AddTag("NAME", "", {});
  index.reset();
  std::string bytes = ReadFileBytes(dir_.File("t.ndx"));
  // Seven bytes with the terminating zero, written over the stored expression at offset 24. The
  // new name is longer than "NAME", so nothing of the old one is left behind it.
  std::memcpy(bytes.data() + 24, "NOSUCH\0", 7);
  WriteFileBytes(dir_.File("t.ndx"), bytes);
  // The object is made apart from loading it, so that it is still there after the exception and
  // can be asked for its state: a failed load must leave it closed.
  auto reopened = NewIndexObject("t.ndx", smExclusiveOpen);
  try {
    reopened->LoadIndexFile();
    FAIL() << "no error";
  } catch (const EDbfError& error) {
    EXPECT_EQ(std::string(error.what()), "Index based on unknown field \"NOSUCH\".");
  }
  EXPECT_FALSE(reopened->IsOpen());
  EXPECT_FALSE(reopened->Active());
}

}  // namespace
}  // namespace dbf
