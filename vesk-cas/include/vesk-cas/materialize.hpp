#pragma once
// Writing a file from its chunks in a content store. The content goes to a
// ".vesk-hydrate-{32 hex}.tmp" file beside the target and replaces the target
// by a rename only once every chunk was read and verified and the whole-file
// hash (when known) matched, so a failure never leaves a half-written file in
// the target's place or a temporary file behind.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <span>
#include <string_view>
#include <vector>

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

// Many files written with one durability barrier instead of one per file.
// stage() writes one file's content to a temporary beside its target and
// checks it (callers may stage different slots from many threads at once);
// commit() makes every staged temporary durable with one sync of each file
// system they are on, then renames them into place and syncs each distinct
// folder once. A crash at any point leaves every target with
// its old content or its complete new content, never a torn or empty one.
// Temporaries that were not renamed are removed when the batch goes.
class MaterializeBatch {
 public:
  explicit MaterializeBatch(std::size_t slots);
  ~MaterializeBatch();
  MaterializeBatch(const MaterializeBatch&) = delete;
  MaterializeBatch& operator=(const MaterializeBatch&) = delete;

  // As materialize_file up to the rename: folders created, content written
  // and checked against `expected`. The target is not touched yet.
  [[nodiscard]] vesk_core::CoreResult<void> stage(std::size_t slot, store::CasStore& store,
                                                  std::span<const vesk_core::records::ChunkDescriptor> chunks,
                                                  const vesk_core::hash::Blake3Hash& expected,
                                                  const std::filesystem::path& target, bool readonly);

  // Puts every staged file in place, the folders in parallel (one folder's
  // files in slot order). After the first failure no further rename starts:
  // the files already renamed have their new content (their folders are
  // still synced), the others keep their old one. Returns only once the
  // renames it did are durable. Call once.
  [[nodiscard]] vesk_core::CoreResult<void> commit();

 private:
  // The paths as plain strings: a path object keeps a list of its parts,
  // several times the text's size, and a checkout stages every file at once.
  struct Slot {
    std::string temp;
    std::string target;
    std::uint64_t device = 0;
    bool readonly = false;
    bool temp_writable = true;  // the temporary's own mode has a write bit
    bool staged = false;
  };
  std::vector<Slot> slots_;
};

}  // namespace vesk_cas::materialize
