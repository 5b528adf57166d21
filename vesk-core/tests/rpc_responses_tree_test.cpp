// Reading rules of the tree, file, history, ref and shelf answers: node ids,
// kind names, policy clamps, manifest hashes, delta items, wire manifests,
// deletions, property texts, branch and merge-base rules, shelf actions and
// the result texts.

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "rpc_responses_wire.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/rpc/shelf_responses.hpp"

namespace rpc_responses_tree_test {

using namespace vesk_core;
using namespace rpc_responses_test;
using pb::Bytes;
using records::LockPolicy;

// Spells out ids byte by byte, first byte first, where a repeated fill could not show the byte
// order.
Bytes bytes_of(std::initializer_list<std::uint8_t> b) { return Bytes(Buffer(b)); }
Bytes hash_bytes(std::uint8_t fill, std::size_t n = 32) { return Bytes(filled(n, fill)); }
// The core-side counterpart of hash_bytes: equal fills must compare equal once a wire value has
// been read, so hash_bytes(4) is expected back as hash_of(4).
vesk_core::hash::Blake3Hash hash_of(std::uint8_t fill) {
  vesk_core::hash::Blake3Hash h;
  h.bytes.fill(fill);
  return h;
}

// Only a 16-byte id has a value, read with the most significant byte first: a trailing 1, 0 gives
// 256, and a leading 1 followed by fifteen zero bytes gives 2 to the power 120. Any other length
// tried here, empty included, gives 0 and no error, so 0 does not tell a malformed id from an
// absent one.
TEST(RpcResponsesTree, NodeIdsAreBigEndian128BitNumbersOrZero) {
  struct Case {
    Bytes id;
    std::string decimal;
  };
  Buffer max(16, 0xFF);
  Buffer high(16, 0);
  high[0] = 0x01;
  const Case cases[] = {
      {bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "1"},
      {bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "256"},
      {Bytes(high), "1329227995784915872903807060280344576"},  // 2^120
      {Bytes(max), "340282366920938463463374607431768211455"},
      {bytes_of({0, 0, 0, 0, 0, 0, 0, 1}), "0"},  // 8 bytes
      {Bytes(filled(17, 1)), "0"},
      {Bytes(), "0"},
  };
  for (const Case& c : cases) {
    const rpc::NodeId id = rpc::node_id_value(c.id);
    EXPECT_EQ(rpc::node_id_decimal(id), c.decimal);
    // Only these ids survive a round trip; the other lengths have already collapsed to 0, so their
    // bytes cannot be recovered.
    if (c.id.size() == 16) {
      EXPECT_EQ(rpc::node_id_bytes(id), c.id);
    }
  }
}

// Each reader maps numbers outside its known range to one fixed fallback and does not fail, so an
// answer with an unfamiliar value can still be shown.
TEST(RpcResponsesTree, KindsPoliciesAndHydrationClampUnknownValues) {
  struct KindCase {
    std::int32_t value;
    rpc::WireNodeKind kind;
    const char* info;
    // The two names differ in two places: a directory is shortened to "dir", and an unknown kind
    // is listed as "file" while the info name admits "unknown".
    const char* listing;
  };
  const KindCase kinds[] = {
      {1, rpc::WireNodeKind::File, "file", "file"},
      {2, rpc::WireNodeKind::Directory, "directory", "dir"},
      {3, rpc::WireNodeKind::Symlink, "symlink", "symlink"},
      {0, rpc::WireNodeKind::Unknown, "unknown", "file"},
      {4, rpc::WireNodeKind::Unknown, "unknown", "file"},
      {-1, rpc::WireNodeKind::Unknown, "unknown", "file"},
  };
  for (const KindCase& c : kinds) {
    EXPECT_EQ(rpc::node_kind_from_wire(c.value), c.kind) << c.value;
    EXPECT_EQ(rpc::node_kind_info_name(c.value), c.info) << c.value;
    EXPECT_EQ(rpc::node_kind_listing_name(c.value), c.listing) << c.value;
  }

  struct PolicyCase {
    std::int32_t value;
    vesk_core::records::LockPolicy policy;
    const char* name;
  };
  // Out-of-range values fall back to None, not to the nearest policy: 7 does not become Required.
  // Negative numbers down to INT32_MIN take the same path.
  const PolicyCase policies[] = {
      {0, vesk_core::records::LockPolicy::None, "none"},         {1, vesk_core::records::LockPolicy::Advisory, "advisory"},
      {2, vesk_core::records::LockPolicy::Auto, "auto"},         {3, vesk_core::records::LockPolicy::Required, "required"},
      {7, vesk_core::records::LockPolicy::None, "none"},         {-3, vesk_core::records::LockPolicy::None, "none"},
      {INT32_MIN, vesk_core::records::LockPolicy::None, "none"},
  };
  for (const PolicyCase& c : policies) {
    EXPECT_EQ(rpc::lock_policy_from_wire(c.value), c.policy) << c.value;
    // The name is asked of the policy already read from the wire, so an unknown number shows as
    // "none".
    EXPECT_EQ(rpc::lock_policy_name(rpc::lock_policy_from_wire(c.value)), c.name) << c.value;
  }

  struct HydrationCase {
    std::int32_t value;
    rpc::Hydration hydration;
  };
  const HydrationCase hydrations[] = {
      {0, rpc::Hydration::OnDemand}, {1, rpc::Hydration::AlwaysOffline}, {2, rpc::Hydration::Hidden},
      {5, rpc::Hydration::OnDemand}, {-1, rpc::Hydration::OnDemand},
  };
  // Both 5 and -1 give OnDemand, the same result as 0.
  for (const HydrationCase& c : hydrations) EXPECT_EQ(rpc::hydration_from_wire(c.value), c.hydration) << c.value;
}

TEST(RpcResponsesTree, NodeManifestHashIsZeroWhenAbsentAndExactly32BytesWhenPresent) {
  rpc::NodeEntry entry;
  // The untouched entry has no manifest hash, and that is a success carrying the zero hash.
  EXPECT_EQ(rpc::node_manifest_hash(entry).value(), vesk_core::hash::Blake3Hash{});
  entry.manifest_hash = hash_bytes(4);
  EXPECT_EQ(rpc::node_manifest_hash(entry).value(), hash_of(4));
  // Length 0 belongs here because presence matters: a hash that is set but empty is an error,
  // unlike one that was never set. The message reports the length it found, for example "got 0
  // bytes".
  for (std::size_t n : {0u, 31u, 33u}) {
    entry.manifest_hash = hash_bytes(4, n);
    auto r = rpc::node_manifest_hash(entry);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().message(), fmt::format("Expected 32-byte BLAKE3 hash, got {} bytes", n));
  }
  // Root ids and fingerprints of another length are unknown, not errors.
  EXPECT_EQ(rpc::hash_if_valid(hash_bytes(9)), hash_of(9));
  EXPECT_FALSE(rpc::hash_if_valid(hash_bytes(9, 31)));
  EXPECT_FALSE(rpc::hash_if_valid(Bytes()));
}

