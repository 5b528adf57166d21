/*
 * Shows one floating window per frame and keeps its placement between frames and in the context's
 * memory store. FloatingWindow holds the caller's settings, while FloatingWindowState holds the
 * rectangle, drag, snap and collapse state that show borrows under the root's id. show loads and
 * fits the rectangle, settles focus and springs, and builds the frame's nodes. Title and handle
 * responses then edit that same state, and the result is clamped, put back on the root and stored
 * if it changed. The order matters: the start-of-frame snapshot must precede the input code, and
 * the final clamp and layout edit must follow it.
 */
#include <cmath>
#include <numbers>
#include <string>

#include "control.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/overlays.hpp"
#include "welmo-widgets/window.hpp"

namespace welmo_widgets::window {
namespace {

using welmo_core::context::LeafOptions;
using welmo_core::context::NodeRect;
using welmo_core::context::WidgetKind;
using welmo_core::display_list::usable;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::color::mix_rgba8;
using welmo_math::color::scale_alpha;
using welmo_math::color::weight8;
using welmo_math::scalar::clampf;
using welmo_theme::icons::IconId;

constexpr float kEdge = 4.0f;         // resize handles' thickness
constexpr float kButton = 22.0f;      // title-bar buttons
constexpr float kMagnet = 6.0f;       // edge attraction while moving
constexpr float kSnapTop = 6.0f;      // below the top limit: maximise
constexpr float kSnapSide = 8.0f;     // from a side: that half
constexpr float kInstant = 1000.0f;   // a spring omega that lands at once
// Counted in bytes of the id, not in characters, which is why section_name checks where the cut
// falls.
constexpr std::size_t kSectionCut = 89;

// Light-mode and dark-mode tints (RGBA, red in the low byte).
constexpr std::uint32_t ink_tint(std::uint32_t alpha) { return (alpha << 24) | 0x002A170Fu; }  // 15, 23, 42
// Both tints shift alpha into the top byte without masking it, so it must lie in 0 to 255:
// white_tint(18) is 0x12FFFFFF.
constexpr std::uint32_t white_tint(std::uint32_t alpha) { return (alpha << 24) | 0x00FFFFFFu; }

// The lowest bit of the variant's number decides, so odd variants count as light. A new variant
// has to keep to that numbering.
bool light(const ThemeTokens& theme) { return (static_cast<std::uint8_t>(theme.variant) & 1) != 0; }

// The floor of 22 equals kButton, so a theme with a very low title bar can't make it shorter than
// its buttons.
float title_height(const ThemeTokens& theme) { return std::fmax(theme.window_title_height, 22.0f); }

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// v raised to lo and, with a maximum, reduced to it.
float limit(float v, float lo, std::optional<float> hi) {
  // fmax returns the other operand when one is NaN, so a NaN length comes out as lo. The maximum
  // is applied last and would win over a larger lo; max_eff avoids that conflict by never
  // returning less than the minimum.
  v = std::fmax(v, lo);
  return hi ? std::fmin(v, *hi) : v;
}
std::optional<float> max_w(const std::optional<Size>& m) { return m ? std::optional<float>((*m)[0]) : std::nullopt; }
std::optional<float> max_h(const std::optional<Size>& m) { return m ? std::optional<float>((*m)[1]) : std::nullopt; }

bool contains(const Box& b, welmo_core::input::Vec2 p) {
  return welmo_core::display_list::usable(b) && welmo_core::display_list::contains(b, p.x, p.y);
}

// The pointer's movement in this frame while a press holds the title or a
// handle: the Context counts it from the frame after the press on, so the
// pointer's way to the press point never moves the window.
welmo_core::input::Vec2 pointer_motion(const Context& ctx) {
  // The motion is added into st.rect, which lasts across frames, so a single non-finite value
  // would spoil the rectangle for good. Each bad component counts as no movement.
  const auto& d = ctx.input.drag_delta;
  return {finite_or(d.x, 0.0f), finite_or(d.y, 0.0f)};
}

bool same_box(const Box& a, const Box& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

// The part of the state that is written to memory. The snap mode is not in it, so a half-snapped
// window is remembered by its rectangle alone, while a maximised one gets its mode back from the
// flag.
struct Placement {
  Box rect{};
  Box restore_rect{};
  bool collapsed = false;
  bool maximized = false;
};

Placement placement_of(const FloatingWindowState& st) { return {st.rect, st.restore_rect, st.collapsed, st.maximized}; }

// Compares the end of a frame with the snapshot show took after fitting the rectangle. Adjustments
// that fitting made are already in the snapshot, so they don't cause a write by themselves.
bool placement_changed(const Placement& a, const FloatingWindowState& st) {
  return !same_box(a.rect, st.rect) || !same_box(a.restore_rect, st.restore_rect) || a.collapsed != st.collapsed ||
         a.maximized != st.maximized;
}

// The keys and value kinds here must match those load_placement reads, or a placement silently
// falls back to the window's defaults.
void write_placement(welmo_core::ui_memory::MemoryStore& memory, const std::string& section,
                     const FloatingWindowState& st) {
  memory.set_rect(section, "rect", st.rect);
  memory.set_rect(section, "restore_rect", st.restore_rect);
  memory.set_bool(section, "collapsed", st.collapsed);
  memory.set_bool(section, "maximized", st.maximized);
}

// Stored values win over the window's configured position and size, and each key falls back on its
// own if absent. Only sizes are limited here; positions are left to the clamp in show, which runs
// when keep_on_screen is set.
void load_placement(const welmo_core::ui_memory::MemoryStore& memory, const std::string& section,
                    const FloatingWindow& w, FloatingWindowState& st, Size mn, const std::optional<Size>& mx,
                    float top) {
  Box r;
  if (const auto stored = memory.get_rect(section, "rect")) {
    r = {(*stored)[0], (*stored)[1], (*stored)[2], (*stored)[3]};
  } else {
    // The configured y is lowered to the top limit, so a default position of 0 with a limit of 30
    // starts at 30.
    r = {w.position[0], std::fmax(w.position[1], top), w.size[0], w.size[1]};
  }
  r[2] = limit(r[2], mn[0], max_w(mx));
  r[3] = limit(r[3], mn[1], max_h(mx));
  st.rect = r;
  if (const auto stored = memory.get_rect(section, "restore_rect")) {
    st.restore_rect = {(*stored)[0], (*stored)[1], (*stored)[2], (*stored)[3]};
  } else {
    // With nothing stored, restoring still needs a rectangle of usable size, so the starting one
    // serves.
    st.restore_rect = r;
  }
  // A stored flag counts only while the window still permits that state. Otherwise a window made
  // non-collapsible later would start collapsed with no button to expand it.
  st.collapsed = w.collapsible && memory.get_bool(section, "collapsed").value_or(false);
  st.maximized = w.maximizable && memory.get_bool(section, "maximized").value_or(false);
  // Lets show refit the rectangle to the present viewport, as the stored one may come from a
  // viewport of another size. A window that is also collapsed skips that refit until it is
  // expanded.
  if (st.maximized) st.snap_mode = SnapMode::Maximized;
}

welmo_theme::icons::IconRect icon_rect(const Box& b) { return {b[0], b[1], b[2], b[3]}; }

// A small leaf's round background while it is lit.
void round_fill(Context& ctx, std::uint32_t node, std::uint32_t fill) {
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = fill;
  n.border_colour = 0;
  n.border_width = 0;
  if (fill != 0) n.paint_flags |= basic::kNodeFill;
  // A radius of 11 is half of kButton, which turns the 22 x 22 leaf's fill into a circle. Change
  // the two together.
  if (welmo_core::context::NodeStyle* s = ctx.style_mut(node)) s->corner_radii = {11, 11, 11, 11};
}

// A 22 x 22 title-bar leaf, focusable, with the pointer cursor and its name.
Response title_leaf(Context& ctx, std::string_view id, std::string_view name, WidgetKind kind,
                    welmo_layout::text_sizer::TextSizer& m) {
  LeafOptions o;
  o.style.width = SizeSpec::px(kButton);
  o.style.height = SizeSpec::px(kButton);
  o.style.min_width = kButton;
  o.style.min_height = kButton;
  o.font_size = 12.0f;
  o.interactive = 1;
  o.focusable = 1;
  o.kind = kind;
  const Response r = ctx.add_leaf(id, "", o, m);
  // An index past the end means there is no node to style. Callers get the response back unchanged
  // and have to make the same check before they touch ctx.nodes.
  if (r.node >= ctx.nodes.size()) return r;
  ctx.nodes[r.node].cursor = basic::control::kCursorPointer;
  ctx.set_accessible_name(r.node, name);
  return r;
}

// The pin button: a Tag leaf that stays lit while the window is pinned.
Response pin_button(Context& ctx, const ThemeTokens& theme, bool pinned, welmo_layout::text_sizer::TextSizer& m) {
  const Response r = title_leaf(ctx, "pin_btn", pinned ? "Unpin Window" : "Pin on Top", WidgetKind::Tag, m);
  if (r.node >= ctx.nodes.size()) return r;
  if (r.hovered || pinned) {
    // Pinned outranks hover for both the fill and the icon's ink, so hovering doesn't hide that
    // the window is pinned.
    round_fill(ctx, r.node, pinned ? theme.accent_glacial_glow : light(theme) ? ink_tint(14) : white_tint(18));
  }
  if (r.has_focus) ctx.nodes[r.node].paint_flags |= basic::kNodeFocusRing;
  // The icon is placed by the rectangle recorded for this id earlier, because this frame's layout
  // isn't settled while the leaf is being added. Until a usable one exists no icon is drawn,
  // though the button still responds.
  if (const NodeRect* p = ctx.prev_rect_of(r.id); p != nullptr && usable(p->visible_rect)) {
    const std::uint32_t ink = pinned ? theme.accent_glacial : r.hovered ? theme.ink_primary : theme.ink_muted;
    basic::paint_node_icon(ctx, r.node, icon_rect(p->visible_rect), IconId::Pin, ink);
  }
  return r;
}

// A handle that only exists while its row does; nothing is drawn for it.
struct Handle {
  const char* id;
  // The sign says which edge follows the pointer: -1 the left, 1 the right, 0 neither; dy does the
  // same for top and bottom. Thus "ne" with 1 and -1 moves the right and top edges.
  int dx;
  int dy;
  // The value st.drag keeps while this handle is held. It must be unique to the handle, since
  // apply_resize_drag compares it to tell whose drag is running.
  WindowDrag code;
  // An edge handle fills the length left between the corners, while a corner stays kEdge on both
  // sides.
  bool fill_w;
  bool fill_h;
  std::uint8_t cursor;
};
constexpr std::uint8_t kCursorDiagonal = 6;
constexpr Handle kNW{"nw", -1, -1, WindowDrag::NW, false, false, kCursorDiagonal};
constexpr Handle kN{"n", 0, -1, WindowDrag::N, true, false, basic::control::kCursorResizeNs};
constexpr Handle kNE{"ne", 1, -1, WindowDrag::NE, false, false, kCursorDiagonal};
constexpr Handle kW{"w", -1, 0, WindowDrag::W, false, true, basic::control::kCursorResizeWe};
constexpr Handle kE{"e", 1, 0, WindowDrag::E, false, true, basic::control::kCursorResizeWe};
constexpr Handle kSW{"sw", -1, 1, WindowDrag::SW, false, false, kCursorDiagonal};
constexpr Handle kS{"s", 0, 1, WindowDrag::S, true, false, basic::control::kCursorResizeNs};
constexpr Handle kSE{"se", 1, 1, WindowDrag::SE, false, false, kCursorDiagonal};

LayoutStyle edge_row() {
  LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = SizeSpec::percent(100.0f);
  s.height = SizeSpec::px(kEdge);
  s.min_height = kEdge;
  return s;
}

// The two strokes of the grip on the "se" handle, and its glow while lit.
void paint_grip(Context& ctx, const ThemeTokens& theme, const Response& se) {
  const NodeRect* p = ctx.prev_rect_of(se.id);
  if (p == nullptr || !usable(p->rect) || se.node >= ctx.nodes.size()) return;
  const float s = ctx.scale;
  const Box& r = p->rect;
  // The bottom right corner of the handle, from which the strokes below are measured. Lengths are
  // multiplied by the scale here because paint commands bypass layout.
  const float cx = r[0] + r[2];
  const float cy = r[1] + r[3];
  const bool lit = se.hovered || se.pressed;
  const std::uint32_t colour = lit ? theme.accent_glacial : scale_alpha(theme.ink_muted, 141.0f / 256.0f);
  // The strokes reach 7 units left of the corner and 7 above it, but the handle is just 4 thick,
  // so clipping to the handle would cut them off. Growing by 8 leaves room on every side.
  const Box clip_box = welmo_core::display_list::grow(r, 8 * s);
  const welmo_math::cmd_buf::ClipRect clip{clip_box[0], clip_box[1], clip_box[0] + clip_box[2],
                                           clip_box[1] + clip_box[3]};
  // Keeps the strokes from thinning away at small scales: at 0.5 the product is 0.6 and the width
  // becomes 1.
  const float width = std::fmax(1.2f * s, 1.0f);
  // Room for the glow and the two strokes. Another command needs a larger buffer.
  welmo_math::cmd_buf::CmdBuf<3> cmds;
  if (lit) {
    const Box g = welmo_core::display_list::grow(r, 2 * s);
    const float radius = 2 * s;
    const std::uint32_t fill = scale_alpha(theme.accent_glacial, 0.75f);
    cmds.push(welmo_math::cmd_buf::rounded_rect_cmd({g[0], g[1], g[0] + g[2], g[1] + g[3]}, clip,
                                                    {radius, radius, radius, radius}, fill, fill, 0, 0));
  }
  // At scale 1 this runs from (cx - 7, cy - 1.5) to (cx - 1.5, cy - 7). The next line is the same
  // diagonal starting 4 away, nearer the corner.
  cmds.push(welmo_math::cmd_buf::line_cmd({cx - 7 * s, cy - 1.5f * s}, {cx - 1.5f * s, cy - 7 * s}, clip, width, colour));
  cmds.push(welmo_math::cmd_buf::line_cmd({cx - 4 * s, cy - 1.5f * s}, {cx - 1.5f * s, cy - 4 * s}, clip, width, colour));
  ctx.paint(se.node, cmds.view());
}

// Everything one show call works with besides the state.
struct Frame {
  Context& ctx;
  const ThemeTokens& theme;
  welmo_layout::text_sizer::TextSizer& m;
  const FloatingWindow& w;
  WidgetId root = 0;
  Size mn{};
  std::optional<Size> mx;
  float th = 22;
  float top = 0;
  float vw = 0;
  float vh = 0;
};

// Adds the handle and, if apply is set, feeds its response to the state at once. The west and east
// handles pass false, because the title bar and body are built between them and their drags are
// applied once that row is complete.
Response handle(Frame& f, FloatingWindowState& st, const Handle& h, bool apply) {
  const Response r = window_resize_handle(f.ctx, f.theme, h.id, kEdge, kEdge, h.fill_w, h.fill_h, h.cursor, f.m);
  if (apply) apply_resize_drag(f.ctx, f.root, st, r, f.vw, f.vh, f.top, f.mn, f.mx, h.dx, h.dy, h.code);
  return r;
}

// Moving by the title: start, leaving maximise or a snap, the snap zones
// and the edge magnet, and the double click.
void move_by_title(Frame& f, FloatingWindowState& st, const Response& title, float drawn_h) {
  Context& ctx = f.ctx;
  const auto& in = ctx.input;
  // The second press of a double click doesn't start a drag, so the double-click branch below acts
  // on a window at rest. Once set, st.drag keeps the move going in later frames until show clears
  // it on release.
  if (title.pressed && in.click_count < 2) {
    ctx.bring_to_front(f.root);
    st.drag = WindowDrag::Move;
  }
  if (st.drag == WindowDrag::Move) {
    ctx.bring_to_front(f.root);
    const auto mv = pointer_motion(ctx);
    const auto p = in.pointer_pos;
    // Leaving a snap takes more than one unit of movement in a frame, so a slight tremble during a
    // press doesn't undo it: (1, 0) gives 1 and stays, (1, 1) gives 2 and leaves.
    if ((st.maximized || st.snap_mode != SnapMode::Floating) && mv.x * mv.x + mv.y * mv.y > 1.0f) {
      // Keeps the pointer at the same fraction of the width. With a snapped window at x 0 and 1200
      // wide, a pointer at 900 gives 0.75; restored to 400 wide, the window goes to x = 900 - 300
      // = 600. The clamp keeps the grab point off the outer tenths, and the floor of 1 prevents
      // division by zero.
      const float ratio = clampf((p.x - st.rect[0]) / std::fmax(st.rect[2], 1.0f), 0.1f, 0.9f);
      // The restore size is limited again, since it may have been loaded from memory without
      // limits.
      const float nw = limit(st.restore_rect[2], f.mn[0], max_w(f.mx));
      const float nh = limit(st.restore_rect[3], f.mn[1], max_h(f.mx));
      // Placed under the pointer where it is now: adding this frame's
      // movement as well would slide the grab point off by it.
      st.rect = {p.x - ratio * nw, std::fmax(p.y - 0.5f * f.th, f.top), nw, nh};
      st.maximized = false;
      st.snap_mode = SnapMode::Floating;
    } else {
      st.rect[0] += mv.x;
      st.rect[1] += mv.y;
    }
    st.snap_preview = SnapMode::Floating;
    if (f.w.snap) {
      if (f.w.maximizable) {
        // The top is tested first, so a pointer in an upper corner maximises instead of taking a
        // half. This only records a preview; the window's rectangle takes the zone's shape in
        // show, on release.
        if (p.y <= f.top + kSnapTop) {
          st.snap_preview = SnapMode::Maximized;
        } else if (p.x <= kSnapSide) {
          st.snap_preview = SnapMode::LeftHalf;
        } else if (p.x >= f.vw - kSnapSide) {
          st.snap_preview = SnapMode::RightHalf;
        }
      }
      // The magnet works only outside the snap zones, where the window will stay at the position
      // it is dragged to.
      if (st.snap_preview == SnapMode::Floating) {
        Box& r = st.rect;
        // Pulls at most one edge per axis. In a viewport 1000 wide, x = 5 becomes 0, and a
        // 400-wide window at x = 597 has its right edge at 997, within 6, so it moves to 600.
        if (std::fabs(r[0]) < kMagnet) {
          r[0] = 0;
        } else if (std::fabs(r[0] + r[2] - f.vw) < kMagnet) {
          r[0] = std::fmax(f.vw - r[2], 0.0f);
        }
        if (std::fabs(r[1] - f.top) < kMagnet) {
          r[1] = f.top;
        } else if (std::fabs(r[1] + r[3] - f.vh) < kMagnet) {
          r[1] = std::fmax(f.vh - drawn_h, f.top);
        }
      }
    }
  }
  if (title.double_clicked) {
    // Cancels any move still held from the presses that made up the double click, so the window
    // doesn't follow the pointer after its change of state.
    st.drag = WindowDrag::None;
    st.snap_preview = SnapMode::Floating;
    // Maximising takes precedence. A collapsed window, or one that may not maximise this way,
    // toggles its collapse instead, and if that isn't allowed either nothing happens.
    if (f.w.maximizable && f.w.double_click_maximizes && !st.collapsed) {
      st.toggle_maximize(f.vw, f.vh, f.top, f.mn, f.mx);
    } else if (f.w.collapsible) {
      st.collapsed = !st.collapsed;
    }
  }
}

// The outline of the snap target while a move hovers a zone.
void snap_preview(Frame& f, FloatingWindowState& st) {
  Context& ctx = f.ctx;
  const bool showing = st.drag == WindowDrag::Move && st.snap_preview != SnapMode::Floating;
  const auto sp = basic::spring_params(f.theme, basic::SpringKind::Snappy);
  // The spring is advanced before the early return below, so it sinks back towards 0 while no zone
  // is hovered and the next outline can grow afresh.
  const float p = clampf(ctx.springs.animate(f.root, kSnapPreviewChannel, showing ? 1.0f : 0.0f, sp.omega0, sp.zeta),
                         0.0f, 1.0f);
  if (!showing) return;
  const Box target = snapped_window_rect(st.snap_preview, f.vw, f.vh, f.top, f.mn, f.mx);
  Box r;
  // The outline grows from the window to its target: at p = 0.5, a window at x = 100 with its
  // target at 0 shows the outline at 50.
  for (std::size_t k = 0; k < 4; ++k) r[k] = st.rect[k] + (target[k] - st.rect[k]) * p;
  const double t3 = 3.0 * ctx.elapsed;
  // The cosine part runs from 0 to 1, so the pulse swings between 0.6 and 1.0, three times per
  // unit of ctx.elapsed. The steady 0.8 for a non-finite time is the middle of that range.
  const float pulse =
      std::isfinite(t3) ? 0.6f + 0.4f * (0.5f + 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * t3)))
                        : 0.8f;
  // The pulse depends on time alone, so a new frame has to be requested even while the pointer
  // rests.
  ctx.repaint_requested = 1;

