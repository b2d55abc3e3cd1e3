// TIndexCursor over real files: a table with an MDX file of a character and a
// numeric tag, walked, positioned, searched and ranged; a shared table changed by
// another process while the cursor stands on it.

#include "dbf/index/dbf_idxcur.h"
#include "dbf/index/dbf_indexes.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_fields.h"
#include "dbf/support/dbf_test_support.h"

namespace dbf {
namespace {

using dbf_test::ChildProcess;
using dbf_test::TempDir;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

struct Row {
  std::string name;
  int number;
};

// table.dbf (NAME C10, NUM N5) and order.mdx with the tags NAME, NUM and, descending,
// RNAME; no language, so the tags collate in byte order.
class Files {
 public:
  explicit Files(const TempDir& dir) : dir_(dir) {}

  void Create() {
    Open(smExclusiveCreate);
    TDbfFieldDefs defs;
    defs.SetTableVersion(tvDBase4);
    AddField(defs, "NAME", 'C', 10, 0);
    AddField(defs, "NUM", 'N', 5, 0);
    table_->WriteNewStructure(defs, 0);
    table_->Header()[29] = 0;
    table_->WriteHeader();
    auto index = NewIndex(smExclusiveCreate);
    index->LoadIndexFile();
    index->AddTag("NAME", "NAME", {});
    index->AddTag("NUM", "NUM", {});
    index->AddTag("NAME", "RNAME", {db::ixDescending});
    index->SetUpdateScope(false);
    dbf::IndexesOf(*table_).IndexFiles().push_back(std::move(index));
  }

  // Opens both files again in mode (smExclusiveOpen, smSharedOpen).
  void Reopen(TStorageMode mode) {
    table_.reset();
    Open(mode);
    auto index = NewIndex(mode);
    index->LoadIndexFile();
    dbf::IndexesOf(*table_).IndexFiles().push_back(std::move(index));
  }

  TDbfFile& Table() { return *table_; }
  TIndexFile& Index() { return *dbf::IndexesOf(*table_).IndexFiles().front(); }

  std::string Image(const Row& row) {
    std::string image(static_cast<size_t>(table_->RecordSize()), ' ');
    table_->FillNewRecord(image.data());
    image.replace(1, row.name.size(), row.name);
    const std::string number = std::to_string(row.number);
    image.replace(11 + 5 - number.size(), number.size(), number);
    return image;
  }

  int Append(const Row& row) {
    std::string image = Image(row);
    return table_->StoreNewRecord(image.data());
  }

  void AppendAll(const std::vector<Row>& rows) {
    for (const Row& row : rows)
      Append(row);
  }

  void Edit(int rec_no, const Row& row) {
    std::string buffer(static_cast<size_t>(table_->RecordSize()), ' ');
    table_->EditRecord(rec_no, buffer.data());
    const std::string image = Image(row);
    table_->PostRecord(rec_no, image.data());
  }

 private:
  static void AddField(TDbfFieldDefs& defs, const std::string& name, char type, int size,
                       int precision) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(name);
    def.SetSize(size);
    def.SetPrecision(precision);
    def.SetStoredNativeFieldType(type);
  }

  void Open(TStorageMode mode) {
    table_ = std::make_unique<TDbfFile>();
    table_->SetFileName(dir_.File("table.dbf"));
    table_->SetMode(mode);
    table_->SetVersion(tvDBase4);
    dbf::IndexesOf(*table_);
    table_->Open();
  }

  std::unique_ptr<TIndexFile> NewIndex(TStorageMode mode) {
    auto index = std::make_unique<TIndexFile>(*table_);
    index->SetFileName(dir_.File("order.mdx"));
    index->SetMode(mode);
    index->SetTableCodePage(table_->UseCodePage());
    return index;
  }

  const TempDir& dir_;
  std::unique_ptr<TDbfFile> table_;
};

std::vector<int> WalkForward(TVirtualCursor& cursor) {
  std::vector<int> records;
  cursor.MoveBeforeFirst();
  while (cursor.MoveNext())
    records.push_back(cursor.PhysicalPosition());
  return records;
}

std::vector<int> WalkBackward(TVirtualCursor& cursor) {
  std::vector<int> records;
  cursor.MoveAfterLast();
  while (cursor.MovePrior())
    records.push_back(cursor.PhysicalPosition());
  return records;
}

std::vector<int> Reversed(std::vector<int> records) {
  return {records.rbegin(), records.rend()};
}

// Fruit with a key three times over: NAME order is 1, 3, 4, 5, 2, 6.
const std::vector<Row> kFruit = {{"apple", 40},  {"cherry", 10}, {"banana", 30},
                                 {"banana", 20}, {"banana", 50}, {"date", 5}};

class IndexCursorTest : public ::testing::Test {
 protected:
  IndexCursorTest() : files_(dir_) { files_.Create(); }

