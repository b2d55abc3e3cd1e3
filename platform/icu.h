// ICU, loaded when a conversion, a locale or a collation first needs it. The programs
// do not link ICU: loading and relocating libicuuc, libicui18n and the large
// libicudata at start-up would cost most commands more than their own work. The
// headers still give the types and constants; the functions are called through the
// tables below, whose members carry ICU's (versioned) names.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

namespace platform::icu {

#define PLATFORM_ICU_COMMON_FUNCTIONS(X)                                                     \
  X(ucnv_open)                                                                               \
  X(ucnv_close)                                                                              \
  X(ucnv_setToUCallBack)                                                                     \
  X(ucnv_setSubstChars)                                                                      \
  X(ucnv_setFallback)                                                                        \
  X(ucnv_cbToUWriteUChars)                                                                   \
  X(ucnv_resetToUnicode)                                                                     \
  X(ucnv_resetFromUnicode) X(ucnv_toUChars) X(ucnv_fromUChars) X(ucnv_toUnicode)             \
      X(ucnv_fromUnicode) X(ucnv_getUnicodeSet) X(ucnv_getStarters) X(ucnv_getMaxCharSize)   \
          X(uset_openEmpty) X(uset_close) X(uset_getRangeCount) X(uset_getItem)              \
              X(u_strToUTF8WithSub) X(u_strFromUTF8WithSub) X(u_toupper) X(u_tolower)        \
                  X(u_charType) X(uloc_getLocaleForLCID) X(uloc_getLCID) X(uloc_getLanguage) \
                      X(uloc_getScript) X(uloc_getCountry) X(uloc_addLikelySubtags)          \
                          X(uloc_canonicalize) X(uloc_countAvailable) X(uloc_getAvailable)   \
                              X(ucnv_getName)

#define PLATFORM_ICU_I18N_FUNCTIONS(X) \
  X(ucol_open)                         \
  X(ucol_close)                        \
  X(ucol_getLocaleByType)              \
  X(ucol_setStrength)                  \
  X(ucol_strcoll)                      \
  X(udat_open) X(udat_close) X(udat_toPattern) X(unum_open) X(unum_close) X(unum_getSymbol)

#define PLATFORM_ICU_MEMBER(name) decltype(&::name) name = nullptr;

// libicuuc: converters, sets, character properties, locale ids.
struct CommonFunctions {
  PLATFORM_ICU_COMMON_FUNCTIONS(PLATFORM_ICU_MEMBER)
};

// libicui18n: collation, date and number formats.
struct I18nFunctions {
  PLATFORM_ICU_I18N_FUNCTIONS(PLATFORM_ICU_MEMBER)
};

#undef PLATFORM_ICU_MEMBER

// The library of ICU's version the program was built with (libicuuc.so.72 ...), opened
// at the first call and kept; each call after is one check. A library or a function
// that cannot be loaded raises platform::Exception with its name and the loader's
// reason (and is tried again at the next call).
const CommonFunctions& Common();
const I18nFunctions& I18n();

}  // namespace platform::icu
