#pragma once
// Answers of TransferService and PeerSwarmService (vesk.rpc.v1), and
// CommitResponse, which CommitSession, PromoteShelf and RepoUndo share;
// with the rules by which the push, the download and the peer fetch read them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/common.hpp"

namespace vesk_core::rpc {

// `want_bitmap` has one bit per offered chunk, least significant bit first.
struct NegotiateHaveWantResponse {
  std::string upload_session_id{};
  pb::Bytes want_bitmap{};
  std::uint64_t needed_count = 0;
  std::uint64_t total_count = 0;
  std::vector<pb::Bytes> already_staged_hashes{};
  static constexpr auto pb_fields() {
    using M = NegotiateHaveWantResponse;
    return pb::message<M>("NegotiateHaveWantResponse",
        pb::field(1, "upload_session_id", &M::upload_session_id),
        pb::field(2, "want_bitmap", &M::want_bitmap),
        pb::field(3, "needed_count", &M::needed_count),
        pb::field(4, "total_count", &M::total_count),
        pb::field(5, "already_staged_hashes", &M::already_staged_hashes));
  }
  VESK_PB_MESSAGE(NegotiateHaveWantResponse)
};

struct UploadChunkBatchResponse {
  std::string upload_session_id{};
  std::uint64_t received_chunks = 0;
  std::uint64_t received_bytes = 0;
  static constexpr auto pb_fields() {
    using M = UploadChunkBatchResponse;
    return pb::message<M>("UploadChunkBatchResponse",
        pb::field(1, "upload_session_id", &M::upload_session_id),
        pb::field(2, "received_chunks", &M::received_chunks),
        pb::field(3, "received_bytes", &M::received_bytes));
  }
  VESK_PB_MESSAGE(UploadChunkBatchResponse)
};

// One chunk of a DownloadChunks stream.
struct DownloadedChunkFrame {
  pb::Bytes chunk_hash{};
  std::uint32_t comp_type = 0;
  std::uint32_t raw_len = 0;
  pb::Bytes payload{};
  bool missing_evicted = false;
  std::optional<EvictionMetadata> eviction{};
  static constexpr auto pb_fields() {
    using M = DownloadedChunkFrame;
    return pb::message<M>("DownloadedChunkFrame",
        pb::field(1, "chunk_hash", &M::chunk_hash),
        pb::field(2, "comp_type", &M::comp_type),
        pb::field(3, "raw_len", &M::raw_len),
        pb::field(4, "payload", &M::payload),
        pb::field(5, "missing_evicted", &M::missing_evicted),
        pb::field(6, "eviction", &M::eviction));
  }
  VESK_PB_MESSAGE(DownloadedChunkFrame)
};

// The revision that a commit, a shelf promotion or a repository undo created.
struct CommitResponse {
  std::uint64_t new_rev = 0;
  std::string hook_output{};
  std::vector<std::string> released_locks{};
  pb::Bytes new_root_node_rev_id{};
  std::uint32_t amend_count = 0;
  static constexpr auto pb_fields() {
    using M = CommitResponse;
    return pb::message<M>("CommitResponse",
        pb::field(1, "new_rev", &M::new_rev),
        pb::field(2, "hook_output", &M::hook_output),
        pb::field(3, "released_locks", &M::released_locks),
        pb::field(4, "new_root_node_rev_id", &M::new_root_node_rev_id),
        pb::field(5, "amend_count", &M::amend_count));
  }
  VESK_PB_MESSAGE(CommitResponse)
};

struct PeerEndpoint {
  std::string peer_id{};
  std::vector<std::string> addrs{};
  pb::Bytes cert_sha256{};
  std::string lan_subnet{};
  std::uint64_t max_upload_bps = 0;
  std::string machine_label{};
  static constexpr auto pb_fields() {
    using M = PeerEndpoint;
    return pb::message<M>("PeerEndpoint",
        pb::field(1, "peer_id", &M::peer_id),
        pb::field(2, "addrs", &M::addrs),
        pb::field(3, "cert_sha256", &M::cert_sha256),
        pb::field(4, "lan_subnet", &M::lan_subnet),
        pb::field(5, "max_upload_bps", &M::max_upload_bps),
        pb::field(6, "machine_label", &M::machine_label));
  }
  VESK_PB_MESSAGE(PeerEndpoint)
};

struct PeerChunkAssignment {
  std::string peer_id{};
  std::vector<pb::Bytes> chunk_hashes{};
  static constexpr auto pb_fields() {
    using M = PeerChunkAssignment;
    return pb::message<M>("PeerChunkAssignment",
        pb::field(1, "peer_id", &M::peer_id),
        pb::field(2, "chunk_hashes", &M::chunk_hashes));
  }
  VESK_PB_MESSAGE(PeerChunkAssignment)
};

// The server's signed permission to fetch chunks from peers; passed on unchanged.
struct SwarmDownloadTicket {
  std::string repo_uuid{};
  std::string username{};
  std::int64_t expires_at_utc = 0;
  pb::Bytes chunks_digest{};
  pb::Bytes signature{};
  static constexpr auto pb_fields() {
    using M = SwarmDownloadTicket;
    return pb::message<M>("SwarmDownloadTicket",
        pb::field(1, "repo_uuid", &M::repo_uuid),
        pb::field(2, "username", &M::username),
        pb::field(3, "expires_at_utc", &M::expires_at_utc),
        pb::field(4, "chunks_digest", &M::chunks_digest),
        pb::field(5, "signature", &M::signature));
  }
  VESK_PB_MESSAGE(SwarmDownloadTicket)
};

struct FindPeersForChunksResponse {
  bool swarm_enabled = false;
  std::vector<PeerEndpoint> peers{};
  std::vector<PeerChunkAssignment> assignments{};
  std::optional<SwarmDownloadTicket> ticket{};
  static constexpr auto pb_fields() {
    using M = FindPeersForChunksResponse;
    return pb::message<M>("FindPeersForChunksResponse",
        pb::field(1, "swarm_enabled", &M::swarm_enabled),
        pb::field(2, "peers", &M::peers),
        pb::field(3, "assignments", &M::assignments),
        pb::field(4, "ticket", &M::ticket));
  }
  VESK_PB_MESSAGE(FindPeersForChunksResponse)
};

// Best effort: neither `ok` nor a failed call changes what the fetch returns.
struct ReportSwarmTransferResponse {
  bool ok = false;
  static constexpr auto pb_fields() {
    using M = ReportSwarmTransferResponse;
    return pb::message<M>("ReportSwarmTransferResponse",
        pb::field(1, "ok", &M::ok));
  }
  VESK_PB_MESSAGE(ReportSwarmTransferResponse)
};

// ---- have/want ----------------------------------------------------------------

// The positions, in offer order, of the offered chunks whose want bit is set.
// A bitmap shorter than ceil(offered / 8) bytes fails with Network "Server
// returned truncated want_bitmap ({} bytes for {} chunks, expected >= {})";
// bits and bytes past the offered chunks are ignored. The push stores
// `upload_session_id` before calling this, so a refused bitmap keeps the session.
CoreResult<std::vector<std::size_t>> wanted_chunks(const pb::Bytes& want_bitmap, std::size_t offered);

// ---- download -----------------------------------------------------------------

// A frame that passed the checks, ready for the chunk store.
struct ReceivedChunk {
  hash::Blake3Hash hash{};
  hash::Compression compression = hash::Compression::Raw;
  std::uint32_t raw_len = 0;
  pb::Bytes payload{};
};

// Checks a frame in this order: an evicted chunk fails with Evicted (revision
// 0, the eviction's rule or empty, "Content evicted by retention policy");
// the hash must be 32 bytes; the low 8 bits of comp_type must be a codec byte
// (0 raw, 1 zstd; else IntegrityMismatch "0 or 1"). The payload is shared, not
// copied.
CoreResult<ReceivedChunk> check_downloaded_frame(const DownloadedChunkFrame& frame);

// ---- commit -------------------------------------------------------------------

// The new base root hash: present only when exactly 32 bytes and not all zero;
// otherwise the recorded one stays.
std::optional<hash::Blake3Hash> committed_root_hash(const CommitResponse& response);
// "Committed r{}" when amend_count is 0, else "Amended r{} [x{}]".
std::string commit_result_text(const CommitResponse& response);
// "Promoted shelf -> r{}".
std::string promoted_shelf_text(const CommitResponse& response);
// "Reverted r{} as new r{}".
std::string repo_undo_text(std::uint64_t undone_rev, const CommitResponse& response);

// ---- peer swarm ---------------------------------------------------------------

// "SwarmDownloadTicket chunks_digest must be 32 bytes" unless it is.
CoreResult<void> check_ticket_digest(const SwarmDownloadTicket& ticket);

// One assignment matched to its peer.
struct PeerAssignment {
  PeerEndpoint peer;
  std::vector<pb::Bytes> chunk_hashes;
};

// What the peer fetch may take from peers, in assignment order.
struct PeerFetchPlan {
  SwarmDownloadTicket ticket;
  std::vector<PeerAssignment> assignments;
};

// The plan, or none when no chunk may come from a peer: the swarm is off, the
// answer has no peers, no assignments or no ticket, or the ticket's digest is
// not 32 bytes. Peers `excluded` names (the quarantined ones) are dropped
// first; of two peers listed under one id the later one wins. Assignments
// naming no remaining peer are left out (their chunks stay with the server
// download).
std::optional<PeerFetchPlan> plan_peer_fetch(const FindPeersForChunksResponse& response,
                                             const std::function<bool(std::string_view)>& excluded = {});

}  // namespace vesk_core::rpc

// Every message above; their codec is compiled once, in vesk-core src/rpc/codec_*.cpp.
#define VESK_RPC_TRANSFER_RESPONSES_MESSAGES(X) \
  X(vesk_core::rpc::NegotiateHaveWantResponse) \
  X(vesk_core::rpc::UploadChunkBatchResponse) \
  X(vesk_core::rpc::DownloadedChunkFrame) \
  X(vesk_core::rpc::CommitResponse) \
  X(vesk_core::rpc::PeerEndpoint) \
  X(vesk_core::rpc::PeerChunkAssignment) \
  X(vesk_core::rpc::SwarmDownloadTicket) \
  X(vesk_core::rpc::FindPeersForChunksResponse) \
  X(vesk_core::rpc::ReportSwarmTransferResponse)
VESK_RPC_TRANSFER_RESPONSES_MESSAGES(VESK_PB_EXTERN_CODEC)
