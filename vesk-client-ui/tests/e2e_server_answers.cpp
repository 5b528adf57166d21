// What the whole client says about the server and the workspace, against
// the reference server, headless: the connection badge after the server
// stops and comes back, the revisions a workspace is behind, a commit's
// result on the status line, the file watcher's lost events and a watcher
// that cannot start, and the account shown after joining a second server.
// The badge and the status line leave screenshots beside the test program.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "oslayer/fault.hpp"
#include "oslayer/watch.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/records/credentials.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-core/invite.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::app {
namespace e2e_server_answers_test {

using namespace std::chrono_literals;
using test_support::ClientDriver;
using vesk_client::test_support::seed_put;
using welmo_core::context::WidgetKind;

constexpr const char* kGetLog = "/vesk.rpc.v1.RepoService/GetLog";

class ServerAnswersTest : public vesk_client::test_support::CheckoutFixture {
 protected:
  ~ServerAnswersTest() override { driver_.reset(); }

  // A full client on the workspace, with the checkout's folders; `extra`
  // variables on top. Null (with a test failure) when it cannot be made.
  ClientDriver* start_client(const vesk_client::test_support::CheckedOutWorkspace& ws,
                             oslayer::env::VariableMap extra = {}) {
    LaunchOptions launch;
    launch.workspace_root = ws.root.string();
    driver_.reset();
    auto made = ClientDriver::make(dir_ / "home", std::move(launch),
                                   test_support::checkout_client_variables(dir_.path(), std::move(extra)));
    if (!made.has_value()) {
      ADD_FAILURE() << made.error();
      return nullptr;
    }
    driver_ = std::move(*made);
    return driver_.get();
  }

  // A client on a fresh checkout of one file, its status line loaded and
  // its start's loads in; null (with a test failure) when it is not.
  ClientDriver* start_on_a_clean_checkout(oslayer::env::VariableMap extra = {}) {
    server_->seed_revision({seed_put("readme.txt", "hello\n")});
    ws_.emplace(checkout("game"));
    ClientDriver* d = start_client(*ws_, std::move(extra));
    if (d == nullptr) return nullptr;
    if (!d->step_until([&] { return d->app().status_text == "r1 · main · 0 pending"; }, 15s) || !settle(*d)) {
      ADD_FAILURE() << d->app().status_text;
      return nullptr;
    }
    return d;
  }

  // Until every load of the last refresh is in and no operation runs.
  static bool settle(ClientDriver& d) {
    return d.step_until([&] { return !d.app().busy && d.app().reads_in_flight->load() == 0; }, 20s);
  }

  static void press_f5(ClientDriver& d) {
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key f5{welmo_core::keys::kFunction, 5, 0};
    d.step({ev::KeyPressed{f5, {}}, ev::KeyReleased{f5, {}}});
  }

  static void commit_with_ctrl_enter(ClientDriver& d, const std::string& message) {
    d.app().commit_message_input.set_text(message);
    d.step();
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key enter{welmo_core::keys::kEnter, 0, 0};
    const welmo_core::keys::Modifiers ctrl{1, 0, 0, 0};
    d.step({ev::KeyPressed{enter, ctrl}, ev::KeyReleased{enter, ctrl}});
  }

  // A node of the last frame whose name starts with `prefix`.
  static bool has_text_starting(ClientDriver& d, std::string_view prefix) {
    if (auto tree = d.snapshot())
      for (const auto& node : tree->nodes)
        if (node.name.starts_with(prefix)) return true;
    return false;
  }

  static bool toast_with(const ClientApp& app, std::string_view text) {
    return std::ranges::any_of(app.notifications.items,
                               [&](const auto& t) { return t.text.find(text) != std::string::npos; });
  }

  // The pointer rests on the connection badge until its hover text shows.
  static void hover_badge(ClientDriver& d, std::string_view word) {
    const auto* badge = d.find(word, WidgetKind::Badge);
    ASSERT_NE(badge, nullptr) << word;
    namespace ev = welmo_core::input::event;
    d.step({ev::PointerMoved{badge->rect[0] + badge->rect[2] / 2, badge->rect[1] + badge->rect[3] / 2}});
    for (int i = 0; i < 60; ++i) d.step();
  }

  static void screenshot(ClientDriver& d, std::string_view name) {
    d.step();
    EXPECT_TRUE(d.write_cpu_frame_png(std::filesystem::path(VESK_TEST_BINARY_DIR) / name)) << name;
  }

