// Tests of dbftool create, append, import and delete, run as a process on tables
// made in a temporary folder: the structure of each level, values of every type
// written and read back, refused fields and values, CSV rows checked before anything
// is written, deletion, a record that another open is editing, write failures, and
// several processes appending at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "dbf/dbf.h"
#include "dbf/storage/dbf_dbffile.h"
#include "platform/sysutils.h"
#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::ReadWholeFile;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

using Arguments = std::vector<std::string>;

// first is taken by value, so the caller's list stays as it was and a braced list can be passed
// straight in. The order matters to callers: the command and its options come first, then the
// fields or values of the case.
Arguments Concat(Arguments first, const Arguments& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Runs dbftool and expects it to succeed; gives its output.
std::string Succeed(const Arguments& arguments) {
  // A failure is recorded without ending the test, because ASSERT cannot be used in a function
  // that returns a value; the caller then goes on with whatever output there was. Anything on the
  // error stream counts as a failure too, even when the status is 0.
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

// The line of `info` that starts with label.
std::string InfoLine(const std::string& table, const std::string& label) {
  // Each call runs `info` afresh, so the answer shows the files as they are at that moment and can
  // be compared before and after a change.
  std::istringstream lines(Succeed({"info", table}));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(label)) return line;
  }
  // A missing label gives a text that no expectation uses, so the comparison fails with the label
  // in its message and not with an empty string.
  return "(no " + label + ")";
}

// --- create ------------------------------------------------------------------------

TEST(DbftoolRecordsTest, CreateWritesTheStructureOfEachLevel) {
  struct Case {
    std::string level;
    Arguments fields;
    std::string variant, version, header_size, record_size, memo_file;
  };
  // The sizes can be worked out by hand. At level 4 the first case has 32 + 5 × 32 + 1 = 193
  // header bytes and 1 + 3 + 3 + 3 + 8 + 8 = 26 record bytes, the first being the deletion mark.
  // At level 7 the header is 68 + 6 × 48 + 1 = 357. The FoxPro tables with its own types add 263
  // bytes after the descriptors: 32 + 5 × 32 + 1 + 263 = 456.
  const std::vector<Case> cases = {
      {"3",
       {"NAME:C:20", "QTY:N:5", "PRICE:N:8:2", "DAY:D", "OK:L", "NOTE:M"},
       "dBase III",
       "0x83",
       "225",
       "53",
       "t.dbt"},
      {"4",
       {"PAS:N:3", "PAD:N:3", "POULS:N:3", "DATE:D", "HEURE:C:8"},
       "dBase IV",
       "0x03",
       "193",
       "26",
       ""},
      {"4", {"name:c:250", "NOTE:M", "PIC:G"}, "dBase IV", "0x8B", "129", "271", "t.dbt"},
      {"7",
       {"ID:+", "N:I", "WHEN:@", "NAME:C:10", "NOTE:M", "BIN:B"},
       "dBase VII",
       "0x8C",
       "357",
       "47",
       "t.dbt"},
      {"25", {"P:Y", "T:T", "R:B", "NAME:C:10", "NOTE:M"}, "FoxPro", "0x30", "456", "39", "t.fpt"},
      // Without Visual FoxPro's types: the FoxPro 2 layout, 10-character memo fields.
      {"25", {"NAME:C:300", "QTY:N:5"}, "FoxPro", "0x02", "97", "306", ""},
      {"25", {"NAME:C:10", "NOTE:M", "PIC:G"}, "FoxPro", "0xF5", "129", "31", "t.fpt"},
      {"25", {"ID:+", "NAME:C:10", "NOTE:M"}, "FoxPro", "0x31", "392", "19", "t.fpt"},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the listing below to the files that this one create made.
    const TempFolder folder("dbftool-create");
    const std::string table = folder.File("t.dbf");
    Succeed(Concat({"create", table, "--level", c.level}, c.fields));
    EXPECT_EQ(InfoLine(table, "Variant: "), "Variant: " + c.variant) << c.level;
    EXPECT_EQ(InfoLine(table, "Version byte: "), "Version byte: " + c.version) << c.level;
    EXPECT_EQ(InfoLine(table, "Header size: "), "Header size: " + c.header_size) << c.level;
    EXPECT_EQ(InfoLine(table, "Record size: "), "Record size: " + c.record_size) << c.level;
    EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 0");
    std::vector<std::string> files;
    // Whatever lies beside the table is collected, not just looked up by name, so a memo file made
    // without need fails the case as surely as a missing one. At most one name is expected, so the
    // unspecified order of the listing does not matter.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      if (entry.path().filename() != "t.dbf") files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, c.memo_file.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{c.memo_file})
        << c.level;
  }
}

TEST(DbftoolRecordsTest, CreateListsTheFieldsAsGiven) {
  const TempFolder folder("dbftool-create");
  const std::string table = folder.File("t.dbf");
  // Names come back in capitals. Offsets start at 1 because byte 0 of a record is the deletion
  // mark, and each is the one before plus its length: 1 + 4 = 5, 5 + 10 = 15, 15 + 12 = 27, 27 + 8
  // = 35. The last name has 31 characters, the most that level 7 takes.
  Succeed({"create", table, "--level", "7", "Id:+", "Amount:N:10:3", "Label:C:12", "When:@",
           "A_long_name_of_thirty_one_chars:L"});
  const std::string info = Succeed({"info", table});
  EXPECT_NE(info.find("Fields: 5\n"
                      "  Name                            Type Length Decimals Offset\n"
                      "  ID                              +         4        0      1\n"
                      "  AMOUNT                          N        10        3      5\n"
                      "  LABEL                           C        12        0     15\n"
                      "  WHEN                            @         8        0     27\n"
                      "  A_LONG_NAME_OF_THIRTY_ONE_CHARS L         1        0     35\n"),
            std::string::npos)
      << info;
}

