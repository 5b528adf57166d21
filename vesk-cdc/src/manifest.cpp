/*
 * Checks that chunk descriptors cover a file from byte 0 without gaps and turns them into a
 * manifest: one flat list when they are few, else a list of references to hashed leaves. The three
 * other entry points lead to the same builder: a file on disk is cut through a chunk sink, bytes
 * in memory are cut directly, and a list of paths runs the file route once per path on the pool.
 * Failures come back as results, kept apart per file for a list of paths.
 */
#include "vesk-cdc/manifest.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "pool.hpp"
#include "vesk-cdc/chunking.hpp"

namespace vesk_cdc::manifest {

namespace {

using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// One descriptor per 64 KiB reserved up front, but never more than this.
constexpr std::uint64_t kMaxReservedDescriptors = 1000000;

}  // namespace

CoreResult<LeafRefs> build_leaf_refs(std::vector<ChunkDescriptor> descriptors,
                                     std::uint64_t declared_size,
                                     const Blake3Hash& whole_file_blake3) {
  // End of the span checked so far. Lengths 10 and 20 must come with offsets 0 and 10 and leave 30
  // here; a gap, an overlap or a swapped pair fails the offset test.
  std::uint64_t expected = 0;
  for (const ChunkDescriptor& d : descriptors) {
    if (d.uncompressed_len == 0) {
      return fail(CoreError::invalid_argument(
          fmt::format("Zero-length chunk descriptor at offset {}", d.logical_offset)));
    }
    if (d.logical_offset != expected) {
      return fail(CoreError::invalid_argument(fmt::format(
          "Chunk descriptors not contiguous at offset {} (expected {})", d.logical_offset, expected)));
    }
    // Compared by subtraction because the sum itself would wrap around before it could be tested.
    if (d.uncompressed_len > kU64Max - expected) {
      return fail(CoreError::invalid_argument("Chunk offset overflow"));
    }
    expected += d.uncompressed_len;
  }
  if (expected != declared_size) {
    return fail(CoreError::invalid_argument(
        fmt::format("Chunk span ({} bytes) does not match declared file size ({} bytes)", expected,
                    declared_size)));
  }

  // Exactly kLeafMaxChunks descriptors still stay flat, and so does an empty list, which gets this
  // far only with a declared size of 0.
  if (descriptors.size() <= kLeafMaxChunks) {
    return LeafRefs{FileManifest::Flat{declared_size, whole_file_blake3, std::move(descriptors)}, {}};
  }

  FileManifest::TwoLevel two_level{declared_size, whole_file_blake3, {}};
  std::vector<HashedLeaf> leaves;
  // Rounds up, so a partly filled last group counts: with a limit of 4, 9 descriptors would make 3
  // groups, the last holding 1.
  const std::size_t groups = (descriptors.size() + kLeafMaxChunks - 1) / kLeafMaxChunks;
  two_level.leaves.reserve(groups);
  leaves.reserve(groups);
  for (std::size_t start = 0; start < descriptors.size(); start += kLeafMaxChunks) {
    const std::size_t end = std::min(descriptors.size(), start + kLeafMaxChunks);
    std::uint64_t byte_len = 0;
    for (std::size_t k = start; k < end; ++k) {
      // Unreachable after the walk above, which bounds every prefix sum.
      if (descriptors[k].uncompressed_len > kU64Max - byte_len) {
        return fail(CoreError::invalid_argument("Leaf byte_len overflow"));
      }
      byte_len += descriptors[k].uncompressed_len;
    }
    ChunkTreeLeaf leaf{{descriptors.begin() + static_cast<std::ptrdiff_t>(start),
                        descriptors.begin() + static_cast<std::ptrdiff_t>(end)}};
    // Hashed before the leaf is moved into the result, since both the reference and the stored
    // pair need the hash.
    const Blake3Hash leaf_hash = leaf.hash();
    two_level.leaves.push_back(ChunkTreeLeafRef{leaf_hash, descriptors[start].logical_offset,
                                                byte_len, static_cast<std::uint32_t>(end - start)});
    leaves.emplace_back(leaf_hash, std::move(leaf));
  }
  return LeafRefs{FileManifest{std::move(two_level)}, std::move(leaves)};
}

CoreResult<ChunkedFile> build_chunk_leaf(const std::filesystem::path& path) {
  auto attributes = oslayer::attributes::get_attributes(path, /*follow_links=*/true);
  if (!attributes) return fail(CoreError::from_io(std::move(attributes).error()));

  ChunkedFile out;
  if (attributes->size == 0) {
    // Not even opened: an empty file is the empty manifest.
    auto refs = VESK_TRY(build_leaf_refs({}, 0, vesk_core::hash::blake3_digest(std::span<const std::uint8_t>{})));
    out.manifest = std::move(refs.manifest);
    out.manifest_hash = out.manifest.hash();
    return out;
  }

  chunking::ChunkSink sink;
  // A 1 GiB file reserves 16384 entries, one below 64 KiB none; the vectors still grow if more
  // chunks turn up.
  const std::size_t reserve =
      static_cast<std::size_t>(std::min(attributes->size / 65536, kMaxReservedDescriptors));
  sink.chunks.reserve(reserve);
  sink.chunks_copy.reserve(reserve);
  auto cut = chunking::chunk_file(path, sink);
  if (!cut) return fail(CoreError::from_io(std::move(cut).error()));

  const Blake3Hash whole = sink.whole_file.finalize();
  // The size declared here is the byte count the cutting returned, not the one from the
  // attributes. The descriptors are passed as a copy because the result takes the originals below.
  auto refs = VESK_TRY(build_leaf_refs(sink.chunks, *cut, whole));
  out.manifest = std::move(refs.manifest);
  out.leaves = std::move(refs.leaves);
  out.chunks = std::move(sink.chunks);
  out.chunks_copy = std::move(sink.chunks_copy);
  out.manifest_hash = out.manifest.hash();
  return out;
}

CoreResult<FileManifest> build_bytes_manifest(std::span<const std::uint8_t> bytes) {
  chunking::ChunkSink sink;
  if (!bytes.empty()) {
    const auto spans = fastcdc::chunk_buffer(bytes);
    if (auto consumed = sink.consume(bytes, spans); !consumed) return fail(CoreError::from_io(std::move(consumed).error()));
  }
  // The leaves are dropped here; a two-level manifest keeps only their hashes, offsets, lengths
  // and counts.
  auto refs = VESK_TRY(build_leaf_refs(std::move(sink.chunks), bytes.size(), sink.whole_file.finalize()));
  return std::move(refs.manifest);
}

std::vector<CoreResult<ChunkedFile>> build_chunk_leaves(
    std::span<const std::filesystem::path> paths) {
  // Each task fills only the slot of its own index, so no lock is needed. A file's ordinary error
  // is stored as its value; an empty slot means the task never finished.
  std::vector<std::optional<CoreResult<ChunkedFile>>> slots(paths.size());
  // A single path runs directly on the calling thread, so an exception there reaches the caller
  // instead of ending up in done.
  auto done = pool::for_each_index(paths.size(),
                                   [&](std::size_t k) { slots[k].emplace(build_chunk_leaf(paths[k])); });
  std::vector<CoreResult<ChunkedFile>> results;
  results.reserve(paths.size());
  for (auto& slot : slots) {
    if (slot) {
      results.push_back(std::move(*slot));
    } else {
      // Only when a task threw: the files it did not finish report why.
      results.push_back(fail(CoreError::from_io(done ? oslayer::IoError{} : done.error())));
    }
  }
  return results;
}

}  // namespace vesk_cdc::manifest
