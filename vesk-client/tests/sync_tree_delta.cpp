// The tree delta against the reference server: a real branch move over TLS
// and over QUIC, the edge cases of the delta as one table on scripted
// streams, and hostile paths in additions and deletions.
#include "vesk-client/sync/tree_sync.hpp"

#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/tree_sync_fixture.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/status.hpp"

namespace vesk_client::sync::tree_sync {
namespace sync_tree_delta_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using test_support::Link;
using test_support::node;
using test_support::SeedKind;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreErrorKind;
using vesk_core::pb::Bytes;
using vesk_core::records::LockPolicy;
using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// In these scripts kind 1 adds, 2 modifies and 3 deletes; 0 and 7 are used as values the client
// skips. A deletion carries no entry, while an addition without one is itself an edge case.
rpc::TreeDeltaItem item(std::int32_t kind, std::string path, std::optional<rpc::NodeEntry> entry = std::nullopt) {
  rpc::TreeDeltaItem i;
  i.kind = kind;
  i.path = std::move(path);
  i.entry = std::move(entry);
  return i;
}

// Without a root the field stays at its default, which the client takes as "no new root id" rather
// than as a reason to clear an earlier one.
rpc::TreeDeltaChunk delta_chunk(std::uint64_t to_rev, std::vector<rpc::TreeDeltaItem> items,
                                std::optional<Blake3Hash> root = std::nullopt) {
  rpc::TreeDeltaChunk c;
  c.to_rev = to_rev;
  c.items = std::move(items);
  if (root) c.to_root_node_rev_id = Bytes::of(*root);
  return c;
}

// Looks at the owner's write bit alone, and follows links, so for a link the answer is about its
// target.
bool writable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// Each delta here runs twice from the same start: once with the tracked entries in the maps of
// `state_`, once with them in a TrackedTable. Detailed checks are made on the first run, and the
// second is then compared with what the first left.
class DeltaTest : public test_support::TreeSyncFixture {
 protected:
  // A fresh workspace at `rev`, synced by the snapshot.
  void checkout(std::uint64_t rev) {
    // Clears the top level but keeps `.vesk`, where the workspace databases live.
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename() == ".vesk") continue;
      // Owner rights are added back before the removal, since a folder without them could not be
      // emptied. Links are passed over because changing the permissions of a link itself is not
      // supported on every platform.
      if (!e.is_symlink())
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow);
      fs::remove_all(e.path());
    }
    // Replacing the whole state drops every entry, lock and policy an earlier case planted, so the
    // id and the branch must be set again. Both must come out the same each time, as the two runs
    // are compared by their full state.
    state_ = {};
    state_.workspace_id = "ws-00000001";
    state_.branch_path = "/main";
    // Has to come before the snapshot, so that the server's own answer is used for it. For the
    // same reason tests script their delta only after checkout(), never before.
    server_->restore(test_support::kSnapshotMethod);
    auto r = snapshot(rev);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // Gives "path status" strings for whatever the scan finds changed between the disk and `state_`.
  // A failed scan also returns an empty list, so the expectation on the scan itself is what tells
  // it from a clean workspace.
  std::vector<std::string> changed_by_scan() {
    workspace::StatCacheIo io;
    io.load = [this]() -> vesk_core::CoreResult<workspace::StatCache> { return workspace::load_stat_cache(workspace_); };
    auto scan = workspace::status_scan(root_, state_, false, io);
    EXPECT_TRUE(scan.has_value());
    std::vector<std::string> changed;
    if (scan) {
      for (const auto& e : *scan) changed.push_back(e.path + " " + e.status);
    }
    return changed;
  }

  // What a delta left: its report or error, the files outside the
  // databases, the stat rows without their times (each run writes the files
  // anew), and the state.
  struct Left {
    // On success it starts with the revision numbers, as in "1->2 +1 ~0 ..."; on failure it is the
    // error text. expect_table_form_leaves() relies on this to tell the two apart by their first
    // word.
    std::string outcome;
    std::map<std::string, std::string> files;
    std::vector<std::string> rows;
    // A full copy with the maps still in it; the table's contents are later compared with these
    // maps.
    workspace::WorkspaceState state;
  };
  // Reads the disk, the stat rows and `state_` as they are now, so it must be called before
  // anything resets the workspace.
  Left left_by(const vesk_core::CoreResult<TreeDeltaReport>& r) {
    Left left;
    // The chunks as one count: a second run finds in the store what the first fetched.
    left.outcome = r ? fmt::format("{}->{} +{} ~{} -{} chunks {} touched {} deleted {}", r->from_rev, r->to_rev,
                                   r->added, r->modified, r->deleted, r->chunks_missing + r->chunks_present,
                                   fmt::join(r->touched_paths, ","), fmt::join(r->deleted_paths, ","))
                     : r.error().to_string();
    left.files = tree_of(root_);
    // The match is by prefix: the metadata folder goes with all that is below it, and so would
    // another name that begins the same way.
    std::erase_if(left.files, [](const auto& f) { return f.first.starts_with(workspace::kMetadataDirName); });
    for (const auto& [k, v] : stat_rows()) left.rows.push_back(fmt::format("{} {} {}", k, v.size, v.manifest_whole_hash.to_hex()));
    left.state = state_;
    return left;
  }

  // The table form of the delta from the start the map form had (`reset`
  // makes it again): the same outcome, files, stat rows and other fields of
  // the state, and its table holds what the maps held.
  void expect_table_form_leaves(const Left& by_maps, const std::function<void()>& reset, std::uint64_t from,
                                std::optional<std::uint64_t> to, const std::set<std::string>& keep = {}) {
    // Must run first: it rebuilds `state_`, and the table is made from the maps found there.
    reset();
    workspace::TrackedTable table = workspace::TrackedTable::from_maps(state_.entries, state_.manifests);
    // Emptied so that the delta can only learn of tracked files from the table, and so that
    // anything it wrongly writes into the maps shows up below.
    state_.entries.clear();
    state_.manifests.clear();
    // Takes client() without naming a link, so this run does not follow the link parameter of an
    // end-to-end test.
    const Left by_table = left_by(run(apply_tree_delta(rt_, client(), *store_, workspace_, state_, table, from, to,
                                                       "/main", keep)));
    EXPECT_EQ(by_table.outcome, by_maps.outcome);
    EXPECT_EQ(by_table.files, by_maps.files);
    EXPECT_EQ(by_table.rows, by_maps.rows);
    EXPECT_TRUE(state_.entries.empty() && state_.manifests.empty());
    // The maps differ by design between the two forms, so they are blanked in a copy. All the
    // other fields, such as the base revision, the root id and the lock policies, must be equal.
    workspace::WorkspaceState other = by_maps.state;
    other.entries.clear();
    other.manifests.clear();
    EXPECT_EQ(state_, other);
    // After a refused delta the table's contents are not compared, only the outcome, files, rows
    // and remaining state. A success cannot match the prefix, since its outcome begins with a
    // number.
    if (!by_maps.outcome.starts_with("Invalid")) {
      EXPECT_EQ(table.entries(), by_maps.state.entries);
      EXPECT_EQ(table.manifests(), by_maps.state.manifests);
    }
  }
};

