#pragma once
// The row of revision chips above a history detail view: the first twelve
// loaded entries, each a small button labelled with its revision (and the
// revision it reverts); a click makes that revision the selection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vesk-client-ui/commands/repo.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/button.hpp"

namespace vesk_client_ui::ui::revision_label_row {

inline constexpr std::size_t kMaxChips = 12;

// "r{}", or "r{} (↩r{})" for a revision that reverts another.
[[nodiscard]] std::string revision_label(std::uint64_t rev, std::optional<std::uint64_t> reverts);
// Primary when the selection holds this revision (also for a reverting
// one), Danger for a reverting one, else Glass.
[[nodiscard]] welmo_widgets::basic::ButtonVariant revision_label_variant(
    std::uint64_t rev, std::optional<std::uint64_t> reverts, std::optional<std::uint64_t> selection) noexcept;

void revision_label_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                        std::span<const commands::HistoryRow> entries, std::optional<std::uint64_t>& selection,
                        welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace vesk_client_ui::ui::revision_label_row
