// The whole client, headless, against the in-process reference server: the
// start-up a user sees, an edit on disk reaching the status line, a commit
// from the changes page all the way to the server and back, sign-out, the
// lock queue, a server refusing the client's version through the update to
// the quit, the commit dialog, the palette's shortcut, and the release feed
// that only a client without the tests' flags asks.

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/pipe.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "support/fake_agent.hpp"
#include "support/http_test_server.hpp"
#include "support/updater_fakes.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/records/credentials.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/updater/http.hpp"
#include "vesk-client/updater/signature.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/frame_start.hpp"

namespace vesk_client_ui::app {
namespace e2e_headless_test {

using test_support::ClientDriver;
using vesk_client::test_support::seed_put;

class HeadlessClientTest : public vesk_client::test_support::CheckoutFixture {
 protected:
  // A full client on a fresh checkout, with the saved token's key and the
  // checkout's own folders, its status line loaded; `extra` variables on
  // top, and the launch's dialog and targets when given.
  // Null (with a test failure) when the client cannot be made.
  ClientDriver* start(const vesk_client::test_support::CheckedOutWorkspace& ws, oslayer::env::VariableMap extra = {},
                      LaunchOptions launch = {}, test_support::DriverOptions options = {}) {
    launch.workspace_root = ws.root.string();
    driver_.reset();
    auto made = ClientDriver::make(dir_ / "home", std::move(launch),
                                   test_support::checkout_client_variables(dir_.path(), std::move(extra)), options);
    if (!made.has_value()) {
      ADD_FAILURE() << made.error();
      return nullptr;
    }
    driver_ = std::move(*made);
    return driver_.get();
  }

  // A full client on a checkout of one file, once its status line shows the
  // clean r1; null (with a test failure) when it does not.
  ClientDriver* start_on_a_clean_checkout() {
    server_->seed_revision({seed_put("readme.txt", "hello\n")});
    ClientDriver* d = start(checkout("game"));
    if (d == nullptr) return nullptr;
    if (!d->step_until([&] { return d->app().status_text == "r1 · main · 0 pending"; })) {
      ADD_FAILURE() << d->app().status_text;
      return nullptr;
    }
    return d;
  }

  // A full client on a checkout of Art/Hero.psd edited on disk, once its
  // status line shows the pending edit, the server's calls cleared; null
  // (with a test failure) when it does not.
  ClientDriver* start_with_one_edit() {
    server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
    const auto ws = checkout("game");
    ws.write("Art/Hero.psd", "hero v2\n");
    ClientDriver* d = start(ws);
    if (d == nullptr) return nullptr;
    if (!d->step_until([&] { return d->app().status_text == "r1 · main · 1 pending"; }, std::chrono::seconds(10))) {
      ADD_FAILURE() << d->app().status_text;
      return nullptr;
    }
    server_->grpc().clear_recorded();
    return d;
  }

  // The message in both commit inputs, then Ctrl+Enter on the changes page.
  static void commit_with_ctrl_enter(ClientDriver& d, const std::string& message) {
    d.app().commit_message_input.set_text(message);
    d.app().commit_all_message_input.set_text(message);
    d.step();
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key enter{welmo_core::keys::kEnter, 0, 0};
    const welmo_core::keys::Modifiers ctrl{1, 0, 0, 0};
    d.step({ev::KeyPressed{enter, ctrl}, ev::KeyReleased{enter, ctrl}});
  }

  // The server's calls whose method ends in one of these names, in order.
  std::vector<std::string> calls_named(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& c : server_->grpc().recorded())
      for (const auto& n : names)
        if (c.method.ends_with("/" + n)) out.push_back(n);
    return out;
  }

  std::unique_ptr<ClientDriver> driver_;
};

// The process's pipes in a private folder while it lives.
struct PipeFolder {
  explicit PipeFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    oslayer::pipe::set_socket_dir(dir);
  }
  ~PipeFolder() { oslayer::pipe::set_socket_dir(std::nullopt); }
  PipeFolder(const PipeFolder&) = delete;
  PipeFolder& operator=(const PipeFolder&) = delete;
};

