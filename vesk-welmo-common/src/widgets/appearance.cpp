/*
 * Draws the appearance page as two cards, one for language and window material and one for accents
 * and themes. A shared Frame passes the state, the theme and a changed flag down through the
 * helpers. Clicks write straight into the preferences and raise the flag, and the entry point
 * saves once at the end if it was raised. Hovering only fills the preview fields, which are
 * cleared at the start of every call and which theme_from_prefs reads in place of the stored
 * choice.
 */
#include "vesk-welmo-common/widgets/appearance.hpp"

#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-theme/presets.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/visuals.hpp"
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

namespace appearance_impl {

using oslayer::text::eq_ignore_ascii_case;

// The id is the stored value and never depends on the language; only the two labels do.
struct GlassChoice {
  std::string_view id;
  std::string_view english;
  std::string_view portuguese;
};
constexpr std::array<GlassChoice, 6> kGlassChoices{{
    {"standard", "Standard", "Padrão"},
    {"clear_crystal", "Crystal", "Cristal"},
    {"deep_smoked", "Smoked", "Fumê"},
    {"iridescent_prism", "Prism", "Prisma"},
    {"frosted_toolbar", "Frosted", "Fosco"},
    {"off", "Off", "Desligado"},
}};

// Position matters: index 0 is English, and the control's handler treats any other index as
// Portuguese.
constexpr std::array<std::string_view, 2> kLanguages{"English", "Português (BR)"};
// Both lists must follow the numbering of BackdropKind, since the index is cast to and from that
// enum. Their order must also match each other, or a choice would change meaning with the
// language.
constexpr std::array<std::string_view, 4> kBackdropsEnglish{"Mica", "Acrylic", "Tabbed", "None"};
constexpr std::array<std::string_view, 4> kBackdropsPortuguese{"Mica", "Acrylic", "Tabbed", "Nenhum"};

// Palette slots a gallery tile shows.
constexpr std::size_t kTileFill = 0;
constexpr std::size_t kTileBorder = 6;
constexpr std::size_t kTileInk = 7;
constexpr std::size_t kTileAccent = 10;
constexpr std::array<std::size_t, 4> kSwatchSlots{1, 2, 10, 13};
// Walked with the same index as kSwatchSlots, so the two arrays must stay equally long. The ids
// keep the four swatches of a tile apart.
constexpr std::array<std::string_view, 4> kSwatchIds{"c0", "c1", "c2", "c3"};

// Holds references, so it must not outlive the appearance_settings call that creates it.
struct Frame {
  studio::StudioState& state;
  const ThemeTokens& theme;
  welmo_layout::text_sizer::TextSizer& measurer;
  // Fixed when the page starts drawing. After a language click the rest of that pass keeps the old
  // language, and the new one appears on the next call.
  bool pt = false;
  bool changed = false;

  [[nodiscard]] std::string_view tr(std::string_view en, std::string_view pt_text) const { return pt ? pt_text : en; }
};

void section_header(Context& ctx, const Frame& f, std::string_view text) {
  const float size = kit_text_size(f.theme, 11.5f);
  welmo_core::context::LeafOptions o;
  o.style.padding = {0.0f, 4.0f, 0.0f, 2.0f};
  o.font_size = size;
  const Response r = ctx.add_leaf(std::nullopt, text, o, f.measurer);
  // The response's node index is checked before use, as indexing ctx.nodes beyond its end would be
  // undefined behaviour. accent_chip makes the same check.
  if (r.node >= ctx.nodes.size()) return;
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.text_colour = f.theme.ink_muted;
  n.fill_colour = 0;
  n.border_colour = 0;
  n.border_width = 0;
  // A style is edited only if the node already has one; a node without one has no corner radii to
  // clear.
  if (n.style != welmo_core::context::kNone) {
    if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) st->corner_radii = {};
  }
  // Applied last with the same size the leaf was created with, now adding the bold font and letter
  // spacing.
  ctx.set_node_text_style(r.node, kit_font(kKitBold), size, 0.008f, 0, f.measurer);
}

