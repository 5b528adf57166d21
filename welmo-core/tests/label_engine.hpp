#pragma once
// A text engine for frame tests: measures with the built-in estimate, draws
// each label as one command (bounds and clip of the run, its colour, the
// text's length and the alignment in value3) and remembers which texts it was
// asked to draw.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-layout/types.hpp"

namespace welmo_core::testing {

class LabelEngine final : public welmo_layout::text_sizer::TextEngine {
 public:
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size, bool wrap,
                                    float max_width) override {
    return builtin.measure(text, font, size, wrap, max_width);
  }
  void layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t align,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out) override {
    drawn.emplace_back(text);
    welmo_math::draw_cmd::DrawCmd c{};
    c.bounds[0] = run.position[0];
    c.bounds[1] = run.position[1];
    c.bounds[2] = run.position[0] + run.size[0];
    c.bounds[3] = run.position[1] + run.size[1];
    for (int k = 0; k < 4; ++k) c.clip[k] = run.clip[k];
    c.colour = run.colour;
    c.value3 = static_cast<std::uint32_t>(text.size()) | (std::uint32_t{align} << 16);
    c.shape[0] = run.font_size;
    c.flags = 4;
    out.push_back(c);
  }
  welmo_layout::types::BuiltinTextSizer builtin;
  std::vector<std::string> drawn;
};

}  // namespace welmo_core::testing
