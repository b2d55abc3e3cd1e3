// Proofs against independent dBase software. Tables that dbftool creates in each
// variant, with memo fields, are read by python3-dbf, Perl's XBase module, GDAL and
// LibreOffice wherever that software reads the variant, and must show the values
// written; the tables and memo files those tools wrote (tests/data/peers and
// tests/data/memo, with how each was made) must dump with the values they were
// given. A test whose tool is missing says so and is skipped.
//
// What each tool reads: python3-dbf dBase III (0x03, 0x83) and FoxPro (0x30, 0xF5
// with 10-character memo references); Perl XBase dBase III, dBase IV and FoxPro; GDAL
// every variant but dBase VII, without memo values; LibreOffice dBase III and
// dBase IV with their memos, and it takes the code page from its caller. None reads
// dBase VII tables (48-byte descriptors): those are proven against the dBase VII
// files of ../shared/fixtures instead (dbftool_fixtures_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::DataFile;
using dbftool_test::PeerScript;
using dbftool_test::ReadWholeFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;
using dbftool_test::WriteWholeFile;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kPerl[] = "/usr/bin/perl";
constexpr char kOgr2ogr[] = "/usr/bin/ogr2ogr";
constexpr char kSoffice[] = "/usr/bin/soffice";

std::string Succeed(const std::vector<std::string>& arguments) {
  const ToolResult result = RunTool(arguments);
  EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
  return result.out;
}

bool PythonDbfPresent() {
  return RunProgram(kPython, {"-c", "import dbf"}).status == 0;
}

bool PerlXBasePresent() {
  return RunProgram(kPerl, {"-MXBase", "-e", "1"}).status == 0;
}

// The Windows code page the table declares, or the ANSI code page (1252 in the C
// locale) for a table that declares none.
int DeclaredCodePage(const std::string& table) {
  const std::string info = Succeed({"info", table});
  const size_t at = info.find(", code page ");
  if (at == std::string::npos || info.compare(at, 20, ", code page unknown\n") == 0) return 1252;
  return std::stoi(info.substr(at + 12));
}

// The value of a line of `info` that starts with label.
std::string InfoValue(const std::string& table, const std::string& label) {
  std::istringstream lines(Succeed({"info", table}));
  std::string line;
  while (std::getline(lines, line))
    if (line.starts_with(label)) return line.substr(label.size());
  return "(no " + label + ")";
}

std::string LongText() {
  std::string text;
  for (int i = 0; i < 700; ++i)
    text += static_cast<char>('A' + i % 26);
  return text;
}

// --- the tables we write ------------------------------------------------------------

// The same fields and records in every variant: accents, a comma and quotes, negative
// numbers, empty values, a memo with a line break, one of several blocks, an empty
// one, and a deleted record.
const std::vector<std::string> kCommonFields = {"NAME:C:20", "QTY:N:5", "PRICE:N:8:2",
                                                "DAY:D",     "OK:L",    "NOTE:M"};

std::string CommonCsv() {
  return "NAME,QTY,PRICE,DAY,OK,NOTE\r\n"
         "Crème brûlée,3,4.50,2024-01-31,T,Première note\r\n"
         "\"Café, noir\",-12,-1.25,1999-12-31,F,\"Ligne un\r\nLigne deux, \"\"citée\"\"\"\r\n"
         "Zoë,0,0.00,,," +
         LongText() +
         "\r\n"
         "Vide,7,2.75,2000-02-29,T,\r\n";
}

// dump --deleted of the common table: the values imported, the last record deleted.
std::string CommonDump() {
  return "_DELETED,NAME,QTY,PRICE,DAY,OK,NOTE\r\n"
         ",Crème brûlée,3,4.50,2024-01-31,T,Première note\r\n"
         ",\"Café, noir\",-12,-1.25,1999-12-31,F,\"Ligne un\r\nLigne deux, \"\"citée\"\"\"\r\n"
         ",Zoë,0,0.00,,," +
         LongText() +
         "\r\n"
         "*,Vide,7,2.75,2000-02-29,T,\r\n";
}

