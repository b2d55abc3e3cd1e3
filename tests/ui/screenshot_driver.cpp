// tensimar_screenshots: starts the program as `tensimar` does, then works it like a
// user and saves pictures of what the screen shows into the folder given as argument:
// main.png (the main window on its first reading, with the identity typed in),
// context-menu.png (the surname box's context menu, in French), verdict-high.png and
// verdict-low.png (the grid moved down to the next readings), entry.png (a reading
// being entered after "Nouveau"), quit-question.png (the quit question over the
// window) and about.png (the about window over it, the pointer on its web-site link).
// On the way it answers "Copier" with Yes, clicks "Nouveau" while the copy runs (the
// click must wait for its end), and saves what xclip then reads from the clipboard as
// clipboard.txt; the copy must leave the current reading where it was.
// With the quit question open it saves the captions the window manager is given for
// the main window and the question, one a line, as captions.txt.
// Needs an X server and a readings table (scripts/screenshot.sh makes both). Exit code
// 0 when every picture was saved and the program quit.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/readings_table.h"
#include "ui/main_window.h"
#include "ui/print_db_grid.h"
#include "ui/program.h"
#include "ui/text_fader.h"
#include "ui/url_label.h"

namespace {

constexpr int kPollMs = 20;
constexpr int kPictures = 7;
constexpr int kPasColumn = 2;
constexpr int kGiveUpPolls = 500;
constexpr int kXpropMs = 10000;
constexpr int kClickArrivalMs = 200;

QWidget* TopLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name) return widget;
  }
  return nullptr;
}

bool OnScreen(const QWidget* window) {
  return window && window->isVisible() && window->windowHandle() &&
         window->windowHandle()->isExposed();
}

QMessageBox* OpenQuestion() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return OnScreen(box) ? box : nullptr;
}

void RightClick(QWidget* widget) {
  const QPoint local = widget->rect().center();
  QCoreApplication::postEvent(
      widget, new QContextMenuEvent(QContextMenuEvent::Mouse, local, widget->mapToGlobal(local)));
}

void LeftClick(QWidget* widget) {
  const QPointF local = widget->rect().center();
  const QPointF global = widget->mapToGlobal(local);
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                      Qt::LeftButton, Qt::LeftButton, {}));
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                      Qt::LeftButton, Qt::NoButton, {}));
}

// A click at a point of widget, delivered to the child under it as the window system
// would deliver it.
void LeftClickAt(QWidget* widget, const QPoint& point) {
  QWidget* target = widget->childAt(point);
  if (target == nullptr) target = widget;
  const QPointF local = target->mapFrom(widget, QPointF(point));
  const QPointF global = widget->mapToGlobal(QPointF(point));
  QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                      Qt::LeftButton, Qt::LeftButton, {}));
  QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                      Qt::LeftButton, Qt::NoButton, {}));
}

// Keys as the keyboard sends them, to whatever has the focus when each arrives.
void PressKey(int key, const QString& text = QString()) {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) return;
  QKeyEvent press(QEvent::KeyPress, key, {}, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, {}, text);
  QCoreApplication::sendEvent(QApplication::focusWidget(), &release);
}

void TypeText(const QString& text) {
  for (const QChar c : text)
    PressKey(Qt::Key_unknown, QString(c));
}

void TypeInto(const char* box, const QString& text) {
  TopLevel("Form1")->findChild<QWidget*>(box)->setFocus();
  TypeText(text);
}

ui::TPrintDBGrid* Grid() {
  return TopLevel("Form1")->findChild<ui::TPrintDBGrid*>("PrintDBGrid1");
}

QWidget* Picture(const char* name) {
  return TopLevel("Form1")->findChild<QWidget*>(name);
}

void ClickButton(QMessageBox* box, const char* caption) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == caption) button->click();
  }
}

// The steps run one after the other, each once its condition holds.
class Scenario {
 public:
  explicit Scenario(const QDir& folder) : folder_(folder) {
    steps_ = {
        {[] { return OnScreen(TopLevel("Form1")) && TopLevel("Form1")->isActiveWindow(); },
         [] {
           TypeInto("EditNOM", "dupont");
           TypeInto("EditPRENOM", "jean");
           TypeInto("EditNAISSANCE", "12031950");
           Grid()->setFocus();
         }},
        {[] { return true; },
         [this] {
           Save("main.png");
           RightClick(TopLevel("Form1")->findChild<QWidget*>("EditNOM"));
         }},
        {[] { return OnScreen(QApplication::activePopupWidget()); },
         [this] {
           Save("context-menu.png");
           QApplication::activePopupWidget()->close();
         }},
        {[] { return QApplication::activePopupWidget() == nullptr; },
         [] {
           Grid()->setFocus();
           PressKey(Qt::Key_Down);
         }},
        {[] { return true; },
         [this] {
           Save("verdict-high.png");
           PressKey(Qt::Key_Down);
         }},
        {[] { return true; },
         [this] {
           Save("verdict-low.png");
           LeftClick(Picture("Image5"));
         }},
        {[] { return Picture("Image6")->isVisible(); },
         [] {
           const int row = Grid()->DataLink().ActiveRecord();
           LeftClickAt(Grid(), Grid()->CellRect(row, kPasColumn).center());
         }},
        {[] { return true; },
         [] {
           TypeText("135");
           PressKey(Qt::Key_Tab);
           TypeText("85");
         }},
        {[] { return true; },
         [this] {
           Save("entry.png");
           LeftClick(Picture("Image4"));
         }},
        {[] { return Picture("Image5")->isVisible(); },
         [this] {
           copied_from_ = CurrentRecNo();
           LeftClick(Picture("Image9"));
         }},
        {[] { return OpenQuestion() != nullptr; },
         [this] {
           ClickNouveauDuringTheCopy();
           ClickButton(OpenQuestion(), "&Oui");
         }},
        // The copy lets the event loop repaint after each reading, but the click made
        // meanwhile waits for its end: then "Nouveau" starts a reading, which
        // "Annuler" drops.
        {[] {
           return QApplication::activeModalWidget() == nullptr &&
                  !QApplication::clipboard()->text().isEmpty() && Picture("Image6")->isVisible();
         },
         [this] {
           if (!clicked_during_copy_) {
             std::fprintf(stderr, "tensimar_screenshots: the copy ended before the click\n");
             failed_ = true;
           }
           LeftClick(Picture("Image4"));
         }},
        {[] { return Picture("Image5")->isVisible(); },
         [this] {
           if (CurrentRecNo() != copied_from_) {
             std::fprintf(stderr, "tensimar_screenshots: the copy moved the table\n");
             failed_ = true;
           }
           ReadClipboard();
         }},
        {[this] { return clipboard_read_; }, [] { RightClick(TopLevel("Form1")); }},
        {[] { return OpenQuestion() != nullptr; },
         [this] {
           Save("quit-question.png");
           SaveCaptions({TopLevel("Form1"), OpenQuestion()});
           ClickButton(OpenQuestion(), "&Non");
         }},
        {[] { return QApplication::activeModalWidget() == nullptr; },
         [] { LeftClick(TopLevel("Form1")->findChild<QWidget*>("Image7")); }},
        // The pointer over the web-site link, moved there as the user moves it.
        {[] { return OnScreen(TopLevel("ProposForm")); },
         [] {
           QWidget* link = TopLevel("ProposForm")->findChild<QWidget*>("AsUrlLabel3");
           QCursor::setPos(link->mapToGlobal(link->rect().center()));
         }},
        {[] { return LinkHovered() && FaderAtRest(); },
         [this] {
           Save("about.png");
           RightClick(TopLevel("ProposForm"));
         }},
        {[] { return !TopLevel("ProposForm")->isVisible(); },
         [] { RightClick(TopLevel("Form1")); }},
        {[] { return OpenQuestion() != nullptr; }, [] { ClickButton(OpenQuestion(), "&Oui"); }},
    };
    connect_timer();
  }

  bool Finished() const { return next_ == steps_.size() && saved_ == kPictures && !failed_; }

 private:
  struct Step {
    std::function<bool()> ready;
    std::function<void()> run;
  };

  static int CurrentRecNo() {
    return dynamic_cast<ui::TMainWindow*>(TopLevel("Form1"))->Form().Dbf1().RecNo();
  }

  // What another program reads from the clipboard the program now owns, into
  // clipboard.txt; xclip runs beside the event loop, which must answer it.
  void ReadClipboard() {
    auto* xclip = new QProcess;
    xclip->setStandardOutputFile(folder_.filePath("clipboard.txt"));
    QObject::connect(xclip, &QProcess::finished, [this, xclip](int code) {
      if (code != 0) failed_ = true;
      clipboard_read_ = true;
      xclip->deleteLater();
    });
    QObject::connect(xclip, &QProcess::errorOccurred, [this](QProcess::ProcessError) {
      failed_ = true;
      clipboard_read_ = true;
    });
    xclip->start("xclip", {"-o", "-selection", "clipboard"});
  }

  // The captions the window manager is given (_NET_WM_NAME, read by xprop), one line
  // per window, into captions.txt.
  void SaveCaptions(const std::vector<QWidget*>& windows) {
    QFile file(folder_.filePath("captions.txt"));
    if (!file.open(QIODevice::WriteOnly)) {
      failed_ = true;
      return;
    }
    for (QWidget* window : windows) {
      QProcess xprop;
      xprop.start("xprop", {"-id", QString::number(window->winId()), "-notype", "_NET_WM_NAME"});
      if (!xprop.waitForFinished(kXpropMs) || xprop.exitCode() != 0) failed_ = true;
      // _NET_WM_NAME = "caption"
      const QString said = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
      const qsizetype quote = said.indexOf('"');
      file.write(quote < 0 ? QByteArray() : said.mid(quote + 1).chopped(1).toUtf8());
      file.write("\n");
    }
  }

  // Once the copy has left the current reading, a click on "Nouveau" as the user
  // makes it (xdotool, through the X server), given time to reach the program.
  void ClickNouveauDuringTheCopy() {
    clicker_.setInterval(0);
    QObject::connect(&clicker_, &QTimer::timeout, [this] {
      if (QApplication::activeModalWidget() != nullptr || CurrentRecNo() == copied_from_) return;
      clicker_.stop();
      const QPoint at = Picture("Image5")->mapToGlobal(Picture("Image5")->rect().center());
      if (QProcess::execute("xdotool", {"mousemove", QString::number(at.x()),
                                        QString::number(at.y()), "click", "1"}) != 0) {
        failed_ = true;
      }
      QThread::msleep(kClickArrivalMs);
      clicked_during_copy_ = true;
    });
    clicker_.start();
  }

  static bool LinkHovered() {
    auto* link =
        dynamic_cast<ui::TAsUrlLabel*>(TopLevel("ProposForm")->findChild<QWidget*>("AsUrlLabel3"));
    return link && link->Hovered();
  }

  static bool FaderAtRest() {
    auto* fader =
        dynamic_cast<ui::TTextFader*>(TopLevel("ProposForm")->findChild<QWidget*>("TextFader1"));
    return fader && fader->CurrentFrame().percent == 0;
  }

  void connect_timer() {
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  void Poll() {
    if (next_ == steps_.size()) return timer_.stop();
    if (++polls_ > kGiveUpPolls) {
      std::fprintf(stderr, "tensimar_screenshots: step %zu never became ready\n", next_ + 1);
      timer_.stop();
      QCoreApplication::exit(1);
      return;
    }
    if (!steps_[next_].ready()) return;
    polls_ = 0;
    steps_[next_++].run();
  }

  // What the screen shows where the main window is, dialogs over it included.
  void Save(const char* file) {
    const QRect area = TopLevel("Form1")->frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    if (shot.save(folder_.filePath(file))) {
      ++saved_;
    } else {
      std::fprintf(stderr, "tensimar_screenshots: cannot write %s\n",
                   qPrintable(folder_.filePath(file)));
    }
  }

  QDir folder_;
  int copied_from_ = 0;
  bool clipboard_read_ = false;
  bool failed_ = false;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int polls_ = 0;
  int saved_ = 0;
  QTimer timer_;
  QTimer clicker_;
  bool clicked_during_copy_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tensimar_screenshots FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.exists() && !QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "tensimar_screenshots: cannot create %s\n", argv[1]);
    return 2;
  }
  static char name[] = "tensimar";
  static char* arguments[] = {name, nullptr};
  int count = 1;
  QApplication application(count, arguments);
  Scenario scenario(folder);
  const int code = ui::RunProgram(app::ReadingsFolder());
  return code == 0 && scenario.Finished() ? 0 : 1;
}
