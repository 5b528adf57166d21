// Measuring a text and drawing it into a box.

#include "welmo-text/draw_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "oslayer/numeric.hpp"
#include "welmo-text/shaper.hpp"

namespace welmo_text::text_system {

namespace {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::GlyphKind;
using oslayer::numeric::round_away;

// Run extents kept before the map starts over.
constexpr std::size_t kMaxRunExtents = 16384;

[[nodiscard]] bool finite4(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Edges that merely touch do not count: a glyph at x 10 with width 5 misses a clip starting at 15,
// because 15 > 15 is false. A NaN or infinity in either rectangle, or an empty rectangle, also
// gives false.
[[nodiscard]] bool overlaps(float x, float y, float w, float h, const TextRect& clip) {
  if (!finite4(x, y, w, h) || !finite4(clip.x, clip.y, clip.width, clip.height)) return false;
  return x < clip.x + clip.width && x + w > clip.x && y < clip.y + clip.height && y + h > clip.y &&
         clip.width > 0 && clip.height > 0 && w > 0 && h > 0;
}

[[nodiscard]] bool ascii_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// Inlined into the per-glyph loop; push_glyph_command is its public form.
inline void append_glyph_command(float x, float y, float w, float h, const TextRect& clip, const GlyphEntry& glyph,
                                 std::uint32_t colour, std::vector<DrawCmd>& out) {
  DrawCmd cmd{};
  // Bounds and clip go into the command as left, top, right, bottom, while the arguments carry
  // sizes.
  cmd.bounds[0] = x;
  cmd.bounds[1] = y;
  cmd.bounds[2] = x + w;
  cmd.bounds[3] = y + h;
  cmd.clip[0] = clip.x;
  cmd.clip[1] = clip.y;
  cmd.clip[2] = clip.x + clip.width;
  cmd.clip[3] = clip.y + clip.height;
  // Tested before subpixel, so a glyph with both marks counts as coloured. Its RGB is set to white
  // and only the text's alpha is kept: 0x80102030 becomes 0x80FFFFFF.
  if (glyph.colour == 1) {
    cmd.colour = 0x00FFFFFFu | (colour & 0xFF000000u);
    cmd.flags = GlyphKind::kColour;
  } else if (glyph.subpixel == 1) {
    cmd.colour = colour;
    cmd.flags = GlyphKind::kSubpixelFlags;
  } else {
    cmd.colour = colour;
    cmd.flags = GlyphKind::kCoverage;
  }
  cmd.extra[0] = glyph.uv.u_min;
  cmd.extra[1] = glyph.uv.v_min;
  cmd.extra[2] = glyph.uv.u_max;
  cmd.extra[3] = glyph.uv.v_max;
  out.push_back(cmd);
}

}  // namespace

// Appends unconditionally. Empty glyphs and those outside the clip have to be rejected by the
// caller, as emit_glyph_run does.
void push_glyph_command(float x, float y, float w, float h, const TextRect& clip, const GlyphEntry& glyph,
                        std::uint32_t colour, std::vector<DrawCmd>& out) {
  append_glyph_command(x, y, w, h, clip, glyph, colour, out);
}

TextStyle style_from_run(const welmo_layout::text_sizer::TextRun& run) {
  TextStyle st;
  st.box = {run.position[0], run.position[1], run.size[0], run.size[1]};
  // The run's clip holds two corners, TextRect a corner and a size: {10, 20, 110, 70} becomes 100
  // by 50 at (10, 20).
  st.clip = {run.clip[0], run.clip[1], run.clip[2] - run.clip[0], run.clip[3] - run.clip[1]};
  // Unpacked from the lowest byte upwards: 0xFF102030 gives 0x30, 0x20, 0x10, 0xFF.
  st.colour = {static_cast<std::uint8_t>(run.colour), static_cast<std::uint8_t>(run.colour >> 8),
               static_cast<std::uint8_t>(run.colour >> 16), static_cast<std::uint8_t>(run.colour >> 24)};
  st.size = run.font_size;
  st.letter_spacing = std::isfinite(run.letter_spacing) ? run.letter_spacing : 0.0f;
  st.font = run.font;
  st.single_line = run.single_line != 0 ? kSingleLine : 0;
  st.tabular_digits = run.monospace != 0 ? 1 : 0;
  return st;
}

void TextSystem::layout_aligned(std::string_view text, const welmo_layout::text_sizer::TextRun& run, std::uint8_t align,
                                std::vector<DrawCmd>& out) {
  // The observer is optional and gets the run as it came in, before draw_text decides whether
  // anything is drawn.
  if (run_observer_ != nullptr) run_observer_(run_observer_data_, text, run);
  TextStyle st = style_from_run(run);
  draw_text(text, st, align, out);
}

welmo_layout::text_sizer::TextMetrics TextSystem::measure_text(std::string_view text, FontId font, float size, bool wrap,
                                                   float max_width) {
  // Sizes that are NaN, infinite or below 6 become 6 before the key is built, so they all share
  // one memo entry.
  const float s = std::isfinite(size) && size > 6 ? size : 6.0f;
  welmo_layout::text_sizer::TextMetrics m;
  // Without a usable width the key stores 0 for it, so calls that differ only in an ignored
  // max_width find the same entry.
  const bool limited = wrap && std::isfinite(max_width) && max_width > 0;
  const TextParams params{std::bit_cast<std::uint32_t>(s), limited ? std::bit_cast<std::uint32_t>(max_width) : 0u,
                          font, static_cast<std::uint8_t>(limited ? 1 : 0)};
  if (decltype(measure_memo_)::Found hit; measure_memo_.find(text, params, hit)) return hit.value;
  m = measure_uncached(text, font, s, wrap, max_width, limited);
  measure_memo_.insert(text, params, m, {});
  return m;
}

// Does the work behind measure_text's memo. The wrapping path leaves its result in lines_,
// replacing what an earlier call put there.
welmo_layout::text_sizer::TextMetrics TextSystem::measure_uncached(std::string_view text, FontId font, float s, bool wrap,
                                                       float max_width, bool limited) {
  welmo_layout::text_sizer::TextMetrics m;
  // With no width limit and no line break the text is a single line, so shaping it once gives
  // every metric and wrapping is skipped.
  if (!limited && text.find_first_of("\n\r") == std::string_view::npos) {
    const ShapedRun run = shape_run(text, font, s);
    m.width = run.width;
    m.height = run.line_height;
    m.ascent = run.ascent;
    m.descent = std::max(run.line_height - run.ascent, 0.0f);
    m.cap_height = 0.85f * run.ascent;
    m.line_count = 1;
    return m;
  }
  wrap_text(text, font, s, wrap, max_width);
  // The block is as wide as its widest line and as high as all lines together; ascent and descent
  // are taken from the first line alone.
  for (const WrappedLine& l : lines_) {
    m.width = std::max(m.width, l.width);
    m.height += l.line_height;
  }
  const WrappedLine& first = lines_.front();
  m.ascent = first.ascent;
  m.descent = std::max(first.line_height - first.ascent, 0.0f);
  m.cap_height = 0.85f * m.ascent;
  m.line_count = static_cast<std::uint32_t>(std::max<std::size_t>(lines_.size(), 1));
  return m;
}

// Keeps one entry, for the last font and size asked for. The returned reference points at that
// entry, so a later call with another font or size changes what it shows.
const TextSystem::StyleMetrics& TextSystem::style_metrics(FontId font, float s) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(s);
  if (style_metrics_.valid && style_metrics_.font == font && style_metrics_.size_bits == bits) return style_metrics_;
  StyleMetrics m;
  std::tie(m.digit_width, m.ellipsis) = digit_width_and_ellipsis(font, s);
  m.line = line_metrics(font, s);
  m.line_height = line_height(m.line, s);
  m.size_bits = bits;
  m.font = font;
  m.valid = true;
  style_metrics_ = m;
  return style_metrics_;
}

// Finds how far a run's glyphs reach above and below the baseline, with up as positive. A glyph
// with y_offset 0, top 10 and height 12 reaches from 10 down to -2.
TextSystem::RunExtent TextSystem::run_extent(std::size_t first, std::size_t count) {
  // The start index fills the high half and the count the low half: 2 and 5 give
  // 0x0000000200000005. The key names places in glyphs_, not the text, so an entry holds only
  // while those glyphs stay as they are.
  const std::uint64_t key = std::uint64_t{static_cast<std::uint32_t>(first)} << 32 | static_cast<std::uint32_t>(count);
  if (const RunExtent* hit = run_extents_.find(key)) return *hit;
  RunExtent e;
  // Starting from opposite infinities lets the first drawable glyph replace both limits.
  float up = -std::numeric_limits<float>::infinity();
  float down = std::numeric_limits<float>::infinity();
  float magnitude = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const PositionedGlyph& pg = glyphs_[first + i];
    const GlyphEntry& g = pg.glyph;
    if (!(g.width > 0 && g.height > 0)) continue;
    const float reach = pg.y_offset + g.top;
    up = std::max(up, reach);
    down = std::min(down, reach - g.height);
    // A sum of absolute values, which bounds the size of the terms in a glyph's row;
    // emit_glyph_run scales its rounding margin by it.
    magnitude = std::max(magnitude, std::fabs(pg.y_offset) + std::fabs(g.top) + g.height);
    e.drawable = true;
  }
  e.reach_up = up;
  e.reach_down = down;
  e.magnitude = magnitude;
  // A run with nothing to draw is usable although its reaches are still infinite, since the caller
  // then looks at drawable alone. Otherwise an infinite reach turns the shortcut off.
  e.usable = !e.drawable || (std::isfinite(up) && std::isfinite(down) && std::isfinite(magnitude));
  // Bounded: a screen holds far fewer lines; a full map starts over.
  if (run_extents_.size() >= kMaxRunExtents) run_extents_.clear();
  run_extents_.insert_or_assign(key, e);
  return e;
}