// A field that is refused is an error in the command line, so the status is 2; a create that
// starts and then fails gives 1, as the next test shows.
TEST(DbftoolRecordsTest, CreateRefusesFieldsTheLevelCannotHold) {
  struct Case {
    std::string level;
    Arguments fields;
    std::string message;
  };
  // Several cases sit just past a limit: 256 for a C field, 21 for an N field, a name of 11
  // characters at level 4 and one of 32 at level 7. The last case shows that names are compared
  // without regard to case, since A and a count as the same field.
  const std::vector<Case> cases = {
      {"4", {"A:X:5"}, "field A: type X cannot be created at this level"},
      {"4", {"A:I"}, "field A: type I cannot be created at this level"},
      {"3", {"A:@"}, "field A: type @ cannot be created at this level"},
      {"7", {"A:Y"}, "field A: type Y cannot be created at this level"},
      {"25", {"A:O"}, "field A: type O cannot be created at this level"},
      {"4", {"A:F:10:2"}, "field A: type F cannot be created at this level"},
      {"4", {"A:C"}, "field A: type C needs a length"},
      {"4", {"N:N"}, "field N: type N needs a length"},
      {"4", {"A:C:0"}, "field A: type C cannot have length 0 with 0 decimals at this level"},
      {"4", {"A:C:256"}, "field A: type C cannot have length 256 with 0 decimals at this level"},
      {"4", {"A:N:21"}, "field A: type N cannot have length 21 with 0 decimals at this level"},
      {"4", {"A:N:5:4"}, "field A: type N cannot have length 5 with 4 decimals at this level"},
      {"4", {"A:D:9"}, "field A: type D cannot have length 9 with 0 decimals at this level"},
      {"25", {"A:Y:8:2"}, "field A: type Y cannot have length 8 with 2 decimals at this level"},
      {"4", {"A:N:x"}, "field A: length \"x\" is not a number"},
      {"4", {"A:N:5:-1"}, "field A: decimals \"-1\" is not a number"},
      {"4", {"A"}, "field \"A\" is not NAME:TYPE[:LENGTH[:DECIMALS]]"},
      {"4", {"A:CC:5"}, "field \"A:CC:5\" is not NAME:TYPE[:LENGTH[:DECIMALS]]"},
      {"4", {"A:N:5:2:1"}, "field \"A:N:5:2:1\" is not NAME:TYPE[:LENGTH[:DECIMALS]]"},
      {"4", {"ELEVENCHARS:C:5"}, "field name \"ELEVENCHARS\" must be 1 to 10 letters"},
      {"7", {"THIRTY_TWO_CHARACTERS_IN_A_NAME_:C:5"}, "must be 1 to 31 letters"},
      {"4", {"1A:C:5"}, "field name \"1A\" must be"},
      {"4", {"A-B:C:5"}, "field name \"A-B\" must be"},
      {"4", {"Né:C:5"}, "field name \"Né\" must be"},
      {"4", {"A:C:5", "a:N:3"}, "field A is given twice"},
  };
  for (const Case& c : cases) {
    const TempFolder folder("dbftool-create");
    const std::string table = folder.File("t.dbf");
    const ToolResult result = RunTool(Concat({"create", table, "--level", c.level}, c.fields));
    EXPECT_EQ(result.status, 2) << c.message;
    // rfind with position 0 can match only at the start, so this checks the prefix; the message
    // itself may stand anywhere after it.
    EXPECT_EQ(result.err.rfind("dbftool: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The fields are judged before the table is made, so a refusal must not leave even an empty
    // file.
    EXPECT_FALSE(std::filesystem::exists(table)) << c.message;
  }
}

// A create that fails leaves no file behind and names the real reason.
TEST(DbftoolRecordsTest, ACreateThatFailsLeavesNothing) {
  const TempFolder folder("dbftool-create");
  const std::string table = folder.File("t.dbf");
  // Each field is valid alone, so the command line is accepted and the failure comes later, with
  // status 1. Together they need 1 + 10 + 300 × 250 = 75011 bytes, more than the 65535 that the
  // two-byte record size of a dbf header can state. The memo field is there so that a leftover
  // memo file would show as well.
  Arguments wide = {"create", table, "--level", "4", "NOTE:M"};
  for (int i = 1; i <= 300; ++i)
    wide.push_back("F" + std::to_string(i) + ":C:250");
  const ToolResult too_wide = RunTool(wide);
  EXPECT_EQ(too_wide.status, 1);
  EXPECT_NE(too_wide.err.find("record too large"), std::string::npos) << too_wide.err;
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  // The same name is created without --force, which would be refused if the failed attempt had
  // left a table there.
  Succeed({"create", table, "--level", "4", "A:C:5"});

  // --force replaces a table but never a folder: the path is recognised as a folder and named so
  // in the message.
  const ToolResult folder_as_table =
      RunTool({"create", folder.File(""), "--force", "--level", "4", "A:C:5"});
  EXPECT_EQ(folder_as_table.status, 1);
  EXPECT_NE(folder_as_table.err.find("is a folder, not a table"), std::string::npos)
      << folder_as_table.err;
  const ToolResult dump_folder = RunTool({"dump", folder.File("")});
  EXPECT_NE(dump_folder.err.find("is a folder, not a table"), std::string::npos) << dump_folder.err;

  // A folder the user may not write to; root may write anywhere, so the tool then
  // runs as nobody.
  const std::filesystem::path locked = folder.Path() / "locked";
  std::filesystem::create_directory(locked);
  // This is mode 0505: nobody has write permission. The bits for others are needed because user
  // 65534 does not own the folder, and with them the folder itself denies that user nothing but
  // writing.
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const Arguments create = {"create", (locked / "x.dbf").string(), "--level", "4", "A:C:5"};
  // Permission bits do not hold root back, so a test run as root would see the create succeed.
  // setpriv therefore changes user and group and drops the extra groups before it starts the tool;
  // any other user can run it directly.
  const ToolResult refused =
      geteuid() == 0
          ? dbftool_test::RunProgram(
                "/usr/bin/setpriv",
                Concat({"--reuid=65534", "--regid=65534", "--clear-groups", TENSIMAR_DBFTOOL},
                       create))
          : RunTool(create);
  EXPECT_EQ(refused.status, 1);
  // The whole message is compared, so both the path and the system's own reason must be there, and
  // nothing after them.
  EXPECT_EQ(refused.err,
            "dbftool: cannot create " + (locked / "x.dbf").string() + ": Permission denied\n");
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(DbftoolRecordsTest, CreateKeepsAnExistingTableUnlessForced) {
  const TempFolder folder("dbftool-create");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "A:C:5", "NOTE:M"});
  Succeed({"append", table, "A=x", "NOTE=kept"});
  // The bytes of the table are kept to prove that the refused create did not touch it. They do not
  // cover the memo file, which is why the dump further down also has to show the memo text.
  const std::string before = ReadWholeFile(table);
  const ToolResult refused = RunTool({"create", table, "--level", "3", "B:N:3"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dbftool: " + table + " already exists (--force replaces it)\n");
  EXPECT_EQ(ReadWholeFile(table), before);
  EXPECT_EQ(Succeed({"dump", table}), "A,NOTE\r\nx,kept\r\n");

  // The new table has a memo field as well, so the old memo file has to give way to a new one of
  // the same name. The append that follows proves that the new pair works together: its memo reads
  // back as new, not kept.
  Succeed({"create", table, "--force", "--level", "3", "B:N:3", "NOTE:M"});
  EXPECT_EQ(InfoLine(table, "Variant: "), "Variant: dBase III");
  EXPECT_EQ(Succeed({"dump", table}), "B,NOTE\r\n");
  Succeed({"append", table, "B=7", "NOTE=new"});
  EXPECT_EQ(Succeed({"dump", table}), "B,NOTE\r\n7,new\r\n");
}

// --- append and dump ----------------------------------------------------------------

std::string LongText() {
  // 700 letters are more than the 512 bytes of a usual memo block, so the value has to run over
  // from one block to the next. The alphabet repeats every 26 letters and 512 is not a multiple of
  // 26, so a block lost or written twice would break the sequence. There is no comma or quote in
  // it, so dump shows it as it is.
  std::string text;
  for (int i = 0; i < 700; ++i)
    text += static_cast<char>('A' + i % 26);
  return text;
}

TEST(DbftoolRecordsTest, AppendedValuesOfEveryTypeReadBackAtEachLevel) {
  struct Case {
    std::string level;
    Arguments fields;
    Arguments values;
    std::string dump;  // the appended record, then an empty one
  };
  // One value with a line break, a comma, quotes and letters outside ASCII tries both the code
  // page conversion and the CSV quoting. quoted_memo is the same text as dump writes it: wrapped
  // in quotes, with the inner quotes doubled.
  const std::string memo = "Ligne un\r\nLigne deux, \"citée\" é";
  const std::string quoted_memo = "\"Ligne un\r\nLigne deux, \"\"citée\"\" é\"";
  // These types can be created at level 3 and level 4 alike. There are ten fields, so the empty
  // record is dumped as nine commas.
  const Arguments common_fields = {"NAME:C:20", "QTY:N:5", "BIG:N:19", "PRICE:N:8:2", "DAY:D",
                                   "OK:L",      "NOTE:M",  "BIN:B",    "OLE:G",       "COUNT:+"};
  // BIG fills its 19 characters with the sign and 18 digits, which is more than a double can hold
  // exactly. COUNT takes the 41 it is given because these levels do not count a + field; level 7
  // refuses a value there.
  const Arguments common_values = {"NAME=Zoë",     "QTY=-12",        "BIG=-123456789012345678",
                                   "PRICE=3.5",    "DAY=2024-02-29", "OK=T",
                                   "NOTE=" + memo, "BIN=00FF10",     "OLE=474946",
                                   "COUNT=41"};
  const std::string common_dump =
      "Zoë,-12,-123456789012345678,3.50,2024-02-29,T," + quoted_memo + ",00FF10,474946,41";
  const std::string common_header = "NAME,QTY,BIG,PRICE,DAY,OK,NOTE,BIN,OLE,COUNT";
  const std::vector<Case> cases = {
      {"3", common_fields, common_values,
       common_header + "\r\n" + common_dump + "\r\n,,,,,,,,,\r\n"},
      {"4", common_fields, common_values,
       common_header + "\r\n" + common_dump + "\r\n,,,,,,,,,\r\n"},
      // The dBase IV memo form keeps any bytes; the dBase III form ends at 1A 1A.
      {"4",
       {"LONG:M", "F:L", "BIN:B"},
       {"LONG=" + LongText(), "F=F", "BIN=1A1A001A"},
       "LONG,F,BIN\r\n" + LongText() + ",F,1A1A001A\r\n,,\r\n"},
      {"7",
       {"NAME:C:20", "N:I", "WHEN:@", "NOTE:M", "BIN:B"},
       {"NAME=Zoë", "N=-2147483647", "WHEN=2024-01-31T08:30:15", "NOTE=" + memo, "BIN=00"},
       "NAME,N,WHEN,NOTE,BIN\r\nZoë,-2147483647,2024-01-31T08:30:15," + quoted_memo +
           ",00\r\n,,,,\r\n"},
      // FoxPro's Y, B and + always hold a number: 0 when none is given.
      {"25",
       {"NAME:C:20", "PRICE:Y", "STAMP:T", "RATIO:B", "NOTE:M", "OLE:G", "N:+", "DAY:D"},
       {"NAME=Zoë", "PRICE=-922337203685477.5808", "STAMP=1999-12-31T23:59:59", "RATIO=2.5e-300",
        "NOTE=" + memo, "OLE=00", "N=-2147483648", "DAY=1900-01-01"},
       "NAME,PRICE,STAMP,RATIO,NOTE,OLE,N,DAY\r\nZoë,-922337203685477.5808,1999-12-31T23:59:59,"
       "2.5e-300," +
           quoted_memo + ",00,-2147483648,1900-01-01\r\n,0.0000,,0,,,0,\r\n"},
  };
  for (const Case& c : cases) {
    const TempFolder folder("dbftool-append");
    const std::string table = folder.File("t.dbf");
    Succeed(Concat({"create", table, "--level", c.level}, c.fields));
    // append prints the number of the record it added, so the two calls must give 1 and 2. Called
    // without any value, it still adds a record, with its fields empty.
    EXPECT_EQ(Succeed(Concat({"append", table}, c.values)), "1\n");
    EXPECT_EQ(Succeed({"append", table}), "2\n");
    EXPECT_EQ(Succeed({"dump", table}), c.dump) << c.level;
  }
}

// Numbers with decimals keep the very digits given, beyond what a double holds, in
// appends and imports alike, and dump shows them so.
TEST(DbftoolRecordsTest, DecimalsKeepEveryDigitGiven) {
  const TempFolder folder("dbftool-decimals");
  const std::string table = folder.File("t.dbf");
  // The field is 20 wide, and the longer number below fills it exactly: 17 digits, the point and 2
  // decimals.
  Succeed({"create", table, "--level", "4", "A:N:20:2"});
  Succeed({"append", table, "A=99999999999999.99"});
  Succeed({"append", table, "A=12345678901234567.89"});
  WriteWholeFile(folder.File("in.csv"), "A\r\n-0.5\r\n+007\r\n.25\r\n");
  Succeed({"import", table, folder.File("in.csv")});
  // The digits stay as given while the form is made regular: -0.5 gains a decimal, +007 loses its
  // sign and zeros and becomes 7.00, and .25 gains its leading zero.
  EXPECT_EQ(Succeed({"dump", table}),
            "A\r\n99999999999999.99\r\n12345678901234567.89\r\n-0.50\r\n7.00\r\n0.25\r\n");
  const std::string bytes = ReadWholeFile(table);
  const size_t records = 32 + 32 + 1;  // after the header, one descriptor and 0D
  // The 42 bytes are two records of 21, a deletion mark and 20 characters each. The first is a
  // blank mark, 3 blanks of padding and 17 characters of number; the second is a blank mark and a
  // number that fills the field. Looking at the raw bytes rules out that dump merely shows the
  // value well.
  EXPECT_EQ(bytes.substr(records, 42), "    99999999999999.99 12345678901234567.89");
}

// The date-times of dBase VII's @ fields, as the table component reads them.
std::vector<std::string> ComponentTimeStamps(const std::string& path, const char* field) {
  // The path is split because the component takes the folder and the table name apart, and both
  // must be set before Open. Opening read-only keeps this helper from changing the table it is
  // asked about.
  dbf::TDbfTable table;
  table.SetFilePath(std::filesystem::path(path).parent_path().string());
  table.SetTableName(std::filesystem::path(path).filename().string());
  table.SetReadOnly(true);
  table.Open();
  std::vector<std::string> stamps;
  // The loop sees the records that the component shows, which leaves out deleted ones, just as a
  // plain dump does; the two lists can therefore be compared row by row.
  for (table.First(); !table.Eof(); table.Next()) {
    const db::TField& stamp = table.FieldByName(field);
    // A field without a value gives an empty string, the same as its empty column in a dump. In
    // the format, nn stands for the minutes because mm is the month.
    stamps.push_back(stamp.IsNull()
                         ? ""
                         : platform::FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", stamp.AsDateTime()));
  }
  return stamps;
}

std::vector<std::string> DumpColumn(const std::string& table) {
  // Gives the last column of the dump, header left out. It reads line by line and cuts at the last
  // comma, so it suits only tables whose values hold no line breaks and whose last column holds no
  // commas.
  std::istringstream lines(Succeed({"dump", table}));
  std::vector<std::string> values;
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    line.pop_back();  // the CR
    // In a dump of one column there is no comma: rfind gives npos, adding 1 wraps round to 0, and
    // the whole line is the value.
    values.push_back(line.substr(line.rfind(',') + 1));
  }
  return values;
}

// dbftool reads and writes dBase VII time stamps (@) as the table component does:
// each reads what the other wrote, and the sample file of other software reads the
// same in both.
TEST(DbftoolRecordsTest, DBase7TimeStampsAreTheComponentsOwn) {
  const TempFolder folder("dbftool-stamps");
  const std::string table = folder.File("s7.dbf");
  // Q comes last because DumpColumn reads only the last column.
  Succeed({"create", table, "--level", "7", "NOM:C:5", "Q:@"});
  Succeed({"append", table, "NOM=x", "Q=2010-03-15T12:30:00"});
  {
    // The inner block ends the component's life before the table is read again, so what is
    // compared afterwards comes from the file and not from a table still open here.
    dbf::TDbfTable component;
    component.SetFilePath(folder.Path().string());
    component.SetTableName("s7.dbf");
    component.Open();
    component.Append();
    component.FieldByName("NOM").SetAsString("y");
    // The date and the time of day are added to make one date-time. A time two seconds before
    // midnight would show an error in rounding, since it could change the seconds or even the day.
    component.FieldByName("Q").SetAsDateTime(platform::EncodeDate(1999, 12, 31) +
                                             platform::EncodeTime(23, 59, 58, 0));
    component.Post();
  }
  // The first stamp was written by the tool and the second by the component. Both readers must
  // give both, which covers each direction of the exchange.
  const std::vector<std::string> stamps = {"2010-03-15T12:30:00", "1999-12-31T23:59:58"};
  EXPECT_EQ(ComponentTimeStamps(table, "Q"), stamps);
  EXPECT_EQ(DumpColumn(table), stamps);

  const std::filesystem::path sample = std::filesystem::path(TENSIMAR_FIXTURES_DIR) /
                                       "php-xbase/tests/Resources/dBase/dBaseVII_ts.dbf";
  if (!std::filesystem::exists(sample)) SKIP_UNLESS_REQUIRED() << "no sample files at " << sample;
  // The work is done on a copy, so that the sample itself stays as it is whatever the two readers
  // do.
  const std::string copy = folder.File("ts.dbf");
  std::filesystem::copy_file(sample, copy);
  const std::vector<std::string> sample_stamps = ComponentTimeStamps(copy, "TS");
  // This has to stop the test if it fails, because front() on an empty list is undefined.
  ASSERT_EQ(sample_stamps.size(), 9u);  // the 15 records less the 6 deleted
  EXPECT_EQ(sample_stamps.front(), "1900-01-01T00:00:00");
  EXPECT_EQ(DumpColumn(copy), sample_stamps);
}

// Only dBase VII counts auto-increment fields; each field has its own counter.
TEST(DbftoolRecordsTest, DBase7CountsItsAutoIncrementFields) {
  const TempFolder folder("dbftool-append");
  const std::string table = folder.File("t.dbf");
  // Two counted fields in one table tell separate counters from a shared one: with one counter for
  // both, A and B would differ within a row.
  Succeed({"create", table, "--level", "7", "A:+", "NAME:C:5", "B:+"});
  for (const char* name : {"NAME=x", "NAME=y", "NAME=z"})
    Succeed({"append", table, name});
  std::istringstream lines(Succeed({"dump", table}));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "A,NAME,B\r");
  std::vector<int> counts;
  while (std::getline(lines, line)) {
    // stoi stops at the first comma, so it reads the value of A alone. The rest of the line must
    // then be the name for this row and the same number again for B, so a row such as 1,x,1 passes
    // and 1,x,2 does not.
    counts.push_back(std::stoi(line));
    EXPECT_EQ(line.substr(line.find(',')), "," + std::string(1, "xyz"[counts.size() - 1]) + "," +
                                               std::to_string(counts.back()) + "\r");
  }
  // The size is asserted first because the next lines index the list. They check only that the
  // numbers go up by one, not where the count starts.
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[1], counts[0] + 1);
  EXPECT_EQ(counts[2], counts[0] + 2);
  const ToolResult refused = RunTool({"append", table, "A=5"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dbftool: field A is counted by the table: leave it out\n");
}

TEST(DbftoolRecordsTest, AppendRefusesValuesTheFieldsCannotTake) {
  // Each case is a table of one field and one assignment. The message is a part to be found
  // anywhere in the output, so some cases give only its telling end.
  struct Case {
    std::string level;
    std::string field;
    std::string assignment;
    std::string message;
  };
  // Width counts every character: -100 needs 4 and does not fit N:3, and 1000 with 2 decimals
  // becomes 1000.00, 7 characters for a field of 6. For Y, 922337203685477.5808 is one step above
  // the highest 64-bit integer divided by 10000, although its negative fits. The code page depends
  // on the level: 850 at level 4, 1252 at level 3.
  const std::vector<Case> cases = {
      {"4", "A:C:3", "A=abcd", "field A (C): \"abcd\" is longer than the field's 3 characters"},
      {"4", "A:C:3", "A=Ω", "field A (C): \"?\" has characters that code page 850 cannot hold"},
      {"3", "A:C:3", "A=Ω", "field A (C): \"?\" has characters that code page 1252 cannot hold"},
      {"4", "A:M", "A=\xff", "field A (M): \"?\" has characters that code page 850 cannot hold"},
      {"4", "A:N:3", "A=1000", "field A (N): \"1000\" does not fit in 3 characters"},
      {"4", "A:N:3", "A=-100", "field A (N): \"-100\" does not fit in 3 characters"},
      {"4", "A:N:3", "A=1.5", "field A (N): \"1.5\" is not an integer"},
      {"4", "A:N:3", "A= 1", "field A (N): \" 1\" is not an integer"},
      {"4", "A:N:20", "A=100000000000000000000",
       "field A (N): \"100000000000000000000\" does not fit in 20 characters"},
      {"4", "A:N:6:2", "A=1000",
       "field A (N): \"1000\" does not fit in 6 characters with 2 decimals"},
      {"4", "A:N:6:2", "A=3,5", "field A (N): \"3,5\" is not a number"},
      {"4", "A:N:6:2", "A=1.234", "field A (N): \"1.234\" has more than 2 decimals"},
      {"4", "A:N:6:2", "A=1e3", "field A (N): \"1e3\" is not a number"},
      {"4", "A:N:6:2", "A=nan", "field A (N): \"nan\" is not a number"},
      {"4", "A:N:6:2", "A=inf", "field A (N): \"inf\" is not a number"},
      {"4", "A:D", "A=2024-02-30", "field A (D): \"2024-02-30\" is not a date YYYY-MM-DD"},
      {"4", "A:D", "A=20240131", "field A (D): \"20240131\" is not a date YYYY-MM-DD"},
      {"4", "A:D", "A=2024-01-31T00:00:00", "field A (D): \"2024-01-31T00:00:00\" is not a date"},
      {"4", "A:L", "A=Y", "field A (L): \"Y\" is not T or F"},
      {"4", "A:L", "A=true", "field A (L): \"true\" is not T or F"},
      {"4", "A:B", "A=0G", "field A (B): \"0G\" is not hexadecimal bytes"},
      {"4", "A:G", "A=ABC", "field A (G): \"ABC\" is not hexadecimal bytes"},
      {"7", "A:I", "A=2147483648", "field A (I): \"2147483648\" is not a 32-bit integer"},
      {"7", "A:I", "A=-2147483648", "field A (I): \"-2147483648\" is stored as no value here"},
      {"4", "A:+", "A=-2147483648", "field A (+): \"-2147483648\" is stored as no value here"},
      {"7", "A:@", "A=2024-01-31", "field A (@): \"2024-01-31\" is not a date and time"},
      {"7", "A:@", "A=2024-01-31T24:00:00", "is not a date and time YYYY-MM-DDTHH:MM:SS"},
      {"25", "A:Y", "A=1.23456", "field A (Y): \"1.23456\" is not an amount with at most 4"},
      {"25", "A:Y", "A=922337203685477.5808", "is not an amount with at most 4 decimals"},
      {"25", "A:Y", "A=.5", "field A (Y): \".5\" is not an amount"},
      {"25", "A:B", "A=x", "field A (B): \"x\" is not a number"},
      {"25", "A:T", "A=0000-01-01T00:00:00", "is not a date and time"},
      {"3", "A:B", "A=001A1A", "field A (B): \"001A1A\" holds bytes that end a dBase III memo"},
      {"3", "A:G", "A=1A00", "field A (G): \"1A00\" holds bytes that end a dBase III memo"},
      {"3", "A:M", "A=x\x1a", "field A (M): \"x\x1a\" holds bytes that end a dBase III memo"},
      {"4", "A:C:3", "B=1", "the table has no field B"},
      {"4", "A:C:3", "_NULLFLAGS=1", "the table has no field _NULLFLAGS"},
  };
  for (const Case& c : cases) {
    const TempFolder folder("dbftool-append");
    const std::string table = folder.File("t.dbf");
    Succeed({"create", table, "--level", c.level, c.field});
    const ToolResult result = RunTool({"append", table, c.assignment});
    // The status is 1 here, not 2 as for a bad field given to create: the command line is well
    // formed and it is the table that cannot take the value.
    EXPECT_EQ(result.status, 1) << c.assignment;
    EXPECT_EQ(result.err.rfind("dbftool: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The value is checked before a record is added, so a refusal must leave no blank or
    // half-filled record behind.
    EXPECT_EQ(InfoLine(table, "Records in file: "), "Records in file: 0") << c.assignment;
  }
}

TEST(DbftoolRecordsTest, AppendTakesFieldNamesInAnyCaseButEachOnce) {
  const TempFolder folder("dbftool-append");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:10", "QTY:N:3"});
  // The first = ends the field name and everything after it is the value, so name=a=b stores a=b.
  EXPECT_EQ(Succeed({"append", table, "name=a=b", "Qty=7"}), "1\n");
  EXPECT_EQ(Succeed({"dump", table}), "NAME,QTY\r\na=b,7\r\n");
  // The repeat is found although the names differ in case, and the message uses the name as the
  // table has it.
  const ToolResult twice = RunTool({"append", table, "QTY=1", "qty=2"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "dbftool: field QTY is given twice\n");
}

// --- import ------------------------------------------------------------------------

TEST(DbftoolRecordsTest, ImportAppendsEveryRowOfTheCsv) {
  const TempFolder folder("dbftool-import");
  const std::string table = folder.File("t.dbf");
  const std::string csv = folder.File("in.csv");
  Succeed({"create", table, "--level", "3", "NAME:C:20", "QTY:N:5", "NOTE:M", "DAY:D"});
  // A byte order mark, a header in another order and case, LF and CRLF line ends, a
  // quoted line break, doubled quotes, an empty line and no line end at the end.
  WriteWholeFile(csv,
                 "\xEF\xBB\xBF"
                 "qty,Name,NOTE,DAY\n"
                 "1,\"Café, noir\",\"Ligne un\r\nLigne deux\",2024-01-31\r\n"
                 "\n"
                 "-2,\"Zoë \"\"Zo\"\"\",,\r\n"
                 "3,,\"\",1999-12-31");
  // The empty line is not a record, so three rows are counted. An empty value and a quoted empty
  // one both end up as no value.
  EXPECT_EQ(Succeed({"import", table, csv}), "3 records appended\n");
  EXPECT_EQ(Succeed({"dump", table}),
            "NAME,QTY,NOTE,DAY\r\n"
            "\"Café, noir\",1,\"Ligne un\r\nLigne deux\",2024-01-31\r\n"
            "\"Zoë \"\"Zo\"\"\",-2,,\r\n"
            ",3,,1999-12-31\r\n");
  // A CSV may name only some of the fields; the others are left without a value in the new record.
  // The import adds to the three records already there, hence the 4 in the header.
  WriteWholeFile(csv, "QTY\n9\n");
  EXPECT_EQ(Succeed({"import", table, csv}), "1 record appended\n");
  EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 4");
}

// The dump of a table imports into a table of the same structure as the same values.
TEST(DbftoolRecordsTest, ADumpImportsBackAsTheSameValues) {
  const TempFolder folder("dbftool-import");
  const std::string source = dbftool_test::DataFile("memo/xb_db4.dbf");
  const std::string csv = folder.File("dump.csv");
  const std::string copy = folder.File("copy.dbf");
  // The dump serves twice: as the CSV to import and as the text that the copy must give back.
  // Comparing dumps compares the values as dump shows them, not the bytes of the two tables.
  const std::string dump = Succeed({"dump", source});
  WriteWholeFile(csv, dump);
  Succeed({"create", copy, "--level", "4", "ID:N:3", "NOTE:M"});
  EXPECT_EQ(Succeed({"import", copy, csv}), "6 records appended\n");
  EXPECT_EQ(Succeed({"dump", copy}), dump);
}

TEST(DbftoolRecordsTest, ImportChecksEveryRowBeforeWritingAny) {
  struct Case {
    std::string csv;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"NAME,QTY\r\na,1\r\nb,2\r\nc,x\r\n", "CSV line 4: field QTY (N): \"x\" is not an integer"},
      // Lines ended by CR alone; a byte order mark and no line end after the last row.
      {"NAME,QTY\ra,1\rb,x\r", "CSV line 3: field QTY (N): \"x\" is not an integer"},
      {"\xEF\xBB\xBFNAME,QTY\r\na,1\r\nb,y", "CSV line 3: field QTY (N): \"y\" is not an integer"},
      {"NAME,QTY\r\na,1\r\n\"b\nc\",2\r\nd\r\n", "CSV line 5: 1 values for 2 fields"},
      {"NAME,QTY\r\na,1\r\nb,2,3\r\n", "CSV line 3: 3 values for 2 fields"},
      {"NAME,QTY\r\na,1\r\n\"b,2\r\n", "CSV line 3: a quoted field is not closed"},
      {"NAME,QTY\r\n\"a\"b,1\r\n", "CSV line 2: text after a closing quote"},
      {"NAME,QTY\r\na\"b,1\r\n", "CSV line 2: a quote inside a field without quotes"},
      {"NAME,PRICE\r\na,1\r\n", "the table has no field PRICE"},
      {"NAME,QTY,name\r\na,1,b\r\n", "CSV line 2: field NAME is given twice"},
      {std::string("NAME,QTY\r\na\0b,1\r\n", 17),
       "CSV line 2: field NAME (C): the value holds a zero byte"},
      {"", " has no header line"},
  };
  for (const Case& c : cases) {
    const TempFolder folder("dbftool-import");
    const std::string table = folder.File("t.dbf");
    const std::string csv = folder.File("in.csv");
    Succeed({"create", table, "--level", "4", "NAME:C:5", "QTY:N:3"});
    WriteWholeFile(csv, c.csv);
    const ToolResult result = RunTool({"import", table, csv});
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // Several cases have good rows before the bad one. Finding no record in the table shows that
    // those rows were held back until the whole file had been checked.
    EXPECT_EQ(InfoLine(table, "Records in file: "), "Records in file: 0") << c.message;
  }
  const TempFolder folder("dbftool-import");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:5"});
  const ToolResult missing = RunTool({"import", table, folder.File("none.csv")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "dbftool: cannot read " + folder.File("none.csv") + "\n");
}

// Each row stands alone, whatever the row before held: a value or none, plain ASCII
// text or not, decimals given in full or not.
TEST(DbftoolRecordsTest, EachImportedRowHoldsItsOwnValues) {
  const TempFolder folder("dbftool-import");
  const std::string table = folder.File("t.dbf");
  const std::string csv = folder.File("in.csv");
  Succeed({"create", table, "--level", "4", "NAME:C:5", "PRICE:N:6:2", "NOTE:M"});
  // The rows are ordered so that anything carried over would show: abc follows a row with a price
  // and a note but has neither, the third row has no name after two that do, and Ok has no note
  // after one that does.
  const std::string rows =
      "NAME,PRICE,NOTE\r\n"
      "Zoë,1.5,note\r\n"
      "abc,,\r\n"
      ",12.25,été\r\n"
      "Ok,3,\r\n";
  WriteWholeFile(csv, rows);
  EXPECT_EQ(Succeed({"import", table, csv}), "4 records appended\n");
  EXPECT_EQ(Succeed({"dump", table}),
            "NAME,PRICE,NOTE\r\n"
            "Zoë,1.50,note\r\n"
            "abc,,\r\n"
            ",12.25,été\r\n"
            "Ok,3.00,\r\n");
  // A bad value after plain ASCII rows is still found, and nothing is written.
  WriteWholeFile(csv, "NAME,PRICE\r\nab,1\r\ncd,2\r\nΩ,3\r\nabcdef,4\r\n");
  const ToolResult bad = RunTool({"import", table, csv});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "dbftool: CSV line 4: field NAME (C): \"?\" has characters that code page 850 "
            "cannot hold\n");
  WriteWholeFile(csv, "NAME,PRICE\r\nab,1\r\nabcdef,4\r\n");
  const ToolResult longer = RunTool({"import", table, csv});
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.err,
            "dbftool: CSV line 3: field NAME (C): \"abcdef\" is longer than the field's 5 "
            "characters\n");
  // The 4 records are those of the first import; neither refused file added to them.
  EXPECT_EQ(InfoLine(table, "Records in file: "), "Records in file: 4");
}

// --- delete ------------------------------------------------------------------------

TEST(DbftoolRecordsTest, DeleteMarksTheRecordAndKeepsIt) {
  const TempFolder folder("dbftool-delete");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:5", "NOTE:M"});
  for (const char* name : {"NAME=a", "NAME=b", "NAME=c"})
    Succeed({"append", table, name, "NOTE=m"});
  EXPECT_EQ(Succeed({"delete", table, "2"}), "");
  // A plain dump leaves deleted records out. With --deleted they come back with a star in a column
  // placed before the fields, their values and memo still readable, and the header goes on
  // counting them.
  EXPECT_EQ(Succeed({"dump", table}), "NAME,NOTE\r\na,m\r\nc,m\r\n");
  EXPECT_EQ(Succeed({"dump", "--deleted", table}),
            "_DELETED,NAME,NOTE\r\n,a,m\r\n*,b,m\r\n,c,m\r\n");
  EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 3");

  struct Refusal {
    std::string record;
    int status;
    std::string err;
  };
  // Status 2 means that the argument is not a record number at all, which includes -1; status 1
  // means a proper number that this table cannot serve. Numbers run from 1 to the record count, so
  // 0 and 4 are both outside a table of 3.
  for (const Refusal& refusal : std::vector<Refusal>{
           {"2", 1, "dbftool: record 2 is already deleted\n"},
           {"0", 1, "dbftool: record 0 does not exist (the table holds 3)\n"},
           {"4", 1, "dbftool: record 4 does not exist (the table holds 3)\n"},
           {"-1", 2, "dbftool: \"-1\" is not a record number\n"},
           {"two", 2, "dbftool: \"two\" is not a record number\n"},
       }) {
    const ToolResult result = RunTool({"delete", table, refusal.record});
    EXPECT_EQ(result.status, refusal.status) << refusal.record;
    // Only the start of the output is compared, so more text may follow the message.
    EXPECT_EQ(result.err.substr(0, refusal.err.size()), refusal.err);
  }
  EXPECT_EQ(Succeed({"delete", table, "3"}), "");
  EXPECT_EQ(Succeed({"dump", table}), "NAME,NOTE\r\na,m\r\n");
}

TEST(DbftoolRecordsTest, DeletingARecordAnotherOpenEditsSaysRecordLocked) {
  const TempFolder folder("dbftool-delete");
  const std::string table = folder.File("t.dbf");
  Succeed({"create", table, "--level", "4", "NAME:C:5"});
  Succeed({"append", table, "NAME=a"});
  Succeed({"append", table, "NAME=b"});
  dbf::TDbfFile editor;
  editor.SetFileName(table);
  // The shared mode has to be set before Open; it lets the tool, a separate process, open the
  // table while this one holds it.
  editor.SetMode(dbf::smSharedOpen);
  dbf::IndexesOf(editor);
  editor.Open();
  // The buffer is sized after Open and must be a full record long, since EditRecord and PostRecord
  // are given only its address.
  std::vector<char> record(editor.RecordSize());
  // From here until PostRecord, record 1 is locked against other opens. The lock covers that
  // record alone, so the delete of record 2 further down goes through while record 1 is still
  // being edited.
  editor.EditRecord(1, record.data());
  const ToolResult locked = RunTool({"delete", table, "1"});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "dbftool: Record locked.\n");
  EXPECT_EQ(Succeed({"delete", table, "2"}), "");
  // Posting ends the edit and frees the record, and the same delete that was refused now succeeds.
  // Both records are then deleted, which leaves the dump with its header line only.
  editor.PostRecord(1, record.data());
  EXPECT_EQ(Succeed({"delete", table, "1"}), "");
  editor.Close();
  EXPECT_EQ(Succeed({"dump", table}), "NAME\r\n");
}

// The readings table of the program has a production index: appends and deletions
// keep its tag in step.
TEST(DbftoolRecordsTest, AppendAndDeleteKeepTheProductionIndexInStep) {
  const TempFolder folder("dbftool-index");
  Succeed({"init-readings", folder.Path().string()});
  const std::string table = folder.File("Tensimar.dbf");
  // The dates are out of order on purpose: a dump by the DATE tag must give 2023, 2024, 2025,
  // while the order of the records is 2024, 2023, 2025.
  for (const char* date : {"DATE=2024-03-01", "DATE=2023-01-15", "DATE=2025-06-30"}) {
    Succeed({"append", table, "PAS=120", "PAD=80", date, "HEURE=08:00:00"});
  }
  Succeed({"delete", table, "2"});
  const ToolResult check = RunTool({"check", table});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The deleted record still has its place in the tag, so it comes first by date, marked with a
  // star. POULS was never given and stays empty.
  EXPECT_EQ(Succeed({"dump", "--deleted", "--index", "DATE", table}),
            "_DELETED,PAS,PAD,POULS,DATE,HEURE\r\n"
            "*,120,80,,2023-01-15,08:00:00\r\n"
            ",120,80,,2024-03-01,08:00:00\r\n"
            ",120,80,,2025-06-30,08:00:00\r\n");
}

// --- failures and sharing ------------------------------------------------------------

// The file system refuses to let the files grow: the append is reported as failed and
// the table keeps its records, its count and its memo values.
TEST(DbftoolRecordsTest, AWriteThatFailsIsReportedAndLeavesTheTableIntact) {
  struct Case {
    std::string grown;  // the file that may not grow
    Arguments values;
  };
  // The first case gives no memo, so the .dbf is what has to grow. The second gives a memo of 600
  // bytes, so the write fails in the .dbt and the record that would point to it must not appear
  // either.
  const std::vector<Case> cases = {
      {"t.dbf", {"NAME=c"}},
      {"t.dbt", {"NAME=c", "NOTE=" + std::string(600, 'x')}},
  };
  for (const Case& c : cases) {
    const TempFolder folder("dbftool-full");
    const std::string table = folder.File("t.dbf");
    Succeed({"create", table, "--level", "4", "NAME:C:5", "NOTE:M"});
    Succeed({"append", table, "NAME=a", "NOTE=first"});
    Succeed({"append", table, "NAME=b", "NOTE=second"});
    const std::string dump = Succeed({"dump", table});
    // The limit is the size the file has now, so the first byte that would make it longer is
    // refused.
    const long size = static_cast<long>(std::filesystem::file_size(folder.File(c.grown)));
    const ToolResult result =
        RunTool(Concat({"append", table}, c.values), {.environment = {}, .file_size_limit = size});
    EXPECT_EQ(result.status, 1) << c.grown;
    EXPECT_EQ(result.err, "dbftool: Error while writing occurred. (Disk full?)\n") << c.grown;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Succeed({"dump", table}), dump) << c.grown;
    EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 2") << c.grown;
    // With the limit gone, the next append must get number 3. That shows that the failed one took
    // up no record, and the dump shows that the memo written after it reads back whole.
    EXPECT_EQ(Succeed({"append", table, "NAME=d", "NOTE=after"}), "3\n");
    EXPECT_EQ(Succeed({"dump", table}), dump + "d,after\r\n");
  }
}

// An import takes the table to itself only when nobody else has it open: beside another
// open that shares the table (and edits a record of it) the import shares it too.
TEST(DbftoolRecordsTest, AnImportBesideASharedOpenSharesTheTable) {
  const TempFolder folder("dbftool-import");
  const std::string table = folder.File("t.dbf");
  const std::string csv = folder.File("in.csv");
  Succeed({"create", table, "--level", "4", "NAME:C:5"});
  Succeed({"append", table, "NAME=a"});
  WriteWholeFile(csv, "NAME\nb\nc\n");
  dbf::TDbfFile holder;
  holder.SetFileName(table);
  holder.SetMode(dbf::smSharedOpen);
  dbf::IndexesOf(holder);
  holder.Open();
  std::vector<char> record(holder.RecordSize());
  // The holder keeps record 1 locked during the whole import. Appending needs no access to that
  // record, so the import must go through all the same.
  holder.EditRecord(1, record.data());
  EXPECT_EQ(Succeed({"import", table, csv}), "2 records appended\n");
  // The holder was opened when there was one record, yet it must see the two that the other
  // process added without being opened again.
  EXPECT_EQ(holder.RecordCount(), 3);
  // The holder posts and closes after the import. The last checks show that neither step wrote its
  // older count over the new one, nor spoiled record 1.
  holder.PostRecord(1, record.data());
  holder.Close();
  EXPECT_EQ(Succeed({"dump", table}), "NAME\r\na\r\nb\r\nc\r\n");
  EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 3");
}

// An import whose writes start failing midway says where; the rows before stay.
TEST(DbftoolRecordsTest, AnImportThatCannotBeWrittenSaysWhereItStopped) {
  const TempFolder folder("dbftool-full");
  const std::string table = folder.File("t.dbf");
  const std::string csv = folder.File("in.csv");
  Succeed({"create", table, "--level", "4", "NAME:C:200"});
  WriteWholeFile(csv, "NAME\r\na\r\nb\r\nc\r\n");
  // Room for the first record only (and for the message, which the limit holds too).
  const long size = static_cast<long>(std::filesystem::file_size(table)) + 201;
  const ToolResult result =
      RunTool({"import", table, csv}, {.environment = {}, .file_size_limit = size});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "dbftool: CSV line 3: Error while writing occurred. (Disk full?) (1 appended before "
            "it)\n");
  EXPECT_EQ(Succeed({"dump", table}), "NAME\r\na\r\n");
  EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 1");
}

// An import into a table nobody else has open writes its records a block at a time:
// a block the disk cuts short names the first row that did not reach the file, and
// the table holds, counts and indexes exactly the rows before it.
TEST(DbftoolRecordsTest, AnImportCutShortInABlockNamesTheFirstRowLost) {
  constexpr int kRows = 1000;
  constexpr int kRecordSize = 206;  // 326 to a block
  // The three cases stop the import in its first block, in a later one and in its last. Where
  // bytes_more is not 0, the start of the next record still fits in the file; that piece must not
  // be counted as a record.
  const struct {
    int reached;
    int bytes_more;  // of the next record
  } cases[] = {{200, 50}, {400, 0}, {990, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reached);
    const TempFolder folder("dbftool-block");
    const std::string table = folder.File("t.dbf");
    const std::string csv = folder.File("in.csv");
    Succeed({"create", table, "--level", "4", "NAME:C:200", "N:N:5"});
    // The tag is made before the import, so the import has to keep it in step with the records,
    // also when a block is cut short.
    Succeed({"index", table, "--tag", "N", "--expr", "N"});
    std::string rows = "NAME,N\r\n";
    for (int i = 1; i <= kRows; ++i)
      rows += "row " + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    WriteWholeFile(csv, rows);
    // The limit is the empty table plus the room wanted: for the first case 200 × 206 + 50 = 41250
    // bytes more.
    const long size = static_cast<long>(std::filesystem::file_size(table)) +
                      long{c.reached} * kRecordSize + c.bytes_more;
    const ToolResult result =
        RunTool({"import", table, csv}, {.environment = {}, .file_size_limit = size});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, platform::Format("dbftool: CSV line %d: Error while writing occurred. "
                                           "(Disk full?) (%d appended before it)\n",
                                           c.reached + 2, c.reached));
    EXPECT_EQ(InfoLine(table, "Records in header: "),
              "Records in header: " + std::to_string(c.reached));
    // The dump goes by the index, so a row missing from the tag would be missing here too. It must
    // have one line for each row written and one for the header, 201 in the first case.
    const std::string dump = Succeed({"dump", table, "--index", "N"});
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), c.reached + 1);
    // The comma after the number makes the whole number match and not just its first digits. The
    // last row written must be there and the one after it must not.
    EXPECT_NE(dump.find("row " + std::to_string(c.reached) + ","), std::string::npos);
    EXPECT_EQ(dump.find("row " + std::to_string(c.reached + 1) + ","), std::string::npos);
    EXPECT_NE(Succeed({"check", table}).find("1 tag checked, 0 problems"), std::string::npos);
  }
}

