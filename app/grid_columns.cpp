/*
 * Supplies the fixed, ordered column table of a grid, built on the first call and shared by
 * reference with later callers for the program's lifetime.
 */
#include "app/grid_columns.h"

namespace app {

const std::vector<TGridColumn>& ReadingsGridColumns() {
  static const std::vector<TGridColumn> columns = {
      {"DATE", "Date", db::taLeftJustify, 91},
      {"HEURE", "Heure", db::taLeftJustify, 54},
      {"PAS", "Systolique", db::taRightJustify, 70},
      {"PAD", "Diastolique", db::taRightJustify, 70},
      {"PAP", "", db::taRightJustify, TGridColumn::kDefaultWidth, false},
      {"POULS", "Pouls", db::taRightJustify, 62},
  };
  return columns;
}

}  // namespace app
