/*
 * Gives the division exceptions their messages in the ANSI code page and formats printf-style text
 * in two passes, measuring before writing.
 */
#include "platform/exception.h"

#include <cstdarg>
#include <cstdio>

#include "platform/codepage.h"

namespace platform {

EDivByZero::EDivByZero() : Exception(AnsiText("Division par zéro")) {}

EZeroDivide::EZeroDivide() : Exception(AnsiText("Division par zéro en virgule flottante")) {}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring consumes copy, so args is still unread for the writing pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // Without the + 1, vsnprintf's terminating zero would displace the last character.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace platform
