#pragma once
// The title bar's two drop-downs, as the contents the anchored popover runs:
// the compact menu (workspace, account, tools and settings entries) and the
// workspace switcher (the open workspace's folder, the mounted workspaces,
// opening, cloning and joining). Each reports at most one choice per frame
// through its out-values and changes nothing else; the frame applies it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/overlays.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::menus {

inline constexpr std::string_view kCompactMenuPopover = "client_compact_menu_popover";
inline constexpr std::string_view kSwitcherPopover = "client_ws_switcher_popover";
inline constexpr std::size_t kMenuRecentRoots = 5;
inline constexpr std::size_t kSwitcherRecentRoots = 6;

enum class CompactMenuEntry : std::uint8_t {
  OpenWorkspace = 0,
  CheckoutClone = 1,
  ReloadStatus = 2,
  SyncToLatest = 3,
  ShellIntegration = 4,
  CheckForUpdates = 5,
  Settings = 6,
  About = 7,
  ProfileAvatar = 8,
  JoinInvite = 9,
  SignIn = 10,
  Register = 11,
  SignOut = 12,
};
inline constexpr std::size_t kCompactMenuEntries = 13;

// The thirteen entry texts in code order, in the language asked for (the
// full layout's sign-in text).
[[nodiscard]] std::array<std::string, kCompactMenuEntries> compact_menu_texts(bool portuguese);

struct CompactMenuInputs {
  bool past_sign_in = false;
  const welmo_theme::tokens::ThemeTokens* theme = nullptr;
  welmo_layout::text_sizer::TextSizer* measurer = nullptr;
  std::array<std::string, kCompactMenuEntries> texts;
  std::vector<std::string> recent_roots;  // at most kMenuRecentRoots
  const app::ClientApp* app = nullptr;
  // Out: the clicked entry, and the clicked mounted root.
  bool entry_chosen = false;
  CompactMenuEntry entry = CompactMenuEntry::OpenWorkspace;
  std::optional<std::string> root_chosen;
};

// The compact menu's rows in the popover's column.
void workspace_menu(CompactMenuInputs& in, welmo_core::context::Context& ctx);

enum class SwitcherAction : std::uint8_t {
  OpenLocalFolder = 0,
  CloneRepository = 1,
  JoinByInvite = 2,
  OpenInExplorer = 9,
  OpenTerminal = 10,
};

struct WorkspaceSwitcherInputs {
  std::optional<std::string> workspace_root;
  const welmo_theme::tokens::ThemeTokens* theme = nullptr;
  welmo_layout::text_sizer::TextSizer* measurer = nullptr;
  const app::ClientApp* app = nullptr;
  std::optional<SwitcherAction> action;  // out
  std::vector<std::string> recent_roots;  // at most kSwitcherRecentRoots
  std::optional<std::string> root_chosen;  // out
};

// The switcher's rows in the popover's column.
void workspace_context_menu(WorkspaceSwitcherInputs& in, welmo_core::context::Context& ctx);

// The label of a mounted root's row: its last path component when that is
// valid text, else the whole root.
[[nodiscard]] std::string root_label(std::string_view root);

// The options both title-bar popovers open with.
[[nodiscard]] welmo_widgets::overlays::PopupOptions title_bar_popup_options() noexcept;

}  // namespace vesk_client_ui::ui::menus
