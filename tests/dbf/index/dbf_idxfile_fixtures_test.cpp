// Index files made by other software (../shared/fixtures: dBASE, the BDE and
// independent libraries) read right: every tag walked in order, each entry holding
// the key its record gives, every record once. Copies of the NDX files stay right
// while their tables change, and Perl's XBase::Index walks the NDX and MDX files
// this engine writes in the engine's order.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/expr/dbf_parser.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_str.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/file.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

using dbf_test::ReadFileBytes;
using dbf_test::TempDir;
using dbf_test::WriteFileBytes;

// The constant exists only so that its initializer runs before main and registers the environment
// in time for the tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

const std::string kFixtures = TENSIMAR_FIXTURES_DIR;

bool HaveFixtures() {
  return std::filesystem::is_directory(kFixtures);
}

// The macro ends in an open stream expression, so the caller's semicolon closes it and a test may
// stream more text. It expands to a bare if, so an else written straight after it would bind to
// that if.
#define REQUIRE_FIXTURES() \
  if (!HaveFixtures()) SKIP_UNLESS_REQUIRED() << "no sample files: " << kFixtures << " is missing"

std::unique_ptr<TDbfFile> OpenTable(const std::string& path, TStorageMode mode) {
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(path);
  table->SetMode(mode);
  // The result is dropped: the call is made for its effect on the table, and it comes before Open
  // here and wherever a test builds its own table.
  dbf::IndexesOf(*table);
  table->Open();
  return table;
}

// The index works on the table it is given, so callers declare the table first and the index is
// destroyed before it.
std::unique_ptr<TIndexFile> OpenIndexFile(TDbfFile& table, const std::string& path,
                                          TStorageMode mode) {
  auto index = std::make_unique<TIndexFile>(table);
  index->SetFileName(path);
  index->SetMode(mode);
  // The code page comes from the opened table and is set before the load. Callers can then ask
  // DropIndex whether the file is usable with this table.
  index->SetTableCodePage(table.UseCodePage());
  index->LoadIndexFile();
  return index;
}

struct Entry {
  // Raw key bytes, KeyLength() of them. Numeric keys are binary and may hold zero bytes, so this
  // is not text to print or to measure with strlen.
  std::string key;
  int rec_no;
};

// Collects the selected tag from its start. GoBeforeFirst stands ahead of the first entry, so the
// first GoNext lands on it and an empty tag gives an empty vector. Keys are copied out because the
// pointer belongs to the current leaf page, which changes as the walk moves on.
std::vector<Entry> Walk(TIndexFile& index) {
  std::vector<Entry> entries;
  index.GoBeforeFirst();
  while (index.GoNext()) {
    const uint8_t* key = index.LeafPage()->CurrentEntryKey();
    entries.push_back(
        {std::string(reinterpret_cast<const char*>(key), index.KeyLength()), index.CurrentRecNo()});
  }
  return entries;
}

