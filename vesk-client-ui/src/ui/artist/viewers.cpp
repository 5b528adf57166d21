/*
 * Draws the viewers of the artist stage: image, text, 3D wireframe, waveform, properties and a
 * comparison of two assets. Each panel reads the preview slots in ClientApp and picks its view by
 * which optional parts a slot holds, with a notice or hint when the part is absent. The canvases
 * lay out a leaf, then add draw commands in its pixel rectangle; the 3D one first applies mouse
 * and keyboard input to the orbit values, which the sliders edit too. Sizing, wrapping and text
 * rules stand apart as functions that need no drawing context.
 */
#include "vesk-client-ui/ui/artist/viewers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ui/artist/parts.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/canvas.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/slider.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/docking.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/notices.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::artist {

namespace artist_viewers {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_math::cmd_buf::rounded_rect_cmd;
using welmo_math::draw_cmd::DrawCmd;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::Tone;
namespace kit = vesk_welmo_common::widgets;

// One full turn in radians, the period that wrap_yaw folds angles into.
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// Stands in property_texts for a value that the slot does not have.
constexpr std::string_view kDash = "\xE2\x80\x94";
// Two-colour fill from top to bottom, dithered.
constexpr std::uint32_t kGradientFill = 0x41;

LayoutStyle column_style(float gap) {
  LayoutStyle s;
  s.mode = LayoutMode::Column;
  s.width = SizeSpec::percent(100.0f);
  s.gap = gap;
  return s;
}

// Replaces the top byte and keeps the other three: 0xFF123456 with alpha 0x12 gives 0x12123456.
std::uint32_t with_alpha(std::uint32_t colour, std::uint32_t alpha) { return (colour & 0x00FFFFFFu) | (alpha << 24); }

// Per 8-bit channel, alpha included: (a wa + b (256 - wa) + 128) / 256.
std::uint32_t mix(std::uint32_t a, std::uint32_t wa, std::uint32_t b) {
  // The weight must lie in 0 to 256, since a larger one would wrap the unsigned 256 - wa. With
  // 236, a channel of 100 mixed with 200 gives (23600 + 4000 + 128) / 256 = 108.
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t ca = (a >> shift) & 0xFF;
    const std::uint32_t cb = (b >> shift) & 0xFF;
    out |= (((ca * wa + cb * (256 - wa) + 128) / 256) & 0xFF) << shift;
  }
  return out;
}

// Turns a corner and a size into two corners, the form that the rectangle commands and clips take
// here.
std::array<float, 4> box_of(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }

DrawCmd filled(float x, float y, float w, float h, float radius, std::uint32_t colour,
               const std::array<float, 4>& clip) {
  // Both fill colours are the same and the border has no width, so the result is one flat colour.
  return rounded_rect_cmd(box_of(x, y, w, h), clip, {radius, radius, radius, radius}, colour, colour, 0, 0);
}

DrawCmd circle(float cx, float cy, float diameter, std::uint32_t colour, const std::array<float, 4>& clip) {
  // A square whose corner radius is half its side comes out round.
  return filled(cx - diameter / 2, cy - diameter / 2, diameter, diameter, diameter / 2, colour, clip);
}

float text_size(const welmo_theme::tokens::ThemeTokens& theme, float base) {
  return welmo_widgets::basic::font_size_from(base, theme.text_scale);
}

void label(const ArtistView& view, std::string_view text, float base, std::uint16_t weight, float spacing,
           std::uint32_t colour) {
  (void)welmo_widgets::basic::label_styled(view.ctx, view.theme, text, weight, text_size(view.theme, base), spacing,
                                           colour, false, 0, 0, view.measurer);
}

std::string_view localized(const app::ClientApp& app, std::string_view en, std::string_view pt) {
  return app.localized(en, pt);
}

// ---- the 3D projection ----

struct Projected {
  welmo_math::mesh::Point at;
  // The z after both rotations, not limited as it is for the perspective; larger is nearer. Edges
  // are coloured by it.
  float depth = 0;
};

// Holds the sines and cosines once for all points of a frame. The centre is in pixels and k is the
// number of pixels per model unit before perspective.
struct Projection {
  float cos_yaw, sin_yaw, cos_pitch, sin_pitch, cx, cy, k;

  [[nodiscard]] Projected operator()(float x, float y, float z) const {
    // Yaw turns the point about the vertical axis first and pitch then tilts the result. Swapping
    // the two steps would make a drag to the side spin about a tilted axis.
    const float x1 = x * cos_yaw - z * sin_yaw;
    const float z1 = x * sin_yaw + z * cos_yaw;
    const float y2 = y * cos_pitch - z1 * sin_pitch;
    const float z2 = y * sin_pitch + z1 * cos_pitch;
    // The eye sits 3.4 units from the centre. Limiting the depth to 1.8 either way keeps the
    // divisor between 1.6 and 5.2, so it cannot reach zero and the scale stays between about 0.65
    // and 2.13.
    const float p = 3.4f / (3.4f - std::clamp(z2, -1.8f, 1.8f));
    // The y term is subtracted because screen coordinates grow downwards.
    return {{cx + x1 * k * p, cy - y2 * k * p}, z2};
  }
};

