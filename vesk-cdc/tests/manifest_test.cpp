/*
 * Tests how chunk lists and files become manifests: a flat one that holds the chunks itself, or a
 * two-level one that refers to leaves by hash. The first tests feed build_leaf_refs made-up
 * descriptors, so its grouping, hashing and refusals are checked without any file. The later ones
 * write files to a temporary directory and compare build_chunk_leaf, build_chunk_leaves and
 * build_bytes_manifest with each other and with BLAKE3 of the same bytes. Equal content has to
 * give an equal manifest hash whichever route or thread count produced it.
 */
#include "vesk-cdc/manifest.hpp"

#include <numeric>
#include <string>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "cdc_reference.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cdc::manifest {
namespace manifest_test {

using vesk_testing::splitmix_bytes;
using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreErrorKind;

// n contiguous descriptors of varying lengths with distinct hashes.
std::vector<ChunkDescriptor> descriptors(std::size_t n) {
  std::vector<ChunkDescriptor> out;
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Lengths run from 16385 to at most 66384 and differ between neighbours, so a mixed-up index
    // shows. The first two are 16385 and 24304, which puts the third chunk at offset 40689.
    const auto len = static_cast<std::uint32_t>(16385 + (k * 7919) % 50000);
    out.push_back({blake3_digest(std::to_string(k)), offset, len});
    offset += len;
  }
  return out;
}

std::uint64_t total_of(const std::vector<ChunkDescriptor>& ds) {
  // The end of the last chunk is the total because the list starts at 0 and has no gaps: two
  // descriptors give 16385 + 24304 = 40689.
  return ds.empty() ? 0 : ds.back().logical_offset + ds.back().uncompressed_len;
}

TEST(BuildLeafRefs, FlatUpToTheLeafSizeAndTwoLevelBeyond) {
  const Blake3Hash whole = blake3_digest("whole");
  {
    const auto ds = descriptors(kLeafMaxChunks);
    // The whole-file hash is arbitrary here. The function receives no file bytes to compare it
    // with, and the two-level cases below expect it back unchanged.
    auto refs = build_leaf_refs(ds, total_of(ds), whole);
    ASSERT_TRUE(refs) << refs.error().to_string();
    ASSERT_NE(refs->manifest.flat(), nullptr);
    EXPECT_EQ(refs->manifest.flat()->chunks, ds);
    EXPECT_EQ(refs->manifest.total_size(), total_of(ds));
    EXPECT_TRUE(refs->leaves.empty());
  }
  for (std::size_t n : {kLeafMaxChunks + 1, 3 * kLeafMaxChunks}) {
    SCOPED_TRACE(n);
    const auto ds = descriptors(n);
    auto refs = build_leaf_refs(ds, total_of(ds), whole);
    ASSERT_TRUE(refs) << refs.error().to_string();
    const auto* two = refs->manifest.two_level();
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->total_size, total_of(ds));
    EXPECT_EQ(two->whole_file_blake3, whole);
    // Rounds up, so a partly filled last leaf still counts: kLeafMaxChunks + 1 chunks need 2
    // leaves, and 3 * kLeafMaxChunks need exactly 3.
    const std::size_t groups = (n + kLeafMaxChunks - 1) / kLeafMaxChunks;
    ASSERT_EQ(two->leaves.size(), groups);
    ASSERT_EQ(refs->leaves.size(), groups);
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const auto& ref = two->leaves[g];
      const auto& [hash, leaf] = refs->leaves[g];
      const std::size_t first = g * kLeafMaxChunks;
      // Leaves are filled in order and the last takes what remains, which is a single chunk when n
      // is one above the limit.
      const std::size_t count = std::min(kLeafMaxChunks, n - first);
      EXPECT_EQ(ref.chunk_count, count);
      EXPECT_EQ(ref.start_offset, ds[first].logical_offset);
      EXPECT_EQ(leaf.chunks, std::vector<ChunkDescriptor>(ds.begin() + first, ds.begin() + first + count));
      // The manifest finds a leaf by its hash, so the reference, the leaf's own content and the
      // hash stored beside the leaf must all agree.
      EXPECT_EQ(ref.leaf_hash, leaf.hash());
      EXPECT_EQ(hash, ref.leaf_hash);
      bytes += ref.byte_len;
      chunks += ref.chunk_count;
    }
    EXPECT_EQ(bytes, two->total_size);
    EXPECT_EQ(chunks, n);
    if (n == kLeafMaxChunks + 1) {
      EXPECT_EQ(two->leaves[1].chunk_count, 1u);
      EXPECT_EQ(two->leaves[1].start_offset, ds[kLeafMaxChunks].logical_offset);
    }
  }
}

