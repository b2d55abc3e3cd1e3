// The shared helpers of the engine. Number texts and byte orders are written here
// once so that no unit repeats its own digit loops or shifting; time stamps, code
// pages and paths follow the Windows behaviour the file formats were made with,
// with paths also understood in their POSIX form.

#include "dbf/storage/dbf_common.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/codepage.h"
#include "platform/exception.h"

namespace dbf {

namespace {

// The magnitude of a signed value as its unsigned type, so that INT_MIN and
// INT64_MIN keep all their digits.
template <typename Signed>
std::make_unsigned_t<Signed> Magnitude(Signed value) {
  using Unsigned = std::make_unsigned_t<Signed>;
  const auto bits = static_cast<Unsigned>(value);
  return value < 0 ? static_cast<Unsigned>(Unsigned{0} - bits) : bits;
}

// Digits of magnitude from the least significant one on, at most `limit` of them
// (and at least one); returns their count. digits[0] is the least significant.
template <typename Unsigned>
int LowDigits(Unsigned magnitude, int limit, char* digits) {
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && count < limit);
  return count;
}

template <typename Signed>
void SignedToDbfText(Signed value, int width, char* destination, char pad) {
  if (width <= 0) return;
  char digits[20];
  const int limit = width < 20 ? width : 20;
  int count = LowDigits(Magnitude(value), limit, digits);
  const int padding = width - count;
  std::memset(destination, pad, static_cast<size_t>(padding));
  if (value < 0) {
    if (pad == '0') {
      if (padding > 0) destination[0] = '-';
    } else if (padding > 0) {
      destination[padding - 1] = '-';
    } else {
      destination[0] = '-';
      --count;  // the sign takes the place of the most significant digit
    }
  }
  for (int i = 0; i < count; ++i)
    destination[width - 1 - i] = digits[i];
}

template <typename Signed>
int SignedDigits(Signed value, char* destination) {
  char digits[20];
  const int count = LowDigits(Magnitude(value), 20, digits);
  for (int i = 0; i < count; ++i)
    destination[i] = digits[count - 1 - i];
  return count;
}

constexpr double kMillisecondsPerDay = 86400000.0;
constexpr double kDayOfDateTimeZero = 693594.0;  // 30 December 1899, with 1 January 0001 as day 1

// Rounds to the nearest whole number, ties to even (the default rounding mode).
double RoundHalfEven(double value) {
  return std::nearbyint(value);
}

// Whole-number division of an integral double, truncating toward zero, with the
// remainder. Exact for every integral value a double holds.
void DivideDays(double total, double& days, double& remainder) {
  remainder = std::fmod(total, kMillisecondsPerDay);
  days = (total - remainder) / kMillisecondsPerDay;
}

// --- paths ---

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDrivePrefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]);
}

bool IsWindowsStyle(std::string_view path) {
  if (HasDrivePrefix(path)) return true;
  return !path.empty() && path[0] != '/' && path.find('\\') != std::string_view::npos;
}

bool IsSeparator(char c, bool windows) {
  return c == '/' || (windows && c == '\\');
}

// A folder in absolute form: its root ("X:\", "X:", "\\server\share\" or "/"),
// its folders with "." and ".." resolved, and the separator it is written with.
struct Folder {
  std::string root;
  std::vector<std::string> names;
  char separator = '/';

  void Enter(std::string_view name) {
    if (name.empty() || name == ".") return;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      return;
    }
    names.emplace_back(name);
  }

  // Enters every name of a relative path, split at the separators of its style.
  void EnterAll(std::string_view path, bool windows) {
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || IsSeparator(path[i], windows)) {
        Enter(path.substr(start, i - start));
        start = i + 1;
      }
    }
  }

  std::string Text() const {
    std::string text = root;
    for (const std::string& name : names) {
      text += name;
      text += separator;
    }
    return text;
  }
};

std::string CurrentFolder() {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      throw platform::Exception(
          platform::Format("Current folder unavailable: %s", std::strerror(errno)));
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Length of the leading run of separators.
size_t SeparatorRun(std::string_view path, bool windows) {
  size_t n = 0;
  while (n < path.size() && IsSeparator(path[n], windows))
    ++n;
  return n;
}

Folder Locate(std::string_view path);

// "\\server\share\rest": the root takes the server and the share.
Folder LocateUnc(std::string_view path) {
  Folder folder;
  folder.separator = '\\';
  folder.root = "\\\\";
  std::string_view rest = path.substr(2);
  for (int part = 0; part < 2 && !rest.empty(); ++part) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end], true))
      ++end;
    folder.root.append(rest.substr(0, end));
    folder.root += '\\';
    rest = rest.substr(end);
    rest = rest.substr(SeparatorRun(rest, true));
  }
  folder.EnterAll(rest, true);
  return folder;
}

Folder LocateWindows(std::string_view path) {
  if (HasDrivePrefix(path)) {
    Folder folder;
    folder.separator = '\\';
    folder.root = std::string(path.substr(0, 2));
    std::string_view rest = path.substr(2);
    if (SeparatorRun(rest, true) > 0) folder.root += '\\';
    folder.EnterAll(rest, true);
    return folder;
  }
  const size_t leading = SeparatorRun(path, true);
  if (leading >= 2) return LocateUnc(path);
  Folder folder = Locate(CurrentFolder());
  // A rooted path without a drive starts at the root of the current folder.
  if (leading == 1) folder.names.clear();
  folder.EnterAll(path, true);
  return folder;
}

