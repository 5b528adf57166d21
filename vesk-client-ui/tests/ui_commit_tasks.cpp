// The commit, update and checkout tasks through the bridge against the
// reference server, as the screens submit them, and the texts they report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/commit_tasks.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::ui {
namespace ui_commit_tasks_test {

namespace fs = std::filesystem;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// Covers what a user reads after a commit, an update or a checkout, and the tasks that produce it.
// The first two tests call the text and parsing functions alone, with no server. The others use a
// fixture that seeds a revision with two files and logs in; each task then runs through the bridge
// and is judged by the finished event it ends with. Commits and updates need a checkout in the
// same test first, because its folder is the root they work on.
TEST(CommitTaskTexts, TheAmendCountChoosesTheText) {
  struct Case {
    std::uint64_t rev;
    std::uint32_t amend_count;
    const char* text;
  };
  // The count alone decides: 0 gives "Committed", anything above it gives "Amended" with the count
  // in brackets. The r7 case shows that a count of 1 is written out too.
  for (const Case& c : {Case{41, 2, "Amended r41 [x2]"}, Case{41, 0, "Committed r41"}, Case{7, 1, "Amended r7 [x1]"}}) {
    vesk_client::ops::CommitOutcome outcome;
    outcome.new_rev = c.rev;
    outcome.amend_count = c.amend_count;
    EXPECT_EQ(commit_result_text(outcome), c.text);
  }
  // Both flags set give the Portuguese amend title; both clear give the English label for a plain
  // commit.
  EXPECT_EQ(commit_task_title(true, true), "Emendar");
  EXPECT_EQ(commit_busy_label(false, false), "Committing changes to server...");
}

TEST(SyncTarget, TheUpdateFieldAndItsBusyLabel) {
  struct Case {
    const char* field;
    std::optional<std::uint64_t> target;
    const char* label;
  };
  // One leading plus and blanks around the number are accepted; a second plus, a minus or a
  // trailing letter is not. The largest 64-bit value, 18446744073709551615, still parses, while
  // the next number up gives no target instead of wrapping round to 0.
  const Case cases[] = {
      {"+42", 42, "Syncing workspace to r42..."},
      {" 42 ", 42, "Syncing workspace to r42..."},
      {"18446744073709551615", 18446744073709551615u, "Syncing workspace to r18446744073709551615..."},
      {"42a", std::nullopt, "Syncing workspace to latest HEAD..."},
      {"-42", std::nullopt, "Syncing workspace to latest HEAD..."},
      {"+", std::nullopt, "Syncing workspace to latest HEAD..."},
      {"-", std::nullopt, "Syncing workspace to latest HEAD..."},
      {"", std::nullopt, "Syncing workspace to latest HEAD..."},
      {"++4", std::nullopt, "Syncing workspace to latest HEAD..."},
      {"18446744073709551616", std::nullopt, "Syncing workspace to latest HEAD..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const auto target = parse_sync_target(c.field);
    EXPECT_EQ(target, c.target);
    // The label is built from the parsed target, not from the typed text: "+42" reads as r42, and
    // "42a" reads like an empty field, as an update to the latest revision.
    EXPECT_EQ(sync_busy_label(target, false), c.label);
  }
  EXPECT_EQ(sync_busy_label(std::nullopt, true), "Sincronizando workspace para última revisão...");
  EXPECT_EQ(sync_busy_label(5, true), "Sincronizando workspace para r5...");
}

// Copies the text into its own byte vector, so the seed does not depend on the caller's string.
// The false marks a file that is present, not deleted.
SeedChange put(std::string path, std::string_view content) {
  return SeedChange{std::move(path), SeedKind::File, false, std::vector<std::uint8_t>(content.begin(), content.end())};
}

class CommitTasksTest : public vesk_client::test_support::ReferenceFixture {
 public:
  // The tasks under test are given a URL but no user or password, so the login has to succeed
  // before they run. A failed assertion here keeps the test body from starting.
  void SetUp() override {
    seeded_ = server_->seed_revision({put("a.txt", "a v1"), put("b.txt", "b v1")}).rev;
    auto login = run(vesk_client::ops::connect_and_login(origin(), vesk_client::test_support::kReferenceUser,
                                                         vesk_client::test_support::kReferencePassword, "", true,
                                                         false, login_transport_));
    ASSERT_TRUE(login) << login.error().to_string();
  }

  // The port is asked from the running server each time instead of being fixed.
  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server_->tls_port()); }
  std::string url() const { return origin() + "/repos/" + vesk_client::test_support::kReferenceSlug; }
  fs::path folder(const std::string& name) const { return dir_ / "checkouts" / name; }
  // The file's size in the server's revision (the contents below differ in size).
  std::optional<std::uint64_t> server_size(std::uint64_t rev, const std::string& path) const {
    // A missing file gives an empty optional, which equals no size, so the comparison fails with a
    // readable message instead of reading a file that is not there.
    const auto f = server_->file(rev, path);
    return f ? std::optional<std::uint64_t>(f->size) : std::nullopt;
  }

  // Runs the task through the bridge and takes the event as OperationFinished, the kind that
  // commits and updates end with. Checkouts end with CheckoutFinished and need the helper below.
  event::OperationFinished finished(vesk_client::runtime::Task<BridgeEvent> task) {
    return test_support::event_of<event::OperationFinished>(bridge_, std::move(task));
  }
  event::CheckoutFinished checkout_finished(vesk_client::runtime::Task<BridgeEvent> task) {
    return test_support::event_of<event::CheckoutFinished>(bridge_, std::move(task));
  }
  vesk_client::runtime::Runtime& rt() { return bridge_.runtime(); }

  vesk_client::transport::Transport login_transport_;
  std::uint64_t seeded_ = 0;
  // The bridge outlives the transport its tasks use.
  ClientBridge bridge_ = test_support::quiet_bridge();
  // Members are destroyed in reverse order of declaration, so this must stay below bridge_ for the
  // transport to go first.
  vesk_client::transport::Transport transport_;
};

TEST_F(CommitTasksTest, CheckoutsNameTheirFolderAndHonourTheOnDemandChoice) {
  const auto full = checkout_finished(
      task_checkout(rt(), url(), folder("ws").string(), /*on_demand=*/false, {}, folder("ws").string(), transport_));
  EXPECT_EQ(full.folder, folder("ws").string());
  ASSERT_TRUE(full.outcome) << full.outcome.error();
  // The two files are the ones seeded in SetUp.
  EXPECT_EQ(*full.outcome, fmt::format("Checked out r{} (2 files)", seeded_));
  EXPECT_EQ(vesk_testing::read_file(folder("ws") / "a.txt"), "a v1");

  // The blanks around the URL check that the dialog's task trims what was typed before using it.
  const auto on_demand =
      checkout_finished(task_dialog_checkout(rt(), " " + url() + " ", folder("vfs").string(), true, transport_));
  ASSERT_TRUE(on_demand.outcome) << on_demand.outcome.error();
  const auto mounted = commands::mounted_workspace_roots();
  // The whole list is compared, so the earlier full checkout would show up as an extra root if it
  // had been mounted.
  EXPECT_EQ(mounted, std::vector<std::string>{folder("vfs").string()}) << "only the on-demand one is mounted";
  // Keeps "could not read" apart from "off": a store or state that fails to load gives an empty
  // optional, so the check for false below cannot pass by accident.
  const auto vfs_enabled = [](const fs::path& root) {
    auto store = vesk_client::workspace::open_workspace_store(root);
    if (!store) return std::optional<bool>();
    auto state = vesk_client::workspace::load_state(*store);
    return state ? std::optional<bool>(state->vfs_enabled) : std::nullopt;
  };
  EXPECT_EQ(vfs_enabled(folder("vfs")), true);
  EXPECT_EQ(vfs_enabled(folder("ws")), false) << "full: the full-download flag set";

  // The folder was filled by the first checkout, so this one must be refused. The event still
  // names the folder, which lets a screen match the failure to its request.
  const auto again = checkout_finished(task_dialog_checkout(rt(), url(), folder("ws").string(), false, transport_));
  EXPECT_EQ(again.folder, folder("ws").string());
  ASSERT_FALSE(again.outcome);
  EXPECT_NE(again.outcome.error().find("Folder already holds a Vesk workspace"), std::string::npos)
      << again.outcome.error();
}

TEST_F(CommitTasksTest, OnlyTheCheckedPathIsCommittedAndNoneCheckedCommitsEverything) {
  ASSERT_TRUE(checkout_finished(task_checkout(rt(), url(), folder("ws").string(), false, {}, folder("ws").string(),
                                              transport_))
                  .outcome);
  const std::string root = folder("ws").string();
  // Both files are edited, and the new texts are longer than the seeded ones (11 bytes against 4),
  // so the size on the server tells which version a revision holds.
  vesk_testing::write_file(folder("ws") / "a.txt", "a version 2");
  vesk_testing::write_file(folder("ws") / "b.txt", "b version 2");

  CommitTaskInputs one{.selected_paths = {"b.txt"},
                       .root = root,
                       .title = "Commitar",
                       .message = "b only",
                       .changelist = std::nullopt,
                       .amend = false,
                       .keep_locks = false};
  const auto first = finished(task_commit(rt(), std::move(one), transport_));
  EXPECT_TRUE(first.refresh);
  EXPECT_EQ(first.title, "Commitar") << "the title captured at submission";
  ASSERT_TRUE(first.outcome) << first.outcome.error();
  EXPECT_EQ(*first.outcome, fmt::format("Committed r{}", seeded_ + 1));
  // Looking at both files in the same revision proves the selection: b.txt has its new size and
  // a.txt still has the seeded one.
  EXPECT_EQ(server_size(seeded_ + 1, "b.txt"), std::string_view("b version 2").size());
  EXPECT_EQ(server_size(seeded_ + 1, "a.txt"), std::string_view("a v1").size()) << "the unchecked file stays behind";

  // An empty selection means everything that is still changed. Here that is a.txt alone, since
  // b.txt went with the first commit.
  CommitTaskInputs all{.selected_paths = {},
                       .root = root,
                       .title = "Commit",
                       .message = "the rest",
                       .changelist = std::nullopt,
                       .amend = false,
                       .keep_locks = false};
  const auto second = finished(task_commit(rt(), std::move(all), transport_));
  ASSERT_TRUE(second.outcome) << second.outcome.error();
  EXPECT_EQ(*second.outcome, fmt::format("Committed r{}", seeded_ + 2));
  EXPECT_EQ(server_size(seeded_ + 2, "a.txt"), std::string_view("a version 2").size());

  // Back to the seeded revision, then to the head again.
  const auto back = finished(task_sync_to_head(rt(), seeded_, root, "Update", transport_));
  ASSERT_TRUE(back.outcome) << back.outcome.error();
  EXPECT_TRUE(back.outcome->starts_with(fmt::format("Updated to r{} (", seeded_))) << *back.outcome;
  EXPECT_EQ(vesk_testing::read_file(folder("ws") / "a.txt"), "a v1");
  // No target means the head, which is two revisions past the seeded one after the two commits.
  const auto head = finished(task_sync_to_head(rt(), std::nullopt, root, "Atualizar", transport_));
  ASSERT_TRUE(head.outcome) << head.outcome.error();
  EXPECT_TRUE(head.outcome->starts_with(fmt::format("Updated to r{} (", seeded_ + 2))) << *head.outcome;
  EXPECT_EQ(head.title, "Atualizar");
  EXPECT_EQ(vesk_testing::read_file(folder("ws") / "a.txt"), "a version 2");

  // A failure keeps the title and the refresh flag.
  const auto failed = finished(task_sync_to_head(rt(), std::nullopt, (dir_ / "nowhere").string(), "Update", transport_));
  EXPECT_TRUE(failed.refresh);
  EXPECT_EQ(failed.title, "Update");
  ASSERT_FALSE(failed.outcome);
  EXPECT_NE(failed.outcome.error().find("No Vesk workspace found"), std::string::npos) << failed.outcome.error();
}

TEST_F(CommitTasksTest, TheTextFollowsTheAmendCountTheServerReports) {
  ASSERT_TRUE(checkout_finished(task_checkout(rt(), url(), folder("ws").string(), false, {}, folder("ws").string(),
                                              transport_))
                  .outcome);
  constexpr const char* kCommit = "/vesk.rpc.v1.TransferService/CommitSession";
  struct Case {
    std::uint32_t amend_count;
    const char* text;
  };
  // Both passes ask for an amend and differ only in the scripted reply. With a count of 0 the text
  // is "Committed r41" although amend was requested, so it follows the server and not the
  // checkbox.
  for (const Case& c : {Case{2, "Amended r41 [x2]"}, Case{0, "Committed r41"}}) {
    SCOPED_TRACE(c.text);
    // Each pass writes different content, so the second commit also has a change to send. The 41
    // comes from the script and is unrelated to the seeded revision.
    vesk_testing::write_file(folder("ws") / "a.txt", fmt::format("a amended {}", c.amend_count));
    server_->grpc().script(kCommit, vesk_client::test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(
                                        vesk_core::rpc::CommitResponse{.new_rev = 41, .amend_count = c.amend_count})));
    CommitTaskInputs amend{.selected_paths = {},
                           .root = folder("ws").string(),
                           .title = "Amend",
                           .message = std::nullopt,
                           .changelist = std::nullopt,
                           .amend = true,
                           .keep_locks = false};
    const auto done = finished(task_commit(rt(), std::move(amend), transport_));
    ASSERT_TRUE(done.outcome) << done.outcome.error();
    EXPECT_EQ(*done.outcome, c.text);
  }
  // Puts the server's own commit handling back after the scripted replies.
  server_->restore(kCommit);
}

}  // namespace ui_commit_tasks_test
}  // namespace vesk_client_ui::ui
