// Bare compact-binary row values: byte-exact layouts of every stored record,
// integer marker widths, refusals and what their errors carry, huge declared
// lengths, the legacy state row and the manifest hash.

#include "vesk-client/workspace/rows.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace workspace_rows_test {

using namespace vesk_client::workspace;
using vesk_client::workspace::StatCacheEntry;
using vesk_client::workspace::WorkspaceMetaV2;
using vesk_client::workspace::WorkspaceState;
using vesk_client::workspace::WorkspaceStateLegacyV0;
using vesk_core::hash::Blake3Hash;
using vesk_core::records::ChunkDescriptor;
using vesk_core::records::ChunkTreeLeafRef;
using vesk_core::records::EvictionMetadata;
using vesk_core::records::FileManifest;
using vesk_core::records::LockPolicy;
using vesk_core::records::NodeKind;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::codec::CompactDecodeError;
using vesk_core::codec::IntegerKind;
using Kind = CompactDecodeError::Kind;
using Bytes = std::vector<std::uint8_t>;

// Stored records have no padding and no separators, so an expected layout is just its parts set
// end to end.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes rep(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
// The length goes in as a single byte, so this holds for texts of at most 250 bytes: from 0xFB up
// that byte would be read as an integer marker and no longer as a length.
Bytes str(std::string_view s) {
  Bytes out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
Blake3Hash filled(std::uint8_t b) {
  Blake3Hash h;
  h.bytes.fill(b);
  return h;
}
std::string hex(const Bytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}
template <class T>
Bytes encoded(const T& v) {
  Bytes out;
  const auto n = encode_bin(v, out);
  EXPECT_EQ(n, out.size());
  return out;
}
// Types that satisfy BinRecord go through decode_bin; the rest are read by deserialize_bin from a
// reader made here. If the input decodes after all, the test is marked failed and a default error
// comes back, so that error() is not called on a result that holds a value.
template <class T>
CompactDecodeError error_of(const Bytes& b) {
  if constexpr (BinRecord<T>) {
    auto r = decode_bin<T>(b);
    EXPECT_FALSE(r.has_value()) << hex(b);
    return r ? CompactDecodeError{} : r.error();
  } else {
    vesk_core::codec::CompactReader reader(b);
    auto r = deserialize_bin<T>(reader);
    EXPECT_FALSE(r.has_value()) << hex(b);
    return r ? CompactDecodeError{} : r.error();
  }
}

FileManifest flat(std::uint64_t size, std::vector<ChunkDescriptor> chunks = {}, Blake3Hash whole = {}) {
  return FileManifest(FileManifest::Flat{size, whole, std::move(chunks)});
}

// base_rev is 251, the smallest value that does not fit in one byte. sample_meta_bytes() spells
// out the same values by hand, so the two have to change together.
WorkspaceMetaV2 sample_meta() {
  WorkspaceMetaV2 m;
  m.workspace_id = "w";
  m.server_origin = "s";
  m.branch_path = "b";
  m.base_rev = 251;
  m.auth_token = "t";
  m.username = "u";
  m.ca_cert_path = "c";
  m.accept_self_signed = true;
  m.vfs_enabled = false;
  m.sparse_prefixes = {"x", "y"};
  m.pending_upload_session = std::nullopt;
  m.effective_role = "r";
  m.server_org = "o";
  return m;
}
// The 13 fields of sample_meta() as stored.
Bytes sample_meta_bytes() {
  // 251 is stored as FB FB 00, the marker and then the value with its low byte first. An option is
  // a tag of 0 or 1, followed by the value when it is 1; a list starts with its count, here 2 for
  // x and y.
  return cat({str("w"), str("s"), str("b"), {0xFB, 0xFB, 0x00}, str("t"), str("u"), {1}, str("c"), {1, 0},
              {2}, str("x"), str("y"), {0}, str("r"), {1}, str("o")});
}

// The properties are listed with q before p while the stored form has p first.
// BadBoolsTagsVariantsAndTextAreRefused counts offsets into this record by hand, so a changed
// length here moves them.
WorkspaceEntrySnapshot sample_entry() {
  WorkspaceEntrySnapshot e;
  e.rel_path = "a";
  e.repo_path = "/a";
  e.node_id = 300;
  e.kind = NodeKind(NodeKind::Symlink{"t"});
  e.properties = {{"q", {8, 9}}, {"p", {7}}};
  e.changelist_id = "default";
  e.lock_token = "k";
  e.lock_owner = std::nullopt;
  e.is_dehydrated = true;
  e.is_pinned = false;
  e.scheduled_state = "clean";
  e.moved_from = "b";
  return e;
}

// ---- layouts ------------------------------------------------------------------------

TEST(BinLayout, RecordsEncodeToTheirStoredLayoutsAndReadBack) {
  WorkspaceState state;
  state.assign_meta(sample_meta());
  state.base_root_node_rev_id = filled(0x33);
  state.repo_slug = "g";
  state.changelists = {{"z", "Z"}, {"default", "D"}};
  state.lock_policies = {{"m", LockPolicy::Required}, {"k", LockPolicy::Advisory}};

  // 65536 and 4294967296 are the first values that need four and eight bytes. The leaf's 70000 is
  // 0x11170 and is stored as FC 70 11 01 00; its 5000 is 0x1388, stored as FB 88 13.
  NodeKind evicted(NodeKind::File{filled(0x44), 65536, true, EvictionMetadata{"r", -1, 7, filled(0x55)}});
  FileManifest two(FileManifest::TwoLevel{4294967296ull, filled(0x66), {ChunkTreeLeafRef{filled(0x77), 0, 70000, 5000}}});

  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  // The expected bytes are written out from the field order, so a change that altered writer and
  // reader alike would still show up here, though the round trips below would pass.
  const Case cases[] = {
      {"entry", encoded(sample_entry()),
       cat({str("a"), str("/a"), {0xFB, 0x2C, 0x01}, {2}, str("t"), {2}, str("p"), {1, 7}, str("q"), {2, 8, 9},
            str("default"), {1}, str("k"), {0}, {1, 0}, str("clean"), {1}, str("b")})},
      {"flat manifest, empty", encoded(flat(0)), cat({{0, 0}, rep(0, 32), {0}})},
      {"flat manifest, one chunk", encoded(flat(300, {ChunkDescriptor{filled(0x22), 0, 300}}, filled(0x11))),
       cat({{0, 0xFB, 0x2C, 0x01}, rep(0x11, 32), {1}, rep(0x22, 32), {0, 0xFB, 0x2C, 0x01}})},
      {"two-level manifest", encoded(two),
       cat({{1, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, rep(0x66, 32), {1}, rep(0x77, 32), {0},
            {0xFC, 0x70, 0x11, 0x01, 0x00}, {0xFB, 0x88, 0x13}})},
      {"file node with eviction", encoded(evicted),
       cat({{0}, rep(0x44, 32), {0xFC, 0, 0, 1, 0}, {1}, {1}, str("r"), {1}, {7}, rep(0x55, 32)})},
      {"directory node", encoded(NodeKind(NodeKind::Directory{filled(0x12)})), cat({{1}, rep(0x12, 32)})},
      {"lock policy", encoded(LockPolicy::Required), {3}},
      {"meta", encoded(sample_meta()), sample_meta_bytes()},
      {"stat cache", encoded(StatCacheEntry{250, -1, 1, filled(0x09)}), cat({{0xFA, 0x01, 0x02}, rep(0x09, 32)})},
      {"deleted props", encoded(DeletedProps{{"p", ""}}), cat({{2}, str("p"), {0}})},
      {"lock override", encoded(LockOverride{std::nullopt, "o"}), cat({{0, 1}, str("o")})},
      // Maps in ascending key order; the four newer options between the
      // meta fields and the maps.
      {"state", encoded(state),
       cat({sample_meta_bytes(), {1}, rep(0x33, 32), {0, 1}, str("g"), {0}, {2}, str("default"), str("D"),
            str("z"), str("Z"), {0}, {0}, {2}, str("k"), {1}, str("m"), {3}})},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.actual), hex(c.expected)) << c.name;

  // An ASSERT inside this lambda leaves only the lambda, so one record that does not decode does
  // not keep the later ones from being tried.
  auto round = [](const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    const Bytes b = encoded(value);
    auto d = decode_bin<T>(b);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(d->value, value);
    EXPECT_EQ(d->consumed, b.size());
  };
  round(sample_entry());
  round(two);
  round(sample_meta());
  round(state);
  round(StatCacheEntry{1, -(__int128{1} << 100), __int128{1} << 100, filled(1)});
  round(DeletedProps{{"a", "b"}});
  round(LockOverride{"t", "o"});

  WorkspaceStateLegacyV0 legacy;
  legacy.entries["a"] = sample_entry();
  legacy.manifests["a"] = two;
  round(legacy);
}

// The values stand back to back, so each read must leave the cursor on the first byte of the next
// one. A byte too many or too few in the first would spoil the second, and a remainder of 0 shows
// that the hash took its full 32 bytes.
TEST(BinLayout, NestedReadersShareOneCursor) {
  const Bytes b = cat({encoded(LockPolicy::Auto), encoded(NodeKind(NodeKind::Symlink{"x"})), encoded(filled(5))});
  vesk_core::codec::CompactReader r(b);
  EXPECT_EQ(deserialize_bin<LockPolicy>(r).value(), LockPolicy::Auto);
  EXPECT_EQ(deserialize_bin<NodeKind>(r).value(), NodeKind(NodeKind::Symlink{"x"}));
  EXPECT_EQ(deserialize_bin<Blake3Hash>(r).value(), filled(5));
  EXPECT_EQ(r.remaining(), 0u);
}

// ---- integers -----------------------------------------------------------------------

TEST(BinLayout, IntegersUseTheShortestMarkerAndReadLongerOnes) {
  struct Case {
    std::uint64_t value;
    Bytes bytes;
  };
  // The pairs sit on both sides of each limit: values up to 250 are the byte itself, up to 65535
  // they take FB and two bytes, up to 4294967295 FC and four, and above that FD and eight. Low
  // bytes come first, so 65536 gives 00 00 01 00.
  const Case cases[] = {
      {0, {0x00}},
      {250, {0xFA}},
      {251, {0xFB, 0xFB, 0x00}},
      {65535, {0xFB, 0xFF, 0xFF}},
      {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
      {4294967295ull, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296ull, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {~0ull, cat({{0xFD}, rep(0xFF, 8)})},
  };
  const Bytes tail = cat({rep(0, 32), {0}});
  for (const auto& c : cases) {
    // total_size is the var u64 right after the variant index.
    const Bytes b = encoded(flat(c.value));
    EXPECT_EQ(hex(b), hex(cat({{0}, c.bytes, tail}))) << c.value;
    EXPECT_EQ(decode_bin<FileManifest>(b).value().value, flat(c.value));
  }
  // Not the shortest form, still read.
  EXPECT_EQ(decode_bin<FileManifest>(cat({{0, 0xFB, 0x05, 0x00}, tail})).value().value, flat(5));
  EXPECT_EQ(decode_bin<FileManifest>(cat({{0, 0xFC, 0x05, 0, 0, 0}, tail})).value().value, flat(5));

  // zigzag: 0, -1, 1, -2 as 00 01 02 03; evicted_at_timestamp follows policy_rule.
  const std::pair<std::int64_t, std::uint8_t> zig[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}};
  for (const auto& [v, byte] : zig) {
    EvictionMetadata m{"", v, 0, {}};
    const Bytes b = encoded(NodeKind(NodeKind::File{{}, 0, false, m}));
    // Index 37 is the timestamp: one byte of variant index, 32 of hash, then one each for the
    // size, the flag, the option tag and the empty policy_rule.
    EXPECT_EQ(b[32 + 5], byte) << v;
    EXPECT_EQ(b.size(), 1 + 32 + 3 + 1 + 1 + 1 + 32u);
  }
  // Zigzag maps INT64_MIN to 2^64 - 1, the largest u64, so the timestamp takes the FD marker and
  // eight FF bytes, at indices 37 to 45.
  const Bytes min64 = encoded(NodeKind(NodeKind::File{{}, 0, false, EvictionMetadata{"", INT64_MIN, 0, {}}}));
  EXPECT_EQ(hex(Bytes(min64.begin() + 37, min64.begin() + 46)), hex(cat({{0xFD}, rep(0xFF, 8)})));
}

// Each field accepts markers up to its own width and answers a wider one, or the reserved FF, with
// the width it wanted and the one it found. The rows are valid up to the tested integer, so the
// error comes from there.
TEST(BinLayout, MarkersWiderThanTheFieldAreRefused) {
  const Bytes hash = rep(0, 32);
  // ChunkDescriptor: hash32, logical_offset var u64, uncompressed_len var u32.
  auto chunk = [&](Bytes offset, Bytes len) { return cat({{0, 0}, hash, {1}, hash, offset, len}); };
  auto entry_with_node_id = [&](Bytes id) { return cat({{0, 0}, id, {2, 0, 0}, str("d"), {0, 0, 0, 0}, str("c"), {0}}); };

  struct Case {
    const char* name;
    Bytes bytes;
    bool is_entry;
    IntegerKind expected, found;
  };
  const Case cases[] = {
      {"FD in uncompressed_len", chunk({0}, cat({{0xFD}, rep(1, 8)})), false, IntegerKind::U32, IntegerKind::U64},
      {"FE in uncompressed_len", chunk({0}, cat({{0xFE}, rep(1, 16)})), false, IntegerKind::U32, IntegerKind::U128},
      {"FE in logical_offset", chunk(cat({{0xFE}, rep(1, 16)}), {0}), false, IntegerKind::U64, IntegerKind::U128},
      {"FF in logical_offset", chunk({0xFF}, {0}), false, IntegerKind::U64, IntegerKind::Reserved},
      {"FF in uncompressed_len", chunk({0}, {0xFF}), false, IntegerKind::U32, IntegerKind::Reserved},
      {"FF in node_id", entry_with_node_id({0xFF}), true, IntegerKind::U128, IntegerKind::Reserved},
  };
  for (const auto& c : cases) {
    const auto e = c.is_entry ? error_of<WorkspaceEntrySnapshot>(c.bytes) : error_of<FileManifest>(c.bytes);
    EXPECT_EQ(e, CompactDecodeError::invalid_integer_type(c.expected, c.found)) << c.name << ": " << e.to_string();
  }
  // chunk_count of a leaf is a var u32 too.
  const Bytes leaf = cat({{1, 0}, hash, {1}, hash, {0, 0}, {0xFD}, rep(0, 8)});
  // The eight bytes after FD are zero, and a 0 would fit in a u32; it is refused all the same,
  // because the marker decides and not the value.
  EXPECT_EQ(error_of<FileManifest>(leaf), CompactDecodeError::invalid_integer_type(IntegerKind::U32, IntegerKind::U64));

  // node_id is a var u128: FE with sixteen bytes is read.
  Bytes id = cat({{0xFE}, rep(0, 15), {0x80}});
  auto d = decode_bin<WorkspaceEntrySnapshot>(entry_with_node_id(id));
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  // The 0x80 is the last of sixteen bytes and so the highest, which puts it in bits 120 to 127. A
  // value that large has no shorter form, so encoding gives the same bytes again.
  EXPECT_EQ(d->value.node_id, static_cast<unsigned __int128>(0x80) << 120);
  EXPECT_EQ(encoded(d->value), entry_with_node_id(id));
}

// ---- refusals -----------------------------------------------------------------------

TEST(BinLayout, MissingBytesNameTheShortfall) {
  // The missing count is what the read in progress still needed, not what the whole record lacks.
  // A string of 10 with 4 left lacks 6, FC with 1 of its 4 bytes lacks 3, and an absent tag or
  // length byte lacks 1.
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t missing;
  };
  // LockOverride: option tag, then a string.
  const Case cases[] = {
      {"string of 10 with 4 left", cat({{1, 10}, rep('a', 4)}), 6},
      {"integer marker FC with 1 of 4", {1, 0xFC, 1}, 3},
      {"integer marker FB with none", {1, 0xFB}, 2},
      {"second option tag", cat({{1}, str("t")}), 1},
      {"empty string after tag", {1}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<LockOverride>(c.bytes), CompactDecodeError::unexpected_end(c.missing)) << c.name;
  }
  // A hash32 is read one byte at a time: one byte missing however short.
  EXPECT_EQ(error_of<StatCacheEntry>(cat({{0, 0, 0}, rep(0, 10)})), CompactDecodeError::unexpected_end(1));
}

TEST(BinLayout, AnEmptyBufferIsOneByteMissingForEveryRecord) {
  const Bytes empty;
  const auto one = CompactDecodeError::unexpected_end(1);
  EXPECT_EQ(error_of<WorkspaceEntrySnapshot>(empty), one);
  EXPECT_EQ(error_of<FileManifest>(empty), one);
  EXPECT_EQ(error_of<WorkspaceMetaV2>(empty), one);
  EXPECT_EQ(error_of<StatCacheEntry>(empty), one);
  EXPECT_EQ(error_of<WorkspaceState>(empty), one);
  EXPECT_EQ(error_of<WorkspaceStateLegacyV0>(empty), one);
  EXPECT_EQ(error_of<DeletedProps>(empty), one);
  EXPECT_EQ(error_of<LockOverride>(empty), one);
  EXPECT_EQ(decode_state_row_bin(empty).error(), one);
}

TEST(BinLayout, BadBoolsTagsVariantsAndTextAreRefused) {
  const Bytes entry = encoded(sample_entry());
  // Offsets in sample_entry()'s bytes: lock_token's tag, then is_dehydrated.
  const std::size_t tag_at = 2 + 3 + 3 + 1 + 2 + 1 + 2 + 2 + 2 + 3 + 8;
  // The offset adds up to 29, the bytes of the fields from rel_path to changelist_id. Checking the
  // old byte first helps to notice a changed sample before some other byte is overwritten.
  ASSERT_EQ(entry[tag_at], 1);
  Bytes bad_tag = entry;
  bad_tag[tag_at] = 2;
  EXPECT_EQ(error_of<WorkspaceEntrySnapshot>(bad_tag), CompactDecodeError::unexpected_variant("Option<T>", 0, 1, 2));
  // Past the tag come two bytes for the token k and one for the lock_owner tag, so is_dehydrated
  // is at 29 + 4 = 33.
  const std::size_t dehydrated_at = tag_at + 4;
  ASSERT_EQ(entry[dehydrated_at], 1);
  Bytes bad_bool = entry;
  bad_bool[dehydrated_at] = 2;
  EXPECT_EQ(error_of<WorkspaceEntrySnapshot>(bad_bool), CompactDecodeError::invalid_boolean_value(2));

  struct Case {
    const char* name;
    CompactDecodeError error;
    const char* expectation;
  };
  const Case variants[] = {
      {"node kind 3", error_of<NodeKind>({3}), "variant index 0 <= i < 3"},
      {"manifest 2", error_of<FileManifest>({2}), "variant index 0 <= i < 2"},
      {"lock policy 4", error_of<LockPolicy>({4}), "variant index 0 <= i < 4"},
  };
  for (const auto& c : variants) {
    const std::string text = c.error.to_string();
    EXPECT_NE(text.find(c.expectation), std::string::npos) << c.name << ": " << text;
  }
  // The policy of a state's lock_policies map is read as the enumeration.
  const Bytes policy_row = cat({sample_meta_bytes(), {0, 0, 0, 0, 0, 0, 0, 1}, str("p"), {4}});
  EXPECT_NE(error_of<WorkspaceState>(policy_row).to_string().find("variant index 0 <= i < 4"), std::string::npos);

  // One string of two bytes: C3 opens a two-byte character, but 28 cannot continue it, so no part
  // of the text is valid and the valid length is 0.
  const auto utf8 = error_of<DeletedProps>({1, 2, 0xC3, 0x28});
  EXPECT_EQ(utf8.kind, Kind::Utf8);
  EXPECT_EQ(utf8.utf8_valid_up_to, 0u);
}

TEST(BinLayout, HugeDeclaredLengthsFailWithoutLargeAllocations) {
  // Counts near 2^63: a reservation of that size would abort under the
  // sanitizer; the decode must fail as missing bytes instead.
  const Bytes huge = cat({{0xFD}, rep(0xFF, 7), {0x7F}});
  struct Case {
    const char* name;
    CompactDecodeError error;
    // Lists and maps are read element by element, so they fail at the first byte past the end.
    // Strings and byte values compare the declared length with what is left and report the
    // difference: 2^63 - 1 declared and 3 present.
    bool one_missing;  // else a count far beyond the input
  };
  // The 40 bytes of the chunk list hold one whole chunk of 34, a hash and two one-byte integers,
  // and the first 6 bytes of a second hash, which then runs out of input.
  const Case cases[] = {
      {"list of strings", error_of<DeletedProps>(huge), true},
      {"string", error_of<LockOverride>(cat({{1}, huge, rep('a', 3)})), false},
      {"chunk list", error_of<FileManifest>(cat({{0, 0}, rep(0, 32), huge, rep(0, 40)})), true},
      {"leaf list", error_of<FileManifest>(cat({{1, 0}, rep(0, 32), huge})), true},
      {"map of entries",
       error_of<WorkspaceStateLegacyV0>(cat({sample_meta_bytes(), {0}, huge})), true},
      {"property bytes",
       error_of<WorkspaceEntrySnapshot>(cat({{0, 0, 0, 2, 0}, {1}, str("p"), huge, rep(0, 8)})), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, Kind::UnexpectedEnd) << c.name << ": " << c.error.to_string();
    if (c.one_missing) {
      EXPECT_EQ(c.error.additional, 1u) << c.name;
    } else {
      EXPECT_GT(c.error.additional, std::uint64_t{1} << 62) << c.name;
    }
  }
}

// ---- rows ---------------------------------------------------------------------------

TEST(BinLayout, StateMapsKeepTheLaterValueOfARepeatedKey) {
  // changelists {"a": "1", "a": "2"}, then three empty maps.
  const Bytes row = cat({sample_meta_bytes(), {0, 0, 0, 0}, {2}, str("a"), str("1"), str("a"), str("2"), {0, 0, 0}});
  auto d = decode_bin<WorkspaceState>(row);
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  EXPECT_EQ(d->value.changelists, (std::map<std::string, std::string>{{"a", "2"}}));
  EXPECT_EQ(d->consumed, row.size());
}

TEST(BinLayout, LegacyStateRowFallsBackToTheOlderForm) {
  WorkspaceStateLegacyV0 legacy;
  legacy.workspace_id = "ws-0000000a";
  legacy.base_rev = 70000;
  legacy.sparse_prefixes = {"/art"};
  legacy.server_org = "org";
  legacy.changelists = {{"default", "Default Changelist"}};
  legacy.entries = {{"a", sample_entry()}};
  legacy.manifests = {{"a", flat(300, {ChunkDescriptor{filled(2), 0, 300}}, filled(1))}};
  legacy.lock_policies = {{"a", LockPolicy::Auto}};
  const Bytes row = encoded(legacy);
  // The fallback is reached only when the current form fails, so the sample must make it fail.
  // After the meta fields the changelist count 1 is taken for a set option, whose hash swallows 32
  // bytes: 8 for default, 19 for its title, 1 entry count, 2 for the key a and 2 for rel_path. The
  // next byte is the length 2 of /a, which is no valid option tag.
  ASSERT_FALSE(decode_bin<WorkspaceState>(row).has_value());

  auto d = decode_state_row_bin(row);
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  EXPECT_EQ(d->consumed, row.size());
  const WorkspaceState& s = d->value;
  EXPECT_EQ(s, WorkspaceStateLegacyV0(legacy).into_state());
  EXPECT_EQ(s.workspace_id, legacy.workspace_id);
  EXPECT_EQ(s.entries, legacy.entries);
  EXPECT_EQ(s.manifests, legacy.manifests);
  EXPECT_EQ(s.lock_policies, legacy.lock_policies);
  EXPECT_FALSE(s.base_root_node_rev_id || s.pinned_cert_sha256 || s.repo_slug || s.authz_fingerprint);

  // A current row is taken as it is.
  WorkspaceState current = s;
  current.repo_slug = "slug";
  EXPECT_EQ(decode_state_row_bin(encoded(current)).value().value, current);

  // Valid in neither form: the current form's failure is reported.
  Bytes broken = row;
  // Without its last byte the older form runs out of input, while the current form still fails
  // early at an option tag. The two errors must differ, or the comparison with the current form's
  // error could not tell which attempt was reported.
  broken.resize(row.size() - 1);
  const auto e = decode_state_row_bin(broken);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), decode_bin<WorkspaceState>(broken).error());
  EXPECT_NE(e.error(), decode_bin<WorkspaceStateLegacyV0>(broken).error());
}

