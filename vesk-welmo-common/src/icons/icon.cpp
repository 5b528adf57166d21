/*
 * Shows an application icon as a tinted cell of a shared atlas texture, or as vector strokes while
 * no atlas is published. IconAtlas::ensure renders and registers the atlas, then copies its
 * texture and UV rectangle into a thread-local; IconAtlas::lookup cuts an icon's cell out of that
 * rectangle, and icon lays out a square leaf and paints the cell into it. ensure has to run on the
 * widgets' own thread before they can use the atlas, and repeated calls refresh the published
 * values.
 */
#include "vesk-welmo-common/icons/icon.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "welmo-layout/types.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-theme/icons.hpp"

namespace vesk_welmo_common::icons {

namespace {

namespace image_store = welmo_text::image_store;
using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_math::draw_cmd::DrawCmd;

struct PublishedAtlas {
  bool present = false;
  std::uint32_t texture = 0;
  welmo_text::atlas::UvRect uv;
};

// Per UI thread: only the widgets of the thread that ensured the atlas see it.
thread_local PublishedAtlas published;

constexpr float kMinIconSize = 10.0f;
// A fraction of the whole atlas side, not of a cell; it pulls each cell edge inward so that
// filtering stays off the neighbouring icon.
constexpr float kCellInset = 1.0f / 1024.0f;

// Theme icon number -> application icon; numbers not listed are Info.
constexpr std::array<AppIcon, 256> kThemeIcons = [] {
  std::array<AppIcon, 256> t{};
  // With all 256 entries filled, any uint8_t is a valid index and needs no range check.
  t.fill(AppIcon::Info);
  const std::pair<std::uint8_t, AppIcon> pairs[] = {
      {2, AppIcon::Close},         {93, AppIcon::Close},       {3, AppIcon::Check},
      {67, AppIcon::Check},        {4, AppIcon::Search},       {5, AppIcon::Lock},
      {40, AppIcon::Lock},         {48, AppIcon::Lock},        {8, AppIcon::SidePanel},
      {9, AppIcon::SidePanel},     {10, AppIcon::Folder},      {11, AppIcon::Archive},
      {60, AppIcon::Archive},      {12, AppIcon::Settings},    {15, AppIcon::Terminal},
      {16, AppIcon::Copy},         {17, AppIcon::Play},        {19, AppIcon::Plus},
      {21, AppIcon::Warning},      {81, AppIcon::Warning},     {23, AppIcon::CheckCircle},
      {24, AppIcon::Edit},         {25, AppIcon::Trash},       {28, AppIcon::Refresh},
      {29, AppIcon::Menu},         {33, AppIcon::Upload},      {34, AppIcon::Download},
      {36, AppIcon::Command},      {37, AppIcon::Layers},      {38, AppIcon::Sliders},
      {79, AppIcon::Sliders},      {39, AppIcon::Bell},        {41, AppIcon::Unlock},
      {42, AppIcon::Chip},         {43, AppIcon::Dashboard},   {87, AppIcon::Dashboard},
      {45, AppIcon::Link},         {88, AppIcon::Link},        {46, AppIcon::ExternalLink},
      {47, AppIcon::Image},        {57, AppIcon::Drive},       {58, AppIcon::FolderOpenAlt},
      {62, AppIcon::Branch},       {64, AppIcon::History},     {72, AppIcon::Undo},
      {73, AppIcon::Redo},         {74, AppIcon::Save},        {75, AppIcon::DocumentAlt},
      {91, AppIcon::Database},
  };
  for (const auto& [theme, app] : pairs) t[theme] = app;
  return t;
}();

// The finite tests are needed besides the size tests, since an infinite width would pass b[2] > 0.
bool usable(const Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

}  // namespace

DrawCmd atlas_cell_cmd(const Box& b, const IconLookup& cell, std::uint32_t tint) noexcept {
  // A box is position and size, a ClipRect two corners: {10, 20, 16, 16} becomes {10, 20, 26, 36}.
  const welmo_math::cmd_buf::ClipRect r{b[0], b[1], b[0] + b[2], b[1] + b[3]};
  DrawCmd c = welmo_math::cmd_buf::rounded_rect_cmd(r, r, {0, 0, 0, 0}, tint, tint, 0, 0.0f);
  // The command starts as a plain rectangle; in image mode colour2 carries the texture number and
  // extra the UV corners, so these writes must follow rounded_rect_cmd, which received the tint
  // for that slot.
  c.flags = welmo_math::draw_cmd::ShadeMode::kImage;
  c.colour2 = cell.texture;
  c.extra[0] = cell.uv.u_min;
  c.extra[1] = cell.uv.v_min;
  c.extra[2] = cell.uv.u_max;
  c.extra[3] = cell.uv.v_max;
  return c;
}

image_store::Registered register_standalone(image_store::ImageStore& store, std::uint32_t w, std::uint32_t h,
                                            std::span<const std::uint8_t> rgba) {
  return store.insert_rgba8(w, h, rgba);
}

void IconAtlas::ensure(image_store::ImageStore& store) {
  if (!built) {
    const std::vector<std::uint8_t> pixels = render_icon_atlas();
    const image_store::Registered reg =
        register_rgba ? register_rgba(store, kAtlasSide, kAtlasSide, pixels) : image_store::Registered{};
    // When registration fails built stays false, so the next ensure renders and tries again.
    if (reg.ok) {
      built = true;
      image_id = reg.image_id;
      if (const auto info = store.lookup(reg.image_id)) {
        texture = info->texture;
        uv = info->uv;
      }
    }
  } else if (const auto info = store.lookup(image_id)) {
    // Read again on each later call, so a texture or UV changed in the store reaches the widgets;
    // if the lookup finds nothing, the last values stay.
    texture = info->texture;
    uv = info->uv;
  }
  // Published after a failure as well: present is then false and icon falls back to strokes.
  published = {built, texture, uv};
}

IconLookup IconAtlas::lookup(AppIcon icon) noexcept {
  const auto k = static_cast<std::uint32_t>(icon);
  if (!published.present || k >= kAtlasColumns * kAtlasColumns) return {};
  const float c = static_cast<float>(k % kAtlasColumns), r = static_cast<float>(k / kAtlasColumns);
  const float n = static_cast<float>(kAtlasColumns);
  const welmo_text::atlas::UvRect& a = published.uv;
  const float du = a.u_max - a.u_min, dv = a.v_max - a.v_min;
  // Cell edges are fractions of the atlas, mapped into its own UV rectangle, which may be part of
  // a larger texture. On an 8-column grid with UV 0..1, icon 9 is column 1, row 1, and u runs from
  // 0.125 + 1/1024 to 0.25 - 1/1024.
  return {true,
          published.texture,
          {a.u_min + (c / n + kCellInset) * du, a.v_min + (r / n + kCellInset) * dv,
           a.u_min + ((c + 1) / n - kCellInset) * du, a.v_min + ((r + 1) / n - kCellInset) * dv}};
}

AppIcon theme_icon_to_app_icon(std::uint8_t theme_icon) noexcept { return kThemeIcons[theme_icon]; }

welmo_core::context::Response icon(Context& ctx, std::string_view id, AppIcon icon, std::uint32_t colour, float size,
                                   std::source_location loc) {
  (void)loc;
  // Written so that a NaN size fails the comparison and becomes 10.
  const float side = size > kMinIconSize ? size : kMinIconSize;
  welmo_core::context::LeafOptions leaf;
  leaf.style.width = welmo_layout::style::SizeSpec::px(side);
  leaf.style.height = welmo_layout::style::SizeSpec::px(side);
  // The leaf has no label, so nothing is ever measured.
  thread_local welmo_layout::types::BuiltinTextSizer no_text;
  const welmo_core::context::Response r = ctx.add_leaf(id, {}, leaf, no_text);
  // The leaf stays in the layout and its response is returned; only the painting is skipped.
  if (!usable(r.rect)) return r;
  const Box& b = r.rect;
  if (const IconLookup cell = IconAtlas::lookup(icon); cell.present) {
    const DrawCmd c = atlas_cell_cmd(b, cell, colour);
    ctx.paint(r.node, std::span<const DrawCmd>(&c, 1));
    return r;
  }
  // Strokes may reach past the icon box; the window bounds the clip.
  const float s = ctx.scale;
  std::vector<DrawCmd> cmds;
  // The fallback draws the theme's Info glyph whichever icon was asked for.
  welmo_theme::icons::push_icon(welmo_theme::icons::IconId::Info, {b[0], b[1], b[2], b[3]},
                                {0.0f, 0.0f, ctx.viewport[0] * s, ctx.viewport[1] * s}, colour, std::max(1.0f, s),
                                cmds);
  ctx.paint(r.node, cmds);
  return r;
}

}  // namespace vesk_welmo_common::icons