  LayoutStyle s;
  s.overlay = 1;
  s.width = SizeSpec::px(std::fmax(finite_or(r[2], 0.0f), 0.0f));
  s.height = SizeSpec::px(std::fmax(finite_or(r[3], 0.0f), 0.0f));
  const std::uint32_t node =
      ctx.begin_container("snap_preview", WidgetKind::Custom, s, welmo_core::context::kPopupLayer);
  ctx.set_node_position(node, finite_or(r[0], 0.0f), finite_or(r[1], 0.0f));
  welmo_core::context::Node& n = ctx.nodes[node];
  // The outline appears under the pointer in mid-drag and must not take the pointer's input.
  n.interactive = 0;
  n.fill_colour = scale_alpha(f.theme.accent_glacial, 0.14f * p);
  n.border_colour = scale_alpha(f.theme.accent_glacial, p * pulse);
  n.border_width = 1.5f;
  n.paint_flags |= basic::kNodeFill;
  if (welmo_core::context::NodeStyle* ns = ctx.style_mut(node)) {
    const float rad = f.theme.radius_modal;
    ns->corner_radii = {rad, rad, rad, rad};
  }
  ctx.end_container();
}

// The surface of the root: the floating glass at the window's opacity, its
// rim lit towards the accent and its shadow lifted while focused.
void paint_root(Frame& f, std::uint32_t node, float radius, float s, float focus) {
  const ThemeTokens& t = f.theme;
  // Called before the border and shadow are set below, so the focus-dependent values are the last
  // ones written.
  overlays::paint_surface(f.ctx, node, t, radius, s);
  welmo_core::context::Node& n = f.ctx.nodes[node];
  n.border_colour = overlays::fade_alpha(mix_rgba8(t.glass_floating.rim_zenith, t.accent_glacial, weight8(0.14f * focus)), s);
  n.border_width = 1.0f;
  if (welmo_core::context::NodeStyle* ns = f.ctx.style_mut(node)) {
    // An unfocused window keeps 65% of the theme's shadow offset and 75% of its blur. Focus,
    // running from 0 to 1, brings both up to the full amount.
    ns->shadow_offset = {0.0f, (0.65f + 0.35f * focus) * t.glass_floating.shadow_offset_y};
    ns->shadow_blur = (0.75f + 0.25f * focus) * t.glass_floating.shadow_sigma;
    // Black with only the alpha byte filled. The clamp keeps the value in one byte before the
    // shift: 0.9 of an alpha of 100 is 90, giving 0x5A000000.
    ns->shadow_colour = static_cast<std::uint32_t>(clampf(std::round(s * t.glass_floating.shadow_alpha), 0, 255)) << 24;
  }
}

// The closing fade: a shrinking ghost of the surface, nothing else.
void closing_ghost(Frame& f, FloatingWindowState& st, float s_open) {
  // The negated test also ends the fade if the spring value is NaN. Clearing was_open keeps the
  // ghost away on later closed frames, until the window has been shown again.
  if (!(s_open > 0.03f) || !st.was_open) {
    st.was_open = false;
    return;
  }
  // Shrinks to no less than 94% about the centre: at s_open = 0.5 the factor is 0.97, so a
  // 400-wide window is drawn 388 wide and moved right by 6.
  const float k = 0.94f + 0.06f * s_open;
  const float w = st.rect[2] * k;
  const float h = (st.collapsed ? f.th + 6.0f : st.rect[3]) * k;
  const float full_h = st.collapsed ? f.th + 6.0f : st.rect[3];
  LayoutStyle gs;
  gs.overlay = 1;
  gs.width = SizeSpec::px(std::fmax(finite_or(w, 0.0f), 0.0f));
  gs.height = SizeSpec::px(std::fmax(finite_or(h, 0.0f), 0.0f));
  // Carries the same label as the live root. The two never meet in one frame, because show returns
  // straight after the ghost.
  const std::uint32_t ghost = f.ctx.begin_container("root", WidgetKind::Panel, gs, welmo_core::context::kWindowLayer);
  f.ctx.nodes[ghost].interactive = 0;
  f.ctx.set_node_position(ghost, finite_or(st.rect[0] + (st.rect[2] - w) / 2, 0.0f),
                          finite_or(st.rect[1] + (full_h - h) / 2, 0.0f));
  overlays::paint_surface(f.ctx, ghost, f.theme, f.theme.radius_modal, s_open);
  f.ctx.end_container();
}

}  // namespace

