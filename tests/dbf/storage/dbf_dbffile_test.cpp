// Tests of TDbfFile's structure: the variant from the version byte, header and
// descriptors of the four variants read and written byte for byte, the dBase VII
// property area, the record count from the file size, the header an open renews,
// the memo file opened or created beside the table, the language of new tables,
// the new-record image, null flags, fields whose stored length is shorter than their
// type asks for, and damaged files, which must be refused with "Invalid DBF file."
// or abandoned, never crash.
#include "dbf/storage/dbf_dbffile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/french_platform.h"
#include "dbf/storage/dbf_common.h"
#include "dbf/storage/dbf_lang.h"
#include "dbf/storage/dbf_memo.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

// The process-wide settings are made on first use; pin what they read first.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// --- the bytes of a table, built here independently of the engine ---------------

struct RawField {
  // Written into the descriptor as given. Bytes() does no upper-casing, so lower-case names and
  // type letters reach the engine's reader unchanged.
  std::string name;
  char type;
  int length;  // C fields above 255 go into the decimals byte as its high byte
  int decimals = 0;
  uint8_t foxpro_flags = 0;
};

// The defaults give a plain dBase table. The layout and the version byte are set separately, so a
// test can pair a version byte with the layout it should, or should not, be read as.
struct RawTable {
  TTableVersion layout = tvDBase4;  // chooses the descriptor form and the FoxPro area
  uint8_t version = 0x03;
  uint8_t language_id = 0;
  std::string language_name;  // dBase VII
  // Year since 1900, month, day: 17 May 2024. A header that the engine has renewed carries today's
  // date instead, which is how the tests tell a renewed file from an untouched one.
  uint8_t date[3] = {124, 5, 17};
  // Not derived from records, so a test can store a count that disagrees with the file's contents.
  int record_count = 0;
  std::vector<RawField> fields;
  std::vector<std::string> records;  // without the deletion flag; a space is added
  bool end_marker = true;
  bool foxpro_offsets = false;  // FoxPro and its writers keep the field offset at 12
  bool foxpro_area = true;      // Visual FoxPro's 263 bytes after the descriptors
};

// Low byte first: 300 is stored as 44, 1, since 1 * 256 + 44 = 300. The two bytes must already
// exist in the string.
void PutWord(std::string& bytes, size_t at, int value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void PutInt(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

int StoredLength(const RawField& field) {
  return field.length;
}

// Fixed part, descriptors and one terminator byte. Three fields give 32 + 3 * 32 + 1 = 129 bytes
// in the older layouts, 68 + 3 * 48 + 1 = 213 in dBase VII, and 129 + 263 = 392 with the Visual
// FoxPro area.
int HeaderSizeOf(const RawTable& table) {
  const bool dbase7 = table.layout == tvDBase7;
  int size = static_cast<int>(table.fields.size()) * (dbase7 ? 48 : 32) + (dbase7 ? 68 : 32) + 1;
  if (table.layout == tvFoxPro && table.foxpro_area) size += 263;
  return size;
}

// Starts at 1 for the deletion flag that precedes the fields of a record.
int RecordSizeOf(const RawTable& table) {
  int size = 1;
  for (const RawField& field : table.fields)
    size += StoredLength(field);
  return size;
}

// The older form is 32 bytes with the type at 11, the length at 16 and the decimals at 17. The
// dBase VII form is 48 bytes with a longer name, so these move to 32, 33 and 34. The expressions
// below add 4 for the older form to step over the bytes at 12 to 15, where FoxPro keeps the
// offset.
std::string Descriptor(const RawTable& table, const RawField& field, int offset) {
  const bool dbase7 = table.layout == tvDBase7;
  std::string bytes(dbase7 ? 48 : 32, '\0');
  bytes.replace(0, field.name.size(), field.name);
  const int type = dbase7 ? 32 : 11;
  bytes[type] = field.type;
  bytes[type + 1 + (dbase7 ? 0 : 4)] = static_cast<char>(field.length & 0xFF);
  // For a C field this byte is the high part of the length: 300 gives 44 in the byte before and 1
  // here. Other types store their decimals in it.
  bytes[type + 2 + (dbase7 ? 0 : 4)] =
      static_cast<char>(field.type == 'C' ? field.length >> 8 : field.decimals);
  if (!dbase7) {
    if (table.foxpro_offsets) PutInt(bytes, 12, static_cast<uint32_t>(offset));
    bytes[18] = static_cast<char>(field.foxpro_flags);
  }
  return bytes;
}

// Puts the parts together in file order: header, descriptors, terminator, FoxPro area, records,
// end marker. The sizes at 8 and 10 come from HeaderSizeOf and RecordSizeOf, so a change to the
// layout here must be made there too. Records are appended without padding; each must be one byte
// shorter than the record size.
std::string Bytes(const RawTable& table) {
  const bool dbase7 = table.layout == tvDBase7;
  std::string bytes(dbase7 ? 68 : 32, '\0');
  bytes[0] = static_cast<char>(table.version);
  for (int i = 0; i < 3; ++i)
    bytes[1 + i] = static_cast<char>(table.date[i]);
  PutInt(bytes, 4, static_cast<uint32_t>(table.record_count));
  PutWord(bytes, 8, HeaderSizeOf(table));
  PutWord(bytes, 10, RecordSizeOf(table));
  bytes[29] = static_cast<char>(table.language_id);
  if (dbase7) bytes.replace(32, table.language_name.size(), table.language_name);
  // The first field lies after the deletion flag, so offsets start at 1.
  int offset = 1;
  for (const RawField& field : table.fields) {
    bytes += Descriptor(table, field, offset);
    offset += StoredLength(field);
  }
  bytes += '\x0D';
  if (table.layout == tvFoxPro && table.foxpro_area) bytes.append(263, '\0');
  for (const std::string& record : table.records) {
    bytes += ' ';
    bytes += record;
  }
  if (table.end_marker) bytes += '\x1A';
  return bytes;
}

// Today as the header stores it.
void SetToday(RawTable& table) {
  const platform::SystemTime now = platform::GetLocalTime();
  table.date[0] = static_cast<uint8_t>(now.year - 1900);
  table.date[1] = static_cast<uint8_t>(now.month);
  table.date[2] = static_cast<uint8_t>(now.day);
}

// --- opening tables from bytes ------------------------------------------------------

class DbfFileTest : public ::testing::Test {
 protected:
  // Opens bytes held in memory.
  TDbfFile& OpenBytes(const std::string& bytes) {
    // The old table goes first, because it still refers to the stream that the next line destroys.
    // The same step ends the life of any reference returned by an earlier call, so a test must
    // finish with one table before it opens the next.
    file_.reset();
    stream_ = std::make_unique<platform::MemoryStream>();
    stream_->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing left the position at the end; the table is opened with the stream back at its start.
    stream_->Seek(0);
    file_ = std::make_unique<TDbfFile>();
    file_->AttachStream(stream_.get());
    file_->SetMode(smMemoryOpen);
    file_->Open();
    return *file_;
  }

  // Opens a new table in memory and writes its structure.
  TDbfFile& CreateInMemory(TTableVersion version, TDbfFieldDefs& fields, int language_id) {
    // Same order as in OpenBytes: the table is dropped before its stream. Version and language are
    // set before Open, and the structure is written after it. The fields are passed by non-const
    // reference, because writing the structure changes them, for instance to upper-case names.
    file_.reset();
    stream_ = std::make_unique<platform::MemoryStream>();
    file_ = std::make_unique<TDbfFile>();
    file_->AttachStream(stream_.get());
    file_->SetMode(smMemoryCreate);
    file_->SetVersion(version);
    file_->SetFileLangId(language_id);
    file_->Open();
    file_->WriteNewStructure(fields, 512);
    return *file_;
  }

  // The bytes of the memory stream after closing the table.
  std::string ClosedBytes() {
    // Closing comes first, so that whatever the table still writes on closing is in the bytes
    // compared. The stream belongs to the fixture and keeps its data after the table is closed.
    file_->Close();
    const std::vector<uint8_t>& data = stream_->Data();
    return std::string(data.begin(), data.end());
  }

  // Declared before file_ and so destroyed after it; a table that closes in its destructor still
  // has its stream.
  std::unique_ptr<platform::MemoryStream> stream_;
  std::unique_ptr<TDbfFile> file_;
};

// Source definitions for a new table, given as dataset types.
struct NewField {
  std::string name;
  db::TFieldType type;
  // 0 leaves the size to the field type, as AddFields then makes no call for it. The same holds
  // for precision.
  int size = 0;
  int precision = 0;
};

// The table version is set before the fields are added, since the letter a dataset type turns into
// depends on it: ftDateTime becomes T in a FoxPro table and @ in a dBase VII one.
void AddFields(TDbfFieldDefs& defs, TTableVersion version, const std::vector<NewField>& fields) {
  defs.SetTableVersion(version);
  for (const NewField& field : fields) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(field.name);
    def.SetFieldType(field.type);
    if (field.size > 0) def.SetSize(field.size);
    if (field.precision > 0) def.SetPrecision(field.precision);
  }
}

// The smallest useful table, with a header of 65 bytes in the older layouts and records of 11. The
// language name matters for dBase VII alone, where a name without a code page makes the engine
// refuse the file; Bytes() leaves it out of the other layouts.
RawTable OneCharacterField(uint8_t version, uint8_t language_id, TTableVersion layout) {
  RawTable table;
  table.layout = layout;
  table.version = version;
  table.language_id = language_id;
  table.language_name = "DBWINUS0";
  table.fields = {{"NAME", 'C', 10}};
  return table;
}

// --- process-wide settings -----------------------------------------------------------

TEST(DbfGlobalsTest, TakenFromThePlatform) {
  // These values depend on the platform pinned at the top of the namespace. The settings are made
  // once per process, so the environment has to be in place before the first call of DbfGlobals().
  const TDbfGlobals& globals = DbfGlobals();
  EXPECT_EQ(globals.SystemCodePage(), 1252);
  EXPECT_EQ(globals.DefaultLanguageId(), 0x0E);  // French locale, any code page
  EXPECT_TRUE(globals.IsCodePageInstalled(1252));
  EXPECT_TRUE(globals.IsCodePageInstalled(850));
  EXPECT_FALSE(globals.IsCodePageInstalled(895));
  EXPECT_EQ(globals.CodePages().size(), platform::InstalledCodePages().size());
  EXPECT_TRUE(globals.CurrencyFieldsAsBcd());
  // The engine keeps at most 16 characters of the computer's name, and the expected value is cut
  // in the same way.
  EXPECT_EQ(globals.ComputerName(), platform::ComputerName().substr(0, 16));
  EXPECT_LE(globals.ComputerNameLength(), 16);
}

// --- the variant -------------------------------------------------------------------

struct VersionCase {
  // The layout is the one the bytes are built in, and expected is what the engine makes of them.
  // They differ in the refused cases, which use the dBase IV layout so that the version byte is
  // what is wrong with the file.
  uint8_t version;
  uint8_t language_id;
  TTableVersion layout;    // how the test lays out the file
  TTableVersion expected;  // tvUnknown: refused
};

class VersionByteTest : public DbfFileTest, public ::testing::WithParamInterface<VersionCase> {};

// A refused file must throw the engine's error with its exact text. FAIL returns from the test, so
// an unexpected opening does not run on into the checks of the good cases.
TEST_P(VersionByteTest, DecidesTheVariantOrRefusesTheFile) {
  const VersionCase& c = GetParam();
  const std::string bytes = Bytes(OneCharacterField(c.version, c.language_id, c.layout));
  if (c.expected == tvUnknown) {
    try {
      OpenBytes(bytes);
      FAIL() << "opened";
    } catch (const EDbfError& error) {
      EXPECT_STREQ(error.what(), "Invalid DBF file.");
    }
    return;
  }
  TDbfFile& file = OpenBytes(bytes);
  EXPECT_EQ(file.Version(), c.expected);
  EXPECT_EQ(file.FieldDefs().TableVersion(), c.expected);
  ASSERT_EQ(file.FieldDefs().Count(), 1);
  EXPECT_EQ(file.FieldDefs().Items(0).FieldName(), "NAME");
}

// Some version bytes do not decide the variant alone: 0x03, 0x43 and 0x8B are read as dBase III
// when the language byte is 0 and as dBase IV when it is not. The last five cases have version
// bytes that belong to no variant and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionByteTest,
    ::testing::Values(
        VersionCase{0x03, 0x00, tvDBase3, tvDBase3}, VersionCase{0x03, 0x57, tvDBase4, tvDBase4},
        VersionCase{0x83, 0x00, tvDBase3, tvDBase3}, VersionCase{0x8B, 0x00, tvDBase3, tvDBase3},
        VersionCase{0x8B, 0x1B, tvDBase4, tvDBase4}, VersionCase{0x43, 0x00, tvDBase3, tvDBase3},
        VersionCase{0x43, 0x57, tvDBase4, tvDBase4}, VersionCase{0x04, 0x00, tvDBase7, tvDBase7},
        VersionCase{0x8C, 0x00, tvDBase7, tvDBase7}, VersionCase{0x02, 0x03, tvFoxPro, tvFoxPro},
        VersionCase{0xF5, 0x03, tvFoxPro, tvFoxPro}, VersionCase{0x05, 0x00, tvFoxPro, tvFoxPro},
        VersionCase{0x30, 0x03, tvFoxPro, tvFoxPro}, VersionCase{0x31, 0x03, tvFoxPro, tvFoxPro},
        VersionCase{0x32, 0x03, tvFoxPro, tvFoxPro}, VersionCase{0x00, 0x00, tvDBase4, tvUnknown},
        VersionCase{0x01, 0x00, tvDBase4, tvUnknown}, VersionCase{0x36, 0x00, tvDBase4, tvUnknown},
        VersionCase{0x07, 0x00, tvDBase4, tvUnknown},
        VersionCase{0x06, 0x00, tvDBase4, tvUnknown}));

