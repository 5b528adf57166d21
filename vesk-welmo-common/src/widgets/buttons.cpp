/*
 * Builds the buttons, the switch and their hover texts for an immediate-mode interface: a call
 * adds nodes to the Context and hands back a Response. Buttons have two drawings. If the icon has
 * a cell in IconAtlas, the code here lays out and paints the button; otherwise the Welmo widget
 * does it, with size and variant translated. The own drawing asks for the interaction first, since
 * action_button_colors needs hover and press, then dresses the node and paints the plate. Hover
 * text comes last because it is placed from the finished Response.
 */
#include "vesk-welmo-common/widgets/buttons.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "widgets/kit_draw.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/palette.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using icons::AppIcon;
using icons::IconAtlas;
using icons::IconLookup;
using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_core::display_list::usable;
using welmo_math::color::mix_rgba8;
using welmo_theme::tokens::ThemeTokens;
namespace basic = welmo_widgets::basic;
using kit_draw::kCursorPointer;
using kit_draw::kWhite;
using kit_draw::Plate;
using kit_draw::paint_plate;
using kit_draw::press_scale;
using kit_draw::scope_disabled;
using kit_draw::with_alpha;

// Colours are packed with alpha in the top byte, then blue, green and red, so 0xFF1A1006 reads as
// red 0x06 = 6, green 0x10 = 16, blue 0x1A = 26.
constexpr std::uint32_t kDarkLabel = 0xFF1A1006u;        // RGB 6, 16, 26
// Must be recomputed whenever kDarkLabel changes, because accent_label_colour compares contrast
// with this number and not with the colour itself.
constexpr float kDarkLabelLuminance = 0.0048388136f;     // of kDarkLabel
constexpr std::uint32_t kGradientShade = 0xFF2A1804u;    // RGB 4, 24, 42
constexpr std::uint32_t kAccentRim = 0xC3FFF8DCu;        // RGB 220, 248, 255, alpha 195

// The own drawing's metrics by size row.
struct SizeRow {
  float padding;  // x text scale x density
  float font;     // x text scale, twice
  float icon;
};
// Indexed by size_row, as are kIconButtonGlyph and the theme's control_heights and squircle_radii;
// a new size needs an entry in all of them.
constexpr std::array<SizeRow, 4> kSizeRows{{{8, 11, 13.5f}, {10, 12, 15.0f}, {13, 13, 16.5f}, {16, 14, 17.5f}}};
constexpr std::array<float, 4> kIconButtonGlyph{14, 17, 19, 20};

// Inside a disabled scope the kit's buttons are disabled as the Welmo button
// is (scope_disabled), so a button behaves the same whichever of the two
// draws it.

// The alpha byte times f, truncated.
std::uint32_t times_alpha(std::uint32_t c, float f) noexcept {
  // Truncation rounds down: alpha 255 times 0.58 is 147.9 and becomes 147. The clamp keeps the
  // result inside one byte for any finite factor.
  const float a = std::clamp(std::trunc(static_cast<float>(c >> 24) * f), 0.0f, 255.0f);
  return with_alpha(c, static_cast<std::uint32_t>(a));
}

std::size_t size_row(ButtonSize s) noexcept {
  // An out-of-range size falls back to row 0, so the table lookups by this result need no further
  // check.
  const auto k = static_cast<std::size_t>(s);
  return k < kSizeRows.size() ? k : 0;
}

ButtonVariant known_variant(ButtonVariant v) noexcept {
  // Compares by number, so it relies on Danger staying the highest enumerator; a variant added
  // after it would be turned into Glass.
  return static_cast<std::uint8_t>(v) <= static_cast<std::uint8_t>(ButtonVariant::Danger) ? v : ButtonVariant::Glass;
}

// The kit's variants are the Welmo button's, number for number.
basic::ButtonVariant welmo_variant(ButtonVariant v) noexcept {
  return static_cast<basic::ButtonVariant>(known_variant(v));
}

// Fill, ink, border and corners of a node in the given colours.
Plate dress_plain(Context& ctx, std::uint32_t node, const ButtonColors& c, float radius) {
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = c.fill;
  n.text_colour = c.label;
  n.border_colour = c.border;
  // A border colour with zero alpha also gets zero width, which is how a Quiet button at rest ends
  // up without an outline.
  n.border_width = (c.border >> 24) != 0 ? 1.0f : 0.0f;
  n.paint_flags |= basic::kNodeFill;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) st->corner_radii = {radius, radius, radius, radius};
  // The same fill is given twice, so both ends of the plate's gradient match and it looks flat.
  return {c.fill, c.fill, n.border_colour, n.border_width, radius};
}

