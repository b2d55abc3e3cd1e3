// The engine's exceptions and the small helpers every unit shares: numbers as
// text, byte order, time stamps, code-page conversion, paths and byte search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dataset/db_errors.h"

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
};

enum TTableVersion { tvUnknown, tvDBase3, tvDBase4, tvDBase7, tvFoxPro };

// Exactly width characters, right-aligned, low digits kept when the value is wider.
void IntToDbfText(int32_t value, int width, char* destination, char pad);
void Int64ToDbfText(int width, char* destination, char pad, int64_t value);
// The digits of |value|, most significant first; returns their count (at least 1).
int WriteDigits(int32_t value, char* destination);
int WriteDigits64(int64_t value, char* destination);

uint16_t SwapWord(uint16_t value);
uint32_t SwapInt32(uint32_t value);
void SwapInt64(const void* source, void* destination);  // may be the same place

// Little-endian integers in file headers.
uint16_t GetWordLE(const void* p);
uint32_t GetInt32LE(const void* p);
void PutWordLE(void* p, uint16_t value);
void PutInt32LE(void* p, uint32_t value);

// Milliseconds since 1 January 0001 (day 1) and back.
double DateTimeToBdeTimeStamp(double date_time);
double BdeTimeStampToDateTime(double milliseconds);

// Converts length bytes (-1: up to the zero byte) from one Windows code page to
// another into destination (room for length bytes); returns length.
int ConvertCodePage(int from, int to, const char* source, int length, char* destination);

bool IsAbsolutePath(std::string_view path);
std::string AppendBackslash(std::string_view path);
std::string ResolvePath(std::string_view base, std::string_view path);
std::string ResolveFileName(std::string_view base, std::string_view file_name);

// Position of the first occurrence of byte within length bytes, or -1.
int FindByte(const void* buffer, uint8_t byte, int length);

}  // namespace dbf
