#include "vesk-core/rpc/transfer_responses.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

namespace vesk_core::rpc {

CoreResult<std::vector<std::size_t>> wanted_chunks(const pb::Bytes& want_bitmap, std::size_t offered) {
  const std::size_t needed = offered / 8 + (offered % 8 != 0 ? 1 : 0);
  if (want_bitmap.size() < needed) {
    return fail(error::CoreError::network(
        fmt::format("Server returned truncated want_bitmap ({} bytes for {} chunks, expected >= {})",
                    want_bitmap.size(), offered, needed)));
  }
  std::vector<std::size_t> wanted;
  const std::uint8_t* bits = want_bitmap.data();
  for (std::size_t i = 0; i < offered; ++i) {
    if ((bits[i / 8] >> (i % 8)) & 1) wanted.push_back(i);
  }
  return wanted;
}

CoreResult<ReceivedChunk> check_downloaded_frame(const DownloadedChunkFrame& frame) {
  if (frame.missing_evicted) {
    return fail(error::CoreError::evicted(0, frame.eviction ? frame.eviction->policy_rule : std::string(),
                                   "Content evicted by retention policy"));
  }
  ReceivedChunk chunk;
  chunk.hash = VESK_TRY(frame.chunk_hash.to_hash());
  // The codec byte is the low 8 bits, as the chunk download reads it.
  chunk.compression = VESK_TRY(hash::compression_from_byte(static_cast<std::uint8_t>(frame.comp_type)));
  chunk.raw_len = frame.raw_len;
  chunk.payload = frame.payload;
  return chunk;
}

std::optional<hash::Blake3Hash> committed_root_hash(const CommitResponse& response) {
  auto hash = response.new_root_node_rev_id.to_hash();
  if (!hash || *hash == hash::Blake3Hash{}) return std::nullopt;
  return *hash;
}

std::string commit_result_text(const CommitResponse& response) {
  if (response.amend_count == 0) return fmt::format("Committed r{}", response.new_rev);
  return fmt::format("Amended r{} [x{}]", response.new_rev, response.amend_count);
}

std::string promoted_shelf_text(const CommitResponse& response) {
  return fmt::format("Promoted shelf -> r{}", response.new_rev);
}

std::string repo_undo_text(std::uint64_t undone_rev, const CommitResponse& response) {
  return fmt::format("Reverted r{} as new r{}", undone_rev, response.new_rev);
}

CoreResult<void> check_ticket_digest(const SwarmDownloadTicket& ticket) {
  if (ticket.chunks_digest.size() != 32) {
    return fail(error::CoreError::invalid_argument("SwarmDownloadTicket chunks_digest must be 32 bytes"));
  }
  return {};
}

std::optional<PeerFetchPlan> plan_peer_fetch(const FindPeersForChunksResponse& response,
                                             const std::function<bool(std::string_view)>& excluded) {
  if (!response.swarm_enabled || response.peers.empty() || response.assignments.empty() ||
      !response.ticket) {
    return std::nullopt;
  }
  if (!check_ticket_digest(*response.ticket)) return std::nullopt;

  std::unordered_map<std::string_view, const PeerEndpoint*> peers;
  peers.reserve(response.peers.size());
  for (const PeerEndpoint& peer : response.peers) {
    if (excluded && excluded(peer.peer_id)) continue;
    peers.insert_or_assign(peer.peer_id, &peer);
  }

  PeerFetchPlan plan{*response.ticket, {}};
  for (const PeerChunkAssignment& assignment : response.assignments) {
    const auto it = peers.find(assignment.peer_id);
    if (it == peers.end()) continue;
    plan.assignments.push_back(PeerAssignment{*it->second, assignment.chunk_hashes});
  }
  return plan;
}

}  // namespace vesk_core::rpc
