// The automatic update's detached tasks: the one-off and periodic checks
// against a feed server (or a scripted check, for the timing), the download
// with its progress, and the installation against the fake installer, with
// the client-activity lock free or held by another process.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/http_test_server.hpp"
#include "support/updater_fakes.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/ui/update_tasks.hpp"
#include "vesk-client/updater/activity_lock.hpp"
#include "vesk-client/updater/download.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-client/updater/state.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace ui_update_tasks_test {

namespace fs = std::filesystem;
namespace up = vesk_client::updater;
using namespace vesk_client_ui::ui;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk_client::runtime::Task;
using vesk_client::test_support::FakeUpdaterWorld;
using vesk_client::test_support::HttpTestServer;

std::string sha256_hex(std::string_view data) {
  up::Sha256 h;
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return h.finish_hex();
}

// A detached task run to its end on the bridge's runtime; then every event
// it sent.
std::vector<BridgeEvent> run_detached(ClientBridge& bridge, Task<void> task) {
  auto done = bridge.runtime().spawn(std::move(task));
  EXPECT_EQ(done.wait_for(30s), std::future_status::ready);
  return bridge.drain();
}

// ---- the checks ----

class UpdateChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.respond("/newer", 200, R"({"version":"2.0.0"})");
    server_.respond("/same", 200, R"({"version":"1.0.0"})");
    server_.respond("/broken", 500, "no");
  }
  // The environment of one check of `feed`.
  oslayer::env::VariableMap env(std::string_view feed) const {
    return {{"VESK_CONFIG_DIR", dir_.path().string()}, {"VESK_UPDATE_FEED_URL", server_.url(feed)}};
  }
  void skip(std::string version) {
    vesk_client::records::UpdaterState state;
    state.skipped_version = std::move(version);
    ASSERT_TRUE(up::save_updater_state(state).has_value());
  }

  vesk_testing::TempDir dir_{"vesk-ui-update-check"};
  HttpTestServer server_;
  ClientBridge bridge_ = test_support::quiet_bridge();
};

TEST_F(UpdateChecks, OnlyANewerReleaseThatIsNotSkippedIsAnnounced) {
  {
    oslayer::env::ScopedVariables scope(env("/newer"));
    auto events = run_detached(bridge_, refresh_update_state(bridge_.event_sender(), bridge_.wake_handle(),
                                                             bridge_.wake_callback()));
    ASSERT_EQ(events.size(), 1u);
    auto* available = std::get_if<event::UpdateAvailable>(&events[0]);
    ASSERT_NE(available, nullptr);
    EXPECT_EQ(available->result.feed.version, "2.0.0");
    EXPECT_TRUE(available->result.update_available);
  }
  for (const char* feed : {"/same", "/broken"}) {
    SCOPED_TRACE(feed);
    oslayer::env::ScopedVariables scope(env(feed));
    EXPECT_TRUE(run_detached(bridge_, refresh_update_state(bridge_.event_sender(), bridge_.wake_handle(),
                                                           bridge_.wake_callback()))
                    .empty());
  }
  oslayer::env::ScopedVariables scope(env("/newer"));
  skip("v2.0.0");
  EXPECT_TRUE(run_detached(bridge_, refresh_update_state(bridge_.event_sender(), bridge_.wake_handle(),
                                                         bridge_.wake_callback()))
                  .empty());
}

// A scripted check: records when it ran, overruns on the calls asked, and
// announces a newer release on every call but the ones listed as current.
struct ScriptedCheck {
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  std::vector<Clock::time_point> ends;
  std::size_t overrun_call = SIZE_MAX;
  std::chrono::milliseconds overrun{0};
  std::size_t current_call = SIZE_MAX;

