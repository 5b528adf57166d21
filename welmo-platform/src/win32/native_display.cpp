#include "welmo-platform/win32/native_display.hpp"

#include "oslayer/env.hpp"
#include "oslayer/x11/display.hpp"
#include "welmo-platform/win32/drop.hpp"

namespace welmo_platform::win32::native_display {

std::shared_ptr<oslayer::win32::Backend> for_run() {
  if (!oslayer::win32::default_backend_installed()) return nullptr;
  const auto name = oslayer::env::variable("DISPLAY");
  if (!name || name->empty()) return nullptr;
  return oslayer::x11::X11Display::open({.name = *name, .max_received_bytes = drop::kMaxDropBytes});
}

}  // namespace welmo_platform::win32::native_display