// The current tag against its table: keys in order, each entry with the key its
// record gives, every live record exactly once. Returns the entries.
std::vector<Entry> ExpectTagMatchesTable(TDbfFile& table, TIndexFile& index) {
  // The walk reads whichever tag is selected, and BuildKey and CompareTwoKeys below work on the
  // same one, so callers of an MDX file must select the tag first.
  const std::vector<Entry> entries = Walk(index);
  std::map<int, int> seen;
  std::vector<char> record(static_cast<size_t>(table.RecordSize()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto* key = reinterpret_cast<const uint8_t*>(entries[i].key.data());
    // Neighbours may be equal, since several records can share a key; only a descent is an error.
    // The first entry has nothing before it to compare with.
    if (i > 0) {
      EXPECT_LE(
          index.CompareTwoKeys(reinterpret_cast<const uint8_t*>(entries[i - 1].key.data()), key), 0)
          << "entry " << i << " out of order";
    }
    ++seen[entries[i].rec_no];
    EXPECT_GT(table.ReadRecord(entries[i].rec_no, record.data()), 0) << entries[i].rec_no;
    // The key is rebuilt from the record and compared by the index's own rule, not byte by byte,
    // so two encodings that compare equal pass.
    EXPECT_EQ(index.CompareTwoKeys(index.BuildKey(record.data()), key), 0)
        << "record " << entries[i].rec_no << " has another key than its entry";
  }
  int live = 0;
  for (int rec_no = 1; rec_no <= table.RecordCount(); ++rec_no) {
    table.ReadRecord(rec_no, record.data());
    // When Uniqueness() is 2, a deleted record is not counted and so must have no entry: one would
    // make the total below too large. With other values, deleted records still need their entry
    // and count as live here.
    if (record[0] == '*' && index.Uniqueness() == 2) continue;
    ++live;
    // Looking up a record that the walk never met inserts a zero, so a missing entry fails here
    // just as a duplicate does.
    EXPECT_EQ(seen[rec_no], 1) << "record " << rec_no;
  }
  // The total catches what the loop cannot: with three records and entries for 1, 2, 3 and 9, each
  // record is seen once, yet 4 entries are not 3.
  EXPECT_EQ(static_cast<int>(entries.size()), live);
  return entries;
}

struct Fixture {
  std::string table;
  std::string index;
  // The order matters, because the test compares this list with ListTags element by element.
  std::vector<std::string> tags;  // MDX tags; empty for an NDX file
  char key_type;                  // of the first tag
  // A dropped file is checked for that alone; the test moves on before reading tags or keys, so
  // its other expectations are never compared.
  bool dropped = false;           // languages of table and file differ: not used
};

// Built on the first call and shared after that. Paths are relative to kFixtures, and one table
// may appear several times with different index files.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"DBD-XBase/t/ndx-char.dbf", "DBD-XBase/t/ndx-char.ndx", {}, 'C'},
      {"DBD-XBase/t/ndx-date.dbf", "DBD-XBase/t/ndx-date.ndx", {}, 'D'},
      {"DBD-XBase/t/ndx-num.dbf", "DBD-XBase/t/ndx-num.ndx", {}, 'N'},
      {"NDbfReaderEx/NDbfReaderEx_Test/test_ix.DBF",
       "NDbfReaderEx/NDbfReaderEx_Test/test_ix.NDX",
       {},
       'C'},
      {"dBASEPlusGettingStarted_2_8_Samples/Data/qaid.DBF",
       "dBASEPlusGettingStarted_2_8_Samples/engineer.ndx",
       {},
       'N'},
      {"dBASEPlusGettingStarted_2_8_Samples/Data/engineer.dbf",
       "dBASEPlusGettingStarted_2_8_Samples/Data/engineer.MDX",
       {"ENGINEER_NO", "LASTNAME"},
       '+'},
      {"dBASEPlusGettingStarted_2_8_Samples/Data/qaid.DBF",
       "dBASEPlusGettingStarted_2_8_Samples/Data/qaid.MDX",
       {"IMPORTANCE_ENGINEER", "IMPORTANCE", "ENGINEER_NO", "QAID_NO", "ENGINEER_IMPORTANCE"},
       'C'},
      {"jdbfdriver/src/test/resources/com/idataconnect/jdbfdriver/index/TEST.DBF",
       "jdbfdriver/src/test/resources/com/idataconnect/jdbfdriver/index/TEST.MDX",
       {"TEST1", "TEST2"},
       'C'},
      {"xBaseJ/testfiles/class.dbf", "xBaseJ/testfiles/classId.ndx", {}, 'C'},
      {"xBaseJ/testfiles/class.dbf", "xBaseJ/testfiles/TchrClass.ndx", {}, 'C'},
      {"xBaseJ/testfiles/testupdidx.dbf", "xBaseJ/testfiles/testupdidx.ndx", {}, 'C'},
      {"xBaseJ/testfiles/test.dbf", "xBaseJ/testfiles/test.mdx", {}, 'C', true},
  };
  return fixtures;
}