// Switches between filling the viewport and restore_rect. Sizes are limited both ways, but the
// restored position is taken as it is; show clamps it at the end of the frame when keep_on_screen
// is set.
void FloatingWindowState::toggle_maximize(float vw, float vh, float top, Size min_eff,
                                          std::optional<Size> max_eff) noexcept {
  if (maximized) {
    rect = {restore_rect[0], restore_rect[1], limit(restore_rect[2], min_eff[0], max_w(max_eff)),
            limit(restore_rect[3], min_eff[1], max_h(max_eff))};
    maximized = false;
    snap_mode = SnapMode::Floating;
  } else {
    // Whatever rectangle the window has now is kept, a snapped half included. Restoring from there
    // returns to that rectangle, but as a floating window.
    restore_rect = rect;
    // A 1280 x 720 viewport with top 30 gives {0, 30, 1280, 690}. With a maximum of 800 x 600 the
    // window stays at the top left and is 800 x 600.
    rect = {0.0f, top, limit(vw, min_eff[0], max_w(max_eff)), limit(vh - top, min_eff[1], max_h(max_eff))};
    maximized = true;
    snap_mode = SnapMode::Maximized;
  }
}

FloatingWindow FloatingWindow::make(std::string_view id, std::string_view title) noexcept {
  FloatingWindow w;
  w.id = id;
  w.title = title;
  return w;
}

