/*
 * Draws two checkboxes in a column, for amending the last commit and for keeping file locks. The
 * caller owns both flags and passes them by reference, so nothing is stored between calls.
 */
#include "vesk-client-ui/ui/engineering/commit_options.hpp"

#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/checkbox.hpp"

namespace vesk_client_ui::ui::engineering {

void commit_options_section(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                            const welmo_theme::tokens::ThemeTokens& theme, bool portuguese, bool& keep_locks,
                            bool& amend_last_commit, welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  column.gap = spacing;
  // Unchecked cast: align has to be a number that Align defines.
  column.align_items = static_cast<welmo_layout::style::Align>(align);
  (void)ctx.begin_container("commit_opts", welmo_core::context::WidgetKind::Column, column,
                            welmo_core::context::kInheritLayer);
  // Both checkboxes share this response and it is never read; the flags passed by reference carry
  // the result.
  welmo_core::context::Response r;
  (void)welmo_widgets::basic::checkbox(
      r, ctx, theme, portuguese ? "Emendar último commit (reescreve HEAD)" : "Amend last commit (rewrites HEAD)",
      amend_last_commit, welmo_widgets::basic::CheckboxOptions::defaults(), measurer);
  (void)welmo_widgets::basic::checkbox(
      r, ctx, theme, portuguese ? "Manter travas após commitar" : "Keep file locks after committing", keep_locks,
      welmo_widgets::basic::CheckboxOptions::defaults(), measurer);
  ctx.end_container();
}

}  // namespace vesk_client_ui::ui::engineering