// --- reading descriptors ------------------------------------------------------------

TEST_F(DbfFileTest, CharacterLengthHighByteAdvancesTheOffsetInEveryVariant) {
  // The length 300 is stored as 44 and 1. A dBase table reports a size of at most 255, yet its
  // next field must still start at 1 + 300 = 301, and the record is 301 + 5 = 306 bytes. An offset
  // advanced by the capped size would shift each field that follows.
  for (const TTableVersion layout : {tvDBase4, tvFoxPro}) {
    RawTable table;
    table.layout = layout;
    table.version = layout == tvFoxPro ? 0x30 : 0x03;
    table.language_id = 0x03;
    table.fields = {{"LONG", 'C', 300}, {"NEXT", 'N', 5}};
    const std::string bytes = Bytes(table);
    ASSERT_EQ(static_cast<uint8_t>(bytes[32 + 16]), 44);
    ASSERT_EQ(static_cast<uint8_t>(bytes[32 + 17]), 1);
    TDbfFile& file = OpenBytes(bytes);
    const TDbfFieldDef& text = file.FieldDefs().Items(0);
    EXPECT_EQ(text.Size(), layout == tvFoxPro ? 300 : 255);
    EXPECT_EQ(text.Precision(), 0);
    EXPECT_EQ(file.FieldDefs().Items(1).Offset(), 301);
    EXPECT_EQ(file.RecordSize(), 306);
  }
}

TEST_F(DbfFileTest, ReadsNamesInUpperCaseWithOffsetsAndSizes) {
  RawTable table;
  // A language byte other than 0 makes version 0x03 a dBase IV table with code page 1252.
  table.language_id = 0x57;
  table.fields = {{"name", 'c', 20}, {"Qty", 'N', 8, 2}, {"day", 'D', 8}, {"ok", 'L', 1}};
  table.record_count = 1;
  table.records = {std::string(20, 'x') + "    1.50" + "20240131" + "T"};
  TDbfFile& file = OpenBytes(Bytes(table));
  const TDbfFieldDefs& defs = file.FieldDefs();
  ASSERT_EQ(defs.Count(), 4);
  // Name, type, size, decimals and offset. Offsets add up the sizes after the deletion flag: 1, 1
  // + 20 = 21, 21 + 8 = 29, 29 + 8 = 37, and the one-byte last field ends the record at 38.
  const std::vector<std::tuple<std::string, char, int, int, int>> expected = {
      {"NAME", 'C', 20, 0, 1},
      {"QTY", 'N', 8, 2, 21},
      {"DAY", 'D', 8, 0, 29},
      {"OK", 'L', 1, 0, 37}};
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs.Items(i);
    EXPECT_EQ(std::make_tuple(def.FieldName(), def.NativeFieldType(), def.Size(), def.Precision(),
                              def.Offset()),
              expected[i]);
  }
  EXPECT_EQ(file.HeaderSize(), 32 * 4 + 33);
  EXPECT_EQ(file.RecordSize(), 38);
  EXPECT_EQ(file.RecordCount(), 1);
  EXPECT_EQ(file.FileLangId(), 0x57);
  EXPECT_EQ(file.LanguageId(), 0x57);
  EXPECT_EQ(file.FileCodePage(), 1252);
  EXPECT_EQ(file.UseCodePage(), 1252);
  EXPECT_EQ(file.LanguageName(), "");
  EXPECT_FALSE(file.HasMemoFields());
  EXPECT_EQ(file.MemoFileExtension(), ".dbt");
  // The lookup ignores case and returns a pointer to the table's own definition, not to a copy; an
  // unknown name gives null.
  EXPECT_EQ(file.FindFieldDef("qTy"), &file.FieldDefs().Items(1));
  EXPECT_EQ(file.FindFieldDef("missing"), nullptr);
}

TEST_F(DbfFileTest, LanguageOfTheFileOrTheSystem) {
  // Without a language in the file, its own code page is 0 and the system's is used for the text.
  TDbfFile& dbase3 = OpenBytes(Bytes(OneCharacterField(0x03, 0x00, tvDBase3)));
  EXPECT_EQ(dbase3.FileCodePage(), 0);
  EXPECT_EQ(dbase3.UseCodePage(), DbfGlobals().SystemCodePage());

  // In dBase VII the language comes from the name in the header. FileLangId is found from that
  // name, while LanguageId, checked last, stays 0. The OpenBytes call below destroys the table
  // that dbase3 refers to.
  RawTable dbase7 = OneCharacterField(0x04, 0x00, tvDBase7);
  dbase7.language_name = "DB437DE0";
  TDbfFile& file = OpenBytes(Bytes(dbase7));
  EXPECT_EQ(file.LanguageName(), "DB437DE0");
  EXPECT_EQ(file.FileLangId(), 0x0F);
  EXPECT_EQ(file.FileCodePage(), 437);
  EXPECT_EQ(file.UseCodePage(), 437);
  EXPECT_EQ(file.LanguageId(), 0);
}

