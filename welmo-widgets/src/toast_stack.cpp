/*
 * Shows the last toasts of a queue as a stack of cards and advances their lifetimes. `toasts`
 * prunes the queue, places the stack, builds one card per shown toast and then prunes again, so
 * that a toast finished during this frame leaves at its end. A card is ended by setting its
 * remaining time to zero; it does not remove itself, which keeps the queue's indices steady during
 * the loop. Swipe state and springs persist under ids made from the toast's id, while painting
 * uses rectangles from the previous frame. What the cards report back through the shared frame
 * record decides whether another frame is wanted and what is repainted.
 */
#include "welmo-widgets/toasts.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "welmo-core/display_list.hpp"
#include "control.hpp"
#include "welmo-core/damage.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/overlays.hpp"

namespace welmo_widgets::toasts {
namespace {

using welmo_core::context::Context;
using welmo_core::id::WidgetId;
using welmo_core::context::WidgetKind;
using welmo_core::context::Box;
using welmo_core::context::NodeRect;
using welmo_layout::style::SizeSpec;
using welmo_math::scalar::clampf;
using welmo_math::color::scale_alpha;
using welmo_theme::tokens::ThemeTokens;

// The one-frame follow spring of a held swipe: in place on release.
constexpr float kFollowOmega = 125.66371f;
// The most lines a toast's text wraps to.
constexpr float kToastTextLines = 4.0f;

using welmo_core::display_list::usable;

// Sizes are whole numbers of at least 9: at text scale 1 a base of 12.5 gives 13, and at 0.8 a
// base of 10 gives 9. The finiteness test is needed for an infinite scale, which fmax would let
// through.
float font_size(const ThemeTokens& theme, float base) {
  if (!std::isfinite(theme.text_scale)) return 9.0f;
  return std::fmax(std::round(theme.text_scale * base), 9.0f);
}

std::uint32_t accent_of(const ThemeTokens& theme, ToastSeverity s) {
  switch (s) {
    case ToastSeverity::Success: return theme.emerald.dot;
    case ToastSeverity::Warning: return theme.amber.dot;
    case ToastSeverity::Error: return theme.crimson.dot;
    default: return theme.accent_glacial;
  }
}

// Values for one call of `toasts`. The sizes, time step and spring are set before the first card;
// `busy` and `bars` are gathered from the cards and read after the last one.
struct StackFrame {
  float width = 0;
  float dt = 0;
  bool right = true;
  welmo_theme::tokens::SpringParams sp{};
  float text_size = 0;
  float badge_size = 0;
  float paused_size = 0;
  bool busy = false;  // a card counts down or flies out
  std::optional<Box> bars;  // union of the progress bars, device pixels
};

// Boxes are x, y, width, height, so the union is taken on corners and turned back: {0, 0, 10, 2}
// with {4, 8, 10, 2} gives {0, 0, 14, 10}. The first box is taken as it is, since starting from a
// zero box would stretch the union to the origin.
void add_to(std::optional<Box>& u, const Box& r) {
  if (!u) {
    u = r;
    return;
  }
  const float x0 = std::fmin((*u)[0], r[0]);
  const float y0 = std::fmin((*u)[1], r[1]);
  const float x1 = std::fmax((*u)[0] + (*u)[2], r[0] + r[2]);
  const float y1 = std::fmax((*u)[1] + (*u)[3], r[1] + r[3]);
  *u = {x0, y0, x1 - x0, y1 - y0};
}

// A small rounded label beside the text: the repeat badge and "Paused".
welmo_core::context::Response pill(Context& ctx, std::string_view text, float size, bool mono, std::uint16_t weight,
                          std::uint32_t ink, std::uint32_t fill, std::optional<std::uint32_t> border,
                          welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::automatic();
  o.style.height = SizeSpec::px(16.0f);
  o.style.padding = {5.0f, 1.0f, 5.0f, 1.0f};
  o.font_size = size;
  o.kind = WidgetKind::Badge;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, text, o, measurer);
  if (r.node >= ctx.nodes.size()) return r;
  ctx.set_node_text_style(r.node, weight, size, 0.0f, mono ? 1 : 0, measurer);
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.text_colour = ink;
  n.fill_colour = fill;
  n.border_colour = border.value_or(0);
  n.border_width = border ? 1.0f : 0.0f;
  n.paint_flags |= basic::kNodeFill;
  // Half of the 16 px height, which makes the ends fully round.
  if (auto* st = ctx.style_mut(r.node)) st->corner_radii = {8.0f, 8.0f, 8.0f, 8.0f};
  return r;
}

// Works in a fixed order: input and swipe state first, then the springs, then the nodes, which
// take their opacity and offset from them, and last the countdown. The toast is therefore still
// drawn in the frame that ends it.
void card(ToastQueue& q, std::size_t index, Context& ctx, const ThemeTokens& theme, StackFrame& sf,
          welmo_layout::text_sizer::TextSizer& measurer) {
  Toast& toast = q.items[index];
  const std::uint64_t toast_id = q.ids[index];
  // Scoped by the toast's id rather than its index, so that state stays with the toast when
  // earlier ones leave the queue.
  basic::IdScope scope(ctx, toast_id);
  const float s = ctx.scale;
  const float w = sf.width;

  // The label must be the one given to the container below, in the same scope; otherwise the
  // input, the stored state and the previous rectangle would belong to a different id from the
  // card's node.
  const WidgetId id = ctx.id_stack.labelled_id("toast_card");
  basic::StateLease<ToastStackState> st(ctx, id, kToastStackStateKey);
  const NodeRect* prev = ctx.prev_rect_of(id);
  const bool known = prev != nullptr && usable(prev->viewport_box) && usable(prev->rect);

  // The card's response comes before the node exists: it is the next node.
  const auto slot = static_cast<std::uint32_t>(ctx.nodes.size());
  // No node may be added between reading `slot` and opening the card's container, or the response
  // would be tied to the wrong node.
  const welmo_core::context::Response r = ctx.interact(id, slot, true, false);
  const auto& in = ctx.input;

  // `total` is the full length of the progress bar. The negated test also catches NaN. When a
  // toast is given more time than it began with, say 6 seconds after 4, the total rises to 6 and
  // the bar starts full again.
  if (!(st->total > 0.0f) || st->total < toast.remaining) st->total = std::fmax(toast.remaining, kMinToastSeconds);
  // The height is recorded only before the fade. A height taken while the card folds would be
  // multiplied by the fade again in the next frame, and the card would collapse too fast.
  if (known && toast.remaining > kToastFadeSeconds && st->dismissing == 0) st->height = prev->viewport_box[3];

  // Swipe.
  if (st->dismissing == 0 && r.pressed && in.drag_delta.x != 0.0f) st->dragging = 1;
  // Movement is summed while the button is held, and the release decides: a swipe that
  // `swipe_dismisses` accepts sends the card out on the side it was moved to, otherwise the target
  // returns to 0.
  if (st->dragging != 0) {
    if (in.button_down[0]) {
      if (std::isfinite(in.drag_delta.x)) st->swipe_offset += in.drag_delta.x;
    } else {
      if (swipe_dismisses(st->swipe_offset, w)) {
        st->dismissing = 1;
        st->swipe_offset = st->swipe_offset < 0 ? -1.15f * w : 1.15f * w;
      } else {
        st->swipe_offset = 0.0f;
      }
      st->dragging = 0;
    }
  }
  // The queue's push must not revive a card on its way out.
  if (st->dismissing != 0) q.dismissing.insert(toast_id);
  // Hovering or dragging holds the countdown below and shows the "Paused" pill.
  const bool paused = r.hovered || st->dragging != 0;

  // A spring is made at rest on its first target: the entrance starts from
  // hidden, or the card would neither slide in nor fade in.
  if (!ctx.springs.is_settled(id, kCardEntranceChannel).exists)
    (void)ctx.springs.animate(id, kCardEntranceChannel, 0.0f, sf.sp.omega0, sf.sp.zeta);
  const float e = clampf(ctx.springs.animate(id, kCardEntranceChannel, 1.0f, sf.sp.omega0, sf.sp.zeta), 0.0f, 1.0f);
  float offset = 0.0f;
  if (st->dragging != 0 && in.button_down[0]) {
    (void)ctx.springs.animate(id, kCardOffsetChannel, st->swipe_offset, kFollowOmega, 1.0f);
    // The swipe offset is used directly, not the spring's value, so the card does not lag behind
    // the pointer.
    offset = st->swipe_offset;
  } else {
    offset = ctx.springs.animate(id, kCardOffsetChannel, st->swipe_offset, sf.sp.omega0, sf.sp.zeta);
  }
  if (!std::isfinite(offset)) offset = 0.0f;
  // Cards anchored on the right slide in over 28 units; those on the left only fade in.
  const float dx = sf.right ? (1.0f - e) * 28.0f : 0.0f;

  const float fade = clampf(toast.remaining / kToastFadeSeconds, 0.0f, 1.0f);
  // The lower limit on the divisor keeps a very short total from dividing by zero or nearly so.
  const float progress = clampf(toast.remaining / std::fmax(st->total, kMinToastSeconds), 0.0f, 1.0f);
  // Entrance, fade and swipe multiply. A settled card 300 wide and swiped by 150 has an opacity of
  // 0.5; the swipe factor itself does not go below 0.05.
  const float opacity =
      clampf(e * fade * clampf(1.0f - std::fmin(std::fabs(offset) / w, 0.95f), 0.05f, 1.0f), 0.0f, 1.0f);

  welmo_layout::style::LayoutStyle cs;
  cs.mode = welmo_layout::style::LayoutMode::Row;
  cs.width = SizeSpec::fill();
  cs.height = SizeSpec::automatic();
  cs.padding = {16.0f, 7.0f, 10.0f, 9.0f};
  cs.gap = 6.0f;
  cs.align_items = welmo_layout::style::Align::Center;
  // Folding needs a height measured before the fade. Without one the card keeps its automatic
  // height and just fades.
  if (fade < 0.99f && st->height > 4.0f) {
    // The card folds away over its last moments.
    cs.height = SizeSpec::px(std::fmax(st->height * fade, 1.0f));
    cs.overflow_y = welmo_layout::style::Overflow::Hidden;
  }
  if ((std::fabs(offset) > 0.5f || std::fabs(dx) > 0.5f) && known) {
    // Moved sideways without taking the others along.
    cs.position = welmo_layout::style::Position::Relative;
    cs.inset_left = offset + dx;
  }
  basic::Container c(ctx, "toast_card", WidgetKind::Toast, cs, welmo_core::context::kInheritLayer);
  ctx.nodes[c.node].interactive = 1;

  const std::uint32_t accent = accent_of(theme, toast.severity);
  overlays::paint_surface(ctx, c.node, theme, theme.radius_popover, opacity);

  {
    // The text wraps to at most four lines beside the card's controls: a
    // toast that reports a failure shows its reason, not the start of it.
    welmo_layout::text_sizer::TextSizer& m = measurer;
    // Fixed widths set aside for the pills, added only when they will be shown. A dismissible,
    // paused toast without repeats in a stack 300 wide leaves 300 - 26 - 26 - 58 = 190 for its
    // text; 40 is the least it gets.
    const float pills = (q.repeat_count(toast_id) >= 2 ? 40.0f : 0.0f) + (paused ? 58.0f : 0.0f);
    welmo_core::context::LeafOptions t;
    t.style.width = SizeSpec::fill();
    t.style.min_width = 0.0f;
    t.style.max_width = std::fmax(sf.width - 26.0f - (toast.dismissible != 0 ? 26.0f : 0.0f) - pills, 40.0f);
    t.style.height = SizeSpec::automatic();
    // A line counts as 1.45 times the text size, rounded up: size 13 gives 19 per line and 76 for
    // four. Text beyond that is cut off by the hidden overflow.
    t.style.max_height = std::ceil(sf.text_size * 1.45f) * kToastTextLines;
    t.style.overflow_y = welmo_layout::style::Overflow::Hidden;
    t.style.text_wrap = welmo_layout::style::TextWrap::Wrap;
    t.font_size = sf.text_size;
    const welmo_core::context::Response tr = ctx.add_leaf(std::nullopt, first_line(toast.text), t, m);
    if (tr.node < ctx.nodes.size()) {
      ctx.set_node_text_style(tr.node, 0, sf.text_size, -0.005f, 0, m);
      ctx.nodes[tr.node].text_colour = scale_alpha(theme.ink_primary, opacity);
    }
  }
  if (const std::uint32_t count = q.repeat_count(toast_id); count >= 2) {
    const std::string text = "x" + std::to_string(count);
    (void)pill(ctx, text, sf.badge_size, true, 2, scale_alpha(theme.ink_primary, opacity),
               scale_alpha(accent, 0.24f * opacity), scale_alpha(accent, 0.45f * opacity), measurer);
  }
  if (paused) {
    (void)pill(ctx, "Paused", sf.paused_size, false, 1, scale_alpha(theme.amber.text, opacity),
               scale_alpha(theme.amber.glass_tint, opacity), std::nullopt, measurer);
  }
  // The click is only noted here and acted on at the end, after the card has been painted.
  bool closed = false;
  if (toast.dismissible != 0) {
    welmo_core::context::LeafOptions o;
    o.style.width = SizeSpec::px(20.0f);
    o.style.height = SizeSpec::px(20.0f);
    o.interactive = 1;
    o.kind = WidgetKind::IconButton;
    const welmo_core::context::Response cr = ctx.add_leaf(std::string_view("toast_close"), "", o, measurer);
    if (cr.node < ctx.nodes.size()) {
      ctx.nodes[cr.node].cursor = basic::control::kCursorPointer;
      // The button has no text of its own, only a painted icon, so its name must be given
      // separately.
      ctx.set_accessible_name(cr.node, "Dismiss notification");
      const std::uint32_t ink = cr.hovered ? theme.crimson.dot : paused ? theme.ink_primary : theme.ink_muted;
      if (const NodeRect* p = ctx.prev_rect_of(cr.id); p != nullptr && usable(p->visible_rect)) {
        const Box& v = p->visible_rect;
        basic::paint_node_icon(ctx, cr.node, {v[0], v[1], v[2], v[3]}, welmo_theme::icons::IconId::Close,
                               scale_alpha(ink, opacity));
      }
    }
    closed = cr.clicked;
  }

  if (known) {
    const Box& b = prev->rect;
    const welmo_math::cmd_buf::ClipRect clip{b[0], b[1], b[0] + b[2], b[1] + b[3]};
    welmo_math::cmd_buf::CmdBuf<2> cmds;
    // The accent strip along the left edge keeps a width of at least 2 at small scales.
    const float bw = std::fmax(2.5f * s, 2.0f);
    const float bh = std::fmax(b[3] - 12.0f * s, 6.0f);
    const float br = 1.5f * s;
    const std::uint32_t bar = scale_alpha(accent, opacity);
    cmds.push(welmo_math::cmd_buf::rounded_rect_cmd({b[0] + 5 * s, b[1] + 6 * s, b[0] + 5 * s + bw, b[1] + 6 * s + bh}, clip,
                                           {br, br, br, br}, bar, bar, 0, 0.0f));
    const float t = std::fmax(1.6f * s, 1.2f);
    const float left = b[0] + 7.0f * s;
    const float top = b[1] + b[3] - t - 2.0f * s;
    // The bar shrinks towards its left end. On a card 300 pixels wide at scale 1 the track is 286,
    // so half the time left gives 143.
    const float len = progress * std::fmax(b[2] - 14.0f * s, 0.0f);
    float k = 0.9f;
    // A paused bar pulses between 0.55 and 1 times the card's opacity. A cosine that is not finite
    // is replaced by the middle of that range, 0.775.
    if (paused && !theme.reduced_motion) {
      k = 0.55f + 0.45f * (0.5f + 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * 3.0f *
                                                   static_cast<float>(ctx.elapsed)));
      if (!std::isfinite(k)) k = 0.775f;
    }
    const std::uint32_t pc = scale_alpha(paused ? theme.amber.dot : accent, opacity * k);
    if (len > 0.0f) {
      cmds.push(welmo_math::cmd_buf::rounded_rect_cmd({left, top, left + len, top + t}, clip, {t / 2, t / 2, t / 2, t / 2},
                                             pc, pc, 0, 0.0f));
      // The bar's length changes as time runs, so its box is reported for repainting.
      add_to(sf.bars, {left, top, len, t});
    }
    ctx.paint(c.node, cmds.view());
  }

