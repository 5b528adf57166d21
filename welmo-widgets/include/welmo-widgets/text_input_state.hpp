#pragma once
// The retained state of one text field: its GapBuffer plus the caches and
// flags the field keeps while it draws. Kept in the Context's state map by the
// widget that owns the field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-math/draw_cmd.hpp"
#include "welmo-widgets/gap_buffer.hpp"

namespace welmo_widgets::text_input_state {

// Theme icon id meaning "no icon".
inline constexpr std::uint8_t kNoIcon = 94;

struct TextInputState {
  gap_buffer::GapBuffer buffer;
  std::optional<std::uint64_t> max_chars;
  std::string placeholder;
  std::string mask_text;
  std::vector<welmo_math::draw_cmd::DrawCmd> draw_scratch;
  float press_point[2] = {0.0f, 0.0f};
  std::uint64_t last_id = 0;
  // The measurement-cache key starts all ones so the first draw never matches.
  std::uint64_t cached_revision = ~std::uint64_t{0};
  std::uint64_t first_visible_byte = 0;
  float scroll_x = 0.0f;
  std::uint32_t cached_scroll_bits = ~std::uint32_t{0};
  std::int32_t cached_font_size = -1;
  float hidden_prefix_width = 0.0f;
  float full_width = 0.0f;
  bool read_only = false;
  bool disabled = false;
  bool invalid = false;
  bool clearable = false;
  bool show_char_count = false;
  bool drag_selecting = false;
  bool menu_open = false;
  bool was_invalid = false;
  bool cached_masked = false;
  std::uint8_t leading_icon = kNoIcon;
  std::uint8_t trailing_icon = kNoIcon;

  [[nodiscard]] static TextInputState with_placeholder(std::string_view placeholder);
  [[nodiscard]] static TextInputState with_text(std::string_view text, std::string_view placeholder);

  // Replaces the text through the history (a Delete, then an Insert record);
  // equal text only drops the selection anchor.
  void set_text(std::string_view text);
};

}  // namespace welmo_widgets::text_input_state
