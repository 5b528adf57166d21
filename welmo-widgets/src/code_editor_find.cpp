// The code editor's find and replace bar: the match list keyed by text
// revision, query hash and options, stepping, select-all and replacing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "code_editor_frame.hpp"
#include "oslayer/clock.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/text_field.hpp"
#include "welmo-widgets/text_popovers.hpp"

namespace welmo_widgets::code_editor {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
namespace keys = welmo_core::keys;
namespace style = welmo_layout::style;

// After the count so far while the find goes on: U+2026.
constexpr std::string_view kCountingMark = "\xE2\x80\xA6";

// Keeps the list of matches for the find query in step with the text and turns the bar's keys and
// buttons into edits of the selection or the text. find_bar handles the keys, refreshes the list,
// draws the bar and only collects what was asked for in a FindRequests; apply_find_requests then
// carries it out on the editor state. The list is built in time slices over several frames, or
// patched around an edit once it is complete. Stepping, selecting and replacing use the list as it
// stands, so its ranges must belong to the current text when they run.
static_assert(std::is_same_v<text_find::MatchRange, std::pair<std::uint64_t, std::uint64_t>>,
              "the editor's match list is filled by the find passes directly");

bool no_modifier(const keys::Modifiers& m) noexcept { return ((m.ctrl | m.shift | m.alt | m.win) & 1) == 0; }

bool shift_only(const keys::Modifiers& m) noexcept {
  return (m.shift & 1) != 0 && ((m.ctrl | m.alt | m.win) & 1) == 0;
}

bool alt_only(const keys::Modifiers& m) noexcept { return (m.alt & 1) != 0 && ((m.ctrl | m.shift | m.win) & 1) == 0; }

// The numpad's Enter arrives as a plain key code, not as kEnter, so both forms are tested.
bool is_enter(const keys::Key& k) noexcept {
  return k.kind == keys::kEnter || (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
}

// Escape and browser back close the bar, F3 steps; whoever holds the focus.
void bar_keys(CodeEditorState& st, Context& ctx, FindRequests& req) {
  auto& in = ctx.input;
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    const keys::KeyEvent& e = in.key_events[k];
    if (e.pressed == 0 || in.is_consumed(k)) continue;
    if ((e.key.kind == keys::kEscape || e.key.kind == keys::kBrowserBack) && no_modifier(e.modifiers)) {
      // The replace row goes with the bar. find_bar looks at find_open again after this loop and
      // drops any step gathered in the same frame.
      st.find_open = false;
      st.replace_open = false;
      in.consume_key(k);
    } else if (e.key.kind == keys::kFunction && e.key.fkey == 3) {
      // F3 with any other modifiers is left unconsumed for whoever reads the keys next.
      if (no_modifier(e.modifiers)) {
        req.next = true;
        in.consume_key(k);
      } else if (shift_only(e.modifiers)) {
        req.previous = true;
        in.consume_key(k);
      }
    }
  }
}

// Enter steps while the find field holds the focus.
void field_keys(Context& ctx, FindRequests& req) {
  auto& in = ctx.input;
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    const keys::KeyEvent& e = in.key_events[k];
    if (e.pressed == 0 || in.is_consumed(k) || !is_enter(e.key)) continue;
    if (no_modifier(e.modifiers)) {
      req.next = true;
    } else if (shift_only(e.modifiers)) {
      req.previous = true;
    } else if (alt_only(e.modifiers)) {
      // Alt+Enter asks for every match to be selected; mixed modifiers fall to the last branch and
      // stay unconsumed.
      req.select_all = true;
    } else {
      continue;
    }
    in.consume_key(k);
  }
}

style::LayoutStyle row_style() {
  style::LayoutStyle s;
  s.mode = style::LayoutMode::Row;
  s.width = style::SizeSpec::percent(100);
  s.align_items = style::Align::Center;
  s.gap = 4.0f;
  return s;
}

