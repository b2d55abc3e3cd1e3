// Tests of TDbfTable on real files in a temporary folder: its settings and their
// rules, paths, opening (auto-creation, refused and abandoned opens), CreateTable,
// field and index definitions taken from the file, code page modes and translation,
// the record cycle's edge cases (deleted records, bookmarks, record numbers, deleting
// the record being edited, key violations), field values and calculated fields, and
// the framework effects the program relies on.
#include "dbf/dbf.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dataset/db_messages.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

using platform::AnsiText;
using table_test::Reading;

// Registration happens while globals are initialised, before main starts the tests. GoogleTest
// takes ownership of the environment, so nothing here deletes it; the variable exists to give the
// call a place at namespace scope.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// The days of the three readings are 10, 5 and 7, so date order is records 2, 3, 1. An index order
// can therefore not be mistaken for the record order in the file.
const Reading kFirst{120, 80, 70, 2099, 1, 10, "08:00:00"};
const Reading kSecond{141, 60, 72, 2099, 1, 5, "09:15:00"};
const Reading kThird{99, 60, 65, 2099, 1, 7, "10:30:00"};

// A column of a table made by the engine directly.
struct Column {
  std::string name;
  char type;
  int size;
  int decimals = 0;
};

// Writes a table with the engine alone, without TDbfTable, so that a test can choose the version
// and the language byte itself. Name, mode, version and language are set before Open. The file
// object ends with the function, before the test opens the table through a component.
void MakeTable(const std::string& path, TTableVersion version, int language,
               const std::vector<Column>& columns) {
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveCreate);
  file.SetVersion(version);
  file.SetFileLangId(language);
  // Called before Open, as in the other places of these tests that open a TDbfFile themselves.
  dbf::IndexesOf(file);
  file.Open();
  TDbfFieldDefs defs;
  // The version is set before the first column is added, so each definition is filled in with it
  // already known.
  defs.SetTableVersion(version);
  for (const Column& column : columns) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(column.name);
    def.SetNativeFieldType(column.type);
    def.SetSize(column.size);
    def.SetPrecision(column.decimals);
  }
  file.WriteNewStructure(defs, 512);
}

// Builds the bookmark the component would give for a record: its number as four bytes in the
// machine's own order, matching BookmarkSize() of 4. The tests use it to make bookmarks for
// numbers that no record has, such as 0.
db::TBookmark Bookmark(int32_t rec_no) {
  db::TBookmark bookmark(4);
  std::memcpy(bookmark.data(), &rec_no, 4);
  return bookmark;
}

// Runs the operation and returns the text of the Error it raises. An exception of an unrelated
// type passes through and fails the test, so a comparison of the text checks the class as well.
// The closing text differs from the expected messages, so an operation that raises nothing fails
// the comparison.
template <class Error>
std::string MessageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Error& error) {
    return error.what();
  }
  return "(nothing raised)";
}

// A control that shows count records at a time.
struct Window : db::TDataLink {
  explicit Window(int count) { SetBufferCount(count); }
};

// GoogleTest builds a new fixture for each test, so each works in its own folder. Components
// declared in a test body are destroyed before dir_, which means their files are closed before the
// folder object goes.
class TableTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.Path(); }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  std::string ReadingsPath() const { return table_test::ReadingsPath(dir_.Path()); }
  void MakeReadings(const std::vector<Reading>& readings) {
    table_test::CreateReadingsTable(dir_.Path(), readings);
  }
  // A plain component on a file of the folder, with default fields.
  void Aim(TDbfTable& table, const std::string& name) const {
    // The folder is set before the name. A name without a folder part leaves FilePath alone, while
    // one with a folder would replace it.
    table.SetFilePath(Folder());
    table.SetTableName(name);
  }
  // Reads the records from the file itself, bypassing the component, so a test sees what was
  // really stored, including the deletion flag at the front of each image.
  std::vector<std::string> Images() const { return table_test::StoredImages(ReadingsPath()); }

  dbf_test::TempDir dir_;
};

// --- Settings --------------------------------------------------------------------

TEST(TableSettings, ANewComponentHasTheDefaults) {
  TDbfTable table;
  EXPECT_EQ(table.DateTimeHandling(), dtBDETimeStamp);
  EXPECT_FALSE(table.Exclusive());
  EXPECT_EQ(table.FilePath(), "");
  EXPECT_EQ(table.FilePathFull(), platform::ProgramFolder());
  EXPECT_EQ(table.IndexDefs().Count(), 0);
  // Both accessors must return the same object, not equal copies: a change through one has to show
  // through the other.
  EXPECT_EQ(&table.Indexes(), &table.IndexDefs());
  EXPECT_EQ(table.OpenMode(), omNormal);
  EXPECT_FALSE(table.ReadOnly());
  EXPECT_FALSE(table.ShowDeleted());
  EXPECT_EQ(table.Storage(), stoFile);
  EXPECT_FALSE(table.StoreDefs());
  EXPECT_EQ(table.TableName(), "");
  EXPECT_EQ(table.TableLevel(), 4);
  EXPECT_TRUE(table.UseFloatFields());
  EXPECT_EQ(table.Version(), "6.48");
  EXPECT_EQ(table.BookmarkSize(), 4);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.RecordCount(), 0);
}

TEST(TableSettings, TheProgramFolderIsTheExecutablesFolder) {
  // /proc/self/exe is Linux's link to the running program, and canonical() follows it. Cutting
  // after the last slash keeps the separator: "/opt/run/tests" gives "/opt/run/".
  const std::string executable = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(platform::ProgramFolder(), executable.substr(0, executable.rfind('/') + 1));
}

// One call of SetTableLevel. The expected level is checked after the call in each case, also when
// the call raises, so a refused change must leave the old level.
struct LevelCase {
  int value;
  bool open;
  int expected;
  bool raises;
};

class TableLevelTest : public TableTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TableLevelTest, FollowsTheSetterRules) {
  const LevelCase& c = GetParam();
  MakeReadings({});
  table_test::ReadingsTable table(Folder());
  if (c.open) table.Open();
  if (c.raises) {
    EXPECT_EQ(MessageOf<db::EDatabaseError>([&] { table.SetTableLevel(c.value); }),
              AnsiText(db::kDataSetOpen));
  } else {
    table.SetTableLevel(c.value);
  }
  EXPECT_EQ(table.TableLevel(), c.expected);
}

// Level 5 is ignored, both closed and open, without an error. On an open table the error comes
// just for a supported level that differs from the current one: 7 raises, while 5 and the
// unchanged 4 pass quietly.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableLevelTest,
    ::testing::Values(LevelCase{5, false, 4, false}, LevelCase{3, false, 3, false},
                      LevelCase{7, false, 7, false}, LevelCase{25, false, 25, false},
                      LevelCase{7, true, 4, true}, LevelCase{5, true, 4, false},
                      LevelCase{4, true, 4, false}));

TEST_F(TableTest, OpeningSetsTheLevelOfTheFile) {
  // Version 3 is used because a new component starts at level 4; a file of level 4 would not show
  // that opening changed anything.
  MakeTable(Path("old.dbf"), tvDBase3, 0, {{"NAME", 'C', 10}});
  TDbfTable table;
  Aim(table, "old.dbf");
  table.Open();
  EXPECT_EQ(table.TableLevel(), 3);
}

