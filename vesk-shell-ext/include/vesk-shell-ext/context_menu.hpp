#pragma once
// The "Vesk" submenu of Explorer's context menu: the selection Explorer hands
// over, the agent's commands for it (or the handler's own offline and
// checkout entries when the agent gives none), and each entry's verb and
// help text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vesk-shell-ext/abi.hpp"
#include "vesk-shell-ext/com_server.hpp"

namespace vesk_shell_ext::context_menu {

inline constexpr std::string_view kSubmenuText = "Vesk";
inline constexpr std::string_view kOfflineActionId = "agent_offline";
inline constexpr std::string_view kOfflineDialog = "info";
inline constexpr std::string_view kCheckoutActionId = "checkout";
inline constexpr std::string_view kCheckoutDialog = "checkout";

// Selections larger than this are cut; longer names are skipped.
inline constexpr std::uint32_t kMaxDropItems = 4096;
inline constexpr std::uint32_t kMaxDropNameUnits = 32'767;

enum class LabelKind : std::uint8_t { Checkout, Offline };

// The label in the locale's language: the text before the first '_' or '-',
// ASCII lower-cased, "pt" Portuguese, "es" Spanish, else English.
[[nodiscard]] std::string_view menu_labels_for_locale(LabelKind kind, std::string_view locale);

// The dialogs of the client an entry may open (exact comparison).
inline constexpr std::array<std::string_view, 18> kKnownDialogCommands{
    "commit", "lock", "unlock", "add",  "revert", "update",       "shelve",  "branch",   "switch",
    "props",  "log",  "graph",  "repo-browser", "resolve", "blame", "info", "checkout", "undo"};
[[nodiscard]] bool is_known_dialog(std::string_view dialog_cmd);

// The agent's file-system control operation of a direct entry (exact
// comparison); prune and anything else have none here.
[[nodiscard]] std::optional<std::uint32_t> direct_operation(std::string_view action_id);

// What an invocation names: the entry at an offset of the menu, or the
// action id after the "vesk_" prefix of a verb (compared ignoring ASCII
// case). Nothing for a malformed info, a verb without the prefix or one that
// is not UTF-8.
struct EntryByOffset {
  std::size_t offset = 0;
};
struct EntryByVerb {
  std::string action_id;
};
using InvokeTarget = std::variant<EntryByOffset, EntryByVerb>;
inline constexpr std::size_t kMaxVerbUnits = 256;
[[nodiscard]] std::optional<InvokeTarget> invoke_target(const abi::CMINVOKECOMMANDINFO* info);

// The error box of an invocation, unless the caller asked for no UI.
void show_error_box(abi::HWND owner, abi::DWORD mask, std::string_view text);

// A new handler object (reference count 1) with an empty selection; the
// caller counts it.
com_server::ComObject* new_context_menu_handler();

}  // namespace vesk_shell_ext::context_menu
