#pragma once
// A memo of results computed from a text and a few fixed-width parameters
// (the text's metrics, its wrapped lines), kept in front of the run cache so
// that a screen of labels seen before costs a hash and a compare per label.
//
// The texts are kept and compared in full, so a hash collision only costs a
// miss. Entries live in two generations: when the current one is full it
// becomes the previous one, and a hit in the previous one is copied forward,
// so what a frame uses survives any number of switches while what it stopped
// using is dropped after two.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "welmo-arena/hash.hpp"
#include "welmo-text/key_map.hpp"

namespace welmo_text::text_memo {

// Entries, text bytes and items per generation.
inline constexpr std::size_t kMemoEntries = 16384;
inline constexpr std::size_t kMemoTextBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMemoItems = 65536;
// Larger results are not kept: one would take a large share of a generation.
inline constexpr std::size_t kMaxMemoText = kMemoTextBytes / 64;
inline constexpr std::size_t kMaxMemoItems = kMemoItems / 64;

// Params: a fixed-width record with operator== and a member
// `std::uint64_t hash() const`. Item: the elements of a variable-length
// part of a result (the wrapped lines), stored beside the value.
template <class Params, class Value, class Item>
class TextMemo {
 public:
  struct Found {
    Value value;
    std::span<const Item> items;
  };

  // The entry of (text, params), copied forward from the previous
  // generation when it is found only there; false on a miss.
  [[nodiscard]] bool find(std::string_view text, const Params& params, Found& out) {
    const Key key = make_key(text, params);
    if (const Entry* e = current_.map.find(key); e != nullptr && same_text(current_, *e, text)) {
      out = {e->value, items_of(current_, *e)};
      return true;
    }
    const Entry* old = previous_.map.find(key);
    if (old == nullptr || !same_text(previous_, *old, text)) return false;
    const Entry copy = *old;
    const Entry& fresh = store(key, text, copy.value, items_of(previous_, copy));
    out = {fresh.value, items_of(current_, fresh)};
    return true;
  }

  void insert(std::string_view text, const Params& params, const Value& value, std::span<const Item> items) {
    if (text.size() > kMaxMemoText || items.size() > kMaxMemoItems) return;
    (void)store(make_key(text, params), text, value, items);
  }

  // Forgets the entries whose parameters match.
  template <class Pred>
  void erase_if(Pred pred) {
    current_.map.erase_if([&](const Key& k, const Entry&) { return pred(k.params); });
    previous_.map.erase_if([&](const Key& k, const Entry&) { return pred(k.params); });
  }

  void clear() {
    current_.clear();
    previous_.clear();
  }

  [[nodiscard]] std::size_t size() const { return current_.map.size() + previous_.map.size(); }

 private:
  struct Key {
    std::uint64_t text_hash = 0;
    std::uint64_t text_length = 0;
    Params params{};
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    [[nodiscard]] std::uint64_t operator()(const Key& k) const {
      return welmo_arena::hash::MapHash{}.u64(k.text_hash).word(k.text_length).u64(k.params.hash()).finish();
    }
  };
  struct Entry {
    Value value{};
    std::uint32_t text_offset = 0;
    std::uint32_t first_item = 0;
    std::uint32_t item_count = 0;
  };
  struct Generation {
    key_map::KeyMap<Key, Entry, KeyHash> map;
    std::vector<char> text;
    std::vector<Item> items;
    void clear() {
      map.clear();
      text.clear();
      items.clear();
    }
  };

  [[nodiscard]] static Key make_key(std::string_view text, const Params& params) {
    return Key{welmo_arena::hash::hash_bytes(text, 0), text.size(), params};
  }

  [[nodiscard]] static bool same_text(const Generation& g, const Entry& e, std::string_view text) {
    return std::size_t{e.text_offset} + text.size() <= g.text.size() &&
           (text.empty() || std::memcmp(g.text.data() + e.text_offset, text.data(), text.size()) == 0);
  }

  [[nodiscard]] static std::span<const Item> items_of(const Generation& g, const Entry& e) {
    return std::span<const Item>(g.items).subspan(e.first_item, e.item_count);
  }

  // Stores into the current generation, first switching generations when it
  // has no room. The items may live in the previous generation: they are
  // copied before it is dropped.
  const Entry& store(const Key& key, std::string_view text, const Value& value, std::span<const Item> items) {
    if (current_.map.size() >= kMemoEntries || current_.text.size() + text.size() > kMemoTextBytes ||
        current_.items.size() + items.size() > kMemoItems) {
      // Items of the previous generation would be freed by the switch.
      scratch_.assign(items.begin(), items.end());
      items = scratch_;
      std::swap(current_, previous_);
      current_.clear();
    }
    Entry e;
    e.value = value;
    e.text_offset = static_cast<std::uint32_t>(current_.text.size());
    e.first_item = static_cast<std::uint32_t>(current_.items.size());
    e.item_count = static_cast<std::uint32_t>(items.size());
    current_.text.insert(current_.text.end(), text.begin(), text.end());
    current_.items.insert(current_.items.end(), items.begin(), items.end());
    return current_.map.insert_or_assign(key, e);
  }

  Generation current_;
  Generation previous_;
  std::vector<Item> scratch_;
};

}  // namespace welmo_text::text_memo