// Pearl and Accent while they take input: the fill lifted towards white,
// a vertical gradient down towards a deep blue and a fixed light rim.
Plate dress_accent(Context& ctx, std::uint32_t node, const ButtonColors& c, bool hovered, float radius) {
  const std::uint32_t fill = mix_rgba8(c.fill, kWhite, hovered ? 56 : 36);
  // Derived from the fill already lifted for hover, so both ends of the gradient brighten
  // together.
  const std::uint32_t second = mix_rgba8(fill, kGradientShade, 36);
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = fill;
  n.text_colour = c.label;
  n.border_colour = kAccentRim;
  n.border_width = 1.0f;
  n.paint_flags |= basic::kNodeFill;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) {
    st->gradient_enabled = 1;
    st->gradient_colour = second;
    st->gradient_angle = std::numbers::pi_v<float> / 2;
    // The accent itself is kept here, since border_colour is taken by the fixed rim.
    st->third_colour = c.border;
    st->paint_flag_bytes[1] = 1;
    st->corner_radii = {radius, radius, radius, radius};
  }
  return {fill, second, kAccentRim, 1.0f, radius};
}

// Opens a container, fills it with an icon or spinner and a label, and closes it at the end. An
// early return added in between would leave the container open and make later widgets its
// children.
Response kit_drawn_button(Context& ctx, const ThemeTokens& theme, const ActionButton& b, AppIcon icon,
                          welmo_layout::text_sizer::TextSizer& measurer) {
  // Loading counts as disabled. This one flag decides focus, cursor, interaction and colours, so
  // they cannot disagree.
  const bool interactive = !b.disabled_reason() && !b.loading() && !scope_disabled(ctx);
  const std::size_t s = size_row(b.size());
  const SizeRow& row = kSizeRows[s];
  const float ts = theme.text_scale;
  const float font = basic::font_size_from(row.font * ts, ts);
  const float radius = theme.squircle_radii[s];

  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Row;
  style.align_items = welmo_layout::style::Align::Center;
  style.justify_content = welmo_layout::style::Distribution::Center;
  // Padding follows both scales: row 1 at text scale 1.2 and density 0.9 gives 10 x 1.2 x 0.9 =
  // 10.8 on the left and right.
  const float pad = row.padding * ts * theme.density_scale;
  style.padding = {pad, 0, pad, 0};
  style.gap = 6;
  const float height = theme.control_heights[s] * theme.density_scale;
  // Height, minimum and maximum are set to one value so that the content cannot stretch or squeeze
  // the button. The text scale is not applied here, unlike in the padding.
  style.height = welmo_layout::style::SizeSpec::px(height);
  style.min_height = height;
  style.max_height = height;
  style.width = b.width().value_or(welmo_layout::style::SizeSpec::automatic());

  const std::uint32_t node = ctx.begin_container(b.label(), WidgetKind::Button, style, welmo_core::context::kInheritLayer);
  const welmo_core::id::WidgetId id = ctx.nodes[node].id;
  ctx.set_accessible_name(node, b.label());
  if (interactive) {
    ctx.set_focusable(node);
    ctx.nodes[node].cursor = kCursorPointer;
  } else {
    ctx.nodes[node].disabled = 1;
  }
  // Runs for a disabled button too, because the caller still needs its id and boxes to show the
  // reason as hover text. It has to precede the colours, which depend on hover and press.
  const Response r = ctx.interact(id, node, interactive, !interactive);

  float scale = 1.0f;
  if (interactive) {
    scale = press_scale(ctx, r);
    if (r.hovered) ctx.nodes[node].paint_flags |= basic::kNodeHoverGlow;
  }
  const ButtonVariant v = known_variant(b.variant());
  const ButtonColors colors = action_button_colors(theme, v, r.hovered, r.pressed, !interactive);
  // A disabled Pearl or Accent button takes the plain dress, so the translucent colours chosen for
  // it are used as they are, without gradient or light rim.
  const bool accent = interactive && (v == ButtonVariant::Pearl || v == ButtonVariant::Accent);
  const Plate plate = accent ? dress_accent(ctx, node, colors, r.hovered, radius) : dress_plain(ctx, node, colors, radius);
  paint_plate(ctx, node, r.rect, plate, scale);
  basic::focus_emphasis(ctx, theme, id, node, r.rect, radius, interactive && r.has_focus);

  // The spinner replaces the icon and is given the same size from the row.
  if (b.loading()) {
    (void)basic::spinner(ctx, theme, "btn_spin", row.icon, measurer);
  } else {
    (void)icons::icon(ctx, "btn_ic", icon, colors.label, row.icon);
  }
  const Response label =
      basic::label_styled(ctx, theme, b.label(), kit_font(kKitMedium), font, -0.004f, colors.label, false, 0.0f, 0.0f, measurer);
  // The label is a node of its own, so it is marked disabled separately; the index is checked
  // first because the label call may not yield a valid node.
  if (!interactive && label.node < ctx.nodes.size()) ctx.nodes[label.node].disabled = 1;
  ctx.end_container();
  return r;
}

}  // namespace