struct PathCase {
  const char* value;
  std::string file_path;
  std::string file_path_full;
};

class FilePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FilePathTest, TakesTheFolderWithItsSeparatorAndResolvesIt) {
  TDbfTable table;
  table.SetFilePath(GetParam().value);
  EXPECT_EQ(table.FilePath(), GetParam().file_path);
  EXPECT_EQ(table.FilePathFull(), GetParam().file_path_full);
  // The second setter must end in the same FilePath as the first: the folder is kept as given,
  // relative parts included, and not in its resolved form.
  TDbfTable by_full;
  by_full.SetFilePathFull(GetParam().value);
  EXPECT_EQ(by_full.FilePath(), GetParam().file_path);
}

const std::string kProgram = platform::ProgramFolder();

// An empty path stays empty and gets no separator. Others get the separator of their own style, a
// backslash after Windows paths and a slash elsewhere. Drive and share paths count as absolute
// even on this platform, so the program folder is not put in front. "./Data/../Log" is stored
// unresolved, but its full path is the program folder plus "Log/".
INSTANTIATE_TEST_SUITE_P(
    Cases, FilePathTest,
    ::testing::Values(PathCase{"", "", kProgram}, PathCase{"Data", "Data/", kProgram + "Data/"},
                      PathCase{"C:\\Tensimar", "C:\\Tensimar\\", "C:\\Tensimar\\"},
                      PathCase{"C:\\Tensimar\\", "C:\\Tensimar\\", "C:\\Tensimar\\"},
                      PathCase{"\\\\server\\share", "\\\\server\\share\\", "\\\\server\\share\\"},
                      PathCase{"/var/lib/readings", "/var/lib/readings/", "/var/lib/readings/"},
                      PathCase{"./Data/../Log", "./Data/../Log/", kProgram + "Log/"}));

struct TableNameCase {
  const char* value;
  const char* table_name;
  const char* file_path;
};

class TableNameTest : public ::testing::TestWithParam<TableNameCase> {};

TEST_P(TableNameTest, KeepsTheNameAndTakesTheFolderAsFilePath) {
  TDbfTable table;
  // Stored as "/before/". The first case has no folder in its name and must keep this value; the
  // other three must replace it.
  table.SetFilePath("/before");
  // Marked as up to date so that the last check can show that assigning a table name withdraws the
  // mark; definitions read for the former table must not pass for those of the new one.
  table.FieldDefs().SetUpdated(true);
  table.SetTableName(GetParam().value);
  EXPECT_EQ(table.TableName(), GetParam().table_name);
  EXPECT_EQ(table.FilePath(), GetParam().file_path);
  EXPECT_FALSE(table.FieldDefs().Updated());
}

// "C:Tensimar.dbf" has a drive but no separator. Its folder part is "C:", which gets a backslash
// like any other folder and becomes "C:\".
INSTANTIATE_TEST_SUITE_P(
    Cases, TableNameTest,
    ::testing::Values(TableNameCase{"Tensimar.dbf", "Tensimar.dbf", "/before/"},
                      TableNameCase{"C:\\Tensimar\\Tensimar.dbf", "Tensimar.dbf", "C:\\Tensimar\\"},
                      TableNameCase{"C:Tensimar.dbf", "Tensimar.dbf", "C:\\"},
                      TableNameCase{"/srv/log/readings.dbf", "readings.dbf", "/srv/log/"}));

// A close handler that raises while the component is destroyed ends neither the
// program nor the close: the table's files are let go all the same, so an
// exclusive open succeeds afterwards.
TEST_F(TableTest, DestroyingAnOpenTableSurvivesRaisingCloseHandlers) {
  MakeReadings({});
  using Setter = void (TDbfTable::*)(db::TDataSetNotifyEvent);
  for (const Setter set_handler : {&TDbfTable::SetBeforeClose, &TDbfTable::SetAfterClose}) {
    {
      auto table = std::make_unique<table_test::ReadingsTable>(Folder());
      table->Open();
      (table.get()->*set_handler)(
          [](db::TDataSet&) { throw platform::Exception("refused by the handler"); });
      // Destroys the open table, which closes it and runs the handler. Destructors are noexcept by
      // default, so an exception leaving one would end the whole test program instead of failing
      // this test.
      table.reset();
    }
    dbf::TDbfFile file;
    file.SetFileName(ReadingsPath());
    file.SetMode(dbf::smExclusiveOpen);
    dbf::IndexesOf(file);
    EXPECT_NO_THROW(file.Open());
  }
}

TEST_F(TableTest, FilePathCannotChangeWhileOpen) {
  MakeReadings({});
  table_test::ReadingsTable table(Folder());
  table.Open();
  EXPECT_EQ(MessageOf<db::EDatabaseError>([&] { table.SetFilePath("/elsewhere"); }),
            AnsiText(db::kDataSetOpen));
  // The refused assignment must leave the old folder in force, here still with the separator added
  // when it was set.
  EXPECT_EQ(table.FilePathFull(), Folder() + "/");
}

// --- Opening -----------------------------------------------------------------------

TEST_F(TableTest, AMissingTableIsNotCreatedInTheNormalMode) {
  TDbfTable table;
  Aim(table, "missing.dbf");
  EXPECT_EQ(MessageOf<platform::Exception>([&] { table.Open(); }),
            platform::Format(MsgFileNotFound, (Folder() + "/missing.dbf").c_str()));
  EXPECT_FALSE(table.Active());
  // A failed open must not leave an empty file behind, or the next open would find a file and fail
  // in another way.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.dbf")));
}

class AutoCreateTest : public TableTest, public ::testing::WithParamInterface<TDbfOpenMode> {};

TEST_P(AutoCreateTest, AMissingTableIsCreatedFromThePersistentFieldsWhenAllowed) {
  table_test::ReadingsTable table(Folder());
  table.SetTableName("new.dbf");
  table.SetOpenMode(GetParam());
  // The readings component brings two index definitions of its own. Without them the new table is
  // made from its fields alone.
  table.IndexDefs().Clear();
  int asked = 0;
  table.SetBeforeAutoCreate([&](TDbfTable&, bool& do_create) {
    ++asked;
    // The answer arrives as true, so a handler that does nothing allows the creation; declining
    // takes an explicit false.
    EXPECT_TRUE(do_create);
  });
  table.Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(table.Active());
  EXPECT_TRUE(table.IsEmpty());
  // The five stored fields. The calculated PAP and PAM are fields of the component too, but have
  // no column in the file and so no definition here.
  EXPECT_EQ(table.FieldDefs().Count(), 5);
  table.Close();
  table.Open();  // the file exists now: nothing is asked
  EXPECT_EQ(asked, 1);
}