TEST(IndexFixtureTest, EveryTagWalksInOrderWithItsRecordsKeys) {
  REQUIRE_FIXTURES();
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.index);
    auto table = OpenTable(kFixtures + "/" + fixture.table, smReadOnly);
    auto index = OpenIndexFile(*table, kFixtures + "/" + fixture.index, smReadOnly);
    // This must come before any tag is used, because a dropped file has nothing further to check.
    // A mismatch ends the whole test, not just this fixture.
    ASSERT_EQ(index->DropIndex(), fixture.dropped);
    if (fixture.dropped) continue;
    std::vector<std::string> tags;
    index->ListTags(tags);
    EXPECT_EQ(tags, fixture.tags);
    if (!index->IsMdx()) {
      index->SelectTag(0);
      EXPECT_EQ(index->KeyType(), fixture.key_type);
      ExpectTagMatchesTable(*table, *index);
      continue;
    }
    for (const std::string& tag : tags) {
      SCOPED_TRACE(tag);
      index->SelectTagByName(tag);
      // Proves that the selection took effect; otherwise the walk below could pass while checking
      // another tag.
      ASSERT_EQ(index->TagName(), tag);
      if (tag == tags.front()) {
        EXPECT_EQ(index->KeyType(), fixture.key_type);
      }
      // Order and key checks hold trivially for a walk without entries, so each MDX tag must also
      // yield some.
      EXPECT_FALSE(ExpectTagMatchesTable(*table, *index).empty());
    }
  }
}

TEST(IndexFixtureTest, NdxDatesAreJulianDayNumbers) {
  REQUIRE_FIXTURES();
  auto table = OpenTable(kFixtures + "/DBD-XBase/t/ndx-date.dbf", smReadOnly);
  auto index = OpenIndexFile(*table, kFixtures + "/DBD-XBase/t/ndx-date.ndx", smReadOnly);
  const std::vector<Entry> entries = Walk(*index);
  ASSERT_FALSE(entries.empty());
  double first;
  // The key bytes sit in a string with no alignment for a double, so they are copied instead of
  // read through a cast pointer.
  std::memcpy(&first, entries.front().key.data(), 8);
  EXPECT_EQ(first, 2450701.0);  // 9 September 1997
  std::vector<uint8_t> key(TIndexFile::kKeyBufferSize);
  // The opposite direction: a calendar date turned into a search key must match the stored day
  // number and lead to the record of the first entry.
  index->VariantToKey(db::Variant::FromDateTime(platform::EncodeDate(1997, 9, 9)), key.data());
  EXPECT_TRUE(index->SeekKey(key.data(), 0));
  EXPECT_EQ(index->CurrentRecNo(), entries.front().rec_no);
}

TEST(IndexFixtureTest, AnNdxFileOfABigEndianWriter) {
  REQUIRE_FIXTURES();
  // xBaseJ writes the key type word (0x0100) and the doubles big-endian.
  TempDir dir;
  // The index is opened for writing further down, so the test works on a copy and leaves the
  // sample as it was.
  const std::string ndx = dir.File("elmno.ndx");
  WriteFileBytes(ndx, ReadFileBytes(kFixtures + "/xBaseJ/testIndexAfterAdding_elmno.ndx"));
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(dir.File("elm.dbf"));
  table->SetMode(smExclusiveCreate);
  table->SetVersion(tvDBase3);
  dbf::IndexesOf(*table);
  table->Open();
  TDbfFieldDefs defs;
  defs.SetTableVersion(tvDBase3);
  TDbfFieldDef& field = defs.Add();
  field.SetFieldName("ELMNO");
  field.SetSize(8);
  field.SetStoredNativeFieldType('N');
  // The table starts without records. Its single numeric field ELMNO gives the index a structure
  // to work against, and the keys come from the copied file.
  table->WriteNewStructure(defs, 0);
  auto index = OpenIndexFile(*table, ndx, smExclusiveOpen);
  EXPECT_EQ(index->KeyType(), 'N');
  std::vector<int> rec_nos;
  for (const Entry& entry : Walk(*index))
    rec_nos.push_back(entry.rec_no);
  EXPECT_EQ(rec_nos, (std::vector<int>{2, 1, 3}));
  std::vector<uint8_t> key(TIndexFile::kKeyBufferSize);
  // These are the keys behind the order 2, 1, 3 just checked: 10, 14 and 44. The search keys start
  // as native doubles, so finding them shows that the stored byte order is handled in comparisons
  // as well.
  for (const auto& [value, rec_no] :
       std::vector<std::pair<double, int>>{{10, 2}, {14, 1}, {44, 3}}) {
    index->VariantToKey(db::Variant(value), key.data());
    EXPECT_TRUE(index->SeekKey(key.data(), 0)) << value;
    EXPECT_EQ(index->CurrentRecNo(), rec_no);
  }
  // A key this engine adds goes where the writer would have put it.
  std::string image(static_cast<size_t>(table->RecordSize()), ' ');
  // Byte 0 is the deletion mark, so the 8-character field starts at 1, with its number
  // right-aligned.
  image.replace(1, 8, "      20");
  table->WriteRecord(4, image.data());
  // This index was opened on its own and not attached through IndexesOf, so the test adds the key
  // itself. The value 20 lies between 14 (record 1) and 44 (record 3), which puts record 4 third
  // in the walk.
  index->AddRecordKeys(4, image.data());
  rec_nos.clear();
  for (const Entry& entry : Walk(*index))
    rec_nos.push_back(entry.rec_no);
  EXPECT_EQ(rec_nos, (std::vector<int>{2, 1, 4, 3}));
}

