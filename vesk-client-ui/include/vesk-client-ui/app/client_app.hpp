#pragma once
// The client application state: built by the program entry before the
// window exists, then owned by the runner, which calls on_start once and
// frame every frame on the UI thread (nothing else touches it).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vesk-client-ui/app/launch.hpp"
#include "welmo/runner.hpp"

namespace vesk_client_ui::app {

inline constexpr std::string_view kReadyText = "Ready";
inline constexpr std::string_view kStatusTextId = "client_status_text";

class ClientApp final : public welmo::runner::WelmoApp {
 public:
  // The state for a launch; the failure's text is printed by the entry.
  [[nodiscard]] static std::expected<std::unique_ptr<ClientApp>, std::string> make(LaunchOptions launch);

  void on_start(std::uintptr_t window, welmo_platform::WindowAlive alive) override;
  // The window's content: the status line along the bottom.
  void frame(welmo::frame::FrameEnv& env) override;

  LaunchOptions launch;
  std::optional<std::string> workspace_root;
  std::string status_text{kReadyText};

 private:
  explicit ClientApp(LaunchOptions l);
};

}  // namespace vesk_client_ui::app
