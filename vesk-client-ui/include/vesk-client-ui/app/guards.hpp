#pragma once
// The checks the program entry runs before the window exists: one full
// client per user session (a second start brings the running window forward
// and ends), and the window icon. Whether the run is headless is
// oslayer::env::is_headless (WELMO_HEADLESS exactly "1").
//
// The one-instance rule stands on a lock file, "vesk.{application id}.primary.lock"
// in the per-user pipe folder (oslayer::pipe::socket_dir), held by the first
// start until its process ends, and on finding the running main window by its
// title through InstanceWindows: another process's X window (x11_instance_windows),
// or whatever a test puts in its place.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "welmo/run_options.hpp"

namespace vesk_client_ui::app {

// The client's reverse-domain application identifier.
inline constexpr std::string_view kApplicationId = "com.vesk.client";

// How a start finds and asks for another instance's main window.
struct InstanceWindows {
  using Window = std::uint64_t;
  // A top-level window with exactly this title, none when there is none.
  std::function<std::optional<Window>(std::string_view title)> find;
  // Shown by its program: on the screen, or minimised.
  std::function<bool(Window)> shown;
  // Restored (when minimised) and made the foreground window.
  std::function<void(Window)> bring_forward;
};

// The main windows of other processes on the X display named by $DISPLAY;
// with no display (or none reachable) no window is ever found.
[[nodiscard]] InstanceWindows x11_instance_windows();

// "vesk.{application_id}.primary.lock".
[[nodiscard]] std::string instance_lock_name(std::string_view application_id);

// True to go on starting, false when another instance's window was brought
// forward and this process is to end. Headless runs take no lock and always
// start. Otherwise the first start takes the lock and keeps it until the
// process ends; a later one starts unless `enforce` and the holder's window
// titled `title` is found shown, which is then brought forward. A lock that
// cannot be taken for another reason (no private folder) does not stop the
// start.
[[nodiscard]] bool ensure_single_instance(std::string_view application_id, std::string_view title, bool enforce,
                                          const InstanceWindows& windows);
[[nodiscard]] bool ensure_single_instance(std::string_view application_id, std::string_view title, bool enforce);

// The decoded PNG as the window options' icon; none when it does not decode.
[[nodiscard]] std::optional<welmo::run_options::WindowIcon> window_icon(std::span<const std::uint8_t> png);

}  // namespace vesk_client_ui::app