void row_label(Context& ctx, const Frame& f, std::string_view text) {
  (void)kit_label(ctx, f.theme, text, {12.0f, f.theme.ink_secondary, kKitBold}, f.measurer);
}

basic::ButtonOptions small_button(basic::ButtonVariant variant) {
  basic::ButtonOptions o = basic::ButtonOptions::defaults();
  o.size = 0;
  o.variant = variant;
  return o;
}

void language_and_material(Context& ctx, Frame& f, std::uint8_t& language) {
  section_header(ctx, f, f.tr("Language & Window Material", "Idioma & Material da Janela"));
  {
    // Each row sits in its own block, so it closes before the next one opens and the rows stack
    // instead of nesting.
    const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(12, Align::Center, true));
    row_label(ctx, f, f.tr("Language", "Idioma"));
    // Goes in as the current choice and comes back as the new one when the control reports a
    // change.
    std::size_t selected = f.pt ? 1 : 0;
    if (basic::segmented_control(ctx, f.theme, "set_lang_seg", kLanguages, selected,
                                 basic::SegmentedOptions::defaults(), f.measurer)) {
      // The caller's language value and the stored locale are updated together so that they agree
      // after the click.
      language = selected != 0 ? 1 : 0;
      f.state.prefs.set_locale(selected != 0);
      f.changed = true;
    }
  }
  {
    const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(12, Align::Center, true));
    row_label(ctx, f, f.tr("OS Backdrop", "Fundo do Sistema"));
    std::size_t selected = static_cast<std::size_t>(f.state.prefs.backdrop_kind());
    if (basic::segmented_control(ctx, f.theme, "set_backdrop_seg", f.pt ? kBackdropsPortuguese : kBackdropsEnglish,
                                 selected, basic::SegmentedOptions::defaults(), f.measurer)) {
      // An index above 3 becomes Mica instead of being cast to a value the enum does not name.
      f.state.prefs.set_backdrop(selected <= 3 ? static_cast<studio::BackdropKind>(selected) : studio::BackdropKind::Mica);
      f.changed = true;
    }
  }
  {
    const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(8, Align::Center));
    row_label(ctx, f, f.tr("Liquid Glass", "Vidro Líquido"));
    for (const GlassChoice& g : kGlassChoices) {
      // Decided before the button is drawn, so after a click the highlight moves on the next pass.
      // Stored text that matches no id highlights no button.
      const bool current = eq_ignore_ascii_case(f.state.prefs.glass_preset, g.id);
      Response r;
      if (basic::button(r, ctx, f.theme, f.tr(g.english, g.portuguese),
                        small_button(current ? basic::ButtonVariant::Accent : basic::ButtonVariant::Ghost), f.measurer)
              .clicked) {
        f.state.prefs.glass_preset = std::string(g.id);
        f.changed = true;
      }
    }
  }
}

