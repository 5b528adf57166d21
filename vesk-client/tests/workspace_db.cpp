/*
 * Checks that workspace states, stat cache rows, deleted-property rows and lock overrides survive
 * the trip through the workspace database. Fixture tests build a state, save it with one of the
 * save calls or plant raw rows beside it, then read it back and compare. Most read-backs go
 * through load(), which also holds the compact load to the answer of load_state. The codec tests
 * need no database: they feed the same bytes to a specialised reader and to the general one and
 * require agreement. Tests of older databases plant one legacy row and expect the next save to
 * convert it.
 */
#include "vesk-client/workspace/db.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "oslayer/fault.hpp"
#include "vesk-client/workspace/rows.hpp"
#include "vesk-core/envelope.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace workspace_db_test {

using namespace vesk_client::workspace;
namespace kv = vesk_oplog::kv;
using vesk_core::error::CoreErrorKind;
using vesk_testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Fills the hash with bytes counting up from the seed, wrapping at 256: seed 250 gives 250 to 255,
// then 0, 1 and so on. Different seeds differ in every byte, so a hash attached to the wrong row
// shows up in a comparison.
Blake3Hash hash_of(std::uint8_t seed) {
  Blake3Hash h;
  for (std::size_t i = 0; i < h.bytes.size(); ++i) h.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return h;
}

// Builds a plain file entry whose other numbers derive from size, so a mixed-up row is visible:
// size 10 gives node id 71 and a manifest hash starting at byte 10. The hash seed is the low byte
// of size only, so sizes 256 apart share a hash, while their node ids and logical sizes still
// differ.
WorkspaceEntrySnapshot entry_at(const std::string& path, std::uint64_t size = 10) {
  WorkspaceEntrySnapshot e;
  e.rel_path = path;
  e.repo_path = "/" + path;
  e.node_id = size * 7 + 1;
  vesk_core::records::NodeKind::File file;
  file.manifest_hash = hash_of(static_cast<std::uint8_t>(size));
  file.logical_size = size;
  e.kind.value = file;
  return e;
}

// Makes a flat manifest with a single chunk. The whole-file hash is seeded with size + 3, so for
// size 1 it starts at byte 4, while entry_at(path, 1) has a manifest hash starting at byte 1. The
// chunk's size field is 32 bits wide, which the sizes used here fit.
FileManifest manifest_of(std::uint64_t size) {
  FileManifest::Flat flat;
  flat.total_size = size;
  flat.whole_file_blake3 = hash_of(static_cast<std::uint8_t>(size + 3));
  flat.chunks.push_back({hash_of(9), 0, static_cast<std::uint32_t>(size)});
  return FileManifest(flat);
}

// The common starting state. Other tests count on its contents: it fills the four values kept
// under their own meta keys and has two changelists, and the delta test's expected number of
// writes is built from those figures. Adding such a value here changes that sum.
WorkspaceState full_state() {
  WorkspaceState s;
  s.workspace_id = "ws-0a1b2c3d";
  s.server_origin = "https://vesk.example:7443";
  s.branch_path = "/main/";
  s.base_rev = 42;
  s.auth_token = "tok-SECRET-value-123";
  s.username = "ana";
  s.ca_cert_path = "/etc/ca.pem";
  s.accept_self_signed = true;
  s.vfs_enabled = true;
  s.sparse_prefixes = {"/art", "/code"};
  s.pending_upload_session = "up-1";
  s.effective_role = "writer";
  s.server_org = "studio";
  s.base_root_node_rev_id = hash_of(1);
  s.pinned_cert_sha256 = "sha256:ab";
  s.repo_slug = "game";
  s.authz_fingerprint = hash_of(2);
  s.changelists = {{"default", "Default Changelist"}, {"cl-1", "textures"}};
  s.entries = {{"a.txt", entry_at("a.txt", 1)}, {"dir/b.bin", entry_at("dir/b.bin", 2)}};
  // Only a.txt starts with a lock token and a property. Tests that clear locks need that token to
  // be there, and tests that set one on dir/b.bin need it to start without.
  s.entries["a.txt"].lock_token = "lk";
  s.entries["a.txt"].properties["vesk:mime"] = {'t', 'x'};
  s.manifests = {{"a.txt", manifest_of(1)}, {"dir/b.bin", manifest_of(2)}};
  s.lock_policies = {{"a.txt", LockPolicy::Required}, {"dir/b.bin", LockPolicy::Advisory}};
  return s;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own empty store
// and directories and cannot see rows written by another.
class WorkspaceDb : public ::testing::Test {
 protected:
  // The data home is redirected before a save can run, because token protection keeps its key
  // folder there; the protector test further down relies on that. A failed assertion here makes
  // GoogleTest skip the test body, so tests may use the store without checking it.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto created = create_workspace_store(dir / "ws");
    ASSERT_TRUE(created) << created.error().to_string();
    store = *created;
  }
  // The variable belongs to the whole process, so it is removed before the temporary directory it
  // names goes away with the fixture.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Writes the bytes exactly as given in a transaction of its own, with no encoding or checking,
  // which is how tests plant legacy, damaged or foreign rows. The table may exist already or not.
  // A failed assertion only returns from this helper; the calling test carries on.
  void put_raw(std::string_view table, std::string_view key, const Bytes& value) {
    auto txn = store.db->begin_write().value();
    const auto t = txn.create_table(table).value();
    ASSERT_TRUE(txn.put(t, kv::as_bytes(key), value));
    ASSERT_TRUE(txn.commit());
  }
  // Gives no value both for a missing table and for a missing key; has_table tells the two apart.
  // The bytes are copied out before the read transaction ends, so the result may be kept across
  // later writes.
  std::optional<Bytes> get_raw(std::string_view table, std::string_view key) {
    auto txn = store.db->begin_read().value();
    const auto t = txn.open_table(table).value();
    if (!t) return std::nullopt;
    const auto v = txn.get(*t, kv::as_bytes(key)).value();
    if (!v) return std::nullopt;
    return Bytes(v->begin(), v->end());
  }
  // The value() call unwraps the outcome of the read itself, and has_value() then answers whether
  // the table exists. An existing table without rows still counts as present.
  bool has_table(std::string_view table) {
    auto txn = store.db->begin_read().value();
    return txn.open_table(table).value().has_value();
  }
  // Returns keys in the order the cursor gives them, without sorting. A missing table gives an
  // empty list, the same as a table without rows.
  std::vector<std::string> keys_of(std::string_view table) {
    auto txn = store.db->begin_read().value();
    std::vector<std::string> out;
    const auto t = txn.open_table(table).value();
    if (!t) return out;
    auto cursor = txn.cursor(*t).value();
    for (auto row = cursor.first().value(); row; row = cursor.next().value())
      out.emplace_back(kv::as_text(row->key));
    return out;
  }
  // Every table and row, for before/after comparisons.
  std::map<std::string, std::map<std::string, Bytes>> dump() {
    // A missing table is left out while an empty one appears with no rows, so comparing two dumps
    // also notices a table that was created or dropped.
    std::map<std::string, std::map<std::string, Bytes>> out;
    // Only tables named in this list take part in comparisons; a table added to the database has
    // to be added here to be covered.
    for (std::string_view name : {kTableMeta, kTableChangelists, kTableEntries, kTableManifests,
                                  kTableLockPolicies, kTableStatCache, kTableDeletedProps,
                                  kTableLockOverrides, kTableLegacyState}) {
      auto txn = store.db->begin_read().value();
      const auto t = txn.open_table(name).value();
      if (!t) continue;
      auto& rows = out[std::string(name)];
      auto cursor = txn.cursor(*t).value();
      for (auto row = cursor.first().value(); row; row = cursor.next().value())
        rows[std::string(kv::as_text(row->key))] = Bytes(row->value.begin(), row->value.end());
    }
    return out;
  }
  // Uses a non-fatal expectation because a fatal one cannot be used in a function that returns a
  // value. After a failed load it returns a blank state, so the caller's comparison fails too
  // instead of reading a missing result.
  WorkspaceState load() {
    auto loaded = load_state(store);
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    expect_tracked_load_agrees();
    return loaded ? *loaded : WorkspaceState{};
  }
  // The compact load answers as load_state does: the same state, or the
  // same failure.
  void expect_tracked_load_agrees() {
    // Runs both loads on the same stored rows. If just one of them fails, the check stops here,
    // before either result is dereferenced.
    auto whole = load_state(store);
    auto tracked = load_tracked_state(store);
    ASSERT_EQ(whole.has_value(), tracked.has_value());
    if (!whole) {
      EXPECT_EQ(tracked.error().to_string(), whole.error().to_string());
      EXPECT_EQ(tracked.error().kind(), whole.error().kind());
      // When both loads fail there is no table to compare, so the load with the stat cache below
      // is not reached. Tests that care about its failure have to call it themselves.
      return;
    }
    EXPECT_TRUE(tracked->state.entries.empty());
    EXPECT_TRUE(tracked->state.manifests.empty());
    EXPECT_EQ(tracked->tracked.entries(), whole->entries);
    EXPECT_EQ(tracked->tracked.manifests(), whole->manifests);
    // The compact load keeps entries and manifests in its table and leaves those maps empty.
    // Emptying the same two maps in a copy lets one comparison cover the remaining fields, lock
    // policies and changelists included.
    WorkspaceState rest = *whole;
    rest.entries.clear();
    rest.manifests.clear();
    EXPECT_EQ(tracked->state, rest);
    // With the stat cache read beside it: the same table, and the rows the
    // separate read of that table gives, id for id.
    auto with_cache = load_tracked_state(store, true);
    ASSERT_TRUE(with_cache) << with_cache.error().to_string();
    EXPECT_EQ(with_cache->tracked, tracked->tracked);
    const TrackedStatCache alone = load_stat_cache(store, with_cache->tracked).value();
    // The number of ids must match before the loop, since both caches are indexed up to it. ids()
    // covers the table's ids while size() counts the rows actually held, so a tracked path without
    // a cached row adds to the first only.
    ASSERT_EQ(with_cache->stat_cache.ids(), alone.ids());
    EXPECT_EQ(with_cache->stat_cache.size(), alone.size());
    for (std::uint32_t id = 0; id < alone.ids(); ++id) EXPECT_EQ(with_cache->stat_cache.at(id), alone.at(id)) << id;
  }

  TempDir home{"vesk-wsdb-home"};
  TempDir dir{"vesk-wsdb"};
  // Declared after the two directories, so it is destroyed before them and the database is let go
  // while its folder still exists.
  WorkspaceStore store;
};