  TIndexFile& Index() { return files_.Index(); }

  // A search key for a value, as the dataset makes it.
  std::vector<uint8_t> Key(const db::Variant& value) {
    std::vector<uint8_t> key(TIndexFile::kKeyBufferSize, 0);
    Index().VariantToKey(value, key.data());
    return key;
  }

  TempDir dir_;
  Files files_;
};

TEST_F(IndexCursorTest, AnEmptyTagHasNoEntryAndNoPosition) {
  TIndexCursor cursor(&Index());
  Index().SelectTagByName("NAME");
  cursor.MoveBeforeFirst();
  EXPECT_FALSE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), -1);
  cursor.MoveAfterLast();
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), -1);
  EXPECT_EQ(cursor.LogicalCount(), 0);
}

TEST_F(IndexCursorTest, WalksEveryTagInItsOrderBothWays) {
  files_.AppendAll(kFruit);
  struct Case {
    const char* tag;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"NAME", {1, 3, 4, 5, 2, 6}},   // equal keys in insertion order
      {"NUM", {6, 2, 4, 3, 1, 5}},    // 5, 10, 20, 30, 40, 50
      {"RNAME", {6, 2, 3, 4, 5, 1}},  // descending, equal keys still in insertion order
  };
  TIndexCursor cursor(&Index());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Index().SelectTagByName(c.tag);
    EXPECT_EQ(WalkForward(cursor), c.order);
    EXPECT_EQ(WalkBackward(cursor), Reversed(c.order));
    EXPECT_EQ(cursor.PhysicalPosition(), -1);
  }
}

TEST_F(IndexCursorTest, StepsOverEqualKeysBothWaysFromTheMiddle) {
  files_.AppendAll(kFruit);
  Index().SelectTagByName("NAME");
  TIndexCursor cursor(&Index());
  cursor.SetPhysicalPosition(4);
  ASSERT_EQ(cursor.PhysicalPosition(), 4);
  ASSERT_TRUE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 5);
  ASSERT_TRUE(cursor.MovePrior());
  ASSERT_TRUE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 3);
  ASSERT_TRUE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 1);
  EXPECT_FALSE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), -1);
  EXPECT_TRUE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 1);
}

TEST_F(IndexCursorTest, LogicalPositionsInOneLeaf) {
  for (int i = 1; i <= 10; ++i)
    files_.Append({"k" + std::to_string(i), 100 - i});
  Index().SelectTagByName("NUM");  // record 10 first, record 1 last
  TIndexCursor cursor(&Index());
  EXPECT_EQ(cursor.LogicalCount(), 10);
  cursor.MoveBeforeFirst();
  EXPECT_EQ(cursor.LogicalPosition(), 0);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 7);
  EXPECT_EQ(cursor.LogicalPosition(), 4);
  cursor.MoveAfterLast();
  EXPECT_EQ(cursor.LogicalPosition(), INT_MAX);

  struct Case {
    int position;
    int record;  // -1: before the first entry
  };
  const Case cases[] = {{4, 7}, {1, 10}, {10, 1}, {11, 1}, {5000, 1}, {0, -1}, {-3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    cursor.SetLogicalPosition(c.position);
    EXPECT_EQ(cursor.PhysicalPosition(), c.record);
    if (c.record > 0 && c.position <= 10) {
      EXPECT_EQ(cursor.LogicalPosition(), c.position);
    }
  }
  cursor.SetLogicalPosition(0);
  ASSERT_TRUE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 10);
}

TEST_F(IndexCursorTest, LogicalPositionsOfTwoLeavesAssumeFullPages) {
  // Numbers 1 to 64 fill a 63-entry leaf and split it into leaves of 62 and 2.
  for (int i = 1; i <= 64; ++i)
    files_.Append({"n", i});
  Index().SelectTagByName("NUM");
  TIndexCursor cursor(&Index());
  EXPECT_EQ(cursor.LogicalCount(), 126);
  struct Case {
    int position;
    int record;
  };
  const Case cases[] = {
      {1, 1},    {62, 62},
      {63, 63},   // beyond the first leaf's entries: the next leaf's first entry
      {64, 63},   // 1 + one full leaf
      {65, 64},   // the second leaf's last entry
      {126, 64},  // the count itself
      {500, 64},  // beyond every entry: the last one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    cursor.SetLogicalPosition(c.position);
    EXPECT_EQ(cursor.PhysicalPosition(), c.record);
  }
  cursor.SetPhysicalPosition(63);
  EXPECT_EQ(cursor.LogicalPosition(), 64);
}

