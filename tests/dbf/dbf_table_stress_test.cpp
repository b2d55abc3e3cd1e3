// Mixed stress through the component: eight processes insert, edit, delete and
// search readings of one shared readings table with its tag DATE at once, and walk
// the table in the tag's order now and then. Each process logs what it committed
// and changes only its own readings (HEURE names them: "W<process>-<seq>"). After
// all have ended, the table holds exactly what the replay of the logs gives, and
// "dbftool check" passes. Bounded by the number of operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dbf/storage/dbf_dbffile.h"
#include "dbf/support/dbf_test_support.h"
#include "dbf/support/table_readings.h"

namespace {

const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

constexpr int kProcesses = 8;
constexpr int kOperations = 150;

std::string Heure(int process, int seq) {
  char text[16];
  std::snprintf(text, sizeof text, "W%d-%04d", process, seq);
  return text;
}

struct Own {
  int rec_no;
  int pas;
};

// One process's work; its log lines are "I seq pas", "E seq pas" and "D seq". 0
// when every operation and search gave what it should.
int Work(const std::string& folder, int process, dbf_test::Channel& channel) {
  FILE* log = std::fopen((folder + "/log" + std::to_string(process)).c_str(), "w");
  if (log == nullptr) return 2;
  int status = 0;
  try {
    table_test::ReadingsTable table(folder);
    table.Open();
    if (channel.Receive() != 'g') return 3;
    std::mt19937 random(static_cast<unsigned>(process * 7919 + 1));
    std::map<int, Own> own;  // by seq
    for (int seq = 0; seq < kOperations; ++seq) {
      const unsigned choice = random() % 10;
      if (own.empty() || choice < 5) {
        table.Append();
        table.FieldByName("PAS").SetAsInteger(100 + seq);
        table.FieldByName("PAD").SetAsInteger(60 + process);
        table.FieldByName("POULS").SetAsInteger(seq % 100);
        char date[16];
        std::snprintf(date, sizeof date, "%02d/%02d/2099", 1 + (seq * 7 + process) % 28,
                      1 + seq % 12);
        table.FieldByName("DATE").SetAsString(date);
        table.FieldByName("HEURE").SetAsString(Heure(process, seq));
        table.Post();
        own[seq] = {table.RecNo(), 100 + seq};
        std::fprintf(log, "I %d %d\n", seq, 100 + seq);
      } else {
        auto it = own.begin();
        std::advance(it, static_cast<long>(random() % own.size()));
        const int target = it->first;
        if (choice < 9) {
          // A search by scan finds the reading with the value this process gave it.
          table.Refresh();
          if (!table.Locate("HEURE", db::Variant(Heure(process, target)), {}) ||
              table.FieldByName("PAS").AsInteger() != it->second.pas)
            status = 1;
        }
        if (choice < 7) {
          table.Edit();
          table.FieldByName("PAS").SetAsInteger(200 + seq % 50);
          table.Post();
          it->second.pas = 200 + seq % 50;
          std::fprintf(log, "E %d %d\n", target, 200 + seq % 50);
        } else if (choice < 8) {
          table.Delete();
          own.erase(it);
          std::fprintf(log, "D %d\n", target);
        }
      }
      std::fflush(log);
      if (seq % 15 == 0) {
        // Walks the tag while the others change it.
        table.SetIndexName("DATE");
        for (table.First(); !table.Eof(); table.Next()) {
        }
        table.SetIndexName("");
      }
    }
    table.Close();
  } catch (const std::exception&) {
    status = 4;
  }
  std::fclose(log);
  return status;
}

TEST(TableStress, EightProcessesChangingReadingsLeaveTheReplayOfTheirLogs) {
  dbf_test::TempDir dir;
  table_test::CreateReadingsTable(dir.Path(), {});
  std::vector<std::unique_ptr<dbf_test::ChildProcess>> processes;
  for (int process = 0; process < kProcesses; ++process) {
    processes.push_back(
        std::make_unique<dbf_test::ChildProcess>([&dir, process](dbf_test::Channel& channel) {
          return Work(dir.Path(), process, channel);
        }));
  }
  for (auto& process : processes)
    process->Pipes().Send('g');
  for (auto& process : processes)
    EXPECT_EQ(process->Wait(), 0);

  // The replay: HEURE -> PAS of every reading not deleted.
  std::map<std::string, int> expected;
  for (int process = 0; process < kProcesses; ++process) {
    FILE* log = std::fopen((dir.Path() + "/log" + std::to_string(process)).c_str(), "r");
    ASSERT_NE(log, nullptr);
    char kind = 0;
    int seq = 0;
    while (std::fscanf(log, " %c %d", &kind, &seq) == 2) {
      int pas = 0;
      if (kind != 'D' && std::fscanf(log, "%d", &pas) != 1) break;
      if (kind == 'D')
        expected.erase(Heure(process, seq));
      else
        expected[Heure(process, seq)] = pas;
    }
    std::fclose(log);
  }
  std::map<std::string, int> stored;
  table_test::ReadingsTable table(dir.Path());
  table.Open();
  for (table.First(); !table.Eof(); table.Next())
    stored[table.FieldByName("HEURE").AsString()] = table.FieldByName("PAS").AsInteger();
  table.Close();
  EXPECT_GT(expected.size(), static_cast<size_t>(kProcesses * kOperations / 4));
  EXPECT_EQ(stored, expected);
  const std::string path = table_test::ReadingsPath(dir.Path());
  if (table_test::DbftoolAvailable())
    EXPECT_TRUE(table_test::DbftoolCheckPasses(path));
  else
    tensimar_test::NoteMissingOracle("dbftool is not built: the tag was not checked");
}

}  // namespace