TEST_P(AutoCreateTest, DecliningTheCreationLeavesTheComponentClosed) {
  table_test::ReadingsTable table(Folder());
  table.SetTableName("new.dbf");
  table.SetOpenMode(GetParam());
  // The refusal ends the open with EAbort. What follows checks that the attempt is undone
  // completely: no file object, no file on disk, and both index definitions still there.
  table.SetBeforeAutoCreate([](TDbfTable&, bool& do_create) { do_create = false; });
  EXPECT_THROW(table.Open(), db::EAbort);
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.DbfFile(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("new.dbf")));
  EXPECT_EQ(table.IndexDefs().Count(), 2);
}

// Both modes ask before creating. In both the file also outlives Close, which is why the second
// open in the first test asks nothing, even with omTemporary.
INSTANTIATE_TEST_SUITE_P(Modes, AutoCreateTest, ::testing::Values(omAutoCreate, omTemporary));

TEST(TableMemory, AMemoryTableIsCreatedOnceAndOutlivesClosing) {
  TDbfTable table;
  table.SetStorage(stoMemory);
  table.FieldDefs().Add("NAME", db::ftString, 10);
  // Captured by reference, so the same handler refuses the first open and allows the second. The
  // refused attempt must not count as a creation, otherwise the second open would find a table
  // that was never made.
  bool decline = true;
  table.SetBeforeAutoCreate([&](TDbfTable&, bool& do_create) { do_create = !decline; });
  EXPECT_THROW(table.Open(), db::EAbort);
  EXPECT_FALSE(table.Active());
  decline = false;
  table.Open();
  table.AppendRecord({db::Variant("Ann")});
  table.AppendRecord({db::Variant("Bob")});
  table.Close();
  // Replaces the handler before reopening. The table in memory exists by now, so being asked again
  // would mean that Close had thrown it away together with both records.
  table.SetBeforeAutoCreate([](TDbfTable&, bool&) { ADD_FAILURE() << "created again"; });
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
  table.Last();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "Bob");
}

TEST_F(TableTest, AFileThatIsNoTableIsRefused) {
  dbf_test::WriteFileBytes(Path("text.dbf"), "Hello, this is a letter and not a table.");
  TDbfTable table;
  Aim(table, "text.dbf");
  // Text that is no table raises an EDbfError with a message for the user, unlike the EAbort of
  // the next test, which by convention is not shown.
  EXPECT_EQ(MessageOf<EDbfError>([&] { table.Open(); }), MsgInvalidTable);
  EXPECT_FALSE(table.Active());
}

TEST_F(TableTest, ATableWithoutRecordSizeIsAbandonedSilently) {
  // A bare 32-byte header. Its first byte is the dBASE III signature, so the file passes as a
  // table, but the record length is among the zero bytes that follow.
  std::string header(32, '\0');
  header[0] = 0x03;
  dbf_test::WriteFileBytes(Path("empty.dbf"), header);
  TDbfTable table;
  Aim(table, "empty.dbf");
  EXPECT_THROW(table.Open(), db::EAbort);
  EXPECT_FALSE(table.Active());
}

// Byte 28 of the header says whether the table has a production index. Refusing must leave it at
// 1, and dropping the link must write 0. The refusing component comes first because the second
// open changes the file for good.
TEST_F(TableTest, AMissingProductionIndexIsDroppedUnlessTheHandlerRefuses) {
  MakeReadings({kFirst});
  std::filesystem::remove(Folder() + "/Tensimar.mdx");
  TDbfTable refusing;
  Aim(refusing, "Tensimar.dbf");
  refusing.SetOnIndexMissing([](bool& delete_link) { delete_link = false; });
  EXPECT_THROW(refusing.Open(), db::EAbort);
  EXPECT_FALSE(refusing.Active());
  EXPECT_EQ(dbf_test::ReadFileBytes(ReadingsPath())[28], 1);

  TDbfTable plain;
  Aim(plain, "Tensimar.dbf");
  plain.Open();
  EXPECT_EQ(plain.RecordCount(), 1);
  plain.Close();
  EXPECT_EQ(dbf_test::ReadFileBytes(ReadingsPath())[28], 0);
}

TEST_F(TableTest, TheProgramsTableWithoutItsIndexFileFailsOnTheDateTag) {
  MakeReadings({kFirst});
  std::filesystem::remove(Folder() + "/Tensimar.mdx");
  // The readings component defines an index on the DATE tag itself. Dropping the link to the
  // missing file is not enough here, since the tag it asks for no longer exists; the plain
  // component in the test above has no such definition and opens.
  table_test::ReadingsTable table(Folder());
  EXPECT_EQ(MessageOf<EDbfError>([&] { table.Open(); }), MsgInvalidIndexType);
  EXPECT_FALSE(table.Active());
}

TEST_F(TableTest, APersistentFieldOfAnotherTypeFailsTheOpen) {
  MakeReadings({kFirst});
  TDbfTable table;
  Aim(table, "Tensimar.dbf");
  // The file's PAS column is read as a small integer, so this field has the wrong type. The
  // message names the field, then the type the component wants, then the type found.
  table.Fields().Add<db::TIntegerField>("PAS");
  EXPECT_EQ(
      MessageOf<db::EDatabaseError>([&] { table.Open(); }),
      platform::Format(AnsiText(db::kFieldTypeMismatch).c_str(), "PAS", "Integer", "SmallInt"));
  EXPECT_FALSE(table.Active());
  // The persistent field is still there and no default fields have been added, so the failed open
  // has left the component's own design as it was.
  EXPECT_EQ(table.FieldCount(), 1);
}

TEST_F(TableTest, TheTableFileGetsTheComponentsSettingsAndHandlers) {
  MakeReadings({kFirst});
  TDbfTable table;
  Aim(table, "Tensimar.dbf");
  // Settings and handlers are given to the component before the open. DbfFile() is null on a
  // component that failed to open or was closed again, so the file object has to receive them
  // during Open.
  table.SetDateTimeHandling(dtDateTime);
  table.SetUseFloatFields(false);
  table.SetOnLocaleError([](TLocaleError&, TLocaleSolution&) {});
  table.SetOnIndexMissing([](bool&) {});
  table.Open();
  EXPECT_EQ(table.DbfFile()->DateTimeHandling(), dtDateTime);
  EXPECT_FALSE(table.DbfFile()->FieldDefs().UseFloatFields());
  EXPECT_FALSE(table.DbfFile()->AutoCreate());
  EXPECT_TRUE(table.DbfFile()->OnLocaleError());
  EXPECT_TRUE(table.DbfFile()->OnIndexMissing());
  EXPECT_EQ(table.TableLanguage(), table.DbfFile()->LanguageId());
}

// Read-only wins over exclusive: with both set the mode is smReadOnly. CanModify follows the same
// setting, and Edit on such a table raises instead of entering the edit state.
TEST_F(TableTest, ExclusiveAndReadOnlyChooseTheOpenMode) {
  MakeReadings({kFirst});
  struct {
    bool exclusive, read_only;
    TStorageMode mode;
    bool can_modify;
  } const cases[] = {{false, false, smSharedOpen, true},
                     {true, false, smExclusiveOpen, true},
                     {false, true, smReadOnly, false},
                     {true, true, smReadOnly, false}};
  for (const auto& c : cases) {
    table_test::ReadingsTable table(Folder());
    table.SetExclusive(c.exclusive);
    table.SetReadOnly(c.read_only);
    table.Open();
    EXPECT_EQ(table.DbfFile()->Mode(), c.mode);
    EXPECT_EQ(table.CanModify(), c.can_modify);
    if (!c.can_modify) {
      EXPECT_EQ(MessageOf<db::EDatabaseError>([&] { table.Edit(); }),
                AnsiText(db::kDataSetReadOnly));
    }
  }
}

