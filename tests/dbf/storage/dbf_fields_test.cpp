// Field definitions: the letter of every type in every variant with its dataset type
// and normalised size, the letter and default size of every dataset type, the sizes
// a stored descriptor keeps, copying, value buffers and the collection.
#include "dbf/storage/dbf_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "dataset/db.h"
#include "dbf/storage/dbf_common.h"
#include "platform/exception.h"

namespace dbf {
namespace {

using db::TFieldType;

// The variants the table-driven tests loop over. A version added here also needs a case in MaskOf;
// without one its mask is 0, no row applies to it, and only the coverage test below reports that.
constexpr TTableVersion kVersions[] = {tvDBase3, tvDBase4, tvDBase7, tvFoxPro};

// One bit per variant, so a row can name several at once: kDBase is 1 | 2 | 4 = 7 and kAll is 15.
// A row applies to a version when its mask and MaskOf(version) share a bit.
enum VersionMask : unsigned {
  kDBase3 = 1,
  kDBase4 = 2,
  kDBase7 = 4,
  kFoxPro = 8,
  kDBase = kDBase3 | kDBase4 | kDBase7,
  kAll = kDBase | kFoxPro,
};

// Maps a version to its single bit. Any version not listed gives 0, which matches no row, not even
// one marked kAll.
unsigned MaskOf(TTableVersion version) {
  switch (version) {
    case tvDBase3:
      return kDBase3;
    case tvDBase4:
      return kDBase4;
    case tvDBase7:
      return kDBase7;
    case tvFoxPro:
      return kFoxPro;
    default:
      return 0;
  }
}

// A collection set up as a table of the variant would have it.
struct Table {
  // The settings go in before any definition is added, because a definition consults its
  // collection when its letter or type is assigned. The defaults suit most rows, so only the rows
  // that depend on a setting have to spell it out.
  explicit Table(TTableVersion version, bool use_float = false, bool currency_as_bcd = true) {
    defs.SetTableVersion(version);
    defs.SetUseFloatFields(use_float);
    defs.SetCurrencyFieldsAsBcd(currency_as_bcd);
  }
  TDbfFieldDefs defs;
};

// One row of input and expected result for deriving a type from a letter. The two flags come last
// with defaults, so rows that don't depend on them can leave them out.
struct LetterCase {
  unsigned versions;
  char letter;
  int size;  // present before the letter is assigned
  int precision;
  TFieldType type;
  int normalized_size;
  int normalized_precision;
  bool use_float = false;
  bool currency_as_bcd = true;
};

// Rows sit on the edges of the rules. A whole N field is ftSmallint at 4 digits, ftInteger at 8
// and ftLargeint at 12; with float fields on, 8 digits turn into ftFloat but 4 stay ftSmallint.
// Decimals are held to the size less 2, so 25 with 30 becomes 20 with 18, and a size of 1 leaves
// 0. A FoxPro memo keeps a size of 10, while 6 becomes 4.
const LetterCase kLetterCases[] = {
    {kDBase, 'C', 300, 2, db::ftString, 255, 0},
    {kFoxPro, 'C', 300, 2, db::ftString, 300, 0},
    {kFoxPro, 'C', 70000, 0, db::ftString, 65535, 0},
    {kAll, 'C', -3, 0, db::ftString, 0, 0},
    {kAll, kNativeCharacter91, 12, 3, db::ftString, 12, 3},
    {kAll, 'N', 3, 0, db::ftSmallint, 3, 0},
    {kAll, 'N', 8, 0, db::ftInteger, 8, 0},
    {kAll, 'N', 8, 0, db::ftFloat, 8, 0, true},
    {kAll, 'N', 4, 0, db::ftSmallint, 4, 0, true},
    {kAll, 'N', 8, 2, db::ftFloat, 8, 2},
    {kAll, 'N', 8, 2, db::ftFloat, 8, 2, true},
    {kAll, 'N', 12, 0, db::ftLargeint, 12, 0},
    {kAll, 'N', 25, 30, db::ftFloat, 20, 18},
    {kAll, 'N', 1, 5, db::ftFloat, 1, 0},
    {kAll, 'N', 0, 0, db::ftSmallint, 1, 0},
    {kAll, 'F', 9, 0, db::ftInteger, 9, 0},
    {kAll, 'F', 20, 18, db::ftFloat, 20, 18},
    {kAll, 'D', 5, 1, db::ftDate, 8, 0},
    {kAll, 'L', 3, 1, db::ftBoolean, 1, 0},
    {kDBase, 'M', 4, 0, db::ftMemo, 10, 0},
    {kFoxPro, 'M', 10, 0, db::ftMemo, 10, 0},  // FoxPro 2
    {kFoxPro, 'M', 6, 0, db::ftMemo, 4, 0},
    {kDBase, 'B', 0, 0, db::ftBlob, 10, 0},
    {kFoxPro, 'B', 0, 0, db::ftFloat, 8, 0},
    {kDBase, 'G', 0, 0, db::ftDBaseOle, 10, 0},
    {kFoxPro, 'G', 0, 0, db::ftDBaseOle, 4, 0},
    {kAll, '+', 9, 0, db::ftAutoInc, 4, 0},
    {kAll, 'I', 9, 2, db::ftInteger, 4, 0},
    {kAll, '@', 0, 0, db::ftDateTime, 8, 0},
    {kDBase, 'T', 0, 0, db::ftDateTime, 14, 0},
    {kFoxPro, 'T', 0, 0, db::ftDateTime, 8, 0},
    {kAll, 'O', 4, 2, db::ftFloat, 8, 0},
    {kAll, 'Y', 10, 2, db::ftBCD, 8, 4},
    {kAll, 'Y', 10, 2, db::ftCurrency, 8, 4, false, false},
    {kAll, '0', 2, 0, db::ftBytes, 2, 0},
    {kAll, 'n', 5, 0, db::ftInteger, 5, 0},
    {kAll, 'd', 0, 0, db::ftDate, 8, 0},
};

TEST(TDbfFieldDef, LetterGivesTypeAndNormalisedSize) {
  for (const LetterCase& c : kLetterCases) {
    for (TTableVersion version : kVersions) {
      if (!(c.versions & MaskOf(version))) continue;
      SCOPED_TRACE(testing::Message()
                   << "letter " << c.letter << " size " << c.size << " version " << version);
      // A fresh table for each pair of row and version, so no setting or definition carries over
      // from the row before.
      Table table(version, c.use_float, c.currency_as_bcd);
      TDbfFieldDef& def = table.defs.Add();
      // Size and precision must be in place before the letter, since the letter alone does not
      // settle the type: N of size 8 gives ftInteger with 0 decimals and ftFloat with 2.
      def.SetSize(c.size);
      def.SetPrecision(c.precision);
      def.SetNativeFieldType(c.letter);
      // The letter is expected back in upper case, so 'n' reads back as 'N'. Only a to z is folded
      // here; a letter outside that range must come back unchanged.
      const char upper = c.letter >= 'a' && c.letter <= 'z' ? c.letter - 'a' + 'A' : c.letter;
      EXPECT_EQ(def.NativeFieldType(), upper);
      EXPECT_EQ(def.FieldType(), c.type);
      EXPECT_EQ(def.Size(), c.normalized_size);
      EXPECT_EQ(def.Precision(), c.normalized_precision);
    }
  }
}

// Guards the table above rather than the class: a letter with no row for some version would
// otherwise go untested without a sign. The set holds letters exactly as written, so the row for
// 'n' does not count for 'N'.
TEST(TDbfFieldDef, EveryLetterIsCoveredInEveryVersion) {
  // The last character is the digit '0', a field letter of its own, not the terminator; the
  // pointer loop visits it and stops at the null behind it.
  const char letters[] = "CNFDLMBG+I@TOY0";
  for (TTableVersion version : kVersions) {
    std::set<char> covered;
    for (const LetterCase& c : kLetterCases)
      if (c.versions & MaskOf(version)) covered.insert(c.letter);
    for (const char* letter = letters; *letter; ++letter)
      EXPECT_TRUE(covered.count(*letter)) << *letter << " in version " << version;
    // Asked for separately because it is not in the string of letters.
    EXPECT_TRUE(covered.count(kNativeCharacter91));
  }
}

// A letter that is not recognised is not kept: the native type reads back as 0 and the type as
// ftUnknown, while the size assigned earlier stays at 7. No exception is expected, unlike an
// unsupported type given to SetFieldType.
TEST(TDbfFieldDef, UnknownLetterGivesNoType) {
  for (char letter : {'X', 'x', 'W', 'V', '\0', '\x92'}) {
    TDbfFieldDef def;
    def.SetSize(7);
    def.SetNativeFieldType(letter);
    EXPECT_EQ(def.FieldType(), db::ftUnknown);
    EXPECT_EQ(def.NativeFieldType(), 0);
    EXPECT_EQ(def.Size(), 7);
  }
}

TEST(TDbfFieldDef, SizeAndPrecisionAreNormalisedWhenAssigned) {
  Table table(tvDBase4);
  TDbfFieldDef& def = table.defs.Add();
  // The type comes first this time, so each later setter has a rule to apply at once. A size of 25
  // is cut to 20, and a precision of 30 to 20 - 2 = 18.
  def.SetFieldType(db::ftFloat);
  def.SetSize(25);
  EXPECT_EQ(def.Size(), 20);
  def.SetPrecision(30);
  EXPECT_EQ(def.Precision(), 18);
  // Assigning only the size also trims the precision: one digit leaves no room for decimals, so 18
  // drops to 0.
  def.SetSize(1);
  EXPECT_EQ(def.Size(), 1);
  EXPECT_EQ(def.Precision(), 0);
  // L has a fixed width, so the size assigned after it is ignored and stays 1.
  def.SetNativeFieldType('L');
  def.SetSize(12);
  EXPECT_EQ(def.Size(), 1);
}

// Like LetterCase, but for a field read from an existing table, where length and decimals are what
// the descriptor declares.
struct StoredCase {
  TTableVersion version;
  char letter;
  int length;
  int decimals;
  TFieldType type;
  int size;
  int precision;
};

// Descriptors as real tables have them (FoxPro 2 memos of 10 characters, 4-byte memos
// in dBase tables, a T field in a dBase III table, N fields of 0 or 25 digits).
TEST(TDbfFieldDef, StoredFieldKeepsItsLength) {
  // The declared length wins over the width a new field would get: N of 0 stays 0 instead of
  // becoming 1, and N of 25 with 22 stays whole instead of shrinking to 20 with 18. Two limits
  // still hold: C is cut to 255 in dBase variants, and decimals stay at most the length less 2, so
  // 3 with 2 becomes 3 with 1.
  const StoredCase cases[] = {
      {tvFoxPro, 'M', 10, 0, db::ftMemo, 10, 0},     {tvFoxPro, 'G', 10, 0, db::ftDBaseOle, 10, 0},
      {tvDBase4, 'M', 4, 0, db::ftMemo, 4, 0},       {tvDBase7, 'B', 10, 0, db::ftBlob, 10, 0},
      {tvFoxPro, 'B', 8, 2, db::ftFloat, 8, 0},      {tvFoxPro, 'B', 4, 0, db::ftFloat, 4, 0},
      {tvDBase3, 'T', 8, 0, db::ftDateTime, 8, 0},   {tvDBase3, 'Y', 8, 4, db::ftBCD, 8, 4},
      {tvDBase4, 'N', 0, 0, db::ftSmallint, 0, 0},   {tvDBase4, 'N', 25, 22, db::ftFloat, 25, 22},
      {tvDBase4, 'N', 3, 2, db::ftFloat, 3, 1},      {tvDBase4, 'F', 1, 0, db::ftSmallint, 1, 0},
      {tvDBase4, 'D', 10, 0, db::ftDate, 10, 0},     {tvDBase4, 'L', 2, 0, db::ftBoolean, 2, 0},
      {tvDBase7, 'I', 32, 0, db::ftInteger, 32, 0},  {tvDBase7, '+', 4, 0, db::ftAutoInc, 4, 0},
      {tvDBase4, 'C', 300, 0, db::ftString, 255, 0}, {tvFoxPro, 'C', 300, 0, db::ftString, 300, 0},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.letter << c.length << " in version " << c.version);
    Table table(c.version);
    TDbfFieldDef& def = table.defs.Add();
    def.SetSize(c.length);
    def.SetPrecision(c.decimals);
    // SetStoredNativeFieldType derives the type as SetNativeFieldType does but leaves the declared
    // length in place, so the length has to be set before it.
    def.SetStoredNativeFieldType(c.letter);
    EXPECT_EQ(def.FieldType(), c.type);
    EXPECT_EQ(def.Size(), c.size);
    EXPECT_EQ(def.Precision(), c.precision);
  }
}

// Whatever a descriptor declares, the definition never reaches into the next field.
TEST(TDbfFieldDef, StoredFieldNeverOutgrowsItsBytes) {
  // Every letter meets every length in every variant, 4 * 15 * 301 = 18060 definitions. ASSERT
  // stops at the first bad one instead of printing thousands of failures.
  const char letters[] = "CNFDLMBGIT@OY0+";
  for (TTableVersion version : kVersions) {
    for (const char* letter = letters; *letter; ++letter) {
      // Runs past 255 so that the limit on C fields in dBase variants is crossed.
      for (int length = 0; length <= 300; ++length) {
        Table table(version);
        TDbfFieldDef& def = table.defs.Add();
        def.SetSize(length);
        // Cycles through 0 to 6 decimals, so the numeric letters are tried both as whole numbers
        // and as fractions.
        def.SetPrecision(length % 7);
        def.SetStoredNativeFieldType(*letter);
        ASSERT_LE(def.Size(), length) << *letter << " version " << version;
        // C is left out of the exact check because lengths 256 to 300 give 255 in the dBase
        // variants; for it only the upper bound above holds.
        if (*letter != 'C') {
          ASSERT_EQ(def.Size(), length) << *letter << " version " << version;
        }
        ASSERT_NE(def.FieldType(), db::ftUnknown);
      }
    }
  }
}

// The opposite direction: a dataset type, and the letter, size and precision it must give when
// nothing else has been set.
struct TypeCase {
  unsigned versions;
  TFieldType type;
  char letter;
  int size;
  int precision;
};

// A pair of type and version without a row here is expected to be refused, so leaving one out is a
// statement too: ftCurrency and ftBCD have a row for FoxPro only. The table is not the inverse of
// kLetterCases: ftBlob gives B in FoxPro, while the letter B there gives ftFloat.
const TypeCase kTypeCases[] = {
    {kAll, db::ftString, 'C', 30, 0},     {kAll, db::ftFixedChar, 'C', 30, 0},
    {kAll, db::ftWideString, 'C', 30, 0}, {kAll, db::ftSmallint, 'N', 4, 0},
    {kAll, db::ftWord, 'N', 4, 0},        {kAll, db::ftFloat, 'N', 18, 8},
    {kAll, db::ftLargeint, 'N', 18, 0},   {kDBase3 | kDBase4 | kFoxPro, db::ftInteger, 'N', 9, 0},
    {kDBase7, db::ftInteger, 'I', 4, 0},  {kAll, db::ftBoolean, 'L', 1, 0},
    {kAll, db::ftDate, 'D', 8, 0},        {kDBase3 | kDBase4, db::ftDateTime, 'D', 8, 0},
    {kDBase7, db::ftDateTime, '@', 8, 0}, {kFoxPro, db::ftDateTime, 'T', 8, 0},
    {kDBase, db::ftMemo, 'M', 10, 0},     {kFoxPro, db::ftMemo, 'M', 4, 0},
    {kDBase, db::ftBlob, 'B', 10, 0},     {kFoxPro, db::ftBlob, 'B', 8, 0},
    {kDBase, db::ftDBaseOle, 'G', 10, 0}, {kFoxPro, db::ftDBaseOle, 'G', 4, 0},
    {kAll, db::ftAutoInc, '+', 4, 0},     {kFoxPro, db::ftCurrency, 'Y', 8, 4},
    {kFoxPro, db::ftBCD, 'Y', 8, 4},
};

TEST(TDbfFieldDef, TypeGivesLetterAndDefaultSize) {
  // Walks the enumeration by ordinal, so types without any row, ftUnknown among them, are tried as
  // well. A type numbered above ftLargeint would not be reached until this bound is raised.
  for (int ordinal = db::ftUnknown; ordinal <= db::ftLargeint; ++ordinal) {
    const auto type = static_cast<TFieldType>(ordinal);
    for (TTableVersion version : kVersions) {
      SCOPED_TRACE(testing::Message() << "type " << ordinal << " version " << version);
      const TypeCase* expected = nullptr;
      // The last match would win, but rows of the same type have masks that do not overlap, so at
      // most one fits a version.
      for (const TypeCase& c : kTypeCases)
        if (c.type == type && (c.versions & MaskOf(version))) expected = &c;
      Table table(version);
      TDbfFieldDef& def = table.defs.Add();
      def.SetFieldName("VALEUR");
      if (expected) {
        def.SetFieldType(type);
        EXPECT_EQ(def.FieldType(), type);
        EXPECT_EQ(def.NativeFieldType(), expected->letter);
        EXPECT_EQ(def.Size(), expected->size);
        EXPECT_EQ(def.Precision(), expected->precision);
      } else {
        // The error does not undo the assignment: the definition keeps the refused type, with no
        // letter and a size of 0.
        EXPECT_THROW(def.SetFieldType(type), EDbfError);
        EXPECT_EQ(def.FieldType(), type);
        EXPECT_EQ(def.NativeFieldType(), 0);
        EXPECT_EQ(def.Size(), 0);
      }
    }
  }
}

TEST(TDbfFieldDef, UnsupportedTypeMessageCarriesTheOrdinalInHex) {
  struct MessageCase {
    TTableVersion version;
    TFieldType type;
    const char* name;
    const char* message;
  };
  // The ordinal is printed in lower-case hex without a prefix: ftTime is 10 and appears as a, and
  // ftGraphic is 17 and appears as 11.
  const MessageCase cases[] = {
      {tvDBase4, db::ftTime, "HEURE",
       "Cannot create field \"HEURE\", VCL field type a not supported by DBF."},
      {tvFoxPro, db::ftGraphic, "PHOTO",
       "Cannot create field \"PHOTO\", VCL field type 11 not supported by DBF."},
      {tvDBase4, db::ftCurrency, "PRIX",
       "Cannot create field \"PRIX\", VCL field type 7 not supported by DBF."},
      {tvDBase7, db::ftBCD, "", "Cannot create field \"\", VCL field type 8 not supported by DBF."},
  };
  for (const MessageCase& c : cases) {
    Table table(c.version);
    TDbfFieldDef& def = table.defs.Add();
    // The name must be set before the type, since the message quotes it. An empty name gives empty
    // quotes.
    def.SetFieldName(c.name);
    try {
      def.SetFieldType(c.type);
      // ADD_FAILURE does not leave the test, so the remaining cases still run; FAIL would return
      // here.
      ADD_FAILURE() << "no error for " << c.name;
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TDbfFieldDef, NewDefinition) {
  TDbfFieldDefs defs;
  TDbfFieldDef& def = defs.Add();
  EXPECT_EQ(def.Collection(), &defs);
  EXPECT_EQ(def.FieldName(), "");
  EXPECT_EQ(def.FieldType(), db::ftUnknown);
  EXPECT_EQ(def.NativeFieldType(), 0);
  // -1 stands for no null position, as 0 is a position a field can have.
  EXPECT_EQ(def.NullPosition(), -1);
  EXPECT_EQ(def.Size(), 0);
  EXPECT_EQ(def.Precision(), 0);
  EXPECT_FALSE(def.Required());
  EXPECT_EQ(def.Offset(), 0);
  EXPECT_EQ(def.AutoInc(), 0u);
  EXPECT_EQ(def.DefaultBuf(), nullptr);
  EXPECT_FALSE(def.HasDefault() || def.HasMin() || def.HasMax());
}

TEST(TDbfFieldDef, AssignCopiesEverythingAsStored) {
  Table foxpro(tvFoxPro);
  TDbfFieldDef& source = foxpro.defs.Add();
  source.SetFieldName("NOM");
  source.SetFieldType(db::ftString);
  source.SetSize(300);
  source.SetRequired(true);
  source.SetNullPosition(3);
  source.SetOffset(17);
  source.SetAutoInc(42);
  // One block of three buffers of 300 bytes each, in the order default, minimum, maximum. The size
  // must be final by now, because it fixes where each buffer starts.
  source.AllocValueBuffers();
  std::memcpy(source.DefaultBuf(), "abc", 3);
  // Fills bytes 297 to 299 of the maximum, the very end of the 900-byte block. With "abc" at the
  // very start, the comparison below notices a copy that is cut short.
  std::memcpy(source.MaxBuf() + 297, "xyz", 3);
  source.SetHasDefault(true);
  source.SetHasMax(true);

  Table dbase(tvDBase4);  // a C field of 300 would be cut here if it were normalised
  TDbfFieldDef& copy = dbase.defs.Add();
  copy.Assign(source);
  EXPECT_EQ(copy.FieldName(), "NOM");
  EXPECT_EQ(copy.FieldType(), db::ftString);
  EXPECT_EQ(copy.NativeFieldType(), 'C');
  EXPECT_EQ(copy.Size(), 300);
  EXPECT_EQ(copy.Precision(), 0);
  EXPECT_TRUE(copy.Required());
  EXPECT_EQ(copy.NullPosition(), 3);
  EXPECT_EQ(copy.Offset(), 17);
  EXPECT_EQ(copy.AutoInc(), 42u);
  ASSERT_NE(copy.DefaultBuf(), nullptr);
  // The copy has its own block with equal contents, so changing or freeing one definition's
  // buffers leaves the other's alone.
  EXPECT_NE(copy.DefaultBuf(), source.DefaultBuf());
  EXPECT_EQ(std::memcmp(copy.DefaultBuf(), source.DefaultBuf(), 900), 0);
  EXPECT_TRUE(copy.HasDefault());
  EXPECT_FALSE(copy.HasMin());
  EXPECT_TRUE(copy.HasMax());
  // Everything is copied except the collection: the copy still belongs to the table it was added
  // to.
  EXPECT_EQ(copy.Collection(), &dbase.defs);

  TDbfFieldDef plain;
  copy.Assign(plain);  // and buffers go when the source has none
  EXPECT_EQ(copy.DefaultBuf(), nullptr);
  EXPECT_EQ(copy.FieldType(), db::ftUnknown);
  // Assigning a definition to itself must leave it as it was; the -1 is the value just taken from
  // plain.
  copy.Assign(copy);
  EXPECT_EQ(copy.NullPosition(), -1);
}

// A dataset without storage, for its field definitions only.
class DefinitionsOnlyDataSet : public db::TDataSet {
 public:
  // The tests use only FieldDefs() and never open the dataset, so these overrides hold no data and
  // report an empty, closed dataset. A test that needs records cannot use this class.
  bool GetFieldData(const db::TField&, void*) override { return false; }
  void SetFieldData(db::TField&, const void*) override {}

 protected:
  db::TRecordBuffer AllocRecordBuffer() override { return nullptr; }
  void FreeRecordBuffer(db::TRecordBuffer& buffer) override { buffer = nullptr; }
  void GetBookmarkData(db::TRecordBuffer, void*) const override {}
  void SetBookmarkData(db::TRecordBuffer, const void*) override {}
  db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer) const override { return db::bfCurrent; }
  void SetBookmarkFlag(db::TRecordBuffer, db::TBookmarkFlag) override {}
  db::TGetResult GetRecord(db::TRecordBuffer, db::TGetMode, bool) override { return db::grEOF; }
  int GetRecordSize() const override { return 0; }
  void InternalOpen() override {}
  void InternalClose() override {}
  bool IsCursorOpen() const override { return false; }
  void InternalInitFieldDefs() override {}
  void InternalInitRecord(db::TRecordBuffer) override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalGotoBookmark(const void*) override {}
  void InternalSetToRecord(db::TRecordBuffer) override {}
  void InternalPost() override {}
  void InternalAddRecord(db::TRecordBuffer, bool) override {}
  void InternalDelete() override {}
};

TEST(TDbfFieldDef, AssignFromADatasetDefinition) {
  const struct {
    TTableVersion version;
    TFieldType type;
    int size;
    int precision;
    char letter;
    int normalized_size;
    int normalized_precision;
  } cases[] = {
      {tvDBase4, db::ftString, 0, 0, 'C', 30, 0},    {tvDBase4, db::ftString, 300, 2, 'C', 255, 0},
      {tvFoxPro, db::ftString, 300, 0, 'C', 300, 0}, {tvDBase4, db::ftString, -5, 0, 'C', 30, 0},
      {tvDBase4, db::ftFloat, 25, 30, 'N', 20, 18},  {tvDBase4, db::ftFloat, 0, 0, 'N', 18, 8},
      {tvDBase4, db::ftSmallint, 3, 0, 'N', 3, 0},   {tvDBase7, db::ftInteger, 0, 0, 'I', 4, 0},
      {tvDBase7, db::ftInteger, 9, 0, 'I', 4, 0},    {tvFoxPro, db::ftDateTime, 0, 0, 'T', 8, 0},
      {tvDBase4, db::ftMemo, 0, 0, 'M', 10, 0},      {tvFoxPro, db::ftBCD, 12, 2, 'Y', 8, 4},
  };
  DefinitionsOnlyDataSet dataset;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    // Leaves one definition per round; the reference taken below is used only until the next
    // Clear.
    dataset.FieldDefs().Clear();
    db::TFieldDef& source = dataset.FieldDefs().Add("Prix", c.type, c.size, true);
    source.SetPrecision(c.precision);
    Table table(c.version);
    TDbfFieldDef& def = table.defs.Add();
    // Leftovers that Assign has to wipe: a dataset definition carries no offset, counter or
    // default value, so they must end up as 0, 0 and false.
    def.SetOffset(12);
    def.SetAutoInc(5);
    def.SetHasDefault(true);
    def.Assign(source);
    EXPECT_EQ(def.FieldName(), "Prix");
    EXPECT_EQ(def.FieldType(), c.type);
    EXPECT_EQ(def.NativeFieldType(), c.letter);
    EXPECT_EQ(def.Size(), c.normalized_size);
    EXPECT_EQ(def.Precision(), c.normalized_precision);
    EXPECT_TRUE(def.Required());
    // Unlike a copy from another TDbfFieldDef, this assignment always allocates the value buffers,
    // and by the normalised size: a string given as 300 in dBase IV has its maximum at 2 * 255 =
    // 510.
    ASSERT_NE(def.DefaultBuf(), nullptr);
    EXPECT_EQ(def.MaxBuf(), def.DefaultBuf() + 2 * c.normalized_size);
    EXPECT_FALSE(def.HasDefault() || def.HasMin() || def.HasMax());
    EXPECT_EQ(def.Offset(), 0);
    EXPECT_EQ(def.AutoInc(), 0u);
  }
}

TEST(TDbfFieldDef, AssignFromADatasetDefinitionWithoutLetter) {
  DefinitionsOnlyDataSet dataset;
  db::TFieldDef& source = dataset.FieldDefs().Add("HEURE", db::ftTime);
  Table table(tvDBase4);
  TDbfFieldDef& def = table.defs.Add();
  try {
    // The message below names HEURE, so the name has been copied before the type is refused. As
    // with SetFieldType, the refused type stays in the definition.
    def.Assign(source);
    FAIL() << "no error";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot create field \"HEURE\", VCL field type a not supported by DBF.");
  }
  EXPECT_EQ(def.FieldType(), db::ftTime);
  EXPECT_EQ(def.NativeFieldType(), 0);
}

TEST(TDbfFieldDef, AssignToADatasetDefinition) {
  Table table(tvDBase4);
  TDbfFieldDef& def = table.defs.Add();
  def.SetFieldName("PAS");
  def.SetFieldType(db::ftFloat);
  def.SetSize(6);
  def.SetPrecision(2);
  DefinitionsOnlyDataSet dataset;
  // The destination starts with a different name, type and size and with attributes set, so every
  // value checked afterwards must come from the transfer.
  db::TFieldDef& destination = dataset.FieldDefs().Add("OLD", db::ftString, 40, true);
  destination.SetAttributes({db::faReadonly, db::faHiddenCol, db::faRequired});
  destination.SetPrecision(7);
  def.AssignTo(destination);
  EXPECT_EQ(destination.Name(), "PAS");
  EXPECT_EQ(destination.DataType(), db::ftFloat);
  EXPECT_EQ(destination.Size(), 6);
  EXPECT_FALSE(destination.Required());
  EXPECT_TRUE(destination.Attributes().Empty());
  EXPECT_EQ(destination.Precision(), 7);  // not part of the transfer

  // Required is the only attribute carried over; the other two set at the start do not come back.
  def.SetRequired(true);
  def.AssignTo(destination);
  EXPECT_EQ(destination.Attributes(), db::TFieldAttributes({db::faRequired}));
}

TEST(TDbfFieldDef, ValueBuffersFollowTheSize) {
  TDbfFieldDef def;
  def.SetSize(6);
  def.AllocValueBuffers();
  ASSERT_NE(def.DefaultBuf(), nullptr);
  EXPECT_EQ(def.MinBuf(), def.DefaultBuf() + 6);
  EXPECT_EQ(def.MaxBuf(), def.DefaultBuf() + 12);
  // New buffers are filled with zeros over all 3 * 6 = 18 bytes.
  EXPECT_EQ(std::string(def.DefaultBuf(), 18), std::string(18, '\0'));
  std::memcpy(def.MaxBuf(), "123456", 6);

  const char* first = def.DefaultBuf();
  def.AllocValueBuffers();  // same size: kept as it is
  EXPECT_EQ(def.DefaultBuf(), first);
  EXPECT_EQ(std::string(def.MaxBuf(), 6), "123456");

  // Changing the size does not touch the block. Until AllocValueBuffers runs again each buffer
  // still has room for 6 bytes although Size() is 9, so writing Size() bytes to the maximum would
  // run past the end.
  def.SetSize(9);
  EXPECT_EQ(def.MaxBuf(), def.DefaultBuf() + 12);  // laid out by the allocated size
  def.AllocValueBuffers();
  EXPECT_EQ(def.MaxBuf(), def.DefaultBuf() + 18);
  // A new size brings a fresh zeroed block; the "123456" written earlier is not carried over.
  EXPECT_EQ(std::string(def.MaxBuf(), 9), std::string(9, '\0'));

  def.FreeValueBuffers();
  EXPECT_EQ(def.DefaultBuf(), nullptr);
  EXPECT_EQ(def.MinBuf(), nullptr);
  EXPECT_EQ(def.MaxBuf(), nullptr);
}

TEST(TDbfFieldDef, MemoAndSystemFields) {
  const struct {
    char letter;
    bool memo;
  } letters[] = {{'M', true},  {'B', true},  {'G', true}, {'C', false},
                 {'N', false}, {'T', false}, {'0', false}};
  for (const auto& c : letters) {
    TDbfFieldDef def;
    // These definitions belong to no collection, so the letters are judged without a table
    // variant.
    def.SetNativeFieldType(c.letter);
    EXPECT_EQ(def.IsMemoType(), c.memo) << c.letter;
  }
  // System names are matched whole and without regard to case: _nullflags counts, while
  // _NULLFLAGS2 and the name without its underscore do not. The display name is the field name
  // exactly as given.
  const struct {
    const char* name;
    bool system;
  } names[] = {{"_NULLFLAGS", true}, {"_nullflags", true}, {"_DBASELOCK", true},
               {"_DbaseLock", true}, {"NULLFLAGS", false}, {"_NULLFLAGS2", false},
               {"", false}};
  for (const auto& c : names) {
    TDbfFieldDef def;
    def.SetFieldName(c.name);
    EXPECT_EQ(def.IsSystemField(), c.system) << c.name;
    EXPECT_EQ(def.GetDisplayName(), c.name);
  }
}

TEST(TDbfFieldDefs, HoldsDefinitionsInOrder) {
  TDbfFieldDefs defs;
  EXPECT_EQ(defs.Owner(), nullptr);
  EXPECT_EQ(defs.TableVersion(), tvUnknown);
  EXPECT_TRUE(defs.CurrencyFieldsAsBcd());
  TDbfFieldDef& first = defs.Add();
  first.SetFieldName("A");
  TDbfFieldDef& second = defs.Add();
  second.SetFieldName("B");
  // Enough additions to make a container that moves its items on growth leave first pointing at
  // the wrong place.
  for (int i = 0; i < 50; ++i)
    defs.Add();
  EXPECT_EQ(defs.Count(), 52);
  EXPECT_EQ(&defs.Items(0), &first);  // items keep their addresses as others are added
  EXPECT_EQ(defs.Items(1).FieldName(), "B");
  // With 52 items the last valid index is 51, so this is the first one past the end.
  EXPECT_THROW(defs.Items(52), platform::ERangeError);
  EXPECT_THROW(defs.Items(-1), platform::ERangeError);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_THROW(defs.Items(0), platform::ERangeError);
}

TEST(TDbfFieldDefs, SettingsChangeLaterDerivations) {
  Table table(tvDBase4);
  TDbfFieldDef& def = table.defs.Add();
  def.SetSize(8);
  def.SetNativeFieldType('N');
  EXPECT_EQ(def.FieldType(), db::ftInteger);
  table.defs.SetUseFloatFields(true);
  // The letter is assigned again after each change because that is when the settings are read.
  // With the size still 8, N turns from ftInteger into ftFloat.
  def.SetNativeFieldType('N');
  EXPECT_EQ(def.FieldType(), db::ftFloat);
  // The same definition follows its collection's variant: B is a number of type ftFloat in FoxPro
  // and a blob once the version is back to dBase IV.
  table.defs.SetTableVersion(tvFoxPro);
  def.SetNativeFieldType('B');
  EXPECT_EQ(def.FieldType(), db::ftFloat);
  table.defs.SetTableVersion(tvDBase4);
  def.SetNativeFieldType('B');
  EXPECT_EQ(def.FieldType(), db::ftBlob);
}

}  // namespace
}  // namespace dbf