TEST_F(DbfFileTest, SystemFieldsNullPositionsAndAutoIncrement) {
  RawTable foxpro;
  foxpro.layout = tvFoxPro;
  foxpro.version = 0x30;
  foxpro.language_id = 0x03;
  // The flag 0x02 marks a field that can be null, and such fields are numbered in order: A gets
  // position 0, B has no flag and gets -1, C gets 1. The null-flags field gets no position even
  // though its own flags, 0x07, include that bit.
  foxpro.fields = {{"A", 'C', 4, 0, 0x02},
                   {"B", 'I', 4},
                   {"C", 'N', 5, 0, 0x02},
                   {"_DBASELOCK", 'C', 24},
                   {"_NullFlags", '0', 1, 0, 0x07}};
  TDbfFile& file = OpenBytes(Bytes(foxpro));
  const TDbfFieldDefs& defs = file.FieldDefs();
  EXPECT_EQ(defs.Items(0).NullPosition(), 0);
  EXPECT_EQ(defs.Items(1).NullPosition(), -1);
  EXPECT_EQ(defs.Items(2).NullPosition(), 1);
  EXPECT_EQ(defs.Items(4).NullPosition(), -1);
  EXPECT_EQ(file.NullFlagsField(), &defs.Items(4));
  EXPECT_EQ(file.LockField(), &defs.Items(3));
  // The user part of a lock is limited both by 16 characters and by the length of the computer's
  // name.
  EXPECT_EQ(file.LockUserLength(), std::min(16, DbfGlobals().ComputerNameLength()));
  EXPECT_FALSE(file.HasAutoInc());
  EXPECT_EQ(file.MemoFileExtension(), ".fpt");

  RawTable dbase7 = OneCharacterField(0x04, 0x00, tvDBase7);
  dbase7.fields = {{"ID", '+', 4}, {"NAME", 'C', 10}};
  std::string bytes = Bytes(dbase7);
  // The first descriptor starts at 68, after the dBase VII fixed part, and the counter is at 42
  // within it, so the value lands at byte 110.
  PutInt(bytes, 68 + 42, 17);  // the next auto-increment value of ID
  // This replaces the FoxPro table: file and defs above must not be used from here on.
  TDbfFile& with_counter = OpenBytes(bytes);
  EXPECT_TRUE(with_counter.HasAutoInc());
  EXPECT_EQ(with_counter.FieldDefs().Items(0).AutoInc(), 17u);
  EXPECT_EQ(with_counter.NullFlagsField(), nullptr);
  EXPECT_EQ(with_counter.LockField(), nullptr);
}

TEST_F(DbfFileTest, TableWithoutFieldsOpensEmpty) {
  // With no fields a record is its deletion flag alone. The header is 32 + 1 = 33 bytes, and the
  // one space after it is the one record.
  RawTable table = OneCharacterField(0x03, 0x00, tvDBase3);
  table.fields.clear();
  table.record_count = 1;
  table.records = {""};
  table.end_marker = false;  // with 1-byte records a marker would count as a record
  TDbfFile& file = OpenBytes(Bytes(table));
  EXPECT_EQ(file.FieldDefs().Count(), 0);
  EXPECT_EQ(file.HeaderSize(), 33);
  EXPECT_EQ(file.RecordSize(), 1);
  EXPECT_EQ(file.RecordCount(), 1);
}

TEST_F(DbfFileTest, HeaderLongerThanItsDescriptorsKeepsTheRecordsWhereTheSizeSays) {
  RawTable table = OneCharacterField(0x03, 0x00, tvDBase3);
  std::string bytes = Bytes(table);
  // The terminator is at 64 (32 + 32), so the byte goes in at 65 and the header size below becomes
  // 66. The records must be found through that stored size, not by counting descriptors, or the
  // record would be read one byte early.
  bytes.insert(bytes.begin() + 65, '\0');  // one byte between terminator and records
  PutWord(bytes, 8, 66);
  bytes.insert(bytes.size() - 1, " xxxxxxxxxx");  // one record before the end marker
  TDbfFile& file = OpenBytes(bytes);
  EXPECT_EQ(file.HeaderSize(), 66);
  EXPECT_EQ(file.RecordCount(), 1);
  // Records are numbered from 1, so record 1 starts where the header ends.
  EXPECT_EQ(file.PageOffset(1), 66);
}

// --- the dBase VII property area ----------------------------------------------------

// Builds a dBase VII table with fields N (C 4) and R (C 2), and a property area of
// `area_size` bytes at P holding `properties` (field number, kind, data) whose data
// follows the descriptors.
struct RawProperty {
  // Counted from 1 in the order of the descriptors; a number that matches no field is ignored by
  // the engine.
  int field_number;
  int kind;
  std::string data;
  int data_offset = -1;  // from P; -1: where the builder puts it
};

// The area starts with 16 bytes holding the number of properties and the place of their
// descriptors, then come 15 bytes per property, then the data. Offsets in it count from P, the end
// of the terminator, not from the start of the file.
std::string Dbase7WithProperties(int area_size, const std::vector<RawProperty>& properties) {
  RawTable table = OneCharacterField(0x04, 0x00, tvDBase7);
  table.fields = {{"N", 'C', 4}, {"R", 'C', 2}};
  // The end marker must follow the property area, so Bytes() leaves it out and the return
  // statement adds it.
  table.end_marker = false;
  std::string bytes = Bytes(table);
  const int p = static_cast<int>(bytes.size());
  // Built large enough for the whole content and cut to area_size afterwards. A small area_size
  // therefore truncates descriptors or data, as a damaged file would, without a write outside the
  // string here.
  std::string area(std::max(area_size, 16 + 15 * static_cast<int>(properties.size()) + 32), '\0');
  PutWord(area, 0, static_cast<int>(properties.size()));
  PutWord(area, 2, 16);
  int data_at = 16 + 15 * static_cast<int>(properties.size());
  for (size_t i = 0; i < properties.size(); ++i) {
    const RawProperty& property = properties[i];
    const size_t entry = 16 + 15 * i;
    PutWord(area, entry + 2, property.field_number);
    area[entry + 4] = static_cast<char>(property.kind);
    const int offset = property.data_offset >= 0 ? property.data_offset : data_at;
    PutWord(area, entry + 11, offset);
    PutWord(area, entry + 13, static_cast<int>(property.data.size()));
    // With an offset given by the test, the data itself is not stored: the descriptor points at
    // whatever the area holds there.
    if (property.data_offset < 0) {
      area.replace(offset, property.data.size(), property.data);
      data_at += static_cast<int>(property.data.size());
    }
  }
  area.resize(area_size);
  bytes += area;
  // The stored header size has to cover the area, because the engine learns from it that there is
  // one and where it ends.
  PutWord(bytes, 8, p + area_size);
  return bytes + '\x1A';
}

// The kinds are 1 for required, 2 for minimum, 3 for maximum and 4 for default. The last two
// properties name fields 3 and 0, which do not exist: they must leave both fields as they are, so
// R still has no default at the end.
TEST_F(DbfFileTest, PropertyAreaGivesRequiredDefaultMinimumAndMaximum) {
  TDbfFile& file = OpenBytes(Dbase7WithProperties(
      140,
      {{1, 4, "dflt"}, {1, 2, "aaaa"}, {1, 3, "zzzz"}, {2, 1, ""}, {3, 4, "no"}, {0, 4, "no"}}));
  const TDbfFieldDef& n = file.FieldDefs().Items(0);
  const TDbfFieldDef& r = file.FieldDefs().Items(1);
  ASSERT_TRUE(n.HasDefault() && n.HasMin() && n.HasMax());
  EXPECT_EQ(std::string(n.DefaultBuf(), 4), "dflt");
  EXPECT_EQ(std::string(n.MinBuf(), 4), "aaaa");
  EXPECT_EQ(std::string(n.MaxBuf(), 4), "zzzz");
  EXPECT_FALSE(n.Required());
  EXPECT_TRUE(r.Required());
  EXPECT_FALSE(r.HasDefault());
}

// Seven bytes for the two-byte R keep their first two, "TO". Two bytes for the four-byte N are
// followed by zeros. Both the cut and the fill matter, because readers of these buffers take the
// field's full size.
TEST_F(DbfFileTest, PropertyDataLongerThanTheFieldIsCutToIt) {
  TDbfFile& file = OpenBytes(Dbase7WithProperties(60, {{2, 4, "TOOLONG"}, {1, 3, "ab"}}));
  const TDbfFieldDef& n = file.FieldDefs().Items(0);
  const TDbfFieldDef& r = file.FieldDefs().Items(1);
  ASSERT_TRUE(r.HasDefault());
  EXPECT_EQ(std::string(r.DefaultBuf(), 2), "TO");
  EXPECT_EQ(std::string(r.MinBuf(), 2), std::string(2, '\0'));  // untouched neighbour
  ASSERT_TRUE(n.HasMax());
  EXPECT_EQ(std::string(n.MaxBuf(), 4), std::string("ab\0\0", 4));
}

TEST_F(DbfFileTest, PropertyAreaNeedsMoreThanSixteenBytes) {
  const std::vector<RawProperty> required = {{1, 1, ""}};
  // 16 bytes: P + 16 equals the header size, so there is no area to read.
  EXPECT_FALSE(OpenBytes(Dbase7WithProperties(16, required)).FieldDefs().Items(0).Required());
  // The count and start fit in 17 bytes, but the descriptor does not: skipped.
  EXPECT_FALSE(OpenBytes(Dbase7WithProperties(17, required)).FieldDefs().Items(0).Required());
  // 31 bytes are the 16 of the start and one whole descriptor of 15, the smallest area that can
  // carry a property without data.
  EXPECT_TRUE(OpenBytes(Dbase7WithProperties(31, required)).FieldDefs().Items(0).Required());
}

TEST_F(DbfFileTest, PropertyDataOutsideTheAreaIsSkipped) {
  // The area is 60 bytes. Four bytes at 58 would end at 62, so the first default is skipped; two
  // bytes at 50 end at 52, so the second is read. One bad property does not stop the reading of
  // the next.
  TDbfFile& file = OpenBytes(Dbase7WithProperties(60, {{1, 4, "dflt", 58}, {2, 4, "xy", 50}}));
  EXPECT_FALSE(file.FieldDefs().Items(0).HasDefault());
  EXPECT_TRUE(file.FieldDefs().Items(1).HasDefault());
}