std::uint32_t accent_label_colour(float l) noexcept {
  const float dark = (std::max(l, kDarkLabelLuminance) + 0.05f) / (std::min(l, kDarkLabelLuminance) + 0.05f);
  const float white = 1.05f / (l + 0.05f);
  return white > dark ? kWhite : kDarkLabel;
}

// Pearl, Accent and Danger return from their own case with their own disabled colours; Quiet and
// Glass leave the switch and share the dimming at the end. Where both are set, pressed wins over
// hovered in the fill.
ButtonColors action_button_colors(const ThemeTokens& theme, ButtonVariant variant, bool hovered, bool pressed,
                                  bool disabled) noexcept {
  const ButtonVariant v = known_variant(variant);
  ButtonColors c;
  switch (v) {
    case ButtonVariant::Pearl:
    case ButtonVariant::Accent: {
      const std::uint32_t accent = v == ButtonVariant::Pearl ? theme.accent_ash_pearl : theme.accent_glacial;
      c.fill = with_alpha(accent, pressed ? 0xE8 : hovered ? 0xFF : 0xF4);
      // Measured on the accent and not on the fill, so the label keeps its colour while hover and
      // press change the fill's alpha.
      c.label = accent_label_colour(welmo_theme::palette::relative_luminance(accent));
      c.border = with_alpha(accent, 0xFF);
      // The fill drops to alpha 52 of 255, so a label chosen for contrast with a solid accent no
      // longer fits; the normal ink replaces it.
      if (disabled) {
        c.fill = with_alpha(c.fill, 0x34);
        c.label = with_alpha(theme.ink_primary, 0xCD);
        c.border = with_alpha(c.border, 0x6E);
      }
      return c;
    }
    case ButtonVariant::Danger: {
      const std::uint32_t dot = theme.crimson.dot;
      // Danger is a tint that grows stronger from rest to hover to press (44, 70, 95), whereas a
      // pressed accent fill drops below its resting alpha (232 against 244).
      c.fill = with_alpha(dot, pressed ? 95 : hovered ? 70 : 44);
      c.label = theme.crimson.text;
      c.border = with_alpha(dot, 120);
      if (disabled) {
        c.fill = with_alpha(dot, 0x1E);
        c.label = with_alpha(mix_rgba8(theme.crimson.text, theme.ink_secondary, 90), 0xBC);
        c.border = with_alpha(dot, 0x56);
      }
      return c;
    }
    case ButtonVariant::Quiet:
      // Zero is fully transparent: at rest there is neither fill nor border. The border depends on
      // hover alone, so a press without hover shows a fill but no outline.
      c.fill = pressed ? theme.glass_surface_3.fill_top : hovered ? theme.glass_surface_2.fill_top : 0u;
      c.label = theme.ink_primary;
      c.border = hovered ? theme.border_hairline : 0u;
      break;
    case ButtonVariant::Glass:
      c.fill = pressed   ? theme.glass_surface_3.fill_top
               : hovered ? theme.glass_surface_2.fill_top
                         : theme.glass_surface_1.fill_top;
      c.label = theme.ink_primary;
      c.border = theme.border_hairline;
      break;
  }
  if (disabled) {
    // Scales the alpha already present, so the invisible fill of a resting Quiet button stays
    // invisible.
    c.fill = times_alpha(c.fill, 0.58f);
    c.label = times_alpha(c.label, 0.7f);
    c.border = times_alpha(c.border, 0.62f);
  }
  return c;
}