// The edge colour by mean depth, from far (glacial) to near (ash pearl).
std::uint32_t depth_colour(float mean_depth, std::uint32_t far, std::uint32_t near) {
  // Depths from -1.2 to 1.2 map onto 0 to 1, and anything beyond takes the end colour. A mean
  // depth of 0 gives 0.5, so q is 128 and both colours count equally.
  const float t = std::clamp((mean_depth + 1.2f) / 2.4f, 0.0f, 1.0f);
  // Clamping lets a NaN through, and converting one to an integer is undefined, so broken vertex
  // data gets the far colour.
  if (!std::isfinite(t)) return far;
  const auto q = static_cast<std::uint32_t>(std::trunc(256.0f * t + 0.5f));
  if (q == 0) return far;
  if (q >= 256) return near;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t f = (far >> shift) & 0xFF;
    const std::uint32_t n = (near >> shift) & 0xFF;
    // The weights q and 256 - q add up to 256; the 128 rounds to the nearest value. Alpha is
    // blended like the other channels, so far edges are also more transparent.
    out |= ((((256 - q) * f + q * n + 128) / 256) & 0xFF) << shift;
  }
  return out;
}

void draw_line(Context& ctx, welmo_math::mesh::MeshRect clip, welmo_math::mesh::Point a, welmo_math::mesh::Point b,
               float width, std::uint32_t colour) {
  const std::array<welmo_math::mesh::Point, 2> points{a, b};
  welmo_core::canvas::draw_canvas(ctx, clip, points, false, width, colour);
}

// ---- slot cards ----

struct SideTexts {
  std::string_view card_id;
  std::string_view fallback;
  // Used as a runtime format, so it needs one placeholder that takes text. It receives the file
  // name, or the fallback when there is none.
  std::string_view badge_format;
  std::uint8_t tone;
  std::string_view image_id;
  // Shown in place of the picture.
  std::string_view hint;
};

void slot_card(app::ClientApp& app, const ArtistView& view, const std::optional<std::string>& path,
               const preview::PreviewSlot& slot, const SideTexts& side) {
  // One body serves both sides of the comparison, and the texts tell them apart. What is drawn
  // depends on the texture alone.
  LayoutStyle style = column_style(8.0f);
  style.padding = {12, 12, 12, 12};
  welmo_widgets::basic::card_container(view.ctx, view.theme, side.card_id, style, false, [&](Context&) {
    const std::optional<std::string> name = display_file_name(path);
    {
      const Container row(view.ctx, {}, WidgetKind::Row, row_style(6.0f));
      badge(view, fmt::format(fmt::runtime(side.badge_format), name ? std::string_view(*name) : side.fallback),
            side.tone);
      // These are the pixels of the texture, not the size at which it is drawn below.
      if (slot.texture) badge(view, fmt::format("{} \xC3\x97 {} px", slot.texture->width, slot.texture->height), 0);
    }
    if (slot.texture) {
      const DisplaySize size = compare_display_size(slot.texture->width, slot.texture->height);
      bool found = false;
      // The found result is a required output of the call that this card does not use.
      const auto source = app::client_frame::store_image(app, view.images, slot.texture->id, found);
      (void)welmo_widgets::image_view::image_view(view.ctx, view.theme, side.image_id, source, size.width,
                                                  size.height, welmo_widgets::image_view::ImageFit::Contain,
                                                  welmo_widgets::image_view::kNoTint, 8.0f, view.measurer);
    } else {
      // Also reached while a slot is loading or when its asset has no texture, such as a mesh or a
      // sound.
      label(view, side.hint, 13.0f, 0, -0.005f, view.theme.ink_primary);
    }
  });
}

}  // namespace artist_viewers

using namespace artist_viewers;

// ---- layout rules ----

float wrap_yaw(float yaw) noexcept {
  // fmod keeps the sign of its input, so a negative angle needs one more turn: -0.15 becomes about
  // 6.13. Finite input ends up at 0 or above and below one full turn.
  float r = std::fmod(yaw, kTwoPi);
  if (r < 0) r += kTwoPi;
  // fmod of a value just below 0 can round to exactly 2π.
  if (r >= kTwoPi) r = 0;
  return r;
}

DisplaySize stage_display_size(std::uint32_t width, std::uint32_t height) noexcept {
  // A zero side counts as 1, which keeps the divisions below defined.
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  // Only images under 340 on both sides may grow, up to 360 on the longer side and at most
  // twofold: 100 by 50 becomes 200 by 100, and 300 by 200 becomes 360 by 240. Others fit into 720
  // by 460 without growing, so 1920 by 1080 is scaled by 0.375 to 720 by 405.
  const float g = (w < 340 && h < 340) ? std::min(360.0f / std::max(w, h), 2.0f)
                                       : std::min({720.0f / w, 460.0f / h, 1.0f});
  // The second limit catches a product that rounding pushed slightly past the bounds.
  return {std::min(w * g, 720.0f), std::min(h * g, 460.0f)};
}

DisplaySize compare_display_size(std::uint32_t width, std::uint32_t height) noexcept {
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  // Keeps the aspect ratio and does not enlarge: 840 by 360 is halved to 420 by 180, while 64 by
  // 64 stays as it is. Unlike on the stage, small images are not blown up, so the two sides are
  // not magnified by different amounts on that account.
  const float s = std::min({420.0f / w, 360.0f / h, 1.0f});
  return {w * s, h * s};
}

