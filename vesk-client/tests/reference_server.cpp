// The reference server driven through the project's typed clients, over TLS
// and over QUIC through the front: sign-in, heads and refs, snapshots,
// deltas and manifests, each checked against what was seeded.

#include <algorithm>
#include <fstream>
#include <map>

#include "reference_server/smoke.hpp"
#include "vesk-testing/files.hpp"

namespace reference_smoke {
namespace {

using ReferenceTree = Smoke;

// The clients carrying the forged token also perform the login, which shows that signing in does
// not depend on a valid token while get_head does.
TEST_P(ReferenceTree, SignInChecksThePasswordAndEveryOtherCallTheToken) {
  auto anonymous = clients(GetParam(), std::string("forged-token"));
  // The user name is right, so the refusal comes from the password alone.
  vr::LoginRequest wrong{.username = kReferenceUser, .password = "wrong"};
  auto refused = run(anonymous.auth.login(wrong));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), StatusCode::Unauthenticated);

  auto head = run(anonymous.repo.get_head(vr::GetHeadRequest{}));
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().code(), StatusCode::Unauthenticated);

  vr::LoginRequest right{.username = kReferenceUser, .password = kReferencePassword};
  auto login = run(anonymous.auth.login(right));
  ASSERT_TRUE(login.has_value()) << login.error().message();
  EXPECT_EQ(login->message.username, kReferenceUser);
  ASSERT_FALSE(login->message.access_token.empty());

  // The token is handed over when clients are built, so a successful login needs a second set.
  auto signed_in = clients(GetParam(), login->message.access_token);
  auto me = run(signed_in.auth.who_am_i(vr::WhoAmIRequest{}));
  ASSERT_TRUE(me.has_value()) << me.error().message();
  EXPECT_EQ(me->message.username, kReferenceUser);
  EXPECT_TRUE(run(signed_in.repo.get_head(vr::GetHeadRequest{})).has_value());
}

TEST_P(ReferenceTree, HeadsAndRefsNameTheSeededRevisions) {
  // Neither seed names a branch, and main is later expected at the second revision, so seeding
  // moves main forward. Setting feature/ui back to the first revision gives the two branches
  // different heads.
  const auto first = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("one")}});
  const auto second = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("two")}});
  server_->set_branch_head("feature/ui", first.rev);

  auto head = run(api().repo.get_head(vr::GetHeadRequest{.path = "/", .branch = "feature/ui"}));
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->message.head_rev, first.rev);
  EXPECT_EQ(head->message.branch, "feature/ui");
  EXPECT_EQ(head->message.default_branch, "main");
  EXPECT_EQ(head->message.repo_uuid, server_->repo_uuid());
  EXPECT_EQ(head->message.authz_fingerprint.size(), 32u);
  EXPECT_EQ(vec(head->message.root_node_rev_id), first.root_node_id);

  struct Case {
    std::string ref;
    std::string kind;
    std::uint64_t rev;
    ByteVec root;
  };
  // A name made of "r" and a number resolves as a revision, and must give the same root as the
  // branch pointing at it.
  for (const Case& c : {Case{"main", "branch", second.rev, second.root_node_id},
                        Case{"feature/ui", "branch", first.rev, first.root_node_id},
                        Case{"r" + std::to_string(first.rev), "revision", first.rev, first.root_node_id}}) {
    SCOPED_TRACE(c.ref);
    auto r = run(api().refs.resolve_ref(vr::ResolveRefRequest{.ref_name = c.ref}));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->message.resolved_kind, c.kind);
    EXPECT_EQ(r->message.rev, c.rev);
    EXPECT_EQ(vec(r->message.root_node_rev_id), c.root);
  }
  // Covers an unknown name, a well-formed revision name without a revision, and an empty name,
  // which is not taken to mean the default branch.
  for (const std::string bad : {"nope", "r999", ""}) {
    auto r = run(api().refs.resolve_ref(vr::ResolveRefRequest{.ref_name = bad}));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().code(), StatusCode::NotFound) << bad << ": " << r.error().message();
  }
  // Guards the checks above: if both revisions had the same root, a mixed-up answer could pass the
  // root comparison.
  EXPECT_NE(first.root_node_id, second.root_node_id);

  // Another repository's slug finds nothing here.
  transport::ServiceClients elsewhere(channel(GetParam()),
                                      transport::MetadataInterceptor{server_->issue_token(), "no-such-repo"});
  // The token is valid here and only the slug is wrong, so the answer is NotFound and not
  // Unauthenticated.
  auto missing = run(elsewhere.repo.get_head(vr::GetHeadRequest{}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), StatusCode::NotFound);
}

