#pragma once
// A value on a track: drag the thumb, click the track, turn the wheel, use
// the arrow keys (Home and End), the D-pad on a television (after Select),
// type a number into its inline entry, or reset it with a middle click.
// Linear or logarithmic, with step snapping and detent ticks.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"

namespace welmo_widgets::basic::slider {

// The television adjust mode.
inline constexpr std::uint64_t kPressAnimKey = 0x511DE277ull;
// The thumb fraction drawn in the previous frame.
inline constexpr std::uint64_t kDragValueKey = 0x511DEE10ull;

struct PressAnimState {
  bool adjusting = false;
};
struct DragValueState {
  float fraction = 0;
};

struct SliderOptions {
  std::optional<float> step;
  std::optional<float> reset_value;
  std::string_view prefix;
  std::string_view suffix;
  std::span<const std::string_view> tick_labels;
  float thumb_opacity = 1.0f;
  float thumb_scale = 1.0f;
  std::uint16_t ticks = 0;  // 0 or 1: none
  bool logarithmic = false;
  bool vertical = false;  // minimum at the bottom
  bool disabled = false;
};

// Binds `value` to the range between bounds a and b (either order). The
// response's activated flag is set when the call changed or dragged the
// value. Without a drawer neither the value bubble nor tick labels show.
welmo_core::context::Response slider(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                            const welmo_theme::tokens::ThemeTokens& theme, std::string_view label, float& value,
                            float a, float b, const SliderOptions& options, welmo_layout::text_sizer::TextSizer& measurer,
                            const TextDrawer* drawer = nullptr);

}  // namespace welmo_widgets::basic::slider
