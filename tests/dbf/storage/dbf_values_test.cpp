// Tests of the field value encodings of TDbfFile: every letter and native type
// written and read byte for byte, empty fields, the text forms of numbers whatever
// the system's decimal separator, FloatToDbfText against the platform's own
// fixed-point formatting, and reads and writes that allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/allocation_counter.h"
#include "common/french_platform.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/storage/dbf_values.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/sysutils.h"

namespace dbf {
namespace {

// The initializer runs before main, so the environment is registered before gtest starts any test.
// gtest takes ownership of the object, which is why nothing here deletes it.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// A value in the caller's buffer form of its native type.
struct Value {
  db::TFieldType type = db::ftUnknown;  // ftUnknown: no value (an empty field)
  std::string bytes;                    // the buffer's bytes; text with its zero byte

  // An empty field is written by passing a null source, so None() needs no bytes of its own.
  const void* Source() const { return type == db::ftUnknown ? nullptr : bytes.data(); }
};

// Copies the value's memory as it stands, in the machine's own byte order, so T must be trivially
// copyable. The length is that of T: an int16_t gives two bytes, a double eight.
template <typename T>
Value Raw(db::TFieldType type, T value) {
  Value result{type, std::string(sizeof value, '\0')};
  memcpy(result.bytes.data(), &value, sizeof value);
  return result;
}

Value None() {
  return {};
}
Value Small(int16_t v) {
  return Raw(db::ftSmallint, v);
}
Value Int(int32_t v) {
  return Raw(db::ftInteger, v);
}
Value AutoInc(int32_t v) {
  return Raw(db::ftAutoInc, v);
}
Value Large(int64_t v) {
  return Raw(db::ftLargeint, v);
}
// The native boolean is a 16-bit 0 or 1 here, so a read is compared over two bytes, not one.
Value Bool(bool v) {
  return Raw(db::ftBoolean, static_cast<int16_t>(v ? 1 : 0));
}
Value Float(double v) {
  return Raw(db::ftFloat, v);
}
Value Money(double v) {
  return Raw(db::ftCurrency, v);
}
// The same amount as Money in another form: a 64-bit integer in ten-thousandths, so 1.5 is 15000,
// where Money holds the double 1.5.
Value Bcd(int64_t amount_times_10000) {
  return Raw(db::ftBCD, amount_times_10000);
}
Value Date(int year, int month, int day) {
  return Raw(db::ftDate, platform::EncodeDate(year, month, day));
}
Value DateTime(double v) {
  return Raw(db::ftDateTime, v);
}
// The appended zero counts in the size, so comparing the bytes also checks that a read ends its
// text in the right place.
Value Text(const std::string& text) {
  return {db::ftString, text + '\0'};
}

// The casts to uint8_t keep a byte such as 0x80 from becoming a negative index where char is
// signed. The bytes 80 and 0A give "80 0A".
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[static_cast<uint8_t>(c) >> 4];
    text += digits[static_cast<uint8_t>(c) & 15];
  }
  return text;
}

// Shifting gives the low byte first whatever the machine's byte order: 2455198 is 0x25769E and
// becomes 9E 76 25 00.
std::string LE32(uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(v >> (8 * i));
  return bytes;
}

std::string LE64(uint64_t v) {
  return LE32(static_cast<uint32_t>(v)) + LE32(static_cast<uint32_t>(v >> 32));
}

// Takes int because a value such as 0x80 in a braced list of char would be a narrowing error where
// char is signed.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int v : values)
    bytes += static_cast<char>(v);
  return bytes;
}

const double kNoonNewYear2010 = 40179.5;  // 1 January 2010, 12:00

// A new table of one field in memory, with a new record image. A FoxPro memo
// reference of 4 bytes belongs to Visual FoxPro: a currency field after it gives the
// table that layout.
class OneFieldTable {
 public:
  // The order matters: the stream, mode and version are set before Open, and the record size is
  // asked for once the structure is written. The record starts as question marks, so a byte that
  // FillNewRecord leaves out shows up in the comparisons.
  OneFieldTable(TTableVersion version, char letter, int size, int precision) {
    TDbfFieldDefs fields;
    fields.SetTableVersion(version);
    TDbfFieldDef& def = fields.Add();
    def.SetFieldName("F");
    def.SetNativeFieldType(letter);
    def.SetSize(size);
    def.SetPrecision(precision);
    if (version == tvFoxPro && (letter == 'M' || letter == 'G') && size == 4) {
      TDbfFieldDef& visual = fields.Add();
      visual.SetFieldName("V");
      visual.SetNativeFieldType('Y');
    }
    file_.AttachStream(&stream_);
    file_.SetMode(smMemoryCreate);
    file_.SetVersion(version);
    file_.SetFileLangId(0x03);
    file_.Open();
    file_.WriteNewStructure(fields, 512);
    record_.assign(file_.RecordSize(), '?');
    file_.FillNewRecord(record_.data());
  }

  TDbfFile& File() { return file_; }
  std::string& Record() { return record_; }
  // The field's bytes in the record.
  std::string FieldBytes() const {
    // Byte 0 of a record is its deletion mark, so the first field starts at offset 1.
    return record_.substr(1, static_cast<size_t>(file_.FieldDefs().Items(0).Size()));
  }
  // Replaces as many bytes as it is given and so keeps the record's length. The caller passes the
  // field's full width; fewer bytes would leave the old tail in place.
  void SetFieldBytes(const std::string& bytes) { record_.replace(1, bytes.size(), bytes); }

 private:
  // Declared before file_, which is given its address, so that it is destroyed after it.
  platform::MemoryStream stream_;
  TDbfFile file_;
  std::string record_;
};

// --- writing -----------------------------------------------------------------------

struct WriteCase {
  TTableVersion version;
  char letter;
  int size;
  int precision;
  Value value;
  std::string expected;    // the field's bytes
  bool reads_back = true;  // false: the field keeps less than the value
  bool own_text = true;    // false: the text is the platform's scientific form
};

std::string Describe(const WriteCase& c) {
  return std::string("version ") + std::to_string(c.version) + " letter " + c.letter + " size " +
         std::to_string(c.size) + " type " + std::to_string(c.value.type);
}