TEST_P(ReferenceTree, SnapshotListsExactlyTheSeededFolder) {
  const auto folder = dir_ / "seed";
  // Picks shapes that take different routes: a short text, a file of 700,000 bytes, an empty file,
  // and a script that gets its executable bit below.
  std::map<std::string, ByteVec> files = {
      {"a.txt", bytes_of("hello")},
      {"art/hero.psd", vesk_testing::pattern_bytes(700'000)},
      {"art/empty.bin", {}},
      {"tools/run.sh", bytes_of("#!/bin/sh\n")},
  };
  for (const auto& [path, content] : files) vesk_testing::write_file(folder / path, std::span(content));
  // Adds the owner's execute bit to the permissions already there; replacing them would take away
  // read access.
  std::filesystem::permissions(folder / "tools/run.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  // The target is stored as the relative text "a.txt", and that text is what the snapshot must
  // return.
  std::filesystem::create_symlink("a.txt", folder / "link");
  const auto seeded = server_->seed_folder(folder);
  // Seven entries at two per message need at least four messages, so the handling of is_last is
  // really put to the test.
  server_->set_entries_per_message(2);

  auto chunks = drain(api().repo.stream_tree_snapshot(vr::StreamTreeSnapshotRequest{}));
  ASSERT_TRUE(chunks.has_value()) << chunks.error().message();
  ASSERT_GT(chunks->size(), 1u);
  // Keyed by path, so the comparison does not depend on how entries are spread over messages.
  std::map<std::string, vr::NodeEntry> entries;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    EXPECT_EQ((*chunks)[i].rev, seeded.rev);
    // Only the final message may carry the flag; a reader that stops at it would otherwise lose
    // entries.
    EXPECT_EQ((*chunks)[i].is_last, i + 1 == chunks->size());
    for (auto& e : (*chunks)[i].entries) entries[e.path] = e;
  }
  std::vector<std::string> listed;
  for (const auto& [path, e] : entries) listed.push_back(path);
  // The folders art and tools appear although only files were written into them, and the root
  // itself is not listed.
  EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "art", "art/empty.bin", "art/hero.psd", "link", "tools",
                                              "tools/run.sh"}));
  // In these entries kind 2 is a folder and 3 a symbolic link.
  EXPECT_EQ(entries["art"].kind, 2);
  EXPECT_EQ(entries["link"].kind, 3);
  EXPECT_EQ(entries["link"].symlink_target, "a.txt");
  EXPECT_TRUE(entries["tools/run.sh"].executable);
  EXPECT_FALSE(entries["a.txt"].executable);
  for (const auto& [path, e] : entries) EXPECT_EQ(e.node_id.size(), 16u) << path;

  // Every file's manifest, fetched in one batch, reads to its content.
  vr::GetFileManifestsBatchRequest batch{.option_flag = true};
  for (const auto& [path, content] : files) batch.manifest_hashes.push_back(*entries[path].manifest_hash);
  auto manifests = run(api().repo.get_file_manifests_batch(batch));
  ASSERT_TRUE(manifests.has_value()) << manifests.error().message();
  // The four files have different contents and therefore four different hashes, so one manifest
  // per file is expected.
  ASSERT_EQ(manifests->message.manifests.size(), files.size());
  auto by_hash = vr::manifests_by_hash(manifests->message.manifests);
  ASSERT_TRUE(by_hash.has_value());
  for (const auto& [path, content] : files) {
    SCOPED_TRACE(path);
    // Finds the manifest by the entry's hash, so the reply may list manifests in another order
    // than they were asked for.
    const auto& m = by_hash->at(*vesk_core::hash::Blake3Hash::from_slice(entries[path].manifest_hash->span()));
    const auto read = client_reading(m);
    EXPECT_EQ(read.manifest.total_size(), content.size());
    vr::DownloadChunksRequest want{.option_flag = true};
    for (const auto& c : read.chunks) want.chunk_hashes.push_back(vesk_core::pb::Bytes::of(c.chunk_hash));
    auto frames = drain(api().transfer.download_chunks(want));
    ASSERT_TRUE(frames.has_value()) << frames.error().message();
    // The reply must hold one frame per chunk listed in the manifest, no more and no fewer.
    ASSERT_EQ(frames->size(), read.chunks.size());
    std::map<vesk_core::hash::Blake3Hash, ByteVec> got;
    for (const auto& f : *frames) {
      // comp_type 1 marks a compressed payload. Decoding also gets the raw length, and a payload
      // that does not decode ends the test here.
      auto raw = vesk_cdc::compress::decode_chunk_payload(f.comp_type == 1, f.payload.span(), f.raw_len);
      ASSERT_TRUE(raw.has_value());
      // Stored under the chunk hash because frames are not assumed to come in request order.
      got[*f.chunk_hash.to_hash()] = *raw;
    }
    ByteVec whole;
    // Joins the chunks in manifest order, which is the order of the bytes in the file.
    for (const auto& c : read.chunks) whole.insert(whole.end(), got[c.chunk_hash].begin(), got[c.chunk_hash].end());
    EXPECT_EQ(whole, content);
  }

  // Sparse prefixes keep what lies under them and the folders leading there.
  auto sparse = drain(api().repo.stream_tree_snapshot(vr::StreamTreeSnapshotRequest{.sparse_prefixes = {"/art/"}}));
  ASSERT_TRUE(sparse.has_value());
  std::vector<std::string> kept;
  for (const auto& c : *sparse) {
    for (const auto& e : c.entries) kept.push_back(e.path);
  }
  // Kept as a list this time, so the order of arrival counts: the folder comes before its
  // contents. The prefix "/art/" matches paths that are listed without a leading slash.
  EXPECT_EQ(kept, (std::vector<std::string>{"art", "art/empty.bin", "art/hero.psd"}));
}

