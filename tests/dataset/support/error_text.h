// What an action raises, as UTF-8 text like the expected messages in the tests (the
// program's messages are ANSI text).
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/codepage.h"

namespace db_test {

inline std::string Utf8(const char* ansi) {
  return platform::CodePageToUtf8(platform::AnsiCodePage(), ansi);
}

inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return Utf8(error.what());
  }
  return "no error";
}

}  // namespace db_test
