#pragma once
// The small text widgets: a styled text line, a status badge with its dot,
// and the hover text panel shown next to a widget.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace welmo_widgets::basic {

using BadgeTone = Tone;

// A text size scaled by the theme's text scale: rounded, at least 9, and 9
// when the scale is not a number.
[[nodiscard]] float font_size_from(float base, float text_scale) noexcept;

// One text node in the given colour, size and weight; nothing behind it.
welmo_core::context::Response label_styled(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                  std::string_view text, std::uint16_t weight, float size, float letter_spacing,
                                  std::uint32_t colour, bool monospace, float min_width, float min_height,
                                  welmo_layout::text_sizer::TextSizer& measurer);

// A pill with the tone's tint, rim and text and a status dot at its left;
// a live badge pulses a ring around the dot (still under reduced motion).
welmo_core::context::Response badge(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           std::string_view text, BadgeTone tone, float min_width, bool monospace, bool live,
                           welmo_layout::text_sizer::TextSizer& measurer);

// The key under which a widget's tooltip keeps its record and fade spring.
inline constexpr std::uint64_t kTooltipKey = 0x544f4f4c54495031ULL;  // "TOOLTIP1"
inline constexpr float kTooltipDelay = 0.18f;
inline constexpr float kTooltipMaxWidth = 320.0f;

// After the pointer has rested 0.18 s on the response's widget (at once when
// it has keyboard focus), a glass panel with the text fades and slides in
// below it (above with `above`; centred on it with `centred`), and fades out
// after it leaves. Text of only white space shows nothing.
void tooltip(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
             const welmo_core::context::Response& response, std::string_view text, bool centred, bool above,
             welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic
