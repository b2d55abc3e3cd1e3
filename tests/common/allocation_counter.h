// Counts every allocation through operator new in the test program whose one source
// file includes this header, so that a test can show that a hot path allocates
// nothing: compare Allocations() before and after it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace test_support {

inline std::atomic<long> allocations{0};

inline long Allocations() {
  return allocations.load();
}

}  // namespace test_support

// Not inlined: GCC would otherwise see a new paired with free and warn.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++test_support::allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