// Works out the id show gives its root without pushing scopes on the context. It must be called at
// the same scope level as show, and the order of scopes has to match the one there, or lookups by
// this id miss the window.
WidgetId FloatingWindow::root_id(const Context& ctx) const noexcept {
  welmo_core::id::IdStack s;
  s.scope_ids.push_back(ctx.id_stack.top());
  s.push_str(kWindowScope);
  s.push_str(id);
  return s.labelled_id("root");
}

// Whatever the caller asks for, 120 units of width and 24 below the theme's title height remain. A
// title height of 28 gives a minimum height of at least 52.
Size FloatingWindow::min_eff(const ThemeTokens& theme) const noexcept {
  return {std::fmax(min_size[0], 120.0f), std::fmax(min_size[1], theme.window_title_height + 24.0f)};
}

// Each maximum is raised to the effective minimum, so clamps built from the pair never get an
// inverted range: a maximum of 100 x 40 against a minimum of 120 x 52 becomes 120 x 52.
std::optional<Size> FloatingWindow::max_eff(const ThemeTokens& theme) const noexcept {
  if (!max_size) return std::nullopt;
  const Size mn = min_eff(theme);
  return Size{std::fmax((*max_size)[0], mn[0]), std::fmax((*max_size)[1], mn[1])};
}

