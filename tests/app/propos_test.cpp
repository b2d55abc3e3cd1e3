// The about window's logic: its context menu closes it.
#include "app/propos.h"

#include <gtest/gtest.h>

#include "app/support/fakes.h"

namespace {

TEST(ProposFormTest, ContextMenuHidesTheWindow) {
  app_test::Log log;
  app_test::RecordingToolkit toolkit(log);
  app::TProposForm form(toolkit);
  form.PopupMenu1Popup();
  EXPECT_EQ(log, app_test::Log{"hide ProposForm"});
}

}  // namespace