// Adding (1) and modifying (2) need the entry, so without one the item is ignored. Deleting (3)
// works with or without it. Kinds 0 and 7 are ignored even when an entry is there.
TEST(RpcResponsesTree, DeltaItemsApplyOnlyWithWhatTheirKindNeeds) {
  struct Case {
    std::int32_t kind;
    bool with_entry;
    rpc::DeltaAction action;
  };
  const Case cases[] = {
      {1, true, rpc::DeltaAction::Add},      {1, false, rpc::DeltaAction::Ignore},
      {2, true, rpc::DeltaAction::Modify},   {2, false, rpc::DeltaAction::Ignore},
      {3, false, rpc::DeltaAction::Delete},  {3, true, rpc::DeltaAction::Delete},
      {0, true, rpc::DeltaAction::Ignore},   {7, true, rpc::DeltaAction::Ignore},
  };
  for (const Case& c : cases) {
    rpc::TreeDeltaItem item;
    item.kind = c.kind;
    item.path = "/a/b/";
    // A default entry is enough, since the action turns on its presence and not on its contents.
    if (c.with_entry) item.entry.emplace();
    EXPECT_EQ(rpc::delta_item_action(item), c.action) << c.kind << " " << c.with_entry;
  }
}

// Numbers the chunk hashes by position, starting at 1, so the second chunk carries hash_of(2). The
// total and the whole-file hash are taken as given and not worked out from the chunks.
rpc::FileManifest wire_of(std::initializer_list<std::pair<std::uint64_t, std::uint32_t>> chunks,
                          std::uint64_t total, Bytes whole) {
  rpc::FileManifest m;
  m.total_size = total;
  m.whole_file_blake3 = std::move(whole);
  std::uint8_t fill = 1;
  for (auto [offset, len] : chunks) m.chunks.push_back({hash_bytes(fill++), offset, len});
  return m;
}