std::optional<DeltaBadge> delta_badge(const preview::PreviewSlot& a, const preview::PreviewSlot& b) {
  // A difference needs two real previews; with one missing, the empty side would read as a file of
  // size 0.
  if (!a.has_preview() || !b.has_preview()) return std::nullopt;
  const bool grows = b.size_bytes >= a.size_bytes;
  // The smaller size is taken from the larger, as the unsigned subtraction would wrap the other
  // way round. With A at 3000 bytes and B at 1000, the difference is 2000 and the sign "-". Equal
  // sizes give "+" with 0 and the other tone.
  const std::uint64_t diff = grows ? b.size_bytes - a.size_bytes : a.size_bytes - b.size_bytes;
  return DeltaBadge{fmt::format("Delta: {}{}", grows ? "+" : "-", welmo::formats::ByteSize{diff}),
                    static_cast<std::uint8_t>(diff == 0 ? 1 : 4)};
}

PropertyTexts property_texts(const preview::PreviewFields& slot) {
  // A combined text needs every one of its parts. Audio with a rate and channels but no duration
  // is shown as a dash, rather than as a line with a gap.
  PropertyTexts t;
  t.size = fmt::format("{}", welmo::formats::ByteSize{slot.size_bytes});
  t.dimensions = slot.width && slot.height ? fmt::format("{} \xC3\x97 {} px", *slot.width, *slot.height)
                                           : std::string(kDash);
  t.geometry = slot.vertex_count && slot.triangle_count
                   ? fmt::format("{} verts / {} tris", *slot.vertex_count, *slot.triangle_count)
                   : std::string(kDash);
  t.audio = slot.sample_rate && slot.channels && slot.duration_secs
                ? fmt::format("{} Hz \xC2\xB7 {} ch \xC2\xB7 {:.2f}s", *slot.sample_rate, *slot.channels,
                              *slot.duration_secs)
                : std::string(kDash);
  // Trimming only decides whether the extension counts as blank; the text shown is the stored one.
  t.extension = oslayer::text::trim_unicode_space(slot.extension).empty() ? std::string(kDash) : slot.extension;
  return t;
}

std::optional<std::string> display_file_name(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const std::string_view text = *path;
  // Both separators are cut at on every platform, as paths here can have either: "C:\art\tree.png"
  // and "/art/tree.png" both give "tree.png".
  const std::size_t cut = text.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? text : text.substr(cut + 1);
  // A path that ends in a separator, a dot name or text that is not valid UTF-8 yields no name,
  // and callers then show their own fallback. Invalid text is recognised by the lossy conversion
  // changing it.
  if (name.empty() || name == "." || name == ".." || vesk_core::codec::utf8::to_lossy(name) != name) return std::nullopt;
  return std::string(name);
}

// ---- 3D ----

