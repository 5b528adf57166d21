/*
 * Builds two pieces of window furniture frame by frame: the status bar and the side navigation
 * rail. Both add their nodes to the Context in layout order and hand clicks back as plain results,
 * so acting on a click is left to the caller. The rail first derives one item height from the
 * viewport, and that height also picks the spacing set used for both of its groups. Its items then
 * go through one helper that creates the node, reads the interaction and paints plate, icon, label
 * and marks. Hover texts are attached once the container they belong to has closed.
 */
#include "vesk-welmo-common/widgets/status_bar.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/chrome.hpp"
#include "widgets/kit_draw.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::Align;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
namespace kd = kit_draw;
namespace basic = welmo_widgets::basic;

namespace status_bar_impl {

// The rail's look by its item height.
struct RailMetrics {
  // pad_top and pad_bottom pad the whole rail, gap separates neighbouring items, item_pad_v pads
  // inside an item, and icon_gap lies between an item's icon and its label.
  float icon;
  float pad_top;
  float pad_bottom;
  float gap;
  float item_pad_v;
  float icon_gap;
};
constexpr RailMetrics kNormalRail{20.0f, 8.0f, 14.0f, 4.0f, 3.0f, 3.0f};
constexpr RailMetrics kCompactRail{17.5f, 5.0f, 11.0f, 2.0f, 2.0f, 2.0f};
constexpr float kRailSidePad = 5.0f;
// The side padding is taken off twice, so an item plus both paddings adds up to exactly
// kRailWidth. Change the padding and the item width follows.
constexpr float kRailItemWidth = kRailWidth - 2 * kRailSidePad;
constexpr float kRailItemRadius = 9.0f;

// The active pill left of the item and the notification dot at its top
// right, from last frame's rectangle (device pixels).
void rail_marks(Context& ctx, const ThemeTokens& theme, const RailItem& item, std::uint32_t node,
                const welmo_core::context::Box& b) {
  // An item without marks paints nothing here. A node that has no usable rectangle yet is skipped
  // too, and gets its marks on a later frame.
  if (!(item.active || item.dot) || !kd::usable_box(b)) return;
  const float s = std::fmax(ctx.scale, 1.0f);
  // The clip is the whole viewport in device pixels, not the item's box, because the pill lies
  // outside the item and would be cut away by the item's own bounds.
  const welmo_math::cmd_buf::ClipRect clip{0.0f, 0.0f, ctx.viewport[0] * ctx.scale, ctx.viewport[1] * ctx.scale};
  // Four commands are the maximum: a shadow and a shape for the pill, and the same pair for the
  // dot. Another mark needs a larger buffer.
  welmo_math::cmd_buf::CmdBuf<4> cmds;
  if (item.active) {
    // The pill takes 56% of the item's height, at least 16 px. At scale 1 a 48 px item gives 26.88
    // px and a 37 px item 20.72 px, and the next lines centre it vertically.
    const float h = std::fmax(0.56f * b[3], 16.0f * s);
    // The pill starts 5.5 px left of the item and is 3 px wide, which leaves a 2.5 px gap before
    // the item's edge at scale 1.
    const float x = b[0] - (3.5f * s + 2.0f * s);
    const float y = b[1] + (b[3] - h) / 2;
    const welmo_math::cmd_buf::ClipRect pill{x, y, x + 3.0f * s, y + h};
    const float r = 1.5f * s;
    // The shadow is pushed before the shape so that it lies beneath it; the dot below keeps the
    // same order.
    cmds.push(welmo_math::cmd_buf::shadow_cmd(pill, clip, 4.0f * s, kd::with_alpha(theme.accent_ash_pearl, 0x34)));
    cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(pill, clip, {r, r, r, r}, theme.accent_ash_pearl,
                                                    theme.accent_ash_pearl, 0, 0.0f));
  }
  if (item.dot) {
    const float d = 6.5f * s;
    const float x = b[0] + b[2] - 6.0f * s - d;
    const float y = b[1] + 5.0f * s;
    const welmo_math::cmd_buf::ClipRect dot{x, y, x + d, y + d};
    const float r = d / 2;
    cmds.push(welmo_math::cmd_buf::shadow_cmd(dot, clip, 3.0f * s, kd::with_alpha(item.dot_color, 0x40)));
    // The border in the canvas colour, one scaled pixel wide, sets the dot apart from whatever
    // plate is behind it.
    cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(dot, clip, {r, r, r, r}, item.dot_color, item.dot_color,
                                                    theme.bg_canvas, s));
  }
  ctx.paint(node, cmds.view());
}