TEST(IndexFixtureTest, TheProductionIndexOfADbaseTableOpensWithIt) {
  REQUIRE_FIXTURES();
  TempDir dir;
  for (const char* name : {"qaid.DBF", "qaid.DBT"})
    WriteFileBytes(dir.File(name),
                   ReadFileBytes(kFixtures + "/dBASEPlusGettingStarted_2_8_Samples/Data/" + name));
  WriteFileBytes(dir.File("qaid.mdx"),
                 ReadFileBytes(kFixtures + "/dBASEPlusGettingStarted_2_8_Samples/Data/qaid.MDX"));
  auto table = OpenTable(dir.File("qaid.DBF"), smExclusiveOpen);
  ASSERT_NE(dbf::IndexesOf(*table).MdxFile(), nullptr);
  EXPECT_EQ(dbf::IndexesOf(*table).MdxFile()->TagCount(), 5);
  // The tag is listed as IMPORTANCE, so finding it in lower case shows that the lookup ignores
  // case.
  EXPECT_EQ(dbf::IndexesOf(*table).FindIndexFile("importance"), dbf::IndexesOf(*table).MdxFile());
  // Attaching an existing tag creates nothing.
  const std::string before = ReadFileBytes(dir.File("qaid.mdx"));
  dbf::IndexesOf(*table).AttachIndex("IMPORTANCE", "Importance", {}, false);
  // Flushed before the file is read again, so that a change still held in memory would show in the
  // comparison.
  dbf::IndexesOf(*table).MdxFile()->Flush();
  EXPECT_EQ(ReadFileBytes(dir.File("qaid.mdx")), before);
}

// --- copies changed ------------------------------------------------------------------

struct Copy {
  std::string table;
  std::string index;
  // Despite its name, this is no index expression but the text stored in the first field of every
  // second appended record.
  std::string expression;
};

// A record image with one field's text (right-aligned for numbers).
std::string ImageWith(TDbfFile& table, const std::string& text) {
  std::string image(static_cast<size_t>(table.RecordSize()), ' ');
  table.FillNewRecord(image.data());
  const TDbfFieldDef& field = table.FieldDefs().Items(0);
  // Text longer than the field is cut, so the padding below cannot go negative and the replacement
  // keeps the record's length.
  std::string value = text.substr(0, static_cast<size_t>(field.Size()));
  const size_t pad = static_cast<size_t>(field.Size()) - value.size();
  // In a field of 8, "12345" becomes three blanks and the digits when numeric, while "abc" is
  // followed by five blanks in other types.
  value = field.NativeFieldType() == 'N' ? std::string(pad, ' ') + value
                                         : value + std::string(pad, ' ');
  image.replace(static_cast<size_t>(field.Offset()), value.size(), value);
  return image;
}

