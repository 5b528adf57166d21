#pragma once
// The cards of the two Team pages: the lock-a-file form and the queued lock
// requests of Binary Locks, the shelves composer, the team sidebar and the
// shelf cards of Shelves & WIP. Each draws inside the container the page
// opened for it; the pages (binary_locks_page, shelves_wip_page) are the glue.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/engineering/team_logic.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::engineering {

// ---- Binary Locks ----

// The path and comment fields, Browse, Lock File, the reason and the
// advanced section. `reason` disables Lock File and Enter; `path_text` is
// the path field's text as the page read it this frame.
void lock_file_form(app::ClientApp& app, welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    std::string_view id, const welmo_layout::style::LayoutStyle& style,
                    welmo_layout::text_sizer::TextSizer& measurer, std::optional<std::string_view> reason,
                    const std::string& path_text);

// What the queue card's buttons asked this frame: Retry Now, and the id of
// the request whose Cancel was clicked last.
struct LockQueueAnswer {
  bool retry = false;
  std::optional<std::string> cancel;
};
[[nodiscard]] LockQueueAnswer lock_queue_card(app::ClientApp& app, welmo_core::context::Context& ctx,
                                              const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                              const welmo_layout::style::LayoutStyle& style,
                                              std::span<const vesk_client::records::PendingLockRequest> requests,
                                              welmo_layout::text_sizer::TextSizer& measurer);

// ---- Shelves & WIP ----

// The description, owner filter, Save Current to Shelf (disabled by
// `reason`), the search and the shelf options.
void shelves_composer(app::ClientApp& app, welmo_core::context::Context& ctx,
                      const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                      const welmo_layout::style::LayoutStyle& style, welmo_layout::text_sizer::TextSizer& measurer,
                      std::optional<std::string_view> reason);

// The storage ring and sizes, the first four owners and the first four shelves.
void shelves_team_sidebar(app::ClientApp& app, welmo_core::context::Context& ctx,
                          const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                          const welmo_layout::style::LayoutStyle& style, welmo_layout::text_sizer::TextSizer& measurer,
                          const ShelfTotals& totals);

// The shelf cards of the filtered rows, or the empty card. `search` is the
// lowered search text; `reason` disables Promote, Unshelve and Delete.
struct ShelvesPageArgs {
  std::span<const vesk_core::rpc::ShelfRecord* const> rows;
  std::string_view search;
  std::optional<std::string_view> reason;
  vesk_welmo_common::widgets::ImageRecord empty_image;
};
void shelves_page(app::ClientApp& app, welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                  welmo_layout::text_sizer::TextSizer& measurer, const ShelvesPageArgs& args);

}  // namespace vesk_client_ui::ui::engineering
