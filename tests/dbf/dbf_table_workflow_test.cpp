// The readings workflow of the blood-pressure log, run by a program that reaches the
// engine through dbf/dbf.h alone: the readings table (made by the component, or by
// "dbftool init-readings" as the installation makes it) opened as the program's
// Dbf1, then "Nouveau" (insert, date and time assigned as text, the pressures
// typed), "Valider" (post and refresh), "Modifier" and "Annuler", "Modifier" and
// "Valider", and "Supprimer". After every step the table file, read back by the
// engine, by "dbftool dump" and by python3-dbf, holds exactly what it should, its tag
// DATE has the right order and passes "dbftool check", and the data source has seen
// the data-change notices, with the calculated PAP and PAM, that the program's
// classification runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"
#include "platform/codepage.h"
#include "platform/sysutils.h"

namespace {

using table_test::Reading;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// One data-change notice: the field that changed ("" for the record or the dataset)
// and the current reading's values when it came.
struct Notice {
  std::string field;
  int pas, pad, pap, pam;
  bool operator==(const Notice&) const = default;
};

void PrintTo(const Notice& notice, std::ostream* out) {
  *out << "{" << (notice.field.empty() ? "-" : notice.field) << " PAS " << notice.pas << " PAD "
       << notice.pad << " PAP " << notice.pap << " PAM " << notice.pam << "}";
}

const Reading kFirst{120, 80, 70, 2099, 1, 10, "08:00:00"};
const Reading kSecond{141, 60, 72, 2099, 1, 5, "09:15:00"};

// Who makes the readings table before the program's first start.
enum class Maker { kComponent, kDbftool };

class ReadingsWorkflow : public ::testing::TestWithParam<Maker> {
 protected:
  void SetUp() override {
    if (GetParam() == Maker::kDbftool) {
      if (!table_test::DbftoolAvailable()) SKIP_UNLESS_REQUIRED() << "dbftool is not built";
      table_test::CreateReadingsTableWithDbftool(dir_.Path(), {kFirst, kSecond});
    } else {
      table_test::CreateReadingsTable(dir_.Path(), {kFirst, kSecond});
    }
    source_.SetDataSet(&table_);
    source_.SetOnDataChange([this](db::TDataSource&, db::TField* field) {
      notices_.push_back({field ? field->FieldName() : "", Value("PAS"), Value("PAD"), Value("PAP"),
                          Value("PAM")});
    });
  }

  int Value(const char* name) const { return table_.FieldByName(name).AsInteger(); }

  std::vector<Notice> TakeNotices() { return std::exchange(notices_, {}); }

  // The record numbers in the order of their dates, equal dates by record number.
  // The reading of "Nouveau" is dated today, so where it goes depends on the clock.
  static std::vector<int> DateOrder(const std::vector<Reading>& readings) {
    std::vector<int> order(readings.size());
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const Reading& x = readings[a - 1];
      const Reading& y = readings[b - 1];
      return std::tie(x.year, x.month, x.day) < std::tie(y.year, y.month, y.day);
    });
    return order;
  }

  // The file, by the engine, by dbftool and by python3-dbf, and the tag DATE: its
  // record order, and dbftool's check of its pages and keys.
  void ExpectFile(const std::vector<Reading>& readings) {
    const std::string path = table_test::ReadingsPath(dir_.Path());
    std::vector<std::string> images;
    std::vector<std::string> dumped;
    std::vector<std::string> rows;
    for (const Reading& reading : readings) {
      images.push_back(table_test::ReadingImage(reading));
      dumped.push_back(table_test::DumpRow(reading));
      rows.push_back(table_test::PythonRow(reading));
    }
    EXPECT_EQ(table_test::StoredImages(path), images);
    EXPECT_EQ(table_test::TagOrder(path, "DATE"), DateOrder(readings));
    if (table_test::DbftoolAvailable()) {
      EXPECT_EQ(table_test::DbftoolDump(path), dumped);
      EXPECT_TRUE(table_test::DbftoolCheckPasses(path));
    } else {
      tensimar_test::NoteMissingOracle("dbftool is not built: the file was not dumped nor checked");
    }
    if (table_test::PythonDbfAvailable()) {
      EXPECT_EQ(table_test::PythonRows(path), rows);
    } else {
      tensimar_test::NoteMissingOracle(
          "python3-dbf is not installed for /usr/bin/python3: the file was not read by it");
    }
  }

  dbf_test::TempDir dir_;
  table_test::ReadingsTable table_{dir_.Path()};
  db::TDataSource source_;
  std::vector<Notice> notices_;
};

