/*
 * Decides at start-up whether this process may run beside another one, and turns PNG bytes into a
 * window icon. An exclusive file lock named after the application marks the running instance, and
 * the process that gets it keeps it in a process-wide list. A process that finds the lock taken
 * looks for the other window through three callbacks, and gives up its own start only when that
 * window is shown, after asking for it to be raised. In the other cases the start goes ahead.
 */
#include "vesk-client-ui/app/guards.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/lock.hpp"
#include "oslayer/pipe.hpp"
#include "oslayer/x11/window_lookup.hpp"
#include "welmo-text/image.hpp"

namespace vesk_client_ui::app {

namespace {

// The locks this process took, open until it ends: the one-instance rule
// lasts as long as the process.
struct InstanceLocks {
  std::mutex mutex;
  std::vector<oslayer::lock::FileLock> held;
};

InstanceLocks& instance_locks() {
  static InstanceLocks locks;
  return locks;
}

// The connection to $DISPLAY, opened on first use: a start that finds no
// other instance never connects here.
class DisplayLookup {
 public:
  oslayer::x11::WindowLookup* get() {
    // The flag goes up before the attempt, so a missing DISPLAY or a failed open is not tried
    // again; later calls return the same null pointer.
    if (!tried_) {
      tried_ = true;
      if (const auto display = oslayer::env::variable("DISPLAY"); display && !display->empty())
        lookup_ = oslayer::x11::WindowLookup::open(*display);
    }
    return lookup_.get();
  }

 private:
  bool tried_ = false;
  std::unique_ptr<oslayer::x11::WindowLookup> lookup_;
};

}  // namespace

InstanceWindows x11_instance_windows() {
  // The three callbacks share one lookup, so they use one connection, and it lives until the last
  // of them is destroyed.
  auto lookup = std::make_shared<DisplayLookup>();
  InstanceWindows w;
  w.find = [lookup](std::string_view title) -> std::optional<InstanceWindows::Window> {
    oslayer::x11::WindowLookup* x = lookup->get();
    if (x == nullptr) return std::nullopt;
    const std::vector<unsigned long> found = x->find(title);
    if (found.empty()) return std::nullopt;
    return found.front();
  };
  w.shown = [lookup](InstanceWindows::Window window) {
    oslayer::x11::WindowLookup* x = lookup->get();
    const auto state = x != nullptr ? x->state(static_cast<unsigned long>(window)) : std::nullopt;
    return state && state->shown();
  };
  w.bring_forward = [lookup](InstanceWindows::Window window) {
    if (oslayer::x11::WindowLookup* x = lookup->get()) (void)x->request_raise(static_cast<unsigned long>(window));
  };
  return w;
}

std::string instance_lock_name(std::string_view application_id) {
  return fmt::format("vesk.{}.primary.lock", application_id);
}

bool ensure_single_instance(std::string_view application_id, std::string_view title, bool enforce,
                            const InstanceWindows& windows) {
  // Headless runs and systems without a socket directory skip the rule before any lock is touched.
  if (oslayer::env::is_headless()) return true;
  const auto dir = oslayer::pipe::socket_dir();
  if (!dir) return true;
  auto lock = oslayer::lock::FileLock::try_acquire(*dir / instance_lock_name(application_id),
                                                  oslayer::lock::LockKind::Exclusive);
  if (lock) {
    InstanceLocks& locks = instance_locks();
    std::lock_guard guard(locks.mutex);
    locks.held.push_back(std::move(*lock));
    return true;
  }
  // Any failure but another holder starts without the rule.
  if (!oslayer::lock::is_lock_contended(lock.error()) || !enforce) return true;
  // Here the lock is held elsewhere and the rule is enforced. Giving up without a shown window
  // would leave the user with nothing on screen, so that case starts anyway.
  const auto window = windows.find(title);
  if (!window || !windows.shown(*window)) return true;
  windows.bring_forward(*window);
  return false;
}

bool ensure_single_instance(std::string_view application_id, std::string_view title, bool enforce) {
  return ensure_single_instance(application_id, title, enforce, x11_instance_windows());
}

std::optional<welmo::run_options::WindowIcon> window_icon(std::span<const std::uint8_t> png) {
  auto image = welmo_text::image::decode_image_bytes(png);
  if (!image) return std::nullopt;
  return welmo::run_options::WindowIcon{std::move(image->pixels), image->width, image->height};
}

}  // namespace vesk_client_ui::app
