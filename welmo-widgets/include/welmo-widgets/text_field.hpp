#pragma once
// The one-line text field: lays out one TextInput node, edits the field's
// TextInputState with the pointer, keys, clipboard and IME, keeps the caret
// in view, and draws its frame, icons, clear button, count badge, selection,
// composition underline and caret. Enter, Tab and Escape are left to the
// caller and the Context.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::text_field {

// Spring channels of the field's id.
inline constexpr std::uint32_t kHoverChannel = 0;
inline constexpr std::uint32_t kFocusChannel = 1;
inline constexpr std::uint32_t kCaretXChannel = 2;
inline constexpr std::uint32_t kScrollChannel = 3;
inline constexpr std::uint32_t kPulseChannel = 4;
inline constexpr std::uint32_t kShakeChannel = 5;

// Padding added beside the text for each decoration, logical pixels.
inline constexpr float kIconPad = 20.0f;
inline constexpr float kCountPad = 34.0f;
// The caret stays this far inside the visible text; a scroll overshoots by
// the slack so typing on does not scroll every char.
inline constexpr float kCaretMargin = 4.0f;
inline constexpr float kScrollSlack = 12.0f;
inline constexpr float kMinVisibleWidth = 20.0f;
// Masks of fewer chars are built on the stack.
inline constexpr std::uint64_t kShortMaskLimit = 86;
// The theme icon of the clear button.
inline constexpr std::uint8_t kClearIcon = 2;

// The text the field publishes as its accessible name while invalid.
inline constexpr std::string_view kInvalidName = "Invalid";

[[nodiscard]] welmo_core::context::Response text_field_body(welmo_core::context::Response& out, text_input_state::TextInputState& state,
                                                   welmo_core::context::Context& ctx,
                                                   const welmo_theme::tokens::ThemeTokens& theme,
                                                   std::string_view id, std::uint32_t width_mode, float width_value,
                                                   float h_padding, bool inner, bool masked, std::uint8_t input_kind,
                                                   std::uint8_t secure_entry, welmo_layout::text_sizer::TextSizer& measurer);

// The body with input kind 0 and secure entry from `masked`.
[[nodiscard]] welmo_core::context::Response text_field_sized(welmo_core::context::Response& out, text_input_state::TextInputState& state,
                                                    welmo_core::context::Context& ctx,
                                                    const welmo_theme::tokens::ThemeTokens& theme,
                                                    std::string_view id, std::uint32_t width_mode, float width_value,
                                                    float h_padding, bool inner, bool masked,
                                                    welmo_layout::text_sizer::TextSizer& measurer);

// The plain field: padding 10, every option off.
[[nodiscard]] welmo_core::context::Response text_field(text_input_state::TextInputState& state, welmo_core::context::Context& ctx,
                                              const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                              std::uint32_t width_mode, float width_value,
                                              welmo_layout::text_sizer::TextSizer& measurer);

// The field's font size from the theme's text scale.
[[nodiscard]] float field_font_size(const welmo_theme::tokens::ThemeTokens& theme) noexcept;

}  // namespace welmo_widgets::text_field
