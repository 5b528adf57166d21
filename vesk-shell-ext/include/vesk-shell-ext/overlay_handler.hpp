#pragma once
// The nine icon-overlay identifiers: whether a file shows an identifier's
// version state (from the agent's overlay record, only inside a mounted
// workspace), where its icon is, and its priority.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk-shell-ext/com_server.hpp"

namespace vesk_shell_ext::overlay_handler {

inline constexpr std::uint32_t kOverlayCount = 9;

// One row per identifier, in index (and priority) order; the class ids and
// identifier names are the registration's (vesk-core's shell_registration).
struct OverlayDefinition {
  std::int32_t agent_state;  // the PathOverlayInfo state shown: index + 1
  std::string_view icon_file;
  bool essential;
  std::int32_t fallback_icon_index;  // in imageres.dll: -(10 + index)
};
inline constexpr std::array<OverlayDefinition, kOverlayCount> kOverlayDefinitions{{
    {1, "overlay-01-synced.ico", true, -10},
    {2, "overlay-02-cloud.ico", true, -11},
    {3, "overlay-03-modified.ico", true, -12},
    {4, "overlay-04-locked-me.ico", true, -13},
    {5, "overlay-05-locked-other.ico", true, -14},
    {6, "overlay-06-needs-lock.ico", false, -15},
    {7, "overlay-07-added.ico", false, -16},
    {8, "overlay-08-conflicted.ico", false, -17},
    {9, "overlay-09-ignored.ico", false, -18},
}};

struct IconLocation {
  std::u16string path;  // with its terminating NUL
  std::int32_t icon_index = 0;
  std::size_t length() const { return path.size(); }  // NUL included
};

// The first candidate that exists: the user's "Vesk\icons" folder, then
// "icons" beside the library, else the system's imageres.dll.
[[nodiscard]] IconLocation overlay_icon_table(std::uint32_t row);
// The nine locations, built once per process on first use.
[[nodiscard]] const std::array<IconLocation, kOverlayCount>& overlay_icon_locations();

// A new identifier object (reference count 1) for the row; the caller counts it.
com_server::ComObject* new_overlay_icon_handler(std::uint32_t index);

}  // namespace vesk_shell_ext::overlay_handler
