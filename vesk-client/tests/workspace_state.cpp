// Workspace state records: entry and manifest row bytes, the JSON readers of
// the state, meta and stat-cache records, the legacy state row, snapshots and
// the branch name.

#include "vesk-client/workspace/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/envelope.hpp"

namespace workspace_state_test {

using namespace vesk_client::workspace;
namespace codec = vesk_core::codec;
using vesk_core::records::NodeKind;
using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The length is cast to one byte, which matches the stored form for texts of up to 250 bytes.
Bytes counted(std::string_view s) { return cat({{static_cast<std::uint8_t>(s.size())}, text_bytes(s)}); }

Blake3Hash filled(std::uint8_t b) {
  Blake3Hash h;
  h.bytes.fill(b);
  return h;
}

// The element is an int and the count is free, so callers can also build arrays that must be
// refused, such as 31 elements or elements of 256.
std::string hash_json(int b, int n = 32) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(b);
  return s + "]";
}

// An accepted text gives a fixed marker instead of a message, so one string comparison covers both
// outcomes.
template <class T>
std::string json_error(std::string_view text) {
  auto r = T::deserialize_json(text_bytes(text));
  return r ? "<ok>" : r.error().message;
}

Bytes entry_row(const WorkspaceEntrySnapshot& e) {
  Bytes out;
  const std::size_t n = encode_record_bin(e, out).value();
  EXPECT_EQ(n, out.size());
  return out;
}

// ---- entry and manifest rows --------------------------------------------------------

TEST(WorkspaceEntryRow, DefaultEntryBytes) {
  // The first four zeros are the two empty paths, node_id and the File index. After the 32 hash
  // bytes come size, flag, absent eviction and property count, then default, no lock token or
  // owner, two false flags, clean and no moved_from: 4 + 32 + 4 + 8 + 4 + 6 + 1 = 59.
  const Bytes expected = cat({{0x00, 0x00, 0x00, 0x00}, Bytes(32, 0x00), {0x00, 0x00, 0x00, 0x00},
                              counted("default"), {0x00, 0x00, 0x00, 0x00}, counted("clean"), {0x00}});
  ASSERT_EQ(expected.size(), 59u);
  EXPECT_EQ(entry_row(WorkspaceEntrySnapshot{}), expected);
}

TEST(WorkspaceEntryRow, LengthAndIntegerMarkers) {
  WorkspaceEntrySnapshot e;
  e.rel_path = std::string(251, 'r');
  // A length follows the integer rule: 251 needs the marker FB and two bytes, while 250 is the
  // single byte FA. In the second row the text therefore takes indices 1 to 250 and repo_path
  // starts at 251.
  Bytes row = entry_row(e);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 3), (Bytes{0xFB, 0xFB, 0x00}));
  e.rel_path = std::string(250, 'r');
  row = entry_row(e);
  EXPECT_EQ(row[0], 0xFA);
  EXPECT_EQ(row[251], 0x00);  // then the empty repo_path

  WorkspaceEntrySnapshot wide;
  // 2^64 is the first node_id that needs FE and sixteen bytes, with its 1 in the ninth of them;
  // 2^64 - 1 still fits FD and eight. Both start at index 2, after the two empty paths.
  wide.node_id = static_cast<unsigned __int128>(1) << 64;
  row = entry_row(wide);
  EXPECT_EQ(Bytes(row.begin() + 2, row.begin() + 19), cat({{0xFE}, Bytes(8, 0x00), {0x01}, Bytes(7, 0x00)}));
  EXPECT_EQ(codec::decode_compact<WorkspaceEntrySnapshot>(row).value().value, wide);
  wide.node_id = ~std::uint64_t{0};
  row = entry_row(wide);
  EXPECT_EQ(Bytes(row.begin() + 2, row.begin() + 11), cat({{0xFD}, Bytes(8, 0xFF)}));
  EXPECT_EQ(codec::decode_compact<WorkspaceEntrySnapshot>(row).value().value, wide);
}