// The table behind three tests: one compares the bytes written, one reads them back unless
// reads_back is false, and one counts allocations unless own_text is false. A new row with a lossy
// value needs reads_back false, or the round trip fails.
std::vector<WriteCase> WriteCases() {
  const double march15 = platform::EncodeDate(2010, 3, 15);
  // The time of day shows what each field drops. A D field keeps 20100315 alone, while a C field
  // of 16 takes the fourteen digits 20100315123456 and two blanks.
  const double march15_time = march15 + platform::EncodeTime(12, 34, 56, 0);
  // In the N rows -0.125 with two decimals rounds away from zero to -0.13, and a 13-digit integer
  // in ten places keeps its last ten digits. dBase 7 integers are big-endian with the sign bit
  // flipped, so 1 is 80 00 00 01 and -1 is 7F FF FF FF. Its O doubles flip the sign bit when
  // positive and all bits when negative: 3F F0 becomes BF F0, and BF F0 becomes 40 0F FF and so
  // on. Y fields cut the fraction of a ten-thousandth: 0.00009 is 0.9 units, stored as 0.
  return {
      // text-coded letters
      {tvDBase4, 'N', 5, 0, Small(42), "   42"},
      {tvDBase4, 'N', 5, 0, Small(-7), "   -7"},
      {tvDBase4, 'N', 9, 0, Int(-42), "      -42"},
      {tvDBase4, 'N', 6, 2, Float(3.5), "  3.50"},
      {tvDBase4, 'N', 6, 2, Money(-0.125), " -0.13", false},
      {tvDBase4, 'N', 10, 0, Large(1234567890123), "4567890123", false},
      {tvDBase4, 'N', 5, 0, Float(123456), "1.234", false,
       false},  // scientific text cut to the width
      {tvDBase4, 'D', 8, 0, Date(2010, 3, 15), "20100315"},
      {tvDBase4, 'D', 8, 0, DateTime(march15_time), "20100315", false},
      {tvDBase4, 'C', 16, 0, DateTime(march15_time), "20100315123456  ", false},
      {tvDBase4, 'C', 5, 0, Text("ab"), "ab   "},
      {tvDBase4, 'C', 5, 0, Text("abcdefg"), "abcde", false},
      {tvDBase4, 'L', 1, 0, Bool(true), "T"},
      {tvDBase4, 'L', 1, 0, Bool(false), "F"},
      {tvDBase4, 'M', 10, 0, Int(7), "0000000007"},
      {tvDBase4, 'G', 10, 0, Int(7), "0000000007"},
      {tvDBase4, 'B', 10, 0, Int(7), "0000000007"},
      {tvDBase3, 'M', 10, 0, Int(1234), "0000001234"},
      // binary letters
      {tvDBase7, '+', 4, 0, AutoInc(1), Bytes({0x80, 0, 0, 1})},
      {tvDBase7, '+', 4, 0, AutoInc(0), Bytes({0x80, 0, 0, 0})},
      {tvDBase7, 'I', 4, 0, Int(-1), Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {tvDBase7, 'O', 8, 0, Float(1.0), Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
      {tvDBase7, 'O', 8, 0, Float(-1.0), Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {tvDBase7, '@', 8, 0, DateTime(40252.0), Bytes({0x40, 0xE3, 0xA7, 0x80, 0, 0, 0, 0})},
      {tvFoxPro, 'T', 8, 0, DateTime(kNoonNewYear2010), LE32(2455198) + LE32(43200000)},
      {tvFoxPro, 'Y', 8, 4, Money(1.5), LE64(15000)},
      {tvFoxPro, 'Y', 8, 4, Money(0.00009), LE64(0), false},
      {tvFoxPro, 'Y', 8, 4, Money(-2.5), LE64(static_cast<uint64_t>(-25000))},
      {tvFoxPro, 'Y', 8, 4, Bcd(15000), LE64(15000)},
      {tvFoxPro, 'I', 4, 0, Int(1), LE32(1)},
      {tvFoxPro, '+', 4, 0, AutoInc(-1), LE32(0xFFFFFFFF)},
      {tvFoxPro, 'B', 8, 0, Float(2.5), LE64(0x4004000000000000)},
      {tvFoxPro, 'M', 4, 0, Int(7), LE32(7)},
      {tvFoxPro, 'G', 4, 0, Int(7), LE32(7)},
      // empty fields
      {tvDBase4, 'C', 3, 0, None(), "   "},
      {tvDBase4, 'N', 4, 1, None(), "    "},
      {tvDBase4, 'D', 8, 0, None(), "        "},
      {tvDBase4, 'L', 1, 0, None(), " "},
      {tvDBase4, 'M', 10, 0, None(), "          "},
      {tvDBase7, '+', 4, 0, None(), LE32(0)},
      {tvDBase7, '@', 8, 0, None(), LE64(0)},
      {tvDBase7, 'O', 8, 0, None(), LE64(0)},
      {tvFoxPro, 'I', 4, 0, None(), LE32(0)},
      {tvFoxPro, 'T', 8, 0, None(), LE64(0)},
      {tvFoxPro, 'Y', 8, 4, None(), LE64(0)},
      {tvFoxPro, 'B', 8, 0, None(), LE64(0)},
      {tvFoxPro, 'M', 4, 0, None(), LE32(0)},
  };
}

TEST(FieldValueTest, WritesEveryLetterByteForByte) {
  for (const WriteCase& c : WriteCases()) {
    OneFieldTable table(c.version, c.letter, c.size, c.precision);
    ASSERT_EQ(table.File().FieldDefs().Items(0).Size(), c.size) << Describe(c);
    // Filling the field with x exposes any byte the write leaves behind, such as missing padding.
    // The rows without a value start from what FillNewRecord laid down.
    if (c.value.type != db::ftUnknown) table.SetFieldBytes(std::string(c.size, 'x'));
    table.File().WriteFieldValue(0, c.value.type, table.Record().data(), c.value.Source());
    EXPECT_EQ(Hex(table.FieldBytes()), Hex(c.expected)) << Describe(c);
    // The blank deletion mark lies just before the field, so this catches a write that starts too
    // early.
    EXPECT_EQ(table.Record()[0], ' ') << Describe(c);
  }
}

TEST(FieldValueTest, WrittenValuesReadBack) {
  for (const WriteCase& c : WriteCases()) {
    if (c.value.type == db::ftUnknown || !c.reads_back) continue;
    OneFieldTable table(c.version, c.letter, c.size, c.precision);
    TDbfFile& file = table.File();
    file.WriteFieldValue(0, c.value.type, table.Record().data(), c.value.Source());
    // The 20 spare bytes leave room for a text as wide as its field: "ab" comes from five stored
    // characters, though its own buffer form has three bytes.
    Value read{c.value.type, std::string(c.value.bytes.size() + 20, '\0')};
    ASSERT_TRUE(file.ReadFieldValue(0, c.value.type, read.bytes.data(), table.Record().data()))
        << Describe(c);
    // Drops the spare room again, so the comparison covers the value's own bytes, with the zero
    // byte of a text.
    read.bytes.resize(c.value.bytes.size());
    EXPECT_EQ(Hex(read.bytes), Hex(c.value.bytes)) << Describe(c);
  }
}

TEST(FieldValueTest, ReadingAndWritingAllocateNothing) {
  // Tables are held by pointer because each file keeps the address of the stream beside it, so a
  // table must stay where it was built while the vector grows.
  std::vector<std::unique_ptr<OneFieldTable>> tables;
  std::vector<WriteCase> cases;
  for (const WriteCase& c : WriteCases()) {
    if (!c.own_text) continue;
    tables.push_back(std::make_unique<OneFieldTable>(c.version, c.letter, c.size, c.precision));
    cases.push_back(c);
  }
  char destination[64];
  // The count is taken once all tables and cases exist. The loop below holds no gtest checks,
  // whose messages could allocate and be counted.
  const long before = test_support::Allocations();
  for (size_t i = 0; i < cases.size(); ++i) {
    TDbfFile& file = tables[i]->File();
    char* record = tables[i]->Record().data();
    file.WriteFieldValue(0, cases[i].value.type, record, cases[i].value.Source());
    file.ReadFieldValue(0, cases[i].value.type, destination, record);
    // A null destination asks whether the field holds a value without storing it; that path must
    // not allocate either.
    file.ReadFieldValue(0, cases[i].value.type, nullptr, record);
  }
  EXPECT_EQ(test_support::Allocations(), before);
}

// --- reading -----------------------------------------------------------------------

struct ReadCase {
  TTableVersion version;
  char letter;
  int size;
  std::string stored;
  db::TFieldType type;
  // Kept apart from expected because the two can differ. A blank C field answers false yet stores
  // an empty text, and a Y field read as ftFloat answers true yet stores nothing.
  bool holds_value;
  Value expected;  // ftUnknown: the destination is left alone
};

// Reads each stored field twice, first with a null destination and then with a real one, and
// expects the same answer from both.
TEST(FieldValueTest, ReadsEveryLetterAndAnswersWhetherAValueIsThere) {
  const std::vector<ReadCase> cases = {
      {tvDBase4, 'C', 5, "     ", db::ftString, false, Text("")},
      {tvDBase4, 'C', 5, "     ", db::ftInteger, false, None()},
      {tvDBase4, 'C', 5, "  ab ", db::ftString, true, Text("  ab")},
      {tvDBase4, 'C', 5, " 12  ", db::ftInteger, true, Int(12)},
      {tvDBase4, 'L', 1, "Y", db::ftBoolean, true, Bool(true)},
      {tvDBase4, 'L', 1, "y", db::ftBoolean, true, Bool(true)},
      {tvDBase4, 'L', 1, "N", db::ftBoolean, true, Bool(false)},
      {tvDBase4, 'L', 1, "?", db::ftBoolean, true, Bool(false)},
      {tvDBase4, 'L', 1, "t", db::ftBoolean, true, Bool(true)},
      {tvDBase4, 'L', 1, " ", db::ftBoolean, false, None()},
      {tvDBase4, 'D', 8, "        ", db::ftDate, false, None()},
      {tvDBase4, 'D', 8, "20100315", db::ftDate, true, Date(2010, 3, 15)},
      {tvDBase4, 'D', 8, "20100230", db::ftDate, true, Raw(db::ftDate, 0.0)},
      {tvDBase4, 'D', 8, "201003  ", db::ftDate, true, Date(2010, 3, 1)},
      {tvDBase4, 'D', 8, "2010xx15", db::ftDateTime, true, Date(2010, 1, 15)},
      {tvDBase4, 'N', 6, " 12.50", db::ftFloat, true, Float(12.5)},
      {tvDBase4, 'N', 6, "  -3.5", db::ftCurrency, true, Money(-3.5)},
      {tvDBase4, 'N', 6, "  1e3 ", db::ftFloat, true, Float(1000)},
      {tvDBase4, 'N', 6, "1.2.3 ", db::ftFloat, true, Float(0)},
      {tvDBase4, 'N', 6, "   abc", db::ftInteger, true, Int(0)},
      {tvDBase4, 'N', 5, "  -42", db::ftSmallint, true, Small(-42)},
      {tvDBase4, 'N', 12, "123456789012", db::ftLargeint, true, Large(123456789012)},
      {tvDBase4, 'M', 10, "0000000007", db::ftInteger, true, Int(7)},
      {tvDBase4, 'B', 10, "          ", db::ftInteger, false, None()},
      {tvDBase7, 'I', 4, LE32(0), db::ftInteger, false, None()},
      {tvDBase7, 'I', 4, Bytes({0x80, 0, 0, 0}), db::ftInteger, true, Int(0)},
      {tvDBase7, '+', 4, Bytes({0x80, 0, 0, 1}), db::ftAutoInc, true, AutoInc(1)},
      {tvDBase7, '+', 4, Bytes({0x7F, 0xFF, 0xFF, 0xFF}), db::ftAutoInc, true, AutoInc(-1)},
      {tvDBase7, '@', 8, Bytes({0x40, 0xE3, 0xA7, 0x80, 0, 0, 0, 0}), db::ftDateTime, true,
       DateTime(40252.0)},
      {tvDBase7, '@', 8, LE64(0), db::ftDateTime, false, None()},
      {tvDBase7, 'O', 8, Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}), db::ftFloat, true, Float(1.0)},
      {tvDBase7, 'O', 8, Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), db::ftFloat, true,
       Float(-1.0)},
      {tvDBase7, 'O', 8, LE64(0), db::ftFloat, false, None()},
      {tvFoxPro, 'T', 8, LE32(2455198) + LE32(43200000), db::ftDateTime, true,
       DateTime(kNoonNewYear2010)},
      {tvFoxPro, 'T', 8, LE64(0), db::ftDateTime, false, None()},
      {tvFoxPro, 'Y', 8, LE64(15000), db::ftCurrency, true, Money(1.5)},
      {tvFoxPro, 'Y', 8, LE64(15000), db::ftBCD, true, Bcd(15000)},
      {tvFoxPro, 'Y', 8, LE64(0), db::ftCurrency, true, Money(0)},
      {tvFoxPro, 'Y', 8, LE64(15000), db::ftFloat, true, None()},
      {tvFoxPro, 'I', 4, LE32(0), db::ftInteger, true, Int(0)},
      {tvFoxPro, 'I', 4, LE32(0xFFFFFFFE), db::ftInteger, true, Int(-2)},
      {tvFoxPro, 'B', 8, LE64(0x4004000000000000), db::ftFloat, true, Float(2.5)},
      {tvFoxPro, 'M', 4, LE32(0), db::ftInteger, false, Int(0)},
      {tvFoxPro, 'M', 4, LE32(300), db::ftInteger, true, Int(300)},
  };
  for (const ReadCase& c : cases) {
    const std::string what =
        std::string(1, c.letter) + " [" + Hex(c.stored) + "] as type " + std::to_string(c.type);
    // The precision is 0 even for " 12.50", which must still read as 12.5: the decimals come from
    // the stored text, not from the field definition.
    OneFieldTable table(c.version, c.letter, c.size, 0);
    table.SetFieldBytes(c.stored);
    // A pattern longer than any value read here, so a destination that should be left alone can be
    // checked over all 24 bytes.
    const std::string untouched(24, '\x55');
    std::string destination = untouched;
    const char* record = table.Record().data();
    EXPECT_EQ(table.File().ReadFieldValue(0, c.type, nullptr, record), c.holds_value) << what;
    EXPECT_EQ(table.File().ReadFieldValue(0, c.type, destination.data(), record), c.holds_value)
        << what;
    // When a value is expected, its own length is compared and the bytes after it are not looked
    // at.
    const std::string& expected = c.expected.type == db::ftUnknown ? untouched : c.expected.bytes;
    EXPECT_EQ(Hex(destination.substr(0, expected.size())), Hex(expected)) << what;
  }
}