// Adds one rail button and returns true on the frame in which it is clicked while enabled. The
// node is created first, because interact needs it; the response then decides plate, inks and
// marks, so the look follows the state read in this same call.
bool rail_item(Context& ctx, const ThemeTokens& theme, const RailItem& item, const RailItemHeight& height,
               const RailMetrics& m, welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  welmo_layout::style::LayoutStyle style = kd::column(m.icon_gap, Align::Center);
  style.width = SizeSpec::px(kRailItemWidth);
  style.min_width = kRailItemWidth;
  // Height, minimum and maximum are all the same value, so neither a long label nor a short rail
  // can stretch or squeeze one item differently from its neighbours.
  style.height = SizeSpec::px(height.height);
  style.min_height = height.height;
  style.max_height = height.height;
  style.padding = {2.0f, m.item_pad_v, 2.0f, m.item_pad_v};
  style.justify_content = welmo_layout::style::Distribution::Center;
  // Declared outside the block because the hover text and the return value need the response after
  // the button's container has closed.
  Response r;
  bool enabled = false;
  {
    const basic::Container button(ctx, item.id, WidgetKind::Button, style);
    // The item's own flag and the surrounding scope must both allow input. From here on this
    // combined value is used, not item.enabled.
    enabled = item.enabled && !kd::scope_disabled(ctx);
    ctx.set_accessible_name(button.node, item.hover);
    if (enabled) {
      ctx.set_focusable(button.node);
      ctx.nodes[button.node].cursor = kd::kCursorPointer;
    } else {
      ctx.nodes[button.node].disabled = 1;
    }
    r = ctx.interact(ctx.nodes[button.node].id, button.node, enabled, !enabled);
    const float scale = enabled ? kd::press_scale(ctx, r) : 1.0f;
    if (enabled && r.hovered) ctx.nodes[button.node].paint_flags |= basic::kNodeHoverGlow;

    kd::Plate plate{0, 0, 0, 0.0f, kRailItemRadius};
    // The order sets the priority: active beats pressed, and pressed beats hovered. The active
    // branch does not test enabled, so a disabled item that is active still shows its lit plate.
    if (item.active) {
      plate.top = kd::with_alpha(theme.accent_glacial, theme.is_high_contrast ? 0x48 : 0x22);
      plate.border = kd::with_alpha(theme.accent_ash_pearl, 0x96);
    } else if (enabled && r.pressed) {
      plate.top = theme.glass_surface_3.fill_top;
      // While the press is held with the pointer moved off the item, the fill stays but the border
      // goes.
      plate.border = r.hovered ? theme.border_hairline : 0u;
    } else if (enabled && r.hovered) {
      plate.top = theme.glass_surface_2.fill_top;
      plate.border = theme.border_hairline;
    }
    plate.bottom = plate.top;
    // The top byte of a colour is its alpha. A fully transparent border, the default, gets width
    // 0, so an idle item has no outline taking effect.
    plate.border_width = (plate.border >> 24) != 0 ? 1.0f : 0.0f;
    kd::dress(ctx, button.node, {plate.top, std::nullopt, plate.border, plate.border_width, std::nullopt, plate.radius});
    ctx.nodes[button.node].text_colour = theme.ink_primary;
    kd::paint_plate(ctx, button.node, r.rect, plate, scale);
    basic::focus_emphasis(ctx, theme, r.id, button.node, r.rect, plate.radius, enabled && r.has_focus);

    std::uint32_t icon_ink = theme.ink_muted, label_ink = theme.ink_muted;
    if (item.active) {
      icon_ink = theme.accent_ash_pearl;
      label_ink = theme.ink_primary;
    } else if (enabled) {
      icon_ink = label_ink = r.hovered ? theme.ink_primary : theme.ink_secondary;
    }
    {
      const kd::PartId icon_id(item.id, "_ic");
      (void)icons::icon(ctx, icon_id, item.icon, icon_ink, m.icon);
    }
    (void)kit_label(ctx, theme, item.label, {9.5f, label_ink, kKitMedium, -0.01f}, measurer);
    rail_marks(ctx, theme, item, button.node, r.rect);
  }
  hover_text(ctx, theme, r, item.hover, measurer, loc);
  return enabled && r.clicked;
}

}  // namespace status_bar_impl

}  // namespace

