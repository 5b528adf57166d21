// Expanding a manifest into its chunk list with the leaves kept beside it.

#include "vesk-core/manifest_util.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace vesk_core;
using LeafPairs = std::vector<std::pair<Blake3Hash, ChunkTreeLeaf>>;

Blake3Hash filled(std::uint8_t b) {
  Blake3Hash h;
  h.bytes.fill(b);
  return h;
}

ChunkDescriptor chunk(std::uint8_t tag, std::uint64_t offset, std::uint32_t len) {
  return ChunkDescriptor{filled(tag), offset, len};
}

TEST(ExpandManifestChunks, FlatManifestGivesItsOwnList) {
  const std::vector<ChunkDescriptor> chunks{chunk(1, 0, 4), chunk(2, 4, 6)};
  const FileManifest flat{FileManifest::Flat{10, filled(9), chunks}};
  // Leaves beside a flat manifest are not consulted.
  const LeafPairs unrelated{{filled(7), ChunkTreeLeaf{{chunk(3, 0, 1)}}}};
  EXPECT_EQ(expand_manifest_chunks(flat, unrelated).value(), chunks);
  EXPECT_TRUE(expand_manifest_chunks(FileManifest{}, {}).value().empty());
}

TEST(ExpandManifestChunks, TwoLevelFollowsTheReferencesInOrder) {
  const ChunkTreeLeaf first{{chunk(1, 0, 4), chunk(2, 4, 4)}};
  const ChunkTreeLeaf second{{chunk(3, 8, 2)}};
  const ChunkTreeLeaf stale{{chunk(4, 8, 2)}};
  const FileManifest manifest{FileManifest::TwoLevel{
      10, filled(9), {ChunkTreeLeafRef{filled(0xA1), 0, 8, 2}, ChunkTreeLeafRef{filled(0xA2), 8, 2, 1}}}};
  // Pairs in any order; of two pairs with one hash, the later one counts.
  const LeafPairs pairs{{filled(0xA2), stale}, {filled(0xA1), first}, {filled(0xA2), second}};
  const std::vector<ChunkDescriptor> want{chunk(1, 0, 4), chunk(2, 4, 4), chunk(3, 8, 2)};
  EXPECT_EQ(expand_manifest_chunks(manifest, pairs).value(), want);
}

TEST(ExpandManifestChunks, MissingLeafIsNotFound) {
  const FileManifest manifest{FileManifest::TwoLevel{
      10, filled(9), {ChunkTreeLeafRef{filled(0xA1), 0, 8, 2}, ChunkTreeLeafRef{filled(0xB7), 8, 2, 1}}}};
  const LeafPairs pairs{{filled(0xA1), ChunkTreeLeaf{{chunk(1, 0, 8)}}}};
  const auto r = expand_manifest_chunks(manifest, pairs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(r.error().to_string(), "Not found: ChunkTreeLeaf " + filled(0xB7).to_hex());
}

TEST(ExpandManifestChunks, AnnouncedCountsDoNotSizeTheList) {
  // Stored counts can be anything; two references claiming 2^32 - 1 chunks
  // each must not reserve that much.
  const ChunkTreeLeaf leaf{{chunk(1, 0, 3)}};
  const FileManifest manifest{FileManifest::TwoLevel{
      6, filled(9),
      {ChunkTreeLeafRef{filled(0xA1), 0, 3, 0xFFFFFFFF}, ChunkTreeLeafRef{filled(0xA1), 3, 3, 0xFFFFFFFF}}}};
  const auto r = expand_manifest_chunks(manifest, LeafPairs{{filled(0xA1), leaf}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 2u);
  EXPECT_LE(r->capacity(), std::size_t{1} << 20);
}

}  // namespace
