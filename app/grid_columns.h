// The columns of a data grid as a form description sets them up, without the
// toolkit: the grid on screen shows them, and the grid's copy to the clipboard
// writes them, hidden ones included.
#pragma once

#include <string>
#include <vector>

#include "dataset/fields.h"

namespace app {

struct TGridColumn {
  std::string field_name;
  // The title set on the column; empty when none is set.
  std::string title;
  db::TAlignment title_alignment = db::taLeftJustify;
  // Pixels; kDefaultWidth leaves it to the grid (from the field's display width).
  int width = kDefaultWidth;
  bool visible = true;

  static constexpr int kDefaultWidth = -1;

  // The title the grid shows: the one set, or else the field's name.
  const std::string& Title() const { return title.empty() ? field_name : title; }
};

// The columns of PrintDBGrid1, left to right: Date, Heure, Systolique, Diastolique,
// the hidden PAP, Pouls.
const std::vector<TGridColumn>& ReadingsGridColumns();

}  // namespace app
