// Tests of the dbftool program, run as a process: info and dump of the tables that
// independent tools wrote (tests/data, see its README), the sample tables of other
// dBase software (opened or refused with a clear message), usage errors and refused
// files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
  std::string err;
};

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs dbftool with arguments in the C locale (code pages 1252 and 850), its output
// going to files in a temporary folder.
ToolResult RunTool(const std::vector<std::string>& arguments) {
  const fs::path folder = fs::temp_directory_path() / ("dbftool-test-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path out_path = folder / "out";
  const fs::path err_path = folder / "err";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(TENSIMAR_DBFTOOL)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char locale[] = "LC_ALL=C";
    char* environment[] = {locale, nullptr};
    execve(TENSIMAR_DBFTOOL, argv.data(), environment);
    _exit(127);
  }
  ToolResult result;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  result.out = ReadWholeFile(out_path);
  result.err = ReadWholeFile(err_path);
  fs::remove_all(folder);
  return result;
}

std::string DataFile(const std::string& name) {
  return std::string(TENSIMAR_TEST_DATA_DIR) + "/" + name;
}

// --- the tables of tests/data ------------------------------------------------------

struct OracleTable {
  std::string name;
  std::string info;  // after the "Table: " line
  std::string dump;
  std::string dump_deleted;
};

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
       "Production index: no\n"
       "Fields: 6\n"
       "  Name                            Type Length Decimals Offset\n"
       "  NAME                            C        20        0      1\n"
       "  CITY                            C        15        0     21\n"
       "  AGE                             N         3        0     36\n"
       "  HEIGHT                          N         5        2     39\n"
       "  BORN                            D         8        0     44\n"
       "  MEMBER                          L         1        0     52\n",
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
       "Production index: no\n"
       "Fields: 6\n"
       "  Name                            Type Length Decimals Offset\n"
       "  ID                              I         4        0      1\n"
       "  ITEM                            C        10        0      5\n"
       "  PRICE                           Y         8        4     15\n"
       "  STAMP                           T         8        0     23\n"
       "  RATIO                           B         8        0     31\n"
       "  OK                              L         1        0     39\n",
       // ID 1 and -2 little-endian; PRICE 2.5 and 1234.5678 as amounts x 10000; STAMP
       // Julian day and milliseconds of 2010-01-01 12:00 and 1999-12-31 23:59:59;
       // RATIO 0.5 and -1.0 as little-endian doubles.
       "ID,ITEM,PRICE,STAMP,RATIO,OK\r\n"
       "01000000,Pâte,A861000000000000,9E762500002E9302,000000000000E03F,T\r\n"
       "FEFFFFFF,Sucre,4E61BC0000000000,5868250018582605,000000000000F0BF,F\r\n",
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

TEST(DbftoolTest, InfoShowsWhatTheToolsWrote) {
  for (const OracleTable& table : OracleTables()) {
    const ToolResult result = RunTool({"info", DataFile(table.name)});
    EXPECT_EQ(result.status, 0) << table.name << ": " << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Table: " + DataFile(table.name) + "\n" + table.info);
  }
}

TEST(DbftoolTest, DumpWritesTheRecordsAsCsv) {
  for (const OracleTable& table : OracleTables()) {
    const ToolResult result = RunTool({"dump", DataFile(table.name)});
    EXPECT_EQ(result.status, 0) << table.name << ": " << result.err;
    EXPECT_EQ(result.out, table.dump) << table.name;
    if (table.dump_deleted.empty()) continue;
    const ToolResult deleted = RunTool({"dump", "--deleted", DataFile(table.name)});
    EXPECT_EQ(deleted.status, 0);
    EXPECT_EQ(deleted.out, table.dump_deleted) << table.name;
  }
}