  std::optional<vesk_client::test_support::CheckedOutWorkspace> ws_;
  std::unique_ptr<ClientDriver> driver_;
};

// Online while the server answers; once it stops, the next refresh's calls
// do not get through and the badge says so, with when it was checked and
// when the server last answered; back online after the restart.
TEST_F(ServerAnswersTest, TheConnectionBadgeFollowsTheServersLastAnswer) {
  ClientDriver* started = start_on_a_clean_checkout();
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  d.step();
  EXPECT_TRUE(connection_badge(d.app()).online);
  EXPECT_NE(d.find("Online", WidgetKind::Badge), nullptr);
  EXPECT_TRUE(connection_badge(d.app()).hover.starts_with("Last server answer: ")) << connection_badge(d.app()).hover;
  hover_badge(d, "Online");
  EXPECT_TRUE(d.snapshot_has_text(connection_badge(d.app()).hover)) << "the badge's hover text shows";
  screenshot(d, "status-bar-online.png");

  stop();
  press_f5(d);
  EXPECT_EQ(d.app().status_text, "Refreshing workspace game...");
  ASSERT_TRUE(d.step_until(
      [&] { return d.app().server_contact && !d.app().server_contact->reached && !d.app().busy; }, 20s))
      << d.app().status_text << " | busy " << d.app().busy << " | reads " << d.app().reads_in_flight->load()
      << " | contact " << (d.app().server_contact ? (d.app().server_contact->reached ? "reached" : "not reached")
                                                 : "none");
  ASSERT_TRUE(settle(d));
  d.step();
  const ConnectionBadge offline = connection_badge(d.app());
  EXPECT_FALSE(offline.online);
  EXPECT_EQ(offline.text, "Local");
  EXPECT_EQ(d.find("Online", WidgetKind::Badge), nullptr);
  EXPECT_NE(d.find("Local", WidgetKind::Badge), nullptr);
  EXPECT_TRUE(offline.hover.starts_with("Server not reached: ")) << offline.hover;
  EXPECT_NE(offline.hover.find(" · Last server answer: "), std::string::npos) << offline.hover;
  hover_badge(d, "Local");
  EXPECT_TRUE(d.snapshot_has_text(connection_badge(d.app()).hover)) << "the badge's hover text shows";
  screenshot(d, "status-bar-offline.png");

  start();
  press_f5(d);
  ASSERT_TRUE(d.step_until([&] { return connection_badge(d.app()).online; }, 20s));
  ASSERT_TRUE(settle(d));
  d.step();
  EXPECT_NE(d.find("Online", WidgetKind::Badge), nullptr);
}

// The refresh asks the server for its head: a workspace at r1 with the
// server at r4 says "(+3)" in the title bar and the strip, and a rescan
// after an edit on disk (which asks the server nothing) keeps the count.
TEST_F(ServerAnswersTest, AWorkspaceBehindTheServerSaysByHowMuch) {
  server_->seed_revision({seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  for (const char* text : {"two\n", "three\n", "four\n"}) server_->seed_revision({seed_put("notes.txt", text)});
  ASSERT_EQ(server_->head(), 4u);
  ClientDriver* started = start_client(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status && d.app().status->server_head_rev; }, 15s));
  ASSERT_TRUE(settle(d));
  d.step();
  EXPECT_EQ(d.app().status->server_head_rev, std::optional<std::uint64_t>(4));
  EXPECT_TRUE(d.snapshot_has_text("Get Latest (+3)"));
  EXPECT_TRUE(d.snapshot_has_text("r1 (+3)")) << "the status strip's revision";

  ws.write("readme.txt", "hello again\n");
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 1 pending"; }, 15s))
      << d.app().status_text;
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("Get Latest (+3)"));
  EXPECT_TRUE(d.snapshot_has_text("r1 (+3)"));
}

// "Committed r2" stays on the status line through the refresh the result
// asks for; the user's own refresh then brings the summary back.
TEST_F(ServerAnswersTest, ACommitsResultStaysOnTheStatusLineThroughItsRefresh) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  ws.write("Art/Hero.psd", "hero v2\n");
  ClientDriver* started = start_client(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 1 pending"; }, 15s))
      << d.app().status_text;
  ASSERT_TRUE(settle(d));

  commit_with_ctrl_enter(d, "Hero pass");
  ASSERT_TRUE(d.step_until([&] { return d.app().status && d.app().status->base_rev == 2; }, 20s));
  ASSERT_TRUE(settle(d));
  d.step();
  EXPECT_EQ(d.app().status_text, "Committed r2");
  EXPECT_TRUE(d.snapshot_has_text("Committed r2"));
  EXPECT_TRUE(d.snapshot_has_text("r2")) << "the strip shows the new revision";
  screenshot(d, "status-line-after-commit.png");

  press_f5(d);
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r2 · main · 0 pending"; }, 15s))
      << d.app().status_text;
}

