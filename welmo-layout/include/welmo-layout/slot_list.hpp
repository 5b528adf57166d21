#pragma once
// A per-node list whose slots outlive clear(). The layout tree is rebuilt
// every frame, and on a steady screen almost every node gets the record it
// had last frame in the same slot: putting a record where an equal one
// already sits writes nothing, and the caller learns that it was equal
// without keeping a second copy to compare with.
//
// The slots are also what lets the tree append to all its per-node lists at
// the cost of one room check: once every list has a slot for the node,
// put_at writes it without asking each list for room.
//
// Reads look like a vector's: size() counts the records put since the last
// clear(), and only those are indexable. The slot count never shrinks, not
// even by assignment; swap and move exchange or take the slots with the
// records (the tree's kept copies of its lists are swapped with the live
// ones, and the tree learns its room again after each swap).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "oslayer/invariant.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo_layout::slot_list {

template <class T>
class SlotList {
  static_assert(std::is_trivially_copyable_v<T>, "slots are compared and written as bytes");

 public:
  SlotList() = default;
  SlotList(const SlotList&) = default;
  // A moved-from list is empty: its count would index slots it no longer
  // has.
  SlotList(SlotList&& other) noexcept : slots_(std::move(other.slots_)), count_(other.count_) { other.count_ = 0; }
  SlotList& operator=(SlotList&& other) noexcept {
    if (this == &other) return *this;
    slots_ = std::move(other.slots_);
    count_ = other.count_;
    other.slots_.clear();
    other.count_ = 0;
    return *this;
  }
  // Keeps this list's slots past the other's: the slot count never shrinks.
  SlotList& operator=(const SlotList& other) {
    if (this == &other) return *this;
    if (slots_.size() < other.slots_.size()) slots_.resize(other.slots_.size());
    std::copy(other.slots_.begin(), other.slots_.end(), slots_.begin());
    count_ = other.count_;
    return *this;
  }

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  void reserve(std::size_t n) { slots_.reserve(n); }
  std::size_t capacity() const noexcept { return slots_.capacity(); }
  // Slots that hold a record (put since the last clear or left by an
  // earlier round): put_at may write any of them.
  std::size_t slot_count() const noexcept { return slots_.size(); }
  // Makes at least n slots, growing by doubling so that appends stay linear.
  void ensure_slots(std::size_t n) {
    if (slots_.size() < n) slots_.resize(std::max(n, slots_.size() * 2));
  }

  // Checked in debug builds only: a list the tree fills late (sized at the
  // solve) is shorter than the node count until then, and a read past its
  // records would take an older round's.
  T& operator[](std::size_t i) noexcept {
#ifndef NDEBUG
    OSLAYER_INVARIANT(i < count_, "slot index outside the list");
#endif
    return slots_[i];
  }
  const T& operator[](std::size_t i) const noexcept {
#ifndef NDEBUG
    OSLAYER_INVARIANT(i < count_, "slot index outside the list");
#endif
    return slots_[i];
  }
  T& at(std::size_t i) {
    OSLAYER_INVARIANT(i < count_, "slot index outside the list");
    return slots_[i];
  }
  const T& at(std::size_t i) const {
    OSLAYER_INVARIANT(i < count_, "slot index outside the list");
    return slots_[i];
  }
  T* data() noexcept { return slots_.data(); }
  const T* data() const noexcept { return slots_.data(); }
  T* begin() noexcept { return slots_.data(); }
  T* end() noexcept { return slots_.data() + count_; }
  const T* begin() const noexcept { return slots_.data(); }
  const T* end() const noexcept { return slots_.data() + count_; }
  T& front() noexcept { return slots_[0]; }
  const T& front() const noexcept { return slots_[0]; }
  T& back() noexcept { return slots_[count_ - 1]; }
  const T& back() const noexcept { return slots_[count_ - 1]; }
  operator std::span<const T>() const noexcept { return {slots_.data(), count_}; }
  operator std::span<T>() noexcept { return {slots_.data(), count_}; }

  // Empties the list; the records stay in their slots for the next round.
  void clear() noexcept { count_ = 0; }

  void push_back(const T& value) {
    if (count_ < slots_.size()) {
      slots_[count_++] = value;
      return;
    }
    ensure_slots(count_ + 1);
    slots_[count_++] = value;
  }

  // Appends value into slot i, which must be the next one (i == size()) and
  // an existing slot (i < slot_count()): no room check.
  void put_at(std::size_t i, const T& value) noexcept {
    slots_[i] = value;
    count_ = i + 1;
  }

  // Appends the records [first, last), which must not lie in this list.
  void append(const T* first, const T* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n == 0) return;
    ensure_slots(count_ + n);
    std::memcpy(static_cast<void*>(slots_.data() + count_), first, n * sizeof(T));
    count_ += n;
  }

  // Counts the records below n (at least size(), at most slot_count()) as
  // put: the caller has written those slots in place.
  void claim(std::size_t n) noexcept { count_ = n; }

  // As a vector's: records past the old size are value-initialised.
  void resize(std::size_t n) { resize(n, T{}); }
  void resize(std::size_t n, const T& value) {
    ensure_slots(n);
    if (n > count_) std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(count_),
                              slots_.begin() + static_cast<std::ptrdiff_t>(n), value);
    count_ = n;
  }
  void assign(const T* first, const T* last) {
    const auto n = static_cast<std::size_t>(last - first);
    ensure_slots(n);
    if (n != 0) std::memmove(static_cast<void*>(slots_.data()), first, n * sizeof(T));
    count_ = n;
  }
  void swap(SlotList& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(count_, other.count_);
  }

  // Appends value into slot i, which must be the next one (i == size())
  // and an existing slot (i < slot_count()): no room check. Returns
  // whether the slot already held a record `same` finds equal to value
  // (bytes equal count as equal without asking it); the slot is then left
  // as it was, otherwise value is written.
  template <class Same>
  bool put_at_unless_same(std::size_t i, const T& value, Same&& same) noexcept {
    T& slot = slots_[i];
    count_ = i + 1;
    if (same_bytes(slot, value) || same(slot, value)) return true;
    slot = value;
    return false;
  }

 private:
  // Byte equality in line, 16 bytes a step: a library call in the middle of
  // the caller's append costs it more in saved registers than the compare.
  static bool same_bytes(const T& a, const T& b) noexcept {
#if defined(__SSE2__)
    if constexpr (sizeof(T) >= 16) {
      const auto* pa = reinterpret_cast<const unsigned char*>(&a);
      const auto* pb = reinterpret_cast<const unsigned char*>(&b);
      const auto diff = [&](std::size_t at) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + at)));
      };
      // The last step overlaps the one before when the size is not a
      // multiple of 16.
      __m128i acc = diff(sizeof(T) - 16);
      for (std::size_t at = 0; at + 16 < sizeof(T); at += 16) acc = _mm_or_si128(acc, diff(at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  }

  std::vector<T> slots_;
  std::size_t count_ = 0;
};

}  // namespace welmo_layout::slot_list
