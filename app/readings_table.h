// The readings table Dbf1 of the main window, set up as its form description does:
// the dBase IV table Tensimar.dbf in the program's folder, opened shared, with the
// production index's tag DATE, and the persistent fields in the order the grid, the
// chart, the report and the copy rely on. The program never creates the table.
#pragma once

#include <memory>
#include <string>

#include "dbf/dbf.h"

namespace app {

inline constexpr const char* kReadingsTableName = "Tensimar.dbf";

// The program's folder: $XDG_DATA_HOME/Tensimar/, or ~/.local/share/Tensimar/ when
// XDG_DATA_HOME is unset or not absolute; ends with '/'.
std::string ReadingsFolder();

// Dbf1 over folder/Tensimar.dbf, not opened: FilePath folder, TableName
// "Tensimar.dbf", dBase IV, UseFloatFields, IndexDefs an empty item and DATE on DATE
// (ixExpression), and the persistent fields PAS, PAD, PAP (calculated, read-only),
// POULS, DATE (edit mask), HEURE (size 8, edit mask), PAM (calculated). The owner sets
// OnCalcFields.
std::unique_ptr<dbf::TDbfTable> CreateDbf1(const std::string& folder);

}  // namespace app
