// Tests of the dbftool program, run as a process: info and dump of the tables that
// independent tools wrote (tests/data, see its READMEs), values written the same in
// every locale, usage errors, help and refused files.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tools/support/dbftool_runner.h"

namespace {

using dbftool_test::DataFile;
using dbftool_test::ReadWholeFile;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

// --- the tables of tests/data ------------------------------------------------------

struct OracleTable {
  // Relative to tests/data: DataFile turns it into the path given to dbftool.
  std::string name;
  // Compared as a whole text, so a change of column width, line order or line end fails the test.
  std::string info;  // after the "Table: " line
  // The full CSV output, with CRLF line ends and text in UTF-8 whatever the code page of the
  // table.
  std::string dump;
  std::string dump_deleted;  // empty: the table has no deleted record
};

// The sizes can be checked by hand. In people.dbf the header is 32 + 6 * 32 + 1 = 225 bytes, and a
// record is the deletion flag plus the field widths, 1 + 20 + 15 + 3 + 5 + 8 + 1 = 53. Offsets
// start at 1 because the flag takes byte 0. The header counts 4 records while the plain dump shows
// 3: the fourth is deleted and appears only with --deleted, marked "*".
std::vector<OracleTable> OracleTables() {
  return {
      {"people.dbf",
       "Variant: dBase IV\n"
       "Version byte: 0x03\n"
       "Records in header: 4\n"
       "Records in file: 4\n"
       "Header size: 225\n"
       "Record size: 53\n"
       "Last update: 2026-12-20\n"
       "Language driver: 0x03, code page 1252\n"
       "Text code page: 1252, from the language driver\n"
       "Production index: no\n"
       "Fields: 6\n"
       "  Name                            Type Length Decimals Offset\n"
       "  NAME                            C        20        0      1\n"
       "  CITY                            C        15        0     21\n"
       "  AGE                             N         3        0     36\n"
       "  HEIGHT                          N         5        2     39\n"
       "  BORN                            D         8        0     44\n"
       "  MEMBER                          L         1        0     52\n",
       // The third MEMBER holds "?", python-dbf's unknown, which dump shows as no
       // value (the engine reads every letter but T and t as false).
       "NAME,CITY,AGE,HEIGHT,BORN,MEMBER\r\n"
       "Hélène Dupré,Besançon,42,1.68,1982-03-15,T\r\n"
       "Jürgen Åberg,\"Zürich, CH\",7,1.20,2017-12-01,F\r\n"
       "\"Zoë \"\"Zo\"\" Noël\",Tœnville,0,0.00,,\r\n",
       "_DELETED,NAME,CITY,AGE,HEIGHT,BORN,MEMBER\r\n"
       ",Hélène Dupré,Besançon,42,1.68,1982-03-15,T\r\n"
       ",Jürgen Åberg,\"Zürich, CH\",7,1.20,2017-12-01,F\r\n"
       ",\"Zoë \"\"Zo\"\" Noël\",Tœnville,0,0.00,,\r\n"
       "*,Effacé,Nulle part,99,9.99,2000-02-29,T\r\n"},
      {"stock.dbf",
       "Variant: FoxPro\n"
       "Version byte: 0x30\n"
       "Records in header: 2\n"
       "Records in file: 2\n"
       "Header size: 488\n"
       "Record size: 40\n"
       "Last update: 2026-12-20\n"
       "Language driver: 0x03, code page 1252\n"
       "Text code page: 1252, from the language driver\n"
       "Production index: no\n"
       "Fields: 6\n"
       "  Name                            Type Length Decimals Offset\n"
       "  ID                              I         4        0      1\n"
       "  ITEM                            C        10        0      5\n"
       "  PRICE                           Y         8        4     15\n"
       "  STAMP                           T         8        0     23\n"
       "  RATIO                           B         8        0     31\n"
       "  OK                              L         1        0     39\n",
       "ID,ITEM,PRICE,STAMP,RATIO,OK\r\n"
       "1,Pâte,2.5000,2010-01-01T12:00:00,0.5,T\r\n"
       "-2,Sucre,1234.5678,1999-12-31T23:59:59,-1,F\r\n",
       ""},
      {"towns.dbf",
       "Variant: dBase IV\n"
       "Version byte: 0x03\n"
       "Records in header: 3\n"
       "Records in file: 3\n"
       "Header size: 129\n"
       "Record size: 32\n"
       "Last update: 1995-07-26\n"
       "Language driver: 0x57, code page 1252\n"
       "Text code page: 1252, from the language driver\n"
       "Production index: no\n"
       "Fields: 3\n"
       "  Name                            Type Length Decimals Offset\n"
       "  TOWN                            C        16        0      1\n"
       "  POP                             N         8        0     17\n"
       "  AREA                            N         7        2     25\n",
       "TOWN,POP,AREA\r\n"
       "Lyon,522250,47.87\r\n"
       "\"Aix, Provence\",145133,186.08\r\n"
       "Saint-Malo,46097,36.58\r\n",
       ""},
      {"sales.dbf",
       "Variant: dBase III\n"
       "Version byte: 0x03\n"
       "Records in header: 2\n"
       "Records in file: 2\n"
       "Header size: 193\n"
       "Record size: 202\n"
       "Last update: 2026-12-20\n"
       "Language driver: 0x00, code page unknown\n"
       "Text code page: 1252, from sales.cpg\n"
       "Production index: no\n"
       "Fields: 5\n"
       "  Name                            Type Length Decimals Offset\n"
       "  CODE                            C        80        0      1\n"
       "  LABEL                           C        80        0     81\n"
       "  QTY                             N         9        0    161\n"
       "  PRICE                           N        24       15    170\n"
       "  DAY                             D         8        0    194\n",
       "CODE,LABEL,QTY,PRICE,DAY\r\n"
       "A1,Crème brûlée,3,4.500000000000000,2024-01-31\r\n"
       "B2,\"Café, noir\",12,1.250000000000000,2023-07-14\r\n",
       ""},
  };
}

// The "Table: " line repeats the path as it was given, so the expected text is built from the same
// DataFile call as the argument.
TEST(DbftoolTest, InfoShowsWhatTheToolsWrote) {
  for (const OracleTable& table : OracleTables()) {
    const ToolResult result = RunTool({"info", DataFile(table.name)});
    EXPECT_EQ(result.status, 0) << table.name << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Table: " + DataFile(table.name) + "\n" + table.info);
  }
}

// Runs the plain dump for each table, then a second one with --deleted where the table has a
// deleted record. That option adds the _DELETED column in front, so the two outputs differ on
// every line.
TEST(DbftoolTest, DumpWritesTheRecordsAsCsv) {
  for (const OracleTable& table : OracleTables()) {
    const ToolResult result = RunTool({"dump", DataFile(table.name)});
    EXPECT_EQ(result.status, 0) << table.name << ": " << result.err;
    EXPECT_EQ(result.out, table.dump) << table.name;
    // Skips the --deleted run, which would give a _DELETED column that the empty text does not
    // describe.
    if (table.dump_deleted.empty()) continue;
    const ToolResult deleted = RunTool({"dump", "--deleted", DataFile(table.name)});
    EXPECT_EQ(deleted.status, 0);
    EXPECT_EQ(deleted.out, table.dump_deleted) << table.name;
  }
}

// The memo tables of tests/data/memo all hold the same six values (its README).
TEST(DbftoolTest, DumpReadsTheMemoValuesOfEveryMemoForm) {
  // 700 letters going round the alphabet, more than a 512-byte memo block holds. 512 is not a
  // multiple of 26, so text continued from the wrong block would not match.
  std::string long_text;
  for (int i = 0; i < 700; ++i)
    long_text += static_cast<char>('A' + i % 26);
  // Record 3 has an empty memo, so nothing follows its comma. Record 4 holds a line break, which
  // stays in the value and makes dump quote it.
  const std::string expected = "ID,NOTE\r\n1,Hello memo\r\n2," + std::string(510, 'x') +
                               "\r\n3,\r\n4,\"Line one\r\nLine two é\"\r\n5," + long_text +
                               "\r\n6," + std::string(504, 'y') + "\r\n";
  // One expected text serves all four files, so a form that loses bytes or adds padding fails by
  // itself, and its name is in the message.
  for (const char* name : {"py_db3", "py_vfp", "xb_db3", "xb_db4"}) {
    const ToolResult result = RunTool({"dump", DataFile(std::string("memo/") + name + ".dbf")});
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(result.out, expected) << name;
  }
}

// The platform takes its separators from the locale, as Windows does; dump's values
// do not change with them.
TEST(DbftoolTest, DumpWritesTheSameValuesInEveryLocale) {
  // Each entry is a NAME=value pair given to the tool's process. French and German write a decimal
  // comma, which would turn 1.68 into 1,68 and so into a value that CSV must quote.
  for (const char* locale : {"LC_ALL=fr_FR.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_ALL=en_US.UTF-8"}) {
    // Between them these tables hold decimal numbers, dates, a currency amount, a date-time and a
    // double.
    for (const char* name : {"people.dbf", "stock.dbf"}) {
      const ToolResult result = RunTool({"dump", DataFile(name)}, {.environment = {locale}});
      EXPECT_EQ(result.status, 0) << locale << ' ' << name << ": " << result.err;
      // The reference is a run without the added variable. The exact contents are checked by
      // DumpWritesTheRecordsAsCsv, so here only a difference between two runs matters.
      EXPECT_EQ(result.out, RunTool({"dump", DataFile(name)}).out) << locale << ' ' << name;
    }
  }
}

// Gives the copy a wrong record count, which a program that repairs headers on opening would be
// tempted to rewrite, then checks that neither info nor dump changed a byte.
TEST(DbftoolTest, InspectingATableLeavesItAsItWas) {
  const TempFolder folder("dbftool-copy");
  const std::string copy = folder.File("people.dbf");
  // The copy is made from bytes in memory, so the table in tests/data stays untouched and the same
  // string serves for the comparison at the end.
  std::string bytes = ReadWholeFile(DataFile("people.dbf"));
  // The count is a little-endian 32-bit number at bytes 4 to 7. Its other three bytes are already
  // zero for 4 records, so changing the low byte is enough.
  bytes[4] = 9;  // the header claims 9 records, the file holds 4
  dbftool_test::WriteWholeFile(copy, bytes);
  const ToolResult info = RunTool({"info", copy});
  EXPECT_EQ(info.status, 0) << info.err;
  // Searching for both lines as one text also checks that they follow each other in this order.
  EXPECT_NE(info.out.find("Records in header: 9\nRecords in file: 4\n"), std::string::npos);
  EXPECT_EQ(RunTool({"dump", copy}).status, 0);
  EXPECT_EQ(ReadWholeFile(copy), bytes);
}

// GDAL writes the years before 1000 right-aligned without their leading zeros;
// GDAL and python3-dbf read them so, as dates of those years.
TEST(DbftoolTest, ADateRightAlignedWithoutItsLeadingZerosIsReadAsItsYear) {
  // dbftool makes a table with one valid record, and each case then overwrites the eight date
  // bytes in the file, so the stored text is exactly the one listed and not one that append would
  // write.
  const TempFolder folder("dbftool-dates");
  const std::string table = folder.File("d.dbf");
  ASSERT_EQ(RunTool({"create", table, "--level", "3", "D:D"}).status, 0);
  ASSERT_EQ(RunTool({"append", table, "D=2024-01-01"}).status, 0);
  const std::string made = ReadWholeFile(table);
  // This comes to 66, the first byte of the date in the first record.
  const size_t date_offset = 32 + 32 + 1 + 1;  // header, one descriptor, its end, the flag
  // The last four characters are the month and day and what precedes them is the year: "   10101"
  // is year 1, month 01, day 01. A year followed by blanks is shown as its first of January.
  const std::pair<std::string, std::string> cases[] = {{"   10101", "0001-01-01"},
                                                       {"  991231", "0099-12-31"},
                                                       {"20240229", "2024-02-29"},
                                                       {"2024    ", "2024-01-01"}};
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    // Each case starts from the untouched table. Every stored text is eight characters long, so
    // the replacement keeps the file size and the field's place.
    std::string bytes = made;
    bytes.replace(date_offset, stored.size(), stored);
    dbftool_test::WriteWholeFile(table, bytes);
    EXPECT_EQ(RunTool({"dump", table}).out, "D\r\n" + shown + "\r\n");
  }
}