// Every name the last frame's tree holds, for a failure's message.
std::string tree_names(ClientDriver& d) {
  std::string out;
  if (auto tree = d.snapshot())
    for (const auto& node : tree->nodes)
      if (!node.name.empty()) out += node.name + " | ";
  return out;
}

// How many of the activity rail's five groups the last frame drew.
std::size_t rail_items(ClientDriver& d) {
  std::size_t n = 0;
  for (const char* item : {"Changes", "History", "Assets", "Team", "Local"}) n += d.find(item) != nullptr;
  return n;
}

TEST_F(HeadlessClientTest, StartUpShowsTheWorkspaceAndAnEditOnDiskBecomesAPendingChange) {
  server_->seed_revision(
      {seed_put("Art/Hero.psd", "hero\n"), seed_put("Audio/theme.wav", "la\n"), seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  // The file-system agent of the machine, answering the start's status load,
  // on a pipe folder of this test's own (the client's environment is not
  // this process's).
  const PipeFolder pipes(dir_ / "pipes");
  vesk_vfs::testing::FakeAgent agent(fmt::format("vesk-e2e-agent-{}", ::getpid()));
  vesk_core::ipc::AgentStatusResponse answered{.pid = 4242, .cache_dir = "/agent/cache"};
  answered.workspaces.resize(1);
  // Each connection takes the next answer, and the start's dirty-path query
  // and change notice may come first: they read a reply of another kind as
  // the agent knowing nothing, as they read the fake's default one.
  for (int i = 0; i < 3; ++i) agent.push(vesk_vfs::testing::Answer::reply({.ok = true, .payload = answered}));
  ClientDriver* started = start(ws, {{"VESK_AGENT_IPC", agent.name()}});
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.snapshot_has_text("r1 · main · 0 pending"); }, std::chrono::seconds(10)))
      << d.app().status_text;
  ASSERT_TRUE(d.step_until([&] { return d.app().reads_in_flight->load() == 0; }, std::chrono::seconds(10)));
  // (A later refresh may find the fake with no answers left.)
  std::optional<commands::AgentStatus> agent_seen;
  ASSERT_TRUE(d.step_until(
      [&] {
        if (d.app().agent_status) agent_seen = d.app().agent_status;
        return agent_seen.has_value();
      },
      std::chrono::seconds(10)))
      << [&] {
    std::string kinds;
    for (const auto& r : agent.requests()) kinds += std::to_string(r.payload.index()) + " ";
    return "the agent's requests by kind: " + kinds;
  }();
  d.step();
  EXPECT_EQ(d.app().status_text, "r1 · main · 0 pending");
  EXPECT_EQ(d.app().status_error, std::nullopt);
  EXPECT_TRUE(d.snapshot_has_text("game · main · r1")) << "the switcher's label: " << tree_names(d);
  // The history rows, newest first.
  ASSERT_FALSE(d.app().history.empty());
  EXPECT_EQ(d.app().history.front().rev, 1u);
  EXPECT_EQ(agent_seen->pid, 4242u);
  EXPECT_EQ(agent_seen->mounted_workspaces, 1u);
  // The depot's top level is listed, its two folders open, and their own
  // listings follow.
  EXPECT_EQ(d.app().depot_expanded.size(), 2u);
  EXPECT_TRUE(d.step_until([&] { return d.app().depot_tree.row_paths().size() == 5u; }, std::chrono::seconds(10)));
  EXPECT_EQ(d.app().depot_tree.row_paths(),
            (std::vector<std::string>{"Art", "Art/Hero.psd", "Audio", "Audio/theme.wav", "readme.txt"}));
  // The full client's frame: the activity rail and the status bar.
  EXPECT_EQ(rail_items(d), 5u) << tree_names(d);
  EXPECT_TRUE(d.snapshot_has_text("v1.0.0")) << "the status bar's version";

  // An edit on disk reaches the status line through the watcher, with no
  // busy label on the way.
  ws.write("Art/Hero.psd", "hero v2\n");
  bool busy_seen = false;
  EXPECT_TRUE(d.step_until(
      [&] {
        busy_seen = busy_seen || !d.app().busy_labels.empty();
        return d.app().status_text == "r1 · main · 1 pending";
      },
      std::chrono::seconds(5)))
      << d.app().status_text;
  EXPECT_FALSE(busy_seen);
  driver_.reset();
}

