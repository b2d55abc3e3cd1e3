// Index files shared between processes: forked writers append to one table with a
// production MDX file of two tags, and every tag ends with one entry per record,
// in order, with the key its record gives.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"

namespace dbf {
namespace {

using dbf_test::OpenTable;

using dbf_test::Channel;
using dbf_test::ChildProcess;
using dbf_test::TempDir;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr int kWriters = 4;
constexpr int kRecordsEach = 500;

// The readings' fields, with a character tag on date and time and a numeric tag.
void CreateTable(const std::string& path) {
  dbf_test::CreateIndexedTable(path, {{"PAS", 'N', 3}, {"DATE", 'D', 8}, {"HEURE", 'C', 8}},
                               {{"WHEN", "DTOS(DATE)+HEURE"}, {"PAS", "PAS"}});
}

// Appends the writer's records through its own open of the table; 0 when all went in.
int AppendRecords(const std::string& path, int writer, Channel& channel) {
  try {
    auto table = OpenTable(path, smSharedOpen);
    if (dbf::IndexesOf(*table).MdxFile() == nullptr ||
        dbf::IndexesOf(*table).MdxFile()->TagCount() != 2)
      return 2;
    channel.Send('r');
    if (channel.Receive() != 'g') return 3;
    std::string image(static_cast<size_t>(table->RecordSize()), ' ');
    for (int i = 0; i < kRecordsEach; ++i) {
      table->FillNewRecord(image.data());
      const int value = (i * 37 + writer * 11) % 250;
      char fields[32];
      std::snprintf(fields, sizeof fields, "%3d2024%02d%02d%02d:%02d:%02d", value, 1 + i % 12,
                    1 + i % 28, writer, i / 60 % 60, i % 60);
      image.replace(1, 19, fields);
      table->StoreNewRecord(image.data());
    }
    table->Close();
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// Walks tag WHEN from first to last again and again until the parent says 's',
// while the writers split its pages. 0 when every walk saw a whole tree in key
// order whose entries name written records with their keys; 1 on a wrong entry, 4
// on an error (such as a page that seemed to lie outside the file).
int WalkWhileOthersWrite(const std::string& path, Channel& channel) {
  try {
    auto table = OpenTable(path, smReadOnly);
    TIndexFile& index = *dbf::IndexesOf(*table).MdxFile();
    index.SelectTagByName("WHEN");
    channel.Send('r');
    if (channel.Receive() != 'g') return 3;
    std::vector<char> record(static_cast<size_t>(table->RecordSize()));
    bool sound = true;
    do {
      std::string previous;
      index.GoBeforeFirst();
      while (index.GoNext()) {
        const int rec_no = index.CurrentRecNo();
        const std::string key(reinterpret_cast<const char*>(index.LeafPage()->CurrentEntryKey()),
                              static_cast<size_t>(index.KeyLength()));
        sound = sound && table->RecordExists(rec_no) &&
                table->ReadRecord(rec_no, record.data()) == table->RecordSize() &&
                record[0] == ' ' &&
                index.CompareTwoKeys(index.BuildKey(record.data()),
                                     reinterpret_cast<const uint8_t*>(key.data())) == 0 &&
                (previous.empty() ||
                 index.CompareTwoKeys(reinterpret_cast<const uint8_t*>(previous.data()),
                                      reinterpret_cast<const uint8_t*>(key.data())) <= 0);
        previous = key;
      }
    } while (channel.ReceiveWithin(0) != 's');
    return sound ? 0 : 1;
  } catch (const std::exception&) {
    return 4;
  }
}

TEST(SharedIndexTest, ConcurrentWritersKeepEveryTagRight) {
  TempDir dir;
  const std::string path = dir.File("readings.dbf");
  CreateTable(path);
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int writer = 0; writer < kWriters; ++writer)
    writers.push_back(std::make_unique<ChildProcess>(
        [&path, writer](Channel& channel) { return AppendRecords(path, writer, channel); }));
  ChildProcess walker([&path](Channel& channel) { return WalkWhileOthersWrite(path, channel); });
  // All writers start together, once each holds the table open.
  for (auto& writer : writers)
    ASSERT_EQ(writer->Pipes().Receive(), 'r');
  ASSERT_EQ(walker.Pipes().Receive(), 'r');
  walker.Pipes().Send('g');
  for (auto& writer : writers)
    writer->Pipes().Send('g');
  for (auto& writer : writers)
    EXPECT_EQ(writer->Wait(), 0);
  walker.Pipes().Send('s');
  EXPECT_EQ(walker.Wait(), 0) << "the walker saw a tree half made";

  auto table = OpenTable(path, smExclusiveOpen);
  ASSERT_EQ(table->RecordCount(), kWriters * kRecordsEach);
  TIndexFile& index = *dbf::IndexesOf(*table).MdxFile();
  std::vector<char> record(static_cast<size_t>(table->RecordSize()));
  for (const char* tag : {"WHEN", "PAS"}) {
    SCOPED_TRACE(tag);
    index.SelectTagByName(tag);
    std::map<int, int> seen;
    std::string previous;
    int entries = 0;
    index.GoBeforeFirst();
    while (index.GoNext()) {
      ++entries;
      const int rec_no = index.CurrentRecNo();
      ++seen[rec_no];
      const std::string key(reinterpret_cast<const char*>(index.LeafPage()->CurrentEntryKey()),
                            static_cast<size_t>(index.KeyLength()));
      if (!previous.empty()) {
        EXPECT_LE(index.CompareTwoKeys(reinterpret_cast<const uint8_t*>(previous.data()),
                                       reinterpret_cast<const uint8_t*>(key.data())),
                  0);
      }
      previous = key;
      table->ReadRecord(rec_no, record.data());
      EXPECT_EQ(index.CompareTwoKeys(index.BuildKey(record.data()),
                                     reinterpret_cast<const uint8_t*>(key.data())),
                0)
          << "record " << rec_no;
    }
    EXPECT_EQ(entries, kWriters * kRecordsEach);
    EXPECT_EQ(static_cast<int>(seen.size()), kWriters * kRecordsEach);
    // Every record is found again from the root, through the inner pages' keys.
    int found = 0;
    for (int rec_no = 1; rec_no <= kWriters * kRecordsEach; ++rec_no) {
      index.GotoRecord(rec_no);
      found += index.CurrentRecNo() == rec_no;
    }
    EXPECT_EQ(found, kWriters * kRecordsEach);
  }
}

}  // namespace
}  // namespace dbf
