/*
 * Builds a message box from the table kButtonKinds, which is read twice: the constructor adds the
 * buttons whose bits are set in the caller's set, and Run turns the clicked button back into its
 * modal result. The dialog type selects caption and icon. When shown, the box is centred over its
 * owner, if it has one.
 */
#include "ui/message_dialog.h"

#include <QPushButton>

#include "ui/placement.h"

namespace ui {

namespace {

struct ButtonKind {
  app::TMsgDlgBtn button;
  QMessageBox::StandardButton standard;
  const char* caption;
  int modal_result;
};

// In the order the buttons appear.
constexpr ButtonKind kButtonKinds[] = {
    {app::mbYes, QMessageBox::Yes, "&Oui", app::mrYes},
    {app::mbNo, QMessageBox::No, "&Non", app::mrNo},
    {app::mbOK, QMessageBox::Ok, "OK", app::mrOk},
    {app::mbCancel, QMessageBox::Cancel, "Annuler", app::mrCancel},
};

}  // namespace

QString DialogCaption(app::TMsgDlgType type) {
  switch (type) {
    case app::TMsgDlgType::mtWarning:
      return QStringLiteral("Avertissement");
    case app::TMsgDlgType::mtError:
      return QStringLiteral("Erreur");
    case app::TMsgDlgType::mtInformation:
      return QStringLiteral("Information");
    case app::TMsgDlgType::mtConfirmation:
      return QStringLiteral("Confirmation");
  }
  // Reached only by a value outside the four types; the caption is then empty.
  return {};
}

QMessageBox::Icon DialogIcon(app::TMsgDlgType type) {
  switch (type) {
    case app::TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case app::TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case app::TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case app::TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

TMessageDialog::TMessageDialog(QWidget* over, const QString& text, app::TMsgDlgType type,
                               app::TMsgDlgButtons buttons)
    : QMessageBox(DialogIcon(type), DialogCaption(type), text, QMessageBox::NoButton, over),
      over_(over) {
  setTextFormat(Qt::PlainText);
  for (const ButtonKind& kind : kButtonKinds) {
    // Only the text is replaced: mbYes | mbNo gives "&Oui" and "&Non", while the standard button
    // remains the key by which Run finds the result.
    if (buttons & kind.button) addButton(kind.standard)->setText(QString::fromUtf8(kind.caption));
  }
}

int TMessageDialog::Run() {
  exec();
  const QMessageBox::StandardButton clicked = standardButton(clickedButton());
  for (const ButtonKind& kind : kButtonKinds) {
    if (kind.standard == clicked) return kind.modal_result;
  }
  // A result that matches no entry, such as NoButton when nothing was clicked, counts as
  // cancelling.
  return app::mrCancel;
}

// The message box settles its size while being shown; centre it after that and
// before it reaches the screen.
void TMessageDialog::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  // Without an owner the box stays where Qt places it.
  if (over_) CentreOver(*this, *over_);
}

}  // namespace ui
