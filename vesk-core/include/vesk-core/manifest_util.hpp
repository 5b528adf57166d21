#pragma once
// Helpers over file manifests that need more than the manifest itself.

#include <span>
#include <utility>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_core::manifest_util {

// The file's chunks in order. A flat manifest gives a copy of its list; a
// two-level one gives, for each leaf reference in order, the chunks of the
// leaf with that hash among `leaves` (a later pair with the same hash wins).
// A reference whose leaf is not there: NotFound "ChunkTreeLeaf {64 hex}".
CoreResult<std::vector<records::ChunkDescriptor>> expand_manifest_chunks(
    const records::FileManifest& manifest, std::span<const std::pair<hash::Blake3Hash, records::ChunkTreeLeaf>> leaves);

}  // namespace vesk_core::manifest_util
