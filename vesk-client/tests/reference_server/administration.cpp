// The reference server's shelf administration (listing by branch,
// promotion through the lock table, deletion), lock watches and repository
// undo, through the typed clients over TLS.

#include "reference_server/smoke.hpp"
#include "vesk-client/transport/server_error.hpp"

namespace reference_smoke {
namespace {

using ReferenceAdministration = ReferenceFixture;
using vesk_core::error::CoreErrorKind;

// Puts `path` to the content of `from` at revision `at` (a manifest the
// server holds already).
vr::TreeMutation put_content(ReferenceServer& server, std::uint64_t at, const std::string& from,
                             const std::string& path) {
  // Reusing a manifest the server already has spares the tests an upload. A missing file fails the
  // test here, and the fallbacks below avoid reading an empty optional.
  const auto stored = server.file(at, from);
  EXPECT_TRUE(stored.has_value()) << from;
  // Op 1 puts content at a path. The slash is added here, so callers pass "a.txt" and the mutation
  // says "/a.txt".
  return {.op = 1,
          .path = "/" + path,
          .manifest_hash = stored ? pb(stored->manifest_hash) : vesk_core::pb::Bytes{},
          .logical_size = stored ? stored->size : 0};
}

// Keeps the order of the answer, so comparing the result with a list checks the order as well as
// the members.
std::vector<std::string> shelf_ids(const std::vector<vr::ShelfRecord>& shelves) {
  std::vector<std::string> out;
  for (const auto& s : shelves) out.push_back(s.shelf_id);
  return out;
}

// A path that does not exist at the revision gives an empty vector, not a failure.
ByteVec manifest_at(ReferenceServer& server, std::uint64_t rev, const std::string& path) {
  const auto f = server.file(rev, path);
  return f ? f->manifest_hash : ByteVec{};
}

TEST_F(ReferenceAdministration, ShelvesListByBranchPromoteThroughLocksAndDelete) {
  // pool/new.psd is there to lend its content: the shelves put its manifest at other paths, and
  // the checks compare against it.
  const auto base = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("old")},
                                            {.path = "gone.txt", .bytes = bytes_of("bye")},
                                            {.path = "pool/new.psd", .bytes = bytes_of("new layers")}});
  // Both branches start at the same revision, so one base_rev serves all the shelves.
  server_->set_branch_head("dev", base.rev);
  auto api = clients(Link::Tls);
  // Returns the new shelf's id, or an empty string on failure. It uses EXPECT because GoogleTest's
  // ASSERT macros return without a value and so do not compile in a lambda that returns one.
  const auto shelve = [&](const std::string& branch, std::vector<vr::TreeMutation> mutations, const std::string& text) {
    auto made = run(api.shelves.create_shelf({.base_rev = base.rev, .branch_path = branch, .description = text,
                                              .mutations = std::move(mutations)}));
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return made ? made->message.shelf_id : std::string();
  };
  // Replaces a.txt with the content of pool/new.psd and removes gone.txt (op 4), so promotion is
  // tested with both a write and a deletion.
  const std::string on_main =
      shelve("main", {put_content(*server_, base.rev, "pool/new.psd", "a.txt"), {.op = 4, .path = "/gone.txt"}},
             "new layers for a");
  const std::string on_dev = shelve("dev", {put_content(*server_, base.rev, "pool/new.psd", "d.txt")}, "dev work");
  // A shelf made with an empty branch path counts as one of the default branch: the listings of
  // main include it.
  const std::string unplaced = shelve("", {{.op = 2, .path = "/empty-folder"}}, "no branch");

  struct Listing {
    const char* name;
    vr::ListShelvesRequest request;
    std::vector<std::string> ids;
  };
  // Unset and empty branch paths differ. Empty selects the default branch, here main with two
  // shelves; unset applies no filter and gives all three. Slashes around the name are ignored, and
  // a branch without shelves gives an empty list, not an error.
  const Listing listings[] = {
      {"main", {.branch_path = "main"}, {on_main, unplaced}},
      {"main with slashes", {.branch_path = "/main/"}, {on_main, unplaced}},
      {"dev", {.branch_path = "dev"}, {on_dev}},
      {"no shelf there", {.branch_path = "release"}, {}},
      {"empty branch path: the default branch", {.branch_path = ""}, {on_main, unplaced}},
      {"unset branch path", {}, {on_main, on_dev, unplaced}},
      {"unset option text with a branch", {.option_text = std::nullopt, .branch_path = "dev"}, {on_dev}},
  };
  for (const auto& l : listings) {
    auto got = run(api.shelves.list_shelves(l.request));
    ASSERT_TRUE(got) << l.name;
    EXPECT_EQ(shelf_ids(got->message.shelves), l.ids) << l.name;
  }

  // Another workspace's lock on a path the shelf changes keeps it from landing.
  const std::string token = server_->seed_lock("/a.txt", "carol", "ws-c");
  // Sent without the lock's token, although delete_after is set. The refusal must leave both the
  // branch and the shelf alone, since the same shelf is promoted next.
  auto refused = run(api.shelves.promote_shelf({.shelf_id = on_main, .message = "promoted", .delete_after = true}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), StatusCode::FailedPrecondition);
  const auto classified = transport::classify_server_error(refused.error());
  // FailedPrecondition alone is not enough to tell this case: a used-up invite has the same code
  // but classifies as Conflict. The classification must recognise the lock.
  EXPECT_EQ(classified.kind(), CoreErrorKind::Locked) << classified.to_string();
  EXPECT_EQ(server_->head(), base.rev);

  // Now the lock's token goes along, and the promotion lands even though carol's workspace holds
  // the lock and the request comes from another.
  auto promoted = run(api.shelves.promote_shelf(
      {.shelf_id = on_main, .message = "promoted", .delete_after = true, .lock_tokens = {token}, .workspace_id = "ws-a"}));
  ASSERT_TRUE(promoted) << promoted.error().message();
  const std::uint64_t rev = promoted->message.new_rev;
  // Exactly one more than the base, so the refused attempt used up no revision number.
  EXPECT_EQ(rev, base.rev + 1);
  EXPECT_EQ(server_->head(), rev);
  auto head = run(api.repo.get_head({}));
  ASSERT_TRUE(head);
  EXPECT_EQ(promoted->message.new_root_node_rev_id.size(), 32u);
  // The answer's root id is the one the head reports, so a client can take it over without asking
  // again.
  EXPECT_EQ(vec(promoted->message.new_root_node_rev_id), vec(head->message.root_node_rev_id));
  EXPECT_EQ(manifest_at(*server_, rev, "a.txt"), manifest_at(*server_, base.rev, "pool/new.psd"));
  const auto paths = server_->paths(rev);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "gone.txt"), 0);
  // Equal bounds pick out the single revision, so at(0) is the promotion itself.
  auto logged = run(api.repo.get_log({.path = "/", .from_rev = rev, .to_rev = rev}));
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->message.revisions.at(0).message, "promoted");
  EXPECT_EQ(logged->message.revisions.at(0).author, kReferenceUser);

  // delete_after took it away; without it the shelf stays, and its text names the revision.
  EXPECT_EQ(shelf_ids(run(api.shelves.list_shelves({}))->message.shelves), (std::vector<std::string>{on_dev, unplaced}));
  auto gone = run(api.shelves.get_shelf({.shelf_id = on_main}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), StatusCode::NotFound);

  // Neither a message nor delete_after this time. The shelf's own branch decides where it lands:
  // dev moves and main stays at rev.
  auto kept = run(api.shelves.promote_shelf({.shelf_id = on_dev}));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(server_->head("dev"), kept->message.new_rev);
  EXPECT_EQ(server_->head(), rev);
  EXPECT_EQ(manifest_at(*server_, kept->message.new_rev, "d.txt"), manifest_at(*server_, base.rev, "pool/new.psd"));
  auto dev_log = run(api.repo.get_log({.path = "/d.txt"}));
  ASSERT_TRUE(dev_log);
  ASSERT_EQ(dev_log->message.revisions.size(), 1u);
  // With no message in the request, the shelf's description becomes the revision's message.
  EXPECT_EQ(dev_log->message.revisions[0].message, "dev work");
  EXPECT_EQ(run(api.shelves.list_shelves({.branch_path = "dev"}))->message.shelves.size(), 1u);

  auto unknown = run(api.shelves.promote_shelf({.shelf_id = "shelf-404"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), StatusCode::NotFound);

  auto deleted = run(api.shelves.delete_shelf({.shelf_id = on_dev}));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->message.deleted);
  // Deleting a shelf that is already gone, or an empty id, succeeds with deleted false. Promoting
  // an unknown shelf is an error instead, since there is nothing to land.
  EXPECT_FALSE(run(api.shelves.delete_shelf({.shelf_id = on_dev}))->message.deleted);
  EXPECT_FALSE(run(api.shelves.delete_shelf({.shelf_id = ""}))->message.deleted);
  EXPECT_EQ(shelf_ids(run(api.shelves.list_shelves({}))->message.shelves), std::vector<std::string>{unplaced});
}