TEST(IndexFixtureTest, NdxCopiesStayRightAsTheirTablesChange) {
  REQUIRE_FIXTURES();
  const std::vector<Copy> copies = {
      {"DBD-XBase/t/ndx-char.dbf", "DBD-XBase/t/ndx-char.ndx", "abc"},
      {"DBD-XBase/t/ndx-num.dbf", "DBD-XBase/t/ndx-num.ndx", "12345"},
      {"DBD-XBase/t/ndx-date.dbf", "DBD-XBase/t/ndx-date.ndx", "20240229"},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.index);
    TempDir dir;
    WriteFileBytes(dir.File("t.dbf"), ReadFileBytes(kFixtures + "/" + copy.table));
    WriteFileBytes(dir.File("t.ndx"), ReadFileBytes(kFixtures + "/" + copy.index));
    auto table = OpenTable(dir.File("t.dbf"), smExclusiveOpen);
    dbf::IndexesOf(*table).AttachIndex(dir.File("t.ndx"), "", {}, false);
    // The attached NDX must be the only index file, since front() below is taken to be it.
    ASSERT_EQ(dbf::IndexesOf(*table).IndexFiles().size(), 1u);
    TIndexFile& index = *dbf::IndexesOf(*table).IndexFiles().front();
    // Appends, an edit of every fifth record and a deletion of every seventh.
    for (int i = 0; i < 150; ++i) {
      std::string image =
          ImageWith(*table, i % 2 ? copy.expression : std::to_string(19000000 + i * 997));
      // Stored through the table, so the attached index has to follow by itself. Odd rounds repeat
      // one text, giving 75 equal keys among the varying numbers of the even rounds.
      table->StoreNewRecord(image.data());
    }
    std::vector<char> buffer(static_cast<size_t>(table->RecordSize()));
    for (int rec_no = 1; rec_no <= table->RecordCount(); rec_no += 5) {
      // EditRecord opens each change and PostRecord ends it; the buffer receives the record as it
      // stood.
      table->EditRecord(rec_no, buffer.data());
      const std::string image = ImageWith(*table, std::to_string(20000000 + rec_no));
      table->PostRecord(rec_no, image.data());
    }
    // The steps of 5 and 7 meet at some records, 31 being the first, which are edited and later
    // deleted.
    for (int rec_no = 3; rec_no <= table->RecordCount(); rec_no += 7) {
      table->EditRecord(rec_no, buffer.data());
      buffer[0] = '*';
      // The deletion is announced before the marked record is posted. The mark in byte 0 is the
      // one ExpectTagMatchesTable looks at.
      table->NotifyRecordDeleted(rec_no, buffer.data());
      table->PostRecord(rec_no, buffer.data());
    }
    index.SelectTag(0);
    ExpectTagMatchesTable(*table, index);
    // Closed and opened again, the file says the same.
    table->Close();
    // Assigning destroys the old table, so the reference index, taken from its index set, must not
    // be used from here on.
    table = OpenTable(dir.File("t.dbf"), smReadOnly);
    auto reopened = OpenIndexFile(*table, dir.File("t.ndx"), smReadOnly);
    ExpectTagMatchesTable(*table, *reopened);
  }
}

// --- Perl's XBase::Index as the oracle ---------------------------------------------

// Runs /usr/bin/perl with XBase::Index over an index file (tag for MDX files) and
// gives its lines "hex of the key<TAB>record number"; false when Perl or the module
// is not there.
bool PerlWalk(const std::string& file, const std::string& tag, std::vector<std::string>& lines) {
  // Loading the module and doing nothing else gives a non-zero status when either Perl or
  // XBase::Index is absent.
  if (std::system("/usr/bin/perl -MXBase::Index -e 1 2>/dev/null") != 0) return false;
  // Keys are printed in hex because binary ones may contain tabs or newlines, which would break
  // the one-line format. The tag option is passed only when a tag is given, as NDX files have
  // none.
  const std::string script =
      "use XBase::Index; my $i = XBase::Index->new($ARGV[0], $ARGV[1] ne '' ? ('tag' => $ARGV[1]) "
      ": ()) "
      "or die XBase::Index->errstr; $i->prepare_select; "
      "while (my ($k, $v) = $i->fetch) { print unpack('H*', $k), \"\\t$v\\n\" }";
  TempDir dir;
  WriteFileBytes(dir.File("walk.pl"), script);
  // The quotes keep an empty tag as a real second argument, so the script sees an empty string
  // there and not an undefined value.
  FILE* pipe = popen(
      ("/usr/bin/perl " + dir.File("walk.pl") + " '" + file + "' '" + tag + "'").c_str(), "r");
  if (!pipe) return false;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  // Reading to the end is not enough: a script that died also closes the pipe, and only its exit
  // status tells the two apart.
  return pclose(pipe) == 0;
}

