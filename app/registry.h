// The registry as the window logic uses it: string values under keys below
// HKEY_LOCAL_MACHINE. ui/ keeps them in a QSettings store; tests use their own.
//
// A store that cannot be opened (no rights to write it) acts as a key that does not
// open: nothing is read or written, and nobody is told.
#pragma once

#include <string>

namespace app {

class TRegistryStore {
 public:
  virtual ~TRegistryStore() = default;

  // Opens key (backslash-separated, a trailing backslash allowed) with full access,
  // creating it when missing; false when it cannot be opened or created.
  virtual bool OpenKey(const std::string& key) = 0;
  // The string value name of key into text; false (text unchanged) when there is
  // none. REQUIRES: OpenKey(key) succeeded.
  virtual bool ReadString(const std::string& key, const std::string& name, std::string& text) = 0;
  // Writes text as the string value name of key. REQUIRES: OpenKey(key) succeeded.
  virtual void WriteString(const std::string& key, const std::string& name,
                           const std::string& text) = 0;
};

// ReadRegistryString and WriteRegistryString: open the key (creating it); when it
// opened, read the value into text if it exists, or write text as the value.
void ReadRegistryString(TRegistryStore& store, const std::string& key, const std::string& name,
                        std::string& text);
void WriteRegistryString(TRegistryStore& store, const std::string& key, const std::string& name,
                         const std::string& text);

}  // namespace app
