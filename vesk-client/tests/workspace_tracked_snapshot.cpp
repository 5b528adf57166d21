/*
 * Compares two routes between a workspace state and its stored snapshot: one through whole maps
 * and the log's own encoder and decoder, the other straight to and from the tracked table. The map
 * route is the reference, so most expectations are equal bytes, equal values or equal error texts
 * instead of literals. Fixed and seeded random workspaces feed the shared comparison helpers, and
 * further tests cover allocation counts, odd stored forms, restoring and recording an operation. A
 * state and its table must describe the same files before they are compared.
 */
#include "vesk-client/workspace/tracked_snapshot.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk-core/envelope.hpp"
#include "vesk-oplog/oplog.hpp"
#include "support/tracked_entries.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace workspace_tracked_snapshot_test {

namespace records = vesk_core::records;
namespace oplog = vesk_oplog::oplog;
using vesk_client::workspace::Blake3Hash;
using vesk_client::workspace::DirtyBlobMap;
using vesk_client::workspace::FileManifest;
using vesk_client::workspace::TrackedSnapshot;
using vesk_client::workspace::TrackedTable;
using vesk_client::workspace::WorkspaceEntrySnapshot;
using vesk_client::workspace::WorkspaceSnapshot;
using vesk_client::workspace::WorkspaceState;
namespace ws = vesk_client::workspace;

using test_support::tracked_entries::entry_for;
using test_support::tracked_entries::hash_of;
using test_support::tracked_entries::manifest_for;

// Both backups are built from one variable. emplace copies it into the map, so later edits do not
// reach the first backup, while the second inherits the first one's manifest, size and executable
// flag and changes the path and hash and adds a leaf.
DirtyBlobMap backups() {
  DirtyBlobMap dirty;
  vesk_core::oplog_records::DirtyBlobBackup b;
  b.rel_path = "art/hero.psd";
  b.manifest = manifest_for(9);
  b.whole_blake3 = hash_of(12);
  b.size = 9 * 977;
  b.executable = true;
  dirty.emplace(b.rel_path, b);
  b.rel_path = "docs/readme.md";
  b.whole_blake3 = hash_of(13);
  b.leaves.push_back({hash_of(14), records::ChunkTreeLeaf{}});
  dirty.emplace(b.rel_path, b);
  return dirty;
}

// A state with every field a snapshot takes set, and the entries and
// manifests given.
WorkspaceState state_with(std::map<std::string, WorkspaceEntrySnapshot> entries,
                          std::map<std::string, FileManifest> manifests) {
  WorkspaceState s;
  s.workspace_id = "ws-0000beef";
  s.base_rev = 41;
  s.branch_path = "/feature/\u00e9t\u00e9 \"q\"";
  s.changelists = {{"cl-2", "Second"}, {"default", "Default Changelist"}};
  s.entries = std::move(entries);
  s.manifests = std::move(manifests);
  return s;
}

// The fixture: every shape once, paths needing escapes, a manifest without an
// entry (left out of a snapshot) and an entry without a manifest.
WorkspaceState fixture_state() {
  std::map<std::string, WorkspaceEntrySnapshot> entries;
  std::map<std::string, FileManifest> manifests;
  const std::vector<std::string> paths = {"a.txt",          "art/hero.psd", "art/sub/\u00fcber.bin", "b \"q\".txt",
                                          "docs/readme.md", "docs/x\\y",    "lib/link",              "m/n/o/p",
                                          "s/t",            "u",            "v/w",                   "zz/last"};
  for (std::uint64_t n = 0; n < paths.size(); ++n) {
    entries.emplace(paths[n], entry_for(paths[n], n));
    // Index 3 is the path with quotes in its name, which thereby becomes an entry without a
    // manifest.
    if (n != 3) manifests.emplace(paths[n], manifest_for(n));
  }
  manifests.emplace("only-manifest", manifest_for(40));
  // Texts the writer escapes, in every string field an entry has.
  WorkspaceEntrySnapshot odd = entry_for("q/\"odd\"", 2);
  // Backslash, quote and newline each need their own escape in JSON, so a writer that handles just
  // one of them gives different bytes.
  odd.kind = records::NodeKind::Symlink{.target_utf8 = "..\\t\"arget\n"};
  odd.properties["x\ty"] = {0, '"', 0xFF};
  odd.lock_owner = "ana \"the\" owner";
  // JSON does not allow a raw control character such as 0x01 inside a string, so the writer has to
  // use a numeric escape here.
  odd.lock_token = "tok\x01";
  odd.moved_from = "from\\here";
  entries.emplace("q/\"odd\"", odd);
  return state_with(std::move(entries), std::move(manifests));
}