// A null record answers false even for text and leaves the destination as it was, unlike a blank C
// field, which stores an empty text.
TEST(FieldValueTest, NoRecordBufferHoldsNoValue) {
  OneFieldTable table(tvDBase4, 'C', 3, 0);
  char destination[4] = "abc";
  EXPECT_FALSE(table.File().ReadFieldValue(0, db::ftString, destination, nullptr));
  EXPECT_STREQ(destination, "abc");
}

TEST(FieldValueTest, TimeStampBeforeDayOneIsAConversionError) {
  OneFieldTable table(tvFoxPro, 'T', 8, 0);
  double value = 0;
  // Julian day 1721426 is 1 January of year 1, so the first stamp lies one day before it. The
  // second has a good day but a time of 0xFFFFFFFF, which is no count of milliseconds within a
  // day's 86400000.
  for (const std::string& stored : {LE32(1721425) + LE32(0), LE32(2455198) + LE32(0xFFFFFFFF)}) {
    table.SetFieldBytes(stored);
    // Without a destination nothing is converted, so the same bytes answer true here and throw
    // below.
    EXPECT_TRUE(table.File().ReadFieldValue(0, db::ftDateTime, nullptr, table.Record().data()));
    EXPECT_THROW(table.File().ReadFieldValue(0, db::ftDateTime, &value, table.Record().data()),
                 platform::EConvertError);
  }
}

