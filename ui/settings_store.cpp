/*
 * Keeps registry-style strings in an INI file through QSettings. ReadString and WriteString both
 * build their path with ValuePath, so a value is found again under the key and name it was written
 * with.
 */
#include "ui/settings_store.h"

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

}  // namespace

TSettingsStore::TSettingsStore()
    : settings_(QSettings::IniFormat, QSettings::UserScope, "Vantelis", "Tensimar") {}

// The key is not looked at: the answer is the same for any key and creates nothing.
bool TSettingsStore::OpenKey(const std::string&) {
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
