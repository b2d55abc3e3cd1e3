// Tests of master/detail links between two TDbfTable components over real tables:
// the detail follows the master's current record through a character and a numeric
// key, lets go when the master closes or the link text is cleared, posts a pending
// edit when the master moves, and refuses circular links.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/french_platform.h"
#include "dataset/db_messages.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"
#include "platform/codepage.h"

namespace dbf {
namespace {

// The object is registered before main runs and belongs to googletest afterwards.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

struct Column {
  const char* name;
  char type;
  int size;
};

// Creates an empty dBase IV table with the given columns. The file object goes out of scope on
// return, before the components open the table.
void MakeTable(const std::string& path, const std::vector<Column>& columns) {
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveCreate);
  file.SetVersion(tvDBase4);
  file.SetFileLangId(0x03);
  dbf::IndexesOf(file);
  file.Open();
  TDbfFieldDefs defs;
  defs.SetTableVersion(tvDBase4);
  for (const Column& column : columns) {
    TDbfFieldDef& def = defs.Add();
    def.SetFieldName(column.name);
    def.SetNativeFieldType(column.type);
    def.SetSize(column.size);
  }
  file.WriteNewStructure(defs, 512);
}

using table_test::CurrentRecNo;
using table_test::ShownRecNos;

// Customers (CUST C(6), ID N(4,0)) and their orders (CUST C(6), CID N(4,0), ITEM
// C(10)) with the tags CUST and CID; customer DUPONT has no order.
class MasterDetailTest : public ::testing::Test {
 protected:
  // The master is filled first, then the detail with its two tags. The link is left to the tests;
  // here the data source is only attached to the master, which ends on MARTIN, its first record.
  void SetUp() override {
    MakeTable(dir_.File("cust.dbf"), {{"CUST", 'C', 6}, {"ID", 'N', 4}});
    MakeTable(dir_.File("orders.dbf"), {{"CUST", 'C', 6}, {"CID", 'N', 4}, {"ITEM", 'C', 10}});
    PlaceTable(master_, "cust.dbf");
    master_.Open();
    for (const auto& [cust, id] :
         std::vector<std::pair<const char*, int>>{{"MARTIN", 7}, {"DUPONT", 3}, {"BERNAR", 12}}) {
      master_.AppendRecord({db::Variant(cust), db::Variant(id)});
    }
    PlaceTable(detail_, "orders.dbf");
    // Each tag has the name of the field it sorts by. The definitions are added before Open.
    for (const char* tag : {"CUST", "CID"}) {
      TDbfIndexDef& def = detail_.IndexDefs().Add();
      def.SetIndexFile(tag);
      def.SetSortField(tag);
    }
    detail_.Open();
    // The orders are mixed on purpose: MARTIN owns records 2, 4 and 5, BERNAR 1 and 3, and AUTRE
    // matches no customer. A correct range can therefore not be a mere run of neighbouring
    // records.
    for (const auto& [cust, id, item] :
         std::vector<std::tuple<const char*, int, const char*>>{{"BERNAR", 12, "pain"},
                                                                {"MARTIN", 7, "lait"},
                                                                {"BERNAR", 12, "sel"},
                                                                {"MARTIN", 7, "riz"},
                                                                {"MARTIN", 7, "cafe"},
                                                                {"AUTRE", 5, "sucre"}}) {
      detail_.AppendRecord({db::Variant(cust), db::Variant(id), db::Variant(item)});
    }
    source_.SetDataSet(&master_);
    master_.First();
  }

  void PlaceTable(TDbfTable& table, const char* name) {
    table.SetExclusive(true);
    table.SetFilePath(dir_.Path());
    table.SetTableName(name);
  }

  // The source is set last, so the index and the key fields are already in place when the link
  // takes effect.
  void Link(const char* index, const char* master_fields) {
    detail_.SetIndexName(index);
    detail_.SetMasterFields(master_fields);
    detail_.SetMasterSource(&source_);
  }

