// The system clipboard of the grid's copy: the ANSI text converted for the
// platform and placed as plain text, so that accents arrive intact in whatever the
// user pastes into.
#pragma once

#include "app/grid_copy.h"

namespace ui {

class TQtClipboard : public app::TClipboard {
 public:
  void Clear() override;
  // False when the system did not take the text (another program kept the
  // clipboard).
  [[nodiscard]] bool SetText(const std::string& text) override;
};

}  // namespace ui