// Two digits make one byte, so "4a4B" gives "JK"; an odd digit at the end is ignored.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The value of a 12-byte packed decimal.
double DecodeBcd(const std::string& key) {
  // Byte 0 less 0x34 is the power of ten, the top bit of byte 1 is the sign, and bytes 2 to 11
  // hold twenty digits after the decimal point, high half first. A key starting 36 00 12 50 in
  // hex, zeros after, gives 0.125 times 10 squared, or 12.5; with the sign bit set it gives -12.5.
  const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
  const int exponent = static_cast<int>(bytes[0]) - 0x34;
  double digits = 0;
  double scale = 0.1;
  for (int i = 2; i < 12; ++i) {
    digits += (bytes[i] >> 4) * scale;
    scale /= 10;
    digits += (bytes[i] & 0x0F) * scale;
    scale /= 10;
  }
  const double value = digits * std::pow(10.0, exponent);
  return (bytes[1] & 0x80) ? -value : value;
}

// Decodes one key as Perl gives it: texts as they are, NDX numbers and dates as the
// number's text, MDX keys raw (packed decimals, dates as doubles).
std::string PerlKey(const std::string& hex, char key_type, bool mdx) {
  const std::string raw = FromHex(hex);
  // Trailing blanks are cut on both sides, so padding cannot cause a difference. For an all-blank
  // key the search gives npos, and adding 1 wraps to 0, which leaves an empty text.
  if (key_type == 'C') return raw.substr(0, raw.find_last_not_of(' ') + 1);
  double value;
  if (!mdx)
    value = std::stod(raw);
  else if (key_type == 'N')
    value = DecodeBcd(raw);
  else
    std::memcpy(&value, raw.data(), 8);
  // Both decoders print six decimals, so tiny rounding differences between a packed decimal, a
  // parsed text and a double do not count as mismatches.
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string OurKey(const std::string& key, char key_type, bool mdx) {
  if (key_type == 'C') return key.substr(0, key.find_last_not_of(' ') + 1);
  double value;
  // Only MDX numbers are packed; MDX dates and both numeric kinds of NDX key are 8-byte doubles.
  if (mdx && key_type == 'N') {
    value = DecodeBcd(key);
  } else {
    std::memcpy(&value, key.data(), 8);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

TEST(IndexOracleTest, PerlWalksOurFilesInOurOrder) {
  TempDir dir;
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(dir.File("oracle.dbf"));
  table->SetMode(smExclusiveCreate);
  table->SetVersion(tvDBase4);
  dbf::IndexesOf(*table);
  table->Open();
  TDbfFieldDefs defs;
  defs.SetTableVersion(tvDBase4);
  // The widths fix the offsets used for the images below: after the deletion mark at 0, NAME
  // starts at 1, AMOUNT at 13 and WHEN at 22.
  const std::vector<std::pair<std::string, std::pair<char, int>>> fields = {
      {"NAME", {'C', 12}}, {"AMOUNT", {'N', 9}}, {"WHEN", {'D', 8}}};
  for (const auto& [name, type] : fields) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(name);
    def.SetSize(type.second);
    if (type.first == 'N') def.SetPrecision(2);
    def.SetStoredNativeFieldType(type.first);
  }
  table->WriteNewStructure(defs, 0);
  // All six indexes are attached while the table is empty, so each grows one key at a time as
  // records are stored. Plain names become tags of oracle.mdx; the .ndx paths make separate files.
  dbf::IndexesOf(*table).AttachIndex("NAME", "NAME", {}, true);
  dbf::IndexesOf(*table).AttachIndex("AMOUNT", "AMOUNT", {}, true);
  dbf::IndexesOf(*table).AttachIndex("WHEN", "WHEN", {}, true, true);
  dbf::IndexesOf(*table).AttachIndex(dir.File("name.ndx"), "NAME", {}, true);
  dbf::IndexesOf(*table).AttachIndex(dir.File("amount.ndx"), "AMOUNT", {}, true);
  dbf::IndexesOf(*table).AttachIndex(dir.File("when.ndx"), "WHEN", {}, true, true);
  const char* names[] = {"Martin",  "Bernard", "Thomas", "Petit",  "Robert",
                         "Richard", "Durand",  "Dubois", "Moreau", "Laurent"};
  for (int i = 0; i < 400; ++i) {
    std::string image(static_cast<size_t>(table->RecordSize()), ' ');
    table->FillNewRecord(image.data());
    // The pair of remainders repeats after 370 records, so records 371 to 400 carry the names of
    // the first 30. Equal keys thus occur, and their order is compared too.
    const std::string name = std::string(names[i % 10]) + std::to_string(i % 37);
    char amount[16];
    // The factor scatters the amounts between -3333.33 and 3336.67, so keys arrive unsorted and
    // with both signs, and each fits the 9 characters.
    std::snprintf(amount, sizeof amount, "%9.2f", (i * 7919 % 20011 - 10000) / 3.0);
    char when[16];
    // Days stop at 28, so every month has them and each date is valid.
    std::snprintf(when, sizeof when, "%04d%02d%02d", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
    image.replace(1, name.size(), name);
    image.replace(13, 9, amount);
    // Every fiftieth record has a blank date, which must be indexed as well: 400 entries are
    // expected in the date indexes too.
    image.replace(22, 8, i % 50 == 0 ? std::string(8, ' ') : std::string(when));
    table->StoreNewRecord(image.data());
  }
  struct Walked {
    std::string file;
    std::string tag;
    char key_type;
  };
  const std::vector<Walked> walks = {
      {"oracle.mdx", "NAME", 'C'}, {"oracle.mdx", "AMOUNT", 'N'}, {"oracle.mdx", "WHEN", 'D'},
      {"name.ndx", "", 'C'},       {"amount.ndx", "", 'N'},       {"when.ndx", "", 'D'},
  };
  // Perl reads the files from disk, so pending pages must be written before it starts.
  for (const auto& index : dbf::IndexesOf(*table).IndexFiles())
    index->Flush();
  for (const Walked& walk : walks) {
    SCOPED_TRACE(walk.file + " " + walk.tag);
    // An MDX tag is found by its name, an NDX file by its full path.
    TIndexFile* index =
        dbf::IndexesOf(*table).FindIndexFile(walk.tag.empty() ? dir.File(walk.file) : walk.tag);
    ASSERT_NE(index, nullptr);
    if (walk.tag.empty())
      index->SelectTag(0);
    else
      index->SelectTagByName(walk.tag);
    std::vector<std::string> ours;
    for (const Entry& entry : Walk(*index))
      ours.push_back(OurKey(entry.key, walk.key_type, index->IsMdx()) + "\t" +
                     std::to_string(entry.rec_no));
    ASSERT_EQ(ours.size(), 400u);
    std::vector<std::string> lines;
    if (!PerlWalk(dir.File(walk.file), walk.tag, lines))
      SKIP_UNLESS_REQUIRED()
          << "/usr/bin/perl with XBase::Index (libdbd-xbase-perl) is not installed";
    std::vector<std::string> theirs;
    for (const std::string& line : lines) {
      // Hex digits contain no tab, so the first one is the separator. The rest of the line, tab
      // included, is kept and matches the form built for our entries.
      const size_t tab = line.find('\t');
      theirs.push_back(PerlKey(line.substr(0, tab), walk.key_type, index->IsMdx()) +
                       line.substr(tab));
    }
    // The whole lists are compared, so keys, record numbers and the order among equal keys must
    // agree.
    EXPECT_EQ(theirs, ours);
  }
}

}  // namespace
}  // namespace dbf
