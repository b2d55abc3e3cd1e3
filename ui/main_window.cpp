/*
 * Builds a fixed-size form, partly from tables of pictures and captions, then creates the logic
 * object TForm1 and routes clicks, text changes and window events to it. The controls are built
 * and registered with the toolkit first and form_ comes after them, so the handlers capture the
 * window and look form_ up when they run. The grid and the chart are bound to the logic's data
 * source once it exists. Text changes, activation, showing, closing and the context menu go
 * through RunHandler, which shows what they raise in a box.
 */
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QUrl>
#include <optional>

#include "app/grid_columns.h"

#include "ui/db_chart.h"
#include "ui/error_box.h"
#include "ui/flat_edit.h"
#include "ui/form.h"
#include "ui/label_border.h"
#include "ui/mask_edit.h"
#include "ui/picture.h"
#include "ui/placement.h"
#include "ui/print_db_grid.h"
#include "ui/url_label.h"

namespace ui {

namespace {

using app::TControl;
using app::TForm1;

const QColor kWindowColour(81, 81, 164);
const QColor kCreamText(255, 255, 232);

// The pictures take the rows 10 to 57, and the captions start right below them at 10 + 48 = 58.
constexpr int kButtonTop = 10;
constexpr int kButtonSize = 48;
constexpr int kCaptionTop = 58;
constexpr int kCaptionHeight = 18;

// The nine pictures of the action bar; the two positions that change with the mode
// hold two pictures each. Pictures the logic switches have a component to register.
struct ActionPicture {
  const char* name;
  const char* resource;
  int left;
  void (TForm1::*handler)();
  // Left empty by the last five entries of the table, which BuildActionBar then does not register.
  std::optional<TControl> control = std::nullopt;
};

// Image5 and Image6 share left 410, Image10 and Image4 share 463. Of two visible pictures in one
// place the later entry lies on top, so the order matters unless one of them is hidden.
constexpr ActionPicture kActionPictures[] = {
    {"Image5", ":/pictures/icon_new.svg", 410, &TForm1::Image5Click, TControl::Image5},
    {"Image6", ":/pictures/icon_validate.svg", 410, &TForm1::Image6Click, TControl::Image6},
    {"Image10", ":/pictures/icon_modify.svg", 463, &TForm1::Image10Click, TControl::Image10},
    {"Image4", ":/pictures/icon_cancel.svg", 463, &TForm1::Image4Click, TControl::Image4},
    {"Image8", ":/pictures/icon_delete.svg", 517, &TForm1::Image8Click},
    {"Image9", ":/pictures/icon_copy.svg", 571, &TForm1::Image9Click},
    {"Image11", ":/pictures/icon_print.svg", 625, &TForm1::Image11Click},
    {"Image7", ":/pictures/icon_about.svg", 679, &TForm1::Image7Click},
    {"Image3", ":/pictures/icon_quit.svg", 733, &TForm1::Image3Click},
};

// The seven caption labels; the first two get their text from the logic's mode.
struct ActionCaption {
  const char* name;
  int left;
  int width;
  const char* caption;
  std::optional<TControl> control = std::nullopt;
};

constexpr ActionCaption kActionCaptions[] = {
    {"Label30", 410, 48, "", TControl::Label30},
    {"Label4", 463, 48, "", TControl::Label4},
    {"Label29", 513, 57, "Supprimer"},
    {"Label2", 571, 48, "Copier"},
    {"Label27", 625, 48, "Imprimer"},
    {"Label25", 679, 48, "A propos"},
    {"Label26", 733, 48, "Quitter"},
};

constexpr const char* kBirthDateMask = "!99/99/0000;1;_";

constexpr const char* kAuthorEmail = "contact@vantelis.example";

}  // namespace

// The controls are children of this window, so when TForm1's constructor throws, the QWidget base,
// already complete, deletes them on the way out.
TMainWindow::TMainWindow(TProgramServices& services, const std::string& folder)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("Form1");
  setWindowTitle(kApplicationTitle);
  setWindowIcon(QIcon(":/pictures/window_icon.svg"));
  setFixedSize(kMainWidth, kMainHeight);
  setFont(PixelFont("MS Sans Serif", 11));
  SetWindowColour(*this, kWindowColour);
  TQtToolkit& toolkit = services.toolkit;
  toolkit.Register(TControl::Form1, this);

