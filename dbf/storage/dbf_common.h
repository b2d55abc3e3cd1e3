// The engine's exceptions and the small helpers every unit shares: numbers as
// text, time stamps, code-page conversion, paths and byte search.
// Nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/db_errors.h"
#include "dbf/storage/dbf_bytes.h"

namespace dbf {

// The table engine's error; the dataset framework reports it like its own.
class EDbfError : public db::EDatabaseError {
 public:
  using db::EDatabaseError::EDatabaseError;
};

// Raised only when a write to a table or its indexes failed.
class EDbfWriteError : public EDbfError {
 public:
  using EDbfError::EDbfError;
  // A failed append: record is the first that did not reach the file (appends held
  // back and written together fail together, from that one on).
  EDbfWriteError(const std::string& message, int record)
      : EDbfError(message), FFirstUnwritten(record) {}
  // 0 when the failure was not an append's.
  int FirstUnwritten() const { return FFirstUnwritten; }

 private:
  int FFirstUnwritten = 0;
};

// Raised when a lock is not had: another program held it past the lock timeout, or
// the system refused it. Nothing is damaged by it.
class EDbfLockError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

enum TTableVersion { tvUnknown, tvDBase3, tvDBase4, tvDBase7, tvFoxPro };

// How a paged file is opened. The order matters: descendants index tables by it.
enum TStorageMode {
  smNone,             // not used to open a file
  smMemoryCreate,     // memory stream, starts empty
  smMemoryOpen,       // memory stream
  smExclusiveCreate,  // read and write, others may only read; starts empty
  smExclusiveOpen,    // read and write, others may only read
  smSharedCreate,     // read and write, others may read and write; starts empty
  smSharedOpen,       // read and write, others may read and write
  smReadOnly,         // read only, others may read and write
};

// Numbers as text.
//
// IntToDbfText and Int64ToDbfText write exactly `width` characters (nothing when
// width <= 0), right-aligned in `pad`. A value wider than the field keeps its lowest
// digits. A negative value gets its sign in the first position with a '0' pad (lost
// when the digits fill the field), otherwise just before the digits, dropping the
// most significant digit when there is no room (-5 in width 1 gives "-").
void IntToDbfText(int32_t value, int width, char* destination, char pad);
void Int64ToDbfText(int width, char* destination, char pad, int64_t value);
// The digits of |value|, most significant first, no sign; returns their count
// (at least 1). The destination needs room for 10 (WriteDigits64: 19) characters.
int WriteDigits(int32_t value, char* destination);
int WriteDigits64(int64_t value, char* destination);

// Time stamps: milliseconds since the start of day 1 (1 January 0001), from and to
// date-time values (days since 30 December 1899; a negative value counts days
// before it, with the fraction's magnitude as the time of day).
double DateTimeToBdeTimeStamp(double date_time);
// Raises platform::EConvertError for a count that does not give a day number of at
// least 1, and for NaN or infinite counts. Any other count converts.
double BdeTimeStampToDateTime(double milliseconds);

// Converts `length` bytes of source (-1: up to its zero byte) from one Windows code
// page to another into destination, which has room for `length` bytes and receives
// exactly that many: a longer converted text is cut (never inside a two-byte
// character), a shorter one padded with zero bytes. Texts of any length convert
// whole; between single-byte pages nothing is allocated. When a page has no
// converter the bytes are copied unchanged. Returns length (0 for other negative
// lengths, which convert nothing).
int ConvertCodePage(int from, int to, const char* source, int length, char* destination);

// Paths. Windows-style strings (a drive prefix "X:", or a backslash in a path that
// does not start with '/') keep their Windows meaning, '\' and '/' both separating
// and '\' being added. Every other path is POSIX: '/' separates and is added, and it
// is absolute when it starts with '/'.
//
// True for "X:..." (any drive letter), "\\..." and "/...".
bool IsAbsolutePath(std::string_view path);
// The path ending in its separator; an empty path becomes "/".
std::string AppendBackslash(std::string_view path);
// An absolute path as it stands; otherwise base (the current folder when empty)
// joined with path, "." and ".." resolved. A non-empty result ends in a separator.
std::string ResolvePath(std::string_view base, std::string_view path);
// ResolvePath of the file name's folder part, followed by its name part.
std::string ResolveFileName(std::string_view base, std::string_view file_name);
// The folder part of a file name, with its final separator ("" when there is
// none), and the name part after it.
std::string ExtractFilePath(std::string_view file_name);
std::string ExtractFileName(std::string_view file_name);
// The extension of the name part, with its dot ("" when it has none), the name with
// another extension, and whether it has one at all.
std::string_view ExtractFileExt(std::string_view file_name);
std::string ChangeFileExt(std::string_view file_name, std::string_view extension);
bool HasFileExtension(std::string_view file_name);

// Position of the first occurrence of byte within length bytes, or -1.
int FindByte(const void* buffer, uint8_t byte, int length);

}  // namespace dbf
