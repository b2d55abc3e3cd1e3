// The values of reading i, the same in every program that bench/run_peers.sh times,
// so that each one writes and reads the same table.
#pragma once

#include <cstdio>

struct PeerReading {
  int pas, pad, pouls;
  int year, month, day;
  char date[9];  // YYYYMMDD
  char time[9];  // HH:MM:SS
};

inline PeerReading PeerReadingNumber(int i) {
  PeerReading reading{100 + i % 60, 60 + i % 40, 50 + i % 50, 2000 + i % 25,
                      1 + i % 12,   1 + i % 28,  {},          {}};
  std::snprintf(reading.date, sizeof reading.date, "%04d%02d%02d", reading.year, reading.month,
                reading.day);
  std::snprintf(reading.time, sizeof reading.time, "%02d:%02d:%02d", i % 24, i % 60, (i / 60) % 60);
  return reading;
}
