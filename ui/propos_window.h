// The about window ProposForm: borderless, 401 x 236, shown modally and centred over
// the main window. Logo, credits, the credentials fader, the web-site and e-mail
// links; a right-click anywhere closes it.
#pragma once

#include <QDialog>

#include "app/propos.h"
#include "ui/qt_toolkit.h"
#include "ui/text_fader.h"

namespace ui {

inline constexpr int kProposWidth = 401;
inline constexpr int kProposHeight = 236;

class TProposWindow : public QDialog {
 public:
  // Built hidden over owner; fader_clock replaces the fader's clock (tests).
  TProposWindow(TQtToolkit& toolkit, QWidget* owner, TTextFader::Clock fader_clock = {});

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildPictures();
  void BuildCredits(TTextFader::Clock fader_clock);
  void BuildLinks();

  app::TProposForm form_;
};

}  // namespace ui