  std::size_t calls() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

Task<vesk_core::CoreResult<up::UpdateCheckResult>> scripted_check(std::shared_ptr<ScriptedCheck> script) {
  std::size_t call = 0;
  {
    std::lock_guard lock(script->mutex);
    call = script->starts.size();
    script->starts.push_back(Clock::now());
  }
  if (call == script->overrun_call) co_await vesk_client::runtime::sleep_for(script->overrun);
  {
    std::lock_guard lock(script->mutex);
    script->ends.push_back(Clock::now());
  }
  up::UpdateCheckResult result;
  result.feed.version = "2.0.0";
  result.update_available = call != script->current_call;
  co_return result;
}

class PeriodicCheck : public UpdateChecks {
 protected:
  void SetUp() override {
    UpdateChecks::SetUp();
    UpdateTaskTimings timings;
    timings.first_check = 60ms;
    timings.check_period = 200ms;
    set_update_task_timings(timings);
  }
  void TearDown() override { set_update_task_timings(std::nullopt); }

  UpdateCheck check() {
    return [script = script_] { return scripted_check(script); };
  }
  void wait_for_calls(std::size_t n) {
    const auto end = Clock::now() + 20s;
    while (script_->calls() < n && Clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_GE(script_->calls(), n);
  }

  oslayer::env::ScopedVariables scope_{env("/newer")};
  std::shared_ptr<ScriptedCheck> script_ = std::make_shared<ScriptedCheck>();
};

TEST_F(PeriodicCheck, TicksStayOnTheGridAndMissedOnesFireAtOnce) {
  script_->overrun_call = 1;  // the second check takes 2.5 periods
  script_->overrun = 500ms;
  script_->current_call = 2;  // one catching-up check finds nothing new
  const auto started = Clock::now();
  bridge_.spawn_detached(
      periodic_update_check(bridge_.event_sender(), bridge_.wake_handle(), bridge_.wake_callback(), check()));
  wait_for_calls(5);
  std::lock_guard lock(script_->mutex);
  const auto& s = script_->starts;
  EXPECT_GE(s[0] - started, 60ms);
  EXPECT_GE(s[1] - s[0], 195ms);
  // Ticks 2 and 3 (due 400 and 600 ms after the first) were missed while
  // the second check ran: they fire as soon as it ends, one after the other.
  EXPECT_LT(s[2] - script_->ends[1], 100ms);
  EXPECT_LT(s[3] - s[2], 100ms);
  // Tick 4 keeps the grid: 800 ms after the first (about 100 ms after the
  // catching up), not a whole period after it.
  EXPECT_GE(s[4] - s[0], 795ms);
  EXPECT_LT(s[4] - s[3], 190ms);
  // Every check but the third announced the release.
  std::size_t available = 0;
  for (auto& e : bridge_.drain()) available += std::holds_alternative<event::UpdateAvailable>(e);
  EXPECT_GE(available, 3u);
  EXPECT_LE(available, script_->starts.size() - 1);
}

TEST_F(PeriodicCheck, AFailedSendEndsItAndASkippedReleaseSendsNothing) {
  auto ended = bridge_.runtime().spawn(periodic_update_check(EventSender<BridgeEvent>{}, bridge_.wake_handle(),
                                                             bridge_.wake_callback(), check()));
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(script_->calls(), 1u);

  skip("2.0.0");
  script_ = std::make_shared<ScriptedCheck>();
  bridge_.spawn_detached(
      periodic_update_check(bridge_.event_sender(), bridge_.wake_handle(), bridge_.wake_callback(), check()));
  wait_for_calls(3);
  EXPECT_TRUE(bridge_.drain().empty());
}

// ---- the download ----

class UpdateDownload : public UpdateChecks {
 protected:
  up::UpdateCheckResult release(std::optional<std::string> sha) const {
    up::UpdateCheckResult r;
    r.feed.version = "2.0.0";
    r.update_available = true;
    r.installer_url = server_.url("/msi");
    r.installer_sha256 = std::move(sha);
    r.installer_size = body_.size();
    return r;
  }

