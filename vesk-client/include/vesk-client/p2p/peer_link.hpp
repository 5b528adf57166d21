#pragma once
// The peer link: one QUIC connection to another client on the network that
// holds chunks we miss, trusted by the certificate fingerprint the server
// published for it, and one request per bidirectional stream answered by a
// run of chunk frames.
//
// A frame is a 4-byte little-endian length (1 to 20 MiB) and a body. The
// client sends one request frame and finishes its side; the peer answers with
// chunk frames and finishes its own. Bodies are the records of
// vesk-core/records.hpp in the peer forms of vesk-core/envelope.hpp.
//
//   auto cache = std::make_shared<PeerConnectionCache>();
//   PeerTransferResult r = co_await peer_transfer_task(ticket, authorized, requested, peer, cache, lan_only);

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/net/quic.hpp"
#include "vesk-client/net/tls_stream.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/records.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"

namespace vesk_client::p2p {

inline constexpr std::string_view kPeerAlpnV2 = "vesk-p2p/2";
inline constexpr std::string_view kPeerAlpnV1 = "vesk-p2p/1";
// Presented to every peer; the fingerprint check does not look at it.
inline constexpr std::string_view kPeerServerName = "peer.vesk.invalid";

inline constexpr std::uint32_t kMaxPeerFrameBytes = 20'971'520;
inline constexpr std::chrono::seconds kPeerFrameTimeout{10};
inline constexpr std::chrono::milliseconds kPeerHandshakeLimit{1'500};
inline constexpr std::uint64_t kPeerStreamWindow = 4'194'304;
inline constexpr std::uint64_t kPeerConnectionWindow = 16'777'216;
inline constexpr std::uint64_t kPeerMaxRemoteStreams = 32;
inline constexpr std::chrono::milliseconds kPeerIdleTimeout{15'000};

inline constexpr std::string_view kPeerCryptoFailed = "P2P QUIC client crypto failed: {}";
inline constexpr std::string_view kPeerFrameTooLarge = "P2P wire frame exceeds {} bytes";
inline constexpr std::string_view kPeerWriteLenFailed = "P2P write len failed: {}";
inline constexpr std::string_view kPeerWriteBodyFailed = "P2P write body failed: {}";
inline constexpr std::string_view kPeerReadLenFailed = "P2P read len failed: {}";
inline constexpr std::string_view kPeerFrameLengthOutOfBounds = "P2P wire frame length {} out of bounds";
inline constexpr std::string_view kPeerReadBodyFailed = "P2P read body failed: {}";
inline constexpr std::string_view kPeerReadTimedOut = "P2P frame read timed out after 10s";

// Accepts exactly the leaf whose SHA-256 is `expected_sha256`: no chain, name
// or validity check, so a peer's self-signed certificate is the normal case.
// GnuTLS still checks the handshake signature with the leaf's key.
struct PinnedCertVerifier {
  std::array<std::uint8_t, 32> expected_sha256{};

  // All 32 bytes are compared (OR of the XORed bytes), so the time taken does
  // not tell where a difference is.
  std::expected<void, std::string> verify_server_cert(std::span<const std::uint8_t> leaf_der) const;
  std::string describe() const;
};

// TLS 1.3 with the pinned verifier, ALPN "vesk-p2p/2" then "vesk-p2p/1",
// no client certificate.
struct PeerClientConfig {
  std::shared_ptr<const net::TlsClientConfig> tls;
  net::QuicLinkSettings link;
};
// Network "P2P QUIC client crypto failed: {}" when the TLS side cannot serve QUIC.
[[nodiscard]] vesk_core::CoreResult<PeerClientConfig> build_peer_client_config(
    const std::array<std::uint8_t, 32>& expected_sha256);

// True when the link settled on "vesk-p2p/2"; "vesk-p2p/1" or nothing is the
// legacy link.
[[nodiscard]] bool uses_peer_protocol_v2(const net::QuicConnection& connection);

// The request's compact bytes, and the body sent on a link of either version
// (the v2 body carries the binary record header).
[[nodiscard]] std::vector<std::uint8_t> serialize_peer_request(const vesk_core::records::PeerChunkRequest& request);
[[nodiscard]] std::vector<std::uint8_t> peer_request_body(const vesk_core::records::PeerChunkRequest& request,
                                                          bool v2);

// One frame: InvalidArgument "P2P wire frame exceeds {} bytes" above the
// limit, else Network with the write texts.
runtime::Task<vesk_core::CoreResult<void>> write_peer_frame(net::ByteStream& stream,
                                                            std::span<const std::uint8_t> body);

// One frame within 10 s: the decoded frame, nothing at a clean end before a
// length, or the error (Network texts, the body decoding's errors, Network
// "P2P frame read timed out after 10s"). A timeout closes the stream.
runtime::Task<vesk_core::CoreResult<std::optional<vesk_core::records::SwarmWireFrame>>> read_peer_frame(
    net::ByteStream& stream, std::chrono::steady_clock::duration limit = kPeerFrameTimeout);

// A chunk a peer delivered that hashed right; the payload as received.
struct VerifiedPeerChunk {
  vesk_core::hash::Blake3Hash chunk_hash{};
  std::uint32_t raw_len = 0;
  bool compressed = false;
  std::vector<std::uint8_t> payload;
};

// The chunk, or nothing when the codec byte, the decoding or the hash fails.
[[nodiscard]] std::optional<VerifiedPeerChunk> verify_peer_frame(vesk_core::records::SwarmWireFrame frame);

// Payload bytes one transfer may hold before it is verified: every requested
// chunk at the largest payload a valid frame can carry (16 MiB raw, or its
// zstd worst case).
[[nodiscard]] std::uint64_t peer_kept_bytes_bound(std::size_t requested_chunks);

// The open peer connections of one fetch, by peer id. The lock is held for
// one lookup, insert or removal at a time and never across a suspension, so
// a plain mutex serves the fetch's tasks on any worker.
class PeerConnectionCache {
 public:
  // The cached connection when it is still open; a closed one's entry goes.
  std::shared_ptr<net::QuicConnection> find_open(const std::string& peer_id);
  void put(const std::string& peer_id, std::shared_ptr<net::QuicConnection> connection);
  std::shared_ptr<net::QuicConnection> remove(const std::string& peer_id);
  // Every entry, taken out.
  std::vector<std::shared_ptr<net::QuicConnection>> drain();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<net::QuicConnection>> links_;
};

struct PeerTransferResult {
  std::string peer_id;
  std::vector<VerifiedPeerChunk> chunks;  // in arrival order
  std::uint64_t bad_frames = 0;
  bool failed = false;
  // The most payload bytes the transfer held at once.
  std::uint64_t kept_bytes = 0;
};

// Knobs of the link the tests turn (a shorter frame wait).
struct PeerLinkOptions {
  std::chrono::steady_clock::duration frame_timeout = kPeerFrameTimeout;
  std::chrono::milliseconds handshake_limit = kPeerHandshakeLimit;
};

// Never fails: every failure sets `failed` (and counts `bad_frames` where the
// peer broke the protocol). A failed transfer's connection is closed with
// "quarantine"; what verified before the failure is returned all the same.
runtime::Task<PeerTransferResult> peer_transfer_task(vesk_core::records::SwarmTicket ticket,
                                                     std::vector<vesk_core::hash::Blake3Hash> authorized_chunks,
                                                     std::vector<vesk_core::hash::Blake3Hash> requested_chunks,
                                                     vesk_core::rpc::PeerEndpoint peer,
                                                     std::shared_ptr<PeerConnectionCache> cache, bool lan_only,
                                                     PeerLinkOptions options = {});

}  // namespace vesk_client::p2p
