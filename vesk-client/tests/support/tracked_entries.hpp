#pragma once
// Tracked entries and manifests of every shape the workspace holds, for the
// tests of the compact tracked table and what is built on it.

#include <cstdint>
#include <string>
#include <utility>

#include "vesk-client/workspace/state.hpp"

namespace test_support::tracked_entries {

namespace records = vesk_core::records;
using vesk_client::workspace::Blake3Hash;
using vesk_client::workspace::FileManifest;
using vesk_client::workspace::WorkspaceEntrySnapshot;

inline Blake3Hash hash_of(std::uint64_t n) {
  Blake3Hash h;
  for (std::size_t i = 0; i < h.bytes.size(); ++i) h.bytes[i] = static_cast<std::uint8_t>(n * 31 + i);
  return h;
}

// An entry of one of the shapes the workspace holds, most of them the common
// clean file, the rest each with one field past it.
inline WorkspaceEntrySnapshot entry_for(const std::string& path, std::uint64_t n) {
  WorkspaceEntrySnapshot e;
  e.rel_path = path;
  e.repo_path = n % 5 == 0 ? path : "/" + path;
  e.node_id = (static_cast<unsigned __int128>(n) << 64) | (n * 7);
  e.kind = records::NodeKind::File{.manifest_hash = hash_of(n),
                                   .logical_size = n * 1000,
                                   .executable = n % 3 == 0,
                                   .evicted_by_retention = std::nullopt};
  e.is_dehydrated = n % 4 == 0;
  e.is_pinned = n % 6 == 0;
  switch (n % 13) {
    case 1: e.kind = records::NodeKind::Directory{.entries_btree_root = hash_of(n + 1)}; break;
    case 2: e.kind = records::NodeKind::Symlink{.target_utf8 = "../target"}; break;
    case 3: e.properties["vesk:ignore"] = {'*', '.', 't'}; break;
    case 4: e.changelist_id = "cl-2"; break;
    case 5: e.lock_token = "tok"; e.lock_owner = "ana"; break;
    case 6: e.scheduled_state = "modified"; break;
    case 7: e.scheduled_state = "half-merged"; break;  // a text the workspace does not write
    case 8: e.moved_from = "old/" + path; e.scheduled_state = "moved"; break;
    case 9: e.repo_path = "/elsewhere/" + path; break;
    case 10: e.rel_path = "stale/" + path; break;  // a rel_path that is not the key
    case 11:
      e.kind = records::NodeKind::File{.manifest_hash = hash_of(n),
                                       .logical_size = 5,
                                       .executable = false,
                                       .evicted_by_retention = records::EvictionMetadata{"90d", 17, 5, hash_of(2)}};
      break;
    default: break;
  }
  return e;
}

// Manifests of both forms with total sizes on each side of the varint widths.
inline FileManifest manifest_for(std::uint64_t n) {
  constexpr std::uint64_t sizes[] = {0, 250, 251, 65'535, 65'536, 4'294'967'296ull, ~0ull};
  const std::uint64_t size = sizes[n % 7];
  if (n % 2 == 0) {
    records::FileManifestFlat flat{.total_size = size, .whole_file_blake3 = hash_of(n + 3), .chunks = {}};
    if (n % 4 == 0) flat.chunks.push_back({hash_of(n + 4), 0, 12});
    return FileManifest(std::move(flat));
  }
  return FileManifest(records::FileManifestTwoLevel{
      .total_size = size, .whole_file_blake3 = hash_of(n + 5), .leaves = {{hash_of(n + 6), 0, size, 3}}});
}

}  // namespace test_support::tracked_entries