// dump copies a number already in the form it shows, and a date of eight digits that
// names a day, straight from the record; every other text goes through the engine's
// decoding. Both give what the engine's decoding alone gave: the texts on the edge
// of the fast forms, stored right-aligned (and one with blanks on both sides), in
// N(20,0), N(20,2), D and L fields.
TEST(DbftoolTest, ValuesOnTheEdgeOfTheirShownFormDumpAsTheEngineDecodesThem) {
  struct Case {
    // The stored texts without their padding, except where blanks are part of the case. An empty
    // one leaves the field blank.
    std::string integer, decimal, date, logical;
    // The lines expected for this record, without their line end.
    std::string csv, json;
  };
  // Each entry becomes one record. "007" is shown as 7 in the field without decimals, while "1.5"
  // is filled up to 1.50 in the one with two, and "1.255" gives 1.25. "-0" loses its sign but
  // "-0.00" keeps it. Stars give no value, as blanks do. A blank or all-zero date is null, but
  // eight digits that name no day, such as 20230229, give 1899-12-30.
  const std::vector<Case> cases = {
      {"0", "1.50", "20240229", "T", "0,1.50,2024-02-29,T",
       R"({"I":0,"P":1.50,"D":"2024-02-29","L":true})"},
      {"-0", "-0.00", "20230229", "y", "0,-0.00,1899-12-30,T",
       R"({"I":0,"P":-0.00,"D":"1899-12-30","L":true})"},
      {"007", "1.5", "20241231", "N", "7,1.50,2024-12-31,F",
       R"({"I":7,"P":1.50,"D":"2024-12-31","L":false})"},
      {"-007", ".5", "00000000", "?", "-7,0.50,,", R"({"I":-7,"P":0.50,"D":null,"L":null})"},
      {"+1", "1.", "", "", "1,1.00,,", R"({"I":1,"P":1.00,"D":null,"L":null})"},
      {".5", "+1.25", "20241301", "X", "0.5,1.25,1899-12-30,F",
       R"({"I":0.5,"P":1.25,"D":"1899-12-30","L":false})"},
      {"1.", "007.50", "   10101", "f", "1,7.50,0001-01-01,F",
       R"({"I":1,"P":7.50,"D":"0001-01-01","L":false})"},
      {"1e5", "1.255", "2024    ", "", "100000,1.25,2024-01-01,",
       R"({"I":100000,"P":1.25,"D":"2024-01-01","L":null})"},
      {"-12", "1e2", "abcdefgh", "", "-12,100.00,0001-01-01,",
       R"({"I":-12,"P":100.00,"D":"0001-01-01","L":null})"},
      {" 12 ", "***", "20240100", "", "12,,1899-12-30,",
       R"({"I":12,"P":null,"D":"1899-12-30","L":null})"},
      {"*****", "", "20240431", "", ",,1899-12-30,",
       R"({"I":null,"P":null,"D":"1899-12-30","L":null})"},
      {"", "-12.34", "00010101", "", ",-12.34,0001-01-01,",
       R"({"I":null,"P":-12.34,"D":"0001-01-01","L":null})"},
      {"12345678901234567890", "99999999999999.99", "", "",
       "12345678901234567890,99999999999999.99,,",
       R"({"I":12345678901234567890,"P":99999999999999.99,"D":null,"L":null})"},
      {"-9223372036854775808", "", "", "", "-9223372036854775808,,,",
       R"({"I":-9223372036854775808,"P":null,"D":null,"L":null})"},
      {"99999999999999999999", "", "", "", "99999999999999999999,,,",
       R"({"I":99999999999999999999,"P":null,"D":null,"L":null})"},
      {"00000000000000000001", "", "", "", "1,,,", R"({"I":1,"P":null,"D":null,"L":null})"},
      {"1.5", "", "", "", "1.5,,,", R"({"I":1.5,"P":null,"D":null,"L":null})"},
      {"$FF", "", "", "", "255,,,", R"({"I":255,"P":null,"D":null,"L":null})"},
      {"-", "", "", "", "0,,,", R"({"I":0,"P":null,"D":null,"L":null})"},
  };
  const TempFolder folder("dbftool-forms");
  const std::string table = folder.File("f.dbf");
  ASSERT_EQ(RunTool({"create", table, "--level", "3", "I:N:20", "P:N:20:2", "D:D", "L:L"}).status,
            0);
  // The appends only make room, one record per case. Their value does not matter, since every
  // field is overwritten below.
  for (size_t i = 0; i < cases.size(); ++i)
    ASSERT_EQ(RunTool({"append", table, "I=1"}).status, 0);
  std::string bytes = ReadWholeFile(table);
  // 161 bytes: the fixed part, four field descriptors and the end mark.
  const size_t header_size = 32 + 4 * 32 + 1;
  // 50 bytes: the deletion flag, then the I, P, D and L fields.
  const size_t record_size = 1 + 20 + 20 + 8 + 1;
  std::string csv = "I,P,D,L\r\n";
  std::string json;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The text must not be longer than the width: the subtraction is unsigned and would wrap to a
    // huge count.
    const auto right = [](const std::string& text, size_t width) {
      return std::string(width - text.size(), ' ') + text;
    };
    // The + 1 steps over the deletion flag, so the record stays live; the third record's data
    // starts at 161 + 2 * 50 + 1 = 262. The new text must be exactly 49 bytes, or all later
    // records would shift. That is why dates are filled to eight characters, on the right so that
    // a case can bring its own leading blanks, and an empty logical becomes one blank.
    bytes.replace(header_size + i * record_size + 1, record_size - 1,
                  right(c.integer, 20) + right(c.decimal, 20) + c.date +
                      std::string(8 - c.date.size(), ' ') + (c.logical.empty() ? " " : c.logical));
    csv += c.csv + "\r\n";
    json += c.json + "\n";
  }
  dbftool_test::WriteWholeFile(table, bytes);
  const ToolResult dumped = RunTool({"dump", table});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.out, csv);
  // The same file is read again, so both formats are held to the same stored bytes.
  const ToolResult as_json = RunTool({"dump", table, "--format", "json"});
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  EXPECT_EQ(as_json.out, json);
}