// "i / n", or "0 / 0" without matches, in the caller's buffer.
// "i / n", and while the matches are still being counted an ellipsis after
// the count so far.
std::string_view counter_text(std::array<char, 32>& buf, std::uint64_t shown, std::uint64_t n, bool counting) noexcept {
  // With shown 2 and n 17 this gives "3 / 17", as shown counts from zero. Before the first match
  // of a running count it gives "0 / 0" and the ellipsis. Except for the fixed "0 / 0" the view
  // points into buf, which must outlive it.
  const std::string_view more = counting ? kCountingMark : std::string_view("");
  if (n == 0 && !counting) return "0 / 0";
  basic::IntBuffer a{}, b{};
  const std::string_view i = n == 0 ? std::string_view("0") : basic::format_int(a, static_cast<std::int64_t>(shown + 1));
  const std::string_view t = basic::format_int(b, static_cast<std::int64_t>(n));
  std::size_t len = 0;
  for (const std::string_view part : {i, std::string_view(" / "), t, more}) {
    // Clipped to the room left, so very long numbers lose their tail and do not overrun the
    // buffer.
    const std::size_t take = std::min(part.size(), buf.size() - len);
    std::memcpy(buf.data() + len, part.data(), take);
    len += take;
  }
  return {buf.data(), len};
}

// Brings a finished match list from st.matches_revision to the text as
// update_matches tells; false when it cannot (the count goes anew).
bool follow_edit(CodeEditorState& st, std::string_view query) {
  // Only the edited lines are searched again, which is right only if no match can reach across a
  // line feed; other queries are turned down here.
  const std::optional<gap_buffer::TextChange> change = st.buffer.changes_since(st.matches_identity, st.matches_revision);
  if (!change || !text_find::matches_within_lines(query, st.use_regex, st.match_case)) return false;
  st.buffer.materialize();
  const std::string_view text = st.buffer.slice(0, st.buffer.len());
  // The edited lines, from the start of the first to the line feed (or the
  // text end) after the edit, which before it stood delta bytes away.
  const std::size_t feed_before = text.rfind('\n', change->start == 0 ? 0 : change->start - 1);
  // rfind includes its start position, hence start - 1 above, with zero handled apart. Inserting x
  // at 4 in "ab\ncd\nef" gives start 4, new_end 5, from 3 and to 6.
  const std::size_t from = change->start == 0 || feed_before == std::string_view::npos ? 0 : feed_before + 1;
  const std::size_t feed = text.find('\n', change->new_end);
  const std::size_t to = feed == std::string_view::npos ? text.size() : feed;
  // A region this large is counted in slices as a new count is.
  if (to - from > kFollowEditBytes) return false;
  const std::int64_t delta = static_cast<std::int64_t>(change->new_end) - static_cast<std::int64_t>(change->old_end);
  // The same line end in the old text's offsets: in the example above delta is 1, so old_to is 5,
  // where the line feed stood before the insert.
  const auto old_to = static_cast<std::uint64_t>(static_cast<std::int64_t>(to) - delta);
  std::vector<text_find::MatchRange>& found = st.follow_scratch;
  found.clear();
  text_find::FindAllPass pass(query, st.use_regex, st.match_case, st.whole_word);
  (void)pass.run(text.substr(from, to - from), ~std::uint64_t{0}, found);
  // The old matches of the edited lines give way to the new ones; those
  // after move with the text.
  const auto first = std::partition_point(st.matches.begin(), st.matches.end(),
                                          [&](const text_find::MatchRange& m) { return m.first < from; });
  // The bound is inclusive because an empty match may sit right at the old line end. Both searches
  // rely on the list being sorted by start.
  const auto last = std::partition_point(first, st.matches.end(),
                                         [&](const text_find::MatchRange& m) { return m.first <= old_to; });
  // This runs before the erase, which would invalidate the iterator last. The sums are signed
  // because a deletion makes delta negative.
  for (auto it = last; it != st.matches.end(); ++it) {
    it->first = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->first) + delta);
    it->second = static_cast<std::uint64_t>(static_cast<std::int64_t>(it->second) + delta);
  }
  // The pass saw only the cut-out lines, so its offsets count from the region's start.
  for (text_find::MatchRange& m : found) m = {m.first + from, m.second + from};
  // The new ranges go in where the old ones were taken out, which keeps the list sorted.
  const auto at = st.matches.erase(first, last);
  st.matches.insert(at, found.begin(), found.end());
  return true;
}

}  // namespace

