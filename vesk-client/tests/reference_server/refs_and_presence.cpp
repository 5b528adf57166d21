// The rest of the reference server's methods the other smoke files leave
// out, through the typed clients over TLS: revision properties (and how the
// log carries them), branch creation, presence publishing and the swarm
// transfer report.

#include "reference_server/smoke.hpp"

namespace reference_smoke {
namespace {

using ReferenceRefsAndPresence = ReferenceFixture;

// Calls the reference server over TLS through the typed repo, refs, lock and swarm clients, and
// compares the replies with what `server_` reports about its own state. The steps inside a test
// build on each other: properties are overwritten and deleted before they are counted, and
// branches are created before refused requests name them again. The refused requests come in small
// tables whose names label a failure.
TEST_F(ReferenceRefsAndPresence, RevisionPropertiesAreSetReplacedDeletedAndLogged) {
  const auto seeded = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}});
  auto repo = clients(Link::Tls).repo;
  const auto set = [&](vr::SetRevPropRequest r) {
    auto got = run(repo.set_rev_prop(r));
    EXPECT_TRUE(got) << (got ? "" : got.error().message());
  };
  set({.rev = seeded.rev, .key = "review", .value = pb(bytes_of("pending"))});
  set({.rev = seeded.rev, .key = "ticket", .value = pb(bytes_of("ART-7"))});
  set({.rev = seeded.rev, .key = "review", .value = pb(bytes_of("approved"))});
  set({.rev = seeded.rev, .key = "ticket", .delete_ = true});
  set({.rev = seeded.rev, .key = "never-set", .delete_ = true});
  // Five writes leave one entry: the second "review" write replaced "pending", "ticket" was
  // deleted, and deleting "never-set" succeeded without adding anything.
  const auto props = server_->revision_properties(seeded.rev);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].first, "review");
  EXPECT_EQ(props[0].second, bytes_of("approved"));

  // Equal bounds keep the log to the seeded revision, and `include_details` is what makes it carry
  // the properties, as the bare request below shows.
  auto detailed = run(repo.get_log({.path = "/", .from_rev = seeded.rev, .to_rev = seeded.rev, .include_details = true}));
  ASSERT_TRUE(detailed);
  ASSERT_EQ(detailed->message.revisions.at(0).rev_props.size(), 1u);
  EXPECT_EQ(vec(detailed->message.revisions[0].rev_props[0].value), bytes_of("approved"));
  auto bare = run(repo.get_log({.path = "/", .from_rev = seeded.rev, .to_rev = seeded.rev}));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->message.revisions.at(0).rev_props.empty());

  // The only seeded revision is the head, so `seeded.rev + 1` is the first number past it.
  for (const auto& [name, request, code] :
       {std::tuple{"empty key", vr::SetRevPropRequest{.rev = seeded.rev, .key = ""}, StatusCode::InvalidArgument},
        std::tuple{"beyond the head", vr::SetRevPropRequest{.rev = seeded.rev + 1, .key = "k"}, StatusCode::NotFound}}) {
    auto got = run(repo.set_rev_prop(request));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().code(), code) << name;
  }
}

TEST_F(ReferenceRefsAndPresence, BranchesAreCreatedFromABranchOrARevision) {
  const auto r1 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}});
  const auto r2 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("two")}});
  auto refs = clients(Link::Tls).refs;

  // With neither source branch nor revision given, the new branch starts at the current head, here
  // `r2`.
  auto from_head = run(refs.create_branch({.name = "feature/ui", .description = "new panel"}));
  ASSERT_TRUE(from_head) << from_head.error().message();
  EXPECT_EQ(from_head->message.name, "feature/ui");
  EXPECT_EQ(from_head->message.head_rev, r2.rev);
  EXPECT_EQ(vec(from_head->message.head_root_node_rev_id), r2.root_node_id);
  EXPECT_EQ(from_head->message.created_by, kReferenceUser);
  // "feature/ui" stands at `r2`, so finding "hotfix" at `r1` shows that an explicit revision wins
  // over the source branch's head.
  auto from_rev = run(refs.create_branch({.name = "hotfix", .source_branch = "feature/ui", .source_rev = r1.rev}));
  ASSERT_TRUE(from_rev) << from_rev.error().message();
  EXPECT_EQ(server_->head("hotfix"), r1.rev);

  struct Bad {
    const char* name;
    vr::CreateBranchRequest request;
    StatusCode code;
  };
  // The first row needs "hotfix" from above. The name "//" is not an empty string, yet it is
  // refused as an empty name.
  const Bad bad[] = {
      {"existing", {.name = "hotfix"}, StatusCode::AlreadyExists},
      {"empty", {.name = "//"}, StatusCode::InvalidArgument},
      {"unknown source", {.name = "x", .source_branch = "nope"}, StatusCode::NotFound},
      {"revision beyond the head", {.name = "y", .source_rev = r2.rev + 1}, StatusCode::NotFound},
  };
  for (const auto& b : bad) {
    auto got = run(refs.create_branch(b.request));
    ASSERT_FALSE(got) << b.name;
    EXPECT_EQ(got.error().code(), b.code) << b.name;
  }
  auto graph = run(refs.get_commit_graph({}));
  ASSERT_TRUE(graph);
  // The two branches made here join the one that was there before; the four refused requests added
  // none.
  EXPECT_EQ(graph->message.branches.size(), 3u);
}

TEST_F(ReferenceRefsAndPresence, PresenceIsKeptPerWorkspaceAndTheSwarmReportIsAnswered) {
  auto api = clients(Link::Tls);
  vr::PublishPresenceRequest first{.workspace_id = "ws-a", .branch_path = "main"};
  first.items.push_back({.user = kReferenceUser, .workspace_id = "ws-a", .repo_path = "/art/a.psd", .state = "modified"});
  ASSERT_TRUE(run(api.locks.publish_presence(first)));
  // Only the path differs from the first request, so finding one item with the new path proves
  // that publishing replaces a workspace's entry instead of appending to it.
  vr::PublishPresenceRequest second = first;
  second.items[0].repo_path = "/art/b.psd";
  ASSERT_TRUE(run(api.locks.publish_presence(second)));
  ASSERT_TRUE(run(api.locks.publish_presence({.workspace_id = "ws-b"})));

  // The server hands back the stored request in encoded form, hence the decode before comparing.
  const auto stored = server_->presence(kReferenceUser, "ws-a");
  ASSERT_TRUE(stored);
  auto decoded = vr::PublishPresenceRequest::decode(std::span(*stored));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->items.size(), 1u);
  EXPECT_EQ(decoded->items[0].repo_path, "/art/b.psd");
  EXPECT_TRUE(server_->presence(kReferenceUser, "ws-b"));
  // The user is part of the key too: "ws-a" has an entry for the reference user but none for bob.
  EXPECT_FALSE(server_->presence("bob", "ws-a"));

  auto report = run(api.peer_swarm.report_swarm_transfer({.workspace_id = "ws-a", .peer_chunks = 3, .peer_bytes = 4096}));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->message.ok);
}

}  // namespace
}  // namespace reference_smoke
