// The field classes over the in-memory dataset: value access as text, integer,
// float, boolean, date-time and variant in every direction, range and conversion
// errors, display and edit texts, validation, translation and blobs.

#include "dataset/fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/french_platform.h"
#include "dataset/db.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"
#include "support/error_text.h"
#include "support/memory_dataset.h"
#include "support/readings.h"

namespace dataset_test {
namespace {

// Checks how fields convert, format, validate and refuse values, through a fixture that gives each
// test its own small table with columns of many types. The dataset starts in an appended, unposted
// record, so tests write to a field and read the same record back through other accessors. The
// larger tests run lists of cases in order against that one record, so a case can see settings
// left by earlier ones. Later tests post, cancel or close the dataset to check what survives.
// Expected texts are French, so the platform environment is registered here during static
// initialisation, before the tests run; GoogleTest takes ownership of it.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

using db::TField;
using platform::EncodeDate;
using platform::EncodeTime;

// GoogleTest builds a new fixture object for each test, so limits, labels and handlers set on a
// field last until the end of that test and do not reach the next one.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The format settings are shared state that DatesShowInTheShortDateFormat changes. Without
    // this reset, later tests that expect texts such as 2,5 or 05/03/2024 would depend on the
    // order in which tests run.
    platform::Formats() = platform::FormatSettings{};
    // The third value is a declared size where the type needs one: S holds 5 characters, BY 3
    // bytes and VB 4 bytes, while for B the 4 is the number of decimals kept. The truncation,
    // padding and rounding cases below rely on these sizes.
    table_ = std::make_shared<MemoryTable>(std::vector<ColumnSpec>{{"S", db::ftString, 5},
                                                                   {"SI", db::ftSmallint},
                                                                   {"I", db::ftInteger},
                                                                   {"W", db::ftWord},
                                                                   {"L", db::ftLargeint},
                                                                   {"F", db::ftFloat},
                                                                   {"C", db::ftCurrency},
                                                                   {"B", db::ftBCD, 4},
                                                                   {"BO", db::ftBoolean},
                                                                   {"D", db::ftDate},
                                                                   {"T", db::ftTime},
                                                                   {"DT", db::ftDateTime},
                                                                   {"BY", db::ftBytes, 3},
                                                                   {"VB", db::ftVarBytes, 4},
                                                                   {"AI", db::ftAutoInc},
                                                                   {"M", db::ftMemo},
                                                                   {"BL", db::ftBlob}});
    dataset_ = std::make_unique<MemoryDataSet>(table_);
    dataset_->Open();
    // Puts the dataset in a state where fields accept values. Without it each setter would fail
    // with the not-editing error that the blob test provokes after Post.
    dataset_->Append();
  }

  // Looks the field up by name on each call, so it also finds the field object that a test adds
  // after closing the dataset. A reference kept from before Close should not be used in its place.
  TField& Field(const char* name) { return dataset_->FieldByName(name); }

  static std::string ErrorOf(const std::function<void()>& action) {
    return db_test::ErrorOf(action);
  }

  std::shared_ptr<MemoryTable> table_;
  std::unique_ptr<MemoryDataSet> dataset_;
};

