#include "vesk-client-ui/ui/revision_label_row.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/scope.hpp"

namespace vesk_client_ui::ui::revision_label_row {

std::string revision_label(std::uint64_t rev, std::optional<std::uint64_t> reverts) {
  if (reverts) return fmt::format("r{} (\u21A9r{})", rev, *reverts);
  return fmt::format("r{}", rev);
}

welmo_widgets::basic::ButtonVariant revision_label_variant(std::uint64_t rev, std::optional<std::uint64_t> reverts,
                                                           std::optional<std::uint64_t> selection) noexcept {
  using welmo_widgets::basic::ButtonVariant;
  if (selection == rev) return ButtonVariant::Primary;
  return reverts ? ButtonVariant::Danger : ButtonVariant::Glass;
}

void revision_label_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        std::span<const commands::HistoryRow> entries, std::optional<std::uint64_t>& selection,
                        welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = 6.0f;
  (void)ctx.begin_container("", welmo_core::context::WidgetKind::Row, row, welmo_core::context::kInheritLayer);
  // The variants are taken before any click, so a click shows from the
  // next frame on for every chip alike.
  const std::optional<std::uint64_t> shown = selection;
  const std::size_t n = std::min(entries.size(), kMaxChips);
  for (std::size_t i = 0; i < n; ++i) {
    const commands::HistoryRow& entry = entries[i];
    // Two entries may carry one revision, hence the index scope.
    welmo_widgets::basic::IdScope scope(ctx, static_cast<std::uint64_t>(i));
    welmo_widgets::basic::ButtonOptions options;
    options.size = 1;
    options.variant = revision_label_variant(entry.rev, entry.reverts_rev, shown);
    welmo_core::context::Response r;
    if (welmo_widgets::basic::button(r, ctx, theme, revision_label(entry.rev, entry.reverts_rev), options, measurer)
            .clicked)
      selection = entry.rev;
  }
  ctx.end_container();
}

}  // namespace vesk_client_ui::ui::revision_label_row