TEST_F(HeadlessClientTest, CtrlEnterOnTheChangesPageCommitsThroughTheServerAndShowsTheNewRevision) {
  ClientDriver* started = start_with_one_edit();
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;

  commit_with_ctrl_enter(d, "Hero pass");
  EXPECT_EQ(d.app().busy_labels, std::vector<std::string>{"Committing changes to server..."});

  ASSERT_TRUE(d.step_until(
      [&] { return d.app().status && d.app().status->base_rev == 2 && d.app().status->changes.empty() && !d.app().busy; },
      std::chrono::seconds(20)))
      << d.app().status_text;
  EXPECT_EQ(server_->head(), 2u);
  EXPECT_EQ(calls_named({"NegotiateHaveWant", "UploadChunkBatch", "CommitSession"}),
            (std::vector<std::string>{"NegotiateHaveWant", "UploadChunkBatch", "CommitSession"}));
  EXPECT_EQ(d.app().commit_message_input.buffer.text(), "");
  EXPECT_EQ(d.app().commit_all_message_input.buffer.text(), "");
  EXPECT_TRUE(d.app().status_ok);
  EXPECT_FALSE(d.app().status_failed);
  // The operation's message is the notification's, and it stays on the
  // status line through the refresh the result asks for.
  const auto& toasts = d.app().notifications.items;
  EXPECT_TRUE(std::ranges::any_of(toasts, [](const auto& t) { return t.text == "Commit \u2014 Committed r2"; }));
  EXPECT_EQ(d.app().status_text, "Committed r2");
}

TEST_F(HeadlessClientTest, AMessageOfTwoLinesTypedInTheBoxReachesTheServerWithItsLineBreak) {
  ClientDriver* started = start_with_one_edit();
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;

  // The box shows its placeholder until something is typed.
  const auto* box = d.find("Commit message...", welmo_core::context::WidgetKind::TextInput);
  ASSERT_NE(box, nullptr) << tree_names(d);
  const auto at = *box;
  d.click_at(at);
  d.type("first line");
  d.key(welmo_core::keys::kEnter);
  d.type("second line");
  d.step();
  EXPECT_EQ(d.app().commit_message_input.buffer.text(), "first line\nsecond line");
  EXPECT_EQ(d.app().busy_labels, std::vector<std::string>{}) << "Enter alone does not commit";

  namespace ev = welmo_core::input::event;
  const welmo_core::keys::Key enter{welmo_core::keys::kEnter, 0, 0};
  const welmo_core::keys::Modifiers ctrl{1, 0, 0, 0};
  d.step({ev::KeyPressed{enter, ctrl}, ev::KeyReleased{enter, ctrl}});
  // The commit's result stays on the status line through its refresh.
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "Committed r2"; }, std::chrono::seconds(20)))
      << d.app().status_text;
  const auto commits =
      requests<vesk_core::rpc::CommitSessionRequest>("/vesk.rpc.v1.TransferService/CommitSession");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].message, "first line\nsecond line");
}

TEST_F(HeadlessClientTest, SignOutThroughTheCompactMenuForgetsTheSavedLogin) {
  ClientDriver* started = start_on_a_clean_checkout();
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  // The saved-login file as a sign-in would have left it; sign-out removes
  // the file whatever it holds.
  const std::filesystem::path saved = dir_ / "config" / vesk_client::records::kCredentialsFileName;
  vesk_testing::write_file(saved, "{}\n");
  ASSERT_TRUE(std::filesystem::exists(saved));

  d.step();
  // The title bar's menu button ("client_compact_menu_btn") is named by its
  // tooltip.
  ASSERT_TRUE(d.click("Menu"));
  ASSERT_TRUE(d.app().compact_menu_open);
  d.step();
  ASSERT_TRUE(d.click("Sign Out"));
  d.step();
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_EQ(d.app().status_text, "Signed out \u2014 sign in to continue");
  EXPECT_FALSE(d.app().workspace_root.has_value());
  EXPECT_TRUE(d.snapshot_has_text("Signed out \u2014 sign in to continue"));
  // The body is the sign-in stage, without the signed-in frame's rail.
  EXPECT_NE(d.find("client_auth_stage_scroll"), nullptr) << tree_names(d);
  EXPECT_EQ(rail_items(d), 0u) << tree_names(d);
}

