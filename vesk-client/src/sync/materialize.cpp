/*
 * Handles one file of a batch in two steps: materialize_batch_file stages its write, and
 * batch_file_row reads the file's attributes back to form a stat cache row. Both find the manifest
 * by item.manifest_hash, but a missing manifest is an error in the first and merely no row in the
 * second.
 */
#include "vesk-client/sync/materialize.hpp"

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/status.hpp"

namespace vesk_client::sync::materialize {

CoreResult<std::filesystem::path> materialize_batch_file(const std::filesystem::path& root, const PendingFile& item,
                                                         const ManifestLookup& batch, vesk_cas::store::CasStore& store,
                                                         vesk_cas::materialize::MaterializeBatch& writes,
                                                         std::size_t slot) {
  const auto found = batch.find(item.manifest_hash);
  if (found == batch.end())
    return vesk_core::fail(vesk_core::error::CoreError::not_found(
        fmt::format("Manifest {} missing from server batch", item.manifest_hash.to_hex())));
  const vesk_cdc::wire_manifest::WireManifest& manifest = found->second;

  // Checked right before the write: an earlier entry of the same sync may
  // have put a link on the way since the path was first accepted.
  std::filesystem::path target =
      VESK_TRY(workspace::server_path_target(root, item.rel_path, workspace::LastName::Replaced));
  // The write goes through the shared batch under the caller's slot, so success here means staged,
  // and the returned path is where the file belongs.
  VESK_TRY(writes.stage(slot, store, manifest.chunks, manifest.manifest.whole_file_blake3(), target, item.readonly));
  return target;
}

std::optional<std::pair<std::string, workspace::StatCacheEntry>> batch_file_row(const std::filesystem::path& target,
                                                                                const PendingFile& item,
                                                                                const ManifestLookup& batch,
                                                                                unsigned __int128 now_ns) {
  const auto found = batch.find(item.manifest_hash);
  if (found == batch.end()) return std::nullopt;
  // Read from disk, so the staged write must have reached the target first. Links are not
  // followed: the row describes the entry itself, not what it points to.
  auto attributes = oslayer::attributes::get_attributes(target, /*follow_links=*/false);
  if (!attributes) return std::nullopt;
  workspace::StatCacheEntry row = workspace::stat_cache_entry_from_metadata(*attributes);
  row.manifest_whole_hash = found->second.manifest.whole_file_blake3();
  // settled_stat_row may refuse a row at the time now_ns; the file then simply gets none, as with
  // unreadable attributes.
  auto settled = workspace::settled_stat_row(row, now_ns);
  if (!settled) return std::nullopt;
  return std::pair{item.rel_path, *settled};
}

}  // namespace vesk_client::sync::materialize