// --- record count ------------------------------------------------------------------

TEST_F(DbfFileTest, RecordCountComesFromTheFileSizeIgnoringTheEndMarker) {
  // The header says 5 and the file holds 7 records of 11 bytes. With the marker, 78 bytes follow
  // the header: 78 / 11 is 7 with one byte left over, so the marker does not add a record.
  RawTable table = OneCharacterField(0x03, 0x57, tvDBase4);
  table.record_count = 5;
  table.records.assign(7, "0123456789");
  for (const bool marker : {true, false}) {
    table.end_marker = marker;
    TDbfFile& file = OpenBytes(Bytes(table));
    EXPECT_EQ(file.RecordCount(), 7);
    EXPECT_EQ(GetInt32LE(file.Header() + 4), 7u);  // corrected in the header
  }
}

// The table is opened and closed without another call, so each change in the file comes from that.
// The open is exclusive, as a shared one leaves the count alone.
TEST_F(DbfFileTest, OpeningRewritesAWrongRecordCountWithTodaysDateAndTheEndMarker) {
  dbf_test::TempDir dir;
  const std::string path = dir.File("count.dbf");
  RawTable table = OneCharacterField(0x03, 0x57, tvDBase4);
  table.record_count = 5;
  table.records.assign(7, "0123456789");
  table.end_marker = false;
  dbf_test::WriteFileBytes(path, Bytes(table));
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveOpen);
  file.Open();
  file.Close();
  // The expected file differs from the original in three things: count, end marker and date.
  // Comparing whole files shows that records and descriptors were not touched.
  RawTable expected = table;
  expected.record_count = 7;
  expected.end_marker = true;
  SetToday(expected);
  EXPECT_EQ(dbf_test::ReadFileBytes(path), Bytes(expected));
}

// Every open that can write renews a dBase table's header: today's date, and the
// memo bit of the version byte in step with its fields. FoxPro tables and read-only
// opens keep their bytes.
TEST_F(DbfFileTest, OpeningRenewsTheHeaderOfADBaseTableThatCanBeWritten) {
  // Two of the cases change the version byte by its top bit 0x80: 0x03 becomes 0x83 when there is
  // a memo field, and 0x8B becomes 0x0B when there is none.
  struct Case {
    std::string name;
    uint8_t version;
    TTableVersion layout;
    std::vector<RawField> fields;
    TStorageMode mode;
    uint8_t expected_version;  // 0: the file is left as it was
  };
  const std::vector<Case> cases = {
      {"dBase IV", 0x03, tvDBase4, {{"NAME", 'C', 10}}, smSharedOpen, 0x03},
      {"dBase IV, exclusive", 0x03, tvDBase4, {{"NAME", 'C', 10}}, smExclusiveOpen, 0x03},
      {"memo field, no memo bit",
       0x03,
       tvDBase4,
       {{"NAME", 'C', 10}, {"M", 'M', 10}},
       smSharedOpen,
       0x83},
      {"memo bit, no memo field", 0x8B, tvDBase4, {{"NAME", 'C', 10}}, smSharedOpen, 0x0B},
      {"dBase VII memo", 0x8C, tvDBase7, {{"NAME", 'C', 10}, {"M", 'M', 10}}, smSharedOpen, 0x8C},
      {"FoxPro", 0x30, tvFoxPro, {{"NAME", 'C', 10}, {"M", 'M', 4}}, smSharedOpen, 0},
      {"read-only", 0x03, tvDBase4, {{"NAME", 'C', 10}, {"M", 'M', 10}}, smReadOnly, 0},
  };
  for (const Case& c : cases) {
    dbf_test::TempDir dir;
    const std::string path = dir.File("renew.dbf");
    RawTable table = OneCharacterField(c.version, 0x57, c.layout);
    table.fields = c.fields;
    table.record_count = 2;
    // The count in the header agrees with the two records, so the open has no reason to correct it
    // and the differences are the date and the version byte. One byte less than the record size,
    // since Bytes() adds the deletion flag.
    table.records.assign(2, std::string(RecordSizeOf(table) - 1, 'x'));
    dbf_test::WriteFileBytes(path, Bytes(table));
    TDbfFile file;
    file.SetFileName(path);
    // No memo file is written beside these tables; the cases with a memo field must open all the
    // same.
    file.SetMode(c.mode);
    file.Open();
    file.Close();
    RawTable expected = table;
    // With 0 the expected bytes stay equal to the original, old date included, which proves that
    // nothing was written.
    if (c.expected_version != 0) {
      expected.version = c.expected_version;
      SetToday(expected);
    }
    EXPECT_EQ(dbf_test::ReadFileBytes(path), Bytes(expected)) << c.name;
  }
}

// In shared access a header count that differs from the file's may be counting
// appends in progress elsewhere: only an open without sharers corrects it.
TEST_F(DbfFileTest, SharedOpenLeavesTheHeadersRecordCountAlone) {
  dbf_test::TempDir dir;
  const std::string path = dir.File("count.dbf");
  // One count below and one above the 7 records in the file: neither direction may be corrected in
  // shared mode.
  for (const int header_count : {5, 9}) {
    RawTable table = OneCharacterField(0x03, 0x57, tvDBase4);
    table.record_count = header_count;
    table.records.assign(7, "0123456789");
    for (const TStorageMode mode : {smSharedOpen, smExclusiveOpen}) {
      // The file is written again for each mode, so that a header corrected by one open cannot
      // serve as the start of the next case.
      dbf_test::WriteFileBytes(path, Bytes(table));
      TDbfFile file;
      file.SetFileName(path);
      file.SetMode(mode);
      file.Open();
      EXPECT_EQ(file.RecordCount(), 7);
      file.Close();
      // RecordCount is 7 in both modes, as it follows the file size; what differs is whether the
      // number in the file is changed.
      const uint32_t expected = mode == smSharedOpen ? header_count : 7;
      EXPECT_EQ(GetInt32LE(dbf_test::ReadFileBytes(path).data() + 4), expected) << mode;
    }
  }
}

// --- the memo file beside the table -------------------------------------------------

TEST_F(DbfFileTest, OpeningATableWithMemoFieldsOpensItsMemoFile) {
  struct Case {
    std::string name;
    TTableVersion layout;
    uint8_t version;
    char memo_letter;
    int memo_length;
    std::string memo_file;  // empty: none beside the table
    std::string table_file = "t.dbf";
  };
  // The memo type follows the table variant, not the field letter: M and G both lead to a .dbt in
  // dBase tables, M to a .fpt in FoxPro. The last two cases have memo names in upper case, and the
  // name found on disk is the one the memo file must report.
  const std::vector<Case> cases = {
      {"dBase IV .dbt", tvDBase4, 0x8B, 'M', 10, "t.dbt"},
      {"dBase III .dbt", tvDBase3, 0x83, 'G', 10, "t.dbt"},
      {"FoxPro .fpt", tvFoxPro, 0xF5, 'M', 4, "t.fpt"},
      {"missing memo file", tvDBase4, 0x8B, 'M', 10, ""},
      {"no memo field", tvDBase4, 0x03, 'C', 10, "t.dbt"},
      {"upper-case memo name beside a lower-case one", tvDBase4, 0x8B, 'M', 10, "t.DBT"},
      {"upper-case names from DOS", tvFoxPro, 0xF5, 'M', 4, "T.FPT", "T.DBF"},
  };
  for (const Case& c : cases) {
    dbf_test::TempDir dir;
    // A language byte of 0 would turn version 0x8B into dBase III, so the other layouts get 0x57.
    RawTable table = OneCharacterField(c.version, c.layout == tvDBase3 ? 0 : 0x57, c.layout);
    table.fields.push_back({"NOTE", c.memo_letter, c.memo_length});
    dbf_test::WriteFileBytes(dir.File(c.table_file), Bytes(table));
    std::string memo_header(512, '\0');
    memo_header[0] = 1;
    // The block length is big-endian at 6 in a FoxPro memo and little-endian at 20 in a dBase one.
    // Its high byte is therefore at 6 or at 21, and 2 * 256 = 512.
    memo_header[c.layout == tvFoxPro ? 6 : 21] = 2;  // 512-byte blocks
    if (!c.memo_file.empty()) dbf_test::WriteFileBytes(dir.File(c.memo_file), memo_header);
    TDbfFile file;
    file.SetFileName(dir.File(c.table_file));
    file.SetMode(smSharedOpen);
    file.Open();
    TMemoFile* memo = file.MemoFile();
    if (c.memo_letter == 'C') {
      EXPECT_EQ(memo, nullptr) << c.name;
      // Without a memo field there is no memo object to examine, although a t.dbt lies beside the
      // table.
      continue;
    }
    ASSERT_NE(memo, nullptr) << c.name;
    if (c.memo_file.empty()) {
      EXPECT_NE(dynamic_cast<TNullMemoFile*>(memo), nullptr) << c.name;
    } else if (c.layout == tvFoxPro) {
      EXPECT_NE(dynamic_cast<TFoxProMemoFile*>(memo), nullptr) << c.name;
    } else {
      EXPECT_NE(dynamic_cast<TDbaseMemoFile*>(memo), nullptr) << c.name;
    }
    EXPECT_EQ(memo->FileName(), c.memo_file.empty() ? dir.File("t.dbt") : dir.File(c.memo_file));
    EXPECT_EQ(memo->Mode(), smSharedOpen) << c.name;
    EXPECT_EQ(memo->TableVersion(), file.Version()) << c.name;
    EXPECT_EQ(memo->RecordSize(), c.memo_file.empty() ? 0 : 512) << c.name;
    file.Close();
    // Close drops the memo object as well, so memo must not be used after it.
    EXPECT_EQ(file.MemoFile(), nullptr) << c.name;
  }
}

