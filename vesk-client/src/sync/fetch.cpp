/*
 * Brings the chunks of files into the local store, from peers first and then from the server, and
 * can build a single file from them. fetch_chunks works out what is missing, offers it to peers in
 * the groups made by peer_fetch_groups, and downloads what is still missing afterwards.
 * hydrate_file does not use peers: it gets the chunk list, downloads the chunks and materializes
 * the file at its target.
 */
#include "vesk-client/sync/fetch.hpp"

#include <unordered_set>

#include "vesk-cas/materialize.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/sync/download.hpp"
#include "vesk-client/sync/server_manifest.hpp"
#include "vesk-client/transport/server_error.hpp"

namespace vesk_client::sync {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

std::vector<p2p::PeerFetchGroup> peer_fetch_groups(std::span<const ChunkFetchFile> files,
                                                   const vesk_cas::store::CasStore& store) {
  std::vector<p2p::PeerFetchGroup> groups;
  p2p::PeerFetchGroup open;
  std::unordered_set<Blake3Hash> members;
  for (const ChunkFetchFile& file : files) {
    std::vector<Blake3Hash> missing;
    for (const Blake3Hash& h : file.chunk_hashes) {
      if (!store.contains(h)) missing.push_back(h);
    }
    if (missing.empty()) continue;
    const p2p::PeerFetchEntry entry{file.revision, file.path, file.manifest_hash};
    // A file missing exactly kPeerGroupHashes still goes into a shared group; one more and it is
    // sliced. With a limit of 100, 250 missing hashes become groups of 100, 100 and 50, each
    // naming the same file.
    if (missing.size() > kPeerGroupHashes) {
      // A large file's slices are taken as they are; the open group stays open.
      for (std::size_t start = 0; start < missing.size(); start += kPeerGroupHashes) {
        const std::size_t end = std::min(missing.size(), start + kPeerGroupHashes);
        groups.push_back({{entry},
                          {missing.begin() + static_cast<std::ptrdiff_t>(start),
                           missing.begin() + static_cast<std::ptrdiff_t>(end)}});
      }
      continue;
    }
    // The sum counts hashes the file shares with the open group twice, so it is an upper bound.
    // With a limit of 100, a group of 70 and a file missing 40 are split even if 20 are shared.
    if (!open.entries.empty() &&
        (open.entries.size() >= kPeerGroupEntries || open.hashes.size() + missing.size() > kPeerGroupHashes)) {
      groups.push_back(std::exchange(open, {}));
      // members mirrors open.hashes and has to be emptied with it; otherwise a hash sent in the
      // closed group would be left out of the new one.
      members.clear();
    }
    open.entries.push_back(entry);
    for (const Blake3Hash& h : missing) {
      if (members.insert(h).second) open.hashes.push_back(h);
    }
  }
  if (!open.entries.empty() && !open.hashes.empty()) groups.push_back(std::move(open));
  return groups;
}

runtime::Task<CoreResult<p2p::SwarmFetchReport>> fetch_chunks(runtime::Runtime& runtime,
                                                              transport::ServerClient client,
                                                              vesk_cas::store::CasStore& store,
                                                              std::vector<ChunkFetchFile> files,
                                                              records::P2pConfig config, std::string workspace_id) {
  std::unordered_set<Blake3Hash> missing;
  for (const ChunkFetchFile& file : files) {
    std::span<const Blake3Hash> hashes(file.chunk_hashes);
    store.collect_missing(hashes, {}, missing);
  }
  if (missing.empty()) co_return p2p::SwarmFetchReport{};

  p2p::SwarmFetchReport report;
  if (!files.empty() && config.enabled) {
    auto groups = peer_fetch_groups(files, store);
    // Peers are a best effort: the call yields a report instead of a result that can fail, and
    // whatever they did not deliver is left to the server download below.
    report = co_await p2p::peer_swarm_fetch(client, store, std::move(groups), config, std::move(workspace_id));
  }

  // Chunks that arrived meanwhile, by any route, are not downloaded again.
  std::vector<Blake3Hash> candidates(missing.begin(), missing.end());
  std::unordered_set<Blake3Hash> still;
  store.collect_missing(candidates, report.received, still);
  if (!still.empty()) {
    auto downloaded =
        co_await download_chunks(runtime, client, store, std::vector<Blake3Hash>(still.begin(), still.end()));
    if (!downloaded) co_return vesk_core::fail(std::move(downloaded.error()));
  }
  // The report describes the peer fetch alone; chunks that came from the server are not added to
  // it.
  co_return report;
}

runtime::Task<CoreResult<void>> hydrate_file(runtime::Runtime& runtime, transport::ServerClient client,
                                             vesk_cas::store::CasStore& store,
                                             vesk_core::records::FileManifest manifest, std::filesystem::path target,
                                             bool readonly) {
  std::vector<vesk_core::records::ChunkDescriptor> chunks;
  // A flat manifest carries its chunk list, so no request is needed. For other forms the list
  // comes from the server, and a failure on the way returns before the target is written.
  if (const auto* flat = manifest.flat()) {
    chunks = flat->chunks;
  } else {
    vesk_core::rpc::GetFileManifestRequest request;
    request.manifest_hash = vesk_core::pb::Bytes::of(manifest.hash());
    request.option_flag = true;
    rpc::RepoServiceClient repo = client.services().repo;
    auto answer = co_await repo.get_file_manifest(request);
    if (!answer) co_return vesk_core::fail(transport::classify_server_error(std::move(answer.error())));
    std::string file = target.string();
    auto whole = co_await complete_server_manifest(client, std::move(answer->message), std::move(file));
    if (!whole) co_return vesk_core::fail(std::move(whole.error()));
    auto wire = vesk_cdc::wire_manifest::from_wire(*whole);
    if (!wire) co_return vesk_core::fail(std::move(wire.error()));
    chunks = std::move(wire->chunks);
  }
  std::vector<Blake3Hash> hashes;
  hashes.reserve(chunks.size());
  for (const auto& c : chunks) hashes.push_back(c.chunk_hash);
  // Every hash of the file is requested, whether the store holds it or not; repeats within the
  // file are dropped by download_chunks. An empty list succeeds at once, so an empty file still
  // reaches the next step.
  auto downloaded = co_await download_chunks(runtime, client, store, std::move(hashes));
  if (!downloaded) co_return downloaded;
  // chunks keeps file order and repeats, which the hash list need not. The whole-file hash is the
  // one from the caller's manifest, not from the server's answer.
  co_return vesk_cas::materialize::materialize_file(store, chunks, manifest.whole_file_blake3(), target, readonly);
}

}  // namespace vesk_client::sync