welmo_core::context::Response obj_viewport_canvas(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                                  const preview::MeshPreview& mesh, float& yaw, float& pitch,
                                                  float& zoom, welmo_layout::text_sizer::TextSizer& measurer) {
  // The three orbit values are references to the caller's state. Input is applied before the
  // projection is built, so a drag shows in the frame in which it arrives.
  welmo_core::context::LeafOptions leaf;
  leaf.style.width = SizeSpec::percent(100.0f);
  leaf.style.flex_grow = 1.0f;
  leaf.style.min_height = 320.0f;
  // Dragging needs the leaf to be interactive, and the key handling below needs it to take focus.
  leaf.interactive = 1;
  leaf.focusable = 1;
  leaf.kind = WidgetKind::Panel;
  const welmo_core::context::Response r = ctx.add_leaf("obj_3d_viewport_canvas", "", leaf, measurer);

  // A drag of 100 to the right adds 1.2 radians of yaw, and 100 downwards adds 1.0 of pitch. Pitch
  // stops at 1.45, a little short of a quarter turn at about 1.57, so the model cannot tip over
  // the pole; yaw may go round without end.
  if (r.pressed && (r.drag_delta[0] != 0.0f || r.drag_delta[1] != 0.0f)) {
    yaw = wrap_yaw(yaw + 0.012f * r.drag_delta[0]);
    pitch = std::clamp(pitch + 0.01f * r.drag_delta[1], -1.45f, 1.45f);
  }
  // Keys act only while the canvas has focus, so they do not turn the model while the user types
  // in another field.
  if (r.has_focus) {
    namespace keys = welmo_core::keys;
    const keys::Modifiers none{};
    if (ctx.input.key_pressed(keys::kLeft, none)) yaw = wrap_yaw(yaw - 0.15f);
    if (ctx.input.key_pressed(keys::kRight, none)) yaw = wrap_yaw(yaw + 0.15f);
    if (ctx.input.key_pressed(keys::kUp, none)) pitch = std::clamp(pitch + 0.12f, -1.45f, 1.45f);
    if (ctx.input.key_pressed(keys::kDown, none)) pitch = std::clamp(pitch - 0.12f, -1.45f, 1.45f);
    if (ctx.input.key_pressed(keys::Key{keys::kCharacter, 0, 'r'}, none)) {
      // The same start view as the Reset Orbit button in orbit_controls_panel; a change to one
      // belongs in the other too.
      yaw = 0.6f;
      pitch = 0.35f;
      zoom = 1.0f;
    }
  }
  const float s = static_cast<float>(ctx.input.scroll_delta_y) / 64.0f;
  // Scrolling follows the pointer and does not need focus.
  if (s != 0.0f && r.hovered) {
    // Limits what a single frame can do: an s of 50 gives a factor of 1.1, while a burst of 500 is
    // held at 1.35. As zoom is multiplied, a step feels the same at any magnification.
    const float factor = std::clamp(1.0f + 0.002f * s, 0.75f, 1.35f);
    zoom = std::clamp(zoom * factor, 0.4f, 3.0f);
  }

  const auto [x, y, w, h] = r.rect;
  // Written as a negated test so that a NaN size also returns. By now the input has been applied,
  // and only the drawing is skipped.
  if (!(w > 8.0f && h > 8.0f)) return r;
  // Held at 1 or more, so borders and corners do not shrink below their base size on a small
  // scale.
  const float sigma = std::max(ctx.scale, 1.0f);
  const float cx = x + w / 2;
  const float cy = y + h / 2;
  const float m = std::min(w, h);
  const std::array<float, 4> clip = box_of(x, y, w, h);
  const welmo_math::mesh::MeshRect mesh_clip{x, y, w, h};

  std::vector<DrawCmd> cmds;
  // Room for the background, the disc behind the model and one dot per vertex, under the same
  // limit of 256 as the dots below. Lines are not counted, as draw_line sends them to the canvas
  // directly.
  cmds.reserve(2 + (mesh.vertices.size() <= 256 ? mesh.vertices.size() : 0));
  DrawCmd bg = rounded_rect_cmd(clip, clip, {10 * sigma, 10 * sigma, 10 * sigma, 10 * sigma}, theme.bg_well_recessed,
                                mix(theme.bg_well_recessed, 236, theme.accent_glacial), theme.border_hairline, sigma);
  bg.flags = kGradientFill;
  cmds.push_back(bg);
  cmds.push_back(circle(cx, cy, 0.56f * m, with_alpha(theme.accent_glacial, 0x12), clip));

  // At zoom 1 one unit covers a quarter of the shorter side, so 100 pixels in a canvas 400 high
  // and wider than that. The zoom is limited again because the value comes from the caller and is
  // clamped above only when the user scrolls.
  const Projection project{std::cos(yaw),  std::sin(yaw), std::cos(pitch), std::sin(pitch), cx, cy,
                           0.25f * m * std::clamp(zoom, 0.4f, 3.0f)};
  const std::uint32_t grid = with_alpha(theme.border_hairline, 0x34);
  // Nine lines each way, 0.35 apart from -1.4 to 1.4, form a floor at height -1.1. They go through
  // the same projection as the model and so turn with it.
  for (int i = -4; i <= 4; ++i) {
    const float c = 0.35f * static_cast<float>(i);
    draw_line(ctx, mesh_clip, project(c, -1.1f, -1.4f).at, project(c, -1.1f, 1.4f).at, 1.0f, grid);
    draw_line(ctx, mesh_clip, project(-1.4f, -1.1f, c).at, project(1.4f, -1.1f, c).at, 1.0f, grid);
  }
  // The axes start at the middle of the floor and are 0.65 long each, which is why the vertical
  // one ends at -1.1 + 0.65 = -0.45.
  const welmo_math::mesh::Point origin = project(0, -1.1f, 0).at;
  draw_line(ctx, mesh_clip, origin, project(0.65f, -1.1f, 0).at, 1.6f, with_alpha(theme.crimson.dot, 0xBE));
  draw_line(ctx, mesh_clip, origin, project(0, -0.45f, 0).at, 1.6f, with_alpha(theme.emerald.dot, 0xBE));
  draw_line(ctx, mesh_clip, origin, project(0, -1.1f, 0.65f).at, 1.6f, with_alpha(theme.accent_glacial, 0xBE));

  const std::uint32_t far = with_alpha(theme.accent_glacial, 0x91);
  const std::uint32_t near = with_alpha(theme.accent_ash_pearl, 0xFF);
  // Bounds the work per frame for large meshes: edges past the first 1500 are not drawn.
  const std::size_t edges = std::min<std::size_t>(mesh.edges.size(), 1500);
  const std::size_t count = mesh.vertices.size();
  for (std::size_t e = 0; e < edges; ++e) {
    const auto [i, j] = mesh.edges[e];
    // An index equal to the count is already out of range. Such an edge is skipped so that the
    // reads below stay inside the vertex list.
    if (i >= count || j >= count) continue;
    const auto& a = mesh.vertices[i];
    const auto& b = mesh.vertices[j];
    const Projected pa = project(a[0], a[1], a[2]);
    const Projected pb = project(b[0], b[1], b[2]);
    // One colour per edge, from the mean depth of its ends, so a long edge running away from the
    // viewer has no shading along its length.
    draw_line(ctx, mesh_clip, pa.at, pb.at, 1.6f, depth_colour((pa.depth + pb.depth) / 2, far, near));
  }
  // Dots are all or nothing: a mesh of 257 vertices gets none, as they would crowd the wireframe
  // and add a command each.
  if (count <= 256) {
    const float d = std::max(4.5f * sigma, 4.0f);
    for (const auto& v : mesh.vertices) {
      const Projected p = project(v[0], v[1], v[2]);
      cmds.push_back(circle(p.at.x, p.at.y, d, 0xFFFFF8D7u, clip));
    }
  }
  // The background comes first in the list and the dots last, so the list order keeps the dots on
  // top of it.
  ctx.paint(r.node, cmds);
  return r;
}

// The sliders and the canvas edit the same three app values, so moving a slider turns the model in
// this frame, and a drag moves the sliders in the next.
void orbit_controls_panel(app::ClientApp& app, const ArtistView& view) {
  Context& ctx = view.ctx;
  {
    const Container row(ctx, {}, WidgetKind::Row, row_style(12.0f));
    struct SliderRow {
      std::string_view caption;
      // Points at the app's own field, so the slider writes to it without a copy back.
      float* value;
      float low, high;
    };
    const std::array<SliderRow, 3> sliders{{
        {localized(app, "Yaw", "Guinada (Yaw)"), &app.orbit_yaw, -std::numbers::pi_v<float>, std::numbers::pi_v<float>},
        {localized(app, "Pitch", "Inclina\xC3\xA7\xC3\xA3o (Pitch)"), &app.orbit_pitch, -1.5f, 1.5f},
        {localized(app, "Zoom", "Zoom"), &app.orbit_zoom, 0.4f, 3.0f},
    }};
    // Matched to the sliders by position, so both arrays must keep the same order. These ids do
    // not depend on the language, unlike the captions.
    static constexpr std::array<std::string_view, 3> kIds{"yaw_slider", "pitch_slider", "zoom_slider"};
    for (std::size_t i = 0; i < sliders.size(); ++i) {
      LayoutStyle column;
      column.mode = LayoutMode::Column;
      column.width = SizeSpec::px(210.0f);
      column.gap = 3.0f;
      const Container col(ctx, sliders[i].caption, WidgetKind::Column, column);
      (void)kit::caption_text(ctx, view.theme, sliders[i].caption, view.measurer);
      // Has to be matched by pop_id before the loop goes round, or the ids of later widgets would
      // be nested one level deeper each time.
      ctx.push_id("slider");
      welmo_core::context::Response out;
      (void)welmo_widgets::basic::slider::slider(out, ctx, view.theme, kIds[i], *sliders[i].value, sliders[i].low,
                                                 sliders[i].high, {}, view.measurer);
      ctx.pop_id();
    }
    welmo_widgets::basic::ButtonOptions reset;
    reset.size = 1;
    reset.variant = welmo_widgets::basic::ButtonVariant{3};
    welmo_core::context::Response out;
    if (welmo_widgets::basic::button(out, ctx, view.theme, localized(app, "Reset Orbit", "Resetar \xC3\x93rbita"), reset,
                                     view.measurer)
            .clicked) {
      app.orbit_yaw = 0.6f;
      app.orbit_pitch = 0.35f;
      app.orbit_zoom = 1.0f;
    }
  }
  const preview::PreviewSlot& slot = app.preview_a;
  // Tested before the mesh, so a load in progress shows as loading rather than as a missing mesh.
  if (slot.loading) {
    kit::loading_card(ctx, view.theme, "artist_3d_loading", localized(app, "Loading 3D mesh...", "Carregando malha 3D..."),
                      app.preview_path_a.value_or(slot.requested_path), view.measurer);
    return;
  }
  // Also covers an asset of another kind, such as an image, which has a preview but no mesh.
  if (!slot.mesh) {
    (void)welmo_widgets::notices::notice_banner(
        ctx, view.theme, "artist_3d_empty", 37, localized(app, "No .OBJ mesh loaded", "Nenhuma malha .OBJ carregada"),
        localized(app, "Select a Wavefront .obj asset from the depot browser to orbit its wireframe.",
                  "Selecione um asset Wavefront .obj no navegador para orbitar a malha."),
        std::nullopt, view.measurer);
    return;
  }
  {
    const Container row(ctx, {}, WidgetKind::Row, row_style(8.0f));
    // Counts the whole mesh, including parts that the canvas leaves out above its limits.
    badge(view, fmt::format("{} {}", slot.mesh->vertices.size(), localized(app, "vertices", "v\xC3\xA9rtices")), 4);
    badge(view, fmt::format("{} {}", slot.mesh->triangle_count, localized(app, "triangles", "tri\xC3\xA2ngulos")), 1);
    label(view, localized(app, "Drag to orbit \xC2\xB7 Scroll to zoom", "Arraste para orbitar \xC2\xB7 Scroll para zoom"),
          11.0f, 0, 0, view.theme.ink_secondary);
  }
  (void)obj_viewport_canvas(ctx, view.theme, *slot.mesh, app.orbit_yaw, app.orbit_pitch, app.orbit_zoom,
                            view.measurer);
}

// ---- waveform ----

