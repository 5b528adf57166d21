#pragma once
// A per-node list whose slots outlive clear(). The layout tree is rebuilt
// every frame, and on a steady screen almost every node gets the record it
// had last frame in the same slot: putting a record where an equal one
// already sits writes nothing, and the caller learns that it was equal
// without keeping a second copy to compare with.
//
// Reads look like a vector's: size() counts the records put since the last
// clear(), and only those are indexable.

#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "oslayer/invariant.hpp"

namespace welmo_layout::slot_list {

template <class T>
class SlotList {
  static_assert(std::is_trivially_copyable_v<T>, "slots are compared and written as bytes");

 public:
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  void reserve(std::size_t n) { slots_.reserve(n); }
  std::size_t capacity() const noexcept { return slots_.capacity(); }

  T& operator[](std::size_t i) noexcept { return slots_[i]; }
  const T& operator[](std::size_t i) const noexcept { return slots_[i]; }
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
  T& back() noexcept { return slots_[count_ - 1]; }
  const T& back() const noexcept { return slots_[count_ - 1]; }
  operator std::span<const T>() const noexcept { return {slots_.data(), count_}; }

  // Empties the list; the records stay in their slots for the next round.
  void clear() noexcept { count_ = 0; }

  void push_back(const T& value) { put_back(value, [](const T&, const T&) { return false; }); }

  // Appends value into the next slot. Returns whether that slot already held
  // a record `same` finds equal to value (bytes equal count as equal without
  // asking it); the slot is then left as it was, otherwise value is written.
  template <class Same>
  bool put_back(const T& value, Same&& same) {
    if (count_ < slots_.size()) {
      T& slot = slots_[count_++];
      if (std::memcmp(&slot, &value, sizeof(T)) == 0 || same(slot, value)) return true;
      slot = value;
      return false;
    }
    slots_.push_back(value);
    ++count_;
    return false;
  }

 private:
  std::vector<T> slots_;
  std::size_t count_ = 0;
};

}  // namespace welmo_layout::slot_list
