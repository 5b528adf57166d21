/*
 * Builds a window's own frame as nodes in the UI tree: bars, caption buttons, a drag area, the
 * command pill and status segments. The widget functions add nodes to the Context and hand back a
 * Response, an action or a node index, while wishes for the operating system are appended to
 * ctx.platform_requests. Hand-drawn glyphs need a rectangle before the current frame is laid out,
 * so they use the one from the previous layout and are skipped until a usable one exists. The
 * caption group also keeps its last reported box in ctx.state_map, so that it reports again only
 * after a change.
 */
#include "welmo-widgets/chrome.hpp"

#include <cmath>
#include <numbers>

#include "control.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::chrome {
namespace {

using welmo_core::context::WidgetKind;
using welmo_core::context::Box;
using welmo_core::context::NodeRect;
using welmo_layout::style::SizeSpec;
namespace fs = welmo_core::frame_start;

// Packed colours hold alpha in the top byte and red in the lowest: 0xFF1927B2 is alpha FF, blue
// 19, green 27 and red B2, or 25, 39 and 178 in decimal.
constexpr std::uint32_t kCloseHeld = 0xFF1927B2u;     // RGB 178, 39, 25
constexpr std::uint32_t kCloseHovered = 0xFF1C2BC4u;  // RGB 196, 43, 28
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// Guards the use of a rectangle from an earlier layout: the four values must be finite and the
// size above zero. A NaN let through here would spread into the glyph coordinates.
bool usable(const Box& b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// Rounds to whole sizes with a floor of 9: a base of 11.5 at text scale 1 gives 12, and a base of
// 11 at scale 0.5 gives 5.5, then 6, then 9. A NaN or infinite scale also ends at 9.
float scaled_font(const ThemeTokens& theme, float base) {
  if (!std::isfinite(theme.text_scale)) return 9.0f;
  return std::fmax(9.0f, std::round(base * theme.text_scale));
}

void queue(Context& ctx, std::uint8_t kind) { ctx.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(kind)); }

// The glyph of a caption button, drawn crisp on the device pixel grid.
void caption_glyph(Context& ctx, std::uint32_t node, const Box& r, CaptionButtonKind kind, bool maximized,
                   std::uint32_t colour) {
  const float s = ctx.scale;
  // The stroke grows with the scale but does not fall below one unit, so the glyph stays visible
  // at scales under 1.
  const float w = std::fmax(s, 1.0f);
  const float cx = r[0] + r[2] / 2;
  const float cy = r[1] + r[3] / 2;
  // The top left corner is rounded once and the far corner is derived from it, so the glyph has
  // the same size wherever the button sits. For r = {100, 0, 46, 32} at scale 1 the centre is
  // (123, 16) and the glyph spans 118 to 128 by 11 to 21. At scale 1.5 the side is 15 and x0 is
  // 115.5 rounded to 116.
  const float x0 = std::round(cx - 5.0f * s);
  const float y0 = std::round(cy - 5.0f * s);
  const float g = std::round(10.0f * s);
  const float x1 = x0 + g;
  const float y1 = y0 + g;
  const welmo_math::cmd_buf::ClipRect clip{r[0], r[1], r[0] + r[2], r[1] + r[3]};
  const auto line = [&](float ax, float ay, float bx, float by) {
    return welmo_math::cmd_buf::line_cmd({ax, ay}, {bx, by}, clip, w, colour);
  };
  // An unfilled square: the fill colour is 0 and the stroke carries the glyph colour. The bounds
  // are replaced after the command is built, and with a stroke of 1 they reach 2 units past the
  // square on each side.
  const auto outline = [&](float ax, float ay, float bx, float by) {
    const float pad = 0.5f * w + 1.5f;
    welmo_math::draw_cmd::DrawCmd c =
        welmo_math::cmd_buf::rounded_rect_cmd({ax, ay, bx, by}, clip, {0, 0, 0, 0}, 0, 0, colour, w);
    // The stroke's anti-aliased edge needs the same room a line gets.
    const float grown[4] = {ax - pad, ay - pad, bx + pad, by + pad};
    for (std::size_t i = 0; i < 4; ++i) c.bounds[i] = grown[i];
    return c;
  };
  // Three commands is the most one glyph needs, which the maximized form below uses up. A glyph
  // with more strokes needs a larger capacity here.
  welmo_math::cmd_buf::CmdBuf<3> cmds;
  switch (kind) {
    case CaptionButtonKind::Minimize: cmds.push(line(x0, std::round(cy), x1, std::round(cy))); break;
    case CaptionButtonKind::Maximize:
      if (maximized) {
        // Two overlapping windows: the front one is a full square moved down by e, the back one
        // shows just its top and right edges. With the corner at (118, 11) and scale 1, the front
        // square runs from (118, 13) to (126, 21), and the edges run from (120, 11) to (128, 11)
        // and down to (128, 19). Both stay within the 10 unit box.
        const float d = std::round(8.0f * s);
        const float e = std::round(2.0f * s);
        cmds.push(outline(x0, y0 + e, x0 + d, y0 + e + d));
        cmds.push(line(x0 + e, y0, x0 + e + d, y0));
        cmds.push(line(x0 + e + d, y0, x0 + e + d, y0 + d));
      } else {
        cmds.push(outline(x0, y0, x1, y1));
      }
      break;
    case CaptionButtonKind::Close:
      cmds.push(line(x0, y0, x1, y1));
      cmds.push(line(x1, y0, x0, y1));
      break;
  }
  ctx.paint(node, cmds.view());
}

}  // namespace

