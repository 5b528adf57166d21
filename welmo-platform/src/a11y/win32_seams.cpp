// The window layer's calls into the automation providers and events.
#include "welmo-platform/a11y/events.hpp"
#include "welmo-platform/a11y/providers.hpp"
#include "welmo-platform/win32/seams.hpp"

namespace welmo_platform::win32::seams {

using welmo_platform::a11y::SharedSnapshot;
namespace events = welmo_platform::a11y::events;

std::optional<LRESULT> answer_wm_getobject(HWND window, WPARAM wparam, LPARAM lparam, SharedSnapshot snapshot) {
  return welmo_platform::a11y::providers::answer_wm_getobject(window, wparam, lparam, std::move(snapshot));
}

bool uia_clients_listening() { return events::uia_event_functions().listening(); }

void raise_invoked(HWND window, const SharedSnapshot& snapshot, std::uint64_t node) {
  events::raise_invoked(window, snapshot, node);
}

// The snapshot's own focus byte decides the node, so a focused widget that
// the snapshot left out records nothing.
void raise_focus_changed(HWND window, const SharedSnapshot& snapshot, std::uint64_t) {
  events::raise_focus_changed(window, snapshot);
}

}  // namespace welmo_platform::win32::seams
