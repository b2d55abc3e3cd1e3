// libFuzzer target: arbitrary bytes opened as a table file (from a memory stream),
// then every field of every record read in its dataset type. Refusals must be the
// engine's own exceptions; a crash, a sanitizer report or another exception is a
// finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbf/index/dbf_indexes.h"
#include "dbf/storage/dbf_dbffile.h"
#include "fuzz_support.h"
#include "platform/exception.h"

namespace {

// Room for the longest value a field can give (a 16-bit length and its terminator).
constexpr size_t kValueRoom = 65536 + 16;
constexpr int kMostRecords = 2000;

void ReadEveryField(dbf::TDbfFile& table) {
  static std::vector<char> value(kValueRoom);
  std::vector<char> record(static_cast<size_t>(std::max(table.RecordSize(), 1)));
  const int count = std::min(table.RecordCount(), kMostRecords);
  for (int rec_no = 1; rec_no <= count; ++rec_no) {
    if (table.ReadRecord(rec_no, record.data()) != table.RecordSize()) break;
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const dbf::TDbfFieldDef& field = table.FieldDefs().Items(i);
      try {
        table.ReadFieldValue(field, field.FieldType(), value.data(), record.data());
      } catch (const platform::Exception&) {
        // A value the field cannot give is refused on its own; the others go on.
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PinPlatform();
  platform::MemoryStream stream;
  fuzz::FillStream(stream, data, size);
  dbf::TDbfFile table;
  table.AttachStream(&stream);
  table.SetMode(dbf::smMemoryOpen);
  try {
    dbf::IndexesOf(table);
    table.Open();
    if (!table.ForceClose()) ReadEveryField(table);
  } catch (const platform::Exception&) {
    // Not a table the engine takes: refused with its message.
  }
  return 0;
}