// Processes that import into one table at once all get their records, each whole.
TEST(DbftoolRecordsTest, ImportsFromSeveralProcessesAtOnceAllLand) {
  constexpr int kProcesses = 4;
  constexpr int kRows = 100;
  const TempFolder folder("dbftool-shared");
  const std::string table = folder.File("t.dbf");
  // The memo field makes the processes share the growth of two files, the table and the memo file.
  Succeed({"create", table, "--level", "4", "WRITER:N:2", "ROW:N:4", "NOTE:M"});
  std::vector<std::string> expected;
  for (int writer = 0; writer < kProcesses; ++writer) {
    std::string csv = "WRITER,ROW,NOTE\r\n";
    for (int row = 0; row < kRows; ++row) {
      // Each note repeats its own writer and row, so a record that ends up with the memo of
      // another process shows as a wrong line.
      const std::string line = std::to_string(writer) + "," + std::to_string(row) + ",note " +
                               std::to_string(writer) + "." + std::to_string(row);
      csv += line + "\r\n";
      expected.push_back(line);
    }
    WriteWholeFile(folder.File(std::to_string(writer) + ".csv"), csv);
  }
  std::vector<std::vector<std::string>> imports;
  for (int writer = 0; writer < kProcesses; ++writer)
    imports.push_back({"import", table, folder.File(std::to_string(writer) + ".csv")});
  const std::vector<ToolResult> results = dbftool_test::RunToolsAtOnce(imports);
  for (const ToolResult& result : results) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "100 records appended\n");
  }
  // 4 processes with 100 rows each make 400. If two of them had read the same count and both
  // written it back raised, the header would hold less; the count in the file has to agree with
  // it.
  EXPECT_EQ(InfoLine(table, "Records in header: "), "Records in header: 400");
  EXPECT_EQ(InfoLine(table, "Records in file: "), "Records in file: 400");
  std::istringstream lines(Succeed({"dump", table}));
  std::vector<std::string> dumped;
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line))
    dumped.push_back(line.substr(0, line.size() - 1));
  // How the processes take turns differs from run to run, so both lists are sorted before they are
  // compared. A lost, doubled or mixed record still makes them differ.
  std::sort(dumped.begin(), dumped.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dumped, expected);
}

}  // namespace