// The inset gives way in a low viewport so that a window of minimum height still fits under it.
// With an inset of 40 and a minimum of 52, a height of 600 gives 40, but a height of 80 gives 28.
float FloatingWindow::top_limit(const ThemeTokens& theme, float vh) const noexcept {
  return std::fmin(std::fmax(vh - min_eff(theme)[1], 0.0f), std::fmax(top_inset, 0.0f));
}

std::string section_name(std::string_view id) {
  // A cut inside a multi-byte character would leave broken UTF-8 in the section name, so such an
  // id uses the plain "window" section. Ids of up to 89 bytes are used whole; longer ones are told
  // apart only by their first 89.
  if (id.size() > kSectionCut && oslayer::utf8::char_start(id, kSectionCut) != kSectionCut) return "window";
  return "window." + std::string(id.substr(0, kSectionCut));
}

// Replaces non-finite numbers first, then settles the size, then the position, which depends on
// it. The minimum size wins over the viewport, so a window may be larger than a small viewport.
// max_eff must not be below min_eff.
Box clamp_window_rect(Box r, Size min_eff, std::optional<Size> max_eff, float title_height, bool collapsed, float top,
                      float vw, float vh) noexcept {
  if (!std::isfinite(r[0])) r[0] = 0;
  if (!std::isfinite(r[1])) r[1] = top;
  if (!std::isfinite(r[2])) r[2] = min_eff[0];
  if (!std::isfinite(r[3])) r[3] = min_eff[1];
  float wmax = std::fmax(vw, min_eff[0]);
  if (max_eff) wmax = std::fmin(wmax, (*max_eff)[0]);
  r[2] = clampf(r[2], min_eff[0], wmax);
  float hmax = std::fmax(vh - top, min_eff[1]);
  if (max_eff) hmax = std::fmin(hmax, (*max_eff)[1]);
  r[3] = clampf(r[3], min_eff[1], hmax);
  // The upper bound is never negative, so an oversized window rests at 0 instead of going off to
  // the left. With a viewport of 1000 and a width of 300, x = 900 becomes 700.
  r[0] = std::fmin(std::fmax(vw - r[2], 0.0f), std::fmax(r[0], 0.0f));
  // A collapsed window may sit lower, since only its bar has to stay visible. With a viewport of
  // 600 and a title of 28 it may reach y = 566; once expanded to a height of 300 it is moved up to
  // 300.
  const float visible = collapsed ? title_height + 6.0f : r[3];
  r[1] = std::fmin(std::fmax(vh - visible, top), std::fmax(top, r[1]));
  return r;
}

// Modes other than the two halves get the full width. The height always runs from top to the
// bottom of the viewport, unless the minimum or maximum size says otherwise.
Box snapped_window_rect(SnapMode mode, float vw, float vh, float top, Size min_eff,
                        std::optional<Size> max_eff) noexcept {
  Box r{};
  // Half the viewport, but not under the minimum. In a viewport 1000 wide with a minimum of 600,
  // the right half starts at 400, and the two halves would overlap.
  const float half = std::fmax(vw * 0.5f, min_eff[0]);
  switch (mode) {
    case SnapMode::LeftHalf:
      r[0] = 0;
      r[2] = half;
      break;
    case SnapMode::RightHalf:
      r[2] = half;
      r[0] = std::fmax(vw - half, 0.0f);
      break;
    default:
      r[0] = 0;
      r[2] = std::fmax(vw, min_eff[0]);
      break;
  }
  r[1] = top;
  r[3] = std::fmax(vh - top, min_eff[1]);
  if (max_eff) {
    r[2] = std::fmin(r[2], (*max_eff)[0]);
    r[3] = std::fmin(r[3], (*max_eff)[1]);
  }
  return r;
}

Response window_resize_handle(Context& ctx, const ThemeTokens& theme, std::string_view id, float width, float height,
                              bool fill_width, bool fill_height, std::uint8_t cursor,
                              welmo_layout::text_sizer::TextSizer& measurer) {
  LeafOptions o;
  o.style.width = fill_width ? SizeSpec::fill(1.0f) : SizeSpec::px(width);
  o.style.height = fill_height ? SizeSpec::fill(1.0f) : SizeSpec::px(height);
  // A minimum is set just on the fixed axes, so the thin side of a handle keeps its thickness
  // while the filled side stays free to follow the window.
  if (!fill_width) o.style.min_width = width;
  if (!fill_height) o.style.min_height = height;
  o.font_size = 10.0f;
  o.interactive = 1;
  o.focusable = 0;
  o.kind = WidgetKind::Divider;
  const Response r = ctx.add_leaf(id, "", o, measurer);
  if (r.node >= ctx.nodes.size()) return r;
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.cursor = cursor;
  const NodeRect* p = ctx.prev_rect_of(r.id);
  if ((r.hovered || r.pressed) && p != nullptr && usable(p->visible_rect)) {
    // Scales the accent's alpha by 90/256 with rounding: 255 becomes (22950 + 128) >> 8 = 90. The
    // colour bytes are kept as they are.
    const std::uint32_t a = std::min<std::uint32_t>(((theme.accent_glacial >> 24) * 90 + 128) >> 8, 127);
    n.fill_colour = (theme.accent_glacial & 0x00FFFFFFu) | (a << 24);
    n.border_colour = 0;
    n.border_width = 0;
    n.paint_flags |= basic::kNodeFill;
    if (welmo_core::context::NodeStyle* s = ctx.style_mut(r.node)) s->corner_radii = {2, 2, 2, 2};
  }
  return r;
}

Response window_title_button(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view name,
                             IconId icon, bool danger, welmo_layout::text_sizer::TextSizer& measurer) {
  const Response r = title_leaf(ctx, id, name, WidgetKind::IconButton, measurer);
  if (r.node >= ctx.nodes.size()) return r;
  // The response's hover is kept on the node, for what reads the frame.
  if (welmo_core::context::NodeStyle* s = ctx.style_mut(r.node)) s->mode_bytes[3] = r.hovered ? 1 : 0;
  // Keyboard focus lights the button like hover does, but the ink below brightens for hover alone.
  if (r.hovered || r.has_focus) {
    const std::uint32_t fill = danger       ? scale_alpha(theme.crimson.dot, 46.0f / 256.0f)
                               : light(theme) ? ink_tint(16)
                                              : white_tint(22);
    round_fill(ctx, r.node, fill);
  }
  if (r.has_focus) ctx.nodes[r.node].paint_flags |= basic::kNodeFocusRing;
  if (const NodeRect* p = ctx.prev_rect_of(r.id); p != nullptr && usable(p->visible_rect)) {
    Box b = p->visible_rect;
    // A held button's icon gets a smaller box, drawn in by 5% of its shorter side, which is 1.1
    // for a box of 22.
    if (r.pressed) b = welmo_core::display_list::grow(b, -0.05f * std::fmin(b[2], b[3]));
    const std::uint32_t ink = danger && r.hovered ? theme.crimson.dot : r.hovered ? theme.ink_primary : theme.ink_secondary;
    basic::paint_node_icon(ctx, r.node, icon_rect(b), icon, ink);
  }
  return r;
}