// --- CreateTable ------------------------------------------------------------------------

TEST_F(TableTest, CreateTableNeedsTheTableClosed) {
  MakeReadings({});
  table_test::ReadingsTable table(Folder());
  table.Open();
  EXPECT_EQ(MessageOf<db::EDatabaseError>([&] { table.CreateTable(); }),
            AnsiText(db::kDataSetOpen));
}

TEST_F(TableTest, CreateTableWritesTheDefinitionsAndTheirIndexes) {
  TDbfTable table;
  Aim(table, "made.dbf");
  table.FieldDefs().Add("CODE", db::ftString, 6);
  // No size is given for this field or the next. The creation picks the widths itself: 4 digits
  // for the small integer and 8 characters for the date.
  table.FieldDefs().Add("COUNT", db::ftSmallint);
  table.FieldDefs().Add("DAY", db::ftDate);
  TDbfIndexDef& code = table.IndexDefs().Add();
  code.SetIndexFile("CODE");
  code.SetSortField("CODE");
  table.CreateTable();
  EXPECT_FALSE(table.Active());

  // The result is read back with the engine and not with the component that made it, so the checks
  // rest on what is in the file.
  TDbfFile file;
  file.SetFileName(Path("made.dbf"));
  file.SetMode(smReadOnly);
  dbf::IndexesOf(file);
  file.Open();
  ASSERT_EQ(file.FieldDefs().Count(), 3);
  const char* const names[] = {"CODE", "COUNT", "DAY"};
  const char letters[] = {'C', 'N', 'D'};
  const int sizes[] = {6, 4, 8};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(file.FieldDefs().Items(i).FieldName(), names[i]);
    EXPECT_EQ(file.FieldDefs().Items(i).NativeFieldType(), letters[i]);
    EXPECT_EQ(file.FieldDefs().Items(i).Size(), sizes[i]);
  }
  // Follows from the default table level 4, which the test leaves alone.
  EXPECT_EQ(file.Version(), tvDBase4);
  ASSERT_NE(dbf::IndexesOf(file).FindIndexFile("CODE"), nullptr);
}

// The creation fails at two different points. The first table has a field type that cannot be
// stored at this level. The second has a good field, but an index on a field the table lacks. In
// both cases no table file may remain, because a later open would take it for a finished table.
TEST_F(TableTest, AFailedCreationLeavesNoTableBehind) {
  TDbfTable unsupported;
  Aim(unsupported, "money.dbf");
  unsupported.FieldDefs().Add("PRICE", db::ftCurrency);
  EXPECT_THROW(unsupported.CreateTable(), EDbfError);
  EXPECT_FALSE(std::filesystem::exists(Path("money.dbf")));

  TDbfTable bad_index;
  Aim(bad_index, "indexed.dbf");
  bad_index.FieldDefs().Add("CODE", db::ftString, 6);
  TDbfIndexDef& tag = bad_index.IndexDefs().Add();
  tag.SetIndexFile("NOPE");
  tag.SetSortField("NOSUCHFIELD");
  EXPECT_EQ(MessageOf<EDbfError>([&] { bad_index.CreateTable(); }),
            platform::Format(MsgIndexUnknownField, "NOSUCHFIELD"));
  EXPECT_FALSE(std::filesystem::exists(Path("indexed.dbf")));
}

// --- Field and index definitions ---------------------------------------------------------

TEST_F(TableTest, FieldDefinitionsComeFromTheFileWithNumberedDuplicates) {
  MakeTable(Path("fields.dbf"), tvDBase4, 0x57,
            {{"NAME", 'C', 10},
             {"SMALL", 'N', 3},
             {"BIG", 'N', 8},
             {"PRICE", 'N', 10, 2},
             {"DAY", 'D', 8},
             {"FLAG", 'L', 1},
             {"NAME", 'C', 4},
             {"NAME2", 'C', 2}});
  TDbfTable table;
  Aim(table, "fields.dbf");
  table.Open();
  struct {
    const char* name;
    db::TFieldType type;
    int size;
    int precision;
  } const expected[] = {{"NAME", db::ftString, 10, 0}, {"SMALL", db::ftSmallint, 0, 0},
                        {"BIG", db::ftFloat, 0, 0},    {"PRICE", db::ftFloat, 0, 2},
                        {"DAY", db::ftDate, 0, 0},     {"FLAG", db::ftBoolean, 0, 0},
                        {"NAME2", db::ftString, 4, 0}, {"NAME22", db::ftString, 2, 0}};
  ASSERT_EQ(table.FieldDefs().Count(), 8);
  for (int i = 0; i < 8; ++i) {
    const db::TFieldDef& def = table.FieldDefs()[i];
    EXPECT_EQ(def.Name(), expected[i].name);
    EXPECT_EQ(def.DataType(), expected[i].type) << def.Name();
    EXPECT_EQ(def.Size(), expected[i].size) << def.Name();
    EXPECT_EQ(def.Precision(), expected[i].precision) << def.Name();
    EXPECT_FALSE(def.Required());
    // The engine's own definitions must carry the new names too, or the component and the file
    // would disagree on which column a name means.
    EXPECT_EQ(table.DbfFile()->FieldDefs().Items(i).FieldName(), expected[i].name);
  }
  EXPECT_TRUE(table.StoreDefs());
  // Size 4 proves that the name leads to the renamed seventh column and not to the eighth, which
  // has that name in the file but is 2 wide.
  EXPECT_EQ(table.FieldByName("NAME2").Size(), 4);
}

TEST_F(TableTest, AutoIncrementFieldsAreReadOnly) {
  // '+' is the native letter of a counter column, which belongs to version 7 tables. The engine
  // fills it, so the definition and the field made from it must both refuse changes by the user.
  MakeTable(Path("counted.dbf"), tvDBase7, 0, {{"ID", '+', 4}, {"NAME", 'C', 8}});
  TDbfTable table;
  Aim(table, "counted.dbf");
  table.Open();
  EXPECT_EQ(table.TableLevel(), 7);
  EXPECT_EQ(table.FieldDefs()[0].DataType(), db::ftAutoInc);
  EXPECT_TRUE(table.FieldDefs()[0].Attributes().Contains(db::faReadonly));
  EXPECT_TRUE(table.FieldByName("ID").ReadOnly());
  EXPECT_FALSE(table.FieldDefs()[1].Attributes().Contains(db::faReadonly));
}