TEST_P(ReferenceTree, DeltaListsExactlyTheDifferences) {
  // dir/c.txt is not named in the second seed and so carries over unchanged, which makes it the
  // control for what a delta must leave out.
  const auto from = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a1")},
                                            {.path = "b.txt", .bytes = bytes_of("b")},
                                            {.path = "dir/c.txt", .bytes = bytes_of("c")},
                                            {.path = "x", .bytes = bytes_of("a file, then a folder")}});
  // Turns x from a file into a folder: the file is removed and a path below x is added in the same
  // revision.
  const auto to = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a2")},
                                          {.path = "b.txt", .remove = true},
                                          {.path = "d.txt", .bytes = bytes_of("d")},
                                          {.path = "x", .remove = true},
                                          {.path = "x/y.txt", .bytes = bytes_of("y")}});
  // Six differences at two per message spread the delta over several messages.
  server_->set_entries_per_message(2);

  // Field 3 names the target branch when no target revision is given.
  auto chunks = drain(api().repo.stream_tree_delta(vr::StreamTreeDeltaRequest{.from_rev = from.rev, .branch = "main"}));
  ASSERT_TRUE(chunks.has_value()) << chunks.error().message();
  ASSERT_GT(chunks->size(), 1u);
  // Pairs kind with path because x occurs twice, once removed and once added; a set of paths would
  // merge the two.
  std::set<std::pair<int, std::string>> items;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const auto& c = (*chunks)[i];
    EXPECT_EQ(c.from_rev, from.rev);
    EXPECT_EQ(c.to_rev, to.rev);
    EXPECT_EQ(vec(c.to_root_node_rev_id), to.root_node_id);
    EXPECT_EQ(c.is_last, i + 1 == chunks->size());
    for (const auto& item : c.items) {
      items.emplace(item.kind, item.path);
      // A removal, kind 3, carries no entry, since the node does not exist in the target revision.
      // Kinds 1 and 2 must carry one.
      EXPECT_EQ(item.entry.has_value(), item.kind != 3) << item.path;
    }
  }
  // Kind 1 is an addition and 2 a change. Neither dir nor dir/c.txt is listed, and x/y.txt brings
  // its new parent x along as an addition.
  const std::set<std::pair<int, std::string>> expected = {
      {3, "b.txt"}, {3, "x"}, {2, "a.txt"}, {1, "d.txt"}, {1, "x"}, {1, "x/y.txt"}};
  EXPECT_EQ(items, expected);

  // An unchanged node keeps its id; a changed one gets a new id.
  auto node = [&](std::uint64_t rev, std::string path) {
    // This request takes a path with a leading slash, while listed entries have none, so the slash
    // is added here.
    auto r = run(api().repo.get_node_info(vr::GetNodeInfoRequest{.rev = rev, .path = "/" + path}));
    EXPECT_TRUE(r.has_value()) << path;
    // On failure returns empty bytes. Two failures would then compare equal, but the expectation
    // above has already marked the test as failed.
    return r && r->message.entry ? vec(r->message.entry->node_id) : ByteVec{};
  };
  EXPECT_EQ(node(from.rev, "dir/c.txt"), node(to.rev, "dir/c.txt"));
  EXPECT_NE(node(from.rev, "a.txt"), node(to.rev, "a.txt"));
  auto gone = run(api().repo.get_node_info(vr::GetNodeInfoRequest{.rev = to.rev, .path = "/b.txt"}));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), StatusCode::NotFound);
}