TEST(FieldValueTest, BdeTimeStampsInDateTimeFields) {
  OneFieldTable table(tvDBase7, '@', 8, 0);
  TDbfFile& file = table.File();
  // The same @ field now holds a count of milliseconds instead of days, still as a big-endian
  // double.
  file.SetDateTimeHandling(dtBDETimeStamp);
  const Value midnight_1899 = DateTime(0.0);
  file.WriteFieldValue(0, db::ftDateTime, table.Record().data(), midnight_1899.Source());
  std::string expected(8, '\0');
  // Date 0.0 is 30 December 1899, day 693594 when 1 January of year 1 is day 1, and 693594 times
  // 86400000 gives this number.
  const double milliseconds = 59926521600000.0;
  uint64_t bits = 0;
  memcpy(&bits, &milliseconds, 8);
  // Puts the low byte last, the reverse of LE64, because the field is big-endian.
  for (int i = 0; i < 8; ++i)
    expected[7 - i] = static_cast<char>(bits >> (8 * i));
  EXPECT_EQ(Hex(table.FieldBytes()), Hex(expected));
  // Starts at -1 so that the 0.0 checked below must have come from the read.
  double read = -1;
  ASSERT_TRUE(file.ReadFieldValue(0, db::ftDateTime, &read, table.Record().data()));
  EXPECT_EQ(read, 0.0);
}