// The parameter chooses the link for the first run of the delta.
class DeltaEndToEnd : public DeltaTest, public ::testing::WithParamInterface<Link> {};

// Here the server computes the delta itself from two seeded revisions; nothing is scripted.
TEST_P(DeltaEndToEnd, MovesTheWorkspaceToTheNewRevision) {
  const auto r1 = server_->seed_revision({
      {.path = "a.txt", .bytes = bytes_of("first a")},
      {.path = "b.txt", .bytes = bytes_of("b goes")},
      {.path = "same.txt", .bytes = bytes_of("unchanged")},
      {.path = "d/c.txt", .bytes = bytes_of("in d")},
  });
  checkout(r1.rev);
  // Lists only what changes against the first revision: same.txt is not named and has to survive,
  // while removing "d" takes d/c.txt with it.
  const auto r2 = server_->seed_revision({
      {.path = "a.txt", .bytes = bytes_of("second a, longer")},
      {.path = "b.txt", .remove = true},
      {.path = "d", .remove = true},
      {.path = "e/new.bin", .bytes = bytes_of("new file")},
      {.path = "ln", .kind = SeedKind::Symlink, .symlink_target = "a.txt"},
  });
  // Read after the checkout and before the delta, so an equal time later proves that the delta did
  // not write the file again.
  const auto same_mtime = fs::last_write_time(root_ / "same.txt");
  server_->grpc().clear_recorded();

  auto report = delta(r1.rev, r2.rev, {}, GetParam());
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->from_rev, r1.rev);
  EXPECT_EQ(report->to_rev, r2.rev);
  EXPECT_EQ(state_.base_rev, r2.rev);
  ASSERT_TRUE(state_.base_root_node_rev_id.has_value());
  // Compared byte by byte because the state holds a hash type and the seed a plain byte vector.
  EXPECT_EQ(ByteVec(state_.base_root_node_rev_id->bytes.begin(), state_.base_root_node_rev_id->bytes.end()),
            r2.root_node_id);
  EXPECT_EQ(report->modified, 1u);
  EXPECT_GE(report->added, 3u);  // e, e/new.bin, ln
  EXPECT_GE(report->deleted, 3u);  // b.txt, d, d/c.txt
  // The counts for additions and deletions above are lower bounds, so these equalities tie them to
  // the lists: one touched path for each addition or modification, one deleted path for each
  // deletion. With the least counts, 3 added and 1 modified give 4 touched paths.
  EXPECT_EQ(report->added + report->modified, report->touched_paths.size());
  EXPECT_EQ(report->deleted, report->deleted_paths.size());
  // Holds because the checkout fetched only the first revision's content, so the new content of
  // a.txt and e/new.bin is not in the store yet.
  EXPECT_GT(report->chunks_missing, 0u);

  EXPECT_EQ(vesk_testing::read_file(root_ / "a.txt"), "second a, longer");
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
  EXPECT_FALSE(fs::exists(root_ / "d"));
  EXPECT_EQ(vesk_testing::read_file(root_ / "e/new.bin"), "new file");
  EXPECT_EQ(fs::read_symlink(root_ / "ln"), "a.txt");
  EXPECT_EQ(fs::last_write_time(root_ / "same.txt"), same_mtime);
  EXPECT_FALSE(state_.entries.contains("b.txt"));
  EXPECT_FALSE(state_.entries.contains("d/c.txt"));

  // No row for what was written just now (an edit within its time-stamp
  // tick would hide behind one), nor for what went.
  const auto rows = stat_rows();
  EXPECT_FALSE(rows.contains("a.txt"));
  EXPECT_FALSE(rows.contains("e/new.bin"));
  EXPECT_FALSE(rows.contains("b.txt"));
  EXPECT_FALSE(rows.contains("d/c.txt"));
  // The files just written have no stat row, yet the scan must still find them equal to the state.
  EXPECT_EQ(changed_by_scan(), std::vector<std::string>{});

  // Taken before the reset below puts the first revision back.
  const Left by_maps = left_by(report);
  expect_table_form_leaves(by_maps, [&] {
    fs::remove(root_ / "ln");  // the checkout's clean-up does not take links
    checkout(r1.rev);
  }, r1.rev, r2.rev);
}