// Opens the bar's container and returns its node without closing it, so the caller adds the
// contents and then ends the container. The height is also set as the minimum, which keeps the bar
// from being squeezed when space is short.
std::uint32_t begin_bar(Context& ctx, std::string_view label, float height, const ThemeTokens& theme, bool bottom,
                        const std::array<float, 4>& padding, float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = SizeSpec::percent(100.0f);
  s.height = SizeSpec::px(height);
  s.min_height = height;
  s.padding = {padding[0], padding[1], padding[2], padding[3]};
  s.gap = gap;
  s.align_items = welmo_layout::style::Align::Center;
  const std::uint32_t node = ctx.begin_container(label, WidgetKind::Panel, s, welmo_core::context::kInheritLayer);
  const auto& g = theme.glass_surface_0;
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = g.fill_top;
  // The border and the third colour trade roles with the bar's position. A top bar takes the
  // zenith rim as its border and the hairline as third colour; a bottom bar takes the hairline as
  // its border and the nadir rim as third colour.
  n.border_colour = bottom ? theme.border_hairline : g.rim_zenith;
  n.border_width = 1.0f;
  n.paint_flags |= basic::kNodeFill;
  // The style record may be null. The bar then keeps the plain fill and border set above and goes
  // without the gradient.
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) {
    st->gradient_enabled = 1;
    st->gradient_colour = g.fill_bottom;
    st->gradient_angle = std::numbers::pi_v<float> / 2;
    st->third_colour = bottom ? g.rim_nadir : theme.border_hairline;
    st->corner_radii = {};
  }
  return node;
}

