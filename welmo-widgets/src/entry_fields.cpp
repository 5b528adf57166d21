/*
 * Builds the search box and the password box, called once per frame: each call places the field,
 * reads the keys and reports what happened. Both bodies leave text editing and the trailing icon
 * to adorned_input, then add their own keys, painting and popovers around its response. What must
 * outlive a frame, such as the open list, the busy timer or the Caps Lock guess, sits in the
 * context's state map and springs under the response id. Painting relies on rectangles from the
 * previous frame and is skipped until a usable one exists.
 */
#include "welmo-widgets/entry_fields.hpp"

#include <algorithm>
#include <cmath>

#include "welmo-core/display_list.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/adorned_input.hpp"
#include "welmo-widgets/basic/arc.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_popovers.hpp"
#include "control.hpp"

namespace welmo_widgets::entry_fields {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_theme::tokens::ThemeTokens;
namespace keys = welmo_core::keys;

using welmo_core::display_list::usable;

// The first unconsumed press of the key without modifiers.
std::optional<std::size_t> plain_press(const Context& ctx, std::uint8_t kind) noexcept {
  const auto& in = ctx.input;
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    const keys::KeyEvent& e = in.key_events[k];
    if (e.pressed == 0 || in.is_consumed(k) || e.modifiers != keys::Modifiers{}) continue;
    if (e.key.kind == kind) return k;
    if (kind == keys::kEnter && e.key.kind == keys::kKeyCode && e.key.code == keys::kNumpadEnter) return k;
  }
  return std::nullopt;
}

// Sets the state's read-only flag for the call and puts it back after.
class ReadOnlyFor {
 public:
  // A change that other code makes to read_only while the guard lives is undone when it ends.
  ReadOnlyFor(text_input_state::TextInputState& st, bool on) : st_(st), saved_(st.read_only) {
    if (on) st_.read_only = true;
  }
  ~ReadOnlyFor() { st_.read_only = saved_; }
  ReadOnlyFor(const ReadOnlyFor&) = delete;
  ReadOnlyFor& operator=(const ReadOnlyFor&) = delete;

 private:
  text_input_state::TextInputState& st_;
  bool saved_;
};

basic::SpringParams snappy_of(const ThemeTokens& t) noexcept {
  return t.reduced_motion ? basic::SpringParams{120.0f, 1.0f} : t.spring_snappy;
}

}  // namespace