// Runs the test above once over TLS and once over QUIC, with the link in the test's name.
INSTANTIATE_TEST_SUITE_P(Links, DeltaEndToEnd, ::testing::Values(Link::Tls, Link::Quic), test_support::link_name);

// For each case the loop at the end checks out the first revision, applies the setup, scripts the
// server's chunks, runs the delta and checks the result. It then repeats all of that for the table
// form.
TEST_F(DeltaTest, EdgeCases) {
  // "art" and "ART" differ only in case, so on a case-insensitive file system they are one folder
  // on disk but two tracked entries.
  const auto r1 = server_->seed_revision({
      {.path = "keep.txt", .bytes = bytes_of("keep")},
      {.path = "gone.txt", .bytes = bytes_of("gone")},
      {.path = "same.txt", .bytes = bytes_of("same")},
      {.path = "docs/sub", .kind = SeedKind::Directory},
      {.path = "full", .kind = SeedKind::Directory},
      {.path = "art", .kind = SeedKind::Directory},
      {.path = "ART", .kind = SeedKind::Directory},
  });
  // Supplies an entry for same.txt whose content the server has but a checkout of the first
  // revision does not fetch.
  const auto r2 = server_->seed_revision({{.path = "same.txt", .bytes = bytes_of("same, changed")}});
  const auto e1 = entries_at(r1.rev);
  const auto e2 = entries_at(r2.rev);
  const Blake3Hash root_a = vesk_core::hash::blake3_digest(bytes_of("root a"));

  // Content and hash stay those of the first revision; only the lock policy differs, so nothing
  // needs to be fetched.
  rpc::NodeEntry same_required = e1.at("same.txt");
  same_required.effective_lock_policy = 3;
  // The second argument is the node kind: 1 is used here for files, 2 for folders and 3 for links.
  // 0 is none of these.
  rpc::NodeEntry kind0 = node("k0", 0);
  rpc::NodeEntry short_hash = node("bad.bin", 1);
  // One byte short of a BLAKE3 hash. The size of 3 marks the file as having content, unlike the
  // empty entries below.
  short_hash.manifest_hash = Bytes::copy_of(ByteVec(31, 1));
  short_hash.logical_size = 3;
  rpc::NodeEntry empty_file = node("empty.txt", 1);
  rpc::NodeEntry evicted_empty = node("evicted.txt", 1);
  // The eviction metadata is the only thing that sets this apart from the empty file above, apart
  // from the path, so it alone must stop the file from being written.
  evicted_empty.evicted = rpc::EvictionMetadata{};

  using Setup = std::function<void(DeltaTest&)>;
  using Check = std::function<void(DeltaTest&, const TreeDeltaReport&)>;
  // `chunks` is what the server streams; `to_rev` and `keep` go to the delta call. `setup` runs
  // after each checkout, so twice per case, and may be null. An empty `error` means the delta must
  // succeed; otherwise the text must match exactly and `check` is not called.
  struct Case {
    const char* name;
    std::vector<rpc::TreeDeltaChunk> chunks;
    std::optional<std::uint64_t> to_rev;
    std::set<std::string> keep;
    Setup setup;
    Check check;
    std::string error = {};
  };
  std::vector<Case> cases;
  // The caller asks for 9, but the stream decides: the first chunk says 5, the second 6, and the
  // last one wins. The second chunk has no root id, so root_a from the first stays.
  cases.push_back({"to_rev 5 then 6, an empty last root id keeps the one before",
                   {delta_chunk(5, {}, root_a), delta_chunk(6, {})}, 9, {}, nullptr,
                   [&](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.to_rev, 6u);
                     EXPECT_EQ(t.state_.base_rev, 6u);
                     EXPECT_EQ(t.state_.base_root_node_rev_id, root_a);
                   }});
  // With no chunk there is no root id to store, so the state ends with none, and the revision
  // falls back to where the delta started.
  cases.push_back({"no message at all", {}, std::nullopt, {}, nullptr, [&](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.to_rev, r1.rev);  // from_rev, as no to_rev was given
                     EXPECT_EQ(t.state_.base_root_node_rev_id, std::nullopt);
                     EXPECT_EQ(r.added + r.modified + r.deleted, 0u);
                     EXPECT_TRUE(r.touched_paths.empty() && r.deleted_paths.empty());
                   }});
  // Five items, each skipped for its own reason: " / " and "//" leave no path once trimmed, kinds
  // 0 and 7 are unknown, and "z" is an addition without an entry. None may reach the counts or the
  // state.
  cases.push_back({"ignored items",
                   {delta_chunk(2, {item(1, " / ", e1.at("same.txt")), item(0, "x", e1.at("same.txt")),
                                    item(7, "y", e1.at("same.txt")), item(1, "z"), item(3, "//")})},
                   2, {}, nullptr, [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.added + r.modified + r.deleted, 0u);
                     EXPECT_FALSE(t.state_.entries.contains("x") || t.state_.entries.contains("y"));
                   }});
  // The report and the state part ways here: the path counts as added and touched, but no entry is
  // tracked for it.
  cases.push_back({"an added entry of node kind 0 is counted", {delta_chunk(2, {item(1, "k0", kind0)})}, 2, {}, nullptr,
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.added, 1u);
                     EXPECT_EQ(r.touched_paths, std::vector<std::string>{"k0"});
                     EXPECT_FALSE(t.state_.entries.contains("k0"));
                   }});
  // Keeping protects only the file on disk. Its entry, manifest, lock policy and stat row all go,
  // and the deletion is counted as usual. The setup plants a lock policy so that there is one to
  // remove.
  cases.push_back({"a kept deletion leaves the file", {delta_chunk(2, {item(3, "keep.txt")})}, 2, {"keep.txt"},
                   [](DeltaTest& t) { t.state_.lock_policies["keep.txt"] = LockPolicy::Advisory; },
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.deleted, 1u);
                     EXPECT_EQ(r.deleted_paths, std::vector<std::string>{"keep.txt"});
                     EXPECT_FALSE(t.state_.entries.contains("keep.txt"));
                     EXPECT_FALSE(t.state_.manifests.contains("keep.txt"));
                     EXPECT_FALSE(t.state_.lock_policies.contains("keep.txt"));
                     EXPECT_FALSE(t.stat_rows().contains("keep.txt"));
                     EXPECT_EQ(vesk_testing::read_file(t.root_ / "keep.txt"), "keep");
                   }});
  // "docs" comes before its child in the list, so removing folders in list order would find it not
  // empty and leave it. All five items count as deleted although "full" and "art" stay on disk:
  // one holds an untracked file, the other shares its name, apart from case, with a tracked
  // folder.
  cases.push_back({"deleted files and folders",
                   {delta_chunk(2, {item(3, "docs"), item(3, "gone.txt"), item(3, "docs/sub"), item(3, "full"),
                                    item(3, "art")})},
                   2, {}, [](DeltaTest& t) { vesk_testing::write_file(t.root_ / "full/untracked.txt", "mine"); },
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.deleted, 5u);
                     EXPECT_FALSE(fs::exists(t.root_ / "gone.txt"));
                     EXPECT_FALSE(fs::exists(t.root_ / "docs"));  // its child went first
                     EXPECT_EQ(vesk_testing::read_file(t.root_ / "full/untracked.txt"), "mine");
                     EXPECT_TRUE(fs::is_directory(t.root_ / "art"));  // "ART" is still tracked
                     EXPECT_FALSE(t.stat_rows().contains("gone.txt"));
                   }});
  // The time is set 5 hours back and must still be more than 4 hours old afterwards: a rewrite
  // would make it current, and the hour between absorbs the test's running time. No chunk counted
  // and no batch call show that no content was fetched.
  cases.push_back({"an unchanged file is not rewritten, only made read-only",
                   {delta_chunk(2, {item(2, "same.txt", same_required)})}, 2, {},
                   [](DeltaTest& t) {
                     fs::last_write_time(t.root_ / "same.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
                   },
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.modified, 1u);
                     EXPECT_LT(fs::last_write_time(t.root_ / "same.txt"),
                               fs::file_time_type::clock::now() - std::chrono::hours(4));
                     EXPECT_FALSE(writable(t.root_ / "same.txt"));
                     EXPECT_EQ(r.chunks_missing + r.chunks_present, 0u);
                     EXPECT_EQ(t.calls(test_support::kBatchMethod), 0u);
                   }});
  // The entry equals the one already tracked, yet in all three cases the file has to be written
  // again. Being in the keep set does not save a local edit from a modification, unlike from a
  // deletion. The chunk counts as present because the checkout already stored it.
  for (const char* why : {"kept", "dehydrated", "missing"}) {
    cases.push_back({why, {delta_chunk(2, {item(2, "same.txt", e1.at("same.txt"))})}, 2,
                     std::string(why) == "kept" ? std::set<std::string>{"same.txt"} : std::set<std::string>{},
                     [why = std::string(why)](DeltaTest& t) {
                       if (why == "dehydrated") t.state_.entries.at("same.txt").is_dehydrated = true;
                       if (why == "missing") fs::remove(t.root_ / "same.txt");
                       if (why != "missing") vesk_testing::write_file(t.root_ / "same.txt", "local edit");
                     },
                     [](DeltaTest& t, const TreeDeltaReport& r) {
                       EXPECT_EQ(vesk_testing::read_file(t.root_ / "same.txt"), "same");
                       EXPECT_EQ(r.chunks_present, 1u);
                       // Written just now: no row until it has settled.
                       EXPECT_FALSE(t.stat_rows().contains("same.txt"));
                     }});
  }
  // The chunk counts as missing only because no earlier case has fetched the second revision's
  // same.txt: the store outlives a case, so one placed before this that did so would turn the
  // count into a present chunk.
  cases.push_back({"a modified entry keeps changelist, lock and pin",
                   {delta_chunk(2, {item(2, "same.txt", e2.at("same.txt"))})}, 2, {},
                   [](DeltaTest& t) {
                     auto& e = t.state_.entries.at("same.txt");
                     e.changelist_id = "cl-1";
                     e.lock_token = "tok";
                     e.lock_owner = "alice";
                     e.is_pinned = true;
                   },
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.chunks_missing, 1u);
                     const auto& e = t.state_.entries.at("same.txt");
                     EXPECT_EQ(e.changelist_id, "cl-1");
                     EXPECT_EQ(e.lock_token, "tok");
                     EXPECT_EQ(e.lock_owner, "alice");
                     EXPECT_TRUE(e.is_pinned);
                     EXPECT_EQ(vesk_testing::read_file(t.root_ / "same.txt"), "same, changed");
                   }});
  // The deletion drops the local fields, so the later addition starts from defaults: changelist
  // "default" and no lock token. A plain modification, as in the case above, would have kept both.
  cases.push_back({"deleted then added again",
                   {delta_chunk(2, {item(3, "gone.txt"), item(1, "gone.txt", e1.at("gone.txt"))})}, 2, {},
                   [](DeltaTest& t) {
                     auto& e = t.state_.entries.at("gone.txt");
                     e.changelist_id = "cl-1";
                     e.lock_token = "tok";
                   },
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.deleted, 1u);
                     EXPECT_EQ(r.added, 1u);
                     const auto& e = t.state_.entries.at("gone.txt");
                     EXPECT_EQ(e.changelist_id, "default");
                     EXPECT_EQ(e.lock_token, std::nullopt);
                     EXPECT_EQ(vesk_testing::read_file(t.root_ / "gone.txt"), "gone");
                     EXPECT_FALSE(t.stat_rows().contains("gone.txt"));  // written again: not settled yet
                   }});
  // Even an empty file gets a manifest in the state once it is written; the evicted one gets
  // neither file nor manifest, though both count as added.
  cases.push_back({"an empty file is written, an evicted empty one is not",
                   {delta_chunk(2, {item(1, "empty.txt", empty_file), item(1, "evicted.txt", evicted_empty)})}, 2, {},
                   nullptr, [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.added, 2u);
                     EXPECT_EQ(fs::file_size(t.root_ / "empty.txt"), 0u);
                     ASSERT_TRUE(t.state_.manifests.contains("empty.txt"));
                     EXPECT_FALSE(fs::exists(t.root_ / "evicted.txt"));
                     EXPECT_FALSE(t.state_.manifests.contains("evicted.txt"));
                   }});
  // A revision that replaces a folder with a link: the folder's children
  // go first, the link takes the folder's place; what the user kept there
  // is moved into the path's conflict side folder, never lost.
  rpc::NodeEntry docs_link = node("docs", 3);
  docs_link.symlink_target = "keep.txt";
  // Shared by the next two cases, which differ only in whether the user has a file inside the
  // folder.
  const std::vector<rpc::TreeDeltaChunk> folder_to_link = {
      delta_chunk(2, {item(3, "docs/sub"), item(3, "docs"), item(1, "docs", docs_link)})};
  cases.push_back({"a folder replaced by a link", folder_to_link, 2, {}, nullptr,
                   [](DeltaTest& t, const TreeDeltaReport& r) {
                     EXPECT_EQ(r.deleted, 2u);
                     EXPECT_EQ(r.added, 1u);
                     EXPECT_TRUE(fs::is_symlink(t.root_ / "docs"));
                     EXPECT_EQ(fs::read_symlink(t.root_ / "docs"), "keep.txt");
                     EXPECT_TRUE(std::holds_alternative<vesk_core::records::NodeKind::Symlink>(
                         t.state_.entries.at("docs").kind.value));
                     EXPECT_FALSE(t.state_.entries.contains("docs/sub"));
                   }});
  // The user's file keeps "docs/sub" from being removed, so the folder is still in the way when
  // the link is added. It is moved aside whole, which is why docs/sub/mine.txt ends up as
  // local/sub/mine.txt in the side folder.
  cases.push_back({"a folder holding the user's file replaced by a link", folder_to_link, 2, {},
                   [](DeltaTest& t) { vesk_testing::write_file(t.root_ / "docs/sub/mine.txt", "mine"); },
                   [](DeltaTest& t, const TreeDeltaReport&) {
                     EXPECT_TRUE(fs::is_symlink(t.root_ / "docs"));
                     const fs::path aside = workspace::conflict_sidecar_dir(t.root_, "docs");
                     EXPECT_EQ(vesk_testing::read_file(aside / "local" / "sub" / "mine.txt"), "mine");
                   }});
  cases.push_back({"a 31-byte manifest hash", {delta_chunk(2, {item(1, "bad.bin", short_hash)})}, 2, {}, nullptr,
                   nullptr, "Invalid argument: Expected 32-byte BLAKE3 hash, got 31 bytes"});

  // A fatal assertion in this loop ends the whole test, so the cases after a failing one do not
  // run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checkout(r1.rev);
    if (c.setup) c.setup(*this);
    script_delta(c.chunks);
    // Forgets the calls made by the checkout, so that a case counting batch calls sees only those
    // of its delta.
    server_->grpc().clear_recorded();
    auto r = delta(r1.rev, c.to_rev, c.keep);
    // Recorded before the checks run, and for failures too, since the table form must fail with
    // the same text and leave the same files.
    const Left by_maps = left_by(r);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->from_rev, r1.rev);
      if (c.check) c.check(*this, *r);
    }
    // Repeats the first run's preparation in the same order: checkout, setup, script. If the two
    // lists drift apart, the comparison no longer starts from equal ground.
    expect_table_form_leaves(by_maps, [&] {
      checkout(r1.rev);
      if (c.setup) c.setup(*this);
      script_delta(c.chunks);
    }, r1.rev, c.to_rev, c.keep);
  }
}

// Each fails with InvalidPath, additions and deletions alike; the folder
// outside the workspace and the workspace databases stay as they were.
TEST_F(DeltaTest, RefusesHostilePaths) {
  // Unlike the table above, this test checks out once and lets state and disk carry over from case
  // to case, so the order of the cases matters.
  const auto r1 = server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  const auto e1 = entries_at(r1.rev);
  checkout(r1.rev);
  // Made after the checkout, so it is a local link that no revision knows of.
  fs::create_directory_symlink(outside_, root_ / "lnk");
  fs::create_directory(outside_ / "sub");  // empty: what a folder removal through the link would take
  rpc::NodeEntry empty = node("x", 1);
  rpc::NodeEntry out_link = node("ln", 3);
  out_link.symlink_target = outside_.string();
  struct Case {
    const char* name;
    std::vector<rpc::TreeDeltaItem> items;
    const char* planted = nullptr;  // a folder the items must not make
    const char* tracked_folder = nullptr;  // a folder the state tracks below the link
  };
  rpc::NodeEntry folder = node("x", 2);
  // The long s (U+017F) and the Kelvin sign (U+212A) fold to "s" and "k", so a file system that
  // ignores case may take those names for ".vesk". "vesk~1" has the form of a Windows short name.
  // The planted folder names what must not exist after either run.
  const Case cases[] = {
      {"parent", {item(1, "../x", empty)}},
      {"parent inside", {item(1, "a/../../x", empty)}},
      {"backslash parent", {item(1, "..\\x", empty)}},
      {"backslash", {item(1, "a\\b", empty)}},
      {"drive", {item(1, "C:/x", empty)}},
      {"metadata db", {item(1, ".vesk/workspace.mdb", empty)}},
      {"metadata any case", {item(1, ".VESK/oplog.mdb", empty)}},
      {"metadata with a long s", {item(1, ".ve\u017Fk/workspace.mdb", empty)}, ".ve\u017Fk"},
      {"metadata with the Kelvin sign", {item(1, ".ves\u212A/workspace.mdb", empty)}, ".ves\u212A"},
      {"metadata's short name", {item(1, "vesk~1/workspace.mdb", empty)}, "vesk~1"},
      {"a workspace planted below", {item(1, "sub", folder), item(1, "sub/.vesk/workspace.mdb", empty)}, "sub/.vesk"},
      {"deleting a parent path", {item(3, "../outside/sentinel.txt")}},
      {"deleting the metadata", {item(3, ".vesk/workspace.mdb")}},
      {"deleting through a link", {item(3, "lnk/sentinel.txt")}},
      // Only a link the revision itself puts on the way lets a deleted
      // folder go unreached; one made here is refused.
      {"deleting a folder through a link", {item(3, "lnk/sub")}, nullptr, "lnk/sub"},
      {"a read-only refresh through a link", {item(2, "lnk/sentinel.txt", e1.at("a.txt"))}},
      {"below a link an earlier entry made", {item(1, "ln", out_link), item(1, "ln/x", empty)}},
      {"content below a link", {item(1, "lnk/a.txt", e1.at("a.txt"))}},
  };
  // Taken once, after the link and the empty folder are in place, so each case is measured against
  // the same untouched picture.
  const auto before_outside = tree_of(outside_);
  // Compared as raw bytes: a refused delta may not write to these databases at all, not even
  // something harmless.
  const auto db = vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb");
  const auto oplog = vesk_testing::read_bytes(root_ / ".vesk/oplog.mdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a read-only refresh through a link") {
      // As if the state tracked the file below the link with this content.
      state_.entries["lnk/sentinel.txt"] = state_.entries.at("a.txt");
    }
    if (c.tracked_folder != nullptr) {
      // Starts from a.txt's entry to have all fields filled, then turns it into a folder at the
      // tracked path, for example "lnk/sub" with "/lnk/sub" as its repository path.
      workspace::WorkspaceEntrySnapshot folder_entry = state_.entries.at("a.txt");
      folder_entry.rel_path = c.tracked_folder;
      folder_entry.repo_path = std::string("/") + c.tracked_folder;
      folder_entry.kind = vesk_core::records::NodeKind::Directory{};
      state_.entries[c.tracked_folder] = folder_entry;
    }
    // Revision 2 was never seeded by this test; it exists only in the scripted answer.
    script_delta({delta_chunk(2, c.items)});
    // Copied after the entries above are planted, so that both forms start with them.
    const workspace::WorkspaceState start = state_;
    auto r = delta(r1.rev, 2);
    ASSERT_FALSE(r);
    // Any other kind of error would mean that the path got past the path check and failed later
    // for another reason.
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath) << r.error().to_string();
    EXPECT_EQ(tree_of(outside_), before_outside);
    EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb"), db);
    EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/oplog.mdb"), oplog);

    const workspace::WorkspaceState after = state_;
    workspace::TrackedTable table = workspace::TrackedTable::from_maps(start.entries, start.manifests);
    // The maps stay filled here, unlike in expect_table_form_leaves(), because only the refusal
    // and what it leaves untouched are compared.
    state_ = start;
    script_delta({delta_chunk(2, c.items)});
    auto by_table = run(apply_tree_delta(rt_, client(), *store_, workspace_, state_, table, r1.rev, 2, "/main", {}));
    ASSERT_FALSE(by_table);
    // The full text must agree, not just the kind, so both forms refuse the same item for the same
    // reason.
    EXPECT_EQ(by_table.error().to_string(), r.error().to_string());
    EXPECT_EQ(tree_of(outside_), before_outside);
    EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb"), db);
    EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/oplog.mdb"), oplog);
    // Checked after both runs, so it covers the two forms at once.
    if (c.planted != nullptr) {
      EXPECT_FALSE(fs::exists(root_ / c.planted));
    }
    // The next case goes on from what the map form left, whatever the table form did to the state.
    state_ = after;
  }
}

}  // namespace sync_tree_delta_test
}  // namespace vesk_client::sync::tree_sync