// A random workspace: nested paths, every shape, a share of manifest-only
// paths; then a few changes left in the table's overlay.
struct RandomWorkspace {
  // Both members describe the same files: a change to one has to be made to the other, or the
  // comparisons fail for reasons unrelated to the encoding.
  WorkspaceState state;
  TrackedTable table;
};
RandomWorkspace random_workspace(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::map<std::string, WorkspaceEntrySnapshot> entries;
  std::map<std::string, FileManifest> manifests;
  const std::vector<std::string> folders = {"", "a/", "a/b/", "art/", "art/\u00e9/", "z/"};
  for (std::size_t i = 0; i < n; ++i) {
    // Numbers are drawn from twice as many values as there are rounds, so a path can come up
    // again. insert_or_assign then replaces what was there, but a part skipped in the later round
    // keeps its earlier value.
    const std::string path = fmt::format("{}f{}", folders[rng() % folders.size()], rng() % (n * 2));
    const std::uint64_t k = rng();
    // The two remainders choose the shape of the path: k = 14 gives a manifest without an entry, k
    // = 9 an entry without a manifest, k = 10 both, and k = 21 adds nothing.
    if (k % 7 != 0) entries.insert_or_assign(path, entry_for(path, k));
    if (k % 3 != 0) manifests.insert_or_assign(path, manifest_for(k));
  }
  RandomWorkspace w{state_with(entries, manifests), TrackedTable::from_maps(entries, manifests)};
  for (int c = 0; c < 5; ++c) {
    const std::string path = fmt::format("a/changed{}", rng() % 10);
    const WorkspaceEntrySnapshot e = entry_for(path, rng());
    w.state.entries.insert_or_assign(path, e);
    w.table.put_entry(path, e);
    if (!w.state.entries.empty()) {
      auto gone = std::next(w.state.entries.begin(), static_cast<long>(rng() % w.state.entries.size()));
      w.table.erase(gone->first);
      w.state.manifests.erase(gone->first);
      // The map entry goes last because `gone->first` is the key the two erasures before it read.
      // The table drops entry and manifest in one call, so the state has to lose both as well.
      w.state.entries.erase(gone);
    }
  }
  return w;
}

void expect_same_snapshot(const TrackedSnapshot& got, const WorkspaceSnapshot& want) {
  EXPECT_EQ(got.base_rev, want.base_rev);
  EXPECT_EQ(got.branch_path, want.branch_path);
  EXPECT_EQ(got.changelists, want.changelists);
  EXPECT_EQ(got.dirty_blobs, want.dirty_blobs);
  EXPECT_EQ(got.entries.entries(), want.entries);
  // A snapshot holds entries but no manifests, so a decoded table must not claim any.
  EXPECT_TRUE(got.entries.manifests().empty());
}

// Both ways, table to bytes and bytes to table, against the map route.
void expect_both_ways(const WorkspaceState& state, const TrackedTable& table, const DirtyBlobMap& dirty) {
  // The bytes from the map route serve twice: as the expected output of the table's encoder and as
  // the input of both decoders. Decoding therefore does not depend on the table's encoder being
  // right, and a fault in one direction cannot hide a matching one in the other.
  const auto want = oplog::encode_oplog_value(state.take_snapshot(dirty));
  ASSERT_TRUE(want) << want.error().to_string();
  const auto got = ws::encode_tracked_snapshot(state, table, dirty);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, *want);

  const auto decoded = ws::decode_tracked_snapshot(*want);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  const auto whole = oplog::decode_oplog_value(*want);
  ASSERT_TRUE(whole);
  expect_same_snapshot(*decoded, *whole);
}

