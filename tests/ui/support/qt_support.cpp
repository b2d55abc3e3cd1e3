/*
 * Registers a global test environment while statics are initialised, so the QApplication exists
 * before the first test runs. Showing a modal dialog can block its caller in a nested event loop,
 * so WhenModal and ModalCatcher poll from timers, which that loop still serves; they must be set
 * up before the step that opens the dialog. Clicks are sent to the native window, which has to be
 * shown first.
 */
#include "ui/support/qt_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/french_platform.h"

namespace ui_test {

namespace {

constexpr int kPollMs = 5;
constexpr int kWatchdogMs = 60000;

// The application, on a French system, with a settings folder of its own so that no
// test reads or writes the user's settings.
class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument 0 keeps a platform the caller has already chosen. QApplication reads the
    // variable when it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string config =
        (std::filesystem::temp_directory_path() / "tensimar-config-XXXXXX").string();
    // mkdtemp writes the real name over the X's. On failure config_home_ stays empty, and TearDown
    // then removes nothing.
    if (mkdtemp(config.data()) != nullptr) {
      config_home_ = config;
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    test_support::FrenchPlatform().SetUp();
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    application_.reset();
    std::error_code ignored;
    if (!config_home_.empty()) std::filesystem::remove_all(config_home_, ignored);
  }

 private:
  std::string config_home_;
  // QApplication keeps referring to argc and argv, so they are members declared before
  // application_ and outlive it.
  char name_[8] = "ui_test";
  char* argv_[2] = {name_, nullptr};
  int argc_ = 1;
  std::unique_ptr<QApplication> application_;
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

void Click(QWidget& widget, Qt::MouseButton button) {
  QWidget* window = widget.window();
  ASSERT_NE(window->windowHandle(), nullptr) << "the window is not shown";
  const QPoint at = widget.mapTo(window, widget.rect().center());
  QTest::mouseClick(window->windowHandle(), button, {}, at);
}

}  // namespace

void WhenModal(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(kPollMs);
  QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // Stopped before action runs: action may open a dialog of its own, whose loop would fire this
    // timer again.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

ModalCatcher::ModalCatcher() : timer_(new QTimer) {
  timer_->setInterval(kPollMs);
  QObject::connect(timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    texts_.append(box->text());
    box->done(QMessageBox::Cancel);
  });
  timer_->start();
}

ModalCatcher::~ModalCatcher() {
  // Deleting the timer ends the polling, whose handler uses this object.
  delete timer_;
}

QAbstractButton* ButtonWithText(const QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

QWidget* VisibleTopLevel(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

void RightClick(QWidget& widget) {
  Click(widget, Qt::RightButton);
}

void LeftClick(QWidget& widget) {
  Click(widget, Qt::LeftButton);
}

int RunEventLoop() {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] {
    ADD_FAILURE() << "nothing ended the event loop";
    QCoreApplication::exit(-1);
  });
  watchdog.start(kWatchdogMs);
  return QApplication::exec();
}

}  // namespace ui_test
