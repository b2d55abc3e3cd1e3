/*
 * Builds the fixed-size about window and closes it on a context-menu request. The constructor sets
 * the window's size, font and colour, registers it with the toolkit as ProposForm, then adds
 * pictures, credits and links as child widgets, which Qt deletes with the window. Once shown, the
 * window centres itself over its parent, the fader runs on its own timer and the links handle
 * their own clicks. Closing goes through form_, which holds the window's logic.
 */
#include "ui/propos_window.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QUrl>

#include "ui/error_box.h"
#include "ui/form.h"
#include "ui/label_border.h"
#include "ui/picture.h"
#include "ui/placement.h"
#include "ui/url_label.h"

namespace ui {

namespace {

const QColor kWindowColour(168, 0, 0);

constexpr const char* kWebSite = "www.vantelis.example";
constexpr const char* kEmail = "contact@vantelis.example";

}  // namespace

// The size has to be fixed before BuildPictures, because the background takes its bounds from
// rect(). Pictures come before text since Qt stacks later children above earlier ones: built last,
// the background would cover the labels and links.
TProposWindow::TProposWindow(TQtToolkit& toolkit, QWidget* owner, TTextFader::Clock fader_clock)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), form_(toolkit) {
  setObjectName("ProposForm");
  setWindowTitle(" A propos");
  setFixedSize(kProposWidth, kProposHeight);
  setFont(PixelFont("MS Sans Serif", 11));
  SetWindowColour(*this, kWindowColour);
  toolkit.Register(app::TControl::ProposForm, this);

  BuildPictures();
  BuildCredits(std::move(fader_clock));
  BuildLinks();
}

void TProposWindow::BuildPictures() {
  new TImage(this, "Image1", rect(), ":/pictures/about_background.svg");
  new TLabelBorder(this, "LabelBorder1");
  new TImage(this, "Image2", QRect(61, 16, 280, 48), ":/pictures/about_logo.svg");
}

void TProposWindow::BuildCredits(TTextFader::Clock fader_clock) {
  AddLabel(this, {"Label3", QRect(105, 72, 190, 19), QString::fromUtf8("Logiciel développé par le"),
                  PixelFont("Arial", 16, true), Qt::white, Qt::AlignCenter});
  AddLabel(this, {"Label7", QRect(81, 96, 239, 24), "Docteur A. Vantelis", PixelFont("Arial", 21),
                  Qt::white, Qt::AlignCenter});
  AddLabel(this, {"Label8", QRect(55, 123, 289, 22), QString::fromUtf8("Médecin généraliste"),
                  PixelFont("Arial", 16), Qt::white, Qt::AlignCenter});
  const QStringList credentials = {
      QString::fromUtf8("Docteur en médecine"),
      QString::fromUtf8("Diplôme universitaire d'hypertension artérielle"),
      QString::fromUtf8("Diplôme universitaire d'informatique médicale"),
  };
  // An empty clock is passed on as it is, and the fader then falls back to its own. The box is
  // centred in the window: 26 + 349 leaves 26 of the 401 pixels on the right.
  auto* fader = new TTextFader(this, "TextFader1", credentials, std::move(fader_clock));
  fader->setGeometry(26, 148, 349, 25);
  fader->setFont(PixelFont("Arial", 13));
  SetTextColour(*fader, Qt::white);
}

void TProposWindow::BuildLinks() {
  AddLabel(this, {"Label4", QRect(60, 182, 77, 19), "Site Web :", PixelFont("Arial", 16, true),
                  Qt::white});
  // The label shows the bare host name, while the target needs the scheme in front for the desktop
  // to choose a browser; the mail link below does the same with mailto:.
  auto* web = new TAsUrlLabel(this, "AsUrlLabel3", QRect(143, 182, 206, 18), kWebSite,
                              QUrl(QString("https://") + kWebSite + "/"));
  AddLabel(this,
           {"Label1", QRect(74, 202, 56, 19), "E mail :", PixelFont("Arial", 16, true), Qt::white});
  auto* mail = new TAsUrlLabel(this, "AsUrlLabel2", QRect(135, 202, 200, 18), kEmail,
                               QUrl(QString("mailto:") + kEmail));
  for (TAsUrlLabel* link : {web, mail}) {
    link->setFont(PixelFont("Arial", 16));
    SetTextColour(*link, Qt::white);
  }
}

// Centring happens at each show, not at construction, so the window follows an owner that has
// moved in between. Without a parent it stays where Qt puts it.
void TProposWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (parentWidget()) CentreOver(*this, *parentWidget());
}

// The right-click is the window's only closing control: Escape, which closes a dialog
// by default, does nothing here.
void TProposWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The window's context menu has no entries: asking for it closes the window.
void TProposWindow::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  RunHandler([this] { form_.PopupMenu1Popup(); });
}

}  // namespace ui
