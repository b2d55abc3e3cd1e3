// Tests of TDbfParser over real table files made in a temporary folder: a field
// name read without compiling, expressions over fields, every field type's
// variable, raw and ANSI character fields, the 100-byte limit, the refused fields,
// the settings of the index key, the filter and the master link, and the promise
// that extracting a value allocates nothing per record.
#include "dbf/expr/dbf_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/allocation_counter.h"
#include "common/french_platform.h"
#include "dbf/expr/dbf_prssupp.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace dbf {
namespace {

// Registered during static initialisation, before main runs the tests, which is when googletest
// requires it. Googletest takes ownership of the pointer, so nothing here deletes it, and the
// constant exists only to make the call.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// Language bytes handed to SetFileLangId when a table is made. They decide from which code page
// the parser converts character fields once raw strings are turned off, and raw text is not
// touched by them.
constexpr int kLanguage1252 = 0x57;
constexpr int kLanguage850 = 0x02;
constexpr int kLanguage437 = 0x01;
constexpr int kLanguage932 = 0x56;

// Sizes are in bytes of the stored record. decimals comes last with a default so that most tests
// can name a field with three values, as in {"PAS", 'N', 3}.
struct FieldSpec {
  std::string name;
  char letter;
  int size;
  int decimals = 0;
};

// The stored bytes of one field: text letters are padded with blanks (numbers on
// the left, the others on the right); binary letters are given whole, and an
// empty value stands for zero bytes.
std::string FieldBytes(const FieldSpec& field, const std::string& value) {
  // A text value must not be longer than its field: field.size - value.size() is unsigned, so a
  // longer value would wrap to a huge count and std::string would throw. "-5" in an N field of
  // size 3 becomes " -5", and "ab" in a C field of size 4 becomes "ab  ". A binary value of the
  // wrong length passes through here unchanged and is only noticed by the record size check in
  // TestTable::Create.
  switch (field.letter) {
    case 'N':
    case 'F':
      return std::string(field.size - value.size(), ' ') + value;
    case 'C':
    case 'D':
    case 'L':
    case 'M':
    case 'G':
      return value + std::string(field.size - value.size(), ' ');
    default:
      return value.empty() ? std::string(field.size, '\0') : value;
  }
}

// Takes ints rather than chars so that values above 0x7F can be listed in braces without a
// narrowing error.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes)
    text += static_cast<char>(byte);
  return text;
}

// Works by shifts, so the result does not depend on the byte order of the machine. Bytes above
// width are dropped: the 32-bit form of -2, 0xFFFFFFFE, with width 4 gives FE FF FF FF.
std::string LittleEndian(uint64_t value, int width) {
  std::string text;
  for (int i = 0; i < width; ++i)
    text += static_cast<char>((value >> (8 * i)) & 0xFF);
  return text;
}

// Copies the bits with memcpy, since reading a double through an integer pointer is undefined
// behaviour, then reverses the little-endian text to put the sign and exponent first.
std::string BigEndianDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string text = LittleEndian(bits, 8);
  return std::string(text.rbegin(), text.rend());
}

std::string LittleEndianDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return LittleEndian(bits, 8);
}

using Row = std::vector<std::string>;  // one value per field, in field order

// The tests fill this by position, so the order of the members is part of its use: version,
// language, fields, rows.
struct TableSpec {
  TTableVersion version = tvDBase4;
  int language = kLanguage1252;
  std::vector<FieldSpec> fields;
  std::vector<Row> rows;
};

// A table file made in a folder: its structure written by the engine, its records
// built here byte by byte, then opened read-only as a user of the parser opens it.
class TestTable {
 public:
  // The file is written and closed by one TDbfFile and read back by another, so the parser works
  // on what was really stored. The images are all read here and records_ does not change
  // afterwards, which keeps the pointers given by Record valid as long as the table lives.
  TestTable(const std::string& path, const TableSpec& spec) {
    Create(path, spec);
    file_.SetFileName(path);
    file_.SetMode(smReadOnly);
    file_.Open();
    for (int n = 1; n <= static_cast<int>(spec.rows.size()); ++n) {
      records_.emplace_back(file_.RecordSize(), '\0');
      file_.ReadRecord(n, records_.back().data());
    }
  }

  TDbfFile& File() { return file_; }
  // The record image of record n, counted from 1.
  const char* Record(int n) const { return records_[n - 1].data(); }
  int Count() const { return static_cast<int>(records_.size()); }
  // The offset counts from the start of the record image, deletion flag included, so the first
  // field does not begin at the image's first byte.
  const char* FieldBytesOf(int n, const std::string& name) {
    return Record(n) + file_.FindFieldDef(name)->Offset();
  }

 private:
  // Version and language are set before Open, and the structure is written before any record,
  // because RecordSize, used to check each row, follows from the fields.
  static void Create(const std::string& path, const TableSpec& spec) {
    TDbfFieldDefs fields;
    fields.SetTableVersion(spec.version);
    for (const FieldSpec& field : spec.fields) {
      TDbfFieldDef& def = fields.Add();
      def.SetFieldName(field.name);
      def.SetNativeFieldType(field.letter);
      def.SetSize(field.size);
      def.SetPrecision(field.decimals);
    }
    TDbfFile file;
    file.SetFileName(path);
    file.SetMode(smExclusiveCreate);
    file.SetVersion(spec.version);
    file.SetFileLangId(spec.language);
    file.Open();
    file.WriteNewStructure(fields, 0);
    int n = 0;
    for (const Row& row : spec.rows) {
      // Each record begins with its deletion flag, and a blank marks a record that is not deleted.
      // The fields follow without separators, in the order of spec.fields.
      std::string record(1, ' ');
      for (size_t i = 0; i < spec.fields.size(); ++i)
        record += FieldBytes(spec.fields[i], row[i]);
      // WriteRecord receives a bare pointer and no length, so a value of the wrong size has to be
      // caught here. The message counts rows from 1, and n still holds the number of rows already
      // written.
      EXPECT_EQ(static_cast<int>(record.size()), file.RecordSize()) << "row " << n + 1;
      file.WriteRecord(++n, record.data());
    }
    // The record count sits at offset 4 of a DBF header as a 32-bit little-endian number. It is
    // put there by hand once the rows are counted, and WriteHeader then stores it in the file.
    PutInt32LE(file.Header() + 4, static_cast<uint32_t>(n));
    file.WriteHeader();
    file.Close();
  }

  TDbfFile file_;
  std::vector<std::string> records_;
};