// Adds an optional spinner and a text in a row that fills the bar's height. The minimum width of 0
// lets the row shrink below its text when the bar is narrow.
void status_activity_text(Context& ctx, const ThemeTokens& theme, std::string_view id, bool busy, std::string_view text,
                          std::string_view hover, welmo_layout::text_sizer::TextSizer& measurer,
                          std::source_location loc) {
  welmo_layout::style::LayoutStyle style = kd::row(6, Align::Center, true);
  style.height = SizeSpec::fill(1.0f);
  style.min_width = 0;
  std::uint32_t node = 0;
  {
    const basic::Container row(ctx, id, WidgetKind::Row, style);
    // The index is kept because the row object ends with the block, while the hover text is
    // attached after it.
    node = row.node;
    if (busy) {
      const kd::PartId spin(id, "_spin");
      (void)basic::spinner(ctx, theme, spin, 12, measurer);
    }
    // The text scale applies twice, as on the status bar's other texts.
    (void)kit_label(ctx, theme, text,
                    {kit_text_size(theme, 11.0f), busy ? theme.ink_primary : theme.ink_secondary, kKitRegular, -0.005f},
                    measurer);
  }
  hover_text_for_node(ctx, theme, node, hover, measurer, loc);
}

// Lays out the bar from left to right in call order, so moving a block moves it on screen. The
// segments must stay between begin_bar and end_container, which open and close the bar's
// container.
StatusBarClicks status_bar(Context& ctx, const ThemeTokens& theme, const StatusBarModel& model,
                           welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  const bool pt = model.portuguese;
  const std::string_view base = model.id_base;
  StatusBarClicks clicks;
  (void)welmo_widgets::chrome::begin_bar(ctx, kd::PartId(base, "_studio_statusbar"), 24.0f, theme, true,
                                         {8.0f, 0.0f, 8.0f, 0.0f}, 8.0f);
  std::uint32_t head = 0;
  {
    const basic::Container row(ctx, kd::PartId(base, "_sb_activity_head"), WidgetKind::Row, kd::row(6, Align::Center));
    head = row.node;
    if (model.busy) (void)basic::spinner(ctx, theme, kd::PartId(base, "_sb_spin"), 12, measurer);
    const float font = kit_text_size(theme, 11.0f);
    // The badge is sized from status_sizing_text, not from the text it shows. As long as the
    // sizing text stays the same, a changing status does not shift the segments to its right. A
    // width that is not finite counts as 0, leaving the fixed 27 px.
    const welmo_layout::text_sizer::TextMetrics m = measurer.measure(model.status_sizing_text, 0, font, false, 0.0f);
    const float width = (std::isfinite(m.width) ? m.width : 0.0f) + 27.0f;
    (void)basic::badge(ctx, theme, model.status_text, static_cast<basic::Tone>(model.status_tone), width, true, false,
                       measurer);
  }
  hover_text_for_node(ctx, theme, head, model.status_hover.empty() ? model.activity_hover : model.status_hover,
                      measurer, loc);

  // Without a workspace folder the segment is left out and clicks.folder keeps its initial value.
  if (model.workspace_dir) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "\U0001F4C1 {}", *model.workspace_dir);
    // The view is built from pointer and length because a fmt memory buffer is not
    // null-terminated.
    const Response r = welmo_widgets::chrome::status_bar_segment(
        ctx, theme, kd::PartId(base, "_sb_dir"), std::string_view(text.data(), text.size()),
        "\U0001F4C1 workspace-folder", theme.ink_secondary, true, measurer);
    clicks.folder = r.clicked;
    if (model.workspace_dir_hover) hover_text(ctx, theme, r, *model.workspace_dir_hover, measurer, loc);
  }
  // busy is passed as false since the spinner already stands in the head row beside the badge.
  status_activity_text(ctx, theme, kd::PartId(base, "_sb_activity_txt"), false, model.activity_text,
                       model.activity_hover, measurer, loc);

  const Response themed = welmo_widgets::chrome::status_bar_segment(
      ctx, theme, kd::PartId(base, "_sb_theme"), model.theme_label, "Catppuccin Mocha \u00b7 Frosted \u00b7 Acrylic",
      theme.ink_secondary, true, measurer);
  clicks.theme = themed.clicked;
  hover_text(ctx, theme, themed,
             pt ? "Clique para abrir Aparência e Temas (Ctrl+,)" : "Click to open Appearance & Theme Settings (Ctrl+,)",
             measurer, loc);

  // This segment is for information: its response serves the hover text, and no click is reported
  // for it.
  const Response backend = welmo_widgets::chrome::status_bar_segment(
      ctx, theme, kd::PartId(base, "_sb_backend"), model.backend_name, "D3D11", theme.ink_muted, false, measurer);
  hover_text(ctx, theme, backend, pt ? "Backend GPU ativo do Welmo" : "Active Welmo GPU rendering backend", measurer,
             loc);

  const Response version = welmo_widgets::chrome::status_bar_segment(
      ctx, theme, kd::PartId(base, "_sb_ver"), model.version_text, "v1.0.0", theme.ink_muted, true, measurer);
  clicks.version = version.clicked;
  hover_text(ctx, theme, version,
             pt ? "Clique para ver versão e diagnósticos" : "Click to view version & diagnostics", measurer, loc);
  ctx.end_container();
  return clicks;
}

