// The code editor's minimap: pointer scrolling, the miniature of the
// document with its markers and visible range, and the loupe beside it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "code_editor_frame.hpp"
#include "control.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::code_editor {

namespace {

using welmo_core::context::Box;
using welmo_math::color::scale_alpha;
using welmo_math::draw_cmd::DrawCmd;

// The strip keeps this distance, in logical pixels, between its right side and the right edge of
// the body.
constexpr float kMinimapRightGap = 10.0f;
// This spring runs under the editor body's id, the same id the body painter uses for its own
// springs. The number must therefore stay different from the body's channels, or two animations
// would drive one value.
constexpr std::uint32_t kMinimapHoverChannel = 6;
// Caps the number of row bars, so the command count for the miniature stays bounded however long
// the document is.
constexpr std::uint64_t kMaxBars = 64;
// Applied separately to search matches and to bookmarks, so each kind can add up to 64 marks.
constexpr std::size_t kMaxMarkers = 64;

// A filled box in device pixels, clipped to the minimap.
void fill(std::vector<DrawCmd>& out, const Box& clip, float x0, float y0, float x1, float y1, std::uint32_t colour,
          float radius = 0.0f, std::uint32_t border = 0, float border_width = 0.0f) {
  // The clip arrives as x, y, width, height while the command takes edges, so {10, 20, 60, 300}
  // becomes {10, 20, 70, 320}. Passing the width on unconverted would cut the shape off at the
  // wrong place.
  out.push_back(welmo_math::cmd_buf::rounded_rect_cmd({x0, y0, x1, y1}, {clip[0], clip[1], clip[0] + clip[2], clip[1] + clip[3]},
                                                      {radius, radius, radius, radius}, colour, colour, border,
                                                      border_width));
}

// Severity 0 is crimson and 1 is amber. Every other value falls through to the accent colour, so
// an unknown severity still gets a visible mark.
std::uint32_t minimap_severity_colour(const welmo_theme::tokens::ThemeTokens& theme, std::uint8_t severity) noexcept {
  if (severity == 0) return theme.crimson.dot;
  if (severity == 1) return theme.amber.dot;
  return theme.accent_glacial;
}

// The colour of the first syntax span inside [start, end), if any.
std::optional<std::uint32_t> span_colour(const std::vector<syntax::SyntaxSpan>& spans, std::uint64_t start,
                                         std::uint64_t end) noexcept {
  // The binary search relies on the spans being sorted by start. It finds the first span that
  // begins at or after start, so a span that began earlier and runs into the range does not count.
  const auto it = std::partition_point(spans.begin(), spans.end(),
                                       [start](const syntax::SyntaxSpan& s) { return s.start < start; });
  if (it == spans.end() || it->start >= end) return std::nullopt;
  return it->colour;
}

// "L{line} / {count}" in the caller's buffer.
std::string_view loupe_label(std::array<char, 64>& buf, std::uint64_t line, std::uint64_t count) noexcept {
  // Two digit buffers are needed because both formatted views are in use in the same list. The
  // returned view points into buf, so it is valid only as long as the caller's array.
  basic::IntBuffer a{}, b{};
  std::size_t len = 0;
  for (const std::string_view part : {std::string_view("L"), basic::format_int(a, static_cast<std::int64_t>(line)),
                                      std::string_view(" / "), basic::format_int(b, static_cast<std::int64_t>(count))}) {
    // Copying at most the space that is left keeps the label inside the 64 bytes. A part that does
    // not fit is cut short instead of overrunning the array.
    const std::size_t take = std::min(part.size(), buf.size() - len);
    std::memcpy(buf.data() + len, part.data(), take);
    len += take;
  }
  return {buf.data(), len};
}

// The loupe's lines into its code box (last frame's rectangle): a gutter
// with the line numbers, then each line's text in its syntax colours, tabs
// expanded; the hovered line on a band.
void loupe_code(CodeEditorState& st, FrameEnv& env, const welmo_core::context::Response& box, const LoupeLines& shown,
                std::uint64_t hovered_line, float font, float line_h) {
  auto& ctx = env.ctx;
  const auto& theme = env.theme;
  const float s = ctx.scale;
  const Box& rect = box.rect;
  // The comparisons are written as negated greater-than tests so that a NaN size fails them too. A
  // box that has no usable rectangle yet draws nothing in this frame.
  if (box.node >= ctx.nodes.size() || !(rect[2] > 0.0f) || !(rect[3] > 0.0f) || !std::isfinite(rect[0]) ||
      !std::isfinite(rect[1]))
    return;
  std::vector<DrawCmd>& out = st.draw_cmds;
  // This is the same list the body painter fills. Clearing it drops whatever it holds, so the
  // loupe must not run between the building of the body's commands and their hand-over to the
  // Context.
  out.clear();
  const welmo_math::cmd_buf::ClipRect clip{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
  const std::uint64_t n = std::max<std::uint64_t>(st.buffer.line_count(), 1);
  std::uint64_t digits = 1;
  // Counts the decimal digits of the line count: 1000 passes through 100 and 10 and gives 4.
  for (std::uint64_t v = n; v >= 10 && digits < 16; v /= 10) ++digits;
  // At least two digits are reserved, so the gutter keeps one width for documents of 1 to 99
  // lines. At scale 1, two digits give 26.4, rounded to 26, and four digits give 40.8, rounded to
  // 41.
  const float gutter = std::round(s * (static_cast<float>(std::max<std::uint64_t>(digits, 2)) * 7.2f + 12.0f));
  const std::string_view text = st.buffer.slice(0, st.buffer.len());
  // A tab width of zero is raised to 1 before it reaches the measuring code.
  const std::uint32_t tab = std::max<std::uint32_t>(st.tab_width, 1);
  const auto& spans = st.syntax_spans;
  auto run_at = [&](float x, float y, float w, std::uint32_t colour) {
    welmo_layout::text_sizer::TextRun run;
    run.position = {x, y};
    // One extra font size of width is slack for rounding, and the clip rectangle does the actual
    // cutting.
    run.size = {std::max(w, 0.0f) + font * s, line_h * s};
    run.clip = clip;
    run.font_size = font * s;
    run.colour = colour;
    run.font = 1;  // the monospaced face
    run.monospace = 1;
    run.single_line = 1;
    return run;
  };
  for (std::uint64_t line = shown.first; line < shown.end; ++line) {
    const float y = rect[1] + static_cast<float>(line - shown.first) * line_h * s;
    const bool hot = line == hovered_line;
    if (hot)
      fill(out, rect, rect[0], y, rect[0] + rect[2], y + line_h * s,
           welmo_widgets::basic::row_tints::with_alpha(theme.accent_glacial, 36), 3.0f * s);
    basic::IntBuffer num{};
    const std::string_view label = basic::format_int(num, static_cast<std::int64_t>(line + 1));
    const std::uint32_t number_ink = hot ? theme.accent_glacial : theme.ink_muted;
    env.painter.draw(label, run_at(rect[0] + 4.0f * s, y, gutter - 8.0f * s, number_ink), out);
    // Both ends are clamped to the text, with the end never below the start, so the substr calls
    // below stay in range and the line length cannot wrap around.
    const std::uint64_t a = std::min<std::uint64_t>(st.buffer.line_start(line), text.size());
    const std::uint64_t b = std::clamp<std::uint64_t>(st.buffer.line_end(line), a, text.size());
    std::uint64_t col = 0;
    float x = rect[0] + gutter;
    // Measures a run from the current column, draws it and advances x and col. Carrying col across
    // pieces keeps tab stops aligned to the line, not to the start of each coloured run.
    auto piece = [&](std::uint64_t from, std::uint64_t to, std::uint32_t colour) {
      if (from >= to) return;
      const std::string_view t = text.substr(from, to - from);
      // When the run holds a tab, the expanded text is read back from tab_scratch. The next
      // measurement reuses that buffer, so the run has to be drawn before another one is measured.
      const text_input::TabMeasure m =
          text_input::measure_with_tabs(t, col, tab, st.tab_scratch, font, env.measurer);
      const bool tabs = t.find('\t') != std::string_view::npos;
      if (x < clip[2])
        env.painter.draw(tabs ? std::string_view(st.tab_scratch) : t, run_at(x, y, m.width * s, colour), out);
      // The position advances even when the run starts beyond the right edge and is not drawn.
      x += m.width * s;
      col = m.end_col;
    };
    // Starts at the first span that ends after the line start, so a span opened on an earlier line
    // still colours this one.
    std::size_t k = static_cast<std::size_t>(
        std::partition_point(spans.begin(), spans.end(), [a](const syntax::SyntaxSpan& sp) { return sp.end <= a; }) -
        spans.begin());
    std::uint64_t p = a;
    const std::uint32_t ink = hot ? theme.ink_primary : theme.ink_secondary;
    for (; k < spans.size() && spans[k].start < b; ++k) {
      // p is the first byte not yet drawn, and clamping to it keeps overlapping spans from drawing
      // text twice. For a line [10, 30) with a span [14, 18), the pieces are 10 to 14 in plain
      // ink, 14 to 18 in the span colour and 18 to 30 in plain ink.
      const std::uint64_t s0 = std::max(spans[k].start, p), s1 = std::min(spans[k].end, b);
      if (s0 >= s1) continue;
      piece(p, s0, ink);
      piece(s0, s1, spans[k].colour);
      p = s1;
    }
    piece(p, b, ink);
  }
  if (!out.empty()) ctx.paint(box.node, out);
}

}  // namespace

LoupeLines loupe_lines(std::uint64_t line_count, std::uint64_t hovered) noexcept {
  const std::uint64_t n = std::max<std::uint64_t>(line_count, 1);
  const std::uint64_t h = std::min(hovered, n - 1);
  const std::uint64_t first = std::min(n > kLoupeLines ? n - kLoupeLines : 0, h > 4 ? h - 4 : 0);
  return {first, std::min(n, first + kLoupeLines)};
}

// Works out the strip's rectangle in logical pixels, reads the pointer and turns a drag into a new
// scroll row. The returned frame is what minimap_shapes and minimap_loupe draw from, so this has
// to run before them.
MinimapFrame minimap_input(CodeEditorState& st, FrameEnv& env, std::uint32_t body_node) {
  MinimapFrame m;
  const EditorGeometry& g = env.geo;
  if (!g.minimap) {
    // A drag cannot outlive the strip, so the flag is dropped here. Otherwise the drag would still
    // be marked as active when the minimap came back.
    st.dragging_minimap = false;
    return m;
  }
  m.shown = true;
  m.rect = {g.x + g.w - kMinimapRightGap - kMinimapWidth, g.y, kMinimapWidth, g.viewport_height};
  const auto p = env.ctx.input.pointer_pos;
  const bool over = p.x >= m.rect[0] && p.x < m.rect[0] + m.rect[2] && p.y >= m.rect[1] && p.y < m.rect[1] + m.rect[3];
  m.pointer = text_ops::minimap_pointer(env.ctx, env.body_id, body_node, m.rect, over, st.dragging_minimap,
                                        basic::control::scope_disabled(env.ctx));
  if (m.pointer.dragging) {
    // The offset becomes a fraction of the strip's height. The divisor is at least 1, so a strip
    // of no height does not divide by zero, and a pointer dragged past either end stays at that
    // end.
    const float f = std::clamp(m.pointer.pointer_offset / std::max(m.rect[3], 1.0f), 0.0f, 1.0f);
    // Half way down with a max_scroll_row of 200 scrolls to row 100, and the bottom of the strip
    // gives exactly the last allowed row.
    st.scroll_row = static_cast<std::uint64_t>(std::llround(f * static_cast<float>(g.max_scroll_row)));
  }
  if ((m.pointer.hovered || m.pointer.dragging) && body_node < env.ctx.nodes.size())
    env.ctx.nodes[body_node].cursor = basic::control::kCursorPointer;
  return m;
}

// Appends to the caller's list without clearing it, because the body painter calls this in the
// middle of building its picture. The frame's rectangle is logical and is scaled to device pixels
// first.
void minimap_shapes(CodeEditorState& st, FrameEnv& env, const MinimapFrame& m, std::vector<DrawCmd>& out) {
  if (!m.shown) return;
  auto& ctx = env.ctx;
  const auto& theme = env.theme;
  const float s = ctx.scale;
  const Box dev{m.rect[0] * s, m.rect[1] * s, m.rect[2] * s, m.rect[3] * s};
  const float top = dev[1], height = dev[3], left = dev[0], width = dev[2];
  const bool hot = m.pointer.hovered || m.pointer.dragging;
  float hover = hot ? 1.0f : 0.0f;
  if (!theme.reduced_motion) {
    hover = ctx.springs.animate(env.body_id, kMinimapHoverChannel, hot ? 1.0f : 0.0f, theme.spring_micro.omega0,
                                theme.spring_micro.zeta);
    // Another frame is requested until the hover value is within 0.01 of its target, so the fade
    // finishes without further input.
    if (std::fabs(hover - (hot ? 1.0f : 0.0f)) > 0.01f) ctx.wants_another_frame = 1;
  }

  fill(out, dev, left, top, left + width, top + height,
       welmo_math::color::lerp_rgba(theme.glass_surface_0.fill_top, theme.glass_surface_1.fill_top,
                                    std::clamp(hover, 0.0f, 1.0f)));

  // One bar per sampled row.
  const std::uint64_t r = std::max<std::uint64_t>(st.rows.size(), 1);
  const std::uint64_t n = std::max<std::uint64_t>(st.buffer.line_count(), 1);
  const std::uint64_t step = r < kMaxBars ? 1 : r / kMaxBars;
  // A bar takes 60 percent of its slot, at most 2 logical pixels and at least 1 device pixel. At
  // scale 1, 64 rows in a height of 640 have slots of 10, so 6 is cut down to 2.
  const float bar_h = std::max(std::min(height / static_cast<float>(std::min(r, kMaxBars)) * 0.6f, 2.0f * s), 1.0f);
  std::uint64_t bars = 0;
  for (std::uint64_t i = 0; i < st.rows.size() && bars < kMaxBars; i += step, ++bars) {
    const text_input::VisualRow& row = st.rows[i];
    const float y = top + height * (static_cast<float>(i) / static_cast<float>(r));
    // The bar length stands for the row's bytes, with 80 or more filling the width: 40 bytes give
    // half of it. Blank rows keep 8 percent so that they remain visible.
    const float len = std::clamp(static_cast<float>(row.end - row.start) / 80.0f, 0.08f, 1.0f) * width;
    const std::optional<std::uint32_t> c = span_colour(st.syntax_spans, row.start, row.end);
    const std::uint32_t colour = c ? scale_alpha(*c, 141.0f / 256.0f) : scale_alpha(theme.ink_muted, 90.0f / 256.0f);
    fill(out, dev, left, y, left + len, y + bar_h, colour);
  }

  // Diagnostics, matches and bookmarks.
  const float diag_h = std::max(2.5f * s, 2.0f);
  for (const Diagnostic& d : st.diagnostics) {
    // Diagnostics are placed by their line as a share of the line count, and a line number beyond
    // the document is held at n.
    const float y = top + height * (static_cast<float>(std::min(d.line, n)) / static_cast<float>(n));
    fill(out, dev, left, y, left + 3.5f * s, y + diag_h, minimap_severity_colour(theme, d.severity));
  }
  const float len_f = static_cast<float>(std::max<std::uint64_t>(st.buffer.len(), 1));
  for (std::size_t k = 0; k < st.matches.size() && k < kMaxMarkers; ++k) {
    // Matches are placed by byte offset instead of by line: an offset of 250 in a buffer of 1000
    // bytes sits a quarter of the way down.
    const float y = top + height * (static_cast<float>(st.matches[k].first) / len_f);
    fill(out, dev, left + width - 4.0f * s, y, left + width, y + diag_h, theme.amber.dot);
  }
  const float mark_h = std::max(2.2f * s, 1.5f);
  std::size_t marks = 0;
  for (const std::uint64_t line : st.bookmarks.lines()) {
    if (marks++ >= kMaxMarkers) break;
    const float y = top + height * (static_cast<float>(std::min(line, n)) / static_cast<float>(n));
    // Bookmarks use the 4 logical pixels just left of the match marks, so the two columns do not
    // cover each other.
    fill(out, dev, left + width - 8.0f * s, y, left + width - 4.0f * s, y + mark_h, theme.accent_glacial);
  }

  // The visible range.
  const float box_y = top + height * (static_cast<float>(std::min(st.scroll_row, r)) / static_cast<float>(r));
  // The box is at least 8 logical pixels tall so that it can be seen in long documents, but it
  // does not reach below the strip. With 20 of 200 rows visible in a height of 400 it is 40 tall.
  const float box_h = std::min(
      std::max(8.0f * s, height * (static_cast<float>(env.geo.visible_rows) / static_cast<float>(r))),
      top + height - box_y);
  fill(out, dev, left, box_y, left + width, box_y + std::max(box_h, 0.0f),
       scale_alpha(theme.accent_glacial, 0.16f + 0.12f * hover), hover > 0.1f ? 2.0f * s : 0.0f,
       scale_alpha(theme.accent_glacial, 0.45f), 1.0f);
  if (m.pointer.hovered) {
    const float py = m.pointer.pointer_y * s;
    fill(out, dev, left, py - 0.5f * s, left + width, py + 0.5f * s, theme.accent_glacial);
  }
}

// Adds a side card with a position label and a code box near the pointer. The hovered fraction
// selects a visual row, and that row's document line selects the lines to show, so wrapped and
// folded rows lead to the right line.
void minimap_loupe(CodeEditorState& st, FrameEnv& env, const MinimapFrame& m) {
  if (!m.shown || !m.pointer.hovered) return;
  auto& ctx = env.ctx;
  const auto& theme = env.theme;
  const std::uint64_t r = std::max<std::uint64_t>(st.rows.size(), 1);
  const std::uint64_t n = std::max<std::uint64_t>(st.buffer.line_count(), 1);
  // The loupe: up to nine lines around the hovered one.
  const float f = std::clamp((m.pointer.pointer_y - m.rect[1]) / std::max(m.rect[3], 1.0f), 0.0f, 1.0f);
  // At the very bottom f is 1 and the floor gives r itself, so the index is held at r - 1.
  const std::uint64_t row_i = std::min(static_cast<std::uint64_t>(std::floor(f * static_cast<float>(r))), r - 1);
  const std::uint64_t hovered_line =
      std::min(row_i < st.rows.size() ? st.rows[row_i].line : 0, n - 1);
  const LoupeLines shown = loupe_lines(n, hovered_line);
  const std::uint64_t count = std::max<std::uint64_t>(shown.end - shown.first, 1);
  // The loupe follows the editor's font size within limits: 14 gives 12.88, and the line height
  // below then rounds 18.29 to 18.
  const float loupe_font = std::clamp(env.font * 0.92f, 10.5f, 13.5f);
  const float loupe_lh = std::max(std::round(loupe_font * 1.42f), 15.0f);
  const float panel_w = std::clamp(env.geo.w - kMinimapWidth - 24.0f, 200.0f, 340.0f);
  // The sum covers the 10.5 label font, its 2 + 2 of vertical padding and 6 more. Changing the
  // label's font or padding below means changing this too, or the panel height no longer fits its
  // contents.
  const float label_h = 10.5f + 4.0f + 6.0f;
  const float panel_h = static_cast<float>(count) * loupe_lh + label_h;
  const text_ops::SideCardPlace place =
      text_ops::side_card(ctx, theme, "mm_loupe_panel", m.rect, {env.geo.x, env.geo.y, env.geo.w, env.geo.h}, panel_w,
                          panel_h, m.pointer.pointer_y, false);
  std::array<char, 64> buf{};
  welmo_core::context::LeafOptions lo;
  lo.kind = welmo_core::context::WidgetKind::Tooltip;
  lo.font_size = 10.5f;
  lo.style.padding = {6.0f, 2.0f, 6.0f, 2.0f};
  const welmo_core::context::Response label =
      ctx.add_leaf("mm_line", loupe_label(buf, hovered_line + 1, n), lo, env.measurer);
  if (label.node < ctx.nodes.size()) {
    basic::set_node_fill(ctx, label.node, theme.glass_surface_1, {4.0f, 4.0f, 4.0f, 4.0f}, false);
    ctx.nodes[label.node].text_colour = theme.ink_primary;
  }
  welmo_core::context::LeafOptions code;
  code.kind = welmo_core::context::WidgetKind::Custom;
  code.style.width = welmo_layout::style::SizeSpec::percent(100);
  // The height uses the same line pitch that loupe_code uses to place its lines, so the last line
  // ends at the bottom of the box.
  code.style.height = welmo_layout::style::SizeSpec::px(static_cast<float>(count) * loupe_lh);
  const welmo_core::context::Response box = ctx.add_leaf("mm_loupe_code_box", "", code, env.measurer);
  (void)place;
  loupe_code(st, env, box, shown, hovered_line, loupe_font, loupe_lh);
  ctx.end_container();
}

}  // namespace welmo_widgets::code_editor
