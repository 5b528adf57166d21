#pragma once
// The busy spinner: a faint full circle under an arc that turns and
// breathes, with an optional label to its right; still under reduced motion.

#include <cstdint>
#include <optional>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

struct SpinnerOptions {
  std::optional<std::string_view> label;
  float size = 24.0f;          // layout units, brought into 16..56
  float stroke_width = 0.0f;   // used when positive
  bool has_colour = false;
  std::uint32_t colour = 0;    // the arc colour when has_colour, else the accent
};

inline constexpr float kSpinnerMinSize = 16.0f;
inline constexpr float kSpinnerMaxSize = 56.0f;

welmo_core::context::Response spinner(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             std::string_view id, float size, welmo_layout::text_sizer::TextSizer& measurer);
// With a label the spinner leaf takes the id "orb" inside the scope of `id`.
welmo_core::context::Response spinner_with(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                  std::string_view id, const SpinnerOptions& options,
                                  welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic
