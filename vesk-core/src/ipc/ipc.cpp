#include "vesk-core/ipc/ipc.hpp"

#include <array>

namespace vesk_core::ipc {

std::string_view overlay_badge_label(std::int32_t state) {
  static constexpr std::array<std::string_view, 10> labels = {
      "",
      "Synced",
      "Online-Only Placeholder",
      "Modified",
      "Locked by Me",
      "Locked by Teammate",
      "Needs Lock (Read-Only)",
      "Added",
      "Conflicted",
      "Ignored",
  };
  if (state < 0 || state >= static_cast<std::int32_t>(labels.size())) return {};
  return labels[static_cast<std::size_t>(state)];
}

}  // namespace vesk_core::ipc