// Shares the viewport height among the items after fixed deductions and 2.5 px per item. For 600
// px and 10 items: 600 - 92 - 24 - 25 = 459, so 45.9 px each, not compact. With 11 items 456.5 /
// 11 gives 41.5 px, which is compact. No items return the default value, which also avoids
// dividing by zero.
RailItemHeight rail_item_height(float viewport_height, std::size_t items) noexcept {
  if (items == 0) return {};
  const float n = static_cast<float>(items);
  // A viewport of 140 px or less, or NaN, is not taken as a real size; 700 px stands in for it.
  const float available = (viewport_height > 140.0f ? viewport_height - 92.0f : 700.0f) - 24.0f - 2.5f * n;
  // Below 37 px the items stop shrinking, so a very full rail can need more height than the
  // viewport offers.
  const float h = std::clamp(available / n, 37.0f, 48.0f);
  return {h, h < 42.5f};
}

// Draws the rail and reports clicks as a flag plus an index into the matching span. Read an index
// only when its flag is set, since index 0 is also a valid item. Should two items of one group
// report a click in the same frame, the later one wins.
RailResult activity_rail(Context& ctx, const ThemeTokens& theme, std::string_view id, std::span<const RailItem> top,
                         std::span<const RailItem> bottom, welmo_layout::text_sizer::TextSizer& measurer,
                         std::source_location loc) {
  using status_bar_impl::RailMetrics;
  const RailItemHeight height = rail_item_height(ctx.viewport[1], top.size() + bottom.size());
  const RailMetrics& m = height.compact ? status_bar_impl::kCompactRail : status_bar_impl::kNormalRail;

  welmo_layout::style::LayoutStyle style = kd::column(0, Align::Stretch);
  style.width = SizeSpec::px(kRailWidth);
  style.min_width = kRailWidth;
  style.height = SizeSpec::fill(1.0f);
  style.padding = {status_bar_impl::kRailSidePad, m.pad_top, status_bar_impl::kRailSidePad, m.pad_bottom};
  // With two groups as children, this pushes the first to the top end and the second to the bottom
  // end.
  style.justify_content = welmo_layout::style::Distribution::SpaceBetween;
  const basic::Container rail(ctx, id, WidgetKind::Panel, style);
  const auto& g = theme.glass_surface_0;
  kd::dress(ctx, rail.node, {g.fill_top, g.fill_bottom, g.rim_zenith, 1.0f, theme.border_hairline, 0.0f});

  RailResult result;
  {
    // The braces end this group before the next one starts. Without them the bottom group would
    // become a child of the top one.
    const basic::Container group(ctx, "vesk_nav_top", WidgetKind::Column, kd::column(m.gap, Align::Center, true));
    for (std::size_t i = 0; i < top.size(); ++i) {
      if (status_bar_impl::rail_item(ctx, theme, top[i], height, m, measurer, loc)) {
        result.top_clicked = true;
        result.top_index = i;
      }
    }
  }
  {
    const basic::Container group(ctx, "vesk_nav_bot", WidgetKind::Column, kd::column(m.gap, Align::Center, true));
    if (!bottom.empty()) basic::hairline_divider(ctx, theme, measurer);
    for (std::size_t i = 0; i < bottom.size(); ++i) {
      if (status_bar_impl::rail_item(ctx, theme, bottom[i], height, m, measurer, loc)) {
        result.bottom_clicked = true;
        result.bottom_index = i;
      }
    }
  }
  return result;
}

}  // namespace vesk_welmo_common::widgets