// Opening adds the tags of the production index behind the component's own definitions and marks
// them temporary; Close takes the marked ones out again. With one own definition the count goes
// from 1 to 2 and back to 1.
TEST_F(TableTest, TheProductionIndexsTagsAreTemporaryIndexDefinitions) {
  MakeReadings({kFirst});
  TDbfTable table;
  Aim(table, "Tensimar.dbf");
  TDbfIndexDef& own = table.IndexDefs().Add();
  own.SetIndexFile("pas.ndx");
  own.SetSortField("PAS");
  table.Open();
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  const TDbfIndexDef& tag = table.IndexDefs()[1];
  EXPECT_EQ(tag.IndexFile(), "DATE");
  EXPECT_EQ(tag.SortField(), "DATE");
  EXPECT_TRUE(tag.Options() == db::TIndexOptions{db::ixExpression});
  EXPECT_TRUE(tag.Temporary());
  // An own index file is registered under its full path in the table's folder, with the name in
  // capitals, whereas a tag goes by its bare name.
  EXPECT_NE(dbf::IndexesOf(*table.DbfFile()).FindIndexFile(Folder() + "/PAS.NDX"), nullptr);
  table.Close();
  ASSERT_EQ(table.IndexDefs().Count(), 1);
  EXPECT_EQ(table.IndexDefs()[0].IndexFile(), "PAS.NDX");
}

TEST_F(TableTest, TheProgramsIndexDefinitionsAreTheSameBeforeAndAfter) {
  MakeReadings({kFirst});
  table_test::ReadingsTable table(Folder());
  table.Open();
  EXPECT_EQ(table.IndexDefs().Count(), 2);
  // DATE is already defined by the component, so opening neither adds a second definition nor
  // marks the existing one temporary. If it did, Close would remove a definition the program
  // needs.
  EXPECT_FALSE(table.IndexDefs()[1].Temporary());
  table.Close();
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_EQ(table.IndexDefs()[0].IndexFile(), "");
  EXPECT_EQ(table.IndexDefs()[1].IndexFile(), "DATE");
}

TEST_F(TableTest, UpdateIndexDefsReadsAClosedTableAndLeavesItClosed) {
  MakeReadings({kFirst});
  TDbfTable table;
  Aim(table, "Tensimar.dbf");
  // The closed table is opened just long enough to read it. Unlike after an ordinary Close, the
  // DATE definition remains, since handing it over is the purpose of the call. The field
  // definitions are filled on the way.
  table.UpdateIndexDefs();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.DbfFile(), nullptr);
  EXPECT_EQ(table.FieldDefs().Count(), 5);
  ASSERT_EQ(table.IndexDefs().Count(), 1);
  EXPECT_EQ(table.IndexDefs()[0].IndexFile(), "DATE");
}

TEST(IndexDefs, LookupsAndCopies) {
  TDbfIndexDefs defs;
  TDbfIndexDef& date = defs.Add();
  // Names are trimmed and put in capitals when they are set. The two lookups differ: the one by
  // index file compares the text exactly, so "date" finds nothing, while the one by sort field
  // first treats its argument the same way, so "  Pas " finds PAS.
  date.SetIndexFile(" date ");
  date.SetSortField(" date ");
  TDbfIndexDef& pas = defs.Add();
  pas.SetIndexFile("pas.ndx");
  pas.SetSortField("pas");
  EXPECT_EQ(defs.FindByIndexFile("DATE"), &date);
  EXPECT_EQ(defs.FindByIndexFile("date"), nullptr);
  EXPECT_EQ(defs.FindByIndexFile("PAS.NDX"), &pas);
  EXPECT_EQ(defs.FindBySortField("  Pas "), &pas);
  // An empty name must find nothing, and must not match a definition that has no sort field.
  EXPECT_EQ(defs.FindBySortField(""), nullptr);
  EXPECT_EQ(defs.FindBySortField("POULS"), nullptr);

  TDbfTable table;
  table.SetIndexDefs(defs);
  ASSERT_EQ(table.Indexes().Count(), 2);
  // The table holds its own copies, so deleting from the source list below cannot touch them.
  EXPECT_NE(&table.Indexes()[0], &date);
  EXPECT_EQ(table.Indexes()[1].SortField(), "PAS");
  defs.Delete(0);
  EXPECT_EQ(defs.Count(), 1);
  // One definition is left after the deletion, so position 1 is just past the end. Both range
  // errors are raised, not ignored.
  EXPECT_THROW(defs.Delete(1), platform::ERangeError);
  EXPECT_THROW(defs.Items(-1), platform::ERangeError);
}

// --- Code pages ---------------------------------------------------------------------------

struct CodePageCase {
  int language;
  TDbfCodePageMode mode;
  int code_page;
};

class CodePageModeTest : public TableTest, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePageModeTest, FollowsTheTablesCodePage) {
  MakeTable(Path("lang.dbf"), tvDBase4, GetParam().language, {{"NAME", 'C', 10}});
  TDbfTable table;
  Aim(table, "lang.dbf");
  int warned = 0;
  table.SetOnLanguageWarning([&](TDbfTable&, TDbfLanguageAction& action) {
    ++warned;
    // The action arrives already set to laReadOnly, so a handler that does not touch it leaves the
    // table open for reading but not for changes.
    EXPECT_EQ(action, laReadOnly);
  });
  table.Open();
  EXPECT_EQ(table.CodePageMode(), GetParam().mode);
  EXPECT_EQ(table.DbfFile()->UseCodePage(), GetParam().code_page);
  EXPECT_EQ(warned, GetParam().mode == cpmUnavailable ? 1 : 0);
  EXPECT_EQ(table.CanModify(), GetParam().mode != cpmUnavailable);
}

// 1252 and 850 are the ANSI and OEM pages of the platform set up for these tests, so they give
// cpmAnsi and cpmOem. 1250 is neither but is available, hence cpmOther. 620 is not available: the
// one case that warns and blocks changes.
INSTANTIATE_TEST_SUITE_P(Cases, CodePageModeTest,
                         ::testing::Values(CodePageCase{0x57, cpmAnsi, 1252},
                                           CodePageCase{0x0E, cpmOem, 850},
                                           CodePageCase{0xC8, cpmOther, 1250},
                                           CodePageCase{0x69, cpmUnavailable, 620}));

TEST_F(TableTest, ATableWhoseCodePageIsMissingCannotBeModified) {
  MakeTable(Path("polish.dbf"), tvDBase4, 0x69, {{"NAME", 'C', 10}});
  TDbfTable table;
  Aim(table, "polish.dbf");
  // No warning handler is set here, so this is the default behaviour: the open succeeds, and the
  // refusal comes at the first attempt to change something.
  table.Open();
  EXPECT_EQ(MessageOf<db::EDatabaseError>([&] { table.Insert(); }), AnsiText(db::kDataSetReadOnly));
}

struct LanguageActionCase {
  TDbfLanguageAction action;
  TDbfCodePageMode mode;
  int code_page;
};

class LanguageWarningTest : public TableTest,
                            public ::testing::WithParamInterface<LanguageActionCase> {};

TEST_P(LanguageWarningTest, TheHandlersAnswerChoosesTheCodePage) {
  MakeTable(Path("polish.dbf"), tvDBase4, 0x69, {{"NAME", 'C', 10}});
  TDbfTable table;
  Aim(table, "polish.dbf");
  table.SetOnLanguageWarning(
      [&](TDbfTable&, TDbfLanguageAction& action) { action = GetParam().action; });
  table.Open();
  EXPECT_EQ(table.CodePageMode(), GetParam().mode);
  EXPECT_EQ(table.DbfFile()->UseCodePage(), GetParam().code_page);
}

