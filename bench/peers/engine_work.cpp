// The engine's side of bench/run_peers.sh: one workload per run of the program, so
// that the script times whole processes as it times the other tools.
//   engine_work append TABLE COUNT exclusive|shared [TAG_EXPRESSION]
//     creates TABLE with the readings fields (and a production index tag DATE on
//     the expression) and appends COUNT readings in the given mode.
//   engine_work scan TABLE
//     reads every record of TABLE opened read-only and prints the sum of PAS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bench/peers/engine_readings.h"
#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_cursor.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/sysutils.h"

namespace {

long SumOfPas(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::smReadOnly);
  dbf::IndexesOf(table);
  table.Open();
  std::vector<char> record(table.RecordSize());
  dbf::TRecordReader records(table);
  const int count = table.RecordCount();
  long sum = 0;
  for (int n = 1; n <= count; ++n) {
    if (records.Read(n, record.data()) != table.RecordSize()) break;
    int16_t pas = 0;
    if (table.ReadFieldValue(0, db::ftSmallint, &pas, record.data())) sum += pas;
  }
  table.Close();
  return sum;
}

int Usage() {
  std::fputs(
      "usage: engine_work append TABLE COUNT exclusive|shared [TAG_EXPRESSION]\n"
      "       engine_work scan TABLE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 5 && std::strcmp(argv[1], "append") == 0) {
      const bool shared = std::strcmp(argv[4], "shared") == 0;
      if (!shared && std::strcmp(argv[4], "exclusive") != 0) return Usage();
      CreateReadingsTable(argv[2], argc > 5 ? argv[5] : nullptr);
      AppendReadings(argv[2], std::atoi(argv[3]),
                     shared ? dbf::smSharedOpen : dbf::smExclusiveOpen);
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0) {
      std::printf("%ld\n", SumOfPas(argv[2]));
      return 0;
    }
    return Usage();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "engine_work: %s\n", error.what());
    return 1;
  }
}