// Adds one caption button and reports how it is being used; acting on a click is left to
// caption_button_group. The maximized flag changes the accessible name and the glyph of the
// Maximize kind, not the kind itself, so the button keeps its id when the window toggles.
Response caption_buttons(Context& ctx, const ThemeTokens& theme, std::string_view id, CaptionButtonKind kind,
                         float height, bool maximized, welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::px(kCaptionButtonWidth);
  o.style.height = SizeSpec::px(height);
  o.style.min_width = kCaptionButtonWidth;
  o.style.min_height = height;
  o.interactive = 1;
  // Reacts to the pointer but is not marked focusable.
  o.focusable = 0;
  o.kind = WidgetKind::IconButton;
  const Response r = ctx.add_leaf(id, "", o, measurer);
  // The node index is checked before it is used, since the lines below write straight into
  // ctx.nodes.
  if (r.node >= ctx.nodes.size()) return r;

  const char* name = kind == CaptionButtonKind::Minimize ? "Minimize"
                     : kind == CaptionButtonKind::Close  ? "Close"
                     : maximized                         ? "Restore"
                                                         : "Maximize";
  ctx.set_accessible_name(r.node, name);

  const bool held = r.pressed;
  // A fill of 0 stands for no fill, and the fill flag further down is set only for other values.
  // An idle button thus lets the bar behind it show through.
  std::uint32_t fill = 0;
  std::uint32_t glyph = theme.ink_secondary;
  // Close uses fixed reds with a white glyph whatever the theme is, while the other kinds take
  // theme surfaces. In both cases the held state wins over hover.
  if (kind == CaptionButtonKind::Close) {
    if (held || r.hovered) {
      fill = held ? kCloseHeld : kCloseHovered;
      glyph = kWhite;
    }
  } else if (held) {
    fill = theme.glass_surface_3.fill_top;
    glyph = theme.ink_primary;
  } else if (r.hovered) {
    fill = theme.glass_surface_2.fill_top;
    glyph = theme.ink_primary;
  }
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.fill_colour = fill;
  n.text_colour = glyph;
  n.border_colour = 0;
  n.border_width = 0.0f;
  if (fill != 0) n.paint_flags |= basic::kNodeFill;

  // On the first frame there is no earlier rectangle, so the button appears without its glyph
  // until a layout has been recorded.
  if (const NodeRect* p = ctx.prev_rect_of(r.id); p != nullptr && usable(p->rect))
    caption_glyph(ctx, r.node, p->rect, kind, maximized, glyph);
  return r;
}

// Lays out the three buttons, tells the platform where they are and turns a click into an action.
// It does not carry the action out; caption_request maps it to a request kind.
CaptionAction caption_button_group(Context& ctx, const ThemeTokens& theme, float height, bool maximized,
                                   const CaptionTooltips& tips, welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = SizeSpec::automatic();
  s.height = SizeSpec::px(height);
  Response min, max, close;
  welmo_core::id::WidgetId group = 0;
  {
    basic::Container c(ctx, "studio_caption_group", WidgetKind::Row, s, welmo_core::context::kInheritLayer);
    // The id is read while the row is open and kept outside the block, because the lookups below
    // run after the row has been closed.
    group = ctx.nodes[c.node].id;
    min = caption_buttons(ctx, theme, "studio_cap_min", CaptionButtonKind::Minimize, height, maximized, measurer);
    basic::tooltip(ctx, theme, min, tips.minimize, false, false, measurer);
    max = caption_buttons(ctx, theme, "studio_cap_max", CaptionButtonKind::Maximize, height, maximized, measurer);
    basic::tooltip(ctx, theme, max, maximized ? tips.restore : tips.maximize, false, false, measurer);
    close = caption_buttons(ctx, theme, "studio_cap_close", CaptionButtonKind::Close, height, maximized, measurer);
    basic::tooltip(ctx, theme, close, tips.close, false, false, measurer);
  }

  const NodeRect* p = ctx.prev_rect_of(group);
  // The usable check matters for the comparison below too: a NaN differs from itself, so it would
  // count as a change on each frame and send the request again and again.
  const bool present = p != nullptr && usable(p->viewport_box);
  TitleBarState& st = ctx.state_map.get_or_default<TitleBarState>(group, kTitleBarStateKey);
  // Without a usable box this is the default state, so a group that loses its box reports that
  // once with default values.
  const TitleBarState now = present ? TitleBarState{1, p->viewport_box[0], p->viewport_box[1], p->viewport_box[2],
                                                    p->viewport_box[3]}
                                    : TitleBarState{};
  // Coordinates are compared only while the box is present. If the row moves from x 1142 to 1042,
  // one request goes out, the new box is stored and the next frame with the same box stays silent.
  const bool changed = now.present != st.present ||
                       (present && (now.x != st.x || now.y != st.y || now.width != st.width ||
                                    now.height != st.height));
  if (changed) {
    st = now;
    welmo_core::frame_start::PlatformRequest r = welmo_core::frame_start::PlatformRequest::make(fs::kRequestMaximizeButtonRect);
    r.present = now.present;
    r.values = {now.x, now.y, now.width, now.height};
    ctx.platform_requests.push_back(std::move(r));
  }

  // Clicks are tested in a fixed order and one action is returned per call.
  if (min.clicked) return CaptionAction::Minimize;
  if (max.clicked) return CaptionAction::ToggleMaximize;
  if (close.clicked) return CaptionAction::Close;
  return CaptionAction::None;
}