TEST(BuildLeafRefs, SameChunksGiveTheSameHashesWhereverTheListCameFrom) {
  // Ten chunks over the limit give two leaves, so the change further down can be seen to affect
  // one and leave the other alone.
  const auto ds = descriptors(kLeafMaxChunks + 10);
  const Blake3Hash whole = blake3_digest("w");
  auto a = build_leaf_refs(ds, total_of(ds), whole);
  // A list rebuilt field by field, as one decoded from the server would be.
  std::vector<ChunkDescriptor> copy;
  for (const auto& d : ds) copy.push_back({d.chunk_hash, d.logical_offset, d.uncompressed_len});
  auto b = build_leaf_refs(std::move(copy), total_of(ds), whole);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->manifest.hash(), b->manifest.hash());
  EXPECT_EQ(a->leaves, b->leaves);
  // Any change of a chunk changes its leaf hash and the manifest hash.
  auto changed = ds;
  // Chunk 5 lies in the first leaf. That leaf's hash changes and carries into the manifest hash,
  // while the second leaf keeps its own and could be reused.
  changed[5].chunk_hash = blake3_digest("other");
  auto c = build_leaf_refs(changed, total_of(ds), whole);
  ASSERT_TRUE(c);
  EXPECT_NE(c->leaves[0].first, a->leaves[0].first);
  EXPECT_EQ(c->leaves[1].first, a->leaves[1].first);
  EXPECT_NE(c->manifest.hash(), a->manifest.hash());
}

