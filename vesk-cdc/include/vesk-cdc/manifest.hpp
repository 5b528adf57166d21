#pragma once
// File manifests from local files: a file read once, cut, hashed chunk by
// chunk and whole, and described by a flat manifest (up to kLeafMaxChunks
// chunks) or a two-level one whose leaves hold kLeafMaxChunks chunks each
// (the last one the rest). Descriptor lists from the server get the same
// grouping through build_leaf_refs, so every client and the server compute
// the same leaf and manifest hashes for the same chunks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_cdc::manifest {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;
using vesk_core::records::ChunkDescriptor;
using vesk_core::records::ChunkTreeLeaf;
using vesk_core::records::ChunkTreeLeafRef;
using vesk_core::records::FileManifest;

inline constexpr std::size_t kLeafMaxChunks = 4096;

// A leaf of a two-level manifest with its hash, in file order.
using HashedLeaf = std::pair<Blake3Hash, ChunkTreeLeaf>;

struct ChunkedFile {
  FileManifest manifest;
  std::vector<HashedLeaf> leaves;  // empty for a flat manifest
  std::vector<ChunkDescriptor> chunks;
  Blake3Hash manifest_hash{};
  // The same descriptors again: callers that consume one list keep the other.
  std::vector<ChunkDescriptor> chunks_copy;
};

struct LeafRefs {
  FileManifest manifest;
  std::vector<HashedLeaf> leaves;
};

// Groups descriptors that must cover [0, declared_size) without gaps or empty
// chunks; anything else is InvalidArgument and nothing is built.
CoreResult<LeafRefs> build_leaf_refs(std::vector<ChunkDescriptor> descriptors,
                                     std::uint64_t declared_size,
                                     const Blake3Hash& whole_file_blake3);

// Reads, cuts and describes the file at `path` (links followed). The
// manifest's total_size is the number of bytes actually cut, so a file that
// changes meanwhile still yields a consistent manifest.
CoreResult<ChunkedFile> build_chunk_leaf(const std::filesystem::path& path);

// The manifest of bytes held in memory: cut, hashed and grouped exactly as
// build_chunk_leaf does a file of the same bytes, so it has the same hash.
CoreResult<FileManifest> build_bytes_manifest(std::span<const std::uint8_t> bytes);

// build_chunk_leaf for each path, results in input order: one file on the
// calling thread, several as one task per file on the data-parallel pool.
std::vector<CoreResult<ChunkedFile>> build_chunk_leaves(
    std::span<const std::filesystem::path> paths);

}  // namespace vesk_cdc::manifest
