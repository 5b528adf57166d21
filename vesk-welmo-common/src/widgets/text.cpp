/*
 * Supplies the text helpers the other widgets draw with: scaled sizes, font choice, a styled
 * label, and splitting long text into lines. Labels go through kit_label, which applies the
 * theme's text scale itself, so callers hand it nominal sizes. wide_card picks a width from the
 * viewport and passes it to wrapped_text, which turns it into a character limit and emits one
 * label per line. Lines are broken by an estimated character width, without measuring the text.
 */
#include "vesk-welmo-common/widgets/text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "widgets/kit_text.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo/formats.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_theme::tokens::ThemeTokens;

constexpr float kCaptionSize = 11.5f;
constexpr float kParagraphSize = 11.5f;

}  // namespace

float kit_text_size(const ThemeTokens& theme, float nominal) noexcept {
  return welmo_widgets::basic::font_size_from(nominal, theme.text_scale);
}

// The result selects a font, it is not a weight. A weight without its own case falls back to font
// 0.
std::uint16_t kit_font(std::uint16_t weight) noexcept {
  switch (weight) {
    case kKitMedium: return 1;
    case kKitBold: return 2;
    default: return 0;  // regular, light and the details' text
  }
}

Response kit_label(Context& ctx, const ThemeTokens& theme, std::string_view text, const KitLabel& look,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  // The Welmo styled label is exactly the kit's: automatic size, 2 px of
  // padding, no fill, border or corners, then the text style.
  const float size = kit_text_size(theme, look.size);
  const std::uint16_t font = kit_font(look.weight);
  const Response r = welmo_widgets::basic::label_styled(ctx, theme, text, font, size, look.letter_spacing,
                                                        look.colour, look.monospace, 0.0f, 0.0f, measurer);
  // The index is checked before the node's style is edited, so a response without a valid node
  // keeps the plain label.
  if (look.wrap && r.node < ctx.nodes.size()) {
    // It takes the room its row leaves and breaks into lines there.
    auto& style = ctx.layout.styles.edit(r.node);
    style.text_wrap = welmo_layout::style::TextWrap::Wrap;
    style.width = welmo_layout::style::SizeSpec::fill();
    style.min_width = 0;
    ctx.layout.mark_dirty(r.node);
    // Measured again, now as lines at the width available.
    ctx.set_node_text_style(r.node, font, size, look.letter_spacing, look.monospace ? 1 : 0, measurer);
  }
  return r;
}

Response caption_text(Context& ctx, const ThemeTokens& theme, std::string_view text,
                      welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  return kit_label(ctx, theme, text, {kCaptionSize, theme.ink_primary, kKitBold}, measurer);
}

// Estimates how many characters fit. With a font size of 11.5 a character counts as 0.59 * 11.5 =
// 6.785 px, so 600 px gives 88. At 180 px the 26 that fit are raised to 28. The upper limit of 180
// comes into play for small fonts: 1140 / 5.8 would be 196.
std::size_t wrapped_line_limit(const ThemeTokens& theme, float width) noexcept {
  const float e = kit_text_size(theme, kParagraphSize);
  // fmax and fmin take the number over a NaN: an unknown width counts as
  // the narrowest.
  const float span = std::fmin(std::fmax(width, 180.0f), 1140.0f);
  const float per_char = std::fmax(0.59f * e, 5.8f);
  const float fit = std::trunc(span / per_char);
  return static_cast<std::size_t>(std::clamp(fit, 28.0f, 180.0f));
}

// Fills lines greedily. Short text becomes one label exactly as given, and so does empty text;
// longer text is rebuilt from its words with single spaces between them.
void wrapped_text(Context& ctx, const ThemeTokens& theme, std::string_view text, float width,
                  welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  const KitLabel look{kParagraphSize, theme.ink_secondary, kKitRegular};
  const std::size_t limit = wrapped_line_limit(theme, width);
  if (kit_text::char_count(text) <= limit) {
    (void)kit_label(ctx, theme, text, look, measurer);
    return;
  }
  std::string line;
  std::size_t line_chars = 0;
  kit_text::for_each_word(text, [&](std::string_view word) {
    const std::size_t n = kit_text::char_count(word);
    // The 1 is the joining space. With a limit of 28, a line of 20 takes a word of 7 but not one
    // of 8. A word longer than the limit gets a line of its own, unbroken, because an empty line
    // accepts any word.
    if (line_chars > 0 && line_chars + 1 + n > limit) {
      (void)kit_label(ctx, theme, line, look, measurer);
      line.clear();
      line_chars = 0;
    }
    if (line_chars > 0) {
      line += ' ';
      ++line_chars;
    }
    line += word;
    line_chars += n;
  });
  // The last line has not been flushed by the loop. The test avoids an empty label when no words
  // were found.
  if (line_chars > 0) (void)kit_label(ctx, theme, line, look, measurer);
}

void wide_card(Context& ctx, const ThemeTokens& theme, std::string_view text,
               welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  // fmax comes first because it replaces a NaN with 260, which clamp alone would pass through. A
  // 1000 px viewport gives 840.
  const float width = std::clamp(std::fmax(ctx.viewport[0] - 160.0f, 260.0f), 260.0f, 1080.0f);
  wrapped_text(ctx, theme, text, width, measurer, loc);
}

// Keeps n characters and then adds the ellipsis, so a shortened result is n + 1 characters long:
// "abcdef" with 3 becomes "abc…". Text that already fits comes back unchanged.
std::string ellipsize(std::string_view text, std::size_t n) {
  const std::size_t cut = kit_text::byte_offset_of_char(text, n);
  if (cut >= text.size()) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string format_byte_size(std::uint64_t bytes) { return fmt::format("{}", welmo::formats::ByteSize{bytes}); }

}  // namespace vesk_welmo_common::widgets
