// Kill rounds: writer processes append and edit records of one shared table with a
// production index of two tags (so pages split) and are killed with SIGKILL at a
// random moment, round after round on the same files. Each writer logs what it
// committed. After every kill the table opens, every logged record is there whole
// (an edit in flight may have reached it), each writer left at most one record it
// had not logged yet, no tag names a record the file lacks or names one twice, and
// "dbftool reindex" leaves a table "dbftool check" passes.
//
// The test command runs a few rounds; for a long run by hand:
//   TENSIMAR_KILL_ROUNDS=300 build/dev/tests/dbf_kill_rounds_test
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_files.h"
#include "platform/system.h"

namespace dbf {
namespace {

using dbf_test::OpenTable;

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr int kWriters = 3;
constexpr int kDefaultRounds = 12;
constexpr int kWriter = 0;
constexpr int kSeq = 1;
constexpr int kText = 2;

int Rounds() {
  const char* value = std::getenv("TENSIMAR_KILL_ROUNDS");
  const int rounds = value != nullptr ? std::atoi(value) : 0;
  return rounds > 0 ? rounds : kDefaultRounds;
}

void CreateTable(const std::string& path) {
  dbf_test::CreateIndexedTable(path, {{"WRITER", 'N', 2}, {"SEQ", 'N', 6}, {"TEXT", 'C', 20}},
                               {{"TEXT", "TEXT"}, {"SEQ", "SEQ"}});
}

std::string TextFor(int writer, int seq) {
  // Keys spread over the whole tag, so that splits happen everywhere.
  return std::to_string((seq * 7919 + writer * 104729) % 1000003) + "-" + std::to_string(writer);
}

void Fill(TDbfFile& table, std::string& image, int writer, int seq) {
  table.WriteFieldValue(kWriter, db::ftInteger, image.data(), &writer);
  table.WriteFieldValue(kSeq, db::ftInteger, image.data(), &seq);
  table.WriteFieldValue(kText, db::ftString, image.data(), TextFor(writer, seq).c_str());
}

// Appends and edits its own records until killed; logs each change once it is
// committed: "A rec_no seq" or "E rec_no seq". Sequence numbers only grow.
[[noreturn]] void Write(const std::string& path, const std::string& log_path, int writer,
                        int first_seq, std::vector<int> own) {
  auto table = OpenTable(path, smSharedOpen);
  const int log = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::string image(static_cast<size_t>(table->RecordSize()), ' ');
  for (int seq = first_seq;; ++seq) {
    char line[64];
    if (own.empty() || random() % 3 != 0) {
      table->FillNewRecord(image.data());
      Fill(*table, image, writer, seq);
      const int rec_no = table->StoreNewRecord(image.data());
      own.push_back(rec_no);
      std::snprintf(line, sizeof line, "A %d %d\n", rec_no, seq);
    } else {
      const int rec_no = own[random() % own.size()];
      table->EditRecord(rec_no, image.data());
      Fill(*table, image, writer, seq);
      table->PostRecord(rec_no, image.data());
      std::snprintf(line, sizeof line, "E %d %d\n", rec_no, seq);
    }
    if (write(log, line, std::strlen(line)) < 0) _exit(3);
  }
}

struct Known {
  int writer;
  int seq;  // the last one logged, or found
};

class KillRoundsTest : public ::testing::Test {
 protected:
  // Reads the writers' logs into known_ and the next sequence number of each.
  void ReadLogs() {
    for (int writer = 0; writer < kWriters; ++writer) {
      std::ifstream in(LogPath(writer));
      std::string kind;
      int rec_no = 0;
      int seq = 0;
      while (in >> kind >> rec_no >> seq) {
        known_[rec_no] = {writer, std::max(seq, known_.count(rec_no) ? known_[rec_no].seq : 0)};
        next_seq_[writer] = std::max(next_seq_[writer], seq + 1);
      }
    }
  }

  std::string LogPath(int writer) const { return dir_.File("writer" + std::to_string(writer)); }

