// The decoder's allocation budget: what repeated elements may cost in memory
// is bounded by the message's own shape ratio times the input's length and
// by a ceiling, so every message decodes at its densest encoding while a
// hostile answer cannot make a client hold more than the ceiling.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/counting_allocator.hpp"

namespace pb_decode_budget_test {

using namespace vesk_core;
namespace allocations = vesk_testing::allocations;

// The bytes a decoded message holds in the storage of its repeated fields,
// nested ones included: what the decoder charged to its budget.
template <class T>
std::size_t repeated_bytes(const T& m) {
  std::size_t total = 0;
  pb::for_each_field<T>([&]<class D>(const D& f) {
    if constexpr (!pb::kIsOneof<D>) {
      using E = typename D::element_type;
      const auto& v = m.*(f.member);
      if constexpr (D::label == pb::Label::Repeated || D::label == pb::Label::Packed) {
        total += v.capacity() * sizeof(E);
        if constexpr (pb::MessageType<E>) {
          for (const auto& e : v) total += repeated_bytes(e);
        }
      } else if constexpr (pb::MessageType<E>) {
        if (v) total += repeated_bytes(*v);
      }
    }
  });
  return total;
}

pb::Bytes hash_of(int i) { return pb::Bytes(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(i))); }

rpc::NodeEntry full_entry(int i) {
  rpc::NodeEntry e;
  e.name = "crate_" + std::to_string(i) + ".png";
  e.path = "Content/Textures/Props/" + e.name;
  e.node_id = pb::Bytes(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)));
  e.kind = 1;
  e.created_rev = 1200 + static_cast<std::uint64_t>(i % 50);
  e.logical_size = 4'000'000 + static_cast<std::uint64_t>(i);
  e.manifest_hash = hash_of(i);
  e.modified_utc = 1'760'000'000 + i;
  e.effective_lock_policy = 3;
  return e;
}

rpc::TreeSnapshotChunk snapshot(int entries) {
  rpc::TreeSnapshotChunk chunk;
  chunk.rev = 1250;
  for (int i = 0; i < entries; ++i) chunk.entries.push_back(full_entry(i));
  chunk.is_last = true;
  return chunk;
}

// A message that holds itself, as a tree of folders would.
struct TreeNode {
  std::vector<TreeNode> children{};
  std::uint32_t tag = 0;
  static constexpr auto pb_fields() {
    return pb::message<TreeNode>("TreeNode", pb::field(1, "children", &TreeNode::children),
                                 pb::field(2, "tag", &TreeNode::tag));
  }
  VESK_PB_MESSAGE(TreeNode)
};

struct Sample {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::size_t (*charged)(const std::vector<std::uint8_t>&);
  std::size_t ratio;  // the message's shape ratio
};

template <class T>
Sample sample(const char* name, const T& value) {
  return Sample{name, pb::encode_to_vector(value),
                [](const std::vector<std::uint8_t>& b) {
                  auto d = pb::decode<T>(std::span<const std::uint8_t>(b));
                  return d ? repeated_bytes(*d) : SIZE_MAX;
                },
                pb::kDecodeBudgetRatio<T>};
}

