// The four built-in token sets. Dark and light are written out whole; the
// two high-contrast sets start from them and replace what differs.

#include <cmath>

#include "oslayer/bytes.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_theme::tokens {
namespace {

// Colours below are written #rrggbbaa as hex literals; the record keeps them
// with red in the low byte.
constexpr std::uint32_t c(std::uint32_t rrggbbaa) { return oslayer::bytes::byteswap(rrggbbaa); }

constexpr ThemeTokens make_dark() {
  ThemeTokens t;
  t.variant = ThemeVariant::Dark;
  t.bg_canvas = c(0x0b0c0eff);
  t.bg_well_recessed = c(0x07080aeb);
  t.rim_well_inner_dark = c(0x0000008c);
  t.rim_outer_abyss = c(0x000000b2);
  t.border_hairline = c(0xffffff11);
  t.border_row_whisper = c(0xffffff08);
  // fill top, fill bottom, rim zenith, rim nadir, shadow sigma, offset, alpha, dither
  t.glass_surface_0 = {c(0x101216c2), c(0x0d0f12c2), c(0xffffff1a), c(0xffffff08), 0, 0, 0, 0.65f};
  t.glass_surface_1 = {c(0x171a1fae), c(0x121418ae), c(0xffffff2a), c(0xffffff0c), 3, 2, 108, 0.75f};
  t.glass_surface_2 = {c(0x20242bbd), c(0x191c22bd), c(0xffffff3a), c(0xffffff10), 4, 2.5f, 120, 0.75f};
  t.glass_surface_3 = {c(0x2a2f38d2), c(0x21252cd2), c(0xffffff48), c(0xffffff14), 5, 3, 135, 0.75f};
  t.glass_floating = {c(0x1c20278a), c(0x12151a80), c(0xffffffa5), c(0xc3daf53a), 30, 12, 176, 0.8f};
  t.ink_primary = c(0xf4f5f7ff);
  t.ink_secondary = c(0xa3aab4ff);
  t.ink_muted = c(0x88909cff);
  t.ink_disabled = c(0x3e444dff);
  t.ink_on_pearl = c(0x0b0c0eff);
  t.accent_ash_pearl = c(0xe8eaeeff);
  t.accent_glacial = c(0x58a6ffff);
  t.accent_glacial_glow = c(0x58a6ff38);
  // dot, text, glass tint, rim tint
  t.emerald = {c(0x34d399ff), c(0x6ee7b7ff), c(0x34d3991c), c(0x34d39942)};
  t.amber = {c(0xfbbf24ff), c(0xfcd34dff), c(0xfbbf241c), c(0xfbbf2442)};
  t.crimson = {c(0xf87171ff), c(0xfca5a5ff), c(0xf871711e), c(0xf8717148)};
  t.glacial_info = {c(0x38bdf8ff), c(0x7dd3fcff), c(0x38bdf81c), c(0x38bdf842)};
  t.overlay_scrim = c(0x040508a8);
  t.tooltip_bg = c(0x1a1e25f4);
  t.tooltip_fg = c(0xf4f5f7ff);
  t.diff_added_bg = c(0x10b98122);
  t.diff_removed_bg = c(0xf8717122);
  t.chart_series = {c(0x58a6ffff), c(0xfb923cff), c(0x2dd4bfff), c(0xfacc15ff),
                    c(0xa78bfaff), c(0xf472b6ff), c(0x38bdf8ff), c(0xf87171ff)};
  t.focus_ring_color = c(0x58a6ffdc);
  t.focus_ring_width = 2;
  t.selection_bg = c(0x58a6ff4c);
  t.selection_fg = c(0xf4f5f7ff);
  t.caret_color = c(0x7dd3fcff);
  t.scrollbar_track = c(0xffffff08);
  t.scrollbar_thumb = c(0xffffff34);
  t.scrollbar_thumb_hover = c(0xffffff5c);
  t.link_color = c(0x70b8ffff);
  t.code_bg = c(0x0f1115eb);
  t.control_heights = {22, 26, 30, 36};
  t.squircle_radii = {5, 6, 7, 9};
  t.radius_popover = 13;
  t.radius_modal = 15;
  t.menu_bar_height = 28;
  t.window_title_height = 32;
  t.row_height = 32;
  t.text_scale = 1;
  t.density_scale = 1;
  t.tv_focus_scale = 1;
  t.disabled_opacity = 0.45f;
  t.spring_micro = {56, 1};
  t.spring_snappy = {42, 1};
  t.spring_spatial = {30, 0.94f};
  t.enable_frosted_backdrop = true;
  t.enable_liquid_glass = true;
  t.glass_liquid = {1.62f, 30, 2.6f, 22, 1.22f, 0.1f, 1, 0.65f};
  t.font_sizes = {11, 12, 13, 16, 20};
  t.line_height_ratio = 1.35f;
  t.space_scale = {4, 8, 12, 16, 24, 32};
  t.form_factor = FormFactor::Desktop;
  t.extra_effects = true;
  return t;
}

constexpr ThemeTokens make_light() {
  ThemeTokens t = make_dark();  // shares the metrics, springs, flags and type scale
  t.variant = ThemeVariant::Light;
  t.bg_canvas = c(0xeef1f5ff);
  t.bg_well_recessed = c(0xdce2eabf);
  t.rim_well_inner_dark = c(0x0f172a12);
  t.rim_outer_abyss = c(0x0f172a22);
  t.border_hairline = c(0x0f172a14);
  t.border_row_whisper = c(0x0f172a0a);
  t.glass_surface_0 = {c(0xf8fafcd2), c(0xf1f5f9d2), c(0xffffffe6), c(0x0f172a12), 0, 0, 0, 0.5f};
  t.glass_surface_1 = {c(0xffffffb8), c(0xf6f8fcb8), c(0xfffffff2), c(0x0f172a18), 3, 1.5f, 24, 0.5f};
  t.glass_surface_2 = {c(0xffffffd8), c(0xf9fafdd8), c(0xfffffffa), c(0x0f172a20), 4.5f, 2, 28, 0.5f};
  t.glass_surface_3 = {c(0xfffffff2), c(0xfafbfef2), c(0xffffffff), c(0x0f172a24), 6, 3, 34, 0.5f};
  t.glass_floating = {c(0xffffffb2), c(0xf4f8fea2), c(0xfffffff5), c(0xc4defc78), 28, 11, 56, 0.55f};
  t.ink_primary = c(0x111418ff);
  t.ink_secondary = c(0x4b5563ff);
  t.ink_muted = c(0x626d7cff);
  t.ink_disabled = c(0x8c94a0ff);
  t.ink_on_pearl = c(0xffffffff);
  t.accent_ash_pearl = c(0x111418ff);
  t.accent_glacial = c(0x2563ebff);
  t.accent_glacial_glow = c(0x2563eb30);
  t.emerald = {c(0x05825cff), c(0x02523bff), c(0x10b9811a), c(0x10b98140)};
  t.amber = {c(0xa85604ff), c(0x783008ff), c(0xf59e0b1a), c(0xd9770640)};
  t.crimson = {c(0xb91c1cff), c(0x991414ff), c(0xef44441a), c(0xdc262644)};
  t.glacial_info = {c(0x0269a4ff), c(0x025280ff), c(0x0ea5e91a), c(0x0284c740)};
  t.overlay_scrim = c(0x0f172a5c);
  t.tooltip_bg = c(0xfcfdfff8);
  t.tooltip_fg = c(0x111418ff);
  t.diff_added_bg = c(0x10b98120);
  t.diff_removed_bg = c(0xef444420);
  t.chart_series = {c(0x1d4ed8ff), c(0xc2410cff), c(0x0d9488ff), c(0xa16207ff),
                    c(0x6d28d9ff), c(0xbe185dff), c(0x0369a1ff), c(0xb91c1cff)};
  t.focus_ring_color = c(0x2563ebdc);
  t.selection_bg = c(0x2563eb34);
  t.selection_fg = c(0x111418ff);
  t.caret_color = c(0x1d4ed8ff);
  t.scrollbar_track = c(0x0f172a0a);
  t.scrollbar_thumb = c(0x0f172a38);
  t.scrollbar_thumb_hover = c(0x0f172a60);
  t.link_color = c(0x1d4ed8ff);
  t.code_bg = c(0xe2e8f0e6);
  t.glass_liquid = {1.56f, 28, 2.2f, 22, 1.12f, 0.14f, 1, 0.62f};
  return t;
}

// What both high-contrast sets replace besides their colours.
constexpr void make_high_contrast_common(ThemeTokens& t) {
  t.is_high_contrast = true;
  t.enable_liquid_glass = false;
  t.extra_effects = false;
  t.focus_ring_width = 2.5f;
  t.disabled_opacity = 0.55f;
  // Flat glass: scale_factor stays 1.
  t.glass_liquid.vibrancy_saturation = 1;
  t.glass_liquid.refraction_px = 0;
  t.glass_liquid.dispersion_px = 0;
  t.glass_liquid.bevel_width_px = 1;
  t.glass_liquid.fresnel_gain = 0;
  t.glass_liquid.adaptive_luma = 0;
  t.glass_liquid.blur_spread = 1;
}

// Replaces the four colours of a glass level and keeps its shadow.
constexpr void set_glass_colors(GlassSurface& g, std::uint32_t top, std::uint32_t bottom, std::uint32_t zenith,
                                std::uint32_t nadir) {
  g.fill_top = top;
  g.fill_bottom = bottom;
  g.rim_zenith = zenith;
  g.rim_nadir = nadir;
}

constexpr ThemeTokens make_high_contrast() {
  ThemeTokens t = make_dark();
  t.variant = ThemeVariant::HighContrast;
  make_high_contrast_common(t);
  t.bg_canvas = c(0x040506ff);
  t.bg_well_recessed = c(0x000000ff);
  t.rim_well_inner_dark = c(0x0000008c);
  t.rim_outer_abyss = c(0x000000b2);
  t.border_hairline = c(0xffffff70);
  t.border_row_whisper = c(0xffffff38);
  set_glass_colors(t.glass_surface_0, c(0x101216c2), c(0x0d0f12c2), c(0xffffff60), c(0xffffff08));
  set_glass_colors(t.glass_surface_1, c(0x171a1fae), c(0x121418ae), c(0xffffff80), c(0xffffff40));
  set_glass_colors(t.glass_surface_2, c(0x20242bbd), c(0x191c22bd), c(0xffffff9c), c(0xffffff10));
  set_glass_colors(t.glass_surface_3, c(0x2a2f38d2), c(0x21252cd2), c(0xffffffc0), c(0xffffff14));
  set_glass_colors(t.glass_floating, c(0x121418ff), c(0x0e1014ff), c(0xffffffb4), c(0xffffff48));
  t.ink_primary = c(0xffffffff);
  t.ink_secondary = c(0xe2e8f0ff);
  t.ink_muted = c(0xbec8d4ff);
  t.ink_disabled = c(0x828c9aff);
  t.accent_ash_pearl = c(0xe8eaeeff);
  t.accent_glacial = c(0x70b8ffff);
  t.accent_glacial_glow = c(0x58a6ff38);
  t.emerald = {c(0x34d399ff), c(0x6ee7b7ff), c(0x34d3991c), c(0x34d39942)};
  t.amber = {c(0xfbbf24ff), c(0xfcd34dff), c(0xfbbf241c), c(0xfbbf2442)};
  t.crimson = {c(0xf87171ff), c(0xfca5a5ff), c(0xf871711e), c(0xf8717148)};
  t.glacial_info = {c(0x38bdf8ff), c(0x7dd3fcff), c(0x38bdf81c), c(0x38bdf842)};
  t.overlay_scrim = c(0x000000d2);
  t.tooltip_bg = c(0x0e1014ff);
  t.tooltip_fg = c(0xffffffff);
  t.diff_added_bg = c(0x10b98140);
  t.diff_removed_bg = c(0xf8717140);
  t.focus_ring_color = c(0x93c5fdff);
  t.link_color = c(0x93c5fdff);
  return t;
}

constexpr ThemeTokens make_high_contrast_light() {
  ThemeTokens t = make_light();
  t.variant = ThemeVariant::HighContrastLight;
  make_high_contrast_common(t);
  t.bg_canvas = c(0xfcfdffff);
  t.bg_well_recessed = c(0xf0f4f9ff);
  t.rim_well_inner_dark = c(0x0f172a48);
  t.rim_outer_abyss = c(0x0f172a80);
  t.border_hairline = c(0x0f172a8a);
  t.border_row_whisper = c(0x0f172a44);
  set_glass_colors(t.glass_surface_0, c(0xfffffff5), c(0xf8fafdf5), c(0xffffffe6), c(0x0f172a60));
  set_glass_colors(t.glass_surface_1, c(0xfffffff8), c(0xfafcfff8), c(0xfffffff2), c(0x0f172a80));
  set_glass_colors(t.glass_surface_2, c(0xfffffffc), c(0xfbfcfffc), c(0xfffffffa), c(0x0f172a9c));
  set_glass_colors(t.glass_surface_3, c(0xffffffff), c(0xfcfdffff), c(0xffffffff), c(0x0f172ac0));
  set_glass_colors(t.glass_floating, c(0xffffffff), c(0xfafcffff), c(0xfffffff5), c(0x0f172ab4));
  t.ink_primary = c(0x000000ff);
  t.ink_secondary = c(0x161c26ff);
  t.ink_muted = c(0x323c4aff);
  t.ink_disabled = c(0x626c7aff);
  t.accent_ash_pearl = c(0x080a0eff);
  t.accent_glacial = c(0x0c44c0ff);
  t.accent_glacial_glow = c(0x0c44c044);
  t.emerald = {c(0x026c4cff), c(0x01422eff), c(0x05966920), c(0x026c4c80)};
  t.amber = {c(0x924004ff), c(0x602402ff), c(0xd9770620), c(0x92400480)};
  t.crimson = {c(0xa81010ff), c(0x780c0cff), c(0xdc262620), c(0xa8101080)};
  t.glacial_info = {c(0x025890ff), c(0x023e68ff), c(0x0284c720), c(0x02589080)};
  t.overlay_scrim = c(0x0f172a8c);
  t.tooltip_bg = c(0xffffffff);
  t.tooltip_fg = c(0x000000ff);
  t.diff_added_bg = c(0x05966930);
  t.diff_removed_bg = c(0xdc262630);
  t.focus_ring_color = c(0x0c44c0ff);
  t.link_color = c(0x0c44c0ff);
  return t;
}

constexpr ThemeTokens kDark = make_dark();
constexpr ThemeTokens kLight = make_light();
constexpr ThemeTokens kHighContrast = make_high_contrast();
constexpr ThemeTokens kHighContrastLight = make_high_contrast_light();

// The fourteen metrics a form factor rescales (tv_focus_scale is set apart).
template <class F>
void for_each_form_metric(ThemeTokens& t, const ThemeTokens& base, F&& f) {
  for (std::size_t i = 0; i < 4; ++i) f(t.control_heights[i], base.control_heights[i]);
  for (std::size_t i = 0; i < 4; ++i) f(t.squircle_radii[i], base.squircle_radii[i]);
  f(t.radius_popover, base.radius_popover);
  f(t.radius_modal, base.radius_modal);
  f(t.menu_bar_height, base.menu_bar_height);
  f(t.window_title_height, base.window_title_height);
  f(t.row_height, base.row_height);
  f(t.text_scale, base.text_scale);
}

// Raises v to at least `floor`; a result that is not a number keeps v.
void raise_to(float& v, float floor) {
  const float r = std::fmax(v, floor);
  if (!std::isnan(r)) v = r;
}

}  // namespace

