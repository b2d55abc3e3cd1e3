// Integers as the files store them: little- and big-endian, 16, 32 and 64 bits, and
// the flipped 32-bit integers of dBase's + and I fields and numeric keys, whose
// bytes sort as the numbers do. Pointers need no alignment (record buffers and
// pages have none). Every unit that reads or writes file bytes uses these.
#pragma once

#include <cstdint>
#include <cstring>

namespace dbf {

// A value of type T copied from or to bytes in the machine's own order.
template <typename T>
T LoadNative(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

template <typename T>
void StoreNative(void* destination, T value) {
  std::memcpy(destination, &value, sizeof value);
}

inline uint16_t SwapWord(uint16_t value) {
  return __builtin_bswap16(value);
}

inline uint32_t SwapInt32(uint32_t value) {
  return __builtin_bswap32(value);
}

// Reverses 8 bytes; source and destination may be the same place.
inline void SwapInt64(const void* source, void* destination) {
  StoreNative(destination, __builtin_bswap64(LoadNative<uint64_t>(source)));
}

// The engine runs on little-endian machines only (as the files' main order).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

inline uint16_t GetWordLE(const void* p) {
  return LoadNative<uint16_t>(p);
}

inline uint32_t GetInt32LE(const void* p) {
  return LoadNative<uint32_t>(p);
}

inline uint64_t GetInt64LE(const void* p) {
  return LoadNative<uint64_t>(p);
}

inline void PutWordLE(void* p, uint16_t value) {
  StoreNative(p, value);
}

inline void PutInt32LE(void* p, uint32_t value) {
  StoreNative(p, value);
}

inline void PutInt64LE(void* p, uint64_t value) {
  StoreNative(p, value);
}

inline uint16_t GetWordBE(const void* p) {
  return SwapWord(LoadNative<uint16_t>(p));
}

inline uint32_t GetInt32BE(const void* p) {
  return SwapInt32(LoadNative<uint32_t>(p));
}

inline uint64_t GetInt64BE(const void* p) {
  return __builtin_bswap64(LoadNative<uint64_t>(p));
}

inline void PutWordBE(void* p, uint16_t value) {
  StoreNative(p, SwapWord(value));
}

inline void PutInt32BE(void* p, uint32_t value) {
  StoreNative(p, SwapInt32(value));
}

inline void PutInt64BE(void* p, uint64_t value) {
  StoreNative(p, __builtin_bswap64(value));
}

// The top bit inverted: negative numbers then sort below positive ones bytewise.
constexpr uint32_t kFlippedTopBit = 0x80000000u;

inline int32_t GetFlippedInt32BE(const void* p) {
  return static_cast<int32_t>(GetInt32BE(p) ^ kFlippedTopBit);
}

inline void PutFlippedInt32BE(void* p, int32_t value) {
  PutInt32BE(p, static_cast<uint32_t>(value) ^ kFlippedTopBit);
}

}  // namespace dbf