// Packs the options into one value for the list's key: match_case with use_regex gives 1 + 4 = 5.
// An option that changes the matches needs its own bit here, or toggling it would leave the old
// list in place.
std::uint8_t CodeEditorState::find_option_bits() const noexcept {
  return static_cast<std::uint8_t>((match_case ? 1 : 0) | (whole_word ? 2 : 0) | (use_regex ? 4 : 0));
}

// Returns true when the list was started anew or patched after an edit, and false when it was
// current or merely counted further. With go_on false a running count is left alone unless the key
// changed.
bool CodeEditorState::update_matches(bool go_on) {
  find_input.buffer.materialize();
  const std::string_view query = find_input.buffer.slice(0, find_input.buffer.len());
  const std::uint64_t query_hash = welmo_arena::hash::fnv1a64(query);
  const std::uint8_t bits = find_option_bits();
  const std::uint64_t revision = buffer.revision();
  const bool same = revision == matches_revision && buffer.identity() == matches_identity &&
                    query_hash == matches_query_hash && bits == matches_options;
  // A copied state has the key of a count it cannot go on with.
  const bool fresh = !same || (matches_counting && !pending_find.pass);
  // Patching needs a complete list and a key that differs in the revision alone. matches_revision
  // is moved on only after follow_edit succeeds, because follow_edit reads the old value to find
  // the change.
  if (fresh && !matches_counting && revision != matches_revision && buffer.identity() == matches_identity &&
      query_hash == matches_query_hash && bits == matches_options && !query.empty() && follow_edit(*this, query)) {
    matches_revision = revision;
    return true;
  }
  if (fresh) {
    matches.clear();
    pending_find.pass.reset();
    // An empty query has no matches and starts no pass, but its key is still stored, so later
    // calls find nothing to do.
    matches_counting = !query.empty();
    if (matches_counting) pending_find.pass = std::make_unique<text_find::FindAllPass>(query, use_regex, match_case, whole_word);
    // The key is stored when the count starts, not when it ends; the next call then sees the same
    // key and goes on with the pass instead of starting over.
    matches_revision = revision;
    matches_identity = buffer.identity();
    matches_query_hash = query_hash;
    matches_options = bits;
  }
  if (matches_counting && (fresh || go_on)) {
    buffer.materialize();
    const std::string_view text = buffer.slice(0, buffer.len());
    const std::uint64_t until = oslayer::clock::monotonic_nanos() + find_slice_nanos;
    while (true) {
      // Each run appends to matches and returns true once the text is done. The clock is read
      // after a chunk, so even a slice of zero makes progress.
      if (pending_find.pass->run(text, kFindChunkWork, matches)) {
        matches_counting = false;
        pending_find.pass.reset();
        break;
      }
      if (oslayer::clock::monotonic_nanos() >= until) break;
    }
  }
  return fresh;
}

// current_match may lie past the end after the list has shrunk: 7 with three matches left gives 2.
// The stored value itself is not changed.
std::uint64_t CodeEditorState::shown_match() const noexcept {
  return matches.empty() ? 0 : std::min<std::uint64_t>(current_match, matches.size() - 1);
}

bool CodeEditorState::step_match(bool forward) {
  const std::uint64_t n = matches.size();
  if (n == 0) return false;
  const std::uint64_t i = shown_match();
  // Wraps at both ends: of five matches, forward from 4 gives 0 and back from 0 gives 4.
  current_match = forward ? (i + 1) % n : (i == 0 ? n - 1 : i - 1);
  const auto [start, end] = matches[current_match];
  // The match becomes the selection, with the cursor at its end and the anchor at its start.
  buffer.set_cursor(end, false);
  buffer.set_anchor(start);
  sticky_x.reset();
  return true;
}