  dbf_test::TempDir dir_;
  TDbfTable master_;
  TDbfTable detail_;
  db::TDataSource source_;
};

struct LinkCase {
  const char* index;
  const char* master_fields;
};

TEST_F(MasterDetailTest, MovingTheMasterLimitsTheDetailToItsRecords) {
  // The rows follow the master's record order: MARTIN, DUPONT without orders, then BERNAR.
  const std::vector<std::vector<int>> expected = {{2, 4, 5}, {}, {1, 3}};
  // The second case links fields with different names, ID in the master and CID in the detail, and
  // compares numbers instead of text. Both must give the same records.
  for (const LinkCase& link : {LinkCase{"CUST", "CUST"}, LinkCase{"CID", "ID"}}) {
    SCOPED_TRACE(link.index);
    Link(link.index, link.master_fields);
    int position = 0;
    for (master_.First(); !master_.Eof(); master_.Next()) {
      SCOPED_TRACE(master_.FieldByName("CUST").AsString());
      EXPECT_EQ(ShownRecNos(detail_), expected[static_cast<size_t>(position++)]);
    }
    master_.SetRecNo(1);
    EXPECT_EQ(detail_.FieldByName("ITEM").AsString(), "lait") << "the detail's first record";
    // The link and its range are both removed, so the second case starts from the whole detail
    // table.
    detail_.SetMasterSource(nullptr);
    detail_.CancelRange();
  }
}

TEST_F(MasterDetailTest, ClosingTheMasterOrClearingTheFieldsLetsGo) {
  Link("CUST", "CUST");
  EXPECT_EQ(ShownRecNos(detail_), (std::vector<int>{2, 4, 5}));
  // Clearing the field names is enough to release the detail, although the source stays set.
  // Giving the name back restores the range for MARTIN.
  detail_.SetMasterFields("");
  EXPECT_EQ(detail_.RecordCount(), 6);
  EXPECT_EQ(ShownRecNos(detail_).size(), 6u);
  detail_.SetMasterFields("CUST");
  EXPECT_EQ(ShownRecNos(detail_), (std::vector<int>{2, 4, 5}));
  master_.Close();
  EXPECT_EQ(ShownRecNos(detail_).size(), 6u);
  // Nothing is linked again after the reopening: the detail resumes following by itself, and
  // master record 3, BERNAR, shows orders 1 and 3.
  master_.Open();
  master_.SetRecNo(3);
  EXPECT_EQ(ShownRecNos(detail_), (std::vector<int>{1, 3}));
}

TEST_F(MasterDetailTest, MovingTheMasterPostsThePendingDetailEdit) {
  Link("CUST", "CUST");
  // The detail stands on record 2, the first order of MARTIN. The master then moves to DUPONT, so
  // this record leaves the range while its edit is still open.
  detail_.Edit();
  detail_.FieldByName("ITEM").SetAsString("beurre");
  master_.Next();
  EXPECT_EQ(detail_.State(), db::dsBrowse);
  // The detail is empty under DUPONT, so the master goes back to MARTIN before the search. Finding
  // the text at record 2 shows that the edit was stored in its own record.
  master_.First();
  ASSERT_TRUE(detail_.Locate("ITEM", db::Variant("beurre"), {}));
  EXPECT_EQ(CurrentRecNo(detail_), 2);
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  Link("CUST", "CUST");
  db::TDataSource detail_source;
  detail_source.SetDataSet(&detail_);
  try {
    // The detail already follows the master, so this assignment would close a circle of two
    // tables.
    master_.SetMasterSource(&detail_source);
    ADD_FAILURE() << "nothing raised";
  } catch (const db::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), platform::AnsiText(db::kCircularDataLink));
  }
  EXPECT_EQ(master_.MasterSource(), nullptr);
  db::TDataSource own_source;
  // The shortest circle is a table that is its own master. The refusal must also leave the
  // earlier, valid source in place.
  own_source.SetDataSet(&detail_);
  EXPECT_THROW(detail_.SetMasterSource(&own_source), db::EDatabaseError);
  EXPECT_EQ(detail_.MasterSource(), &source_);
}

}  // namespace
}  // namespace dbf
