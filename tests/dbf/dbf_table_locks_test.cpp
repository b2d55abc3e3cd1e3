// Two holders of one readings table, as two components in one process and as two
// processes: editing or deleting a record the other holds answers "Record locked."
// and changes nothing, the lock goes with the other's post or cancel, and appends
// from both interleave without loss (in the file, its header and its tag DATE).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"
#include "platform/codepage.h"

namespace {

using table_test::Reading;

// Registration happens during static initialization, ahead of the tests, and googletest owns the
// object from then on. The dates typed as text below depend on this platform: "01/02/2099" is read
// as 1 February.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// The first record is dated 10 January and the second 5 January, so the order by DATE differs from
// the order in the file and the tag checks can tell the two apart.
const Reading kFirst{120, 80, 70, 2099, 1, 10, "08:00:00"};
const Reading kSecond{141, 60, 72, 2099, 1, 5, "09:15:00"};

// Only the library's own exception is turned into text. Another type passes through and fails the
// test, and an operation that succeeds gives a text that no lock message equals.
std::string LockedMessage(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const dbf::EDbfError& error) {
    return error.what();
  }
  return "(nothing raised)";
}

class TableLocks : public ::testing::Test {
 protected:
  // Each test starts from a fresh folder with these two records, numbered 1 and 2.
  void SetUp() override { table_test::CreateReadingsTable(dir_.Path(), {kFirst, kSecond}); }
  std::string Path() const { return table_test::ReadingsPath(dir_.Path()); }
  std::vector<std::string> Images() const { return table_test::StoredImages(Path()); }
  std::vector<std::string> Expected(const std::vector<Reading>& readings) const {
    std::vector<std::string> images;
    for (const Reading& reading : readings)
      images.push_back(table_test::ReadingImage(reading));
    return images;
  }
  // The other holder's attempts on the first record, which must all be refused.
  void ExpectRefused(table_test::ReadingsTable& table) {
    table.First();
    EXPECT_EQ(LockedMessage([&] { table.Edit(); }), dbf::MsgRecordLocked);
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_EQ(LockedMessage([&] { table.Delete(); }), dbf::MsgRecordLocked);
    EXPECT_EQ(table.State(), db::dsBrowse);
    EXPECT_EQ(table.FieldByName("PAS").AsInteger(), 120);
    EXPECT_EQ(table_test::ShownRecNos(table), (std::vector<int>{1, 2}));
  }

  dbf_test::TempDir dir_;
};

TEST_F(TableLocks, TwoComponentsInOneProcessRespectEachOthersEdit) {
  table_test::ReadingsTable holder(dir_.Path());
  table_test::ReadingsTable other(dir_.Path());
  holder.Open();
  other.Open();
  holder.Edit();
  holder.FieldByName("PAS").SetAsInteger(111);
  ExpectRefused(other);
  // The holder's 111 exists only in its edit buffer so far, so the file must still match the
  // initial readings.
  EXPECT_EQ(Images(), Expected({kFirst, kSecond}));

  holder.Post();
  // The other component read this record before the post, so it refreshes before looking for the
  // new value.
  other.Refresh();
  other.First();
  EXPECT_EQ(other.FieldByName("PAS").AsInteger(), 111);
  other.Edit();  // the post released the lock
  holder.First();
  // The roles are now reversed: the former holder is refused while the other one edits, and can
  // edit again once that edit is cancelled.
  EXPECT_EQ(LockedMessage([&] { holder.Edit(); }), dbf::MsgRecordLocked);
  other.Cancel();
  holder.Edit();
  holder.Cancel();
  // Only the posted change is expected in the file; the two cancelled edits leave no trace.
  Reading changed = kFirst;
  changed.pas = 111;
  EXPECT_EQ(Images(), Expected({changed, kSecond}));
}