void accent_chip(Context& ctx, Frame& f, const welmo_theme::presets::AccentPreset& accent) {
  // No stored accent means that no chip is selected; the Theme Default button is highlighted
  // instead.
  const std::optional<std::string>& chosen = f.state.prefs.accent_id;
  const bool selected = chosen && eq_ignore_ascii_case(*chosen, accent.id);
  welmo_core::context::LeafOptions o;
  o.style.width = SizeSpec::px(22);
  o.style.height = SizeSpec::px(22);
  o.style.min_width = 22;
  o.style.min_height = 22;
  o.interactive = 1;
  o.focusable = 1;
  o.kind = WidgetKind::Button;
  const Response r = ctx.add_leaf(accent.id, {}, o, f.measurer);
  if (r.node >= ctx.nodes.size()) return;
  // A radius of 11 is half of the 22 pixel side, which makes the chip a circle. The ring is 2 wide
  // when selected or hovered, but only selection changes its colour.
  kd::dress(ctx, r.node,
            {accent.accent, std::nullopt, selected ? f.theme.ink_primary : f.theme.border_hairline,
             selected || r.hovered ? 2.0f : 1.0f, std::nullopt, 11.0f});
  ctx.nodes[r.node].text_colour = accent.on_accent;
  ctx.nodes[r.node].cursor = kd::kCursorPointer;
  basic::focus_emphasis(ctx, f.theme, r.id, r.node, r.rect, 11.0f, r.has_focus);
  ctx.set_accessible_name(r.node, accent.display_name);
  hover_text(ctx, f.theme, r, accent.display_name, f.measurer);
  // Fills both levels of the preview: a preview is active, and it names this accent.
  if (r.hovered) f.state.accent_preview.emplace(std::string(accent.id));
  if (r.clicked) {
    f.state.prefs.accent_id = std::string(accent.id);
    f.changed = true;
  }
}

void theme_tile(Context& ctx, Frame& f, const welmo_theme::presets::ThemePreset& preset) {
  const auto& p = preset.palette;
  welmo_layout::style::LayoutStyle style = kd::column(5, Align::Start, true);
  style.padding = {8, 8, 8, 8};
  Response r;
  {
    // The tile is a container acting as a button, so it has to be made focusable and interactive
    // by hand. It stays open while the swatches and the name are added as its children.
    const basic::Container tile(ctx, preset.id, WidgetKind::Button, style);
    ctx.set_focusable(tile.node);
    ctx.nodes[tile.node].cursor = kd::kCursorPointer;
    // Must come before the styling below, which needs the hover and focus state.
    r = ctx.interact(ctx.nodes[tile.node].id, tile.node, true, false);
    const bool selected = eq_ignore_ascii_case(f.state.prefs.theme_id, preset.id);
    // Colours come from the preset's own palette rather than the active theme, so every tile shows
    // its own look. Hovering brings the accent border, while selection also doubles its width.
    kd::dress(ctx, tile.node,
              {p[kTileFill], std::nullopt, selected || r.hovered ? p[kTileAccent] : p[kTileBorder],
               selected ? 2.0f : 1.0f, std::nullopt, 8.0f});
    ctx.nodes[tile.node].text_colour = p[kTileInk];
    basic::focus_emphasis(ctx, f.theme, r.id, tile.node, r.rect, 8.0f, r.has_focus);
    ctx.set_accessible_name(tile.node, preset.display_name);
    {
      const basic::Container swatches(ctx, {}, WidgetKind::Row, kd::row(4, Align::Center));
      for (std::size_t k = 0; k < kSwatchSlots.size(); ++k) {
        welmo_core::context::LeafOptions o;
        o.style.width = SizeSpec::px(12);
        o.style.height = SizeSpec::px(6);
        o.style.min_width = 12;
        o.style.min_height = 6;
        const Response s = ctx.add_leaf(kSwatchIds[k], {}, o, f.measurer);
        const std::uint32_t c = p[kSwatchSlots[k]];
        kd::dress(ctx, s.node, {c, std::nullopt, 0, 0.0f, std::nullopt, 3.0f});
      }
    }
    (void)kit_label(ctx, f.theme, preset.display_name, {11.5f, p[kTileInk], kKitBold}, f.measurer);
  }
  // High contrast is tested first, so a preset that is both light and high contrast is described
  // as high contrast. This runs after the tile's block has closed, which keeps the hover text from
  // being added inside the tile.
  const std::string_view kind = preset.is_high_contrast ? f.tr("High Contrast", "Alto Contraste")
                                : preset.is_light       ? f.tr("Light", "Claro")
                                                        : f.tr("Dark", "Escuro");
  fmt::memory_buffer hover;
  fmt::format_to(std::back_inserter(hover), "{} ({})", preset.display_name, kind);
  hover_text(ctx, f.theme, r, std::string_view(hover.data(), hover.size()), f.measurer);
  if (r.hovered) f.state.theme_preview = std::string(preset.id);
  if (r.clicked) {
    f.state.prefs.theme_id = std::string(preset.id);
    f.changed = true;
  }
}