// The node shapes the client's tree readers are tested on.
TEST_P(ReferenceTree, SnapshotAndDeltaCarryTheNodeShapesSeeded) {
  // Starting from a revision seeded with nothing means the later delta holds additions and no
  // removals.
  const auto from = server_->seed_revision({});
  // Kinds 0 and 7 are cast in as bare numbers and must come back unchanged, so a reader can be
  // tested against them.
  const auto to = server_->seed_revision({
      {.path = "empty.bin", .bytes = {}},
      {.path = "locked.psd", .bytes = bytes_of("psd"), .lock_policy = 3, .hydration = 1},
      {.path = "evicted.bin", .bytes = bytes_of("old content")},
      {.path = "odd0", .kind = static_cast<SeedKind>(0)},
      {.path = "odd7", .kind = static_cast<SeedKind>(7)},
      {.path = "tagged.txt", .bytes = bytes_of("t"), .properties = {{"vesk:mime-type", "text/plain"}}},
  });
  // Has to follow the seeding, since it marks a path that must already exist.
  server_->mark_evicted("evicted.bin");
  auto chunks = drain(api().repo.stream_tree_snapshot(vr::StreamTreeSnapshotRequest{}));
  ASSERT_TRUE(chunks.has_value()) << chunks.error().message();
  std::map<std::string, vr::NodeEntry> entries;
  for (const auto& c : *chunks) {
    for (const auto& e : c.entries) entries[e.path] = e;
  }
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries["empty.bin"].logical_size, 0u);
  // Even a file of zero bytes has a manifest hash, so an absent hash does not mean empty.
  EXPECT_TRUE(entries["empty.bin"].manifest_hash.has_value());
  EXPECT_EQ(entries["locked.psd"].effective_lock_policy, 3);
  EXPECT_EQ(entries["locked.psd"].effective_hydration, 1);
  ASSERT_TRUE(entries["evicted.bin"].evicted.has_value());
  // "old content" is 11 bytes long; the size is still known after the content has been evicted.
  EXPECT_EQ(entries["evicted.bin"].evicted->original_size, 11u);
  EXPECT_FALSE(entries["locked.psd"].evicted.has_value());
  EXPECT_EQ(entries["odd0"].kind, 0);
  EXPECT_EQ(entries["odd7"].kind, 7);
  ASSERT_EQ(entries["tagged.txt"].explicit_props.size(), 1u);
  EXPECT_EQ(entries["tagged.txt"].explicit_props[0].key, "vesk:mime-type");

  // Items the delta readers must skip, after the real ones.
  server_->add_delta_items({{7, "odd7"}, {1, "no-entry.bin"}});
  // Asks by revision numbers, where the earlier delta test named a branch as its target.
  auto delta = drain(api().repo.stream_tree_delta(vr::StreamTreeDeltaRequest{.from_rev = from.rev, .to_rev = to.rev}));
  ASSERT_TRUE(delta.has_value()) << delta.error().message();
  std::vector<std::pair<int, std::string>> tail;
  for (const auto& c : *delta) {
    for (const auto& item : c.items) {
      // The seeded additions all carry entries, so picking items without one leaves just the two
      // added by hand, in the order they were added.
      if (!item.entry) tail.emplace_back(item.kind, item.path);
    }
  }
  EXPECT_EQ(tail, (std::vector<std::pair<int, std::string>>{{7, "odd7"}, {1, "no-entry.bin"}}));
}