// Neither table is refreshed between appends, so each Append must find the end of the file as the
// other component left it. Working from a remembered count would overwrite the other's record.
TEST_F(TableLocks, AppendsFromTwoComponentsInterleave) {
  table_test::ReadingsTable first(dir_.Path());
  table_test::ReadingsTable second(dir_.Path());
  first.Open();
  second.Open();
  std::vector<Reading> expected = {kFirst, kSecond};
  for (int i = 0; i < 4; ++i) {
    for (table_test::ReadingsTable* table : {&first, &second}) {
      // The pulse value 1 or 2 marks which component wrote the record, so a mix-up shows in the
      // stored image.
      const int pouls = table == &first ? 1 : 2;
      table->Append();
      table->FieldByName("PAS").SetAsInteger(100 + i);
      table->FieldByName("PAD").SetAsInteger(60);
      table->FieldByName("POULS").SetAsInteger(pouls);
      table->FieldByName("DATE").SetAsString("01/02/2099");
      table->FieldByName("HEURE").SetAsString("12:00:00");
      table->Post();
      expected.push_back({100 + i, 60, pouls, 2099, 2, 1, "12:00:00"});
    }
  }
  EXPECT_EQ(Images(), Expected(expected));
  // The last record was added by the second component, so the first one refreshes before counting:
  // 2 initial records and 4 rounds of 2 make 10.
  first.Refresh();
  EXPECT_EQ(first.RecordCount(), 10);
  EXPECT_EQ(table_test::ShownRecNos(first).size(), 10u);
  // Record 2 comes first with 5 January, then record 1 with 10 January. The eight appended records
  // share 1 February and follow in record order.
  EXPECT_EQ(table_test::TagOrder(Path(), "DATE"),
            (std::vector<int>{2, 1, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The child edits the first record and holds it until told; it exits 0 when all it
// did worked.
int HoldFirstRecord(const std::string& folder, dbf_test::Channel& parent) {
  try {
    table_test::ReadingsTable table(folder);
    table.Open();
    table.Edit();
    table.FieldByName("PAS").SetAsInteger(111);
    parent.Send('L');
    if (parent.Receive() != 'P') return 2;
    table.Post();
    parent.Send('P');
    return parent.Receive() == 'E' ? 0 : 3;
  } catch (...) {
    return 1;
  }
}

TEST_F(TableLocks, AnotherProcessEditingARecordLocksItOut) {
  dbf_test::ChildProcess child(
      [this](dbf_test::Channel& parent) { return HoldFirstRecord(dir_.Path(), parent); });
  // Waiting for L ensures that the lock is held before the parent tries the record; otherwise the
  // result would depend on timing.
  ASSERT_EQ(child.Pipes().Receive(), 'L');
  table_test::ReadingsTable table(dir_.Path());
  table.Open();
  ExpectRefused(table);
  EXPECT_EQ(Images(), Expected({kFirst, kSecond}));

  child.Pipes().Send('P');
  ASSERT_EQ(child.Pipes().Receive(), 'P');
  table.Refresh();
  table.First();
  EXPECT_EQ(table.FieldByName("PAS").AsInteger(), 111);
  // The child still has its table open and waits for E, so this Edit succeeds because the post
  // released the lock and not because the process ended.
  table.Edit();
  table.FieldByName("PAD").SetAsInteger(70);
  table.Post();
  child.Pipes().Send('E');
  EXPECT_EQ(child.Wait(), 0);
  Reading changed = kFirst;
  changed.pas = 111;
  changed.pad = 70;
  EXPECT_EQ(Images(), Expected({changed, kSecond}));
}

constexpr int kAppendsPerProcess = 100;

// Appends kAppendsPerProcess readings marked with pouls, once the other side says go.
int AppendReadings(const std::string& folder, int pouls, dbf_test::Channel* start) {
  try {
    table_test::ReadingsTable table(folder);
    table.Open();
    // The child opens its table first and then waits, so its appends cannot begin before the
    // parent is ready. The parent passes null and starts at once.
    if (start != nullptr && start->Receive() != 'G') return 2;
    for (int i = 0; i < kAppendsPerProcess; ++i) {
      // In the order of the fields: PAS, PAD, PAP (calculated), POULS, DATE, HEURE.
      table.AppendRecord({db::Variant(i), db::Variant(50), db::Variant(), db::Variant(pouls),
                          db::Variant("02/03/2099"), db::Variant("07:00:00")});
    }
    return 0;
  } catch (...) {
    return 1;
  }
}

TEST_F(TableLocks, AppendsFromTwoProcessesInterleaveWithoutLoss) {
  dbf_test::ChildProcess child(
      [this](dbf_test::Channel& parent) { return AppendReadings(dir_.Path(), 2, &parent); });
  // The signal is sent just before the parent's own loop, so that the two loops can overlap.
  child.Pipes().Send('G');
  EXPECT_EQ(AppendReadings(dir_.Path(), 1, nullptr), 0);
  ASSERT_EQ(child.Wait(), 0);

  const std::vector<std::string> images = Images();
  ASSERT_EQ(images.size(), 2u + 2 * kAppendsPerProcess);
  // The order in which the processes take turns is not fixed, so the appended images are compared
  // as a set. The 200 images expected below are distinct and the total is exactly 202, so a lost
  // or doubled record would show.
  std::set<std::string> appended(images.begin() + 2, images.end());
  for (int pouls = 1; pouls <= 2; ++pouls) {
    for (int i = 0; i < kAppendsPerProcess; ++i)
      EXPECT_EQ(appended.count(table_test::ReadingImage({i, 50, pouls, 2099, 3, 2, "07:00:00"})),
                1u);
  }
  const std::string header = dbf_test::ReadFileBytes(Path());
  EXPECT_EQ(dbf::GetInt32LE(header.data() + 4), images.size());  // the header's record count
  // The numbers are sorted because record order depends on the interleaving. What is checked is
  // that the tag holds each record number from 1 to 202 exactly once.
  std::vector<int> order = table_test::TagOrder(Path(), "DATE");
  std::sort(order.begin(), order.end());
  std::vector<int> all(images.size());
  for (size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<int>(i) + 1;
  EXPECT_EQ(order, all);
  if (table_test::PythonDbfAvailable()) {
    EXPECT_EQ(table_test::PythonRows(Path()).size(), images.size());
  } else {
    tensimar_test::NoteMissingOracle("python3-dbf is not installed: the table was not read by it");
  }
}

}  // namespace
