#pragma once
// Replaces the global allocation functions of the test program that includes
// this header, counting every allocation, remembering the largest one and
// keeping the bytes held now (as the allocator rounds them: what a structure
// really costs). Include it from exactly one source file of a test program.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vesk_testing::allocations {

inline std::atomic<long> total{0};
inline std::atomic<std::size_t> largest_bytes{0};
inline std::atomic<long long> held_bytes{0};
inline std::atomic<long long> peak_held_bytes{0};

inline long count() { return total.load(std::memory_order_relaxed); }
inline std::size_t largest() { return largest_bytes.load(std::memory_order_relaxed); }
inline void reset_largest() { largest_bytes.store(0, std::memory_order_relaxed); }
// Bytes of the blocks allocated and not yet freed, usable sizes included.
inline long long held() { return held_bytes.load(std::memory_order_relaxed); }
// The most held() has been since the last reset_peak(): what a piece of
// work costs at its worst is peak_held() - held() before it.
inline long long peak_held() { return peak_held_bytes.load(std::memory_order_relaxed); }
inline void reset_peak() { peak_held_bytes.store(held(), std::memory_order_relaxed); }

inline void note(std::size_t n) {
  total.fetch_add(1, std::memory_order_relaxed);
  std::size_t prev = largest_bytes.load(std::memory_order_relaxed);
  while (n > prev && !largest_bytes.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
  }
}

inline void* took(void* p) {
  if (p == nullptr) return p;
  const auto n = static_cast<long long>(malloc_usable_size(p));
  const long long now = held_bytes.fetch_add(n, std::memory_order_relaxed) + n;
  long long prev = peak_held_bytes.load(std::memory_order_relaxed);
  while (now > prev && !peak_held_bytes.compare_exchange_weak(prev, now, std::memory_order_relaxed)) {
  }
  return p;
}
inline void release(void* p) {
  if (p != nullptr) held_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

inline void* aligned(std::size_t n, std::align_val_t a) {
  const std::size_t al = static_cast<std::size_t>(a);
  return std::aligned_alloc(al, (n + al - 1) / al * al);
}

}  // namespace vesk_testing::allocations

// The replacements pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  vesk_testing::allocations::note(n);
  if (void* p = vesk_testing::allocations::took(std::malloc(n == 0 ? 1 : n))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  vesk_testing::allocations::note(n);
  if (void* p = vesk_testing::allocations::took(vesk_testing::allocations::aligned(n, a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  vesk_testing::allocations::note(n);
  return vesk_testing::allocations::took(std::malloc(n == 0 ? 1 : n));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  vesk_testing::allocations::note(n);
  return vesk_testing::allocations::took(vesk_testing::allocations::aligned(n, a));
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { vesk_testing::allocations::release(p); }
void operator delete(void* p, std::size_t) noexcept { vesk_testing::allocations::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { vesk_testing::allocations::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { vesk_testing::allocations::release(p); }
void operator delete[](void* p) noexcept { vesk_testing::allocations::release(p); }
void operator delete[](void* p, std::size_t) noexcept { vesk_testing::allocations::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { vesk_testing::allocations::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { vesk_testing::allocations::release(p); }
