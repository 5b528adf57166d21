/*
 * Composes cards, banners and a step list out of kit labels, images, badges and buttons. A
 * basic::Container stays open until its C++ scope ends, so braces and declaration order decide
 * which widget becomes whose child. The selectable cards first ask for the interaction, then
 * choose their surface from selection and hover, and add their content last. Widths for pictures
 * and wrapped text come from the previous frame's layout, with a fallback for the first frame, so
 * a resize settles one frame late.
 */
#include "vesk-welmo-common/widgets/cards.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/notices.hpp"
#include "widgets/kit_draw.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::Align;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
namespace kd = kit_draw;
namespace basic = welmo_widgets::basic;

namespace cards_impl {

using welmo_widgets::image_view::ImageFit;

// Only the dark high-contrast mode leaves the pictures out.
bool hides_images(const ThemeTokens& theme) noexcept {
  return theme.variant == welmo_theme::tokens::ThemeVariant::HighContrast;
}

welmo_layout::style::LayoutStyle padded(welmo_layout::style::LayoutStyle s, float l, float t, float r, float b) {
  s.padding = {l, t, r, b};
  return s;
}

void badge_of(Context& ctx, const ThemeTokens& theme, const CardBadge& badge,
              welmo_layout::text_sizer::TextSizer& measurer) {
  // Tones from kNoBadge upwards mean no badge; testing before the cast keeps such values from
  // reaching basic::Tone.
  if (badge.tone >= kNoBadge) return;
  (void)basic::badge(ctx, theme, badge.text, static_cast<basic::Tone>(badge.tone), 0.0f, false, false, measurer);
}

// A kit label whose nominal size goes through the text scale twice.
void twice_scaled(Context& ctx, const ThemeTokens& theme, std::string_view text, float nominal, std::uint32_t colour,
                  welmo_layout::text_sizer::TextSizer& measurer, bool wrap = false) {
  // kit_text_size applies the first scaling, and its result then enters kit_label like any nominal
  // size.
  KitLabel look{kit_text_size(theme, nominal), colour, kKitRegular, -0.005f};
  look.wrap = wrap;
  (void)kit_label(ctx, theme, text, look, measurer);
}

// An option card's Button node, enabled unless the enclosing scope is not:
// its Response, with the pointer cursor and focus when enabled.
Response option_node(Context& ctx, std::uint32_t node, std::string_view accessible_name, bool& enabled) {
  enabled = !kd::scope_disabled(ctx);
  ctx.set_accessible_name(node, accessible_name);
  if (enabled) {
    ctx.set_focusable(node);
    ctx.nodes[node].cursor = kd::kCursorPointer;
  } else {
    ctx.nodes[node].disabled = 1;
  }
  const Response r = ctx.interact(ctx.nodes[node].id, node, enabled, !enabled);
  if (r.hovered) ctx.nodes[node].paint_flags |= basic::kNodeHoverGlow;
  return r;
}

void image_part(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view suffix,
                const ImageRecord& image, float w, float h, float radius, welmo_layout::text_sizer::TextSizer& measurer) {
  // A missing or hidden picture adds no node at all, so the card closes up and leaves no blank
  // space.
  if (!image.present || hides_images(theme)) return;
  // Combines the card's id with a suffix, which keeps the picture's id apart from the card's own
  // and from its other parts.
  const kd::PartId part(id, suffix);
  (void)welmo_widgets::image_view::image_view(ctx, theme, part, image.source, w, h, ImageFit::Cover, kd::kWhite,
                                              radius, measurer);
}

// A hero surface: the first glass level tinted towards the accent (`own`
// of 256 its own), fading down to the flattest level, with a pearl rim.
void hero_surface(Context& ctx, const ThemeTokens& theme, std::uint32_t node, std::uint32_t own, float radius) {
  // With own = 220 the surface keeps 220/256, about 86 percent, of the glass colour: a channel of
  // 100 blended with an accent channel of 200 comes to about 114.
  kd::dress(ctx, node,
            {kd::blend(theme.glass_surface_1.fill_top, own, theme.accent_glacial), theme.glass_surface_0.fill_bottom,
             kd::with_alpha(theme.accent_ash_pearl, 120), 1.0f, theme.border_hairline, radius});
}

// A hero surface's title (bold, tight) with its badge.
void hero_title(Context& ctx, const ThemeTokens& theme, std::string_view title, float size, const CardBadge& badge,
                welmo_layout::text_sizer::TextSizer& measurer) {
  // The row closes when this function returns, so whatever the caller adds next lands below the
  // title and not beside it.
  const basic::Container head(ctx, {}, WidgetKind::Row, kd::row(8, Align::Center));
  (void)kit_label(ctx, theme, title, {size, theme.ink_primary, kKitBold, -0.012f}, measurer);
  badge_of(ctx, theme, badge, measurer);
}

}  // namespace cards_impl

}  // namespace

