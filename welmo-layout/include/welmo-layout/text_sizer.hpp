#pragma once
// The one-operation interface through which everything that needs the size of
// a text asks for it. The text system implements it with real fonts; the
// layout's built-in column estimate (types.hpp) implements it without any, so
// the layout runs before font code exists.

#include <cstdint>
#include <string_view>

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

 protected:
  TextSizer() = default;
  TextSizer(const TextSizer&) = default;
  TextSizer& operator=(const TextSizer&) = default;
  ~TextSizer() = default;
};

}  // namespace welmo_layout::text_sizer

namespace welmo_layout {
using text_sizer::FontId;
using text_sizer::TextMetrics;
using text_sizer::TextSizer;
}  // namespace welmo_layout