// The absolute form of a folder path, relative ones taken from the current folder.
Folder Locate(std::string_view path) {
  if (IsWindowsStyle(path)) return LocateWindows(path);
  if (!path.empty() && path[0] == '/') {
    Folder folder;
    folder.root = "/";
    folder.EnterAll(path, false);
    return folder;
  }
  Folder folder = Locate(CurrentFolder());
  folder.EnterAll(path, false);
  return folder;
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && IsSeparator(path.back(), IsWindowsStyle(path));
}

}  // namespace

void IntToDbfText(int32_t value, int width, char* destination, char pad) {
  SignedToDbfText(value, width, destination, pad);
}

void Int64ToDbfText(int width, char* destination, char pad, int64_t value) {
  SignedToDbfText(value, width, destination, pad);
}

int WriteDigits(int32_t value, char* destination) {
  return SignedDigits(value, destination);
}

int WriteDigits64(int64_t value, char* destination) {
  return SignedDigits(value, destination);
}

double DateTimeToBdeTimeStamp(double date_time) {
  const double total = RoundHalfEven(date_time * kMillisecondsPerDay);
  double days = 0;
  double remainder = 0;
  DivideDays(total, days, remainder);
  return (kDayOfDateTimeZero + days) * kMillisecondsPerDay + std::fabs(remainder);
}

double BdeTimeStampToDateTime(double milliseconds) {
  const double total = RoundHalfEven(milliseconds);
  double day = 0;
  double time = 0;
  DivideDays(total, day, time);
  if (!std::isfinite(total) || day < 1 || time < 0) {
    throw platform::EConvertError(
        platform::Format("'%.0f' n'est pas un horodatage correct", milliseconds));
  }
  const double days = day - kDayOfDateTimeZero;
  return days >= 0 ? days + time / kMillisecondsPerDay : days - time / kMillisecondsPerDay;
}

int ConvertCodePage(int from, int to, const char* source, int length, char* destination) {
  if (length == -1) length = static_cast<int>(std::strlen(source));
  if (length <= 0) return 0;
  const auto size = static_cast<size_t>(length);
  // OEM and ANSI pages, like any two single-byte pages, go byte by byte through one
  // table; only a double-byte page on one side goes through UTF-16, text of any length.
  if (from == to) {
    if (source != destination) std::memmove(destination, source, size);
  } else {
    platform::TranslateCodePage(from, to, source, destination, size);
  }
  return length;
}

bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return true;
  return HasDrivePrefix(path) || (path.size() >= 2 && path[0] == '\\' && path[1] == '\\');
}

std::string AppendBackslash(std::string_view path) {
  std::string result(path);
  if (!EndsWithSeparator(path)) result += IsWindowsStyle(path) ? '\\' : '/';
  return result;
}

std::string ResolvePath(std::string_view base, std::string_view path) {
  if (IsAbsolutePath(path)) return AppendBackslash(path);
  Folder folder = Locate(base);
  const bool windows = IsWindowsStyle(path);
  if (windows && SeparatorRun(path, true) == 1) {
    // A rooted path without a drive: the root of the base's drive or of "/".
    folder.names.clear();
  }
  folder.EnterAll(path, windows);
  return folder.Text();
}

namespace {

// Where the name part of a file name begins: after its last separator (or, in
// Windows style, after the drive's colon).
size_t NameStart(std::string_view file_name) {
  const bool windows = IsWindowsStyle(file_name);
  size_t name_start = file_name.size();
  while (name_start > 0 && !IsSeparator(file_name[name_start - 1], windows) &&
         !(windows && file_name[name_start - 1] == ':')) {
    --name_start;
  }
  return name_start;
}

}  // namespace

std::string ResolveFileName(std::string_view base, std::string_view file_name) {
  const size_t name_start = NameStart(file_name);
  return ResolvePath(base, file_name.substr(0, name_start)) +
         std::string(file_name.substr(name_start));
}

std::string ExtractFilePath(std::string_view file_name) {
  return std::string(file_name.substr(0, NameStart(file_name)));
}

std::string ExtractFileName(std::string_view file_name) {
  return std::string(file_name.substr(NameStart(file_name)));
}

std::string_view ExtractFileExt(std::string_view file_name) {
  const std::string_view name = file_name.substr(NameStart(file_name));
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string ChangeFileExt(std::string_view file_name, std::string_view extension) {
  const std::string_view old_extension = ExtractFileExt(file_name);
  std::string changed(file_name.substr(0, file_name.size() - old_extension.size()));
  changed += extension;
  return changed;
}

bool HasFileExtension(std::string_view file_name) {
  return !ExtractFileExt(file_name).empty();
}

int FindByte(const void* buffer, uint8_t byte, int length) {
  if (length <= 0) return -1;
  const void* found = std::memchr(buffer, byte, static_cast<size_t>(length));
  return found == nullptr ? -1
                          : static_cast<int>(static_cast<const uint8_t*>(found) -
                                             static_cast<const uint8_t*>(buffer));
}

}  // namespace dbf