  std::string body_ = std::string(1000, 'm');
  oslayer::env::ScopedVariables scope_{env("/newer")};
};

TEST_F(UpdateDownload, ProgressThenTheVerifiedInstaller) {
  server_.respond("/msi", 200, body_);
  auto events = run_detached(bridge_, download_update(bridge_.event_sender(), bridge_.wake_handle(),
                                                      bridge_.wake_callback(), release(sha256_hex(body_))));
  std::vector<int> percents;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    auto* progress = std::get_if<event::UpdateDownloadProgress>(&events[i]);
    ASSERT_NE(progress, nullptr) << events[i].index();
    EXPECT_EQ(progress->version, "2.0.0");
    percents.push_back(progress->percent);
  }
  EXPECT_EQ(percents, (std::vector<int>{0, 95, 100}));
  ASSERT_FALSE(events.empty());
  auto* downloaded = std::get_if<event::UpdateDownloaded>(&events.back());
  ASSERT_NE(downloaded, nullptr) << events.back().index();
  EXPECT_EQ(downloaded->update.version, "2.0.0");
  EXPECT_EQ(downloaded->update.expected_sha256, sha256_hex(body_));
  EXPECT_EQ(downloaded->update.installer_path, (dir_ / "updates" / "Vesk-2.0.0-x64.msi").string());
  EXPECT_EQ(vesk_testing::read_file(downloaded->update.installer_path), body_);
}

TEST_F(UpdateDownload, RefusalsAndFailuresComeBackAsUpdateFailed) {
  server_.respond("/msi", 404, "no");
  struct Case {
    const char* name;
    up::UpdateCheckResult release;
    std::string text;  // the end of the error text
  };
  auto no_url = release(sha256_hex(body_));
  no_url.installer_url.reset();
  const Case cases[] = {
      {"no checksum", release(std::nullopt), "Refusing update download without a valid 64-hex SHA-256 checksum"},
      {"no installer", no_url, std::string(kNoInstallerText)},
      {"not found", release(sha256_hex(body_)), "Update download returned HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto events =
        run_detached(bridge_, download_update(bridge_.event_sender(), bridge_.wake_handle(), bridge_.wake_callback(),
                                              c.release));
    ASSERT_FALSE(events.empty());
    auto* failed = std::get_if<event::UpdateFailed>(&events.back());
    ASSERT_NE(failed, nullptr) << events.back().index();
    EXPECT_EQ(failed->version, "2.0.0");
    EXPECT_TRUE(failed->error.ends_with(c.text)) << failed->error;
  }
  EXPECT_EQ(server_.count("/msi"), 1u);  // the refusals asked for nothing
}

// ---- the installation ----

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateTaskTimings timings;
    timings.install_lock_wait = 5s;
    timings.install_lock_retry = 10ms;
    set_update_task_timings(timings);
  }
  void TearDown() override {
    set_update_task_timings(std::nullopt);
    up::ClientActivityLock::set_retry_for_tests(std::nullopt);
  }

  up::InstallerLaunchRequest request() const {
    up::InstallerLaunchRequest r;
    r.installer_path = world_.installer();
    r.version = "v1.2.3";
    r.relaunch_args = {"--workspace", "/ws"};
    r.expected_sha256 = FakeUpdaterWorld::installer_sha256();
    r.restart_server_service = true;  // the task clears it
    return r;
  }
  Task<void> install(up::InstallerLaunchRequest r, InstallerLauncher launch = {}) {
    return install_update(bridge_.runtime(), bridge_.event_sender(), bridge_.wake_handle(), bridge_.wake_callback(),
                          std::move(r), std::move(launch));
  }
  // Another client process running an operation: the shared lock until told.
  vesk_testing::ChildProcess hold_lock() {
    auto child = vesk_testing::ChildProcess::fork([](vesk_testing::ChildLink& link) {
      auto shared = up::ClientActivityLock::acquire();
      if (!shared) return 1;
      link.send("held");
      link.receive();
      return 0;
    });
    EXPECT_EQ(child.receive(), "held");
    return child;
  }

  vesk_testing::TempDir dir_{"vesk-ui-install"};
  FakeUpdaterWorld world_{dir_.path()};
  oslayer::env::ScopedVariables env_{world_.variables()};
  ClientBridge bridge_ = test_support::quiet_bridge();
};