// Appends the text's commands to out, or nothing when the text is empty or the box or size is
// unusable. A letter spacing that is not finite is zeroed in the caller's style too.
void TextSystem::draw_text(std::string_view text, TextStyle& style, std::uint8_t alignment, std::vector<DrawCmd>& out) {
  if (!std::isfinite(style.letter_spacing)) style.letter_spacing = 0;
  const TextRect& box = style.box;
  if (text.empty() || !finite4(box.x, box.y, box.width, box.height) || box.width <= 0 || box.height <= 0) return;
  if (!std::isfinite(style.size) || style.size <= 0) return;
  const float s = std::max(style.size, 6.0f);
  const bool has_line_feed = text.find('\n') != std::string_view::npos;
  // The vector may already hold commands of other texts; a restart cuts it back to here and so
  // drops only this text's.
  const std::size_t entry_length = out.size();

  // An atlas reset while laying out invalidates the positions already taken:
  // start over with fresh caches, twice at most, then draw with what the
  // caches hold. Any reset leaves other texts of the frame with stale
  // positions, so the runner is asked for one more full frame.
  for (int pass = 0;; ++pass) {
    const bool last_pass = pass >= kMaxLayoutRestarts;
    // Read before the metrics are fetched, so that a reset during that step is noticed as well.
    const std::uint32_t epoch = atlas_.glyph_epoch();
    // True means the caller must begin another pass. On the last pass it still asks for a full
    // frame but returns false, so that the text gets drawn and the loop ends.
    const auto reset = [&] {
      if (atlas_.glyph_epoch() == epoch) return false;
      full_frame_request_ = true;
      if (last_pass) return false;
      out.resize(entry_length);
      clear_caches();
      return true;
    };
    const StyleMetrics& sm = style_metrics(style.font, s);
    // Values are copied out of the cached entry here, so the rest of the pass does not depend on
    // it staying unchanged.
    const float digit_width = sm.digit_width;
    const GlyphEntry ellipsis = sm.ellipsis;
    const float H = sm.line_height;

    // A box too low for wrapping is treated as one line unless the text has a line feed. Only the
    // style's flag, not this height test, allows an ellipsis later.
    if ((style.single_line & kSingleLine) != 0 || (box.height < kWrapThreshold * H && !has_line_feed)) {
      const ShapedRun run = shape_run(text, style.font, s);
      if (reset()) continue;
      emit_glyph_run(run, style, alignment, false, digit_width, ellipsis, false, 0, out);
      return;
    }
    wrap_text(text, style.font, s, true, std::max(box.width, 1.0f));
    if (lines_.size() < 2) {
      const bool hyphen = lines_.size() == 1 && lines_[0].hyphenated != 0;
      const ShapedRun run = shape_run(text, style.font, s);
      if (reset()) continue;
      emit_glyph_run(run, style, alignment, hyphen, digit_width, ellipsis, false, 0, out);
      return;
    }
    const auto count = static_cast<float>(lines_.size());
    // The block is centred if it fits with more than a pixel to spare, else it starts at the box's
    // top. With y 10, H 20 and three lines, a height of 100 gives 30, while a height of 60 gives
    // 10.
    float top = H * count + 1 < box.height ? round_away(box.y + (box.height - H * count) / 2) : round_away(box.y);
    bool restart = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const WrappedLine line = lines_[i];
      if (top > box.y + box.height) break;
      // An empty line draws nothing but still moves top down by its height.
      if (line.end > line.start) {
        const ShapedRun run = shape_line(text, line, style.font, s);
        if (reset()) {
          // A continue here would only advance the line loop; the flag carries the restart out to
          // the pass loop.
          restart = true;
          break;
        }
        const float baseline = round_away(top + run.ascent);
        emit_glyph_run(run, style, alignment, line.hyphenated != 0, digit_width, ellipsis, true, baseline, out);
      }
      top += line.line_height;
    }
    if (!restart) return;
  }
}