TEST(BuildLeafRefs, RefusesListsThatDoNotCoverTheFile) {
  const Blake3Hash h = blake3_digest("x");
  const auto d = [&](std::uint64_t offset, std::uint32_t len) { return ChunkDescriptor{h, offset, len}; };
  struct Case {
    const char* name;
    std::vector<ChunkDescriptor> list;
    std::uint64_t declared;
    const char* message;
  };
  // Each faulty list is built to fail one check. For gap, overlap and not from zero, the declared
  // size equals the end of the last chunk (12 + 5 = 17, 8 + 5 = 13, 4 + 10 = 14), so the size
  // check alone would let them pass. The zero-length chunk likewise sits at the right offset with
  // a matching size.
  const Case cases[] = {
      {"gap", {d(0, 10), d(12, 5)}, 17, "Chunk descriptors not contiguous at offset 12 (expected 10)"},
      {"overlap", {d(0, 10), d(8, 5)}, 13, "Chunk descriptors not contiguous at offset 8 (expected 10)"},
      {"not from zero", {d(4, 10)}, 14, "Chunk descriptors not contiguous at offset 4 (expected 0)"},
      {"zero length", {d(0, 10), d(10, 0)}, 10, "Zero-length chunk descriptor at offset 10"},
      {"short of the size", {d(0, 10), d(10, 5)}, 16,
       "Chunk span (15 bytes) does not match declared file size (16 bytes)"},
      {"beyond the size", {d(0, 10)}, 9, "Chunk span (10 bytes) does not match declared file size (9 bytes)"},
      {"empty list for a non-empty file", {}, 1,
       "Chunk span (0 bytes) does not match declared file size (1 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = build_leaf_refs(c.list, c.declared, h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(BuildChunkLeaf, EmptyFileIsTheEmptyFlatManifest) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "empty", std::string_view{});
  auto r = build_chunk_leaf(dir / "empty");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto* flat = r->manifest.flat();
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->total_size, 0u);
  // The hash of an empty file is BLAKE3 of no bytes, not a blank value, so it can be compared like
  // any other.
  EXPECT_EQ(flat->whole_file_blake3, blake3_digest(std::span<const std::uint8_t>{}));
  EXPECT_TRUE(flat->chunks.empty());
  EXPECT_TRUE(r->leaves.empty());
  EXPECT_TRUE(r->chunks.empty());
  EXPECT_TRUE(r->chunks_copy.empty());
  EXPECT_EQ(r->manifest_hash, r->manifest.hash());
}

// The manifest hash of a one-chunk file is BLAKE3 over 69 bytes:
// variant 00, size, whole hash, count 01, chunk hash, offset 00, length.
TEST(BuildChunkLeaf, OneChunkFileHashesItsCompactManifest) {
  vesk_testing::TempDir dir;
  vesk_testing::write_file(dir / "five", std::string_view("hello"));
  auto r = build_chunk_leaf(dir / "five");
  ASSERT_TRUE(r) << r.error().to_string();
  const Blake3Hash h = blake3_digest("hello");
  // Builds the expected bytes by hand, so a change in the encoding fails here even if writer and
  // reader still agree with each other. The sum is 1 + 1 + 32 + 1 + 32 + 1 + 1 = 69. The same hash
  // goes in twice because the only chunk covers the whole file.
  std::vector<std::uint8_t> bytes{0x00, 0x05};
  bytes.insert(bytes.end(), h.bytes.begin(), h.bytes.end());
  bytes.push_back(0x01);
  bytes.insert(bytes.end(), h.bytes.begin(), h.bytes.end());
  bytes.push_back(0x00);
  bytes.push_back(0x05);
  ASSERT_EQ(bytes.size(), 69u);
  EXPECT_EQ(r->manifest_hash, blake3_digest(bytes));
  ASSERT_EQ(r->chunks.size(), 1u);
  EXPECT_EQ(r->chunks[0], (ChunkDescriptor{h, 0, 5}));
}

TEST(BuildChunkLeaf, ChunkedFileAgreesWithItsParts) {
  vesk_testing::TempDir dir;
  const auto data = splitmix_bytes(5 << 20, 31);
  vesk_testing::write_file(dir / "asset.bin", data);
  auto r = build_chunk_leaf(dir / "asset.bin");
  ASSERT_TRUE(r) << r.error().to_string();
  const auto* flat = r->manifest.flat();
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->total_size, data.size());
  EXPECT_EQ(flat->whole_file_blake3, blake3_digest(data));
  EXPECT_EQ(flat->chunks, r->chunks);
  // Both chunk lists in the result must describe the same cuts; the manifest holds a third,
  // compared just above.
  EXPECT_EQ(r->chunks, r->chunks_copy);
  EXPECT_GT(r->chunks.size(), 10u);
  EXPECT_EQ(r->manifest_hash, r->manifest.hash());
  // The same bytes described from a list, as for a download, agree.
  auto again = build_leaf_refs(r->chunks, data.size(), blake3_digest(data));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->manifest.hash(), r->manifest_hash);
}

// Bytes in memory get the manifest of a file of the same bytes, whichever
// way the file is cut (at once below 16 KiB, streaming above): received
// content is checked against the hash its file was committed with.
TEST(BuildBytesManifest, AgreesWithTheFileOfTheSameBytes) {
  vesk_testing::TempDir dir;
  // 16383 and 16384 lie on either side of the switch between the two ways of cutting. Each round
  // writes to the same path, so the file has to be cut again before the next size replaces it.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16'383}, std::size_t{16'384},
                                 std::size_t{300'000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const auto data = splitmix_bytes(size, 7);
    vesk_testing::write_file(dir / "f.bin", data);
    auto file = build_chunk_leaf(dir / "f.bin");
    ASSERT_TRUE(file) << file.error().to_string();
    auto bytes = build_bytes_manifest(data);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(*bytes, file->manifest);
    EXPECT_EQ(bytes->hash(), file->manifest_hash);
  }
}

TEST(BuildChunkLeaf, MissingFileIsAnIoError) {
  vesk_testing::TempDir dir;
  auto r = build_chunk_leaf(dir / "nope");
  ASSERT_FALSE(r);
  // The error has two layers: a general kind for callers that only sort failures, and the
  // operating system's reason beneath it, which tells a missing file from other I/O trouble.
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
  ASSERT_NE(r.error().io(), nullptr);
  EXPECT_EQ(r.error().io()->kind, oslayer::IoErrorKind::NotFound);
}