class OurTables : public ::testing::Test {
 protected:
  // Creates the common table of a level and checks our own reading of it.
  std::string CommonTable(const std::string& level) {
    const std::string table = folder_.File("common" + level + ".dbf");
    const std::string csv = folder_.File("common.csv");
    WriteWholeFile(csv, CommonCsv());
    std::vector<std::string> create = {"create", table, "--level", level};
    create.insert(create.end(), kCommonFields.begin(), kCommonFields.end());
    Succeed(create);
    EXPECT_EQ(Succeed({"import", table, csv}), "4 records appended\n");
    Succeed({"delete", table, "4"});
    EXPECT_EQ(Succeed({"dump", "--deleted", table}), CommonDump()) << level;
    return table;
  }

  // The program's own readings table (dBase IV, no memo), two readings.
  std::string ReadingsTable() {
    const std::string table = folder_.File("readings.dbf");
    Succeed({"create", table, "--level", "4", "PAS:N:3", "PAD:N:3", "POULS:N:3", "DATE:D",
             "HEURE:C:8"});
    Succeed(
        {"append", table, "PAS=120", "PAD=80", "POULS=72", "DATE=2024-01-31", "HEURE=08:30:00"});
    Succeed({"append", table, "PAS=141", "POULS=60", "HEURE=21:05:59"});
    return table;
  }

  // A Visual FoxPro table (version byte 0x30) with FoxPro's binary types and a memo.
  std::string FoxProTypesTable() {
    const std::string table = folder_.File("foxpro.dbf");
    Succeed({"create", table, "--level", "25", "NAME:C:10", "PRICE:Y", "STAMP:T", "NOTE:M"});
    Succeed({"append", table, "NAME=Pâte", "PRICE=-1234.5678", "STAMP=2010-01-01T12:00:00",
             "NOTE=Crème\r\nfraîche"});
    Succeed({"append", table, "NAME=Vide"});
    Succeed({"append", table, "NAME=Effacé", "PRICE=0.0001", "STAMP=1999-12-31T23:59:59"});
    Succeed({"delete", table, "3"});
    return table;
  }

  TempFolder folder_{"dbftool-peers"};
};

TEST_F(OurTables, PythonDbfReadsThemWithOurValues) {
  if (!PythonDbfPresent()) SKIP_UNLESS_REQUIRED() << "python3-dbf is not installed for " << kPython;
  const std::string readings = ReadingsTable();
  EXPECT_EQ(Succeed({"dump", readings}),
            "PAS,PAD,POULS,DATE,HEURE\r\n120,80,72,2024-01-31,08:30:00\r\n141,,60,,21:05:59\r\n");
  const std::string foxpro = FoxProTypesTable();
  EXPECT_EQ(Succeed({"dump", "--deleted", foxpro}),
            "_DELETED,NAME,PRICE,STAMP,NOTE\r\n"
            ",Pâte,-1234.5678,2010-01-01T12:00:00,\"Crème\r\nfraîche\"\r\n"
            ",Vide,0.0000,,\r\n"
            "*,Effacé,0.0001,1999-12-31T23:59:59,\r\n");
  // A dBase III table records no code page: python3-dbf is told the one we wrote. A
  // FoxPro table in the FoxPro 2 form (0xF5, 10-character memo references) and one
  // in the Visual FoxPro form (0x30) are read each by its own rules.
  const std::string foxpro2 = CommonTable("25");
  EXPECT_EQ(InfoValue(foxpro2, "Version byte: "), "0xF5");
  EXPECT_EQ(InfoValue(foxpro, "Version byte: "), "0x30");
  const std::vector<std::vector<std::string>> tables = {
      {CommonTable("3"), "cp1252"}, {readings}, {foxpro}, {foxpro2}};
  for (std::vector<std::string> arguments : tables) {
    const std::string table = arguments[0];
    arguments.insert(arguments.begin(), PeerScript("read_pydbf.py"));
    const ToolResult python = RunProgram(kPython, arguments);
    EXPECT_EQ(python.status, 0) << table << ": " << python.err;
    EXPECT_EQ(python.out, Succeed({"dump", "--deleted", table})) << table;
  }
}

