#pragma once
// The artist stage's viewers: the orbiting wireframe of a mesh, the static
// waveform of a sound, the picture of slot A, the side-by-side comparison of
// both slots, and the properties list. Each draws from the ClientApp's two
// preview slots and keeps nothing of its own between frames; the numbers
// they lay out by are the free functions below.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vesk-client-ui/preview/records.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-text/image_store.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::artist {

// What every artist view is drawn with: this frame's Context, theme and text
// engine, and the window's image store the slots' textures live in.
struct ArtistView {
  welmo_core::context::Context& ctx;
  const welmo_theme::tokens::ThemeTokens& theme;
  welmo_layout::text_sizer::TextEngine& measurer;
  welmo_text::image_store::ImageStore& images;
};

// ---- layout rules ----

struct DisplaySize {
  float width = 0;
  float height = 0;
};

// The orbit's yaw kept in [0, 2π).
[[nodiscard]] float wrap_yaw(float yaw) noexcept;
// Slot A's picture on the Preview tab: small ones enlarged up to twice
// toward 360 on the long side, others fitted into 720 × 460.
[[nodiscard]] DisplaySize stage_display_size(std::uint32_t width, std::uint32_t height) noexcept;
// A comparison card's picture: fitted into 420 × 360, never enlarged.
[[nodiscard]] DisplaySize compare_display_size(std::uint32_t width, std::uint32_t height) noexcept;

struct DeltaBadge {
  std::string text;  // "Delta: -1.0 KiB"
  std::uint8_t tone = 0;
};
// B's size against A's, when both slots hold a preview.
[[nodiscard]] std::optional<DeltaBadge> delta_badge(const preview::PreviewSlot& a, const preview::PreviewSlot& b);

// The value texts of the properties list; "—" for what is not known.
struct PropertyTexts {
  std::string size;
  std::string dimensions;
  std::string geometry;
  std::string audio;
  std::string extension;
};
[[nodiscard]] PropertyTexts property_texts(const preview::PreviewFields& slot);

// The final component of a path when it is valid UTF-8, else none.
[[nodiscard]] std::optional<std::string> display_file_name(const std::optional<std::string>& path);

// ---- the viewers ----

// The 3D tab: orbit sliders, reset, the loading and empty states, the mesh
// counts and the canvas.
void orbit_controls_panel(app::ClientApp& app, const ArtistView& view);
// The canvas: applies this frame's drag, keys and scroll to the orbit, then
// draws grid, axes, edges and (for small meshes) vertex dots.
welmo_core::context::Response obj_viewport_canvas(welmo_core::context::Context& ctx,
                                                  const welmo_theme::tokens::ThemeTokens& theme,
                                                  const preview::MeshPreview& mesh, float& yaw, float& pitch,
                                                  float& zoom, welmo_layout::text_sizer::TextSizer& measurer);

// The waveform tab: format badges over the chart, or the empty banner.
void waveform_panel(app::ClientApp& app, const ArtistView& view);
// The chart node "wav_waveform" and its drawing; the node's response.
welmo_core::context::Response wav_waveform_view(welmo_core::context::Context& ctx,
                                                const welmo_theme::tokens::ThemeTokens& theme,
                                                std::span<const float> peaks,
                                                welmo_layout::text_sizer::TextSizer& measurer);

// The properties tab.
void asset_properties_panel(app::ClientApp& app, const ArtistView& view);

// The Preview tab: slot A in the viewer that fits what it holds.
void image_stage(app::ClientApp& app, const ArtistView& view);
// The Compare tab: Pick Asset B, the swap, the size delta and both cards in
// the "artist_cmp_split" dock area.
void ab_compare_panel(app::ClientApp& app, const ArtistView& view);
// Exchanges A and B, paths and whole slots (textures move with their slots);
// a moved slot still loading is requested again, since the result in
// flight no longer matches its slot and would be dropped.
void swap_compare_slots(app::ClientApp& app);

void compare_slot_a_card(app::ClientApp& app, const ArtistView& view);
void compare_slot_b_card(app::ClientApp& app, const ArtistView& view);

}  // namespace vesk_client_ui::ui::artist