// Places one shaped line and appends its visible glyphs. Plain runs use the shaped positions;
// tabular digits, letter spacing or an ellipsis need the slower loop with a running pen.
void TextSystem::emit_glyph_run(const ShapedRun& run, const TextStyle& style, std::uint8_t alignment, bool hyphen,
                                float digit_width, const GlyphEntry& ellipsis, bool baseline_given, float baseline,
                                std::vector<DrawCmd>& out) {
  const TextRect& box = style.box;
  const float s = std::max(std::isfinite(style.size) ? style.size : 6.0f, 6.0f);
  const std::uint32_t sk = hyphen || style.tabular_digits != 0 || style.letter_spacing != 0 ? size_key(s) : 0;
  // Centres the line in the box: y 10, height 40, line height 20 and ascent 15 give 10 + 10 + 15 =
  // 35.
  if (!baseline_given) baseline = round_away((box.height - run.line_height) / 2 + box.y + run.ascent);
  // Letter spacing is a fraction of the font size: 0.05 at size 20 adds 1 pixel.
  const float spacing = (std::isfinite(style.letter_spacing) ? style.letter_spacing : 0.0f) * style.size;
  const GlyphEntry hyphen_glyph = hyphen ? cached_glyph(style.font, '-', s, sk, 0) : GlyphEntry{};
  const bool tabular = style.tabular_digits != 0;
  const bool free_form = tabular || spacing != 0;
  const std::size_t first = run.first_glyph;
  // Limits the run to the glyphs present. The comparison comes first because the unsigned
  // subtraction would wrap if first lay past the end.
  const std::size_t count = std::min<std::size_t>(run.glyph_count, glyphs_.size() > first ? glyphs_.size() - first : 0);

  float line_width = run.width;
  // Fixed digit cells and spacing make the shaped width wrong, so it is summed again. Spacing goes
  // between glyphs only: three digits of width 8 with spacing 1 take 26.
  if (free_form) {
    line_width = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const PositionedGlyph& g = glyphs_[first + i];
      line_width += tabular && ascii_digit(g.code_point) ? digit_width : g.glyph.advance;
      if (i + 1 < count) line_width += spacing;
    }
  }
  if (hyphen) line_width += hyphen_glyph.advance;

  float offset = 0;
  // Clamped at zero so that a line wider than its box starts at the left edge. A 60 wide line in a
  // 100 wide box moves by 20 when centred, by 40 when right aligned.
  if (alignment == 1) offset = std::max((box.width - line_width) / 2, 0.0f);
  if (alignment == 2) offset = std::max(box.width - line_width, 0.0f);
  const float start_x = round_away(box.x + offset);
  const bool cut = (style.single_line & kSingleLine) != 0 && line_width > box.width + kEllipsisSlack &&
                   box.width > ellipsis.advance;
  // The limit leaves room for the ellipsis, plus a little tolerance for rounding. With start_x 10,
  // a box of 100 and an ellipsis of 12 it is 98.01.
  const float cut_off = cut ? start_x + std::max(box.width - ellipsis.advance, 0.0f) + 0.01f : 0.0f;
  const std::uint32_t colour = pack_colour(style.colour);

  const auto draw = [&](float x, float y, const GlyphEntry& g) {
    if (g.width > 0 && g.height > 0 && overlaps(x, y, g.width, g.height, style.clip)) {
      push_glyph_command(x, y, g.width, g.height, style.clip, g, colour, out);
    }
  };

  if (!free_form && !cut) {
    // Every glyph at its shaped position: no lookups, and the clip's
    // finiteness tested once. With a finite clip, comparisons against it
    // reject a position that is not finite just as the full test does.
    const TextRect& clip = style.clip;
    if (!finite4(clip.x, clip.y, clip.width, clip.height) || !(clip.width > 0) || !(clip.height > 0)) return;
    const float clip_right = clip.x + clip.width;
    const float clip_bottom = clip.y + clip.height;
    bool outside = count == 0;
    if (!outside) {
      const RunExtent e = run_extent(first, count);
      // A pixel and a part in 2^18 of the magnitudes more than the rounding
      // of a glyph's row can move it, so that no glyph inside is passed over.
      const float margin = 1 + (std::fabs(baseline) + e.magnitude) * 0x1p-18f;
      // Rows grow downwards, so reaches are subtracted: baseline 100 with reaches 10 and -2 covers
      // rows 90 to 102. The run is skipped only if that span clears the clip by the margin.
      outside = e.usable && (!e.drawable || baseline - e.reach_up - margin >= clip_bottom ||
                             baseline - e.reach_down + margin <= clip.y);
    }
    float pen = 0;
    // The shaped positions serve the glyphs themselves; the summed advances are needed only to
    // find where the hyphen goes.
    if (hyphen) {
      for (std::size_t i = 0; i < count; ++i) pen += glyphs_[first + i].glyph.advance;
    }
    for (std::size_t i = 0; i < (outside ? 0 : count); ++i) {
      const PositionedGlyph& pg = glyphs_[first + i];
      const GlyphEntry& g = pg.glyph;
      if (!(g.width > 0 && g.height > 0)) continue;
      const float y = round_away(baseline - pg.y_offset - g.top);
      if (!(y < clip_bottom && y + g.height > clip.y)) continue;
      const float x = std::floor(start_x + pg.x) + g.left;
      if (!(x < clip_right && x + g.width > clip.x)) continue;
      append_glyph_command(x, y, g.width, g.height, clip, g, colour, out);
    }
    // The hyphen is not part of the run's extent, so it gets its own clip test even when the run
    // was skipped.
    if (hyphen) {
      draw(std::floor(start_x + pen) + hyphen_glyph.left, round_away(baseline - hyphen_glyph.top), hyphen_glyph);
    }
    return;
  }

  float pen = 0;
  bool stopped = false;
  for (std::size_t i = 0; i < count; ++i) {
    const PositionedGlyph pg = glyphs_[first + i];
    float x = pg.x;
    float advance = pg.glyph.advance;
    if (tabular && ascii_digit(pg.code_point)) {
      // Centres the digit in its cell: a cell of 10 and an advance of 6 shift it by 2.
      x = pen + (digit_width - pg.glyph.advance) / 2;
      advance = digit_width;
    } else if (free_form) {
      x = pen;
    }
    float abs_x = start_x + x;
    // The larger of advance and width is tested, because a glyph's image can extend beyond its
    // advance. Stopping before pen moves leaves it where the dropped glyph would have begun, and
    // the ellipsis goes there.
    if (cut && abs_x + std::max(advance, pg.glyph.width) > cut_off) {
      stopped = true;
      break;
    }
    GlyphEntry g = pg.glyph;
    // Tabs and invisible characters are laid out but never drawn.
    if (free_form && pg.code_point != '\t' && !shaper::is_invisible(pg.code_point)) {
      // The glyph has moved from its shaped position, so its image is looked up again for the new
      // fraction of a pixel. The advance stays that of the shaped glyph or digit cell.
      const SubpixelSnap snap = snap_subpixel(abs_x);
      abs_x = snap.x;
      g = cached_glyph(style.font, pg.code_point, s, sk, snap.bucket);
    }
    draw(std::floor(abs_x) + g.left, round_away(baseline - pg.y_offset - g.top), g);
    // No spacing follows the last glyph, which matches the width sum above and keeps the hyphen
    // close to the text.
    pen += advance + (i + 1 < count ? spacing : 0.0f);
  }
  if (stopped) draw(round_away(start_x + pen + ellipsis.left), round_away(baseline - ellipsis.top), ellipsis);
  if (hyphen) draw(std::floor(start_x + pen) + hyphen_glyph.left, round_away(baseline - hyphen_glyph.top), hyphen_glyph);
}

}  // namespace welmo_text::text_system