TEST_F(DbfFileTest, NewTableWithMemoFieldsGetsANewMemoFile) {
  struct Case {
    TTableVersion version;
    db::TFieldType type;
    int block_length;
    std::string memo_file;
    int block_length_offset;  // -1: dBase III, whose header holds none
    int next_free_block;      // after the 76 bytes of the value (68 + header or terminator)
  };
  // The memo header takes 512 bytes, which is one block of 512 or eight of 64. The value needs 76
  // bytes: one large block, so the next free one is 1 + 1 = 2, or two small ones, so it is 8 + 2 =
  // 10. The dBase III case asks for 64 and still gets 512, hence 2.
  const std::vector<Case> cases = {
      {tvDBase4, db::ftMemo, 512, "new.dbt", 20, 2},
      {tvDBase7, db::ftBlob, 64, "new.dbt", 20, 10},
      {tvDBase3, db::ftMemo, 64, "new.dbt", -1, 2},  // dBase III: always 512
      {tvFoxPro, db::ftMemo, 64, "new.fpt", 6, 10},
  };
  for (const Case& c : cases) {
    dbf_test::TempDir dir;
    TDbfFieldDefs fields;
    AddFields(fields, c.version, {{"NAME", db::ftString, 8}, {"NOTE", c.type}});
    TDbfFile file;
    file.SetFileName(dir.File("new.dbf"));
    file.SetMode(smExclusiveCreate);
    file.SetVersion(c.version);
    file.Open();
    // Writing the structure is what creates the memo file, with the block length given here; the
    // checks on its name can come no earlier.
    file.WriteNewStructure(fields, c.block_length);
    ASSERT_NE(file.MemoFile(), nullptr) << c.version;
    EXPECT_EQ(file.MemoFile()->FileName(), dir.File(c.memo_file));

    // A value written through the memo file and the field reads back after a reopen.
    platform::MemoryStream value;
    const std::string text = "Une note de 68 octets, plus longue qu'un bloc de 64 octets. Fin ici.";
    value.Write(text.data(), static_cast<int64_t>(text.size()));
    // 0 means that the value has no block yet. WriteMemo receives the variable by reference and
    // stores the number of the block it took, which the record then keeps as the field's value.
    int block = 0;
    file.MemoFile()->WriteMemo(block, 0, value);
    std::string record(file.RecordSize(), ' ');
    file.FillNewRecord(record.data());
    file.WriteFieldValue(1, db::ftInteger, record.data(), &block);
    file.StoreNewRecord(record.data());
    file.Close();

    const std::string memo_bytes = dbf_test::ReadFileBytes(dir.File(c.memo_file));
    const uint8_t* header = reinterpret_cast<const uint8_t*>(memo_bytes.data());
    if (c.version == tvFoxPro) {
      // The lowest byte of a four-byte big-endian number, enough for a value as small as 10.
      EXPECT_EQ(header[3], c.next_free_block) << c.version;  // big-endian
      EXPECT_EQ(header[6] << 8 | header[7], c.block_length);
    } else {
      EXPECT_EQ(GetInt32LE(header), static_cast<uint32_t>(c.next_free_block)) << c.version;
      if (c.block_length_offset > 0) {
        EXPECT_EQ(GetWordLE(header + c.block_length_offset), c.block_length) << c.version;
      }
    }

    // The same object is opened again after Close; the file name set at the start is still in
    // force and the mode is changed from create to shared.
    file.SetMode(smSharedOpen);
    file.Open();
    ASSERT_EQ(file.RecordCount(), 1);
    file.ReadRecord(1, record.data());
    int read_block = 0;
    // Reading takes the destination before the record, while WriteFieldValue takes the record
    // before the source. Both are plain pointers, so a swap may well compile.
    ASSERT_TRUE(file.ReadFieldValue(1, db::ftInteger, &read_block, record.data()));
    EXPECT_EQ(read_block, block);
    platform::MemoryStream read;
    file.MemoFile()->ReadMemo(read_block, read);
    std::string read_text(static_cast<size_t>(read.Size()), '\0');
    read.Read(read_text.data(), read.Size());
    EXPECT_EQ(read_text, text) << c.version;
  }
}

TEST_F(DbfFileTest, NewTableWithoutMemoFieldsGetsNoMemoFile) {
  dbf_test::TempDir dir;
  TDbfFieldDefs fields;
  AddFields(fields, tvDBase4, {{"NAME", db::ftString, 8}});
  TDbfFile file;
  file.SetFileName(dir.File("plain.dbf"));
  file.SetMode(smExclusiveCreate);
  file.Open();
  file.WriteNewStructure(fields, 512);
  EXPECT_EQ(file.MemoFile(), nullptr);
  file.Close();
  // The null pointer above shows that the table has no memo object; this shows that no file was
  // left on disk either.
  EXPECT_FALSE(platform::Env::Default().FileExists(dir.File("plain.dbt")));
}

// --- writing a new structure --------------------------------------------------------

// Without a type of Visual FoxPro's own, a new FoxPro table has the FoxPro 2 layout
// that its version byte tells other software: no 263-byte area, 10-character memo
// references. With one, the Visual FoxPro layout.
TEST_F(DbfFileTest, FoxProStructureByteForByte) {
  struct Case {
    std::vector<NewField> fields;
    int header_size;
    int record_size;
    RawTable expected;
  };
  std::vector<Case> cases(2);
  cases[0].fields = {
      {"name", db::ftString, 20}, {"Price", db::ftFloat, 10, 2}, {"day", db::ftDate}};
  // 32 + 3 * 32 + 1 = 129, without the extra area. The record is 1 + 20 + 10 + 8 = 39 bytes.
  cases[0].header_size = 129;
  cases[0].record_size = 39;
  cases[0].expected.version = 0x02;
  cases[0].expected.foxpro_area = false;
  cases[0].expected.fields = {{"NAME", 'C', 20}, {"PRICE", 'N', 10, 2}, {"DAY", 'D', 8}};
  cases[1].fields = {
      {"name", db::ftString, 20}, {"stamp", db::ftDateTime}, {"cost", db::ftCurrency}};
  // 129 + 263 = 392: the T and Y fields are Visual FoxPro's own, so the area is written. The
  // record is 1 + 20 + 8 + 8 = 37 bytes.
  cases[1].header_size = 392;
  cases[1].record_size = 37;
  cases[1].expected.version = 0x30;
  cases[1].expected.fields = {{"NAME", 'C', 20}, {"STAMP", 'T', 8}, {"COST", 'Y', 8, 4}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.header_size);
    TDbfFieldDefs fields;
    AddFields(fields, tvFoxPro, c.fields);
    TDbfFile& file = CreateInMemory(tvFoxPro, fields, 0x03);
    EXPECT_EQ(file.HeaderSize(), c.header_size);
    EXPECT_EQ(file.RecordSize(), c.record_size);
    EXPECT_EQ(fields.Items(0).FieldName(), "NAME");  // the source is upper-cased too
    ASSERT_EQ(file.FieldDefs().Count(), 3);
    // The header size tells the two cases apart. The third field starts at 1 + 20 + 10 = 31 in the
    // first and at 1 + 20 + 8 = 29 in the second.
    EXPECT_EQ(file.FieldDefs().Items(2).Offset(), c.header_size == 129 ? 31 : 29);

    c.expected.layout = tvFoxPro;
    c.expected.language_id = 0x03;
    // The engine writes each field's offset into its FoxPro descriptor, so the expected bytes need
    // it as well.
    c.expected.foxpro_offsets = true;
    SetToday(c.expected);
    EXPECT_EQ(ClosedBytes(), Bytes(c.expected));
  }
}

TEST_F(DbfFileTest, DBase7StructureByteForByte) {
  TDbfFieldDefs fields;
  AddFields(fields, tvDBase7,
            {{"Id", db::ftAutoInc}, {"Count", db::ftInteger}, {"Stamp", db::ftDateTime}});
  TDbfFile& file = CreateInMemory(tvDBase7, fields, 0x58);
  // 68 + 3 * 48 + 1 = 213 for the header, and 1 + 4 + 4 + 8 = 17 for the record.
  EXPECT_EQ(file.HeaderSize(), 213);
  EXPECT_EQ(file.RecordSize(), 17);
  EXPECT_EQ(file.FileCodePage(), 1252);

  RawTable expected;
  expected.layout = tvDBase7;
  expected.version = 0x04;
  // The language 0x58 given above is stored as this name; the language byte at 29 stays 0 in the
  // expected file.
  expected.language_name = "DBWINWE0";
  expected.fields = {{"ID", '+', 4}, {"COUNT", 'I', 4}, {"STAMP", '@', 8}};
  SetToday(expected);
  EXPECT_EQ(ClosedBytes(), Bytes(expected));
}

// A dBase character field holds at most 255 bytes, so the 300 asked for are cut on writing. The
// two variants give the same file but for the language byte, which dBase III leaves at 0 even when
// a language was given.
TEST_F(DbfFileTest, DBase3And4StructuresByteForByte) {
  for (const TTableVersion version : {tvDBase3, tvDBase4}) {
    TDbfFieldDefs fields;
    AddFields(fields, version,
              {{"TEXT", db::ftString, 300}, {"N", db::ftSmallint}, {"OK", db::ftBoolean}});
    CreateInMemory(version, fields, 0x57);
    RawTable expected;
    expected.layout = version;
    expected.version = 0x03;
    expected.language_id = version == tvDBase3 ? 0 : 0x57;
    expected.fields = {{"TEXT", 'C', 255}, {"N", 'N', 4}, {"OK", 'L', 1}};
    SetToday(expected);
    EXPECT_EQ(ClosedBytes(), Bytes(expected)) << version;
  }
}

