// The theme token editor: the body of the style window's scroll area.

#include <array>
#include <cmath>
#include <span>

#include "devtools/devtools_internal.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/slider.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/devtools/style_editor.hpp"

namespace welmo_widgets::devtools {
namespace token_editor_parts {

using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_layout::text_sizer::TextSizer;

// One slider row: its label, the slider's id, the range and the unit after
// the value.
struct SliderSpec {
  std::string_view label;
  // Separate from the label because the id names the slider widget, while the label is what the
  // user reads and hears.
  std::string_view id;
  // The range is passed to the slider on each frame and applies to that control only; other code
  // can still set a token outside it.
  float lo;
  float hi;
  std::string_view suffix;
};

// A row bound to a token.
struct TokenSlider {
  SliderSpec spec;
  // A plain function pointer, which a lambda without captures converts to, keeps the tables
  // constexpr. It returns a reference into whichever token set it is given, so the slider writes
  // straight into the live tokens.
  float& (*field)(ThemeTokens&);
};

// The accent's rows, bound to the frame's working values instead.
constexpr std::array<SliderSpec, 3> kOklch = {{
    {"OKLCH L", "ok_l", 0.25f, 0.95f, ""},
    {"OKLCH C", "ok_c", 0.0f, 0.32f, ""},
    {"OKLCH H", "ok_h", 0.0f, 360.0f, "°"},
}};
// The order red, green, blue must match the order in which the caller unpacks and repacks the
// accent, because rows and values are paired by index.
constexpr std::array<SliderSpec, 3> kRgb = {{
    {"Red", "acc_r", 0.0f, 255.0f, ""},
    {"Green", "acc_g", 0.0f, 255.0f, ""},
    {"Blue", "acc_b", 0.0f, 255.0f, ""},
}};

// The limits keep the interface usable while it is being edited: the editor is drawn with these
// same tokens, so a scale near zero would shrink its own labels.
constexpr std::array<TokenSlider, 3> kTypography = {{
    {{"Text Scale", "txt_scale", 0.6f, 2.0f, "x"}, [](ThemeTokens& t) -> float& { return t.text_scale; }},
    {{"Density Scale", "den_scale", 0.6f, 1.6f, "x"}, [](ThemeTokens& t) -> float& { return t.density_scale; }},
    {{"Titlebar H", "title_h", 22.0f, 44.0f, "pt"}, [](ThemeTokens& t) -> float& { return t.window_title_height; }},
}};
// Each row edits one entry of squircle_radii on its own. Nothing keeps the four in ascending
// order, so Xs can be set larger than Lg.
constexpr std::array<TokenSlider, 4> kRadii = {{
    {{"Radius Xs", "sq0", 0.0f, 20.0f, "pt"}, [](ThemeTokens& t) -> float& { return t.squircle_radii[0]; }},
    {{"Radius Sm", "sq1", 0.0f, 20.0f, "pt"}, [](ThemeTokens& t) -> float& { return t.squircle_radii[1]; }},
    {{"Radius Md", "sq2", 0.0f, 24.0f, "pt"}, [](ThemeTokens& t) -> float& { return t.squircle_radii[2]; }},
    {{"Radius Lg", "sq3", 0.0f, 28.0f, "pt"}, [](ThemeTokens& t) -> float& { return t.squircle_radii[3]; }},
}};
// Only omega0 can be edited here. The other spring values stay as the theme set them.
constexpr std::array<TokenSlider, 3> kSprings = {{
    {{"Micro w0", "sp_micro", 4.0f, 80.0f, ""}, [](ThemeTokens& t) -> float& { return t.spring_micro.omega0; }},
    {{"Snappy w0", "sp_snappy", 4.0f, 80.0f, ""}, [](ThemeTokens& t) -> float& { return t.spring_snappy.omega0; }},
    {{"Spatial w0", "sp_spatial", 4.0f, 80.0f, ""}, [](ThemeTokens& t) -> float& { return t.spring_spatial.omega0; }},
}};
// These rows all edit glass_liquid, which a preset button replaces as a whole.
constexpr std::array<TokenSlider, 7> kLiquidGlass = {{
    {{"Blur Spread", "lg_blur_spread", 0.5f, 3.5f, "x"},
     [](ThemeTokens& t) -> float& { return t.glass_liquid.blur_spread; }},
    {{"Refraction px", "lg_refraction_px", 0.0f, 36.0f, "px"},
     [](ThemeTokens& t) -> float& { return t.glass_liquid.refraction_px; }},
    {{"Dispersion px", "lg_dispersion_px", 0.0f, 6.0f, "px"},
     [](ThemeTokens& t) -> float& { return t.glass_liquid.dispersion_px; }},
    {{"Bevel px", "lg_bevel_width_px", 4.0f, 42.0f, "px"},
     [](ThemeTokens& t) -> float& { return t.glass_liquid.bevel_width_px; }},
    {{"Vibrancy", "lg_vibrancy", 0.8f, 2.4f, "x"},
     [](ThemeTokens& t) -> float& { return t.glass_liquid.vibrancy_saturation; }},
    {{"Fresnel", "lg_fresnel", 0.0f, 2.0f, ""}, [](ThemeTokens& t) -> float& { return t.glass_liquid.fresnel_gain; }},
    {{"Adaptive Luma", "lg_adaptive_luma", 0.0f, 0.65f, ""},
     [](ThemeTokens& t) -> float& { return t.glass_liquid.adaptive_luma; }},
}};

// Label, control, label, control: the rows of one section in two columns.
LayoutStyle section_grid() {
  // Children fill the grid in order, two to a row, so each entry must add exactly a label and then
  // a control. One extra widget would push every later slider into the label column.
  LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Grid;
  s.grid_columns = 2;
  s.width = SizeSpec::percent(100.0f);
  s.height = SizeSpec::automatic();
  s.column_gap = 10.0f;
  s.row_gap = 4.0f;
  s.align_items = welmo_layout::style::Align::Center;
  return s;
}

// Wide enough for every label at the usual text scale, so the sliders of
// all sections line up.
constexpr float kLabelColumn = 100.0f;

// A row label and its slider, bound to `value`; true when the user moved it.
// The slider's id is the row's id text; its accessible name the label.
bool slider_row(Context& ctx, const ThemeTokens& copy, const SliderSpec& row, float& value, TextSizer& m) {
  (void)basic::label_styled(ctx, copy, row.label, 0, basic::font_size_from(13.0f, copy.text_scale), -0.005f,
                            copy.ink_primary, false, kLabelColumn, 0, m);
  // Label and slider are separate widgets, so the slider alone would be announced without its
  // visible text. The accessible name is set on its node to link the two.
  basic::slider::SliderOptions o;
  o.suffix = row.suffix;
  Response r;
  (void)basic::slider::slider(r, ctx, copy, row.id, value, row.lo, row.hi, o, m);
  ctx.set_accessible_name(r.node, row.label);
  // The value has already been written through the reference. The result only tells callers that
  // must rebuild something from it, as the accent sections do.
  return r.activated;
}

// Drawing uses copy while the sliders write to live, so dragging Text Scale does not resize the
// rows under the pointer in the middle of a frame. The results are dropped because nothing has to
// be derived from these tokens here.
void token_section(Context& ctx, const ThemeTokens& copy, ThemeTokens& live, std::span<const TokenSlider> rows,
                   TextSizer& m) {
  basic::Container panel(ctx, "", WidgetKind::Panel, section_grid());
  for (const TokenSlider& row : rows) (void)slider_row(ctx, copy, row.spec, row.field(live), m);
}

// The three sliders of one accent form; true when any of them moved.
bool accent_section(Context& ctx, const ThemeTokens& copy, const std::array<SliderSpec, 3>& rows,
                    std::array<float, 3>& values, TextSizer& m) {
  basic::Container panel(ctx, "", WidgetKind::Panel, section_grid());
  bool moved = false;
  // The |= runs slider_row for every row. A short-circuiting || would stop drawing the remaining
  // sliders as soon as one had moved.
  for (std::size_t i = 0; i < rows.size(); ++i) moved |= slider_row(ctx, copy, rows[i], values[i], m);
  return moved;
}

void contrast_badge(Context& ctx, const ThemeTokens& t, TextSizer& m) {
  // Both ratios are measured against the canvas. The grade and the badge colour follow the text
  // ratio alone; the accent ratio is only displayed.
  const float r1 = wcag_contrast_ratio(t.ink_primary, t.bg_canvas);
  const float r2 = wcag_contrast_ratio(t.accent_glacial, t.bg_canvas);
  basic::DecimalBuffer a;
  basic::DecimalBuffer b;
  detail::CutText<48> text;
  text.add("WCAG ")
      .add(basic::format_decimal(a, r1))
      .add(":1 ")
      .add(contrast_grade(r1))
      .add(" / Acc ")
      .add(basic::format_decimal(b, r2))
      .add(":1");
  // Uses the same limit as contrast_grade, so the badge turns amber exactly when the grade reads
  // "Low".
  const bool low = r1 < 4.5f;
  const std::uint32_t tone = low ? t.amber.dot : t.emerald.dot;
  welmo_core::context::LeafOptions o;
  o.style.padding = {8, 2, 8, 2};
  o.font_size = 10.5f;
  o.kind = WidgetKind::Badge;
  const Response r = ctx.add_leaf(std::nullopt, text.view(), o, m);
  detail::dress(ctx, r.node,
                {.text = tone,
                 .fill = detail::alpha_k(tone, low ? 46 : 41),
                 .border = detail::alpha_k(tone, 115),
                 .border_width = 1.0f,
                 .radius = 4.5f});
}

// Red is in the lowest byte, green at shift 8 and blue at shift 16. For 0xFF3366CC the shifts 0, 8
// and 16 give 204, 102 and 51.
float channel_of(std::uint32_t colour, int shift) { return static_cast<float>((colour >> shift) & 0xFFu); }

std::uint32_t rgb_byte(float v) {
  const float r = std::round(v);
  // The negated test sends NaN to 0 together with negative values. Both limits are checked before
  // the cast, since converting a float that does not fit into an unsigned integer is undefined. So
  // 127.5 gives 128 and 300 gives 255.
  return !(r >= 0.0f) ? 0u : r >= 255.0f ? 255u : static_cast<std::uint32_t>(r);
}

}  // namespace token_editor_parts

// Turns each colour into a relative luminance and divides the lighter by the darker, so the order
// of the arguments does not matter and the result is at least 1. Alpha is ignored: a translucent
// colour is rated as if it were opaque.
float wcag_contrast_ratio(std::uint32_t a, std::uint32_t b) noexcept {
  const auto luminance = [](std::uint32_t colour) {
    const auto linear = [&](int shift) {
      const float c = static_cast<float>((colour >> shift) & 0xFFu) / 255.0f;
      // Very dark channels take the straight segment of the sRGB curve. Byte 10 is about 0.0392
      // and still falls on it, while byte 11, about 0.0431, takes the power branch.
      return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    // The weights add up to 1, so white has a luminance of 1 and black 0.
    return 0.2126f * linear(0) + 0.7152f * linear(8) + 0.0722f * linear(16);
  };
  const float la = luminance(a);
  const float lb = luminance(b);
  // White on black gives 1.05 / 0.05 = 21. The added 0.05 also keeps the divisor above zero for
  // black.
  return (std::fmax(la, lb) + 0.05f) / (std::fmin(la, lb) + 0.05f);
}

// Both limits are inclusive: 4.5 is already "AA" and 7 is "AAA". A NaN ratio fails both
// comparisons and reads "Low".
std::string_view contrast_grade(float ratio) noexcept { return ratio >= 7.0f ? "AAA" : ratio >= 4.5f ? "AA" : "Low"; }

std::uint32_t accent_from_oklch(float l, float c, float h) noexcept {
  // Alpha is fixed at 1, so the accent is opaque whatever it was before. Packing into 8 bits per
  // channel rounds the colour, so reading it back may give slightly different L, C and H.
  return welmo_math::color::oklch_to_srgb({l, c, h, 1.0f}).to_rgba8();
}

std::uint32_t accent_from_rgb(float r, float g, float b) noexcept {
  using token_editor_parts::rgb_byte;
  // Packs red into the lowest byte and forces alpha to 255. For example, 255, 128, 0 becomes
  // 0xFF0080FF.
  return rgb_byte(r) | rgb_byte(g) << 8 | rgb_byte(b) << 16 | 0xFF000000u;
}

void theme_token_editor(Context& ctx, ThemeTokens& live, welmo_layout::text_sizer::TextSizer& m) {
  namespace p = token_editor_parts;
  using welmo_core::context::WidgetKind;
  // Drawn with the tokens as they were on entry; an accent change is seen
  // at once, the other sliders' changes from the next frame.
  ThemeTokens copy = live;
  // Captures copy by reference, so headings drawn after an accent change already use the new
  // colours.
  const auto divider_and_heading = [&](std::string_view text) {
    basic::hairline_divider(ctx, copy, m);
    detail::heading(ctx, copy, text, m, 2);
  };

  // 1-2. The accent in OKLCH, recomputed from the stored colour every frame,
  // so the sliders snap back to what the 8-bit accent can hold.
  detail::heading(ctx, copy, "OKLCH ACCENT & DERIVED TOKENS", m, 2);
  const welmo_math::color::Oklab lab =
      welmo_math::color::linear_to_oklab(welmo_math::color::LinearRgba::from_rgba8(live.accent_glacial));
  const welmo_math::color::Oklch lch = welmo_math::color::oklab_to_oklch(lab);
  // Lightness is taken from the Oklab value, chroma and hue from its polar form. The order must
  // match kOklch and the arguments of accent_from_oklch.
  std::array<float, 3> lch_values = {lab.l, lch.c, lch.h};
  if (p::accent_section(ctx, copy, p::kOklch, lch_values, m)) {
    // Rebuilt only when a slider moved. Doing it every frame would pass the stored accent through
    // the conversion again and again and could make it drift by rounding.
    live = live.with_accent(accent_from_oklch(lch_values[0], lch_values[1], lch_values[2]));
    copy = live;
  }

  // 3
  std::array<float, 3> rgb = {p::channel_of(live.accent_glacial, 0), p::channel_of(live.accent_glacial, 8),
                              p::channel_of(live.accent_glacial, 16)};
  // The channels were read after the OKLCH block, so these sliders follow an OKLCH edit in the
  // same frame. An edit made here reaches the OKLCH sliders on the next one.
  if (p::accent_section(ctx, copy, p::kRgb, rgb, m)) {
    live = live.with_accent(accent_from_rgb(rgb[0], rgb[1], rgb[2]));
    copy = live;
  }

  // 4-5
  {
    basic::HexColorBuffer hex;
    (void)basic::label_styled(ctx, copy, basic::format_hex_color(hex, live.accent_glacial, false), 1, 11.5f, 0.0f,
                              copy.ink_muted, true, 0, 0, m);
  }
  // Live and copy still agree here, because each accent edit refreshes copy. From the next section
  // on, sliders change live alone and the two may differ until the function is entered again.
  p::contrast_badge(ctx, live, m);

  // 6-8
  divider_and_heading("TYPOGRAPHY & DENSITY");
  p::token_section(ctx, copy, live, p::kTypography, m);
  divider_and_heading("SQUIRCLE RADII");
  p::token_section(ctx, copy, live, p::kRadii, m);
  divider_and_heading("SPRINGS & BACKDROP");
  p::token_section(ctx, copy, live, p::kSprings, m);
  {
    // One response serves both checkboxes and is not read afterwards: each checkbox changes its
    // flag in live directly.
    welmo_core::context::Response cr;
    (void)basic::checkbox(cr, ctx, copy, "Frosted Backdrop", live.enable_frosted_backdrop,
                          basic::CheckboxOptions::defaults(), m);
    (void)basic::checkbox(cr, ctx, copy, "Liquid Glass", live.enable_liquid_glass, basic::CheckboxOptions::defaults(),
                          m);
  }
  // 9. Read after the checkbox: switching it off hides the rows at once.
  if (live.enable_liquid_glass) p::token_section(ctx, copy, live, p::kLiquidGlass, m);
}

}  // namespace welmo_widgets::devtools
