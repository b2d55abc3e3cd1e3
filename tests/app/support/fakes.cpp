/*
 * Stands in for the window toolkit and the registry, so that the forms can be tested without
 * either. The toolkit turns most calls into lines of a shared log, whose order the tests compare,
 * and takes dialog answers from a queue that the tests fill. Text changes are reported through a
 * callback, as a real edit would do. The registry keeps its values in a map and can be made to
 * refuse opening.
 */
#include "app/support/fakes.h"

namespace app_test {

const char* ControlName(app::TControl control) {
  using app::TControl;
  switch (control) {
    case TControl::Form1:
      return "Form1";
    case TControl::ProposForm:
      return "ProposForm";
    case TControl::Image5:
      return "Image5";
    case TControl::Image10:
      return "Image10";
    case TControl::Image6:
      return "Image6";
    case TControl::Image4:
      return "Image4";
    case TControl::Label30:
      return "Label30";
    case TControl::Label4:
      return "Label4";
    case TControl::DBChart1:
      return "DBChart1";
    case TControl::EditNOM:
      return "EditNOM";
    case TControl::EditPRENOM:
      return "EditPRENOM";
    case TControl::EditNAISSANCE:
      return "EditNAISSANCE";
  }
  // Reached only by a value outside the listed controls.
  return "?";
}

int RecordingToolkit::MessageDialog(app::TControl over, const std::string& text,
                                    app::TMsgDlgType type, app::TMsgDlgButtons buttons) {
  dialogs.push_back({over, text, type, buttons});
  log_.push_back(std::string("dialog over ") + ControlName(over));
  // An unprepared dialog counts as refused, so a test must queue mrYes to let an action go ahead.
  if (answers.empty()) return app::mrNo;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

void RecordingToolkit::SetVisible(app::TControl control, bool visible) {
  log_.push_back(std::string(visible ? "show " : "hide ") + ControlName(control));
}

void RecordingToolkit::SetCaption(app::TControl label, const std::string& caption) {
  // The title is kept apart from the log because it follows the data; logging it would disturb the
  // comparisons of the bar's calls.
  if (label == app::TControl::DBChart1) {
    chart_title = caption;
    return;
  }
  log_.push_back(std::string("caption ") + ControlName(label) + " " + caption);
}

void RecordingToolkit::SetText(app::TControl edit, const std::string& text) {
  // Setting the same text again fires no event. An edit never set counts as empty, so giving it an
  // empty text is silent too.
  if (texts[edit] == text) return;
  // Stored before the callback runs, so the handler already finds the new text.
  texts[edit] = text;
  if (on_change) on_change(edit);
}

void RecordingToolkit::ShowModal(app::TControl window) {
  log_.push_back(std::string("modal ") + ControlName(window));
}

void RecordingToolkit::Terminate() {
  log_.push_back("terminate");
}

app::TRect RecordingToolkit::ClientRect(app::TControl control) {
  log_.push_back(std::string("client rect ") + ControlName(control));
  return client_rect;
}

void RecordingToolkit::SetWindowRegion(app::TControl control, const app::TRoundRectRegion& region,
                                       bool redraw) {
  const app::TRect& r = region.bounds;
  log_.push_back(std::string("region ") + ControlName(control) + " " + std::to_string(r.left) +
                 "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                 std::to_string(r.bottom) + " " + std::to_string(region.ellipse_width) + "x" +
                 std::to_string(region.ellipse_height) + (redraw ? " redraw" : ""));
}

void RecordingToolkit::Invalidate(app::TControl control) {
  log_.push_back(std::string("invalidate ") + ControlName(control));
}

namespace {

// Removes one trailing backslash, so that "A\\B\\" and "A\\B" name the same entry.
std::string KeyWithoutSeparator(std::string key) {
  if (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

}  // namespace

bool MemoryRegistry::OpenKey(const std::string& key) {
  if (!writable) return false;
  // Recorded as received, trailing backslash included, and only when the opening succeeds.
  opened_keys.push_back(key);
  return true;
}

bool MemoryRegistry::ReadString(const std::string& key, const std::string& name,
                                std::string& text) {
  const auto found = values.find(KeyWithoutSeparator(key) + "|" + name);
  // When the value is missing, the caller's text is left as it was.
  if (found == values.end()) return false;
  text = found->second;
  return true;
}

void MemoryRegistry::WriteString(const std::string& key, const std::string& name,
                                 const std::string& text) {
  values[KeyWithoutSeparator(key) + "|" + name] = text;
}

}  // namespace app_test