  // Siblings created later lie on top of earlier ones: the background has to come first, or it
  // would cover the other controls.
  BuildBackground();
  BuildTitle();
  BuildActionBar(toolkit);
  BuildIdentity(toolkit);
  BuildDataPlaces(toolkit);
  BuildCredits();

  // Comes after every Register call, so the toolkit already knows the controls when TForm1's
  // constructor runs; the data source below exists only from here on.
  form_ = std::make_unique<TForm1>(services.ForForm1(), folder);
  grid_->SetDataSource(&form_->DataSource1());
  chart_->SetDataSource(&form_->DataSource1());
  CentreOnScreen(*this);
}

void TMainWindow::BuildBackground() {
  // rect() is already 792 by 566 here, because the constructor calls setFixedSize before building.
  new TImage(this, "Image2", rect(), ":/pictures/background.svg");
  new TLabelBorder(this, "LabelBorder1");
  new TImage(this, "Image1", QRect(12, 12, 369, 63), ":/pictures/logo.svg");
}

void TMainWindow::BuildTitle() {
  AddLabel(this, {"Label21", QRect(28, 78, 405, 25),
                  QString::fromUtf8("Surveillance de la pression artérielle"),
                  PixelFont("Arial", 24), kCreamText});
}

void TMainWindow::BuildActionBar(TQtToolkit& toolkit) {
  for (const ActionPicture& p : kActionPictures) {
    auto* picture =
        new TImage(this, p.name, QRect(p.left, kButtonTop, kButtonSize, kButtonSize), p.resource);
    const auto handler = p.handler;
    // form_ is still null at this point; the click reads it later, once the logic exists.
    picture->SetOnClick([this, handler] { (form_.get()->*handler)(); });
    if (p.control) toolkit.Register(*p.control, picture);
  }
  for (const ActionCaption& c : kActionCaptions) {
    QLabel* label = AddLabel(this, {c.name, QRect(c.left, kCaptionTop, c.width, kCaptionHeight),
                                    c.caption, PixelFont("Arial", 11), Qt::white, Qt::AlignCenter});
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (c.control) toolkit.Register(*c.control, label);
  }
}

// The three boxes come first in the tab order, before the grid.
void TMainWindow::BuildIdentity(TQtToolkit& toolkit) {
  // One row per box: the bounds of its label and of the box, and the TForm1 member told of a
  // change. The labels come from a loop, the boxes are made one by one because each has its own
  // type or input rule.
  const struct {
    const char* label_name;
    QRect label_bounds;
    const char* caption;
    QRect box_bounds;
    void (TForm1::*on_change)();
  } identity[] = {
      {"Label3", QRect(24, 119, 63, 20), "Nom", QRect(264, 119, 113, 19), &TForm1::EditNOMChange},
      {"Label39", QRect(24, 143, 99, 20), "Prénom", QRect(264, 143, 113, 19),
       &TForm1::EditPRENOMChange},
      {"Label40", QRect(24, 167, 99, 20), "Date de naissance", QRect(264, 167, 111, 19),
       &TForm1::EditNAISSANCEChange},
  };
  for (const auto& item : identity) {
    AddLabel(this, {item.label_name, item.label_bounds, QString::fromUtf8(item.caption),
                    PixelFont("Arial", 11), Qt::white});
  }
  auto* nom = new TFlatEdit(this, "EditNOM", identity[0].box_bounds);
  nom->SetUpperCase();
  auto* prenom = new TFlatEdit(this, "EditPRENOM", identity[1].box_bounds);
  prenom->SetOnKeyPress([this](char& key) { form_->EditPRENOMKeyPress(key); });
  auto* naissance = new TMaskEdit(kBirthDateMask, this);
  naissance->setObjectName("EditNAISSANCE");
  naissance->setGeometry(identity[2].box_bounds);
  // Ten characters, as in 12/03/1950.
  naissance->setMaxLength(10);
  SetFlatLook(*naissance);
  // Makes a slot from a member pointer: on_change(&TForm1::EditNOMChange) gives a callable that
  // runs this member on form_ inside RunHandler.
  const auto on_change = [this](void (TForm1::*handler)()) {
    return [this, handler] { RunHandler([this, handler] { (form_.get()->*handler)(); }); };
  };
  // From here on a change of text calls through form_, which is null until the constructor assigns
  // it; the building code must not alter these boxes in between.
  connect(nom, &QLineEdit::textChanged, this, on_change(identity[0].on_change));
  connect(prenom, &QLineEdit::textChanged, this, on_change(identity[1].on_change));
  // Changed comes after the box has its new text and caret, whereas textChanged would fire in the
  // middle of the update.
  connect(naissance, &TMaskEdit::Changed, this, on_change(identity[2].on_change));
  toolkit.Register(TControl::EditNOM, nom);
  toolkit.Register(TControl::EditPRENOM, prenom);
  toolkit.Register(TControl::EditNAISSANCE, naissance);
}

