// TMaskEdit: an edit box under an input mask ("!99/99/0000;1;_"). Every key,
// paste, cut and input-method text goes through the mask's editing rules
// (app/edit_mask); the box shows the display form, with the mask's blank character
// in the empty positions, while Text() is the value: separators included, blanks
// in the empty positions. It serves the grid's cell editor and the birth-date box.
//
// QLineEdit::text() is the display form; read the value through Text().
#pragma once

#include <QLineEdit>
#include <string>
#include <string_view>

#include "app/edit_mask.h"

class QKeyEvent;

namespace ui {

// Whether a key press types a printable character (no Ctrl, Alt or Meta with it).
bool TypesCharacter(const QKeyEvent& event);

class TMaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  // mask is in the system ANSI code page.
  explicit TMaskEdit(std::string_view mask, QWidget* parent = nullptr);

  const app::TMaskedText& Masked() const { return masked_; }
  // The value text in the ANSI code page ("12/03/1950", "  /  /    " when empty).
  std::string Text() const { return masked_.Text(); }
  // Places a value in the mask (see TMaskedText::SetText); Changed fires when the
  // text differs from before.
  void SetText(std::string_view value);

 signals:
  // After every change of the text, by the user or by SetText.
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The box's caret and selection into the masked text, before an edit.
  void TakeSelection();
  // Runs edit on the masked text and shows the result.
  template <class Edit>
  void ApplyEdit(Edit edit);
  void ShowMasked();
  void PasteClipboard();
  void CutSelection();
  void TypeText(const QString& text);

  app::TMaskedText masked_;
};

}  // namespace ui