TEST_F(ReferenceAdministration, WatchRegistersOnLockedPathsOnly) {
  server_->seed_lock("/art/hero.psd", "carol", "ws-c");
  auto locks = clients(Link::Tls).locks;

  auto watched = run(locks.watch_lock({.repo_path = "/art/hero.psd", .workspace_id = "ws-a"}));
  ASSERT_TRUE(watched) << watched.error().message();
  EXPECT_TRUE(watched->message.registered);
  // Asking again is accepted and still reports registered; the watcher list below shows that it
  // adds no second entry.
  EXPECT_TRUE(run(locks.watch_lock({.repo_path = "/art/hero.psd", .workspace_id = "ws-a"}))->message.registered);
  // Repository paths come in their normal form; the server refuses others.
  for (const char* other : {"art/hero.psd", "/art/hero.psd/"}) {
    auto refused = run(locks.watch_lock({.repo_path = other, .workspace_id = "ws-a"}));
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().code(), StatusCode::InvalidArgument) << other;
  }
  // One entry for user and workspace, after two accepted calls and two refused ones.
  EXPECT_EQ(server_->lock_watchers("/art/hero.psd"),
            (std::vector<std::pair<std::string, std::string>>{{kReferenceUser, "ws-a"}}));

  auto free = run(locks.watch_lock({.repo_path = "/art/free.psd", .workspace_id = "ws-a"}));
  ASSERT_TRUE(free);
  // An unlocked path is no error, but nothing is registered, so a client must read the flag and
  // not only the status.
  EXPECT_FALSE(free->message.registered);
  EXPECT_TRUE(server_->lock_watchers("/art/free.psd").empty());
  // The folder above a locked file does not count as locked.
  EXPECT_FALSE(run(locks.watch_lock({.repo_path = "/art", .workspace_id = "ws-a"}))->message.registered);

  auto empty = run(locks.watch_lock({.repo_path = " / ", .workspace_id = "ws-a"}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), StatusCode::InvalidArgument);
}