// A value the engine refuses (here a FoxPro date-time before day 1) ends the dump with
// its message: every whole line before the record goes out, past a block of output,
// and nothing of the record's own line, in CSV and JSON.
TEST(DbftoolTest, ADumpEndedByAnUnreadableValueKeepsTheWholeLinesBeforeIt) {
  const TempFolder folder("dbftool-unreadable");
  const std::string table = folder.File("t.dbf");
  // Level 25 gives a FoxPro table, whose T field stores a day number and milliseconds as two
  // 32-bit integers.
  ASSERT_EQ(RunTool({"create", table, "--level", "25", "N:N:5", "T:T"}).status, 0);
  constexpr int kRecords = 3000;  // about 90 KB of CSV
  constexpr int kUnreadable = 2500;
  std::string csv = "N,T\r\n";
  std::string json;
  for (int i = 1; i <= kRecords; ++i) {
    const std::string line = std::to_string(i) + ",2024-01-01T00:00:00";
    // The CSV takes all the records because it is also the file to import. The JSON is only an
    // expected output, so it stops before the unreadable record.
    csv += line + "\r\n";
    if (i < kUnreadable)
      json += R"({"N":)" + std::to_string(i) +
              R"(,"T":"2024-01-01T00:00:00"})"
              "\n";
  }
  const std::string rows = folder.File("rows.csv");
  dbftool_test::WriteWholeFile(rows, csv);
  // One import replaces thousands of append runs.
  ASSERT_EQ(RunTool({"import", table, rows}).status, 0);
  std::string bytes = ReadWholeFile(table);
  // Read from the file, little-endian at bytes 8 and 9, because a FoxPro header is longer than its
  // descriptors alone: stock.dbf has 488 bytes, stored as E8 01. The casts keep a byte such as E8
  // from becoming negative.
  const size_t header_size = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  // The deletion flag, N(5) and the eight bytes of T. With the record number counted from 1, the
  // value to spoil starts 2499 * 14 + 1 + 5 bytes after the header.
  const size_t record_size = 1 + 5 + 8;
  // Julian day 5, and milliseconds -1.
  bytes.replace(header_size + (kUnreadable - 1) * record_size + 1 + 5, 8,
                std::string("\x05\x00\x00\x00\xFF\xFF\xFF\xFF", 8));
  dbftool_test::WriteWholeFile(table, bytes);
  const std::string kept_csv =
      csv.substr(0, csv.find("\r\n" + std::to_string(kUnreadable) + ",") + 2);
  for (const auto& [format, expected] :
       {std::pair<std::string, std::string>{"csv", kept_csv}, {"json", json}}) {
    SCOPED_TRACE(format);
    const ToolResult dumped = RunTool({"dump", table, "--format", format});
    // The status reports the failure even though thousands of good lines were written, so a caller
    // cannot take the output for a full dump.
    EXPECT_EQ(dumped.status, 1);
    // The engine's message is in French; one word of it is enough to tell this refusal from
    // another error.
    EXPECT_NE(dumped.err.find("horodatage"), std::string::npos) << dumped.err;
    EXPECT_EQ(dumped.out, expected);
  }
}

