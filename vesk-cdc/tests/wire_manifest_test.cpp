// Server manifests into core manifests: the chunk grouping decides flat or
// two-level, whatever the wire flags say, and bad chunk lists are refused.

#include <gtest/gtest.h>

#include "vesk-cdc/manifest.hpp"
#include "vesk-cdc/wire_manifest.hpp"

namespace wire_manifest_test {

using namespace vesk_core;
using pb::Bytes;

// The default of 32 is the BLAKE3 digest length; other sizes make hashes of the wrong length.
Bytes fill_bytes(std::uint8_t b, std::size_t n = 32) { return Bytes(std::vector<std::uint8_t>(n, b)); }

// Builds a list that converts cleanly: chunks abut from offset 0 and total_size is their sum.
// Count 3 and len 100 give offsets 0, 100, 200 and a total of 300.
rpc::FileManifest wire_with_chunks(std::size_t count, std::uint32_t len) {
  rpc::FileManifest m;
  for (std::size_t i = 0; i < count; ++i) {
    // The cast wraps, so chunk 256 repeats the hash of chunk 0; long lists hold duplicate hashes.
    m.chunks.push_back({fill_bytes(static_cast<std::uint8_t>(i)), i * len, len});
  }
  m.total_size = count * len;
  m.whole_file_blake3 = fill_bytes(0xAA);
  return m;
}

TEST(WireManifest, FlatListsStayFlatWhateverTheWireFlagsSay) {
  rpc::FileManifest wire = wire_with_chunks(3, 100);
  auto plain = vesk_cdc::wire_manifest::from_wire(wire);
  wire.is_two_level = true;  // the server's own grouping is not read
  wire.leaf_manifest_hashes.push_back(fill_bytes(1));
  // Five bytes is no BLAKE3 length, so the success asserted below shows this field is not even
  // length-checked.
  wire.manifest_hash = fill_bytes(2, 5);
  auto flagged = vesk_cdc::wire_manifest::from_wire(wire);
  ASSERT_TRUE(plain && flagged);
  EXPECT_FALSE(plain->manifest.is_two_level());
  EXPECT_EQ(plain->manifest, flagged->manifest);
  EXPECT_EQ(plain->manifest.total_size(), 300u);
  EXPECT_EQ(plain->manifest.whole_file_blake3().bytes[0], 0xAA);
  ASSERT_EQ(plain->chunks.size(), 3u);
  EXPECT_EQ(plain->chunks[2].logical_offset, 200u);
}

TEST(WireManifest, AnEmptyWholeFileHashReadsAsZero) {
  rpc::FileManifest wire = wire_with_chunks(1, 10);
  // Empty means no bytes at all, not 32 zero bytes.
  wire.whole_file_blake3 = Bytes();
  auto m = vesk_cdc::wire_manifest::from_wire(wire);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->manifest.whole_file_blake3(), vesk_core::hash::Blake3Hash{});
}

TEST(WireManifest, LongListsBecomeTwoLevelAndKeepEveryChunk) {
  // One chunk past the limit is the shortest list that needs a second leaf.
  auto m = vesk_cdc::wire_manifest::from_wire(wire_with_chunks(vesk_cdc::manifest::kLeafMaxChunks + 1, 1));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->manifest.is_two_level());
  EXPECT_EQ(m->manifest.two_level()->leaves.size(), 2u);
  EXPECT_EQ(m->chunks.size(), vesk_cdc::manifest::kLeafMaxChunks + 1);
}

TEST(WireManifest, BadChunkListsAreRefused) {
  struct Case {
    const char* what;
    void (*change)(rpc::FileManifest&);
    const char* message;
  };
  // Each change starts from chunks at 0 and 10, 10 bytes each, 20 in total. Zeroing chunk 0 also
  // leaves a gap before chunk 1, so that case expects the zero length to be reported first.
  const Case cases[] = {
      {"31-byte chunk hash", [](rpc::FileManifest& m) { m.chunks[1].chunk_hash = fill_bytes(1, 31); },
       "Expected 32-byte BLAKE3 hash, got 31 bytes"},
      {"gap", [](rpc::FileManifest& m) { m.chunks[1].logical_offset = 11; },
       "Chunk descriptors not contiguous at offset 11 (expected 10)"},
      {"zero length", [](rpc::FileManifest& m) { m.chunks[0].uncompressed_len = 0; },
       "Zero-length chunk descriptor at offset 0"},
      {"size mismatch", [](rpc::FileManifest& m) { m.total_size = 25; },
       "Chunk span (20 bytes) does not match declared file size (25 bytes)"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's damage never reaches the next.
    rpc::FileManifest wire = wire_with_chunks(2, 10);
    c.change(wire);
    auto r = vesk_cdc::wire_manifest::from_wire(wire);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), vesk_core::error::CoreErrorKind::InvalidArgument) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

}  // namespace wire_manifest_test
