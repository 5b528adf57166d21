/*
 * Draws the pair of cards that choose between a full download and on-demand files, in one variant
 * with images and one with icons. Both variants open a row, draw each card in its own cell through
 * a local lambda, and close the containers in reverse order. The card texts come from shared
 * builders, and a click is written through choose into the caller's clone_mode string. No state is
 * kept here: the selection is worked out from that string on each call.
 */
#include "vesk-client-ui/ui/onboarding/clone_mode.hpp"

#include <array>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "welmo-layout/style.hpp"

namespace vesk_client_ui::ui::onboarding {

namespace clone_mode_detail {

namespace kit = vesk_welmo_common::widgets;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;

// Holds views only. The builders below fill them from string literals, which live for the whole
// program, so a returned value can't dangle.
struct CardTexts {
  std::string_view title;
  std::string_view badge;
  std::uint8_t badge_tone;
  std::string_view description;
};

CardTexts full_card(bool pt) {
  return {pt ? "Download Completo" : "Full Download", pt ? "Recomendado" : "Recommended", 1,
          pt ? "Baixa todos os arquivos localmente com verificação BLAKE3."
             : "Fetches every file locally right away with BLAKE3 verification."};
}

CardTexts vfs_card(bool pt) {
  return {pt ? "VFS Sob Demanda" : "On-Demand VFS", pt ? "Agente VFS" : "VFS Agent", 4,
          pt ? "Registra o workspace para VFS sob demanda com o Agente Vesk."
             : "Registers workspace for On-Demand VFS dehydration via Vesk Agent."};
}

// Leaves the row open. The caller must draw the cells and then call end_container once for it,
// after each cell has closed its own container.
void open_row(Context& ctx, std::string_view id, float spacing, std::uint8_t align) {
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.width = welmo_layout::style::SizeSpec::percent(100.0f);
  row.gap = spacing;
  // The number is cast without a range check, so callers must pass a value that Align defines.
  row.align_items = static_cast<welmo_layout::style::Align>(align);
  (void)ctx.begin_container(id, WidgetKind::Row, row, welmo_core::context::kInheritLayer);
}

// Each card takes an even share of the row.
void open_cell(Context& ctx, std::string_view id) {
  welmo_layout::style::LayoutStyle cell;
  cell.mode = welmo_layout::style::LayoutMode::Column;
  cell.width = welmo_layout::style::SizeSpec::percent(50.0f);
  cell.flex_grow = 1.0f;
  cell.flex_shrink = 1.0f;
  (void)ctx.begin_container(id, WidgetKind::Column, cell, welmo_core::context::kInheritLayer);
}

// Clicks made while busy are dropped here, so the cards are still drawn but the mode can't change
// during a running operation.
void choose(std::string& clone_mode, std::string_view mode, bool busy) {
  if (!busy) clone_mode = std::string(mode);
}

}  // namespace clone_mode_detail

void clone_mode_options_register(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                                 const welmo_theme::tokens::ThemeTokens& theme, const CloneCardImages& images,
                                 welmo_layout::text_sizer::TextSizer& measurer, bool portuguese,
                                 std::string& clone_mode, bool busy) {
  namespace d = clone_mode_detail;
  // Read once before drawing. A click on the first card changes clone_mode at once, but both cards
  // keep the old highlight until the next call, so they never both appear selected.
  const bool full = clone_mode == kFullMode;
  d::open_row(ctx, "reg_mode_row", spacing, align);
  const auto card = [&](std::string_view id, const d::CardTexts& t, const d::kit::ImageRecord& image, bool selected,
                        std::string_view mode) {
    d::open_cell(ctx, "");
    // A named array keeps the description line alive for the whole radio_card call.
    const std::array<std::string_view, 1> lines{t.description};
    if (d::kit::radio_card(ctx, theme, id, image, t.title, {t.badge, t.badge_tone}, lines, t.title, selected,
                           measurer))
      d::choose(clone_mode, mode, busy);
    ctx.end_container();
  };
  card("reg_mode_full", d::full_card(portuguese), images.full, full, kFullMode);
  // Selected means "not full", so an empty or unknown clone_mode highlights this card, although
  // the string itself stays as it was until a click.
  card("reg_mode_vfs", d::vfs_card(portuguese), images.vfs, !full, kVfsMode);
  ctx.end_container();
}

void clone_mode_options_join(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                             const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                             bool portuguese, std::string& clone_mode, bool busy) {
  namespace d = clone_mode_detail;
  using vesk_welmo_common::icons::AppIcon;
  const bool full = clone_mode == kFullMode;
  d::open_row(ctx, "inv_mode_row", spacing, align);
  const auto card = [&](std::string_view id, const d::CardTexts& t, AppIcon icon, bool selected, std::string_view mode) {
    d::open_cell(ctx, "");
    if (d::kit::choice_card(ctx, theme, id, icon, t.title, t.description, {t.badge, t.badge_tone}, selected, measurer)
            .clicked)
      d::choose(clone_mode, mode, busy);
    ctx.end_container();
  };
  // The ids differ from those of the other variant, and the icon is picked by its number in
  // AppIcon, so renumbering that enum would change the picture.
  card("inv_mode_full", d::full_card(portuguese), static_cast<AppIcon>(27), full, kFullMode);
  card("inv_mode_vfs", d::vfs_card(portuguese), static_cast<AppIcon>(16), !full, kVfsMode);
  ctx.end_container();
}

}  // namespace vesk_client_ui::ui::onboarding