Response action_button(Context& ctx, const ThemeTokens& theme, const ActionButton& b,
                       welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  std::optional<AppIcon> icon;
  // The app icon has priority; the theme icon is translated only when no app icon is set.
  if (b.icon() != AppIcon::None) {
    icon = b.icon();
  } else if (b.theme_icon() != welmo_theme::icons::kNoIcon) {
    icon = icons::theme_icon_to_app_icon(b.theme_icon());
  }
  Response r;
  // A button without an icon, or whose icon has no atlas cell, goes to the Welmo button.
  if (icon && IconAtlas::lookup(*icon).present) {
    r = kit_drawn_button(ctx, theme, b, *icon, measurer);
  } else {
    basic::ButtonOptions o = basic::ButtonOptions::defaults();
    if (b.width()) o.width = *b.width();
    o.disabled = b.disabled_reason().has_value() || b.loading();
    o.loading = b.loading();
    o.size = static_cast<std::uint8_t>(size_row(b.size()));
    o.variant = welmo_variant(b.variant());
    // The Welmo button takes theme icons, so an app icon set on b is not passed on here.
    o.leading_icon = b.theme_icon();
    basic::button(r, ctx, theme, b.label(), o, measurer);
  }
  // The reason for being disabled takes the place of the tooltip; the two are never shown
  // together.
  if (b.disabled_reason()) {
    hover_text(ctx, theme, r, *b.disabled_reason(), measurer, loc);
  } else if (b.tooltip()) {
    hover_text(ctx, theme, r, *b.tooltip(), measurer, loc);
  }
  return r;
}

Response icon_button(Context& ctx, const ThemeTokens& theme, std::string_view id, AppIcon icon, ButtonVariant variant,
                     ButtonSize size, bool selected, std::optional<std::string_view> disabled_reason,
                     std::optional<std::string_view> tooltip, welmo_layout::text_sizer::TextSizer& measurer,
                     std::source_location loc) {
  const bool disabled = disabled_reason.has_value() || scope_disabled(ctx);
  const std::size_t s = size_row(size);
  const float side = theme.control_heights[s] * theme.density_scale;
  welmo_core::context::LeafOptions leaf;
  leaf.style.width = welmo_layout::style::SizeSpec::px(side);
  leaf.style.height = welmo_layout::style::SizeSpec::px(side);
  leaf.interactive = disabled ? 0 : 1;
  leaf.focusable = disabled ? 0 : 1;
  leaf.disabled = disabled ? 1 : 0;
  leaf.kind = WidgetKind::IconButton;
  const Response r = ctx.add_leaf(id, {}, leaf, measurer);
  // Without a valid node there is nothing to dress or paint, and the indexing below would run past
  // the nodes.
  if (r.node >= ctx.nodes.size()) return r;
  const std::uint32_t node = r.node;

  float scale = 1.0f;
  // The button shows no text, so the reason or the tooltip doubles as its accessible name; with
  // neither, no name is set here.
  if (disabled_reason) {
    ctx.set_accessible_name(node, *disabled_reason);
  } else if (tooltip) {
    ctx.set_accessible_name(node, *tooltip);
  }
  if (!disabled) {
    ctx.nodes[node].cursor = kCursorPointer;
    scale = press_scale(ctx, r);
    if (r.hovered) ctx.nodes[node].paint_flags |= basic::kNodeHoverGlow;
  }
  // Selection overrides the variant with Accent colours, but through dress_plain, so a selected
  // icon button stays flat.
  const ButtonColors colors =
      action_button_colors(theme, selected ? ButtonVariant::Accent : variant, r.hovered, r.pressed, disabled);
  const float radius = theme.squircle_radii[s];
  paint_plate(ctx, node, r.rect, dress_plain(ctx, node, colors, radius), scale);
  basic::focus_emphasis(ctx, theme, r.id, node, r.rect, radius, !disabled && r.has_focus);

  if (usable(r.rect)) {
    const float g = kIconButtonGlyph[s] * std::fmax(ctx.scale, 1.0f);
    const Box& b = r.rect;
    // Centres the glyph: in a box starting at x = 100 and 36 wide, a glyph of 20 starts at 100 +
    // (36 - 20) / 2 = 108.
    const Box square{b[0] + (b[2] - g) / 2, b[1] + (b[3] - g) / 2, g, g};
    if (const IconLookup cell = IconAtlas::lookup(icon); cell.present) {
      const welmo_math::draw_cmd::DrawCmd c = icons::atlas_cell_cmd(square, cell, colors.label);
      ctx.paint(node, std::span<const welmo_math::draw_cmd::DrawCmd>(&c, 1));
    } else {
      // An icon without an atlas cell is replaced by the vector Info icon in the same square,
      // clipped to the scaled viewport.
      const float k = ctx.scale;
      std::vector<welmo_math::draw_cmd::DrawCmd> cmds;
      welmo_theme::icons::push_icon(welmo_theme::icons::IconId::Info, {square[0], square[1], g, g},
                                    {0.0f, 0.0f, ctx.viewport[0] * k, ctx.viewport[1] * k}, colors.label,
                                    std::max(1.0f, k), cmds);
      ctx.paint(node, cmds);
    }
  }
  if (disabled_reason) {
    hover_text(ctx, theme, r, *disabled_reason, measurer, loc);
  } else if (tooltip) {
    hover_text(ctx, theme, r, *tooltip, measurer, loc);
  }
  return r;
}

