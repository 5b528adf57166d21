#pragma once
// The one-operation interface through which everything that needs the size of
// a text asks for it. The text system implements it with real fonts; the
// layout's built-in column estimate (types.hpp) implements it without any, so
// the layout runs before font code exists.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_layout::text_sizer {

// 0 Regular, 1 Monospace, 2 Semibold, 3 Italic, 4 and above added fonts.
using FontId = std::uint16_t;

struct TextMetrics {
  float width = 0.0f;
  float height = 0.0f;
  float ascent = 0.0f;   // of the first line
  float descent = 0.0f;  // of the first line
  float cap_height = 0.0f;
  std::uint32_t line_count = 0;
  friend bool operator==(const TextMetrics&, const TextMetrics&) = default;
};

class TextSizer {
 public:
  // text is UTF-8; size in pixels; max_width applies only when wrap is set.
  virtual TextMetrics measure(std::string_view text, FontId font, float size, bool wrap,
                              float max_width) = 0;
  // True when measure's result depends on its arguments alone (no state, no
  // fonts loaded in between), so a caller may keep a result for the same
  // arguments instead of asking again. Sizers that count or change say no.
  [[nodiscard]] virtual bool pure_measures() const noexcept { return false; }

 protected:
  TextSizer() = default;
  TextSizer(const TextSizer&) = default;
  TextSizer& operator=(const TextSizer&) = default;
  ~TextSizer() = default;
};

// One text run of the paint pass: where and how a label is drawn.
struct TextRun {
  std::array<float, 2> position{};
  std::array<float, 2> size{};
  std::array<float, 4> clip{};  // x0, y0, x1, y1
  float font_size = 14.0f;
  float letter_spacing = 0.0f;
  std::uint32_t colour = 0xFFFFFFFFu;
  FontId font = 0;
  std::uint8_t single_line = 0;  // wrap mode 1: one line, cut with an ellipsis
  std::uint8_t monospace = 0;    // tabular digits
};

// What mirror_atlas copied: per plane whether it is there and its size.
struct AtlasSnapshot {
  std::uint32_t mask_present = 0;
  std::uint32_t mask_width = 0;
  std::uint32_t mask_height = 0;
  std::uint32_t colour_present = 0;
  std::uint32_t colour_width = 0;
  std::uint32_t colour_height = 0;
  friend bool operator==(const AtlasSnapshot&, const AtlasSnapshot&) = default;
};

// The drawing side of the text system: lays a run out in its box and appends
// the glyph commands to a display list.
class TextMeasurer {
 public:
  // align: 1 centre, 2 end, anything else start.
  virtual void layout_aligned(std::string_view text, const TextRun& run, std::uint8_t align,
                              std::vector<welmo_math::draw_cmd::DrawCmd>& out) = 0;
  void layout(std::string_view text, const TextRun& run, std::vector<welmo_math::draw_cmd::DrawCmd>& out) {
    layout_aligned(text, run, 0, out);
  }
  // Copies the atlas planes for a renderer that reads them elsewhere. The
  // text system itself holds no copy to give: no plane for both.
  virtual AtlasSnapshot mirror_atlas(std::vector<std::uint8_t>& mask, std::vector<std::uint8_t>& colour) {
    (void)mask;
    (void)colour;
    return {};
  }

 protected:
  TextMeasurer() = default;
  TextMeasurer(const TextMeasurer&) = default;
  TextMeasurer& operator=(const TextMeasurer&) = default;
  ~TextMeasurer() = default;
};

// Measuring and drawing together: what a frame's end is handed.
class TextEngine : public TextSizer, public TextMeasurer {
 protected:
  TextEngine() = default;
  TextEngine(const TextEngine&) = default;
  TextEngine& operator=(const TextEngine&) = default;
  ~TextEngine() = default;
};

}  // namespace welmo_layout::text_sizer
