// Recorders standing in for the toolkit and the readings table, so the window logic
// runs without Qt or a table file. Both write into one log, which shows the order of
// dataset calls and screen changes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/readings.h"
#include "app/toolkit.h"

namespace app_test {

using Log = std::vector<std::string>;

const char* ControlName(app::TControl control);

struct ShownDialog {
  app::TControl over;
  std::string text;
  app::TMsgDlgType type;
  app::TMsgDlgButtons buttons;
};

class RecordingToolkit : public app::TToolkit {
 public:
  explicit RecordingToolkit(Log& log) : log_(log) {}

  int MessageDialog(app::TControl over, const std::string& text, app::TMsgDlgType type,
                    app::TMsgDlgButtons buttons) override;
  void SetVisible(app::TControl control, bool visible) override;
  void SetCaption(app::TControl label, const std::string& caption) override;
  void ShowModal(app::TControl window) override;
  void Terminate() override;
  app::TRect ClientRect(app::TControl control) override;
  void SetWindowRegion(app::TControl control, const app::TRoundRectRegion& region,
                       bool redraw) override;
  void Invalidate(app::TControl control) override;

  // The modal results the next dialogs give, in turn; mrNo when none is left.
  std::deque<int> answers;
  std::vector<ShownDialog> dialogs;
  app::TRect client_rect{0, 0, 353, 290};

 private:
  Log& log_;
};

// Logs every call by name; the operation named in failing_operation raises the
// dataset's error instead.
class RecordingReadings : public app::TReadings {
 public:
  explicit RecordingReadings(Log& log) : log_(log) {}

  void Insert() override { Record("Insert"); }
  void Edit() override { Record("Edit"); }
  void Post() override { Record("Post"); }
  void Cancel() override { Record("Cancel"); }
  void Delete() override { Record("Delete"); }
  void Refresh() override { Record("Refresh"); }
  void Close() override { Record("Close"); }
  void CopyToClipboard() override { Record("CopyToClipboard"); }
  void Print() override { Record("Print"); }

  std::string failing_operation;

 private:
  void Record(const std::string& operation);

  Log& log_;
};

}  // namespace app_test