TEST_F(HeadlessClientTest, QueuedLockRequestsDrainAtStartUpWithANotification) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n"), seed_put("Art/Villain.psd", "villain\n")});
  const auto ws = checkout("game");
  for (const std::string rel : {"Art/Hero.psd", "Art/Villain.psd"})
    ASSERT_TRUE(vesk_client::records::enqueue_pending_lock(ws.root, rel, "/" + rel,
                                                           {vesk_client::records::PendingLockAcquire{}}, false,
                                                           "offline"));
  const std::filesystem::path queue = vesk_client::records::pending_locks_path(ws.root);
  ASSERT_TRUE(std::filesystem::exists(queue));
  ClientDriver* started = start(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  const std::string told = "Lock Queue \u2014 2 queued lock operation(s) completed automatically";
  ASSERT_TRUE(d.step_until(
      [&] {
        return std::ranges::any_of(d.app().notifications.items, [&](const auto& t) { return t.text == told; });
      },
      std::chrono::seconds(15)))
      << d.app().status_text;
  EXPECT_FALSE(std::filesystem::exists(queue));
  EXPECT_TRUE(d.app().lock_queue.empty());
  EXPECT_EQ(calls("/vesk.rpc.v1.LockService/AcquireLock"), 2u);
  // The drain's result asks for a refresh of its own after the start's: the
  // shelves are listed twice, and the status line comes back without a queue.
  EXPECT_TRUE(d.step_until([&] { return calls("/vesk.rpc.v1.ShelfService/ListShelves") == 2; }));
  EXPECT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 0 pending"; })) << d.app().status_text;
  EXPECT_EQ(calls("/vesk.rpc.v1.LockService/AcquireLock"), 2u) << "an empty queue is not drained again";
}

