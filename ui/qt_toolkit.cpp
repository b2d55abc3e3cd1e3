#include "ui/qt_toolkit.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>

#include "platform/exception.h"
#include "ui/ansi_text.h"
#include "ui/db_chart.h"
#include "ui/mask_edit.h"
#include "ui/message_dialog.h"

namespace ui {

namespace {

// Throws when the widget exists but has another class, so a wrong registration shows up as a named
// error instead of a bad cast. kind is just the wording for that message.
template <typename T>
T& WidgetAs(const TQtToolkit& toolkit, app::TControl control, const char* kind) {
  QWidget& widget = toolkit.Widget(control);
  T* typed = qobject_cast<T*>(&widget);
  if (!typed) {
    throw platform::Exception(widget.objectName().toStdString() + " is not a " + kind);
  }
  return *typed;
}

}  // namespace

// The ellipse sizes are full diameters while addRoundedRect takes radii, hence the halves: an
// ellipse of 20 x 20 gives corners of radius 10. The curve is flattened to a polygon with
// whole-pixel points, as QRegion needs.
QRegion RoundRectRegion(const app::TRoundRectRegion& region) {
  const app::TRect& r = region.bounds;
  QPainterPath path;
  path.addRoundedRect(QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top),
                      region.ellipse_width / 2.0, region.ellipse_height / 2.0);
  return QRegion(path.toFillPolygon().toPolygon());
}

// The widget is borrowed, not owned. Registering a component again replaces its former widget, so
// a window built anew takes over from the one before it.
void TQtToolkit::Register(app::TControl control, QWidget* widget) {
  widgets_[control] = widget;
}

QWidget& TQtToolkit::Widget(app::TControl control) const {
  const auto found = widgets_.find(control);
  if (found == widgets_.end() || !found->second) {
    throw platform::Exception("no control registered for component " +
                              std::to_string(static_cast<int>(control)));
  }
  return *found->second;
}

int TQtToolkit::MessageDialog(app::TControl over, const std::string& text, app::TMsgDlgType type,
                              app::TMsgDlgButtons buttons) {
  TMessageDialog dialog(&Widget(over), FromAnsi(text), type, buttons);
  return dialog.Run();
}

void TQtToolkit::SetVisible(app::TControl control, bool visible) {
  Widget(control).setVisible(visible);
}

// The chart's caption is the first line of its title.
void TQtToolkit::SetCaption(app::TControl label, const std::string& caption) {
  if (auto* chart = dynamic_cast<TDBChart*>(&Widget(label))) {
    chart->SetTitle(FromAnsi(caption));
  } else {
    WidgetAs<QLabel>(*this, label, "label").setText(FromAnsi(caption));
  }
}

// A mask edit's text is its value, separators and blanks included.
std::string TQtToolkit::Text(app::TControl edit) {
  if (auto* masked = qobject_cast<TMaskEdit*>(&Widget(edit))) return masked->Text();
  return ToAnsi(WidgetAs<QLineEdit>(*this, edit, "edit box").text());
}

void TQtToolkit::SetText(app::TControl edit, const std::string& text) {
  if (auto* masked = qobject_cast<TMaskEdit*>(&Widget(edit))) return masked->SetText(text);
  WidgetAs<QLineEdit>(*this, edit, "edit box").setText(FromAnsi(text));
}

// Qt's selectionStart is -1 when nothing is selected, so the caret position stands in. With
// characters 2 to 5 selected the result is 2, wherever the caret is.
int TQtToolkit::SelStart(app::TControl edit) {
  const auto& box = WidgetAs<QLineEdit>(*this, edit, "edit box");
  return box.hasSelectedText() ? box.selectionStart() : box.cursorPosition();
}

// Input is kept for later, not dropped: Qt hands it out once the event loop runs
// again without the flag, when the copy has ended.
void TQtToolkit::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The owner becomes the active window again once the modal window has closed, as
// the window system would make it without being asked.
void TQtToolkit::ShowModal(app::TControl window) {
  // exec blocks in a nested event loop until the dialog closes. The dialog is read again
  // afterwards, so it must not delete itself on closing.
  auto& dialog = WidgetAs<QDialog>(*this, window, "window");
  dialog.exec();
  if (QWidget* owner = dialog.parentWidget()) owner->window()->activateWindow();
}

void TQtToolkit::Terminate() {
  QCoreApplication::exit(0);
}

// QRect's right() and bottom() are the last pixel inside, whereas TRect's edges lie one past it,
// as RoundRectRegion expects when it subtracts them. A widget 401 wide gives right = 401, where
// right() would say 400.
app::TRect TQtToolkit::ClientRect(app::TControl control) {
  const QRect r = Widget(control).rect();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void TQtToolkit::SetWindowRegion(app::TControl control, const app::TRoundRectRegion& region,
                                 bool redraw) {
  QWidget& widget = Widget(control);
  widget.setMask(RoundRectRegion(region));
  // repaint draws before returning; Invalidate uses update, which leaves the drawing to the event
  // loop.
  if (redraw) widget.repaint();
}

void TQtToolkit::Invalidate(app::TControl control) {
  Widget(control).update();
}

}  // namespace ui