// Puts a record header with any schema and codec in front of a body, including combinations the
// readers must refuse. For example, schema 1, codec 0x4A and "{}" give 71 9E 01 4A 01 00 7B 7D;
// schema 2 changes the fifth byte to 02.
Bytes envelope_bytes(std::uint16_t schema, std::uint8_t codec, std::string_view body) {
  const auto header = vesk_core::envelope::RecordEnvelope{1, codec, schema}.to_bytes();
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---- round trips ------------------------------------------------------------------

TEST_F(WorkspaceDb, SaveThenLoadGivesTheSameState) {
  WorkspaceState bare;  // empty maps, every optional absent
  bare.workspace_id = "ws-00000001";
  struct Case {
    const char* name;
    WorkspaceState state;
  } cases[] = {{"bare", bare}, {"full", full_state()}, {"long paths", full_state()}};
  // Paths beyond the store's inline key length keep their order and rows.
  for (char c : {'x', 'y'}) {
    // Each key is 4,005 characters long, and the two share only their first five.
    const std::string path = "deep/" + std::string(4000, c);
    cases[2].state.entries.emplace(path, entry_at(path, 9));
    cases[2].state.manifests.emplace(path, manifest_of(9));
    cases[2].state.lock_policies.emplace(path, LockPolicy::Auto);
  }
  for (const auto& c : cases) {
    // The cases go into one store in turn, so the later ones are full saves over rows that already
    // exist rather than saves into an empty database.
    ASSERT_TRUE(save_state(store, c.state)) << c.name;
    EXPECT_EQ(load(), c.state) << c.name;
  }
}

TEST_F(WorkspaceDb, MetaRowHoldsTheTokenOnlyProtected) {
  WorkspaceState s = full_state();
  ASSERT_TRUE(save_state(store, s));
  auto meta = decode_meta_row(*get_raw(kTableMeta, kMetaKey)).value();
  // The stored token carries a six-character prefix followed by hexadecimal digits only, which is
  // why the digit check starts at offset 6.
  ASSERT_TRUE(meta.auth_token.starts_with("dpapi:")) << meta.auth_token;
  EXPECT_TRUE(std::all_of(meta.auth_token.begin() + 6, meta.auth_token.end(),
                          [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }));
  // The meta row is the envelope (schema 1, JSON) around compact JSON.
  const Bytes row = *get_raw(kTableMeta, kMetaKey);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 6), (Bytes{0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00}));
  // A search for a space can prove compact JSON only because no text that lands in this row has
  // one. The name "Default Changelist" does contain a space, but changelists have a table of their
  // own.
  EXPECT_EQ(std::find(row.begin(), row.end(), ' '), row.end());

  // An empty token is stored as an empty string, with neither prefix nor protection, so a reader
  // can tell "no token" from a protected one.
  s.auth_token.clear();
  ASSERT_TRUE(save_state(store, s));
  EXPECT_EQ(decode_meta_row(*get_raw(kTableMeta, kMetaKey)).value().auth_token, "");
}

TEST_F(WorkspaceDb, HundredThousandEntriesRoundTripAndTheTokenNeverReachesTheFile) {
  WorkspaceState s = full_state();
  s.auth_token = "plain-token-Zq8v1xR7-must-not-be-stored";
  // Adds 100,000 entries, 25,000 manifests and 10,000 lock policies to the two of each in
  // full_state, so many paths have an entry but no manifest or policy.
  for (int i = 0; i < 100'000; ++i) {
    const std::string path = "assets/level" + std::to_string(i % 97) + "/mesh_" + std::to_string(i) + ".fbx";
    s.entries.emplace(path, entry_at(path, static_cast<std::uint64_t>(i)));
    if (i % 4 == 0) s.manifests.emplace(path, manifest_of(static_cast<std::uint64_t>(i)));
    if (i % 10 == 0) s.lock_policies.emplace(path, LockPolicy::Auto);
  }
  ASSERT_TRUE(save_state(store, s));
  // The loaded state must equal the one saved, plain token included: protection applies to the
  // stored form and is undone by the load.
  EXPECT_EQ(load(), s);

  // Search the data file itself for the token bytes.
  std::ifstream in(store.metadata_dir() / kWorkspaceDbFile, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Without this check an unreadable or nearly empty file would pass the searches below, since a
  // token cannot be found in no bytes.
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.find(s.auth_token), std::string::npos);
  // Looking for a piece from the middle also catches a token stored in part or with its ends
  // changed.
  EXPECT_EQ(bytes.find("Zq8v1xR7"), std::string::npos);
}

// ---- full save -----------------------------------------------------------------------

TEST_F(WorkspaceDb, FullSaveKeepsExactlyTheStateRowsAndDropsLegacyTables) {
  WorkspaceState s = full_state();
  ASSERT_TRUE(save_state(store, s));
  const StatCacheEntry cached{1, 2, 3, hash_of(4)};
  const std::vector<std::pair<std::string, StatCacheEntry>> rows = {{"a.txt", cached}, {"dir/b.bin", cached}};
  ASSERT_TRUE(save_stat_cache(store, rows, {}));
  // These rows stand beside a valid meta row. The full save has to remove both tables whole,
  // whatever bytes they hold.
  put_raw(kTableLegacyState, kLegacyStateKey, {1, 2, 3});
  put_raw(kTableLockOverrides, "a.txt", {0, 0});

  s.entries.erase("dir/b.bin");
  s.manifests.erase("dir/b.bin");
  s.lock_policies.erase("dir/b.bin");
  s.changelists.erase("cl-1");
  ASSERT_TRUE(save_state(store, s));

  // The stat cache is not part of WorkspaceState, yet a full save also prunes it to the tracked
  // paths: the row of dir/b.bin goes because the state no longer has that entry, while the row of
  // a.txt stays.
  for (std::string_view t : {kTableEntries, kTableManifests, kTableLockPolicies, kTableStatCache})
    EXPECT_EQ(keys_of(t), std::vector<std::string>{"a.txt"}) << t;
  EXPECT_EQ(keys_of(kTableChangelists), std::vector<std::string>{"default"});
  EXPECT_FALSE(has_table(kTableLegacyState));
  EXPECT_FALSE(has_table(kTableLockOverrides));
  // The stat cache row of a still-tracked path is untouched.
  EXPECT_EQ(load_stat_cache(store).value().at("a.txt"), cached);
  EXPECT_EQ(load(), s);
}

TEST_F(WorkspaceDb, MetaKeyRowsExistOnlyWithValues) {
  WorkspaceState s = full_state();
  ASSERT_TRUE(save_state(store, s));
  // These values are stored raw, without an envelope: the hash is exactly its 32 bytes and the
  // slug just its four letters.
  EXPECT_EQ(get_raw(kTableMeta, kBaseRootHashKey)->size(), 32u);
  EXPECT_EQ(*get_raw(kTableMeta, kRepoSlugKey), (Bytes{'g', 'a', 'm', 'e'}));

  s.repo_slug = " \t\u00a0 ";  // Unicode white space only
  s.pinned_cert_sha256 = "";
  s.base_root_node_rev_id.reset();
  // A value that is absent or blank must delete the row left by the earlier save. If the save
  // merely skipped writing it, the old slug, certificate and hash would come back on the next
  // load.
  ASSERT_TRUE(save_meta(store, s));
  for (std::string_view key : {kRepoSlugKey, kPinnedCertKey, kBaseRootHashKey})
    EXPECT_FALSE(get_raw(kTableMeta, key)) << key;
  // The fields are compared one by one because the state does not come back equal: the blank slug
  // and the empty certificate string that were saved are loaded as absent.
  const WorkspaceState loaded = load();
  EXPECT_FALSE(loaded.repo_slug);
  EXPECT_FALSE(loaded.pinned_cert_sha256);
  EXPECT_FALSE(loaded.base_root_node_rev_id);
  EXPECT_EQ(loaded.authz_fingerprint, s.authz_fingerprint);

  // A slug with surrounding space is kept as it is.
  s.repo_slug = " game ";
  ASSERT_TRUE(save_meta(store, s));
  EXPECT_EQ(load().repo_slug, " game ");
}

// Hashes one byte short and one byte long, text that is not UTF-8 and an empty slug each cost only
// their own value. The load still succeeds, in contrast to a bad entry or manifest row, which
// fails it.
TEST_F(WorkspaceDb, OddStoredValuesLoadAsNoValue) {
  ASSERT_TRUE(save_state(store, full_state()));
  struct Case {
    std::string_view table, key;
    Bytes value;
  } cases[] = {
      {kTableMeta, kBaseRootHashKey, Bytes(31, 1)},
      {kTableMeta, kAuthzFingerprintKey, Bytes(33, 1)},
      {kTableMeta, kPinnedCertKey, Bytes{0xC3, 0x28}},  // not UTF-8
      {kTableMeta, kRepoSlugKey, Bytes{}},
      {kTableLockPolicies, "a.txt", Bytes{7}},
  };
  for (const auto& c : cases) put_raw(c.table, c.key, c.value);
  const WorkspaceState loaded = load();
  EXPECT_FALSE(loaded.base_root_node_rev_id);
  EXPECT_FALSE(loaded.authz_fingerprint);
  EXPECT_FALSE(loaded.pinned_cert_sha256);
  EXPECT_FALSE(loaded.repo_slug);
  // The unknown policy byte turns into None, but the path keeps its place in the map.
  EXPECT_EQ(loaded.lock_policies.at("a.txt"), LockPolicy::None);
}

TEST_F(WorkspaceDb, FailedWriteMidSaveLeavesTheDatabaseAsItWas) {
  ASSERT_TRUE(save_state(store, full_state()));
  // The state saved below removes an entry, adds another and moves the base, so a partly applied
  // save would show in the comparison with this dump.
  const auto before = dump();
  WorkspaceState s = full_state();
  s.entries.erase("a.txt");
  s.entries.emplace("new.txt", entry_at("new.txt", 5));
  s.base_rev = 43;
  for (const auto op : {oslayer::fault::Op::Write, oslayer::fault::Op::Fsync}) {
    // The guard lives for one pass of the loop, so the write fault is gone before the fsync fault
    // is armed, and neither is active when the final dump reads the database.
    oslayer::fault::Guard faults;
    // Six row writes go through and the seventh fails, so the save breaks off with changes already
    // made inside its transaction. For fsync the first call fails, which tests a save whose rows
    // were written but could not be made durable.
    faults.arm(op, oslayer::fault::Script().pass(op == oslayer::fault::Op::Write ? 6 : 0).fail(112));
    auto saved = save_state(store, s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), CoreErrorKind::Database);
  }
  EXPECT_EQ(dump(), before);
}

