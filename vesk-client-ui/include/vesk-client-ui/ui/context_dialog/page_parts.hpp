#pragma once
// The pieces of the dialog pages drawn through functions of their own: the
// commit page's message header and pending-changes list, the shelve page's
// shelf list.

#include <optional>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/button.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::context_dialog {

// A row of natural size, its children centred and `gap` apart.
[[nodiscard]] welmo_layout::style::LayoutStyle page_row(float gap);
// The pages' lists: the width and height left, scrolling vertically only.
[[nodiscard]] welmo_layout::style::LayoutStyle page_list_style();
// The quick tags' and presets' push button: size 0, ghost.
[[nodiscard]] welmo_widgets::basic::ButtonOptions ghost_chip();

// Icon 41, the title (its text scale applied twice) across the free width
// and the message's code-point count, muted while the message is blank.
void commit_message_header(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                           std::string_view message);
// A vertical scroll area of the first kCommitListRows entries: the status
// word as a badge and the path; display only.
void status_row_list(welmo_core::context::Context& ctx, std::string_view id,
                     const welmo_theme::tokens::ThemeTokens& theme, const welmo_layout::style::LayoutStyle& layout,
                     const commands::WorkspaceStatusView& status, welmo_layout::text_sizer::TextSizer& measurer);

// A vertical scroll area of every shelf: its row text and an Unshelve
// button (disabled with `reason`) that starts the unshelve of that shelf.
void shelf_row_list(welmo_core::context::Context& ctx, std::string_view id,
                    const welmo_theme::tokens::ThemeTokens& theme, const welmo_layout::style::LayoutStyle& layout,
                    const std::vector<vesk_core::rpc::ShelfRecord>& shelves,
                    welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                    std::optional<std::string_view> reason);

}  // namespace vesk_client_ui::ui::context_dialog
