// The whole client, headless, against the in-process reference server: the
// start-up a user sees, an edit on disk reaching the status line, and a
// commit from the changes page all the way to the server and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/records/credentials.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/records/pending_locks.hpp"

namespace vesk_client_ui::app {
namespace e2e_headless_test {

using test_support::ClientDriver;
using vesk_client::test_support::seed_put;

class HeadlessClientTest : public vesk_client::test_support::CheckoutFixture {
 protected:
  // A full client on a fresh checkout, with the saved token's key and the
  // checkout's own folders, its status line loaded.
  // Null (with a test failure) when the client cannot be made.
  ClientDriver* start(const vesk_client::test_support::CheckedOutWorkspace& ws) {
    LaunchOptions launch;
    launch.workspace_root = ws.root.string();
    auto made = ClientDriver::make(dir_ / "home", launch,
                                   {{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                    {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                    {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}});
    if (!made.has_value()) {
      ADD_FAILURE() << made.error();
      return nullptr;
    }
    driver_ = std::move(*made);
    return driver_.get();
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

TEST_F(HeadlessClientTest, StartUpShowsTheWorkspaceAndAnEditOnDiskBecomesAPendingChange) {
  server_->seed_revision(
      {seed_put("Art/Hero.psd", "hero\n"), seed_put("Audio/theme.wav", "la\n"), seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  ClientDriver* started = start(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.snapshot_has_text("r1 · main · 0 pending"); }, std::chrono::seconds(10)))
      << d.app().status_text;
  ASSERT_TRUE(d.step_until([&] { return d.app().reads_in_flight->load() == 0; }, std::chrono::seconds(10)));
  d.step();
  EXPECT_EQ(d.app().status_text, "r1 · main · 0 pending");
  EXPECT_EQ(d.app().status_error, std::nullopt);
  EXPECT_TRUE(d.snapshot_has_text("main")) << "the switcher's branch";
  // The depot's top level is listed, its two folders marked expanded.
  EXPECT_EQ(d.app().depot_row_paths, (std::vector<std::string>{"Art", "Audio", "readme.txt"}));
  EXPECT_EQ(d.app().depot_expanded.size(), 2u);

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
}

TEST_F(HeadlessClientTest, CtrlEnterOnTheChangesPageCommitsThroughTheServerAndShowsTheNewRevision) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n")});
  const auto ws = checkout("game");
  ws.write("Art/Hero.psd", "hero v2\n");
  ClientDriver* started = start(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 1 pending"; }, std::chrono::seconds(10)))
      << d.app().status_text;
  server_->grpc().clear_recorded();

  d.app().commit_message_input.set_text("Hero pass");
  d.app().commit_all_message_input.set_text("Hero pass");
  d.step();
  namespace ev = welmo_core::input::event;
  const welmo_core::keys::Key enter{welmo_core::keys::kEnter, 0, 0};
  const welmo_core::keys::Modifiers ctrl{1, 0, 0, 0};
  d.step({ev::KeyPressed{enter, ctrl}, ev::KeyReleased{enter, ctrl}});
  EXPECT_EQ(d.app().busy_labels, std::vector<std::string>{"Committing changes to server..."});

  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r2 · main · 0 pending"; }, std::chrono::seconds(20)))
      << d.app().status_text;
  EXPECT_EQ(server_->head(), 2u);
  EXPECT_EQ(calls_named({"NegotiateHaveWant", "UploadChunkBatch", "CommitSession"}),
            (std::vector<std::string>{"NegotiateHaveWant", "UploadChunkBatch", "CommitSession"}));
  EXPECT_EQ(d.app().commit_message_input.buffer.text(), "");
  EXPECT_EQ(d.app().commit_all_message_input.buffer.text(), "");
  EXPECT_TRUE(d.app().status_ok);
  EXPECT_FALSE(d.app().status_failed);
  // The operation's message is the notification's; the status line moves on
  // to the refresh the result asks for and then to the new summary.
  const auto& toasts = d.app().notifications.items;
  EXPECT_TRUE(std::ranges::any_of(toasts, [](const auto& t) { return t.text == "Commit \u2014 Committed r2"; }));
}

TEST_F(HeadlessClientTest, SignOutThroughTheCompactMenuForgetsTheSavedLogin) {
  server_->seed_revision({seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  ClientDriver* started = start(ws);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text == "r1 · main · 0 pending"; }, std::chrono::seconds(10)))
      << d.app().status_text;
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
}

}  // namespace e2e_headless_test
}  // namespace vesk_client_ui::app