// Results may lie at addresses with no particular alignment, so the value is copied out with
// memcpy instead of being read through a cast pointer.
template <typename T>
T ValueAt(const char* address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

class DbfParserTest : public ::testing::Test {
 protected:
  // The count of tables so far gives each one its own file name (t0.dbf, t1.dbf and so on). The
  // tables are held by unique_ptr so that a reference returned earlier stays good when the vector
  // grows, which tests with two or more tables rely on.
  TestTable& MakeTable(const TableSpec& spec) {
    tables_.push_back(std::make_unique<TestTable>(
        folder_.File("t" + std::to_string(tables_.size()) + ".dbf"), spec));
    return *tables_.back();
  }

  // The readings table of the program: dBase IV, five fields.
  TestTable& Readings(const std::vector<Row>& rows) {
    // Every row must give five values in this order; an empty string leaves the field blank.
    return MakeTable(
        {tvDBase4,
         kLanguage1252,
         {{"DATE", 'D', 8}, {"HEURE", 'C', 8}, {"PAS", 'N', 3}, {"PAD", 'N', 3}, {"POULS", 'N', 3}},
         rows});
  }

  // NAME C(20) and D D.
  TestTable& Names(const std::vector<Row>& rows, int language = kLanguage1252) {
    return MakeTable({tvDBase4, language, {{"NAME", 'C', 20}, {"D", 'D', 8}}, rows});
  }

  // Declared before tables_ so that it is destroyed after them: the tables, with their open files,
  // go first, then the folder.
  dbf_test::TempDir folder_;
  std::vector<std::unique_ptr<TestTable>> tables_;
};

// The filter's settings: trimmed ANSI text, patterns, case as asked.
void UseFilterSettings(TDbfParser& parser, bool partial, bool case_insensitive) {
  // These differ from a new parser's settings, which are raw, case-insensitive and without
  // patterns. Set before ParseExpression they cost nothing; set later, each change compiles the
  // current expression again.
  parser.SetRawStringFields(false);
  parser.SetPartialMatch(partial);
  parser.SetCaseInsensitive(case_insensitive);
}

// Reads up to a terminating zero, so it suits only results the parser has built itself. A raw
// field taken alone points into the record, where no zero ends it, and must be read with an
// explicit length.
std::string Text(const char* address) {
  return std::string(address);
}

// width must be at least the length of the text, or the unsigned difference wraps.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// --- a field name alone -------------------------------------------------------------

TEST_F(DbfParserTest, DateFieldAloneIsReadWithoutCompiling) {
  TestTable& table = Readings({{"20100315", "08:30:00", "120", "80", "70"}, {"", "", "", "", ""}});
  TDbfParser parser(&table.File());
  for (const char* text : {"DATE", "date", "Date"}) {
    parser.ParseExpression(text);
    // A bare field name is answered straight from the field's variable: no node tree is built, yet
    // type and length are still known. The name matches whatever its case, and CurrentExpression
    // keeps the spelling given.
    EXPECT_FALSE(parser.IsExpression()) << text;
    EXPECT_EQ(parser.FirstNode(), nullptr) << text;
    EXPECT_EQ(parser.ResultType(), etDateTime) << text;
    EXPECT_EQ(parser.FieldExprType(), etDateTime) << text;
    EXPECT_EQ(parser.ResultLen(), 8) << text;
    EXPECT_EQ(parser.CurrentExpression(), text);
    // Dates count days from 30 December 1899. 1 January 2010 is day 40179, and 15 March comes 73
    // days later: 40252. A blank date reads as 0 rather than raising an error.
    EXPECT_EQ(ValueAt<double>(parser.ExtractFromBuffer(table.Record(1))), 40252.0) << text;
    EXPECT_EQ(ValueAt<double>(parser.ExtractFromBuffer(table.Record(2))), 0.0) << text;
  }
  // A leading blank makes it an expression, compiled, with the same result.
  parser.ParseExpression(" DATE");
  EXPECT_TRUE(parser.IsExpression());
  EXPECT_NE(parser.FirstNode(), nullptr);
  EXPECT_EQ(parser.ResultType(), etDateTime);
  EXPECT_EQ(parser.ResultLen(), 8);
  EXPECT_EQ(ValueAt<double>(parser.ExtractFromBuffer(table.Record(1))), 40252.0);
}

// The same field is read twice, first raw and then as ANSI text, to show where each result lives:
// the raw one in the record itself, the converted one in a buffer of the parser.
TEST_F(DbfParserTest, CharacterFieldAloneIsItsStoredBytes) {
  TestTable& table = MakeTable({tvDBase4, kLanguage1252, {{"CODE", 'C', 10}}, {{"ab c"}}});
  TDbfParser parser(&table.File());
  parser.ParseExpression("CODE");
  EXPECT_EQ(parser.ResultType(), etString);
  EXPECT_EQ(parser.ResultLen(), 10);
  const char* key = parser.ExtractFromBuffer(table.Record(1));
  EXPECT_EQ(key, table.FieldBytesOf(1, "CODE")) << "raw: not copied";
  // The length is given explicitly because the bytes after the field belong to the record, not to
  // a terminator.
  EXPECT_EQ(std::string(key, 10), "ab c      ");

  // Only the setting changes; the parser compiles "CODE" again by itself. For a field alone the
  // length stays the field's width, 10, although the trimmed text has 4 characters.
  parser.SetRawStringFields(false);
  EXPECT_EQ(parser.CurrentExpression(), "CODE");
  EXPECT_EQ(parser.ResultLen(), 10);
  key = parser.ExtractFromBuffer(table.Record(1));
  EXPECT_NE(key, table.FieldBytesOf(1, "CODE"));
  EXPECT_EQ(Text(key), "ab c");
}

// --- expressions over fields --------------------------------------------------------

TEST_F(DbfParserTest, UpperNamePlusDtosIsAKeyOf28Bytes) {
  // The raw name always fills its 20 bytes and DTOS gives 8, so the key has 28 bytes for every
  // record. The second row has a blank date, which counts as day 0 and so comes out as 18991230.
  TestTable& table = Names({{"Dupont", "20100315"}, {"durand", ""}});
  TDbfParser index(&table.File());
  index.ParseExpression("UPPER(NAME)+DTOS(D)");
  EXPECT_TRUE(index.IsExpression());
  EXPECT_EQ(index.ResultType(), etString);
  EXPECT_EQ(index.ResultLen(), 28);
  EXPECT_EQ(Text(index.ExtractFromBuffer(table.Record(1))), Padded("DUPONT", 20) + "20100315");
  EXPECT_EQ(Text(index.ExtractFromBuffer(table.Record(2))), Padded("DURAND", 20) + "18991230");

  TDbfParser filter(&table.File());
  UseFilterSettings(filter, true, false);
  filter.ParseExpression("UPPER(NAME)+DTOS(D)");
  // With trimmed fields ResultLen is no bound on the text: a blank name counts for 0 bytes and
  // DTOS for 8, while the first record gives "DUPONT20100315", 14 characters.
  EXPECT_EQ(filter.ResultLen(), 8) << "the trimmed blank name and 18991230";
  EXPECT_EQ(Text(filter.ExtractFromBuffer(table.Record(1))), "DUPONT20100315");
}

TEST_F(DbfParserTest, AnsiFieldsAreConvertedFromTheTablesCodePage) {
  // u-umlaut is 0x81 in code pages 850 (the OEM page here) and 437 (converted
  // through Unicode), 0xFC in 1252; e-acute 0x82 and 0xE9.
  for (const int language : {kLanguage850, kLanguage437}) {
    TestTable& table = Names({{"M\x81ller \x82t\x82", "20100315"}}, language);
    TDbfParser parser(&table.File());
    parser.ParseExpression("NAME + 'X'");
    // 20 bytes of field and one for the 'X'. The name itself takes 10 bytes, hence the 10 blanks
    // before the X in the expected text.
    EXPECT_EQ(parser.ResultLen(), 21);
    EXPECT_EQ(Text(parser.ExtractFromBuffer(table.Record(1))),
              "M\x81ller \x82t\x82" + std::string(10, ' ') + "X")
        << "raw text stays in the table's code page";
    parser.SetRawStringFields(false);
    // Trimmed, the blank name adds nothing and only the 'X' is counted.
    EXPECT_EQ(parser.ResultLen(), 1);
    EXPECT_EQ(Text(parser.ExtractFromBuffer(table.Record(1))), "M\xFCller \xE9t\xE9X") << language;
  }
}

// The literal is cut before its last letter because B is a hexadecimal digit and would otherwise
// be read as part of the escape \x7B.
TEST_F(DbfParserTest, AnsiTextShorterThanItsSourceEndsWhereTheConversionEnds) {
  // Two Shift-JIS characters (code page 932) that code page 1252 lacks become one
  // '?' each: four bytes read, two written.
  TestTable& table = Names({{"A\x93\xFA\x96\x7B"
                             "B",
                             ""}},
                           kLanguage932);
  TDbfParser parser(&table.File());
  parser.SetRawStringFields(false);
  parser.ParseExpression("NAME");
  EXPECT_EQ(Text(parser.ExtractFromBuffer(table.Record(1))), "A??B");
  // Joining shows whether the shorter length is used: the six stored bytes become four characters,
  // and the bar has to follow the fourth directly, with no leftover bytes between.
  parser.ParseExpression("NAME + '|'");
  EXPECT_EQ(Text(parser.ExtractFromBuffer(table.Record(1))), "A??B|");
}

TEST_F(DbfParserTest, ReadingsFilterGivesOneForMatchingRecords) {
  TestTable& table = Readings({{"20100315", "08:30:00", "150", "90", " 80"},
                               {"20100316", "09:00:00", "150", "90", "100"},
                               {"20100317", "10:00:00", "120", "80", "70"},
                               {"20100318", "11:00:00", "", "", ""},
                               {"20100319", "12:00:00", "141", "95", " 99"}});
  TDbfParser filter(&table.File());
  UseFilterSettings(filter, true, false);
  filter.ParseExpression("PAS > 140 AND POULS < 100");
  EXPECT_EQ(filter.ResultType(), etBoolean);
  EXPECT_EQ(filter.ResultLen(), 1);
  // The boolean result is one byte, 0 or 1, added to '0' to give a digit per record. Record 2
  // fails because 100 is not below 100, record 3 on its PAS of 120, and record 4 because a blank
  // PAS reads as 0; record 5 passes at 141 and 99.
  std::string matches;
  for (int n = 1; n <= table.Count(); ++n)
    matches += static_cast<char>('0' + *filter.ExtractFromBuffer(table.Record(n)));
  EXPECT_EQ(matches, "10001");
}

TEST_F(DbfParserTest, TextComparisonsFollowTheFilterSettings) {
  TestTable& table = Names({{"Dupont", ""}, {"Durand", ""}, {"dupond", ""}});
  struct Case {
    std::string text;
    bool raw;
    bool partial;
    bool case_insensitive;
    std::string matches;  // one digit per record
  };
  // Without partial matching the asterisk is an ordinary character, so 'Dup*' equals no name. With
  // it, '*on*' finds Dupont and dupond but not Durand.
  const std::vector<Case> cases = {
      {"NAME = 'Dup*'", false, true, false, "100"},
      {"NAME = 'Dup*'", false, true, true, "101"},
      {"NAME = 'Dup*'", false, false, false, "000"},
      {"NAME = '*on*'", false, true, true, "101"},
      {"NAME = 'Dupont'", false, false, false, "100"},
      {"NAME = 'DUPONT'", false, false, true, "100"},
      {"NAME = 'DUPONT'", false, false, false, "000"},
      // Raw fields keep their blanks, so only a pattern or a padded text matches.
      {"NAME = 'Dupont'", true, false, true, "000"},
      {"NAME = '" + Padded("Dupont", 20) + "'", true, false, true, "100"},
      {"NAME = 'Dup*'", true, true, true, "101"},
  };
  for (const Case& c : cases) {
    // A new parser for each case, so that no setting carries over; all three are set before the
    // text is compiled.
    TDbfParser parser(&table.File());
    parser.SetRawStringFields(c.raw);
    parser.SetPartialMatch(c.partial);
    parser.SetCaseInsensitive(c.case_insensitive);
    parser.ParseExpression(c.text);
    std::string matches;
    for (int n = 1; n <= table.Count(); ++n)
      matches += static_cast<char>('0' + *parser.ExtractFromBuffer(table.Record(n)));
    EXPECT_EQ(matches, c.matches) << c.text << " raw " << c.raw << " partial " << c.partial
                                  << " insensitive " << c.case_insensitive;
  }
}

TEST_F(DbfParserTest, LargeIntegerFieldsKeepTheirSixtyFourBits) {
  TestTable& table = MakeTable(
      {tvDBase4, kLanguage1252, {{"BIG", 'N', 12}, {"PAS", 'N', 3}}, {{"123456789012", " -5"}}});
  TDbfParser parser(&table.File());
  struct Case {
    std::string text;
    TExprType type;
    int64_t value;
  };
  // The field's width decides the type: N of size 12 without decimals becomes a 64-bit integer, N
  // of size 3 a 32-bit one. Mixing them widens the result: 123456789012 + (-5) gives 123456789007,
  // far beyond 32 bits.
  const std::vector<Case> cases = {
      {"BIG", etLargeInt, 123456789012},
      {"BIG + 1", etLargeInt, 123456789013},
      {"BIG + BIG", etLargeInt, 246913578024},
      {"BIG + PAS", etLargeInt, 123456789007},
  };
  for (const Case& c : cases) {
    parser.ParseExpression(c.text);
    EXPECT_EQ(parser.ResultType(), c.type) << c.text;
    EXPECT_EQ(parser.ResultLen(), 8) << c.text;
    EXPECT_EQ(ValueAt<int64_t>(parser.ExtractFromBuffer(table.Record(1))), c.value) << c.text;
  }
  parser.ParseExpression("PAS");
  EXPECT_EQ(parser.ResultType(), etInteger);
  EXPECT_EQ(parser.ResultLen(), 4);
  EXPECT_EQ(ValueAt<int32_t>(parser.ExtractFromBuffer(table.Record(1))), -5);
  // Without a width STR pads on the left to 10 characters: eight blanks and "-5".
  parser.ParseExpression("STR(PAS)");
  EXPECT_EQ(Text(parser.ExtractFromBuffer(table.Record(1))), "        -5");
}

// --- every field type ---------------------------------------------------------------

struct FieldCase {
  // number is compared for all types but etString, and text only for etString, so number is a mere
  // 0 in the character case and text is left out of the others.
  TTableVersion version;
  FieldSpec field;
  std::string stored;
  TExprType type;
  double number;  // the value of a number, date-time or boolean
  std::string text = {};
};

// Brings every numeric result to a double so that one comparison serves all types. The 64-bit case
// is exact only up to 2^53, which the values used here stay well below. Floats and date-times both
// fall to the default, being stored as doubles.
double NumberAt(TExprType type, const char* address) {
  switch (type) {
    case etInteger:
      return ValueAt<int32_t>(address);
    case etLargeInt:
      return static_cast<double>(ValueAt<int64_t>(address));
    case etBoolean:
      return ValueAt<uint8_t>(address);
    default:
      return ValueAt<double>(address);
  }
}

TEST_F(DbfParserTest, EveryReadableFieldTypeHasItsVariable) {
  // In the dBase 7 rows integers are big-endian with the sign bit flipped, so 80 00 00 01 is 1 and
  // 7F FF FF FF is -1; four zero bytes mean blank and read as 0, not as the lowest integer. 'O'
  // flips the sign bit of a positive double (1.0, 3F F0, becomes BF F0) and inverts all bits of a
  // negative one. The FoxPro 'T' row holds a Julian day and milliseconds: 2455198 - 2415019 is
  // 40179, and 43200000 ms is half a day.
  const std::vector<FieldCase> cases = {
      {tvDBase4, {"F", 'C', 5}, "abc", etString, 0, "abc  "},
      {tvDBase4, {"F", 'N', 3}, " -5", etInteger, -5},
      {tvDBase4, {"F", 'N', 3}, "", etInteger, 0},
      {tvDBase4, {"F", 'N', 9}, "123456789", etInteger, 123456789},
      {tvDBase4, {"F", 'N', 12}, "-12345678901", etLargeInt, -12345678901.0},
      {tvDBase4, {"F", 'N', 12}, "", etLargeInt, 0},
      {tvDBase4, {"F", 'N', 8, 2}, "-12.50", etFloat, -12.5},
      {tvDBase4, {"F", 'N', 8, 2}, "", etFloat, 0},
      {tvDBase4, {"F", 'F', 10, 3}, "3.125", etFloat, 3.125},
      {tvDBase4, {"F", 'D', 8}, "20100315", etDateTime, 40252},
      {tvDBase4, {"F", 'D', 8}, "", etDateTime, 0},
      {tvDBase4, {"F", 'L', 1}, "T", etBoolean, 1},
      {tvDBase4, {"F", 'L', 1}, "t", etBoolean, 1},
      {tvDBase4, {"F", 'L', 1}, "F", etBoolean, 0},
      {tvDBase4, {"F", 'L', 1}, "Y", etBoolean, 1},
      {tvDBase4, {"F", 'L', 1}, "N", etBoolean, 0},
      {tvDBase4, {"F", 'L', 1}, "", etBoolean, 0},
      {tvDBase7, {"F", 'I', 4}, Bytes({0x80, 0, 0, 1}), etInteger, 1},
      {tvDBase7, {"F", 'I', 4}, Bytes({0x7F, 0xFF, 0xFF, 0xFF}), etInteger, -1},
      {tvDBase7, {"F", 'I', 4}, "", etInteger, 0},
      {tvDBase7, {"F", '+', 4}, Bytes({0x80, 0, 0, 7}), etInteger, 7},
      {tvDBase7, {"F", '@', 8}, BigEndianDouble(40252.5), etDateTime, 40252.5},
      {tvDBase7, {"F", '@', 8}, "", etDateTime, 0},
      {tvDBase7, {"F", 'O', 8}, Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}), etFloat, 1.0},
      {tvDBase7,
       {"F", 'O', 8},
       Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       etFloat,
       -1.0},
      {tvDBase7, {"F", 'N', 5}, "  -42", etInteger, -42},
      {tvFoxPro, {"F", 'I', 4}, LittleEndian(static_cast<uint32_t>(-2), 4), etInteger, -2},
      {tvFoxPro, {"F", 'B', 8}, LittleEndianDouble(2.5), etFloat, 2.5},
      {tvFoxPro,
       {"F", 'T', 8},
       LittleEndian(2455198, 4) + LittleEndian(43200000, 4),
       etDateTime,
       40179.5},
      {tvFoxPro, {"F", 'T', 8}, "", etDateTime, 0},
  };
  for (const FieldCase& c : cases) {
    TestTable& table = MakeTable({c.version, kLanguage1252, {c.field}, {{c.stored}}});
    const std::string label = std::string(1, c.field.letter) + " " + std::to_string(c.field.size) +
                              " in variant " + std::to_string(c.version) + ", stored '" + c.stored +
                              "'";
    TDbfParser parser(&table.File());
    parser.ParseExpression("F");
    // ASSERT rather than EXPECT: the lines below index the first variable and must not run on an
    // empty list.
    ASSERT_EQ(parser.FieldVarList().size(), 1u) << label;
    EXPECT_EQ(parser.FieldVarList()[0].second->ExprType(), c.type) << label;
    EXPECT_EQ(parser.ResultType(), c.type) << label;
    const char* value = parser.ExtractFromBuffer(table.Record(1));
    if (c.type == etString) {
      EXPECT_EQ(parser.ResultLen(), c.field.size) << label;
      EXPECT_EQ(std::string(value, c.field.size), c.text) << label;
    } else {
      // A number read from a field alone is not copied: the result is the address of the
      // variable's own value, which the extraction has just refreshed.
      EXPECT_EQ(value, parser.FieldVarList()[0].second->FieldVal()) << label;
      EXPECT_EQ(NumberAt(c.type, value), c.number) << label;
    }
    // The same variable inside an expression.
    parser.ParseExpression("(F)");
    // The brackets make the text more than a field name, so it is compiled, and its character
    // result ends with a zero and can be read by Text.
    EXPECT_EQ(parser.ResultType(), c.type) << label;
    value = parser.ExtractFromBuffer(table.Record(1));
    if (c.type == etString) {
      EXPECT_EQ(Text(value), c.text) << label;
    } else {
      EXPECT_EQ(NumberAt(c.type, value), c.number) << label;
    }
  }
}