// ToggleMaximize becomes Restore or Maximize depending on the window's present state, so the flag
// must be current when this is called. None gives an empty optional, meaning there is nothing to
// queue.
std::optional<std::uint8_t> caption_request(CaptionAction action, bool maximized) noexcept {
  switch (action) {
    case CaptionAction::Minimize: return fs::kRequestMinimize;
    case CaptionAction::ToggleMaximize: return maximized ? fs::kRequestRestore : fs::kRequestMaximize;
    case CaptionAction::Close: return fs::kRequestClose;
    case CaptionAction::None: break;
  }
  return std::nullopt;
}

// Fills the free space of a bar and works on the press rather than on r.clicked, since a window
// drag has to start while the button is still down. The minimum width of 12 leaves something to
// grab in a crowded bar.
Response window_drag_area(Context& ctx, std::string_view id, bool maximized, welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::fill();
  o.style.height = SizeSpec::percent(100.0f);
  o.style.min_width = 12.0f;
  o.interactive = 1;
  o.focusable = 0;
  o.kind = WidgetKind::Panel;
  const Response r = ctx.add_leaf(id, "", o, measurer);
  // Picked from the caller's flag: a double click on a maximized window asks for Restore,
  // otherwise for Maximize.
  const std::uint8_t toggle = maximized ? fs::kRequestRestore : fs::kRequestMaximize;
  if (ctx.input.button_pressed[0] && r.hovered) {
    // The second press of a double click toggles; a first press hands the
    // drag to the system's move loop. The release that completes the double
    // click asks for nothing more: a second toggle would undo the first.
    queue(ctx, ctx.input.click_count >= 2 ? toggle : fs::kRequestBeginDrag);
  }
  return r;
}

// Takes 36 percent of the viewport, held between the minimum and the preferred width. A viewport
// of 1000 asks for 360, which stands if it lies within those limits.
float command_centre_width(float viewport_width, float preferred_width) noexcept {
  // Raising a small preferred width to the minimum keeps the upper limit from dropping below the
  // lower one, which the clamp relies on. NaN falls back to the minimum.
  const float hi = std::isnan(preferred_width) ? kCommandCentreMinWidth
                                               : std::fmax(preferred_width, kCommandCentreMinWidth);
  const float want = 0.36f * viewport_width;
  return welmo_math::scalar::clampf(std::isfinite(want) ? want : kCommandCentreMinWidth, kCommandCentreMinWidth, hi);
}

