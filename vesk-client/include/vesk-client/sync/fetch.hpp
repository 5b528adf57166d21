#pragma once
// Missing-chunk fetch: the chunks that files of a revision lack are asked of
// peers first and of the server for whatever is still missing afterwards. A
// peer phase that fails or finds nothing never fails the fetch.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/p2p/swarm.hpp"
#include "vesk-client/records/p2p_config.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"

namespace vesk_client::sync {

inline constexpr std::size_t kPeerGroupEntries = 512;
inline constexpr std::size_t kPeerGroupHashes = 2'048;

// One file that needs chunks; `chunk_hashes` are the ones found missing.
struct ChunkFetchFile {
  std::optional<std::uint64_t> revision;
  std::string path;
  vesk_core::hash::Blake3Hash manifest_hash{};
  std::vector<vesk_core::hash::Blake3Hash> chunk_hashes;
};

// The peer groups of the files' chunks that the store lacks: files join the
// open group while it has room (512 files, 2,048 distinct hashes); a file
// missing more than 2,048 chunks gets groups of its own, one per slice.
std::vector<p2p::PeerFetchGroup> peer_fetch_groups(std::span<const ChunkFetchFile> files,
                                                   const vesk_cas::store::CasStore& store);

runtime::Task<vesk_core::CoreResult<p2p::SwarmFetchReport>> fetch_chunks(runtime::Runtime& runtime,
                                                                         transport::ServerClient client,
                                                                         vesk_cas::store::CasStore& store,
                                                                         std::vector<ChunkFetchFile> files,
                                                                         records::P2pConfig config,
                                                                         std::string workspace_id);

// Writes one file from its manifest: a two-level manifest's chunk list comes
// from one GetFileManifest; every chunk is downloaded (also those the store
// already holds), then the file is materialised and checked against its
// whole-file hash.
runtime::Task<vesk_core::CoreResult<void>> hydrate_file(runtime::Runtime& runtime, transport::ServerClient client,
                                                        vesk_cas::store::CasStore& store,
                                                        vesk_core::records::FileManifest manifest,
                                                        std::filesystem::path target, bool readonly);

}  // namespace vesk_client::sync