welmo_core::context::Response wav_waveform_view(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                                std::span<const float> peaks,
                                                welmo_layout::text_sizer::TextSizer& measurer) {
  // Draws one bar per peak, mirrored about the centre line. The leaf is neither interactive nor
  // focusable, so the view only shows.
  welmo_core::context::LeafOptions leaf;
  leaf.style.width = SizeSpec::percent(100.0f);
  leaf.style.flex_grow = 1.0f;
  leaf.style.min_height = 220.0f;
  leaf.kind = WidgetKind::Panel;
  const welmo_core::context::Response r = ctx.add_leaf("wav_waveform", "", leaf, measurer);
  const auto [x, y, w, h] = r.rect;
  if (!(w > 8.0f && h > 8.0f)) return r;
  const float sigma = ctx.scale;
  const float pad = 12 * sigma;
  // Takes the padding off both sides. The lower bound of 8 keeps the bar width positive when
  // scaled padding uses up a narrow view, and the amplitude below is bounded in the same way.
  const float inner = std::max(w - 24 * sigma, 8.0f);
  const float x0 = x + pad;
  const float cy = y + h / 2;
  const float amp = std::max(h / 2 - 14 * sigma, 8.0f);
  const std::array<float, 4> clip = box_of(x, y, w, h);

  std::vector<DrawCmd> cmds;
  // Four fixed commands, the panel and three guide lines, and three for each peak: glow, body and
  // cap.
  cmds.reserve(4 + 3 * peaks.size());
  cmds.push_back(rounded_rect_cmd(clip, clip, {8 * sigma, 8 * sigma, 8 * sigma, 8 * sigma}, theme.bg_well_recessed,
                                  theme.bg_well_recessed, theme.border_hairline, sigma));
  const float guide_h = std::max(sigma, 1.0f);
  // Scales the alpha of the border to 115/256 with rounding, so an alpha of 128 becomes 58.
  const std::uint32_t faint = with_alpha(theme.border_hairline, (((theme.border_hairline >> 24) * 115) + 128) / 256);
  // The faint lines mark half the amplitude on either side of the centre line.
  cmds.push_back(filled(x0, cy - amp / 2, inner, guide_h, 0, faint, clip));
  cmds.push_back(filled(x0, cy, inner, guide_h, 0, theme.border_hairline, clip));
  cmds.push_back(filled(x0, cy + amp / 2, inner, guide_h, 0, faint, clip));

  // Counting at least one peak avoids a division by zero for an empty list; the loop then draws no
  // bars.
  const float n = static_cast<float>(std::max<std::size_t>(peaks.size(), 1));
  const float slot = inner / n;
  // fmax keeps the bar when 0.66 S is not a number.
  const float bar = std::fmax(0.66f * slot, 2.5f * sigma);
  // Centres a bar in its slot. At scale 1 with 800 pixels, 200 peaks give a slot of 4, a bar of
  // 2.64 and an offset of 0.68. With 400 peaks the slot is 2 but the bar keeps its minimum of 2.5,
  // so the offset is -0.25 and neighbours overlap slightly.
  const float offset = (slot - bar) / 2;
  const float glow_r = std::min(0.6f * bar, 5 * sigma);
  const float bar_r = std::min(0.45f * bar, 4 * sigma);
  const float cap = std::max(2.2f * sigma, 2.0f);
  const std::uint32_t top = theme.accent_ash_pearl;
  const std::uint32_t bottom = mix(theme.accent_glacial, 166, theme.emerald.dot);
  const std::uint32_t glow = with_alpha(theme.accent_ash_pearl, 0x1C);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const float left = x0 + static_cast<float>(i) * slot + offset;
    // Half the bar's height. With an amplitude of 100, a peak of 0.5 gives 50 and silence gives 4,
    // so quiet stretches still show as a line. Peaks above 1 are cut off and do not leave the
    // view.
    const float half = std::max(std::clamp(peaks[i], 0.04f, 1.0f) * amp, 3 * sigma);
    // The glow is larger than the bar on all sides and is added before it, so that it lies behind;
    // the bright cap follows last, on top of the body.
    cmds.push_back(filled(left - 1.5f * sigma, cy - half - 2 * sigma, bar + 3 * sigma, 2 * half + 4 * sigma, glow_r,
                          glow, clip));
    DrawCmd body = rounded_rect_cmd(box_of(left, cy - half, bar, 2 * half), clip, {bar_r, bar_r, bar_r, bar_r}, top,
                                    bottom, 0, 0);
    body.flags = kGradientFill;
    cmds.push_back(body);
    cmds.push_back(filled(left, cy - half, bar, cap, cap / 2, 0xDCFFFAE1u, clip));
  }
  ctx.paint(r.node, cmds);
  return r;
}

void waveform_panel(app::ClientApp& app, const ArtistView& view) {
  const preview::PreviewSlot& slot = app.preview_a;
  // Tests for peaks rather than for a preview, so an image or a mesh in the slot also leads to the
  // notice.
  if (!slot.peaks) {
    (void)welmo_widgets::notices::notice_banner(
        view.ctx, view.theme, "artist_wav_empty", 43, localized(app, "No .WAV audio loaded", "Nenhum \xC3\xA1udio .WAV carregado"),
        localized(app, "Select a .wav asset to inspect its static amplitude waveform preview.",
                  "Selecione um arquivo .wav para visualizar sua forma de onda de amplitude."),
        std::nullopt, view.measurer);
    return;
  }
  {
    const Container row(view.ctx, {}, WidgetKind::Row, row_style(8.0f));
    // Each figure is optional on its own, and a badge is left out where its figure is not known.
    if (slot.sample_rate) badge(view, fmt::format("{} Hz", *slot.sample_rate), 4);
    if (slot.channels) badge(view, fmt::format("{} ch", *slot.channels), 0);
    if (slot.duration_secs) badge(view, fmt::format("{:.2f}s", *slot.duration_secs), 1);
  }
  (void)wav_waveform_view(view.ctx, view.theme, *slot.peaks, view.measurer);
}

// ---- properties ----

