/*
 * Turns one table cell's value into draw commands appended to a list the caller owns. The cell
 * painter picks a branch by the cell's kind, works out positions at the given scale and hands
 * shapes and text to the Painter, which fills in the commands or passes the text to the layout
 * engine. Boxes travel as x, y, width, height, while clips travel as two corners, so the two must
 * not be swapped. Backgrounds are appended before the marks and text that sit on them, and that
 * order has to be kept. Nothing is remembered between calls, so a cell looks the same for the same
 * inputs.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "paint_internal.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_table::table {

namespace detail {

namespace {

// Turns a box of origin and size into the two corners a command stores. The command starts zeroed,
// so a caller sets just the slots its kind uses; opacity is preset here because zero would not
// mean opaque.
welmo_math::draw_cmd::DrawCmd base_cmd(float x, float y, float w, float h, const Clip& clip, std::uint32_t word) {
  welmo_math::draw_cmd::DrawCmd c{};
  c.bounds[0] = x;
  c.bounds[1] = y;
  c.bounds[2] = x + w;
  c.bounds[3] = y + h;
  for (int i = 0; i < 4; ++i) c.clip[i] = clip[static_cast<std::size_t>(i)];
  c.flags = word;
  c.extra[3] = 1.0f;  // opacity
  return c;
}

}  // namespace

// Both colour slots get the same value, which keeps the fill flat; a caller makes a disc by
// passing half the side as radius.
void Painter::rect(float x, float y, float w, float h, float radius, std::uint32_t fill, const Clip& clip) {
  welmo_math::draw_cmd::DrawCmd c = base_cmd(x, y, w, h, clip, kWordRect);
  for (float& r : c.shape) r = radius;
  c.colour = fill;
  c.colour2 = fill;
  list_->push_back(c);
}

// The rim travels in value3 and its width in extra[0]. A fill of 0 has no alpha, so it leaves just
// the rim, as the unchecked check box does.
void Painter::rim_rect(float x, float y, float w, float h, float radius, std::uint32_t fill, std::uint32_t rim,
                       float rim_width, const Clip& clip) {
  welmo_math::draw_cmd::DrawCmd c = base_cmd(x, y, w, h, clip, kWordRimRect);
  for (float& r : c.shape) r = radius;
  c.colour = fill;
  c.colour2 = fill;
  c.value3 = rim;
  c.extra[0] = rim_width;
  list_->push_back(c);
}

// The lower rim colour has no integer slot left, so its bits are carried unchanged inside the
// float extra[2]. It must be read back as bits, never converted as a number.
void Painter::band(std::uint32_t word, float x, float y, float w, float h, float radius, std::uint32_t top,
                   std::uint32_t bottom, std::uint32_t rim_top, std::uint32_t rim_bottom, float rim_width,
                   const Clip& clip) {
  welmo_math::draw_cmd::DrawCmd c = base_cmd(x, y, w, h, clip, word);
  for (float& r : c.shape) r = radius;
  c.colour = top;
  c.colour2 = bottom;
  c.value3 = rim_top;
  c.extra[0] = rim_width;
  c.extra[1] = kHalfPi;
  c.extra[2] = std::bit_cast<float>(rim_bottom);
  list_->push_back(c);
}

// The bounds are the box around both end points, so a horizontal line has a height of zero there.
// The end points themselves fill all four extra slots, which means extra[3] holds y1 here and not
// the opacity set by base_cmd.
void Painter::line(float x0, float y0, float x1, float y1, float width, std::uint32_t colour, const Clip& clip) {
  welmo_math::draw_cmd::DrawCmd c = base_cmd(std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0), clip,
                                   kWordLine);
  c.shape[0] = width;
  c.shape[1] = 1.0f;
  c.colour = colour;
  c.colour2 = colour;
  c.extra[0] = x0;
  c.extra[1] = y0;
  c.extra[2] = x1;
  c.extra[3] = y1;
  list_->push_back(c);
}

// Appends nothing for an empty text, and clamps a negative box size to zero so callers may pass
// the plain remainder of a cell. The size must already include the display scale. The low byte of
// flags picks the font and the higher bits switch the layout modes.
void Painter::text(std::string_view text, float x, float y, float w, float h, const Clip& clip, std::uint32_t colour,
                   float size, std::uint32_t flags, std::uint8_t align, float letter_spacing) {
  if (text.empty()) return;
  welmo_layout::text_sizer::TextRun run;
  run.position = {x, y};
  run.size = {std::max(0.0f, w), std::max(0.0f, h)};
  run.clip = clip;
  run.font_size = size;
  run.colour = colour;
  run.letter_spacing = letter_spacing;
  // The weight index is the font id, unchanged.
  run.font = static_cast<welmo_layout::text_sizer::FontId>(flags & 0xFFu);
  run.single_line = (flags & kTextSingleLine) != 0 ? 1 : 0;
  run.monospace = (flags & kTextMonospace) != 0 ? 1 : 0;
  engine_->layout_aligned(text, run, align, *list_);
}

// Gives the width in the same unit as the size passed in, so callers that place text by it must
// measure at the size they later draw with.
float Painter::measure(std::string_view text, std::uint16_t weight, float size) {
  if (text.empty()) return 0.0f;
  return engine_->measure(text, weight, size, false, 0.0f).width;
}

}  // namespace detail

namespace {

using detail::alpha_times;
using detail::Clip;
using detail::Painter;
using detail::kIconCheck;
using detail::light;
using detail::with_alpha;
using welmo_theme::tokens::StatusTone;
using welmo_theme::tokens::ThemeTokens;

// Used as n / 256 by alpha_times: an opaque alpha of 255 becomes (255 x 159 + 128) / 256 = 158.
constexpr std::uint32_t kDim = 159;

// A size of the kind table: max(round(size x text_scale), 9) x s.
float sized(float logical, const ThemeTokens& t, float s) noexcept {
  // Rounding and the floor of 9 come before the display scale, so they act on logical sizes: 11.5
  // at text scale 1 rounds to 12 and gives 24 at s = 2. A text scale that is not finite is
  // ignored, and the size then stays unrounded.
  const float scaled = std::isfinite(t.text_scale) ? std::round(logical * t.text_scale) : logical;
  return std::max(scaled, 9.0f) * s;
}

// The pointer refers into the theme passed in and must not outlive it. Null stands for the neutral
// tone, which covers 0 and every value above 4; both callers supply their own neutral colours for
// it.
const StatusTone* tone_group(const ThemeTokens& t, std::uint8_t tone) noexcept {
  switch (tone) {
    case 1:
      return &t.emerald;
    case 2:
      return &t.amber;
    case 3:
      return &t.crimson;
    case 4:
      return &t.glacial_info;
    default:
      return nullptr;
  }
}

std::uint32_t tone_dot(const ThemeTokens& t, std::uint8_t tone) noexcept {
  const StatusTone* g = tone_group(t, tone);
  return g != nullptr ? g->dot : t.ink_muted;
}

// The colours of a pill-shaped mark: its body, outline, label and leading dot.
struct ToneLook {
  std::uint32_t fill;
  std::uint32_t rim;
  std::uint32_t text;
  std::uint32_t dot;
};

ToneLook tone_look(const ThemeTokens& t, std::uint8_t tone) noexcept {
  if (const StatusTone* g = tone_group(t, tone)) return {g->glass_tint, g->rim_tint, g->text, g->dot};
  // Neutral tints keep a low alpha in the top byte so the row shows through: a dark colour on
  // light themes, white on the others.
  if (light(t)) return {0x0C2A170Fu, 0x1A2A170Fu, t.ink_secondary, t.ink_muted};
  return {0x10FFFFFFu, 0x24FFFFFFu, t.ink_secondary, t.ink_muted};
}

// The icon call wants its clip as origin and size, so the corners are converted: {10, 20, 110, 60}
// becomes {10, 20, 100, 40}.
void icon(Painter& p, std::uint8_t id, float x, float y, float size, const Clip& clip, std::uint32_t colour) {
  welmo_theme::icons::push_icon(static_cast<welmo_theme::icons::IconId>(id), {x, y, size, size},
                                {clip[0], clip[1], clip[2] - clip[0], clip[3] - clip[1]}, colour, p.scale(),
                                p.list());
}

constexpr std::uint8_t kIconStar = 32;
constexpr std::uint8_t kIconImage = 47;

}  // namespace

// Draws two lines that meet at a tip. Points are given as a distance ahead of the centre and
// across it, then rotated by the angle in radians: 0 points right, and a quarter turn points down
// because y grows downwards.
void draw_chevron(float cx, float cy, float size, float angle, const std::array<float, 4>& clip, std::uint32_t colour,
                  float width, std::vector<welmo_math::draw_cmd::DrawCmd>& list) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  auto at = [&](float ahead, float across) {
    return std::array<float, 2>{cx + ahead * c - across * s, cy + ahead * s + across * c};
  };
  // At size 10 and angle 0 the tip lies 5.4 right of the centre and the arms start 4.2 left of it,
  // 8.2 above and below.
  const auto tip = at(0.54f * size, 0.0f);
  const auto a = at(-0.42f * size, -0.82f * size);
  const auto b = at(-0.42f * size, 0.82f * size);
  const float w = std::max(width, 0.5f);
  // Both arms end at the same tip, so the stroke has no gap there. The bounds need min and max
  // because rotation can put either point first.
  for (const auto& end : {a, b}) {
    welmo_math::draw_cmd::DrawCmd cmd{};
    cmd.bounds[0] = std::min(end[0], tip[0]);
    cmd.bounds[1] = std::min(end[1], tip[1]);
    cmd.bounds[2] = std::max(end[0], tip[0]);
    cmd.bounds[3] = std::max(end[1], tip[1]);
    for (int i = 0; i < 4; ++i) cmd.clip[i] = clip[static_cast<std::size_t>(i)];
    cmd.shape[0] = w;
    cmd.shape[1] = 1.0f;
    cmd.colour = colour;
    cmd.colour2 = colour;
    cmd.flags = detail::kWordLine;
    cmd.extra[0] = end[0];
    cmd.extra[1] = end[1];
    cmd.extra[2] = tip[0];
    cmd.extra[3] = tip[1];
    list.push_back(cmd);
  }
}

// Breaks text at blanks into lines that fit the box and stops once the next line would start at or
// below its bottom. The size is logical and is multiplied by the scale here, so callers must not
// scale it first.
void draw_wrapped_text(std::string_view text, const std::array<float, 4>& box, const std::array<float, 4>& clip,
                       std::uint32_t colour, float size, float scale, welmo_layout::text_sizer::TextEngine& engine,
                       std::vector<welmo_math::draw_cmd::DrawCmd>& list) {
  Painter p(list, engine, scale);
  // The line height has a logical floor of 14 and is rounded after scaling: size 12 at scale 1.5
  // gives 15.84 x 1.5 = 23.76, so 24.
  const float line_h = std::round(std::max(1.32f * size, 14.0f) * scale);
  // Words are measured at the logical size, so the box width is brought back to logical units. The
  // lower limits prevent a division by zero and a uselessly narrow line.
  const float usable = std::max(8.0f, box[2] / std::max(scale, 0.5f));
  const float bottom = box[1] + box[3];
  float y = box[1] + 3.0f * scale;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  auto draw = [&](std::string_view line) {
    p.text(line, box[0], y, box[2], line_h, clip, colour, size * scale, 0);
    y += line_h;
  };
  std::size_t para_start = 0;
  // The test is <= so that a text ending in a newline still gets its last, empty paragraph.
  while (para_start <= text.size()) {
    // Only the start of a line is tested; a line that begins inside the box may reach below it and
    // is then left to the clip.
    if (y >= bottom) return;
    const std::size_t nl = text.find('\n', para_start);
    const std::string_view para = text.substr(para_start, nl == std::string_view::npos ? text.npos : nl - para_start);
    // Greedy: the line grows word by word while it fits.
    std::size_t i = 0;
    std::size_t line_start = std::string_view::npos;
    std::size_t line_end = 0;
    bool any = false;
    while (i < para.size()) {
      while (i < para.size() && blank(para[i])) ++i;
      if (i >= para.size()) break;
      std::size_t j = i;
      while (j < para.size() && !blank(para[j])) ++j;
      // The first word of a line is taken without measuring. A word wider than the box therefore
      // gets a line of its own instead of being split or looping forever.
      if (line_start == std::string_view::npos) {
        line_start = i;
        line_end = j;
      } else {
        // The candidate is cut from the paragraph itself, so repeated blanks between words count
        // towards the width and are drawn, while blanks at a break are dropped.
        const std::string_view candidate = para.substr(line_start, j - line_start);
        if (engine.measure(candidate, 0, size, false, 0.0f).width <= usable) {
          line_end = j;
        } else {
          // The line is drawn without the word that overflowed, and that word opens the next line.
          draw(para.substr(line_start, line_end - line_start));
          any = true;
          if (y >= bottom) return;
          line_start = i;
          line_end = j;
        }
      }
      i = j;
    }
    // The loop draws a line only when the next word overflows, so the last one is still pending
    // here.
    if (line_start != std::string_view::npos) {
      draw(para.substr(line_start, line_end - line_start));
    } else if (!any) {
      y += line_h;  // an empty paragraph still takes its line
    }
    if (nl == std::string_view::npos) return;
    para_start = nl + 1;
  }
}

// Paints a single cell. The content box places marks such as dots, bars and chips, and the text
// box places most labels. Dimming is applied to text inks, the icon of IconText and the link
// underline; bars, dots and chip bodies keep their full colour.
void paint_cell_value(const CellValue& value, const CellPaintInput& in, const ThemeTokens& theme,
                      welmo_layout::text_sizer::TextEngine& engine, std::vector<welmo_math::draw_cmd::DrawCmd>& list) {
  Painter p(list, engine, in.scale);
  const CellExtras& more = value.extras();
  const float s = in.scale;
  const auto [x, y, w, h] = in.content;
  const auto [bx, by, bw, bh] = in.text_box;
  const Clip& clip = in.clip;
  const float cy = y + h * 0.5f;
  auto dim = [&](std::uint32_t c) { return in.dimmed ? alpha_times(c, kDim) : c; };
  const std::string_view label = value.label.view();
  // A kind beyond the last known one is treated as kind 0, so the switch never sees an
  // out-of-range value.
  const std::uint8_t kind = value.kind <= kLastCellKind ? value.kind : 0;
  const float row_size = in.text_size * s;
  const bool light_theme = light(theme);

  // The wrapped path gets the logical text size because it scales by itself; the single-line path
  // gets the size already scaled.
  auto plain = [&](std::uint32_t colour) {
    if (in.wrap >= 1.0f) {
      draw_wrapped_text(label, in.text_box, clip, colour, in.text_size, s, engine, list);
    } else {
      p.text(label, bx, by, bw, bh, clip, colour, row_size, detail::kTextSingleLine);
    }
  };

  switch (static_cast<CellKind>(kind)) {
    case CellKind::Number: {
      const float size = sized(12.0f, theme, s);
      const float tw = p.measure(label, 1, size);
      // The number is pushed to the right edge by its measured width. With bx 100 and bw 80, a
      // width of 30 starts at 150; a width of 100 is held at 100, so its leading digits stay in
      // the box.
      const float tx = std::max(bx, bx + bw - tw);
      p.text(label, tx, by, std::max(0.0f, bx + bw - tx), bh, clip, dim(theme.ink_primary), size,
             1 | detail::kTextMonospace);
      break;
    }
    case CellKind::Status: {
      const std::uint32_t dot = tone_dot(theme, value.param0);
      const float dx = x + 14.0f * s;
      // The halo is 16 units wide and the dot 10, both around the same centre. The label starts at
      // 24, two units past the halo's right edge.
      p.rect(dx - 8.0f * s, cy - 8.0f * s, 16.0f * s, 16.0f * s, 8.0f * s, with_alpha(dot, 0x34), clip);
      p.rect(dx - 5.0f * s, cy - 5.0f * s, 10.0f * s, 10.0f * s, 5.0f * s, dot, clip);
      p.text(label, x + 24.0f * s, by, std::max(0.0f, x + w - (x + 24.0f * s)), bh, clip, dim(theme.ink_secondary),
             sized(12.0f, theme, s), detail::kTextSingleLine);
      break;
    }
    case CellKind::Badge: {
      const ToneLook look = tone_look(theme, value.param0);
      const float size = sized(11.0f, theme, s);
      const float ph = std::round(18.0f * s);
      // The 24 units around the text are 15 in front, for the dot, and 9 behind. At s = 1 and w =
      // 100, a text of 50 gives a pill of 74, while a text of 90 is capped at 84.
      const float pw = std::min(24.0f * s + p.measure(label, 2, size), std::max(20.0f, w - 16.0f * s));
      const float py = std::round(cy - ph * 0.5f);
      p.rim_rect(bx, py, pw, ph, ph * 0.5f, look.fill, look.rim, s, clip);
      // Rounding the diameter and then halving keeps the dot a whole number of pixels wide: at s =
      // 1.5, 7.5 rounds to 8 and r is 4.
      const float r = std::round(5.0f * s) * 0.5f;
      p.rect(bx + 7.0f * s - r, cy - r, 2.0f * r, 2.0f * r, r, look.dot, clip);
      p.text(label, bx + 15.0f * s, py, std::max(0.0f, pw - 15.0f * s), ph, clip, dim(look.text), size, 2);
      break;
    }
    case CellKind::Progress: {
      const float th = std::round(10.0f * s);
      const float tw = std::max(0.44f * w, 28.0f * s);
      // The finite test has to come first, because clamp would let a NaN through to the bar width.
      const float f = std::isfinite(more.fractions[0]) ? std::clamp(more.fractions[0], 0.0f, 1.0f) : 0.0f;
      const float ty = std::round(cy - th * 0.5f);
      const std::uint32_t track = light_theme ? 0x140F172Au : 0x14FFFFFFu;
      p.rect(bx, ty, tw, th, th * 0.5f, track, clip);
      // An empty bar shows just its track, so no zero-width command is appended.
      if (f > 0.0f) p.rect(bx, ty, tw * f, th, th * 0.5f, theme.accent_glacial, clip);
      p.text(label, bx + tw + 16.0f * s, by, std::max(0.0f, bx + bw - (bx + tw + 16.0f * s)), bh, clip,
             dim(theme.ink_secondary), sized(11.5f, theme, s), detail::kTextSingleLine);
      break;
    }
    case CellKind::StackedBar: {
      // Without a label the bar takes the whole content width; otherwise it leaves room for the
      // text behind it.
      const float bar_w = label.empty() ? w : std::max(0.46f * w, 28.0f * s);
      const float th = std::round(10.0f * s);
      const float ty = std::round(cy - th * 0.5f);
      float used = 0.0f;
      float at = bx;
      // The cap of three limits the index even if the stored count is larger.
      for (std::size_t i = 0; i < std::min<std::size_t>(value.fraction_count, 3); ++i) {
        float f = std::isfinite(more.fractions[i]) ? std::clamp(more.fractions[i], 0.0f, 1.0f) : 0.0f;
        // Segments share a total of 1, and whatever exceeds it is cut: 0.5, 0.4 and 0.3 are drawn
        // as 0.5, 0.4 and 0.1. A segment with nothing left is skipped without moving the position,
        // and the others keep their own colours.
        f = std::min(f, 1.0f - used);
        used += f;
        if (f <= 0.0f) continue;
        p.rect(at, ty, bar_w * f, th, th * 0.5f, more.fraction_colors[i], clip);
        at += bar_w * f;
      }
      const std::uint32_t colour = value.has_color ? value.color : theme.ink_secondary;
      p.text(label, bx + bar_w + 8.0f * s, by, std::max(0.0f, bx + bw - (bx + bar_w + 8.0f * s)), bh, clip,
             dim(colour), sized(11.5f, theme, s), detail::kTextSingleLine);
      break;
    }
    case CellKind::IconText: {
      // clamp needs its upper limit to be no less than its lower one, hence the inner max: at h =
      // 12 and s = 1 the limit would be 8 and is raised to 10.
      const float size = std::clamp(14.0f * theme.text_scale * s, 10.0f * s, std::max(10.0f * s, h - 4.0f * s));
      std::uint32_t colour = value.has_color ? value.color : theme.ink_primary;
      // The row's and the value's own dimming are combined into one test, so a cell with both is
      // dimmed once, not twice.
      if (in.dimmed || value.dimmed) colour = alpha_times(colour, kDim);
      icon(p, value.param0, bx, cy - size * 0.5f, size, clip, colour);
      const float tx = bx + size + 6.0f * s;
      const std::array<float, 4> box{tx, by, std::max(0.0f, bx + bw - tx), bh};
      const std::uint32_t ink = (in.dimmed || value.dimmed) ? alpha_times(theme.ink_primary, kDim) : theme.ink_primary;
      if (in.wrap >= 1.0f) {
        draw_wrapped_text(label, box, clip, ink, in.text_size, s, engine, list);
      } else {
        p.text(label, box[0], box[1], box[2], box[3], clip, ink, row_size, detail::kTextSingleLine);
      }
      break;
    }
    case CellKind::Sparkline: {
      // A line needs two points, and with fewer the step below would divide by zero or by a
      // wrapped count.
      if (more.series.size() < 2) break;
      const auto [lo_it, hi_it] = std::minmax_element(more.series.begin(), more.series.end());
      const float lo = *lo_it;
      // The minimum range keeps a flat series from dividing by zero; its points then all lie on
      // the bottom edge.
      const float range = std::max(*hi_it - lo, 0.001f);
      const float span = std::max(16.0f, w - 20.0f * s);
      const float usable = std::max(0.0f, h - 6.0f * s);
      const float top = y + 3.0f * s;
      const float step = span / static_cast<float>(more.series.size() - 1);
      const std::uint32_t colour = tone_dot(theme, value.param0);
      const float lw = std::max(1.25f * s, 0.5f);
      for (std::size_t i = 1; i < more.series.size(); ++i) {
        // Larger values must get a smaller y. For the series 2, 4, 3 with 20 usable pixels, the
        // points lie 20, 0 and 10 below the top.
        const float y0 = top + usable * (1.0f - (more.series[i - 1] - lo) / range);
        const float y1 = top + usable * (1.0f - (more.series[i] - lo) / range);
        p.line(bx + step * static_cast<float>(i - 1), y0, bx + step * static_cast<float>(i), y1, lw, colour, clip);
      }
      break;
    }
    case CellKind::Check: {
      const float side = std::round(14.0f * s);
      const float ty = std::round(cy - side * 0.5f);
      if (in.hovered) {
        const float r = 5.5f * s;
        // The hover halo is r larger than the box in total, so it starts r / 2 before it on both
        // axes. It is appended first to stay beneath the box.
        p.rect(bx + side * 0.5f - side * 0.5f - r * 0.5f, ty - r * 0.5f, side + r, side + r, (side + r) * 0.5f,
               with_alpha(theme.accent_glacial, 0x30), clip);
      }
      if (value.param0 != 0) {
        p.rim_rect(bx, ty, side, side, 3.5f * s, with_alpha(theme.accent_glacial, light_theme ? 0x4E : 0x34),
                   theme.accent_glacial, std::max(s, 1.0f), clip);
        icon(p, kIconCheck, bx, ty, side, clip, theme.accent_glacial);
      } else {
        const std::uint32_t rim = light_theme ? theme.border_hairline : with_alpha(theme.accent_glacial, 0xB4);
        p.rim_rect(bx, ty, side, side, 3.5f * s, 0, rim, std::max(s, 1.0f), clip);
      }
      p.text(label, bx + side + 8.0f * s, by, std::max(0.0f, bx + bw - (bx + side + 8.0f * s)), bh, clip,
             dim(theme.ink_primary), row_size, detail::kTextSingleLine);
      break;
    }
    case CellKind::Tags: {
      const float size = sized(10.5f, theme, s);
      const float ch = std::round(18.0f * s);
      const float ty = std::round(cy - ch * 0.5f);
      float at = bx;
      const float end = x + w;
      for (const CellTag& tag : more.tags) {
        // A tone outside the known set becomes 1 here, so an unknown tag is drawn in emerald
        // instead of the neutral look tone_look would give it.
        const std::uint8_t tone = tag.tone == 0 || tag.tone == 2 || tag.tone == 3 || tag.tone == 4 ? tag.tone : 1;
        const ToneLook look = tone_look(theme, tone);
        const std::string_view t = tag.text.view();
        const float cw = p.measure(t, 2, size) + 14.0f * s;
        // The row ends at the first tag that does not fit completely; later, shorter tags are not
        // tried, so the visible ones are always a leading part of the list.
        if (at + cw > end) break;
        p.rim_rect(at, ty, cw, ch, ch * 0.5f, look.fill, look.rim, s, clip);
        p.text(t, at + 7.0f * s, ty, cw - 14.0f * s, ch, clip, dim(look.text), size, 2);
        at += cw + 7.0f * s;
      }
      break;
    }
    case CellKind::Color: {
      const float side = std::round(14.0f * s);
      const float sx = x + 10.0f * s;
      // The swatch shows the stored colour as it is, even in a dimmed cell, where just the label
      // fades.
      p.rim_rect(sx, std::round(cy - side * 0.5f), side, side, 3.5f * s, value.color, theme.border_hairline, s, clip);
      p.text(label, sx + side + 8.0f * s, by, std::max(0.0f, x + w - (sx + side + 8.0f * s)), bh, clip,
             dim(theme.ink_primary), sized(12.0f, theme, s), detail::kTextSingleLine);
      break;
    }
    case CellKind::IconBadge: {
      const float sx = x + 8.0f * s;
      // The tile follows the row height but never passes the right edge of the content: at s = 1
      // and h = 30 its side is 24, or less if the cell ends sooner.
      const float side = std::min(std::max(12.0f * s, h - 6.0f * s), std::max(0.0f, x + w - sx));
      const float sy = std::round(cy - side * 0.5f);
      p.rim_rect(sx, sy, side, side, 4.0f * s, with_alpha(value.color, 0x30), value.color, s, clip);
      icon(p, kIconImage, sx + 2.0f * s, sy + 2.0f * s, std::max(0.0f, side - 4.0f * s), clip, value.color);
      const float tx = sx + side + 8.0f * s;
      p.text(label, tx, by, std::max(0.0f, x + w - tx), bh, clip, dim(theme.ink_primary), row_size,
             detail::kTextSingleLine);
      break;
    }
    case CellKind::ChipLink: {
      const ToneLook look = tone_look(theme, value.param0);
      const float size = sized(11.5f, theme, s);
      // The 18 units are 9 of padding on each side of the label. In a very narrow cell the limit
      // goes negative, which is why the width is clamped again where it is used.
      const float cw = std::min(p.measure(label, 2, size) + 18.0f * s, w - 18.0f * s);
      const float ch = std::round(20.0f * s);
      const float ty = std::round(cy - ch * 0.5f);
      const std::uint32_t rim = light_theme ? look.rim : with_alpha(theme.accent_glacial, 0xB4);
      // Equal top and bottom colours turn the gradient band into a flat one.
      p.band(detail::kWordRaisedBand, bx, ty, std::max(0.0f, cw), ch, ch * 0.5f, look.fill, look.fill, rim, rim, s,
             clip);
      p.text(label, bx + 9.0f * s, ty, std::max(0.0f, cw - 18.0f * s), ch, clip, dim(look.text), size,
             2 | detail::kTextSingleLine);
      break;
    }
    case CellKind::Link: {
      const std::uint32_t colour = dim(light_theme ? theme.link_color : theme.accent_glacial);
      p.text(label, bx, by, bw, bh, clip, colour, row_size, detail::kTextSingleLine);
      if (in.hovered && !label.empty()) {
        // The underline follows the text, measured at the weight and size it was drawn with, but
        // stops at the end of the text box.
        const float tw = std::min(p.measure(label, 0, row_size), bw);
        // The line lies half a font size below the centre: with cy 20 and a size of 14 it is at
        // 27.
        const float uy = std::round(cy + row_size * 0.5f);
        p.line(bx, uy, bx + tw, uy, std::max(1.4f * s, 1.2f), colour, clip);
      }
      break;
    }
    case CellKind::ValueDelta: {
      const float first = sized(12.0f, theme, s);
      p.text(label, bx, by, bw, bh, clip, dim(theme.ink_primary), first, 1 | detail::kTextSingleLine);
      const float second = sized(10.5f, theme, s);
      const std::string_view delta = more.second.view();
      // The second text is placed from the right edge by its own width, while the label starts at
      // the left of the same box. A param0 of 1 picks emerald, and every other value, 0 included,
      // picks crimson.
      const float tw = p.measure(delta, 1, second);
      const float tx = std::max(bx, bx + bw - tw);
      p.text(delta, tx, by, std::max(0.0f, bx + bw - tx), bh, clip,
             dim(value.param0 == 1 ? theme.emerald.text : theme.crimson.text), second, 1);
      break;
    }
    case CellKind::Rating: {
      // param1 is the number of stars and param0 how many are lit.
      const std::uint8_t max = value.param1;
      const float size = std::round(13.5f * s);
      const float sy = std::round(cy - size * 0.5f);
      for (std::uint8_t i = 0; i < max; ++i) {
        std::uint32_t colour = theme.ink_disabled;
        // While a star is hovered the preview replaces the stored rating instead of adding to it:
        // with five stars, a rating of 4 and hovered_star 2, two are in the accent colour and
        // three look disabled.
        if (in.star_hovered) {
          if (i < in.hovered_star) colour = theme.accent_glacial;
        } else if (i < value.param0) {
          colour = theme.amber.dot;
        }
        icon(p, kIconStar, x + 8.0f * s + 14.0f * s * static_cast<float>(i), sy, size, clip, colour);
      }
      break;
    }
    default:
      // Kinds without a branch of their own are drawn as text that honours the wrap setting.
      plain(dim(theme.ink_primary));
      break;
  }
}

}  // namespace welmo_table::table
