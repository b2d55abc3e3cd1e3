// libFuzzer target: arbitrary text compiled as a record expression over two small
// tables that hold every field type the variants know (dBase VII and FoxPro), and
// evaluated on their records, with the settings of an index key and of a filter.
//
// The input is the expression text, optionally followed by a zero byte and bytes
// that overwrite the start of a record image, so that the decoding of the fields is
// fuzzed too. Refusals must be the engine's own exceptions; a crash, a sanitizer
// report, another exception or a broken promise of the parser (a key longer than
// 100 bytes, a text whose length on a new record differs from ResultLen) is a
// finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/expr/dbf_parser.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace {

// A field and its value in the record of typical values: the text of a text
// letter (padded as dBase pads it), or the stored bytes of a binary letter.
struct FieldSpec {
  const char* name;
  char letter;
  int size;
  int decimals;
  std::string typical;
};

std::string StoredBytes(const FieldSpec& field) {
  const std::string& value = field.typical;
  const std::string blanks(field.size - std::min<int>(field.size, value.size()), ' ');
  switch (field.letter) {
    case 'N':
    case 'F':
      return blanks + value;
    case 'C':
    case 'D':
    case 'L':
      return value + blanks;
    default:
      return value;
  }
}

std::string LittleEndian(uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i)
    bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string BigEndian(uint64_t value, int width) {
  const std::string bytes = LittleEndian(value, width);
  return std::string(bytes.rbegin(), bytes.rend());
}

uint64_t DoubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A table in memory with the image of a new record and a record of typical values.
class FuzzTable {
 public:
  FuzzTable(dbf::TTableVersion version, const std::vector<FieldSpec>& fields) {
    Create(version, fields);
    // Opened again so that every field's type is derived from its stored form.
    file_.SetMode(dbf::smMemoryOpen);
    file_.Open();
    new_record_.resize(file_.RecordSize());
    file_.FillNewRecord(new_record_.data());
    typical_ = " ";
    for (const FieldSpec& field : fields)
      typical_ += StoredBytes(field);
    typical_.resize(file_.RecordSize(), ' ');
  }

  dbf::TDbfFile& File() { return file_; }
  const std::string& NewRecord() const { return new_record_; }
  const std::string& Typical() const { return typical_; }

 private:
  void Create(dbf::TTableVersion version, const std::vector<FieldSpec>& fields) {
    dbf::TDbfFieldDefs defs;
    defs.SetTableVersion(version);
    for (const FieldSpec& field : fields) {
      dbf::TDbfFieldDef& def = defs.Add();
      def.SetFieldName(field.name);
      def.SetNativeFieldType(field.letter);
      def.SetSize(field.size);
      def.SetPrecision(field.decimals);
    }
    file_.AttachStream(&stream_);
    file_.SetMode(dbf::smMemoryCreate);
    file_.SetVersion(version);
    file_.SetFileLangId(0x57);
    file_.Open();
    file_.WriteNewStructure(defs, 0);
    file_.Close();
  }

  platform::MemoryStream stream_;
  dbf::TDbfFile file_;
  std::string new_record_;
  std::string typical_;
};

FuzzTable& DBase7Table() {
  static FuzzTable table(dbf::tvDBase7, {{"NAME", 'C', 12, 0, "Dupont"},
                                         {"QTY", 'N', 3, 0, "-5"},
                                         {"CNT", 'N', 8, 0, "1234"},
                                         {"BIG", 'N', 15, 0, "123456789012345"},
                                         {"AMOUNT", 'N', 8, 2, "-12.50"},
                                         {"RATE", 'F', 10, 4, "3.1416"},
                                         {"D", 'D', 8, 0, "20100315"},
                                         {"OK", 'L', 1, 0, "T"},
                                         {"ID", 'I', 4, 0, BigEndian(0x8000002A, 4)},
                                         {"AUTO", '+', 4, 0, BigEndian(0x80000007, 4)},
                                         {"STAMP", '@', 8, 0, BigEndian(DoubleBits(40252.5), 8)},
                                         {"DBL", 'O', 8, 0, BigEndian(0xBFF0000000000000, 8)},
                                         {"NOTES", 'M', 10, 0, "0000000001"}});
  return table;
}

FuzzTable& FoxProTable() {
  static FuzzTable table(
      dbf::tvFoxPro, {{"NAME", 'C', 10, 0, "P\xE2te"},
                      {"ID", 'I', 4, 0, LittleEndian(2, 4)},
                      {"RATIO", 'B', 8, 0, LittleEndian(DoubleBits(0.5), 8)},
                      {"STAMP", 'T', 8, 0, LittleEndian(2455198, 4) + LittleEndian(43200000, 4)},
                      {"PRICE", 'Y', 8, 0, LittleEndian(15000, 8)},
                      {"MEMO", 'M', 4, 0, LittleEndian(1, 4)},
                      {"D", 'D', 8, 0, "19991231"},
                      {"OK", 'L', 1, 0, "F"}});
  return table;
}

// A broken promise of the parser: stop here so that the fuzzer keeps the input.
void Check(bool promise) {
  if (!promise) __builtin_trap();
}

volatile unsigned g_sink;

// Reads every byte of a result the parser hands out, so that the sanitizers see a
// result that reaches outside its buffer.
void TouchResult(dbf::TDbfParser& parser, const char* result) {
  size_t length = parser.ResultLen();
  if (parser.ResultType() == dbf::etUnknown) return;
  if (parser.ResultType() == dbf::etString && parser.IsExpression()) length = std::strlen(result);
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i)
    sum += static_cast<unsigned char>(result[i]);
  g_sink = sum;
}

void EvaluateOn(dbf::TDbfParser& parser, const std::string& record) {
  try {
    TouchResult(parser, parser.ExtractFromBuffer(record.data()));
  } catch (const platform::Exception&) {
    // Arithmetic and decoding errors are the engine's answers.
  }
}

void Run(FuzzTable& table, std::string_view text, const std::string& fuzzed_record,
         bool filter_settings) {
  dbf::TDbfParser parser(&table.File());
  if (filter_settings) {
    parser.SetRawStringFields(false);
    parser.SetPartialMatch(true);
    parser.SetCaseInsensitive(false);
  }
  try {
    parser.ParseExpression(text);
  } catch (const platform::Exception&) {
    Check(parser.CurrentExpression().empty() && parser.FieldVarList().empty());
    return;
  }
  Check(parser.ResultLen() <= 100);
  if (parser.ResultType() == dbf::etString && parser.IsExpression()) {
    const char* key = parser.ExtractFromBuffer(table.NewRecord().data());
    Check(std::strlen(key) == static_cast<size_t>(parser.ResultLen()));
  }
  EvaluateOn(parser, table.Typical());
  EvaluateOn(parser, fuzzed_record);
  try {
    parser.SetRawStringFields(filter_settings);  // compiles the text again
  } catch (const platform::Exception&) {
    return;
  }
  EvaluateOn(parser, table.Typical());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetAnsiCodePage(1252);
  platform::SetOemCodePage(850);
  platform::SetUserDefaultLCID(0x040C);
  DBase7Table();
  FoxProTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::string_view record_bytes =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  for (FuzzTable* table : {&DBase7Table(), &FoxProTable()}) {
    std::string record = table->Typical();
    record.replace(0, std::min(record_bytes.size(), record.size()), record_bytes.data(),
                   std::min(record_bytes.size(), record.size()));
    for (const bool filter_settings : {false, true})
      Run(*table, text, record, filter_settings);
  }
  return 0;
}