TEST_P(ReferenceTree, FileOfFiveThousandTinyChunksIsServedTwoLevel) {
  std::vector<ByteVec> pieces;
  ByteVec content;
  // The index goes into each chunk to tell them apart. With 8 bytes per chunk the file is 40,000
  // bytes long, and chunk i starts at byte 8 * i.
  for (std::uint32_t i = 0; i < 5000; ++i) {
    pieces.push_back(tagged_chunk(i, 8));
    content.insert(content.end(), pieces.back().begin(), pieces.back().end());
  }
  // Passes the pieces as they are, so the number of chunks is known exactly instead of depending
  // on where a chunker would cut.
  server_->seed_revision({{.path = "big.bin", .chunks = pieces}});

  auto info = run(api().repo.get_node_info(vr::GetNodeInfoRequest{.path = "/big.bin"}));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  ASSERT_TRUE(info->message.entry && info->message.entry->manifest_hash);
  EXPECT_EQ(info->message.entry->logical_size, content.size());
  auto m = run(api().repo.get_file_manifest(
      vr::GetFileManifestRequest{.manifest_hash = *info->message.entry->manifest_hash, .option_flag = true}));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_TRUE(m->message.is_two_level);
  // Two leaves hold the 5000 chunks, the first one 4096 of them and the second the other 904.
  EXPECT_EQ(m->message.leaf_manifest_hashes.size(), 2u);
  // The reply lists all chunks directly even in the two-level form, so a reader need not fetch the
  // leaves first.
  ASSERT_EQ(m->message.chunks.size(), 5000u);
  const auto read = client_reading(m->message);
  EXPECT_TRUE(read.manifest.is_two_level());
  // The hash in the reply must be the one the node names, not that of a leaf.
  EXPECT_EQ(vec(m->message.manifest_hash), vec(*info->message.entry->manifest_hash));

  // A range across the leaf boundary, served from the chunks.
  const std::uint64_t offset = 4095 * 8 + 3, length = 40;
  // The offset is 32763, three bytes into chunk 4095, and the range ends before byte 32803, three
  // bytes into chunk 4100. It crosses the leaf boundary at byte 32768 and needs only part of the
  // first and last chunk.
  auto range =
      drain(api().repo.get_file_range(vr::GetFileRangeRequest{.path = "/big.bin", .offset = offset, .length = length}));
  ASSERT_TRUE(range.has_value()) << range.error().message();
  ByteVec got;
  // Appends the pieces as they arrive, so a range sent out of order would fail the comparison.
  for (const auto& r : *range) got.insert(got.end(), r.data.data(), r.data.data() + r.data.size());
  EXPECT_EQ(got, ByteVec(content.begin() + offset, content.begin() + offset + length));
  EXPECT_TRUE(range->back().eof);

  // Lengths past the end stop at the end, however large.
  for (const std::uint64_t huge : {std::uint64_t{100}, ~std::uint64_t{0}}) {
    auto tail = drain(api().repo.get_file_range(
        vr::GetFileRangeRequest{.path = "/big.bin", .offset = content.size() - 20, .length = huge}));
    ASSERT_TRUE(tail.has_value()) << tail.error().message();
    ByteVec rest;
    for (const auto& r : *tail) rest.insert(rest.end(), r.data.data(), r.data.data() + r.data.size());
    // Both lengths must give the same last 20 bytes.
    EXPECT_EQ(rest, ByteVec(content.end() - 20, content.end())) << huge;
  }
}

// Runs each test above once over TLS and once over QUIC. The bodies take the link from GetParam(),
// and link_name supplies the name shown for each run.
INSTANTIATE_TEST_SUITE_P(Links, ReferenceTree, ::testing::Values(Link::Tls, Link::Quic), link_name);

}  // namespace
}  // namespace reference_smoke