// Turns the banner's last width into a wrap width for the subtitle. A width of 600 gives 488, and
// 200 gives 88, raised to 200. At 160 or less, which includes the first frame with no layout yet,
// the viewport decides: 500 gives 280, and 1000 is capped at 460.
float hero_banner_text_width(float last_width, float viewport_width) noexcept {
  if (last_width > 160.0f) return std::fmax(last_width - 112.0f, 200.0f);
  return std::clamp(viewport_width - 220.0f, 240.0f, 460.0f);
}

// Same scheme for the body of a hero card: a last width of 800 gives 704; without one, a viewport
// of 600 gives 420 and one of 1000 is capped at 740.
float hero_card_text_width(float last_width, float viewport_width) noexcept {
  if (last_width > 180.0f) return std::fmax(last_width - 96.0f, 220.0f);
  return std::clamp(viewport_width - 180.0f, 240.0f, 740.0f);
}

float hero_card_art_width(float last_width, float viewport_width) noexcept {
  // 28 is the hero card's left and right padding of 14 each, so the picture fills the inner width;
  // 800 gives 772. No lower limit is needed, as the result is above 172 here.
  if (last_width > 200.0f) return last_width - 28.0f;
  return std::clamp(viewport_width - 96.0f, 360.0f, 920.0f);
}

void loading_card(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                  std::string_view subtitle, welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  kd::kit_card(ctx, theme, id, cards_impl::padded(kd::row(12, Align::Center, true), 18, 18, 18, 18), [&](Context& c) {
    (void)basic::spinner(c, theme, "loading_spin", 18, measurer);
    // Stays open to the end of the lambda, so title and subtitle stack in a column beside the
    // spinner.
    const basic::Container text(c, {}, WidgetKind::Column, kd::column(3, Align::Stretch, true));
    (void)kit_label(c, theme, title, {14.0f, theme.ink_primary, kKitBold}, measurer);
    if (!subtitle.empty()) (void)kit_label(c, theme, subtitle, {12.0f, theme.ink_secondary, kKitLight}, measurer);
  });
}

bool empty_state_card(Context& ctx, const ThemeTokens& theme, std::string_view id, const ImageRecord& illustration,
                      std::string_view title, std::string_view body, std::optional<std::string_view> action_label,
                      welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  // Written by the lambda through a reference and read after kit_card, which therefore has to run
  // the lambda before it returns.
  bool clicked = false;
  kd::kit_card(ctx, theme, id, cards_impl::padded(kd::column(10, Align::Center, true), 24, 22, 24, 22),
               [&](Context& c) {
                 cards_impl::image_part(c, theme, id, "_spot", illustration, 112, 112, 16, measurer);
                 (void)kit_label(c, theme, title, {15.0f, theme.ink_primary, kKitBold, -0.01f}, measurer);
                 if (!body.empty()) wrapped_text(c, theme, body, 420.0f, measurer);
                 // Without an action label no button is built, and the function returns false.
                 if (action_label) {
                   basic::ButtonOptions o = basic::ButtonOptions::defaults();
                   o.size = 1;
                   o.variant = basic::ButtonVariant::Primary;
                   Response r;
                   clicked = basic::button(r, c, theme, *action_label, o, measurer).clicked;
                 }
               });
  return clicked;
}

bool empty_state(Context& ctx, const ThemeTokens& theme, std::string_view id, std::uint8_t theme_icon,
                 std::string_view title, std::string_view body, std::optional<std::string_view> action_label,
                 welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  bool clicked = false;
  kd::kit_card(ctx, theme, id, cards_impl::padded(kd::column(8, Align::Center, true), 18, 18, 18, 18),
               [&](Context& c) {
                 // The banner draws icon, texts and action by itself; its result, the click on the
                 // action, is carried out of the lambda through `clicked`.
                 clicked = welmo_widgets::notices::notice_banner(c, theme, id, theme_icon, title, body, action_label,
                                                                 measurer);
               });
  return clicked;
}

