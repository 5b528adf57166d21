/*
 * Draws modal cards over a scrim and a ready-made confirm dialog built on them, in an
 * immediate-mode style where the caller rebuilds everything each frame. begin_modal_frame reads
 * the fade, handles presses outside and Escape, places the card and leaves its containers open;
 * the body is then added and end_modal_frame closes them. Hit tests, placement and icons use boxes
 * from the previous frame, since the current layout is not known yet. Drag offset, drag flag and
 * was_open persist in a ModalFrameState leased under the modal's key, and a closing modal keeps
 * being drawn until its fade ends.
 */
#include "welmo-widgets/modal_frame.hpp"

#include <cmath>
#include <numbers>

#include "welmo-core/display_list.hpp"
#include "control.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::overlays {
namespace {

using welmo_core::context::Box;
using welmo_core::context::NodeRect;
using welmo_layout::style::SizeSpec;
using welmo_math::scalar::clampf;

// A previous-frame box that hit tests and placement may rely on.
using welmo_core::display_list::usable;

// Boxes are x, y, width, height, and the right and bottom edges are outside: a box at 10 with
// width 20 holds x = 29 but not x = 30. A NaN coordinate fails the comparisons and counts as
// outside.
bool contains(const Box& b, welmo_core::input::Vec2 p) {
  return p.x >= b[0] && p.y >= b[1] && p.x < b[0] + b[2] && p.y < b[1] + b[3];
}

welmo_theme::icons::IconRect icon_rect(const Box& b) { return {b[0], b[1], b[2], b[3]}; }

// Replaces whatever alpha rgb carried: 0xFF112233 with alpha 56 gives 0x38112233. Alpha must stay
// within 0 to 255, as higher bits are lost in the shift.
std::uint32_t with_alpha(std::uint32_t rgb, std::uint32_t alpha) { return (rgb & 0x00FFFFFFu) | (alpha << 24); }

// True when an unconsumed press of Enter or the numpad Enter arrived with no modifier held, so
// Shift+Enter does not count. The event is only looked at, not consumed.
bool enter_pressed(const Context& ctx) {
  const auto& events = ctx.input.key_events;
  for (std::size_t k = 0; k < events.size(); ++k) {
    const auto& e = events[k];
    if (e.pressed == 0 || ctx.input.is_consumed(k) || !(e.modifiers == welmo_core::keys::Modifiers{})) continue;
    if (e.key.kind == welmo_core::keys::kEnter ||
        (e.key.kind == welmo_core::keys::kKeyCode && e.key.code == welmo_core::keys::kNumpadEnter))
      return true;
  }
  return false;
}

// The title of the header; when draggable, holding it moves the card by the
// pointer's movement until the button is released.
void header(Context& ctx, const ThemeTokens& theme, std::string_view title, const ModalOptions& o,
            ModalFrameState& st, bool& open, std::uint32_t card, welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_layout::style::LayoutStyle row;
  row.width = SizeSpec::fill();
  row.height = SizeSpec::automatic();
  row.gap = 8.0f;
  row.align_items = welmo_layout::style::Align::Center;
  row.justify_content = welmo_layout::style::Distribution::SpaceBetween;
  basic::Container hdr(ctx, "modal_hdr", welmo_core::context::WidgetKind::Row, row, welmo_core::context::kInheritLayer);

  welmo_core::context::LeafOptions t;
  t.style.width = SizeSpec::fill();
  t.style.height = SizeSpec::automatic();
  t.style.text_wrap = welmo_layout::style::TextWrap::Truncate;
  t.font_size = 14.0f;
  t.interactive = o.draggable ? 1 : 0;
  t.kind = welmo_core::context::WidgetKind::Label;
  const welmo_core::context::Response tr = ctx.add_leaf(std::nullopt, title, t, measurer);
  // A leaf's node index is checked against the node list before it is used, here and for the close
  // button.
  if (tr.node < ctx.nodes.size()) {
    ctx.set_node_text_style(tr.node, 2, 14.0f, -0.008f, 0, measurer);
    ctx.nodes[tr.node].text_colour = theme.ink_primary;
  }
  if (o.draggable) {
    if (tr.node < ctx.nodes.size()) ctx.nodes[tr.node].cursor = basic::control::kCursorPointer;
    const auto& in = ctx.input;
    // A press on the title starts the drag, and the stored flag carries it on when the pointer
    // runs ahead of the title. The frame that reports the release adds no movement and clears the
    // flag.
    if (!in.button_released[0] && (st.dragging != 0 || tr.pressed)) {
      // A non-finite delta counts as no movement. Added to the stored offset, it would stay there
      // for the following frames.
      const float dx = std::isfinite(in.drag_delta.x) ? in.drag_delta.x : 0.0f;
      const float dy = std::isfinite(in.drag_delta.y) ? in.drag_delta.y : 0.0f;
      st.offset_x += dx;
      st.offset_y += dy;
      st.dragging = 1;
    } else {
      st.dragging = 0;
    }
  }

  if (o.show_close_button) {
    welmo_core::context::LeafOptions c;
    c.style.width = SizeSpec::px(24.0f);
    c.style.height = SizeSpec::px(24.0f);
    c.style.min_width = 22.0f;
    c.style.min_height = 22.0f;
    c.font_size = 12.0f;
    c.interactive = 1;
    c.focusable = 1;
    c.kind = welmo_core::context::WidgetKind::IconButton;
    const welmo_core::context::Response cr = ctx.add_leaf(std::string_view("modal_close"), "", c, measurer);
    if (cr.node < ctx.nodes.size()) {
      ctx.nodes[cr.node].cursor = basic::control::kCursorPointer;
      if (cr.has_focus) ctx.nodes[cr.node].paint_flags |= basic::kNodeFocusRing;
      // The icon needs last frame's rectangle, so the button has no cross in the first frame it
      // appears.
      if (const NodeRect* p = ctx.prev_rect_of(cr.id); p != nullptr && usable(p->visible_rect)) {
        basic::paint_node_icon(ctx, cr.node, icon_rect(p->visible_rect), welmo_theme::icons::IconId::Close,
                               cr.hovered ? theme.crimson.dot : theme.ink_secondary);
      }
    }
    // The card is still drawn in the frame of the click. Clearing interactive here matters because
    // begin_modal_frame set it earlier from the old value of open; later frames draw the fade with
    // open already false.
    if (cr.clicked && open) {
      open = false;
      ctx.nodes[card].interactive = 0;
    }
  }
}

}  // namespace

// Returns {true, card} with an id, the card, an opacity and a content column still open, and
// end_modal_frame must then close them. The early return has already popped the id, so
// end_modal_frame must not follow it. open is both read and written: a press outside, Escape or
// the close button sets it to false.
ModalFrameRun begin_modal_frame(Context& ctx, const ThemeTokens& theme, std::string_view name, bool& open,
                                std::string_view title, float width, const ModalOptions& o,
                                welmo_layout::text_sizer::TextSizer& measurer) {
  ctx.push_id(name);
  const WidgetId key = modal_id(name);
  const basic::OverlayFade fade = basic::overlay_fade(ctx, theme, key, open, basic::SpringKind::Spatial);
  const float f = fade.opacity;

  basic::StateLease<ModalFrameState> st(ctx, key, kModalFrameStateKey);
  // Reached once the modal is closed and its fade is over. The reset drops the drag offset and
  // was_open, so the next opening starts at the default place and counts as a first open frame
  // again.
  if (!open && !fade.visible) {
    st.value = ModalFrameState{0.0f, 0.0f, 0, 0, st->reserved};
    open = false;
    ctx.pop_id();
    return {};
  }

  modal_scrim(ctx, theme, "modal_scrim", open, f);

  const float vw = ctx.viewport[0];
  const float vh = ctx.viewport[1];
  // A width that is not a positive number takes all the room there is.
  const float room = std::fmax(vw - 32.0f, 240.0f);
  // The card grows slightly as it fades in: a width of 400 starts at 380 when f is 0 and reaches
  // 400 when f is 1.
  const float w = (width > 0 ? std::fmin(width, room) : room) * (0.95f + 0.05f * f);
  // A fraction of 0.8 in a 600 high viewport allows 480. A non-finite fraction falls back to 0.8,
  // and the limit never drops under 160; content above it scrolls.
  const float fraction = std::isfinite(o.max_height_fraction) ? clampf(o.max_height_fraction, 0.3f, 0.95f) : 0.8f;
  const float max_h = std::fmax(fraction * vh, 160.0f);

  welmo_layout::style::LayoutStyle cs;
  cs.mode = welmo_layout::style::LayoutMode::Column;
  cs.width = SizeSpec::px(w);
  cs.height = SizeSpec::automatic();
  cs.max_height = max_h;
  cs.padding = {18.0f, 18.0f, 18.0f, 18.0f};
  cs.gap = 10.0f;
  cs.align_items = welmo_layout::style::Align::Start;
  cs.overlay = 1;
  cs.overflow_y = welmo_layout::style::Overflow::Scroll;
  const std::uint32_t card =
      ctx.begin_container(title, welmo_core::context::WidgetKind::Modal, cs, welmo_core::context::kPopupLayer);
  welmo_core::context::Node& cn = ctx.nodes[card];
  const WidgetId card_id = cn.id;
  // A card that is fading out no longer takes input.
  cn.interactive = open ? 1 : 0;
  cn.opacity = f;
  // Raised on the first open frame only; doing it each frame would keep pulling this card above
  // popups opened later. A modal reopened during its fade-out still has was_open set and is not
  // raised again.
  if (open && st->was_open == 0) ctx.bring_to_front(card_id);

  // The damping ratio of 0.28 is far below 1, so an impulse swings the card to both sides of its
  // place before it settles.
  const basic::SpringParams shake_sp = basic::control::fixed_spring(theme, 19.634954f, 0.28f);
  const NodeRect* prev = ctx.prev_rect_of(card_id);
  const bool prev_ok = prev != nullptr && usable(prev->viewport_box);
  // Runs before the header and the body add their leaves, so hover and scroll cleared here are
  // already gone when those leaves read the input. It also lets the header see an open that has
  // just turned false.
  if (open) {
    if (st->was_open != 0) trap_focus(ctx);
    auto& in = ctx.input;
    // An invalid pointer or an unusable previous box counts as not inside, which clears hover and
    // scroll as well.
    const bool inside = prev_ok && in.pointer_valid && contains(prev->viewport_box, in.pointer_pos);
    if (!inside) {
      // Nothing under the scrim hovers or scrolls.
      in.hovered = 0;
      in.scroll_delta_x = 0;
      in.scroll_delta_y = 0;
    }
    // Without last frame's card (its first open frame) no press counts as
    // outside: the press that opened the modal must not close it.
    if (prev_ok && in.button_pressed[0] && !inside) {
      if (o.close_on_outside_click) {
        open = false;
      } else {
        // A modal that refuses to close on an outside press answers with a shake instead.
        ctx.springs.add_velocity(key, kModalShakeChannel, kModalShakeImpulse, shake_sp.omega0, shake_sp.zeta);
      }
    }
    // Testing open first leaves the Escape key unconsumed when the outside press has just closed
    // the modal.
    if (open && o.close_on_escape && consume_escape(ctx, card_id)) open = false;
    if (!open) ctx.nodes[card].interactive = 0;
  }
  // The target is always 0, so this is a passing offset added to x below and never moves the
  // stored drag position. Repaints are requested until the spring rests, otherwise the shake could
  // freeze midway.
  float shake = ctx.springs.animate(key, kModalShakeChannel, 0.0f, shake_sp.omega0, shake_sp.zeta);
  if (!std::isfinite(shake)) shake = 0.0f;
  if (!ctx.springs.is_settled(key, kModalShakeChannel).settled) ctx.repaint_requested = 1;

  // With neither a close button nor dragging there is no header row, and the title serves just as
  // the card container's label.
  if (o.show_close_button || o.draggable) header(ctx, theme, title, o, *st, open, card, measurer);

  // Centring uses last frame's height: 200 in a 600 high viewport gives 200 from the top. Without
  // a usable box a height of 200 is assumed, heights under 80 count as 80, and the top is kept at
  // 24 or lower on the screen. Uncentred cards start at 18% of the height, 108 here.
  const float base = o.centered
                         ? std::fmax((vh - (prev_ok ? std::fmax(prev->viewport_box[3], 80.0f) : 200.0f)) / 2, 24.0f)
                         : 0.18f * vh;
  const float free_w = vw - w;
  // For a 400 wide card in 800, the centre is x = 200 and the range 8 to 392, so neither dragging
  // nor shaking takes it past the 8 margin. When there is no free width, both bounds become 8.
  const float x = clampf(std::fmax(free_w / 2, 16.0f) + st->offset_x + shake, 8.0f, std::fmax(free_w - 8.0f, 8.0f));
  // The card starts 14 lower and slides up as f goes to 1. Its top stays between 16 and 60 above
  // the bottom edge, so the title can still be reached after a drag downwards.
  const float y = std::fmin(std::fmax((1.0f - f) * 14.0f + base + st->offset_y, 16.0f), std::fmax(vh - 60.0f, 16.0f));
  ctx.set_node_position(card, std::isfinite(x) ? x : 8.0f, std::isfinite(y) ? y : 16.0f);

  paint_surface(ctx, card, theme, theme.radius_modal, f);
  // Set after the tests above, which need last frame's value. Nothing clears it when the modal
  // closes; that happens in the reset once the fade has ended.
  if (open) st->was_open = 1;

  // Carries the card's fade over to the content added after it. A non-finite fade shows the
  // content in full.
  ctx.push_opacity(std::isfinite(f) ? f : 1.0f);
  welmo_layout::style::LayoutStyle body;
  body.mode = welmo_layout::style::LayoutMode::Column;
  body.width = SizeSpec::fill();
  body.height = SizeSpec::automatic();
  body.gap = 10.0f;
  ctx.begin_container("", welmo_core::context::WidgetKind::Column, body, welmo_core::context::kInheritLayer);
  return {true, card};
}