// Applies one handle's response to the rectangle. Pressing makes this handle the owner of the
// drag; after that st.drag carries it, so resizing continues when the pointer outruns the thin
// handle. Pressing or double-clicking also ends any snap.
void apply_resize_drag(Context& ctx, WidgetId root, FloatingWindowState& st, const Response& handle, float vw,
                       float vh, float top, Size min_eff, std::optional<Size> max_eff, int dx, int dy,
                       WindowDrag code) {
  // Without a maximum the upper bound is infinity, which leaves only the minimum in force.
  const auto clamp_w = [&](float v) { return clampf(v, min_eff[0], max_eff ? (*max_eff)[0] : INFINITY); };
  const auto clamp_h = [&](float v) { return clampf(v, min_eff[1], max_eff ? (*max_eff)[1] : INFINITY); };
  Box& r = st.rect;
  if (handle.double_clicked) {
    st.drag = WindowDrag::None;
    st.snap_mode = SnapMode::Floating;
    st.maximized = false;
    if (dx < 0) {
      // A double click extends the edge to the viewport's limit while the opposite edge stays. A
      // window at x 200, 300 wide, has its right edge at 500 and becomes 500 wide at x 0; with a
      // maximum of 400 it is 400 wide at x 100.
      const float right = r[0] + r[2];
      r[2] = clamp_w(right);
      r[0] = std::fmax(right - r[2], 0.0f);
    } else if (dx > 0) {
      r[2] = clamp_w(vw - r[0]);
    }
    if (dy < 0) {
      const float bottom = r[1] + r[3];
      r[3] = clamp_h(bottom - top);
      r[1] = std::fmax(bottom - r[3], top);
    } else if (dy > 0) {
      r[3] = clamp_h(vh - r[1]);
    }
    return;
  }
  if (handle.pressed) {
    st.drag = code;
    st.snap_mode = SnapMode::Floating;
    st.maximized = false;
  } else if (st.drag != code) {
    // Another handle, or the title, owns the drag, or there is none. This is what lets show pass
    // all the handles through here in each frame.
    return;
  }
  ctx.bring_to_front(root);
  const auto mv = pointer_motion(ctx);
  if (dx < 0) {
    // The width is limited first and x then moves by what it really changed, so the right edge
    // stays put at the limit. With a width of 130, a minimum of 120 and a motion of 30, the width
    // becomes 120 and x moves by 10, not 30. The top edge works the same way.
    const float nw = clamp_w(r[2] - mv.x);
    r[0] += r[2] - nw;
    r[2] = nw;
  } else if (dx > 0) {
    r[2] = clamp_w(r[2] + mv.x);
  }
  if (dy < 0) {
    const float nh = clamp_h(r[3] - mv.y);
    r[1] += r[3] - nh;
    r[3] = nh;
  } else if (dy > 0) {
    r[3] = clamp_h(r[3] + mv.y);
  }
}