// The grid and the chart fill these places; the chart's shape is rounded on every
// activation, so it exists from the start.
void TMainWindow::BuildDataPlaces(TQtToolkit& toolkit) {
  grid_ = new TPrintDBGrid(this);
  grid_->setObjectName("PrintDBGrid1");
  grid_->setGeometry(412, 119, 365, 369);
  grid_->SetColumns(app::ReadingsGridColumns());
  // Asked for before the window is shown, the focus is kept until the window becomes active, so
  // the keyboard starts in the grid although the boxes precede it in the tab order.
  grid_->setFocus();
  // Each call puts its second widget right after its first, so the chain is built from front to
  // back. The boxes are looked up by object name, which requires BuildIdentity to have run.
  setTabOrder(findChild<QWidget*>("EditNOM"), findChild<QWidget*>("EditPRENOM"));
  setTabOrder(findChild<QWidget*>("EditPRENOM"), findChild<QWidget*>("EditNAISSANCE"));
  setTabOrder(findChild<QWidget*>("EditNAISSANCE"), grid_);

  chart_ = new TDBChart(this);
  chart_->setGeometry(24, 198, 353, 290);
  toolkit.Register(TControl::DBChart1, chart_);
}

void TMainWindow::BuildCredits() {
  AddLabel(this, {"Label1", QRect(140, 506, 513, 25),
                  QString::fromUtf8("Logiciel conçu et développé par le Docteur A. Vantelis"),
                  PixelFont("Arial", 19), kCreamText, Qt::AlignCenter});
  // The link starts at row 528 while Label1 reaches down to 530; created later, the link lies on
  // top in the shared rows and gets the mouse there.
  auto* mail = new TAsUrlLabel(this, "AsUrlLabel1", QRect(282, 528, 227, 22), kAuthorEmail,
                               QUrl(QString("mailto:") + kAuthorEmail));
  mail->setFont(PixelFont("Arial", 19));
  mail->setAlignment(Qt::AlignCenter);
  SetTextColour(*mail, kCreamText);
}

bool TMainWindow::event(QEvent* event) {
  // Happens again on each return to the window, for instance after a dialog closes.
  if (event->type() == QEvent::WindowActivate) RunHandler([this] { form_->FormActivate(); });
  // Spontaneous show events come from the window system, as when a minimised window is restored;
  // FormShow runs only when the program itself shows the window.
  if (event->type() == QEvent::Show && !event->spontaneous()) {
    RunHandler([this] { form_->FormShow(); });
  }
  return QWidget::event(event);
}

// The window's context menu has no entries: asking for it asks whether to quit.
void TMainWindow::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  RunHandler([this] { form_->Image3Click(); });
}

// The window closes whatever FormClose does: an exception it raises is shown, and the event is
// accepted all the same.
void TMainWindow::closeEvent(QCloseEvent* event) {
  RunHandler([this] { form_->FormClose(); });
  event->accept();
}

}  // namespace ui