bool toggle_card(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                 std::string_view description, bool& flag, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc) {
  // The switch writes straight into `flag`, so the old value has to be saved before the card is
  // built.
  const bool before = flag;
  kd::kit_card(ctx, theme, id, cards_impl::padded(kd::row(10, Align::Center, true), 12, 10, 12, 10), [&](Context& c) {
    const Response sw = switch_control(c, theme, {}, flag, 0, measurer, loc);
    // The switch is built with an empty label because the title is a separate text beside it;
    // without this line it would have no name for assistive technology.
    c.set_accessible_name(sw.node, title);
    const basic::Container text(c, {}, WidgetKind::Column, kd::column(2, Align::Stretch, true));
    cards_impl::twice_scaled(c, theme, title, 12.5f, theme.ink_primary, measurer);
    // A long description breaks into lines inside the card.
    if (!description.empty())
      cards_impl::twice_scaled(c, theme, description, 11.0f, theme.ink_secondary, measurer, true);
  });
  // True just for the call in which the switch flipped the flag, so the caller can save the
  // setting on that result.
  return flag != before;
}

// Returns the whole Response, unlike radio_card, so the caller can use the node for hover text as
// well as the click. It does not change the selection itself; `selected` is input for the look.
Response choice_card(Context& ctx, const ThemeTokens& theme, std::string_view id, icons::AppIcon icon,
                     std::string_view title, std::string_view description, const CardBadge& badge, bool selected,
                     welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  const basic::Container card(ctx, id, WidgetKind::Button, cards_impl::padded(kd::column(5, Align::Start), 11, 11, 11, 11));
  bool enabled = true;
  const Response r = cards_impl::option_node(ctx, card.node, title, enabled);
  // A disabled card skips the press animation and is painted at full size.
  const float scale = enabled ? kd::press_scale(ctx, r) : 1.0f;

  kd::Surface s{theme.glass_surface_1.fill_top, std::nullopt, theme.border_hairline, 1.0f, std::nullopt, 10.0f};
  // Selection is tested first, so a selected card keeps its look under the pointer.
  if (selected) {
    s.fill = kd::with_alpha(theme.accent_ash_pearl, 28);
    s.border = theme.accent_ash_pearl;
    s.border_width = 1.5f;
  } else if (r.hovered) {
    s.fill = theme.glass_surface_2.fill_top;
    s.border = kd::with_alpha(theme.accent_ash_pearl, 135);
  }
  kd::dress(ctx, card.node, s);
  ctx.nodes[card.node].text_colour = theme.ink_primary;
  // Built from the same surface as the dress above, so the node's colours and the painted plate
  // agree; the repeated fill makes it flat.
  kd::paint_plate(ctx, card.node, r.rect, {s.fill, s.fill, s.border, s.border_width, s.radius}, scale);
  basic::focus_emphasis(ctx, theme, r.id, card.node, r.rect, s.radius, enabled && r.has_focus);

  {
    // The enclosing block ends this row before the description is added, which puts the
    // description on its own line in the card's column.
    const basic::Container head(ctx, {}, WidgetKind::Row, kd::row(7, Align::Center));
    const kd::PartId icon_id(id, "_ic");
    (void)icons::icon(ctx, icon_id, icon, selected ? theme.accent_glacial : theme.ink_secondary, 17);
    cards_impl::twice_scaled(ctx, theme, title, 12.5f, theme.ink_primary, measurer);
    cards_impl::badge_of(ctx, theme, badge, measurer);
  }
  // Wrapping is left off here, unlike in toggle_card, so the description stays on one line.
  if (!description.empty()) cards_impl::twice_scaled(ctx, theme, description, 11.0f, theme.ink_secondary, measurer);
  return r;
}

