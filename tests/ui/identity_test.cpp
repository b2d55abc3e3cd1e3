// The identity boxes of the main window offscreen, typed into as a user does: the
// surname in upper case, the first name's capital, every change written to the
// settings file at once, and the values back in the boxes at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QtTest/QTest>
#include <cstdio>
#include <memory>
#include <string>

#include "common/readings_folder.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/program_services.h"
#include "ui/settings_store.h"
#include "ui/support/qt_support.h"

namespace {

// Each test gets a new fixture, and with it a new readings folder, new services and a window
// started without a settings file.
class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(ui::TSettingsStore().FileName());
    Start();
  }
  void TearDown() override { QFile::remove(ui::TSettingsStore().FileName()); }

  // Also serves as a restart within a test: the old window is destroyed before the new one is
  // built, so the two never exist together. A failed ASSERT leaves only this method, not the test
  // that called it.
  void Start() {
    window_.reset();
    window_ = std::make_unique<ui::TMainWindow>(services_, folder_.Path());
    window_->show();
    window_->activateWindow();
    // Keyboard focus, which the tests read and set, needs an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // The name must exist, since a null result would be dereferenced. The reference ends with the
  // window, so it must not be kept across Start.
  QLineEdit& Box(const char* name) { return *window_->findChild<QLineEdit*>(name); }

  // Types text into the box, one key at a time, as the keyboard sends it.
  void Type(const char* name, const QString& text) {
    QLineEdit& box = Box(name);
    box.setFocus();
    for (const QChar c : text) {
      // The box inserts the text of the event, not its key code, so letters such as é need no key
      // of their own. They go in at the cursor, which setFocus leaves where it was.
      QTest::sendKeyEvent(QTest::KeyAction::Click, &box, Qt::Key_unknown, QString(c),
                          Qt::NoModifier);
    }
  }

  // Reads through a QSettings object of its own; a value that is not there gives an empty string.
  QString Stored(const char* value_name) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Vantelis", "Tensimar");
    return settings.value(QString("SOFTWARE/Vantelis/") + value_name).toString();
  }

  // The window is declared last so that it is destroyed before the services and the folder it was
  // given.
  test_support::ReadingsFolder folder_;
  ui::TProgramServices services_;
  std::unique_ptr<ui::TMainWindow> window_;
};