TEST(WorkspaceEntryRow, PropertiesInNameOrder) {
  WorkspaceEntrySnapshot e;
  e.properties.emplace("b", Bytes{0x10});
  e.properties.emplace("a", Bytes{});
  const Bytes row = entry_row(e);
  // After rel_path, repo_path, node_id and the 36 bytes of the default File kind.
  const Bytes props(row.begin() + 39, row.begin() + 39 + 7);
  // b was inserted first, yet a leads. The seven bytes end with the length of b's value, so the
  // 0x10 behind it is outside this comparison.
  EXPECT_EQ(props, (Bytes{0x02, 0x01, 'a', 0x00, 0x01, 'b', 0x01}));
}

TEST(WorkspaceEntryRow, ManifestRowsAndBufferReuse) {
  Bytes buffer;
  EXPECT_EQ(encode_record_bin(FileManifest{FileManifest::Flat{0, filled(0), {}}}, buffer).value(), 35u);
  EXPECT_EQ(buffer, cat({{0x00, 0x00}, Bytes(32, 0x00), {0x00}}));
  // Encoding appends; the save resets the length before each row.
  WorkspaceEntrySnapshot e;
  // The return value counts this record alone: 59, though the buffer now holds 35 + 59 = 94 bytes.
  // A caller that took the buffer size for the row length would store the previous row along with
  // this one.
  EXPECT_EQ(encode_record_bin(e, buffer).value(), 59u);
  EXPECT_EQ(buffer.size(), 94u);
  buffer.clear();
  EXPECT_EQ(encode_record_bin(e, buffer).value(), 59u);
  EXPECT_EQ(buffer.size(), 59u);
}

// Keys left out of an object and elements left off the end of an array keep the defaults of a new
// entry. Further down, decode_record reads an enveloped row and a bare one through the same call,
// so a row may change its form on the next save and still be found readable.
TEST(WorkspaceEntryRow, JsonRowsAreReadAndSavedAgainCompact) {
  const auto only_path = codec::read_json<WorkspaceEntrySnapshot>(R"({"rel_path":"a/b.png"})").value();
  WorkspaceEntrySnapshot want;
  want.rel_path = "a/b.png";
  EXPECT_EQ(only_path, want);
  EXPECT_EQ(only_path.changelist_id, "default");
  EXPECT_EQ(only_path.scheduled_state, "clean");

  const auto positional = codec::read_json<WorkspaceEntrySnapshot>(R"(["a","/a",7])").value();
  want.rel_path = "a";
  want.repo_path = "/a";
  want.node_id = 7;
  EXPECT_EQ(positional, want);

  // An enveloped JSON row reads, and its next save is the bare compact form.
  want.kind = NodeKind::Symlink{"../target"};
  const Bytes enveloped = vesk_core::envelope::encode_record(want, 1).value();
  const auto read = vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(enveloped, 1, "workspace.mdb").value();
  EXPECT_EQ(read, want);
  const Bytes saved = entry_row(read);
  EXPECT_EQ(saved, codec::to_compact(want));
  EXPECT_EQ(vesk_core::envelope::decode_record<WorkspaceEntrySnapshot>(saved, 1, "workspace.mdb").value(), want);
}

// ---- state, meta and stat-cache JSON --------------------------------------------------