TEST_F(ReferenceAdministration, UndoPutsBackWhatTheRevisionChanged) {
  // The third argument makes root an administrator, which repo_undo requires; the fixture's usual
  // user is refused at the end of this test.
  server_->add_user("root", "pw", true);
  const auto r1 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")},
                                          {.path = "b.txt", .bytes = bytes_of("keep me")}});
  // The revision to undo holds one change of each kind: a.txt is modified, c/new.txt added and
  // b.txt removed. Undoing it must reverse all three.
  const auto r2 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("two")},
                                          {.path = "c/new.txt", .bytes = bytes_of("added")},
                                          {.path = "b.txt", .remove = true}});
  // Touches only a file r2 did not, so the undo has later work to preserve and cannot simply
  // return to r1's tree.
  const auto r3 = server_->seed_revision({{.path = "d.txt", .bytes = bytes_of("later")}});
  auto admin = clients(Link::Tls, server_->issue_token("root"));

  auto undone = run(admin.admin.repo_undo({.rev = r2.rev, .reason = "broke the build"}));
  ASSERT_TRUE(undone) << undone.error().message();
  const std::uint64_t rev = undone->message.new_rev;
  // The undo is a new revision on top of the head; r2 and r3 stay in the history.
  EXPECT_EQ(rev, r3.rev + 1);
  EXPECT_EQ(server_->head(), rev);
  EXPECT_EQ(undone->message.new_root_node_rev_id.size(), 32u);
  EXPECT_EQ(manifest_at(*server_, rev, "a.txt"), manifest_at(*server_, r1.rev, "a.txt"));
  EXPECT_EQ(manifest_at(*server_, rev, "b.txt"), manifest_at(*server_, r1.rev, "b.txt"));
  EXPECT_EQ(manifest_at(*server_, rev, "d.txt"), manifest_at(*server_, r3.rev, "d.txt"));
  // The complete list also proves that c/new.txt is gone, which the manifest comparisons above do
  // not cover.
  EXPECT_EQ(server_->paths(rev), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));

  auto logged = run(admin.repo.get_log({.path = "/", .from_rev = rev, .to_rev = rev, .include_details = true}));
  ASSERT_TRUE(logged);
  const auto& info = logged->message.revisions.at(0);
  EXPECT_EQ(info.reverts_rev, std::optional<std::uint64_t>(r2.rev));
  EXPECT_EQ(info.author, "root");
  // The reason only has to appear somewhere in the message, so the server may word the rest as it
  // likes.
  EXPECT_NE(info.message.find("broke the build"), std::string::npos) << info.message;
  // The parent is the head at the time of the undo, not the revision that was undone; that one is
  // recorded in reverts_rev.
  EXPECT_EQ(info.parent_revs, std::vector<std::uint64_t>{r3.rev});

  // Undoing the undo brings r2's content back.
  auto redone = run(admin.admin.repo_undo({.rev = rev}));
  ASSERT_TRUE(redone) << redone.error().message();
  // Undoing rev restores the state before it for the paths it changed: a.txt is "two" again and
  // c/new.txt is back.
  EXPECT_EQ(manifest_at(*server_, redone->message.new_rev, "a.txt"), manifest_at(*server_, r2.rev, "a.txt"));
  EXPECT_EQ(manifest_at(*server_, redone->message.new_rev, "c/new.txt"), manifest_at(*server_, r2.rev, "c/new.txt"));

  struct Bad {
    const char* name;
    bool as_admin;
    std::uint64_t rev;
    StatusCode code;
  };
  // Taken before the refusals, both to form a revision just past the head and to check afterwards
  // that no refused call added one.
  const std::uint64_t newest = server_->head();
  // The last row names a revision that exists, so only the caller's missing role can cause its
  // refusal.
  for (const auto& b : {Bad{"revision 0", true, 0, StatusCode::InvalidArgument},
                        Bad{"beyond the head", true, newest + 1, StatusCode::NotFound},
                        Bad{"not an administrator", false, r2.rev, StatusCode::PermissionDenied}}) {
    auto api = b.as_admin ? clients(Link::Tls, server_->issue_token("root")) : clients(Link::Tls);
    auto got = run(api.admin.repo_undo({.rev = b.rev}));
    ASSERT_FALSE(got) << b.name;
    EXPECT_EQ(got.error().code(), b.code) << b.name;
  }
  EXPECT_EQ(server_->head(), newest);
}

}  // namespace
}  // namespace reference_smoke
