// Proofs on the sample files of other dBase software (../shared/fixtures, origins in
// its MANIFEST.md), run through dbftool: every table dumps, or is refused with a
// clear message when it is broken on purpose or of a format the engine does not read;
// the structures and record counts agree with the summaries that infused-dbf keeps
// beside its files; the tables the Borland Database Engine made hold the values of
// the SQL script that made them; and python3-dbf reads every table it can open with
// the values dbftool dumps, but where a difference is listed with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/required_oracles.h"
#include "tools/support/dbftool_runner.h"

namespace {

namespace fs = std::filesystem;

using dbftool_test::PeerScript;
using dbftool_test::ReadWholeFile;
using dbftool_test::RunProgram;
using dbftool_test::RunTool;
using dbftool_test::TempFolder;
using dbftool_test::ToolResult;

const fs::path kRoot = TENSIMAR_FIXTURES_DIR;

#define SKIP_WITHOUT_FIXTURES() \
  if (!fs::is_directory(kRoot)) SKIP_UNLESS_REQUIRED() << "no sample files at " << kRoot

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<fs::path> SampleTables() {
  std::vector<fs::path> tables;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kRoot)) {
    if (entry.is_regular_file() && Lower(entry.path().extension().string()) == ".dbf") {
      tables.push_back(entry.path());
    }
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

std::string Relative(const fs::path& path) {
  return fs::relative(path, kRoot).string();
}

// A copy of a table and its memo file under lower-case extensions. python3-dbf looks
// for the memo file as NAME.dbt or NAME.fpt only, while the DOS and Windows programs
// that made many samples wrote NAME.DBT or NAME.FPT, which a Linux file system tells
// apart (the engine finds either): the copy lets python3-dbf read the values.
std::string CopyWithLowerCaseExtensions(const fs::path& table, const TempFolder& folder) {
  const std::string stem = table.stem().string();
  const std::string copy = folder.File(stem + ".dbf");
  fs::copy_file(table, copy, fs::copy_options::overwrite_existing);
  for (const char* memo : {".dbt", ".fpt"}) {
    for (const std::string& extension : {std::string(memo), Upper(memo)}) {
      const fs::path source = table.parent_path() / (stem + extension);
      if (fs::exists(source)) {
        fs::copy_file(source, folder.File(stem + memo), fs::copy_options::overwrite_existing);
      }
    }
  }
  return copy;
}

std::string Dump(const std::string& table) {
  const ToolResult result = RunTool({"dump", "--deleted", table});
  EXPECT_EQ(result.status, 0) << table << ": " << result.err;
  return result.out;
}

// --- every table ---------------------------------------------------------------------

// The tables the engine refuses, with the reason: MANIFEST.md lists the first two as
// broken on purpose; the others are formats the engine does not read.
const std::map<std::string, std::string>& RefusedTables() {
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

TEST(DbftoolFixturesTest, EveryTableDumpsOrIsRefusedWithAClearMessage) {
  SKIP_WITHOUT_FIXTURES();
  const std::vector<fs::path> tables = SampleTables();
  for (const fs::path& path : tables) {
    const std::string name = Relative(path);
    const auto refused = RefusedTables().find(name);
    for (const ToolResult& result :
         {RunTool({"info", path.string()}), RunTool({"dump", "--deleted", path.string()})}) {
      if (refused == RefusedTables().end()) {
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        continue;
      }
      EXPECT_EQ(result.status, 1) << name;
      EXPECT_EQ(result.err.rfind("dbftool: ", 0), 0u) << name;
      EXPECT_NE(result.err.find(refused->second), std::string::npos) << name << ": " << result.err;
      EXPECT_EQ(result.out, "") << name;
    }
  }
  EXPECT_GT(tables.size(), 100u);
}

// Files broken on purpose: memo references beyond the memo file, a memo file of one
// byte, a missing memo file. The tables dump; the values that cannot be read are
// empty; the others are there.
TEST(DbftoolFixturesTest, TablesWithDamagedMemoFilesDumpWhatCanBeRead) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path folder = kRoot / "dbf-jdbc-driver/src/test/resources/dbase3plus/fileExceptions";
  const std::string head = "_DELETED,DESCR,MEMO\r\n,One character memo,\r\n,empty memofield,\r\n";
  for (const char* name : {"PNTRERR.DBF", "MEMEMPTY.DBF", "MISSMEMO.DBF"}) {
    const std::string dump = Dump((folder / name).string());
    EXPECT_EQ(dump.rfind(head, 0), 0u) << name << ": " << dump;
    const bool memo_readable = std::string(name) == "PNTRERR.DBF";
    EXPECT_EQ(dump.find(",a very long memo field,\"This is a very long memo.") != std::string::npos,
              memo_readable)
        << name;
  }
}

// --- the summaries of infused-dbf ---------------------------------------------------

struct FieldSummary {
  std::string name, type, length, decimals;
};

struct TableSummary {
  std::string records;
  bool memo = false;
  std::vector<FieldSummary> fields;
};

TableSummary ParseSummary(const fs::path& path) {
  TableSummary summary;
  std::istringstream lines(ReadWholeFile(path));
  std::string line;
  bool in_fields = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Records: ")) summary.records = line.substr(9);
    if (line.starts_with("Memo File: ")) summary.memo = line.substr(11) == "true";
    if (line.starts_with("-----")) {
      in_fields = true;
      continue;
    }
    std::istringstream words(line);
    FieldSummary field;
    if (in_fields && words >> field.name >> field.type >> field.length >> field.decimals) {
      summary.fields.push_back(field);
    }
  }
  return summary;
}

