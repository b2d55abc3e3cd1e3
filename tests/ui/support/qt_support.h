// What the Qt tests share: one QApplication for the test program (made before the
// first test), answering modal dialogs from inside their event loop, and mouse input
// that travels through the window system as a user's does.
#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ui_test {

// Runs action once on the modal window, as soon as one is visible.
void WhenModal(std::function<void(QWidget*)> action);

// While it lives, every message box that shows is closed and its text kept: a test
// sees an error box the event loop would have shown instead of blocking on it.
class ModalCatcher {
 public:
  ModalCatcher();
  ~ModalCatcher();
  ModalCatcher(const ModalCatcher&) = delete;
  ModalCatcher& operator=(const ModalCatcher&) = delete;

  const QStringList& Texts() const { return texts_; }

 private:
  QTimer* timer_;
  QStringList texts_;
};

// The button of box whose text is text; nullptr when there is none.
QAbstractButton* ButtonWithText(const QMessageBox& box, const QString& text);

// The visible top-level window named name; nullptr when there is none.
QWidget* VisibleTopLevel(const QString& name);

// A right or left click at a point of widget (its centre by default), delivered to its
// window as the window system delivers it: the widget under the point gets it first.
void RightClick(QWidget& widget);
void LeftClick(QWidget& widget);

// Runs the application's event loop until something ends it; returns its exit code.
// A watchdog ends a loop that nothing ends, failing the test, so a fault never hangs
// the test program.
int RunEventLoop();

}  // namespace ui_test