TEST_F(WorkspaceDb, UnprotectableTokenFailsTheSaveBeforeAnyWrite) {
  // A key folder that cannot be created: the protector fails.
  const auto blocker = dir / "blocker";
  // A regular file stands where the data home should be, so no folder can be created below it and
  // the protector has nowhere to keep its key.
  std::ofstream(blocker) << "x";
  ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  auto saved = save_state(store, full_state());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CoreErrorKind::Serialization) << saved.error().to_string();
  // The missing meta table shows that the token was protected before the save made its first
  // change. The error kind tells the same story: Serialization here, Database when a write fails.
  EXPECT_FALSE(has_table(kTableMeta));
  // An empty token needs no protection and saves.
  WorkspaceState no_token = full_state();
  no_token.auth_token.clear();
  // The data home is still blocked at this point, so the success proves that an empty token does
  // not reach the protector.
  EXPECT_TRUE(save_state(store, no_token));
}

// ---- legacy row and missing state ----------------------------------------------------

TEST_F(WorkspaceDb, LegacyRowLoadsAndTheNextFullSaveConvertsIt) {
  // The legacy form holds the whole state in a single row, with the token in plain text. The load
  // has to return such a token as it stands.
  WorkspaceState s = full_state();
  s.auth_token = "old-plain-token";  // stored before protection existed
  put_raw(kTableLegacyState, kLegacyStateKey,
          vesk_core::envelope::encode_record(s, kWorkspaceRowSchemaVersion).value());
  // Lock overrides are stored in the bare binary form, without the envelope that the state row
  // beside them has.
  put_raw(kTableLockOverrides, "a.txt",
          [] {
            Bytes out;
            vesk_client::workspace::encode_bin(vesk_client::workspace::LockOverride{"ovr", "bob"}, out);
            return out;
          }());
  WorkspaceState loaded = load();
  WorkspaceState expected = s;
  // The override wins over the token "lk" stored with the entry. After the full save the same
  // values live in the entry row itself, so dropping the override table does not change what is
  // loaded.
  expected.entries["a.txt"].lock_token = "ovr";
  expected.entries["a.txt"].lock_owner = "bob";
  EXPECT_EQ(loaded, expected);

  ASSERT_TRUE(save_state(store, loaded));
  EXPECT_FALSE(has_table(kTableLegacyState));
  EXPECT_FALSE(has_table(kTableLockOverrides));
  EXPECT_EQ(load(), expected);
}

// Three different gaps, built up one after another in the same store, must give the same error
// kind and message, so a caller need not know which table was missing. The compact load is checked
// at each stage.
TEST_F(WorkspaceDb, MissingStateFailsWithTheStoreOrMissingStateText) {
  // Neither table: an empty database.
  auto none = load_state(store);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), CoreErrorKind::Database);
  EXPECT_EQ(none.error().message(), kMissingStateMessage);
  expect_tracked_load_agrees();

  // ws_meta_v2 without "meta" and no ws_state.
  put_raw(kTableMeta, kRepoSlugKey, {'x'});
  auto no_legacy = load_state(store);
  ASSERT_FALSE(no_legacy);
  EXPECT_EQ(no_legacy.error().kind(), CoreErrorKind::Database);
  EXPECT_EQ(no_legacy.error().message(), kMissingStateMessage);
  expect_tracked_load_agrees();

  // An empty ws_state table.
  {
    // The block ends the write transaction before the loads below start reading.
    auto txn = store.db->begin_write().value();
    ASSERT_TRUE(txn.create_table(kTableLegacyState));
    ASSERT_TRUE(txn.commit());
  }
  auto empty = load_state(store);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), CoreErrorKind::Database);
  EXPECT_EQ(empty.error().message(), kMissingStateMessage);
  expect_tracked_load_agrees();
}

// ---- row codec -----------------------------------------------------------------------

TEST_F(WorkspaceDb, EntryRowsInBothFormsLoadSideBySide) {
  const auto bare_entry = entry_at("bare", 3);
  Bytes bare;
  // This row has no envelope at all, while the next one is enveloped JSON. The reader has to
  // recognise the form row by row, because one table may hold both.
  ASSERT_TRUE(encode_record_bin(bare_entry, bare));
  const auto json_entry = entry_at("json", 4);
  put_raw(kTableEntries, "bare", bare);
  put_raw(kTableEntries, "json", vesk_core::envelope::encode_record(json_entry, 1).value());
  // The read transaction begins after both raw writes have been committed, so it sees them.
  auto txn = store.db->begin_read().value();
  const auto rows = load_entry_rows(txn, kTableEntries).value();
  EXPECT_EQ(rows, (EntryRows{{"bare", bare_entry}, {"json", json_entry}}));
  // A table never created is empty.
  EXPECT_TRUE(load_manifest_rows(txn, kTableManifests).value().empty());
}

TEST_F(WorkspaceDb, UnsupportedEnvelopeFailsTheWholeLoad) {
  ASSERT_TRUE(save_state(store, full_state()));
  struct Case {
    std::string_view table;
    Bytes value;
    std::string text;
  } cases[] = {
      {kTableEntries, envelope_bytes(2, 0x4A, "{}"), "Unsupported workspace.mdb format version 2 "},
      {kTableManifests, envelope_bytes(0, 0x4A, "{}"), "Unsupported workspace.mdb format version 0 "},
      {kTableEntries, envelope_bytes(1, 0x58, "{}"), "Unsupported workspace.mdb (codec 0x58) format version 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Saving again removes the row planted by the previous case, because a full save drops paths
    // the state does not hold. Without this the manifest case would still meet the bad entry row
    // of the first case and report its text.
    ASSERT_TRUE(save_state(store, full_state()));
    put_raw(c.table, "zz-extra", c.value);
    auto loaded = load_state(store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), CoreErrorKind::UnsupportedFormatVersion);
    EXPECT_NE(loaded.error().to_string().find(c.text), std::string::npos) << loaded.error().to_string();
    // The message also names the supported range. The cases lie on both sides of it, schema 0
    // below and 2 above, and the third has a supported schema but an unknown codec.
    EXPECT_NE(loaded.error().to_string().find("versions 1..=1;"), std::string::npos);
    expect_tracked_load_agrees();
  }
  // A garbage row (neither form) is a Serialization failure.
  ASSERT_TRUE(save_state(store, full_state()));
  put_raw(kTableEntries, "zz-extra", {0xFF});
  auto garbage = load_state(store);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), CoreErrorKind::Serialization);
  expect_tracked_load_agrees();
}

TEST_F(WorkspaceDb, LargeTablesLoadInKeyOrderAndTheFirstBadRowInKeyOrderDecides) {
  // Enough rows that loads decode them in several blocks, the bad rows in a
  // later block than the first.
  WorkspaceState s = full_state();
  std::vector<std::pair<std::string, StatCacheEntry>> cache;
  for (int i = 0; i < 20'000; ++i) {
    // Zero padding makes key order equal number order. It also fixes where the planted keys fall:
    // "e/17000x" sorts after "e/17000" and before "e/17001".
    const std::string path = fmt::format("e/{:05}", i);
    s.entries.emplace(path, entry_at(path, static_cast<std::uint64_t>(i)));
    cache.emplace_back(path, StatCacheEntry{static_cast<std::uint64_t>(i), i, -i, hash_of(static_cast<std::uint8_t>(i))});
  }
  ASSERT_TRUE(save_state(store, s));
  ASSERT_TRUE(save_stat_cache(store, cache, {}));
  EXPECT_EQ(load(), s);
  put_raw(kTableStatCache, "e/17000x", {0xFF});
  // A stat cache row that cannot be decoded is skipped and the 20,000 others are kept. Entry rows
  // are stricter: the cases below fail the whole load.
  EXPECT_EQ(load_stat_cache(store).value(), StatCacheRows(cache.begin(), cache.end())) << "the bad row left out";

  const Bytes garbage{0xFF};
  const Bytes unsupported = envelope_bytes(2, 0x4A, "{}");
  struct Case {
    const Bytes* earlier;  // at "e/17000x"
    const Bytes* later;    // at "e/19000x"
    CoreErrorKind kind;
  } cases[] = {{&garbage, &unsupported, CoreErrorKind::Serialization},
               {&unsupported, &garbage, CoreErrorKind::UnsupportedFormatVersion}};
  // The two bad rows swap places between the cases, so the reported kind must follow the key order
  // and not a fixed preference for one kind of error. The second case overwrites both rows, so no
  // save is needed in between.
  for (const auto& c : cases) {
    put_raw(kTableEntries, "e/17000x", *c.earlier);
    put_raw(kTableEntries, "e/19000x", *c.later);
    auto loaded = load_state(store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), c.kind) << loaded.error().to_string();
    expect_tracked_load_agrees();
  }
}

TEST_F(WorkspaceDb, OnePassLoadOverManyBlocksMatchesTheSeparateReads) {
  // Entries, manifests and stat rows read side by side over several blocks:
  // paths with only an entry, only a manifest (more of them than entries, so
  // ids run past the entry count) or both; stat rows of tracked paths, of
  // untracked ones and rows that do not decode.
  WorkspaceState s = full_state();
  std::vector<std::pair<std::string, StatCacheEntry>> cache;
  for (int i = 0; i < 9'000; ++i) {
    const std::string path = fmt::format("p/{:05}", i);
    // Of the 9,000 paths, 6,000 get a manifest and 4,000 an entry, 1,000 of them both. For
    // example, path 0 has both, path 1 only an entry and path 2 only a manifest.
    if (i % 3 != 1) s.manifests.emplace(path, manifest_of(static_cast<std::uint64_t>(i)));
    if (i % 3 == 1 || i % 9 == 0) s.entries.emplace(path, entry_at(path, static_cast<std::uint64_t>(i)));
    // Three of four paths get a stat row. Where i % 7 is 5 the row goes under a name that is not
    // tracked, so it must be passed over between tracked neighbours. The times reach 2^99, well
    // past 64 bits.
    if (i % 4 != 3)
      cache.emplace_back(i % 7 == 5 ? path + "-untracked" : path,
                         StatCacheEntry{static_cast<std::uint64_t>(i), -i, static_cast<__int128>(1) << (i % 100),
                                        hash_of(static_cast<std::uint8_t>(i))});
  }
  ASSERT_TRUE(save_state(store, s));
  ASSERT_TRUE(save_stat_cache(store, cache, {}));
  // Path 4000 has an entry and had a good stat row, which this replaces. The path stays tracked
  // and only its cached row is lost, so the load still succeeds.
  put_raw(kTableStatCache, "p/04000", {0xFF});
  EXPECT_EQ(load(), s);

  // A bad manifest in an early block and a bad entry in a later one: the
  // entry decides, as in load_state.
  const auto same_failure_with_the_cache = [&] {
    auto whole = load_state(store);
    auto with_cache = load_tracked_state(store, true);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(with_cache);
    EXPECT_EQ(with_cache.error().to_string(), whole.error().to_string());
  };
  // Path 100 has only an entry in the state, so this row adds a manifest that cannot be decoded.
  put_raw(kTableManifests, "p/00100", {0xFF});
  expect_tracked_load_agrees();
  same_failure_with_the_cache();
  put_raw(kTableEntries, "p/08000", envelope_bytes(2, 0x4A, "{}"));
  // The manifest error comes first in key order, at 100 against 8000, yet the unsupported version
  // of the entry row must be reported. Bad rows are ranked by table first and by key only within a
  // table.
  ASSERT_EQ(load_state(store).error().kind(), CoreErrorKind::UnsupportedFormatVersion);
  expect_tracked_load_agrees();
  same_failure_with_the_cache();
}

