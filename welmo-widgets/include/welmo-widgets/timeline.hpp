#pragma once
// The timeline: events along a rail, each with a coloured dot (or a small
// icon, vertically) joined to its neighbours by hairline connectors, and a
// title, a time and an optional description beside it. Items highlight
// under the pointer and when focused and report clicks; accent segments
// grow along a new rail's connectors.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "welmo-arena/hash.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::timeline {

inline constexpr std::uint8_t kTimelineNoIcon = 94;
inline constexpr std::uint16_t kTimelineHorizontal = 0;
inline constexpr std::uint16_t kTimelineVertical = 2;
inline constexpr std::uint64_t kRailSeenKey = welmo_arena::hash::fnv1a64("TimelineRailSeen");

struct TimelineItem {
  std::optional<std::string_view> description;
  std::string_view time;  // shown monospaced
  std::string_view title;
  std::uint8_t icon = kTimelineNoIcon;  // vertical only: drawn instead of the dot
  std::uint8_t tone = 1;  // 0 muted, 2 amber, 3 crimson, 4 info, else emerald
};

// The dot colour of a tone.
[[nodiscard]] std::uint32_t timeline_dot_colour(const welmo_theme::tokens::ThemeTokens& theme,
                                                std::uint8_t tone) noexcept;

// The index of the item clicked this frame (the later one of several).
// Orientation 0 is horizontal, anything else vertical.
[[nodiscard]] std::optional<std::size_t> timeline_oriented(welmo_core::context::Context& ctx,
                                                           const welmo_theme::tokens::ThemeTokens& theme,
                                                           std::string_view id, std::span<const TimelineItem> items,
                                                           std::uint16_t orientation,
                                                           welmo_layout::text_sizer::TextSizer& measurer);

// Vertical.
[[nodiscard]] std::optional<std::size_t> timeline(welmo_core::context::Context& ctx,
                                                  const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                  std::span<const TimelineItem> items,
                                                  welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::timeline
