// The whole program on the offscreen platform: start-up failures end it before any
// window shows; an error in a handler is shown and the program goes on; Yes to the
// quit question ends it.
#include "ui/program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/principal.h"
#include "dataset/db_messages.h"
#include "platform/exception.h"
#include "ui/support/qt_support.h"

namespace {

struct ErrorBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool main_window_shown = false;
};

// Reads the error box that the next modal window is, then closes it.
void ReadErrorBox(ErrorBox& seen) {
  ui_test::WhenModal([&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    seen = {box->windowTitle(), box->text(), box->icon(),
            ui_test::VisibleTopLevel("Form1") != nullptr};
    box->accept();
  });
}

TEST(ProgramTest, StartupFailureIsShownAndEndsTheProgramBeforeAnyWindow) {
  const std::string message = "Open: file not found: \"/nowhere/Tensimar.dbf\".";
  int opened = 0;
  ErrorBox seen;
  ReadErrorBox(seen);
  const int code = ui::RunProgram([&]() -> std::unique_ptr<app::TReadings> {
    ++opened;
    throw platform::Exception(message);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(seen.caption, "TENSIMAR 1.0");
  EXPECT_EQ(seen.text.toStdString(), message);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_FALSE(seen.main_window_shown);
  EXPECT_EQ(ui_test::VisibleTopLevel("Form1"), nullptr);
}

TEST(ProgramTest, HandlerErrorIsShownTheModeStaysAndYesQuits) {
  ErrorBox seen;
  bool browse_after_error = false;
  QTimer::singleShot(0, [&] {
    QWidget* form1 = ui_test::VisibleTopLevel("Form1");
    ASSERT_NE(form1, nullptr);
    EXPECT_EQ(QApplication::applicationDisplayName(), "TENSIMAR 1.0");
    ReadErrorBox(seen);
    ui_test::LeftClick(*form1->findChild<QWidget*>("Image5"));
    browse_after_error = form1->findChild<QWidget*>("Image5")->isVisible() &&
                         !form1->findChild<QWidget*>("Image6")->isVisible();
    ui_test::WhenModal([](QWidget* modal) {
      ui_test::ButtonWithText(*qobject_cast<QMessageBox*>(modal), "&Oui")->click();
    });
    ui_test::RightClick(*form1);
  });
  EXPECT_EQ(ui::RunProgram(ui::OpenReadings), 0);
  EXPECT_EQ(seen.caption, "TENSIMAR 1.0");
  EXPECT_EQ(seen.text.toStdString(), db::kDataSetClosed);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_TRUE(seen.main_window_shown);
  EXPECT_TRUE(browse_after_error);
}

}  // namespace
