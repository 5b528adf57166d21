// The reference server's history through the typed clients over TLS: the
// log (order, path filter, range, limit, details), the line blame, and the
// refs: branch deletion into the trash and back, tags and the commit graph.

#include "reference_server/smoke.hpp"

namespace reference_smoke {
namespace {

using ReferenceHistory = ReferenceFixture;

// Keeps the order of the response, so a comparison with a literal list checks the sorting as well
// as which revisions came back.
std::vector<std::uint64_t> revs_of(const std::vector<vr::RevisionInfo>& revisions) {
  std::vector<std::uint64_t> out;
  for (const auto& r : revisions) out.push_back(r.rev);
  return out;
}

// A commit of `path` as the client's user, with content the server already
// holds (the manifest of `from` at revision `at`).
vr::CommitSessionRequest reuse_content(ReferenceServer& server, std::uint64_t base, const std::string& path,
                                       std::uint64_t at, const std::string& from, const std::string& message) {
  // The lookup failing is recorded but does not stop the helper, because a function that returns a
  // value cannot use a fatal assertion. The two conditionals below therefore fall back to an empty
  // hash and size 0 rather than read an empty optional.
  const auto stored = server.file(at, from);
  EXPECT_TRUE(stored.has_value()) << from;
  vr::CommitSessionRequest req{.base_rev = base, .message = message};
  // Callers pass the path without a leading slash, since one is added here: "doc.txt" is sent as
  // "/doc.txt". The lookup above takes `from` without a slash too.
  req.mutations.push_back({.op = 1,
                           .path = "/" + path,
                           .manifest_hash = stored ? pb(stored->manifest_hash) : vesk_core::pb::Bytes{},
                           .logical_size = stored ? stored->size : 0});
  return req;
}

// Runs one table of filters over a fixed history of three seeded revisions. The expected lists use
// literal numbers, which hold because the fixture's server starts with a revision 0 and each seed
// adds the next one. Another seed placed before or between these would shift them all.
TEST_F(ReferenceHistory, LogIsNewestFirstWithPathFilterRangeAndLimit) {
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}}, "main", "first");
  server_->seed_revision({{.path = "b/c.txt", .bytes = bytes_of("x")}}, "main", "second");
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("two")}}, "main", "third");
  auto api = clients(Link::Tls).repo;
  // A failed call yields {99}, a revision no case expects. An empty list would not do as the
  // failure value, because the "/b/c" case expects exactly that and would then pass its comparison
  // on an error.
  const auto log = [&](vr::GetLogRequest r) {
    auto got = run(api.get_log(r));
    EXPECT_TRUE(got) << (got ? "" : got.error().message());
    return got ? revs_of(got->message.revisions) : std::vector<std::uint64_t>{99};
  };
  struct Case {
    const char* name;
    vr::GetLogRequest request;
    std::vector<std::uint64_t> revs;
  };
  // Paths match with or without the leading slash, and a folder matches what lies below it. "b/"
  // finds revision 2 through b/c.txt, while "/b/c" finds nothing because names are compared whole.
  // Both ends of a range count, in either order: 1 to 2 and 2 to 1 both give {2, 1}. An upper end
  // of 40 is cut to the newest revision, 3. The limit applies from the newest down, so 2 leaves
  // {3, 2}. In the last case revision 1 also touched a.txt, but the range starts at 2.
  const Case cases[] = {
      {"everything", {.path = "/"}, {3, 2, 1, 0}},
      {"empty path", {}, {3, 2, 1, 0}},
      {"one file", {.path = "/a.txt"}, {3, 1}},
      {"a folder", {.path = "b/"}, {2}},
      {"a file in it", {.path = "/b/c.txt"}, {2}},
      {"a name prefix is no folder", {.path = "/b/c"}, {}},
      {"limit", {.path = "/", .limit = 2}, {3, 2}},
      {"range", {.path = "/", .from_rev = 1, .to_rev = 2}, {2, 1}},
      {"range given high to low", {.path = "/", .from_rev = 2, .to_rev = 1}, {2, 1}},
      {"range past the newest", {.path = "/", .from_rev = 2, .to_rev = 40}, {3, 2}},
      {"range and path", {.path = "a.txt", .from_rev = 2, .to_rev = 3}, {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(log(c.request), c.revs) << c.name;

  // The cherry-pick's form: one revision, its parents without details.
  auto one = run(api.get_log({.path = "/", .from_rev = 2, .to_rev = 2, .limit = 1, .include_details = false}));
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->message.revisions.size(), 1u);
  // A reference into `one`, so that response has to stay alive while the fields are checked.
  const auto& bare = one->message.revisions[0];
  EXPECT_EQ(bare.rev, 2u);
  EXPECT_EQ(bare.parent_revs, std::vector<std::uint64_t>{1});
  EXPECT_EQ(bare.message, "second");
  EXPECT_TRUE(bare.sample_paths.empty());

  auto detailed = run(api.get_log({.path = "/", .from_rev = 2, .to_rev = 2, .include_details = true}));
  ASSERT_TRUE(detailed);
  const auto& full = detailed->message.revisions.at(0);
  EXPECT_EQ(full.author, kReferenceUser);
  EXPECT_GT(full.timestamp_utc, 0);
  EXPECT_EQ(full.branch, "main");
  EXPECT_EQ(full.parent_revs, std::vector<std::uint64_t>{1});
  // The folder "b" first appears in this revision, so it is listed next to the file in it. These
  // paths carry no leading slash, although the request's path does.
  EXPECT_EQ(full.sample_paths, (std::vector<std::string>{"b", "b/c.txt"}));
  EXPECT_FALSE(full.reverts_rev.has_value());

  // A range that lies wholly past the head (9 to 12, with the head at 3) is an error, unlike the
  // range 2 to 40 above, which overlaps the history and is only cut short.
  auto beyond = run(api.get_log({.path = "/", .from_rev = 9, .to_rev = 12}));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().code(), StatusCode::NotFound);
}

