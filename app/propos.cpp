/*
 * Hides the about window, so that the waiting ShowModal call returns.
 */
#include "app/propos.h"

namespace app {

void TProposForm::PopupMenu1Popup() {
  toolkit_.SetVisible(TControl::ProposForm, false);
}

}  // namespace app
