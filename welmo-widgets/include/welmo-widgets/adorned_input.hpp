#pragma once
// The frame of the password and search fields: one recessed-well row with
// an optional leading icon, the inner text field and an optional trailing
// icon button whose border follows hover and focus.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::adorned_input {

// Springs of the inner field's id.
inline constexpr std::uint32_t kHoverChannel = 0;
inline constexpr std::uint32_t kFocusChannel = 1;
inline constexpr std::uint32_t kTrailChannel = 7;

inline constexpr std::uint8_t kNoLeadIcon = 94;
inline constexpr float kTrailButton = 24.0f;
inline constexpr float kTouchTrailButton = 31.2f;

struct TrailReport {
  bool present = false;
  std::uint32_t node = welmo_core::context::kNone;
};

// What the password variant hands its trailing button.
struct TrailOptions {
  TrailReport* report = nullptr;
  bool locked = false;
  bool* toggle_request = nullptr;
};

// The icon scale and alpha factor of the trailing button at presence `a`.
struct TrailLook {
  float scale = 1.0f;
  float alpha = 1.0f;
};
[[nodiscard]] TrailLook trail_look(float presence, bool pressed, bool hovered) noexcept;

// The recessed-well look of an input frame: fill, rim darkening towards the
// bottom and the border colour.
void paint_well(welmo_core::context::Context& ctx, std::uint32_t node, const welmo_theme::tokens::ThemeTokens& theme,
                float radius, std::uint32_t border);

// Password variant: a masked inner field unless `revealed`.
[[nodiscard]] welmo_core::context::Response adorned_input(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                                                 const welmo_theme::tokens::ThemeTokens& theme, std::string_view label,
                                                 std::uint32_t width_mode, float width_value, std::uint8_t lead_icon,
                                                 bool show_trail, std::uint8_t trail_icon,
                                                 welmo_layout::text_sizer::TextSizer& measurer,
                                                 text_input_state::TextInputState& state, bool revealed,
                                                 const TrailOptions& trail);

// Search variant: `clear` is set to the trailing button's click.
[[nodiscard]] welmo_core::context::Response adorned_input_search(welmo_core::context::Response& out, welmo_core::context::Context& ctx,
                                                        const welmo_theme::tokens::ThemeTokens& theme,
                                                        std::string_view label, std::uint32_t width_mode,
                                                        float width_value, std::uint8_t lead_icon, bool show_trail,
                                                        std::uint8_t trail_icon, welmo_layout::text_sizer::TextSizer& measurer,
                                                        text_input_state::TextInputState& state, bool& clear);

}  // namespace welmo_widgets::adorned_input