void asset_properties_panel(app::ClientApp& app, const ArtistView& view) {
  const preview::PreviewSlot& slot = app.preview_a;
  if (!slot.has_preview()) {
    (void)welmo_widgets::notices::notice_banner(
        view.ctx, view.theme, "artist_props_empty", 22, localized(app, "No asset selected", "Nenhum asset selecionado"),
        localized(app, "Choose any studio asset to inspect file & media properties.",
                  "Escolha qualquer asset do est\xC3\xBA""dio para ver propriedades do arquivo e m\xC3\xAD""dia."),
        std::nullopt, view.measurer);
    return;
  }
  // Missing media values come back as dashes, so the list keeps the same rows for an image, a mesh
  // or a sound.
  const PropertyTexts t = property_texts(slot);
  namespace pl = welmo_widgets::property_list;
  const std::array<pl::PropertyListRow, 4> file{{
      {localized(app, "Path", "Caminho"), slot.path},
      {localized(app, "Kind", "Tipo"), slot.kind},
      {localized(app, "Extension", "Extens\xC3\xA3o"), t.extension},
      {localized(app, "Size", "Tamanho"), t.size},
  }};
  const std::array<pl::PropertyListRow, 3> media{{
      {localized(app, "Dimensions", "Dimens\xC3\xB5""es"), t.dimensions},
      {localized(app, "Geometry", "Geometria"), t.geometry},
      {localized(app, "Audio", "\xC3\x81udio"), t.audio},
  }};
  const std::array<pl::PropertyListSection, 2> sections{{
      {localized(app, "File", "Arquivo"), file},
      {localized(app, "Media Stream", "M\xC3\xAD""dia"), media},
  }};
  pl::PropertyListOptions options;
  options.show_filter = true;
  pl::property_list(view.ctx, view.theme, "artist_meta_props", sections, options, view.measurer);
}

// ---- image stage and comparison ----

void image_stage(app::ClientApp& app, const ArtistView& view) {
  // Tries the parts of the slot in turn: texture, peaks, mesh, then text. This makes the first tab
  // fit for any kind of asset, and an asset with several parts is shown by the first that matches.
  Context& ctx = view.ctx;
  const preview::PreviewSlot& slot = app.preview_a;
  if (slot.texture) {
    const DisplaySize size = stage_display_size(slot.texture->width, slot.texture->height);
    LayoutStyle stage = column_style(10.0f);
    stage.flex_grow = 1.0f;
    stage.min_height = 280.0f;
    stage.padding = {16, 16, 16, 16};
    const Container panel(ctx, "artist_img_stage", WidgetKind::Panel, stage);
    // The node index is checked against the list before use, and the style may be absent, in which
    // case the corners keep their default.
    if (panel.node < ctx.nodes.size()) {
      welmo_core::context::Node& node = ctx.nodes[panel.node];
      node.fill_colour = view.theme.bg_well_recessed;
      node.border_colour = view.theme.border_hairline;
      node.border_width = 1.0f;
      node.text_colour = view.theme.ink_primary;
      if (welmo_core::context::NodeStyle* style = ctx.style_mut(panel.node)) style->corner_radii = {10, 10, 10, 10};
    }
    bool found = false;
    const auto source = app::client_frame::store_image(app, view.images, slot.texture->id, found);
    (void)welmo_widgets::image_view::image_view(ctx, view.theme, "artist_img", source, size.width, size.height,
                                                welmo_widgets::image_view::ImageFit::Contain,
                                                welmo_widgets::image_view::kNoTint, 10.0f, view.measurer);
    const Container row(ctx, {}, WidgetKind::Row, row_style(8.0f));
    // Gives the size of the texture itself, which can differ from the fitted size on screen.
    badge(view, fmt::format("{} \xC3\x97 {} px", slot.texture->width, slot.texture->height), 4);
    badge(view, localized(app, "RGBA8 \xC2\xB7 Fit", "RGBA8 \xC2\xB7 Ajustar"), 0);
    return;
  }
  if (slot.peaks) {
    (void)wav_waveform_view(ctx, view.theme, *slot.peaks, view.measurer);
    return;
  }
  if (slot.mesh) {
    (void)obj_viewport_canvas(ctx, view.theme, *slot.mesh, app.orbit_yaw, app.orbit_pitch, app.orbit_zoom,
                              view.measurer);
    return;
  }
  // A preview without any part that can be drawn ends here too, not only an empty slot. Past this
  // test the slot is known to hold text.
  if (!slot.has_preview() || !slot.text) {
    kit::ImageRecord art;
    const auto found = app.embedded_images.records.find(8);
    // The picture is optional: without the record, or with theme variant 2, the card gets an empty
    // one and shows its texts alone.
    if (found != app.embedded_images.records.end() && found->second.present &&
        static_cast<std::uint8_t>(view.theme.variant) != 2) {
      bool in_store = false;
      art.source = app::client_frame::store_image(app, view.images, found->second.image_id, in_store);
      // Marked as present only if the store has the image, since a loaded record does not by
      // itself mean that there is a texture to draw.
      art.present = in_store;
      art.width = found->second.width;
      art.height = found->second.height;
    }
    (void)kit::empty_state_card(
        ctx, view.theme, "artist_empty_preview", art, localized(app, "Select a Studio Asset", "Selecione um Asset"),
        localized(app,
                  "Preview PNG, JPG, DDS, EXR, PSD, WAV, OBJ, or source files \xE2\x80\x94 and compare versions side-by-side.",
                  "Visualize PNG, JPG, DDS, EXR, PSD, WAV, OBJ ou arquivos de texto \xE2\x80\x94 e compare vers\xC3\xB5""es lado a lado."),
        std::nullopt, view.measurer);
    return;
  }
  // The slot's text only decides that this view is shown. The content comes from text_preview_view
  // in the app, so both have to be filled for the same asset.
  const welmo_widgets::basic::TextDrawer drawer(view.measurer);
  (void)welmo_widgets::code_editor::code_editor(ctx, app.text_preview_view, view.theme, "artist_txt_view",
                                                view.measurer, drawer);
}