// The decoder takes what the record needs and reports it in consumed, so a caller that cares about
// leftover bytes must compare that with the size. In the second case tag, length, k and the second
// tag make 4 bytes.
TEST(BinLayout, BytesAfterACompleteRecordAreIgnored) {
  const Bytes entry = encoded(sample_entry());
  auto d = decode_bin<WorkspaceEntrySnapshot>(cat({entry, {0xFF, 0xFF, 7}}));
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  EXPECT_EQ(d->value, sample_entry());
  EXPECT_EQ(d->consumed, entry.size());

  auto o = decode_bin<LockOverride>(Bytes{1, 1, 'k', 0, 0xFF});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->value, (LockOverride{"k", std::nullopt}));
  EXPECT_EQ(o->consumed, 4u);
}

// The hash covers the encoded bytes, so a change to the flat layout would change the digests of
// existing manifests even if writing and reading still agreed with each other.
TEST(BinLayout, ManifestHashIsBlake3OverTheShortestForm) {
  // Digests computed independently over the byte strings of the layout test.
  EXPECT_EQ(flat(0).hash().to_hex(), "1ac004ca5724a29e3483357c29be253d117285885ec7d3a047f704e705b3e2ab");
  const FileManifest one = flat(300, {ChunkDescriptor{filled(0x22), 0, 300}}, filled(0x11));
  EXPECT_EQ(one.hash().to_hex(), "eb655bb1ed214ae2f9901c857cf0a70d06b6a17c5959b1d11676187cd1a8a2c0");
  // A longer marker decodes to the same manifest, which hashes as the shortest form.
  const Bytes longer = cat({{0, 0xFC, 0x2C, 0x01, 0, 0}, rep(0x11, 32), {1}, rep(0x22, 32), {0, 0xFB, 0x2C, 0x01}});
  EXPECT_EQ(decode_bin<FileManifest>(longer).value().value.hash(), one.hash());
}

}  // namespace workspace_rows_test
