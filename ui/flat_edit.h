// The flat edit boxes of the main window (TFlatEdit): a white face with a thin
// border, and the two input rules the identity boxes need: a character-case setting
// that keeps every letter in upper case (typed or pasted, accented letters as the
// system converts them), and a key-press hook that may change a typed character
// before the box takes it.
#pragma once

#include <QLineEdit>
#include <functional>

namespace ui {

// The character typed, in the system ANSI code page; the handler may replace it.
using TKeyPressEvent = std::function<void(char& key)>;

class TFlatEdit : public QLineEdit {
 public:
  TFlatEdit(QWidget* parent, const char* name, const QRect& bounds);

  // Keeps the text in upper case from now on.
  void SetUpperCase();
  void SetOnKeyPress(TKeyPressEvent handler) { on_key_press_ = std::move(handler); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TKeyPressEvent on_key_press_;
};

// The look the flat boxes share (the birth-date box is a mask edit).
void SetFlatLook(QLineEdit& edit);

}  // namespace ui
