// The about window's logic (TProposForm): its context menu closes it.
#pragma once

#include "app/toolkit.h"

namespace app {

class TProposForm {
 public:
  explicit TProposForm(TToolkit& toolkit) : toolkit_(toolkit) {}
  TProposForm(const TProposForm&) = delete;
  TProposForm& operator=(const TProposForm&) = delete;

  // A right-click anywhere on the window: closes it, which ends its modal show.
  void PopupMenu1Popup();

 private:
  TToolkit& toolkit_;
};

}  // namespace app
