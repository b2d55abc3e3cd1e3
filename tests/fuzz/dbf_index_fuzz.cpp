// libFuzzer target: arbitrary bytes opened as an MDX and as an NDX file (from a
// memory stream) of a small table whose fields the stored expressions can name,
// then every tag walked forwards and backwards and each record looked up. Refusals
// must be the engine's own exceptions (a damaged file, or the index pages'
// assertion failures, which are platform exceptions too).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/storage/dbf_dbffile.h"
#include "fuzz_support.h"
#include "platform/exception.h"

namespace {

constexpr int kMostSteps = 5000;
constexpr int kRecords = 12;

// NAME C(10), PAS N(5), DATE D, in memory, with a few records.
dbf::TDbfFile& Table() {
  static dbf::TDbfFile* table = [] {
    auto* file = new dbf::TDbfFile;
    file->SetMode(dbf::smMemoryCreate);
    file->SetVersion(dbf::tvDBase4);
    file->Open();
    dbf::TDbfFieldDefs defs;
    defs.SetTableVersion(dbf::tvDBase4);
    const std::vector<std::pair<std::string, std::pair<char, int>>> fields = {
        {"NAME", {'C', 10}}, {"PAS", {'N', 5}}, {"DATE", {'D', 8}}};
    for (const auto& [name, type] : fields) {
      dbf::TDbfFieldDef& def = defs.Add();
      def.SetFieldName(name);
      def.SetSize(type.second);
      def.SetStoredNativeFieldType(type.first);
    }
    file->WriteNewStructure(defs, 0);
    std::string image(static_cast<size_t>(file->RecordSize()), ' ');
    for (int i = 0; i < kRecords; ++i) {
      file->FillNewRecord(image.data());
      const std::string name = "N" + std::to_string(i * 37 % 11);
      file->WriteFieldValue(0, db::ftString, image.data(), name.c_str());
      const int pas = i * 13 % 7;
      file->WriteFieldValue(1, db::ftInteger, image.data(), &pas);
      file->StoreNewRecord(image.data());
    }
    return file;
  }();
  return *table;
}

void Walk(dbf::TIndexFile& index) {
  index.GoBeforeFirst();
  for (int step = 0; step < kMostSteps && index.GoNext(); ++step) {
  }
  index.GoAfterLast();
  for (int step = 0; step < kMostSteps && index.GoPrior(); ++step) {
  }
  for (int rec_no = 0; rec_no <= kRecords + 1; ++rec_no)
    index.GotoRecord(rec_no);
  index.LogicalCount();
}

void OpenAndWalk(const char* name, const uint8_t* data, size_t size) {
  platform::MemoryStream stream;
  fuzz::FillStream(stream, data, size);
  dbf::TIndexFile index(Table());
  index.SetFileName(name);
  index.AttachStream(&stream);
  index.SetMode(dbf::smMemoryOpen);
  index.SetTableCodePage(Table().UseCodePage());
  try {
    index.LoadIndexFile();
    const int tags = index.IsMdx() ? index.TagCount() : 1;
    for (int tag = 0; tag < tags; ++tag) {
      try {
        index.SelectTag(tag);
        Walk(index);
      } catch (const platform::Exception&) {
        // A damaged tag is refused on its own; the others are walked still.
      }
    }
  } catch (const platform::Exception&) {
    // Not an index file the engine takes.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PinPlatform();
  OpenAndWalk("fuzz.mdx", data, size);
  OpenAndWalk("fuzz.ndx", data, size);
  return 0;
}
