#pragma once
// The rules of the dialog pages that check out, branch, and read a path's
// repository data (properties, node info, history, blame, depot), kept out
// of the drawing so that each can be checked on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::context_dialog {

// A row (gap 8) of the page title and a small ghost push button; true in
// the frame the button is clicked. The info and blame pages' headers.
[[nodiscard]] bool title_with_button(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                     welmo_layout::text_sizer::TextSizer& measurer, std::string_view row_id,
                                     std::string_view title, std::string_view button);

// The log and graph pages' "{verb} r{}" button for the selected revision
// (none without one); a click loads that revision's diff.
void selected_revision_button(app::ClientApp& app, welmo_core::context::Context& ctx,
                              const welmo_theme::tokens::ThemeTokens& theme,
                              welmo_layout::text_sizer::TextSizer& measurer, std::string_view verb);
// A code editor over `view` in a box that fills what the page leaves of
// the body card (the editor takes its parent's whole height).
void dialog_text_view(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                      welmo_widgets::code_editor::CodeEditorState& view, std::string_view id,
                      welmo::frame::FrameEnv& host);

// ---- checkout ----
// The first of: busy, a blank URL, a trimmed URL that begins with neither
// "https://" nor "http://" (exact case), a blank destination; none when
// the checkout may start.
[[nodiscard]] std::optional<std::string_view> checkout_start_reason(bool busy, std::string_view url,
                                                                    std::string_view destination,
                                                                    bool portuguese) noexcept;
[[nodiscard]] std::optional<std::string_view> checkout_browse_reason(bool busy, bool portuguese) noexcept;

// ---- branch ----
[[nodiscard]] std::optional<std::string_view> branch_create_reason(bool busy, std::string_view name,
                                                                   bool portuguese) noexcept;
// What the workspace road sends: the trimmed name, the description as
// typed, the trimmed base or none when it is blank.
struct BranchWorkspaceArgs {
  std::string name;
  std::string description;
  std::optional<std::string> base;
  friend bool operator==(const BranchWorkspaceArgs&, const BranchWorkspaceArgs&) = default;
};
[[nodiscard]] BranchWorkspaceArgs branch_workspace_args(std::string_view base, std::string_view name,
                                                        std::string_view description);
// The URL road: the status's server (none: the loopback default) and the
// three fields as typed.
[[nodiscard]] BranchDialogUrls branch_url_road(const std::optional<std::string>& status_server,
                                               std::string_view base, std::string_view name,
                                               std::string_view description);

// ---- properties ----
[[nodiscard]] std::optional<std::string_view> property_reason(bool has_workspace, bool busy, std::string_view key,
                                                              bool portuguese) noexcept;
// The entries by key in ascending byte order (a stable order for equal keys).
[[nodiscard]] std::vector<std::pair<std::string_view, std::string_view>> property_rows(
    std::span<const std::pair<std::string, std::string>> entries);

// ---- graph ----
inline constexpr std::size_t kGraphTimelineItems = 8;
// One timeline item's texts: the message, the relative time, "r{} · {author}"
// and the tone (2 for a revision that reverts another, else 4).
struct GraphTimelineEntry {
  std::string title;
  std::string time;
  std::string detail;
  std::uint8_t tone = 4;
  friend bool operator==(const GraphTimelineEntry&, const GraphTimelineEntry&) = default;
};
[[nodiscard]] std::vector<GraphTimelineEntry> graph_timeline_entries(std::span<const commands::HistoryRow> history,
                                                                     std::int64_t now, bool portuguese);

}  // namespace vesk_client_ui::ui::context_dialog
