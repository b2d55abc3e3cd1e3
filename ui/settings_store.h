// The registry of the window logic kept in a QSettings store: on Linux the INI file
// $XDG_CONFIG_HOME/Vantelis/Tensimar.ini, each key a group path ("SOFTWARE\Vantelis"
// becomes SOFTWARE/Vantelis), each value a string. A store that cannot be written
// (a read-only file or folder) opens no key, so nothing is read or written. The file
// and its folder, when the store makes them, are their owner's only (0600, 0700).
#pragma once

#include <QSettings>

#include "app/registry.h"

namespace ui {

class TSettingsStore : public app::TRegistryStore {
 public:
  TSettingsStore();
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;

  bool OpenKey(const std::string& key) override;
  bool ReadString(const std::string& key, const std::string& name, std::string& text) override;
  void WriteString(const std::string& key, const std::string& name,
                   const std::string& text) override;

  // The file behind the store.
  QString FileName() const { return settings_.fileName(); }

 private:
  QSettings settings_;
};

}  // namespace ui