// laDefault gives the same result as laForceANSI, and laReadOnly keeps the table's own page. The
// two forcing answers replace page 620 with one that the platform has.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageWarningTest,
                         ::testing::Values(LanguageActionCase{laReadOnly, cpmUnavailable, 620},
                                           LanguageActionCase{laForceOEM, cpmOem, 850},
                                           LanguageActionCase{laForceANSI, cpmAnsi, 1252},
                                           LanguageActionCase{laDefault, cpmAnsi, 1252}));

struct TranslationCase {
  int language;
  const char* stored;  // the record image in the file
};

class TranslationTest : public TableTest, public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(TranslationTest, TextGoesToTheTablesCodePageAndBack) {
  MakeTable(Path("text.dbf"), tvDBase4, GetParam().language, {{"NAME", 'C', 4}});
  TDbfTable table;
  Aim(table, "text.dbf");
  table.Open();
  table.AppendRecord({db::Variant("\xE9t\xE9")});  // "été" in code page 1252
  // The field is read back through the opposite translation, so the text must equal the input
  // whichever page the file uses.
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "\xE9t\xE9");
  table.Close();
  EXPECT_EQ(table_test::StoredImages(Path("text.dbf")),
            (std::vector<std::string>{GetParam().stored}));
}

// Each image is the deletion flag, a space for a live record, then the field filled up with blanks
// to 4 characters. The accented letter is E9 in page 1252 and goes unchanged into the first table;
// in page 850 it is 82.
INSTANTIATE_TEST_SUITE_P(Cases, TranslationTest,
                         ::testing::Values(TranslationCase{0x57, " \xE9t\xE9 "},
                                           TranslationCase{0x0E, " \x82t\x82 "}));

TEST_F(TableTest, OnTranslateReplacesTheTranslation) {
  MakeTable(Path("text.dbf"), tvDBase4, 0x57, {{"NAME", 'C', 4}});
  TDbfTable table;
  Aim(table, "text.dbf");
  // The handler returns this value, and it is changed between the calls below. A negative result
  // makes Translate work out the length itself, 3 for "abc"; any other is passed on as it is, as
  // the 7 shows for a text of 3 characters.
  int result = -1;
  std::vector<bool> directions;
  table.SetOnTranslate([&](TDbfTable&, const char* src, char* dest, bool to_oem) {
    directions.push_back(to_oem);
    // The source is copied first because the calls below pass one buffer as both source and
    // destination.
    std::string text(src);
    for (char& c : text)
      c = to_oem ? static_cast<char>(std::toupper(c)) : static_cast<char>(std::tolower(c));
    std::memcpy(dest, text.c_str(), text.size() + 1);
    return result;
  });
  table.Open();
  char buffer[8] = "abc";
  EXPECT_EQ(table.Translate(buffer, buffer, true), 3);
  EXPECT_STREQ(buffer, "ABC");
  result = 7;
  EXPECT_EQ(table.Translate(buffer, buffer, false), 7);
  EXPECT_STREQ(buffer, "abc");
  // With either pointer null the answer is 0, although the handler's result is 7 at this point.
  EXPECT_EQ(table.Translate(nullptr, buffer, false), 0);
  EXPECT_EQ(table.Translate(buffer, nullptr, false), 0);
  directions.clear();
  table.AppendRecord({db::Variant("mix")});
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "mix");
  // Exactly one translation in each direction: to the table's side when the record is stored, and
  // back when the field is read.
  EXPECT_EQ(directions, (std::vector<bool>{true, false}));
  EXPECT_EQ(table_test::StoredImages(Path("text.dbf")), (std::vector<std::string>{" MIX "}));
}

// --- The record cycle ------------------------------------------------------------------

TEST_F(TableTest, DeletedRecordsAreHiddenUnlessShowDeleted) {
  MakeReadings({kFirst, kSecond, kThird});
  table_test::ReadingsTable table(Folder());
  table.Open();
  table.Next();
  table.Delete();
  // Deleting the current record moves on to the next one that is shown. The numbers are those of
  // the file, so record 3 does not become 2.
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(table_test::ShownRecNos(table), (std::vector<int>{1, 3}));
  table.SetShowDeleted(true);
  EXPECT_EQ(table_test::ShownRecNos(table), (std::vector<int>{1, 2, 3}));
  table.SetRecNo(2);
  EXPECT_EQ(table.FieldByName("PAS").AsInteger(), 141);
  EXPECT_EQ(table.DbfFile()->FieldDefs().Count(), 5);
  table.SetShowDeleted(false);
  EXPECT_EQ(table.RecNo(), 3);  // the refresh went on from the record hidden again
  EXPECT_EQ(table_test::ShownRecNos(table), (std::vector<int>{1, 3}));
  // RecordCount gives the records in the file, whatever ShowDeleted hides: three here, although
  // two are shown.
  EXPECT_EQ(table.RecordCount(), 3);
}

TEST_F(TableTest, ATableOfDeletedRecordsIsEmptyButCountsThem) {
  MakeReadings({kFirst, kSecond});
  table_test::ReadingsTable table(Folder());
  table.Open();
  table.Last();
  table.Delete();  // the last record: the new last one becomes current
  EXPECT_EQ(table.RecNo(), 1);
  table.Delete();  // the only one left
  EXPECT_TRUE(table.IsEmpty());
  // With no record shown the number is 0 and both stored and calculated fields read as null, yet
  // the two deleted records still count below.
  EXPECT_EQ(table.RecNo(), 0);
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_TRUE(table.FieldByName("PAS").IsNull());
  EXPECT_TRUE(table.FieldByName("PAP").IsNull());
  EXPECT_EQ(MessageOf<db::EDatabaseError>([&] { table.Delete(); }), AnsiText(db::kDataSetEmpty));
  table.Close();
  table.Open();
  EXPECT_TRUE(table.IsEmpty());
}

TEST_F(TableTest, DeletingTheRecordBeingEditedDeletesItAsStoredAndUnlocksIt) {
  MakeReadings({kFirst, kSecond});
  table_test::ReadingsTable table(Folder());
  table.Open();
  table.Edit();
  EXPECT_TRUE(table_test::RecordLockHeld(ReadingsPath(), 1));
  // This change is never posted. Delete must drop it, mark the record as stored with PAS still
  // 120, and release the lock taken by Edit.
  table.FieldByName("PAS").SetAsInteger(200);
  table.Delete();
  EXPECT_EQ(table.State(), db::dsBrowse);
  EXPECT_FALSE(table_test::RecordLockHeld(ReadingsPath(), 1));
  Reading deleted = kFirst;
  deleted.flag = '*';
  EXPECT_EQ(Images(), (std::vector<std::string>{table_test::ReadingImage(deleted),
                                                table_test::ReadingImage(kSecond)}));
  EXPECT_EQ(table.FieldByName("PAS").AsInteger(), 141);
  // The deleted record keeps its place in the index. Record 2, of the 5th, comes before record 1,
  // of the 10th.
  EXPECT_EQ(table_test::TagOrder(ReadingsPath(), "DATE"), (std::vector<int>{2, 1}));
}