TEST_F(WorkspaceDb, ManifestRowsPastTheLastEntryAndWithoutEntriesLoadAsTheSeparateReads) {
  // The load reads the entry rows ahead of the manifests: here more manifest
  // rows than a block holds come after the last entry, then none have one.
  WorkspaceState s = full_state();
  s.entries.clear();
  s.manifests.clear();
  s.lock_policies.clear();
  for (int i = 0; i < 6'000; ++i) {
    const std::string path = fmt::format("q/{:05}", i);
    s.manifests.emplace(path, manifest_of(static_cast<std::uint64_t>(i)));
    // Even numbers below 2,100 give 1,050 entries, the last at q/02098. The 3,901 manifests after
    // it have no entry left to pair with, so the load must carry on once the entries have run out.
    if (i < 2'100 && i % 2 == 0) s.entries.emplace(path, entry_at(path, static_cast<std::uint64_t>(i)));
  }
  ASSERT_TRUE(save_state(store, s));
  EXPECT_EQ(load(), s);
  const TrackedState loaded = load_tracked_state(store, true).value();
  // The table counts paths, not rows: each entry here shares its path with a manifest, so the size
  // is 6,000 and not 7,050.
  EXPECT_EQ(loaded.tracked.size(), 6'000u);
  EXPECT_EQ(loaded.tracked.entry_count(), 1'050u);

  s.entries.clear();
  ASSERT_TRUE(save_state(store, s));
  EXPECT_EQ(load(), s);
  // A bad manifest among them fails the load as load_state does.
  put_raw(kTableManifests, "q/04500", {0xFF});
  expect_tracked_load_agrees();
}

TEST_F(WorkspaceDb, ManifestRowsOfEveryFormLoadIntoTheTableAsTheWriterGivesThem) {
  // The writer's own bytes are kept as they are; a row with an integer
  // longer than it needs, bytes after the record, or in the JSON envelope
  // holds the same manifest and must land in the table in the writer's form,
  // which the table's readers take apart in place.
  const FileManifest m = manifest_of(5);
  Bytes written;
  ASSERT_TRUE(encode_record_bin(m, written));
  ASSERT_EQ(written[1], 0x05) << "the total size follows the variant index";
  Bytes longer = written;
  // Replaces the one-byte size 05 by the marker FB and the two bytes 05 00, low byte first. The
  // value is still 5, but the fields after it move two bytes along, so a reader that takes the
  // writer's layout for granted would read them wrongly.
  longer[1] = 0xFB;
  longer.insert(longer.begin() + 2, {0x05, 0x00});
  Bytes trailing = written;
  trailing.push_back(0x00);
  const Bytes json = vesk_core::envelope::encode_record(m, 1).value();
  const std::pair<std::string, const Bytes*> rows[] = {
      {"a-written", &written}, {"b-longer", &longer}, {"c-trailing", &trailing}, {"d-json", &json}};
  WorkspaceState s = full_state();
  s.entries.clear();
  s.manifests.clear();
  // The save supplies the meta row, without which the load would report missing state. The
  // manifest rows are planted afterwards, because a full save would remove paths the state does
  // not have.
  ASSERT_TRUE(save_state(store, s));
  for (const auto& [path, bytes] : rows) put_raw(kTableManifests, path, *bytes);
  const TrackedState loaded = load_tracked_state(store, true).value();
  TrackedTable::Reader reader(loaded.tracked);
  ASSERT_EQ(loaded.tracked.size(), std::size(rows));
  for (std::uint32_t id = 0; id < loaded.tracked.size(); ++id) {
    const auto v = reader.at(id);
    SCOPED_TRACE(std::string(v.path()));
    // These read the table's bytes in place, as the writer lays them out.
    EXPECT_EQ(v.manifest_total_size(), 5u);
    EXPECT_EQ(v.manifest_whole_hash(), m.whole_file_blake3());
    EXPECT_EQ(v.manifest(), m);
  }
  EXPECT_EQ(loaded.tracked.manifests(), (std::map<std::string, FileManifest>{{"a-written", m}, {"b-longer", m}, {"c-trailing", m}, {"d-json", m}}));
}

TEST_F(WorkspaceDb, CompactLoadTakesManifestOnlyRowsAndLongKeys) {
  // A manifest without its entry, an entry without a manifest, and keys long
  // enough that the cursor may give them out of order, among ordinary rows.
  WorkspaceState s = full_state();
  // Both long keys have 602 characters and differ only in the last one, so comparing just a
  // leading part would mix them up.
  const std::string long_a = std::string(600, 'q') + "/a";
  const std::string long_b = std::string(600, 'q') + "/b";
  // Together with the manifests below, the first long path and m/only-entry have just an entry,
  // m/only-manifest just a manifest, and the second long path and z have both.
  for (const std::string& path : {long_a, long_b, std::string("m/only-entry"), std::string("z")})
    s.entries.emplace(path, entry_at(path, 9));
  for (const std::string& path : {long_b, std::string("m/only-manifest"), std::string("z")})
    s.manifests.emplace(path, FileManifest(vesk_core::records::FileManifestFlat{
                                  .total_size = 70'000, .whole_file_blake3 = hash_of(7), .chunks = {}}));
  ASSERT_TRUE(save_state(store, s));
  EXPECT_EQ(load(), s);  // load() holds the compact load to the same answer

  // A lock override changes the table after the stat cache was read by its
  // first ids: the rows still land on their own paths.
  const std::vector<std::pair<std::string, StatCacheEntry>> rows = {
      {"a.txt", StatCacheEntry{1, 2, 3, hash_of(1)}}, {long_b, StatCacheEntry{4, 5, 6, hash_of(2)}},
      {"z", StatCacheEntry{7, 8, 9, hash_of(3)}}};
  ASSERT_TRUE(save_stat_cache(store, rows, {}));
  Bytes lock;
  vesk_client::workspace::encode_bin(vesk_client::workspace::LockOverride{"t", "ana"}, lock);
  put_raw(kTableLockOverrides, "m/only-entry", lock);
  const TrackedState loaded = load_tracked_state(store, true).value();
  EXPECT_EQ(loaded.tracked.entry("m/only-entry")->lock_owner, "ana");
  TrackedTable::Reader reader(loaded.tracked);
  std::vector<std::pair<std::string, StatCacheEntry>> seen;
  // Collects the cached rows by walking the ids. The comparison with rows also checks the order,
  // since that list is written in path order: a.txt, the long path, then z.
  for (std::uint32_t id = 0; id < loaded.tracked.size(); ++id)
    if (const auto row = loaded.stat_cache.at(id)) seen.emplace_back(std::string(reader.at(id).path()), *row);
  EXPECT_EQ(seen, rows);
  expect_tracked_load_agrees();
}

TEST_F(WorkspaceDb, PruningTheStatCacheKeepsTrackedRows) {
  const StatCacheEntry e{5, 6, 7, hash_of(8)};
  const std::vector<std::pair<std::string, StatCacheEntry>> rows = {{"keep", e}, {"gone", e}};
  ASSERT_TRUE(save_stat_cache(store, rows, {}));
  // Kept to show that pruning leaves the surviving row's bytes alone rather than decoding it and
  // writing it back.
  const Bytes kept = *get_raw(kTableStatCache, "keep");
  WorkspaceState s;
  s.entries.emplace("keep", entry_at("keep"));
  auto txn = store.db->begin_write().value();
  const auto table = txn.create_table(kTableStatCache).value();
  // Pruning works inside the caller's transaction and on its open table, so nothing is final until
  // the commit below. Only the state's entries decide here; the state was never saved.
  ASSERT_TRUE(prune_stat_cache_rows(txn, table, s));
  ASSERT_TRUE(txn.commit());
  EXPECT_EQ(keys_of(kTableStatCache), std::vector<std::string>{"keep"});
  EXPECT_EQ(*get_raw(kTableStatCache, "keep"), kept);
}

TEST(WorkspaceRowCodec, EnvelopedRowsAreSchemaOneCompactJson) {
  const Bytes props = encode_deleted_props_row({"vesk:mime", "b"}).value();
  EXPECT_EQ(props, envelope_bytes(1, 0x4A, R"(["vesk:mime","b"])"));
  EXPECT_EQ(decode_deleted_props_row(props).value(), (std::vector<std::string>{"vesk:mime", "b"}));

  const StatCacheEntry e{5, -6, 7, hash_of(8)};
  EXPECT_EQ(decode_stat_cache_row(encode_stat_cache_row(e).value()).value(), e);
  // Shorter than the envelope, or without its magic: read as bare compact.
  Bytes bare;
  vesk_client::workspace::encode_bin(e, bare);
  // The bare form is recognised by not starting with the envelope's first byte, so the example
  // must not begin with it by chance. Its first field is the size, 5, which does not.
  ASSERT_NE(bare[0], 0x71);
  EXPECT_EQ(decode_stat_cache_row(bare).value(), e);
  auto short_row = decode_meta_row(Bytes{0x71, 0x9E, 0x01});
  // Three bytes cannot hold the six-byte header, so the row has no version to complain about.
  // Either a decoded value or another kind of error is accepted.
  EXPECT_TRUE(!short_row || short_row.error().kind() != CoreErrorKind::UnsupportedFormatVersion);
}

// decode_stat_cache_row reads the form this client writes in a pass of its
// own: whatever the row, it must answer as the general reader does.
void expect_readers_agree(const Bytes& row) {
  const auto fast = decode_stat_cache_row(row);
  const auto general =
      vesk_core::envelope::decode_record<StatCacheEntry>(row, kWorkspaceRowSchemaVersion, kWorkspaceDbFile);
  const std::string shown(row.begin(), row.end());
  // Agreement on success comes first, because the comparison below dereferences both results. For
  // failures the full error text has to match, so callers cannot tell which reader answered.
  ASSERT_EQ(fast.has_value(), general.has_value()) << shown;
  if (fast)
    EXPECT_EQ(*fast, *general) << shown;
  else
    EXPECT_EQ(fast.error().to_string(), general.error().to_string()) << shown;
}

TEST(WorkspaceRowCodec, StatCacheRowReadersAgree) {
  // Builds a list of 32 numbers from 0 to 248 in steps of 8, which gives values of one, two and
  // three digits.
  const std::string hash = "[" + [] {
    std::string h;
    for (int i = 0; i < 32; ++i) h += (i ? "," : "") + std::to_string(i * 8);
    return h;
  }() + "]";
  const std::string tail = R"(,"manifest_whole_hash":)" + hash + "}";
  // Most bodies are a start plus the shared tail. The out-of-range hash takes hash.substr(2),
  // which drops "[0", so the list keeps 32 numbers with 256 as the first. Cutting the tail's last
  // character removes the closing brace so that one more key can follow, and cutting it to 40
  // characters ends inside the hash list.
  const std::vector<std::string> bodies = {
      R"({"size":5,"mtime_ns":-6,"ctime_ns":7)" + tail,
      R"({"size":0,"mtime_ns":0,"ctime_ns":0)" + tail,
      // 128-bit times, both signs, and the widest 64-bit size.
      R"({"size":18446744073709551615,"mtime_ns":-170141183460469231731687303715884105728,)"
      R"("ctime_ns":170141183460469231731687303715884105727)" + tail,
      R"({"size":1,"mtime_ns":9999999999999999999,"ctime_ns":-9999999999999999999)" + tail,
      R"({"size":1,"mtime_ns":10000000000000000000,"ctime_ns":-1)" + tail,
      // Out of range, and number forms the writer never makes.
      R"({"size":18446744073709551616,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":1,"mtime_ns":-0,"ctime_ns":1)" + tail,
      R"({"size":01,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":1.0,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":1e3,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":-1,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":1,"mtime_ns":1,"ctime_ns":1,"manifest_whole_hash":[256)" + hash.substr(2) + "}",
      R"({"size":1,"mtime_ns":1,"ctime_ns":1,"manifest_whole_hash":[1,2,3]})",
      // Other key orders, unknown, missing and repeated keys, white space.
      R"({"mtime_ns":1,"size":5,"ctime_ns":1)" + tail,
      R"({"size":5,"extra":{"a":[1,2]},"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":5,"mtime_ns":1,"ctime_ns":1)" + tail.substr(0, tail.size() - 1) + R"(,"later":null})",
      R"({"size":5,"ctime_ns":1)" + tail,
      R"({"size":5})",
      R"({})",
      R"({"size":5,"size":6,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({ "size":5,"mtime_ns":1,"ctime_ns":1)" + tail,
      R"({"size":5,"mtime_ns":1,"ctime_ns":1)" + tail + " ",
      R"({"size":5,"mtime_ns":1,"ctime_ns":1)" + tail + "x",
      // Positional, truncated, not an object.
      R"([5,-6,7,)" + hash + "]",
      R"({"size":5,"mtime_ns":1,"ctime_ns":1)" + tail.substr(0, 40),
      R"(null)",
      "",
  };
  // Only the first of the four envelopes lets the body be read. With the other three, both readers
  // must refuse with the same text whether the body is good or bad.
  for (const std::string& body : bodies) {
    expect_readers_agree(envelope_bytes(1, 0x4A, body));
    // Schemas outside the supported range and another codec are refused alike.
    expect_readers_agree(envelope_bytes(2, 0x4A, body));
    expect_readers_agree(envelope_bytes(0, 0x4A, body));
    expect_readers_agree(envelope_bytes(1, 0x43, body));
  }

  // Rows as written, of random values of every width, and the same rows
  // cut short or with one byte changed.
  std::mt19937_64 rng(164);
  // Mixes signed 64-bit values, small ones from 0 to 999, negatives that may lie below the signed
  // 64-bit range, and full 128-bit patterns. In the third case the cast comes before the minus
  // sign; negating first would wrap within 64 bits and never give a negative number.
  const auto wide = [&]() -> __int128 {
    switch (rng() % 4) {
      case 0: return static_cast<__int128>(static_cast<std::int64_t>(rng()));
      case 1: return static_cast<__int128>(rng() % 1000);
      case 2: return -static_cast<__int128>(rng());
      default: return static_cast<__int128>((static_cast<unsigned __int128>(rng()) << 64) | rng());
    }
  };
  for (int i = 0; i < 400; ++i) {
    StatCacheEntry e{rng() >> (rng() % 64), wide(), wide(), {}};
    for (auto& b : e.manifest_whole_hash.bytes) b = static_cast<std::uint8_t>(rng());
    Bytes row = encode_stat_cache_row(e).value();
    EXPECT_EQ(decode_stat_cache_row(row).value(), e);
    // The length is taken modulo the row's size, so the copy is always at least one byte short and
    // may be empty.
    expect_readers_agree(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(rng() % row.size())));
    // The replacement is one of 20 characters that are common in JSON, so a changed row often
    // stays close to valid, where two readers are most likely to differ. The position may also
    // fall inside the envelope header.
    row[rng() % row.size()] = static_cast<std::uint8_t>("0123456789-,:[]{}\" a"[rng() % 20]);
    expect_readers_agree(row);
  }
}

// The load reads the entry rows this client writes for common entries straight
// into the table's record: whatever the row, a table made of what that reader
// took must hold what the general reader gives. True when it took the row.
bool expect_entry_readers_agree(std::string_view key, const Bytes& row) {
  // The straight reader may decline a row, but it must not give an answer of its own: when it
  // takes one, the general reader has to succeed as well and lead to the same table.
  const auto plain = read_plain_entry_row(key, row);
  if (!plain) return false;  // the load then asks the general reader
  const auto general =
      vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(row, kWorkspaceRowSchemaVersion, kWorkspaceDbFile);
  const std::string shown = fmt::format("{} {:02x}", key, fmt::join(row, " "));
  EXPECT_TRUE(general) << shown;
  if (!general) return true;
  // Two tables are built from the same row, one from the straight reader's record and one from the
  // decoded entry. Comparing the finished tables covers the stored form too, not only the entry
  // read back from it.
  TrackedTable::Builder straight;
  TrackedTable::Builder whole;
  straight.add(key, *plain, {});
  whole.add(key, &*general, {});
  const TrackedTable a = std::move(straight).finish();
  const TrackedTable b = std::move(whole).finish();
  EXPECT_EQ(a.entry(key), *general) << shown;
  EXPECT_EQ(a, b) << shown;
  const auto view = a.find(key);
  EXPECT_TRUE(view && view->has_entry() && !view->has_properties() && !view->has_manifest()) << shown;
  return true;
}

TEST(WorkspaceRowCodec, EntryRowReadersAgree) {
  using vesk_core::records::NodeKind;
  const std::string key = "art/tex/wall.png";
  const auto row_of = [](const WorkspaceEntrySnapshot& e) {
    Bytes out;
    vesk_client::workspace::encode_bin(e, out);
    return out;
  };
  // Starts from a common entry of size 1234, so node id 8639, and applies one change. Each case
  // then differs from a row known to be taken only in what it names.
  const auto with = [&](auto change) {
    WorkspaceEntrySnapshot e = entry_at(key, 1234);
    change(e);
    return e;
  };
  const auto file = [](WorkspaceEntrySnapshot& e) -> NodeKind::File& { return std::get<NodeKind::File>(e.kind.value); };
  const std::string long_key(300, 'p');  // a length past one byte
  struct Case {
    std::string key;
    WorkspaceEntrySnapshot entry;
    bool taken;  // an entry of the common case, read straight
  };
  // The sizes and ids stand at points where the encoded length changes: 250 fits one byte while
  // 251 equals the marker FB, and 0xFFFF fits two bytes while 0x1'0000 does not. Among the
  // declined cases, an owner that is present but empty still counts as set, "Clean" is not
  // "clean", and a repo path is plain only as the key itself or with one slash before it.
  std::vector<Case> cases = {
      {key, with([](auto&) {}), true},
      {key, with([&](auto& e) { e.repo_path = key; }), true},
      {key, with([&](auto& e) { e.kind.value = NodeKind::Directory{hash_of(5)}; }), true},
      {key, with([&](auto& e) { file(e).executable = true; e.is_dehydrated = true; e.is_pinned = true; }), true},
      {key, with([&](auto& e) { e.node_id = ~static_cast<unsigned __int128>(0); }), true},
      {key, with([&](auto& e) { e.node_id = 0; file(e).logical_size = 0; }), true},
      {key, with([&](auto& e) { e.node_id = 250; file(e).logical_size = 251; }), true},
      {key, with([&](auto& e) { e.node_id = 0xFFFF; file(e).logical_size = 0x1'0000; }), true},
      {key, with([&](auto& e) { e.node_id = 0xFFFF'FFFFu; file(e).logical_size = ~std::uint64_t{0}; }), true},
      {key, with([&](auto& e) { e.node_id = static_cast<unsigned __int128>(1) << 64; }), true},
      {long_key, [&] { WorkspaceEntrySnapshot e = entry_at(long_key); return e; }(), true},
      // Kept whole by the table, so left to the general reader.
      {key, with([&](auto& e) { e.kind.value = NodeKind::Symlink{"../target"}; }), false},
      {key, with([&](auto& e) { file(e).evicted_by_retention = vesk_core::records::EvictionMetadata{}; }), false},
      {key, with([&](auto& e) { e.properties["vesk:mime"] = {'t'}; }), false},
      {key, with([&](auto& e) { e.changelist_id = "cl-1"; }), false},
      {key, with([&](auto& e) { e.lock_token = "lk"; }), false},
      {key, with([&](auto& e) { e.lock_owner = ""; }), false},
      {key, with([&](auto& e) { e.moved_from = "old.png"; }), false},
      {key, with([&](auto& e) { e.scheduled_state = "weird"; }), false},
      {key, with([&](auto& e) { e.scheduled_state = "Clean"; }), false},
      {key, with([&](auto& e) { e.rel_path = "art/tex/other.png"; }), false},
      {key, with([&](auto& e) { e.repo_path = "/elsewhere/wall.png"; }), false},
      {key, with([&](auto& e) { e.repo_path = "//art/tex/wall.png"; }), false},
      {"art/t\xc3\xa9x", [] { return entry_at("art/t\xc3\xa9x"); }(), false},
  };
  // These six words are the states the straight reader knows; "weird" and "Clean" above show that
  // other text goes to the general reader.
  for (const char* state : {"clean", "added", "deleted", "modified", "moved", "conflicted"})
    cases.push_back({key, with([&](auto& e) { e.scheduled_state = state; }), true});
  for (const Case& c : cases) {
    const Bytes row = row_of(c.entry);
    EXPECT_EQ(expect_entry_readers_agree(c.key, row), c.taken) << c.key << " " << c.entry.scheduled_state;
    // Bytes after the record, which the general reader passes over.
    Bytes longer = row;
    longer.push_back(0);
    EXPECT_FALSE(expect_entry_readers_agree(c.key, longer));
    // Read under another key: never the straight reader's.
    EXPECT_FALSE(expect_entry_readers_agree(c.key + "x", row));
  }

  // Numbers in longer forms than the writer's: the rel_path's length, then
  // the node id, as FB + two bytes.
  Bytes long_length = {0xFB, static_cast<std::uint8_t>(key.size()), 0x00};
  const Bytes plain_row = row_of(entry_at(key, 1234));
  // Skips the original one-byte length, 16, and puts FB 10 00 in its place, so the record holds
  // the same path with a longer length.
  long_length.insert(long_length.end(), plain_row.begin() + 1, plain_row.end());
  EXPECT_FALSE(expect_entry_readers_agree(key, long_length));
  // Declining this row loses nothing: the general reader still decodes it to the same entry.
  EXPECT_EQ(vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(long_length, kWorkspaceRowSchemaVersion,
                                                                       kWorkspaceDbFile)
                .value(),
            entry_at(key, 1234));
  // A file's size in the 16-byte form, which a 64-bit number may not take.
  {
    // A node id of 1 and a size of 0 take one byte each, which keeps the offset worked out below
    // simple.
    WorkspaceEntrySnapshot small = entry_at(key, 0);
    small.node_id = 1;
    Bytes wide = row_of(small);
    // For the 16-character key, the two paths with their length bytes take 17 + 18 = 35 bytes. Two
    // single bytes for the node id and the kind follow, then the 32-byte hash, which puts the size
    // at offset 69.
    const std::size_t size_at = 2 * (1 + key.size()) + 1 + 1 + 1 + Blake3Hash::size;  // "/" + key: one more
    ASSERT_EQ(wide[size_at], 0x00);
    Bytes sixteen(16, 0);
    sixteen[8] = 1;  // 2^64
    wide[size_at] = 0xFE;
    wide.insert(wide.begin() + static_cast<std::ptrdiff_t>(size_at) + 1, sixteen.begin(), sixteen.end());
    EXPECT_FALSE(expect_entry_readers_agree(key, wide));
    // Here the general reader must refuse too. A reader that cut the number to 64 bits would
    // accept this row with size 0.
    EXPECT_FALSE(vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(wide, kWorkspaceRowSchemaVersion,
                                                                            kWorkspaceDbFile));
  }
  // The same entry as an enveloped JSON row.
  const Bytes json = vesk_core::envelope::encode_record(entry_at(key, 1234), kWorkspaceRowSchemaVersion).value();
  EXPECT_FALSE(expect_entry_readers_agree(key, json));
  // An option's byte is 0 or 1 in the rows written here. The markers for longer numbers and the
  // value 2 are neither, and the straight reader must not take them as "absent".
  for (const std::uint8_t bad_byte : {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0x02}) {
    Bytes bad = plain_row;
    bad[bad.size() - 1] = bad_byte;  // the moved_from option's byte
    EXPECT_FALSE(expect_entry_readers_agree(key, bad));
  }

  // Random entries as written, cut short or with one byte changed.
  std::mt19937_64 rng(1640);
  const std::array<std::string, 7> states = {"clean", "added", "deleted", "modified", "moved", "conflicted", "x"};
  std::size_t taken = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string path = fmt::format("d{}/f{}.bin", rng() % 50, rng() % 100'000);
    WorkspaceEntrySnapshot e = entry_at(path, rng() >> (rng() % 64));
    if (rng() % 2) e.repo_path = path;
    // About one id in three gets a random upper half and so needs more than 64 bits. The lower
    // half is shifted by a random amount, which spreads the values over many encoded lengths.
    e.node_id = (static_cast<unsigned __int128>(rng() % 3 == 0 ? rng() : 0) << 64) | (rng() >> (rng() % 64));
    if (rng() % 5 == 0) e.kind.value = NodeKind::Directory{hash_of(static_cast<std::uint8_t>(rng()))};
    if (rng() % 20 == 0) e.kind.value = NodeKind::Symlink{"t"};
    // The kind may have become a directory or a link just above, so the file is asked for rather
    // than assumed.
    if (auto* f = std::get_if<NodeKind::File>(&e.kind.value)) f->executable = rng() % 2;
    e.is_dehydrated = rng() % 2;
    e.is_pinned = rng() % 2;
    e.scheduled_state = states[rng() % states.size()];
    if (rng() % 20 == 0) e.changelist_id = "cl";
    if (rng() % 20 == 0) e.moved_from = "m";
    Bytes row = row_of(e);
    if (expect_entry_readers_agree(path, row)) ++taken;
    // The result is not used because a cut row may be declined. What matters are the checks
    // inside, which run if it is taken.
    expect_entry_readers_agree(path, Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(rng() % row.size())));
    // About one change in eight picks a number marker or a small value on purpose; the rest are
    // any byte.
    row[rng() % row.size()] = static_cast<std::uint8_t>(rng() % 8 == 0 ? "\x00\x01\x02\xFB\xFC\xFD\xFE\xFF"[rng() % 8]
                                                                       : rng());
    expect_entry_readers_agree(path, row);
  }
  // Guards against a straight reader that passes by declining everything. With six known states of
  // seven and three extras at one in twenty each, about 294 of the 400 rows should be taken.
  EXPECT_GT(taken, 200u);  // most random entries are of the common case
}

// ---- delta and meta-only saves -----------------------------------------------------------

// Counts the row writes of the store: every put consults the Write hook.
struct PutCounter {
  // The script lets a million writes pass, so it only counts and fails none. Create the counter
  // after the set-up writes, because those before it are not included.
  PutCounter() { faults.arm(oslayer::fault::Op::Write, oslayer::fault::Script().pass(1'000'000)); }
  std::uint64_t puts() const { return oslayer::fault::hits(oslayer::fault::Op::Write); }
  oslayer::fault::Guard faults;
};

TEST_F(WorkspaceDb, DeltaSaveWritesOnlyTheGivenPaths) {
  WorkspaceState s = full_state();
  for (int i = 0; i < 50; ++i) {
    const std::string p = "bulk/" + std::to_string(i);
    s.entries.emplace(p, entry_at(p, static_cast<std::uint64_t>(i)));
  }
  ASSERT_TRUE(save_state(store, s));
  // Rewrite an untouched row behind the save's back: a delta save must not
  // bring it back to the state's value.
  const Bytes marker = vesk_core::envelope::encode_record(entry_at("marker"), 1).value();
  put_raw(kTableEntries, "bulk/7", marker);

  s.entries.at("a.txt").scheduled_state = "modified";
  s.entries.erase("dir/b.bin");
  s.manifests.erase("dir/b.bin");
  s.lock_policies.erase("dir/b.bin");
  s.entries.emplace("added.txt", entry_at("added.txt", 77));
  // The two lists decide which path rows are touched. The save does not look for other
  // differences, which is why the planted bulk/7 row must survive.
  const std::vector<std::string> changed = {"a.txt", "added.txt"};
  const std::vector<std::string> removed = {"dir/b.bin"};

  PutCounter counter;
  const auto counts = save_state_delta(store, s, changed, removed);
  ASSERT_TRUE(counts) << counts.error().to_string();
  EXPECT_FALSE(counts->full_save);
  // The two entry rows are a.txt and added.txt. The new path has no manifest and no lock policy,
  // so those counts stay at 1.
  EXPECT_EQ(counts->entry_rows, 2u);
  EXPECT_EQ(counts->manifest_rows, 1u);     // a.txt
  EXPECT_EQ(counts->lock_policy_rows, 1u);  // a.txt
  // meta + 4 key rows + 2 changelists + the 4 path rows above.
  EXPECT_EQ(counter.puts(), 1u + 4u + 2u + 4u);

  EXPECT_EQ(*get_raw(kTableEntries, "bulk/7"), marker);
  WorkspaceState loaded = load();
  // Puts the state's value back over the planted marker, so that one comparison can check the rest
  // of the state.
  loaded.entries.at("bulk/7") = s.entries.at("bulk/7");
  EXPECT_EQ(loaded, s);
}

TEST_F(WorkspaceDb, DeltaSaveEdges) {
  WorkspaceState s = full_state();
  ASSERT_TRUE(save_state(store, s));

  // Both lists empty: meta rows and changelists are still written.
  s.base_rev = 99;
  s.changelists["cl-2"] = "new";
  // Changelists have no change list of their own. The save brings the whole table into line with
  // the state, so cl-1 has to disappear although neither path list is given.
  s.changelists.erase("cl-1");
  auto empty = save_state_delta(store, s, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->entry_rows, 0u);
  EXPECT_EQ(load(), s);

  // A path in both lists is removed and written again; a changed path the
  // state lacks is removed.
  const std::vector<std::string> both = {"a.txt", "dir/b.bin"};
  s.entries.erase("dir/b.bin");
  s.manifests.erase("dir/b.bin");
  s.lock_policies.erase("dir/b.bin");
  // The order matters for a.txt: if the removals ran after the writes, its row would be gone.
  ASSERT_TRUE(save_state_delta(store, s, both, both));
  EXPECT_EQ(keys_of(kTableEntries), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(load(), s);
}

TEST_F(WorkspaceDb, DeltaAndMetaSavesWithoutMetaRowDoAFullSave) {
  const WorkspaceState s = full_state();
  put_raw(kTableLegacyState, kLegacyStateKey, vesk_core::envelope::encode_record(s, 1).value());
  const std::vector<std::string> none;
  auto counts = save_state_delta(store, s, none, none);
  ASSERT_TRUE(counts);
  // Without a meta row there is nothing a delta could build on, so the empty lists are set aside
  // and the whole state is written. The flag tells the caller that this happened.
  EXPECT_TRUE(counts->full_save);
  EXPECT_FALSE(has_table(kTableLegacyState));
  EXPECT_EQ(load(), s);

  TempDir other_dir{"vesk-wsdb-b"};
  auto other = create_workspace_store(other_dir / "ws").value();
  // The same holds for a store with no state at all: a meta save into it writes entries and
  // manifests as well, as the load below shows.
  ASSERT_TRUE(save_meta(other, s));
  EXPECT_EQ(load_state(other).value(), s);
}

TEST_F(WorkspaceDb, SavesFromTheCompactTableWriteWhatSavesFromTheMapsWrite) {
  // Two databases given the same saves, one from the state's maps and one
  // from a table changed in place (its overlay in use) beside a state whose
  // maps are empty: a full save over older rows, then a delta save, and a
  // delta save on a database holding only the legacy row, whose full save
  // must write the table's rows rather than the empty maps.
  const auto rows_without_meta = [&](WorkspaceStore& which) {
    std::swap(store, which);
    auto rows = dump();
    std::swap(store, which);
    rows.erase(std::string(kTableMeta));
    return rows;
  };
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy row" : "meta row");
    TempDir maps_dir{"vesk-wsdb-maps"};
    TempDir table_dir{"vesk-wsdb-table"};
    WorkspaceStore by_maps = create_workspace_store(maps_dir / "ws").value();
    WorkspaceStore by_table = create_workspace_store(table_dir / "ws").value();
    const WorkspaceState before = full_state();
    // The older state has one path more, with an entry, a manifest and a cached row. A save that
    // fails to clear rows no longer tracked would leave old/x behind.
    WorkspaceState older = before;
    older.entries.emplace("old/x", entry_at("old/x", 5));
    older.manifests.emplace("old/x", manifest_of(5));
    const std::pair<std::string, StatCacheEntry> cached[] = {{"a.txt", {.size = 1}}, {"old/x", {.size = 5}}};
    for (WorkspaceStore* which : {&by_maps, &by_table}) {
      if (legacy) {
        std::swap(store, *which);
        put_raw(kTableLegacyState, kLegacyStateKey, vesk_core::envelope::encode_record(older, 1).value());
        std::swap(store, *which);
      } else {
        ASSERT_TRUE(save_state(*which, older));
      }
      ASSERT_TRUE(save_stat_cache(*which, cached, {}));
    }

    WorkspaceState after = before;
    after.entries.erase("dir/b.bin");
    after.manifests.erase("dir/b.bin");
    after.lock_policies.erase("dir/b.bin");
    after.entries.emplace("new.txt", entry_at("new.txt", 9));
    after.entries.at("a.txt").changelist_id = "cl-1";
    TrackedTable tracked = TrackedTable::from_maps(before.entries, before.manifests);
    tracked.erase("dir/b.bin");
    tracked.put_entry("new.txt", entry_at("new.txt", 9));
    tracked.put_entry("a.txt", after.entries.at("a.txt"));
    // Makes sure the changes are still held apart from the table's base rows. On a compacted table
    // the test would pass without trying the overlay.
    ASSERT_FALSE(tracked.compacted());
    // This state still holds the changelists, lock policies and meta values; only entries and
    // manifests come from the table passed beside it.
    WorkspaceState bare = after;
    bare.entries.clear();
    bare.manifests.clear();

    const std::vector<std::string> changed = {"a.txt", "new.txt"};
    // In the legacy run old/x is still in the stored row, while in the other run the full save has
    // already removed it. Naming a path without a row must do no harm.
    const std::vector<std::string> removed = {"dir/b.bin", "old/x"};
    if (!legacy) {
      ASSERT_TRUE(save_state(by_maps, before));
      WorkspaceState bare_before = before;
      bare_before.entries.clear();
      bare_before.manifests.clear();
      ASSERT_TRUE(save_state(by_table, bare_before, TrackedTable::from_maps(before.entries, before.manifests)));
      EXPECT_EQ(rows_without_meta(by_maps), rows_without_meta(by_table));
    }
    const auto by_maps_counts = save_state_delta(by_maps, after, changed, removed).value();
    const auto by_table_counts = save_state_delta(by_table, bare, tracked, changed, removed).value();
    EXPECT_EQ(by_table_counts.full_save, legacy);
    EXPECT_EQ(std::tie(by_table_counts.entry_rows, by_table_counts.manifest_rows),
              std::tie(by_maps_counts.entry_rows, by_maps_counts.manifest_rows));
    EXPECT_EQ(rows_without_meta(by_maps), rows_without_meta(by_table));
    // Loading proves that rows written from the table form a complete state, meta values included,
    // and not just rows equal to the other store's.
    EXPECT_EQ(load_state(by_table).value(), after);
  }
}

TEST_F(WorkspaceDb, UpdateMetaChangesOnlyThePendingSession) {
  ASSERT_TRUE(save_state(store, full_state()));
  ASSERT_TRUE(put_deleted_props(store, "a.txt", "p"));
  auto before = dump();
  ASSERT_TRUE(update_meta(store, std::nullopt));
  auto after = dump();

  auto meta_before = decode_meta_row(before[std::string(kTableMeta)][std::string(kMetaKey)]).value();
  auto meta_after = decode_meta_row(after[std::string(kTableMeta)][std::string(kMetaKey)]).value();
  EXPECT_FALSE(meta_after.pending_upload_session);
  // Copies the one field that should differ back in, so the next comparison covers the remaining
  // fields, including a token that must not have been protected afresh.
  meta_after.pending_upload_session = meta_before.pending_upload_session;
  EXPECT_EQ(meta_after, meta_before);  // the protected token byte for byte
  // With the meta row taken out of both dumps, the other rows must match exactly, the
  // deleted-property row written above among them.
  after[std::string(kTableMeta)].erase(std::string(kMetaKey));
  before[std::string(kTableMeta)].erase(std::string(kMetaKey));
  EXPECT_EQ(after, before);

  ASSERT_TRUE(update_meta(store, "up-2"));
  WorkspaceState expected = full_state();
  expected.pending_upload_session = "up-2";
  EXPECT_EQ(load(), expected);
}

TEST_F(WorkspaceDb, UpdateMetaOnALegacyDatabaseConverts) {
  put_raw(kTableLegacyState, kLegacyStateKey, vesk_core::envelope::encode_record(full_state(), 1).value());
  // There is no meta row to patch, so the session is set as part of a full conversion that also
  // drops the legacy table.
  ASSERT_TRUE(update_meta(store, "up-9"));
  EXPECT_FALSE(has_table(kTableLegacyState));
  EXPECT_EQ(load().pending_upload_session, "up-9");
}

// A state loaded compactly keeps its entries and manifests in its table and
// leaves the maps empty; the meta save's conversion of a legacy database
// must still write every entry the legacy row held.
TEST_F(WorkspaceDb, MetaSaveOfACompactStateOnALegacyDatabaseKeepsEveryEntry) {
  put_raw(kTableLegacyState, kLegacyStateKey, vesk_core::envelope::encode_record(full_state(), 1).value());
  TrackedState loaded = load_tracked_state(store).value();
  ASSERT_TRUE(loaded.state.entries.empty());
  loaded.state.effective_role = "admin";
  loaded.state.repo_slug = "other";
  // Only the state is passed, with empty maps, so the entries and manifests have to come from the
  // stored legacy row, while the role and slug come from the argument. Writing the maps as given
  // would empty the workspace.
  ASSERT_TRUE(save_meta(store, loaded.state));

  EXPECT_FALSE(has_table(kTableLegacyState));
  WorkspaceState expected = full_state();
  expected.effective_role = "admin";
  expected.repo_slug = "other";
  EXPECT_EQ(load(), expected);
}

TEST_F(WorkspaceDb, RoleAndOrgSaveKeepsWhatAnotherOperationSavedMeanwhile) {
  ASSERT_TRUE(save_state(store, full_state()));
  // The caller's copy is older than the stored state: a commit moved the
  // base and the branch after it was loaded.
  WorkspaceState newer = full_state();
  newer.base_rev = 43;
  newer.branch_path = "/feature";
  newer.pending_upload_session.reset();
  ASSERT_TRUE(save_state(store, newer));

  // The call takes just the two values and no state, so an outdated copy cannot put the old base
  // or branch back. A missing organisation clears the stored one instead of leaving it alone.
  ASSERT_TRUE(save_role_and_org(store, "admin", std::nullopt));
  WorkspaceState expected = newer;
  expected.effective_role = "admin";
  expected.server_org.reset();
  EXPECT_EQ(load(), expected);

  ASSERT_TRUE(save_role_and_org(store, "viewer", "Big Co"));
  expected.effective_role = "viewer";
  expected.server_org = "Big Co";
  EXPECT_EQ(load(), expected);
}

TEST_F(WorkspaceDb, RoleAndOrgSaveOnALegacyDatabaseConverts) {
  put_raw(kTableLegacyState, kLegacyStateKey, vesk_core::envelope::encode_record(full_state(), 1).value());
  // On a legacy database the two new values are merged with what the old row holds, and the result
  // is written in the table form.
  ASSERT_TRUE(save_role_and_org(store, "admin", "Big Co"));
  EXPECT_FALSE(has_table(kTableLegacyState));
  WorkspaceState expected = full_state();
  expected.effective_role = "admin";
  expected.server_org = "Big Co";
  EXPECT_EQ(load(), expected);
}

// ---- stat cache ----------------------------------------------------------------------

TEST_F(WorkspaceDb, StatCacheSaveAndLoad) {
  // Empty input touches nothing, even without the table.
  ASSERT_TRUE(save_stat_cache(store, {}, {}));
  EXPECT_FALSE(has_table(kTableStatCache));
  EXPECT_TRUE(load_stat_cache(store).value().empty());

  const StatCacheEntry old_entry{1, 1, 1, hash_of(1)};
  const StatCacheEntry new_entry{2, 2, 2, hash_of(2)};
  const std::vector<std::pair<std::string, StatCacheEntry>> first = {{"a", old_entry}, {"b", old_entry}};
  ASSERT_TRUE(save_stat_cache(store, first, {}));
  // Removals run first, so a path in both lists ends with the written entry.
  const std::vector<std::pair<std::string, StatCacheEntry>> second = {{"a", new_entry}};
  const std::vector<std::string> removals = {"a", "b"};
  ASSERT_TRUE(save_stat_cache(store, second, removals));
  // The header is complete and supported but the JSON after it is broken. The row is left out and
  // the load succeeds, so a damaged cache costs only the cached entry.
  put_raw(kTableStatCache, "bad", {0x71, 0x9E, 0x01, 0x4A, 0x01, 0x00, '{', 'x'});
  EXPECT_EQ(load_stat_cache(store).value(), (StatCacheRows{{"a", new_entry}}));
}

TEST_F(WorkspaceDb, StatCacheByTableIdsHoldsTheTrackedRowsOnly) {
  // Rows of tracked paths come back by id, times past 64 bits included; rows
  // of other paths and rows that do not decode are left out.
  WorkspaceState s = full_state();
  for (const std::string& path : {std::string("c/1"), std::string("c/2"), std::string("wide")})
    s.entries.emplace(path, entry_at(path, 3));
  ASSERT_TRUE(save_state(store, s));
  // The first entry's times fit 64 bits and the second's do not, at 2^80 and minus 2^70, so both
  // widths have to come back unchanged by id.
  const StatCacheEntry plain{7, -5, 130'000'000'000'000'000, hash_of(3)};
  const StatCacheEntry wide{8, static_cast<__int128>(1) << 80, -(static_cast<__int128>(1) << 70), hash_of(4)};
  const std::vector<std::pair<std::string, StatCacheEntry>> rows = {
      {"a.txt", plain}, {"c/2", plain}, {"not-tracked", plain}, {"wide", wide}};
  ASSERT_TRUE(save_stat_cache(store, rows, {}));
  put_raw(kTableStatCache, "c/1", {0xFF});

  const TrackedState loaded = load_tracked_state(store).value();
  const TrackedStatCache by_id = load_stat_cache(store, loaded.tracked).value();
  // Five rows are stored and three count: not-tracked has no id in the table, and the row of c/1
  // cannot be decoded.
  EXPECT_EQ(by_id.size(), 3u);
  std::map<std::string, StatCacheEntry> seen;
  TrackedTable::Reader reader(loaded.tracked);
  for (std::uint32_t id = 0; id < loaded.tracked.size(); ++id)
    if (const auto row = by_id.at(id)) seen.emplace(std::string(reader.at(id).path()), *row);
  EXPECT_EQ(seen, (std::map<std::string, StatCacheEntry>{{"a.txt", plain}, {"c/2", plain}, {"wide", wide}}));

  // Ids of a table with changes not folded in stand for nothing: no rows.
  TrackedTable changed = loaded.tracked;
  changed.erase("a.txt");
  EXPECT_TRUE(load_stat_cache(store, changed).value().empty());
}

TEST_F(WorkspaceDb, StatCacheEntryFromAFilesTimes) {
  const auto file = dir / "f.bin";
  std::ofstream(file) << "12345";
  struct Case {
    time_t sec;
    __int128 mtime_ns;
  } cases[] = {{1, 1'000'000'000}, {-1, -1'000'000'000}, {0, 0}};
  for (const auto& c : cases) {
    // Access and modification time are set alike. The case of -1 second, before 1970, must give
    // -1,000,000,000 nanoseconds and not a large positive number.
    const timespec times[2] = {{c.sec, 0}, {c.sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto attributes = oslayer::attributes::get_attributes(file).value();
    const StatCacheEntry e = stat_cache_entry_from_metadata(attributes);
    EXPECT_EQ(e.mtime_ns, c.mtime_ns) << static_cast<long long>(c.sec);
    EXPECT_EQ(e.size, 5u);
    // The creation time goes in as the number the attributes report, without conversion, so it is
    // only good for comparing with another value from the same source.
    EXPECT_EQ(e.ctime_ns, static_cast<__int128>(attributes.creation_filetime));
    // File attributes say nothing about content, so the hash stays zero until a verified one is
    // filled in.
    EXPECT_EQ(e.manifest_whole_hash, Blake3Hash{});
  }
}

TEST(WorkspaceStatCache, RefreshWritesOnlyWhatChanged) {
  const StatCacheEntry stamp{10, 20, 30, Blake3Hash{}};
  const Blake3Hash verified = hash_of(5);
  const StatCacheEntry same{10, 20, 30, verified};
  struct Case {
    const char* name;
    std::optional<StatCacheEntry> cached;
    bool writes;
  } cases[] = {
      {"none cached", std::nullopt, true},
      {"equal", same, false},
      {"ctime differs", StatCacheEntry{10, 20, 31, verified}, true},
      {"mtime differs", StatCacheEntry{10, 21, 30, verified}, true},
      {"size differs", StatCacheEntry{11, 20, 30, verified}, true},
      {"hash differs", StatCacheEntry{10, 20, 30, hash_of(6)}, true},
  };
  for (const auto& c : cases) {
    // A null pointer stands for "nothing cached". No result means the cached row is already right
    // and need not be written; otherwise the result joins the file's current size and times with
    // the verified hash. With a cached ctime of 31, for instance, the new row has 30.
    const auto result = refresh_stat_cache_entry(stamp, verified, c.cached ? &*c.cached : nullptr);
    EXPECT_EQ(result.has_value(), c.writes) << c.name;
    if (result) {
      EXPECT_EQ(*result, same) << c.name;
    }
  }
}

// ---- deleted properties -----------------------------------------------------------------

TEST_F(WorkspaceDb, DeletedPropertiesAddOnceAndRemoveTheRowWhenEmpty) {
  // Clearing nothing must not create the table as a side effect.
  ASSERT_TRUE(clear_deleted_props(store, {}));
  EXPECT_FALSE(has_table(kTableDeletedProps));

  ASSERT_TRUE(put_deleted_props(store, "a.txt", "p1"));
  ASSERT_TRUE(put_deleted_props(store, "a.txt", "p2"));
  // Adding p1 a second time changes nothing: the list keeps one copy, and names stay in the order
  // they were first added.
  ASSERT_TRUE(put_deleted_props(store, "a.txt", "p1"));
  ASSERT_TRUE(put_deleted_props(store, "b.txt", "p1"));
  EXPECT_EQ(load_deleted_props(store).value(),
            (DeletedPropsRows{{"a.txt", {"p1", "p2"}}, {"b.txt", {"p1"}}}));

  {
    // Removing an unknown name, or from a path without a row, writes nothing.
    PutCounter counter;
    ASSERT_TRUE(remove_deleted_props(store, "a.txt", "zz"));
    ASSERT_TRUE(remove_deleted_props(store, "nope", "p1"));
    EXPECT_EQ(counter.puts(), 0u);
  }
  ASSERT_TRUE(remove_deleted_props(store, "a.txt", "p1"));
  // Taking out the last name deletes the row instead of leaving an empty list, as the next line
  // checks.
  ASSERT_TRUE(remove_deleted_props(store, "b.txt", "p1"));
  EXPECT_FALSE(get_raw(kTableDeletedProps, "b.txt"));
  EXPECT_EQ(load_deleted_props(store).value(), (DeletedPropsRows{{"a.txt", {"p2"}}}));

  // An empty stored list is left out of the map.
  put_raw(kTableDeletedProps, "c.txt", encode_deleted_props_row({}).value());
  EXPECT_EQ(load_deleted_props(store).value().count("c.txt"), 0u);

  // The list mixes a path with names, one with an empty stored list and one without a row;
  // clearing accepts all three.
  const std::vector<std::string> paths = {"a.txt", "c.txt", "never"};
  ASSERT_TRUE(clear_deleted_props(store, paths));
  EXPECT_TRUE(load_deleted_props(store).value().empty());
}

TEST_F(WorkspaceDb, UndecodableDeletedPropertiesRowFailsTheLoad) {
  put_raw(kTableDeletedProps, "a.txt", envelope_bytes(2, 0x4A, "[]"));
  auto loaded = load_deleted_props(store);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), CoreErrorKind::UnsupportedFormatVersion);
  // Adding a name has to read the stored list first. When that list cannot be decoded the call
  // fails rather than replacing it, because the names in it would be lost.
  EXPECT_FALSE(put_deleted_props(store, "a.txt", "p"));
}

// ---- lock overrides -------------------------------------------------------------------------

TEST_F(WorkspaceDb, LockOverridesApplyToTrackedEntriesOnly) {
  ASSERT_TRUE(save_state(store, full_state()));
  const auto encoded = [](vesk_client::workspace::LockOverride o) {
    Bytes out;
    vesk_client::workspace::encode_bin(o, out);
    return out;
  };
  // An override with both fields absent is not the same as no override: it takes away the token
  // "lk" stored with the entry.
  put_raw(kTableLockOverrides, "a.txt", encoded({std::nullopt, std::nullopt}));
  put_raw(kTableLockOverrides, "dir/b.bin", encoded({"t2", "carla"}));
  // An override for a path without an entry is ignored; it must not create one.
  put_raw(kTableLockOverrides, "untracked", encoded({"t3", "dan"}));
  // This undecodable row sorts between a.txt and dir/b.bin, so the result also shows that the
  // overrides after it are still applied.
  put_raw(kTableLockOverrides, "aa-bad", {0xFF, 0xFF});

  const WorkspaceState loaded = load();
  WorkspaceState expected = full_state();
  expected.entries["a.txt"].lock_token.reset();
  expected.entries["a.txt"].lock_owner.reset();
  expected.entries["dir/b.bin"].lock_token = "t2";
  expected.entries["dir/b.bin"].lock_owner = "carla";
  EXPECT_EQ(loaded, expected);
}

TEST_F(WorkspaceDb, EntryLockSaveChangesOnlyTheLockFieldsOfStoredRows) {
  ASSERT_TRUE(save_state(store, full_state()));
  // Another operation saves meanwhile: a new base, an edited entry, one gone.
  WorkspaceState newer = full_state();
  newer.base_rev = 43;
  newer.entries["dir/b.bin"].scheduled_state = "modified";
  newer.entries.erase("a.txt");
  newer.manifests.erase("a.txt");
  ASSERT_TRUE(save_state(store, newer));
  // An override left here would win over the entry row at the next load and hide the token saved
  // below, so the lock save has to remove it along with its write.
  put_raw(kTableLockOverrides, "dir/b.bin", [] {
    Bytes out;
    encode_bin(LockOverride{"stale", "old"}, out);
    return out;
  }());

  // Only dir/b.bin still has a stored entry. The changes for a.txt, removed meanwhile, and for a
  // path that never existed must be passed over without creating rows.
  const EntryLockChange changes[] = {{"dir/b.bin", "t-new", "ana"}, {"a.txt", std::nullopt, std::nullopt},
                                     {"never", "t", "x"}};
  ASSERT_TRUE(save_entry_locks(store, changes));
  WorkspaceState expected = newer;
  expected.entries["dir/b.bin"].lock_token = "t-new";
  expected.entries["dir/b.bin"].lock_owner = "ana";
  EXPECT_EQ(load(), expected);
  EXPECT_FALSE(get_raw(kTableLockOverrides, "dir/b.bin"));

  const EntryLockChange clear[] = {{"dir/b.bin", std::nullopt, std::nullopt}};
  ASSERT_TRUE(save_entry_locks(store, clear));
  // dir/b.bin had no lock in the newer state, so clearing the lock leads back to exactly that
  // state, with the other operation's base and edit kept.
  EXPECT_EQ(load(), newer);
}

TEST_F(WorkspaceDb, EntryLockSaveOnALegacyDatabasePatchesAndConverts) {
  put_raw(kTableLegacyState, kLegacyStateKey, vesk_core::envelope::encode_record(full_state(), 1).value());
  const EntryLockChange changes[] = {{"a.txt", std::nullopt, std::nullopt}};
  // The change is applied to the entry inside the legacy row and the whole state is then written
  // in the table form, so the rest of the old content is kept.
  ASSERT_TRUE(save_entry_locks(store, changes));
  WorkspaceState expected = full_state();
  expected.entries["a.txt"].lock_token.reset();
  EXPECT_EQ(load(), expected);
  EXPECT_FALSE(has_table(kTableLegacyState));
}

}  // namespace workspace_db_test
