#include "ui/flat_edit.h"

#include <QKeyEvent>
#include <QValidator>

#include "platform/locale.h"
#include "ui/ansi_text.h"
#include "ui/form.h"

namespace ui {

namespace {

// Upper-cases what is typed or pasted before the box takes it, as the system's
// CharUpper does.
class TUpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    input = FromAnsi(platform::AnsiUpperCase(ToAnsi(input)));
    return Acceptable;
  }
};

}  // namespace

void SetFlatLook(QLineEdit& edit) {
  edit.setFont(PixelFont("MS Sans Serif", 11));
  edit.setFrame(false);
  edit.setStyleSheet(
      "QLineEdit { background: white; color: black; border: 1px solid rgb(128, 128, 128); }");
}

TFlatEdit::TFlatEdit(QWidget* parent, const char* name, const QRect& bounds) : QLineEdit(parent) {
  setObjectName(name);
  setGeometry(bounds);
  SetFlatLook(*this);
}

void TFlatEdit::SetUpperCase() {
  setValidator(new TUpperCaseValidator(this));
  setText(text());
}

// A typed character goes to the handler in the ANSI code page; what it returns is
// typed instead. Characters the code page cannot hold pass as they are.
void TFlatEdit::keyPressEvent(QKeyEvent* event) {
  const std::string typed = ToAnsi(event->text());
  if (!on_key_press_ || typed.size() != 1 || FromAnsi(typed) != event->text() ||
      static_cast<unsigned char>(typed[0]) < 0x20) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  char key = typed[0];
  on_key_press_(key);
  QKeyEvent replaced(event->type(), event->key(), event->modifiers(), FromAnsi(std::string(1, key)),
                     event->isAutoRepeat(), event->count());
  QLineEdit::keyPressEvent(&replaced);
}

}  // namespace ui