// The data size is not simply the declared size: S reports 6 for its 5 characters and VB 6 for its
// 4 bytes, while BY reports exactly 3 and the memo reports 0.
TEST_F(FieldsTest, DefaultFieldsHaveTheClassOfTheirType) {
  struct Case {
    const char* name;
    int data_size;
    db::TAlignment alignment;
    int display_width;
  };
  const Case cases[] = {
      {"S", 6, db::taLeftJustify, 5},    {"SI", 2, db::taRightJustify, 6},
      {"I", 4, db::taRightJustify, 11},  {"W", 2, db::taRightJustify, 5},
      {"L", 8, db::taRightJustify, 15},  {"F", 8, db::taRightJustify, 10},
      {"C", 8, db::taRightJustify, 10},  {"B", 8, db::taRightJustify, 10},
      {"BO", 2, db::taLeftJustify, 5},   {"D", 8, db::taLeftJustify, 10},
      {"T", 8, db::taLeftJustify, 10},   {"DT", 8, db::taLeftJustify, 18},
      {"BY", 3, db::taLeftJustify, 10},  {"VB", 6, db::taLeftJustify, 10},
      {"AI", 4, db::taRightJustify, 11}, {"M", 0, db::taLeftJustify, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Field(c.name).DataSize(), c.data_size);
    EXPECT_EQ(Field(c.name).Alignment(), c.alignment);
    EXPECT_EQ(Field(c.name).DisplayWidth(), c.display_width);
  }
  EXPECT_TRUE(Field("M").IsBlob());
  // The loop above compares properties only, and several types share the same ones. The casts
  // check the concrete class, since dynamic_cast gives null for a field of another class.
  EXPECT_TRUE(dynamic_cast<db::TMemoField*>(&Field("M")));
  EXPECT_TRUE(dynamic_cast<db::TSmallintField*>(&Field("SI")));
  EXPECT_TRUE(dynamic_cast<db::TAutoIncField*>(&Field("AI")));
}

// Every case writes through one accessor, then checks the plain text, edit text, display text,
// variant and null state of the result. Rounding to integers takes ties to even, so 2.5 gives 2
// and 3.5 gives 4, while -2/3 gives -1. Values too long for S or VB are cut without an error, and
// BY is padded to its 3 bytes with zeros.
TEST_F(FieldsTest, ValuesConvertBetweenTheAccessTypes) {
  const double date = EncodeDate(2024, 3, 5);
  const double time = EncodeTime(14, 5, 9, 0);
  // A null edit pointer means the edit text equals the display text. They differ for currency,
  // which shows 12,50 but edits as 12,5, and for the memo, which shows a placeholder but edits its
  // content.
  struct Case {
    const char* field;
    std::function<void(TField&)> set;
    // Held as std::string rather than a character pointer because the BY case contains a zero
    // byte, which has to count in the comparison.
    std::string text;
    std::string display;
    db::Variant value;
    const char* edit = nullptr;  // the edit text when it is not the display text
  };
  const Case cases[] = {
      {"S", [](TField& f) { f.SetAsString("abcdefg"); }, "abcde", "abcde", db::Variant("abcde")},
      {"S", [](TField& f) { f.SetAsInteger(42); }, "42", "42", db::Variant("42")},
      {"S", [](TField& f) { f.SetAsFloat(2.5); }, "2,5", "2,5", db::Variant("2,5")},
      {"SI", [](TField& f) { f.SetAsString("-12"); }, "-12", "-12", db::Variant(-12)},
      {"SI", [](TField& f) { f.SetAsFloat(280 / 3.0); }, "93", "93", db::Variant(93)},
      {"SI", [](TField& f) { f.SetAsFloat(2.5); }, "2", "2", db::Variant(2)},
      {"SI", [](TField& f) { f.SetAsFloat(3.5); }, "4", "4", db::Variant(4)},
      {"SI", [](TField& f) { f.SetAsFloat(-2 / 3.0); }, "-1", "-1", db::Variant(-1)},
      {"SI", [](TField& f) { f.SetAsString(""); }, "", "", db::Variant()},
      {"W", [](TField& f) { f.SetAsInteger(65535); }, "65535", "65535", db::Variant(65535)},
      {"I", [](TField& f) { f.SetAsString(" 123 "); }, "123", "123", db::Variant(123)},
      {"L", [](TField& f) { f.SetAsString("9223372036854775807"); }, "9223372036854775807",
       "9223372036854775807", db::Variant(int64_t{9223372036854775807})},
      {"F", [](TField& f) { f.SetAsString("3,25"); }, "3,25", "3,25", db::Variant(3.25)},
      {"F", [](TField& f) { f.SetAsInteger(7); }, "7", "7", db::Variant(7.0)},
      {"C", [](TField& f) { f.SetAsFloat(12.5); }, "12,5", "12,50", db::Variant(12.5), "12,5"},
      {"B", [](TField& f) { f.SetAsFloat(1.23456); }, "1,2346", "1,2346", db::Variant(1.2346)},
      {"BO", [](TField& f) { f.SetAsString("v"); }, "Vrai", "Vrai", db::Variant(true)},
      {"BO", [](TField& f) { f.SetAsString("FA"); }, "Faux", "Faux", db::Variant(false)},
      {"BO", [](TField& f) { f.SetAsBoolean(true); }, "Vrai", "Vrai", db::Variant(true)},
      {"D", [](TField& f) { f.SetAsString("05/03/2024"); }, "05/03/2024", "05/03/2024",
       db::Variant::FromDateTime(date)},
      {"T", [](TField& f) { f.SetAsString("14:05:09"); }, "14:05:09", "14:05:09",
       db::Variant::FromDateTime(time)},
      {"DT", [&](TField& f) { f.SetAsDateTime(date + time); }, "05/03/2024 14:05:09",
       "05/03/2024 14:05:09", db::Variant::FromDateTime(date + time)},
      {"DT", [&](TField& f) { f.SetAsDateTime(date); }, "05/03/2024", "05/03/2024",
       db::Variant::FromDateTime(date)},
      {"DT", [](TField& f) { f.SetAsString("05/03/2024 14:05:09"); }, "05/03/2024 14:05:09",
       "05/03/2024 14:05:09",
       db::Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 5, 9, 0))},
      {"BY", [](TField& f) { f.SetAsString("ab"); }, std::string("ab\0", 3), std::string("ab\0", 3),
       db::Variant(std::string("ab\0", 3))},
      {"VB", [](TField& f) { f.SetAsString("xyz12"); }, "xyz1", "xyz1", db::Variant("xyz1")},
      {"M", [](TField& f) { f.SetAsString("Bonjour"); }, "Bonjour", "(MEMO)",
       db::Variant("Bonjour"), "Bonjour"},
      {"SI", [](TField& f) { f.SetAsVariant(db::Variant("15")); }, "15", "15", db::Variant(15)},
      {"D", [](TField& f) { f.SetAsVariant(db::Variant("01/01/2000")); }, "01/01/2000",
       "01/01/2000", db::Variant::FromDateTime(EncodeDate(2000, 1, 1))},
      {"F", [](TField& f) { f.SetAsVariant(db::Variant(int64_t{5})); }, "5", "5", db::Variant(5.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    TField& field = Field(c.field);
    c.set(field);
    // Each case overwrites what an earlier case left in the same field, so no clearing is needed
    // between them.
    EXPECT_EQ(field.AsString(), c.text);
    EXPECT_EQ(field.Text(), c.edit ? c.edit : c.display);
    EXPECT_EQ(field.DisplayText(), c.display);
    EXPECT_TRUE(db::VarSameValue(field.AsVariant(), c.value));
    // Null state follows the expected variant. Writing an empty text to SI makes the field null,
    // and a null field then reads as empty text.
    EXPECT_EQ(field.IsNull(), c.value.IsNull());
  }
}

