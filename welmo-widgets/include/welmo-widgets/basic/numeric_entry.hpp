#pragma once
// The inline editor a slider turns into when the user wants to type a
// number: a double click (or Ctrl-, Meta-click, or the second press of a
// quick double press) opens it on the slider's own node with the value
// selected; Enter or a press elsewhere evaluates the text as an expression
// and writes it clamped into the range, Escape leaves the value alone.

#include <cstdint>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic::numeric_entry {

// "INLINE01": apart from every other state a slider keeps under its id.
inline constexpr std::uint64_t kNumericEntryKey = 0x494E4C494E453031ull;

struct NumericEntryState {
  std::string text;  // only accepted (ASCII) characters get in
  std::uint64_t cursor = 0;
  bool active = false;
  bool just_opened = false;
  bool select_all = false;  // the next edit replaces the whole text
};

// Whether the editor takes this typed character.
[[nodiscard]] bool accepts(std::uint32_t ch) noexcept;

// Runs the editor for the slider whose response this frame is `slider`;
// true while it is open and drew itself (the slider then draws nothing).
// Closing clears the slider's pressed and clicked flags, and a commit that
// changed the value sets its activated flag. min <= max, neither NaN.
[[nodiscard]] bool numeric_entry(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                 welmo_core::context::Response& slider, float& value, float min, float max,
                                 std::string_view prefix, std::string_view suffix,
                                 welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace welmo_widgets::basic::numeric_entry