TEST_F(IndexCursorTest, KeySearchesOfTheThreeKinds) {
  files_.AppendAll(kFruit);
  struct Case {
    const char* tag;
    db::Variant value;
    int kind;
    bool found;
    int record;  // after the search; 6 (where it starts) when the search fails
  };
  const Case cases[] = {
      {"NAME", "banana", 0, true, 3},  // exact: the first of the equal keys
      {"NAME", "blueberry", 0, false, 6},
      {"NAME", "blueberry", 1, true, 2},  // nearest: the next greater key
      {"NAME", "banana", 1, true, 3},
      {"NAME", "b", 1, true, 3},
      {"NAME", "zebra", 1, false, 6},
      {"NAME", "banana", 2, true, 2},  // after: past all three
      {"NAME", "apple", 2, true, 3},
      {"NAME", "blueberry", 2, true, 2},
      {"NAME", "date", 2, false, 6},
      {"NAME", "banana", 3, false, 6},  // no such kind
      {"NUM", 20, 0, true, 4},
      {"NUM", 25.0, 0, false, 6},
      {"NUM", 25.0, 1, true, 3},
      {"NUM", 30, 2, true, 1},
      {"NUM", 50, 2, false, 6},
      {"RNAME", "banana", 0, true, 3},
      {"RNAME", "blueberry", 1, true, 3},  // descending: the next key in the tag's order
      {"RNAME", "banana", 2, true, 1},
  };
  TIndexCursor cursor(&Index());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.value.AsString() + " kind " + std::to_string(c.kind));
    Index().SelectTagByName(c.tag);
    cursor.SetPhysicalPosition(6);
    ASSERT_EQ(cursor.PhysicalPosition(), 6);
    const std::vector<uint8_t> key = Key(c.value);
    EXPECT_EQ(Index().SeekKey(key.data(), c.kind), c.found);
    EXPECT_EQ(cursor.PhysicalPosition(), c.record);
  }
}

TEST_F(IndexCursorTest, KeyRanges) {
  files_.AppendAll(kFruit);
  struct Case {
    const char* tag;
    db::Variant low;
    db::Variant high;
    std::vector<int> records;
  };
  const Case cases[] = {
      {"NAME", "banana", "banana", {3, 4, 5}},  // equal bounds: those keys, in insertion order
      {"NAME", "b", "c", {3, 4, 5}},
      {"NAME", "banana", "cherry", {3, 4, 5, 2}},
      {"NAME", "a", "z", {1, 3, 4, 5, 2, 6}},
      {"NAME", "zebra", "zz", {}},  // low key above every key
      {"NAME", "0", "a", {}},       // high key below every key
      {"NAME", "cherry", "banana", {}},
      {"NUM", 10, 30, {2, 4, 3}},
      {"NUM", 11, 29, {4}},
      {"NUM", 0, 5, {6}},
      {"NUM", 51, 99, {}},
      {"RNAME", "cherry", "banana", {2, 3, 4, 5}},  // descending: low is the first in order
  };
  TIndexCursor cursor(&Index());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.low.AsString() + ".." + c.high.AsString());
    Index().SelectTagByName(c.tag);
    const std::vector<uint8_t> low = Key(c.low);
    const std::vector<uint8_t> high = Key(c.high);
    Index().SetKeyRange(low.data(), high.data());
    EXPECT_EQ(WalkForward(cursor), c.records);
    EXPECT_EQ(WalkBackward(cursor), Reversed(c.records));
    Index().ClearKeyRange();
  }
  Index().SelectTagByName("NAME");
  EXPECT_EQ(WalkForward(cursor), (std::vector<int>{1, 3, 4, 5, 2, 6}));
}

TEST_F(IndexCursorTest, ARangeFollowsTheRecordsThatChange) {
  files_.AppendAll(kFruit);
  Index().SelectTagByName("NAME");
  const std::vector<uint8_t> low = Key("banana");
  const std::vector<uint8_t> high = Key("cherry");
  Index().SetKeyRange(low.data(), high.data());
  TIndexCursor cursor(&Index());
  files_.Append({"blueberry", 1});  // record 7, inside
  files_.Append({"elder", 2});      // record 8, outside
  files_.Edit(1, {"cherry", 40});   // moves into the range, after record 2
  EXPECT_EQ(WalkForward(cursor), (std::vector<int>{3, 4, 5, 7, 2, 1}));
}

TEST_F(IndexCursorTest, GoingToARecord) {
  files_.AppendAll(kFruit);
  // Written past the index: the tag has no entry for it.
  std::string image = files_.Image({"bz", 1});
  files_.Table().WriteRecord(7, image.data());
  Index().SelectTagByName("NAME");
  TIndexCursor cursor(&Index());
  struct Case {
    int target;
    int record;  // where the cursor stands afterwards; it starts on record 5
  };
  const Case cases[] = {
      {2, 2},  {4, 4}, {5, 5}, {0, -1},  // before the first entry
      {99, 5},                           // no such record: unchanged
      {-1, 5}, {7, 2},                   // no entry: where the search for "bz" ended, on "cherry"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    cursor.SetPhysicalPosition(5);
    cursor.SetPhysicalPosition(c.target);
    EXPECT_EQ(cursor.PhysicalPosition(), c.record);
  }
  cursor.SetPhysicalPosition(0);
  ASSERT_TRUE(cursor.MoveNext());
  EXPECT_EQ(cursor.PhysicalPosition(), 1);
}

TEST_F(IndexCursorTest, TwoCursorsShareThePositionOfTheirFile) {
  files_.AppendAll(kFruit);
  Index().SelectTagByName("NAME");
  TIndexCursor first(&Index());
  TIndexCursor second(&Index());
  first.MoveBeforeFirst();
  first.MoveNext();
  first.MoveNext();
  EXPECT_EQ(second.PhysicalPosition(), 3);
  ASSERT_TRUE(second.MoveNext());
  EXPECT_EQ(first.PhysicalPosition(), 4);
  Index().SelectTagByName("NUM");
  EXPECT_EQ(WalkForward(second), (std::vector<int>{6, 2, 4, 3, 1, 5}));
}

// Another process changes the shared files while this one stands on an entry; no
// lock is held between cursor moves, so the child runs to its end in between.
class SharedIndexCursorTest : public IndexCursorTest {
 protected:
  SharedIndexCursorTest() {
    files_.AppendAll(kFruit);
    files_.Reopen(smSharedOpen);
    Index().SelectTagByName("NAME");
  }

  void InOtherProcess(const std::function<void(Files&)>& change) {
    ChildProcess child([&](dbf_test::Channel&) {
      Files other(dir_);
      other.Reopen(smSharedOpen);
      change(other);
      return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
  }
};

TEST_F(SharedIndexCursorTest, MovesSeeEntriesAnotherProcessAdded) {
  TIndexCursor cursor(&Index());
  cursor.SetPhysicalPosition(4);
  InOtherProcess([](Files& other) {
    other.AppendAll({{"banana", 60}, {"avocado", 70}, {"cherry", 80}});
  });
  std::vector<int> rest;
  while (cursor.MoveNext())
    rest.push_back(cursor.PhysicalPosition());
  EXPECT_EQ(rest, (std::vector<int>{5, 7, 2, 9, 6}));
  EXPECT_EQ(WalkForward(cursor), (std::vector<int>{1, 8, 3, 4, 5, 7, 2, 9, 6}));
}

TEST_F(SharedIndexCursorTest, AnEntryWhoseKeyAnotherProcessChangedIsFoundByItsNewKey) {
  TIndexCursor cursor(&Index());
  cursor.SetPhysicalPosition(4);
  InOtherProcess([](Files& other) { other.Edit(4, {"zebra", 20}); });
  EXPECT_FALSE(cursor.MoveNext());  // record 4 now sorts last
  cursor.SetPhysicalPosition(4);
  ASSERT_TRUE(cursor.MovePrior());
  EXPECT_EQ(cursor.PhysicalPosition(), 6);
}

TEST_F(SharedIndexCursorTest, TheRangeIsAppliedAgainAfterAnotherProcessChangedTheTree) {
  const std::vector<uint8_t> low = Key("banana");
  const std::vector<uint8_t> high = Key("banana");
  Index().SetKeyRange(low.data(), high.data());
  TIndexCursor cursor(&Index());
  InOtherProcess([](Files& other) {
    // Enough keys before the range to split the leaf and grow the tree.
    for (int i = 0; i < 100; ++i)
      other.Append({"a" + std::to_string(i), i});
    other.Append({"banana", 99});
  });
  EXPECT_EQ(WalkForward(cursor), (std::vector<int>{3, 4, 5, 107}));
}

}  // namespace
}  // namespace dbf