TEST_F(DbfFileTest, FoxProCharacterFieldOf300BytesIsWrittenWithItsHighByte) {
  TDbfFieldDefs fields;
  AddFields(fields, tvFoxPro, {{"LONG", db::ftString, 300}});
  CreateInMemory(tvFoxPro, fields, 0x03);
  const std::string bytes = ClosedBytes();
  // 44 + 1 * 256 = 300. The record size checked last is 301 with the deletion flag, so length and
  // record agree.
  EXPECT_EQ(static_cast<uint8_t>(bytes[32 + 16]), 44);
  EXPECT_EQ(static_cast<uint8_t>(bytes[32 + 17]), 1);
  EXPECT_EQ(GetWordLE(bytes.data() + 10), 301);
}

struct VersionByteCase {
  TTableVersion version;
  std::vector<char> letters;
  uint8_t expected;
};

TEST_F(DbfFileTest, VersionByteOfNewTables) {
  // In a FoxPro table the strongest field type decides: an auto-increment field gives 0x31
  // whatever stands beside it, then T, Y or B gives 0x30, then a memo gives 0xF5, and 0x02 is what
  // remains. The order of the fields does not matter, as the mixed cases show.
  const std::vector<VersionByteCase> cases = {
      {tvDBase3, {'C'}, 0x03},
      {tvDBase3, {'C', 'M'}, 0x83},
      {tvDBase4, {'C'}, 0x03},
      {tvDBase4, {'C', 'M'}, 0x8B},
      {tvDBase4, {'G'}, 0x8B},
      {tvDBase7, {'C'}, 0x04},
      {tvDBase7, {'B', 'C'}, 0x8C},
      {tvFoxPro, {'C'}, 0x02},
      {tvFoxPro, {'C', 'M'}, 0xF5},
      {tvFoxPro, {'T'}, 0x30},
      {tvFoxPro, {'M', 'Y'}, 0x30},
      {tvFoxPro, {'+'}, 0x31},
      {tvFoxPro, {'Y', 'C', '+'}, 0x31},
      {tvFoxPro, {'+', 'M'}, 0x31},
      // A FoxPro B is a double, no memo: Visual FoxPro's, without a memo file.
      {tvFoxPro, {'C', 'B'}, 0x30},
      {tvFoxPro, {'B', 'M'}, 0x30},
  };
  for (const VersionByteCase& c : cases) {
    TDbfFieldDefs fields;
    fields.SetTableVersion(c.version);
    for (size_t i = 0; i < c.letters.size(); ++i) {
      TDbfFieldDef& def = fields.Add();
      def.SetFieldName("F" + std::to_string(i));
      // The letter is set directly rather than through a dataset type, which allows a B in both
      // dBase VII and FoxPro, where it means different things.
      def.SetNativeFieldType(c.letters[i]);
    }
    TDbfFile& file = CreateInMemory(c.version, fields, 0x03);
    EXPECT_EQ(file.Header()[0], c.expected)
        << c.version << " " << std::string(c.letters.begin(), c.letters.end());
  }
}

TEST_F(DbfFileTest, NewTableTakesTheDefaultLanguageWhenNoneIsGiven) {
  // A language of 0 stands for "none given". The engine then takes the default, and code page and
  // driver name must follow from that same id. dBase VII keeps it as a name, so its LanguageId is
  // 0.
  for (const TTableVersion version : {tvDBase4, tvDBase7, tvFoxPro}) {
    TDbfFieldDefs fields;
    AddFields(fields, version, {{"A", db::ftString, 5}});
    TDbfFile& file = CreateInMemory(version, fields, 0);
    const int id = DbfGlobals().DefaultLanguageId();
    EXPECT_EQ(file.FileLangId(), id);
    EXPECT_EQ(file.FileCodePage(), LanguageCodePage(id));
    EXPECT_EQ(file.UseCodePage(), LanguageCodePage(id));
    EXPECT_EQ(file.LanguageId(), version == tvDBase7 ? 0 : id);
    if (version == tvDBase7) {
      EXPECT_EQ(file.LanguageName(),
                BuildLanguageDriverName(LanguageCodePage(id), LanguageLocale(id), false));
    }
  }
}

// A dBase III table records no language, and every open reads its text in the
// system's ANSI code page: the new table uses that page from the start, whatever
// language the dataset asked for, so accented text reads back after a reopen.
TEST_F(DbfFileTest, DBase3TextIsInTheAnsiCodePageBeforeAndAfterAReopen) {
  // A precondition of the test: the default language's code page, 850, is not the ANSI one. If
  // they were equal, a table wrongly written in the default language would pass unnoticed.
  ASSERT_EQ(LanguageCodePage(DbfGlobals().DefaultLanguageId()), 850);
  for (const int language_id : {0, 0x0E, 0x57}) {
    dbf_test::TempDir dir;
    const std::string path = dir.File("trois.dbf");
    TDbfFieldDefs fields;
    AddFields(fields, tvDBase3, {{"NOM", db::ftString, 14}});
    TDbfFile file;
    file.SetFileName(path);
    file.SetMode(smExclusiveCreate);
    file.SetVersion(tvDBase3);
    file.SetFileLangId(language_id);
    file.Open();
    file.WriteNewStructure(fields, 512);
    // The language set before Open is dropped, whichever of the three it was, and UseCodePage
    // falls back to the ANSI page.
    EXPECT_EQ(file.FileLangId(), 0);
    EXPECT_EQ(file.FileCodePage(), 0);
    ASSERT_EQ(file.UseCodePage(), platform::AnsiCodePage());

    // The dataset converts between the ANSI code page and the table's.
    const std::string ansi = platform::AnsiText("Hélène Gaëtan");
    // Both pages use one byte per character here, so the converted text is as long as the
    // original.
    std::string text(ansi.size(), '\0');
    ConvertCodePage(platform::AnsiCodePage(), file.UseCodePage(), ansi.data(),
                    static_cast<int>(ansi.size()), text.data());
    std::string record(file.RecordSize(), ' ');
    file.FillNewRecord(record.data());
    file.WriteFieldValue(0, db::ftString, record.data(), text.c_str());
    file.StoreNewRecord(record.data());
    file.Close();
    // Looks at the raw file, because a wrong page used in both directions would cancel out in the
    // round trip below.
    EXPECT_NE(dbf_test::ReadFileBytes(path).find(ansi), std::string::npos) << language_id;

    file.SetMode(smSharedOpen);
    file.Open();
    EXPECT_EQ(file.Version(), tvDBase3);
    EXPECT_EQ(file.UseCodePage(), platform::AnsiCodePage());
    file.ReadRecord(1, record.data());
    // 14 characters of the field and the terminating zero.
    char stored[15];
    ASSERT_TRUE(file.ReadFieldValue(0, db::ftString, stored, record.data()));
    std::string read(strlen(stored), '\0');
    ConvertCodePage(file.UseCodePage(), platform::AnsiCodePage(), stored,
                    static_cast<int>(read.size()), read.data());
    EXPECT_EQ(read, ansi) << language_id;
  }
}

TEST_F(DbfFileTest, WrittenStructuresReadBack) {
  const std::vector<std::pair<TTableVersion, std::vector<NewField>>> tables = {
      {tvDBase3, {{"A", db::ftString, 12}, {"B", db::ftFloat}, {"C", db::ftMemo}}},
      {tvDBase4, {{"A", db::ftDate}, {"B", db::ftInteger}, {"C", db::ftBlob}}},
      {tvDBase7, {{"A", db::ftAutoInc}, {"B", db::ftDateTime}, {"C", db::ftLargeint}}},
      {tvFoxPro, {{"A", db::ftCurrency}, {"B", db::ftDateTime}, {"C", db::ftString, 1000}}},
  };
  for (const auto& [version, new_fields] : tables) {
    TDbfFieldDefs fields;
    AddFields(fields, version, new_fields);
    // The language must not be 0 here: dBase IV version bytes with a language byte of 0 would be
    // read back as dBase III.
    CreateInMemory(version, fields, 0x03);
    // Copied out before OpenBytes, which destroys the stream the table was written to. The
    // definitions read back are compared with the source definitions as they stand after writing,
    // since writing may adapt them.
    const std::string bytes = ClosedBytes();
    TDbfFile& file = OpenBytes(bytes);
    EXPECT_EQ(file.Version(), version);
    ASSERT_EQ(file.FieldDefs().Count(), fields.Count());
    for (int i = 0; i < fields.Count(); ++i) {
      const TDbfFieldDef& read = file.FieldDefs().Items(i);
      EXPECT_EQ(read.FieldName(), fields.Items(i).FieldName());
      EXPECT_EQ(read.NativeFieldType(), fields.Items(i).NativeFieldType());
      EXPECT_EQ(read.Size(), fields.Items(i).Size());
      EXPECT_EQ(read.Precision(), fields.Items(i).Precision());
    }
    EXPECT_EQ(file.RecordCount(), 0);
  }
}

TEST_F(DbfFileTest, CopyDateTimeAsStringWritesText) {
  TDbfFieldDefs fields;
  AddFields(fields, tvDBase4, {{"WHEN", db::ftDateTime}});
  // Built by hand instead of through CreateInMemory, because the copy setting has to be made
  // before the structure is written. The date becomes a C field of 22 characters, and the record
  // is 23 bytes with its deletion flag.
  stream_ = std::make_unique<platform::MemoryStream>();
  file_ = std::make_unique<TDbfFile>();
  file_->AttachStream(stream_.get());
  file_->SetMode(smMemoryCreate);
  file_->SetVersion(tvDBase4);
  file_->SetCopyDateTimeAsString(true);
  file_->Open();
  file_->WriteNewStructure(fields, 512);
  EXPECT_EQ(file_->FieldDefs().Items(0).NativeFieldType(), 'C');
  EXPECT_EQ(file_->FieldDefs().Items(0).Size(), 22);
  EXPECT_EQ(file_->RecordSize(), 23);
}

