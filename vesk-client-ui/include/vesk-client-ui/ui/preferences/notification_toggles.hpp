#pragma once
// The row of the three notification-kind checkboxes of the preferences:
// lock conflicts, watched unlocks and P2P heals. A click on any of them
// marks the preferences unsaved.

#include <cstdint>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::ui::preferences {

void notification_kind_toggles(welmo_core::context::Context& ctx, float spacing, std::uint8_t align,
                               const welmo_theme::tokens::ThemeTokens& theme, bool portuguese, bool& dirty,
                               bool& lock_conflicts, bool& watched_unlocks, bool& heal_contributions,
                               welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace vesk_client_ui::ui::preferences