TEST_F(TableTest, EditCancelAndEditAgainTakeAndReleaseTheLock) {
  MakeReadings({kFirst});
  table_test::ReadingsTable table(Folder());
  table.Open();
  // The second round shows that Cancel leaves the record free to be locked again. The edit after
  // the loop ends with Post, which must release the lock as well.
  for (int round = 0; round < 2; ++round) {
    table.Edit();
    EXPECT_TRUE(table_test::RecordLockHeld(ReadingsPath(), 1));
    table.Cancel();
    EXPECT_FALSE(table_test::RecordLockHeld(ReadingsPath(), 1));
  }
  table.Edit();
  table.FieldByName("POULS").SetAsInteger(61);
  table.Post();
  EXPECT_FALSE(table_test::RecordLockHeld(ReadingsPath(), 1));
  Reading changed = kFirst;
  changed.pouls = 61;
  EXPECT_EQ(Images(), (std::vector<std::string>{table_test::ReadingImage(changed)}));
}

TEST_F(TableTest, ANewRecordGoesAfterTheLastOneWhereverItWasInserted) {
  MakeReadings({kFirst, kSecond});
  table_test::ReadingsTable table(Folder());
  table.Open();
  table.Insert();  // before the first record in the buffers
  table.FieldByName("PAS").SetAsInteger(100);
  table.Post();
  // New records are added at the end of the file wherever the cursor stood, so the number is 3,
  // and the cursor follows the record there.
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(table.FieldByName("PAS").AsInteger(), 100);
  EXPECT_EQ(table_test::ShownRecNos(table), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Images().size(), 3u);
}

TEST_F(TableTest, AKeyViolationKeepsTheStateAndTheLock) {
  TDbfTable table;
  Aim(table, "codes.dbf");
  table.FieldDefs().Add("CODE", db::ftString, 4);
  TDbfIndexDef& tag = table.IndexDefs().Add();
  tag.SetIndexFile("CODE");
  tag.SetSortField("CODE");
  // The primary option makes the key unique, which the two refused posts below depend on.
  tag.SetOptions({db::ixPrimary});
  table.CreateTable();
  table.Open();
  table.AppendRecord({db::Variant("A")});
  table.AppendRecord({db::Variant("B")});

  table.Insert();
  table.FieldByName("CODE").SetAsString("A");
  // rfind with position 0 tests how the message begins; the details behind that opening are left
  // open.
  EXPECT_EQ(MessageOf<EDbfError>([&] { table.Post(); }).rfind("Key violation.", 0), 0u);
  // The refused record stays in the insert state, so the user can correct the key or cancel. The
  // same holds for the edit below, where the lock on record 2 must also last until Cancel, because
  // the record is still being changed.
  EXPECT_EQ(table.State(), db::dsInsert);
  table.Cancel();

  table.Last();
  table.Edit();
  table.FieldByName("CODE").SetAsString("A");
  EXPECT_EQ(MessageOf<EDbfError>([&] { table.Post(); }).rfind("Key violation.", 0), 0u);
  EXPECT_EQ(table.State(), db::dsEdit);
  EXPECT_TRUE(table_test::RecordLockHeld(Path("codes.dbf"), 2));
  table.Cancel();
  EXPECT_FALSE(table_test::RecordLockHeld(Path("codes.dbf"), 2));
  // Neither refused post has left a trace: there is no third record, and B is unchanged. Each
  // image is the flag and four characters.
  EXPECT_EQ(table_test::StoredImages(Path("codes.dbf")),
            (std::vector<std::string>{" A   ", " B   "}));
}

struct CompareCase {
  db::TBookmark a, b;
  int expected;
};

// No table is opened for this: the comparison needs just the two bookmarks.
TEST(TableBookmarks, CompareByPhysicalNumberWithAbsentOnesLast) {
  const TDbfTable table;
  // An absent bookmark sorts after any number, and two absent ones are equal. The last two cases
  // pin down a comparison of signed numbers: -1 comes before 1, and 256 after 1. Comparing the
  // bytes on a little-endian machine would put 256 first, since its lowest byte is 0.
  const CompareCase cases[] = {{Bookmark(1), {}, -1},
                               {{}, Bookmark(1), 1},
                               {{}, {}, 0},
                               {Bookmark(1), Bookmark(2), -1},
                               {Bookmark(9), Bookmark(2), 1},
                               {Bookmark(2), Bookmark(2), 0},
                               {Bookmark(-1), Bookmark(1), -1},
                               {Bookmark(256), Bookmark(1), 1}};
  for (const CompareCase& c : cases)
    EXPECT_EQ(table.CompareBookmarks(c.a, c.b), c.expected);
}

TEST_F(TableTest, BookmarksGoBackToTheirRecordAndTheEdgeValuesToTheEnds) {
  MakeReadings({kFirst, kSecond, kThird, kFirst, kSecond, kThird});
  table_test::ReadingsTable table(Folder());
  db::TDataSource source;
  source.SetDataSet(&table);
  Window window(3);  // the edge records must not be taken from the buffers' far end
  window.SetDataSource(&source);
  table.Open();
  table.SetRecNo(3);
  const db::TBookmark third = table.GetBookmark();
  EXPECT_EQ(third, Bookmark(3));
  // Hides records 1 and 6, so the outermost shown records are 2 and 5. The edge values 0 and
  // 2147483647 must lead to these, not to the physical ends.
  table.First();
  table.Delete();  // the first and the last record are now hidden ones
  table.Last();
  table.Delete();
  table.GotoBookmark(third);
  EXPECT_EQ(table.RecNo(), 3);
  table.GotoBookmark(Bookmark(0));
  EXPECT_EQ(table.RecNo(), 2);
  table.GotoBookmark(Bookmark(2147483647));
  EXPECT_EQ(table.RecNo(), 5);
  // An ordinary bookmark is exact: record 1 exists but is hidden, so going to it raises and does
  // not settle on a neighbour as SetRecNo does.
  EXPECT_THROW(table.GotoBookmark(Bookmark(1)), db::EDatabaseError);
}

TEST_F(TableTest, SetRecNoLandsOnTheNearestShownRecord) {
  MakeReadings({kFirst, kSecond, kThird});
  table_test::ReadingsTable table(Folder());
  table.Open();
  table.SetRecNo(2);
  table.Delete();
  table.First();
  // Record 2 is deleted, so asking for it goes forward to 3. Numbers outside the file, 0 and 99,
  // end at the first and the last shown record without an error.
  struct {
    int value, expected;
  } const cases[] = {{3, 3}, {1, 1}, {2, 3}, {0, 1}, {99, 3}};
  for (const auto& c : cases) {
    table.SetRecNo(c.value);
    EXPECT_EQ(table.RecNo(), c.expected) << "SetRecNo(" << c.value << ")";
  }
}

// --- Field values ------------------------------------------------------------------------

