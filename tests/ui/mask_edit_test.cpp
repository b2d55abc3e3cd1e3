/*
 * Drives a masked edit box with real key events, the clipboard and direct calls, and checks what
 * the mask makes of them. Text() gives the value with blanks as spaces, while the inherited text()
 * gives what is displayed, with underscores. ShownBox builds a focused box and ties its Changed
 * signal to the fixture's counter, so the tests can also tell how many notices an action sent.
 */
#include "ui/mask_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QtTest/QTest>

#include "platform/sysutils.h"

namespace {

// Ten characters with the separators, as in 12/03/1950.
constexpr const char* kDateMask = "!99/99/0000;1;_";
// Eight characters with the separators; the hour may have one digit, which is then preceded by a
// blank.
constexpr const char* kTimeMask = "!90:00:00;1;_";

// The Qt tests run on a French system: '/' and ':' are the separators.
class MaskEditTest : public ::testing::Test {
 protected:
  // A shown box with the focus, counting its change notices.
  std::unique_ptr<ui::TMaskEdit> ShownBox(const char* mask) {
    // The signal is connected before the box is shown, so a notice sent while it takes the focus
    // would be counted too.
    auto box = std::make_unique<ui::TMaskEdit>(mask);
    QObject::connect(box.get(), &ui::TMaskEdit::Changed, [this] { ++changes_; });
    box->show();
    box->activateWindow();
    box->setFocus();
    QApplication::processEvents();
    return box;
  }

  // SetText adds to this count as typing does, so a test that fills the box first resets it or
  // allows for that.
  int changes_ = 0;
};

TEST_F(MaskEditTest, StartsWithTheEmptyMaskedText) {
  const ui::TMaskEdit box(kDateMask);
  EXPECT_EQ(box.Text(), "  /  /    ");
  EXPECT_EQ(box.text(), QStringLiteral("__/__/____"));
  EXPECT_EQ(box.maxLength(), 10);
}

TEST_F(MaskEditTest, TypedDigitsFillThePositionsAndEveryChangeIsTold) {
  auto box = ShownBox(kDateMask);
  box->setCursorPosition(0);
  QTest::keyClicks(box.get(), "12031950");
  EXPECT_EQ(box->Text(), "12/03/1950");
  EXPECT_EQ(box->text(), QStringLiteral("12/03/1950"));
  // Eight digits give eight notices: the cursor passes the two separators by itself and they count
  // for nothing.
  EXPECT_EQ(changes_, 8);
  EXPECT_EQ(box->cursorPosition(), 10);
}

TEST_F(MaskEditTest, KeysThatGoNowhereChangeNothing) {
  auto box = ShownBox(kDateMask);
  box->setCursorPosition(0);
  QTest::keyClicks(box.get(), "ab-");
  EXPECT_EQ(box->Text(), "  /  /    ");
  EXPECT_EQ(changes_, 0);
  QTest::keyClick(box.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(box->text(), QStringLiteral("__/__/____"));
  // This is the one change counted at the end; the refused X leaves both the text and the
  // selection alone.
  box->SetText("12/03/1950");
  box->selectAll();
  QTest::keyClick(box.get(), Qt::Key_X);
  EXPECT_EQ(box->selectedText(), QStringLiteral("12/03/1950"));
  EXPECT_EQ(changes_, 1);
}

TEST_F(MaskEditTest, BackspaceAndDeleteBlankPositions) {
  auto box = ShownBox(kDateMask);
  box->SetText("12/03/1950");
  changes_ = 0;
  // Position 6 is just after the second slash. Backspace steps over the slash at 5 and blanks the
  // digit at 4, where the cursor then stays.
  box->setCursorPosition(6);
  QTest::keyClick(box.get(), Qt::Key_Backspace);
  EXPECT_EQ(box->Text(), "12/0 /1950");
  EXPECT_EQ(box->text(), QStringLiteral("12/0_/1950"));
  EXPECT_EQ(box->cursorPosition(), 4);
  QTest::keyClick(box.get(), Qt::Key_Home);
  QTest::keyClick(box.get(), Qt::Key_Delete);
  EXPECT_EQ(box->Text(), " 2/0 /1950");
  EXPECT_EQ(changes_, 2);
  box->selectAll();
  QTest::keyClick(box.get(), Qt::Key_Delete);
  EXPECT_EQ(box->Text(), "  /  /    ");
  EXPECT_TRUE(box->Masked().IsEmpty());
}

TEST_F(MaskEditTest, TypingReplacesTheSelection) {
  auto box = ShownBox(kTimeMask);
  // Seven characters for eight positions: the text is set against the right end, leaving the first
  // position blank.
  box->SetText("8:05:09");
  EXPECT_EQ(box->Text(), " 8:05:09");
  box->selectAll();
  QTest::keyClicks(box.get(), "141500");
  EXPECT_EQ(box->Text(), "14:15:00");
  EXPECT_TRUE(box->Masked().IsComplete());
}

TEST_F(MaskEditTest, PasteAndCutGoThroughTheMask) {
  auto box = ShownBox(kDateMask);
  // The x fits no position and is skipped, and the slashes fall on the mask's own.
  QApplication::clipboard()->setText(QStringLiteral("1x2/03/1950"));
  box->setCursorPosition(0);
  QTest::keyClick(box.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box->Text(), "12/03/1950");
  box->setSelection(6, 4);
  QTest::keyClick(box.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(box->Text(), "12/03/    ");
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1950"));
  // One notice for the whole paste and one for the cut, not one per character.
  EXPECT_EQ(changes_, 2);
}

TEST_F(MaskEditTest, SettingTheSameTextTellsNothing) {
  auto box = ShownBox(kDateMask);
  box->SetText("12/03/1950");
  box->SetText("12/03/1950");
  EXPECT_EQ(changes_, 1);
  // An empty text blanks the digits but keeps the separators, and counts as a change because the
  // box was full.
  box->SetText("");
  EXPECT_EQ(box->Text(), "  /  /    ");
  EXPECT_EQ(changes_, 2);
}

}  // namespace
