/*
 * Keeps two texts in step: masked_ holds the value and applies the mask's rules, and the QLineEdit
 * displays it. User edits run through ApplyEdit, which copies the box's caret and selection into
 * masked_, performs the edit, shows the result, puts the caret back and emits Changed if the text
 * differs. Typing, pasting, cutting, deleting and input-method text all end there, from the
 * keyboard or the menu. Keys that only move or select go to QLineEdit.
 */
#include "ui/mask_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

#include "ui/ansi_text.h"

namespace ui {

namespace {

// Keys that QLineEdit would use to change the text by itself.
bool IsOtherTextChange(const QKeyEvent& event) {
  // Let through, one of these would alter the displayed text while masked_ kept the old value.
  static const QKeySequence::StandardKey kChanges[] = {
      QKeySequence::Undo,
      QKeySequence::Redo,
      QKeySequence::DeleteStartOfWord,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::DeleteEndOfLine,
      QKeySequence::DeleteCompleteLine,
  };
  for (const QKeySequence::StandardKey key : kChanges) {
    if (event.matches(key)) return true;
  }
  return false;
}

}  // namespace

bool TypesCharacter(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  // Return and Escape carry a text too, but not a printable one, so they do not count as typing.
  return !text.isEmpty() && text.front().isPrint();
}

TMaskEdit::TMaskEdit(std::string_view mask, QWidget* parent) : QLineEdit(parent), masked_(mask) {
  // A drop would put its text straight into QLineEdit, past the mask.
  setAcceptDrops(false);
  setMaxLength(masked_.Mask().Length());
  ShowMasked();
  setCursorPosition(0);
}

void TMaskEdit::SetText(std::string_view value) {
  const std::string before = masked_.EditText();
  masked_.SetText(value);
  ShowMasked();
  setCursorPosition(0);
  if (masked_.EditText() != before) emit Changed();
}

void TMaskEdit::TakeSelection() {
  if (hasSelectedText()) {
    masked_.Select(selectionStart(), selectionLength());
  } else {
    masked_.Select(cursorPosition(), 0);
  }
}

template <class Edit>
void TMaskEdit::ApplyEdit(Edit edit) {
  const std::string before = masked_.EditText();
  // The mouse and the arrow keys move the caret in QLineEdit alone, so masked_ has to learn the
  // position before each edit.
  TakeSelection();
  const int start = masked_.SelStart();
  const int length = masked_.SelLength();
  edit(masked_);
  // A key that went nowhere leaves the box as it was, selection included.
  if (masked_.EditText() == before && masked_.SelStart() == start &&
      masked_.SelLength() == length) {
    return;
  }
  // setText leaves the caret at the end, so it is placed again afterwards. Changed comes last,
  // when box and mask agree, and is not emitted when only the caret moved.
  ShowMasked();
  setCursorPosition(masked_.SelStart());
  if (masked_.EditText() != before) emit Changed();
}

void TMaskEdit::ShowMasked() {
  setText(FromAnsi(masked_.DisplayText()));
}

void TMaskEdit::TypeText(const QString& text) {
  const std::string typed = ToAnsi(text);
  // The whole text is one edit: several characters committed together emit Changed at most once.
  ApplyEdit([&typed](app::TMaskedText& masked) {
    for (const char c : typed)
      masked.Type(c);
  });
}

void TMaskEdit::PasteClipboard() {
  const std::string pasted = ToAnsi(QApplication::clipboard()->text());
  ApplyEdit([&pasted](app::TMaskedText& masked) { masked.Paste(pasted); });
}

void TMaskEdit::CutSelection() {
  // Without a selection the Delete below would act at the caret, as the Delete key does, with
  // nothing copied.
  if (!hasSelectedText()) return;
  copy();
  ApplyEdit([](app::TMaskedText& masked) { masked.Delete(); });
}

// The order of the tests matters: where the platform uses Ctrl+Backspace or Ctrl+Delete for word
// deletion, they are stopped before the plain Backspace and Delete branches could take them.
// Stopped keys are accepted as well and do not reach the parent.
void TMaskEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    PasteClipboard();
  } else if (event->matches(QKeySequence::Cut)) {
    CutSelection();
  } else if (IsOtherTextChange(*event)) {
    // The mask has no undo and no word deletion: nothing happens.
  } else if (event->key() == Qt::Key_Backspace) {
    ApplyEdit([](app::TMaskedText& masked) { masked.Backspace(); });
  } else if (event->key() == Qt::Key_Delete && !(event->modifiers() & Qt::ShiftModifier)) {
    ApplyEdit([](app::TMaskedText& masked) { masked.Delete(); });
  } else if (event->key() == Qt::Key_Delete) {
    CutSelection();  // Shift+Delete
  } else if (TypesCharacter(*event)) {
    TypeText(event->text());
  } else {
    // Caret moves, selection, copy, and the keys the box leaves to its parent.
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text enters the mask; a composition still in progress is not shown in the box.
  if (!event->commitString().isEmpty()) TypeText(event->commitString());
  event->accept();
}

// The box's own menu would change the text behind the mask's back.
void TMaskEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Couper"), this, &TMaskEdit::CutSelection)
      ->setEnabled(hasSelectedText());
  menu.addAction(QStringLiteral("Copier"), this, &QLineEdit::copy)->setEnabled(hasSelectedText());
  menu.addAction(QStringLiteral("Coller"), this, &TMaskEdit::PasteClipboard)
      ->setEnabled(!QApplication::clipboard()->text().isEmpty());
  menu.addAction(QStringLiteral("Supprimer"), this,
                 [this] { ApplyEdit([](app::TMaskedText& masked) { masked.Delete(); }); })
      ->setEnabled(hasSelectedText());
  menu.addSeparator();
  menu.addAction(QStringLiteral("Tout sélectionner"), this, &QLineEdit::selectAll);
  // Blocks until the menu closes, so the local menu outlives the choice of an entry.
  menu.exec(event->globalPos());
}

}  // namespace ui
