#include "ui/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ui/ansi_text.h"

namespace ui {

namespace {

// "SOFTWARE\Vantelis\" and "SOFTWARE\Vantelis" name the same group.
QString ValuePath(const std::string& key, const std::string& name) {
  QString path = FromAnsi(key);
  path.replace('\\', '/');
  // Left in place, a trailing separator would double the slash added below. "SOFTWARE\Vantelis\"
  // with a name N gives SOFTWARE/Vantelis/N.
  while (path.endsWith('/'))
    path.chop(1);
  return path + '/' + FromAnsi(name);
}

constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerOnlyFolder = kOwnerOnlyFile | QFile::ExeOwner;

// The identity is health data: the settings file, and its folder, made here are their
// owner's only, whatever the umask (which creation cannot widen, hence the explicit
// modes after it). What exists already keeps its modes: QSettings writes through a
// new file but gives it the old one's permissions.
void MakePrivateIfMissing(const QString& file_name) {
  const QString folder = QFileInfo(file_name).absolutePath();
  const QDir parent = QFileInfo(folder).dir();
  if (!parent.exists()) QDir().mkpath(parent.absolutePath());
  if (parent.mkdir(QFileInfo(folder).fileName(), kOwnerOnlyFolder)) {
    QFile::setPermissions(folder, kOwnerOnlyFolder);
  }
  QFile file(file_name);
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile)) {
    file.setPermissions(kOwnerOnlyFile);
  }
}

}  // namespace

TSettingsStore::TSettingsStore()
    : settings_(QSettings::IniFormat, QSettings::UserScope, "Vantelis", "Tensimar") {}

// Opening a key creates it, and so the file, as the registry's keys are: asking
// QSettings whether it can write would otherwise make the folder with the umask's
// modes.
bool TSettingsStore::OpenKey(const std::string&) {
  MakePrivateIfMissing(settings_.fileName());
  return settings_.isWritable();
}

bool TSettingsStore::ReadString(const std::string& key, const std::string& name,
                                std::string& text) {
  const QString path = ValuePath(key, name);
  // A missing value leaves text untouched, so the caller's default survives; a stored empty string
  // counts as found.
  if (!settings_.contains(path)) return false;
  text = ToAnsi(settings_.value(path).toString());
  return true;
}

// Written through at once, as a registry value is.
void TSettingsStore::WriteString(const std::string& key, const std::string& name,
                                 const std::string& text) {
  settings_.setValue(ValuePath(key, name), FromAnsi(text));
  settings_.sync();
}

}  // namespace ui
