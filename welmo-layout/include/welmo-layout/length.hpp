#pragma once
// Sharing space among items or tracks: growing flex items by weight, shrinking
// an overflowing flex line, and spreading a spanning grid item over its
// tracks. Each routine iterates with fixed tolerances, is bounded in passes by
// its item count and never allocates, so it runs on the tree's scratch lists.

#include <cstddef>
#include <cstdint>
#include <span>

#include "welmo-layout/style.hpp"

namespace welmo_layout::length {

// One item of resolve_flexible_lengths. A non-finite min counts as 0; the upper
// bound is max(max, min) with a NaN max counting as min.
struct FlexItem {
  std::uint64_t item = 0;  // position or track index; not read here
  float weight = 0.0f;
  float base = 0.0f;
  float min = 0.0f;
  float max = 0.0f;
  float target = 0.0f;  // output
  std::uint8_t frozen = 0;
};

// Shares free_space (at least 0) among the items by weight, freezing items held
// by their bounds. Callers clear the frozen flags and initialise target.
void resolve_flexible_lengths(std::span<FlexItem> items, float free_space);

// Removes overflow from the line [start, end) of items (node indices into
// styles) by their flex_shrink, never below an item's min size on the main
// axis. sizes holds the items' current main sizes and is updated in place.
void shrink_to_fit(std::span<const style::LayoutStyle> styles, std::span<const std::uint32_t> items,
                   std::span<float> sizes, std::size_t start, std::size_t end, float overflow,
                   bool horizontal);

// Grows tracks (not beyond their limits) until they and the gaps between them
// cover size. A limit missing from limits counts as unbounded.
void spread_over_tracks(std::span<float> sizes, std::span<const float> limits, float size,
                        float gap);

}  // namespace welmo_layout::length