TEST(RpcResponsesTree, WireManifestsReadIntoCoreDescriptors) {
  auto content = rpc::read_wire_manifest(wire_of({{0, 10}, {10, 5}}, 15, hash_bytes(0xEE)));
  ASSERT_TRUE(content);
  ASSERT_EQ(content->chunks.size(), 2u);
  // The outer parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(content->chunks[1], (records::ChunkDescriptor{hash_of(2), 10, 5}));
  EXPECT_EQ(content->total_size, 15u);
  EXPECT_EQ(content->whole_file_blake3, hash_of(0xEE));

  // A whole-file hash of any other length, empty included, reads as zero bytes.
  for (std::size_t n : {0u, 16u, 31u, 64u}) {
    // This leniency holds for the whole-file hash only; a chunk hash of the wrong length fails the
    // reading, as shown below.
    auto other = rpc::read_wire_manifest(wire_of({}, 0, hash_bytes(0xEE, n)));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->whole_file_blake3, vesk_core::hash::Blake3Hash{}) << n;
  }

  // One short chunk hash fails the whole reading.
  auto bad = wire_of({{0, 10}, {10, 5}}, 15, Bytes());
  // The first chunk stays valid and the empty whole-file hash is tolerated, so the error can come
  // only from this second chunk.
  bad.chunks[1].chunk_hash = hash_bytes(2, 31);
  auto r = rpc::read_wire_manifest(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Expected 32-byte BLAKE3 hash, got 31 bytes");
}

TEST(RpcResponsesTree, SentManifestsCarryTheCoreHashAndEveryChunk) {
  // The chunks join without a gap: 4 bytes from 0 and 6 bytes from 4 make the total of 10 given
  // below.
  const std::vector<records::ChunkDescriptor> chunks{{hash_of(1), 0, 4}, {hash_of(2), 4, 6}};
  const records::FileManifest core{records::FileManifest::Flat{10, hash_of(9), chunks}};
  const rpc::FileManifest wire = rpc::wire_manifest(core, chunks);
  // The wire hash is the core manifest's own hash, so both sides name the manifest by the same
  // value.
  EXPECT_EQ(wire.manifest_hash, Bytes::of(core.hash()));
  EXPECT_EQ(wire.total_size, 10u);
  EXPECT_EQ(wire.whole_file_blake3, Bytes::of(hash_of(9)));
  // A flat manifest sends its chunks directly, so it is not marked as two-level and lists no leaf
  // manifests.
  EXPECT_FALSE(wire.is_two_level);
  EXPECT_TRUE(wire.leaf_manifest_hashes.empty());
  ASSERT_EQ(wire.chunks.size(), 2u);
  EXPECT_EQ(wire.chunks[1].chunk_hash, Bytes::of(hash_of(2)));
  // And it reads back to the same content.
  auto back = rpc::read_wire_manifest(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->chunks, chunks);
}

TEST(RpcResponsesTree, BatchManifestsAreMatchedByHashNotPosition) {
  rpc::GetFileManifestsBatchResponse batch;
  // The order 3, 1, 2 is deliberately unsorted, and each size is its hash fill times 100, so a
  // lookup that went by position would return the wrong size.
  for (std::uint8_t h : {3, 1, 2}) {
    rpc::FileManifest m;
    m.manifest_hash = hash_bytes(h);
    m.total_size = h * 100u;
    batch.manifests.push_back(m);
  }
  auto index = rpc::manifests_by_hash(batch.manifests);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 3u);
  EXPECT_EQ(index->at(hash_of(1)).total_size, 100u);
  // Hash 3 was pushed first, yet it must still lead to the manifest of size 300.
  EXPECT_EQ(index->at(hash_of(3)).total_size, 300u);

  // One malformed hash fails the whole index, even though the other two manifests are fine. The
  // shelf index further down leaves such an entry out instead.
  batch.manifests[1].manifest_hash = hash_bytes(1, 31);
  auto bad = rpc::manifests_by_hash(batch.manifests);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Expected 32-byte BLAKE3 hash, got 31 bytes");
}