// Undoes what begin_modal_frame left open, in reverse order. Call it once for each run that
// returned true, after the body's own containers are closed.
void end_modal_frame(Context& ctx) {
  ctx.end_container();  // the content column
  ctx.pop_opacity();
  ctx.end_container();  // the card
  ctx.pop_id();
}

// Writes result only when a choice is made, so the caller must set it to kConfirmUndecided
// beforehand. If both buttons report a click in one frame, confirm wins because it is written
// last.
void confirm_modal_body(Context& ctx, const ThemeTokens& theme, bool danger, const ConfirmTexts& texts,
                        std::uint8_t& result, welmo_layout::text_sizer::TextSizer& measurer) {
  using welmo_core::context::WidgetKind;
  {
    welmo_layout::style::LayoutStyle row;
    row.width = SizeSpec::fill();
    row.height = SizeSpec::automatic();
    row.gap = 8.0f;
    row.align_items = welmo_layout::style::Align::Center;
    basic::Container hdr(ctx, "cfm_hdr", WidgetKind::Row, row, welmo_core::context::kInheritLayer);

    welmo_core::context::LeafOptions ic;
    ic.style.width = SizeSpec::px(18.0f);
    ic.style.height = SizeSpec::px(18.0f);
    ic.kind = WidgetKind::Label;
    const welmo_core::context::Response ir = ctx.add_leaf(std::string_view("cfm_ic"), "", ic, measurer);
    if (const NodeRect* p = ctx.prev_rect_of(ir.id); p != nullptr && usable(p->visible_rect)) {
      basic::paint_node_icon(ctx, ir.node, icon_rect(p->visible_rect),
                             danger ? welmo_theme::icons::IconId::Warning : welmo_theme::icons::IconId::Info,
                             danger ? theme.crimson.dot : theme.accent_glacial);
    }

    welmo_core::context::LeafOptions t;
    t.style.width = SizeSpec::fill();
    t.style.height = SizeSpec::automatic();
    t.kind = WidgetKind::Label;
    const welmo_core::context::Response tr = ctx.add_leaf(std::nullopt, texts.title, t, measurer);
    if (tr.node < ctx.nodes.size()) {
      ctx.set_node_text_style(tr.node, 2, 14.5f, -0.008f, 0, measurer);
      ctx.nodes[tr.node].text_colour = theme.ink_primary;
    }
  }
  if (!texts.message.empty()) {
    welmo_core::context::LeafOptions m;
    m.style.width = SizeSpec::fill();
    m.style.height = SizeSpec::automatic();
    m.style.text_wrap = welmo_layout::style::TextWrap::Wrap;
    m.font_size = 12.5f;
    m.kind = WidgetKind::Label;
    const welmo_core::context::Response mr = ctx.add_leaf(std::nullopt, texts.message, m, measurer);
    if (mr.node < ctx.nodes.size()) {
      ctx.nodes[mr.node].text_colour = theme.ink_secondary;
      // Measured as lines at the card's width: a long message wraps within
      // the card and the card grows to hold it.
      ctx.set_node_text_style(mr.node, 0, 12.5f, 0.0f, 0, measurer);
    }
  }
  {
    // One device pixel high.
    const float px = 1.0f / std::fmax(ctx.scale, 1.0f);
    welmo_layout::style::LayoutStyle d;
    d.width = SizeSpec::fill();
    d.height = SizeSpec::px(px);
    d.min_height = px;
    basic::Container div(ctx, "", WidgetKind::Divider, d, welmo_core::context::kInheritLayer);
    welmo_core::context::Node& n = ctx.nodes[div.node];
    n.fill_colour = theme.border_hairline;
    n.paint_flags |= basic::kNodeFill;
  }

  welmo_layout::style::LayoutStyle row;
  row.width = SizeSpec::fill();
  row.height = SizeSpec::automatic();
  row.gap = 8.0f;
  row.align_items = welmo_layout::style::Align::Center;
  row.justify_content = welmo_layout::style::Distribution::End;
  basic::Container actions(ctx, "actions", WidgetKind::Row, row, welmo_core::context::kInheritLayer);

  // Read before the buttons run, so nothing they do to the key events can change the answer.
  const bool enter = enter_pressed(ctx);
  basic::ButtonOptions co = basic::ButtonOptions::defaults();
  co.size = 1;
  co.variant = basic::ButtonVariant::Ghost;
  welmo_core::context::Response cancel;
  basic::button(cancel, ctx, theme, texts.cancel, co, measurer);
  if (cancel.clicked) result = kConfirmCancelled;

  basic::ButtonOptions ko = basic::ButtonOptions::defaults();
  ko.size = 1;
  ko.variant = basic::ButtonVariant::Accent;
  welmo_core::context::Response confirm;
  basic::button(confirm, ctx, theme, texts.confirm, ko, measurer);

  if (danger) {
    float p = 0.85f;
    if (!theme.reduced_motion) {
      const float c = static_cast<float>(ctx.elapsed) * 2.2f;
      // The border's strength pulses between 1.0 and 0.6: c = 0 gives 1.0, c = 0.5 gives 0.6, and
      // one round takes about 0.45 of elapsed. With reduced motion it rests at 0.85.
      p = std::isfinite(c) ? 0.6f + 0.4f * (0.5f + 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * c)) : 0.8f;
    }
    // Recolours the node the button has already styled, so it has to come after the button call.
    if (confirm.node < ctx.nodes.size()) {
      const float r = theme.squircle_radii[0];
      if (welmo_core::context::NodeStyle* s = ctx.style_mut(confirm.node)) {
        s->gradient_enabled = 1;
        s->gradient_colour = with_alpha(theme.crimson.dot, 56);
        s->gradient_angle = std::numbers::pi_v<float> / 2;
        s->third_colour = with_alpha(theme.crimson.dot, 32);
        s->corner_radii = {r, r, r, r};
      }
      welmo_core::context::Node& m = ctx.nodes[confirm.node];
      m.fill_colour = with_alpha(theme.crimson.dot, 85);
      m.border_colour = welmo_math::color::scale_alpha(theme.crimson.rim_tint, p);
      m.border_width = 1.0f;
      m.paint_flags |= basic::kNodeFill | basic::kNodeLifted;
      m.text_colour = theme.crimson.text;
    }
    // The Enter shortcut is left out for dangerous actions; the confirm button itself has to
    // report a click.
    if (confirm.clicked) result = kConfirmConfirmed;
  } else if (confirm.clicked || (enter && !cancel.has_focus)) {
    result = kConfirmConfirmed;
  }
}

