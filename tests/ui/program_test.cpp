// The whole program on the offscreen platform: start-up failures end it before any
// window shows; an error in a handler is shown and the program goes on; Yes to the
// quit question ends it.
#include "ui/program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>

#include "app/principal.h"
#include "common/readings_folder.h"
#include "dataset/db_messages.h"
#include "platform/codepage.h"
#include "ui/ansi_text.h"
#include "ui/print_db_grid.h"
#include "ui/support/qt_support.h"

namespace {

struct ErrorBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool main_window_shown = false;
};

// Reads the error box that the next modal window is, then closes it.
void ReadErrorBox(ErrorBox& seen) {
  ui_test::WhenModal([&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    seen = {box->windowTitle(), box->text(), box->icon(),
            ui_test::VisibleTopLevel("Form1") != nullptr};
    box->accept();
  });
}

TEST(ProgramTest, StartupFailuresAreShownAndEndTheProgramBeforeAnyWindow) {
  test_support::ReadingsFolder without_index;
  std::filesystem::remove(without_index.Index());
  const struct {
    const char* name;
    std::string folder;
    std::string message;
  } cases[] = {
      {"missing table", "/nowhere/", "Open: file not found: \"/nowhere/Tensimar.dbf\"."},
      {"missing index", without_index.Path(), "Invalid index type: can only be string or float."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorBox seen;
    ReadErrorBox(seen);
    EXPECT_EQ(ui::RunProgram(c.folder), 1);
    EXPECT_EQ(seen.caption, "TENSIMAR 1.0");
    EXPECT_EQ(seen.text.toStdString(), c.message);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(seen.main_window_shown);
    EXPECT_EQ(ui_test::VisibleTopLevel("Form1"), nullptr);
  }
}

// "Supprimer" answered Yes on an empty table: the framework's error.
TEST(ProgramTest, HandlerErrorIsShownTheModeStaysAndYesQuits) {
  test_support::ReadingsFolder empty;
  ErrorBox seen;
  bool browse_after_error = false;
  QTimer::singleShot(0, [&] {
    QWidget* form1 = ui_test::VisibleTopLevel("Form1");
    ASSERT_NE(form1, nullptr);
    EXPECT_EQ(form1->windowTitle(), "TENSIMAR 1.0");
    ui_test::WhenModal([&seen](QWidget* modal) {
      ui_test::ButtonWithText(*qobject_cast<QMessageBox*>(modal), "&Oui")->click();
      ReadErrorBox(seen);
    });
    ui_test::LeftClick(*form1->findChild<QWidget*>("Image8"));
    browse_after_error = form1->findChild<QWidget*>("Image5")->isVisible() &&
                         !form1->findChild<QWidget*>("Image6")->isVisible();
    ui_test::WhenModal([](QWidget* modal) {
      ui_test::ButtonWithText(*qobject_cast<QMessageBox*>(modal), "&Oui")->click();
    });
    ui_test::RightClick(*form1);
  });
  EXPECT_EQ(ui::RunProgram(empty.Path()), 0);
  EXPECT_EQ(seen.caption, "TENSIMAR 1.0");
  EXPECT_EQ(seen.text, ui::FromAnsi(platform::AnsiText(db::kDataSetEmpty)));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_TRUE(seen.main_window_shown);
  EXPECT_TRUE(browse_after_error);
}

// The texts of the context menu that a right-click on box opens; the menu is closed
// again.
QStringList ContextMenuTexts(QWidget& box) {
  QStringList texts;
  QTimer reader;
  reader.setInterval(5);
  QObject::connect(&reader, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    reader.stop();
    for (const QAction* action : menu->actions()) {
      if (!action->isSeparator()) texts.append(action->text().remove('&').section('\t', 0, 0));
    }
    menu->close();
  });
  reader.start();
  ui_test::RightClick(box);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !reader.isActive(); }, 5000)) << "no menu";
  return texts;
}

// The toolkit's own texts are French too: the context menus of the identity boxes
// and of the grid's cell editor.
TEST(ProgramTest, TheToolkitsMenusAreFrench) {
  test_support::ReadingsFolder folder({{120, 80, 70, "2010-03-12", "08:15:00"}});
  const QString french = "Annuler, Rétablir, Couper, Copier, Coller, Supprimer, Tout sélectionner";
  QString nom_menu;
  QString editor_menu;
  QTimer::singleShot(0, [&] {
    QWidget* form1 = ui_test::VisibleTopLevel("Form1");
    ASSERT_NE(form1, nullptr);
    nom_menu = ContextMenuTexts(*form1->findChild<QLineEdit*>("EditNOM")).join(", ");
    // Offscreen, nothing gives the window its activation back after a menu.
    form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form1));
    // A click on the first reading's PAS cell (whose editor has no mask) makes it
    // current, a second one opens its editor.
    auto* grid = form1->findChild<ui::TPrintDBGrid*>("PrintDBGrid1");
    const QPoint pas_cell = grid->mapTo(form1, grid->CellRect(0, 2).center());
    QTest::mouseClick(form1->windowHandle(), Qt::LeftButton, {}, pas_cell);
    QTest::mouseClick(form1->windowHandle(), Qt::LeftButton, {}, pas_cell);
    QLineEdit* editor = grid->Editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(grid->SelectedField()->FieldName(), "PAS");
    editor_menu = ContextMenuTexts(*editor).join(", ");
    ui_test::WhenModal([](QWidget* modal) {
      ui_test::ButtonWithText(*qobject_cast<QMessageBox*>(modal), "&Oui")->click();
    });
    ui_test::RightClick(*form1);
  });
  EXPECT_EQ(ui::RunProgram(folder.Path()), 0);
  EXPECT_EQ(nom_menu.toStdString(), french.toStdString());
  EXPECT_EQ(editor_menu.toStdString(), french.toStdString());
}

}  // namespace
