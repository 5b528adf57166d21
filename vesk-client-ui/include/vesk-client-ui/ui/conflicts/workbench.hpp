#pragma once
// The conflicts workbench: the page with its stepper, banner and rescan row,
// one card per conflict with its three-way preview and resolution actions,
// and the card of the exclusive locks. Immediate mode: nothing is kept here
// between frames; every frame reads the app's state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client/ops/status.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::conflicts {

using welmo_core::context::Context;
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::tokens::ThemeTokens;

// One column of the preview: header, divider and the lines, those that
// differ from `compare` (when `compare_on`) marked with "+ ".
void snapshot_column(Context& ctx, const ThemeTokens& theme, std::string_view id, std::string_view title,
                     std::string_view subtitle, std::uint8_t tone, std::span<const std::string> lines,
                     std::span<const std::string> compare, bool compare_on, TextSizer& measurer);
void snapshot_column_header(Context& ctx, float gap, const ThemeTokens& theme, std::string_view title,
                            std::uint8_t tone, std::string_view subtitle, TextSizer& measurer);

struct ConflictCardArgs {
  app::ClientApp* app = nullptr;
  const commands::ConflictRow* entry = nullptr;
  std::optional<std::string_view> busy;  // the reason every action is disabled
  std::optional<std::string_view> root;  // the open workspace
};

// One conflict's card: badges, preview, the markers hint and the actions.
void conflict_rows(Context& ctx, const ThemeTokens& theme, std::string_view id,
                   const welmo_layout::style::LayoutStyle& layout, bool glass, TextSizer& measurer,
                   const ConflictCardArgs& args);

// The active locks: a badge of all of them and a row for each of the first
// six, whose "Unlock" asks for the unlock confirmation.
void exclusive_locks_card(Context& ctx, const ThemeTokens& theme, std::string_view id,
                          const welmo_layout::style::LayoutStyle& layout, bool glass, TextSizer& measurer,
                          app::ClientApp& app, std::span<const vesk_client::ops::LockRow> locks,
                          std::optional<std::string_view> busy);

inline constexpr std::size_t kLockCardRows = 6;

// The scroll area's content.
void conflicts_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme,
                    std::string_view modified_tab, std::string_view conflicts_tab,
                    const std::optional<std::string>& root, bool glass);

}  // namespace vesk_client_ui::ui::conflicts