// Returns kConfirmUndecided until a choice is made, then reports it once and sets open to false. A
// dialog closed by the frame itself, for instance with Escape, comes back as kConfirmCancelled.
std::uint8_t confirm_modal(Context& ctx, const ThemeTokens& theme, std::string_view name, bool& open,
                           const ConfirmTexts& texts, bool danger, welmo_layout::text_sizer::TextSizer& measurer) {
  basic::IdScope scope(ctx, name);
  // The frame is still run while closed, with an empty body, so that it can play its fade-out. It
  // gets a local flag because it takes open by reference.
  if (!open) {
    bool closed = false;
    (void)modal_frame(ctx, theme, name, closed, texts.title, kConfirmWidth, ModalOptions::defaults(), measurer,
                      [](Context&) {});
    return kConfirmUndecided;
  }
  bool local = true;
  std::uint8_t result = kConfirmUndecided;
  (void)modal_frame(ctx, theme, name, local, texts.title, kConfirmWidth, ModalOptions::defaults(), measurer,
                    [&](Context& c) { confirm_modal_body(c, theme, danger, texts, result, measurer); });
  // A button's answer is tested before local, so a confirm is not turned into a cancel if the
  // frame closed too.
  if (result != kConfirmUndecided) {
    open = false;
    return result;
  }
  open = local;
  return local ? kConfirmUndecided : kConfirmCancelled;
}

}  // namespace welmo_widgets::overlays
