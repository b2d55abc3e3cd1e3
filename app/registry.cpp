/*
 * Pairs each registry read or write with the opening of its key; if that fails, the call does
 * nothing and reports nothing.
 */
#include "app/registry.h"

namespace app {

void ReadRegistryString(TRegistryStore& store, const std::string& key, const std::string& name,
                        std::string& text) {
  if (store.OpenKey(key)) store.ReadString(key, name, text);
}

void WriteRegistryString(TRegistryStore& store, const std::string& key, const std::string& name,
                         const std::string& text) {
  if (store.OpenKey(key)) store.WriteString(key, name, text);
}

}  // namespace app
