#pragma once
// The cards and pages the engineering pages frame hands regions to. Each
// draws inside the container the frame opened for it, from the app's state
// and what the frame computed this frame.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::engineering {

using welmo::frame::FrameEnv;
using welmo_theme::tokens::ThemeTokens;

// What the Changes page hands the commit composer each frame.
struct CommitPageInputs {
  std::uint64_t tracked = 0;
  std::uint64_t untracked = 0;
  std::uint64_t base_rev = 0;
  const std::map<std::string, std::string>* changelists = nullptr;
  std::uint64_t conflicted = 0;
  std::span<const std::string> untracked_paths;
  bool base_amended = false;  // the base revision was amended on the server
};

// The commit page's commit reason now, from the app's state: what Ctrl+Enter
// asks before it commits (a reason, busy included, blocks it).
[[nodiscard]] std::optional<std::string> commit_page_reason(const app::ClientApp& app);

// An embedded illustration as a card draws it: absent until its texture
// is loaded.
[[nodiscard]] vesk_welmo_common::widgets::ImageRecord embedded_image_record(app::ClientApp& app, FrameEnv& env,
                                                                            std::uint8_t image);

// ---- Changes page ----
void workspace_start_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void post_checkout_banner(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::string_view root,
                          std::string_view message);
void workspace_status_strip(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, const ChangeCounts& counts);
void commit_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, const CommitPageInputs& inputs);

// ---- Revision Log ----
// May change selected_revision.
void history_revision_strip(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::string_view author,
                            std::optional<std::uint32_t> avatar);
// Fills `diff_request` when a revision was chosen for its diff.
void history_top_card(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme,
                      std::span<const commands::HistoryRow* const> rows, std::optional<std::uint64_t>& diff_request);
void revision_diff_preview(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme,
                           const commands::HistoryRow* selected, std::optional<std::uint64_t> newest);
// The first rows as a timeline; a click selects that revision and asks for
// its diff, also when it is selected already.
void history_timeline(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme,
                      std::span<const commands::HistoryRow* const> rows, std::optional<std::uint64_t>& diff_request);

// ---- Depot Browser ----
void depot_header(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::string_view breadcrumb,
                  const DepotCounts& counts);
void depot_browser(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void file_details_panel(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
// What the depot tree list reported, on the app: a toggled row (an index
// below the rows) flips its folder key and reruns the filter; a focused row
// with a path makes that path the selection.
void apply_depot_tree_response(app::ClientApp& app, std::optional<std::uint64_t> toggled);

// ---- the other pages ----
void branches_graph_scroll(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void conflicts_workbench(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void shelves_wip_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void binary_locks_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void ignore_rules_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void vfs_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);
void settings_body_embedded(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme);

}  // namespace vesk_client_ui::ui::engineering