// Builds three versions of doc.txt by two authors and checks that a line keeps its revision and
// author when later versions only move it. The middle version has to come from bob through a real
// commit so that the blame has a second author to name.
TEST_F(ReferenceHistory, BlameNamesTheRevisionThatLastChangedEachLine) {
  server_->add_user("bob", "pw");
  // pool/v2.txt already holds the text bob commits to doc.txt below, so his commit can point at a
  // stored manifest and needs no upload. bin.dat serves the "not text" case at the end.
  const auto first = server_->seed_revision({{.path = "doc.txt", .bytes = bytes_of("l1\nl2\nl3\n")},
                                             {.path = "pool/v2.txt", .bytes = bytes_of("l1\nB2\nl3\n")},
                                             {.path = "bin.dat", .bytes = {0xff, 0xfe, 0x00, 0x80}}});
  auto bob = clients(Link::Tls, server_->issue_token("bob"));
  auto second = run(bob.transfer.commit_session(reuse_content(*server_, first.rev, "doc.txt", first.rev, "pool/v2.txt", "bob's line")));
  ASSERT_TRUE(second) << second.error().message();
  // Puts a line in front and one at the end, so "l1", "B2" and "l3" each move down by one without
  // changing. The last line has no newline and still has to count as a line.
  const auto third = server_->seed_revision({{.path = "doc.txt", .bytes = bytes_of("l0\nl1\nB2\nl3\nC4")}});
  auto api = clients(Link::Tls).repo;

  // Filled from the log, so that the blame's timestamps are checked against what the server
  // reports for the same revisions. It needs the whole log: operator[] would give 0 for a revision
  // that is not in the map.
  std::map<std::uint64_t, std::int64_t> times;
  const auto whole = run(api.get_log({.path = "/"}));
  ASSERT_TRUE(whole);
  for (const auto& r : whole->message.revisions) times[r.rev] = r.timestamp_utc;

  struct Line {
    std::string text;
    std::uint64_t rev;
    std::string author;
  };
  // Without a revision the server blames the head, and `resolved` is the revision it should report
  // having used. The assertions in here leave only the lambda when they fail, so the test itself
  // goes on. The size check has to come before the loop, which indexes the answer by the expected
  // lines.
  const auto expect_blame = [&](std::optional<std::uint64_t> at, std::uint64_t resolved, const std::vector<Line>& want) {
    auto got = run(api.blame_file({.rev = at, .path = "/doc.txt"}));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->message.resolved_rev, resolved);
    ASSERT_EQ(got->message.lines.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const auto& l = got->message.lines[i];
      SCOPED_TRACE(want[i].text);
      EXPECT_EQ(l.line_number, i + 1);
      EXPECT_EQ(l.text, want[i].text);
      EXPECT_EQ(l.rev, want[i].rev);
      EXPECT_EQ(l.author, want[i].author);
      EXPECT_EQ(l.timestamp_utc, times[want[i].rev]);
    }
  };
  const std::uint64_t r1 = first.rev, r2 = second->message.new_rev, r3 = third.rev;
  expect_blame(std::nullopt, r3,
               {{"l0", r3, kReferenceUser}, {"l1", r1, kReferenceUser}, {"B2", r2, "bob"}, {"l3", r1, kReferenceUser},
                {"C4", r3, kReferenceUser}});
  expect_blame(r2, r2, {{"l1", r1, kReferenceUser}, {"B2", r2, "bob"}, {"l3", r1, kReferenceUser}});

  struct Bad {
    const char* name;
    vr::BlameFileRequest request;
    StatusCode code;
  };
  // Revision 0 is an explicit choice here and does not mean the head: doc.txt exists at the head,
  // so the call would succeed if it did. A folder is reported like a missing file, while a path
  // with nothing but the slash is an invalid argument.
  const Bad bad[] = {
      {"missing file", {.path = "/nope.txt"}, StatusCode::NotFound},
      {"a folder", {.path = "/pool"}, StatusCode::NotFound},
      {"no path", {.path = "/"}, StatusCode::InvalidArgument},
      {"beyond the head", {.rev = r3 + 5, .path = "/doc.txt"}, StatusCode::NotFound},
      {"before the file", {.rev = 0, .path = "/doc.txt"}, StatusCode::NotFound},
      {"not text", {.path = "/bin.dat"}, StatusCode::FailedPrecondition},
  };
  for (const auto& b : bad) {
    auto got = run(api.blame_file(b.request));
    ASSERT_FALSE(got) << b.name;
    EXPECT_EQ(got.error().code(), b.code) << b.name << ": " << got.error().message();
  }
}

