// Manifest and leaf hashes: BLAKE3 over the compact form. The expected
// digests were taken with b3sum over the byte layouts spelled out below.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk-core/records.hpp"

namespace records_hash_test {

using namespace vesk_core;

vesk_core::hash::Blake3Hash hash_from_hex(std::string_view hex) {
  vesk_core::hash::Blake3Hash h;
  for (std::size_t i = 0; i < 32; ++i) {
    h.bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return h;
}

// BLAKE3("hello"): the whole-file hash and the one chunk's hash of a 5-byte file.
const vesk_core::hash::Blake3Hash kHello = hash_from_hex("ea8f163db38682925e4491c5e58d4bb3506ef8c14eb78a86e908c5624a67200f");

vesk_core::records::FileManifest hello_manifest() {
  return vesk_core::records::FileManifest{vesk_core::records::FileManifest::Flat{5, kHello, {vesk_core::records::ChunkDescriptor{kHello, 0, 5}}}};
}

TEST(RecordHashes, ManifestHashIsBlake3OfTheCompactForm) {
  // 00 05 <hash> 01 <hash> 00 05: the 69-byte layout of a one-chunk file.
  EXPECT_EQ(hello_manifest().hash(),
            hash_from_hex("3e3a73d47e2a47c785d8141b49d001e13d0dda19df3fe8769d71b93e82ae3d94"));
  EXPECT_EQ(vesk_core::records::FileManifest{vesk_core::records::FileManifest::Flat{}}.hash(),
            hash_from_hex("1ac004ca5724a29e3483357c29be253d117285885ec7d3a047f704e705b3e2ab"));
  const auto bytes = codec::to_compact(hello_manifest());
  EXPECT_EQ(hello_manifest().hash(), vesk_core::hash::blake3_digest(std::span<const std::uint8_t>(bytes)));
}

TEST(RecordHashes, EqualManifestsShareAHashAndAnyChangeMovesIt) {
  EXPECT_EQ(hello_manifest().hash(), hello_manifest().hash());
  auto shifted = hello_manifest();
  std::get<vesk_core::records::FileManifest::Flat>(shifted.value).chunks[0].logical_offset += 1;
  EXPECT_NE(shifted.hash(), hello_manifest().hash());
  // The same fields under the other variant are another manifest.
  const vesk_core::records::FileManifest two{vesk_core::records::FileManifest::TwoLevel{5, kHello, {}}};
  const vesk_core::records::FileManifest flat{vesk_core::records::FileManifest::Flat{5, kHello, {}}};
  EXPECT_NE(two.hash(), flat.hash());
}

TEST(RecordHashes, LeafHashIsBlake3OfTheLeafCompactForm) {
  // 01 <hash> 00 05: one descriptor.
  const vesk_core::records::ChunkTreeLeaf leaf{{vesk_core::records::ChunkDescriptor{kHello, 0, 5}}};
  EXPECT_EQ(leaf.hash(), hash_from_hex("f1dad29522db2236070f189b7c6e2620d36974f75e35910714e84579b0329187"));
}

}  // namespace records_hash_test