TEST(TrackedSnapshot, FixtureGivesTheMapRoutesBytesBothWays) {
  WorkspaceState state = fixture_state();
  const TrackedTable table = TrackedTable::from_maps(state.entries, state.manifests);
  expect_both_ways(state, table, backups());
  expect_both_ways(state, table, {});
  // The fixture is stored compressed; an empty state is too small for that.
  const auto tagged = [](const std::vector<std::uint8_t>& v) {
    // The view takes four bytes without looking at the vector's size, so it must be given at least
    // that many.
    return std::string_view(reinterpret_cast<const char*>(v.data()), 4) == oplog::kCompressedTag;
  };
  const auto stored = ws::encode_tracked_snapshot(state, table, backups());
  const auto tiny = ws::encode_tracked_snapshot(WorkspaceState{}, TrackedTable{});
  ASSERT_TRUE(stored && tiny);
  EXPECT_TRUE(tagged(*stored));
  EXPECT_FALSE(tagged(*tiny));
  // The first of these two cases has all fields at their defaults; the second has the revision,
  // branch and changelists set but still no entries, so the empty entry list is written between
  // filled fields.
  expect_both_ways(WorkspaceState{}, TrackedTable{}, {});
  expect_both_ways(state_with({}, {}), TrackedTable{}, {});
}

TEST(TrackedSnapshot, RandomTablesGiveTheMapRoutesBytesBothWays) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // Sizes grow with the seed, from 60 draws for seed 1 to 500 for seed 12. Odd seeds carry dirty
    // blobs and even ones have none.
    const RandomWorkspace w = random_workspace(seed, 20 + seed * 40);
    // Checks the generator first: if table and maps already differ here, a mismatch in the bytes
    // would say nothing about the encoder.
    ASSERT_EQ(w.table.entries(), w.state.entries);
    expect_both_ways(w.state, w.table, seed % 2 ? backups() : DirtyBlobMap{});
  }
}

// The point of both directions: no map node, nor any other allocation, per
// entry (short paths, so the strings stay in place).
TEST(TrackedSnapshot, NeitherWayAllocatesPerEntry) {
  std::map<std::string, WorkspaceEntrySnapshot> entries;
  for (std::uint64_t n = 0; n < 4000; ++n) {
    const std::string path = fmt::format("f{}", n);
    // Just three fields are set. The rest stay at their defaults, so no property or optional text
    // brings an allocation of its own.
    WorkspaceEntrySnapshot e;
    e.rel_path = path;
    e.repo_path = "/" + path;
    e.node_id = n;
    entries.emplace(path, e);
  }
  const WorkspaceState state = state_with(entries, {});
  const TrackedTable table = TrackedTable::from_maps(entries, {});
  // The count is read right around the call, which keeps the maps and the table built above out of
  // the difference.
  const long before_encode = vesk_testing::allocations::count();
  // Encoding is measured on the plain form, so the step that turns it into the stored form is not
  // counted; decoding is measured from the stored form.
  const auto plain = ws::encode_tracked_snapshot_plain(state, table);
  const long encode = vesk_testing::allocations::count() - before_encode;
  ASSERT_TRUE(plain);
  const auto stored = ws::encode_tracked_snapshot(state, table);
  ASSERT_TRUE(stored);
  const long before_decode = vesk_testing::allocations::count();
  const auto decoded = ws::decode_tracked_snapshot(*stored);
  const long decode = vesk_testing::allocations::count() - before_decode;
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->entries.entries(), entries);
  // A limit of 200 leaves room for growing buffers and other fixed costs, while a single
  // allocation per entry would already give 4000.
  EXPECT_LT(encode, 200);
  EXPECT_LT(decode, 200);
}

TEST(TrackedSnapshot, PlainFormIsTheEnvelopedRecord) {
  WorkspaceState state = fixture_state();
  const TrackedTable table = TrackedTable::from_maps(state.entries, state.manifests);
  // Builds the expected bytes from the map snapshot with the envelope's own encoder and the log's
  // schema version, without the log's storage step.
  const auto want = vesk_core::envelope::encode_record(state.take_snapshot(backups()),
                                                      vesk_core::oplog_records::kOplogSchemaVersion);
  const auto got = ws::encode_tracked_snapshot_plain(state, table, backups());
  ASSERT_TRUE(want && got);
  EXPECT_EQ(*got, *want);
}

TEST(TrackedSnapshot, TextThatIsNotUtf8FailsAsTheLogsEncoder) {
  std::map<std::string, WorkspaceEntrySnapshot> entries;
  // The byte 0xFF occurs nowhere in valid UTF-8, so the path cannot be written as JSON text.
  entries.emplace("bad\xff", entry_for("bad\xff", 0));
  const WorkspaceState state = state_with(entries, {});
  const auto want = oplog::encode_oplog_value(state.take_snapshot());
  const auto got = ws::encode_tracked_snapshot(state, TrackedTable::from_maps(entries, {}));
  ASSERT_FALSE(want);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), want.error().to_string());
}

// Builds a record by hand: four fixed bytes, the schema version with its low byte first, then the
// JSON as given. Schema 2 is written as 02 00. Nothing checks the text, so malformed JSON can be
// wrapped too.
std::vector<std::uint8_t> enveloped(std::string_view json, std::uint16_t schema = 1) {
  std::vector<std::uint8_t> out = {0x71, 0x9E, 0x01, 0x4A, static_cast<std::uint8_t>(schema & 0xFF),
                                   static_cast<std::uint8_t>(schema >> 8)};
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

// Forms the client never writes but the reader takes or refuses: the same
// answer, or the same error, as the map route.
TEST(TrackedSnapshot, OtherStoredFormsReadAsTheLogReadsThem) {
  // The two records set different fields and different rel_paths. When both are stored under the
  // key "a", the result therefore shows which one was kept and whether anything of the other was
  // mixed in.
  const std::string e1 = R"({"rel_path":"b","scheduled_state":"added"})";
  const std::string e2 = R"({"rel_path":"a","is_pinned":true})";
  const std::vector<std::vector<std::uint8_t>> cases = {
      enveloped(R"({})"),
      enveloped(R"({"base_rev":3,"extra":[1,{"x":2}],"entries":{"a":)" + e2 + R"(,"b":)" + e1 + "}}"),
      enveloped(R"({"entries":{"b":)" + e1 + R"(,"a":)" + e2 + "}}"),           // out of order
      enveloped(R"({"entries":{"a":)" + e1 + R"(,"a":)" + e2 + "}}"),           // twice: the last wins
      enveloped(R"([7,"main",{"a":)" + e2 + R"(},{"default":"D"}])"),           // positional
      enveloped(R"( {"base_rev":1}  )"),
      enveloped(R"({"base_rev":1,"base_rev":2})"),                              // duplicate field
      enveloped(R"({"entries":{"a":)" + e1 + R"(}} x)"),                        // trailing text
      enveloped(R"({"entries":{"a":{"node_id":"no"}}})"),                        // wrong type
      enveloped(R"({"entries":[]})"),
      enveloped(R"({"base_rev":1})", 2),                                        // newer schema
      {0x01, 0x02, 0x03},                                                       // neither form
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // No case states its expected outcome. The log's reader decides whether the bytes are accepted
    // and what they mean, and the table's reader has to agree.
    const auto want = oplog::decode_oplog_value(cases[i]);
    const auto got = ws::decode_tracked_snapshot(cases[i]);
    // Has to stop the test on a mismatch, because the branches below take the value or the error
    // of both results according to `want` alone.
    ASSERT_EQ(got.has_value(), want.has_value()) << (want ? std::string("map route read it")
                                                          : want.error().to_string());
    if (want)
      expect_same_snapshot(*got, *want);
    else
      EXPECT_EQ(got.error().to_string(), want.error().to_string());
  }
}

TEST(TrackedSnapshot, RestoreKeepsTheManifestsAsTheStateDoes) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    RandomWorkspace from = random_workspace(seed, 80);
    // The target comes from another seed, so its files and manifests differ from those in the
    // snapshot and the restore has something to replace and something to keep.
    RandomWorkspace into = random_workspace(seed + 100, 80);
    // state_with gives both workspaces the same changelists; without this line, a route that
    // handled them differently would go unnoticed.
    into.state.changelists = {{"cl-9", "Nine"}};
    const WorkspaceSnapshot whole = from.state.take_snapshot(backups());
    const auto bytes = oplog::encode_oplog_value(whole);
    ASSERT_TRUE(bytes);
    auto stored = ws::decode_tracked_snapshot(*bytes);
    ASSERT_TRUE(stored);

    // Both routes start from copies of the same target state, so a difference at the end comes
    // from the restore.
    WorkspaceState by_map = into.state;
    by_map.restore_snapshot(whole);
    WorkspaceState by_table = into.state;
    TrackedTable table = into.table;
    // The decoded snapshot is moved into the restore and must not be read afterwards; the map
    // route uses `whole` instead.
    ws::restore_tracked_snapshot(by_table, table, std::move(*stored));
    EXPECT_EQ(table.entries(), by_map.entries);
    EXPECT_EQ(table.manifests(), by_map.manifests);
    // The restored entries were already compared through the table. Copying them over lets the
    // equality below check the remaining fields of the state.
    by_table.entries = by_map.entries;
    EXPECT_EQ(by_table, by_map);
  }
}

