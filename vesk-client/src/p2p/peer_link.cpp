/*
 * Fetches chunks from one peer over QUIC and hands back only those whose decoded bytes match their
 * hash. A transfer takes an open connection from the shared cache or dials the peer's addresses
 * with a pinned certificate, then sends one length-prefixed request on a new stream and reads
 * frames until the peer ends it. Frames are first filtered by count, status, hash and total size;
 * decoding and hashing wait until the stream is closed. A failure while reading or verifying also
 * drops the connection from the cache, so the next transfer has to dial again.
 */
#include "vesk-client/p2p/peer_link.hpp"

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "oslayer/parallel.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-client/p2p/peer_config.hpp"
#include "vesk-core/envelope.hpp"

namespace vesk_client::p2p {

namespace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;
using vesk_core::hash::Blake3Hash;
using vesk_core::records::SwarmWireFrame;

// "a.b.c.d:port" or "[v6]:port"; nothing for any other text.
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Splitting at the last colon and refusing another one in the host keeps ::1:80 from being
    // read as host ::1 with port 80.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6 needs brackets
  }
  std::uint16_t number = 0;
  // A port above 65535 is refused by from_chars, and the end check refuses trailing text, so 443x
  // fails rather than becoming 443.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc{} || end != port.data() + port.size() || port.empty()) return std::nullopt;
  std::error_code parse_error;
  const auto address = asio::ip::make_address(std::string(host), parse_error);
  if (parse_error) return std::nullopt;
  if (text.starts_with('[') != address.is_v6()) return std::nullopt;
  return asio::ip::udp::endpoint(address, number);
}

// Reads exactly buffer.size() bytes; the count read before a clean end
// otherwise (the caller tells an end at 0 from one midway).
struct ExactRead {
  std::size_t got = 0;
  std::optional<net::NetError> error;
};

runtime::Task<ExactRead> read_exact(net::ByteStream& stream, std::span<std::uint8_t> buffer) {
  ExactRead out;
  // A read may return fewer bytes than asked for, so each pass continues at out.got.
  while (out.got < buffer.size()) {
    auto n = co_await stream.read_some(buffer.subspan(out.got));
    if (!n) {
      out.error = std::move(n.error());
      co_return out;
    }
    if (*n == 0) co_return out;
    out.got += *n;
  }
  co_return out;
}