TEST_F(FieldsTest, NumbersReadAsOtherTypes) {
  Field("SI").SetAsInteger(93);
  EXPECT_EQ(Field("SI").AsFloat(), 93.0);
  EXPECT_EQ(Field("SI").AsLargeInt(), 93);
  Field("F").SetAsFloat(2.5);
  EXPECT_EQ(Field("F").AsInteger(), 2);  // to the nearest, ties to even
  // BCD rounds a tie away from zero, so -2.5 reads as -3, unlike the float field above, where 2.5
  // reads as 2. The currency read keeps the fraction.
  Field("B").SetAsFloat(-2.5);
  EXPECT_EQ(Field("B").AsLargeInt(), -3);
  EXPECT_EQ(Field("B").AsCurrency(), -2.5);
  // The single letter T reads as true even though the boolean field itself shows Vrai.
  Field("S").SetAsString("T");
  EXPECT_TRUE(Field("S").AsBoolean());
  Field("S").SetAsString("-77");
  EXPECT_EQ(Field("S").AsInteger(), -77);
  Field("D").SetAsString("05/03/2024");
  // A date read as a float gives the same number that EncodeDate returns, so the two can be
  // compared exactly.
  EXPECT_EQ(Field("D").AsFloat(), EncodeDate(2024, 3, 5));
  EXPECT_EQ(Field("SI").AsVariant().AsString(), "93");
}

