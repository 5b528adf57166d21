#pragma once
// Artist mode's page parts besides the viewers: the header with the view
// switch, the Pending Only filter and the workspace actions; the asset panel
// over the stage; and the stage card that shows the chosen tab. artist_page
// itself (app/pages.hpp) puts them together with the asset browser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/artist/viewers.hpp"

namespace vesk_client_ui::ui::artist {

// What the header reports for the page to act on, in the same frame.
struct HeaderClicks {
  bool view_changed = false;     // the segment selection changed
  std::size_t view = 1;          // 0 Depot Browser, 1 Media Studio
  bool pending_only_changed = false;
  bool get_latest = false;
  bool shelve = false;
  bool revert = false;
};

// The header row; `busy_reason` disables its three buttons.
[[nodiscard]] HeaderClicks artist_header(app::ClientApp& app, const ArtistView& view,
                                         std::optional<std::string_view> busy_reason);
// The page's reactions to the header: leaving for the engineering assets
// screen, the tree rebuild, Get Latest, the revert confirmation and the WIP
// shelf with the keep-local choice of the moment.
void apply_header_clicks(app::ClientApp& app, const HeaderClicks& clicks);

// Slot A's asset as a depot path ("/" and the path below the root), when
// it lies under the open workspace.
[[nodiscard]] std::optional<std::string> asset_depot_path(const app::ClientApp& app);
// Which lock button the panel offers: 0 Lock, 1 Unlock, 2 Watch Lock.
[[nodiscard]] std::uint8_t lock_button_kind(const std::optional<std::string>& owner, std::string_view user) noexcept;

// The card "artist_action_bar": the asset's name, media and lock badges and
// its actions.
void artist_asset_panel(app::ClientApp& app, const ArtistView& view);

// The card "artist_stage_card" with the view of the stage tab (the page
// hands it ClientApp::artist_view_mode) and the "preview_err" notice of
// slot A.
void artist_stage_card(app::ClientApp& app, const ArtistView& view, std::uint8_t tab);

// The view a stage tab value shows: values past 4 show the image stage.
void draw_stage_view(app::ClientApp& app, const ArtistView& view, std::uint8_t tab);

}  // namespace vesk_client_ui::ui::artist
