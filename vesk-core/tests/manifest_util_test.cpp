// Expanding a manifest into its chunk list with the leaves kept beside it.

#include "vesk-core/manifest_util.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace manifest_util_test {

using namespace vesk_core;
using LeafPairs = std::vector<std::pair<vesk_core::hash::Blake3Hash, vesk_core::records::ChunkTreeLeaf>>;

// Sets every byte of the hash to b without hashing anything, so two results are equal exactly when
// their arguments are.
vesk_core::hash::Blake3Hash filled(std::uint8_t b) {
  vesk_core::hash::Blake3Hash h;
  h.bytes.fill(b);
  return h;
}

vesk_core::records::ChunkDescriptor chunk(std::uint8_t tag, std::uint64_t offset, std::uint32_t len) {
  return vesk_core::records::ChunkDescriptor{filled(tag), offset, len};
}

TEST(ExpandManifestChunks, FlatManifestGivesItsOwnList) {
  // The chunks lie end to end: 0 to 4, then 4 to 10.
  const std::vector<vesk_core::records::ChunkDescriptor> chunks{chunk(1, 0, 4), chunk(2, 4, 6)};
  const vesk_core::records::FileManifest flat{vesk_core::records::FileManifest::Flat{10, filled(9), chunks}};
  // Leaves beside a flat manifest are not consulted.
  const LeafPairs unrelated{{filled(7), vesk_core::records::ChunkTreeLeaf{{chunk(3, 0, 1)}}}};
  EXPECT_EQ(vesk_core::manifest_util::expand_manifest_chunks(flat, unrelated).value(), chunks);
  // A default-built manifest is accepted and expands to an empty list, not an error.
  EXPECT_TRUE(vesk_core::manifest_util::expand_manifest_chunks(vesk_core::records::FileManifest{}, {}).value().empty());
}

TEST(ExpandManifestChunks, TwoLevelFollowsTheReferencesInOrder) {
  const vesk_core::records::ChunkTreeLeaf first{{chunk(1, 0, 4), chunk(2, 4, 4)}};
  const vesk_core::records::ChunkTreeLeaf second{{chunk(3, 8, 2)}};
  // Covers the same bytes as second, 8 to 10, and differs only in its chunk hash, so the result
  // tells which of the two was used.
  const vesk_core::records::ChunkTreeLeaf stale{{chunk(4, 8, 2)}};
  // The first reference covers bytes 0 to 8 with 2 chunks, the second bytes 8 to 10 with 1. Leaves
  // are matched by the hash paired with them in the list, which here is not leaf.hash().
  const vesk_core::records::FileManifest manifest{vesk_core::records::FileManifest::TwoLevel{
      10, filled(9), {vesk_core::records::ChunkTreeLeafRef{filled(0xA1), 0, 8, 2}, vesk_core::records::ChunkTreeLeafRef{filled(0xA2), 8, 2, 1}}}};
  // Pairs in any order; of two pairs with one hash, the later one counts.
  const LeafPairs pairs{{filled(0xA2), stale}, {filled(0xA1), first}, {filled(0xA2), second}};
  const std::vector<vesk_core::records::ChunkDescriptor> want{chunk(1, 0, 4), chunk(2, 4, 4), chunk(3, 8, 2)};
  EXPECT_EQ(vesk_core::manifest_util::expand_manifest_chunks(manifest, pairs).value(), want);
}

TEST(ExpandManifestChunks, MissingLeafIsNotFound) {
  const vesk_core::records::FileManifest manifest{vesk_core::records::FileManifest::TwoLevel{
      10, filled(9), {vesk_core::records::ChunkTreeLeafRef{filled(0xA1), 0, 8, 2}, vesk_core::records::ChunkTreeLeafRef{filled(0xB7), 8, 2, 1}}}};
  // The first leaf is present, so one reference can be resolved; the call still returns an error
  // and no partial list.
  const LeafPairs pairs{{filled(0xA1), vesk_core::records::ChunkTreeLeaf{{chunk(1, 0, 8)}}}};
  const auto r = vesk_core::manifest_util::expand_manifest_chunks(manifest, pairs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::NotFound);
  EXPECT_EQ(r.error().to_string(), "Not found: ChunkTreeLeaf " + filled(0xB7).to_hex());
}

TEST(ExpandManifestChunks, AnnouncedCountsDoNotSizeTheList) {
  // Stored counts can be anything; two references claiming 2^32 - 1 chunks
  // each must not reserve that much.
  const vesk_core::records::ChunkTreeLeaf leaf{{chunk(1, 0, 3)}};
  const vesk_core::records::FileManifest manifest{vesk_core::records::FileManifest::TwoLevel{
      6, filled(9),
      {vesk_core::records::ChunkTreeLeafRef{filled(0xA1), 0, 3, 0xFFFFFFFF}, vesk_core::records::ChunkTreeLeafRef{filled(0xA1), 3, 3, 0xFFFFFFFF}}}};
  // Both references name the same leaf, which adds its one chunk twice: 1 + 1 = 2. The announced
  // counts add up to 8589934590 and do not affect the size.
  const auto r = vesk_core::manifest_util::expand_manifest_chunks(manifest, LeafPairs{{filled(0xA1), leaf}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 2u);
  // The bound of 2^20 entries leaves room for a modest reservation and rules out one of the full
  // announced sum.
  EXPECT_LE(r->capacity(), std::size_t{1} << 20);
}

}  // namespace manifest_util_test
