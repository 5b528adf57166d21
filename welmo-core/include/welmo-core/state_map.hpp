#pragma once
// Retained widget state: one typed value per (widget id, tag, state type).
// The type is part of the key, so two widgets, or two states of one widget,
// never see each other's data. Small plain values (bool, integers, floats)
// live inside the entry; every other type lives in a heap object the entry
// owns and destroys. Entries age: each remembers the frame it was last used
// in, and the owners collect the ones nobody touched for a number of frames.
//
// References handed out stay valid until the next operation that changes the
// map (entries are node-stable, but collection may remove them). Single
// thread only: the map belongs to one Context.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "welmo-arena/hash.hpp"

namespace welmo_core::state_map {

// A type's identity: the address of a per-type tag. Every type gets exactly
// one, and inline variables make it the same in every translation unit.
using TypeKey = const void*;

namespace detail {
template <class T>
inline constexpr char kTypeTag = 0;
}  // namespace detail

template <class T>
[[nodiscard]] constexpr TypeKey type_key_of() noexcept {
  return &detail::kTypeTag<std::remove_cvref_t<T>>;
}

// The kinds kept inside the entry: small, trivially copyable, no destructor.
template <class T>
inline constexpr bool kIsInlineKind =
    std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double>;

struct StateKey {
  std::uint64_t id = 0;
  std::uint64_t tag = 0;
  TypeKey type_key = nullptr;
  friend bool operator==(const StateKey&, const StateKey&) = default;
};

// The framework's streaming hasher over the three key words.
struct StateKeyHash {
  [[nodiscard]] std::size_t operator()(const StateKey& k) const noexcept {
    using welmo_arena::hash::fold_mul;
    using welmo_arena::hash::kSecret0;
    using welmo_arena::hash::kSecret1;
    using welmo_arena::hash::kSecret2;
    constexpr std::uint64_t kStep = 0x31eb8069c6edd548ULL;
    std::uint64_t h = kSecret0;
    const std::uint64_t words[3] = {k.id, k.tag,
                                    static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.type_key))};
    for (const std::uint64_t w : words) h = fold_mul(w ^ kSecret2, h ^ kStep);
    return static_cast<std::size_t>(fold_mul(h ^ kSecret1, h ^ kSecret2));
  }
};

// An entry's value: inline bytes or an owned heap object. Move-only; the
// destructor releases a boxed value exactly once.
class StateValue {
 public:
  template <class T>
  static StateValue make(T&& value) {
    using U = std::remove_cvref_t<T>;
    StateValue v;
    v.type_ = type_key_of<U>();
    if constexpr (kIsInlineKind<U>) {
      static_assert(sizeof(U) <= kInlineBytes && alignof(U) <= 8);
      ::new (static_cast<void*>(v.inline_)) U(std::forward<T>(value));
    } else {
      v.boxed_ = new U(std::forward<T>(value));
      v.destroy_ = [](void* p) noexcept { delete static_cast<U*>(p); };
    }
    return v;
  }

  StateValue() = default;
  StateValue(const StateValue&) = delete;
  StateValue& operator=(const StateValue&) = delete;
  StateValue(StateValue&& o) noexcept { take(o); }
  StateValue& operator=(StateValue&& o) noexcept {
    if (this != &o) {
      reset();
      take(o);
    }
    return *this;
  }
  ~StateValue() { reset(); }

  template <class T>
  [[nodiscard]] bool holds() const noexcept {
    return type_ == type_key_of<T>();
  }

  // Only after holds<T>().
  template <class T>
  [[nodiscard]] T* as() noexcept {
    if constexpr (kIsInlineKind<T>) {
      return std::launder(reinterpret_cast<T*>(inline_));
    } else {
      return static_cast<T*>(boxed_);
    }
  }
  template <class T>
  [[nodiscard]] const T* as() const noexcept {
    return const_cast<StateValue*>(this)->as<T>();
  }

  [[nodiscard]] bool is_boxed() const noexcept { return boxed_ != nullptr; }

 private:
  static constexpr std::size_t kInlineBytes = 32;