// The kernel's time, also where this test's own clock is shifted.
// The kernel's clock, past any clock that a preloaded library (ours or libfaketime)
// moves for this process.
std::time_t RealTime() {
  timespec now{};
  // Calling the kernel by number does not go through the C library's clock_gettime, the function
  // that a preloaded library can replace.
  syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// The last-update byte holds the year minus 1900 kept to 8 bits, as other dBase
// writers keep it, so it wraps in 2156; info reads it back as the year it was
// written, under a clock moved to each date.
TEST(DbftoolTest, TheLastUpdateByteWrapsAfter2155AndReadsBackAsTheYearOfTheWrite) {
  struct Case {
    int year, month, day;
    // The year minus 1900, modulo 256: 2155 gives 255, 2156 gives 256 and so 0, and 2236 gives 336
    // - 256 = 80.
    uint8_t year_byte;
    std::string shown;
  };
  // Noon on 2038-01-19 is already past the last second that a signed 32-bit time can hold. The two
  // years around the wrap follow, then a leap day well after it.
  const Case cases[] = {{2038, 1, 19, 138, "2038-01-19"},
                        {2099, 12, 31, 199, "2099-12-31"},
                        {2155, 12, 31, 255, "2155-12-31"},
                        {2156, 6, 1, 0, "2156-06-01"},
                        {2236, 2, 29, 80, "2236-02-29"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Noon of the day, so that it is the same day in every time zone near ours.
    std::tm noon{};
    noon.tm_year = c.year - 1900;
    noon.tm_mon = c.month - 1;
    noon.tm_mday = c.day;
    noon.tm_hour = 12;
    // The number of seconds from now to that noon, taken as UTC. It is worked out for each case,
    // and the seconds that pass before the tool starts do not change the day.
    const long offset = static_cast<long>(timegm(&noon) - RealTime());
    // The variables go only to the dbftool processes started with these options; the test itself
    // keeps its own clock.
    const dbftool_test::RunOptions clock{{std::string("LD_PRELOAD=") + TENSIMAR_CLOCK_SHIFT,
                                          "TENSIMAR_CLOCK_OFFSET=" + std::to_string(offset)}};
    const TempFolder folder("dbftool-clock");
    const std::string table = folder.File("t.dbf");
    const ToolResult created = RunTool({"create", table, "--level", "4", "ID:N:4"}, clock);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string header = ReadWholeFile(table);
    // Stops the case here if the file is too short, before byte 1 is read.
    ASSERT_GT(header.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(header[1]), c.year_byte);
    // Run under the same shifted clock as the write, since the byte alone is ambiguous: 0 fits
    // 1900 as well as 2156.
    const ToolResult info = RunTool({"info", table}, clock);
    EXPECT_NE(info.out.find("Last update: " + c.shown + "\n"), std::string::npos) << info.out;
  }
}

// --- errors and help ---------------------------------------------------------------

TEST(DbftoolTest, UsageErrorsExitWithStatus2) {
  // None of these files is created, so status 2 also shows that the arguments are judged before
  // any file is opened: a missing table would give status 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a.dbf", "b.dbf"},
      {"dump"},
      {"dump", "a.dbf", "b.dbf"},
      {"dump", "a.dbf", "--all"},
      {"create"},
      {"create", "a.dbf", "A:C:5"},
      {"create", "a.dbf", "--level", "5", "A:C:5"},
      {"create", "a.dbf", "--level"},
      {"create", "a.dbf", "--level", "4"},
      {"create", "a.dbf", "--level", "4", "--big", "A:C:5"},
      {"append"},
      {"append", "a.dbf", "NAME"},
      {"append", "a.dbf", "=1"},
      {"import", "a.dbf"},
      {"import", "a.dbf", "a.csv", "b.csv"},
      {"delete", "a.dbf"},
      {"delete", "a.dbf", "1", "2"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments) << ": " << result.err;
    // rfind with position 0 matches only at the start, so the message must begin with the
    // program's name.
    EXPECT_EQ(result.err.rfind("dbftool: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("Usage: dbftool"), std::string::npos);
    // Nothing goes to standard output, so a script that redirects it does not take the usage text
    // for data.
    EXPECT_EQ(result.out, "");
  }
}

// The general help and the help asked after a command must both list every usage line below. Help
// that was asked for is a success: status 0, on standard output, with nothing on the error stream.
TEST(DbftoolTest, HelpDocumentsEveryCommand) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"dump", "--help"}, {"create", "--help"}}) {
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, 0);
    for (const char* usage :
         {"info TABLE", "dump TABLE [--deleted]",
          "create TABLE --level 3|4|7|25 [--force] [--encoding NAME] FIELD...",
          "append TABLE NAME=VALUE...", "import TABLE CSV", "delete TABLE RECNO"}) {
      EXPECT_NE(result.out.find(usage), std::string::npos) << usage;
    }
    EXPECT_EQ(result.err, "");
  }
}

// Status 1 is for a file that cannot be used, apart from the 2 of a wrong command line. The
// messages are compared whole, so their wording is part of what is tested.
TEST(DbftoolTest, FilesThatAreNotTablesExitWithStatus1) {
  const TempFolder folder("dbftool-bad");
  const std::string not_a_table = folder.File("text.dbf");
  dbftool_test::WriteWholeFile(not_a_table, "Garbage, not a table at all.\n");
  for (const char* command : {"info", "dump"}) {
    const ToolResult result = RunTool({command, not_a_table});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "dbftool: Invalid DBF file.\n");
    EXPECT_EQ(result.out, "");
  }
  // The path is inside the fresh folder and nothing creates it. The message must quote it in full,
  // as it was given.
  const std::string missing = folder.File("missing.dbf");
  const ToolResult result = RunTool({"info", missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "dbftool: Open: file not found: \"" + missing + "\".\n");
}

}  // namespace