// Events the watcher lost (its queue overflowed) bring one full refresh,
// history and all, not a status rescan alone.
TEST_F(ServerAnswersTest, AnOverflowedWatchQueueBringsOneFullRefresh) {
  ClientDriver* started = start_on_a_clean_checkout();
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  server_->grpc().clear_recorded();

  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::WatchQueue, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied));
  ws_->write("readme.txt", "changed\n");
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 1 pending"; }, 15s))
      << d.app().status_text;
  ASSERT_TRUE(settle(d));
  EXPECT_GE(oslayer::fault::hits(oslayer::fault::Op::WatchQueue), 1u);
  EXPECT_EQ(calls(kGetLog), 1u) << "one full refresh";
}

// A watcher that cannot start (the watch limit reached) warns, naming the
// limit, and the status refreshes on a timer instead; the strip says when
// it last did.
TEST_F(ServerAnswersTest, AWatcherThatCannotStartWarnsAndTheStatusRefreshesOnATimer) {
  server_->seed_revision({seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Watch,
             oslayer::fault::Script().fail(oslayer::IoError::with_text(oslayer::IoErrorKind::StorageFull,
                                                                       std::string(oslayer::watch::kWatchLimitText))));
  ClientDriver* started = start_client(ws, {{"VESK_STATUS_REFRESH_SECS", "1"}});
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 0 pending"; }, 15s));
  EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::Watch), 1u);
  EXPECT_TRUE(toast_with(d.app(), "fs.inotify.max_user_watches"));
  EXPECT_TRUE(toast_with(d.app(), "every 1 s"));
  ASSERT_NE(d.app().workspace_watch, nullptr);
  EXPECT_EQ(d.app().workspace_watch->watcher, nullptr);

  ws.write("readme.txt", "changed\n");
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 1 pending"; }, 15s))
      << d.app().status_text;
  d.step();
  EXPECT_TRUE(has_text_starting(d, "Refreshed ")) << "the strip's time of the count";
}

// After joining a second server by invite, the account shown is the one
// just made there, not the first login saved (in address order).
TEST_F(ServerAnswersTest, JoiningASecondServerShowsItsAccountNotTheFirstSaved) {
  vesk_client::test_support::ReferenceServer::Options o;
  o.root = dir_ / "second-server";
  const auto& cert = vesk_client::test_support::TestCertificates::get().self_signed;
  o.tls = vesk_client::test_support::TlsServerIdentity{cert.cert_pem, cert.key_pem};
  vesk_client::test_support::ReferenceServer second(std::move(o));
  const auto url_of = [](const vesk_client::test_support::ReferenceServer& s) {
    return fmt::format("https://127.0.0.1:{}", s.tls_port());
  };
  // The login saved before sorts first; the invite comes from the other.
  vesk_client::test_support::ReferenceServer* earlier = server_.get();
  vesk_client::test_support::ReferenceServer* inviting = &second;
  if (url_of(second) < url_of(*server_)) std::swap(earlier, inviting);

  test_support::DriverOptions options;
  options.height = 1500;
  auto made = ClientDriver::make(dir_ / "client-home", {}, {}, options);
  ASSERT_TRUE(made.has_value()) << made.error();
  driver_ = std::move(*made);
  ClientDriver& d = *driver_;
  ClientApp& app = d.app();
  d.step();
  ASSERT_FALSE(app.past_sign_in());

  // A login another run saved for the earlier server.
  vesk_client::records::SavedCredential login;
  login.username = vesk_client::test_support::kReferenceUser;
  login.access_token = earlier->issue_token();
  login.insecure_tls = true;
  ASSERT_TRUE(vesk_client::transport::save_credential(url_of(*earlier), login));

  vesk_core::invite::InvitePayload payload;
  payload.server_url = url_of(*inviting);
  payload.suggested_role = "writer";
  const std::string link = inviting->issue_invite(std::move(payload));
  app.register_screen = true;
  app.register_clone_after = false;
  app.invite_link_input.set_text(link);
  app.register_user_input.set_text("newbie");
  app.register_password_input.set_text("pass word");
  app.register_confirm_input.set_text("pass word");
  d.step();
  d.step();
  ASSERT_TRUE(d.click("Create Account"));
  ASSERT_TRUE(d.step_until([&] { return !app.busy; }, 30s));
  ASSERT_FALSE(app.account_error) << app.account_error->details;
  ASSERT_TRUE(app.signed_in_account.has_value());
  EXPECT_EQ(app.signed_in_account->user_name, "newbie");
  EXPECT_EQ(app.signed_in_account->server, url_of(*inviting));
  d.step();
  EXPECT_NE(d.find("newbie"), nullptr) << "the title bar's account";
}

}  // namespace e2e_server_answers_test
}  // namespace vesk_client_ui::app