TEST_F(DbfParserTest, FieldsOfOtherTypesAndUnknownNamesAreRefused) {
  // The letter B depends on the table version: refused here in a dBase IV table, while a FoxPro
  // table's B field of 8 bytes is read as a double.
  TestTable& dbase =
      MakeTable({tvDBase4,
                 kLanguage1252,
                 {{"NAME", 'C', 10}, {"NOTES", 'M', 10}, {"OLE", 'G', 10}, {"PICTURE", 'B', 10}},
                 {{"a", "", "", ""}}});
  TestTable& foxpro = MakeTable({tvFoxPro,
                                 kLanguage1252,
                                 {{"NAME", 'C', 10}, {"PRICE", 'Y', 8}, {"MEMO", 'M', 4}},
                                 {{"b", "", ""}}});
  struct Case {
    TestTable& table;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dbase, "NOTES", "Field \"NOTES\" is an invalid field type to base index on."},
      {dbase, "UPPER(notes)", "Field \"notes\" is an invalid field type to base index on."},
      {dbase, "OLE", "Field \"OLE\" is an invalid field type to base index on."},
      {dbase, "PICTURE", "Field \"PICTURE\" is an invalid field type to base index on."},
      {foxpro, "PRICE", "Field \"PRICE\" is an invalid field type to base index on."},
      {foxpro, "Memo + 'x'", "Field \"Memo\" is an invalid field type to base index on."},
      {dbase, "NOPE", "Index based on unknown field \"NOPE\"."},
      {dbase, "NAME + nope", "Index based on unknown field \"nope\"."},
  };
  for (const Case& c : cases) {
    TDbfParser parser(&c.table.File());
    // A valid expression is compiled first so that the checks after the failure show it has been
    // disposed of, not merely that nothing was there.
    parser.ParseExpression("NAME");
    try {
      parser.ParseExpression(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EDbfError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(parser.CurrentExpression(), "") << c.text;
    EXPECT_TRUE(parser.FieldVarList().empty()) << c.text;
    // With nothing compiled the parser counts as holding an expression, not a lone field, so the
    // extraction below does not look for a field variable.
    EXPECT_TRUE(parser.IsExpression()) << c.text;
    parser.ExtractFromBuffer(c.table.Record(1));  // an empty parser reads nothing
  }
}

// LEN, REPLICATE and SPACE are no functions of the language: a call of one is not
// taken for a field.
TEST_F(DbfParserTest, ACallOfAFunctionThereIsNoneOfSaysSo) {
  TestTable& table = MakeTable({tvDBase4, kLanguage1252, {{"NAME", 'C', 10}}, {{"a"}}});
  struct Case {
    std::string text;
    std::string message;
  };
  // An unknown name followed by a bracket, even after a blank, is reported as a function. NAME is
  // a known field, so the bracket after it is a missing operator instead.
  const std::vector<Case> cases = {
      {"LEN(NAME) > 3", "Unknown function 'LEN' found."},
      {"REPLICATE('a', 2)", "Unknown function 'REPLICATE' found."},
      {"NAME + space (3)", "Unknown function 'space' found."},
      {"NAME (1)", "Missing operator between constant/variable and ("},  // a field
  };
  for (const Case& c : cases) {
    TDbfParser parser(&table.File());
    try {
      parser.ParseExpression(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EParserException& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_EQ(parser.CurrentExpression(), "") << c.text;
  }
}

TEST_F(DbfParserTest, ResultsOfMoreThan100BytesAreRefused) {
  TestTable& table = MakeTable({tvDBase4,
                                kLanguage1252,
                                {{"NAME", 'C', 100}, {"LONG", 'C', 101}, {"D", 'D', 8}},
                                {{"x", "y", "20100315"}}});
  TDbfParser parser(&table.File());
  struct Case {
    std::string text;
    int length;  // 0: refused
  };
  // The limit applies to the result and not to the fields used: LONG has 101 bytes and is refused
  // alone, but a 100-byte part of it is accepted. 92 + 8 makes 100, and 93 + 8 makes 101.
  const std::vector<Case> cases = {
      {"NAME", 100},
      {"SUBSTR(LONG, 1, 100)", 100},
      {"SUBSTR(NAME, 1, 92) + DTOS(D)", 100},
      {"LONG", 0},
      {"NAME + 'X'", 0},
      {"SUBSTR(NAME, 1, 93) + DTOS(D)", 0},
  };
  for (const Case& c : cases) {
    if (c.length > 0) {
      parser.ParseExpression(c.text);
      EXPECT_EQ(parser.ResultLen(), c.length) << c.text;
      EXPECT_EQ(parser.CurrentExpression(), c.text);
      continue;
    }
    try {
      parser.ParseExpression(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EDbfError& error) {
      // The expected message has 101 written in it, so any refused case added to the list must
      // come to exactly that length.
      EXPECT_EQ(error.what(),
                "Index result for \"" + c.text + "\" too long, >100 characters (101).");
    }
    EXPECT_EQ(parser.CurrentExpression(), "") << c.text;
    EXPECT_TRUE(parser.FieldVarList().empty()) << c.text;
  }
}

TEST_F(DbfParserTest, SyntaxAndReadErrorsPassOutAndLeaveNoExpression) {
  TestTable& table = MakeTable({tvFoxPro,
                                kLanguage1252,
                                {{"STAMP", 'T', 8}, {"N", 'I', 4}},
                                // Julian day 1721425 is day 0, before 1 January 0001.
                                {{LittleEndian(1721425, 4) + LittleEndian(0, 4), ""}}});
  TDbfParser parser(&table.File());
  // A syntax error comes from the parse and leaves the parser empty. The two errors further down
  // come from the data: their texts compile, and only reading the record raises.
  EXPECT_THROW(parser.ParseExpression("N +"), EParserException);
  EXPECT_EQ(parser.CurrentExpression(), "");
  EXPECT_TRUE(parser.FieldVarList().empty());
  parser.ParseExpression("STAMP");
  EXPECT_THROW(parser.ExtractFromBuffer(table.Record(1)), platform::EConvertError);
  // N was stored as four zero bytes and reads as 0, so the division fails at extraction.
  parser.ParseExpression("10 / N");
  EXPECT_THROW(parser.ExtractFromBuffer(table.Record(1)), platform::EDivByZero);
}

// --- the users' settings --------------------------------------------------------------

TEST_F(DbfParserTest, IndexKeysUseTheDefaults) {
  TestTable& table = Names({{"Dupont", ""}});
  TDbfParser parser(&table.File());
  EXPECT_TRUE(parser.CaseInsensitive());
  EXPECT_TRUE(parser.RawStringFields());
  EXPECT_FALSE(parser.PartialMatch());
  // The name is raw, so it has to be compared with a text padded to the field's 20 bytes; the
  // upper case matches through the default setting.
  parser.ParseExpression("NAME = '" + Padded("DUPONT", 20) + "'");
  EXPECT_EQ(*parser.ExtractFromBuffer(table.Record(1)), 1) << "raw, case-insensitive";
  parser.ParseExpression("NAME = 'Dup*'");
  EXPECT_EQ(*parser.ExtractFromBuffer(table.Record(1)), 0) << "exact";
}

TEST_F(DbfParserTest, ChangingASettingCompilesTheCurrentExpressionAgain) {
  TestTable& table = Names({{"Dupont", ""}});
  TDbfParser parser(&table.File());
  UseFilterSettings(parser, false, true);
  parser.ParseExpression("NAME = 'dup*'");
  EXPECT_EQ(*parser.ExtractFromBuffer(table.Record(1)), 0);
  // No new call to ParseExpression: the setter alone must make the asterisk a pattern, after which
  // 'dup*' matches "Dupont" until case counts again.
  parser.SetPartialMatch(true);
  EXPECT_EQ(parser.CurrentExpression(), "NAME = 'dup*'");
  EXPECT_EQ(*parser.ExtractFromBuffer(table.Record(1)), 1);
  parser.SetCaseInsensitive(false);
  EXPECT_EQ(*parser.ExtractFromBuffer(table.Record(1)), 0);

  parser.ParseExpression("NAME + 'X'");
  // The setting decides the class of the field's variable, so changing it has to replace the
  // variable. Hence the list is read afresh after each change; a pointer kept from before would
  // not follow.
  EXPECT_NE(dynamic_cast<TAnsiStringFieldVar*>(parser.FieldVarList()[0].second.get()), nullptr);
  EXPECT_EQ(parser.ResultLen(), 1);
  parser.SetRawStringFields(true);
  EXPECT_NE(dynamic_cast<TRawStringFieldVar*>(parser.FieldVarList()[0].second.get()), nullptr);
  EXPECT_EQ(parser.ResultLen(), 21);
  EXPECT_EQ(Text(parser.ExtractFromBuffer(table.Record(1))), Padded("Dupont", 20) + "X");

  // Settings survive clearing; an empty parser recompiles nothing.
  parser.ClearExpressions();
  parser.SetRawStringFields(false);
  EXPECT_EQ(parser.CurrentExpression(), "");
  EXPECT_FALSE(parser.RawStringFields());
}

TEST_F(DbfParserTest, MasterLinkParserGetsItsTableLater) {
  TestTable& master = Names({{"Dupont", "20100315"}});
  TestTable& other = Readings({{"20100315", "08:30:00", "150", "90", " 80"}});
  // Without a table no field name can be resolved, but an expression of constants compiles and,
  // reading no record, can be extracted from a null buffer.
  TDbfParser parser(nullptr);
  EXPECT_THROW(parser.ParseExpression("NAME"), EDbfError);
  parser.ParseExpression("'abc' + 'de'");
  EXPECT_EQ(parser.ResultLen(), 5);
  EXPECT_EQ(Text(parser.ExtractFromBuffer(nullptr)), "abcde");

  parser.SetDbfFile(&master.File());
  EXPECT_EQ(parser.CurrentExpression(), "") << "a new table disposes the expression";
  parser.ParseExpression("NAME");
  EXPECT_EQ(parser.ResultLen(), 20);
  EXPECT_EQ(std::string(parser.ExtractFromBuffer(master.Record(1)), 6), "Dupont");
  // Setting the same table again must not throw the expression away; only a different one does,
  // since the variables are tied to the fields of their table.
  parser.SetDbfFile(&master.File());
  EXPECT_EQ(parser.CurrentExpression(), "NAME") << "the same table keeps it";
  parser.SetDbfFile(&other.File());
  EXPECT_EQ(parser.CurrentExpression(), "");
  EXPECT_TRUE(parser.FieldVarList().empty());
  EXPECT_THROW(parser.ParseExpression("NAME"), EDbfError);
}

// --- words and allocations ----------------------------------------------------------

TEST_F(DbfParserTest, FieldVariablesAreMadeOncePerFieldAndReleased) {
  TestTable& table = Names({{"Dupont", "20100315"}});
  // The parser's word list shares the general words instead of copying them. The count of one such
  // word, taken before and after the inner block, shows that the parser gives its share back when
  // destroyed.
  const int32_t general_share = GeneralWords().Items(0)->ShareCount();
  {
    TDbfParser parser(&table.File());
    EXPECT_EQ(GeneralWords().Items(0)->ShareCount(), general_share + 1);
    const int32_t words = parser.WordsList().Count();
    // Four mentions, two fields: later spellings find the variable made for the first one. The
    // list keeps the spelling first met ("name"), the variable the field's own name ("NAME").
    parser.ParseExpression("name + NAME + DTOS(d) + Name");
    ASSERT_EQ(parser.FieldVarList().size(), 2u);
    EXPECT_EQ(parser.FieldVarList()[0].first, "name");
    EXPECT_EQ(parser.FieldVarList()[0].second->FieldName(), "NAME");
    EXPECT_EQ(parser.FieldVarList()[1].first, "d");
    EXPECT_EQ(parser.WordsList().Count(), words + 2);
    parser.ClearExpressions();
    EXPECT_EQ(parser.WordsList().Count(), words);
    EXPECT_TRUE(parser.FieldVarList().empty());
    // A field read without compiling still needs its variable, so it adds a word too.
    parser.ParseExpression("NAME");
    EXPECT_EQ(parser.WordsList().Count(), words + 1);
  }
  EXPECT_EQ(GeneralWords().Items(0)->ShareCount(), general_share);
}

TEST_F(DbfParserTest, ExtractingAllocatesNothing) {
  std::vector<Row> rows;
  for (int i = 0; i < 50; ++i) {
    // The values stay within their fields for all 50 rows: days run from 10 to 27, PAS from 100 to
    // 149, PAD from 60 to 109 and POULS from 50 to 99.
    rows.push_back({"201003" + std::to_string(10 + i % 18), "08:30:00", std::to_string(100 + i),
                    std::to_string(60 + i), std::to_string(50 + i)});
  }
  TestTable& table = Readings(rows);
  struct Case {
    std::string text;
    bool raw;
  };
  const std::vector<Case> cases = {
      {"PAS > 140 AND POULS < 100", false},
      {"UPPER(HEURE) + DTOS(DATE) + STR(PAS, 5)", true},
      {"UPPER(HEURE) + DTOS(DATE) + STR(PAS, 5)", false},
      {"HEURE = '08*' OR PAD < 70", false},
      {"DATE", true},
      {"HEURE", false},
  };
  for (const Case& c : cases) {
    TDbfParser parser(&table.File());
    parser.SetRawStringFields(c.raw);
    parser.SetPartialMatch(true);
    parser.ParseExpression(c.text);
    parser.ExtractFromBuffer(table.Record(1));  // text buffers may grow once
    // Taken after the first extraction, which may still enlarge buffers. Everything up to the
    // comparison is counted, so the loop must do nothing but extract: a string built there by the
    // test would fail it.
    const long before = test_support::Allocations();
    for (int n = 1; n <= table.Count(); ++n)
      parser.ExtractFromBuffer(table.Record(n));
    EXPECT_EQ(test_support::Allocations(), before) << c.text << " raw " << c.raw;
  }
}

}  // namespace
}  // namespace dbf