  void reset() noexcept {
    if (boxed_ != nullptr) destroy_(boxed_);
    boxed_ = nullptr;
    destroy_ = nullptr;
    type_ = nullptr;
  }
  void take(StateValue& o) noexcept {
    type_ = o.type_;
    boxed_ = o.boxed_;
    destroy_ = o.destroy_;
    for (std::size_t i = 0; i < kInlineBytes; ++i) inline_[i] = o.inline_[i];
    o.boxed_ = nullptr;
    o.destroy_ = nullptr;
    o.type_ = nullptr;
  }

  TypeKey type_ = nullptr;
  void* boxed_ = nullptr;
  void (*destroy_)(void*) noexcept = nullptr;
  alignas(8) unsigned char inline_[kInlineBytes] = {};
};

struct StateEntry {
  StateValue value;
  std::uint64_t last_used = 0;
};

class StateMap {
 public:
  StateMap() = default;
  StateMap(const StateMap&) = delete;
  StateMap& operator=(const StateMap&) = delete;
  StateMap(StateMap&&) noexcept = default;
  StateMap& operator=(StateMap&&) noexcept = default;

  // The current frame stamp; the owner writes it at the start of each frame.
  std::uint64_t frame = 0;

  // The entry's value, made from T's default when missing; marks it used.
  template <class T>
  T& get_or_default(std::uint64_t id, std::uint64_t tag) {
    const StateKey key{id, tag, type_key_of<T>()};
    auto it = entries_.find(key);
    if (it == entries_.end()) it = entries_.emplace(key, StateEntry{StateValue::make(T{}), frame}).first;
    StateEntry& e = it->second;
    e.last_used = frame;
    // Cannot happen while the type is part of the key; recover quietly.
    if (!e.value.holds<T>()) e.value = StateValue::make(T{});
    return *e.value.as<T>();
  }

  // The value when present; does not mark the entry used.
  template <class T>
  [[nodiscard]] const T* get(std::uint64_t id, std::uint64_t tag) const {
    if (entries_.empty()) return nullptr;
    const auto it = entries_.find(StateKey{id, tag, type_key_of<T>()});
    if (it == entries_.end() || !it->second.value.holds<T>()) return nullptr;
    return it->second.value.as<T>();
  }

  // Stores the value; returns the previous one when it was a T.
  template <class T>
  std::optional<std::remove_cvref_t<T>> insert(std::uint64_t id, std::uint64_t tag, T&& value) {
    using U = std::remove_cvref_t<T>;
    const StateKey key{id, tag, type_key_of<U>()};
    StateValue fresh = StateValue::make(std::forward<T>(value));
    auto [it, added] = entries_.try_emplace(key);
    StateEntry& e = it->second;
    e.last_used = frame;
    if (added) {
      e.value = std::move(fresh);
      return std::nullopt;
    }
    StateValue old = std::exchange(e.value, std::move(fresh));
    if (!old.holds<U>()) return std::nullopt;  // `old` destroys the foreign value
    return std::optional<U>(std::move(*old.as<U>()));
  }

  // Removes every entry older than max_age frames at `now`.
  void collect(std::uint64_t now, std::uint64_t max_age) {
    const std::size_t before = entries_.size();
    for (auto it = entries_.begin(); it != entries_.end();) {
      const std::uint64_t used = it->second.last_used;
      const std::uint64_t age = used > now ? 0 : now - used;
      it = age > max_age ? entries_.erase(it) : std::next(it);
    }
    const std::uint64_t removed = before - entries_.size();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    evicted_total_ = removed > kMax - evicted_total_ ? kMax : evicted_total_ + removed;
  }

  [[nodiscard]] std::uint64_t len() const noexcept { return entries_.size(); }
  [[nodiscard]] std::uint64_t evicted_total() const noexcept { return evicted_total_; }
  // For the metrics panel's tests and for restoring a saturated counter.
  void set_evicted_total(std::uint64_t v) noexcept { evicted_total_ = v; }

 private:
  std::unordered_map<StateKey, StateEntry, StateKeyHash> entries_;
  std::uint64_t evicted_total_ = 0;
};

}  // namespace welmo_core::state_map
