// shapelib's side of bench/run_peers.sh, hand-written C over its DBF API: one
// workload per run of the program, as engine_work does for the engine.
//   shapelib_work append TABLE COUNT   creates TABLE and appends COUNT readings
//   shapelib_work scan TABLE           prints the sum of PAS over every record
//   shapelib_work filter TABLE         writes the records with PAS > 140 and
//                                      POULS < 100 as CSV lines
#include <shapefil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/peers/shapelib_readings.h"

namespace {

DBFHandle OpenForReading(const char* path) {
  return DBFOpen(path, "rb");
}

int Scan(const char* path) {
  DBFHandle table = OpenForReading(path);
  if (table == nullptr) return 1;
  long sum = 0;
  const int count = DBFGetRecordCount(table);
  for (int i = 0; i < count; ++i)
    sum += DBFReadIntegerAttribute(table, i, 0);
  DBFClose(table);
  std::printf("%ld\n", sum);
  return 0;
}

int Filter(const char* path) {
  DBFHandle table = OpenForReading(path);
  if (table == nullptr) return 1;
  const int count = DBFGetRecordCount(table);
  for (int i = 0; i < count; ++i) {
    if (DBFIsRecordDeleted(table, i)) continue;
    const int pas = DBFReadIntegerAttribute(table, i, 0);
    const int pouls = DBFReadIntegerAttribute(table, i, 2);
    if (!(pas > 140 && pouls < 100)) continue;
    std::printf("%d,%d,%d,%s,%s\r\n", pas, DBFReadIntegerAttribute(table, i, 1), pouls,
                DBFReadStringAttribute(table, i, 3), DBFReadStringAttribute(table, i, 4));
  }
  DBFClose(table);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "append") == 0)
    return WriteShapelibReadings(argv[2], std::atoi(argv[3])) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "scan") == 0) return Scan(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "filter") == 0) return Filter(argv[2]);
  std::fputs("usage: shapelib_work append TABLE COUNT | scan TABLE | filter TABLE\n", stderr);
  return 2;
}