TEST_F(OurTables, PerlXBaseReadsThemWithOurValues) {
  if (!PerlXBasePresent())
    SKIP_UNLESS_REQUIRED() << "Perl's XBase module (libdbd-xbase-perl) is missing";
  for (const char* level : {"3", "4", "25"}) {
    const std::string table = CommonTable(level);
    const std::string code_page = "cp" + std::to_string(DeclaredCodePage(table));
    const ToolResult perl = RunProgram(kPerl, {PeerScript("read_xbase.pl"), table, code_page});
    EXPECT_EQ(perl.status, 0) << level << ": " << perl.err;
    EXPECT_EQ(perl.out, CommonDump()) << level;
  }
  // The Visual FoxPro form: XBase gives currency and date-times as raw numbers, so
  // only the text and the memo are held against ours.
  const std::string foxpro = FoxProTypesTable();
  const std::string code_page = "cp" + std::to_string(DeclaredCodePage(foxpro));
  const ToolResult perl = RunProgram(kPerl, {PeerScript("read_xbase.pl"), foxpro, code_page});
  EXPECT_EQ(perl.status, 0) << perl.err;
  EXPECT_EQ(perl.out.rfind("_DELETED,NAME,PRICE,STAMP,NOTE\r\n,Pâte,", 0), 0u) << perl.out;
  EXPECT_NE(perl.out.find(",\"Crème\r\nfraîche\"\r\n,Vide,"), std::string::npos) << perl.out;
}

// GDAL reads no memo values and leaves deleted records out; a dBase III table is
// read in the code page we wrote it in.
TEST_F(OurTables, GdalReadsThemWithOurValues) {
  if (!fs::exists(kOgr2ogr)) SKIP_UNLESS_REQUIRED() << "GDAL's ogr2ogr is missing";
  const std::string expected =
      "NAME,QTY,PRICE,DAY,OK\n"
      "Crème brûlée,\"3\",4.50,2024/01/31,T\n"
      "\"Café, noir\",\"-12\",-1.25,1999/12/31,F\n"
      "Zoë,\"0\",0.00,,\n";
  for (const char* level : {"3", "4", "25"}) {
    const std::string table = CommonTable(level);
    std::vector<std::string> arguments = {"-f",  "CSV",     "/vsistdout/",
                                          table, "-select", "NAME,QTY,PRICE,DAY,OK"};
    if (std::string(level) == "3") arguments.insert(arguments.begin(), {"-oo", "ENCODING=CP1252"});
    const ToolResult gdal = RunProgram(kOgr2ogr, arguments);
    EXPECT_EQ(gdal.status, 0) << level << ": " << gdal.err;
    EXPECT_EQ(gdal.out, expected) << level;
  }
}

// LibreOffice writes its CSV with the field types in the header, dates as MM/DD/YY,
// LF line ends (also inside a memo) and no deleted record.
TEST_F(OurTables, LibreOfficeReadsThemWithOurValues) {
  if (!fs::exists(kSoffice)) SKIP_UNLESS_REQUIRED() << "LibreOffice (libreoffice-calc) is missing";
  const std::string expected =
      "\"NAME,C,20\",\"QTY,N,5,0\",\"PRICE,N,8,2\",\"DAY,D\",\"OK,L\",\"NOTE,M\"\n"
      "Crème brûlée,3,4.50,01/31/24,TRUE,Première note\n"
      "\"Café, noir\",-12,-1.25,12/31/99,FALSE,\"Ligne un\nLigne deux, \"\"citée\"\"\"\n"
      "Zoë,0,0.00,,," +
      LongText() + "\n";
  // LibreOffice reads no language byte: its dBase filter takes the character set
  // (1 is Windows 1252, 4 is DOS 850).
  const std::map<int, std::string> character_sets = {{1252, "1"}, {850, "4"}};
  // Level 25 gives the FoxPro 2 form, whose memos LibreOffice reads too.
  for (const char* level : {"3", "4", "25"}) {
    const std::string table = CommonTable(level);
    const auto character_set = character_sets.find(DeclaredCodePage(table));
    ASSERT_NE(character_set, character_sets.end()) << level;
    const std::string out_folder = folder_.File(std::string("lo") + level);
    const ToolResult office = RunProgram(
        kSoffice, {"--headless", "-env:UserInstallation=file://" + folder_.File("profile"),
                   "--infilter=dBase:" + character_set->second, "--convert-to",
                   "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", out_folder, table});
    EXPECT_EQ(office.status, 0) << level << ": " << office.err;
    const fs::path csv = fs::path(out_folder) / ("common" + std::string(level) + ".csv");
    EXPECT_EQ(dbftool_test::ReadWholeFile(csv), expected) << level << ": " << office.out;
  }
  // LibreOffice reads no Visual FoxPro memo, but the other fields of that form.
  const std::string foxpro = FoxProTypesTable();
  const std::string out_folder = folder_.File("lovfp");
  const ToolResult office = RunProgram(
      kSoffice, {"--headless", "-env:UserInstallation=file://" + folder_.File("profile"),
                 "--infilter=dBase:" + character_sets.at(DeclaredCodePage(foxpro)), "--convert-to",
                 "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", out_folder, foxpro});
  EXPECT_EQ(office.status, 0) << office.err;
  const std::string csv = dbftool_test::ReadWholeFile(fs::path(out_folder) / "foxpro.csv");
  EXPECT_NE(csv.find("\nPâte,-1234.5678,01/01/10 12:00 PM,"), std::string::npos) << csv;
}