std::string state_json(std::string_view extra_members, std::string_view drop = "") {
  // Keys of optional fields are absent here, and tests add them through extra_members. Dropping a
  // key and adding it back as an extra replaces its value, as the null username case does. Extras
  // follow a comma without a check, so at least one listed member must remain.
  const std::pair<const char*, const char*> members[] = {
      {"workspace_id", R"("ws-0123abcd")"}, {"server_origin", R"("https://vesk.example:7443")"},
      {"branch_path", R"("main")"},         {"base_rev", "12"},
      {"auth_token", R"("")"},              {"username", R"("ana")"},
      {"accept_self_signed", "false"},      {"vfs_enabled", "true"},
      {"sparse_prefixes", R"(["/art"])"},  {"effective_role", R"("write")"},
      {"changelists", R"({"default":"Default Changelist"})"},
      {"entries", "{}"},                    {"manifests", "{}"},
      {"lock_policies", R"({"a.psd":"Required","b.psd":{"Auto":null}})"},
  };
  std::string s = "{";
  for (const auto& [k, v] : members) {
    if (k == drop) continue;
    if (s.size() > 1) s += ",";
    s += fmt::format(R"("{}":{})", k, v);
  }
  if (!extra_members.empty()) s += fmt::format(",{}", extra_members);
  return s + "}";
}

TEST(WorkspaceStateJson, RequiredAndOptionalKeys) {
  const auto state = WorkspaceState::deserialize_json(text_bytes(state_json(""))).value();
  EXPECT_EQ(state.workspace_id, "ws-0123abcd");
  EXPECT_EQ(state.base_rev, 12u);
  EXPECT_TRUE(state.vfs_enabled);
  EXPECT_EQ(state.lock_policies.at("a.psd"), LockPolicy::Required);
  // A policy is accepted in two spellings: as plain text, and as an object with the name as key
  // and null as value.
  EXPECT_EQ(state.lock_policies.at("b.psd"), LockPolicy::Auto);
  EXPECT_FALSE(state.ca_cert_path || state.pending_upload_session || state.server_org);
  EXPECT_FALSE(state.base_root_node_rev_id || state.pinned_cert_sha256 || state.repo_slug ||
               state.authz_fingerprint);

  // For an option, null and a missing key mean the same: ca_cert_path is null here and absent in
  // the state above, and both leave it unset.
  const auto with_nulls = WorkspaceState::deserialize_json(
      text_bytes(state_json(R"("ca_cert_path":null,"repo_slug":"game","authz_fingerprint":)" + hash_json(5))));
  ASSERT_TRUE(with_nulls.has_value()) << with_nulls.error().to_string();
  EXPECT_FALSE(with_nulls->ca_cert_path);
  EXPECT_EQ(with_nulls->repo_slug, "game");
  EXPECT_EQ(with_nulls->authz_fingerprint, filled(5));

  EXPECT_EQ(json_error<WorkspaceState>(state_json("", "username")), "missing field `username`");
  EXPECT_EQ(json_error<WorkspaceState>(state_json("", "lock_policies")), "missing field `lock_policies`");
}

// Unknown keys are skipped with whatever they nest, in all three records. They differ on missing
// keys: meta and stat-cache records fill them with defaults, so an empty object equals a new
// record, while a state reports the missing field.
TEST(WorkspaceStateJson, ReaderRulesOfTheThreeRecords) {
  const std::string nested = R"("later":{"deep":[1,{"x":[true]}]})";
  EXPECT_TRUE(WorkspaceState::deserialize_json(text_bytes(state_json(nested))).has_value());
  EXPECT_EQ(WorkspaceMetaV2::deserialize_json(text_bytes("{" + nested + "}")).value(), WorkspaceMetaV2{});
  EXPECT_EQ(StatCacheEntry::deserialize_json(text_bytes("{" + nested + "}")).value(), StatCacheEntry{});

  EXPECT_EQ(WorkspaceMetaV2::deserialize_json(text_bytes("{}")).value(), WorkspaceMetaV2{});
  EXPECT_EQ(StatCacheEntry::deserialize_json(text_bytes("{}")).value(), StatCacheEntry{});

  struct Case {
    const char* name;
    std::string error;  // empty: any failure
    std::string got;
  };
  // Null is refused for username because that field is plain text and not an option. The i128 case
  // is 2^127, one more than the type can hold; 31 elements are too few for a hash, and 256 does
  // not fit in a byte. For a value that is no record at all, the message names the struct that was
  // expected.
  const Case cases[] = {
      {"stat size twice", "duplicate field `size`", json_error<StatCacheEntry>(R"({"size":1,"size":2})")},
      {"state username null", "", json_error<WorkspaceState>(state_json(R"("username":null)", "username"))},
      {"meta username null", "", json_error<WorkspaceMetaV2>(R"({"username":null})")},
      {"hash of 31", "", json_error<StatCacheEntry>(R"({"manifest_whole_hash":)" + hash_json(1, 31) + "}")},
      {"hash element 256", "",
       json_error<StatCacheEntry>(R"({"manifest_whole_hash":)" + hash_json(256) + "}")},
      {"negative size", "", json_error<StatCacheEntry>(R"({"size":-1})")},
      {"i128 too large", "", json_error<StatCacheEntry>(R"({"mtime_ns":170141183460469231731687303715884105728})")},
      {"not a record", "struct WorkspaceMetaV2", json_error<WorkspaceMetaV2>("true")},
      {"state not a record", "struct WorkspaceState", json_error<WorkspaceState>("1")},
      {"stat not a record", "struct StatCacheEntry", json_error<StatCacheEntry>(R"("x")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.got, "<ok>");
    EXPECT_NE(c.got.find(c.error), std::string::npos) << c.got;
  }
}

TEST(WorkspaceStateJson, ArrayForms) {
  WorkspaceState state;
  state.workspace_id = "ws-1";
  state.changelists = {{"default", "Default Changelist"}};
  state.lock_policies = {{"x", LockPolicy::Advisory}};
  // The array form has 21 places in stored order: 13 meta fields, four options and four maps.
  const std::string full = "[" + std::string(R"("ws-1","","",0,"","",null,false,false,[],null,"",null,)") +
                           R"(null,null,null,null,{"default":"Default Changelist"},{},{},{"x":"Advisory"}])";
  EXPECT_EQ(WorkspaceState::deserialize_json(text_bytes(full)).value(), state);
  // With 17 elements the four maps are missing, and a state does not fill them in. The stat-cache
  // array below may stop early: its absent fourth element becomes the default hash, whereas a
  // fifth element is refused.
  const std::string seventeen = R"(["ws-1","","",0,"","",null,false,false,[],null,"",null,null,null,null,null])";
  EXPECT_EQ(json_error<WorkspaceState>(seventeen), "invalid length 17, expected struct WorkspaceState with 21 elements");

  const auto meta = WorkspaceMetaV2::deserialize_json(
      text_bytes(R"(["ws-2","o","b",3,"t","u","ca",true,false,["/a"],"up","read","org"])")).value();
  EXPECT_EQ(meta.server_org, "org");
  EXPECT_EQ(meta.sparse_prefixes, std::vector<std::string>{"/a"});
  const auto stat = StatCacheEntry::deserialize_json(text_bytes("[5,-6,7]")).value();
  EXPECT_EQ(stat, (StatCacheEntry{5, -6, 7, Blake3Hash{}}));
  EXPECT_NE(json_error<StatCacheEntry>("[1,2,3," + hash_json(0) + ",5]"), "<ok>");
}

TEST(WorkspaceStateJson, WritersGiveEveryKeyInOrder) {
  WorkspaceMetaV2 meta;
  meta.workspace_id = "ws-9";
  meta.base_rev = 4;
  meta.auth_token = "dpapi:00ff";
  meta.sparse_prefixes = {"/a", "/b"};
  meta.server_org = "studio";
  Bytes out;
  meta.serialize_json(out);
  const std::string expected =
      R"({"workspace_id":"ws-9","server_origin":"","branch_path":"","base_rev":4,"auth_token":"dpapi:00ff",)"
      R"("username":"","ca_cert_path":null,"accept_self_signed":false,"vfs_enabled":false,)"
      R"("sparse_prefixes":["/a","/b"],"pending_upload_session":null,"effective_role":"","server_org":"studio"})";
  // The whole text is compared, so the order of keys counts, and unset options have to appear as
  // null instead of being left out.
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  EXPECT_EQ(WorkspaceMetaV2::deserialize_json(out).value(), meta);

  // Times far outside 64 bits, both ways, in both forms.
  const __int128 big = static_cast<__int128>(1) << 70;
  for (const __int128 t : {big, -big}) {
    // Zigzag turns 2^70 into 2^71 and -2^70 into 2^71 - 1. Neither fits in 64 bits, so mtime_ns,
    // right after the one-byte size 10, starts with FE at index 1.
    const StatCacheEntry stat{10, t, -t, filled(1)};
    Bytes json;
    stat.serialize_json(json);
    EXPECT_EQ(StatCacheEntry::deserialize_json(json).value(), stat);
    const Bytes bin = codec::to_compact(stat);
    EXPECT_EQ(bin[1], 0xFE);  // the 16-byte integer form
    EXPECT_EQ(StatCacheEntry::deserialize_bin(bin).value(), stat);
  }
  Bytes json;
  StatCacheEntry{1, big, 0, filled(0)}.serialize_json(json);
  EXPECT_NE(std::string(json.begin(), json.end()).find(R"("mtime_ns":1180591620717411303424,)"), std::string::npos);
}

// ---- legacy state rows ----------------------------------------------------------------

WorkspaceStateLegacyV0 legacy_record() {
  WorkspaceStateLegacyV0 v0;
  v0.workspace_id = "ws-old";
  v0.server_origin = "https://old:7443";
  v0.branch_path = "main";
  v0.base_rev = 77;
  v0.auth_token = "tok";
  v0.username = "ana";
  v0.ca_cert_path = "ca.pem";
  v0.accept_self_signed = true;
  v0.sparse_prefixes = {"/art"};
  v0.effective_role = "admin";
  v0.changelists = {{"default", "Default Changelist"}};
  return v0;
}

TEST(LegacyStateRow, V0RowFailsAsStateThenConverts) {
  const WorkspaceStateLegacyV0 v0 = legacy_record();
  const Bytes row = codec::to_compact(v0);
  // The kind of failure depends on this row's contents. The changelist count 1 is read as a set
  // option whose hash wants 32 bytes, but only 30 remain: 8 for default, 19 for its title and
  // three zero counts for the other maps. A longer row can fail elsewhere with another kind of
  // error.
  const auto as_state = WorkspaceState::deserialize_bin(row);
  ASSERT_FALSE(as_state.has_value());
  EXPECT_EQ(as_state.error().kind, codec::CompactDecodeError::Kind::UnexpectedEnd);

  const auto state = decode_legacy_state_row(row, "workspace.mdb");
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  EXPECT_EQ(state->workspace_id, "ws-old");
  EXPECT_EQ(state->base_rev, 77u);
  EXPECT_EQ(state->ca_cert_path, "ca.pem");
  EXPECT_TRUE(state->accept_self_signed);
  EXPECT_EQ(state->effective_role, "admin");
  EXPECT_EQ(state->changelists, v0.changelists);
  EXPECT_FALSE(state->base_root_node_rev_id || state->pinned_cert_sha256 || state->repo_slug ||
               state->authz_fingerprint);
  EXPECT_EQ(*state, WorkspaceStateLegacyV0(v0).into_state());
}

TEST(LegacyStateRow, CurrentFormsAndFailures) {
  // The same call also takes a state in the current form, bare or in an envelope, so a caller need
  // not know beforehand which form a row has.
  WorkspaceState state = WorkspaceStateLegacyV0(legacy_record()).into_state();
  state.repo_slug = "game";
  state.base_root_node_rev_id = filled(2);
  state.manifests.emplace("a.bin", FileManifest{FileManifest::Flat{1, filled(3), {}}});
  EXPECT_EQ(decode_legacy_state_row(codec::to_compact(state), "workspace.mdb").value(), state);
  EXPECT_EQ(decode_legacy_state_row(vesk_core::envelope::encode_record(state, 1).value(), "workspace.mdb").value(), state);

  // Both bare forms fail: the error is the first attempt's, under the row's label.
  const auto broken = decode_legacy_state_row(Bytes{0x03, 'w', 's'}, "workspace.mdb");
  ASSERT_FALSE(broken.has_value());
  // The first string declares 3 bytes and only 2 follow, hence the 1 in the message.
  EXPECT_EQ(broken.error().to_string(),
            "Serialization error: workspace.mdb (legacy ws_state) legacy compact-binary: UnexpectedEnd { "
            "additional: 1 }");
  const Bytes newer = cat({{0x71, 0x9E, 0x01, 0x4A, 0x02, 0x00}, text_bytes("{}")});
  const auto refused = decode_legacy_state_row(newer, "workspace.mdb");
  ASSERT_FALSE(refused.has_value());
  // A newer format version is refused as such and not tried as an older bare row, so the caller
  // learns the version instead of a misleading decode error.
  EXPECT_EQ(refused.error().kind(), vesk_core::error::CoreErrorKind::UnsupportedFormatVersion);
  EXPECT_NE(refused.error().to_string().find("workspace.mdb (legacy ws_state) format version 2"), std::string::npos);
}

// ---- snapshots and branch name --------------------------------------------------------

WorkspaceState populated_state() {
  WorkspaceState s;
  s.workspace_id = "ws-5";
  s.auth_token = "secret";
  s.branch_path = "feature/ui";
  s.base_rev = 9;
  WorkspaceEntrySnapshot e;
  e.rel_path = "a.txt";
  e.scheduled_state = "modified";
  s.entries.emplace("a.txt", e);
  s.changelists = {{"default", "Default Changelist"}, {"cl-1", "Fixes"}};
  s.manifests.emplace("a.txt", FileManifest{FileManifest::Flat{3, filled(1), {}}});
  s.lock_policies.emplace("a.txt", LockPolicy::Required);
  return s;
}

TEST(WorkspaceSnapshots, TakeCopiesOnlyTheSnapshotFields) {
  const WorkspaceState state = populated_state();
  DirtyBlobMap blobs;
  blobs["a.txt"].rel_path = "a.txt";
  const WorkspaceSnapshot snap = state.take_snapshot(blobs);
  EXPECT_EQ(snap.base_rev, 9u);
  EXPECT_EQ(snap.branch_path, "feature/ui");
  EXPECT_EQ(snap.entries, state.entries);
  EXPECT_EQ(snap.changelists, state.changelists);
  EXPECT_EQ(snap.dirty_blobs, blobs);
  // Tokens and server settings never reach the operation log.
  const Bytes stored = vesk_core::envelope::encode_record(snap, 1).value();
  EXPECT_EQ(std::string(stored.begin(), stored.end()).find("secret"), std::string::npos);
}

TEST(WorkspaceSnapshots, RestorePutsBackFourFieldsAndTheDefaultChangelist) {
  WorkspaceState state = populated_state();
  const WorkspaceState before = state;
  // Taking and restoring with nothing in between must change nothing, including the fields that a
  // snapshot does not hold.
  state.restore_snapshot(state.take_snapshot());
  EXPECT_EQ(state, before);

  WorkspaceSnapshot older;
  older.base_rev = 3;
  older.branch_path = "main";
  older.changelists = {{"cl-2", "Old"}};
  WorkspaceEntrySnapshot e;
  e.rel_path = "b.txt";
  older.entries.emplace("b.txt", e);
  older.dirty_blobs["b.txt"].size = 5;
  // The four fields are replaced as a whole and not merged: a.txt and cl-1 are gone afterwards,
  // and default is back only because the restore adds it. Manifests and lock policies keep their
  // a.txt keys although entries no longer has that path.
  state.restore_snapshot(older);
  EXPECT_EQ(state.base_rev, 3u);
  EXPECT_EQ(state.branch_path, "main");
  EXPECT_EQ(state.entries, older.entries);
  EXPECT_EQ(state.changelists, (std::map<std::string, std::string>{{"cl-2", "Old"}, {"default", "Default Changelist"}}));
  EXPECT_EQ(state.manifests, before.manifests);
  EXPECT_EQ(state.lock_policies, before.lock_policies);
  EXPECT_EQ(state.auth_token, "secret");

  WorkspaceSnapshot renamed;
  renamed.changelists = {{"default", "My changes"}};
  // A default changelist that the snapshot does hold keeps its own title; the standard title is
  // filled in only when the key is absent.
  state.restore_snapshot(renamed);
  EXPECT_EQ(state.changelists, (std::map<std::string, std::string>{{"default", "My changes"}}));
}

TEST(WorkspaceSnapshots, BranchName) {
  struct Case {
    const char* branch_path;
    const char* name;
  };
  // White space goes first and slashes second, with no further round, which is why the blanks in
  // the spaced case survive. If nothing is left, the name is main. The last case shares its first
  // two bytes with the ideographic space, so trimming has to go by characters and not by bytes.
  const Case cases[] = {
      {"", "main"},
      {" \t\n", "main"},
      {"/", "main"},
      {" // ", "main"},
      {"main", "main"},
      {"/feature/ui/", "feature/ui"},
      {"  //release/2.0//\r\n", "release/2.0"},
      {"\xE3\x80\x80/dev/\xC2\xA0", "dev"},  // ideographic and no-break spaces
      {"/ spaced /", " spaced "},
      {"\xE3\x80\x81x", "\xE3\x80\x81x"},  // an ideographic comma is not space
  };
  for (const Case& c : cases) {
    WorkspaceState s;
    s.branch_path = c.branch_path;
    EXPECT_EQ(s.branch_name(), c.name) << '"' << c.branch_path << '"';
  }
}

}  // namespace workspace_state_test
