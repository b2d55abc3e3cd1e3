// Recorders standing in for the toolkit and the registry, so the window logic runs
// without Qt. The toolkit writes into a log, which shows the order of screen changes;
// the edit boxes keep their texts, and setting one runs its change handler as a box
// does.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/registry.h"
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
  std::string Text(app::TControl edit) override { return texts[edit]; }
  void SetText(app::TControl edit, const std::string& text) override;
  int SelStart(app::TControl edit) override { return sel_starts[edit]; }
  void ProcessMessages() override { log_.push_back("process messages"); }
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
  std::map<app::TControl, std::string> texts;
  std::map<app::TControl, int> sel_starts;
  // Run when a box's text changes through SetText.
  std::function<void(app::TControl)> on_change;
  // The chart's title as last set.
  std::string chart_title;

 private:
  Log& log_;
};

// Keys and values in memory; a store made unwritable opens no key.
class MemoryRegistry : public app::TRegistryStore {
 public:
  bool OpenKey(const std::string& key) override;
  bool ReadString(const std::string& key, const std::string& name, std::string& text) override;
  void WriteString(const std::string& key, const std::string& name,
                   const std::string& text) override;

  bool writable = true;
  // Values by "key|name", keys without their trailing separator.
  std::map<std::string, std::string> values;
  std::vector<std::string> opened_keys;
};

}  // namespace app_test
