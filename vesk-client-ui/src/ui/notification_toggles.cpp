/*
 * Draws one row of labelled checkboxes, one per notification kind, and edits the caller's flags in
 * place through references. The function keeps no state of its own. A click raises dirty, so the
 * caller can tell that something changed without comparing the flags.
 */
#include "vesk-client-ui/ui/preferences/notification_toggles.hpp"

#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/checkbox.hpp"

namespace vesk_client_ui::ui::preferences {

void notification_kind_toggles(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                               const welmo_theme::tokens::ThemeTokens& theme, bool portuguese, bool& dirty,
                               bool& lock_conflicts, bool& watched_unlocks, bool& heal_contributions,
                               welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = spacing;
  row.align_items = static_cast<welmo_layout::style::Align>(align);
  (void)ctx.begin_container("notify_kinds", welmo_core::context::WidgetKind::Row, row,
                            welmo_core::context::kInheritLayer);
  // Each label is paired with the address of the caller's flag, so a new kind needs one more entry
  // here and a reference to its flag.
  const std::pair<std::string_view, bool*> boxes[] = {
      {portuguese ? "Conflito de trava" : "Lock conflicts", &lock_conflicts},
      {portuguese ? "Liberação vigiada" : "Watched unlocks", &watched_unlocks},
      {portuguese ? "Auto-cura P2P" : "P2P heals", &heal_contributions},
  };
  for (const auto& [label, flag] : boxes) {
    welmo_core::context::Response r;
    (void)welmo_widgets::basic::checkbox(r, ctx, theme, label, *flag, welmo_widgets::basic::CheckboxOptions::defaults(),
                                         measurer);
    // dirty is raised but never cleared here, so an earlier change the caller has already marked
    // survives.
    if (r.clicked) dirty = true;
  }
  ctx.end_container();
}

}  // namespace vesk_client_ui::ui::preferences