// Files chunked at once on the pool, where a thread waiting for hashing work
// may pick up another file's run: every result must equal the file chunked
// alone (a shared read buffer would show up as wrong hashes).
TEST(BuildChunkLeaves, ResultsComeBackInInputOrderAndMatchSingleRuns) {
  vesk_testing::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (int k = 0; k < 12; ++k) {
    paths.push_back(dir / ("f" + std::to_string(k)));
    // Sizes repeat every four files as 1, 1500001, 3000001 and 4500001 bytes, so short and long
    // runs overlap on the pool. The seed differs for each file, so two files of equal size still
    // have different hashes and a swapped result is noticed.
    vesk_testing::write_file(paths.back(),
                             splitmix_bytes(static_cast<std::size_t>(k % 4) * 1500000 + 1, 40 + k));
  }
  // The missing path goes in the middle, at index 3, to show that one failure keeps its own slot
  // and does not stop or shift the files after it.
  paths.insert(paths.begin() + 3, dir / "missing");
  const auto results = build_chunk_leaves(paths);
  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t k = 0; k < results.size(); ++k) {
    SCOPED_TRACE(k);
    if (k == 3) {
      ASSERT_FALSE(results[k]);
      EXPECT_EQ(results[k].error().kind(), CoreErrorKind::Io);
      continue;
    }
    ASSERT_TRUE(results[k]) << results[k].error().to_string();
    auto alone = build_chunk_leaf(paths[k]);
    ASSERT_TRUE(alone);
    EXPECT_EQ(results[k]->manifest_hash, alone->manifest_hash);
    // Hashing the bytes read back from disk is an independent check: a fault common to the pooled
    // and the single run would pass the comparison above.
    EXPECT_EQ(results[k]->manifest.whole_file_blake3(),
              blake3_digest(vesk_testing::read_bytes(paths[k])));
  }
}

// One pool thread cuts and hashes in a single pass per read block; more run
// the whole-file hash beside the chunk hashes. Files cut in memory and
// streamed (in one and in several 16 MiB batches) must give the same
// manifests either way, and the whole-file hash of the bytes.
TEST(BuildChunkLeaf, OneThreadAndAllThreadsGiveIdenticalManifests) {
  vesk_testing::TempDir dir;
  std::vector<std::filesystem::path> paths;
  // 20 MiB + 12345 bytes need a second 16 MiB batch with an uneven end, while 300000 bytes and 5
  // MiB fit in one. 16383 and 16384 straddle the step from cutting in memory to streaming.
  for (const std::size_t size : {std::size_t{16383}, std::size_t{16384}, std::size_t{300000},
                                 std::size_t{5} << 20, (std::size_t{20} << 20) + 12345}) {
    paths.push_back(dir / ("f" + std::to_string(size)));
    vesk_testing::write_file(paths.back(), splitmix_bytes(size, 60 + size % 97));
  }
  std::vector<ChunkedFile> pooled;
  for (const auto& path : paths) {
    auto cut = build_chunk_leaf(path);
    ASSERT_TRUE(cut) << cut.error().to_string();
    pooled.push_back(std::move(*cut));
  }
  // The limit lasts as long as this object lives, here to the end of the test. The pooled results
  // must therefore be complete before it is created; otherwise both sides would run on one thread
  // and the comparison would prove nothing.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k].filename().string());
    auto alone = build_chunk_leaf(paths[k]);
    ASSERT_TRUE(alone) << alone.error().to_string();
    EXPECT_EQ(alone->manifest, pooled[k].manifest);
    EXPECT_EQ(alone->manifest_hash, pooled[k].manifest_hash);
    EXPECT_EQ(alone->chunks, pooled[k].chunks);
    EXPECT_EQ(alone->chunks_copy, pooled[k].chunks_copy);
    EXPECT_EQ(alone->manifest.whole_file_blake3(),
              blake3_digest(vesk_testing::read_bytes(paths[k])));
  }
}

}  // namespace manifest_test
}  // namespace vesk_cdc::manifest
