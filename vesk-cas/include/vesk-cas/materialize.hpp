#pragma once
// Writing a file from its chunks in a content store. The content goes to a
// ".vesk-hydrate-{32 hex}.tmp" file beside the target and replaces the target
// by a rename only once every chunk was read and verified and the whole-file
// hash (when known) matched, so a failure never leaves a half-written file in
// the target's place or a temporary file behind.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "vesk-cas/store.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_cas::materialize {

inline constexpr std::string_view kTempPrefix = ".vesk-hydrate-";
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::size_t kWriteBufferBytes = 1 << 20;
// Files with at least this many chunks are read in batches.
inline constexpr std::size_t kBatchReadMinChunks = 4;
inline constexpr std::size_t kBatchReadChunks = 32;

// Writes the chunks in order to `target` (creating its folders) and sets its
// read-only attribute to `readonly`. `expected` all zero means the whole-file
// hash is not known; otherwise a different content fails with
// IntegrityMismatch (both hashes as 64 hex digits) and the target keeps what
// it had. A chunk the store lacks or cannot verify fails with the store's error.
vesk_core::CoreResult<void> materialize_file(store::CasStore& store,
                                             std::span<const vesk_core::records::ChunkDescriptor> chunks,
                                             const vesk_core::hash::Blake3Hash& expected,
                                             const std::filesystem::path& target, bool readonly);

}  // namespace vesk_cas::materialize
