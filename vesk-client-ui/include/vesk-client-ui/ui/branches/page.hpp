#pragma once
// The branches page ("Branches & Graph"): header row, the new-branch form,
// the active branch cards, the commit graph card and the trash of deleted
// branches, with the rules the form and cards decide by as pure functions.
// Immediate mode: every frame reads the app's state; actions begin a busy
// operation and start their task through ClientApp::submit.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/ops/refs.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::branches {

// The prefix chips, in the order their repetitions are stripped.
inline constexpr std::array<std::string_view, 4> kBranchPrefixes{"feature/", "bugfix/", "hotfix/", "release/"};
// Wide layouts (base pill, inline description, two branch cards a row).
inline constexpr float kWideViewport = 960.0f;

// The name trimmed, every leading repetition of each prefix removed in the
// fixed order, then `prefix` put in front.
[[nodiscard]] std::string apply_branch_prefix(std::string_view text, std::string_view prefix);
// Whether the trimmed name holds U+0020.
[[nodiscard]] bool branch_name_has_space(std::string_view trimmed) noexcept;
// Both create buttons' disabled reason, the first that applies: no
// workspace, busy, an empty trimmed name, a space in it; none otherwise.
[[nodiscard]] std::optional<std::string_view> new_branch_reason(bool has_workspace, bool busy,
                                                                std::string_view trimmed, bool portuguese) noexcept;
// "Refresh Graph"'s: no workspace, then busy.
[[nodiscard]] std::optional<std::string_view> refresh_graph_reason(bool has_workspace, bool busy,
                                                                   bool portuguese) noexcept;
// "main" without a graph, else "{current} (r{head of the first current record, 0 when none})".
[[nodiscard]] std::string base_reference_text(const std::optional<vesk_client::ops::CommitGraphView>& graph);
// Delete shows for a branch that is not the default and is unprotected or
// protected with deletion allowed.
[[nodiscard]] bool branch_deletable(const vesk_client::ops::BranchRecord& branch) noexcept;
// The description, else the default or feature branch text.
[[nodiscard]] std::string_view branch_description_text(const vesk_client::ops::BranchRecord& branch,
                                                       bool portuguese) noexcept;
// "art/old-rig (r812, by artist1)" ("por" in Portuguese).
[[nodiscard]] std::string trash_row_label(const vesk_client::ops::TrashRefView& entry, bool portuguese);
// "Operation in progress..." while busy, else none.
[[nodiscard]] std::optional<std::string_view> page_busy_reason(bool busy, bool portuguese) noexcept;

// What every card of the page is handed.
struct BranchCardArgs {
  const std::optional<std::string>* workspace_root = nullptr;
  std::optional<std::string_view> busy;
  bool glass = false;
};

void branch_header_row(welmo_core::context::Context& ctx, float gap, const welmo_theme::tokens::ThemeTokens& theme,
                       welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                       const std::optional<std::string>& workspace_root);
void new_branch_form(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                     welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                     const welmo_layout::style::LayoutStyle& style, const BranchCardArgs& args);
void active_branches_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                          welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                          const welmo_layout::style::LayoutStyle& style,
                          std::span<const vesk_client::ops::BranchRecord> branches, const BranchCardArgs& args);
void deleted_branches_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app,
                           const welmo_layout::style::LayoutStyle& style,
                           std::span<const vesk_client::ops::TrashRefView> entries, const BranchCardArgs& args);

// The scroll area's content.
void branches_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme,
                   const std::optional<std::string>& workspace_root, bool glass);

}  // namespace vesk_client_ui::ui::branches
