// The readings table written by shapelib's C library, the fastest dBase writer among
// the peers: the same fields and readings as the engine's benchmarks write.
#pragma once

#include <shapefil.h>

#include "bench/peers/readings.h"

// A new table at path holding readings 0 to count - 1; false when it cannot be made.
inline bool WriteShapelibReadings(const char* path, int count) {
  DBFHandle table = DBFCreate(path);
  if (table == nullptr) return false;
  DBFAddField(table, "PAS", FTInteger, 3, 0);
  DBFAddField(table, "PAD", FTInteger, 3, 0);
  DBFAddField(table, "POULS", FTInteger, 3, 0);
  DBFAddNativeFieldType(table, "DATE", 'D', 8, 0);
  DBFAddField(table, "HEURE", FTString, 8, 0);
  for (int i = 0; i < count; ++i) {
    const PeerReading reading = PeerReadingNumber(i);
    DBFWriteIntegerAttribute(table, i, 0, reading.pas);
    DBFWriteIntegerAttribute(table, i, 1, reading.pad);
    DBFWriteIntegerAttribute(table, i, 2, reading.pouls);
    DBFWriteStringAttribute(table, i, 3, reading.date);
    DBFWriteStringAttribute(table, i, 4, reading.time);
  }
  DBFClose(table);
  return true;
}
