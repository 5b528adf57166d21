#pragma once
// A text engine for frame benchmarks: measures with the layout's built-in
// estimate and emits one command per text run, standing in for the glyph
// commands of the text system.

#include <cstdint>
#include <string_view>
#include <vector>

#include "welmo-layout/types.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace vesk_bench {

class RunEngine final : public welmo_layout::text_sizer::TextEngine {
 public:
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font,
                                                float size, bool wrap, float max_width) override {
    return sizer_.measure(text, font, size, wrap, max_width);
  }
  void layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t,
                      std::vector<welmo_math::draw_cmd::DrawCmd>& out) override {
    welmo_math::draw_cmd::DrawCmd c{};
    c.bounds[0] = run.position[0];
    c.bounds[1] = run.position[1];
    c.bounds[2] = run.position[0] + run.size[0];
    c.bounds[3] = run.position[1] + run.size[1];
    c.colour = run.colour;
    c.value3 = static_cast<std::uint32_t>(text.size());
    c.flags = welmo_math::draw_cmd::GlyphKind::kCoverage;
    out.push_back(c);
  }

 private:
  welmo_layout::types::BuiltinTextSizer sizer_;
};

}  // namespace vesk_bench
