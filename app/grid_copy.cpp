/*
 * Turns the records of a grid's dataset into tab-separated text and gives it to a clipboard in a
 * single call. The preconditions are checked before the dataset moves, so their messages reach the
 * caller unchanged, while later failures in the copy become one general message. The copy walks
 * the live dataset itself, and a bookmark taken beforehand leads back to the starting record.
 */
#include "app/grid_copy.h"

namespace app {

namespace {

constexpr char kTab = '\t';
constexpr const char* kLineEnd = "\r\n";

db::TDataSet& CheckedDataSet(const std::vector<TGridColumn>& columns, db::TDataSource* source) {
  if (columns.empty()) throw platform::Exception(kNoColumnsDefined);
  if (source == nullptr) throw platform::Exception(kMissingDataSource);
  db::TDataSet* dataset = source->DataSet();
  if (dataset == nullptr) throw platform::Exception(kMissingDataSet);
  if (!dataset->Active()) throw platform::Exception(kDataSetInactive);
  if (dataset->RecordCount() == 0) throw platform::Exception(kNoRowsToPrint);
  return *dataset;
}

void AddLine(std::string& text, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // Tests the index, not the text, so an empty first value still gets its tab and later values
    // stay in their columns.
    if (i > 0) text += kTab;
    text += values[i];
  }
  text += kLineEnd;
}

std::vector<std::string> TitleValues(const std::vector<TGridColumn>& columns) {
  std::vector<std::string> titles;
  for (const TGridColumn& column : columns)
    titles.push_back(column.Title());
  return titles;
}

// The grid's cell texts of the current record; a dataset that shows no record, or
// a column naming no field, gives empty values.
std::vector<std::string> RecordValues(const std::vector<TGridColumn>& columns,
                                      const db::TDataSet& dataset) {
  std::vector<std::string> values;
  for (const TGridColumn& column : columns) {
    const db::TField* field = dataset.FindField(column.field_name);
    // An empty value is added rather than skipped, which keeps each line as long as the title
    // line.
    values.push_back(field != nullptr && !dataset.IsEmpty() ? field->DisplayText() : std::string());
  }
  return values;
}

void CopyRecords(const std::vector<TGridColumn>& columns, db::TDataSet& dataset,
                 TClipboard& clipboard, const std::function<void()>& process_messages) {
  std::string text;
  AddLine(text, TitleValues(columns));
  dataset.First();
  // The clipboard is touched only after this loop, so a failure while reading records places
  // nothing.
  do {
    AddLine(text, RecordValues(columns, dataset));
    dataset.Next();
    // The callback is optional; calling an empty std::function would throw.
    if (process_messages) process_messages();
  } while (!dataset.Eof());
  // A clipboard that another program holds is not an error: nothing is placed.
  [[maybe_unused]] const bool placed = clipboard.SetText(text);
}

}  // namespace

void CopyGridToClipboard(const std::vector<TGridColumn>& columns, db::TDataSource* source,
                         TClipboard& clipboard, const std::function<void()>& process_messages) {
  db::TDataSet& dataset = CheckedDataSet(columns, source);
  const db::TBookmark bookmark = dataset.GetBookmark();
  try {
    CopyRecords(columns, dataset, clipboard, process_messages);
  } catch (...) {
    throw platform::Exception(kCopyFailed);
  }
  dataset.GotoBookmark(bookmark);
}

}  // namespace app