// Covers refusals while writing, while reading and by type of access. The number in a message is
// the one given, before rounding: 32767.5 would round to 32768, past the SMALLINT limit, and is
// reported as 32767,5.
TEST_F(FieldsTest, ValuesAFieldCannotTakeAreRefusedWithItsName) {
  struct Case {
    const char* field;
    std::function<void(TField&)> action;
    std::string error;
  };
  const Case cases[] = {
      {"SI", [](TField& f) { f.SetAsInteger(40000); },
       "La valeur 40000 pour le champ 'SI' est hors limites (de -32768 à 32767)"},
      {"SI", [](TField& f) { f.SetAsFloat(32767.5); },
       "La valeur 32767,5 pour le champ 'SI' est hors limites (de -32768 à 32767)"},
      {"SI", [](TField& f) { f.SetAsString("12a"); },
       "'12a' n'est pas une valeur entière correcte pour le champ 'SI'"},
      {"W", [](TField& f) { f.SetAsInteger(-1); },
       "La valeur -1 pour le champ 'W' est hors limites (de 0 à 65535)"},
      {"I",
       [](TField& f) {
         // Setting only the maximum also brings the minimum into force at its value of 0, so the
         // range in the message runs from 0 to 100. The limit stays on the field for the rest of
         // this test.
         static_cast<db::TIntegerField&>(f).SetMaxValue(100);
         f.SetAsInteger(101);
       },
       "La valeur 101 pour le champ 'I' est hors limites (de 0 à 100)"},
      {"F", [](TField& f) { f.SetAsString("x"); },
       "'x' n'est pas une valeur en virgule flottante correcte pour le champ 'F'"},
      {"F",
       [](TField& f) {
         // This limit stays on F too, so a case added below that writes more than 10 to F would be
         // refused for its range.
         static_cast<db::TFloatField&>(f).SetMaxValue(10);
         f.SetAsFloat(10.5);
       },
       "La valeur 10,5 pour le champ 'F' est hors limites (de 0 à 10)"},
      {"C",
       [](TField& f) {
         // The write succeeds because currency can hold 30000000000. It is the read as a 32-bit
         // integer that fails, and the message gives the integer limits.
         f.SetAsFloat(3e10);
         f.AsInteger();
       },
       "La valeur 30000000000 pour le champ 'C' est hors limites (de -2147483648 à 2147483647)"},
      {"BO", [](TField& f) { f.SetAsString(platform::AnsiText("peut-être")); },
       "'peut-être' n'est pas une valeur booléenne correcte pour le champ 'BO'"},
      {"D", [](TField& f) { f.SetAsString("31/02/2024"); },
       "'31/02/2024' n'est pas une valeur correcte pour le champ 'D'"},
      {"T", [](TField& f) { f.SetAsString("25:00:00"); },
       "'25:00:00' n'est pas une valeur correcte pour le champ 'T'"},
      {"S",
       [](TField& f) {
         // The text is valid for a string field, so the error comes from the conversion on
         // reading.
         f.SetAsString("abc");
         f.AsInteger();
       },
       "'abc' n'est pas une valeur entière correcte pour le champ 'S'"},
      {"BO", [](TField& f) { f.AsInteger(); },
       "Impossible d'accéder au champ 'BO' en tant que Integer"},
      {"D", [](TField& f) { f.SetAsBoolean(true); },
       "Impossible d'accéder au champ 'D' en tant que Boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorOf([&] { c.action(Field(c.field)); }), c.error);
  }
  // Once a display label is set, messages use it in place of the field name.
  Field("SI").SetDisplayLabel("Systolique");
  EXPECT_EQ(ErrorOf([&] { Field("SI").SetAsInteger(-40000); }),
            "La valeur -40000 pour le champ 'Systolique' est hors limites (de -32768 à 32767)");
}

// The slash in a format stands for the current date separator, so MM/dd/yyyy with a dot gives
// 03.05.2024.
TEST_F(FieldsTest, DatesShowInTheShortDateFormat) {
  struct Case {
    const char* format;
    char separator;
    const char* text;
  };
  const Case cases[] = {
      {"dd/MM/yyyy", '/', "05/03/2024"},
      {"MM/dd/yyyy", '.', "03.05.2024"},
      {"yyyy/MM/dd", '-', "2024-03-05"},
  };
  Field("D").SetAsDateTime(EncodeDate(2024, 3, 5));
  for (const Case& c : cases) {
    platform::Formats().short_date_format = c.format;
    platform::Formats().date_separator = c.separator;
    EXPECT_EQ(Field("D").DisplayText(), c.text);
    // Parsing must use the same order of day and month as display. Here 03.05.2024 has to come
    // back as 5 March, not 3 May.
    Field("D").SetAsString(c.text);  // reads back in the same format
    EXPECT_EQ(Field("D").AsDateTime(), EncodeDate(2024, 3, 5));
  }
  auto& date = static_cast<db::TDateTimeField&>(Field("D"));
  // The field's own format replaces the shared one for display only. The edit text still follows
  // the settings left by the last case of the loop, yyyy/MM/dd with a dash.
  date.SetDisplayFormat("dd mm yyyy");
  EXPECT_EQ(date.DisplayText(), "05 03 2024");
  EXPECT_EQ(date.Text(), "2024-03-05");  // editing keeps the short date format
}

TEST_F(FieldsTest, ValidationSeesTheNewValueAndMayRefuseIt) {
  TField& pas = Field("SI");
  pas.SetAsInteger(120);
  std::vector<int> seen;
  // The handler is attached after 120 is written, so that value is missing from the list of seen
  // values. While it runs, reading the field gives the proposed value, not the stored one.
  pas.SetOnValidate([&](TField& field) {
    seen.push_back(field.AsInteger());
    if (field.AsInteger() > 300) throw db::EDatabaseError("Trop haut");
  });
  pas.SetAsInteger(140);
  // Throwing from the handler abandons the write: the handler has seen 400, yet the field still
  // holds 140 afterwards.
  EXPECT_EQ(ErrorOf([&] { pas.SetAsInteger(400); }), "Trop haut");
  EXPECT_EQ(pas.AsInteger(), 140);
  EXPECT_EQ(seen, (std::vector<int>{140, 400}));
}

TEST_F(FieldsTest, TextEventsAndEditMaskBelongToTheField) {
  TField& heure = Field("S");
  heure.SetEditMask("!90:00:00;1;_");
  EXPECT_EQ(heure.EditMask(), "!90:00:00;1;_");
  // The same handler serves both texts, and the flag tells them apart. It can read AsString
  // because that returns the stored value without passing through this handler.
  heure.SetOnGetText([](TField& field, std::string& text, bool display) {
    text = (display ? "[" : "<") + field.AsString() + (display ? "]" : ">");
  });
  // SetText hands the text to this handler, which must store it itself. It does so with
  // SetAsString, which does not call the handler again, so only one exclamation mark is added.
  heure.SetOnSetText(
      [](TField& field, std::string_view text) { field.SetAsString(std::string(text) + "!"); });
  heure.SetText("ab");
  EXPECT_EQ(heure.AsString(), "ab!");
  EXPECT_EQ(heure.Text(), "<ab!>");
  EXPECT_EQ(heure.DisplayText(), "[ab!]");
}

TEST_F(FieldsTest, StringsAreTranslatedOnEveryReadAndWrite) {
  // With this on, the dataset turns text to upper case on writing and to lower case on reading, so
  // a translated read differs from both the input and the stored text.
  dataset_->SetCaseTranslation(true);
  auto& text = static_cast<db::TStringField&>(Field("S"));
  text.SetAsString("Abc");
  EXPECT_EQ(text.AsString(), "abc");  // stored "ABC", read back through Translate
  // Turning translation off exposes the stored characters, ABC. The next write then keeps its
  // mixed case, as neither direction is translated any more.
  text.SetTransliterate(false);
  EXPECT_EQ(text.AsString(), "ABC");
  text.SetAsString("Abc");
  EXPECT_EQ(text.AsString(), "Abc");
  Field("M").SetAsString("Memo");
  EXPECT_EQ(Field("M").AsString(), "Memo");  // blob text is the stream's to translate
}

TEST_F(FieldsTest, BlobsAreWrittenThroughStreamsAndKeptOnlyWhenPosted) {
  auto& memo = static_cast<db::TBlobField&>(Field("BL"));
  platform::MemoryStream source;
  source.Write("\x01\x02\x03", 3);
  // The stream is not rewound after the write, yet all 3 bytes arrive, so loading does not start
  // from the stream's current position.
  memo.LoadFromStream(source);
  EXPECT_EQ(memo.BlobSize(), 3);
  EXPECT_EQ(memo.DisplayText(), "(BLOB)");
  dataset_->Post();
  platform::MemoryStream saved;
  memo.SaveToStream(saved);
  EXPECT_EQ(saved.Data(), (std::vector<uint8_t>{1, 2, 3}));

  // Post ended the insertion, so a blob write is refused like any other until Edit is called.
  EXPECT_EQ(ErrorOf([&] { memo.SetAsString("x"); }), db::kNotEditing);
  dataset_->Edit();
  memo.SetAsString("new");
  // Cancel drops the text written since Edit and brings back the posted bytes.
  dataset_->Cancel();
  EXPECT_EQ(memo.AsString(), "\x01\x02\x03");
  // The case of the placeholder tells whether there is content: (Memo) for a null memo, (MEMO) for
  // one that holds text.
  EXPECT_EQ(Field("M").DisplayText(), "(Memo)");  // null
}

TEST_F(FieldsTest, CalculatedFieldsReadNullWhenUnsetOrEmpty) {
  ReadingsDataSet readings(MakeReadingsTable());
  // Attached before Open so that it is in place for the first calculation. It may clear PAP
  // although CanModify is false for that field outside the handler.
  readings.SetOnCalcFields([](db::TDataSet& d) { d.FieldByName("PAP").Clear(); });
  readings.Open();
  EXPECT_TRUE(readings.FieldByName("PAP").IsNull());  // empty dataset
  EXPECT_TRUE(readings.FieldByName("PAS").IsNull());
  readings.Append();
  // PAS holds a value while PAP is read, so the null below belongs to PAP alone and not to an
  // empty record.
  readings.FieldByName("PAS").SetAsInteger(120);
  EXPECT_TRUE(readings.FieldByName("PAP").IsNull());  // set to null by the handler
  EXPECT_FALSE(readings.FieldByName("PAP").CanModify());
  EXPECT_TRUE(readings.FieldByName("PAS").CanModify());
  readings.Post();
  EXPECT_TRUE(readings.FieldByName("PAP").IsNull());
}

TEST_F(FieldsTest, FieldsNeedAnOpenDataset) {
  dataset_->Close();
  // Closing has removed the automatically created field I, as adding one by that name would
  // otherwise be refused as a duplicate. The field added here exists while the dataset is closed,
  // so the next two checks fail on the closed state, not on a missing name.
  dataset_->Fields().Add<db::TIntegerField>("I");
  EXPECT_EQ(ErrorOf([&] { Field("I").AsInteger(); }), db::kDataSetClosed);
  EXPECT_EQ(ErrorOf([&] { Field("I").SetAsInteger(1); }), db::kDataSetClosed);
  // Names are compared without regard to case, so i clashes with I.
  EXPECT_EQ(ErrorOf([&] { dataset_->Fields().Add<db::TIntegerField>("i"); }),
            "Nom de champ 'i' en double");
  dataset_->Open();
  // A field can be added while the dataset is closed, but renaming one once it is open is refused.
  EXPECT_EQ(ErrorOf([&] { Field("I").SetFieldName("J"); }), db::kDataSetOpen);
}

}  // namespace
}  // namespace dataset_test
