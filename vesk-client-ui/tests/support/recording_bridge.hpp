#pragma once
// The client's bridge as the tests see it: the actions' tasks are recorded
// (name, copied inputs, how they are counted) instead of run, and results
// are injected as the tasks would send them, through Bridge::event_sender,
// then applied by ClientApp::poll_bridge.
//
//   auto client = RecordingClient::make(home.path());          // an isolated ClientApp, no window
//   client->app().refresh_workspace();
//   client->bridge().names()                                  // {"task_mounted_workspaces", ...}
//   client->bridge().deliver(ui::event::UpdateInstallerLaunched{});
//
// A RecordingBridge attaches to any ClientApp (a ClientDriver's too) for its
// lifetime; while attached nothing the application submits runs.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/win32/backend.hpp"
#include "oslayer/win32/fake_display.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/task_record.hpp"

namespace vesk_client_ui::test_support {

class RecordingBridge {
 public:
  explicit RecordingBridge(app::ClientApp& app);
  ~RecordingBridge();
  RecordingBridge(const RecordingBridge&) = delete;
  RecordingBridge& operator=(const RecordingBridge&) = delete;

  // Every task submitted since the last clear, in submission order.
  [[nodiscard]] const std::vector<app::TaskRecord>& tasks() const noexcept { return *tasks_; }
  [[nodiscard]] std::vector<std::string> names() const;
  [[nodiscard]] std::size_t submits() const noexcept { return tasks_->size(); }
  [[nodiscard]] std::size_t submits(std::string_view name) const;
  // The latest record of that name; null when none.
  [[nodiscard]] const app::TaskRecord* last(std::string_view name) const;
  void clear() noexcept { tasks_->clear(); }

  // Queues the event as a task would send it; false when the channel is closed.
  bool send(ui::BridgeEvent event);
  // Queues the events, in order, then applies them in one drain.
  template <class... Events>
  void deliver(Events&&... events) {
    (send(ui::BridgeEvent(std::forward<Events>(events))), ...);
    app_.poll_bridge();
  }

 private:
  app::ClientApp& app_;
  std::shared_ptr<std::vector<app::TaskRecord>> tasks_;
};

// A ClientApp made in the isolated environment of `home` (see
// isolated_environment), with the in-memory display installed and a
// recording bridge attached; no runner and no window. One at a time, as the
// environment is the process's.
class RecordingClient {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<RecordingClient>, std::string> make(
      const std::filesystem::path& home, app::LaunchOptions launch = {}, oslayer::env::VariableMap extra = {});
  RecordingClient(const RecordingClient&) = delete;
  RecordingClient& operator=(const RecordingClient&) = delete;

  [[nodiscard]] app::ClientApp& app() noexcept { return *app_; }
  [[nodiscard]] RecordingBridge& bridge() noexcept { return *bridge_; }

 private:
  RecordingClient(const std::filesystem::path& home, oslayer::env::VariableMap extra);

  // Declared in the order they must be made; the recorder goes first, the
  // application (and its runtime) before the variables and the display.
  std::shared_ptr<oslayer::win32::FakeDisplay> display_;
  oslayer::win32::BackendScope display_scope_;
  oslayer::env::ScopedVariables env_;
  std::unique_ptr<app::ClientApp> app_;
  std::unique_ptr<RecordingBridge> bridge_;
};

}  // namespace vesk_client_ui::test_support
