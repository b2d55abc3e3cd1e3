// The standard message dialog: captions, icons and buttons of the program's toolkit,
// the modal result of each button, centring over its window.
#include "ui/message_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QtTest/QTest>

#include "ui/support/qt_support.h"

namespace {

using app::TMsgDlgType;

// The button set is the same in all cases, so the caption and icon can depend on the type alone.
TEST(MessageDialogTest, TypeGivesCaptionAndIcon) {
  const struct {
    TMsgDlgType type;
    const char* caption;
    QMessageBox::Icon icon;
  } cases[] = {
      {TMsgDlgType::mtConfirmation, "Confirmation", QMessageBox::Question},
      {TMsgDlgType::mtWarning, "Avertissement", QMessageBox::Warning},
      {TMsgDlgType::mtError, "Erreur", QMessageBox::Critical},
      {TMsgDlgType::mtInformation, "Information", QMessageBox::Information},
  };
  for (const auto& c : cases) {
    ui::TMessageDialog dialog(nullptr, "texte", c.type, app::mbOK);
    EXPECT_EQ(dialog.windowTitle(), c.caption);
    EXPECT_EQ(dialog.icon(), c.icon);
  }
}

// All four buttons are present in each case and a single one is clicked, so the result must follow
// from the button and not from the set offered.
TEST(MessageDialogTest, EachButtonGivesItsModalResult) {
  const struct {
    const char* caption;
    int result;
  } cases[] = {
      {"&Oui", app::mrYes}, {"&Non", app::mrNo}, {"OK", app::mrOk}, {"Annuler", app::mrCancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    ui::TMessageDialog dialog(nullptr, "texte", TMsgDlgType::mtConfirmation,
                              app::mbYes | app::mbNo | app::mbOK | app::mbCancel);
    ASSERT_EQ(dialog.buttons().size(), 4);
    // Run() blocks until the dialog closes, so the click has to be arranged beforehand.
    ui_test::WhenModal([&](QWidget*) { ui_test::ButtonWithText(dialog, c.caption)->click(); });
    EXPECT_EQ(dialog.Run(), c.result);
  }
}

// Closing the box without choosing a button gives mrNo rather than a separate code, so a caller
// that compares with mrYes treats a dismissal as a refusal.
TEST(MessageDialogTest, DismissedQuestionCountsAsNo) {
  ui::TMessageDialog dialog(nullptr, "texte", TMsgDlgType::mtConfirmation, app::mbYes | app::mbNo);
  ui_test::WhenModal([](QWidget* modal) { modal->close(); });
  EXPECT_EQ(dialog.Run(), app::mrNo);
}

TEST(MessageDialogTest, ShowsCentredOverItsWindowAndTrailingBlanksWidenIt) {
  QWidget window;
  window.setGeometry(100, 80, 700, 500);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int widths[2] = {};
  // The two texts differ only in their trailing blanks, so a difference in width can come from
  // nothing else.
  const char* texts[2] = {"Voulez-vous supprimer cet enregistrement ?",
                          "Voulez-vous supprimer cet enregistrement ?         "};
  for (int i = 0; i < 2; ++i) {
    ui::TMessageDialog dialog(&window, texts[i], TMsgDlgType::mtConfirmation,
                              app::mbYes | app::mbNo);
    // Position and width are read while the dialog is on the screen, since it is placed and laid
    // out when shown. The click must come last because it ends the dialog.
    ui_test::WhenModal([&](QWidget* modal) {
      EXPECT_EQ(modal->geometry().center(), window.geometry().center());
      widths[i] = modal->width();
      ui_test::ButtonWithText(dialog, "&Oui")->click();
    });
    EXPECT_EQ(dialog.Run(), app::mrYes);
  }
  EXPECT_GT(widths[1], widths[0]);
}

}  // namespace
