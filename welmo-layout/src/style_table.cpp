#include "welmo-layout/style_table.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "welmo-layout/tree.hpp"

namespace welmo_layout::style_table {

namespace {

// The sizes, edges and floats from width to overlay_margin: no padding and
// no optionals there, so styles equal field by field hash alike. The rest
// only takes part in the compare.
constexpr std::size_t kHashedFrom = offsetof(style::LayoutStyle, width);
constexpr std::size_t kHashedTo = offsetof(style::LayoutStyle, overlay_margin) + sizeof(float);
static_assert(kHashedTo - kHashedFrom ==
                  3 * sizeof(style::SizeSpec) + 2 * sizeof(std::uint16_t) + 2 * sizeof(style::Edges) + 10 * sizeof(float),
              "hashed range without padding");

std::uint64_t hash_of(const style::LayoutStyle& s) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = kHashedFrom; i < kHashedTo; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

// Entries live in chunks that are never freed nor moved, so a handle
// stays good while more styles are interned.
constexpr std::uint32_t kChunkSize = 256;

struct Table {
  std::mutex lock;
  std::unordered_multimap<std::uint64_t, StyleHandle> by_hash;
  std::vector<std::unique_ptr<style::LayoutStyle[]>> chunks;
  std::uint32_t count = 0;
};

Table& table() noexcept {
  // Never destroyed: a handle may be interned or read during static
  // destruction.
  static Table* const t = new Table;
  return *t;
}

}  // namespace

StyleHandle intern(const style::LayoutStyle& style) noexcept {
  Table& t = table();
  const std::uint64_t h = hash_of(style);
  const std::lock_guard<std::mutex> guard(t.lock);
  const auto [first, last] = t.by_hash.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (tree::LayoutTree::same_style_fields(style_of(it->second), style)) return it->second;
  }
  if (t.count >= kMaxStyles) return kNoStyle;
  if (t.count % kChunkSize == 0) t.chunks.push_back(std::make_unique<style::LayoutStyle[]>(kChunkSize));
  style::LayoutStyle* entry = t.chunks.back().get() + t.count % kChunkSize;
  *entry = style;
  ++t.count;
  t.by_hash.emplace(h, entry);
  return entry;
}

}  // namespace welmo_layout::style_table
