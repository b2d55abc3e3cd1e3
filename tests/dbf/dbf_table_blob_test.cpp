// Tests of the memo fields of TDbfTable through its blob streams: round trips in the
// three memo forms with accented French text in code pages 850 and 1252 (read back
// by the component and by python3-dbf), the stream cache (loads, reset, commit,
// modes, references), and memo files written by independent tools read through the
// streams.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/french_platform.h"
#include "common/required_oracles.h"
#include "dataset/db_messages.h"
#include "dbf/dbf.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/codepage.h"

namespace dbf {
namespace {

using platform::AnsiText;

// The initializer runs before main, so the environment is registered before the tests start.
// googletest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const kPinnedPlatform =
    ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

// The standard output of a command, empty when it fails.
std::string CommandOutput(const std::string& command) {
  // popen hands the text to a shell, which is why callers can use redirections and &&, and must
  // quote their paths.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  std::string output;
  char chunk[4096];
  size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    output.append(chunk, count);
  // Output gathered before a failure is dropped, so a tool that stops halfway is not mistaken for
  // one that read fewer records. A command that succeeds without printing also gives an empty
  // string.
  return pclose(pipe) == 0 ? output : std::string();
}

// The memo fields as an independent tool reads them: one line per record, each
// value's bytes (in the table's code page) in hex, separated by a space. python3-dbf
// reads dBase III and FoxPro tables with a code page; Perl's XBase reads the others
// (dBase IV, and tables without a language byte, which python3-dbf takes for ASCII).
std::vector<std::string> PeerMemoLines(const std::string& path) {
  const std::string script = std::string(TENSIMAR_TEST_DATA_DIR) + "/memo/dump_memos";
  std::string output =
      CommandOutput("/usr/bin/python3 '" + script + ".py' '" + path + "' 2>/dev/null");
  // Empty output is the signal that the first tool could not read the table, and only then is the
  // second one tried. The path stands between single quotes, so it must not contain one itself.
  if (output.empty()) output = CommandOutput("perl '" + script + ".pl' '" + path + "' 2>/dev/null");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The word yes is printed only when both modules load, since && stops at the first failure. One
// missing tool therefore counts as both missing.
bool PeerToolsAvailable() {
  return !CommandOutput(
              "/usr/bin/python3 -c 'import dbf' 2>/dev/null && perl -MXBase -e 1 "
              "2>/dev/null && echo yes")
              .empty();
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : bytes) {
    // The cast matters where char is signed: byte 0xE9 would otherwise be negative and index
    // before the array. As unsigned it gives 14 and 9, hence "e9".
    hex.push_back(kDigits[static_cast<unsigned char>(byte) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(byte) & 15]);
  }
  return hex;
}

// Makes a table ID N(3,0), NOTE M in the given form and language. A dBase III table
// stores no language: its byte is set afterwards, as python3-dbf does, so that the
// table opens in that code page with its dBase III memo file.
void MakeMemoTable(const std::string& path, TTableVersion version, int language) {
  TDbfFile file;
  file.SetFileName(path);
  file.SetMode(smExclusiveCreate);
  file.SetVersion(version);
  file.SetFileLangId(language);
  dbf::IndexesOf(file);
  file.Open();
  TDbfFieldDefs defs;
  defs.SetTableVersion(version);
  TDbfFieldDef& id = defs.Add();
  id.SetFieldName("ID");
  id.SetNativeFieldType('N');
  id.SetSize(3);
  TDbfFieldDef& note = defs.Add();
  note.SetFieldName("NOTE");
  note.SetNativeFieldType('M');
  note.SetSize(10);
  file.WriteNewStructure(defs, 512);
  // The file is closed before its bytes are read back below, so the patch works on a finished file
  // and no open handle can write over it.
  file.Close();
  if (version == tvDBase3) {
    std::string bytes = dbf_test::ReadFileBytes(path);
    bytes[29] = static_cast<char>(language);
    dbf_test::WriteFileBytes(path, bytes);
  }
}

// Options that must be in place at opening, such as read-only or showing deleted records, are set
// by the caller beforehand, because this function ends with Open.
void OpenTable(TDbfTable& table, const std::string& folder, const std::string& name) {
  table.SetFilePath(folder);
  table.SetTableName(name);
  table.Open();
}

// 600 characters with accents on both sides of the 512-byte pieces.
std::string LongFrenchText() {
  // One pass adds 53 characters, which take 58 bytes in UTF-8. Twelve passes give 696 bytes, so a
  // thirteenth is needed and the text ends at 754 bytes, or 689 in a one-byte code page. Either
  // way it does not fit in a single 512-byte piece.
  std::string text;
  while (text.size() < 700)
    text += "Tension élevée à 14 h, pouls régulier ; ça va mieux. ";
  return text;
}

// The five values cover a letter that code page 850 lacks (œ), an empty value, a short text, a
// text longer than a memo block and one with line breaks. The list is built once and shared by
// reference, so callers must not depend on changing it.
const std::vector<std::string>& FrenchTexts() {
  static const std::vector<std::string> texts = {"Été : café crème, garçon, cœur", "", "Court é",
                                                 LongFrenchText(),
                                                 "Ligne un\r\nLigne deux à l'hôpital"};
  return texts;
}

// The texts without what code page 850 cannot hold.
std::string Representable(const std::string& utf8, int code_page) {
  // The text goes to the code page and back, so a character that the page lacks comes out as its
  // substitute. For 1252 these French texts return unchanged; for 850 the œ of "cœur" does not.
  return platform::CodePageToUtf8(code_page, platform::Utf8ToCodePage(code_page, utf8));
}

// One row of the round trip. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores, and the memo file's extension must agree with the version.
struct MemoForm {
  const char* name;
  TTableVersion version;
  int language;  // 0x02: code page 850, 0x03: 1252
  int code_page;
  const char* memo_file;
  // The first value's block begins with the dBase IV block header FF FF 08 00.
  bool block_headers;
};

class MemoRoundTrip : public ::testing::TestWithParam<MemoForm> {
 protected:
  dbf_test::TempDir dir_;
};

// The values are written by one table object and read by another, so the comparison goes through
// the files and not through the first table's stream cache. The memo file's layout and the
// independent tools' reading are checked afterwards.
TEST_P(MemoRoundTrip, TextInTheTablesCodePageComesBackExactly) {
  const MemoForm& form = GetParam();
  MakeMemoTable(dir_.File("memo.dbf"), form.version, form.language);
  {
    // This table lives in its own block, so it is destroyed before the second one opens the same
    // files.
    TDbfTable table;
    OpenTable(table, dir_.Path(), "memo.dbf");
    int id = 1;
    for (const std::string& text : FrenchTexts()) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(id++);
      // The text is first reduced to what the code page can hold. The expected list below is built
      // with the same expression, so a substituted character does not count as a difference.
      table.FieldByName("NOTE").SetAsString(AnsiText(Representable(text, form.code_page)));
      table.Post();
    }
  }
  TDbfTable table;
  OpenTable(table, dir_.Path(), "memo.dbf");
  std::vector<std::string> read;
  for (table.First(); !table.Eof(); table.Next())
    read.push_back(table.FieldByName("NOTE").AsString());
  std::vector<std::string> expected;
  for (const std::string& text : FrenchTexts())
    expected.push_back(AnsiText(Representable(text, form.code_page)));
  EXPECT_EQ(read, expected);
  const std::string memo = dbf_test::ReadFileBytes(dir_.File(form.memo_file));
  // This must stop the test when it fails: substr throws when its start lies beyond the end, and
  // the four bytes compared next occupy offsets 512 to 515.
  ASSERT_GT(memo.size(), 516u);
  // The length 4 is given explicitly because the last byte is zero; without it the string would
  // end after three bytes. Comparing the result with the flag also checks that the other forms do
  // not have this header.
  EXPECT_EQ(memo.substr(512, 4) == std::string("\xFF\xFF\x08\x00", 4), form.block_headers);