TEST_F(HeadlessClientTest, ALockRequestTheServerKeepsRefusingIsRetriedNoMoreThanEveryThreeSeconds) {
  using namespace std::chrono_literals;
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  ASSERT_TRUE(vesk_client::records::enqueue_pending_lock(ws.root, "Art/Hero.psd", "/Art/Hero.psd",
                                                         {vesk_client::records::PendingLockAcquire{}}, false,
                                                         "offline"));
  // A server that cannot take the lock yet: the request stays queued.
  server_->fail_with_kind("/vesk.rpc.v1.LockService/AcquireLock", 14, "lock service resting", "unavailable");
  ClientDriver* started = start(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  // Every drain the frames start moves the time of the last one.
  std::vector<std::uint64_t> drains{d.app().last_lock_drain_seconds};
  const auto until = std::chrono::steady_clock::now() + 4500ms;
  (void)d.step_until(
      [&] {
        if (d.app().last_lock_drain_seconds != drains.back()) drains.push_back(d.app().last_lock_drain_seconds);
        return std::chrono::steady_clock::now() >= until;
      },
      10s);
  ASSERT_GE(drains.size(), 2u) << "the queue was not tried again";
  for (std::size_t i = 1; i < drains.size(); ++i) EXPECT_GE(drains[i] - drains[i - 1], 3u) << i;
  EXPECT_EQ(d.app().lock_queue.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(vesk_client::records::pending_locks_path(ws.root)));
  EXPECT_GE(calls("/vesk.rpc.v1.LockService/AcquireLock"), 2u);
}

// ---- the mandatory update and the release feed ----

using vesk_client::test_support::HttpTestRequest;
using vesk_client::test_support::HttpTestServer;
using vesk_client::test_support::HttpTestWriter;

constexpr const char* kNegotiateMethod = "/vesk.rpc.v1.TransferService/NegotiateHaveWant";
constexpr const char* kListLocksMethod = "/vesk.rpc.v1.LockService/ListLocks";

std::string sha256_hex(std::string_view data) {
  vesk_client::updater::Sha256 h;
  h.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return h.finish_hex();
}

std::size_t quit_requests(ClientDriver& d) {
  return static_cast<std::size_t>(std::ranges::count_if(
      d.report().requests, [](const auto& r) { return r.kind == welmo_core::frame_start::kRequestQuit; }));
}


TEST_F(HeadlessClientTest, AServerRefusingTheClientsVersionLeadsThroughTheUpdateToTheInstallerAndTheQuit) {
  using namespace std::chrono_literals;
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  ws.write("Art/Hero.psd", "hero v2\n");

  // The release feed on loopback HTTPS. The installer stops after its first
  // quarter until the test lets it go on, so that a read can start before
  // the download is done.
  vesk_client::updater::set_update_trust_roots_file(vesk_client::test_support::test_ca_file());
  HttpTestServer feed(HttpTestServer::Options{"127.0.0.1", true});
  const std::string installer(4096, 'm');
  feed.respond("/feed", 200,
               R"({"version":"2.0.0","mandatory":true,"platforms":{"windows-x86_64":{"url":")" +
                   feed.url("/Vesk-2.0.0-x64.msi") + R"(","sha256":")" + sha256_hex(installer) +
                   R"(","size_bytes":)" + std::to_string(installer.size()) + "}}}");
  auto let_go = std::make_shared<std::atomic<bool>>(false);
  feed.route("/Vesk-2.0.0-x64.msi", [&installer, let_go](const HttpTestRequest&, HttpTestWriter& w) {
    w.head(200, installer.size());
    if (!w.write(std::string_view(installer).substr(0, 1024))) return;
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !let_go->load() && std::chrono::steady_clock::now() < until;)
      w.pause(10ms);
    (void)w.write(std::string_view(installer).substr(1024));
  });
  // The installer hand-off's fake powershell.exe, first on the PATH.
  vesk_client::test_support::FakeUpdaterWorld world(dir_ / "updater");
  const auto world_vars = world.variables();
  ClientDriver* started = start(ws, {{"VESK_DISABLE_AUTO_UPDATE", ""},
                                     {"VESK_UPDATE_FEED_URL", feed.url("/feed")},
                                     {"PATH", world_vars.at("PATH") + ":" + oslayer::env::variable("PATH").value_or("")},
                                     {"TMPDIR", world_vars.at("TMPDIR")}});
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 1 pending"; }, 10s))
      << d.app().status_text;
  EXPECT_EQ(feed.count("/feed"), 0u) << "no check before the refusal";

  server_->fail_with_kind(kNegotiateMethod, 9, "ERR_CLIENT_VERSION_TOO_OLD: this server needs client 2.0.0",
                          "client_version_too_old");
  commit_with_ctrl_enter(d, "Hero pass");

  // The refusal asks the feed, which offers 2.0.0: its download starts and
  // the banner shows its progress.
  ASSERT_TRUE(d.step_until([&] { return d.snapshot_has_text("%] Downloading Mandatory Update v2.0.0"); }, 20s))
      << d.app().status_text;
  EXPECT_TRUE(d.app().status_failed);
  EXPECT_EQ(server_->head(), 1u);
  EXPECT_EQ(feed.count("/feed"), 1u);

  // A read under way when the verified installer arrives: the banner drains
  // and nothing is handed over yet.
  server_->hold(kListLocksMethod, true);
  d.app().refresh_workspace();
  ASSERT_TRUE(d.step_until([&] { return server_->grpc().held(kListLocksMethod) >= 1; }, 10s));
  let_go->store(true);
  ASSERT_TRUE(d.step_until([&] { return std::holds_alternative<ui::DownloadedUpdate>(d.app().pending_update); }, 20s))
      << tree_names(d);
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("[Draining] Waiting for Active Operations to Finish v2.0.0")) << tree_names(d);
  EXPECT_EQ(vesk_testing::read_file(dir_ / "config" / "updates" / "Vesk-2.0.0-x64.msi"), installer);
  EXPECT_EQ(quit_requests(d), 0u);
  EXPECT_FALSE(std::filesystem::exists(world.argv_file()));

  // The read ends: the installer is handed over and the client quits, asking
  // for it on every frame from then on.
  server_->hold(kListLocksMethod, false);
  server_->grpc().release(kListLocksMethod);
  ASSERT_TRUE(d.step_until([&] { return quit_requests(d) > 0; }, 20s)) << tree_names(d);
  EXPECT_TRUE(vesk_client::test_support::wait_for_file(world.argv_file()));
  const std::size_t asked = quit_requests(d);
  for (int i = 0; i < 3; ++i) d.step();
  EXPECT_EQ(quit_requests(d), asked + 3);
  driver_.reset();
  vesk_client::updater::set_update_trust_roots_file({});
}