TEST_F(TableTest, ValuesTakeTheFieldLayoutsInAndOutOfTheRecord) {
  MakeTable(Path("kinds.dbf"), tvDBase4, 0x57,
            {{"NAME", 'C', 5},
             {"SMALL", 'N', 3},
             {"BIG", 'N', 7},
             {"PRICE", 'N', 7, 2},
             {"DAY", 'D', 8},
             {"FLAG", 'L', 1}});
  TDbfTable table;
  Aim(table, "kinds.dbf");
  // With this off, the 7-digit column without decimals becomes an integer field; by default it
  // would be a float.
  table.SetUseFloatFields(false);
  table.Open();
  EXPECT_EQ(table.FieldByName("BIG").DataType(), db::ftInteger);
  table.AppendRecord({db::Variant("Ann"), db::Variant(-12), db::Variant(1234567), db::Variant(3.25),
                      db::Variant::FromDateTime(platform::EncodeDate(2024, 2, 29)),
                      db::Variant(true)});
  // A record without any values is stored as blanks throughout, which is how this format
  // represents null numbers, dates and flags.
  table.AppendRecord({});
  // The image is 32 characters: flag 1, NAME 5, SMALL 3, BIG 7, PRICE 7, DAY 8, FLAG 1. Numbers
  // stand at the right of their column, so 3.25 has three blanks in front, and the date is written
  // as year, month, day.
  EXPECT_EQ(table_test::StoredImages(Path("kinds.dbf")),
            (std::vector<std::string>{" Ann  -121234567   3.2520240229T", std::string(32, ' ')}));
  table.First();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "Ann");
  EXPECT_EQ(table.FieldByName("SMALL").AsInteger(), -12);
  EXPECT_EQ(table.FieldByName("BIG").AsInteger(), 1234567);
  EXPECT_DOUBLE_EQ(table.FieldByName("PRICE").AsFloat(), 3.25);
  EXPECT_EQ(table.FieldByName("DAY").AsString(), "29/02/2024");
  EXPECT_TRUE(table.FieldByName("FLAG").AsBoolean());
  table.Next();
  // Starts at 1, so the text field NAME is left out of the null check.
  for (int i = 1; i < table.FieldCount(); ++i)
    EXPECT_TRUE(table.Fields()[i].IsNull()) << table.Fields()[i].FieldName();
  table.Edit();
  table.FieldByName("PRICE").SetAsFloat(10.5);
  // Clearing after a value was set must win: PRICE is stored as blanks again, with nothing of 10.5
  // left.
  table.FieldByName("PRICE").Clear();
  table.FieldByName("SMALL").SetAsString("7");
  table.Post();
  // Six blanks for the flag and NAME, two more and the 7 for SMALL, then 23 blanks for BIG, PRICE,
  // DAY and FLAG.
  EXPECT_EQ(table_test::StoredImages(Path("kinds.dbf"))[1], "        7" + std::string(23, ' '));
}

TEST_F(TableTest, CalculatedFieldsLiveInTheBufferAndCanBeNull) {
  MakeReadings({kFirst, kSecond, kThird});
  table_test::ReadingsTable table(Folder());
  table.SetOnCalcFields([](db::TDataSet& dataset) {
    const int pas = dataset.FieldByName("PAS").AsInteger();
    // For the third reading, with PAS 99, PAP gets no value at all. It must then be null and not
    // show the 140 of the record before. PAM covers the other way to null: it is set first and
    // then cleared.
    if (pas >= 100) dataset.FieldByName("PAP").SetAsInteger(pas - 1);
    dataset.FieldByName("PAM").SetAsInteger(pas + 1);
    if (pas < 100) dataset.FieldByName("PAM").Clear();
  });
  table.Open();
  // PAS less 1 for 120 and 141; -1 marks the reading whose PAP must be null.
  const int expected_pap[] = {119, 140, -1};
  for (int i = 0; i < 3; ++i, table.Next()) {
    const int pas = table.FieldByName("PAS").AsInteger();
    EXPECT_EQ(table.FieldByName("PAP").IsNull(), expected_pap[i] < 0);
    if (expected_pap[i] >= 0) {
      EXPECT_EQ(table.FieldByName("PAP").AsInteger(), expected_pap[i]);
    }
    EXPECT_EQ(table.FieldByName("PAM").IsNull(), pas < 100);
  }
  EXPECT_EQ(Images().size(), 3u);  // nothing of them reaches the file
}

// --- Framework effects ---------------------------------------------------------------------

TEST_F(TableTest, EditOnAnEmptyTableInserts) {
  MakeReadings({});
  table_test::ReadingsTable table(Folder());
  table.Open();
  // There is no record to edit, so the table starts a new one instead. Cancel then drops it, and
  // the file stays empty.
  table.Edit();
  EXPECT_EQ(table.State(), db::dsInsert);
  table.Cancel();
  EXPECT_TRUE(Images().empty());
}

TEST_F(TableTest, MovingPostsAChangedRecordAndDropsAnUntouchedNewOne) {
  MakeReadings({kFirst, kSecond});
  table_test::ReadingsTable table(Folder());
  // Values filled in by this handler do not count as a change by the user. Without that rule, the
  // record inserted below would be posted when the cursor moves off it.
  table.SetOnNewRecord([](db::TDataSet& dataset) { dataset.FieldByName("POULS").SetAsInteger(1); });
  table.Open();
  table.Edit();
  table.FieldByName("PAS").SetAsInteger(130);
  // Moving away posts the pending edit without an explicit Post, and the image is in the file
  // straight afterwards.
  table.Next();
  EXPECT_EQ(table.State(), db::dsBrowse);
  Reading changed = kFirst;
  changed.pas = 130;
  EXPECT_EQ(Images()[0], table_test::ReadingImage(changed));
  table.Insert();
  table.Prior();
  EXPECT_EQ(table.State(), db::dsBrowse);
  EXPECT_EQ(Images().size(), 2u);
}

TEST_F(TableTest, EveryFetchedRecordGetsItsCalculatedFields) {
  MakeReadings({kFirst, kSecond, kThird});
  table_test::ReadingsTable table(Folder());
  db::TDataSource source;
  source.SetDataSet(&table);
  // The window makes the table hold three records at once, so opening must calculate the fields
  // for each of them and not just for the current one.
  Window window(3);
  window.SetDataSource(&source);
  table.Open();
  EXPECT_GE(table.CalcRuns(), 3);
  // The expected pairs are the first reading value less the second, and the second plus a third of
  // that difference, with the fraction dropped. For 120 and 80: 40, and 80 + 13.3 gives 93. For
  // 141 and 60: 81 and 87.
  const int expected[][2] = {{40, 93}, {81, 87}, {39, 73}};
  for (int i = 0; i < window.RecordCount(); ++i) {
    // Makes row i the one the fields read from, without moving the cursor, so the values come from
    // what was calculated at the fetch.
    window.SetActiveRecord(i);
    EXPECT_EQ(table.FieldByName("PAP").AsInteger(), expected[i][0]);
    EXPECT_EQ(table.FieldByName("PAM").AsInteger(), expected[i][1]);
  }
  // Puts the link back on its first row. The count check after it makes sure that the loop really
  // went through three rows and did not pass by doing nothing.
  window.SetActiveRecord(0);
  EXPECT_EQ(window.RecordCount(), 3);
}

}  // namespace
}  // namespace dbf