  // The skip comes after the component's own checks, so those still run on a machine without the
  // tools.
  if (!PeerToolsAvailable()) SKIP_UNLESS_REQUIRED() << "python3-dbf or Perl's XBase not installed";
  std::vector<std::string> stored;
  // The tools show raw bytes, so the expectation is the text converted once to the code page, with
  // no way back. An empty text becomes an empty line.
  for (const std::string& text : FrenchTexts())
    stored.push_back(Hex(platform::Utf8ToCodePage(form.code_page, text)));
  EXPECT_EQ(PeerMemoLines(dir_.File("memo.dbf")), stored);
}

// Each of the three memo forms is paired with both code pages. Only the dBase IV rows expect block
// headers, and only the FoxPro rows use the .fpt extension.
INSTANTIATE_TEST_SUITE_P(
    FormsAndCodePages, MemoRoundTrip,
    ::testing::Values(MemoForm{"dBase3_cp850", tvDBase3, 0x02, 850, "memo.dbt", false},
                      MemoForm{"dBase3_cp1252", tvDBase3, 0x03, 1252, "memo.dbt", false},
                      MemoForm{"dBase4_cp850", tvDBase4, 0x02, 850, "memo.dbt", true},
                      MemoForm{"dBase4_cp1252", tvDBase4, 0x03, 1252, "memo.dbt", true},
                      MemoForm{"FoxPro_cp850", tvFoxPro, 0x02, 850, "memo.fpt", false},
                      MemoForm{"FoxPro_cp1252", tvFoxPro, 0x03, 1252, "memo.fpt", false}),
    [](const ::testing::TestParamInfo<MemoForm>& info) { return std::string(info.param.name); });

// A dBase IV table in code page 850 with three records: a memo, none, a long memo.
class BlobStreamTest : public ::testing::Test {
 protected:
  // The empty string in the middle leaves record 2 without a memo. The final First puts the table
  // on record 1 in browse state, which the tests below take as their starting point.
  void SetUp() override {
    MakeMemoTable(dir_.File("memo.dbf"), tvDBase4, 0x02);
    OpenTable(table_, dir_.Path(), "memo.dbf");
    for (const std::string& text : {AnsiText("Première note"), std::string(), LongFrenchText()}) {
      table_.Append();
      table_.FieldByName("NOTE").SetAsString(text);
      table_.Post();
    }
    table_.First();
  }

