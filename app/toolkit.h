// The toolkit as the window logic sees it: the few operations the windows' handlers
// call, and nothing more. ui/ implements it with Qt widgets; tests implement it with a
// recorder. Controls and windows are named by their component names.
//
// Texts are UTF-8.
#pragma once

#include <string>

namespace app {

// The components the logic acts on. The windows are controls too, as in the toolkit
// this program was designed for: a window can be hidden and a dialog centred over it.
enum class TControl {
  Form1,
  ProposForm,
  Image5,
  Image10,
  Image6,
  Image4,
  Label30,
  Label4,
  DBChart1,
  EditNOM,
  EditPRENOM,
  EditNAISSANCE,
};

// The message types of the standard message dialog (icon and caption).
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// A set of dialog buttons.
enum TMsgDlgBtn : unsigned { mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3 };
using TMsgDlgButtons = unsigned;

// Modal results. A dialog closed without one of its buttons gives mrCancel.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// A rectangle in a control's client coordinates; right and bottom are exclusive.
struct TRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const TRect&) const = default;
};

// A rectangle with rounded corners; each corner is a quarter of an ellipse of
// ellipse_width x ellipse_height pixels.
struct TRoundRectRegion {
  TRect bounds;
  int ellipse_width = 0;
  int ellipse_height = 0;
  bool operator==(const TRoundRectRegion&) const = default;
};

// Every text crossing this interface is in the system ANSI code page, as all text
// inside the program is; the toolkit converts it for the screen.
class TToolkit {
 public:
  virtual ~TToolkit() = default;

  // Shows the standard message dialog for text, type and buttons modally, centred
  // over the window `over`; returns the modal result of the button that closed it.
  virtual int MessageDialog(TControl over, const std::string& text, TMsgDlgType type,
                            TMsgDlgButtons buttons) = 0;
  // Shows or hides a control. Hiding a window shown modally ends its modal show.
  virtual void SetVisible(TControl control, bool visible) = 0;
  // Sets a label's caption; on the chart, the first line of its title.
  virtual void SetCaption(TControl label, const std::string& caption) = 0;
  // An edit box's text, and setting it (which raises the box's change notice when the
  // text differs).
  virtual std::string Text(TControl edit) = 0;
  virtual void SetText(TControl edit, const std::string& text) = 0;
  // The start of an edit box's selection: the caret's position when nothing is
  // selected.
  virtual int SelStart(TControl edit) = 0;
  // Shows a window modally; returns when it has been closed.
  virtual void ShowModal(TControl window) = 0;
  // Ends the event loop once the current event has been handled.
  virtual void Terminate() = 0;
  // The control's client rectangle: (0, 0, width, height).
  virtual TRect ClientRect(TControl control) = 0;
  // Makes region the control's shape: nothing outside it is drawn. redraw repaints
  // what the change uncovers at once.
  virtual void SetWindowRegion(TControl control, const TRoundRectRegion& region, bool redraw) = 0;
  // Marks the whole control for repainting.
  virtual void Invalidate(TControl control) = 0;
  // Lets the event loop handle the window messages waiting now (repaints included)
  // but no user input: a click or a key made meanwhile waits until the handler that
  // called this has returned, and is handled then, so nobody acts on the table while
  // a copy walks it.
  virtual void ProcessMessages() = 0;
};

}  // namespace app
