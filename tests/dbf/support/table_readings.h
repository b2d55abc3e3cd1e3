// The readings table of the blood-pressure log as the component's tests use it: a
// dBase IV table Tensimar.dbf (PAS, PAD, POULS N(3,0), DATE D, HEURE C(8)) with its
// production index Tensimar.mdx and the tag DATE on DATE, the component set up as
// the program's Dbf1, and three readers of the file that do not go through the
// component: the engine's table file, the index tag, and python3-dbf.
//
// Everything here reaches the engine through dbf/dbf.h alone.
#pragma once

#include <string>
#include <vector>

#include "common/python_dbf.h"
#include "dbf/dbf.h"

namespace table_test {

struct Reading {
  int pas;
  int pad;
  int pouls;
  int year, month, day;
  std::string heure;  // at most 8 characters
  char flag = ' ';    // '*' for a deleted record
};

// Makes folder/Tensimar.dbf and folder/Tensimar.mdx (tag DATE) holding the readings,
// through the component and the engine.
void CreateReadingsTable(const std::string& folder, const std::vector<Reading>& readings);
// The same through "dbftool init-readings" and "dbftool append", as the program's
// installation makes the table.
void CreateReadingsTableWithDbftool(const std::string& folder,
                                    const std::vector<Reading>& readings);
std::string ReadingsPath(const std::string& folder);

// The record image the table holds for a reading.
std::string ReadingImage(const Reading& reading);
// The record images of a table file as the engine reads them (read-only open).
std::vector<std::string> StoredImages(const std::string& path);
// The record numbers in the order of a tag of the table's production index.
std::vector<int> TagOrder(const std::string& path, const std::string& tag);

// Whether another open holds the lock of record rec_no of a table file.
bool RecordLockHeld(const std::string& path, int rec_no);
// The record numbers a dataset shows, from its first record to its last.
std::vector<int> ShownRecNos(db::TDataSet& dataset);

// dbftool, built beside the tests (TENSIMAR_DBFTOOL).
bool DbftoolAvailable();
// "dbftool check": whether every tag of the table's production index is intact.
bool DbftoolCheckPasses(const std::string& path);
// "dbftool dump --deleted" without its header line.
std::vector<std::string> DbftoolDump(const std::string& path);
// A reading as that dump writes it: "*,120,80,70,2099-01-10,08:00:00" ('' for live).
std::string DumpRow(const Reading& reading);

// python3-dbf, the independent reader, as /usr/bin/python3 sees it.
using test_support::PythonDbfAvailable;
// One line per record: "flag|PAS|PAD|POULS|YYYY-MM-DD|HEURE" ('*' or ' ' as flag).
using test_support::PythonRows;
std::string PythonRow(const Reading& reading);

// Dbf1 of the program: FilePath the folder, TableName "Tensimar.dbf", dBase IV,
// IndexDefs an empty item and DATE on DATE (ixExpression); persistent fields PAS,
// PAD, PAP (calculated, read-only), POULS, DATE (edit mask), HEURE (size 8, edit
// mask), PAM (calculated); OnCalcFields sets PAP = PAS - PAD and PAM = (PAS + 2 PAD)
// / 3 through the float setter, and counts its runs. Not opened.
class ReadingsTable : public dbf::TDbfTable {
 public:
  explicit ReadingsTable(const std::string& folder);
  int CalcRuns() const { return calc_runs_; }

 private:
  int calc_runs_ = 0;
};

// The physical record number of the component's current record (from its
// bookmark), and those of every record the component shows, first to last.
int CurrentRecNo(const dbf::TDbfTable& table);
std::vector<int> ShownRecNos(dbf::TDbfTable& table);

}  // namespace table_test
