// The window logic's toolkit implemented with Qt widgets. Each window registers its
// controls under their component names when it builds them.
#pragma once

#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <map>

#include "app/toolkit.h"

namespace ui {

// The region of a rounded rectangle, as the window system builds it.
QRegion RoundRectRegion(const app::TRoundRectRegion& region);

class TQtToolkit : public app::TToolkit {
 public:
  TQtToolkit() = default;
  TQtToolkit(const TQtToolkit&) = delete;
  TQtToolkit& operator=(const TQtToolkit&) = delete;

  void Register(app::TControl control, QWidget* widget);
  // The registered widget; raises platform::Exception when none is.
  QWidget& Widget(app::TControl control) const;

  int MessageDialog(app::TControl over, const std::string& text, app::TMsgDlgType type,
                    app::TMsgDlgButtons buttons) override;
  void SetVisible(app::TControl control, bool visible) override;
  void SetCaption(app::TControl label, const std::string& caption) override;
  std::string Text(app::TControl edit) override;
  void SetText(app::TControl edit, const std::string& text) override;
  int SelStart(app::TControl edit) override;
  void ProcessMessages() override;
  void ShowModal(app::TControl window) override;
  void Terminate() override;
  app::TRect ClientRect(app::TControl control) override;
  void SetWindowRegion(app::TControl control, const app::TRoundRectRegion& region,
                       bool redraw) override;
  void Invalidate(app::TControl control) override;

 private:
  // Guarded: a window may be gone before the toolkit is.
  std::map<app::TControl, QPointer<QWidget>> widgets_;
};

}  // namespace ui
