#include "app/support/fakes.h"

#include "dataset/db_errors.h"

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
  }
  return "?";
}

int RecordingToolkit::MessageDialog(app::TControl over, const std::string& text,
                                    app::TMsgDlgType type, app::TMsgDlgButtons buttons) {
  dialogs.push_back({over, text, type, buttons});
  log_.push_back(std::string("dialog over ") + ControlName(over));
  if (answers.empty()) return app::mrNo;
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

void RecordingToolkit::SetVisible(app::TControl control, bool visible) {
  log_.push_back(std::string(visible ? "show " : "hide ") + ControlName(control));
}

void RecordingToolkit::SetCaption(app::TControl label, const std::string& caption) {
  log_.push_back(std::string("caption ") + ControlName(label) + " " + caption);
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

void RecordingReadings::Record(const std::string& operation) {
  if (operation == failing_operation) throw db::EDatabaseError("échec de " + operation);
  log_.push_back("readings " + operation);
}

}  // namespace app_test
