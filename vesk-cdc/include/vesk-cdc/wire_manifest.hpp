#pragma once
// Manifests received from the server: the wire vesk.rpc.v1.FileManifest turned
// into the core record through the same grouping as local files, so that its
// manifest hash is the one every client computes for those chunks.

#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"
#include "vesk-core/rpc/common.hpp"

namespace vesk_cdc::wire_manifest {

struct WireManifest {
  vesk_core::records::FileManifest manifest;
  std::vector<vesk_core::records::ChunkDescriptor> chunks;  // every chunk in file order
};

// Every chunk hash must be 32 bytes; a whole-file hash of any other length
// reads as 32 zero bytes; the chunks must cover total_size without gaps
// (build_leaf_refs' errors). Flat up to kLeafMaxChunks chunks, two-level
// beyond, whatever `is_two_level` and `leaf_manifest_hashes` say.
vesk_core::CoreResult<WireManifest> from_wire(const vesk_core::rpc::FileManifest& wire);

// The same for a manifest received as the answer for `expected`: content is
// addressed by its hash, so a manifest whose own computed hash differs is
// IntegrityMismatch (expected, computed; both in hex) and nothing is built.
vesk_core::CoreResult<WireManifest> from_wire(const vesk_core::rpc::FileManifest& wire,
                                              const vesk_core::hash::Blake3Hash& expected);

}  // namespace vesk_cdc::wire_manifest
