// The reference server's merge queries through the typed clients: merge
// bases along the revision ancestry, the changes between two revisions,
// folder listings and the team's published presence.

#include "reference_server/smoke.hpp"

namespace reference_smoke {
namespace {

using ReferenceMergeQueries = ReferenceFixture;

// Shortens the seeds below. The path is taken by value and moved into the change.
SeedChange file(std::string path, std::string_view text) { return SeedChange{.path = std::move(path), .bytes = bytes_of(text)}; }

// Builds revision 1 as the fork, 2 and 4 on dev, and 3 on main. Walking back from 3 and from 4,
// the first revision they share is 1.
TEST_F(ReferenceMergeQueries, MergeBaseIsTheNearestCommonAncestor) {
  const auto fork = server_->seed_revision({file("a.txt", "one")});
  server_->seed_revision({file("b.txt", "dev")}, "dev");  // the branch starts at the fork
  const auto main_tip = server_->seed_revision({file("a.txt", "two")});
  const auto dev_tip = server_->seed_revision({file("c.txt", "dev 2")}, "dev");
  auto refs = clients(Link::Tls).refs;

  // The answer also says which revisions the names stood for, 3 and 4 here. The slashes around
  // "dev" are ignored.
  auto heads = run(refs.find_merge_base({.ref_a = "main", .ref_b = "/dev/"}));
  ASSERT_TRUE(heads) << heads.error().message();
  EXPECT_TRUE(heads->message.found);
  EXPECT_EQ(heads->message.base_rev, fork.rev);
  EXPECT_EQ(heads->message.rev_a, main_tip.rev);
  EXPECT_EQ(heads->message.rev_b, dev_tip.rev);

  // Revisions sent win over the names; an ancestor of the other side is the base itself.
  auto given = run(refs.find_merge_base({.ref_a = "main", .ref_b = "dev", .rev_a = main_tip.rev, .rev_b = fork.rev}));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->message.base_rev, fork.rev);