// Escape and Enter act on the list as the last call left it, while the later steps work with the
// text those keys produced, so the order of the blocks matters. An edit sets changed or cleared at
// once; settled follows when the delay has run out or a suggestion is taken.
SearchFieldResult search_field_body(Context& ctx, const ThemeTokens& theme, std::string_view id,
                                    text_input_state::TextInputState& st, std::uint32_t width_kind, float width_value,
                                    const SearchFieldOptions& options, welmo_layout::text_sizer::TextSizer& measurer) {
  SearchFieldResult res;
  const bool disabled = options.disabled || basic::control::scope_disabled(ctx);
  ReadOnlyFor guard(st, disabled);
  const bool editable = !disabled && !st.read_only && !ctx.read_only();
  const bool show_clear = st.buffer.len() > 0 && editable;
  bool clear = false;
  Response out;
  const Response r = adorned_input::adorned_input_search(out, ctx, theme, id, width_kind, width_value, kSearchIcon,
                                                         show_clear, kClearIcon, measurer, st, clear);
  res.changed = r.activated;
  SearchFieldState s = SearchFieldState::defaults();
  // A working copy is edited from here on and stored in the last step, so a return added in
  // between would lose the changes.
  if (const SearchFieldState* kept = ctx.state_map.get<SearchFieldState>(r.id, kSearchStateKey)) s = *kept;

  const bool has_suggestions = !options.suggestions.empty();
  const auto n_sugg = static_cast<std::int16_t>(std::min<std::size_t>(options.suggestions.size(), 0x7FFF));
  if (!disabled && r.has_focus) {
    const std::optional<std::size_t> esc = plain_press(ctx, keys::kEscape);
    // One press does one thing: it closes an open list, or else it empties the text. Setting
    // dismissed is what keeps the list shut, since list_open is worked out anew further down.
    if (esc && has_suggestions && s.list_open) {
      s.list_open = false;
      s.dismissed = true;
      ctx.input.consume_key(*esc);
    } else if (esc && st.buffer.len() > 0) {
      st.buffer.clear();
      res.cleared = true;
      ctx.input.consume_key(*esc);
    }
    if (const std::optional<std::size_t> enter = plain_press(ctx, keys::kEnter)) {
      // The highlight is checked against the present count because the caller may pass fewer
      // suggestions than last time. A taken suggestion reports settled but not changed and uses up
      // the key; an ordinary submit leaves the press unconsumed.
      if (has_suggestions && s.list_open && s.highlighted >= 0 && s.highlighted < n_sugg) {
        st.buffer.replace_range(0, st.buffer.len(), options.suggestions[static_cast<std::size_t>(s.highlighted)]);
        s.busy = false;
        res.settled = true;
        s.list_open = false;
        s.dismissed = true;
        ctx.input.consume_key(*enter);
      } else {
        res.submitted = true;
      }
    }
  }
  if (!disabled && clear && !res.cleared) {
    st.buffer.clear();
    res.cleared = true;
  }

  // The busy arc runs from each change until the delay has passed.
  if (res.changed || res.cleared) {
    // A new edit restarts the timer and lifts an earlier dismissal, so emptying the text brings
    // the suggestions back while the field has focus.
    s.busy = true;
    s.busy_start = ctx.elapsed;
    s.dismissed = false;
  }
  if (s.busy) {
    // With a delay of 0.5 and a change at 10.0, settled is reported on the first call at or after
    // 10.5. A zero or negative delay settles in the same call as the change.
    if (ctx.elapsed - s.busy_start >= std::max(options.settle_delay, 0.0f)) {
      s.busy = false;
      res.settled = true;
    } else {
      // The end of the delay is noticed only when this function runs, so frames must keep coming
      // even without input.
      ctx.repaint_requested = 1;
      ctx.wants_another_frame = 1;
      const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(r.id);
      // The frame row is the inner field's parent.
      const welmo_core::context::NodeRect* row =
          prev && prev->parent < ctx.prev_rects.size() ? &ctx.prev_rects[prev->parent] : prev;
      if (row != nullptr && usable(row->rect) && r.node < ctx.nodes.size()) {
        const float sc = ctx.scale;
        basic::ArcGeometry g;
        g.cx = row->rect[0] + row->rect[2] - (st.buffer.len() > 0 ? 34.0f : 14.0f) * sc;
        g.cy = row->rect[1] + row->rect[3] / 2;
        g.radius = std::max(5.0f * sc, 3.5f);
        g.start = theme.reduced_motion ? 0.0f : static_cast<float>(5.2 * ctx.elapsed);
        g.end = g.start + 3.7699115f;
        g.segments = 10;
        g.stroke = std::max(1.5f * sc, 1.2f);
        g.clip = {row->rect[0], row->rect[1], row->rect[0] + row->rect[2], row->rect[1] + row->rect[3]};
        welmo_math::cmd_buf::CmdBuf<12> cmds;
        basic::draw_arc_segments(g, theme, cmds);
        ctx.paint(r.node, cmds.view());
      }
    }
  }

  // Suggestions.
  if (has_suggestions && !disabled) {
    // Typed text closes the list, and so does losing focus. The highlight is kept, so a list that
    // opens again starts from the same row.
    s.list_open = r.has_focus && st.buffer.len() == 0 && !s.dismissed;
    const basic::SpringParams sp = snappy_of(theme);
    const float progress =
        ctx.springs.animate(r.id, kSuggestionChannel, s.list_open ? 1.0f : 0.0f, sp.omega0, sp.zeta);
    if (s.list_open) {
      if (const std::optional<std::size_t> k = plain_press(ctx, keys::kDown)) {
        // With three suggestions Down goes from none (-1) to 0, 1, 2 and back to 0. An index left
        // over from a longer list also returns to 0.
        s.highlighted = (s.highlighted < 0 || s.highlighted + 1 >= n_sugg) ? 0 : s.highlighted + 1;
        ctx.input.consume_key(*k);
      }
      if (const std::optional<std::size_t> k = plain_press(ctx, keys::kUp)) {
        s.highlighted = (s.highlighted <= 0 || s.highlighted >= n_sugg) ? n_sugg - 1 : s.highlighted - 1;
        ctx.input.consume_key(*k);
      }
    }
    const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(r.id);
    if (progress > 0.05f && prev != nullptr && usable(prev->rect)) {
      text_popovers::SuggestionPopupEnv env;
      env.suggestions = options.suggestions;
      env.highlighted = s.highlighted;
      env.theme = &theme;
      env.measurer = &measurer;
      env.buffer = &st.buffer;
      // Rectangles are in scaled pixels and the popup takes unscaled units, hence the divisions.
      // Its top moves from the field's lower edge to 4 units below it as progress goes from 0 to
      // 1, for example 2 units at 0.5.
      const float sc = ctx.scale;
      // The popup gets its own flag, so a close that comes from the popup can be told from
      // list_open and remembered as a dismissal.
      bool open = s.list_open;
      ctx.push_id(id);
      (void)text_popovers::search_field_popup(ctx, open, std::max(prev->rect[0] / sc, 8.0f),
                                              (prev->rect[1] + prev->rect[3]) / sc + 4.0f - 4.0f * (1.0f - progress),
                                              env);
      ctx.pop_id();
      if (env.chosen) {
        s.busy = false;
        res.settled = true;
        s.dismissed = true;
        s.list_open = false;
      } else if (s.list_open && !open) {
        s.dismissed = true;
        s.list_open = false;
      }
    }
  }

  (void)ctx.state_map.insert(r.id, kSearchStateKey, s);
  return res;
}

