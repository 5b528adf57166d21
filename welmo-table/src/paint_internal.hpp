#pragma once
// The shapes and texts the table paints, appended to its own draw list.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/row_tints.hpp"

namespace welmo_table::table::detail {

// Kind words of the table's commands.
inline constexpr std::uint32_t kWordRect = 0;
inline constexpr std::uint32_t kWordLine = 7;
inline constexpr std::uint32_t kWordRimRect = 16;
inline constexpr std::uint32_t kWordBar = 193;
inline constexpr std::uint32_t kWordBand = 209;
inline constexpr std::uint32_t kWordRaisedBand = 1233;
inline constexpr std::uint32_t kWordGradient = 65;

// Text flags: the weight index in the low byte, one line with an ellipsis,
// tabular digits.
inline constexpr std::uint32_t kTextSingleLine = 0x10000;
inline constexpr std::uint32_t kTextMonospace = 0x1000000;

inline constexpr float kHalfPi = 1.57079632679489662f;

// x0, y0, x1, y1
using Clip = std::array<float, 4>;

inline constexpr std::uint8_t kIconCheck = 3;

// The light variants of the theme.
[[nodiscard]] inline bool light(const welmo_theme::tokens::ThemeTokens& t) noexcept {
  return (static_cast<std::uint8_t>(t.variant) & 1) != 0;
}
// A text size of n at the theme's text scale: rounded, at least 9.
[[nodiscard]] inline float nominal(float n, const welmo_theme::tokens::ThemeTokens& t) noexcept {
  return std::isfinite(t.text_scale) ? std::max(std::round(t.text_scale * n), 9.0f) : 9.0f;
}

// A colour with its alpha scaled by n / 256, rounded.
[[nodiscard]] constexpr std::uint32_t alpha_times(std::uint32_t c, std::uint32_t n) noexcept {
  const std::uint32_t a = ((c >> 24) * n + 128) / 256;
  return (c & 0x00FFFFFFu) | ((a < 255 ? a : 255u) << 24);
}
using welmo_widgets::basic::row_tints::with_alpha;

class Painter {
 public:
  Painter(std::vector<welmo_math::draw_cmd::DrawCmd>& list, welmo_layout::text_sizer::TextEngine& engine, float scale)
      : list_(&list), engine_(&engine), scale_(scale) {}

  [[nodiscard]] float scale() const noexcept { return scale_; }
  [[nodiscard]] std::vector<welmo_math::draw_cmd::DrawCmd>& list() noexcept { return *list_; }
  [[nodiscard]] welmo_layout::text_sizer::TextEngine& engine() noexcept { return *engine_; }

  // Filled rectangle (kind 0).
  void rect(float x, float y, float w, float h, float radius, std::uint32_t fill, const Clip& clip);
  // Rectangle with a rim (kind 16).
  void rim_rect(float x, float y, float w, float h, float radius, std::uint32_t fill, std::uint32_t rim,
                float rim_width, const Clip& clip);
  // Rounded band with a vertical gradient and a two-colour rim (209, 193, 1233).
  void band(std::uint32_t word, float x, float y, float w, float h, float radius, std::uint32_t top,
            std::uint32_t bottom, std::uint32_t rim_top, std::uint32_t rim_bottom, float rim_width, const Clip& clip);
  void line(float x0, float y0, float x1, float y1, float width, std::uint32_t colour, const Clip& clip);
  // A text run in the box; align 0 start, 1 centre, 2 end. Flags as above.
  void text(std::string_view text, float x, float y, float w, float h, const Clip& clip, std::uint32_t colour,
            float size, std::uint32_t flags, std::uint8_t align = 0, float letter_spacing = 0.0f);
  // The width of a text at the weight index and size (device px).
  [[nodiscard]] float measure(std::string_view text, std::uint16_t weight, float size);

 private:
  std::vector<welmo_math::draw_cmd::DrawCmd>* list_;
  welmo_layout::text_sizer::TextEngine* engine_;
  float scale_;
};

}  // namespace welmo_table::table::detail