TEST_F(IdentityTest, FirstStartShowsEmptyBoxesInTheirTabOrder) {
  EXPECT_EQ(Box("EditNOM").text(), "");
  EXPECT_EQ(Box("EditPRENOM").text(), "");
  EXPECT_EQ(Box("EditNOM").geometry(), QRect(264, 119, 113, 19));
  EXPECT_EQ(Box("EditPRENOM").geometry(), QRect(264, 143, 113, 19));
  EXPECT_EQ(Box("EditNAISSANCE").geometry(), QRect(264, 167, 111, 19));
  Box("EditNOM").setFocus();
  for (const char* next : {"EditPRENOM", "EditNAISSANCE"}) {
    // Sent to whichever widget has the focus, so each step goes on from where the last one ended.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(window_->findChild<QWidget*>("PrintDBGrid1")->hasFocus());
}

TEST_F(IdentityTest, TheSurnameIsKeptInUpperCaseAccentsIncluded) {
  Type("EditNOM", QString::fromUtf8("dupont-bérard"));
  EXPECT_EQ(Box("EditNOM").text(), QString::fromUtf8("DUPONT-BÉRARD"));
  EXPECT_EQ(Stored("Tensimar1"), QString::fromUtf8("DUPONT-BÉRARD"));
  Box("EditNOM").selectAll();
  // insert replaces the selection without any key event, so this checks that upper case does not
  // depend on typing.
  Box("EditNOM").insert("martin");
  EXPECT_EQ(Box("EditNOM").text(), "MARTIN");
}

// Only a letter put in at position 0 is raised: the p after the hyphen stays small, and an x typed
// before "Jean-pierre" gives "XJean-pierre" with the J untouched. Unlike in the surname, an
// accented first letter stays as typed.
TEST_F(IdentityTest, TheFirstNameTakesACapitalOnlyAtItsStart) {
  Type("EditPRENOM", "jean-pierre");
  EXPECT_EQ(Box("EditPRENOM").text(), "Jean-pierre");
  Box("EditPRENOM").setCursorPosition(0);
  Type("EditPRENOM", "x");
  EXPECT_EQ(Box("EditPRENOM").text(), "XJean-pierre");
  Box("EditPRENOM").selectAll();
  Type("EditPRENOM", "m");
  EXPECT_EQ(Box("EditPRENOM").text(), "M");
  Box("EditPRENOM").clear();
  Type("EditPRENOM", QString::fromUtf8("éric"));
  EXPECT_EQ(Box("EditPRENOM").text(), QString::fromUtf8("éric"));
  EXPECT_EQ(Stored("Tensimar2"), QString::fromUtf8("éric"));
}

// Text() has blanks where text() shows underscores. The eight digits of 12031950 fill the places
// around the slashes, giving 12/03/1950; deleting everything leaves the slashes, and that
// ten-character blank is stored, not an empty string.
TEST_F(IdentityTest, TheBirthDateIsStoredWithItsSeparatorsAndBlanks) {
  auto& naissance = dynamic_cast<ui::TMaskEdit&>(Box("EditNAISSANCE"));
  EXPECT_EQ(naissance.Text(), "  /  /    ");
  EXPECT_EQ(naissance.text(), "__/__/____");
  // The first digit has to land in the first place of the mask.
  naissance.setCursorPosition(0);
  Type("EditNAISSANCE", "12031950");
  EXPECT_EQ(naissance.Text(), "12/03/1950");
  EXPECT_EQ(Stored("Tensimar3"), "12/03/1950");
  naissance.selectAll();
  QTest::keyClick(&naissance, Qt::Key_Delete);
  EXPECT_EQ(naissance.Text(), "  /  /    ");
  EXPECT_EQ(Stored("Tensimar3"), "  /  /    ");
}

// Both windows share services_, so the boxes alone would not prove that the values reached the
// disk; the raw bytes of the file do.
TEST_F(IdentityTest, TheValuesComeBackAtTheNextStart) {
  Type("EditNOM", "dupont");
  Type("EditPRENOM", "jean");
  Box("EditNAISSANCE").setCursorPosition(0);
  Type("EditNAISSANCE", "12031950");
  window_->close();
  Start();
  EXPECT_EQ(Box("EditNOM").text(), "DUPONT");
  EXPECT_EQ(Box("EditPRENOM").text(), "Jean");
  EXPECT_EQ(dynamic_cast<ui::TMaskEdit&>(Box("EditNAISSANCE")).Text(), "12/03/1950");
  // The file the README names.
  QFile file(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Vantelis/Tensimar.ini");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray ini = file.readAll();
  // QSettings takes the first part of the key as the section and writes the next slash as a
  // backslash. The line end in the pattern shows that nothing follows the value.
  EXPECT_TRUE(ini.contains("Vantelis\\Tensimar1=DUPONT\n")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Vantelis\\Tensimar2=Jean\n")) << ini.toStdString();
  EXPECT_TRUE(ini.contains("Vantelis\\Tensimar3=12/03/1950\n")) << ini.toStdString();
}

// The permission bits of path in octal, as ls and chmod write them.
std::string Mode(const QString& path) {
  struct stat status {};
  EXPECT_EQ(stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return octal;
}

// The identity is health data: the file and folder the program makes for it are its
// owner's only, whatever the umask, and stay so through later writes.
TEST_F(IdentityTest, TheIdentityFileIsTheOwnersOnly) {
  const QString file_name = ui::TSettingsStore().FileName();
  const QString folder = QFileInfo(file_name).absolutePath();
  // A file made with the usual 0666 would come out as 0644, 0666 and 0600 under these masks, so
  // only the last could hide a missing restriction.
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    window_.reset();
    // The file and folder must be made anew in each round, since existing ones keep their modes.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const mode_t previous = umask(mask);
    Start();
    Type("EditNOM", "dupont");
    Type("EditPRENOM", "jean");
    // The umask belongs to the whole process, so it is put back before the checks and the next
    // round.
    umask(previous);
    // The first name is typed after the surname has created the file, so the modes below are those
    // left by later writes.
    EXPECT_EQ(Stored("Tensimar2"), "Jean");
    EXPECT_EQ(Mode(file_name), "0600");
    EXPECT_EQ(Mode(folder), "0700");
  }
}

// A file the user gave other modes keeps them.
TEST_F(IdentityTest, AnExistingIdentityFileKeepsItsModes) {
  const QString file_name = ui::TSettingsStore().FileName();
  // Creates the file, whose modes are then changed; each b forces another write that could lose
  // them.
  Type("EditNOM", "a");
  for (const char* mode : {"0644", "0640"}) {
    ASSERT_EQ(chmod(QFile::encodeName(file_name).constData(), std::stoi(mode, nullptr, 8)), 0);
    Type("EditNOM", "b");
    EXPECT_EQ(Mode(file_name), mode);
  }
  // One a and a b for each mode, in upper case: the writes did go through.
  EXPECT_EQ(Stored("Tensimar1"), "ABB");
}

// A folder where the settings file should be: nobody, root included, can write it.
TEST_F(IdentityTest, AStoreThatCannotBeWrittenIsSilentAndTheBoxesWork) {
  const QString file_name = ui::TSettingsStore().FileName();
  QFile::remove(file_name);
  // A file of that name would make mkpath fail, hence the removal before it.
  ASSERT_TRUE(QDir().mkpath(file_name));
  {
    // New services, made once the folder is in the way; those of the fixture were made before it.
    ui::TProgramServices locked;
    EXPECT_FALSE(locked.registry.OpenKey("SOFTWARE\\Vantelis"));
    ui::TMainWindow window(locked, folder_.Path());
    window.show();
    auto& nom = *window.findChild<QLineEdit*>("EditNOM");
    nom.setFocus();
    QTest::keyClicks(&nom, "neuf");
    EXPECT_EQ(nom.text(), "NEUF");
  }
  // Checked after the window and its services are gone, so that anything they write on closing is
  // covered too.
  EXPECT_TRUE(QFileInfo(file_name).isDir());
  // TearDown removes only a file, so the folder left here would get in the way of the next test.
  QDir(file_name).removeRecursively();
}

}  // namespace