TEST_F(DbfFileTest, StructuresTheSizeFieldsCannotHoldAreRefusedBeforeWriting) {
  struct Case {
    TTableVersion version;
    int fields;
    int size;
    std::string message;
  };
  // Both sizes are two-byte numbers in the header, hence the limit of 65535. The totals are 2047 *
  // 32 + 33 = 65537 and 1364 * 48 + 69 = 65541 for the headers, 1 + 65535 = 65536 and 1 + 258 *
  // 255 = 65791 for the records.
  const std::vector<Case> cases = {
      {tvDBase4, 0, 0, "Can not create table: no fields."},
      {tvDBase4, 2047, 1, "Can not create table: header too large (65537 bytes, at most 65535)."},
      {tvDBase7, 1364, 1, "Can not create table: header too large (65541 bytes, at most 65535)."},
      {tvFoxPro, 1, 65535, "Can not create table: record too large (65536 bytes, at most 65535)."},
      {tvDBase4, 258, 255, "Can not create table: record too large (65791 bytes, at most 65535)."},
  };
  for (const Case& c : cases) {
    TDbfFieldDefs fields;
    fields.SetTableVersion(c.version);
    for (int i = 0; i < c.fields; ++i) {
      TDbfFieldDef& def = fields.Add();
      def.SetFieldName("F" + std::to_string(i));
      def.SetFieldType(db::ftString);
      def.SetSize(c.size);
    }
    try {
      CreateInMemory(c.version, fields, 0x03);
      ADD_FAILURE() << "created: " << c.message;
    } catch (const EDbfError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    // The check has to come before the first write: a refused structure may not leave a partial
    // header behind.
    EXPECT_TRUE(stream_->Data().empty()) << c.message;
  }
  // The largest header that fits: 2046 descriptors of 32 bytes.
  TDbfFieldDefs widest;
  widest.SetTableVersion(tvDBase4);
  for (int i = 0; i < 2046; ++i) {
    TDbfFieldDef& def = widest.Add();
    def.SetFieldName("F" + std::to_string(i));
    def.SetFieldType(db::ftBoolean);
  }
  // 2046 * 32 + 33 = 65505. One more descriptor would pass the limit, as the case with 2047 fields
  // shows.
  EXPECT_EQ(CreateInMemory(tvDBase4, widest, 0x57).HeaderSize(), 65505);
}

// --- new records -------------------------------------------------------------------

TEST_F(DbfFileTest, NewRecordImage) {
  RawTable foxpro;
  foxpro.layout = tvFoxPro;
  foxpro.version = 0x30;
  foxpro.language_id = 0x03;
  foxpro.fields = {{"C", 'C', 3, 0, 0x02}, {"I", 'I', 4}, {"T", 'T', 8}, {"B", 'B', 8},
                   {"Y", 'Y', 8},          {"M", 'M', 4}, {"L", 'L', 1}, {"_NULLFLAGS", '0', 1}};
  TDbfFile& file = OpenBytes(Bytes(foxpro));
  // Filled with question marks so that a byte FillNewRecord leaves out shows up in the comparison.
  std::string record(file.RecordSize(), '?');
  file.FillNewRecord(record.data());
  // Four spaces are the deletion flag and the C field. The 32 zeros are the binary fields: 4 + 8 +
  // 8 + 8 for I, T, B and Y and 4 for the memo reference. The logical field is a space, and the
  // null flags start at zero, so no field is null.
  EXPECT_EQ(record, "    " + std::string(32, '\0') + " " + std::string(1, '\0'));

  RawTable dbase7 = OneCharacterField(0x04, 0x00, tvDBase7);
  dbase7.fields = {{"A", '+', 4}, {"B", '@', 8}, {"C", 'O', 8}, {"D", 'C', 2}, {"E", 'M', 10}};
  TDbfFile& seven = OpenBytes(Bytes(dbase7));
  std::string image(seven.RecordSize(), '?');
  seven.FillNewRecord(image.data());
  // The three binary fields take 4 + 8 + 8 = 20 zeros. The text field and the ten-character memo
  // reference are the 2 + 10 = 12 spaces.
  EXPECT_EQ(image, " " + std::string(20, '\0') + std::string(12, ' '));
}

TEST_F(DbfFileTest, NewRecordTakesDefaultsFromThePropertyArea) {
  TDbfFile& file = OpenBytes(Dbase7WithProperties(60, {{2, 4, "ok"}}));
  std::string record(file.RecordSize(), '?');
  file.FillNewRecord(record.data());
  // Five spaces are the deletion flag and the four-byte N, which has no default; R then takes its
  // own.
  EXPECT_EQ(record, "     ok");
}

TEST_F(DbfFileTest, NullFlagBits) {
  RawTable foxpro;
  foxpro.layout = tvFoxPro;
  foxpro.version = 0x30;
  foxpro.language_id = 0x03;
  // Two bytes, because ten nullable fields need ten bits. As this field comes first, field i of
  // the definitions has bit i - 1.
  foxpro.fields = {{"_NULLFLAGS", '0', 2}};
  for (int i = 0; i < 10; ++i)
    foxpro.fields.push_back({"F" + std::to_string(i), 'C', 1, 0, 0x02});
  TDbfFile& file = OpenBytes(Bytes(foxpro));
  std::string record(file.RecordSize(), ' ');
  file.FillNewRecord(record.data());
  const TDbfFieldDefs& defs = file.FieldDefs();
  file.SetNullFlag(record.data(), defs.Items(1), true);   // bit 0
  file.SetNullFlag(record.data(), defs.Items(10), true);  // bit 9
  file.SetNullFlag(record.data(), defs.Items(3), true);
  file.SetNullFlag(record.data(), defs.Items(3), false);
  EXPECT_EQ(static_cast<uint8_t>(record[1]), 0x01);
  // Bit 9 is bit 1 of the second byte, so 0x02. Bit 2, set and then cleared again, must leave no
  // trace in the first byte, which holds bit 0 alone.
  EXPECT_EQ(static_cast<uint8_t>(record[2]), 0x02);
}

// A field with a null bit is null when written empty; asked without a destination
// it answers by its bit, whatever its bytes hold.
TEST_F(DbfFileTest, NullBitsFollowTheValuesWritten) {
  RawTable foxpro;
  foxpro.layout = tvFoxPro;
  foxpro.version = 0x30;
  foxpro.language_id = 0x03;
  // A has bit 0 and B bit 1. C has no null flag, so its emptiness can be told from its bytes
  // alone.
  foxpro.fields = {
      {"_NULLFLAGS", '0', 1}, {"A", 'C', 3, 0, 0x02}, {"B", 'I', 4, 0, 0x02}, {"C", 'N', 4}};
  TDbfFile& file = OpenBytes(Bytes(foxpro));
  std::string record(file.RecordSize(), '?');
  file.FillNewRecord(record.data());
  const int32_t five = 5;
  file.WriteFieldValue(1, db::ftString, record.data(), "ab");
  file.WriteFieldValue(2, db::ftInteger, record.data(), &five);
  file.WriteFieldValue(3, db::ftInteger, record.data(), &five);
  EXPECT_EQ(static_cast<uint8_t>(record[1]), 0x00);
  EXPECT_TRUE(file.ReadFieldValue(2, db::ftInteger, nullptr, record.data()));

  // A null source empties the field and sets its bit where it has one: bits 0 and 1 together give
  // 0x03.
  file.WriteFieldValue(1, db::ftString, record.data(), nullptr);
  file.WriteFieldValue(2, db::ftInteger, record.data(), nullptr);
  file.WriteFieldValue(3, db::ftInteger, record.data(), nullptr);
  EXPECT_EQ(static_cast<uint8_t>(record[1]), 0x03);
  EXPECT_FALSE(file.ReadFieldValue(1, db::ftString, nullptr, record.data()));
  EXPECT_FALSE(file.ReadFieldValue(2, db::ftInteger, nullptr, record.data()));
  int32_t value = -1;
  // With a destination the bytes are read and the bit is not consulted, so the emptied integer
  // comes back as 0 and the answer is true. Callers who need to know about null must ask without a
  // destination.
  EXPECT_TRUE(file.ReadFieldValue(2, db::ftInteger, &value, record.data()));  // its bytes
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(file.ReadFieldValue(3, db::ftInteger, nullptr, record.data()));  // no bit: spaces
}

// Fields keep the length their descriptor stores. A binary field shorter than its
// encoding holds no value and refuses one; a short D field takes the first digits of
// its date. Nothing is written beyond a field.
TEST_F(DbfFileTest, FieldsShorterThanTheirTypeNeverTouchTheirNeighbours) {
  RawTable dbase7 = OneCharacterField(0x04, 0, tvDBase7);
  dbase7.fields = {{"D6", 'D', 6}, {"P2", '+', 2}, {"T4", '@', 4}, {"Z", 'C', 3}};
  RawTable foxpro = OneCharacterField(0x30, 0x03, tvFoxPro);
  foxpro.fields = {{"B4", 'B', 4}, {"Y4", 'Y', 4}, {"T6", 'T', 6}, {"Z", 'C', 3}};
  for (const RawTable& table : {dbase7, foxpro}) {
    TDbfFile& file = OpenBytes(Bytes(table));
    const TDbfFieldDefs& defs = file.FieldDefs();
    // Z is the last field and follows the three short ones directly, so a write that runs over the
    // end of the third changes it.
    const int sentinel = defs.Items(3).Offset();
    std::string record(file.RecordSize(), '?');
    file.FillNewRecord(record.data());
    record.replace(sentinel, 3, "zzz");
    const double day = platform::EncodeDate(2010, 3, 15);
    const int32_t number = 7;
    for (int i = 0; i < 3; ++i) {
      const TDbfFieldDef& field = defs.Items(i);
      const std::string name = field.FieldName();
      if (field.NativeFieldType() == 'D') {
        file.WriteFieldValue(i, db::ftDate, record.data(), &day);
        // The date would be stored as 20100315; six bytes keep year and month. Reading it back
        // takes the missing day as the first of the month.
        EXPECT_EQ(record.substr(field.Offset(), 6), "201003");
        double read = 0;
        ASSERT_TRUE(file.ReadFieldValue(i, db::ftDate, &read, record.data()));
        EXPECT_EQ(read, platform::EncodeDate(2010, 3, 1));
        continue;
      }
      // The new-record image fills the short binary field with zeros over its stored length, not
      // over the length its type would need.
      EXPECT_EQ(record.substr(field.Offset(), field.Size()), std::string(field.Size(), '\0'))
          << name;
      EXPECT_FALSE(file.ReadFieldValue(i, field.FieldType(), nullptr, record.data())) << name;
      try {
        file.WriteFieldValue(i, field.FieldType(), record.data(), &number);
        ADD_FAILURE() << name << " took a value";
      } catch (const EDbfError& error) {
        EXPECT_EQ(error.what(), "Field \"" + name + "\" is too short to hold a value of its type.");
      }
      // Filled with letters first, so that the zeros checked below must come from the write of
      // null. Emptying a short field is allowed even though it refuses a value.
      record.replace(field.Offset(), field.Size(), std::string(field.Size(), 'x'));
      file.WriteFieldValue(i, field.FieldType(), record.data(), nullptr);
      EXPECT_EQ(record.substr(field.Offset(), field.Size()), std::string(field.Size(), '\0'))
          << name;
    }
    // Runs from Z to the end of the record, so it also shows that the record has not changed its
    // length.
    EXPECT_EQ(record.substr(sentinel), "zzz");
  }
}

// --- closing -----------------------------------------------------------------------

TEST_F(DbfFileTest, CloseForgetsTheLanguageAndReopens) {
  TDbfFile& file = OpenBytes(Bytes(OneCharacterField(0x03, 0x57, tvDBase4)));
  // Close drops the language read from the file, but not the stream or the mode, so Open can
  // follow directly and reads the header again.
  file.Close();
  EXPECT_FALSE(file.Active());
  EXPECT_EQ(file.FileLangId(), 0);
  file.Open();
  EXPECT_EQ(file.FileLangId(), 0x57);
  EXPECT_EQ(file.FieldDefs().Count(), 1);
}

// --- damaged files -----------------------------------------------------------------

enum class Outcome { kInvalid, kAbandoned };

struct DamagedCase {
  std::string name;
  std::string bytes;
  // kInvalid means that Open throws; kAbandoned means that Open returns normally and the table
  // then reports through ForceClose that it has no usable structure.
  Outcome outcome;
};

std::vector<DamagedCase> DamagedCases() {
  // The header takes 97 bytes: two descriptors at 32 and 64 and the terminator at 96. The record
  // is 1 + 10 + 5 = 16 bytes. The damaged offsets below are counted from these places.
  const std::string good = Bytes([] {
    RawTable table = OneCharacterField(0x03, 0x57, tvDBase4);
    table.fields.push_back({"QTY", 'N', 5});
    table.record_count = 1;
    table.records = {"abcdefghij12345"};
    return table;
  }());
  auto with_word = [&](int at, int value) {
    std::string bytes = good;
    PutWord(bytes, at, value);
    return bytes;
  };
  auto with_byte = [&](int at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Header and both descriptors, followed by zeros where the terminator should be. The size 161 is
  // 97 + 64, so the zeros lie within the header as it claims to be.
  std::string no_terminator = good.substr(0, 96) + std::string(64, '\0');
  PutWord(no_terminator, 8, 161);
  std::string no_end = with_byte(96, ' ');  // the terminator overwritten
  // Claims 400 descriptors, 12833 bytes, in a file of 114 bytes, and no terminator stops the
  // reading earlier.
  PutWord(no_end, 8, 32 * 400 + 33);
  std::string dbase7_short = Bytes(OneCharacterField(0x04, 0, tvDBase7));
  // 60 is less than the 68 bytes of the dBase VII fixed part.
  PutWord(dbase7_short, 8, 60);
  std::string bad_language = Bytes(OneCharacterField(0x04, 0, tvDBase7));
  bad_language.replace(32, 8, "DBxyzUS0");
  // Bytes 8 and 10 hold the header and record sizes, 32 is the first character of the first name
  // and 43 its type. A header size of 40 is above the fixed 32 but short of 65, the least with one
  // descriptor. A record size of 15 is one byte less than the fields need.
  return {
      {"empty file", "", Outcome::kInvalid},
      {"one byte", "\x03", Outcome::kAbandoned},
      {"truncated header", good.substr(0, 20), Outcome::kInvalid},
      {"truncated descriptor", good.substr(0, 50), Outcome::kInvalid},
      {"header size 0", with_word(8, 0), Outcome::kAbandoned},
      {"record size 0", with_word(10, 0), Outcome::kAbandoned},
      {"version 0x07", with_byte(0, '\x07'), Outcome::kInvalid},
      {"version 0x36", with_byte(0, '\x36'), Outcome::kInvalid},
      {"header size below one descriptor", with_word(8, 40), Outcome::kInvalid},
      {"header size of the header alone", with_word(8, 32), Outcome::kInvalid},
      {"header size claims more descriptors than the file has", no_end, Outcome::kInvalid},
      {"descriptors without terminator", no_terminator, Outcome::kInvalid},
      {"empty field name", with_byte(32, '\0'), Outcome::kInvalid},
      {"unknown type letter", with_byte(32 + 11, 'X'), Outcome::kInvalid},
      {"fields wider than the record", with_word(10, 15), Outcome::kInvalid},
      {"dBase VII header shorter than its fixed part", dbase7_short, Outcome::kInvalid},
      {"dBase VII language name without a code page", bad_language, Outcome::kInvalid},
      {"a text file starting with T (read as dBase VII)",
       "TALL. text that is no table at all, long enough for a header and more" +
           std::string(80, ' '),
       Outcome::kInvalid},
  };
}

TEST_F(DbfFileTest, DamagedFilesAreRefusedOrAbandoned) {
  for (const DamagedCase& c : DamagedCases()) {
    SCOPED_TRACE(c.name);
    try {
      TDbfFile& file = OpenBytes(c.bytes);
      // Both ways out check the expected outcome, so a file that opens when it should be refused
      // fails here, and one that is refused when it should be abandoned fails in the handler.
      EXPECT_EQ(c.outcome, Outcome::kAbandoned);
      EXPECT_TRUE(file.ForceClose());
      EXPECT_EQ(file.HeaderSize(), 0);
      EXPECT_EQ(file.RecordSize(), 0);
      EXPECT_EQ(file.RecordCount(), 0);
    } catch (const EDbfError& error) {
      EXPECT_EQ(c.outcome, Outcome::kInvalid);
      EXPECT_STREQ(error.what(), "Invalid DBF file.");
    }
    // When Open throws, file_ still holds the table, so it is destroyed here, before the bytes are
    // compared; anything it wrote while closing would show.
    file_.reset();  // the refused file closes without writing anything
    EXPECT_EQ(std::string(stream_->Data().begin(), stream_->Data().end()), c.bytes);
  }
}

// Random bytes, and random damage to a good table: whatever the bytes, opening ends
// with a table, an abandoned open or an error of the engine or the platform.
TEST_F(DbfFileTest, RandomBytesNeverCrash) {
  RawTable base = OneCharacterField(0x30, 0x03, tvFoxPro);
  base.fields.push_back({"N", 'N', 5});
  base.records = {"abcdefghij12345"};
  const std::vector<std::string> good = {Bytes(base), Bytes(OneCharacterField(0x04, 0, tvDBase7)),
                                         Dbase7WithProperties(80, {{1, 4, "ab"}, {2, 1, ""}})};
  // A fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 random(20261220);
  int opened = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good[round % good.size()];
    if (round % 3 == 0) {
      // Every third round uses 0 to 599 random bytes. Their first byte is set to a version the
      // engine accepts, since otherwise many would be refused at once and the code behind that
      // check would see little use.
      bytes.resize(random() % 600);
      for (char& c : bytes)
        c = static_cast<char>(random());
      if (!bytes.empty()) bytes[0] = "\x03\x04\x30\x8B\xF5"[random() % 5];
    } else {
      // One to four bytes change, and in about one round of four the result is cut shorter too.
      // The cut comes last, because it can leave an empty string and the modulo above needs a size
      // other than 0.
      const int changes = 1 + random() % 4;
      for (int i = 0; i < changes; ++i)
        bytes[random() % bytes.size()] = static_cast<char>(random());
      if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    }
    try {
      TDbfFile& file = OpenBytes(bytes);
      // An abandoned table has no structure to test, so the round ends here and does not count as
      // opened.
      if (file.ForceClose()) continue;
      ++opened;
      // A table that opened must also be usable: the loops read each record it claims to have and
      // build a new one, with a buffer of exactly the record size.
      std::string record(file.RecordSize(), '\0');
      for (int n = 1; n <= file.RecordCount(); ++n)
        file.ReadRecord(n, record.data());
      file.FillNewRecord(record.data());
      for (int i = 0; i < file.FieldDefs().Count(); ++i) {
        const TDbfFieldDef& field = file.FieldDefs().Items(i);
        // The invariant that field access relies on: no field reaches beyond the record, whatever
        // lengths the damaged descriptors hold.
        ASSERT_LE(field.Offset() + field.Size(), file.RecordSize());
      }
    } catch (const platform::Exception&) {
    }
  }
  // Guards against a test that proves nothing because each input was refused or abandoned.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace dbf