// Returns true if the body's content stage was reached, and so false while closed or collapsed. A
// closed window still needs its show call each frame, since the closing fade is drawn from here.
bool FloatingWindow::show(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                          basic::scroll_area::ContentRef content) const {
  // A null open pointer means the window is always open. It then has neither a close button nor an
  // Escape shortcut, as there is no flag to clear.
  const bool is_open = open == nullptr || *open;
  basic::IdScope outer(ctx, kWindowScope);
  basic::IdScope inner(ctx, id);
  Frame f{ctx, theme, measurer, *this, 0, {}, std::nullopt, 22.0f, 0.0f, 0.0f, 0.0f};
  f.root = ctx.id_stack.labelled_id("root");

  // 2
  basic::StateLease<FloatingWindowState> lease(ctx, f.root, kFloatingWindowStateKey);
  FloatingWindowState& st = lease.value;
  // A window that hasn't been open yet has no rectangle to fade out from, so it costs nothing
  // further.
  if (!is_open && !st.loaded) {
    st.was_open = false;
    return false;
  }
  f.th = title_height(theme);
  f.mn = min_eff(theme);
  f.mx = max_eff(theme);
  f.vw = ctx.viewport[0];
  f.vh = ctx.viewport[1];
  f.top = top_limit(theme, f.vh);
  const float collapsed_h = f.th + 6.0f;
  const auto spatial = basic::spring_params(theme, basic::SpringKind::Spatial);
  const auto micro = basic::spring_params(theme, basic::SpringKind::Micro);

  // 3-4
  const float s_open =
      clampf(ctx.springs.animate(f.root, kOpenChannel, is_open ? 1.0f : 0.0f, spatial.omega0, spatial.zeta), 0.0f, 1.0f);
  if (!is_open) {
    closing_ghost(f, st, s_open);
    return false;
  }
  st.was_open = true;

  // 5-6
  if (!st.loaded) {
    const std::string section = section_name(id);
    load_placement(ctx.memory, section, *this, st, f.mn, f.mx, f.top);
    st.loaded = true;
    // Recorded at once, so the first frame doesn't count as a viewport change.
    st.last_viewport = {f.vw, f.vh};
    st.last_scale = ctx.scale;
    // Stores the defaults, or the loaded values after limiting, so the section is complete from
    // the first show on.
    write_placement(ctx.memory, section, st);
  }
  const bool viewport_changed = st.last_viewport[0] != f.vw || st.last_viewport[1] != f.vh ||
                                std::fabs(ctx.scale - st.last_scale) > 0.001f;
  st.last_viewport = {f.vw, f.vh};
  st.last_scale = ctx.scale;

  // 7
  if (st.snap_mode == SnapMode::Floating || st.drag != WindowDrag::None || st.collapsed) {
    // Floating, dragged and collapsed windows keep their own rectangle and are only brought back
    // on screen.
    if (keep_on_screen) st.rect = clamp_window_rect(st.rect, f.mn, f.mx, f.th, st.collapsed, f.top, f.vw, f.vh);
  } else {
    // A snapped window is fitted anew in each frame, so it follows the viewport as that is
    // resized.
    st.rect = snapped_window_rect(st.snap_mode, f.vw, f.vh, f.top, f.mn, f.mx);
  }
  const Placement start = placement_of(st);
  // Read before the title and handles can change the drag. On the release frame st.drag is already
  // cleared by step 14, and this flag is what still gives the last movement its lag-free update.
  const bool dragging_at_start = st.drag != WindowDrag::None;

  // 8
  auto& in = ctx.input;
  // Repeated in each frame, so a window raised later doesn't stay above a pinned one.
  if (st.pinned) ctx.bring_to_front(f.root);
  if (in.button_pressed[0] || in.button_pressed[1] || in.button_pressed[2]) {
    const NodeRect* prev = ctx.prev_rect_of(f.root);
    const Box area = prev != nullptr && usable(prev->viewport_box) ? prev->viewport_box : st.rect;
    // The topmost test keeps a press on an overlapping window from raising the one underneath.
    if (contains(area, in.pointer_pos) && ctx.is_top_window_at(f.root, in.pointer_pos.x, in.pointer_pos.y))
      ctx.bring_to_front(f.root);
  }

  // 9
  const bool focused = ctx.layer_of(f.root, false) >= ctx.top_window_layer();
  const float focus =
      clampf(ctx.springs.animate(f.root, kFocusChannel, focused ? 1.0f : 0.0f, micro.omega0, micro.zeta), 0.0f, 1.0f);
  const float expand =
      clampf(ctx.springs.animate(f.root, kExpandChannel, st.collapsed ? 0.0f : 1.0f, spatial.omega0, spatial.zeta),
             0.0f, 1.0f);

  // 10
  Box drawn;
  const bool jump = dragging_at_start || viewport_changed;
  // Relies on four consecutive spring channels in the order x, y, width, height. A jump still goes
  // through the springs, so their stored values match the rectangle and don't swing back when
  // normal motion resumes.
  for (std::uint32_t k = 0; k < 4; ++k) {
    drawn[k] = jump ? ctx.springs.animate(f.root, kRectChannelX + k, st.rect[k], kInstant, 1.0f)
                    : ctx.springs.animate(f.root, kRectChannelX + k, st.rect[k], spatial.omega0, spatial.zeta);
  }
  if (!jump) {
    // A spring on its way may give a size below the minimum, which the contents aren't laid out
    // for.
    drawn[2] = std::fmax(drawn[2], f.mn[0]);
    drawn[3] = std::fmax(drawn[3], f.mn[1]);
  }
  // Blends between the bar and the full height: with 34 collapsed, 300 full and expand at 0.5, the
  // height is 167.
  const float drawn_h = (drawn[3] - collapsed_h) * expand + collapsed_h;

  // 11: the root and its surface.
  LayoutStyle rs;
  rs.overlay = 1;
  rs.mode = welmo_layout::style::LayoutMode::Column;
  rs.width = SizeSpec::px(std::fmax(finite_or(drawn[2], f.mn[0]), 0.0f));
  rs.height = SizeSpec::px(std::fmax(finite_or(drawn_h, collapsed_h), 0.0f));
  rs.overflow_x = welmo_layout::style::Overflow::Hidden;
  rs.overflow_y = welmo_layout::style::Overflow::Hidden;
  const std::uint32_t root = ctx.begin_container("root", WidgetKind::Panel, rs, welmo_core::context::kWindowLayer);
  ctx.nodes[root].interactive = 1;
  ctx.set_node_position(root, finite_or(drawn[0], 0.0f), finite_or(drawn[1], f.top));
  // Only a maximised window gets square corners; a half-snapped one keeps them rounded.
  const float radius = st.maximized ? 0.0f : theme.radius_modal;
  paint_root(f, root, radius, s_open * (0.9f + 0.1f * focus), focus);

  bool close = false;
  bool ran = false;
  // Both flags are fixed before any button is handled, so toggling maximise or collapse halfway
  // through doesn't leave the frame with some of its handles missing. Collapsed windows have no
  // bottom row, as their full height isn't on view.
  const bool edges = resizable && !st.maximized;
  const bool bottom_row = edges && !st.collapsed;
  if (edges) {
    basic::Container row(ctx, "edge_top", WidgetKind::Row, edge_row());
    for (const Handle* h : {&kNW, &kN, &kNE}) (void)handle(f, st, *h, true);
  }
  Response west, east;
  {
    LayoutStyle ms;
    ms.mode = welmo_layout::style::LayoutMode::Row;
    ms.width = SizeSpec::percent(100.0f);
    ms.height = SizeSpec::fill(1.0f);
    // Sized by the window, never by what the body holds: content taller
    // than the window is clipped, and the bottom handles stay in place.
    ms.flex_basis = SizeSpec::px(0.0f);
    basic::Container mid(ctx, "mid_row", WidgetKind::Row, ms);
    if (edges) west = handle(f, st, kW, false);
    {
      LayoutStyle cs;
      cs.mode = welmo_layout::style::LayoutMode::Column;
      cs.width = SizeSpec::fill(1.0f);
      cs.height = SizeSpec::fill(1.0f);
      basic::Container centre(ctx, "center_col", WidgetKind::Column, cs);

      // The title bar.
      {
        LayoutStyle ts;
        ts.mode = welmo_layout::style::LayoutMode::Row;
        ts.width = SizeSpec::percent(100.0f);
        ts.height = SizeSpec::px(f.th);
        ts.min_height = f.th;
        ts.padding = {8, 2, 8, 2};
        ts.gap = 6;
        ts.align_items = welmo_layout::style::Align::Center;
        basic::Container bar(ctx, "titlebar", WidgetKind::Row, ts);
        welmo_core::context::Node& bn = ctx.nodes[bar.node];
        bn.fill_colour = light(theme) ? mix_rgba8(ink_tint(4), ink_tint(7), weight8(focus))
                                      : mix_rgba8(white_tint(5), white_tint(11), weight8(focus));
        bn.paint_flags |= basic::kNodeFill;
        if (welmo_core::context::NodeStyle* bs = ctx.style_mut(bar.node)) {
          // Only the top corners are rounded, to match the root's upper edge; the lower side meets
          // the body.
          bs->corner_radii = radius != 0.0f ? std::array<float, 4>{radius, radius, 0, 0} : std::array<float, 4>{};
        }

        LeafOptions lo;
        lo.style.width = SizeSpec::fill(1.0f);
        lo.style.height = SizeSpec::automatic();
        lo.style.text_wrap = welmo_layout::style::TextWrap::Truncate;
        lo.font_size = 13.0f;
        lo.interactive = 1;
        lo.kind = WidgetKind::Label;
        const Response tr = ctx.add_leaf(std::string_view("drag_title"), title, lo, measurer);
        if (tr.node < ctx.nodes.size()) {
          ctx.set_node_text_style(tr.node, 2, 13.0f, -0.008f, 0, measurer);
          ctx.nodes[tr.node].text_colour = mix_rgba8(theme.ink_muted, theme.ink_primary, weight8(focus));
          ctx.nodes[tr.node].cursor = basic::control::kCursorPointer;
        }
        // Runs before the title-bar buttons, so they are built from the state a double click or
        // drag has just left.
        move_by_title(f, st, tr, drawn_h);

        if (pin_button(ctx, theme, st.pinned, measurer).clicked) {
          st.pinned = !st.pinned;
          if (st.pinned) ctx.bring_to_front(f.root);
        }
        if (pop_out &&
            window_title_button(ctx, theme, "tear_btn", "Pop out", IconId::ExternalLink, false, measurer).clicked) {
          // Only queues a request for a separate window at the present rectangle. This window
          // stays open and its state is untouched.
          welmo_core::frame_start::WindowCommand c;
          c.title = std::string(title);
          c.viewport = *pop_out;
          c.parent = 0;
          c.x = st.rect[0];
          c.y = st.rect[1];
          c.width = st.rect[2];
          c.height = st.rect[3];
          c.decorated = 1;
          c.transparent = 0;
          c.always_on_top = 0;
          c.take_focus = 1;
          c.close = 0;
          ctx.window_commands.push_back(std::move(c));
        }
        if (maximizable && !st.collapsed &&
            window_title_button(ctx, theme, "max_btn", st.maximized ? "Restore" : "Maximize",
                                st.maximized ? IconId::Minimize : IconId::Window, false, measurer)
                .clicked) {
          st.toggle_maximize(f.vw, f.vh, f.top, f.mn, f.mx);
        }
        if (collapsible &&
            window_title_button(ctx, theme, "collapse_btn", st.collapsed ? "Expand" : "Collapse",
                                st.collapsed ? IconId::ChevronDown : IconId::ChevronUp, false, measurer)
                .clicked) {
          // Takes effect for the body further down in this same frame, while expand was sampled
          // earlier: on expanding, the content runs at once but starts nearly transparent.
          st.collapsed = !st.collapsed;
        }
        if (open != nullptr &&
            window_title_button(ctx, theme, "close_btn", "Close", IconId::Close, true, measurer).clicked) {
          // Closing is only noted here. The caller's flag is cleared at the end, so this frame is
          // still built in full.
          close = true;
        }
      }

      // Escape closes the focused window unless a modal layer holds the keys.
      if (close_on_escape && open != nullptr && focused &&
          ctx.find_modal_layer().kind == welmo_core::context::kNoKind) {
        auto& keys = in.key_events;
        for (std::size_t k = 0; k < keys.size(); ++k) {
          const auto& e = keys[k];
          if (e.pressed != 0 && !in.is_consumed(k) && e.key.kind == welmo_core::keys::kEscape &&
              e.modifiers == welmo_core::keys::Modifiers{}) {
            // Consumed before the body is built, so content that checks for consumed keys doesn't
            // act on the same Escape. One press is enough, hence the break.
            in.consume_key(k);
            close = true;
            break;
          }
        }
      }

      // The body.
      if (expand > 0.02f || !st.collapsed) {
        basic::hairline_divider(ctx, theme, measurer);
        LayoutStyle bs;
        bs.mode = welmo_layout::style::LayoutMode::Column;
        bs.width = SizeSpec::fill(1.0f);
        bs.height = SizeSpec::fill(1.0f);
        bs.flex_basis = SizeSpec::px(0.0f);
        bs.overflow_y = welmo_layout::style::Overflow::Hidden;
        bs.padding = {10, 10, 10, 10};
        bs.gap = 8;
        basic::Container body(ctx, "body", WidgetKind::Column, bs);
        // While collapsing, the container stays until expand falls to 0.02, so the height can
        // shrink smoothly, but the content is no longer called.
        if (!st.collapsed) {
          // The content fades in with the expansion. The push must be paired with the pop after
          // the call, or the opacity would reach whatever is built next.
          ctx.push_opacity(std::isfinite(expand) ? expand : 1.0f);
          if (content.call != nullptr) content.call(content.object, ctx);
          ctx.pop_opacity();
          ran = true;
        }
      }
    }
    if (edges) east = handle(f, st, kE, false);
  }
  if (edges) {
    // The side drags come after the title and body, so everything inside the middle row saw the
    // same rectangle.
    apply_resize_drag(ctx, f.root, st, west, f.vw, f.vh, f.top, f.mn, f.mx, kW.dx, kW.dy, kW.code);
    apply_resize_drag(ctx, f.root, st, east, f.vw, f.vh, f.top, f.mn, f.mx, kE.dx, kE.dy, kE.code);
  }
  if (bottom_row) {
    basic::Container row(ctx, "edge_bot", WidgetKind::Row, edge_row());
    (void)handle(f, st, kSW, true);
    (void)handle(f, st, kS, true);
    // The grip needs the response of the "se" handle, as its lit colour follows that handle's
    // hover and press.
    paint_grip(ctx, theme, handle(f, st, kSE, true));
  }

  // 12
  if (in.button_released[0]) {
    if (st.drag == WindowDrag::Move && st.snap_preview != SnapMode::Floating) {
      // The rectangle from the start of this frame is kept for restoring. It still has the
      // floating size, whereas st.rect is about to be overwritten with the snapped one.
      st.restore_rect = start.rect;
      st.snap_mode = st.snap_preview;
      st.maximized = st.snap_preview == SnapMode::Maximized;
      st.rect = snapped_window_rect(st.snap_preview, f.vw, f.vh, f.top, f.mn, f.mx);
    }
    // Ends every kind of drag and comes after the title and handles, so the release frame's motion
    // has already been applied.
    st.drag = WindowDrag::None;
    st.snap_preview = SnapMode::Floating;
  }

  // 13
  if (keep_on_screen && st.snap_mode == SnapMode::Floating)
    st.rect = clamp_window_rect(st.rect, f.mn, f.mx, f.th, st.collapsed, f.top, f.vw, f.vh);

  // 14: while dragging, and after a viewport change, the root is where the
  // rectangle is, with no spring lag.
  if (dragging_at_start || st.drag != WindowDrag::None || viewport_changed) {
    // Sets the springs to the final rectangle too, so the next frame starts from what is shown
    // now.
    for (std::uint32_t k = 0; k < 4; ++k) (void)ctx.springs.animate(f.root, kRectChannelX + k, st.rect[k], kInstant, 1.0f);
    const float h = (st.rect[3] - collapsed_h) * expand + collapsed_h;
    // The root was begun with its size from before this frame's input, so the style is edited
    // afterwards and marked dirty to have it laid out again.
    auto& ls = ctx.layout.styles.edit(root);
    ls.width = SizeSpec::px(std::fmax(finite_or(st.rect[2], f.mn[0]), 0.0f));
    ls.height = SizeSpec::px(std::fmax(finite_or(h, collapsed_h), 0.0f));
    ctx.layout.mark_dirty(root);
    ctx.set_node_position(root, finite_or(st.rect[0], 0.0f), finite_or(st.rect[1], f.top));
  }
  ctx.end_container();  // root
  // Made after the root is closed, since inside it the outline would be subject to the root's
  // hidden overflow.
  snap_preview(f, st);

  // 15
  // The section is named only here and at the first show: a steady window
  // allocates nothing.
  if (placement_changed(start, st)) write_placement(ctx.memory, section_name(id), st);
  // 16
  if (close && open != nullptr) *open = false;
  // The frame that closes the window still reports that its content ran. The fade begins with the
  // next call, when the flag is seen as false.
  return ran;
}

}  // namespace welmo_widgets::window
