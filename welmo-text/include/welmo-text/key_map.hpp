#pragma once
// A small open-addressing hash map for the text system's fixed-width keys:
// linear probing, deletion by backward shift (no tombstones), slots in one
// array. Lookups and replacing an existing key never allocate; inserting
// allocates only when the map grows past three quarters full.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace welmo_text::key_map {

// Hash gives a 64-bit hash of a key (std::uint64_t operator()(const K&)).
template <class K, class V, class Hash>
class KeyMap {
 public:
  KeyMap() : KeyMap(0) {}

  // Room for n entries before the first growth.
  [[nodiscard]] static KeyMap with_capacity(std::size_t n) { return KeyMap(n); }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const { return slots_.size() / 4 * 3; }

  [[nodiscard]] V* find(const K& key) {
    const std::size_t i = locate(key);
    return i == kNone ? nullptr : &slots_[i].value;
  }
  [[nodiscard]] const V* find(const K& key) const {
    const std::size_t i = locate(key);
    return i == kNone ? nullptr : &slots_[i].value;
  }

  // Sets the value of key, adding it when absent.
  V& insert_or_assign(const K& key, V value) {
    if (const std::size_t i = locate(key); i != kNone) {
      slots_[i].value = std::move(value);
      return slots_[i].value;
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
    std::size_t i = home(key);
    while (slots_[i].used) i = (i + 1) & mask_;
    slots_[i] = Slot{key, std::move(value), true};
    ++size_;
    return slots_[i].value;
  }

  // Removes key; false when it was absent.
  bool erase(const K& key) {
    const std::size_t i = locate(key);
    if (i == kNone) return false;
    erase_slot(i);
    return true;
  }

  // Removes every entry for which pred(key, value) holds.
  template <class Pred>
  void erase_if(Pred pred) {
    // Backward shifting only moves entries into the hole being re-examined
    // or into slots not yet reached (or, across the wrap, into slots already
    // seen and kept), so one pass visits every entry at least once.
    for (std::size_t i = 0; i < slots_.size();) {
      if (slots_[i].used && pred(std::as_const(slots_[i].key), std::as_const(slots_[i].value))) {
        erase_slot(i);
      } else {
        ++i;
      }
    }
  }

  // Calls f(key, value&) for every entry.
  template <class F>
  void for_each(F f) {
    for (Slot& s : slots_) {
      if (s.used) f(std::as_const(s.key), s.value);
    }
  }

  // Removes every entry, keeping the slots.
  void clear() {
    if (size_ == 0) return;
    for (Slot& s : slots_) s = Slot{};
    size_ = 0;
  }

 private:
  struct Slot {
    K key{};
    V value{};
    bool used = false;
  };
  static constexpr std::size_t kNone = ~std::size_t{0};

  explicit KeyMap(std::size_t n) {
    const std::size_t want = n * 4 / 3 + 1;
    slots_.resize(std::bit_ceil(want < 8 ? std::size_t{8} : want));
    mask_ = slots_.size() - 1;
  }

  [[nodiscard]] std::size_t home(const K& key) const { return static_cast<std::size_t>(Hash{}(key)) & mask_; }

  [[nodiscard]] std::size_t locate(const K& key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used) return kNone;
      if (s.key == key) return i;
    }
  }

  void erase_slot(std::size_t hole) {
    for (std::size_t j = (hole + 1) & mask_; slots_[j].used; j = (j + 1) & mask_) {
      // The entry at j may fill the hole when its home does not lie in the
      // cyclic range (hole, j].
      const std::size_t h = home(slots_[j].key);
      const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = std::move(slots_[j]);
      hole = j;
    }
    slots_[hole] = Slot{};
    --size_;
  }

  void rehash(std::size_t count) {
    std::vector<Slot> old(count);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (Slot& s : old) {
      if (!s.used) continue;
      std::size_t i = home(s.key);
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
      ++size_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace welmo_text::key_map
