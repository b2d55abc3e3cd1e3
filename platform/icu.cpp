// dlopen of the ICU libraries by the soname of the headers' version, and dlsym of
// the versioned names the headers rename the functions to (ucnv_open_72 ...).
#include "platform/icu.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include "platform/exception.h"

namespace platform::icu {
namespace {

#define PLATFORM_ICU_TEXT(name) #name
#define PLATFORM_ICU_SYMBOL(name) PLATFORM_ICU_TEXT(name)

constexpr char kCommonLibrary[] = "libicuuc.so." U_ICU_VERSION_SHORT;
constexpr char kI18nLibrary[] = "libicui18n.so." U_ICU_VERSION_SHORT;

// The messages are plain ASCII: making them ANSI text could itself need ICU.
void* OpenLibrary(const char* name) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw Exception(Format("Impossible de charger %s : %s", name, dlerror()));
  }
  return library;
}

template <typename Function>
void Resolve(void* library, const char* library_name, const char* symbol, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, symbol));
  if (function == nullptr) {
    throw Exception(Format("Fonction %s absente de %s", symbol, library_name));
  }
}

CommonFunctions LoadCommon() {
  void* library = OpenLibrary(kCommonLibrary);
  CommonFunctions functions;
#define PLATFORM_ICU_RESOLVE(name) \
  Resolve(library, kCommonLibrary, PLATFORM_ICU_SYMBOL(name), functions.name);
  PLATFORM_ICU_COMMON_FUNCTIONS(PLATFORM_ICU_RESOLVE)
#undef PLATFORM_ICU_RESOLVE
  return functions;
}

I18nFunctions LoadI18n() {
  Common();  // libicui18n needs libicuuc; this way a missing one is named
  void* library = OpenLibrary(kI18nLibrary);
  I18nFunctions functions;
#define PLATFORM_ICU_RESOLVE(name) \
  Resolve(library, kI18nLibrary, PLATFORM_ICU_SYMBOL(name), functions.name);
  PLATFORM_ICU_I18N_FUNCTIONS(PLATFORM_ICU_RESOLVE)
#undef PLATFORM_ICU_RESOLVE
  return functions;
}

}  // namespace

const CommonFunctions& Common() {
  static const CommonFunctions functions = LoadCommon();
  return functions;
}

const I18nFunctions& I18n() {
  static const I18nFunctions functions = LoadI18n();
  return functions;
}

}  // namespace platform::icu