// Follows one branch through deletion, listing and restore, then deletes it again to check the
// conflict. The order matters, because the entry restored first has to be gone before the second
// deletion for the final count of one to hold.
TEST_F(ReferenceHistory, DeletedBranchGoesToTheTrashAndComesBack) {
  const auto seeded = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}});
  server_->set_branch_head("feature/ui", seeded.rev);
  auto refs = clients(Link::Tls).refs;

  // The surrounding slashes are dropped, as the trash entry below is named plain "feature/ui".
  auto deleted = run(refs.delete_branch({.name = "/feature/ui/"}));
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_TRUE(deleted->message.deleted);
  ASSERT_FALSE(deleted->message.trash_id.empty());
  EXPECT_FALSE(run(clients(Link::Tls).repo.get_head({.branch = "feature/ui"})));

  auto listed = run(refs.list_trash_refs({}));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->message.items.size(), 1u);
  // Points into `listed`, which stays untouched by the later calls. The id can therefore still be
  // used after the entry has left the server's trash.
  const auto& item = listed->message.items[0];
  EXPECT_EQ(item.trash_id, deleted->message.trash_id);
  EXPECT_EQ(item.kind, "branch");
  EXPECT_EQ(item.name, "feature/ui");
  EXPECT_EQ(item.target_rev, seeded.rev);
  EXPECT_EQ(item.deleted_by, kReferenceUser);
  EXPECT_GT(item.expires_at_utc, item.deleted_at_utc);

  // An id the trash does not hold is no error status: the call succeeds and says that nothing was
  // restored.
  auto unknown = run(refs.restore_trash_ref({.trash_id = "trash-404"}));
  ASSERT_TRUE(unknown) << unknown.error().message();
  EXPECT_FALSE(unknown->message.restored);

  auto restored = run(refs.restore_trash_ref({.trash_id = item.trash_id}));
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_TRUE(restored->message.restored);
  EXPECT_EQ(restored->message.kind, "branch");
  EXPECT_EQ(restored->message.name, "feature/ui");
  EXPECT_EQ(restored->message.target_rev, seeded.rev);
  EXPECT_EQ(server_->head("feature/ui"), seeded.rev);
  EXPECT_TRUE(run(refs.list_trash_refs({}))->message.items.empty());
  // The first restore used up the entry, so the same id now behaves like an unknown one.
  EXPECT_FALSE(run(refs.restore_trash_ref({.trash_id = item.trash_id}))->message.restored);

  // A restore onto a name taken again meanwhile is refused and keeps the entry.
  auto again = run(refs.delete_branch({.name = "feature/ui"}));
  ASSERT_TRUE(again);
  // Takes the name again at revision 0 while its deleted form is still in the trash, which sets up
  // the conflict for the restore that follows.
  server_->set_branch_head("feature/ui", 0);
  auto taken = run(refs.restore_trash_ref({.trash_id = again->message.trash_id}));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), StatusCode::AlreadyExists);
  EXPECT_EQ(run(refs.list_trash_refs({}))->message.items.size(), 1u);

  struct Bad {
    const char* name;
    std::string branch;
    StatusCode code;
  };
  // " / " comes down to an empty name once slashes and blanks are dropped, which makes it an
  // invalid argument and not an unknown branch. The default branch exists but may not be deleted,
  // so it gets a status of its own.
  for (const auto& b : {Bad{"empty", " / ", StatusCode::InvalidArgument}, Bad{"unknown", "nope", StatusCode::NotFound},
                        Bad{"the default branch", "main", StatusCode::FailedPrecondition}}) {
    auto got = run(refs.delete_branch({.name = b.branch}));
    ASSERT_FALSE(got) << b.name;
    EXPECT_EQ(got.error().code(), b.code) << b.name;
  }
  // The refused deletion left the default branch where the seed put it.
  EXPECT_EQ(server_->head("main"), seeded.rev);
}

