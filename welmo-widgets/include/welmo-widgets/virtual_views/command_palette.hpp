#pragma once
// The command palette over the window: its open and close shortcuts, a
// dimming scrim, a floating panel with the query line, the ranked entries
// with key hints and a footer; it runs the chosen entry.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/virtual_views/palette_model.hpp"

namespace welmo_widgets::virtual_views::command_palette {

// Rows shown at once.
inline constexpr std::uint64_t kVisibleRows = 8;
// Wheel pixels per row.
inline constexpr float kWheelRowPx = 24.0f;
// Drag and fling pixels per row, and the scroll zone's width at the right.
inline constexpr float kDragRowPx = 38.0f;
inline constexpr float kZonePx = 14.0f;
inline constexpr std::uint64_t kViewTag = 0x70A1E77E;

// The palette's own record in the Context's state map.
struct PaletteView {
  std::uint64_t top = 0;
  std::uint64_t last_filter_hash = 0;
  welmo_core::id::WidgetId restore_focus = 0;
  float drag_accum = 0.0f;
  float drag_velocity = 0.0f;
  float fling_velocity = 0.0f;
  float scroll_accum = 0.0f;
  bool was_open = false;
  bool dragging = false;
};

// A drag delta scaled by the shared kinetic drag gain.
[[nodiscard]] std::array<float, 2> drag_scroll_gain(float dx, float dy, float dt) noexcept;

// One frame of the palette; the id of the entry that ran this frame.
std::optional<std::string> command_palette(welmo_core::context::Context& ctx,
                                           palette_model::CommandPaletteState& state,
                                           const welmo_theme::tokens::ThemeTokens& theme,
                                           std::span<const palette_model::PaletteEntry> entries,
                                           welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::virtual_views::command_palette