  db::TField& Note() { return table_.FieldByName("NOTE"); }
  std::string NoteText() { return Note().AsString(); }
  // A second table object reads the value, so the answer comes from the files and not from what
  // table_ holds in its cache. It shows posted data only.
  std::string StoredText(int rec_no) {
    TDbfTable reader;
    reader.SetReadOnly(true);
    OpenTable(reader, dir_.Path(), "memo.dbf");
    reader.SetRecNo(rec_no);
    return reader.FieldByName("NOTE").AsString();
  }
  // Writes the first record's memo over its own block through another open of the
  // table; returns whether the block number stayed.
  bool RewriteFirstMemoElsewhere(const std::string& text) {
    TDbfTable writer;
    OpenTable(writer, dir_.Path(), "memo.dbf");
    db::TField& note = writer.FieldByName("NOTE");
    writer.Edit();
    {
      // The inner block destroys the handle before Post, so the writing is finished when the
      // record is stored.
      std::unique_ptr<platform::Stream> stream = writer.CreateBlobStream(note, db::bmReadWrite);
      // Emptying the stream first keeps the tail of a longer old memo from surviving behind a
      // shorter new text.
      stream->SetSize(0);
      stream->Write(text.data(), static_cast<int64_t>(text.size()));
    }
    // The number is taken before Post, which is the step that may give the memo another block.
    const int old_block = writer.CachedBlobStream(note)->MemoBlock();
    writer.Post();
    return writer.CachedBlobStream(note)->MemoBlock() == old_block;
  }

