// The event loop's error box: an exception leaving a handler is shown captioned with
// the application title and the program goes on; an abort shows nothing.
#include "ui/error_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "dataset/db_errors.h"
#include "platform/exception.h"
#include "ui/support/qt_support.h"

namespace {

TEST(ErrorBoxTest, HandlerErrorIsShownAndTheCallerGoesOn) {
  QApplication::setApplicationDisplayName("TENSIMAR 1.0");
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  ui_test::WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->accept();
  });
  EXPECT_NO_THROW(ui::RunHandler([] { throw platform::Exception("Record locked."); }));
  EXPECT_EQ(caption, "TENSIMAR 1.0");
  EXPECT_EQ(text, "Record locked.");
  EXPECT_EQ(icon, QMessageBox::Critical);
}

// Records every message box that shows, and closes it so that nothing blocks.
class BoxWatcher : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(target)) {
        ++shown;
        QMetaObject::invokeMethod(box, &QMessageBox::reject, Qt::QueuedConnection);
      }
    }
    return false;
  }
  int shown = 0;
};

TEST(ErrorBoxTest, AbortShowsNothing) {
  BoxWatcher watcher;
  qApp->installEventFilter(&watcher);
  ui::RunHandler([] { db::Abort(); });
  qApp->removeEventFilter(&watcher);
  EXPECT_EQ(watcher.shown, 0);
}

}  // namespace