  void Verify(int round) {
    ReadLogs();
    auto table = OpenTable(path_, smSharedOpen);
    const int count = table->RecordCount();
    std::string image(static_cast<size_t>(table->RecordSize()), '\0');
    std::map<int, int> unlogged;  // per writer
    for (int rec_no = 1; rec_no <= count; ++rec_no) {
      ASSERT_EQ(table->ReadRecord(rec_no, image.data()), table->RecordSize());
      ASSERT_EQ(image[0], ' ') << "record " << rec_no;
      int writer = -1;
      int seq = -1;
      ASSERT_TRUE(table->ReadFieldValue(kWriter, db::ftInteger, &writer, image.data()));
      ASSERT_TRUE(table->ReadFieldValue(kSeq, db::ftInteger, &seq, image.data()));
      char text[32] = {};
      table->ReadFieldValue(kText, db::ftString, text, image.data());
      EXPECT_EQ(text, TextFor(writer, seq)) << "record " << rec_no << " is not whole";
      auto found = known_.find(rec_no);
      if (found == known_.end()) {
        // Written by a writer killed before it could log it.
        EXPECT_LE(++unlogged[writer], 1) << "writer " << writer << ", record " << rec_no;
        known_[rec_no] = {writer, seq};
        next_seq_[writer] = std::max(next_seq_[writer], seq + 1);
        continue;
      }
      EXPECT_EQ(writer, found->second.writer) << "record " << rec_no;
      EXPECT_GE(seq, found->second.seq) << "record " << rec_no << " lost an edit";
      found->second.seq = seq;
      next_seq_[writer] = std::max(next_seq_[writer], seq + 1);
    }
    for (const auto& [rec_no, entry] : known_)
      EXPECT_LE(rec_no, count) << "logged record " << rec_no << " is gone";
    TIndexFile& index = *dbf::IndexesOf(*table).MdxFile();
    try {
      for (const char* tag : {"TEXT", "SEQ"}) {
        index.SelectTagByName(tag);
        std::set<int> entries;
        index.GoBeforeFirst();
        while (index.GoNext()) {
          const int rec_no = index.CurrentRecNo();
          EXPECT_TRUE(rec_no >= 1 && rec_no <= count) << tag << ": entry for " << rec_no;
          EXPECT_TRUE(entries.insert(rec_no).second) << tag << ": record " << rec_no << " twice";
        }
      }
    } catch (const EDbfError& refused) {
      // An interrupted append beside an interrupted edit (whose record lacks its
      // keys) leaves tags the open cannot make whole: their order is refused, not
      // read as whole, and the reindex below rebuilds them.
      EXPECT_NE(std::string(refused.what()).find("lacks keys"), std::string::npos)
          << refused.what();
    }
    table.reset();
    const std::string tool = TENSIMAR_DBFTOOL;
    if (!std::filesystem::exists(tool)) return;
    EXPECT_EQ(std::system((tool + " reindex " + path_ + " >/dev/null 2>&1").c_str()), 0)
        << "round " << round;
    EXPECT_EQ(std::system((tool + " check " + path_ + " >/dev/null 2>&1").c_str()), 0)
        << "round " << round;
  }

  dbf_test::TempDir dir_;
  std::string path_ = dir_.File("kill.dbf");
  std::map<int, Known> known_;
  std::map<int, int> next_seq_;
};

TEST_F(KillRoundsTest, TablesKilledMidChangeOpenWhole) {
  CreateTable(path_);
  std::mt19937 random(12345);
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
      std::vector<int> own;
      for (const auto& [rec_no, entry] : known_)
        if (entry.writer == writer) own.push_back(rec_no);
      const int first_seq = next_seq_[writer];
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        try {
          Write(path_, LogPath(writer), writer, first_seq, own);
        } catch (...) {
          _exit(4);
        }
      }
      writers.push_back(pid);
    }
    // A random moment: the kill is the event, not a measured time.
    platform::Sleep(static_cast<int>(5 + random() % 60));
    for (const pid_t pid : writers)
      kill(pid, SIGKILL);
    for (const pid_t pid : writers)
      waitpid(pid, nullptr, 0);
    Verify(round);
    if (HasFatalFailure()) return;
  }
  if (!std::filesystem::exists(TENSIMAR_DBFTOOL))
    tensimar_test::NoteMissingOracle("dbftool is not built: the index was not checked");
  std::printf("%d kill rounds, %zu records\n", rounds, known_.size());
}

}  // namespace
}  // namespace dbf