// Closes the stream when the time runs out before disarm(); the handler
// checks under the lock whether the reader is still there.
class Watchdog {
 public:
  // The handler holds its own reference to the state and none to this object, so it may still run
  // after the Watchdog is gone. The stream has to stay alive until disarm() has run.
  Watchdog(asio::any_io_executor ex, net::ByteStream& stream, std::chrono::steady_clock::duration limit)
      : state_(std::make_shared<State>()), timer_(std::move(ex)) {
    state_->stream = &stream;
    timer_.expires_after(limit);
    timer_.async_wait([state = state_](const std::error_code& ec) {
      if (ec) return;
      // Closing happens under the lock, so disarm() waits for a close in progress and the reader
      // cannot destroy the stream in the middle of it.
      std::lock_guard lock(state->mutex);
      if (!state->stream) return;
      state->fired = true;
      state->stream->close();
    });
  }
  ~Watchdog() { disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // True when the limit already closed the stream.
  bool disarm() {
    std::lock_guard lock(state_->mutex);
    state_->stream = nullptr;
    // Cancelling does not recall a handler already queued with a clear error code; the null stream
    // pointer set above stops that one.
    timer_.cancel();
    return state_->fired;
  }

 private:
  struct State {
    std::mutex mutex;
    net::ByteStream* stream = nullptr;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

// An empty optional means the peer ended the stream between two frames; an end or error inside a
// frame is a network error instead.
runtime::Task<CoreResult<std::optional<SwarmWireFrame>>> read_frame_unlimited(net::ByteStream& stream) {
  std::array<std::uint8_t, 4> prefix{};
  const ExactRead len = co_await read_exact(stream, prefix);
  if (len.got == 0 && !len.error) co_return std::optional<SwarmWireFrame>{};
  if (len.got < prefix.size()) {
    const std::string why = len.error ? net::error_chain_text(*len.error) : "stream ended inside the length";
    co_return vesk_core::fail(CoreError::network(fmt::format(fmt::runtime(kPeerReadLenFailed), why)));
  }
  // The length is little-endian whatever the host order: bytes 2c 01 00 00 give 0x2c + 0x01 * 256
  // = 300.
  const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                               static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
  // The peer picks this number, so it is bounded before the vector below allocates that much
  // memory.
  if (length == 0 || length > kMaxPeerFrameBytes) {
    co_return vesk_core::fail(CoreError::network(fmt::format(fmt::runtime(kPeerFrameLengthOutOfBounds), length)));
  }
  std::vector<std::uint8_t> body(length);
  const ExactRead read = co_await read_exact(stream, body);
  if (read.got < body.size()) {
    const std::string why = read.error ? net::error_chain_text(*read.error) : "stream ended inside the body";
    co_return vesk_core::fail(CoreError::network(fmt::format(fmt::runtime(kPeerReadBodyFailed), why)));
  }
  auto frame = vesk_core::envelope::decode_peer_frame<SwarmWireFrame>(body);
  if (!frame) co_return vesk_core::fail(std::move(frame.error()));
  co_return std::optional<SwarmWireFrame>(std::move(*frame));
}

// Connects to the first address that completes a handshake in time.
runtime::Task<std::shared_ptr<net::QuicConnection>> connect_peer(const vesk_core::rpc::PeerEndpoint& peer,
                                                                 const PeerClientConfig& config, bool lan_only) {
  const auto ex = co_await asio::this_coro::executor;
  // Addresses are tried one after another in the listed order, so slow handshakes add up.
  // Unparsable entries and, with lan_only, non-local ones are skipped; null means that no address
  // worked.
  for (const std::string& text : peer.addrs) {
    const auto endpoint = parse_socket_address(text);
    if (!endpoint) continue;
    if (lan_only && !is_lan_address(endpoint->address())) continue;
    // The connection owns its UDP socket: a failed attempt (refused start,
    // failed or slow handshake) releases it before the next address.
    auto connecting =
        net::QuicConnection::connect(ex, *endpoint, std::string(kPeerServerName), config.tls, config.link);
    auto connected = co_await std::move(connecting);
    if (connected) co_return std::move(*connected);
  }
  co_return nullptr;
}

// Removing comes first so that later lookups cannot pick up a link that is being closed. Another
// transfer may have removed it already, and then there is nothing to close.
void close_failed(PeerConnectionCache& cache, const std::string& peer_id) {
  if (auto link = cache.remove(peer_id)) link->close(0, "quarantine");
}

}  // namespace

// The fingerprint covers the whole DER certificate, not just its key, so a reissued certificate
// fails here even if the key is unchanged.
std::expected<void, std::string> PinnedCertVerifier::verify_server_cert(std::span<const std::uint8_t> leaf_der) const {
  std::array<std::uint8_t, 32> actual{};
  if (gnutls_hash_fast(GNUTLS_DIG_SHA256, leaf_der.data(), leaf_der.size(), actual.data()) != 0) {
    return std::unexpected("peer certificate could not be hashed");
  }
  // Differences are gathered over all 32 bytes with no early exit, so the work does not depend on
  // where the first mismatch lies. A single pair such as 5a and 5b leaves diff at 1 and fails the
  // check.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) diff |= static_cast<std::uint8_t>(actual[i] ^ expected_sha256[i]);
  if (diff != 0) return std::unexpected("peer certificate does not match the published fingerprint (bad signature)");
  return {};
}

std::string PinnedCertVerifier::describe() const {
  std::string hex;
  for (const std::uint8_t b : expected_sha256) hex += fmt::format("{:02x}", b);
  return fmt::format("PinnedCertVerifier {{ expected_sha256: {} }}", hex);
}

CoreResult<PeerClientConfig> build_peer_client_config(const std::array<std::uint8_t, 32>& expected_sha256) {
  auto tls = std::make_shared<net::TlsClientConfig>();
  tls->set_certificate_check(
      [verifier = PinnedCertVerifier{expected_sha256}](std::span<const std::uint8_t> leaf) {
        return verifier.verify_server_cert(leaf);
      });
  // TLS and the link settings below carry the same protocol list, so change both together. The
  // name agreed on in the handshake later selects the request encoding.
  tls->set_alpn({std::string(kPeerAlpnV2), std::string(kPeerAlpnV1)});
  PeerClientConfig config;
  config.tls = std::move(tls);
  config.link.alpn = {std::string(kPeerAlpnV2), std::string(kPeerAlpnV1)};
  config.link.max_remote_bidi_streams = kPeerMaxRemoteStreams;
  config.link.stream_window = kPeerStreamWindow;
  config.link.connection_window = kPeerConnectionWindow;
  // Our layer's own cap on queued outgoing bytes (a writer waits below it);
  // the client sends one request per stream, far below it.
  config.link.send_cap = kPeerConnectionWindow;
  config.link.idle_timeout = kPeerIdleTimeout;
  config.link.keep_alive = std::nullopt;
  config.link.handshake_limit = kPeerHandshakeLimit;
  return config;
}

bool uses_peer_protocol_v2(const net::QuicConnection& connection) {
  return connection.negotiated_alpn() == kPeerAlpnV2;
}

std::vector<std::uint8_t> serialize_peer_request(const vesk_core::records::PeerChunkRequest& request) {
  return vesk_core::codec::to_compact(request);
}

// Only the body differs between the protocols: v2 wraps the request in the envelope's peer frame,
// otherwise the bare compact encoding is sent. Both get the same length prefix.
std::vector<std::uint8_t> peer_request_body(const vesk_core::records::PeerChunkRequest& request, bool v2) {
  return v2 ? vesk_core::envelope::encode_peer_frame(request) : serialize_peer_request(request);
}

runtime::Task<CoreResult<void>> write_peer_frame(net::ByteStream& stream, std::span<const std::uint8_t> body) {
  if (body.size() > kMaxPeerFrameBytes) {
    co_return vesk_core::fail(
        CoreError::invalid_argument(fmt::format(fmt::runtime(kPeerFrameTooLarge), kMaxPeerFrameBytes)));
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  const std::array<std::uint8_t, 4> prefix{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  if (auto w = co_await stream.write(prefix); !w) {
    co_return vesk_core::fail(
        CoreError::network(fmt::format(fmt::runtime(kPeerWriteLenFailed), net::error_chain_text(w.error()))));
  }
  // A failure here leaves a frame half sent, so the stream cannot be used for another one.
  if (auto w = co_await stream.write(body); !w) {
    co_return vesk_core::fail(
        CoreError::network(fmt::format(fmt::runtime(kPeerWriteBodyFailed), net::error_chain_text(w.error()))));
  }
  co_return CoreResult<void>{};
}

// One limit covers prefix and body together and starts afresh with each call, so a long transfer
// may exceed it as long as every single frame arrives in time.
runtime::Task<CoreResult<std::optional<SwarmWireFrame>>> read_peer_frame(net::ByteStream& stream,
                                                                         std::chrono::steady_clock::duration limit) {
  Watchdog watchdog(co_await asio::this_coro::executor, stream, limit);
  auto reading = read_frame_unlimited(stream);
  auto frame = co_await std::move(reading);
  // A fired watchdog wins even over a frame that was read completely, because the stream has been
  // closed by then.
  if (watchdog.disarm()) co_return vesk_core::fail(CoreError::network(std::string(kPeerReadTimedOut)));
  co_return frame;
}

// The hash is checked on the decoded bytes, but the payload is returned as it arrived, still
// compressed if it was; the decoded copy is dropped. The payload may be moved out only after both
// checks have used it.
std::optional<VerifiedPeerChunk> verify_peer_frame(SwarmWireFrame frame) {
  const auto compression = vesk_core::hash::compression_from_byte(frame.comp_type);
  if (!compression) return std::nullopt;
  const bool compressed = *compression == vesk_core::hash::Compression::Zstd;
  const auto decoded = vesk_cdc::compress::decode_chunk_payload(compressed, frame.payload, frame.raw_len);
  if (!decoded) return std::nullopt;
  if (!vesk_cdc::compress::verify_chunk_hash(frame.chunk_hash, *decoded)) return std::nullopt;
  return VerifiedPeerChunk{frame.chunk_hash, frame.raw_len, compressed, std::move(frame.payload)};
}

// Zstd can make incompressible data slightly larger, so the bound per chunk is its worst case for
// the largest allowed chunk, and the assertion ensures that a raw payload fits too. Three
// requested chunks may thus bring three times that bound.
std::uint64_t peer_kept_bytes_bound(std::size_t requested_chunks) {
  constexpr std::uint64_t kLargestPayload = ZSTD_COMPRESSBOUND(vesk_cdc::compress::kMaxDecompressedChunkBytes);
  static_assert(kLargestPayload >= vesk_cdc::compress::kMaxDecompressedChunkBytes);
  return static_cast<std::uint64_t>(requested_chunks) * kLargestPayload;
}

// A closed link is erased on the way, so null tells the caller to dial and put() a new one. The
// returned shared_ptr keeps the link object alive even if it leaves the map meanwhile.
std::shared_ptr<net::QuicConnection> PeerConnectionCache::find_open(const std::string& peer_id) {
  std::lock_guard lock(mutex_);
  const auto it = links_.find(peer_id);
  if (it == links_.end()) return nullptr;
  if (!it->second->is_open()) {
    links_.erase(it);
    return nullptr;
  }
  return it->second;
}

void PeerConnectionCache::put(const std::string& peer_id, std::shared_ptr<net::QuicConnection> connection) {
  std::lock_guard lock(mutex_);
  links_.insert_or_assign(peer_id, std::move(connection));
}

std::shared_ptr<net::QuicConnection> PeerConnectionCache::remove(const std::string& peer_id) {
  std::lock_guard lock(mutex_);
  const auto it = links_.find(peer_id);
  if (it == links_.end()) return nullptr;
  auto link = std::move(it->second);
  links_.erase(it);
  return link;
}

std::vector<std::shared_ptr<net::QuicConnection>> PeerConnectionCache::drain() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<net::QuicConnection>> out;
  // Moving leaves null pointers in the map, so clear() has to follow under the same lock, before
  // find_open could dereference one.
  for (auto& [id, link] : links_) out.push_back(std::move(link));
  links_.clear();
  return out;
}

std::size_t PeerConnectionCache::size() const {
  std::lock_guard lock(mutex_);
  return links_.size();
}

// Parameters are taken by value so that the coroutine frame owns them, since the task may start
// after the caller's arguments are gone. Trouble is reported through result.failed, and a failed
// result may still carry verified chunks that arrived before the failure.
runtime::Task<PeerTransferResult> peer_transfer_task(vesk_core::records::SwarmTicket ticket,
                                                     std::vector<Blake3Hash> authorized_chunks,
                                                     std::vector<Blake3Hash> requested_chunks,
                                                     vesk_core::rpc::PeerEndpoint peer,
                                                     std::shared_ptr<PeerConnectionCache> cache, bool lan_only,
                                                     PeerLinkOptions options) {
  PeerTransferResult result;
  result.peer_id = peer.peer_id;
  const auto ex = co_await asio::this_coro::executor;

  std::shared_ptr<net::QuicConnection> link = cache->find_open(peer.peer_id);
  if (!link) {
    // The memcpy below reads exactly 32 bytes, so a fingerprint of another length must stop here.
    if (peer.cert_sha256.size() != 32) {
      result.failed = true;
      co_return result;
    }
    std::array<std::uint8_t, 32> pin{};
    std::memcpy(pin.data(), peer.cert_sha256.span().data(), pin.size());
    auto config = build_peer_client_config(pin);
    if (!config) {
      result.failed = true;
      co_return result;
    }
    config->link.handshake_limit = options.handshake_limit;
    auto connecting = connect_peer(peer, *config, lan_only);
    link = co_await std::move(connecting);
    if (!link) {
      result.failed = true;
      co_return result;
    }
    cache->put(peer.peer_id, link);
  }
  const bool v2 = uses_peer_protocol_v2(*link);

  auto opening = link->open_bidi_stream(ex);
  auto opened = co_await std::move(opening);
  if (!opened) {
    (void)cache->remove(peer.peer_id);  // dropped, not closed with a reason
    result.failed = true;
    co_return result;
  }
  std::unique_ptr<net::ByteStream> stream = std::move(*opened);

  // The set and the count must be taken before requested_chunks is moved into the request.
  std::unordered_set<Blake3Hash> expected(requested_chunks.begin(), requested_chunks.end());
  const std::size_t limit = requested_chunks.size();
  const std::uint64_t kept_bound = peer_kept_bytes_bound(limit);
  vesk_core::records::PeerChunkRequest request{std::move(ticket), std::move(authorized_chunks),
                                               std::move(requested_chunks)};
  const std::vector<std::uint8_t> body = peer_request_body(request, v2);
  auto writing = write_peer_frame(*stream, body);
  if (auto written = co_await std::move(writing); !written) {
    result.failed = true;  // the connection stays cached
    co_return result;
  }
  // Ending the write side tells the peer that the request is complete. The outcome is not looked
  // at; the reply loop decides whether the transfer failed.
  auto finishing = stream->shutdown();
  (void)co_await std::move(finishing);

  std::vector<SwarmWireFrame> kept;
  kept.reserve(limit);
  std::uint64_t kept_bytes = 0;
  std::size_t frames = 0;
  for (;;) {
    auto reading = read_peer_frame(*stream, options.frame_timeout);
    auto frame = co_await std::move(reading);
    if (!frame) {
      result.failed = true;
      break;
    }
    // A clean end is no failure even if chunks are outstanding; they are just absent from the
    // result.
    if (!*frame) break;
    SwarmWireFrame& f = **frame;
    // Every frame counts, whatever its status: with three hashes requested, a fourth frame fails
    // the transfer, so a peer cannot keep the loop going with frames that deliver nothing.
    if (++frames > limit) {
      ++result.bad_frames;
      result.failed = true;
      break;
    }
    // Status 2 ends the whole transfer without counting a bad frame. Other nonzero values skip
    // just this frame, and its hash stays expected.
    if (f.status == 2) {
      result.failed = true;
      break;
    }
    if (f.status != 0) continue;
    // Erasing makes each hash good for one frame, so a repeated hash fails just like one that was
    // never requested.
    if (expected.erase(f.chunk_hash) == 0) {
      ++result.bad_frames;
      result.failed = true;
      break;
    }
    // Everything kept waits in memory for the end of the stream; a peer that
    // sends more than the requested chunks can carry is cut off here.
    if (kept_bytes + f.payload.size() > kept_bound) {
      result.failed = true;
      break;
    }
    kept_bytes += f.payload.size();
    kept.push_back(std::move(f));
  }
  result.kept_bytes = kept_bytes;
  stream->close();
  stream.reset();

  // Each index moves out its own element, so no two calls share a frame. Frames kept before a
  // failure are verified as well.
  auto verified = oslayer::parallel::map_index(kept.size(),
                                               [&](std::size_t i) { return verify_peer_frame(std::move(kept[i])); });
  if (verified) {
    for (auto& chunk : *verified) {
      if (chunk) {
        result.chunks.push_back(std::move(*chunk));
      } else {
        ++result.bad_frames;
        result.failed = true;
      }
    }
  } else {
    result.failed = true;
  }

  // This has to come after verification, because a payload that does not match its hash is noticed
  // only there.
  if (result.failed) close_failed(*cache, result.peer_id);
  co_return result;
}

}  // namespace vesk_client::p2p