ThemeTokens ThemeTokens::dark() noexcept { return kDark; }
ThemeTokens ThemeTokens::light() noexcept { return kLight; }

ThemeTokens ThemeTokens::base_variant(ThemeVariant variant, bool high_contrast) noexcept {
  const auto v = static_cast<std::uint8_t>(variant);
  const bool light = v == 1 || v == 3;
  const bool hc = high_contrast || v == 2 || v == 3;
  if (hc) return light ? kHighContrastLight : kHighContrast;
  return light ? kLight : kDark;
}

void ThemeTokens::set_form_factor(FormFactor to) noexcept {
  const FormFactor from = form_factor;
  if (to == from) return;

  const auto scale_all = [this](float factor) {
    for_each_form_metric(*this, *this, [factor](float& v, float) { v *= factor; });
  };

  if (from == FormFactor::Phone || from == FormFactor::Tablet) {
    const ThemeTokens base = base_variant(variant, is_high_contrast);
    for_each_form_metric(*this, base, [](float& v, float b) { v = b; });
    tv_focus_scale = 1;
  } else if (from == FormFactor::Tv) {
    scale_all(0.8f);
    tv_focus_scale = 1;
  }

  form_factor = to;

  if (to == FormFactor::Phone || to == FormFactor::Tablet) {
    const float d = density_scale > 0 && std::isfinite(density_scale) ? density_scale : 1.0f;
    static constexpr std::array<float, 4> kMinHeights{38, 44, 48, 56};
    for (std::size_t i = 0; i < 4; ++i) raise_to(control_heights[i], kMinHeights[i] / d);
    for (float& r : squircle_radii) r = std::fmax(1.25f * r, 6.0f);
    raise_to(radius_popover, 12);
    raise_to(radius_modal, 16);
    raise_to(menu_bar_height, 48 / d);
    raise_to(window_title_height, 48 / d);
    raise_to(row_height, 48 / d);
    raise_to(text_scale, to == FormFactor::Phone ? 1.10f : 1.05f);
    tv_focus_scale = 1;
  } else if (to == FormFactor::Tv) {
    scale_all(1.25f);
    tv_focus_scale = 1.05f;
  }
}

}  // namespace welmo_theme::tokens
