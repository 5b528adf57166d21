// The code editor body's picture: gutter, ruler, current-line band, the
// visible rows with their decorations and text, carets, sticky header,
// minimap and scrollbars, all in the state's reused display list and handed
// to the Context in one call. Only visible rows are measured.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "code_editor_frame.hpp"
#include "welmo-core/damage.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::code_editor {

namespace {

using welmo_core::context::Context;
using welmo_math::color::scale_alpha;
using welmo_math::draw_cmd::DrawCmd;
using welmo_widgets::basic::row_tints::with_alpha;
using Clip = welmo_math::cmd_buf::ClipRect;

// These springs all live under the body's widget id, together with the minimap's hover channel 6.
// Each number must stay unique among them, or unrelated animations would share one state.
constexpr std::uint32_t kFocusChannel = 1;
constexpr std::uint32_t kCaretXChannel = 2;
constexpr std::uint32_t kCaretYChannel = 3;
constexpr std::uint32_t kCaretPulseChannel = 4;
constexpr std::uint32_t kBracketFlashChannel = 5;
constexpr std::uint32_t kBandChannel = 9;
// Chevrons take this base plus the screen row modulo 128, so channels 500 to 627 are reserved for
// them.
constexpr std::uint32_t kChevronChannelBase = 500;
constexpr float kGlideOmega = 1400.0f;
constexpr float kGlideZeta = 0.92f;
// In logical pixels: a glide that is closer than this to its target no longer asks for frames.
constexpr float kGlideSlack = 0.25f;
// Reserved once for a fresh list. The list lives in the editor state and keeps its capacity from
// frame to frame.
constexpr std::size_t kInitialCommands = 128;

// The gutter marks and the underlines both take their colour from here, so the two agree for one
// diagnostic. Any severity above 1 counts as information.
std::uint32_t severity_colour(const welmo_theme::tokens::ThemeTokens& theme, std::uint8_t severity) noexcept {
  if (severity == 0) return theme.crimson.dot;
  if (severity == 1) return theme.amber.dot;
  return theme.glacial_info.dot;
}

// Testing single bytes is enough in UTF-8 text, because the bytes of a multi-byte character are
// never ASCII values.
bool is_bracket(char c) noexcept {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Positions beyond the mask count as code, so an empty or too short mask leaves bracket matching
// working instead of switching it off.
bool in_code(const std::vector<std::uint8_t>& mask, std::uint64_t p) noexcept {
  return p >= mask.size() || mask[p] != 0;
}

// The bracket at (or else just before) the caret and its balancing partner,
// both in code: (bracket, partner).
std::optional<std::pair<std::uint64_t, std::uint64_t>> matched_bracket(const CodeEditorState& st,
                                                                       std::string_view text) noexcept {
  // The cursor is clamped to the text. The bracket under the caret wins over the one before it: in
  // "(a)" with the caret at 3 there is nothing at 3, so the bracket at 2 is taken and the result
  // is (2, 0).
  const std::uint64_t c = std::min<std::uint64_t>(st.buffer.cursor(), text.size());
  std::optional<std::uint64_t> at;
  if (c < text.size() && is_bracket(text[c]) && in_code(st.code_mask, c)) {
    at = c;
  } else if (c > 0 && is_bracket(text[c - 1]) && in_code(st.code_mask, c - 1)) {
    at = c - 1;
  }
  if (!at) return std::nullopt;
  const char b = text[*at];
  const bool opener = b == '(' || b == '[' || b == '{';
  // Only brackets of the same kind are counted and the other kinds are passed over, so in "([)]"
  // the bracket at 0 pairs with the one at 2.
  const char open = b == ')' ? '(' : b == ']' ? '[' : b == '}' ? '{' : b;
  const char close = b == '(' ? ')' : b == '[' ? ']' : b == '{' ? '}' : b;
  // Depth counts the nested pairs still open between the bracket and its partner. From 0 in
  // "((a))", position 1 raises it to 1, position 3 lowers it to 0, and position 4 is the partner.
  std::uint64_t depth = 0;
  if (opener) {
    for (std::uint64_t p = *at + 1; p < text.size(); ++p) {
      if (!in_code(st.code_mask, p)) continue;
      if (text[p] == open) {
        ++depth;
      } else if (text[p] == close) {
        if (depth == 0) return std::pair{*at, p};
        --depth;
      }
    }
  } else {
    // The test-then-decrement form visits the positions from just before the bracket down to 0 and
    // then stops. A plain p >= 0 test would never fail on an unsigned value.
    for (std::uint64_t p = *at; p-- > 0;) {
      if (!in_code(st.code_mask, p)) continue;
      if (text[p] == close) {
        ++depth;
      } else if (text[p] == open) {
        if (depth == 0) return std::pair{*at, p};
        --depth;
      }
    }
  }
  // An unbalanced bracket has no partner. The scan may have run to the end of the text by then,
  // which is why bracket_pair caches this result as well.
  return std::nullopt;
}

// A spring that follows `target` unless motion is reduced; asks for another
// frame while it is more than the slack away.
float glide(Context& ctx, welmo_core::id::WidgetId id, std::uint32_t channel, float target, bool reduced) {
  // With reduced motion the target is returned at once and the spring is left untouched.
  if (reduced) return target;
  const float v = ctx.springs.animate(id, channel, target, kGlideOmega, kGlideZeta);
  if (std::fabs(v - target) > kGlideSlack) ctx.wants_another_frame = 1;
  return v;
}

// The text "… (n lines)" in the caller's buffer.
std::string_view fold_label(std::array<char, 64>& buf, std::uint64_t n) noexcept {
  // The opening part holds the ellipsis as its three UTF-8 bytes, and a count of 12 is followed by
  // " lines)". The returned view points into the caller's buf and not into digits, which ends with
  // this call.
  basic::IntBuffer digits{};
  std::size_t len = 0;
  for (const std::string_view part : {std::string_view("\xE2\x80\xA6 ("),
                                      basic::format_int(digits, static_cast<std::int64_t>(n)),
                                      std::string_view(" lines)")}) {
    const std::size_t take = std::min(part.size(), buf.size() - len);
    std::memcpy(buf.data() + len, part.data(), take);
    len += take;
  }
  return {buf.data(), len};
}

// One frame's painting: logical geometry in, device-pixel commands out.
class Painter {
 public:
  // Derives the values that stay fixed for the frame. text_ is a view of the whole buffer, so the
  // buffer must not be edited while the painter exists.
  Painter(CodeEditorState& st, FrameEnv& env, const PaintFrame& frame)
      : st_(st),
        env_(env),
        frame_(frame),
        g_(env.geo),
        theme_(env.theme),
        s_(env.ctx.scale),
        out_(st.draw_cmds),
        text_(st.buffer.slice(0, st.buffer.len())) {
    // Both clips are edges in device pixels. The body clip covers the whole editor, while the text
    // clip leaves out the gutter and everything below the viewport, so scrolled text cannot spill
    // over either.
    body_clip_ = {g_.x * s_, g_.y * s_, (g_.x + g_.w) * s_, (g_.y + g_.h) * s_};
    text_clip_ = {g_.text_left * s_, g_.y * s_, (g_.text_left + g_.text_width) * s_,
                  (g_.y + g_.viewport_height) * s_};
    // The x position of column 0, in logical pixels: a text_left of 60 scrolled by 25 gives 35.
    // Wrapped text does not scroll sideways, so scroll_x is ignored there.
    origin_ = g_.text_left - (st.soft_wrap ? 0.0f : st.scroll_x);
    caret_row_ = caret_row(st);
    caret_line_ = caret_row_ < st.rows.size() ? st.rows[caret_row_].line : 0;
  }

  // Later commands cover earlier ones, so this order is the stacking order: the sticky header lies
  // over the first row, and the minimap and scrollbars over the text. bracket_pair and
  // hovered_fold must come before the rows, because row reads the pair, the flash and the hovered
  // fold they set.
  void run() {
    out_.clear();
    if (out_.capacity() < kInitialCommands) out_.reserve(kInitialCommands);
    body_style();
    bracket_pair();
    if (st_.show_line_numbers) gutter();
    ruler();
    band();
    hovered_fold();
    // Ends at the last existing row even when the viewport could hold more. If scroll_row lies
    // past the end, the loop below does not run.
    const std::uint64_t end = std::min<std::uint64_t>(st_.rows.size(), st_.scroll_row + g_.visible_rows);
    // Both cursors are placed by binary search at the first visible row and then only move
    // forward, so the rows have to be painted in ascending order.
    span_cursor_ = first_span(st_.scroll_row < st_.rows.size() ? st_.rows[st_.scroll_row].start : 0);
    match_cursor_ = first_match(st_.scroll_row < st_.rows.size() ? st_.rows[st_.scroll_row].start : 0);
    for (std::uint64_t i = st_.scroll_row; i < end; ++i) row(i, i - st_.scroll_row);
    sticky_header();
    minimap_shapes(st_, env_, *frame_.minimap, out_);
    scrollbars();
    env_.ctx.paint(frame_.body_node, out_);
  }

 private:
  // Takes device pixels and an explicit clip, whereas lrect takes logical pixels and scales them.
  // Passing logical values here would draw at the wrong place on any scale other than 1.
  void rect(const Clip& clip, float x0, float y0, float x1, float y1, std::uint32_t colour, float radius = 0.0f,
            std::uint32_t border = 0, float border_width = 0.0f) {
    out_.push_back(welmo_math::cmd_buf::rounded_rect_cmd({x0, y0, x1, y1}, clip, {radius, radius, radius, radius},
                                                         colour, colour, border, border_width));
  }
  // In logical pixels, clipped to the body.
  void lrect(float x0, float y0, float x1, float y1, std::uint32_t colour, float radius = 0.0f) {
    rect(body_clip_, x0 * s_, y0 * s_, x1 * s_, y1 * s_, colour, radius * s_);
  }

  void draw_text(std::string_view text, float x, float top, float height, float width, float size,
                 std::uint32_t colour, const Clip& clip) {
    if (text.empty()) return;
    welmo_layout::text_sizer::TextRun run;
    // One line always; the box is a little wider than the measured text so
    // that rounding never cuts it, and the clip does the clipping.
    run.position = {x * s_, top * s_};
    run.size = {(std::max(width, 0.0f) + size) * s_, height * s_};
    run.clip = clip;
    run.font_size = size * s_;
    run.colour = colour;
    run.font = 1;  // the monospaced face
    run.monospace = 1;
    run.single_line = 1;
    env_.painter.draw(text, run, out_);
  }

  // Measuring reuses tab_scratch, so a caller that still needs the expanded text of an earlier run
  // has to draw it first.
  float width_of(std::string_view text, float size) {
    return text_input::measure_with_tabs(text, 0, st_.tab_width, st_.tab_scratch, size, env_.measurer).width;
  }

  // The x offset of byte `p` inside row `r`, tabs expanded from the row start.
  float x_in_row(const text_input::VisualRow& r, std::uint64_t p) {
    // The position is clamped into the row: a byte before the row gives 0 and one beyond it gives
    // the row's full width. Measuring from the row start with column 0 matches text_pieces, so
    // decorations line up with the drawn glyphs after tabs.
    const std::uint64_t a = std::min<std::uint64_t>(r.start, text_.size());
    const std::uint64_t b = std::clamp<std::uint64_t>(p, a, std::min<std::uint64_t>(r.end, text_.size()));
    return width_of(text_.substr(a, b - a), env_.font);
  }

  void body_style() {
    Context& ctx = env_.ctx;
    const bool focused = frame_.focused;
    float focus = focused ? 1.0f : 0.0f;
    // Reduced motion still goes through the spring, but with fixed constants instead of the
    // theme's.
    if (theme_.reduced_motion) {
      focus = ctx.springs.animate(env_.body_id, kFocusChannel, focus, 120.0f, 1.0f);
    } else {
      focus = ctx.springs.animate(env_.body_id, kFocusChannel, focus, theme_.spring_micro.omega0,
                                  theme_.spring_micro.zeta);
    }
    // The node index is checked before use, and the focus spring has already been stepped by then.
    if (frame_.body_node >= ctx.nodes.size()) return;
    welmo_core::context::Node& n = ctx.nodes[frame_.body_node];
    n.fill_colour = theme_.bg_well_recessed;
    n.text_colour = theme_.ink_primary;
    n.border_colour = welmo_math::color::lerp_rgba(theme_.border_hairline, theme_.accent_glacial,
                                                   std::clamp(focus, 0.0f, 1.0f));
    n.border_width = 1.0f;
    n.paint_flags |= basic::kNodeFill | welmo_core::display_list::kPaintInset;
    // The ring stays on while the focus value fades, until it falls to 0.15, so it does not vanish
    // in the very frame that focus is lost.
    if (focused || focus > 0.15f) n.paint_flags |= basic::kNodeFocusRing;
    // The style pointer may be null, in which case the node keeps its corners and inner colour.
    if (welmo_core::context::NodeStyle* sty = ctx.style_mut(frame_.body_node)) {
      const float rad = theme_.squircle_radii[2];
      sty->corner_radii = {rad, rad, rad, rad};
      sty->third_colour = theme_.rim_well_inner_dark;
    }
  }

  void bracket_pair() {
    Context& ctx = env_.ctx;
    if (frame_.focused) {
      const auto language = static_cast<std::uint8_t>(st_.language);
      // The match is searched again only when the text revision, the cursor or the language has
      // changed, since the scan can cover the whole text. An absent pair is cached as well, so an
      // unmatched bracket is not scanned again in each frame.
      if (st_.bracket_match_revision != st_.buffer.revision() || st_.bracket_match_cursor != st_.buffer.cursor() ||
          st_.bracket_match_language != language) {
        st_.bracket_match = matched_bracket(st_, text_);
        st_.bracket_match_revision = st_.buffer.revision();
        st_.bracket_match_cursor = st_.buffer.cursor();
        st_.bracket_match_language = language;
      }
      // Without focus this line is not reached and pair_ stays empty, so no bracket boxes are
      // drawn.
      pair_ = st_.bracket_match;
    }
    if (pair_) {
      // The pair is stored in swapped order and compared in the same order, so the swap itself has
      // no effect on the test. Order does matter between frames: going from (0, 2) to (2, 0), with
      // the caret moving to the partner, counts as a new pair and flashes again.
      const std::pair<std::uint64_t, std::uint64_t> stored{pair_->second, pair_->first};
      if (st_.bracket_flash_pair != stored) {
        st_.bracket_flash_pair = stored;
        if (!theme_.reduced_motion) ctx.springs.add_velocity(env_.body_id, kBracketFlashChannel, 9.0f,
                                                             theme_.spring_micro.omega0, theme_.spring_micro.zeta);
      }
    }
    if (!theme_.reduced_motion) {
      // The spring rests at 0 and is moved only by the velocity kick above, so the flash rises and
      // dies away by itself. flash_ is held to 0 to 1 because the spring may swing below zero, and
      // it widens the box border from 1 to at most 2.
      const float v = ctx.springs.animate(env_.body_id, kBracketFlashChannel, 0.0f, theme_.spring_micro.omega0,
                                          theme_.spring_micro.zeta);
      flash_ = std::min(std::max(v, 0.0f), 1.0f);
      if (std::fabs(v) > 0.01f) ctx.wants_another_frame = 1;
    }
  }

  void gutter() {
    // Rounded to whole device pixels: a gutter of 47.3 at scale 1.5 is 70.95 and becomes 71. The
    // separator then takes the last pixel inside that width and not the first pixel of the text.
    const float w = std::round(g_.gutter * s_);
    const float x0 = g_.x * s_, y0 = g_.y * s_, y1 = (g_.y + g_.h) * s_;
    rect(body_clip_, x0, y0, x0 + w, y1, theme_.glass_surface_0.fill_top);
    rect(body_clip_, x0 + w - 1.0f, y0, x0 + w, y1, theme_.border_hairline);
  }

  void ruler() {
    if (!st_.ruler_column) return;
    // The column is turned into pixels with the width of one space, which fits the monospaced
    // face: column 80 at 7.5 is 600 past the origin. As origin_ includes the scroll, the ruler
    // moves with the text.
    const float space = width_of(" ", env_.font);
    const float x = origin_ + static_cast<float>(*st_.ruler_column) * space;
    // A ruler scrolled behind the gutter or past the text area is dropped, and so is one whose
    // position is not a finite number.
    if (!std::isfinite(x) || x < g_.text_left || x > g_.text_left + g_.text_width) return;
    out_.push_back(welmo_math::cmd_buf::line_cmd({x * s_, g_.y * s_}, {x * s_, (g_.y + g_.viewport_height) * s_},
                                                 body_clip_, 1.0f, scale_alpha(theme_.border_hairline, 0.5f)));
  }

  bool caret_visible() const noexcept {
    // The last test matters when there are no rows, since the caret row could otherwise seem to be
    // on screen.
    return caret_row_ >= st_.scroll_row && caret_row_ < st_.scroll_row + g_.visible_rows &&
           caret_row_ < st_.rows.size();
  }

  // Takes a row counted from the top of the viewport, not a document row: callers subtract
  // scroll_row first.
  float row_top(std::uint64_t screen) const noexcept {
    return g_.y + static_cast<float>(screen) * g_.line_height;
  }

  void band() {
    if (!frame_.focused || !caret_visible()) return;
    // The glide follows the position on screen, so scrolling moves the target as well as moving
    // the caret does.
    const float target = row_top(caret_row_ - st_.scroll_row);
    const float y = glide(env_.ctx, env_.body_id, kBandChannel, target, theme_.reduced_motion);
    const float lh = g_.line_height;
    // The band stops where the minimap's reserved width begins, as the row bands do.
    lrect(g_.x, y, g_.x + g_.w - g_.minimap_width, y + lh, with_alpha(theme_.accent_glacial, 20));
    const float bx = g_.x * s_ + 2.0f * s_;
    const float by = y * s_ + 2.0f * s_;
    // The accent bar is inset by 2 logical pixels on the left, top and bottom, so a line height of
    // 20 gives a bar of 16 at scale 1. It keeps at least 4 device pixels for very small lines.
    rect(body_clip_, bx, by, bx + 2.5f * s_, by + std::max(lh * s_ - 4.0f * s_, 4.0f), theme_.accent_glacial,
         1.25f * s_);
  }

  // The fold whose chevron the pointer rests on, if any.
  void hovered_fold() {
    // The hover highlight needs line numbers to be shown, because the chevrons are drawn only as
    // part of the numbered gutter.
    if (!env_.body_hovered || !st_.show_line_numbers || st_.folds.empty() || st_.rows.empty()) return;
    const auto p = env_.ctx.input.pointer_pos;
    const float right = g_.x + g_.gutter;
    // The hit zone is the last kFoldHitWidth of the gutter. It is half-open, so a pointer exactly
    // on the text's left edge belongs to the text.
    if (p.x < right - kFoldHitWidth || p.x >= right || p.y < g_.y || p.y >= g_.y + g_.viewport_height) return;
    // A pointer 45 below the top with a line height of 20 is on screen row 2. The height is taken
    // as at least 1, which avoids a division by zero.
    const float f = std::floor((p.y - g_.y) / std::max(g_.line_height, 1.0f));
    if (!std::isfinite(f)) return;
    const std::uint64_t r = st_.scroll_row + static_cast<std::uint64_t>(f);
    // Continuation rows of a wrapped line carry no chevron, so hovering beside them finds no fold.
    if (r >= st_.rows.size() || !st_.rows[r].first_of_line) return;
    for (const text_input::FoldRange& fr : st_.folds)
      if (fr.start_line == st_.rows[r].line) {
        // The first fold that starts on the line is taken, the same one gutter_row draws a chevron
        // for.
        hover_fold_ = fr;
        hover_row_ = r;
        return;
      }
  }

  // Finds the first span that ends after start, so one that began on a row above the viewport is
  // kept: a span [90, 140) is found for a row that starts at 100. The binary search needs the
  // spans' ends in ascending order.
  std::size_t first_span(std::uint64_t start) const noexcept {
    const auto& spans = st_.syntax_spans;
    return static_cast<std::size_t>(
        std::partition_point(spans.begin(), spans.end(),
                             [start](const syntax::SyntaxSpan& sp) { return sp.end <= start; }) -
        spans.begin());
  }
  // The same search for matches, whose second value is the exclusive end.
  std::size_t first_match(std::uint64_t start) const noexcept {
    const auto& m = st_.matches;
    return static_cast<std::size_t>(
        std::partition_point(m.begin(), m.end(), [start](const auto& x) { return x.second <= start; }) - m.begin());
  }

  // A filled range [a, b) of row r, clipped to the row.
  void range_fill(const text_input::VisualRow& r, float top, std::uint64_t a, std::uint64_t b, std::uint32_t colour,
                  float radius = 0.0f, std::uint32_t border = 0, float border_width = 0.0f) {
    // Each row paints its own share of a longer range: for a row [100, 120) the selection [110,
    // 150) fills 110 to 120. A range that misses the row, or a row without bytes, gives nothing.
    const std::uint64_t lo = std::max(a, r.start), hi = std::min(b, r.end);
    if (lo >= hi) return;
    const float x0 = origin_ + x_in_row(r, lo), x1 = origin_ + x_in_row(r, hi);
    rect(text_clip_, x0 * s_, top * s_, x1 * s_, (top + g_.line_height) * s_, colour, radius * s_, border,
         border_width);
  }

  // Paints one visual row from back to front: bands, guides, selections and matches lie under the
  // text, while underlines, labels, bracket boxes and carets go over it. i indexes the document's
  // rows and screen counts from the top of the viewport.
  void row(std::uint64_t i, std::uint64_t screen) {
    const text_input::VisualRow& r = st_.rows[i];
    const float top = row_top(screen);
    const float lh = g_.line_height;
    const bool caret_line = r.line == caret_line_;
    const float band_right = g_.x + g_.w - g_.minimap_width;

    // Row bands.
    if ((screen & 1) != 0 && !(frame_.focused && caret_line))
      lrect(g_.x + g_.gutter, top, band_right, top + lh, theme_.border_row_whisper);
    // The range includes both its first and its last line, so the whole fold under the hovered
    // chevron is tinted.
    if (hover_fold_ && r.line >= hover_fold_->start_line && r.line <= hover_fold_->end_line)
      lrect(g_.x + g_.gutter, top, band_right, top + lh, with_alpha(theme_.accent_glacial, 14));

    // Diagnostics and inlay hints carry columns relative to their line. Adding this offset turns
    // them into buffer positions that can be compared with the row's bounds.
    const std::uint64_t line_start = st_.buffer.line_start(r.line);
    if (st_.show_line_numbers && r.first_of_line) gutter_row(r, i, screen, top, caret_line);
    if (st_.indent_guides && r.first_of_line && r.end > r.start) indent_guides(r, top);

    // Selections: the buffer's, then the extra cursors'.
    if (const std::optional<std::uint64_t> anchor = st_.buffer.anchor()) {
      // The anchor may lie on either side of the cursor, so the two are put in order before
      // filling.
      const std::uint64_t c = st_.buffer.cursor();
      range_fill(r, top, std::min(c, *anchor), std::max(c, *anchor), with_alpha(theme_.accent_glacial, 78));
    }
    for (const ExtraCursor& e : st_.extra_cursors)
      if (e.anchor)
        range_fill(r, top, std::min(e.cursor, *e.anchor), std::max(e.cursor, *e.anchor),
                   with_alpha(theme_.accent_glacial, 72));

    // Matches.
    if (st_.find_open) {
      // The index of the current match, which is painted stronger than the others.
      const std::uint64_t current = st_.shown_match();
      while (match_cursor_ < st_.matches.size() && st_.matches[match_cursor_].second <= r.start) ++match_cursor_;
      // The loop uses its own index and leaves match_cursor_ alone, because a match that crosses
      // into the next row has to be found again there.
      for (std::size_t k = match_cursor_; k < st_.matches.size() && st_.matches[k].first < r.end; ++k) {
        // The current match has an alpha between 0.6 and 0.9 depending on its flash, and the
        // others stay at 0.3.
        const float a = k == current ? 0.6f + 0.3f * match_flash() : 0.3f;
        range_fill(r, top, st_.matches[k].first, st_.matches[k].second, scale_alpha(theme_.amber.dot, a), 2.0f);
      }
    }

    if (st_.show_whitespace) whitespace(r, top);
    // The returned width is where the text ends. The fold placeholder and the line annotations are
    // placed after it, so the text must be laid out before them.
    const float row_w = text_pieces(r, top);

    // Diagnostic underlines.
    if (r.first_of_line) {
      for (const Diagnostic& d : st_.diagnostics) {
        if (d.line != r.line) continue;
        const std::uint64_t a = std::max(line_start + d.column, r.start);
        // An empty diagnostic range is widened to one byte so that it still gets an underline:
        // column 5 with end column 5 covers 5 to 6.
        const std::uint64_t b = std::min(line_start + std::max(d.end_column, d.column + 1), r.end);
        if (a >= b) continue;
        const float x0 = origin_ + x_in_row(r, a), x1 = origin_ + x_in_row(r, b);
        const float y = (top + lh - 2.5f) * s_;
        out_.push_back(welmo_math::cmd_buf::line_cmd({x0 * s_, y}, {x1 * s_, y}, text_clip_, std::max(1.25f * s_, 1.0f),
                                                     severity_colour(theme_, d.severity)));
      }
    }

    // Fold placeholder.
    if (r.first_of_line)
      for (const text_input::FoldRange& f : st_.folds) {
        if (f.start_line != r.line || !f.folded) continue;
        std::array<char, 64> buf{};
        const std::string_view label = fold_label(buf, f.end_line - f.start_line);
        const float bx = origin_ + row_w + kFoldPlaceholderGap;
        rect(text_clip_, bx * s_, (top + 2.0f) * s_, (bx + kFoldPlaceholderWidth) * s_, (top + lh - 2.0f) * s_,
             theme_.glass_surface_1.fill_top, 4.0f * s_, theme_.border_hairline, 1.0f);
        draw_text(label, bx + 6.0f, top, lh, kFoldPlaceholderWidth - 8.0f, env_.font * 0.9f, theme_.ink_muted,
                  text_clip_);
        break;
      }

    // Inlay hints.
    for (const InlayHint& h : st_.inlay_hints) {
      if (h.line != r.line) continue;
      const std::uint64_t p = line_start + h.column;
      // A hint exactly on a wrap boundary belongs to the row that starts there. With rows [0, 40)
      // and [40, 70) of one line, position 40 is skipped on the first row and drawn on the second,
      // while position 70 is kept because the line ends there.
      if (p < r.start || p > r.end || (p == r.end && !is_line_end(r))) continue;
      const float x = origin_ + x_in_row(r, p);
      // The extra 8 is 4 of padding on each side of the label, matching the text offset used
      // below.
      const float w = text_input::text_width(h.label, 10.0f, 1, env_.measurer) + 8.0f;
      rect(text_clip_, x * s_, (top + 3.0f) * s_, (x + w) * s_, (top + lh - 3.0f) * s_,
           theme_.glass_surface_1.fill_top, 4.0f * s_, theme_.border_hairline, 1.0f);
      draw_text(h.label, x + 4.0f, top, lh, w - 8.0f, 10.0f, theme_.ink_muted, text_clip_);
    }

    // Line annotations, after the line's text on its last row.
    if (is_line_end(r)) {
      const float right = g_.text_left + g_.text_width;
      for (const LineAnnotation& a : st_.line_annotations) {
        if (a.line != r.line) continue;
        const float x = origin_ + row_w + 18.0f;
        // An annotation with less than 40 logical pixels of room is left out instead of being
        // shown as a fragment.
        if (right - x < 40.0f) continue;
        // This clip begins at the annotation's own x, so no part of it can be drawn over the code
        // to its left.
        const Clip clip{x * s_, text_clip_[1], right * s_, text_clip_[3]};
        draw_text(a.text, x, top, lh, right - x, 10.5f, scale_alpha(theme_.ink_muted, 141.0f / 256.0f), clip);
      }
    }

    // Inline suggestion.
    if (st_.inline_suggestion && !st_.inline_suggestion->empty()) {
      const std::uint64_t p = st_.inline_suggestion_at;
      // Uses the same wrap-boundary rule as the inlay hints, so the suggestion appears on one row
      // only.
      if (p >= r.start && (p < r.end || (p == r.end && is_line_end(r)))) {
        std::string_view ghost = *st_.inline_suggestion;
        // Only the suggestion's first line is shown. When there is no line break, find returns
        // npos and the minimum with the size keeps the whole text.
        ghost = ghost.substr(0, std::min(ghost.find('\n'), ghost.size()));
        const float x = origin_ + x_in_row(r, p);
        draw_text(ghost, x, top, lh, g_.text_left + g_.text_width - x, env_.font,
                  scale_alpha(theme_.ink_muted, 166.0f / 256.0f), text_clip_);
      }
    }

    // Bracket boxes.
    if (pair_) {
      const std::uint32_t fill = scale_alpha(theme_.accent_glacial, 0.18f);
      const std::uint32_t border = scale_alpha(theme_.accent_glacial, 0.45f);
      // Each bracket is tested against this row separately, so a pair that spans several rows gets
      // one box on each of its two rows.
      for (const std::uint64_t p : {pair_->first, pair_->second})
        range_fill(r, top, p, p + 1, fill, 2.0f, border, 1.0f + flash_);
    }

    if (frame_.focused && !env_.locked) {
      const float w = std::max(1.5f, 1.75f * s_);
      // Extra cursors are plain bars at their exact positions, without the glide, pulse or blink
      // of the main caret. One on a wrap boundary is drawn on the later row.
      for (const ExtraCursor& e : st_.extra_cursors) {
        if (e.cursor < r.start || e.cursor > r.end || (e.cursor == r.end && !is_line_end(r))) continue;
        const float x = (origin_ + x_in_row(r, e.cursor)) * s_;
        rect(text_clip_, x, top * s_, x + w, (top + lh) * s_, theme_.accent_glacial);
      }
    }
    // The main caret comes last, over the row's other decorations.
    if (i == caret_row_) caret(r, screen);
  }

  // True for the last visual row of a wrapped line, because the earlier rows end before the line
  // does.
  bool is_line_end(const text_input::VisualRow& r) const noexcept {
    return r.end >= st_.buffer.line_end(r.line);
  }

  // Steps the spring towards its rest at 0 and returns its value held to 0 to 1. With reduced
  // motion it is 0, so the current match keeps its base alpha of 0.6.
  float match_flash() {
    if (theme_.reduced_motion) return 0.0f;
    const float v = env_.ctx.springs.animate(env_.body_id, kMatchFlashChannel, 0.0f, theme_.spring_micro.omega0,
                                             theme_.spring_micro.zeta);
    return std::clamp(v, 0.0f, 1.0f);
  }

  void gutter_row(const text_input::VisualRow& r, std::uint64_t i, std::uint64_t screen, float top, bool caret_line) {
    const float lh = g_.line_height;
    basic::IntBuffer digits{};
    // Lines are counted from 0 internally and shown from 1.
    std::string_view number = basic::format_int(digits, static_cast<std::int64_t>(r.line + 1));
    if (number.empty()) number = "1";
    const float small = gutter_font_size(theme_);
    draw_text(number, g_.x + 8.0f, top, lh, g_.gutter - 8.0f, small,
              caret_line ? theme_.accent_glacial : theme_.ink_muted, body_clip_);
    // Diagnostic marks: a short bar at the gutter's left edge.
    float mark_x = g_.x + 2.0f;
    for (const Diagnostic& d : st_.diagnostics) {
      if (d.line != r.line) continue;
      lrect(mark_x, top + 4.0f, mark_x + 3.0f, top + lh - 4.0f, severity_colour(theme_, d.severity), 1.5f);
      // Further diagnostics on the same line shift by 1 while each mark is 3 wide, so they overlap
      // like a small stack and stay near the edge.
      mark_x += 1.0f;
    }
    if (st_.folds.empty()) return;
    for (const text_input::FoldRange& f : st_.folds) {
      if (f.start_line != r.line) continue;
      // The spring is keyed by the screen row, which keeps the number of channels fixed whatever
      // the length of the document. Rows 128 apart on screen would share one.
      const std::uint32_t channel = kChevronChannelBase + static_cast<std::uint32_t>(screen % 128);
      float v = f.folded ? 1.0f : 0.0f;
      if (!theme_.reduced_motion) {
        v = env_.ctx.springs.animate(env_.body_id, channel, v, theme_.spring_micro.omega0, theme_.spring_micro.zeta);
        // Frames are requested only while the chevron is between its two end positions.
        if (v > 0.01f && v < 0.99f) env_.ctx.wants_another_frame = 1;
      }
      // hover_row_ starts as the largest possible value, so no row matches until hovered_fold has
      // found one.
      const bool hot = hover_row_ == i;
      const std::uint32_t colour = f.folded || hot ? theme_.accent_glacial : theme_.ink_muted;
      const float size = 10.0f * s_;
      const float x = (g_.x + g_.gutter - 13.0f) * s_;
      // Centres the icon on the row: with a top of 100, a line height of 20 and scale 1, the
      // middle is 110 and a size of 10 starts at 105.
      const float y = (top + lh * 0.5f) * s_ - size * 0.5f;
      // Open (pointing down) at 0, turned to point right when folded.
      welmo_theme::icons::push_item_icon(0, 1, {x, y, size, size}, colour, s_, 0, 1.0f - v, out_);
      break;
    }
  }

  // Measures the leading blanks in columns and draws one vertical line for each complete indent
  // level, starting at column 0.
  void indent_guides(const text_input::VisualRow& r, float top) {
    const std::uint32_t unit = indent_unit(st_.tab_width);
    std::uint64_t cols = 0;
    for (std::uint64_t p = r.start; p < r.end && p < text_.size(); ++p) {
      if (text_[p] == ' ') {
        ++cols;
      } else if (text_[p] == '\t') {
        // A tab advances to the next tab stop: with a width of 4 and two spaces before it, it adds
        // 2 and reaches column 4.
        cols += st_.tab_width - cols % std::max<std::uint32_t>(st_.tab_width, 1);
      } else {
        break;
      }
    }
    // Incomplete levels are dropped: 10 columns with a unit of 4 give 2 levels, drawn at columns 0
    // and 4.
    const std::uint64_t levels = cols / unit;
    if (levels == 0) return;
    const float space = width_of(" ", env_.font);
    const std::uint32_t colour = scale_alpha(theme_.border_hairline, 0.8f);
    for (std::uint64_t l = 0; l < levels; ++l) {
      const float x = (origin_ + static_cast<float>(l * unit) * space + 0.5f) * s_;
      out_.push_back(welmo_math::cmd_buf::line_cmd({x, top * s_}, {x, (top + g_.line_height) * s_}, text_clip_,
                                                   std::max(1.0f * s_, 1.0f), colour));
    }
  }

  // Marks tabs with an arrow and passes over spaces.
  void whitespace(const text_input::VisualRow& r, float top) {
    const std::uint32_t colour = scale_alpha(theme_.ink_muted, 97.0f / 256.0f);
    const float y = (top + g_.line_height * 0.5f) * s_;
    for (std::uint64_t p = r.start; p < r.end && p < text_.size(); ++p) {
      if (text_[p] != '\t') continue;
      // Both ends are measured from the row start, so the arrow spans the tab's actual width,
      // which depends on the column where it begins. It is inset by 2 logical pixels at each end.
      const float x0 = (origin_ + x_in_row(r, p)) * s_ + 2.0f * s_;
      const float x1 = (origin_ + x_in_row(r, p + 1)) * s_ - 2.0f * s_;
      // A tab too narrow for the insets gets no arrow, since its ends would cross.
      if (x1 <= x0) continue;
      const float w = std::max(1.0f * s_, 1.0f);
      out_.push_back(welmo_math::cmd_buf::line_cmd({x0, y}, {x1, y}, text_clip_, w, colour));
      // The arrow head is at most 3 logical pixels and never longer than the shaft.
      const float head = std::min(3.0f * s_, x1 - x0);
      out_.push_back(welmo_math::cmd_buf::line_cmd({x1 - head, y - head}, {x1, y}, text_clip_, w, colour));
      out_.push_back(welmo_math::cmd_buf::line_cmd({x1 - head, y + head}, {x1, y}, text_clip_, w, colour));
    }
  }

  // The row's text split at the colour spans; returns its width.
  float text_pieces(const text_input::VisualRow& r, float top) {
    const std::uint64_t a = std::min<std::uint64_t>(r.start, text_.size());
    const std::uint64_t b = std::clamp<std::uint64_t>(r.end, a, text_.size());
    const auto& spans = st_.syntax_spans;
    while (span_cursor_ < spans.size() && spans[span_cursor_].end <= a) ++span_cursor_;
    // The column restarts at 0 on each visual row, in the same way as in x_in_row. If the two
    // differed, carets and fills would drift away from the text after a tab.
    std::uint64_t col = 0;
    float x = 0.0f;
    const float lh = g_.line_height;
    // Measures one run, draws it if it touches the text area, and advances the position and column
    // for the next one. tab_scratch holds the expanded text only until the next measurement, so
    // the drawing happens here and is not put off.
    auto piece = [&](std::uint64_t from, std::uint64_t to, std::uint32_t colour) {
      if (from >= to) return;
      const std::string_view t = text_.substr(from, to - from);
      const text_input::TabMeasure m =
          text_input::measure_with_tabs(t, col, st_.tab_width, st_.tab_scratch, env_.font, env_.measurer);
      const bool tabs = t.find('\t') != std::string_view::npos;
      const float px = origin_ + x;
      // Runs wholly outside the text area are measured but not drawn.
      if (px * s_ < text_clip_[2] && (px + m.width) * s_ > text_clip_[0])
        draw_text(tabs ? std::string_view(st_.tab_scratch) : t, px, top, lh, m.width, env_.font, colour, text_clip_);
      // Runs that are not drawn still advance x, so the later ones keep their place and the
      // returned width covers the whole row.
      x += m.width;
      col = m.end_col;
    };
    std::uint64_t p = a;
    // span_cursor_ itself stays put, because a span may continue into the next row and is needed
    // again there.
    for (std::size_t k = span_cursor_; k < spans.size() && spans[k].start < b; ++k) {
      // p is the first byte not yet drawn, so an overlapping span starts where the previous one
      // ended. For a row [0, 20) with a span [5, 9), the pieces are 0 to 5 and 9 to 20 in primary
      // ink, with 5 to 9 in the span's colour between them.
      const std::uint64_t s0 = std::max(spans[k].start, p), s1 = std::min(spans[k].end, b);
      if (s0 >= s1) continue;
      piece(p, s0, theme_.ink_primary);
      piece(s0, s1, spans[k].colour);
      p = s1;
    }
    piece(p, b, theme_.ink_primary);
    return x;
  }

  void caret(const text_input::VisualRow& r, std::uint64_t screen) {
    if (!frame_.focused) return;
    Context& ctx = env_.ctx;
    const auto& in = ctx.input;
    const bool reduced = theme_.reduced_motion;
    const float lh = g_.line_height;
    const float tx = origin_ + x_in_row(r, st_.buffer.cursor());
    const float ty = row_top(screen);
    // The input method gets the target position and not the gliding one, so its window does not
    // chase the animation.
    ctx.set_ime_rect(tx, ty, 2.0f, lh);
    const float x = glide(ctx, env_.body_id, kCaretXChannel, tx, reduced);
    const float y = glide(ctx, env_.body_id, kCaretYChannel, ty, reduced);

    float comp_w = 0.0f;
    // The composition text is not part of the buffer yet. It is drawn at the caret with an
    // underline, and its width is kept so that the caret bar can stand at its end.
    if (!in.ime_preedit.empty()) {
      comp_w = text_input::text_width(in.ime_preedit, env_.font, 1, env_.measurer);
      draw_text(in.ime_preedit, x, y, lh, comp_w, env_.font, theme_.ink_primary, text_clip_);
      const float uy = (y + lh - 2.0f) * s_;
      out_.push_back(welmo_math::cmd_buf::line_cmd({x * s_, uy}, {(x + comp_w) * s_, uy}, text_clip_,
                                                   std::max(1.5f * s_, 1.25f), theme_.accent_glacial));
    }

    float width = 1.75f;
    if (!reduced) {
      // A changed text gives the width spring a kick, and the caret swells from 1.75 to at most
      // 2.5 before it settles again.
      if (frame_.changed)
        ctx.springs.add_velocity(env_.body_id, kCaretPulseChannel, 8.0f, theme_.spring_micro.omega0,
                                 theme_.spring_micro.zeta);
      const float v = ctx.springs.animate(env_.body_id, kCaretPulseChannel, 0.0f, theme_.spring_micro.omega0,
                                          theme_.spring_micro.zeta);
      width = std::min(std::max(v, 0.0f), 1.0f) * 0.75f + 1.75f;
      if (std::fabs(v) > 0.01f) ctx.wants_another_frame = 1;
    }
    // In overwrite mode the caret is a block one space wide, and this replaces the pulsed width.
    if (st_.overwrite) width = width_of(" ", env_.font);

    // The blink: solid in a frame that changed the text. Reduced motion
    // keeps the caret solid rather than blinking.
    float blink = 1.0f;
    if (!frame_.changed && !reduced) {
      const double phase = in.caret_phase;
      // A cosine over the phase gives 1 at phase 0 and 0.28 at phase 0.5, so the caret dims but
      // never disappears. A phase that is not finite gives the midpoint, 0.64, instead of passing
      // a NaN on to the rounding below.
      blink = std::isfinite(phase)
                  ? static_cast<float>((0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * phase)) * 0.72 + 0.28)
                  : 0.64f;
      // The damage rectangle takes x, y, width and height, so the clip's edges are converted.
      // Together with the request for another frame, this keeps the blink running while nothing
      // else changes.
      welmo_core::damage::add_repaint_rect(
          ctx.damage, {body_clip_[0], body_clip_[1], body_clip_[2] - body_clip_[0], body_clip_[3] - body_clip_[1]});
      ctx.wants_another_frame = 1;
    }
    // The overwrite block peaks at 135 so that the character beneath it stays readable. The thin
    // caret peaks at 255 and dims to 71.
    const auto alpha = static_cast<std::uint32_t>(std::lround(blink * (st_.overwrite ? 135.0f : 255.0f)));
    const float cx = (x + comp_w) * s_;
    rect(text_clip_, cx, y * s_, cx + width * s_, (y + lh) * s_, with_alpha(theme_.accent_glacial, alpha));
  }

  // The line that opens the fold range the first visible row lies in.
  void sticky_header() {
    // At scroll row 0 no line can be hidden above the viewport, so there is nothing to repeat.
    if (!st_.sticky_header || st_.scroll_row == 0 || st_.scroll_row >= st_.rows.size()) return;
    const std::uint64_t line = st_.rows[st_.scroll_row].line;
    const text_input::FoldRange* range = nullptr;
    // The opening line itself does not count as inside, so no header appears while that line is
    // the first visible row. Where several open ranges contain the line, the last one in the list
    // wins.
    for (const text_input::FoldRange& f : st_.folds)
      if (!f.folded && line > f.start_line && line <= f.end_line) range = &f;
    if (range == nullptr) return;
    const float lh = g_.line_height;
    const float left = g_.x + g_.gutter, right = g_.x + g_.w - g_.minimap_width;
    // Drawn over the first row, so the body's own fill goes under the
    // translucent band first: the row's text must not show through.
    lrect(left, g_.y, right, g_.y + lh, theme_.bg_well_recessed);
    lrect(left, g_.y, right, g_.y + lh, theme_.glass_surface_1.fill_top);
    out_.push_back(welmo_math::cmd_buf::line_cmd({left * s_, (g_.y + lh) * s_}, {right * s_, (g_.y + lh) * s_},
                                                 body_clip_, 0.5f * s_, theme_.border_hairline));
    const std::uint64_t a = std::min<std::uint64_t>(st_.buffer.line_start(range->start_line), text_.size());
    const std::uint64_t b = std::clamp<std::uint64_t>(st_.buffer.line_end(range->start_line), a, text_.size());
    // This fills tab_scratch and has to come before the draw below, which reads the expanded text
    // from it.
    const text_input::TabMeasure m = text_input::measure_with_tabs(text_.substr(a, b - a), 0, st_.tab_width,
                                                                   st_.tab_scratch, env_.font, env_.measurer);
    const bool tabs = text_.substr(a, b - a).find('\t') != std::string_view::npos;
    // Drawing from origin_ lets the header scroll sideways with the code, so its columns stay
    // aligned with the rows below.
    draw_text(tabs ? std::string_view(st_.tab_scratch) : text_.substr(a, b - a), origin_, g_.y, lh, m.width,
              env_.font, theme_.ink_primary, text_clip_);
  }

  void scrollbars() {
    const float min_thumb = 18.0f * s_;
    if (g_.vbar) {
      const float x0 = (g_.x + g_.w - kBarThickness) * s_, x1 = (g_.x + g_.w) * s_;
      const float y0 = g_.y * s_, track = g_.viewport_height * s_;
      rect(body_clip_, x0, y0, x1, y0 + track, theme_.bg_well_recessed);
      const float rows = static_cast<float>(std::max<std::size_t>(st_.rows.size(), 1));
      const float share = static_cast<float>(g_.visible_rows) / rows;
      // The thumb is the visible share of the track, at least 18 logical pixels long and never
      // longer than the track. With 20 of 200 rows visible on a track of 400 it is 40 long.
      const float len = std::min(std::max(share * track, min_thumb), track);
      const float pos = g_.max_scroll_row == 0 ? 0.0f
                                               : static_cast<float>(st_.scroll_row) /
                                                     static_cast<float>(g_.max_scroll_row);
      // The thumb travels over what the track has left: with a length of 40 on 400, a quarter of
      // the scroll range puts it 90 down.
      const float ty = y0 + (track - len) * std::clamp(pos, 0.0f, 1.0f);
      rect(body_clip_, x0 + 2.0f * s_, ty, x1 - 2.0f * s_, ty + len, scale_alpha(theme_.ink_muted, 0.5f), 3.0f * s_);
    }
    if (g_.hbar) {
      const float x0 = (g_.x + g_.gutter) * s_, track = g_.hbar_width * s_;
      const float y0 = (g_.y + g_.h - kBarThickness) * s_, y1 = (g_.y + g_.h) * s_;
      rect(body_clip_, x0, y0, x0 + track, y1, theme_.bg_well_recessed);
      // The content counts 16 more than the widest line and is never less than the text area, so
      // the share cannot exceed 1.
      const float content = std::max(st_.max_line_width + 16.0f, g_.text_width);
      const float len = std::min(std::max(g_.text_width / std::max(content, 1.0f) * track, min_thumb), track);
      // With no horizontal range the thumb stays at the left, which also avoids dividing by zero.
      const float pos = g_.h_limit > 0.0f ? st_.scroll_x / g_.h_limit : 0.0f;
      const float tx = x0 + (track - len) * std::clamp(pos, 0.0f, 1.0f);
      rect(body_clip_, tx, y0 + 2.0f * s_, tx + len, y1 - 2.0f * s_, scale_alpha(theme_.ink_muted, 0.5f), 3.0f * s_);
    }
  }

  // The painter borrows the state, environment and frame by reference, so it must not outlive the
  // paint_body call that creates it.
  CodeEditorState& st_;
  FrameEnv& env_;
  const PaintFrame& frame_;
  const EditorGeometry& g_;
  const welmo_theme::tokens::ThemeTokens& theme_;
  float s_;
  std::vector<DrawCmd>& out_;
  std::string_view text_;
  Clip body_clip_{};
  Clip text_clip_{};
  float origin_ = 0.0f;
  std::uint64_t caret_row_ = 0;
  std::uint64_t caret_line_ = 0;
  // Forward-only positions in the sorted spans and matches. They save a search for each row, but
  // would miss entries if rows were painted out of order.
  std::size_t span_cursor_ = 0;
  std::size_t match_cursor_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pair_;
  float flash_ = 0.0f;
  std::optional<text_input::FoldRange> hover_fold_;
  std::uint64_t hover_row_ = ~std::uint64_t{0};
};

}  // namespace

// Builds and hands over the body's picture for one frame. A node index out of range or a missing
// minimap frame ends it early, before run dereferences that pointer.
void paint_body(CodeEditorState& state, FrameEnv& env, const PaintFrame& frame) {
  if (frame.body_node >= env.ctx.nodes.size() || frame.minimap == nullptr) return;
  // Must come before the Painter is constructed, because its constructor takes a view of the whole
  // text that the entire painting reads from.
  state.buffer.materialize();
  Painter(state, env, frame).run();
}

}  // namespace welmo_widgets::code_editor