// The field lines of `info`, without the offsets.
std::vector<FieldSummary> InfoFields(const std::string& info) {
  std::vector<FieldSummary> fields;
  std::istringstream lines(info.substr(info.find("Offset\n") + 7));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    FieldSummary field;
    std::string offset;
    if (words >> field.name >> field.type >> field.length >> field.decimals >> offset) {
      fields.push_back(field);
    }
  }
  return fields;
}

std::string InfoValue(const std::string& info, const std::string& label) {
  const size_t at = info.find(label);
  if (at == std::string::npos) return "(no " + label + ")";
  return info.substr(at + label.size(), info.find('\n', at) - at - label.size());
}

TEST(DbftoolFixturesTest, StructuresAgreeWithTheSummariesOfTheMakingSoftware) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path folder = kRoot / "infused-dbf/spec/fixtures";
  // Language byte 0xF0 names no code page, so the engine reads these names in the
  // ANSI code page; the summary's reader took code page 866.
  const std::set<std::string> names_in_unknown_code_page = {"dbase_03_cyrillic.dbf"};
  int compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with("_summary.txt")) continue;
    const std::string table = file.substr(0, file.size() - 12) + ".dbf";
    if (RefusedTables().count("infused-dbf/spec/fixtures/" + table) != 0) continue;
    const TableSummary summary = ParseSummary(entry.path());
    const ToolResult info = RunTool({"info", (folder / table).string()});
    ASSERT_EQ(info.status, 0) << table << ": " << info.err;
    EXPECT_EQ(InfoValue(info.out, "Records in file: "), summary.records) << table;
    const std::vector<FieldSummary> fields = InfoFields(info.out);
    const bool foxpro = InfoValue(info.out, "Variant: ") == "FoxPro";
    EXPECT_EQ(std::any_of(fields.begin(), fields.end(),
                          [&](const FieldSummary& field) {
                            return field.type == "M" || field.type == "G" ||
                                   (field.type == "B" && !foxpro);
                          }),
              summary.memo)
        << table;
    ASSERT_EQ(fields.size(), summary.fields.size()) << table;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (names_in_unknown_code_page.count(table) == 0) {
        EXPECT_EQ(fields[i].name, Upper(summary.fields[i].name)) << table;
      }
      EXPECT_EQ(fields[i].type, summary.fields[i].type) << table << ' ' << fields[i].name;
      EXPECT_EQ(fields[i].length, summary.fields[i].length) << table << ' ' << fields[i].name;
      EXPECT_EQ(fields[i].decimals, summary.fields[i].decimals) << table << ' ' << fields[i].name;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 8);
}

