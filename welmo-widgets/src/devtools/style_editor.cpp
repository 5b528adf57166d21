// The style and physics editor: its window, body and exports.

#include "welmo-widgets/devtools/style_editor.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "devtools/devtools_internal.hpp"
#include "welmo-theme/presets.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/devtools/devtools.hpp"
#include "welmo-widgets/window.hpp"

namespace welmo_widgets::devtools {
namespace style_editor_parts {

using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::presets::GlassPreset;
using welmo_theme::tokens::ThemeVariant;

// The index of an item is the mode number passed to for_mode: 0 dark, 1 light, 2 high contrast.
// Reordering the names would select the wrong theme. Mode 3 has no item here and is reached
// through the tag beside the control.
constexpr std::array<std::string_view, 3> kModeItems = {"Dark", "Light", "HighContrast"};

struct PresetButton {
  std::string_view label;
  GlassPreset preset;
};
constexpr std::array<PresetButton, 6> kPresets = {{
    {"Standard", GlassPreset::Standard},
    {"Card", GlassPreset::FrostedCard},
    {"Crystal", GlassPreset::ClearCrystal},
    {"Smoked", GlassPreset::DeepSmoked},
    {"Prism", GlassPreset::IridescentPrism},
    {"Toolbar", GlassPreset::FrostedToolbar},
}};

// The numeric value of the variant is the mode number used throughout the editor, so mode_name,
// the segmented control and the checks for modes 1 to 3 all depend on the enum's order.
std::uint8_t mode_of(const ThemeTokens& t) { return static_cast<std::uint8_t>(t.variant); }

// Mode 0 and any number outside 1 to 3 come out as "dark", so the JSON export has a name for every
// value.
std::string_view mode_name(std::uint8_t mode) {
  switch (mode) {
    case 1: return "light";
    case 2: return "high_contrast";
    case 3: return "high_contrast_light";
    default: return "dark";
  }
}

// Wrapping lets a row of buttons continue on a second line when the window is narrow.
LayoutStyle centred_row(float gap) {
  LayoutStyle s = detail::row_of(gap);
  s.wrap = 1;
  s.align_items = welmo_layout::style::Align::Center;
  return s;
}

bool push_button(Context& ctx, const ThemeTokens& theme, std::string_view label, std::uint8_t size,
                 basic::ButtonVariant variant, TextSizer& m) {
  basic::ButtonOptions o = basic::ButtonOptions::defaults();
  o.size = size;
  o.variant = variant;
  Response r;
  return basic::button(r, ctx, theme, label, o, m).clicked;
}

// The "HC Light" tag: a clickable leaf, in the accent while that mode is on.
bool hc_light_tag(Context& ctx, const ThemeTokens& t, TextSizer& m) {
  // No id is given for the leaf. The look is chosen after add_leaf because the hover state comes
  // from its response.
  welmo_core::context::LeafOptions o;
  o.style.padding = {7, 4, 7, 4};
  o.font_size = 11.0f;
  o.interactive = 1;
  o.focusable = 1;
  o.kind = WidgetKind::Tag;
  const Response r = ctx.add_leaf(std::nullopt, "HC Light", o, m);
  detail::LeafLook look{.border_width = 1.0f, .radius = t.squircle_radii[1]};
  // The set passed in decides this, so after a switch made by the segmented control earlier in the
  // frame the tag already shows the new mode.
  if (t.variant == ThemeVariant::HighContrastLight) {
    look.text = t.accent_glacial;
    look.fill = t.accent_glacial_glow;
    look.border = t.accent_glacial;
  } else {
    look.text = t.ink_secondary;
    look.fill = r.hovered ? t.glass_surface_1.fill_top : t.glass_surface_0.fill_top;
    look.border = t.border_hairline;
  }
  detail::dress(ctx, r.node, look);
  // The index is checked before the direct write into the node list; a leaf without a node keeps
  // its response but gets no cursor.
  if (r.node < ctx.nodes.size()) ctx.nodes[r.node].cursor = 1;
  return r.clicked;
}

void copied_badge(Context& ctx, const ThemeTokens& t, TextSizer& m) {
  welmo_core::context::LeafOptions o;
  o.style.padding = {6, 2, 6, 2};
  o.font_size = 10.5f;
  o.kind = WidgetKind::Badge;
  const Response r = ctx.add_leaf(std::nullopt, "Copied!", o, m);
  detail::dress(ctx, r.node,
                {.text = t.emerald.dot,
                 .fill = detail::alpha_k(t.emerald.dot, 51),
                 .border = detail::alpha_k(t.emerald.dot, 141),
                 .border_width = 1.0f,
                 .radius = 5.0f});
}

// A preset on liquid glass; refused (liquid glass off) where the theme must
// stay opaque.
void apply_glass_preset(ThemeTokens& t, GlassPreset preset) {
  const std::uint8_t mode = mode_of(t);
  // Any one of these is enough to force opacity. For example, Smoked picked in dark mode with
  // reduced transparency stores the Off material and clears enable_liquid_glass, which also hides
  // the preset row from the next frame on.
  const bool opaque = t.is_high_contrast || mode == 2 || mode == 3 || t.reduced_transparency;
  const GlassPreset chosen = opaque ? GlassPreset::Off : preset;
  t.enable_liquid_glass = !opaque;
  // The whole material is replaced, so slider edits to the liquid glass values are lost when a
  // preset is applied. The second argument is true for the two light modes, 1 and 3.
  t.glass_liquid = welmo_theme::presets::glass_material(chosen, mode == 1 || mode == 3);
}

// A mode's default set as this window needs it: the form factor's metrics
// and reduced motion (its flag and stiff springs) are the device's and the
// user's, not the mode's, and survive a mode change or a reset.
ThemeTokens mode_defaults(std::uint8_t mode, const ThemeTokens& live) {
  // Start from the full default set and then put back what must survive. In the other order
  // for_mode would overwrite the form factor and the springs.
  ThemeTokens t = for_mode(mode);
  t.set_form_factor(live.form_factor);
  if (live.reduced_motion) {
    t.reduced_motion = true;
    // All three springs get the same values, so no group of animations keeps its slower default
    // while motion is reduced.
    t.spring_micro = t.spring_snappy = t.spring_spatial = {120, 1};
  }
  return t;
}

void body(Context& ctx, const StyleEditorEnv& env, TextSizer& m) {
  // The members of env are references, so writing through the const env still changes the caller's
  // tokens and flags. Edits go to live; widgets are drawn from copy.
  ThemeTokens& copy = env.copy;
  ThemeTokens& live = env.live;
  // Replaces every token, including edits made so far, and refreshes copy at once so that the rows
  // below are drawn in the new mode during this frame.
  const auto change_to = [&](std::uint8_t mode) {
    live = mode_defaults(mode, live);
    copy = live;
  };

  // 1-2
  detail::heading(ctx, copy, "THEME MODE", m, 2);
  {
    basic::Container row(ctx, "mode_row", WidgetKind::Row, centred_row(8));
    const std::uint8_t mode = mode_of(live);
    // Mode 3 is shown as HighContrast, since it has no segment of its own: modes 0, 1, 2 and 3
    // give the indices 0, 1, 2 and 2.
    std::size_t selected = mode == 1 ? 1 : mode >= 2 && mode <= 3 ? 2 : 0;
    if (basic::segmented_control(ctx, copy, "mode_seg", kModeItems, selected, basic::SegmentedOptions::defaults(), m)) {
      change_to(static_cast<std::uint8_t>(selected));
    }
    // Tested after the segmented control, so if both reported a change in one frame the tag would
    // win.
    if (hc_light_tag(ctx, copy, m)) change_to(3);
  }
  basic::hairline_divider(ctx, copy, m);

  // 4
  basic::scroll_area::scroll_area(ctx, "style_tokens_scroll", copy, detail::scroller_style(6), false,
                                  basic::scroll_bars::ScrollBarMode::Auto, nullptr,
                                  [&](Context& c) { theme_token_editor(c, live, m); });
  // The token editor wrote into live while the scroll area was drawn from copy. Taking the edits
  // over here lets the export and preset rows use them in the same frame.
  copy = live;
  basic::hairline_divider(ctx, copy, m);

  // 6
  {
    basic::Container row(ctx, "style_export_row", WidgetKind::Row, centred_row(6));
    // The button only raises a flag. The caller exports once the window is done, so the text also
    // contains edits made later in this body.
    if (push_button(ctx, copy, "Copy Overrides", 1, basic::ButtonVariant::Glass, m)) env.copy_overrides = true;
    if (push_button(ctx, copy, "Copy JSON", 1, basic::ButtonVariant::Glass, m)) env.copy_json = true;
    if (push_button(ctx, copy, "Reset Mode Defaults", 1, basic::ButtonVariant::Ghost, m)) {
      // Passing the current mode back in discards the token edits but keeps the mode, the form
      // factor and reduced motion.
      change_to(mode_of(live));
    }
    // Both sides are in the time of ctx.elapsed. A deadline of 0, the default before any copy, is
    // already past, so no badge is drawn.
    if (static_cast<float>(ctx.elapsed) < env.copied_until) {
      copied_badge(ctx, copy, m);
      // The note must go on time without further input.
      ctx.wants_another_frame = 1;
    }
  }

  // 7
  if (live.enable_liquid_glass) {
    // The condition reads live after the token editor has run, so the Liquid Glass checkbox shows
    // or hides this row in the same frame.
    basic::Container row(ctx, "style_glass_presets_row", WidgetKind::Row, centred_row(4));
    (void)basic::label_styled(ctx, copy, "Glass Preset", 2, 11.0f, 0.02f, copy.ink_muted, false, 0, 0, m);
    for (const PresetButton& b : kPresets) {
      if (push_button(ctx, copy, b.label, 0, basic::ButtonVariant::Glass, m)) {
        apply_glass_preset(live, b.preset);
        copy = live;
      }
    }
  }
}

}  // namespace style_editor_parts

void style_panel_body(Context& ctx, const StyleEditorEnv& env, welmo_layout::text_sizer::TextSizer& m) {
  style_editor_parts::body(ctx, env, m);
}

std::string theme_overrides_export(const ThemeTokens& tokens) {
  // The base is the plain set from for_mode, not mode_defaults, so a form factor or reduced motion
  // carried over by the editor is not part of what the tokens are compared with.
  const ThemeTokens base = for_mode(style_editor_parts::mode_of(tokens));
  return welmo_theme::tokens::overrides_text(welmo_theme::tokens::theme_overrides(tokens, base));
}

std::string theme_json_export(const ThemeTokens& t) {
  basic::HexColorBuffer hex;
  // Doubled braces print as single ones, and a text scale of 1 is written as 1.000. The only
  // strings inserted are a fixed mode name and a hex colour, so nothing needs escaping.
  return fmt::format(R"({{"mode":"{}","accent_glacial":"{}","text_scale":{:.3f},"density_scale":{:.3f},)"
                     R"("window_title_height":{:.1f},"enable_frosted_backdrop":{},"enable_liquid_glass":{}}})",
                     style_editor_parts::mode_name(style_editor_parts::mode_of(t)),
                     basic::format_hex_color(hex, t.accent_glacial, false), t.text_scale, t.density_scale,
                     t.window_title_height, t.enable_frosted_backdrop, t.enable_liquid_glass);
}

void style_physics_editor(Context& ctx, ThemeTokens& live, bool& open, welmo_layout::text_sizer::TextSizer& m) {
  // 1
  const float until = ctx.state_map.get_or_default<float>(kStyleEditorKey, 0);
  ThemeTokens copy = live;
  // The window is given this constant snapshot, so edits made by the body cannot alter the theme
  // it was handed halfway through drawing.
  const ThemeTokens frame_theme = live;
  bool overrides = false;
  bool json = false;

  // 2
  window::FloatingWindow w = window::FloatingWindow::make(kStyleWindowId, kStyleWindowTitle);
  w.position = {380, 48};
  w.size = {370, 460};
  w.min_size = {280, 260};
  w.open = &open;
  (void)w.show(ctx, frame_theme, m, [&](Context& c) {
    style_panel_body(
        c, {.copy = copy, .live = live, .copy_overrides = overrides, .copy_json = json, .copied_until = until}, m);
  });

  // 3-4
  const auto stamp = [&] {
    // The deadline for the badge was read before the window was drawn, so the one written here
    // takes effect from the next call.
    ctx.state_map.get_or_default<float>(kStyleEditorKey, 0) = static_cast<float>(ctx.elapsed) + kCopiedSeconds;
  };
  if (overrides) {
    stamp();
    // Exported from live after the window has run, so the text includes the edits of this frame.
    // If both flags are set, the overrides win and no JSON is written.
    ctx.clipboard_out = theme_overrides_export(live);
  } else if (json) {
    stamp();
    ctx.clipboard_out = theme_json_export(live);
  }
}

}  // namespace welmo_widgets::devtools