bool radio_card(Context& ctx, const ThemeTokens& theme, std::string_view id, const ImageRecord& image,
                std::string_view title, const CardBadge& badge, std::span<const std::string_view> bullet_lines,
                std::string_view accessible_text, bool selected, welmo_layout::text_sizer::TextSizer& measurer,
                std::source_location) {
  const basic::Container card(ctx, id, WidgetKind::Button,
                              cards_impl::padded(kd::column(6, Align::Start, true), 10, 10, 10, 10));
  bool enabled = true;
  // The caller's accessible text is used in place of the title, so the name can also cover what
  // the picture and bullets convey.
  const Response r = cards_impl::option_node(ctx, card.node, accessible_text, enabled);

  kd::Surface s;
  s.radius = 12.0f;
  if (selected) {
    // 220 of 256 stays the glass colour and the rest is pearl; the gradient's lower end keeps 230
    // of 256 and leans towards the glacial accent.
    s.fill = kd::blend(theme.glass_surface_2.fill_top, 220, theme.accent_ash_pearl);
    s.border = theme.accent_ash_pearl;
    s.border_width = 1.8f;
    s.gradient_end = kd::blend(theme.glass_surface_1.fill_bottom, 230, theme.accent_glacial);
    s.rim = kd::with_alpha(theme.accent_ash_pearl, 200);
  } else {
    s.border = theme.glass_surface_1.rim_zenith;
    s.border_width = 1.0f;
    s.gradient_end = theme.glass_surface_0.fill_bottom;
    s.fill = r.hovered ? theme.glass_surface_2.fill_top : theme.glass_surface_1.fill_top;
    s.rim = r.hovered ? kd::with_alpha(theme.accent_glacial, 150) : theme.border_hairline;
  }
  kd::dress(ctx, card.node, s);
  basic::focus_emphasis(ctx, theme, r.id, card.node, r.rect, s.radius, enabled && r.has_focus);

  const float last = kd::last_layout_box(ctx, r.id)[2];
  // Takes 20 off the last width for the padding of 10 on both sides: 300 gives 280, while 100
  // gives 80, raised to 120. Without a usable width it starts at 190. The height is 0.48 of the
  // result within 68 to 124, so 190 gives 91.2 and 280 is capped at 124.
  const float w = last > 80.0f ? std::clamp(last - 20.0f, 120.0f, 320.0f) : 190.0f;
  cards_impl::image_part(ctx, theme, id, "_img", image, w, std::clamp(0.48f * w, 68.0f, 124.0f), 8, measurer);
  {
    const basic::Container head(ctx, {}, WidgetKind::Row, kd::row(6, Align::Start));
    (void)kit_label(ctx, theme, title,
                    {13.0f, selected ? theme.accent_ash_pearl : theme.ink_primary, kKitBold, -0.008f}, measurer);
    cards_impl::badge_of(ctx, theme, badge, measurer);
  }
  for (const std::string_view line : bullet_lines) {
    // The buffer is not null-terminated, hence the view from pointer and size below. That view is
    // valid only within this pass of the loop.
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "\u2022 {}", line);
    wrapped_text(ctx, theme, std::string_view(text.data(), text.size()), 240.0f, measurer);
  }
  // A disabled card reports no click, whatever the Response holds.
  return enabled && r.clicked;
}

void hero_banner(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                 std::string_view subtitle, const CardBadge& badge, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc) {
  const basic::Container banner(ctx, id, WidgetKind::Panel,
                                cards_impl::padded(kd::row(14, Align::Center, true), 18, 16, 18, 16));
  const welmo_core::id::WidgetId wid = ctx.nodes[banner.node].id;
  cards_impl::hero_surface(ctx, theme, banner.node, 220, 13.0f);

  // The decoration is painted in absolute coordinates, so it needs the rectangle of the previous
  // frame; on the first frame the banner appears without it.
  if (const welmo_core::context::NodeRect* p = ctx.prev_rect_of(wid); p != nullptr && kd::usable_box(p->rect)) {
    const auto [x, y, w, h] = p->rect;
    const float k = std::fmax(ctx.scale, 1.0f);
    // Converts x, y, width and height into two corners. The clip also holds back the minimum
    // widths below, which could otherwise reach past a narrow banner.
    const welmo_math::cmd_buf::ClipRect clip{x, y, x + w, y + h};
    const std::uint32_t wash = kd::with_alpha(theme.accent_ash_pearl, 26);
    // The bar starts at the banner's left padding of 18 and one scaled unit below its top edge.
    const float bar_x = x + 18.0f * k, bar_y = y + k;
    // At scale 1 a banner 400 wide gets a wash of 220 and a bar of 136; at 200 wide the minimums
    // of 120 and 80 apply. The bar fades from pearl to an almost transparent accent.
    const std::array<welmo_math::draw_cmd::DrawCmd, 2> deco{
        welmo_math::cmd_buf::rounded_rect_cmd({x, y, x + std::fmax(0.55f * w, 120.0f * k), y + h}, clip,
                                              {13 * k, 13 * k, 13 * k, 13 * k}, wash, wash, 0, 0.0f),
        welmo_math::cmd_buf::rounded_rect_cmd(
            {bar_x, bar_y, bar_x + std::fmax(0.34f * w, 80.0f * k), bar_y + 2.5f * k}, clip,
            {2 * k, 2 * k, 2 * k, 2 * k}, kd::with_alpha(theme.accent_ash_pearl, 230),
            kd::with_alpha(theme.accent_glacial, 18), 0, 0.0f)};
    ctx.paint(banner.node, deco);
  }

  {
    const kd::PartId emblem(id, "_emblem");
    brand_badge(ctx, theme, {}, emblem, 46, measurer, loc);
  }
  // Open until the function ends, so title and subtitle share the column to the right of the
  // emblem.
  const basic::Container text(ctx, {}, WidgetKind::Column, kd::column(3, Align::Stretch, true));
  cards_impl::hero_title(ctx, theme, title, 19.0f, badge, measurer);
  if (!subtitle.empty()) {
    wrapped_text(ctx, theme, subtitle, hero_banner_text_width(kd::last_layout_box(ctx, wid)[2], ctx.viewport[0]),
                 measurer, loc);
  }
}

