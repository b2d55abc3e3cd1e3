// The readings grid's copy of itself to the clipboard: every column's title, hidden
// columns included, then one line per record of its dataset, values separated by
// tabs and every line ended by CR LF, in the system ANSI code page. The clipboard is
// an interface here; ui/ places the text on the system's clipboard.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/grid_columns.h"
#include "dataset/datasource.h"

namespace app {

// The system clipboard as the copy needs it. Texts are in the system ANSI code page.
class TClipboard {
 public:
  virtual ~TClipboard() = default;

  // Empties the clipboard.
  virtual void Clear() = 0;
  // Places text on the clipboard as plain text; false when the clipboard could not
  // be taken, in which case nothing is placed. Raises when the text cannot be
  // converted for the system.
  [[nodiscard]] virtual bool SetText(const std::string& text) = 0;
};

// The grid's messages (its resource strings).
inline constexpr const char* kNoColumnsDefined = "No columns defined.";
inline constexpr const char* kMissingDataSource = "Missing DataSource property.";
inline constexpr const char* kMissingDataSet = "Missing DataSource.Dataset property.";
inline constexpr const char* kDataSetInactive = "DataSource.Dataset is inactive.";
inline constexpr const char* kNoRowsToPrint = "Grid contains no rows to print.";
inline constexpr const char* kCopyFailed = "Exception occured while copying grid to clipboard.";

// Copies the grid made of columns over source to clipboard (which the caller has
// emptied). Checks first, in this order, that there are columns, a data source, a
// dataset, that it is open and that its record count is not 0, raising
// platform::Exception with the matching message above. Then builds the text from
// the first record to the end (a pending edit is posted by the move; the body runs
// at least once, so a dataset that shows no record gives one line of empty values),
// calls process_messages after each record, places the text, and goes back to the
// record that was current. Any error while building or placing the text raises
// kCopyFailed instead, leaving the dataset where the copy stopped.
void CopyGridToClipboard(const std::vector<TGridColumn>& columns, db::TDataSource* source,
                         TClipboard& clipboard, const std::function<void()>& process_messages);

}  // namespace app