  dbf_test::TempDir dir_;
  TDbfTable table_;
};

TEST_F(BlobStreamTest, ReadingTwiceLoadsOnceAndEditOrCancelLoadsAgain) {
  EXPECT_EQ(NoteText(), AnsiText("Première note"));
  // The callers insist on an unchanged block number. Were the memo to move, table_ would still
  // hold the old number, and a reload could not be told from a cached read.
  ASSERT_TRUE(RewriteFirstMemoElsewhere("Changed"));
  EXPECT_EQ(NoteText(), AnsiText("Première note")) << "the cached content is read again";
  // Edit drops the cached content, so the other writer's text appears now although the record has
  // not moved. Cancel does the same for the second rewrite below.
  table_.Edit();
  EXPECT_EQ(NoteText(), "Changed");
  table_.Cancel();
  ASSERT_TRUE(RewriteFirstMemoElsewhere("Again"));
  EXPECT_EQ(NoteText(), "Again");
}

// The first half cancels an edit of an existing memo and looks at both the cache and the file. The
// second half posts to record 2, which had no memo, so a block has to be allotted for it.
TEST_F(BlobStreamTest, WritingAndPostingStoresTextAndBlockCancellingDropsIt) {
  table_.Edit();
  Note().SetAsString("Nouvelle valeur");
  table_.Cancel();
  EXPECT_EQ(NoteText(), AnsiText("Première note"));
  EXPECT_EQ(StoredText(1), AnsiText("Première note"));

  table_.SetRecNo(2);
  table_.Edit();
  Note().SetAsString(AnsiText("Écrite après coup"));
  table_.Post();
  // This pointer looks into the table's own cache and is not to be deleted. After the post it must
  // carry a real block number and no pending change.
  const TDbfBlobStream* stream = table_.CachedBlobStream(Note());
  ASSERT_NE(stream, nullptr);
  EXPECT_GT(stream->MemoBlock(), 0);
  EXPECT_FALSE(stream->Dirty());
  EXPECT_EQ(StoredText(2), AnsiText("Écrite après coup"));
  EXPECT_EQ(NoteText(), AnsiText("Écrite après coup")) << "the cache keeps the program's text";
}

// Delete is called with an edit still open. The memo text of that edit must not reach the file,
// even though the record itself is then marked as deleted.
TEST_F(BlobStreamTest, DeletingTheRecordBeingEditedDropsItsUnpostedMemo) {
  table_.Edit();
  Note().SetAsString("jamais");
  table_.Delete();
  TDbfTable reader;
  reader.SetReadOnly(true);
  // Without this the reader would pass over the deleted record and stand on the second one, which
  // has no memo.
  reader.SetShowDeleted(true);
  OpenTable(reader, dir_.Path(), "memo.dbf");
  EXPECT_EQ(reader.FieldByName("NOTE").AsString(), AnsiText("Première note"));
}

TEST_F(BlobStreamTest, RecordWithoutMemoGivesAnEmptyStream) {
  table_.SetRecNo(2);
  std::unique_ptr<platform::Stream> stream = table_.CreateBlobStream(Note(), db::bmRead);
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_TRUE(Note().IsNull());
}

// The stream starts with the stored text, so overwriting one byte turns "Première note" into
// "première note" and keeps the rest.
TEST_F(BlobStreamTest, ReadWriteStreamKeepsWhatItDidNotOverwrite) {
  const std::string before = NoteText();
  table_.Edit();
  {
    std::unique_ptr<platform::Stream> stream = table_.CreateBlobStream(Note(), db::bmReadWrite);
    stream->Seek(0);
    stream->Write("p", 1);
  }
  table_.Post();
  EXPECT_EQ(StoredText(1), "p" + before.substr(1));
}

// Record 3 holds the long memo, yet the stream reports size 0 as soon as it is opened for writing.
// Six bytes are then written and cut to three, so "abc" is what the post stores.
TEST_F(BlobStreamTest, WriteModeEmptiesAndSetSizeShortens) {
  table_.SetRecNo(3);
  table_.Edit();
  {
    std::unique_ptr<platform::Stream> stream = table_.CreateBlobStream(Note(), db::bmWrite);
    EXPECT_EQ(stream->Size(), 0);
    stream->Write("abcdef", 6);
    stream->SetSize(3);
  }
  table_.Post();
  EXPECT_EQ(StoredText(3), "abc");
}

// The count goes 1, 2, 3 and back to 1 as two handles come and go. The last part keeps a handle
// across Close: its own reference keeps the content alive when the table lets go of the cache.
TEST_F(BlobStreamTest, ReferencesCountTheCacheAndEveryOpenHandle) {
  EXPECT_EQ(table_.BlobStreamReferences(Note()), 1) << "the cache's own";
  std::unique_ptr<platform::Stream> first = table_.CreateBlobStream(Note(), db::bmRead);
  EXPECT_EQ(table_.BlobStreamReferences(Note()), 2);
  std::unique_ptr<platform::Stream> second = table_.CreateBlobStream(Note(), db::bmRead);
  EXPECT_EQ(table_.BlobStreamReferences(Note()), 3);
  second.reset();
  first.reset();
  EXPECT_EQ(table_.BlobStreamReferences(Note()), 1);
  std::unique_ptr<platform::Stream> kept = table_.CreateBlobStream(Note(), db::bmRead);
  table_.Close();
  EXPECT_EQ(kept->Size(), static_cast<int64_t>(AnsiText("Première note").size()))
      << "a handle kept after the close still reads";
}

struct RefusedOpening {
  const char* name;
  const char* field;
  db::TBlobStreamMode mode;
  std::string message;
};

// The table is in browse state, which refuses both writing modes. The third case asks for reading,
// which browse allows, so its refusal can come only from the type of the field.
TEST_F(BlobStreamTest, RefusedOpeningsRaiseAndChangeNothing) {
  const std::vector<RefusedOpening> cases = {
      {"write in browse", "NOTE", db::bmWrite, AnsiText(db::kNotEditing)},
      {"read-write in browse", "NOTE", db::bmReadWrite, AnsiText(db::kNotEditing)},
      {"not a blob", "ID", db::bmRead,
       platform::Format(AnsiText(db::kFieldAccessError).c_str(), "ID", "Blob")},
  };
  for (const RefusedOpening& opening : cases) {
    SCOPED_TRACE(opening.name);
    try {
      table_.CreateBlobStream(table_.FieldByName(opening.field), opening.mode);
      // This is reached only when the call did not raise. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "nothing raised";
    } catch (const db::EDatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), opening.message);
    }
    EXPECT_EQ(table_.State(), db::dsBrowse);
  }
  EXPECT_EQ(NoteText(), AnsiText("Première note"));
}