Response title_bar(Context& ctx, const ThemeTokens& theme, const TitleBarOptions& o,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  const float w = command_centre_width(ctx.viewport[0], o.preferred_width);
  welmo_layout::style::LayoutStyle ps;
  ps.mode = welmo_layout::style::LayoutMode::Row;
  ps.width = SizeSpec::px(w);
  ps.height = SizeSpec::px(24.0f);
  ps.min_height = 24.0f;
  ps.padding = {10.0f, 2.0f, 10.0f, 2.0f};
  ps.gap = 6.0f;
  ps.align_items = welmo_layout::style::Align::Center;
  // Declared outside the pill's block because the tooltip and the ripple use it after the
  // container is closed.
  Response r;
  {
    basic::Container pill(ctx, o.id, WidgetKind::Button, ps, welmo_core::context::kInheritLayer);
    // What is written through this reference comes before the first child is added, so it does not
    // depend on ctx.nodes keeping its elements in place while it grows.
    welmo_core::context::Node& n = ctx.nodes[pill.node];
    n.interactive = 1;
    n.focusable = 1;
    // Interaction is read before styling, as the response chooses the fill, the border and the
    // paint flags.
    r = ctx.interact(n.id, pill.node, true, false);
    const bool held = r.pressed;
    n.fill_colour = held        ? theme.glass_surface_3.fill_top
                    : r.hovered ? theme.glass_surface_2.fill_top
                                : theme.glass_surface_1.fill_top;
    // Keeps the accent's colour bytes and replaces its alpha by 165, about 65 percent: 0xFF112233
    // becomes 0xA5112233.
    n.border_colour = r.hovered || r.has_focus ? (theme.accent_glacial & 0x00FFFFFFu) | (165u << 24)
                                               : theme.border_hairline;
    n.border_width = 1.0f;
    n.text_colour = theme.ink_primary;
    n.paint_flags |= basic::kNodeFill;
    if (r.hovered) n.paint_flags |= basic::kNodeHoverGlow;
    if (r.has_focus) n.paint_flags |= basic::kNodeFocusRing;
    n.cursor = basic::control::kCursorPointer;
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(pill.node)) st->corner_radii = {7.0f, 7.0f, 7.0f, 7.0f};

    {
      welmo_layout::style::LayoutStyle ls;
      ls.mode = welmo_layout::style::LayoutMode::Row;
      // This inner row takes the remaining width, which pushes the shortcut keycap to the far end
      // of the pill.
      ls.width = SizeSpec::fill();
      ls.height = SizeSpec::automatic();
      ls.gap = 6.0f;
      ls.align_items = welmo_layout::style::Align::Center;
      basic::Container left(ctx, "cmd_left", WidgetKind::Row, ls, welmo_core::context::kInheritLayer);

      welmo_core::context::LeafOptions io;
      io.style.width = SizeSpec::px(12.0f);
      io.style.height = SizeSpec::px(12.0f);
      io.style.min_width = 12.0f;
      io.style.min_height = 12.0f;
      io.kind = WidgetKind::IconButton;
      const Response ir = ctx.add_leaf(std::string_view("cmd_search_ic"), "", io, measurer);
      // The icon takes its rectangle from the previous layout, but its colour follows the hover of
      // the whole pill, not of the icon's own leaf.
      if (const NodeRect* p = ctx.prev_rect_of(ir.id); p != nullptr && usable(p->rect)) {
        const Box& b = p->rect;
        basic::paint_node_icon(ctx, ir.node, {b[0], b[1], b[2], b[3]}, welmo_theme::icons::IconId::Search,
                               r.hovered ? theme.accent_glacial : theme.ink_muted);
      }

      if (o.has_status_dot) {
        welmo_core::context::LeafOptions d;
        d.style.width = SizeSpec::px(6.0f);
        d.style.height = SizeSpec::px(6.0f);
        d.style.min_width = 6.0f;
        d.style.min_height = 6.0f;
        d.kind = WidgetKind::Badge;
        const Response dr = ctx.add_leaf(std::string_view("cmd_status_dot"), "", d, measurer);
        if (dr.node < ctx.nodes.size()) {
          welmo_core::context::Node& dn = ctx.nodes[dr.node];
          dn.fill_colour = o.status_dot_colour;
          dn.text_colour = 0;
          dn.border_width = 0.0f;
          dn.paint_flags |= basic::kNodeFill;
          // A radius of 3 on a 6 by 6 box makes a circle.
          if (auto* st = ctx.style_mut(dr.node)) st->corner_radii = {3.0f, 3.0f, 3.0f, 3.0f};
        }
      }

      const float fsz = scaled_font(theme, 11.5f);
      welmo_core::context::LeafOptions t;
      t.style.width = SizeSpec::fill();
      t.style.height = SizeSpec::automatic();
      t.style.padding = {2.0f, 2.0f, 2.0f, 2.0f};
      t.style.text_wrap = welmo_layout::style::TextWrap::Truncate;
      t.font_size = fsz;
      t.kind = WidgetKind::Label;
      const Response tr = ctx.add_leaf(std::nullopt, o.display_text, t, measurer);
      if (tr.node < ctx.nodes.size()) {
        ctx.set_node_text_style(tr.node, o.text_is_placeholder ? 0 : 2, fsz, -0.004f, 0, measurer);
        ctx.nodes[tr.node].text_colour = o.text_is_placeholder ? theme.ink_muted : theme.ink_primary;
      }
    }

    // The test uses the width computed above, so the hint gives way to the text in a narrow pill.
    // An empty hint adds no node, which avoids an empty keycap.
    if (w >= kShortcutHintMinWidth && !o.shortcut_hint.empty()) {
      welmo_core::context::LeafOptions k;
      k.style.width = SizeSpec::automatic();
      k.style.height = SizeSpec::px(22.0f);
      k.style.min_height = 22.0f;
      k.style.padding = {7.0f, 2.0f, 7.0f, 2.0f};
      k.font_size = 11.0f;
      k.kind = WidgetKind::Kbd;
      const Response kr = ctx.add_leaf(std::nullopt, o.shortcut_hint, k, measurer);
      if (kr.node < ctx.nodes.size()) {
        ctx.set_node_text_style(kr.node, 1, 11.0f, 0.0f, 1, measurer);
        welmo_core::context::Node& kn = ctx.nodes[kr.node];
        kn.text_colour = theme.ink_primary;
        kn.border_colour = theme.glass_surface_1.rim_zenith;
        kn.border_width = 1.0f;
        // The keycap sits a little recessed into the pill.
        kn.fill_colour = welmo_math::color::lerp_rgba(theme.bg_well_recessed, theme.glass_surface_1.fill_top, 0.4f);
        kn.paint_flags |= basic::kNodeFill;
        const float rr = theme.squircle_radii[0];
        if (auto* st = ctx.style_mut(kr.node)) st->corner_radii = {rr, rr, rr, rr};
      }
    }
  }
  if (!o.tooltip.empty()) basic::tooltip(ctx, theme, r, o.tooltip, false, false, measurer);
  if (r.clicked) ctx.spawn_ripple(r, theme.accent_glacial, 0.24f);
  return r;
}

