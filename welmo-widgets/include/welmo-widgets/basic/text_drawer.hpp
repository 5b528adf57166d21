#pragma once
// The optional text drawer widgets take for their value texts (slider,
// progress bar): one operation, draw one line of text into a display list.
// This adapter forwards to the text measurer's aligned layout; a widget
// given none draws no text.

#include <string_view>
#include <vector>

#include "welmo-layout/text_sizer.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_widgets::basic {

using welmo_layout::text_sizer::TextRun;

class TextDrawer {
 public:
  explicit TextDrawer(welmo_layout::text_sizer::TextMeasurer& measurer, std::uint8_t align = 0) noexcept
      : measurer_(&measurer), align_(align) {}
  void draw(std::string_view text, const TextRun& run, std::vector<welmo_math::draw_cmd::DrawCmd>& out) const {
    if (!text.empty()) measurer_->layout_aligned(text, run, align_, out);
  }

 private:
  welmo_layout::text_sizer::TextMeasurer* measurer_;
  std::uint8_t align_;
};

}  // namespace welmo_widgets::basic