TEST_F(UpdateInstall, AFreeLockLaunchesAtOnceThroughTheInstaller) {
  const auto started = Clock::now();
  auto events = run_detached(bridge_, install(request()));
  EXPECT_LT(Clock::now() - started, 5s);  // not after the whole wait
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::UpdateInstallerLaunched>(events[0])) << events[0].index();
  // No updater service here: the hidden script's fallback.
  ASSERT_TRUE(vesk_client::test_support::wait_for_file(world_.argv_file()));
  EXPECT_NE(vesk_testing::read_file(world_.argv_file()).find("vesk-self-update-"), std::string::npos);
}

// A feed that gives no size (0) announced none: its installer downloads,
// bounded by the response's length, and is installed.
TEST_F(UpdateInstall, AFeedWithoutASizeDownloadsAndInstalls) {
  const std::string body(5000, 'i');
  HttpTestServer server;
  server.respond("/msi", 200, body);
  up::UpdateCheckResult release;
  release.feed.version = "2.0.0";
  release.update_available = true;
  release.installer_url = server.url("/msi");
  release.installer_sha256 = sha256_hex(body);
  release.installer_size = 0;
  auto events = run_detached(bridge_, download_update(bridge_.event_sender(), bridge_.wake_handle(),
                                                      bridge_.wake_callback(), release));
  ASSERT_FALSE(events.empty());
  auto* downloaded = std::get_if<event::UpdateDownloaded>(&events.back());
  ASSERT_NE(downloaded, nullptr) << events.back().index();
  EXPECT_EQ(vesk_testing::read_file(downloaded->update.installer_path), body);

  up::InstallerLaunchRequest r;
  r.installer_path = downloaded->update.installer_path;
  r.version = downloaded->update.version;
  r.expected_sha256 = downloaded->update.expected_sha256;
  r.signature = downloaded->update.signature;
  events = run_detached(bridge_, install(std::move(r)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::UpdateInstallerLaunched>(events[0])) << events[0].index();
  ASSERT_TRUE(vesk_client::test_support::wait_for_file(world_.argv_file()));
  EXPECT_NE(vesk_testing::read_file(world_.argv_file()).find("vesk-self-update-"), std::string::npos);

  // The manual download passes the feed's 0 the same way.
  fs::remove(world_.argv_file());
  bridge_.spawn(task_manual_update_download(bridge_.runtime(), server.url("/msi"), "2.0.1",
                                            std::string(update_installer_launched_text(false)),
                                            std::string(updater_task_title(false)), sha256_hex(body), std::nullopt,
                                            std::uint64_t{0}));
  auto done = test_support::drain_until(bridge_, [](const auto& got) { return !got.empty(); });
  ASSERT_EQ(done.size(), 1u);
  auto* finished = std::get_if<event::OperationFinished>(&done[0]);
  ASSERT_NE(finished, nullptr) << done[0].index();
  ASSERT_TRUE(finished->outcome.has_value()) << finished->outcome.error();
  EXPECT_TRUE(vesk_client::test_support::wait_for_file(world_.argv_file()));
}

TEST_F(UpdateInstall, ALockHeldPastTheWaitIsGivenUpOn) {
  UpdateTaskTimings timings = update_task_timings();
  timings.install_lock_wait = 300ms;
  set_update_task_timings(timings);
  auto holder = hold_lock();
  const auto started = Clock::now();
  auto events = run_detached(bridge_, install(request()));
  EXPECT_GE(Clock::now() - started, 300ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::UpdateInstallerLaunched>(events[0])) << events[0].index();
  holder.send("go");
  EXPECT_EQ(holder.wait(), 0);
}

// The hand-off waits for a running operation and goes on once it ends,
// holding the lock through the launch; the launch runs off the workers with
// the running program to relaunch.
TEST_F(UpdateInstall, ARunningOperationDelaysTheHandoffUntilItEnds) {
  auto holder = hold_lock();
  struct Seen {
    std::atomic<bool> launched{false};
    std::atomic<bool> on_worker{true};
    std::atomic<bool> lock_free_during_launch{true};
    up::InstallerLaunchRequest request;
  };
  auto seen = std::make_shared<Seen>();
  auto& runtime = bridge_.runtime();
  InstallerLauncher launch = [seen, &runtime](const up::InstallerLaunchRequest& r) {
    seen->on_worker = runtime.in_worker();
    seen->request = r;
    // Nobody can take the lock while the installation holds it.
    auto other = vesk_testing::ChildProcess::fork([](vesk_testing::ChildLink&) {
      auto excl = up::ClientActivityLock::try_acquire_exclusive();
      return excl && !*excl ? 0 : 1;
    });
    seen->lock_free_during_launch = other.wait() != 0;
    seen->launched = true;
    return vesk_core::CoreResult<up::InstallerPath>(up::InstallerPath::WindowsInstaller);
  };
  auto done = bridge_.runtime().spawn(install(request(), launch));
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(seen->launched.load());
  holder.send("go");
  EXPECT_EQ(holder.wait(), 0);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(seen->launched.load());
  EXPECT_FALSE(seen->on_worker.load());
  EXPECT_FALSE(seen->lock_free_during_launch.load());
  EXPECT_EQ(seen->request.relaunch_program, oslayer::env::current_exe().value());
  EXPECT_FALSE(seen->request.restart_server_service);
  EXPECT_EQ(seen->request.relaunch_args, (std::vector<std::string>{"--workspace", "/ws"}));
  auto events = bridge_.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::UpdateInstallerLaunched>(events[0]));
  // Released at the end.
  auto after = up::ClientActivityLock::try_acquire_exclusive();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->has_value());
}