void theme_gallery(Context& ctx, Frame& f) {
  section_header(ctx, f, f.tr("Accent Override", "Cor de Destaque"));
  {
    const basic::Container row(ctx, {}, WidgetKind::Row, kd::row(6, Align::Center));
    Response r;
    const bool own = !f.state.prefs.accent_id.has_value();
    (void)basic::button(r, ctx, f.theme, f.tr("Theme Default", "Padrão"),
                        small_button(own ? basic::ButtonVariant::Accent : basic::ButtonVariant::Glass), f.measurer);
    // The inner nullopt is deliberate: it sets the outer optional and leaves the inner one empty,
    // which previews the theme's own accent. Assigning nullopt directly would clear the preview
    // and show the stored accent.
    if (r.hovered) f.state.accent_preview.emplace(std::nullopt);
    if (r.clicked) {
      f.state.prefs.accent_id.reset();
      f.changed = true;
    }
    for (const welmo_theme::presets::AccentPreset& accent : welmo_theme::presets::accent_presets()) {
      accent_chip(ctx, f, accent);
    }
  }
  basic::hairline_divider(ctx, f.theme, f.measurer);
  section_header(ctx, f, f.tr("Studio Themes (hover to preview)", "Temas Studio (passe o mouse para pré-visualizar)"));
  welmo_layout::style::LayoutStyle grid;
  grid.mode = welmo_layout::style::LayoutMode::Grid;
  grid.grid_columns = 4;
  grid.gap = 8;
  grid.width = SizeSpec::fill(1.0f);
  grid.height = SizeSpec::automatic();
  // Stays open to the end of the function, so each tile becomes a grid cell. With four columns,
  // ten presets would fill three rows, the last holding two.
  const basic::Container gallery(ctx, "vesk_theme_grid", WidgetKind::Panel, grid);
  for (const welmo_theme::presets::ThemePreset& preset : welmo_theme::presets::theme_presets()) theme_tile(ctx, f, preset);
}

welmo_layout::style::LayoutStyle card_style() {
  welmo_layout::style::LayoutStyle s = kd::column(10, Align::Start, true);
  s.padding = {14, 14, 14, 14};
  return s;
}

}  // namespace appearance_impl

}  // namespace

bool appearance_settings(studio::StudioState& state, Context& ctx, const ThemeTokens& theme, std::uint8_t& language,
                         welmo_layout::text_sizer::TextSizer& measurer) {
  // Both previews are cleared before anything is drawn, so one survives this call only if its
  // chip, button or tile is hovered during it.
  state.accent_preview.reset();
  state.theme_preview.reset();
  appearance_impl::Frame f{state, theme, measurer, language != 0};
  // The cards ask for liquid glass as the theme does; welmo's card drops the
  // request under reduced transparency.
  const bool glass = theme.enable_liquid_glass;
  // The nested lambdas capture f by reference and run during this call, which is why changed can
  // be read straight after it.
  basic::column_container(ctx, 12, static_cast<std::uint8_t>(Align::Stretch), [&](Context& c) {
    basic::card_container(c, theme, "settings_lang_material_card", appearance_impl::card_style(), glass,
                          [&](Context& cc) { appearance_impl::language_and_material(cc, f, language); });
    basic::card_container(c, theme, "settings_theme_gallery_card", appearance_impl::card_style(), glass,
                          [&](Context& cc) { appearance_impl::theme_gallery(cc, f); });
  });
  // Hovering alone never reaches the disk, and several changes in one pass lead to a single save.
  if (!f.changed) return false;
  studio::save_ui_prefs(state.prefs);
  return true;
}

}  // namespace vesk_welmo_common::widgets
