// The toolkit's standard message dialog, with the French captions of the program's
// toolkit: the type gives the icon and the caption ("Confirmation" for a question),
// the buttons read "&Oui", "&Non", "OK", "Annuler". The dialog is shown modally,
// centred over a given window once its final size is known.
#pragma once

#include <QMessageBox>

#include "app/toolkit.h"

namespace ui {

class TMessageDialog : public QMessageBox {
 public:
  TMessageDialog(QWidget* over, const QString& text, app::TMsgDlgType type,
                 app::TMsgDlgButtons buttons);

  // Shows the dialog modally; returns the modal result of the button that closed it,
  // mrCancel when it was closed otherwise.
  int Run();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* over_;
};

// Caption and icon of a message type.
QString DialogCaption(app::TMsgDlgType type);
QMessageBox::Icon DialogIcon(app::TMsgDlgType type);

}  // namespace ui
