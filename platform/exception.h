// The exceptions every layer raises. One hierarchy rooted at platform::Exception,
// whose what() is the message unchanged, so a handler can show it as it stands.
#pragma once

#include <exception>
#include <string>

namespace platform {

// The general exception: a message and nothing else.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The operating system refused to open a file (sharing conflict, rights, ...).
class EFOpenError : public Exception {
 public:
  // message: the platform's text, French like the program's windows; path and the
  // refusal in English, for a program that speaks English (the system's reason, or
  // the other program in the way); sharing: refused only for another open's share
  // mode, not for the file or the system.
  EFOpenError(std::string message, std::string path, std::string reason, bool sharing)
      : Exception(std::move(message)),
        path_(std::move(path)),
        reason_(std::move(reason)),
        sharing_(sharing) {}
  const std::string& Path() const noexcept { return path_; }
  const std::string& Reason() const noexcept { return reason_; }
  bool SharingViolation() const noexcept { return sharing_; }

 private:
  std::string path_;
  std::string reason_;
  bool sharing_ = false;
};

// A text or value that does not convert (numbers, dates, time stamps).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An internal consistency check failed; the message names the unit.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Integer division by zero: "Division par zéro".
class EDivByZero : public Exception {
 public:
  EDivByZero();
};

// Floating-point division by zero: "Division par zéro en virgule flottante".
class EZeroDivide : public Exception {
 public:
  EZeroDivide();
};

// A value outside the range its destination can hold.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// Formats a message with printf-style placeholders (%s, %d, %x, ...).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