Response vector_icon_button(Context& ctx, const ThemeTokens& theme, std::string_view id, std::uint8_t theme_icon,
                            ButtonVariant variant, ButtonSize size, bool disabled,
                            welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  // The Welmo button below gets an empty label, so this scope is what tells several icon buttons
  // under one parent apart. It must stay alive across that call.
  const basic::IdScope scope(ctx, id);
  basic::ButtonOptions o = basic::ButtonOptions::defaults();
  o.size = static_cast<std::uint8_t>(size_row(size));
  o.variant = welmo_variant(variant);
  o.disabled = disabled;
  o.leading_icon = theme_icon;
  Response r;
  basic::button(r, ctx, theme, {}, o, measurer);
  if (r.node < ctx.nodes.size()) ctx.nodes[r.node].kind = WidgetKind::IconButton;
  return r;
}

Response theme_icon_button(Context& ctx, const ThemeTokens& theme, std::string_view id, std::uint8_t theme_icon,
                           ButtonVariant variant, ButtonSize size, std::optional<std::string_view> disabled_reason,
                           std::optional<std::string_view> tooltip, welmo_layout::text_sizer::TextSizer& measurer,
                           std::source_location loc) {
  const AppIcon app = icons::theme_icon_to_app_icon(theme_icon);
  // icon_button sets the name and hover text itself; the vector path leaves both to this function.
  if (IconAtlas::lookup(app).present)
    return icon_button(ctx, theme, id, app, variant, size, false, disabled_reason, tooltip, measurer, loc);
  const Response r =
      vector_icon_button(ctx, theme, id, theme_icon, variant, size, disabled_reason.has_value(), measurer, loc);
  if (const auto name = disabled_reason ? disabled_reason : tooltip) ctx.set_accessible_name(r.node, *name);
  if (disabled_reason) {
    hover_text(ctx, theme, r, *disabled_reason, measurer, loc);
  } else if (tooltip) {
    hover_text(ctx, theme, r, *tooltip, measurer, loc);
  }
  return r;
}

void hover_text(Context& ctx, const ThemeTokens& theme, const Response& response, std::string_view text,
                welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  if (text.empty()) return;
  if (response.hovered || response.has_focus) {
    basic::tooltip(ctx, theme, response, text, false, false, measurer);
    return;
  }
  const auto& in = ctx.input;
  const Box& box = response.layout_box;
  // Tests the pointer by hand, so a node that does not report hover, such as a disabled one, can
  // still explain itself.
  if (!in.pointer_valid || !usable(box) || !welmo_core::display_list::contains(box, in.pointer_pos.x, in.pointer_pos.y)) {
    // Still called, so the bubble's timer restarts and a shown one fades.
    basic::tooltip(ctx, theme, response, text, false, false, measurer);
    return;
  }
  Response resting = response;
  // Hover is set on a copy; the caller's Response stays as it was.
  resting.hovered = true;
  basic::tooltip(ctx, theme, resting, text, false, false, measurer);
}

void hover_text_for_node(Context& ctx, const ThemeTokens& theme, std::uint32_t node, std::string_view text,
                         welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  if (text.empty() || node >= ctx.nodes.size()) return;
  Response r;
  r.id = ctx.nodes[node].id;
  r.node = node;
  // Rebuilds a Response from the previous frame's boxes. A node with no earlier rectangle keeps
  // the default ones.
  if (const welmo_core::context::NodeRect* p = ctx.prev_rect_of(r.id)) {
    r.layout_box = p->viewport_box;
    r.rect = p->rect;
  }
  hover_text(ctx, theme, r, text, measurer, loc);
}

// Unpacks bit 0 as disabled, bit 8 as trailing control and the top byte as size: 0x02000101 means
// size 2, disabled, with a trailing control.
welmo_widgets::basic::SwitchOptions switch_options(std::uint32_t options) noexcept {
  welmo_widgets::basic::SwitchOptions o;
  o.disabled = (options & 1u) != 0;
  o.trailing_control = (options & (1u << 8)) != 0;
  o.track_icons = false;
  o.size = static_cast<std::uint8_t>(options >> 24);
  return o;
}

Response switch_control(Context& ctx, const ThemeTokens& theme, std::string_view label, bool& value,
                        std::uint32_t options, welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  Response out;
  return basic::toggle_switch(out, ctx, theme, label, value, switch_options(options), measurer);
}

}  // namespace vesk_welmo_common::widgets