  auto unknown = run(refs.find_merge_base({.ref_a = "main", .ref_b = "nope"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), StatusCode::NotFound);
}

// Compares two neighbouring revisions that between them hold an edit, a deletion, a new file in a
// new folder and a new file at the root. keep.txt is not named by the second seed, so it stays as
// it was and must not show up.
TEST_F(ReferenceMergeQueries, DiffNamesAddedChangedAndDeletedPathsUnderThePath) {
  const auto from = server_->seed_revision({file("keep.txt", "k"), file("art/edit.txt", "1"), file("art/gone.txt", "g")});
  const auto to = server_->seed_revision({file("art/edit.txt", "2"), SeedChange{.path = "art/gone.txt", .remove = true},
                                          file("art/new/n.txt", "n"), file("other.txt", "o")});
  auto repo = clients(Link::Tls).repo;

  auto all = run(repo.diff_revisions({.path = "/", .from_rev = from.rev, .to_rev = to.rev}));
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::tuple<std::string, std::string, std::int32_t>> seen;
  for (const auto& c : all->message.changes) seen.emplace_back(c.path, c.change_kind, c.kind);
  // The order is by path. The new folder "/art/new" is an entry of its own, told apart from files
  // by the 2 in the last place. "/art" existed before and only its contents changed, so it is not
  // listed.
  const std::vector<std::tuple<std::string, std::string, std::int32_t>> expected = {
      {"/art/edit.txt", "M", 1}, {"/art/gone.txt", "D", 1}, {"/art/new", "A", 2},
      {"/art/new/n.txt", "A", 1}, {"/other.txt", "A", 1}};
  EXPECT_EQ(seen, expected);
  // Both sizes are 1, for "1" and "2", so the edit can only have been found by content and not by
  // size.
  EXPECT_EQ(all->message.changes[0].old_size, 1u);
  EXPECT_EQ(all->message.changes[0].new_size, 1u);

  // The folder named by the filter is part of the result when it changed itself. That gives two
  // changes, the folder first and its file at index 1.
  auto art = run(repo.diff_revisions({.path = "art/new", .from_rev = from.rev, .to_rev = to.rev}));
  ASSERT_TRUE(art);
  ASSERT_EQ(art->message.changes.size(), 2u);
  EXPECT_EQ(art->message.changes[1].path, "/art/new/n.txt");

  // Comparing a revision with itself is valid and gives an empty list, while a revision past the
  // head gives an error.
  auto none = run(repo.diff_revisions({.path = "/", .from_rev = to.rev, .to_rev = to.rev}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->message.changes.empty());
  auto missing = run(repo.diff_revisions({.path = "/", .from_rev = 0, .to_rev = to.rev + 5}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), StatusCode::NotFound);
}

// Lists a folder at the head, at an older revision and at the root. The answer holds direct
// children only: "art/sub" appears, but "art/sub/b.png" does not.
TEST_F(ReferenceMergeQueries, ListDirectoryGivesTheFolderChildren) {
  const auto first = server_->seed_revision({file("art/a.png", "a"), file("art/sub/b.png", "b"), file("top.txt", "t")});
  server_->seed_revision({file("art/c.png", "c")});
  auto repo = clients(Link::Tls).repo;
  const auto names = [](const vr::ListDirectoryResponse& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.push_back(e.path);
    return out;
  };

  auto head = run(repo.list_directory({.path = "/art"}));
  ASSERT_TRUE(head) << head.error().message();
  // No revision was sent, so the server picks the head and names it in the answer.
  EXPECT_EQ(head->message.rev, server_->head());
  // Entries carry their full path from the root without a leading slash, not just the name within
  // the folder.
  EXPECT_EQ(names(head->message), (std::vector<std::string>{"art/a.png", "art/c.png", "art/sub"}));
  // Before the second seed there was no art/c.png, so the older revision has one child fewer.
  auto old = run(repo.list_directory({.rev = first.rev, .path = "art/"}));
  ASSERT_TRUE(old);
  EXPECT_EQ(names(old->message), (std::vector<std::string>{"art/a.png", "art/sub"}));
  auto root = run(repo.list_directory({.path = "/"}));
  ASSERT_TRUE(root);
  EXPECT_EQ(names(root->message), (std::vector<std::string>{"art", "top.txt"}));

  // A file is refused just like a path that does not exist, since only a folder has children to
  // list.
  for (const auto* bad : {"/nope", "/top.txt"}) {
    auto refused = run(repo.list_directory({.path = bad}));
    EXPECT_FALSE(refused) << bad;
  }
}

TEST_F(ReferenceMergeQueries, TeamPresenceListsEveryPublishedItem) {
  server_->add_user("bob", "pw");
  auto alice = clients(Link::Tls).locks;
  auto bob = clients(Link::Tls, server_->issue_token("bob")).locks;
  vr::PublishPresenceRequest a{.workspace_id = "ws-a", .branch_path = "main", .changelist_id = "default",
                               .changelist_description = "Default Changelist"};
  a.items.push_back({.repo_path = "/art/a.psd", .state = "editing"});
  a.items.push_back({.repo_path = "/code/x.cpp", .state = "locked"});
  ASSERT_TRUE(run(alice.publish_presence(a)));
  // Bob publishes a workspace with no items at all. He is still part of the team's presence, as
  // the count below shows.
  ASSERT_TRUE(run(bob.publish_presence({.workspace_id = "ws-b", .branch_path = "dev"})));

  auto all = run(alice.list_team_presence({.path = "/"}));
  ASSERT_TRUE(all) << all.error().message();
  // Two items from the first user plus one entry for bob, whose empty publish is listed once with
  // an empty path.
  ASSERT_EQ(all->message.items.size(), 3u);
  const auto& first = all->message.items[0];
  EXPECT_EQ(first.user, kReferenceUser);
  EXPECT_EQ(first.workspace_id, "ws-a");
  EXPECT_EQ(first.branch_path, "main");
  EXPECT_EQ(first.changelist_id, "default");
  EXPECT_EQ(first.changelist_description, "Default Changelist");
  EXPECT_EQ(first.repo_path, "/art/a.psd");
  EXPECT_EQ(first.state, "editing");
  EXPECT_EQ(all->message.items[2].user, "bob");
  EXPECT_EQ(all->message.items[2].repo_path, "");

  // Under "/art" only the first item remains. "/code/x.cpp" lies elsewhere, and bob's entry has no
  // path that could match.
  auto art = run(alice.list_team_presence({.path = "/art"}));
  ASSERT_TRUE(art);
  ASSERT_EQ(art->message.items.size(), 1u);
  EXPECT_EQ(art->message.items[0].repo_path, "/art/a.psd");
}

}  // namespace
}  // namespace reference_smoke