// The first match takes the main cursor and the others become extra cursors, each with its anchor
// at the match start. Earlier extra cursors are dropped.
bool CodeEditorState::select_all_matches() {
  if (matches.empty()) return false;
  buffer.set_cursor(matches.front().second, false);
  buffer.set_anchor(matches.front().first);
  extra_cursors.clear();
  extra_cursors.reserve(matches.size() - 1);
  for (std::size_t k = 1; k < matches.size(); ++k)
    extra_cursors.push_back(ExtraCursor{matches[k].second, matches[k].first});
  sticky_x.reset();
  return true;
}

// The list is not touched here; the next update_matches brings it up to date. current_match stays
// too: after the second of three matches is replaced by text that does not match, the same index
// names the former third.
bool CodeEditorState::replace_match(std::string_view replacement) {
  if (read_only || matches.empty() || find_input.buffer.len() == 0) return false;
  const auto [start, end] = matches[shown_match()];
  buffer.replace_range(start, end, replacement);
  return true;
}

bool CodeEditorState::replace_all_matches(std::string_view replacement) {
  if (read_only || matches.empty() || find_input.buffer.len() == 0) return false;
  // Last match first, so the offsets of the earlier ones stay valid.
  (void)buffer.begin_group();
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) buffer.replace_range(it->first, it->second, replacement);
  (void)buffer.end_group();
  return true;
}

// Draws the bar and returns what the user asked for, without touching the editor's text or
// selection. progress scales the padding and the fade while the bar opens; locked hides the
// replace row.
FindRequests find_bar(CodeEditorState& st, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                      welmo_layout::text_sizer::TextSizer& m, bool locked, float progress) {
  FindRequests req;
  if (!st.find_open) return req;
  bar_keys(st, ctx, req);
  // Closed by a key just now: nothing is drawn, and an F3 from the same frame is dropped.
  if (!st.find_open) return {};
  (void)st.update_matches();

  // A progress that is not finite counts as fully open.
  const float p = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 1.0f;
  style::LayoutStyle bar;
  bar.mode = style::LayoutMode::Column;
  bar.width = style::SizeSpec::percent(100);
  // Half open gives a padding of 2.5; below a fifth it stays at 1.
  const float pad_y = std::max(5.0f * p, 1.0f);
  bar.padding = {8.0f, pad_y, 8.0f, pad_y};
  bar.gap = 4.0f;
  const std::uint32_t bar_node = ctx.begin_container("find_bar", WidgetKind::Panel, bar, welmo_core::context::kInheritLayer);
  if (bar_node < ctx.nodes.size()) {
    const float radius = theme.squircle_radii[1];
    basic::apply_glass(ctx, bar_node, theme.glass_surface_1, {radius, radius, radius, radius}, theme.border_hairline);
    const float f = std::max(p, 0.2f);
    ctx.nodes[bar_node].fill_colour = welmo_math::color::scale_alpha(ctx.nodes[bar_node].fill_colour, f);
    if (welmo_core::context::NodeStyle* ns = ctx.style_mut(bar_node))
      ns->gradient_colour = welmo_math::color::scale_alpha(ns->gradient_colour, f);
  }

  (void)ctx.begin_container("find_row", WidgetKind::Row, row_style(), welmo_core::context::kInheritLayer);
  Response field;
  (void)text_field::text_field_body(field, st.find_input, ctx, theme, "find_q",
                                    static_cast<std::uint32_t>(style::SizeKind::Fill), 1.0f, 10.0f, false, false, 0,
                                    0, m);
  // Enter steps only from the find field, so the replace field's Enter does not move the match.
  if (field.has_focus) field_keys(ctx, req);
  // A new query or option shows its matches in this frame already; a count
  // under way had this frame's slice above.
  (void)st.update_matches(false);
  // A count still going on goes on in the next frame.
  if (st.matches_counting) ctx.wants_another_frame = 1;

  if (text_popovers::menu_item(ctx, theme, "Aa", st.match_case, m).clicked) st.match_case = !st.match_case;
  if (text_popovers::menu_item(ctx, theme, "W", st.whole_word, m).clicked) st.whole_word = !st.whole_word;
  if (text_popovers::menu_item(ctx, theme, ".*", st.use_regex, m).clicked) st.use_regex = !st.use_regex;

  std::array<char, 32> buf{};
  welmo_core::context::LeafOptions lo;
  lo.kind = WidgetKind::Label;
  // Scaled with the theme and rounded, but not below 9: a text_scale of 0.75 gives 8.25, then 8,
  // then 9.
  lo.font_size = std::max(std::round(11.0f * theme.text_scale), 9.0f);
  lo.style.padding = {4.0f, 2.0f, 4.0f, 2.0f};
  const Response counter =
      ctx.add_leaf("match_cnt", counter_text(buf, st.shown_match(), st.matches.size(), st.matches_counting), lo, m);
  if (counter.node < ctx.nodes.size()) ctx.nodes[counter.node].text_colour = theme.ink_muted;

  basic::ButtonOptions ghost;
  ghost.size = 0;
  ghost.variant = basic::ButtonVariant::Ghost;
  Response out;
  if (basic::button(out, ctx, theme, "Prev", ghost, m).clicked) req.previous = true;
  if (basic::button(out, ctx, theme, "Next", ghost, m).clicked) req.next = true;
  if (basic::button(out, ctx, theme, "Close", ghost, m).clicked) {
    // No return here, because the open containers must still be ended; the requests are dropped at
    // the end instead.
    st.find_open = false;
    st.replace_open = false;
  }
  ctx.end_container();

  if (st.replace_open && !locked) {
    (void)ctx.begin_container("replace_row", WidgetKind::Row, row_style(), welmo_core::context::kInheritLayer);
    Response rep;
    (void)text_field::text_field_body(rep, st.replace_input, ctx, theme, "rep_q",
                                      static_cast<std::uint32_t>(style::SizeKind::Fill), 1.0f, 10.0f, false, false,
                                      0, 0, m);
    basic::ButtonOptions glass;
    glass.size = 0;
    if (basic::button(out, ctx, theme, "Replace", glass, m).clicked) req.replace = true;
    basic::ButtonOptions accent;
    accent.size = 0;
    accent.variant = basic::ButtonVariant::Accent;
    if (basic::button(out, ctx, theme, "Replace All", accent, m).clicked) req.replace_all = true;
    ctx.end_container();
  }
  ctx.end_container();
  // Close may have been clicked in the same frame as a step or replace, and closing wins.
  if (!st.find_open) return {};
  return req;
}

