/*
 * Puts a list in memory where the application would run its tasks: the constructor sets the
 * application's task_recorder, the destructor clears it, and the queries read what the callback
 * has stored. Events go the other way, through the sender of the application's own bridge.
 * RecordingClient::make builds display, variables, application and recorder in that order, each
 * needing the ones before it.
 */
#include "support/recording_bridge.hpp"

#include <algorithm>

#include "support/client_driver.hpp"

namespace vesk_client_ui::test_support {

namespace {

// A name in both maps takes the value from `extra`; a plain insert would keep the isolated one.
oslayer::env::VariableMap merged(oslayer::env::VariableMap base, oslayer::env::VariableMap extra) {
  for (auto& [name, value] : extra) base.insert_or_assign(name, std::move(value));
  return base;
}

}  // namespace

RecordingBridge::RecordingBridge(app::ClientApp& app)
    : app_(app), tasks_(std::make_shared<std::vector<app::TaskRecord>>()) {
  // The recorder holds the list, so a recorder left behind by a copy of the
  // callback never writes into freed memory.
  app_.task_recorder = [tasks = tasks_](app::TaskRecord record) { tasks->push_back(std::move(record)); };
}

// Writes to the application, so the application has to outlive its recorder.
RecordingBridge::~RecordingBridge() { app_.task_recorder = nullptr; }

std::vector<std::string> RecordingBridge::names() const {
  std::vector<std::string> out;
  out.reserve(tasks_->size());
  for (const app::TaskRecord& task : *tasks_) out.push_back(task.name);
  return out;
}

std::size_t RecordingBridge::submits(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(tasks_->begin(), tasks_->end(), [&](const app::TaskRecord& task) { return task.name == name; }));
}

// Searches from the back, so a repeated name gives its newest record. The pointer goes into the
// list: the next submission or clear() may leave it dangling.
const app::TaskRecord* RecordingBridge::last(std::string_view name) const {
  for (auto it = tasks_->rbegin(); it != tasks_->rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

bool RecordingBridge::send(ui::BridgeEvent event) { return app_.bridge.event_sender().send(std::move(event)); }

RecordingClient::RecordingClient(const std::filesystem::path& home, oslayer::env::VariableMap extra)
    : display_(std::make_shared<oslayer::win32::FakeDisplay>()),
      display_scope_(display_),
      env_(merged(isolated_environment(home), std::move(extra))) {}

std::expected<std::unique_ptr<RecordingClient>, std::string> RecordingClient::make(const std::filesystem::path& home,
                                                                                   app::LaunchOptions launch,
                                                                                   oslayer::env::VariableMap extra) {
  // The constructor sets display and variables, so it has to run before ClientApp::make. On
  // failure, `client` undoes both on return.
  std::unique_ptr<RecordingClient> client(new RecordingClient(home, std::move(extra)));
  auto made = app::ClientApp::make(std::move(launch));
  if (!made) return std::unexpected(std::move(made.error()));
  client->app_ = std::move(*made);
  client->bridge_ = std::make_unique<RecordingBridge>(*client->app_);
  return client;
}

}  // namespace vesk_client_ui::test_support
