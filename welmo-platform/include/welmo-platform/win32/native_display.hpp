#pragma once
// The display a windowed run shows its windows on. A program that installed
// no back end of its own (tests install FakeDisplay) and runs where an X
// server is named by $DISPLAY gets the X back end for the run; an X server
// that cannot be reached still gives it, and window creation then fails
// cleanly.

#include <memory>

#include "oslayer/win32/backend.hpp"

namespace welmo_platform::win32::native_display {

// The back end to install for a run, or null to keep the installed one.
[[nodiscard]] std::shared_ptr<oslayer::win32::Backend> for_run();

}  // namespace welmo_platform::win32::native_display