void swap_compare_slots(app::ClientApp& app) {
  // Paths and previews change places together, so each picture stays with its own file name.
  std::swap(app.preview_path_a, app.preview_path_b);
  std::swap(app.preview_a, app.preview_b);
  // A load is started for a particular slot, so one still under way was meant for the other side.
  // It is requested again for the side where the path now is; a finished preview needs no new
  // load.
  if (app.preview_a.loading && app.preview_path_a) app.load_preview(true, *app.preview_path_a);
  if (app.preview_b.loading && app.preview_path_b) app.load_preview(false, *app.preview_path_b);
}

void compare_slot_a_card(app::ClientApp& app, const ArtistView& view) {
  // The fallback serves as the badge text when the path has no name to show, giving "A · Asset A".
  slot_card(app, view, app.preview_path_a, app.preview_a,
            {"cmp_slot_a", "Asset A", "A \xC2\xB7 {}", 4, "cmp_img_a",
             localized(app, "Select an image for Asset A.", "Selecione uma imagem para o Asset A.")});
}

void compare_slot_b_card(app::ClientApp& app, const ArtistView& view) {
  slot_card(app, view, app.preview_path_b, app.preview_b,
            {"cmp_slot_b",
             localized(app, "Asset B (Click 'Compare B' or Pick Asset B)",
                       "Asset B (Clique em 'Comparar B' ou Escolher Asset B)"),
             "B \xC2\xB7 {}", 2, "cmp_img_b",
             localized(app, "Pick a second asset to compare side-by-side.",
                       "Escolha um segundo asset para comparar lado a lado.")});
}

void ab_compare_panel(app::ClientApp& app, const ArtistView& view) {
  // Works on both slots, unlike the other panels, which read slot A alone. The toolbar comes
  // first, so that a swap is done before anything below it is drawn.
  Context& ctx = view.ctx;
  {
    const Container row(ctx, {}, WidgetKind::Row, row_style(8.0f));
    label(view, localized(app, "A / B Asset Comparison", "Compara\xC3\xA7\xC3\xA3o A / B de Assets"), 11.5f, 2, 0.008f,
          view.theme.ink_muted);
    const kit::ActionButton pick =
        kit::ActionButton::make(localized(app, "Pick Asset B...", "Escolher Asset B...")).size(kit::ButtonSize::Regular)
            .theme_icon(58);
    if (kit::action_button(ctx, view.theme, pick, view.measurer).clicked) {
      std::optional<std::filesystem::path> start;
      if (app.workspace_root) start = std::filesystem::path(*app.workspace_root);
      app.ask_for_path({false, std::string(localized(app, "Select Comparison Asset B", "Selecionar Asset B para Comparar")),
                        start, {}, [](app::ClientApp& a, const std::filesystem::path& chosen) {
                          // Only the path and the flag are set; artist_page loads slot B when it
                          // next runs.
                          a.preview_path_b = vesk_core::codec::utf8::to_lossy(chosen.native());
                          a.reload_b = true;
                        }});
    }
    kit::ActionButton swap = kit::ActionButton::make(localized(app, "Swap A \xE2\x86\x94 B", "Trocar A \xE2\x86\x94 B"))
                                 .variant(kit::ButtonVariant::Quiet)
                                 .size(kit::ButtonSize::Regular);
    // One path is enough for a swap, which then moves the asset to the empty side.
    if (!app.preview_path_a && !app.preview_path_b)
      swap = swap.disabled_reason(localized(app, "Select assets to swap", "Selecione assets para trocar"));
    // Done before the badge and the cards, so the sign of the difference and both pictures follow
    // in the same frame.
    if (kit::action_button(ctx, view.theme, swap, view.measurer).clicked) swap_compare_slots(app);
    if (const auto delta = delta_badge(app.preview_a, app.preview_b)) badge(view, delta->text, delta->tone);
  }
  // The split is the ClientApp's; a stand-in holds its place for the frame.
  welmo_widgets::docking::DockLayout layout =
      std::exchange(app.artist_split, welmo_widgets::docking::DockLayout::split(0, 0.5f));
  // From here until the layout is stored back, the app holds an even split in its place. A return
  // in between would leave that in the app and lose the position the user dragged to.
  const welmo_widgets::docking::DockAreaFrame frame = welmo_widgets::docking::dock_area(layout, ctx, "artist_cmp_split");
  {
    const Container col(ctx, {}, WidgetKind::Column, column_style(6.0f));
    compare_slot_a_card(app, view);
  }
  (void)layout.splitter(ctx, view.theme, view.measurer, frame);
  // A collapsed split hides side B and leaves its path and preview untouched.
  if (!layout.collapsed) {
    const Container col(ctx, {}, WidgetKind::Column, column_style(6.0f));
    compare_slot_b_card(app, view);
  }
  welmo_widgets::docking::dock_area_end(layout, ctx);
  // Hands the layout, with any drag of the splitter, back to the app for the next frame.
  app.artist_split = layout;
}

}  // namespace vesk_client_ui::ui::artist
