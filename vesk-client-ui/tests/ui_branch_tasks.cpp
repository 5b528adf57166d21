// The branch, tag, trash, merge and shelf tasks against the reference
// server: what each request carries, the texts and titles the tasks report,
// and the answers that say nothing was done.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/merge_tasks.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace vesk_client_ui::ui {
namespace ui_branch_tasks_test {

namespace rpc = vesk_core::rpc;
using vesk_client::test_support::GrpcReply;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// These full gRPC method paths pick out the recorded calls a test decodes, and they are also the
// keys under which a scripted reply is queued. A path that differs from the one the client calls
// would leave `only_request` with nothing to decode.
const std::string kDeleteBranch = "/vesk.rpc.v1.RefService/DeleteBranch";
const std::string kCreateTag = "/vesk.rpc.v1.RefService/CreateTag";
const std::string kRestoreTrashRef = "/vesk.rpc.v1.RefService/RestoreTrashRef";
const std::string kCreateBranch = "/vesk.rpc.v1.RefService/CreateBranch";
const std::string kPromoteShelf = "/vesk.rpc.v1.ShelfService/PromoteShelf";
const std::string kDeleteShelf = "/vesk.rpc.v1.ShelfService/DeleteShelf";

// The bool picks the language: true gives the Portuguese text, false the English. The busy labels
// also build in the branch name.
TEST(BranchTaskTitles, PageTitlesFollowTheLanguageAndDialogUrlsTheirFields) {
  EXPECT_EQ(create_branch_title(true), "Criar Branch");
  EXPECT_EQ(switch_branch_title(false), "Switch");
  EXPECT_EQ(trash_branch_title(true), "Lixeira de Branch");
  EXPECT_EQ(create_tag_title(false), "Create Tag");
  EXPECT_EQ(restore_branch_title(true), "Restaurar Branch");
  EXPECT_EQ(merge_task_title(true), "Mesclar");
  EXPECT_EQ(merge_preview_busy_label("feature", false), "Computing merge preview for feature...");
  EXPECT_EQ(merging_busy_label("feature", true), "Fazendo merge de feature...");

  struct Case {
    const char* server;
    const char* base;
    const char* name;
    const char* description;
    BranchDialogUrls urls;
  };
  const Case cases[] = {
      {"https://srv:7443//", "//main", "art", "  ",
       {"https://srv:7443/main", "https://srv:7443/art", "Create branch https://srv:7443/art"}},
      {"", "trunk", "https://other:1/repos/x/rig", "Rig pass",
       {"https://127.0.0.1:7443/trunk", "https://other:1/repos/x/rig", "Rig pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(branch_dialog_urls(c.server, c.base, c.name, c.description), c.urls);
  }
}

// Starts each test with a logged-in workspace and a server that holds a default branch and
// `feature`. Direct `cmd_` calls go over `transport_`, which did the login, while the tasks get
// `task_transport_`. Both find the workspace through its root path.
class BranchTasksTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  void SetUp() override {
    // The default branch is seeded first, then `feature`. The revision of `feature` is kept
    // because a branch made from it, or its return from the trash, must report that number and not
    // the server's head.
    server_->seed_revision({SeedChange{"a.txt", SeedKind::File, false, bytes_of("a\n")}});
    feature_rev_ = server_->seed_revision({SeedChange{"f.txt", SeedKind::File, false, bytes_of("f\n")}}, "feature").rev;
    reset_state();
    // Tasks and commands are handed only the root path, so a change to `state` or to an entry
    // reaches them only once it is saved.
    save();
    auto login = run(vesk_client::ops::connect_and_login(state.server_origin, vesk_client::test_support::kReferenceUser,
                                                         vesk_client::test_support::kReferencePassword, "", true,
                                                         false, transport_));
    ASSERT_TRUE(login) << login.error().to_string();
    // The calls made by the login are dropped, so a test starts with an empty record.
    server_->grpc().clear_recorded();
  }
  std::string root() const { return workspace_dir().string(); }
  template <class M>
  M only_request(const std::string& method) {
    // Decodes the single recorded call to the method. The count is checked with EXPECT because
    // ASSERT cannot be used in a function that returns a value. With no call, a default `M` comes
    // back instead of an index into an empty vector, and the test goes on with the failure noted.
    const auto sent = calls(method);
    EXPECT_EQ(sent.size(), 1u) << method;
    return sent.empty() ? M{} : decoded<M>(sent[0]);
  }
  // Runs the task through the bridge and takes its event as an `OperationFinished`. The task is
  // moved in, so each one can be run once.
  event::OperationFinished finished(vesk_client::runtime::Task<BridgeEvent> task) {
    return test_support::event_of<event::OperationFinished>(bridge_, std::move(task));
  }
  // The switch, merge and cherry-pick tasks take a runtime by reference. They are given the
  // bridge's own, which lives as long as the fixture.
  vesk_client::runtime::Runtime& rt() { return bridge_.runtime(); }

  std::uint64_t feature_rev_ = 0;
  ClientBridge bridge_ = test_support::quiet_bridge();
  vesk_client::transport::Transport task_transport_;
};

// The first half goes through the reference server, trashing a branch and bringing it back. The
// second half scripts replies, since it needs calls that succeed while their content says nothing
// was done.
TEST_F(BranchTasksTest, TrashAndRestoreSendTrimmedNamesAndReportWhatTheServerDid) {
  auto trashed = finished(task_delete_branch(root(), "  feature \t", std::string(trash_branch_title(true)), task_transport_));
  const auto del = only_request<rpc::DeleteBranchRequest>(kDeleteBranch);
  EXPECT_EQ(del.name, "feature");
  EXPECT_FALSE(del.option_flag);
  EXPECT_TRUE(trashed.refresh);
  EXPECT_EQ(trashed.title, "Lixeira de Branch");
  ASSERT_TRUE(trashed.outcome) << trashed.outcome.error();
  // The server picks the trash id, so the text cannot be compared whole. The fixed start is
  // checked first, and the id is then cut out for the restore.
  const std::string prefix = "Moved branch `feature` to Trash Bin (id: ";
  ASSERT_TRUE(trashed.outcome->starts_with(prefix)) << *trashed.outcome;
  // The last 1 is the closing parenthesis. The prefix has 41 characters, so with a three-character
  // id the text has 45, and 45 - 41 - 1 leaves the 3 of the id.
  const std::string trash_id = trashed.outcome->substr(prefix.size(), trashed.outcome->size() - prefix.size() - 1);
  EXPECT_FALSE(trash_id.empty());

  server_->grpc().clear_recorded();
  auto restored = finished(task_restore_trash_ref(root(), " " + trash_id + " ", "Restore Branch", task_transport_));
  const auto res = only_request<rpc::RestoreTrashRefRequest>(kRestoreTrashRef);
  EXPECT_EQ(res.trash_id, trash_id);
  EXPECT_EQ(res.option_text, "");
  ASSERT_TRUE(restored.outcome) << restored.outcome.error();
  // The branch comes back at the revision it had before it was trashed.
  EXPECT_EQ(*restored.outcome, fmt::format("Restored branch `feature` at r{}", feature_rev_));

  // Answers that say nothing happened are failures, not successes.
  rpc::DeleteRefResponse kept;
  // Only the id is set and the other fields keep their defaults, so an id alone must not be taken
  // as proof that the branch was moved.
  kept.trash_id = "trash-9";
  server_->grpc().script(kDeleteBranch, GrpcReply::message(vesk_core::pb::encode_to_vector(kept)));
  auto not_moved = run(commands::cmd_delete_branch(root(), " feature ", transport_));
  ASSERT_FALSE(not_moved);
  // The error names the branch as trimmed, not as passed in with its spaces.
  EXPECT_EQ(not_moved.error(), "Not found: Server did not move branch `feature` to Trash Bin");
  rpc::RestoreTrashRefResponse unrestored;
  // As above, a filled `kind` does not count as a restore.
  unrestored.kind = "branch";
  server_->grpc().script(kRestoreTrashRef, GrpcReply::message(vesk_core::pb::encode_to_vector(unrestored)));
  auto not_restored = run(commands::cmd_restore_trash_ref(root(), " trash-9 ", transport_));
  ASSERT_FALSE(not_restored);
  EXPECT_EQ(not_restored.error(), "Not found: Server did not restore trash entry `trash-9`");
  // A default reply leaves `deleted` unset. The call itself succeeds, and the failure comes from
  // reading the reply.
  server_->grpc().script(kDeleteShelf, GrpcReply::message(vesk_core::pb::encode_to_vector(rpc::DeleteShelfResponse{})));
  auto shelf_kept = finished(task_delete_shelf(root(), "shelf-7", "Delete Shelf", task_transport_));
  ASSERT_FALSE(shelf_kept.outcome);
  EXPECT_EQ(shelf_kept.outcome.error(), "Not found: Server did not delete shelf 'shelf-7'");
  rpc::DeleteShelfResponse gone;
  gone.deleted = true;
  server_->grpc().script(kDeleteShelf, GrpcReply::message(vesk_core::pb::encode_to_vector(gone)));
  auto shelf_gone = finished(task_delete_shelf(root(), "shelf-7", std::string(delete_shelf_title(true)), task_transport_));
  EXPECT_EQ(shelf_gone.title, "Excluir Shelf");
  // The outcome is compared as a whole. If it held an error the comparison would be false, so no
  // check for success is needed first.
  EXPECT_EQ(shelf_gone.outcome, std::string("Deleted shelf 'shelf-7'"));
}

// A tag request carries either a revision or a branch. The branch comes from the saved workspace,
// not from an argument.
TEST_F(BranchTasksTest, ATagNamesARevisionOrElseTheWorkspacesBranch) {
  struct Case {
    const char* branch_path;
    std::optional<std::uint64_t> rev;
    const char* sent_branch;
  };
  // Spaces and slashes around the path are stripped, so ` /main/ ` is sent as `main`. A path with
  // nothing left, such as ` // `, also becomes `main`. In the last case revision 1 is given, so
  // the branch is sent empty although the workspace is on `feature`.
  const Case cases[] = {
      {" /main/ ", std::nullopt, "main"},
      {" // ", std::nullopt, "main"},
      {"/feature", std::nullopt, "feature"},
      {"/feature", 1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch_path);
    state.branch_path = c.branch_path;
    save();
    server_->grpc().clear_recorded();
    // All cases share one server, so each gets its own tag name, `v1` to `v4`.
    const std::string name = fmt::format("v{}", ++n);
    auto tag = run(commands::cmd_create_tag(root(), "  " + name + " ", c.rev, "  shipped ", transport_));
    const auto sent = only_request<rpc::CreateTagRequest>(kCreateTag);
    EXPECT_EQ(sent.name, name);
    EXPECT_EQ(sent.branch, c.sent_branch);
    // Both sides are optionals, so without a revision the field must be absent, not 0.
    EXPECT_EQ(sent.target_rev, c.rev);
    EXPECT_EQ(sent.message, "shipped");
    EXPECT_FALSE(sent.immutable);
    ASSERT_TRUE(tag) << tag.error();
  }

  // The last case left the workspace on `/feature`, and the expected text needs the head of
  // `main`.
  state.branch_path = "/main";
  save();
  auto tagged = finished(task_create_tag(root(), " release-1 ", "Create Tag", task_transport_));
  EXPECT_EQ(tagged.outcome, fmt::format("Created tag `release-1` -> r{}", server_->head()));
}

TEST_F(BranchTasksTest, BranchesFromUrlsTakeTheirNamesFromThePaths) {
  const std::string repo = state.server_origin + "/repos/" + vesk_client::test_support::kReferenceSlug;
  struct Case {
    std::string source;
    std::string target;
    const char* name;
    const char* base;
  };
  const std::vector<Case> cases = {
      {repo + "/trunk", "art-1", "art-1", "main"},
      {repo + "/TRUNK/", " /art-2/ ", "art-2", "main"},
      {repo, "https://elsewhere:9/repos/other/art-3", "art-3", "main"},
      {repo + "/feature", repo + "/art-4", "art-4", "feature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on each turn, because the size check below expects this case's call alone.
    server_->grpc().clear_recorded();
    auto head = run(commands::cmd_create_branch_from_urls(c.source, c.target, std::nullopt, " as typed ", transport_));
    const auto sent = calls(kCreateBranch);
    ASSERT_EQ(sent.size(), 1u);
    const auto request = decoded<rpc::CreateBranchRequest>(sent[0]);
    EXPECT_EQ(request.name, c.name);
    EXPECT_EQ(request.source_branch, c.base);
    // Unlike the names, the description is sent with its spaces.
    EXPECT_EQ(request.description, " as typed ");
    EXPECT_EQ(request.protection, std::nullopt);
    // The slug of the source goes with the call to the source's server.
    const std::string* slug = sent[0].header("x-vesk-repo");
    ASSERT_NE(slug, nullptr);
    EXPECT_EQ(*slug, vesk_client::test_support::kReferenceSlug);
    ASSERT_TRUE(head) << head.error();
    // A new branch starts at the revision of its source. The `string_view` makes this a comparison
    // of text, where two `const char*` would compare addresses.
    EXPECT_EQ(*head, std::string_view(c.base) == "main" ? server_->head() : feature_rev_);
  }

  // With no base the branch is made from `main`, and the empty description is filled in from the
  // target URL.
  const auto urls = branch_dialog_urls(repo, "", "art-5", "");
  auto created = finished(task_dialog_branch_op(urls, task_transport_));
  EXPECT_EQ(created.title, "Branch");
  EXPECT_EQ(created.outcome, fmt::format("Branch created at r{}", server_->head()));
  // The record still holds the call from the last case of the loop, so the newest one is taken.
  EXPECT_EQ(decoded<rpc::CreateBranchRequest>(calls(kCreateBranch).back()).description,
            "Create branch " + repo + "/art-5");

  auto page = finished(task_graph_create_branch(root(), "art-6", "", std::string(create_branch_title(true)),
                                                task_transport_));
  EXPECT_EQ(page.title, "Criar Branch");
  EXPECT_EQ(page.outcome, fmt::format("Created branch `art-6` at r{}", server_->head()));
  // The padded name is trimmed in the text, and the title is `Branch`, as for the URL form above.
  auto dialog = finished(task_dialog_create_branch(root(), " art-7 ", "", std::string("  "), task_transport_));
  EXPECT_EQ(dialog.title, "Branch");
  EXPECT_EQ(dialog.outcome, fmt::format("Created branch `art-7` at r{}", server_->head()));
}

TEST_F(BranchTasksTest, SwitchTasksReportTheSwitchUnderTheirTitles) {
  // Nothing created `art-8` beforehand, yet this task succeeds with it, while the dialog task
  // below fails on a name the server does not have. Only the start of the text is compared.
  auto created = finished(task_graph_switch_branch(rt(), root(), "art-8", std::string(create_branch_title(false)),
                                                   /*auto_stash=*/false, task_transport_));
  EXPECT_EQ(created.title, "Create Branch");
  ASSERT_TRUE(created.outcome) << created.outcome.error();
  EXPECT_TRUE(created.outcome->starts_with("Switched to 'art-8'")) << *created.outcome;
  auto row = finished(task_graph_switch_branch_row(rt(), root(), "feature", std::string(switch_branch_title(true)),
                                                   false, task_transport_));
  EXPECT_EQ(row.title, "Trocar Branch");
  ASSERT_TRUE(row.outcome) << row.outcome.error();
  EXPECT_TRUE(row.outcome->starts_with("Switched to 'feature'")) << *row.outcome;
  // A failed switch still arrives as a finished operation under its title, with the error in the
  // outcome.
  auto dialog = finished(task_dialog_switch_branch(rt(), root(), "no-such-branch", false, task_transport_));
  EXPECT_EQ(dialog.title, "Switch");
  EXPECT_FALSE(dialog.outcome);
}

TEST_F(BranchTasksTest, PromotionSendsTheDistinctLockTokensInPathOrderAndOneFlag) {
  // By path the tokens are tok-2 (a), tok-1 (b), tok-1 (c) and none for d, so tok-2 and tok-1 are
  // sent, without the repeat or an empty entry. The entries are added out of path order on
  // purpose: insertion order, or sorting by token, would put tok-1 first.
  entry("c.txt", NodeKind(NodeKind::File{})).lock_token = "tok-1";
  entry("a.txt", NodeKind(NodeKind::File{})).lock_token = "tok-2";
  entry("b.txt", NodeKind(NodeKind::File{})).lock_token = "tok-1";
  entry("d.txt", NodeKind(NodeKind::File{}));
  save();
  rpc::CommitResponse committed;
  // No shelf was made on the server, so the answer is scripted, and this number must appear in the
  // reported text.
  committed.new_rev = 1024;
  server_->grpc().script(kPromoteShelf, GrpcReply::message(vesk_core::pb::encode_to_vector(committed)));
  auto promoted = finished(task_promote_shelf(root(), "shelf-3", "  Hero pass \n", std::string(promote_shelf_title(false)),
                                              /*delete_after=*/true, task_transport_));
  EXPECT_EQ(promoted.title, "Promote Shelf");
  EXPECT_EQ(promoted.outcome, std::string("Promoted shelf -> r1024"));
  const auto sent = only_request<rpc::PromoteShelfRequest>(kPromoteShelf);
  EXPECT_EQ(sent.shelf_id, "shelf-3");
  // The message keeps its spaces and line break.
  EXPECT_EQ(sent.message, "  Hero pass \n");
  EXPECT_TRUE(sent.delete_after);
  EXPECT_EQ(sent.lock_tokens, (std::vector<std::string>{"tok-2", "tok-1"}));
  EXPECT_EQ(sent.workspace_id, state.workspace_id);
  // Deleting the shelf is left to the server through `delete_after`. The client makes no second
  // call for it.
  EXPECT_TRUE(calls(kDeleteShelf).empty());
}

TEST_F(BranchTasksTest, MergeTitlesAreCapturedAndAFailedPreviewIsAPreviewEvent) {
  // Only the title and the refresh flag are checked here, not how the merge ended.
  auto confirmed = finished(task_merge_branch(rt(), root(), "feature", std::string(merge_task_title(true)),
                                              task_transport_));
  EXPECT_EQ(confirmed.title, "Mesclar");
  EXPECT_TRUE(confirmed.refresh);
  // This task takes no title and reports under the fixed `Merge`.
  auto from_panel = finished(task_merge_branch_from_preview(rt(), root(), "no-such-branch", task_transport_));
  EXPECT_EQ(from_panel.title, "Merge");
  EXPECT_FALSE(from_panel.outcome);
  // Revision 0 is refused with an error text of its own.
  auto picked = finished(task_cherry_pick(rt(), root(), 0, task_transport_));
  EXPECT_EQ(picked.title, "Cherry-Pick");
  EXPECT_EQ(picked.outcome.error(), "Invalid argument: Cannot cherry-pick initial revision r0");

  // The failure arrives inside a `MergePreviewLoaded`, the same event type a good preview uses,
  // and not as a finished operation.
  auto preview = test_support::event_of<event::MergePreviewLoaded>(bridge_, task_merge_preview(root(), "no-such-branch",
                                                                                                task_transport_));
  EXPECT_FALSE(preview.preview);
  auto good = test_support::event_of<event::MergePreviewLoaded>(bridge_, task_merge_preview(root(), "feature",
                                                                                             task_transport_));
  ASSERT_TRUE(good.preview) << good.preview.error();
  EXPECT_EQ(good.preview->source_branch, "feature");
}

}  // namespace ui_branch_tasks_test
}  // namespace vesk_client_ui::ui