// Without a workspace: the process's connections to a server stay with the
// first client's runtime, so one test program makes one connected client.
TEST(HeadlessReleaseFeed, OnlyAClientWithoutTheTestsFlagsAsksTheReleaseFeed) {
  using namespace std::chrono_literals;
  vesk_testing::TempDir home{"vesk-e2e-feed"};
  HttpTestServer feed;
  feed.respond("/feed", 200, R"({"version":"1.0.0"})");
  struct Case {
    const char* name;
    bool headless_variable;  // WELMO_HEADLESS=1, as every in-process client test has it
    const char* disable;     // VESK_DISABLE_AUTO_UPDATE, as every test process has it
    bool asks;
  };
  const Case cases[] = {
      {"the in-process tests' environment", true, "1", false},
      {"a windowed run's environment", false, "1", false},
      {"neither flag", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = feed.count("/feed");
    auto made = ClientDriver::make(home.path(), {},
                                   {{"VESK_UPDATE_FEED_URL", feed.url("/feed")}, {"VESK_DISABLE_AUTO_UPDATE", c.disable}},
                                   test_support::DriverOptions{.headless_variable = c.headless_variable});
    ASSERT_TRUE(made.has_value()) << made.error();
    // The first periodic check is due 1.2 s after the start.
    const bool asked = (*made)->step_until([&] { return feed.count("/feed") > before; }, c.asks ? 10s : 2500ms);
    EXPECT_EQ(asked, c.asks);
  }
}

// ---- dialog mode ----

TEST_F(HeadlessClientTest, TheCommitDialogHasNeitherRailNorStatusBarAndEscapeClosesIt) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  ws.write("Art/Hero.psd", "hero v2\n");
  const std::string target = (ws.root / "Art" / "Hero.psd").string();
  LaunchOptions launch;
  launch.dialog = "commit";
  launch.first_target = target;
  launch.targets = {target};
  ClientDriver* started = start(ws, {}, std::move(launch));
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().reads_in_flight->load() == 0 && !d.app().busy; }));
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("Vesk \u2014 COMMIT")) << "the slim bar's title";
  // What the start-up test finds in the full client is not drawn here.
  EXPECT_EQ(rail_items(d), 0u) << tree_names(d);
  EXPECT_FALSE(d.snapshot_has_text("v1.0.0")) << "the status bar's version";

  d.key(welmo_core::keys::kEscape);
  d.step();
  EXPECT_TRUE(std::ranges::any_of(d.report().requests,
                                  [](const auto& r) { return r.kind == welmo_core::frame_start::kRequestClose; }));
}

// ---- the command palette ----

// Ctrl+K is the client's own shortcut (past sign-in only): the palette's
// flip of its own would undo it in the same frame.
TEST_F(HeadlessClientTest, CtrlKOpensAndClosesThePaletteOnlyPastSignIn) {
  ClientDriver* started = start_on_a_clean_checkout();
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  const welmo_core::keys::Modifiers ctrl{1, 0, 0, 0};
  const auto palette_drawn = [&] {
    d.step();
    return d.find("CommandPalette") != nullptr;
  };
  // (Its closing spring runs on the window's clock: the windowed test sees
  // the node go.)
  ASSERT_FALSE(palette_drawn());
  d.key(welmo_core::keys::kLetterK, ctrl);
  EXPECT_TRUE(d.app().palette.open);
  EXPECT_TRUE(palette_drawn());
  d.key(welmo_core::keys::kLetterK, ctrl);
  EXPECT_FALSE(d.app().palette.open);
  d.key(welmo_core::keys::kLetterK, ctrl);
  EXPECT_TRUE(d.app().palette.open);
  d.key(welmo_core::keys::kEscape);
  EXPECT_FALSE(d.app().palette.open);

  // Signed out, the chord opens nothing.
  d.app().sign_out();
  d.step();
  d.key(welmo_core::keys::kLetterK, ctrl);
  d.step();
  EXPECT_FALSE(d.app().palette.open);
}

}  // namespace e2e_headless_test
}  // namespace vesk_client_ui::app
