/*
 * Draws the small square badges of the interface, the dotted progress ring and the page header. A
 * tone number is turned into one theme colour, and a tile derives its fill, rim and glow from that
 * colour by alpha alone. File tiles look up icon and tone by extension and then draw as ordinary
 * icon tiles. The brand badge chooses between a built-in mark, a caller's painter and an image
 * view. The ring is painted by hand from the rectangle its leaf received from layout.
 */
#include "vesk-welmo-common/widgets/tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/image_view.hpp"
#include "widgets/kit_draw.hpp"

namespace vesk_welmo_common::widgets {

namespace {

using icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::Align;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;
namespace kd = kit_draw;

namespace tiles_impl {

// A fixed size x size badge node with its children centred.
welmo_layout::style::LayoutStyle badge_box(float size) {
  // Setting the minimum equal to the size keeps the badge from being squeezed in a crowded row.
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.width = SizeSpec::px(size);
  s.height = SizeSpec::px(size);
  s.min_width = size;
  s.min_height = size;
  s.align_items = Align::Center;
  s.justify_content = welmo_layout::style::Distribution::Center;
  return s;
}

// One row of the lookup table. ext must be lower case, without the dot, and 3 to 6 characters
// long, since file_type_look compares against a folded key of that length.
struct ExtensionRow {
  std::string_view ext;
  FileTypeLook look;
};
// The number beside the icon is a tone for tile_tone_colour: 4 for images, 1 for sound, 2 for
// models and scenes.
constexpr std::array<ExtensionRow, 24> kExtensions{{
    {"png", {AppIcon::Image, 4}},    {"jpg", {AppIcon::Image, 4}},     {"tga", {AppIcon::Image, 4}},
    {"bmp", {AppIcon::Image, 4}},    {"psd", {AppIcon::Image, 4}},     {"exr", {AppIcon::Image, 4}},
    {"hdr", {AppIcon::Image, 4}},    {"dds", {AppIcon::Image, 4}},     {"jpeg", {AppIcon::Image, 4}},
    {"webp", {AppIcon::Image, 4}},   {"wav", {AppIcon::Waveform, 1}},  {"mp3", {AppIcon::Waveform, 1}},
    {"ogg", {AppIcon::Waveform, 1}}, {"flac", {AppIcon::Waveform, 1}}, {"aiff", {AppIcon::Waveform, 1}},
    {"obj", {AppIcon::Cube, 2}},     {"fbx", {AppIcon::Cube, 2}},      {"glb", {AppIcon::Cube, 2}},
    {"gltf", {AppIcon::Cube, 2}},    {"oobj", {AppIcon::Cube, 2}},     {"umap", {AppIcon::Cube, 2}},
    {"omap", {AppIcon::Cube, 2}},    {"blend", {AppIcon::Cube, 2}},    {"uasset", {AppIcon::Cube, 2}},
}};

// The fallback mark for a missing brand image. Sizes follow the edge a: at 44 the icon is 29.04 px
// and the corner radius 12.32 px, while at 20 both reach their minimums of 14 and 6.
void product_mark(Context& ctx, const ThemeTokens& theme, std::string_view id, float a,
                  welmo_layout::text_sizer::TextSizer&) {
  const welmo_widgets::basic::Container mark(ctx, id, WidgetKind::Badge, badge_box(a));
  // Colours are packed with alpha in the top byte, then blue, green and red, so the bytes read in
  // reverse of the usual RGB order.
  constexpr std::uint32_t kMarkRim = 0xC8FFF8D2u;   // RGB D2 F8 FF at alpha 200
  constexpr std::uint32_t kMarkInk = 0xFFFFFAE6u;   // RGB E6 FA FF
  kd::dress(ctx, mark.node,
            {kd::with_alpha(kd::blend(theme.accent_ash_pearl, 123, theme.bg_canvas), 230),
             kd::with_alpha(kd::blend(theme.bg_canvas, 184, theme.accent_glacial), 235), kMarkRim, 1.2f,
             kd::with_alpha(theme.accent_ash_pearl, 145), std::clamp(0.28f * a, 6.0f, 16.0f)});
  const kd::PartId icon_id(id, "_mark");
  const float side = 0.66f * a > 14.0f ? 0.66f * a : 14.0f;
  (void)icons::icon(ctx, icon_id, AppIcon::ProductMark, kMarkInk, side);
}

}  // namespace tiles_impl

}  // namespace

// Tone 0 and unknown numbers share the default, the secondary ink, so an unexpected tone still
// gives a visible tile.
std::uint32_t tile_tone_colour(const ThemeTokens& theme, std::uint8_t tone) noexcept {
  switch (tone) {
    case 1: return theme.emerald.dot;
    case 2: return theme.amber.dot;
    case 3: return theme.crimson.dot;
    case 4: return theme.accent_glacial;
    default: return theme.ink_secondary;
  }
}

// Icon and corners scale with the tile but keep limits. At 38 px the icon is 21.28 px and the
// radius 10.64 px; at 24 px the icon would be 13.44 px and is raised to 14.
void icon_tile(Context& ctx, const ThemeTokens& theme, std::string_view id, icons::AppIcon icon, std::uint8_t tone,
               float size, welmo_layout::text_sizer::TextSizer&, std::source_location) {
  const std::uint32_t t = tile_tone_colour(theme, tone);
  const welmo_widgets::basic::Container tile(ctx, id, WidgetKind::Badge, tiles_impl::badge_box(size));
  kd::dress(ctx, tile.node,
            {kd::with_alpha(t, 52), kd::with_alpha(t, 18), kd::with_alpha(t, 168), 1.0f, kd::with_alpha(t, 96),
             std::clamp(0.28f * size, 6.0f, 13.0f)});
  const kd::PartId icon_id(id, "_ic");
  (void)icons::icon(ctx, icon_id, icon, t, std::fmax(0.56f * size, 14.0f));
}

// Finds the look by the text after the last dot, ignoring ASCII case: "Rock.FBX" gives the cube. A
// name without a dot is looked up whole, so plain "png" counts as an image. "a.tar.gz" leaves
// "gz", which is too short, and gets the default look.
FileTypeLook file_type_look(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  // This check also protects the array below, which has room for six characters. A longer
  // extension in the table needs both limits raised.
  if (ext.size() < 3 || ext.size() > 6) return {};
  std::array<char, 6> folded{};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The length is given explicitly because a six-character key fills the array and leaves no
  // terminator.
  const std::string_view key(folded.data(), ext.size());
  for (const tiles_impl::ExtensionRow& row : tiles_impl::kExtensions) {
    if (row.ext == key) return row.look;
  }
  return {};
}

void file_type_tile(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view file_name, float size,
                    welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  const FileTypeLook look = file_type_look(file_name);
  icon_tile(ctx, theme, id, look.icon, look.tone, size, measurer, loc);
}

// Delegates with an empty painter, so a present image ends up in the image view.
void brand_badge(Context& ctx, const ThemeTokens& theme, const ImageRecord& brand, std::string_view id, float size,
                 welmo_layout::text_sizer::TextSizer& measurer, std::source_location loc) {
  brand_badge(ctx, theme, BrandPainter{}, brand, id, size, measurer, loc);
}

void brand_badge(Context& ctx, const ThemeTokens& theme, const BrandPainter& painter, const ImageRecord& brand,
                 std::string_view id, float size, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location) {
  // Tested before the painter: a missing image shows the product mark even when a painter was
  // given, so a painter can rely on brand.present being set.
  if (!brand.present) {
    tiles_impl::product_mark(ctx, theme, id, size, measurer);
    return;
  }
  if (painter) {
    painter(ctx, id, brand, size);
    return;
  }
  (void)welmo_widgets::image_view::image_view(ctx, theme, id, brand.source, size, size,
                                              welmo_widgets::image_view::ImageFit::Cover, kit_draw::kWhite,
                                              std::clamp(0.24f * size, 4.0f, 14.0f), measurer);
}

// Rounds to the nearest dot, so progress smaller than half a dot's share lights none, and the last
// dot lights slightly before the fraction reaches 1. Clamping first keeps the result between 0 and
// kDonutDots, which the ring's buffer size depends on.
std::uint32_t donut_lit_dots(float fraction) noexcept {
  // fmax and fmin take the number over a NaN: a NaN fraction lights none.
  const float f = std::fmin(std::fmax(fraction, 0.0f), 1.0f);
  return static_cast<std::uint32_t>(std::lround(f * static_cast<float>(kDonutDots)));
}

void donut_ring(Context& ctx, const ThemeTokens& theme, std::string_view id, float fraction, float size,
                std::uint32_t colour, welmo_layout::text_sizer::TextSizer& measurer, std::source_location) {
  welmo_core::context::LeafOptions leaf;
  leaf.style.width = SizeSpec::px(size);
  leaf.style.height = SizeSpec::px(size);
  leaf.style.min_width = size;
  leaf.style.min_height = size;
  const welmo_core::context::Response r = ctx.add_leaf(id, {}, leaf, measurer);
  const welmo_core::context::Box& b = r.rect;
  // The leaf is already added at this point, so it still takes its place in the layout. Only the
  // painting is skipped until there is a usable rectangle.
  if (r.node >= ctx.nodes.size() || !kd::usable_box(b)) return;

  const float scale = std::fmax(ctx.scale, 1.0f);
  const std::uint32_t lit = donut_lit_dots(fraction);
  // A dot is 8.5% of the ring's size, from 7 to 13 px before scaling: 100 gives 8.5 px, 64 is
  // raised to 7, and 160 is held at 13.
  const float d = std::clamp(0.085f * size, 7.0f, 13.0f) * scale;
  // Pulling the centres in by 0.7 d leaves 0.2 d between a dot's outer edge and the box, as the
  // dot itself reaches 0.5 d outward.
  const float radius = std::fmin(b[2], b[3]) / 2 - 0.7f * d;
  const float cx = b[0] + b[2] / 2, cy = b[1] + b[3] / 2;
  const welmo_math::cmd_buf::ClipRect clip{b[0], b[1], b[0] + b[2], b[1] + b[3]};
  // Subtracting a quarter turn puts dot 0 at the top. Since y grows downward, increasing i runs
  // clockwise, and a quarter of the way round lies at the right.
  const auto centre_of = [&](std::uint32_t i) {
    const float a = static_cast<float>(i) / static_cast<float>(kDonutDots) * 2.0f * std::numbers::pi_v<float> -
                    std::numbers::pi_v<float> / 2;
    return std::array<float, 2>{cx + radius * std::cos(a), cy + radius * std::sin(a)};
  };
  const auto circle = [&](std::array<float, 2> c, float diameter, std::uint32_t fill) {
    const float h = diameter / 2;
    return welmo_math::cmd_buf::rounded_rect_cmd({c[0] - h, c[1] - h, c[0] + h, c[1] + h}, clip, {h, h, h, h}, fill,
                                                 fill, 0, 0.0f);
  };

  // Room for the worst case: a full ring has one halo and one dot per position.
  welmo_math::cmd_buf::CmdBuf<2 * kDonutDots> cmds;
  const std::uint32_t halo = kd::with_alpha(colour, 28);
  // The halos get a loop of their own ahead of the dots. In a shared loop, a halo, being wider
  // than its dot, could cover part of the previous dot.
  for (std::uint32_t i = 0; i < lit; ++i) cmds.push(circle(centre_of(i), 1.65f * d, halo));
  const std::uint32_t unlit = kd::with_alpha(theme.border_hairline, 95);
  for (std::uint32_t i = 0; i < kDonutDots; ++i) {
    std::uint32_t fill = unlit;
    if (i < lit) {
      // The mix toward the second accent grows from 0 at the first lit dot to 0.35 at the last.
      // With 8 lit dots, i = 7 gives 0.35 * 7 / 7. A single lit dot is handled apart because lit -
      // 1 would divide by zero.
      const float t = lit == 1 ? 0.35f : 0.35f * static_cast<float>(i) / static_cast<float>(lit - 1);
      fill = welmo_math::color::mix_rgba8(colour, theme.accent_ash_pearl, welmo_math::color::weight8(t));
    }
    cmds.push(circle(centre_of(i), d, fill));
  }
  ctx.paint(r.node, cmds.view());
}

// The icon and the text column sit side by side in the header row. Both containers close when the
// function returns, the column first, so it stays nested in the row. The given id goes to the icon
// tile; an empty subtitle adds no label.
void page_header(Context& ctx, const ThemeTokens& theme, std::string_view id, icons::AppIcon icon, std::uint8_t tone,
                 std::string_view title, std::string_view subtitle, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc) {
  const welmo_widgets::basic::Container header(ctx, {}, WidgetKind::Row, kit_draw::row(12, Align::Center, true));
  icon_tile(ctx, theme, id, icon, tone, 38, measurer, loc);
  const welmo_widgets::basic::Container text(ctx, {}, WidgetKind::Column, kit_draw::column(0, Align::Stretch, true));
  (void)kit_label(ctx, theme, title, {18.5f, theme.ink_primary, kKitMedium, -0.01f}, measurer);
  if (!subtitle.empty()) (void)kit_label(ctx, theme, subtitle, {12.0f, theme.ink_secondary, kKitBold}, measurer);
}

}  // namespace vesk_welmo_common::widgets
