#pragma once
// Writing one file of a tree sync from the manifests the server sent, on the
// data-parallel pool: one item per call, sharing only read access to the
// batch and the chunk store.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vesk-cas/materialize.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_client::sync::materialize {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

// Manifests by manifest hash, with every chunk in file order (for a Flat
// manifest, its own chunk list).
using ManifestLookup = std::unordered_map<Blake3Hash, vesk_cdc::wire_manifest::WireManifest>;

// A file of the tree whose content is written once the manifests and chunks
// are at hand.
struct PendingFile {
  std::string rel_path;   // workspace-relative, already checked by server_rel_path
  std::string repo_path;  // as the server sent it
  Blake3Hash manifest_hash{};
  bool readonly = false;
};

// Writes the item's file below `root` from the chunk store into slot `slot`
// of `writes`: it takes its place when the batch commits, so a whole sync
// pays for one durability barrier. Result: the file's local path.
// NotFound "Manifest {64 hex} missing from server batch"; InvalidPath when a
// symbolic link now stands on the way; the store's and the write's errors.
[[nodiscard]] CoreResult<std::filesystem::path> materialize_batch_file(const std::filesystem::path& root,
                                                                       const PendingFile& item,
                                                                       const ManifestLookup& batch,
                                                                       vesk_cas::store::CasStore& store,
                                                                       vesk_cas::materialize::MaterializeBatch& writes,
                                                                       std::size_t slot);

// The stat row of an item whose batch committed, its file at `target`. The
// row is keyed by the workspace-relative path, the key the status scan looks
// up. Nothing when the file's metadata cannot be read, nor while the file has
// not settled at `now_ns` (workspace::settled_stat_row; read before the batch
// wrote anything): an edit within its time-stamp tick would hide behind it.
[[nodiscard]] std::optional<std::pair<std::string, workspace::StatCacheEntry>> batch_file_row(
    const std::filesystem::path& target, const PendingFile& item, const ManifestLookup& batch,
    unsigned __int128 now_ns);

}  // namespace vesk_client::sync::materialize