std::vector<Sample> well_formed() {
  std::vector<Sample> out;
  out.push_back(sample("snapshot of 10,000 entries", snapshot(10'000)));
  out.push_back(sample("snapshot of 1,000 entries", snapshot(1'000)));

  rpc::GetLogResponse log;
  for (int i = 0; i < 2'000; ++i) {
    rpc::RevisionInfo r;
    r.rev = 5'000 + static_cast<std::uint64_t>(i);
    r.author = "artist" + std::to_string(i % 7);
    r.timestamp_utc = 1'760'000'000 + i;
    r.message = "Update crate textures";
    r.changed_paths_count = 3;
    r.sample_paths = {"Content/Textures/Props/crate_01.png", "Content/Textures/Props/crate_02.png"};
    r.branch = "main";
    r.parent_revs = {r.rev - 1};
    log.revisions.push_back(std::move(r));
  }
  out.push_back(sample("log of 2,000 revisions", log));

  rpc::GetFileManifestsBatchResponse manifests;
  for (int m = 0; m < 64; ++m) {
    rpc::FileManifest f;
    f.manifest_hash = hash_of(m);
    f.total_size = 64u << 20;
    for (int c = 0; c < 256; ++c) {
      f.chunks.push_back(rpc::ChunkDescriptor{hash_of(c), static_cast<std::uint64_t>(c) << 18, 1u << 18});
    }
    f.whole_file_blake3 = hash_of(m + 1);
    manifests.manifests.push_back(std::move(f));
  }
  out.push_back(sample("64 manifests of 256 chunks", manifests));

  rpc::ListLocksResponse locks;
  for (int i = 0; i < 500; ++i) {
    rpc::LockInfo l;
    l.repo_path = "Content/Maps/level_" + std::to_string(i) + ".umap";
    l.token = "lock-" + std::to_string(i);
    l.owner = "artist";
    l.workspace_id = "ws-01";
    l.acquired_at_utc = 1'760'000'000;
    l.machine_id = std::string(64, 'a');
    l.branch = "main";
    locks.locks.push_back(std::move(l));
  }
  out.push_back(sample("500 locks", locks));
  return out;
}

// Every list at its densest encoding (default elements: two bytes for a
// message or a text, one for a number in a packed run) and one element past
// a power of two, where a doubled list overshoots most.
std::vector<Sample> densest() {
  std::vector<Sample> out;
  rpc::TreeSnapshotChunk bare;
  bare.entries.resize(10'001);
  out.push_back(sample("10,001 bare snapshot entries", bare));

  rpc::TreeSnapshotChunk with_props;
  with_props.entries.resize(4'097);
  for (auto& e : with_props.entries) e.explicit_props.resize(3);
  out.push_back(sample("4,097 entries of 3 bare properties", with_props));

  rpc::GetFileManifestsBatchResponse manifests;
  manifests.manifests.resize(257);
  for (auto& m : manifests.manifests) m.chunks.resize(1'025);
  out.push_back(sample("257 manifests of 1,025 bare chunks", manifests));

  rpc::FileManifest leaves;
  leaves.leaf_manifest_hashes.resize(65'537);
  out.push_back(sample("65,537 empty leaf hashes", leaves));

  rpc::RevisionInfo revision;
  revision.sample_paths.resize(1'048'577);
  out.push_back(sample("1,048,577 empty texts", revision));

  rpc::RevisionInfo parents;
  parents.parent_revs.resize(1'048'577);
  out.push_back(sample("1,048,577 packed zeros", parents));

  rpc::ListLocksResponse locks;
  locks.locks.resize(10'001);
  out.push_back(sample("10,001 bare locks", locks));

  TreeNode tree;
  tree.children.resize(4'097);
  for (auto& c : tree.children) c.children.resize(3);
  out.push_back(sample("4,097 nodes of 3 bare nodes", tree));
  return out;
}

// Well-formed responses and every shape at its densest decode, and what
// their lists hold stays within the ratio the message's shape gives.
TEST(PbDecodeBudget, EveryShapeDecodesWithinItsRatio) {
  for (const auto& group : {well_formed(), densest()}) {
    for (const auto& s : group) {
      const std::size_t charged = s.charged(s.bytes);
      ASSERT_NE(charged, SIZE_MAX) << s.name << " does not decode";
      const double ratio = static_cast<double>(charged) / static_cast<double>(s.bytes.size());
      std::printf("%-36s %9zu bytes, %10zu charged, ratio %6.2f of %zu\n", s.name, s.bytes.size(), charged, ratio,
                  s.ratio);
      EXPECT_LE(charged, s.bytes.size() * s.ratio) << s.name;
    }
  }
}

// The ratios the shapes give (a default NodeEntry in two bytes is the
// densest case any response has); fixed here so a grown record is noticed.
TEST(PbDecodeBudget, ShapeRatiosOfTheLargestResponses) {
  EXPECT_EQ(pb::kDecodeBudgetRatio<rpc::TreeSnapshotChunk>, sizeof(rpc::NodeEntry));
  EXPECT_EQ(pb::kDecodeBudgetRatio<rpc::GetFileManifestsBatchResponse>, sizeof(rpc::FileManifest));
  // A message holding itself is counted once on each path through it.
  EXPECT_EQ(pb::kDecodeBudgetRatio<TreeNode>, sizeof(TreeNode));
  // A 64 MiB snapshot chunk could ask for hundreds of times its size: the
  // ceiling stops it.
  EXPECT_EQ(pb::message_decode_budget<rpc::TreeSnapshotChunk>(64u << 20), pb::kDecodeBudgetCeiling);
  EXPECT_EQ(pb::message_decode_budget<rpc::TreeSnapshotChunk>(1000),
            1000 * sizeof(rpc::NodeEntry) + pb::kDecodeBudgetConstant);
}

TEST(PbDecodeBudget, AFullSnapshotChunkStillDecodes) {
  const auto bytes = pb::encode_to_vector(snapshot(10'000));
  auto decoded = pb::decode<rpc::TreeSnapshotChunk>(pb::Bytes(bytes));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  ASSERT_EQ(decoded->entries.size(), 10'000u);
  EXPECT_EQ(decoded->entries[9'999], full_entry(9'999));
}

// 64 MiB of empty `entries` elements (two bytes each) would make 32 million
// default records; the decode stops at the ceiling instead, and allocates no
// more than it allows.
TEST(PbDecodeBudget, EmptyElementsOfAHostileAnswerStopAtTheCeiling) {
  constexpr std::size_t kInput = 64u << 20;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kInput);
  const std::uint8_t key = static_cast<std::uint8_t>((2 << 3) | 2);  // entries, length-delimited
  while (bytes.size() < kInput) {
    bytes.push_back(key);
    bytes.push_back(0);
  }
  const pb::Bytes input(std::move(bytes));
  allocations::reset_largest();
  auto decoded = pb::decode<rpc::TreeSnapshotChunk>(input);
  const std::size_t largest = allocations::largest();
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().to_string(),
            "failed to decode Protobuf message: TreeSnapshotChunk.entries: allocation budget exceeded");
  EXPECT_LE(largest, pb::kDecodeBudgetCeiling);
  // Without the ceiling the list alone would need this much.
  EXPECT_GT(kInput / 2 * sizeof(rpc::NodeEntry), 8 * pb::kDecodeBudgetCeiling);
}

// A small answer cannot ask for more than its shape allows either: a list
// inside every element of another is charged with it.
TEST(PbDecodeBudget, NestedListsAreChargedToTheSameBudget) {
  // 100 entries of 1,000 bare properties each: the properties take their
  // bytes from inside the entries, so the whole stays within the ratio; with
  // half the budget they need the decode fails.
  rpc::TreeSnapshotChunk chunk;
  chunk.entries.resize(100);
  for (auto& e : chunk.entries) e.explicit_props.resize(1'000);
  const auto bytes = pb::encode_to_vector(chunk);
  auto decoded = pb::decode<rpc::TreeSnapshotChunk>(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  const std::size_t charged = repeated_bytes(*decoded);
  EXPECT_LE(charged, pb::message_decode_budget<rpc::TreeSnapshotChunk>(bytes.size()));

  pb::Reader r;
  r.pos = bytes.data();
  r.end = bytes.data() + bytes.size();
  r.budget = charged / 2;
  rpc::TreeSnapshotChunk partial;
  EXPECT_FALSE(pb::detail::merge_loop(partial, r, r.end, pb::kRecursionLimit));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->description(), "allocation budget exceeded");
}

// Packed numbers are charged the same way: 8 MiB of one-byte varints become
// 64 MiB of numbers, within the ratio.
TEST(PbDecodeBudget, PackedElementsAreCharged) {
  constexpr std::size_t kInput = 8u << 20;
  // RevisionInfo.parent_revs (field 13), one packed run of one-byte varints.
  std::uint8_t head[11] = {static_cast<std::uint8_t>((13 << 3) | 2)};
  const std::size_t head_len = static_cast<std::size_t>(pb::write_varint(head + 1, kInput) - head);
  std::vector<std::uint8_t> packed(head_len + kInput, 1);
  std::copy_n(head, head_len, packed.begin());
  auto revs = pb::decode<rpc::RevisionInfo>(std::span<const std::uint8_t>(packed));
  ASSERT_TRUE(revs.has_value()) << revs.error().to_string();
  EXPECT_EQ(revs->parent_revs.size(), kInput);
  EXPECT_LE(revs->parent_revs.capacity() * sizeof(std::uint64_t),
            packed.size() * pb::kDecodeBudgetRatio<rpc::RevisionInfo>);
}

}  // namespace pb_decode_budget_test