TEST_F(UpdateInstall, AMissingInstallerFailsAndIsRecorded) {
  auto r = request();
  r.installer_path = dir_ / "gone.msi";
  auto events = run_detached(bridge_, install(std::move(r)));
  ASSERT_EQ(events.size(), 1u);
  auto* failed = std::get_if<event::UpdateFailed>(&events[0]);
  ASSERT_NE(failed, nullptr) << events[0].index();
  EXPECT_EQ(failed->version, "v1.2.3");
  EXPECT_TRUE(failed->error.ends_with(fmt::format("Installer not found: {}", (dir_ / "gone.msi").string())))
      << failed->error;
  EXPECT_EQ(up::load_updater_state().last_failed_install_version, "1.2.3");
  EXPECT_FALSE(fs::exists(world_.argv_file()));
}

// The manual install waits for running operations the same way before it
// hands the downloaded installer over.
TEST_F(UpdateInstall, TheManualInstallWaitsForARunningOperation) {
  up::ClientActivityLock::set_retry_for_tests(10ms);
  const std::string body(500, 'i');
  HttpTestServer server;
  server.respond("/Vesk-2.0.0-x64.msi", 200, body);
  auto holder = hold_lock();
  bridge_.spawn(task_manual_update_download(bridge_.runtime(), server.url("/Vesk-2.0.0-x64.msi"), "2.0.0",
                                            std::string(update_installer_launched_text(false)),
                                            std::string(updater_task_title(false)), sha256_hex(body), std::nullopt,
                                            body.size()));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(bridge_.drain().empty());
  EXPECT_FALSE(fs::exists(world_.argv_file()));
  holder.send("go");
  EXPECT_EQ(holder.wait(), 0);
  auto done = test_support::drain_until(bridge_, [](const auto& events) { return !events.empty(); });
  ASSERT_EQ(done.size(), 1u);
  auto* finished = std::get_if<event::OperationFinished>(&done[0]);
  ASSERT_NE(finished, nullptr) << done[0].index();
  EXPECT_EQ(finished->title, "Updater");
  ASSERT_TRUE(finished->outcome.has_value()) << finished->outcome.error();
  EXPECT_EQ(*finished->outcome, "Update installer launched.");
  EXPECT_TRUE(vesk_client::test_support::wait_for_file(world_.argv_file()));
}

}  // namespace ui_update_tasks_test
