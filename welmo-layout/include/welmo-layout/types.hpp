#pragma once
// The built-in text estimate: a text as a grid of fixed-width columns (0.56 of
// the font size each, lines ceil(1.35 x size) high), with word wrapping. Used
// by the solve when no text sizer is given and by code that needs a cheap,
// font-free measure.

#include <string_view>

#include "welmo-layout/text_sizer.hpp"

namespace welmo_layout::types {

// Wraps when wrap_width is 0 (either sign) or a positive finite number; a
// negative, infinite or NaN wrap width means no wrapping. A size that is not
// positive and finite measures as 14.
text_sizer::TextMetrics estimate_text_metrics(std::string_view text, float size, float wrap_width);

// The same estimate as a TextSizer; the font id is ignored and the sizer keeps
// no state.
class BuiltinTextSizer final : public text_sizer::TextSizer {
 public:
  text_sizer::TextMetrics measure(std::string_view text, text_sizer::FontId font, float size, bool wrap,
                      float max_width) override;
  [[nodiscard]] bool pure_measures() const noexcept override { return true; }
};

}  // namespace welmo_layout::types
