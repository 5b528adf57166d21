#pragma once
// The "Vesk" submenu of Explorer's context menu: the selection Explorer hands
// over, the agent's commands for it (or the handler's own offline and
// checkout entries when the agent gives none), and each entry's verb and
// help text.

#include <cstdint>
#include <string>
#include <string_view>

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

// A new handler object (reference count 1) with an empty selection; the
// caller counts it.
com_server::ComObject* new_context_menu_handler();

}  // namespace vesk_shell_ext::context_menu