// --- the tables the tools wrote ---------------------------------------------------------

// The values of make_python.py, make_perl.pl and make_libreoffice.sh in
// tests/data/peers. python3-dbf and Perl XBase store an unknown logical as "?", which
// the engine reads as false, like every letter but T and Y, and dump shows as no
// value, as those tools read it. python3-dbf gives a null field
// the bit of its field number in _NullFlags (bit 7 for SPARE); Visual FoxPro counts
// only the fields that can be null (dbase_31.dbf of the fixtures keeps seven such
// fields in one byte), and so does the engine: SPARE's null bit is bit 0, clear, and
// it reads as the 0 stored under it.
TEST(PeerTables, DumpWithTheValuesTheToolsWrote) {
  const std::string notes = "Première note";
  const std::string quoted = "\"Ligne un\r\nLigne deux, \"\"citée\"\"\"";
  const std::string header = "_DELETED,NAME,QTY,PRICE,DAY,OK,NOTE\r\n";
  const std::string common = ",Crème brûlée,3,4.50,2024-01-31,T," + notes +
                             "\r\n"
                             ",\"Café, noir\",-12,-1.25,1999-12-31,F," +
                             quoted + "\r\n,Zoë,0,0.00,,," + LongText() + "\r\n";
  const std::map<std::string, std::string> expected = {
      {"pydbf_db3.dbf", header + common + ",Vide,7,2.75,2000-02-29,T,\r\n"},
      {"xbase_db4.dbf", header + common + ",Vide,7,2.75,2000-02-29,T,\r\n"},
      {"xbase_fox.dbf", header + common + ",Vide,7,2.75,2000-02-29,T,\r\n"},
      {"pydbf_fp.dbf",
       "_DELETED,NAME,QTY,RATE,DAY,OK,NOTE,BLOB\r\n"
       ",Crème brûlée,3,1.500,2024-01-31,T," +
           notes + ",0001FEFF\r\n,\"Café, noir\",-12,-2.125,1999-12-31,F," + quoted +
           ",\r\n,Zoë,0,0.000,,," + LongText() + ",474946383961\r\n"},
      {"pydbf_vfp.dbf",
       "_DELETED,NAME,QTY,PRICE,STAMP,RATIO,OK,NOTE,SPARE,_NULLFLAGS\r\n"
       ",Crème brûlée,3,4.5000,2024-01-31T08:30:15,0.5,T," +
           notes + ",42,00\r\n,\"Café, noir\",-12,-1234.5678,1999-12-31T23:59:59,-2.25,F," +
           quoted + ",0,80\r\n,Zoë,0,0.0000,,1e-300,," + LongText() + ",-7,00\r\n"},
      // LibreOffice stores an empty logical as F; its longest text became the memo.
      {"lo_db3.dbf", header + ",Crème brûlée,3,4.50,2024-01-31,T," + LongText() +
                         "\r\n,\"Café, noir\",-12,-1.25,1999-12-31,F," + quoted +
                         "\r\n,Zoë,0,0.00,,F,\r\n"},
  };
  for (const auto& [name, dump] : expected) {
    const ToolResult result = RunTool({"dump", "--deleted", DataFile("peers/" + name)});
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(result.out, dump) << name;
  }
}

