#pragma once
// The text field of several lines: one TextInput node over a field's
// TextInputState whose text may hold line feeds. Enter (alone or with
// Shift) starts a new line; Up and Down move between rows, Home and End to
// the row's ends (with Ctrl to the text's), Page Up and Page Down by the
// rows shown. Lines wrap at the field's width. The field grows with its
// rows from `min_rows` to `max_rows`, then scrolls to keep the caret in
// view, and by the wheel. Ctrl+Enter, Tab and Escape are left to the
// caller and the Context; the other keys are those of the one-line field.

#include <cstdint>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::text_area {

// The state-map sub-key of an area's rows and scroll position.
inline constexpr std::uint64_t kAreaKey = 0x7E47A4EA;

struct AreaRows {
  std::uint32_t min_rows = 3;
  std::uint32_t max_rows = 8;
};

// Width as the one-line field takes it: a size kind (welmo_layout::style::
// SizeKind) and its value. The result is the node's response, `activated`
// set when the text changed this frame.
[[nodiscard]] welmo_core::context::Response text_area(text_input_state::TextInputState& state,
                                                      welmo_core::context::Context& ctx,
                                                      const welmo_theme::tokens::ThemeTokens& theme,
                                                      std::string_view id, std::uint32_t width_mode,
                                                      float width_value, AreaRows rows,
                                                      welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::text_area
