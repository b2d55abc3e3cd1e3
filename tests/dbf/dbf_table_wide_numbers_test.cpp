// Tests of the table component on N fields whose digits go beyond what the field's
// type holds: 20-digit integers (other programs write them) read exactly where the
// 64-bit integer or the double keeps every digit, and refused with the field and
// the record named where it does not, instead of reading as 0 or as a nearby
// number. dbftool writes the digits as they are; python3-dbf reads them back as
// the same integers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/python_dbf.h"
#include "common/required_oracles.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "dbf/support/table_readings.h"

namespace dbf {
namespace {

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

std::string MessageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EDbfError& error) {
    return error.what();
  }
  return "(nothing raised)";
}

// A dBase IV table of fields made by dbftool, one record per row of values
// (FIELD=VALUE, written by dbftool as their digits).
std::string MakeTable(const dbf_test::TempDir& dir, const std::string& fields,
                      const std::vector<std::string>& rows) {
  const std::string path = dir.File("wide.dbf");
  EXPECT_EQ(
      dbf_test::RunDbftool("create " + test_support::ShellQuoted(path) + " --level 4 " + fields),
      0);
  for (const std::string& row : rows)
    EXPECT_EQ(dbf_test::RunDbftool("append " + test_support::ShellQuoted(path) + " " + row), 0);
  return path;
}

struct WideCase {
  const char* stored;
  bool in_large_int;  // a 64-bit integer holds it
  bool in_float;      // the nearest double is the very number
};

constexpr char kBeyondLargeInt[] = ", beyond the 64-bit integers of its field type.";
constexpr char kBeyondFloat[] = ", more digits than its floating-point field type keeps.";

TEST(WideNumbers, IntegralFieldsOfTwentyDigitsReadExactlyOrAreRefused) {
  if (!dbf_test::DbftoolBuilt()) GTEST_SKIP() << "dbftool is not built";
  const std::vector<WideCase> cases = {
      {"12345678901234567890", false, false},
      {"99999999999999999999", false, false},
      {"-9223372036854775808", true, true},
      {"9223372036854775807", true, false},
      {"12345678901234567168", false, true},
      {"9007199254740993", true, false},
      {"-42", true, true},
  };
  const dbf_test::TempDir dir;
  std::vector<std::string> rows;
  for (const WideCase& c : cases)
    rows.push_back(std::string("Z=") + c.stored);
  const std::string path = MakeTable(dir, "Z:N:20 NAME:C:4", rows);
  if (test_support::PythonDbfAvailable()) {
    std::vector<std::string> expected;
    for (const WideCase& c : cases)
      expected.push_back(std::string(" |") + c.stored + "|");
    EXPECT_EQ(test_support::PythonRows(path), expected);
  }
  for (const bool float_fields : {false, true}) {
    SCOPED_TRACE(float_fields ? "UseFloatFields" : "64-bit integers");
    TDbfTable table;
    table.SetFilePath(dir.Path());
    table.SetTableName("wide.dbf");
    table.SetUseFloatFields(float_fields);
    table.Open();
    db::TField& field = table.FieldByName("Z");
    EXPECT_EQ(field.DataType(), float_fields ? db::ftFloat : db::ftLargeint);
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string stored = cases[i].stored;
      SCOPED_TRACE(stored);
      if (float_fields ? cases[i].in_float : cases[i].in_large_int) {
        if (float_fields) {
          EXPECT_EQ(field.AsFloat(), std::stod(stored));
        } else {
          EXPECT_EQ(field.AsLargeInt(), std::stoll(stored));
        }
      } else {
        EXPECT_EQ(MessageOf([&] { field.AsFloat(); }),
                  "Field \"Z\" of record " + std::to_string(i + 1) + " holds " + stored +
                      (float_fields ? kBeyondFloat : kBeyondLargeInt));
        // Whether it holds a value is still answered.
        EXPECT_FALSE(field.IsNull());
      }
      table.Next();
    }
  }
}

// Decimals: a double keeps 15 significant digits whatever they are, and more only
// when the nearest double reads back as the same digits.
TEST(WideNumbers, DecimalFieldsReadExactlyOrAreRefused) {
  if (!dbf_test::DbftoolBuilt()) GTEST_SKIP() << "dbftool is not built";
  struct DecimalCase {
    const char* stored;
    double value;  // 0 for a refusal
  };
  const std::vector<DecimalCase> cases = {
      {"12345678901234567.12", 0},
      {"1234567890123.45", 1234567890123.45},
      {"-0.05", -0.05},
      {"9007199254740993.00", 0},
      {"9007199254740992.00", 9007199254740992.0},  // 2^53
      {"0.10", 0.1},
  };
  const dbf_test::TempDir dir;
  std::vector<std::string> rows;
  for (const DecimalCase& c : cases)
    rows.push_back(std::string("Z=") + c.stored);
  MakeTable(dir, "Z:N:20:2", rows);
  TDbfTable table;
  table.SetFilePath(dir.Path());
  table.SetTableName("wide.dbf");
  table.Open();
  db::TField& field = table.FieldByName("Z");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].stored);
    if (cases[i].value != 0) {
      EXPECT_EQ(field.AsFloat(), cases[i].value);
    } else {
      EXPECT_EQ(MessageOf([&] { field.AsFloat(); }), "Field \"Z\" of record " +
                                                         std::to_string(i + 1) + " holds " +
                                                         cases[i].stored + kBeyondFloat);
    }
    table.Next();
  }
}

// A number whose text does not fit its field would be written as another one (its
// last digits, or the first characters of its text): it is refused, the record left
// as it was. Rounding to the field's decimals is no refusal.
TEST(WideNumbers, ANumberIsWrittenAsItsDigitsOrRefused) {
  if (!dbf_test::DbftoolBuilt()) GTEST_SKIP() << "dbftool is not built";
  struct WriteCase {
    bool float_fields;
    const char* field;
    std::function<void(db::TField&)> assign;
    const char* stored;   // the field's text, or the value's text in the refusal
    const char* written;  // what the field would get instead; nullptr when written
  };
  const std::vector<WriteCase> cases = {
      {false, "B", [](db::TField& f) { f.SetAsLargeInt(INT64_MIN); }, "-9223372036854775808",
       nullptr},
      {false, "B", [](db::TField& f) { f.SetAsLargeInt(INT64_MAX); }, "9223372036854775807",
       nullptr},
      {false, "A", [](db::TField& f) { f.SetAsInteger(-9999); }, "-9999", nullptr},
      {false, "A", [](db::TField& f) { f.SetAsInteger(123456); }, "123456", "23456"},
      {false, "D", [](db::TField& f) { f.SetAsFloat(999.994); }, "999.99", nullptr},
      {false, "D", [](db::TField& f) { f.SetAsFloat(-99.99); }, "-99.99", nullptr},
      {false, "D", [](db::TField& f) { f.SetAsFloat(12345.5); }, "12345.5", "12345."},
      {false, "D", [](db::TField& f) { f.SetAsFloat(-999.99); }, "-999.99", "-999.9"},
      {true, "B", [](db::TField& f) { f.SetAsFloat(123456789012345.0); }, "123456789012345",
       nullptr},
      // Past 18 digits a double is written in its scientific form.
      {true, "B", [](db::TField& f) { f.SetAsFloat(12345678901234567168.0); },
       "12345678901234567168", "1.23456789012345672E"},
      {true, "A", [](db::TField& f) { f.SetAsFloat(99999); }, "99999", nullptr},
      {true, "A", [](db::TField& f) { f.SetAsFloat(123456); }, "123456", "1.234"},
  };
  const dbf_test::TempDir dir;
  MakeTable(dir, "A:N:5 B:N:20 D:N:6:2", {});
  struct Place {
    size_t offset;
    int size;
  };
  const std::map<std::string, Place> places = {{"A", {1, 5}}, {"B", {6, 20}}, {"D", {26, 6}}};
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.stored);
    TDbfTable table;
    table.SetFilePath(dir.Path());
    table.SetTableName("wide.dbf");
    table.SetUseFloatFields(c.float_fields);
    table.Open();
    const int count = table.RecordCount();
    db::TField& field = table.FieldByName(c.field);
    const Place place = places.at(c.field);
    table.Append();
    if (c.written != nullptr) {
      EXPECT_EQ(MessageOf([&] { c.assign(field); }),
                std::string("Field \"") + c.field + "\" cannot hold " + c.stored +
                    ": it would be written as \"" + c.written + "\".");
      EXPECT_TRUE(field.IsNull());
      table.Cancel();
      EXPECT_EQ(table.RecordCount(), count);
      continue;
    }
    c.assign(field);
    table.Post();
    table.Close();
    const std::string image = table_test::StoredImages(dir.File("wide.dbf")).back();
    EXPECT_EQ(image.substr(place.offset, static_cast<size_t>(place.size)),
              std::string(static_cast<size_t>(place.size) - std::string(c.stored).size(), ' ') +
                  c.stored);
  }
}

}  // namespace
}  // namespace dbf