// Carries out the requests in a fixed order, selecting, then stepping, then replacing, so a
// replace in the same frame as a step acts on the match stepped to. Returns true when text was
// replaced.
bool apply_find_requests(CodeEditorState& st, FrameEnv& env, const FindRequests& req, Response& body) {
  Context& ctx = env.ctx;
  const auto& theme = env.theme;
  if (req.select_all && st.select_all_matches()) {
    // The focus leaves the find field only if there was something to select, so that typing then
    // reaches the new cursors.
    ctx.input.focused = body.id;
    body.has_focus = true;
  }
  // If both directions were asked for in one frame, a single forward step is made.
  if ((req.next || req.previous) && st.step_match(req.next)) {
    // The counter was drawn before the step.
    ctx.wants_another_frame = 1;
    if (!theme.reduced_motion)
      ctx.springs.add_velocity(body.id, kMatchFlashChannel, 8.0f, theme.spring_micro.omega0, theme.spring_micro.zeta);
  }
  if (st.find_open && !theme.reduced_motion) {
    // The step above only gives the spring a push; this draws it back to zero, and frames are
    // asked for until the flash has faded.
    const float flash = ctx.springs.animate(body.id, kMatchFlashChannel, 0.0f, theme.spring_micro.omega0,
                                            theme.spring_micro.zeta);
    if (flash > 0.001f) ctx.wants_another_frame = 1;
  }
  bool changed = false;
  if (!env.locked && (req.replace || req.replace_all)) {
    st.replace_input.buffer.materialize();
    const std::string replacement = st.replace_input.buffer.text();
    // Replace All wins if both buttons were reported. Both calls refuse a read-only state, an
    // empty list or an empty query, and then return false.
    changed = req.replace_all ? st.replace_all_matches(replacement) : st.replace_match(replacement);
  }
  return changed;
}

}  // namespace welmo_widgets::code_editor