TEST_P(ReadingsWorkflow, EveryStepLeavesTheFileTheTagAndTheNoticesAsTheProgramNeedsThem) {
  // Start: the table opens on the first reading.
  table_.Open();
  EXPECT_EQ(TakeNotices(), (std::vector<Notice>{{"", 120, 80, 40, 93}}));
  ExpectFile({kFirst, kSecond});

  // "Nouveau": a blank reading with today's date and the time of the click, as text.
  const platform::TDateTime clicked = platform::Now();
  table_.Insert();
  table_.Edit();
  table_.FieldByName("DATE").SetAsString(platform::DateToStr(clicked));
  table_.FieldByName("HEURE").SetAsString(platform::TimeToStr(clicked));
  EXPECT_EQ(TakeNotices(),
            (std::vector<Notice>{{"", 0, 0, 0, 0}, {"DATE", 0, 0, 0, 0}, {"HEURE", 0, 0, 0, 0}}));
  ExpectFile({kFirst, kSecond});

  // The pressures typed in the grid; each change recomputes PAP and PAM.
  table_.FieldByName("PAS").SetAsString("121");
  table_.FieldByName("PAD").SetAsString("80");
  table_.FieldByName("POULS").SetAsString("66");
  EXPECT_EQ(TakeNotices(),
            (std::vector<Notice>{
                {"PAS", 121, 0, 121, 40}, {"PAD", 121, 80, 41, 94}, {"POULS", 121, 80, 41, 94}}));
  ExpectFile({kFirst, kSecond});

  // "Valider": appended as the last record, which becomes the current one.
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(clicked, year, month, day);
  Reading added{121, 80, 66, year, month, day, platform::TimeToStr(clicked).substr(0, 8)};
  table_.Post();
  table_.Refresh();
  EXPECT_EQ(TakeNotices(), (std::vector<Notice>{{"", 121, 80, 41, 94}, {"", 121, 80, 41, 94}}));
  EXPECT_EQ(table_.RecNo(), 3);
  ExpectFile({kFirst, kSecond, added});

  // "Modifier", a change, "Annuler": nothing reaches the file.
  table_.Edit();
  table_.FieldByName("PAS").SetAsString("150");
  table_.Cancel();
  EXPECT_EQ(TakeNotices(),
            (std::vector<Notice>{
                {"", 121, 80, 41, 94}, {"PAS", 150, 80, 70, 103}, {"", 121, 80, 41, 94}}));
  ExpectFile({kFirst, kSecond, added});

  // "Modifier", changes, "Valider": written back, the DATE key moved in the tag.
  table_.Edit();
  table_.FieldByName("PAD").SetAsString("95");
  table_.FieldByName("DATE").SetAsString("15/01/2099");
  table_.Post();
  table_.Refresh();
  EXPECT_EQ(TakeNotices(), (std::vector<Notice>{{"", 121, 80, 41, 94},
                                                {"PAD", 121, 95, 26, 104},
                                                {"DATE", 121, 95, 26, 104},
                                                {"", 121, 95, 26, 104},
                                                {"", 121, 95, 26, 104}}));
  Reading changed = added;
  changed.pad = 95;
  changed.year = 2099;
  changed.month = 1;
  changed.day = 15;
  ExpectFile({kFirst, kSecond, changed});

  // "Supprimer": marked deleted and kept in the file; the grid shows the new last
  // reading. A tag that is not distinct keeps the deleted record's key.
  table_.Delete();
  EXPECT_EQ(TakeNotices(), (std::vector<Notice>{{"", 141, 60, 81, 87}}));
  EXPECT_EQ(table_.RecNo(), 2);
  Reading deleted = changed;
  deleted.flag = '*';
  ExpectFile({kFirst, kSecond, deleted});

  // Closing at the end leaves the file as it is; reopening hides the deleted record.
  table_.Close();
  ExpectFile({kFirst, kSecond, deleted});
  table_.Open();
  table_.Last();
  EXPECT_EQ(table_.RecNo(), 2);
  EXPECT_EQ(table_.RecordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Makers, ReadingsWorkflow,
                         ::testing::Values(Maker::kComponent, Maker::kDbftool),
                         [](const ::testing::TestParamInfo<Maker>& info) {
                           return info.param == Maker::kComponent ? "MadeByTheComponent"
                                                                  : "MadeByDbftool";
                         });

}  // namespace
