#pragma once
// The per-frame entry of the virtual list/tree view: opens the view's node,
// runs scrolling, keyboard, selection, rename, row drag and drop and clicks,
// paints the visible rows and reports what the caller must act on. Only the
// visible rows are looked at, so the row array may be very long.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/virtual_views/list_state.hpp"

namespace welmo_widgets::virtual_views::list_view {

// Kind tag of the payload a dragged row publishes.
inline constexpr std::uint32_t kRowPayloadKind = 0x72EED2A6;
inline constexpr std::uint8_t kNoCheckChange = 3;

struct ListViewResponse {
  std::optional<std::uint64_t> toggled;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> moved;
  std::uint64_t check_row = 0;
  std::uint8_t check_state = kNoCheckChange;
};

// One frame of the view. The sizer measures highlight widths; the drawer,
// when given, draws the labels into the view's draw list.
ListViewResponse list_view(list_state::ListViewState& state, welmo_core::context::Context& ctx,
                           const welmo_theme::tokens::ThemeTokens& theme, std::span<const list_state::ListRow> rows,
                           welmo_layout::text_sizer::TextSizer& sizer, const basic::TextDrawer* drawer);

}  // namespace welmo_widgets::virtual_views::list_view