TEST(TrackedSnapshot, RecordedOperationStoresTheSameRows) {
  vesk_testing::TempDir dir("tracked-snapshot");
  auto by_map = oplog::init_oplog_db(dir / "map.mdb");
  auto by_table = oplog::init_oplog_db(dir / "table.mdb");
  ASSERT_TRUE(by_map && by_table);
  RandomWorkspace before = random_workspace(3, 200);
  RandomWorkspace after = random_workspace(4, 200);

  // The state before carries the dirty blobs and the state after has none; the encoded records
  // below follow the same split, or the keys would differ.
  const auto a = (*by_map)->record("vesk commit -m x", before.state.take_snapshot(backups()),
                                   after.state.take_snapshot(), std::nullopt, false);
  const auto pre = ws::encode_tracked_snapshot_record(before.state, before.table, backups());
  const auto post = ws::encode_tracked_snapshot_record(after.state, after.table);
  ASSERT_TRUE(pre && post);
  const auto b = ws::record_tracked_operation(**by_table, "vesk commit -m x", *pre, *post);
  ASSERT_TRUE(a && b);
  // The snapshot fields are the keys the values are stored under, so equal keys here let the loop
  // below look up both logs with one key.
  EXPECT_EQ(b->pre_tree_snapshot, a->pre_tree_snapshot);
  EXPECT_EQ(b->post_tree_snapshot, a->post_tree_snapshot);
  EXPECT_EQ(b->dirty_blobs_preserved, a->dirty_blobs_preserved);
  // Without a fixed count, two logs that had both lost the backups would still compare equal.
  EXPECT_EQ(b->dirty_blobs_preserved.size(), 2u);
  for (const Blake3Hash& key : {a->pre_tree_snapshot, a->post_tree_snapshot}) {
    const auto x = (*by_map)->load_snapshot_value(key);
    const auto y = (*by_table)->load_snapshot_value(key);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(*x, *y);
  }
  // A key nothing was stored under must give no value, so the successful loads above mean that the
  // rows exist.
  EXPECT_FALSE((*by_table)->load_snapshot_value(hash_of(1)));
}

}  // namespace workspace_tracked_snapshot_test
