#pragma once
// The tab bar: a row of tabs for the caller's index, each with a label and
// optionally an icon, a badge, a close button and a dirty dot. The strip
// scrolls sideways with the wheel (with inertia) when the tabs do not fit,
// brings a newly selected tab into view, animates tabs that change place,
// lets a tab be dragged to a new place (returned as a request, never
// applied) and grows an overflow button with a menu of every tab.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

inline constexpr std::uint8_t kTabNoIcon = 94;
inline constexpr std::size_t kTabSlots = 32;

struct TabItem {
  std::optional<std::string_view> badge;
  std::string_view label;  // also the tab's identity for the reorder animation
  std::uint8_t icon = kTabNoIcon;
  bool closable = false;
  bool disabled = false;
  bool dirty = false;
};

// Retained per bar (state map, bar id, kTabBarStateKey).
struct TabBarState {
  std::optional<std::size_t> drag;   // tab being dragged
  std::optional<std::size_t> drop;   // insertion index of the running drag
  std::optional<std::size_t> press;  // tab the primary button went down on
  std::uint64_t last_selected = 0;
  std::uint64_t menu_highlight = 0;
  std::array<float, 2> press_pos{};
  std::uint64_t slot_count = 0;
  std::array<std::uint64_t, kTabSlots> slot_identity{};
  std::array<float, kTabSlots> slot_x{};  // unscrolled content x; 0 without a rectangle
  float scroll_offset = 0;
  float applied_offset = 0;
  float scroll_velocity = 0;
  float content_width = 0;
  bool menu_open = false;

  [[nodiscard]] static TabBarState defaults() noexcept { return {}; }
};
inline constexpr std::uint64_t kTabBarStateKey = 0x7ab5c201;

struct TabBarResponse {
  std::optional<std::size_t> close_request;
  std::optional<std::pair<std::size_t, std::size_t>> reorder;  // (from, to)
};

[[nodiscard]] TabBarResponse tab_bar_response(welmo_core::context::Context& ctx,
                                              const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                              std::span<const TabItem> items, std::size_t& selected,
                                              welmo_layout::text_sizer::TextSizer& measurer);

// The same bar, keeping only the close request.
[[nodiscard]] std::optional<std::size_t> tab_bar(welmo_core::context::Context& ctx,
                                                 const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                 std::span<const TabItem> items, std::size_t& selected,
                                                 welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic
