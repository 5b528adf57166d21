// The undo, revert, add, changelist, reconcile, property, preset, shelve and
// unshelve tasks through the bridge on a workspace of the reference server:
// the titles and texts they report, and the inputs the screens hand them.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::ui {
namespace ui_workspace_tasks_test {

using vesk_client::runtime::Task;

TEST(WorkspaceTaskInputs, TitlesReconcileOptionsAndShelveDefaults) {
  // Captured titles keep the language of submission; the dialogs' stay English.
  EXPECT_EQ(undo_task_title(true), "Desfazer");
  EXPECT_EQ(revert_unchanged_task_title(true), "Reverter Sem Alterações");
  EXPECT_EQ(changelist_task_title(true), "Changelist");
  EXPECT_EQ(unshelve_task_title(true, /*from_dialog=*/true), "Restaurar");
  EXPECT_EQ(unshelve_task_title(true, false), "Restaurar Shelf");
  EXPECT_EQ(unshelve_task_title(false, true), "Unshelve");

  auto options = reconcile_options("  ", true);
  auto expected = vesk_client::workspace::ChangelistView::default_view();
  expected.auto_lock = true;
  EXPECT_EQ(options, expected) << "a blank target reconciles into \"default\"";
  EXPECT_EQ(reconcile_options(" cl-3 ", false).target_changelist, "cl-3");

  struct Case {
    const char* name;
    ShelveInputs inputs;
    ShelveInputs expected;
  };
  using Paths = std::vector<std::string>;
  const Case cases[] = {
      {"empty message", shelve_changes_inputs("/ws", std::nullopt, "", true, {}),
       {"/ws", std::nullopt, "WIP shelf", false, true, std::nullopt}},
      {"message around a word", shelve_changes_inputs("/ws", "cl-2", "  word  ", false, {}),
       {"/ws", "cl-2", "word", false, false, std::nullopt}},
      {"two checked", shelve_changes_inputs("/ws", std::nullopt, "m", true, {"a.txt", "b/c.txt"}),
       {"/ws", std::nullopt, "m", false, true, Paths{"a.txt", "b/c.txt"}}},
      {"artist", artist_wip_shelf_inputs("/ws", true), {"/ws", std::nullopt, "Artist WIP shelf", false, true, std::nullopt}},
      {"page, local only, empty description", shelve_from_page_inputs("/ws", "", true, false),
       {"/ws", std::nullopt, "", true, false, std::nullopt}},
      {"page, as typed", shelve_from_page_inputs("/ws", "  typed ", false, true),
       {"/ws", std::nullopt, "  typed ", false, true, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.inputs, c.expected);
  }
}

class WorkspaceTasksTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  std::string root() const { return workspace_dir().string(); }
  void write(const std::string& rel, std::string_view content) {
    vesk_testing::write_file(workspace_dir() / rel, content);
  }
  event::OperationFinished finished(Task<BridgeEvent> task) {
    return test_support::event_of<event::OperationFinished>(bridge_, std::move(task));
  }
  // The outcome's text, success or failure.
  static std::string text_of(const event::OperationFinished& done) {
    return done.outcome ? *done.outcome : "error: " + done.outcome.error();
  }
  vesk_client::runtime::Runtime& rt() { return bridge_.runtime(); }

  // The bridge outlives the transport its tasks use.
  ClientBridge bridge_ = test_support::quiet_bridge();
  vesk_client::transport::Transport task_transport_;
};

TEST_F(WorkspaceTasksTest, UndoAndRedoNameTheCommitTheyReverse) {
  save();
  const auto nothing = finished(task_undo(rt(), root(), "Desfazer"));
  EXPECT_TRUE(nothing.refresh);
  EXPECT_EQ(nothing.title, "Desfazer");
  EXPECT_EQ(text_of(nothing), "error: Not found: No workspace operation to undo");

  write("new.txt", "new");
  const auto added = finished(task_add_files(rt(), root(), "new.txt", "Add"));
  EXPECT_EQ(text_of(added), "Added 1 path(s)");
  auto committed = run(commands::cmd_commit_all(rt_, root(), "first", false, std::nullopt, false, task_transport_));
  ASSERT_TRUE(committed) << committed.error();
  const auto commit = operations().front();
  ASSERT_TRUE(commit.command_invoked.starts_with("vesk commit")) << commit.command_invoked;

  // Every undo and redo of the commit names the commit, never an undo or
  // redo record.
  const std::string label = commit.command_invoked;
  struct Case {
    Task<BridgeEvent> (*task)(WorkspaceTasksTest&);
    const char* title;
    const char* form;  // {0}: the commit's number, {1}: its command text
  };
  const Case cases[] = {
      {[](WorkspaceTasksTest& t) { return task_undo(t.rt(), t.root(), "Undo"); }, "Undo", "Undid '{1}' (op #{0})"},
      {[](WorkspaceTasksTest& t) { return task_dialog_redo(t.rt(), t.root()); }, "Workspace Redo",
       "Redid op #{0} ({1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto done = finished(c.task(*this));
    EXPECT_TRUE(done.refresh);
    EXPECT_EQ(done.title, c.title);
    EXPECT_EQ(text_of(done), fmt::format(fmt::runtime(c.form), commit.op_id, label));
  }
  // The redo is an operation of its own now: undoing it names it, and
  // redoing that names it again.
  const auto undo_of_redo = finished(task_dialog_undo(rt(), root()));
  EXPECT_EQ(undo_of_redo.title, "Workspace Undo");
  const auto redo_record = operations().front();
  ASSERT_TRUE(redo_record.reverses_op_id);
  const auto redone = vesk_client::ops::describe_reversed_operation(workspace_dir(), redo_record);
  EXPECT_EQ(text_of(undo_of_redo), fmt::format("Undid op #{} ({})", *redo_record.reverses_op_id, redone));
  const auto redo_again = finished(task_redo(rt(), root(), "Refazer"));
  EXPECT_EQ(redo_again.title, "Refazer");
  EXPECT_EQ(text_of(redo_again), fmt::format("Redid '{}' (op #{})", redone, *redo_record.reverses_op_id));
}

TEST_F(WorkspaceTasksTest, EachTaskReportsItsTextUnderItsTitle) {
  write("a.txt", "a");
  save();
  ASSERT_EQ(text_of(finished(task_add_files(rt(), root(), "a.txt", "Add"))), "Added 1 path(s)");
  ASSERT_TRUE(run(commands::cmd_commit_all(rt_, root(), "a", false, std::nullopt, false, task_transport_)));
  for (const char* name : {"n1.txt", "n2.txt", "n3.txt"}) write(name, name);

  constexpr const char* kRepoUndo = "/vesk.rpc.v1.AdminService/RepoUndo";
  server_->grpc().script(kRepoUndo, vesk_client::test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(
                                        vesk_core::rpc::CommitResponse{.new_rev = 57, .amend_count = 0})));

  const std::string target = (workspace_dir() / "a.txt").string();  // as the dialog holds it
  struct Case {
    const char* name;
    std::function<Task<BridgeEvent>()> task;
    std::string title;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"add all new", [&] { return task_commit_page_add_files(rt(), root(), {"n1.txt", "n2.txt", "n3.txt"}, "Adicionar"); },
       "Adicionar", "Added 3 path(s)"},
      {"changelist", [&] { return task_create_changelist(root(), "retouch", "Changelist"); }, "Changelist",
       "Created changelist 'cl-101'"},
      {"repo undo", [&] { return task_repo_undo(root(), 42, "", task_transport_); }, "Repo Undo",
       "Reverted r42 as new r57"},
      {"revert one", [&] { return task_modal_revert(rt(), root(), "n1.txt", "Reverter", task_transport_); },
       "Reverter", "Reverted 1 file(s)"},
      {"revert all", [&] { return task_revert(rt(), root(), "Revert", task_transport_); }, "Revert",
       "Reverted 2 file(s)"},
      {"revert unchanged", [&] { return task_revert_unchanged(root(), "Revert Unchanged", std::nullopt, task_transport_); },
       "Revert Unchanged", "Reverted 0 unchanged file(s), released 0 lock(s)"},
      {"set property", [&] { return task_dialog_set_property(root(), target, "  k ", "v", task_transport_); },
       "Props Set", "Set property `k`"},
      {"delete property", [&] { return task_dialog_delete_property(root(), target, " k"); }, "Props Del",
       "Deleted property `k`"},
      {"preset", [&] { return task_apply_lock_policy_preset(root(), "art-dcc", "Política de Trava", task_transport_); },
       "Política de Trava", "Applied `art-dcc` lock-policy preset (6 rules)"},
      {"unshelve of nothing", [&] { return task_unshelve(rt(), root(), "no-such-shelf", "Unshelve", task_transport_); },
       "Unshelve", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto done = finished(c.task());
    EXPECT_TRUE(done.refresh);
    EXPECT_EQ(done.title, c.title);
    if (c.text.empty()) {
      EXPECT_FALSE(done.outcome) << "a failure keeps the title and the refresh flag";
    } else {
      EXPECT_EQ(text_of(done), c.text);
    }
  }
  server_->restore(kRepoUndo);
  EXPECT_EQ(stored().changelists.at("cl-101"), "retouch");
}

TEST_F(WorkspaceTasksTest, OfflineEditsAreScannedThenReconciledIntoTheTarget) {
  write("a.txt", "a");
  write("b.txt", "b");
  save();
  ASSERT_EQ(text_of(finished(task_commit_page_add_files(rt(), root(), {"a.txt", "b.txt"}, "Add"))), "Added 2 path(s)");
  ASSERT_TRUE(run(commands::cmd_commit_all(rt_, root(), "ab", false, std::nullopt, false, task_transport_)));
  write("a.txt", "a, edited offline");
  write("c.txt", "c, new");
  std::filesystem::remove(workspace_dir() / "b.txt");

  auto scan = test_support::event_of<event::OfflineScanFinished>(bridge_, task_offline_scan(rt(), root()));
  ASSERT_TRUE(scan.scan) << scan.scan.error();
  EXPECT_EQ(scan.scan->modified.size(), 1u);
  EXPECT_EQ(scan.scan->untracked.size(), 1u);
  EXPECT_EQ(scan.scan->missing.size(), 1u);

  const auto done =
      finished(task_reconcile_workspace(root(), reconcile_options(" ", false), "Reconciliar", task_transport_));
  EXPECT_EQ(done.title, "Reconciliar");
  EXPECT_EQ(text_of(done), "Reconciled into 'default': 1M 1A 1D 0R (0 locks)");

  auto failed = test_support::event_of<event::OfflineScanFinished>(
      bridge_, task_offline_scan(rt(), (dir_ / "nowhere").string()));
  ASSERT_FALSE(failed.scan);
  EXPECT_NE(failed.scan.error().find("No Vesk workspace found"), std::string::npos) << failed.scan.error();
}

// An add whose work throws, on the blocking pool or in the task itself.
struct ThrowingJob {
  std::vector<std::string> operator()() const { throw std::runtime_error("disk vanished"); }
};
Task<Outcome<std::vector<std::string>>> add_on_pool_that_throws(vesk_client::runtime::Runtime& runtime) {
  auto done = co_await runtime.run_blocking(ThrowingJob{});
  if (!done) co_return std::unexpected(std::move(done).error());
  co_return std::move(*done);
}
Task<Outcome<std::vector<std::string>>> add_that_throws() {
  throw std::runtime_error("closure failed");
  co_return std::vector<std::string>{};
}

TEST_F(WorkspaceTasksTest, AnAddThatThrowsStillEndsWithItsText) {
  const auto pool = finished(task_add_outcome(add_on_pool_that_throws(rt()), "Add"));
  EXPECT_TRUE(pool.refresh);
  EXPECT_EQ(text_of(pool), "error: disk vanished");
  const auto inline_throw = finished(task_add_outcome(add_that_throws(), "Adicionar"));
  EXPECT_EQ(inline_throw.title, "Adicionar");
  EXPECT_EQ(text_of(inline_throw), "error: closure failed");
}

TEST_F(WorkspaceTasksTest, ShelveAndUnshelveReportTheShelfAndItsFiles) {
  write("a.txt", "a");
  save();
  ASSERT_EQ(text_of(finished(task_add_files(rt(), root(), "a.txt", "Add"))), "Added 1 path(s)");
  ASSERT_TRUE(run(commands::cmd_commit_all(rt_, root(), "a", false, std::nullopt, false, task_transport_)));
  write("a.txt", "a, work in progress");

  const auto shelved = finished(task_shelve_changes(rt(), root(), std::nullopt, "  ", /*keep_local_edits=*/false, {},
                                                    "Salvar em Shelf", task_transport_));
  EXPECT_EQ(shelved.title, "Salvar em Shelf");
  ASSERT_TRUE(shelved.outcome) << shelved.outcome.error();
  ASSERT_TRUE(shelved.outcome->starts_with("Created shelf ")) << *shelved.outcome;
  const std::string id = shelved.outcome->substr(std::string_view("Created shelf ").size());
  EXPECT_EQ(vesk_testing::read_file(workspace_dir() / "a.txt"), "a") << "keep-local clear: the edit went to the shelf";

  const auto back = finished(task_dialog_unshelve(rt(), root(), id, "Restaurar", task_transport_));
  EXPECT_EQ(back.title, "Restaurar");
  EXPECT_EQ(text_of(back), "Unshelved 1 file(s)");
  EXPECT_EQ(vesk_testing::read_file(workspace_dir() / "a.txt"), "a, work in progress");

  const auto dialog = finished(task_dialog_shelve(rt(), root(), "", /*local_only=*/true, task_transport_));
  EXPECT_EQ(dialog.title, "Shelve");
  ASSERT_TRUE(dialog.outcome) << dialog.outcome.error();
  EXPECT_TRUE(dialog.outcome->starts_with("Created shelf ")) << *dialog.outcome;
}

}  // namespace ui_workspace_tasks_test
}  // namespace vesk_client_ui::ui