// Uses a small fork: revision 1 on main, 2 on dev and 3 on main again, with both 2 and 3 growing
// from 1. The three tags created first are what the graph checks further down rely on, one for
// each of these revisions.
TEST_F(ReferenceHistory, TagsAndTheCommitGraph) {
  const auto r1 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}});
  const auto r2 = server_->seed_revision({{.path = "b.txt", .bytes = bytes_of("two")}}, "dev");
  const auto r3 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("three")}});
  auto refs = clients(Link::Tls).refs;

  auto at_rev = run(refs.create_tag({.name = "v1", .target_rev = r1.rev, .message = "first", .immutable = true}));
  ASSERT_TRUE(at_rev) << at_rev.error().message();
  EXPECT_EQ(at_rev->message.name, "v1");
  EXPECT_EQ(at_rev->message.target_rev, r1.rev);
  EXPECT_EQ(at_rev->message.message, "first");
  EXPECT_EQ(at_rev->message.tagger, kReferenceUser);
  EXPECT_GT(at_rev->message.created_at_utc, 0);
  EXPECT_TRUE(at_rev->message.immutable);

  // Without a target revision the tag takes the head of the named branch, here 2. With no branch
  // either, as in the next request, it takes the head of the default branch, here 3.
  auto at_head = run(refs.create_tag({.name = "dev-tip", .branch = "dev"}));
  ASSERT_TRUE(at_head) << at_head.error().message();
  EXPECT_EQ(at_head->message.target_rev, r2.rev);
  EXPECT_FALSE(at_head->message.immutable);
  auto default_head = run(refs.create_tag({.name = "main-tip"}));
  ASSERT_TRUE(default_head);
  EXPECT_EQ(default_head->message.target_rev, r3.rev);

  struct Bad {
    const char* name;
    vr::CreateTagRequest request;
    StatusCode code;
  };
  // A taken name is refused even though the request points at another revision than the existing
  // tag. "/" is an empty name once its slash is dropped.
  const Bad bad[] = {
      {"existing name", {.name = "v1", .target_rev = r2.rev}, StatusCode::AlreadyExists},
      {"empty name", {.name = "/"}, StatusCode::InvalidArgument},
      {"unknown branch", {.name = "x", .branch = "nope"}, StatusCode::NotFound},
      {"revision beyond the head", {.name = "y", .target_rev = 77}, StatusCode::NotFound},
  };
  for (const auto& b : bad) {
    auto got = run(refs.create_tag(b.request));
    ASSERT_FALSE(got) << b.name;
    EXPECT_EQ(got.error().code(), b.code) << b.name;
  }

  auto graph = run(refs.get_commit_graph({}));
  ASSERT_TRUE(graph) << graph.error().message();
  const auto& g = graph->message;
  EXPECT_EQ(g.default_branch, "main");
  // The size is asserted before the entries are indexed. dev is expected ahead of main, although
  // main was seeded first and is the default.
  ASSERT_EQ(g.branches.size(), 2u);
  EXPECT_EQ(g.branches[0].name, "dev");
  EXPECT_EQ(g.branches[0].head_rev, r2.rev);
  EXPECT_EQ(vec(g.branches[0].head_root_node_rev_id), r2.root_node_id);
  EXPECT_FALSE(g.branches[0].is_default);
  EXPECT_EQ(g.branches[1].name, "main");
  EXPECT_EQ(g.branches[1].head_rev, r3.rev);
  EXPECT_TRUE(g.branches[1].is_default);
  // Still three: the four refused requests above added no tag.
  ASSERT_EQ(g.tags.size(), 3u);
  EXPECT_EQ(g.tags[0].name, "v1");
  // Revisions of both branches come in one list, newest first. The indexes used below follow from
  // it: [0] is revision 3, [1] is 2, [2] is 1 and [3] is 0.
  EXPECT_EQ(revs_of(g.revisions), (std::vector<std::uint64_t>{3, 2, 1, 0}));
  const auto& top = g.revisions[0];
  EXPECT_EQ(top.parent_revs, std::vector<std::uint64_t>{r1.rev});  // main's head, not dev's
  EXPECT_EQ(top.branch, "main");
  EXPECT_EQ(top.branch_heads, std::vector<std::string>{"main"});
  EXPECT_EQ(top.tags, std::vector<std::string>{"main-tip"});
  EXPECT_EQ(top.sample_paths, std::vector<std::string>{"a.txt"});
  const auto& dev = g.revisions[1];
  EXPECT_EQ(dev.branch, "dev");
  EXPECT_EQ(dev.parent_revs, std::vector<std::uint64_t>{r1.rev});
  EXPECT_EQ(dev.branch_heads, std::vector<std::string>{"dev"});
  EXPECT_EQ(dev.tags, std::vector<std::string>{"dev-tip"});
  // Revision 1 carries only its tag. Both branches have moved past it, so it is the head of
  // neither.
  EXPECT_EQ(g.revisions[2].tags, std::vector<std::string>{"v1"});
  EXPECT_TRUE(g.revisions[2].branch_heads.empty());
  // Revision 0 is the root of the history, so it has no parent.
  EXPECT_TRUE(g.revisions[3].parent_revs.empty());

  // The limit cuts the revisions only. Both branches are still listed in full.
  auto limited = run(refs.get_commit_graph({.limit = 2}));
  ASSERT_TRUE(limited);
  EXPECT_EQ(revs_of(limited->message.revisions), (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(limited->message.branches.size(), 2u);
}

// The skeleton's knobs and recorder reach these methods as any other: a
// scripted failure, then the real answer back after restore().
TEST_F(ReferenceHistory, FaultKnobsAndTheRecorderApply) {
  // Faults and call counts are kept per method under its full gRPC path, so failing one method
  // leaves the others answering.
  const std::string log = "/vesk.rpc.v1.RepoService/GetLog";
  const std::string graph = "/vesk.rpc.v1.RefService/GetCommitGraph";
  auto api = clients(Link::Tls);
  // 14 is gRPC's number for UNAVAILABLE, which the typed client hands back as
  // StatusCode::Unavailable.
  server_->fail_with_kind(log, 14, "log is resting", "server_updating");
  auto failed = run(api.repo.get_log({.path = "/"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), StatusCode::Unavailable);
  server_->restore(log);
  EXPECT_TRUE(run(api.repo.get_log({.path = "/"})));

  server_->drain(graph);
  auto drained = run(api.refs.get_commit_graph({}));
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().code(), StatusCode::Unavailable);
  // Ends the drain, as restore() ended the scripted failure above, so the next graph request gets
  // a real answer.
  server_->clear_faults();
  EXPECT_TRUE(run(api.refs.get_commit_graph({.limit = 1})));
  // A call that met a fault counts as well: each method was called once while failing and once
  // after, which makes 2.
  EXPECT_EQ(server_->grpc().calls(log), 2u);
  EXPECT_EQ(server_->grpc().calls(graph), 2u);
}

}  // namespace
}  // namespace reference_smoke