bool search_field(Context& ctx, text_input_state::TextInputState& state, std::string_view id,
                  const ThemeTokens& theme, std::uint32_t width_kind, float width_value,
                  welmo_layout::text_sizer::TextSizer& measurer) {
  const SearchFieldResult r =
      search_field_body(ctx, theme, id, state, width_kind, width_value, SearchFieldOptions{}, measurer);
  return r.changed || r.cleared;
}

// Length decides first and variety lifts the longer ones. Up to 5 characters give 0.25 and 6 or 7
// give 0.5 whatever they contain; from 8 on, one class stays at 0.5 and two reach 0.75; 1.0 needs
// 12 characters and three classes. So "abcdefgh" gets 0.5, "abcdefg1" 0.75 and "abcdefghij1!" 1.0.
float password_strength(std::string_view password) noexcept {
  if (password.empty()) return 0.0f;
  std::uint64_t chars = 0;
  bool lower = false, upper = false, digit = false, symbol = false;
  for (std::size_t p = 0; p < password.size(); ++chars) {
    const std::uint32_t cp = oslayer::utf8::next(password, p);
    if (cp >= 'a' && cp <= 'z') {
      lower = true;
    } else if (cp >= 'A' && cp <= 'Z') {
      upper = true;
    } else if (cp >= '0' && cp <= '9') {
      digit = true;
    } else {
      // Anything outside the ASCII letters and digits lands here, so a space or an accented letter
      // counts as a symbol.
      symbol = true;
    }
  }
  const int classes = int{lower} + int{upper} + int{digit} + int{symbol};
  if (chars <= 5) return 0.25f;
  if (chars <= 7) return 0.5f;
  if (chars <= 11) return classes >= 2 ? 0.75f : 0.5f;
  if (classes >= 3) return 1.0f;
  return classes == 2 ? 0.75f : 0.5f;
}