TEST(RpcResponsesHistory, OnlyTheExactCodeDIsADeletion) {
  struct Case {
    const char* code;
    bool deletion;
  };
  // The code is compared whole and case-sensitively, so a lower-case letter, a longer word or a
  // leading space is not a deletion.
  const Case cases[] = {{"D", true}, {"d", false}, {"DEL", false}, {"", false}, {" D", false}, {"M", false}};
  for (const Case& c : cases) {
    rpc::DiffChange change;
    change.change_kind = c.code;
    EXPECT_EQ(rpc::is_deletion(change), c.deletion) << c.code;
  }
  rpc::DiffChange dir;
  // The same change is tried as kind 2 and then as kind 1, which shows that the kind decides
  // whether the preview counts it.
  dir.kind = 2;
  EXPECT_FALSE(rpc::counts_in_merge_preview(dir));
  dir.kind = 1;
  EXPECT_TRUE(rpc::counts_in_merge_preview(dir));
}

// Invalid UTF-8 turns into U+FFFD, the bytes EF BF BD, and reading goes on after it. Bytes that
// cannot start a sequence get one replacement each, so FF FE gives two. A broken prefix such as E2
// 82 gives one in total, and the "y" after it is kept.
TEST(RpcResponsesHistory, PropertyValuesShowAsTextWithReplacements) {
  struct Case {
    Buffer value;
    std::string text;
  };
  // The literal before "b" is split because a hex escape takes in every hex digit that follows,
  // and "b" is one. The "y" further down is not, so it needs no split.
  const Case cases[] = {
      {Buffer{'o', 'k'}, "ok"},
      {Buffer{0xC3, 0xA9}, "\xC3\xA9"},
      {Buffer{'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},
      {Buffer{0xFF, 0xFE}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {Buffer{'x', 0xE2, 0x82}, "x\xEF\xBF\xBD"},        // cut-off sequence at the end
      {Buffer{0xE2, 0x82, 'y'}, "\xEF\xBF\xBDy"},        // one replacement for the broken prefix
      {Buffer{}, ""},
  };
  for (const Case& c : cases) {
    rpc::PropertyEntry p{"k", Bytes(c.value)};
    EXPECT_EQ(rpc::property_text(p), c.text);
  }
}

TEST(RpcResponsesRefs, BranchResolutionAndCurrentBranchCompareExactly) {
  struct Case {
    const char* kind;
    bool branch;
  };
  const Case cases[] = {{"branch", true}, {"Branch", false}, {"branch ", false}, {"", false}, {"tag", false}};
  // Only the exact lower-case word means a branch; other spellings, a trailing space and an empty
  // kind do not.
  for (const Case& c : cases) {
    rpc::ResolveRefResponse r;
    r.resolved_kind = c.kind;
    EXPECT_EQ(rpc::resolves_to_branch(r), c.branch) << '"' << c.kind << '"';
  }
  rpc::BranchInfo b;
  b.name = "Main";
  // Branch names are case-sensitive, so "Main" and "main" are two different branches.
  EXPECT_FALSE(rpc::is_current_branch(b, "main"));
  EXPECT_TRUE(rpc::is_current_branch(b, "Main"));
}

TEST(RpcResponsesRefs, MissingAndEmptyProtectionGiveTheSameDefaultRule) {
  auto absent = rpc::BranchInfo::decode(ld(1, "dev"));
  // Decoding real bytes, instead of filling the struct by hand, is what produces the difference
  // between a rule that was left out and one that was sent empty.
  auto empty = rpc::BranchInfo::decode(cat({ld(1, "dev"), ld(6, Buffer{})}));
  // Both results are dereferenced below, so either failed decode has to stop the test here.
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->protection);
  EXPECT_TRUE(empty->protection);
  EXPECT_EQ(rpc::effective_protection(*absent), rpc::BranchProtectionRule{});
  // Presence stays visible on the branch itself, but callers that go through effective_protection
  // see no difference.
  EXPECT_EQ(rpc::effective_protection(*empty), rpc::effective_protection(*absent));
}

TEST(RpcResponsesRefs, MergeBaseFallsBackToTheInitialRevision) {
  // The flag is what counts: with it false the 17 in the answer is ignored and revision 0 is
  // returned.
  EXPECT_EQ(rpc::merge_base_or_initial({false, 17, 1, 2}), 0u);
  EXPECT_EQ(rpc::merge_base_or_initial({true, 17, 1, 2}), 17u);
}

TEST(RpcResponsesRefs, ResultTexts) {
  rpc::BranchInfo branch;
  branch.name = "feature/x";
  branch.head_rev = 41;
  rpc::TagInfo tag;
  tag.name = "v1";
  tag.target_rev = 9;
  rpc::DeleteRefResponse deleted{true, "t-123"};
  rpc::RestoreTrashRefResponse restored{true, "branch", "feature/x", 41};
  EXPECT_EQ(rpc::created_branch_text(branch), "Created branch `feature/x` at r41");
  EXPECT_EQ(rpc::branch_created_at_text(branch), "Branch created at r41");
  // The delete answer here holds only a flag and the trash id, so the branch name has to be passed
  // in separately.
  EXPECT_EQ(rpc::moved_branch_to_trash_text("feature/x", deleted), "Moved branch `feature/x` to Trash Bin (id: t-123)");
  EXPECT_EQ(rpc::created_tag_text(tag), "Created tag `v1` -> r9");
  EXPECT_EQ(rpc::restored_ref_text(restored), "Restored branch `feature/x` at r41");
}

// Codes 1 to 4, 7 and 8 map straight to an action. Code 5 is a move only when a source path is
// present; without one it is skipped, since there is nothing to move from. Codes 0, 6, 9 and -1
// are skipped too, so an unfamiliar code does not fail.
TEST(RpcResponsesShelves, MutationCodesMapToActions) {
  struct Case {
    std::int32_t op;
    bool source;
    rpc::ShelfAction action;
  };
  const Case cases[] = {
      {0, false, rpc::ShelfAction::Skip},          {1, false, rpc::ShelfAction::FileContent},
      {2, false, rpc::ShelfAction::Directory},     {3, false, rpc::ShelfAction::Symlink},
      {4, false, rpc::ShelfAction::Delete},        {5, true, rpc::ShelfAction::Move},
      {5, false, rpc::ShelfAction::Skip},          {6, false, rpc::ShelfAction::Skip},
      {7, false, rpc::ShelfAction::SetProperty},   {8, false, rpc::ShelfAction::DeleteProperty},
      {9, false, rpc::ShelfAction::Skip},          {-1, false, rpc::ShelfAction::Skip},
  };
  for (const Case& c : cases) {
    rpc::TreeMutation m;
    m.op = c.op;
    // An empty string still sets the optional, so this row shows that presence decides and not the
    // text.
    if (c.source) m.source_path = "";  // present, even when empty
    EXPECT_EQ(rpc::shelf_action(m), c.action) << c.op << " " << c.source;
  }
}

TEST(RpcResponsesShelves, ManifestIndexFindsShippedManifestsOnly) {
  rpc::ShelfDetail detail;
  detail.manifests.resize(3);
  detail.manifests[0].manifest_hash = hash_bytes(1);
  detail.manifests[1].manifest_hash = hash_bytes(2, 31);  // cannot be named by any mutation
  detail.manifests[2].manifest_hash = hash_bytes(3);
  // Returns a plain map, not a result that can fail: the entry with the 31-byte hash is left out,
  // which is why two of the three manifests are indexed.
  const auto index = rpc::shelf_manifest_index(detail);
  EXPECT_EQ(index.size(), 2u);
  // The index holds pointers into the detail, so the detail must outlive it and its manifest list
  // must not be resized while the index is in use.
  EXPECT_EQ(index.at(hash_of(3)), &detail.manifests[2]);
  EXPECT_FALSE(index.contains(hash_of(4)));  // a missing one is fetched by the caller
}

TEST(RpcResponsesShelves, ResultTexts) {
  // Shelf ids are quoted with apostrophes, while the branch and tag texts above use backticks.
  EXPECT_EQ(rpc::deleted_shelf_text("sh-1"), "Deleted shelf 'sh-1'");
  EXPECT_EQ(rpc::unshelved_text(3), "Unshelved 3 file(s)");
}

}  // namespace rpc_responses_tree_test