// Memo files that python3-dbf, Perl XBase and LibreOffice wrote, read through the
// streams as stored bytes (translation off) and compared with the tools' reading.
class PeerMemos : public ::testing::TestWithParam<const char*> {};

TEST_P(PeerMemos, StreamsReadWhatTheOtherToolsWrote) {
  if (!PeerToolsAvailable()) SKIP_UNLESS_REQUIRED() << "python3-dbf or Perl's XBase not installed";
  const std::string path = std::string(TENSIMAR_TEST_DATA_DIR) + "/" + GetParam();
  TDbfTable table;
  table.SetReadOnly(true);
  // The path is split at its last slash, as the table takes folder and file name separately:
  // "x/memo/py_db3.dbf" gives "x/memo" and "py_db3.dbf".
  OpenTable(table, path.substr(0, path.rfind('/')), path.substr(path.rfind('/') + 1));
  std::vector<db::TBlobField*> memos;
  for (int i = 0; i < table.FieldCount(); ++i) {
    // The cast gives null for a field that is not a blob, so the memos are found by type and the
    // tables may have different columns.
    auto* blob = dynamic_cast<db::TBlobField*>(&table.Fields()[i]);
    if (blob == nullptr) continue;
    blob->SetTransliterate(false);
    memos.push_back(blob);
  }
  // Without a memo field the lines built below would be blank, and the comparison would say
  // nothing about memos.
  ASSERT_FALSE(memos.empty());
  std::vector<std::string> read;
  for (table.First(); !table.Eof(); table.Next()) {
    // The line has the form the dump scripts print: values in field order with one space between
    // them. An empty memo still keeps its separator, so the columns stay aligned.
    std::string line;
    for (size_t i = 0; i < memos.size(); ++i)
      line += (i == 0 ? "" : " ") + Hex(memos[i]->AsString());
    read.push_back(line);
  }
  const std::vector<std::string> expected = PeerMemoLines(path);
  // An empty list here means that neither tool could read the table, and it is reported as such
  // before the lists are compared.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(read, expected);
}

INSTANTIATE_TEST_SUITE_P(Tools, PeerMemos,
                         ::testing::Values("memo/py_db3.dbf", "memo/py_vfp.dbf", "memo/xb_db3.dbf",
                                           "memo/xb_db4.dbf", "peers/pydbf_db3.dbf",
                                           "peers/pydbf_fp.dbf", "peers/xbase_db4.dbf",
                                           "peers/xbase_fox.dbf", "peers/lo_db3.dbf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, so "memo/py_db3.dbf" becomes "memo_py_db3_dbf". The names must
                           // also stay distinct after the replacement.
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace dbf