TEST(FieldValueTest, ValuesTheFieldCannotHoldAreRefused) {
  struct Case {
    TTableVersion version;
    char letter;
    int size;
    Value value;
  };
  // A Y field counts ten-thousandths in 64 bits, so 1e20 would need 1e24, far past about 9.2e18.
  // NaN has no integer form, and neither 1e300 nor infinity fits the 32-bit day of a T field.
  const std::vector<Case> cases = {
      {tvFoxPro, 'Y', 8, Money(1e20)},
      {tvFoxPro, 'Y', 8, Money(std::numeric_limits<double>::quiet_NaN())},
      {tvFoxPro, 'T', 8, DateTime(1e300)},
      {tvFoxPro, 'T', 8, DateTime(std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    OneFieldTable table(c.version, c.letter, c.size, 0);
    const std::string before = table.Record();
    try {
      table.File().WriteFieldValue(0, c.value.type, table.Record().data(), c.value.Source());
      // Reached when the write did not throw. The record check after the handler runs in both
      // cases.
      ADD_FAILURE() << c.letter << " took the value";
    } catch (const EDbfError& error) {
      EXPECT_STREQ(error.what(), "Value out of range for field \"F\".");
    }
    // Compares the whole record, so a value must be refused before its first byte is stored.
    EXPECT_EQ(table.Record(), before) << c.letter;
  }
}

TEST(FieldValueTest, NativeTypesAnEncodingDoesNotTakeLeaveTheFieldAlone) {
  OneFieldTable currency(tvFoxPro, 'Y', 8, 4);
  const Value number = Float(2.0);
  currency.SetFieldBytes(LE64(15000));
  // The write is ignored without an exception: the field keeps 15000, which is 1.5, and does not
  // become 2.0.
  currency.File().WriteFieldValue(0, db::ftFloat, currency.Record().data(), number.Source());
  EXPECT_EQ(Hex(currency.FieldBytes()), Hex(LE64(15000)));

  OneFieldTable text(tvDBase4, 'C', 4, 0);
  text.SetFieldBytes("kept");
  // The source is not null, so the field is kept because of the type ftBytes and not because the
  // value is empty.
  text.File().WriteFieldValue(0, db::ftBytes, text.Record().data(), number.Source());
  EXPECT_EQ(text.FieldBytes(), "kept");
}

// --- numbers as text whatever the locale -------------------------------------------

class DecimalSeparatorTest : public ::testing::TestWithParam<char> {
 protected:
  // The separator is a setting shared by the whole process, so TearDown must put the old one back
  // or later tests would run with this one.
  void SetUp() override {
    saved_ = platform::Formats().decimal_separator;
    platform::Formats().decimal_separator = GetParam();
  }
  void TearDown() override { platform::Formats().decimal_separator = saved_; }

 private:
  char saved_ = ',';
};

TEST_P(DecimalSeparatorTest, NumericFieldsAlwaysUseAPoint) {
  OneFieldTable table(tvDBase4, 'N', 6, 2);
  const Value value = Float(3.5);
  table.File().WriteFieldValue(0, db::ftFloat, table.Record().data(), value.Source());
  EXPECT_EQ(table.FieldBytes(), "  3.50");
  double read = 0;
  ASSERT_TRUE(table.File().ReadFieldValue(0, db::ftFloat, &read, table.Record().data()));
  EXPECT_EQ(read, 3.5);

  char text[32];
  // Three decimals round -1234.5678 to -1234.568, nine characters, so three blanks go in front.
  // The result is taken by its length, because the function fills a width and is not relied on to
  // add a zero byte.
  FloatToDbfText(-1234.5678, 12, 3, text);
  EXPECT_EQ(std::string(text, 12), "   -1234.568");
  FloatToDbfText(1.5e25, 10, 2, text);  // scientific form, cut to the width
  EXPECT_EQ(std::string(text, 10), "    1.5E25");
}

// A text without "." is read with the system's separator, as the platform reads it.
TEST_P(DecimalSeparatorTest, TextsWithoutAPointUseTheSystemSeparator) {
  double value = 0;
  EXPECT_TRUE(DbfTextToFloat(" 12.25 ", value));
  EXPECT_EQ(value, 12.25);
  // A comma is accepted just when it is the system's separator; the value is checked only in that
  // case.
  EXPECT_EQ(DbfTextToFloat("12,25", value), GetParam() == ',');
  if (GetParam() == ',') {
    EXPECT_EQ(value, 12.25);
  }
  // "1,2.5" fails under both separators: with a point in the text, the comma is no separator at
  // all. Blanks may surround a number but not split it, as in "1 2".
  for (const char* bad : {"", "-", ".", "1e", "1,2.5", "1.2.5", "inf", "nan", "0x10", "1 2"}) {
    EXPECT_FALSE(DbfTextToFloat(bad, value)) << bad;
  }
  // The digit before the point may be missing and the exponent may carry a plus sign: 0.5 times 10
  // is 5.
  EXPECT_TRUE(DbfTextToFloat("+.5E+1", value));
  EXPECT_EQ(value, 5.0);
}

INSTANTIATE_TEST_SUITE_P(PointAndComma, DecimalSeparatorTest, ::testing::Values('.', ','));

// The fast fixed-point writer gives the platform's text with a point, for every
// width and decimal count the N fields allow, rounding halves away from zero.
TEST(FloatToDbfTextTest, AgreesWithThePlatformsFixedPointFormatting) {
  // The fixed seed repeats the same values on each run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937_64 random(20240517);
  std::uniform_int_distribution<int> exponent(-12, 22);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  // Picked for halves, carries and extremes: 999999.996 with two decimals gains a digit, 1.005 has
  // a double just below it, and 1e300 fits no width.
  std::vector<double> values = {0.0,   -0.0,    0.5,        1.5,   2.5,     -2.5,   0.125, 0.375,
                                9.995, 99999.5, 999999.996, 1e-20, 123.456, 1e17,   1e18,  -7e18,
                                5e-5,  0.05,    0.045,      1.005, 1e300,   -1e-300};
  for (int i = 0; i < 800; ++i)
    values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  // Dividing by powers of two up to 2048 is exact, so real ties occur: 5 / 8 is 0.625, halfway
  // between 0.62 and 0.63.
  for (int i = 0; i < 200; ++i)
    values.push_back(std::ldexp(static_cast<double>(random() % 100000), -(i % 12)));
  const char separator = platform::Formats().decimal_separator;
  for (const double value : values) {
    for (int width = 1; width <= 20; ++width) {
      // Two places are kept for a leading digit and the point. Widths 1 and 2 still get one pass,
      // with no decimals.
      for (int decimals = 0; decimals <= std::max(0, width - 2); ++decimals) {
        std::string expected = platform::FloatToStrFixed(value, width, decimals);
        // The cut must come before the padding below, whose count is unsigned and would wrap to a
        // huge number for a longer text.
        if (static_cast<int>(expected.size()) > width) expected.resize(width);
        std::replace(expected.begin(), expected.end(), separator, '.');
        expected.insert(0, width - expected.size(), ' ');
        std::string text(width, '?');
        FloatToDbfText(value, width, decimals, text.data());
        // Stops at the first mismatch, since the loops make about 195000 comparisons.
        ASSERT_EQ(text, expected) << value << " width " << width << " decimals " << decimals;
      }
    }
  }
}

// With a width of 0 even the first character stays as it was, so no blank or zero byte is written.
TEST(FloatToDbfTextTest, WritesNothingForNoWidth) {
  char text[2] = {'x', 'y'};
  FloatToDbfText(1.0, 0, 0, text);
  EXPECT_EQ(text[0], 'x');
}

// The integers an N field of 20 digits holds that the ftLargeint form reads as 0.
TEST(IsIntegerBeyond64BitsTest, TellsTheWholeNumbersPastSixtyFourBits) {
  struct Case {
    const char* text;
    bool beyond;
  };
  // The limits are not symmetric: 9223372036854775808 is beyond, but its negative still fits.
  // Blanks around the number and one sign are allowed. A fraction, an exponent or a stray
  // character answers false however large the number is.
  const Case cases[] = {
      {"12345678901234567890", true},
      {"  99999999999999999999", true},
      {"9223372036854775808", true},
      {"-9223372036854775809", true},
      {"+9223372036854775808 ", true},
      {"9223372036854775807", false},
      {"-9223372036854775808", false},
      {"0", false},
      {"", false},
      {"   ", false},
      {"1e30", false},
      {"123456789012345678901.5", false},
      {"--9223372036854775809", false},
      {"9223372036854775808x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsIntegerBeyond64Bits(c.text), c.beyond) << '"' << c.text << '"';
}

// The texts whose nearest double is not their number to every digit.
TEST(DoubleKeepsDigitsTest, TellsTheNumbersADoubleHoldsToEveryDigit) {
  struct Case {
    const char* text;
    bool kept;
  };
  // A double keeps any 15 significant digits. Above 2^53 whole numbers start to fall between
  // doubles: 9007199254740993 becomes 9007199254740992. The double nearest 0.1 is about
  // 0.1000000000000000056, which to 18 decimals ends in 006, so both spellings of it count as
  // kept. Text that is no number answers true.
  const Case cases[] = {
      {"  123456789012345", true},       // 15 digits, whatever they are
      {"0.123456789012345", true},       //
      {"1234567890123450000000", true},  // trailing zeros are no digits
      {"9007199254740992", true},        // 2^53
      {"9007199254740993", false},       //
      {"-9223372036854775808", true},    // -2^63
      {"9223372036854775807", false},    //
      {"12345678901234567890", false},   //
      {"99999999999999999999", false},   // the double is 1e20
      {"12345678901234567.12", false},   //
      {"0.100000000000000006", true},    // what the field gets from the double 0.1
      {"0.100000000000000000", true},    //
      {"00000000000000000001.5", true},  //
      {"1.2345678901234567E+19", true},  // an exponent: read as it stands
      {"garbage", true},                 //
      {"", true},                        //
  };
  for (const Case& c : cases)
    EXPECT_EQ(DoubleKeepsDigits(c.text), c.kept) << '"' << c.text << '"';
}

}  // namespace
}  // namespace dbf