  // The close button ends the toast at once; a swiped card first flies out. Its target is 1.15
  // widths and the limit 0.9, so for a width of 300 it ends at 270 on the way to 345, without
  // waiting for the spring to settle.
  if (closed || (st->dismissing != 0 && std::fabs(offset) >= 0.9f * w)) {
    toast.remaining = 0.0f;
  } else {
    if (!paused && sf.dt > 0.0f) toast.remaining -= sf.dt;
    // A paused card counts as busy too, which keeps frames coming for its pulse.
    if (st->dismissing != 0 || toast.remaining > 0.0f) sf.busy = true;
  }
}

}  // namespace

void toasts(ToastQueue& q, Context& ctx, const ThemeTokens& theme, float dt, welmo_layout::text_sizer::TextSizer& measurer) {
  StackFrame sf;
  sf.dt = clamp_toast_dt(dt);
  // Read before pruning, to tell a queue that has just emptied from one that was empty already.
  // Only the first needs a full repaint, to clear the cards that are no longer built.
  const bool had = !q.is_empty();
  q.prune();
  if (q.is_empty()) {
    if (had) ctx.damage.force_full = true;
    return;
  }
  sf.width = stack_width_for(q.stack_width, ctx.viewport[0]);
  sf.right = q.anchor == ToastAnchor::TopRight || q.anchor == ToastAnchor::BottomRight;
  sf.sp = basic::spring_params(theme, basic::SpringKind::Spatial);
  sf.text_size = font_size(theme, 12.5f);
  sf.badge_size = font_size(theme, 10.0f);
  sf.paused_size = font_size(theme, 9.5f);

  const std::size_t shown = q.shown();
  // Must match the label of the container opened below, whose previous rectangle is looked up
  // here.
  const WidgetId stack_id = ctx.id_stack.labelled_id("ToastStack");
  const NodeRect* prev = ctx.prev_rect_of(stack_id);
  const bool known = prev != nullptr && usable(prev->rect);
  // The stored rectangle is in device pixels, hence the division by the scale. Before the stack
  // has been laid out, its height is estimated at 44 per card: 132 for three.
  const float stack_h = known ? prev->rect[3] / ctx.scale : static_cast<float>(shown) * 44.0f;
  const StackOrigin at = stack_origin(q.anchor, sf.width, stack_h, ctx.viewport[0], ctx.viewport[1]);
  const float y = ctx.springs.animate(stack_id, kStackYChannel, at.y, sf.sp.omega0, sf.sp.zeta);

  welmo_layout::style::LayoutStyle ss;
  ss.mode = welmo_layout::style::LayoutMode::Column;
  ss.width = SizeSpec::px(sf.width);
  ss.height = SizeSpec::automatic();
  ss.gap = 6.0f;
  ss.overlay = 1;
  const std::uint32_t stack =
      ctx.begin_container("ToastStack", WidgetKind::Toast, ss, welmo_core::context::kPopupLayer);
  // A spring value that is not finite falls back to the target, and the stack never starts higher
  // than 48.
  ctx.set_node_position(stack, at.x, std::fmax(std::isfinite(y) ? y : at.y, 48.0f));

  // Visits the last `shown` toasts in queue order. `shown` must not exceed the queue's size, or
  // the unsigned subtraction would wrap.
  for (std::size_t i = q.items.size() - shown; i < q.items.size(); ++i) card(q, i, ctx, theme, sf, measurer);

  bool cleared = false;
  if (shown >= 2) {
    welmo_layout::style::LayoutStyle fs;
    fs.width = SizeSpec::fill();
    fs.height = SizeSpec::automatic();
    fs.justify_content = welmo_layout::style::Distribution::End;
    basic::Container footer(ctx, "toast_footer", WidgetKind::Row, fs, welmo_core::context::kInheritLayer);
    basic::ButtonOptions bo = basic::ButtonOptions::defaults();
    bo.size = 0;
    bo.variant = basic::ButtonVariant::Ghost;
    welmo_core::context::Response r;
    basic::button(r, ctx, theme, "Clear All", bo, measurer);
    if (r.clicked) {
      q.clear();
      cleared = true;
    }
  }
  // Drops the toasts whose time ran out in the loop above; after a clear there is nothing left to
  // drop.
  if (!cleared) q.prune();

  // When the queue has become empty, this frame still holds the cards, so one more is needed to
  // show the screen without them.
  if (sf.busy || cleared || q.is_empty()) ctx.wants_another_frame = 1;
  // An emptied stack must be erased over its whole former area, or over the full window if that
  // area is unknown. While toasts remain, only the progress bars are added here.
  if (cleared || q.is_empty()) {
    if (known) {
      welmo_core::damage::add_repaint_rect(ctx.damage, prev->rect);
    } else {
      ctx.damage.force_full = true;
    }
  } else if (sf.bars) {
    welmo_core::damage::add_repaint_rect(ctx.damage, *sf.bars);
  }
  // Closes the stack's container. The early return for an empty queue comes before it is opened,
  // so the two calls stay paired.
  ctx.end_container();
}

}  // namespace welmo_widgets::toasts
