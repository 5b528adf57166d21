#pragma once
// Content hashes of painted commands. Damage tracking compares a node's
// content hash between frames, so every producer of commands hashes them
// the same way: each command word by word (colours and kind first, then the
// geometry, then the extra words) chained from the seed, and the batch's
// hash folded into the node's running hash.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "welmo-arena/hash.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_core::paint_hash {

// Seed of the first command of a batch.
inline constexpr std::uint64_t kStyleSeed = welmo_arena::hash::kMixSeed;

[[nodiscard]] inline std::uint64_t style_hash(std::uint64_t seed, const welmo_math::draw_cmd::DrawCmd& cmd) noexcept {
  static constexpr std::array<std::size_t, 20> kOrder{12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                                                      6,  7,  8,  9,  10, 11, 16, 17, 18, 19};
  std::array<std::uint32_t, 20> w{};
  static_assert(sizeof(w) == sizeof(welmo_math::draw_cmd::DrawCmd));
  std::memcpy(w.data(), &cmd, sizeof(w));
  std::uint64_t h = seed;
  for (std::size_t i : kOrder) h = welmo_arena::hash::mix(h, w[i]);
  return h;
}

// The chain over a batch: the first command seeded with kStyleSeed, each
// further one with the running hash.
[[nodiscard]] inline std::uint64_t style_hash_all(std::span<const welmo_math::draw_cmd::DrawCmd> cmds) noexcept {
  std::uint64_t h = kStyleSeed;
  for (const auto& c : cmds) h = style_hash(h, c);
  return h;
}

// Folds a batch hash into a node's content hash (0: the node had none yet).
[[nodiscard]] constexpr std::uint64_t fold_hash(std::uint64_t node_hash, std::uint64_t cmd_hash) noexcept {
  return node_hash == 0 ? cmd_hash : welmo_arena::hash::mix(node_hash, cmd_hash);
}

}  // namespace welmo_core::paint_hash