// --- the BDE tables and their SQL script ---------------------------------------------

// The rows of the INSERT statements of BDE_TestData.sql, in the form dump writes
// them: dates like "01-Jan-2015" as 2015-01-01, true and false as T and F, a missing
// or empty text as no value.
std::vector<std::map<std::string, std::string>> SqlRows(const std::string& script) {
  static const std::map<std::string, std::string> months = {
      {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
      {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
  const std::regex insert(R"re(\(([^()]*)\)\s*values\s*\(((?:"[^"]*"|[^()"])*)\))re");
  const std::regex item(R"re(\s*("([^"]*)"|[^,]+?)\s*(,|$))re");
  const std::regex date(R"((\d\d)-(\w\w\w)-(\d\d\d\d))");
  std::vector<std::map<std::string, std::string>> rows;
  for (auto match = std::sregex_iterator(script.begin(), script.end(), insert);
       match != std::sregex_iterator(); ++match) {
    std::vector<std::string> names, values;
    const std::string name_list = (*match)[1], value_list = (*match)[2];
    for (auto i = std::sregex_iterator(name_list.begin(), name_list.end(), item);
         i != std::sregex_iterator(); ++i) {
      names.push_back((*i)[1]);
    }
    for (auto i = std::sregex_iterator(value_list.begin(), value_list.end(), item);
         i != std::sregex_iterator(); ++i) {
      std::string value = (*i)[2].matched ? std::string((*i)[2]) : std::string((*i)[1]);
      std::smatch parts;
      if (std::regex_match(value, parts, date)) {
        value = parts[3].str() + "-" + months.at(parts[2]) + "-" + parts[1].str();
      } else if (value == "true" || value == "false") {
        value = value == "true" ? "T" : "F";
      }
      values.push_back(value);
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
      row[names[i]] = values[i];
    rows.push_back(row);
  }
  return rows;
}

// The values of a CSV text (quoted values may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> CsvValues(const std::string& csv) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted && c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
      rows.back().back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      rows.back().emplace_back();
    } else if (!quoted && c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

TEST(DbftoolFixturesTest, BdeTablesHoldTheValuesOfTheirSqlScript) {
  SKIP_WITHOUT_FIXTURES();
  const fs::path folder = kRoot / "NDbfReaderEx/NDbfReaderEx_Test";
  const auto rows = SqlRows(ReadWholeFile(folder / "BDE_TestData.sql"));
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> columns = {"C10", "D", "L", "I", "N5", "N10", "B"};
  std::vector<std::vector<std::string>> expected = {{"_DELETED"}};
  expected[0].insert(expected[0].end(), columns.begin(), columns.end());
  for (const auto& row : rows) {
    expected.push_back({""});
    for (const std::string& column : columns) {
      const auto value = row.find(column);
      expected.back().push_back(value == row.end() ? std::string() : value->second);
    }
  }
  int compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("BDE_TEST_") || Lower(entry.path().extension().string()) != ".dbf") {
      continue;
    }
    auto values = CsvValues(Dump(entry.path().string()));
    // The engine stored the long memo text in lines of at most 255 characters.
    for (auto& row : values) {
      std::string& memo = row.back();
      for (size_t at; (at = memo.find("\r\n")) != std::string::npos;)
        memo.erase(at, 2);
    }
    EXPECT_EQ(values, expected) << file;
    ++compared;
  }
  EXPECT_EQ(compared, 6);
}

// --- python3-dbf's reading -----------------------------------------------------------

// The sample tables whose values python3-dbf reads otherwise than the engine, and why.
const std::map<std::string, std::string>& PythonDifferences() {
  static const std::map<std::string, std::string> differences = {
      // python3-dbf drops the trailing blanks of memo values.
      {"DBFFile/test/fixtures/vfp9_memo_bs1.dbf", "memo blanks"},
      {"infused-dbf/spec/fixtures/dbase_30.dbf", "memo blanks"},
      {"infused-dbf/spec/fixtures/dbase_83.dbf", "memo blanks"},
      // python3-dbf keeps the zero bytes and blanks that pad these character fields.
      {"dbf-jdbc-driver/src/test/resources/bug_pack/test.DBF", "padding"},
      {"xBaseJ/testfiles/class.dbf", "padding"},
      {"xBaseJ/testfiles/concurr.dbf", "padding"},
      {"xBaseJ/testfiles/temp.dbf", "padding"},
      {"xBaseJ/testfiles/temp2.dbf", "padding"},
      {"xBaseJ/testfiles/test.dbf", "padding"},
      {"xBaseJ/testfiles/testdbt.dbf", "padding"},
      {"xBaseJ/testfiles/testdbtxmled.dbf", "padding"},
      {"xBaseJ/testfiles/testupdidx.dbf", "padding"},
      // python3-dbf reads numbers through a double, so the digits beyond its 16
      // differ from the stored text that dump shows (333.333333333333314 for the
      // stored 333.333333333333340).
      {"dbf-jdbc-driver/src/test/resources/dbase3plus/types/NUMBER.DBF", "double digits"},
      {"dbf-jdbc-driver/src/test/resources/dbase5/types/FLOAT.DBF", "double digits"},
      {"dbf-jdbc-driver/src/test/resources/dbase5/types/NUMBER.DBF", "double digits"},
      {"dbf-jdbc-driver/src/test/resources/foxpro26/foxprospecial/FPROALL.DBF", "double digits"},
      // The header size is 328 for one field: python3-dbf reads the records from the
      // end of the descriptors instead (currency 2665503.7728 for 10412.1241).
      {"php-xbase/tests/Resources/foxpro/currency.dbf", "record start"},
  };
  return differences;
}

// The record lines of a CSV dump, the header line left out: python3-dbf gives
// field names in lower case, and so changes non-ASCII ones.
std::string RecordLines(const std::string& dump) {
  return dump.substr(dump.find("\r\n") + 2);
}

std::string PythonCodePage(const std::string& table) {
  const std::string info = RunTool({"info", table}).out;
  const std::string code_page = InfoValue(info, ", code page ");
  return code_page == "unknown" ? "cp1252" : "cp" + code_page;
}

TEST(DbftoolFixturesTest, PythonDbfReadsTheTablesItOpensAsWeDo) {
  SKIP_WITHOUT_FIXTURES();
  if (RunProgram("/usr/bin/python3", {"-c", "import dbf"}).status != 0) {
    SKIP_UNLESS_REQUIRED() << "python3-dbf is not installed for /usr/bin/python3";
  }
  int agreeing = 0;
  for (const fs::path& path : SampleTables()) {
    const std::string name = Relative(path);
    if (RefusedTables().count(name) != 0) continue;
    const TempFolder copy("dbftool-fixture");
    const std::string table = CopyWithLowerCaseExtensions(path, copy);
    const ToolResult python =
        RunProgram("/usr/bin/python3", {PeerScript("read_pydbf.py"), table, PythonCodePage(table)});
    if (python.status != 0) continue;  // a variant or a code page python3-dbf does not read
    const bool same = RecordLines(python.out) == RecordLines(Dump(table));
    const bool listed = PythonDifferences().count(name) != 0;
    EXPECT_NE(same, listed) << name
                            << (listed ? " now reads the same: take it off the list"
                                       : " reads differently in python3-dbf");
    if (same) ++agreeing;
  }
  EXPECT_GE(agreeing, 58);
}

}  // namespace
