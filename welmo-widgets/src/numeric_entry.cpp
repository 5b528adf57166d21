/*
 * Turns a slider into an inline text field for an exact number or small expression, and back when
 * the entry closes. The open entry lives in the context's state map under the slider's id, so it
 * survives between frames. A call moves that state out, applies the frame's typed characters and
 * then its key events, decides between commit and cancel, and moves the state back. A commit
 * evaluates the text and clamps the result; while open, the entry restyles the slider's node and
 * paints a caret there.
 */
#include "welmo-widgets/basic/numeric_entry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "oslayer/text.hpp"
#include "welmo-core/damage.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/numeric_expr.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_input.hpp"

#include "control.hpp"

namespace welmo_widgets::basic::numeric_entry {
namespace {

namespace keys = welmo_core::keys;
using welmo_core::context::Context;
using welmo_core::context::Response;

constexpr std::uint16_t kEntryWeight = 1;
constexpr float kEntryFont = 12.0f;
constexpr std::uint32_t kWellFlags = 0x10u | 0x100u;
constexpr float kPadX = 8.0f;
constexpr float kPadY = 4.0f;

bool is_enter(const keys::Key& k) noexcept {
  return k.kind == keys::kEnter || (k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter);
}

// Characters that accepts() refuses are dropped one by one rather than failing the whole paste, so
// "1,000" goes in as "1000". The cursor is clamped to the text length first and then follows each
// inserted character.
void insert_accepted(NumericEntryState& st, std::string_view text) {
  for (const char c : text) {
    if (!accepts(static_cast<unsigned char>(c))) continue;
    const std::size_t at = std::min<std::size_t>(st.cursor, st.text.size());
    st.text.insert(st.text.begin() + static_cast<std::ptrdiff_t>(at), c);
    st.cursor = at + 1;
  }
}

// Dropping select_all matters as much as the text: were it left set, each further typed character
// would wipe the one before.
void clear_text(NumericEntryState& st) {
  st.text.clear();
  st.cursor = 0;
  st.select_all = false;
}

// The typed text without the value label's prefix and suffix, as the
// expression to evaluate.
std::string_view strip_label(std::string_view text, std::string_view prefix, std::string_view suffix) {
  // Trimming comes first so the prefix and suffix can match at the very ends, and again for the
  // space between label and number. With the suffix "%", "50 %" is evaluated as 50, not as the 0.5
  // the evaluator would make of a percent sign.
  text = oslayer::text::trim_unicode_space(text);
  if (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  if (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return oslayer::text::trim_unicode_space(text);
}

bool usable(const welmo_core::context::Box& r) noexcept {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]) && r[2] > 0 &&
         r[3] > 0;
}

}  // namespace

// Admits what an expression is written with, letters being there for unit words and exponents.
// Taking the full 32-bit code lets a wide character be refused before numeric_entry narrows it to
// char.
bool accepts(std::uint32_t ch) noexcept {
  if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  switch (ch) {
    case ' ':
    case '%':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '.':
    case '/':
      return true;
    default:
      return false;
  }
}

// Returns true while the entry stays open and false otherwise, including the frame in which it
// closes. value is written only on a commit that evaluates.
bool numeric_entry(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, Response& slider, float& value,
                   float min, float max, std::string_view prefix, std::string_view suffix,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  auto& in = ctx.input;
  const WidgetId id = slider.id;
  const bool open_request = slider.double_clicked || (slider.clicked && in.modifiers.ctrl != 0) ||
                            (slider.clicked && in.modifiers.win != 0) ||
                            (slider.hovered && in.button_pressed[0] && in.click_count >= 2);

  const NumericEntryState* kept = ctx.state_map.get<NumericEntryState>(id, kNumericEntryKey);
  if (!open_request && !(kept != nullptr && kept->active)) return false;

  // Taken out by move and put back on every path; no copy of the text.
  NumericEntryState st = std::move(ctx.state_map.get_or_default<NumericEntryState>(id, kNumericEntryKey));
  const auto put_back = [&] { ctx.state_map.get_or_default<NumericEntryState>(id, kNumericEntryKey) = std::move(st); };

  bool opened_now = false;
  // A request on an entry that is already open is ignored, so a double click inside it keeps the
  // typed text. The current value starts out selected as a whole, so the first accepted character
  // replaces it.
  if (open_request && !st.active) {
    DecimalBuffer buf{};
    st.text.assign(format_decimal(buf, value));
    st.active = true;
    st.just_opened = true;
    st.select_all = true;
    st.cursor = st.text.size();
    in.focused = id;
  }
  if (!st.active) {
    put_back();
    return false;
  }
  if (st.just_opened) {
    // opened_now marks the opening frame, whose mouse press may still be set in button_pressed and
    // must not count as a press outside.
    st.just_opened = false;
    opened_now = true;
    in.focused = id;
  }

  // Editing.
  bool activity = false;
  for (const std::uint32_t ch : in.chars) {
    // The filter runs before the selection is cleared, so a refused character does not wipe the
    // old number. With "50" selected, typing 7 and 5 clears once and leaves "75".
    if (!accepts(ch)) continue;
    if (st.select_all) clear_text(st);
    const char c = static_cast<char>(ch);
    insert_accepted(st, std::string_view(&c, 1));
    activity = true;
  }
  bool commit = false;
  bool cancel = false;
  std::optional<std::string> copied;
  for (const keys::KeyEvent& ev : in.key_events) {
    if (ev.pressed == 0) continue;
    activity = true;
    const keys::Key& k = ev.key;
    const bool ctrl = ev.modifiers.ctrl != 0;
    if (is_enter(k)) {
      commit = true;
    } else if (k.kind == keys::kEscape) {
      cancel = true;
    } else if (k.kind == keys::kBackspace) {
      if (st.select_all) {
        clear_text(st);
      } else if (st.cursor > 0 && !st.text.empty()) {
        // Clamping before subtracting handles a cursor past the end, and the checks above keep the
        // subtraction from going below zero. In "125" with the cursor at 3, index 2 is erased and
        // the cursor ends at 2.
        st.cursor = std::min<std::uint64_t>(st.cursor, st.text.size()) - 1;
        st.text.erase(st.cursor, 1);
      }
    } else if (k.kind == keys::kDelete) {
      if (st.select_all) {
        clear_text(st);
      } else if (st.cursor < st.text.size()) {
        st.text.erase(st.cursor, 1);
      }
    } else if (k.kind == keys::kLeft) {
      st.select_all = false;
      if (st.cursor > 0) --st.cursor;
    } else if (k.kind == keys::kRight) {
      st.select_all = false;
      if (st.cursor < st.text.size()) ++st.cursor;
    } else if (k.kind == keys::kHome) {
      st.select_all = false;
      st.cursor = 0;
    } else if (k.kind == keys::kEnd) {
      st.select_all = false;
      st.cursor = st.text.size();
    } else if (ctrl && k.kind == keys::kLetterA) {
      st.select_all = true;
      st.cursor = st.text.size();
    } else if (ctrl && (k.kind == keys::kLetterC || k.kind == keys::kLetterX)) {
      // There is no partial selection: copy and cut take the whole text, whether or not select_all
      // is set.
      copied = st.text;
      if (k.kind == keys::kLetterX) clear_text(st);
    } else if (ctrl && k.kind == keys::kLetterV && ctx.clipboard_in) {
      if (st.select_all) clear_text(st);
      insert_accepted(st, *ctx.clipboard_in);
    }
  }
  if (copied) ctx.clipboard_out = std::move(copied);

  // Closing: a press outside decides by Escape; otherwise Escape beats Enter.
  const bool press_outside = !opened_now && in.button_pressed[0] && !slider.hovered;
  if (press_outside) {
    commit = !cancel;
  } else if (cancel) {
    commit = false;
  }
  if (commit || cancel) {
    if (commit) {
      // A failed evaluation still closes the entry but leaves value and activated as they were.
      // With a range of 0 to 1, "1/4" gives 0.25, "3" gives 1 and "2*" changes nothing.
      if (const std::optional<float> v =
              welmo_widgets::basic::numeric_expr::eval_numeric_expr(strip_label(st.text, prefix, suffix))) {
        value = welmo_math::scalar::clampf(*v, min, max);
        slider.activated = true;
      }
    }
    st.active = false;
    // Cleared so that the input which closed the entry is not also taken for a slider gesture.
    slider.pressed = false;
    slider.clicked = false;
    put_back();
    return false;
  }

  // Drawing: the entry takes over the slider's node for this frame.
  if (slider.node < ctx.nodes.size()) {
    const std::uint32_t node = slider.node;
    ctx.nodes[node].cursor = control::kCursorText;
    ctx.set_text_input(node, 1, 1, 0);
    ctx.set_node_text_style(node, kEntryWeight, kEntryFont, 0.0f, 1, measurer);
    welmo_core::context::Node& n = ctx.nodes[node];
    n.text_colour = theme.ink_primary;
    n.fill_colour = theme.bg_well_recessed;
    n.border_colour = theme.accent_glacial;
    n.border_width = 1.0f;
    if (welmo_core::context::NodeStyle* sty = ctx.style_mut(node)) {
      const float rad = theme.squircle_radii[1];
      sty->corner_radii = {rad, rad, rad, rad};
      sty->third_colour = theme.rim_well_inner_dark;
    }
    n.paint_flags |= kWellFlags | kNodeFocusRing;
    if (node < ctx.layout.styles.size()) {
      ctx.layout.styles.edit(node).padding = welmo_layout::style::Edges{kPadX, kPadY, kPadX, kPadY};
      ctx.layout.mark_dirty(node);
    }
    ctx.nodes[node].text = ctx.arenas.arena().alloc_text(st.text);
    ctx.nodes[node].kind = welmo_core::context::WidgetKind::TextInput;

    const auto& v = slider.rect;
    if (usable(v)) {
      const float m = ctx.scale;
      const std::size_t at = std::min<std::size_t>(st.cursor, st.text.size());
      // The caret offset is measured at the unscaled font size. The input-method rectangle uses it
      // in layout units, while painted boxes scale it: at scale 2, an offset of 20 puts the caret
      // 16 + 40 from the rectangle's left edge.
      const float pw = welmo_widgets::text_input::text_width(std::string_view(st.text).substr(0, at), kEntryFont,
                                                             kEntryWeight, measurer);
      const auto& lb = slider.layout_box;
      ctx.set_ime_rect(lb[0] + kPadX + pw, lb[1] + kPadY, 1.75f, std::fmax(lb[3] - 8, 8.0f));
      const welmo_math::cmd_buf::ClipRect clip{v[0], v[1], v[0] + v[2], v[1] + v[3]};
      welmo_math::cmd_buf::CmdBuf<2> cmds;
      if (st.select_all && !st.text.empty()) {
        const float tw = welmo_widgets::text_input::text_width(st.text, kEntryFont, kEntryWeight, measurer);
        const float x0 = v[0] + kPadX * m;
        const float y0 = v[1] + 3 * m;
        const std::uint32_t c = welmo_math::color::scale_alpha(theme.accent_glacial, 0.32f);
        const welmo_math::cmd_buf::ClipRect box{x0, y0, x0 + std::fmax(tw * m, 4.0f), y0 + std::fmax(v[3] - 6 * m, 8.0f)};
        cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(box, clip, {2 * m, 2 * m, 2 * m, 2 * m}, c, c, 0, 0.0f));
      }
      float p = 1.0f;
      // Input in this frame or reduced motion holds the caret at full strength. Otherwise it
      // pulses: phase 0 gives 1.0, phase 0.5 gives 0.28, and a non-finite phase falls back to the
      // midpoint 0.64. Each pulsing frame asks for the next one and adds the entry's rectangle to
      // the damage.
      if (!activity && !theme.reduced_motion) {
        ctx.repaint_requested = 1;
        welmo_core::damage::add_repaint_rect(ctx.damage, {v[0], v[1], v[2], v[3]});
        const float phi = in.caret_phase;
        p = std::isfinite(phi)
                ? static_cast<float>((std::cos(2 * std::numbers::pi * phi) * 0.5 + 0.5) * 0.72 + 0.28)
                : 0.64f;
      }
      const float cx = std::round(v[0] + kPadX * m + pw * m);
      const float cy = std::round(v[1] + kPadY * m);
      const std::uint32_t caret = welmo_math::color::scale_alpha(theme.accent_glacial, p);
      const float r = 0.75f * m;
      const welmo_math::cmd_buf::ClipRect box{cx, cy, cx + std::fmax(1.75f * m, 1.5f), cy + std::fmax(v[3] - 8 * m, 8.0f)};
      cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(box, clip, {r, r, r, r}, caret, caret, 0, 0.0f));
      ctx.paint(node, cmds.view());
    }
  }
  put_back();
  return true;
}

}  // namespace welmo_widgets::basic::numeric_entry