Response password_field_body(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view id,
                             text_input_state::TextInputState& st, bool& revealed, std::uint32_t width_kind,
                             float width_value, std::uint32_t flags, welmo_layout::text_sizer::TextSizer& measurer) {
  const bool disabled = (flags & PasswordFieldFlags::kDisabled) != 0 || basic::control::scope_disabled(ctx);
  ReadOnlyFor guard(st, disabled);
  adorned_input::TrailReport report;
  bool toggle = false;
  adorned_input::TrailOptions trail{&report, disabled, &toggle};
  const Response r = adorned_input::adorned_input(out, ctx, theme, id, width_kind, width_value,
                                                  adorned_input::kNoLeadIcon, !disabled,
                                                  revealed ? kHideIcon : kRevealIcon, measurer, st, revealed, trail);
  if (report.present) ctx.set_node_text(report.node, revealed ? kHidePasswordText : kShowPasswordText);
  // Flipped only after the icon and its label have been set, so both show the same state in this
  // frame; the new state appears with the next call.
  if (toggle) revealed = !revealed;

  const basic::SpringParams sp = snappy_of(theme);
  (void)ctx.springs.animate(r.id, kRevealChannel, revealed ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(r.id);
  const welmo_core::context::NodeRect* row =
      prev && prev->parent < ctx.prev_rects.size() ? &ctx.prev_rects[prev->parent] : prev;
  // False while no usable rectangle from an earlier frame exists; the painting below is then left
  // out, but the state updates still run.
  const bool row_ok = row != nullptr && usable(row->rect) && r.node < ctx.nodes.size();
  const float sc = ctx.scale;

  // Error outline with a shake when the error appears.
  if ((flags & PasswordFieldFlags::kError) != 0 || ctx.state_map.get<bool>(r.id, kPasswordErrorKey) != nullptr) {
    // A field that has not shown an error gets no entry. Once the entry exists the block keeps
    // running without the flag, which lets the shake come to rest and resets the memory, so the
    // next error shakes again.
    const bool error = (flags & PasswordFieldFlags::kError) != 0;
    bool& was = ctx.state_map.get_or_default<bool>(r.id, kPasswordErrorKey);
    if (error && !was && !theme.reduced_motion)
      ctx.springs.add_velocity(r.id, kShakeChannel, 20.0f, sp.omega0, sp.zeta);
    const float shake = ctx.springs.animate(r.id, kShakeChannel, 0.0f, sp.omega0, sp.zeta);
    if (error && row_ok) {
      // At scale 1 a spring value of 1 shifts the outline by 2.5, and a value of 3 is held at 6.
      const float dx = std::clamp(shake * 2.5f * sc, -6.0f * sc, 6.0f * sc);
      const float rad = theme.squircle_radii[2] * sc;
      const auto& b = row->rect;
      const welmo_math::draw_cmd::DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(
          {b[0] + dx, b[1], b[0] + b[2] + dx, b[1] + b[3]}, {0, 0, ctx.viewport[0] * sc, ctx.viewport[1] * sc},
          {rad, rad, rad, rad}, 0, 0, theme.crimson.dot, 1.25f * sc);
      ctx.paint(r.node, std::span<const welmo_math::draw_cmd::DrawCmd>(&c, 1));
    }
    was = error;
  }

  // Caps Lock hint: each press of the key flips the remembered state, and
  // the letters typed without Shift correct it, since the state of the key
  // when the field appeared is not known.
  if ((flags & PasswordFieldFlags::kCapsLockHint) != 0) {
    bool& caps = ctx.state_map.get_or_default<bool>(r.id, kCapsLockKey);
    // Presses are counted even while the field lacks focus, so the guess is not out of step when
    // focus arrives.
    for (const welmo_core::keys::KeyEvent& e : ctx.input.key_events) {
      if (e.pressed == 1 && e.key.kind == welmo_core::keys::kKeyCode && e.key.code == welmo_core::keys::kCapsLock)
        caps = !caps;
    }
    // Without Shift an 'A' means Caps Lock is on and an 'a' means it is off; with Shift held the
    // letters would say the opposite and are ignored.
    if (r.has_focus && (ctx.input.modifiers.shift & 1) == 0) {
      for (const std::uint32_t ch : ctx.input.chars) {
        if (ch >= 'A' && ch <= 'Z') caps = true;
        if (ch >= 'a' && ch <= 'z') caps = false;
      }
    }
    if (r.has_focus && caps) {
      welmo_core::context::LeafOptions lo;
      lo.style.height = welmo_layout::style::SizeSpec::px(18.0f);
      lo.style.padding = {6, 1, 6, 1};
      lo.font_size = 10.0f;
      lo.kind = welmo_core::context::WidgetKind::Badge;
      ctx.push_id(id);
      const Response chip = ctx.add_leaf("caps_hint", kCapsHintText, lo, measurer);
      ctx.pop_id();
      if (chip.node < ctx.nodes.size()) {
        welmo_core::context::Node& n = ctx.nodes[chip.node];
        n.text_colour = theme.amber.text;
        n.fill_colour = theme.amber.glass_tint;
        n.border_colour = theme.amber.rim_tint;
        n.border_width = 1.0f;
        n.paint_flags |= basic::kNodeFill;
        if (welmo_core::context::NodeStyle* st_ = ctx.style_mut(chip.node)) st_->corner_radii = {4, 4, 4, 4};
      }
    }
  }

  // Strength meter and rule checklist.
  if ((flags & PasswordFieldFlags::kMeter) != 0 && st.buffer.len() > 0) {
    const std::string_view text = st.buffer.slice(0, st.buffer.len());
    const float level = ctx.springs.animate(r.id, kMeterChannel, password_strength(text), sp.omega0, sp.zeta);
    if (row_ok) {
      const float v = std::clamp(std::isfinite(level) ? level : 0.0f, 0.0f, 1.0f);
      // The two halves meet at amber: 0.25 lies midway between crimson and amber, 0.75 midway
      // between amber and emerald.
      const std::uint32_t colour = v <= 0.5f
                                       ? welmo_math::color::lerp_color_oklch(theme.crimson.dot, theme.amber.dot, 2.0f * v)
                                       : welmo_math::color::lerp_color_oklch(theme.amber.dot, theme.emerald.dot, 2.0f * (v - 0.5f));
      const auto& b = row->rect;
      const float h = std::max(2.5f * sc, 2.0f);
      // The bar keeps 2 units free at each side: a row 204 wide at scale 1 and a level of 0.75
      // give 150. The lower bound keeps a sliver visible.
      const float w = std::max(2.0f * sc, v * (b[2] - 4.0f * sc));
      const float x = b[0] + 2.0f * sc;
      const float y1 = b[1] + b[3];
      const welmo_math::draw_cmd::DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(
          {x, y1 - h, x + w, y1}, {b[0], b[1], b[0] + b[2], b[1] + b[3]}, {h / 2, h / 2, h / 2, h / 2}, colour,
          colour, 0, 0.0f);
      ctx.paint(r.node, std::span<const welmo_math::draw_cmd::DrawCmd>(&c, 1));
    }
    // The meter stays when focus leaves; the checklist needs focus in an enabled field.
    if (r.has_focus && !disabled && row_ok) {
      text_popovers::PasswordChecklist list = text_popovers::password_checklist(text);
      list.theme = &theme;
      list.measurer = &measurer;
      ctx.push_id(id);
      (void)text_popovers::password_field_popup(ctx, true, std::max(row->rect[0] / sc, 8.0f),
                                                (row->rect[1] + row->rect[3]) / sc + 4.0f, list);
      ctx.pop_id();
    }
  }
  out = r;
  return r;
}

Response password_field(Response& out, Context& ctx, const ThemeTokens& theme, std::string_view id,
                        text_input_state::TextInputState& state, bool& revealed, std::uint32_t width_kind,
                        float width_value, welmo_layout::text_sizer::TextSizer& measurer) {
  return password_field_body(out, ctx, theme, id, state, revealed, width_kind, width_value, 0, measurer);
}

}  // namespace welmo_widgets::entry_fields