// Shows a value in a slot sized from template_text, so the segment need not change width as the
// value changes. The caller should pass a template as wide as the widest value it expects.
Response status_bar_segment(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view value,
                            std::string_view template_text, std::uint32_t colour, bool clickable,
                            welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = SizeSpec::automatic();
  s.height = SizeSpec::px(18.0f);
  s.min_height = 18.0f;
  s.padding = {6.0f, 0.0f, 6.0f, 0.0f};
  s.align_items = welmo_layout::style::Align::Center;
  basic::Container c(ctx, id, clickable ? WidgetKind::Button : WidgetKind::Badge, s,
                     welmo_core::context::kInheritLayer);
  welmo_core::context::Node& n = ctx.nodes[c.node];
  Response r;
  if (clickable) {
    n.interactive = 1;
    n.focusable = 1;
    r = ctx.interact(n.id, c.node, true, false);
    n.cursor = basic::control::kCursorPointer;
    if (r.pressed || r.hovered) {
      n.fill_colour = r.pressed ? theme.glass_surface_3.fill_top : theme.glass_surface_2.fill_top;
      n.paint_flags |= basic::kNodeFill;
      if (auto* st = ctx.style_mut(c.node)) st->corner_radii = {4.0f, 4.0f, 4.0f, 4.0f};
    }
    n.text_colour = colour;
    n.border_width = 0.0f;
  } else {
    // A passive segment still goes through interact, so the caller gets a response for it as well.
    r = ctx.interact(n.id, c.node, false, false);
  }

  const float f1 = scaled_font(theme, 13.0f);
  const float f2 = scaled_font(theme, 11.0f);
  // The template is measured at the larger size, while the label is set to the smaller one at the
  // end, which leaves some slack: at text scale 1 that is 13 against 11.
  const welmo_layout::text_sizer::TextMetrics m = measurer.measure(template_text, 0, f1, false, 0.0f);
  // A measurement that is not finite counts as 0, so just the 4 units of margin reach the label.
  const float tw = std::isfinite(m.width) ? m.width : 0.0f;
  const float th = std::isfinite(m.height) ? m.height : 0.0f;
  const Response lr =
      basic::label_styled(ctx, theme, value, 0, f1, -0.005f, colour, true, tw + 4.0f, th + 4.0f, measurer);
  ctx.set_node_text_style(lr.node, 0, f2, -0.004f, 1, measurer);
  return r;
}

}  // namespace welmo_widgets::chrome