void hero_card(Context& ctx, const ThemeTokens& theme, std::string_view id, const ImageRecord& art,
               const ImageRecord& brand, std::string_view title, std::string_view body, const CardBadge& badge,
               welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  const basic::Container card(ctx, id, WidgetKind::Panel,
                              cards_impl::padded(kd::column(10, Align::Stretch, true), 14, 14, 14, 14));
  const welmo_core::id::WidgetId wid = ctx.nodes[card.node].id;
  cards_impl::hero_surface(ctx, theme, card.node, 225, 14.0f);
  // Read once for both the picture and the body text, so they are sized from the same frame.
  const float last = kd::last_layout_box(ctx, wid)[2];

  if (art.present && !cards_impl::hides_images(theme)) {
    const float a = hero_card_art_width(last, ctx.viewport[0]);
    // The ratio is held between 2.2 and 4: 1000 x 1000 counts as 2.2 and 1600 x 400 as 4. A height
    // of 0 is taken as 1, which avoids a division by zero.
    const float aspect =
        std::clamp(static_cast<float>(art.width) / static_cast<float>(std::max<std::uint32_t>(art.height, 1)), 2.2f,
                   4.0f);
    // Height follows from width and ratio, within 108 to 172: 772 / 2.2 = 350.9 is cut to 172, and
    // 360 / 4 = 90 is raised to 108.
    cards_impl::image_part(ctx, theme, id, "_art", art, a, std::clamp(a / aspect, 108.0f, 172.0f), 10, measurer);
  }
  const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(12, Align::Center, true));
  {
    const kd::PartId brand_id(id, "_brand");
    brand_badge(ctx, theme, brand, brand_id, 42, measurer, loc);
  }
  // Declared after the row, so it is destroyed first and the nested containers close from the
  // inside out: text, row, card.
  const basic::Container text(ctx, {}, WidgetKind::Column, kd::column(3, Align::Stretch, true));
  cards_impl::hero_title(ctx, theme, title, 18.0f, badge, measurer);
  if (!body.empty()) wrapped_text(ctx, theme, body, hero_card_text_width(last, ctx.viewport[0]), measurer, loc);
}

// `current` counts from zero while the labels count from one. With three steps and current = 1,
// "1." is green with a check mark, "2." has the primary ink and "3." the secondary. A `current` of
// steps.size() or more shows all of them as done.
void stepper(Context& ctx, const ThemeTokens& theme, std::string_view id, std::span<const std::string_view> steps,
             std::size_t current, welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  kd::kit_card(ctx, theme, id, cards_impl::padded(kd::row(8, Align::Center, true), 12, 7, 12, 7), [&](Context& c) {
    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (k > 0) (void)kit_label(c, theme, "\u2192", {11.5f, theme.ink_muted, kKitMedium}, measurer);
      if (k < current) {
        // The index is part of the id; without it the check marks of several finished steps would
        // share one.
        const kd::PartId done(id, "_done_", k);
        (void)icons::icon(c, done, AppIcon::CheckCircle, theme.emerald.dot, 13);
      }
      const std::uint32_t ink = k == current ? theme.ink_primary : k < current ? theme.emerald.text : theme.ink_secondary;
      fmt::memory_buffer text;
      fmt::format_to(std::back_inserter(text), "{}. {}", k + 1, steps[k]);
      (void)kit_label(c, theme, std::string_view(text.data(), text.size()), {11.5f, ink, kKitMedium}, measurer);
    }
  });
}

}  // namespace vesk_welmo_common::widgets