// Blank fields of a Visual FoxPro table whose null flags are clear (python3-dbf
// stores None so) hold no value, and neither do the marks other software writes for
// none: asterisks for a number, 00000000 for a date, ? for a logical.
TEST(PeerTables, BlankFieldsAndNoValueMarksDumpEmpty) {
  TempFolder folder{"dbftool-peer-blank"};
  const std::string marks = folder.File("marks.dbf");
  Succeed({"create", marks, "--level", "3", "Q:N:5", "P:N:6:2", "D:D", "L:L"});
  Succeed({"append", marks, "Q=1", "P=1.5", "D=2024-01-01", "L=T"});
  std::string bytes = ReadWholeFile(marks);
  bytes.replace(32 * 5 + 1 + 1, 20, std::string(11, '*') + "00000000?");
  WriteWholeFile(marks, bytes);
  EXPECT_EQ(Succeed({"dump", marks}), "Q,P,D,L\r\n,,,\r\n");

  if (!PythonDbfPresent()) SKIP_UNLESS_REQUIRED() << "python3-dbf is not installed for " << kPython;
  const std::string table = folder.File("blank.dbf");
  const ToolResult made = RunProgram(
      kPython, {"-c",
                "import dbf, sys\n"
                "t = dbf.Table(sys.argv[1], 'NAME C(5); DAY D null; QTY N(5,1) null; OK L null',"
                " dbf_type='vfp')\n"
                "t.open(dbf.READ_WRITE)\n"
                "t.append(('a', None, None, None))\n"
                "t.append(('b', dbf.Date(2024, 1, 2), 2.5, True))\n"
                "t.close()\n",
                table});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(Succeed({"dump", table}),
            "NAME,DAY,QTY,OK,_NULLFLAGS\r\na,,,,00\r\nb,2024-01-02,2.5,T,00\r\n");
  const ToolResult python = RunProgram(kPython, {PeerScript("read_pydbf.py"), table});
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out.substr(0, python.out.find("\r\n")), "_DELETED,NAME,DAY,QTY,OK");
  EXPECT_EQ(python.out.substr(python.out.find("\r\n")), "\r\n,a,,,\r\n,b,2024-01-02,2.5,T\r\n");
}

// python3-dbf marks its tables 0x83 (dBase III with memo) but records a code page, so
// they open as dBase IV; what we append must still be in the dBase III memo form
// that python3-dbf reads back.
TEST(PeerTables, AppendsKeepTheMemoFormOfTheirMaker) {
  if (!PythonDbfPresent()) SKIP_UNLESS_REQUIRED() << "python3-dbf is not installed for " << kPython;
  TempFolder folder{"dbftool-peer-append"};
  const std::string table = folder.File("pydbf_db3.dbf");
  WriteWholeFile(table, ReadWholeFile(DataFile("peers/pydbf_db3.dbf")));
  WriteWholeFile(folder.File("pydbf_db3.dbt"), ReadWholeFile(DataFile("peers/pydbf_db3.dbt")));
  Succeed({"append", table, "NAME=Neuf", "NOTE=Ajoutée par dbftool"});
  const std::string dump = Succeed({"dump", "--deleted", table});
  EXPECT_NE(dump.find(",Neuf,,,,,Ajoutée par dbftool\r\n"), std::string::npos) << dump;
  // python3-dbf shows its unknown logical as empty where we read F: compare the memos.
  const ToolResult python = RunProgram(kPython, {PeerScript("read_pydbf.py"), table});
  EXPECT_EQ(python.status, 0) << python.err;
  for (const char* row : {",Neuf,,,,,Ajoutée par dbftool\r\n", ",T,Première note\r\n"})
    EXPECT_NE(python.out.find(row), std::string::npos) << python.out;
}

}  // namespace
