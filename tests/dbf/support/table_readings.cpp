/*
 * Makes the readings table by two routes, through the component or through dbftool, and supplies
 * both what is read back and what to compare it with. StoredImages pairs with ReadingImage,
 * DbftoolDump with DumpRow, and PythonRow gives the line for the Python reader. The functions that
 * take a path open the file on their own, apart from any component a test has open. Failures while
 * making a table throw, whereas DbftoolCheckPasses answers with a bool.
 */
#include "dbf/support/table_readings.h"

#include "common/readings_folder.h"
#include "dbf/index/dbf_indexes.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/readings_fields.h"
#include "dbf/support/dbf_test_support.h"
#include "platform/sysutils.h"

namespace table_test {

namespace {

// Right-aligns a number as an N field stores it: 80 in width 3 gives " 80". The text must fit the
// width, since the unsigned subtraction would wrap round otherwise; the same holds for Digits.
std::string Right(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

std::string Digits(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<size_t>(width) - text.size(), '0') + text;
}

std::string DateText(const Reading& reading, const char* separator) {
  return Digits(reading.year, 4) + separator + Digits(reading.month, 2) + separator +
         Digits(reading.day, 2);
}

struct CommandResult {
  int status;  // the exit status, -1 when the command did not exit normally
  std::string output;
};

CommandResult RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char chunk[512];
  size_t read = 0;
  // The output is read to its end before pclose, so a command that writes more than the pipe holds
  // cannot block while it is being waited for.
  while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    output.append(chunk, read);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The lines of a text, without their line ends (LF or CRLF).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text that ends in a line feed counts as a line; a last piece without one is left out.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

CommandResult Dbftool(const std::string& arguments) {
  return RunCommand(test_support::DbftoolCommand() + " " + arguments + " 2>/dev/null");
}

}  // namespace

std::string ReadingsPath(const std::string& folder) {
  return folder + "/Tensimar.dbf";
}

void CreateReadingsTable(const std::string& folder, const std::vector<Reading>& readings) {
  dbf::TDbfTable table;
  table.SetFilePath(folder);
  table.SetTableName("Tensimar.dbf");
  table.SetTableLevel(4);
  table.FieldDefs().Add("PAS", db::ftSmallint, 3);
  table.FieldDefs().Add("PAD", db::ftSmallint, 3);
  table.FieldDefs().Add("POULS", db::ftSmallint, 3);
  table.FieldDefs().Add("DATE", db::ftDate);
  table.FieldDefs().Add("HEURE", db::ftString, 8);
  table.CreateTable();
  // A tag on a bare date is made only when asked for explicitly, as the program's
  // set-up does; the component's own index definitions would refuse it.
  table.SetExclusive(true);
  table.Open();
  dbf::IndexesOf(*table.DbfFile()).AttachIndex("DATE", "DATE", {db::ixExpression}, true, true);
  for (const Reading& reading : readings) {
    // The values follow the order of the field definitions above. The reading's flag is not among
    // them, so a '*' in it has no effect here.
    table.AppendRecord(
        {db::Variant(reading.pas), db::Variant(reading.pad), db::Variant(reading.pouls),
         db::Variant::FromDateTime(platform::EncodeDate(reading.year, reading.month, reading.day)),
         db::Variant(reading.heure)});
  }
  table.Close();
}

void CreateReadingsTableWithDbftool(const std::string& folder,
                                    const std::vector<Reading>& readings) {
  // A non-zero status, or -1 for a command that did not exit normally, stops the set-up here
  // rather than leaving a later test to fail on a missing table.
  if (Dbftool("init-readings " + test_support::ShellQuoted(folder)).status != 0) {
    throw std::runtime_error("dbftool init-readings failed in " + folder);
  }
  for (const Reading& reading : readings) {
    const std::string values = "PAS=" + std::to_string(reading.pas) +
                               " PAD=" + std::to_string(reading.pad) +
                               " POULS=" + std::to_string(reading.pouls) +
                               " DATE=" + DateText(reading, "-") + " HEURE=" + reading.heure;
    if (Dbftool("append " + test_support::ShellQuoted(ReadingsPath(folder)) + " " + values).status != 0) {
      throw std::runtime_error("dbftool append failed in " + folder);
    }
  }
}

// Joins the flag and the fields without separators, 26 characters in all (1 + 3 + 3 + 3 + 8 + 8).
// A live reading of 120, 80, 70 on 2099-01-10 at 08:00:00 gives " 120 80 702099011008:00:00".
std::string ReadingImage(const Reading& reading) {
  std::string heure = reading.heure;
  heure.resize(8, ' ');
  return std::string(1, reading.flag) + Right(reading.pas, 3) + Right(reading.pad, 3) +
         Right(reading.pouls, 3) + DateText(reading, "") + heure;
}

std::vector<std::string> StoredImages(const std::string& path) {
  dbf::TDbfFile file;
  file.SetFileName(path);
  file.SetMode(dbf::smReadOnly);
  dbf::IndexesOf(file);
  file.Open();
  std::vector<std::string> images;
  std::string image(static_cast<size_t>(file.RecordSize()), '\0');
  // Record numbers start at 1, so record n ends up at images[n - 1], in physical order. One buffer
  // serves all the reads, and push_back keeps a copy of each.
  for (int rec_no = 1; rec_no <= file.RecordCount(); ++rec_no) {
    file.ReadRecord(rec_no, image.data());
    images.push_back(image);
  }
  return images;
}

std::vector<int> TagOrder(const std::string& path, const std::string& tag) {
  dbf::TDbfFile file;
  file.SetFileName(path);
  file.SetMode(dbf::smReadOnly);
  dbf::IndexesOf(file);
  file.Open();
  dbf::TIndexFile* index = dbf::IndexesOf(file).FindIndexFile(tag);
  if (index == nullptr) throw std::runtime_error("no tag " + tag + " in " + path);
  // An index file can hold several tags, so finding the file is not enough: the tag must be
  // selected before the walk.
  index->SelectTagByName(tag);
  std::vector<int> order;
  // The walk starts before the first entry, so that the first GoNext lands on it and an empty tag
  // gives an empty list.
  index->GoBeforeFirst();
  while (index->GoNext())
    order.push_back(index->CurrentRecNo());
  return order;
}

bool RecordLockHeld(const std::string& path, int rec_no) {
  // A table locks record n as the byte 0xEFFFFFFE - n, beyond any data.
  return dbf_test::ProbeWriteLock(path, 0xEFFFFFFEull - static_cast<uint64_t>(rec_no), 1).found;
}

std::vector<int> ShownRecNos(db::TDataSet& dataset) {
  std::vector<int> rec_nos;
  // Moves the dataset's cursor and leaves it at the end; the position before the call is not
  // restored.
  for (dataset.First(); !dataset.Eof(); dataset.Next())
    rec_nos.push_back(dataset.RecNo());
  return rec_nos;
}

bool DbftoolAvailable() {
  return std::filesystem::exists(TENSIMAR_DBFTOOL);
}

bool DbftoolCheckPasses(const std::string& path) {
  return Dbftool("check " + test_support::ShellQuoted(path)).status == 0;
}

std::vector<std::string> DbftoolDump(const std::string& path) {
  std::vector<std::string> lines =
      Lines(Dbftool("dump " + test_support::ShellQuoted(path) + " --deleted").output);
  // The header goes only if there is output at all; a command that printed nothing gives an empty
  // list, as its status is not looked at here.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

std::string DumpRow(const Reading& reading) {
  // A live record has nothing before the first comma, so its row starts with one:
  // ",120,80,70,2099-01-10,08:00:00".
  return std::string(reading.flag == '*' ? "*" : "") + "," + std::to_string(reading.pas) + "," +
         std::to_string(reading.pad) + "," + std::to_string(reading.pouls) + "," +
         DateText(reading, "-") + "," + reading.heure;
}

std::string PythonRow(const Reading& reading) {
  // Unlike DumpRow, this writes the flag even for a live record, as a blank before the first bar.
  return std::string(1, reading.flag) + "|" + std::to_string(reading.pas) + "|" +
         std::to_string(reading.pad) + "|" + std::to_string(reading.pouls) + "|" +
         DateText(reading, "-") + "|" + reading.heure;
}

ReadingsTable::ReadingsTable(const std::string& folder) {
  SetFilePath(folder);
  SetTableName("Tensimar.dbf");
  SetTableLevel(4);
  SetUseFloatFields(true);
  IndexDefs().Add();
  dbf::TDbfIndexDef& date = IndexDefs().Add();
  date.SetIndexFile("DATE");
  date.SetSortField("DATE");
  date.SetOptions({db::ixExpression});
  // Passes the counter along with the table, so that CalcRuns can report the runs; it is already 0
  // at this point, as members are initialised before the constructor's body.
  test_support::AddReadingsFields(*this, calc_runs_);
}

int CurrentRecNo(const dbf::TDbfTable& table) {
  const db::TBookmark bookmark = table.GetBookmark();
  int32_t rec_no = 0;
  // The bookmark's bytes are copied instead of cast, which needs no alignment. A bookmark of
  // another size, such as an empty one, leaves the result at 0.
  if (bookmark.size() == sizeof rec_no) std::memcpy(&rec_no, bookmark.data(), sizeof rec_no);
  return rec_no;
}

// Overload resolution picks this version for a TDbfTable or a class derived from it. It takes the
// numbers from bookmarks, where the TDataSet version asks RecNo.
std::vector<int> ShownRecNos(dbf::TDbfTable& table) {
  std::vector<int> rec_nos;
  for (table.First(); !table.Eof(); table.Next())
    rec_nos.push_back(CurrentRecNo(table));
  return rec_nos;
}

}  // namespace table_test