TEST(DbftoolTest, InspectingATableLeavesItAsItWas) {
  const fs::path folder = fs::temp_directory_path() / ("dbftool-copy-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path copy = folder / "people.dbf";
  std::string bytes = ReadWholeFile(DataFile("people.dbf"));
  bytes[4] = 9;  // the header claims 9 records, the file holds 4
  std::ofstream(copy, std::ios::binary) << bytes;
  const ToolResult info = RunTool({"info", copy.string()});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Records in header: 9\nRecords in file: 4\n"), std::string::npos);
  EXPECT_EQ(RunTool({"dump", copy.string()}).status, 0);
  EXPECT_EQ(ReadWholeFile(copy), bytes);
  fs::remove_all(folder);
}

// --- the sample tables of other dBase software -------------------------------------

// The tables the engine refuses, with the reason: MANIFEST.md lists the first two as
// broken on purpose; the others are formats the engine does not read.
const std::map<std::string, std::string>& RefusedFixtures() {
  static const std::map<std::string, std::string> refused = {
      // One byte: the header has no sizes.
      {"dbf-jdbc-driver/src/test/resources/dbase3plus/fileExceptions/EMPTY.DBF",
       "header or record size is 0, not a usable table"},
      {"dbf-jdbc-driver/src/test/resources/dbase3plus/tableExceptions/EMPTY.DBF",
       "header or record size is 0, not a usable table"},
      // dBase II.
      {"infused-dbf/spec/fixtures/dbase_02.dbf", "Invalid DBF file."},
      // Visual FoxPro varchar (V), varbinary (Q) and blob (W) fields.
      {"infused-dbf/spec/fixtures/dbase_32.dbf", "Invalid DBF file."},
      {"php-xbase/tests/Resources/foxpro/vfp.dbf", "Invalid DBF file."},
  };
  return refused;
}

bool IsTableFile(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".dbf";
}

TEST(DbftoolTest, EverySampleTableOpensOrIsRefusedWithAClearMessage) {
  const fs::path root = TENSIMAR_FIXTURES_DIR;
  if (!fs::is_directory(root)) GTEST_SKIP() << "no sample tables at " << root;
  int tables = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !IsTableFile(entry.path())) continue;
    ++tables;
    const std::string name = fs::relative(entry.path(), root).string();
    const ToolResult info = RunTool({"info", entry.path().string()});
    const auto refused = RefusedFixtures().find(name);
    if (refused != RefusedFixtures().end()) {
      EXPECT_EQ(info.status, 1) << name;
      EXPECT_NE(info.err.find("dbftool: "), std::string::npos) << name;
      EXPECT_NE(info.err.find(refused->second), std::string::npos) << name << ": " << info.err;
      EXPECT_EQ(info.out, "") << name;
      continue;
    }
    EXPECT_EQ(info.status, 0) << name << ": " << info.err;
    EXPECT_EQ(info.out.rfind("Table: ", 0), 0u) << name;
    const ToolResult dump = RunTool({"dump", "--deleted", entry.path().string()});
    EXPECT_EQ(dump.status, 0) << name << ": " << dump.err;
  }
  EXPECT_GT(tables, 100);
}

// --- errors ------------------------------------------------------------------------

TEST(DbftoolTest, UsageErrorsExitWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a.dbf", "b.dbf"},
      {"dump"},
      {"dump", "a.dbf", "b.dbf"},
      {"dump", "a.dbf", "--all"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(result.err.rfind("dbftool: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("Usage: dbftool"), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
}

TEST(DbftoolTest, HelpDocumentsBothCommands) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"dump", "--help"}}) {
    const ToolResult result = RunTool(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("info TABLE"), std::string::npos);
    EXPECT_NE(result.out.find("dump TABLE [--deleted]"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
}

TEST(DbftoolTest, FilesThatAreNotTablesExitWithStatus1) {
  const fs::path folder = fs::temp_directory_path() / ("dbftool-bad-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path not_a_table = folder / "text.dbf";
  std::ofstream(not_a_table) << "Garbage, not a table at all.\n";
  for (const char* command : {"info", "dump"}) {
    const ToolResult result = RunTool({command, not_a_table.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "dbftool: Invalid DBF file.\n");
    EXPECT_EQ(result.out, "");
  }
  const fs::path missing = folder / "missing.dbf";
  const ToolResult result = RunTool({"info", missing.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "dbftool: Open: file not found: \"" + missing.string() + "\".\n");
  fs::remove_all(folder);
}

}  // namespace
