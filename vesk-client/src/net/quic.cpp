#include "vesk-client/net/quic.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "oslayer/events.hpp"
#include "oslayer/random.hpp"
#include "tls_session.hpp"
#include "vesk-client/runtime/signal.hpp"

namespace vesk_client::net {

namespace {

// QUIC is TLS 1.3 only; the middlebox compatibility mode has no place in it.
constexpr std::string_view kQuicVersions = "-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";
constexpr std::size_t kMaxDatagram = 65'536;
// Rings of datagrams one wake-up takes at most (it stops once the socket is
// empty) before the strand turns to other work: some 256 datagrams.
constexpr int kReadRounds = 256 / static_cast<int>(oslayer::udp::DatagramReceiver::kSlots);
// Packets written in one go before other work on the strand gets a turn.
constexpr std::size_t kWriteBurst = 64;
// What one go writes at most to an unpaced peer on this host (16 of the
// loopback's largest datagrams).
constexpr std::size_t kLocalBurstBytes = 1 << 20;
// Packets read before the connection answers (acknowledges) them, even in
// the middle of a wake-up's rings.
constexpr std::size_t kAnswerEvery = 64;
constexpr std::size_t kSendChunk = 256 * 1024;
// Acknowledged chunks' buffers kept for the next writes (at most 2 MiB a
// connection: larger ones are freed).
constexpr std::size_t kSpareChunks = 8;
// Received bytes queue in blocks of this size (a stream's first block is
// smaller, so that a short message costs little): a read takes from the
// front block and a spent block is reused, so nothing queued is ever moved.
constexpr std::size_t kReceiveBlock = 256 * 1024;
constexpr std::size_t kFirstReceiveBlock = 16 * 1024;
constexpr std::size_t kSpareReceiveBlocks = 4;
constexpr int kSocketBuffer = 4 << 20;
constexpr std::uint64_t kStreamClosedCode = 0;
// What IP and UDP headers take of an MTU, and the largest payload a QUIC
// peer may announce it receives.
constexpr std::size_t kIpv4UdpHeaders = 20 + 8;
constexpr std::size_t kIpv6UdpHeaders = 40 + 8;
constexpr std::size_t kMaxUdpPayload = 65'527;

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void random_fill(std::uint8_t* data, std::size_t len) {
  if (!oslayer::random::fill_random(std::span<std::uint8_t>(data, len))) {
    // The system source failed; ngtcp2 needs bytes regardless (these are
    // connection ids and padding, never keys: TLS draws its own).
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(now_ts() >> (i % 8));
  }
}


std::string ngtcp2_text(int rc) { return fmt::format("ngtcp2: {}", ngtcp2_strerror(rc)); }

NetError closed_error(std::string message, std::vector<std::string> causes = {}) {
  return NetError{NetErrorKind::Closed, std::move(message), std::move(causes)};
}

// A peer's CONNECTION_CLOSE as a display text.
std::string describe_close(const ngtcp2_connection_close_error& cc) {
  const std::string reason(reinterpret_cast<const char*>(cc.reason), cc.reason ? cc.reasonlen : 0);
  const char* kind = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ? "application" : "transport";
  if (reason.empty()) return fmt::format("the peer closed the connection ({} error {})", kind, cc.error_code);
  return fmt::format("the peer closed the connection: {} ({} error {})", reason, kind, cc.error_code);
}

}  // namespace

// Bursts of datagrams overflow the default socket buffers on a fast path,
// and every overflow is a loss the congestion controller answers. The
// system may grant less; that is not an error.
void enlarge_buffers(asio::ip::udp::socket& socket) {
  std::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
}

// Buffers a connection's streams are done with, for the next bytes to fill:
// a new buffer for every chunk, freed when it was spent, made the allocator
// hand pages back and fault them in again for each. Kept buffers keep their
// size (and stale bytes) until taken, so that one handed back to a writer
// need not be filled again before it reads into it.
class SpareBuffers {
 public:
  SpareBuffers(std::size_t keep, std::size_t min_capacity, std::size_t max_capacity)
      : keep_(keep), min_capacity_(min_capacity), max_capacity_(max_capacity) {}
  // An empty buffer with room for at least `capacity` bytes.
  std::vector<std::uint8_t> take(std::size_t capacity) {
    std::vector<std::uint8_t> buffer;
    if (!kept_.empty() && kept_.back().capacity() >= capacity) {
      buffer = std::move(kept_.back());
      kept_.pop_back();
      buffer.clear();
    } else {
      buffer.reserve(capacity);
    }
    return buffer;
  }
  // The last kept buffer as it was given, or an empty one.
  std::vector<std::uint8_t> take_as_is() {
    if (kept_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(kept_.back());
    kept_.pop_back();
    return buffer;
  }
  void give(std::vector<std::uint8_t> buffer) {
    if (buffer.capacity() < min_capacity_ || buffer.capacity() > max_capacity_ || kept_.size() >= keep_) return;
    kept_.push_back(std::move(buffer));
  }

 private:
  std::vector<std::vector<std::uint8_t>> kept_;
  std::size_t keep_;
  std::size_t min_capacity_;
  std::size_t max_capacity_;
};

struct StreamState {
  explicit StreamState(std::int64_t stream_id) : id(stream_id) {}

  std::int64_t id;
  // Received, not yet read: `rx_held` bytes in blocks, from `rx_pos` in the
  // front one on.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_pos = 0;
  std::size_t rx_held = 0;
  // The buffer of a reader waiting on an empty stream: what arrives goes
  // straight into it, `reader_got` bytes so far.
  std::span<std::uint8_t> reader;
  std::size_t reader_got = 0;
  bool reader_waiting = false;
  bool rx_fin = false;
  std::optional<NetError> rx_error;
  // Queued to send: chunks from stream offset `tx_acked` on; `tx_sent` is
  // how far ngtcp2 has taken them, `tx_end` the end of what is queued.
  struct Chunk {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Chunk> tx;
  std::uint64_t tx_acked = 0;
  std::uint64_t tx_sent = 0;
  std::uint64_t tx_end = 0;
  bool fin_wanted = false;
  bool fin_sent = false;
  std::optional<NetError> tx_error;
  bool queued = false;   // in the connection's send queue
  bool blocked = false;  // out of stream credit this round
  bool closed = false;   // ngtcp2 is done with it
  bool attached = true;  // a ByteStream handle exists
  // The close limit of a stream whose handle was dropped while it still had
  // bytes to deliver; cancelled once the stream closes.
  std::shared_ptr<asio::steady_timer> drain_timer;

  std::size_t rx_available() const { return rx_held; }
  bool wants_send() const { return !tx_error && (tx_sent < tx_end || (fin_wanted && !fin_sent)); }
};

struct QuicConnection::Core : std::enable_shared_from_this<Core> {
  enum class State : std::uint8_t { Handshaking, Open, Closed };

  Core(asio::strand<asio::any_io_executor> s, QuicLinkSettings link)
      : strand(std::move(s)), settings(std::move(link)), timer(strand), changed(strand) {
    conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<Core*>(ref->user_data)->conn; };
    conn_ref.user_data = this;
    txbuf.resize(kMaxDatagram);
  }
  ~Core() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
  }

  asio::strand<asio::any_io_executor> strand;
  QuicLinkSettings settings;
  bool server = false;
  std::shared_ptr<QuicSocket> socket;
  asio::ip::udp::endpoint local;
  asio::ip::udp::endpoint remote;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  detail::CertificateCheckState check;
  std::shared_ptr<const TlsClientConfig> tls_config;  // the check lives in it
  StreamHandler on_stream;

  asio::steady_timer timer;
  bool timer_armed = false;
  ngtcp2_tstamp armed_expiry = 0;  // while armed
  runtime::Signal changed;  // any change a waiter may care about
  State state = State::Handshaking;
  std::atomic<bool> open{false};
  mutable std::mutex info_mutex;  // guards the copies read from other threads
  std::optional<NetError> closed_why;
  std::string alpn;
  std::atomic<std::size_t> payload_size{0};
  std::atomic<std::size_t> rx_high_water{0};

  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::int64_t> send_queue;
  std::uint64_t send_buffered = 0;  // queued and not yet acknowledged, all streams
  bool flush_posted = false;
  std::size_t received_unanswered = 0;  // packets read since the last flush
  // A batch of packets is being taken in (see answer()): readers it fed
  // wake at its end, and the credit they give back leaves with its answer.
  bool receiving = false;
  bool readers_fed = false;
  bool socket_blocked = false;
  // Runs of packets built but not yet accepted by the socket, in order.
  struct PendingRun {
    std::vector<std::uint8_t> bytes;
    std::size_t segment;
    std::size_t sent;  // how much of `bytes` the socket took already
  };
  std::deque<PendingRun> pending;
  std::vector<std::uint8_t> txbuf;
  // A write's bytes go into a buffer an acknowledged chunk left behind
  // (one no larger than a chunk).
  SpareBuffers spare_chunks{kSpareChunks, 0, kSendChunk};
  // Spent receive blocks, for the next stream data to fill.
  SpareBuffers spare_rx_blocks{kSpareReceiveBlocks, kReceiveBlock, kReceiveBlock};
  // A peer on this host is not paced: see after_start().
  bool unpaced = false;

  oslayer::udp::Address remote_address() const {
    return {reinterpret_cast<const sockaddr*>(remote.data()), static_cast<socklen_t>(remote.size())};
  }

  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(local.data());
    p.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote.data());
    p.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
    return p;
  }

  // --- setup ---------------------------------------------------------------

  static ngtcp2_callbacks callbacks(bool server_side) {
    ngtcp2_callbacks cb{};
    if (server_side) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_fill(dest, len); };
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen,
                                  void*) -> int {
      random_fill(cid->data, cidlen);
      cid->datalen = cidlen;
      random_fill(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      return 0;
    };
    cb.handshake_completed = [](ngtcp2_conn*, void* user) -> int {
      static_cast<Core*>(user)->on_handshake_completed();
      return 0;
    };
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                             const std::uint8_t* data, std::size_t len, void* user, void*) -> int {
      static_cast<Core*>(user)->on_stream_data(id, std::span<const std::uint8_t>(data, len),
                                               (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
      return 0;
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                                     void* user, void*) -> int {
      static_cast<Core*>(user)->on_acked(id, offset + len);
      return 0;
    };
    cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) -> int {
      static_cast<Core*>(user)->on_remote_stream(id);
      return 0;
    };
    cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t code, void* user,
                         void*) -> int {
      static_cast<Core*>(user)->on_stream_close(id, code);
      return 0;
    };
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user,
                         void*) -> int {
      static_cast<Core*>(user)->on_stream_reset(id, code);
      return 0;
    };
    cb.stream_stop_sending = [](ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user, void*) -> int {
      static_cast<Core*>(user)->on_stop_sending(id, code);
      return 0;
    };
    cb.extend_max_stream_data = [](ngtcp2_conn*, std::int64_t, std::uint64_t, void* user, void*) -> int {
      static_cast<Core*>(user)->changed.notify();
      return 0;
    };
    return cb;
  }

  // A peer on this host is reached over the loopback, whose MTU (64 KiB
  // unless set otherwise) holds for the whole path: datagrams that large
  // take a fraction of the per-packet work (encryption set-up, headers,
  // acknowledgements, system calls) of the 1,452 bytes discovery goes up to.
  // Elsewhere the system knows only the first hop, so discovery decides.
  std::optional<std::size_t> loopback_payload() const {
    if (!remote.address().is_loopback()) return std::nullopt;
    const auto mtu = oslayer::udp::route_mtu(remote_address());
    const std::size_t headers = remote.address().is_v4() ? kIpv4UdpHeaders : kIpv6UdpHeaders;
    if (!mtu || *mtu <= headers) return std::nullopt;
    std::size_t payload = std::min(*mtu - headers, kMaxUdpPayload);
    if (settings.loopback_payload_limit) payload = std::min(payload, settings.loopback_payload_limit);
    if (payload <= NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE) return std::nullopt;
    return payload;
  }

  void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p) const {
    ngtcp2_settings_default(&s);
    s.initial_ts = now_ts();
    // The windows stay where they are set: no auto-tuning past them.
    s.max_window = settings.connection_window;
    s.max_stream_window = settings.stream_window;
    if (const auto payload = loopback_payload()) {
      s.max_tx_udp_payload_size = *payload;
      s.no_tx_udp_payload_size_shaping = 1;
      s.no_pmtud = 1;
    }
    ngtcp2_transport_params_default(&p);
    p.initial_max_streams_bidi = settings.max_remote_bidi_streams;
    p.initial_max_streams_uni = 0;
    p.initial_max_stream_data_bidi_local = settings.stream_window;
    p.initial_max_stream_data_bidi_remote = settings.stream_window;
    p.initial_max_stream_data_uni = 0;
    p.initial_max_data = settings.connection_window;
    if (settings.idle_timeout) {
      p.max_idle_timeout = static_cast<ngtcp2_duration>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(*settings.idle_timeout).count());
    }
  }

  static int verify(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    if (!ref) return GNUTLS_E_CERTIFICATE_ERROR;
    return detail::run_certificate_check(session, static_cast<Core*>(ref->user_data)->check);
  }

  // Installs the TLS session on the connection; a GnuTLS code or -1.
  int attach_tls() {
    gnutls_session_set_ptr(tls, &conn_ref);
    ngtcp2_conn_set_tls_native_handle(conn, tls);
    return 0;
  }

  void after_start() {
    // Pacing spreads a window over the smoothed round trip so that routers'
    // queues are spared; the loopback has none. There the round trip is
    // mostly the time either side waits for a CPU, so on a loaded machine
    // pacing held the sender to a fraction of its window, and each gap it
    // left ended with a timer wake-up on a machine slow to give one. The
    // congestion window still bounds what is in flight.
    unpaced = remote.address().is_loopback();
    if (settings.keep_alive) {
      ngtcp2_conn_set_keep_alive_timeout(
          conn, static_cast<ngtcp2_duration>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(*settings.keep_alive).count()));
    }
    payload_size = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
  }

  // --- events from ngtcp2 --------------------------------------------------

  void on_handshake_completed() {
    if (state != State::Handshaking) return;
    state = State::Open;
    gnutls_datum_t p{};
    if (gnutls_alpn_get_selected_protocol(tls, &p) == GNUTLS_E_SUCCESS) {
      std::lock_guard lock(info_mutex);
      alpn.assign(reinterpret_cast<const char*>(p.data), p.size);
    }
    open = true;
    changed.notify();
  }

  StreamState* find(std::int64_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  void on_stream_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) {
    StreamState* s = find(id);
    if (!s || !s->attached) {
      // Nobody reads it: the credit goes straight back.
      if (s && !data.empty()) {
        ngtcp2_conn_extend_max_stream_offset(conn, id, data.size());
        ngtcp2_conn_extend_max_offset(conn, data.size());
      }
      return;
    }
    // Once a waiting reader has been handed bytes its wake-up is on the
    // way; waking it again for every packet of the batch would only cost.
    const bool reader_woken = s->reader_got > 0;
    if (!data.empty() && s->rx_available() == 0 && s->reader_got < s->reader.size()) {
      // A reader waits on an empty stream: the bytes skip the receive buffer.
      const std::size_t n = std::min(data.size(), s->reader.size() - s->reader_got);
      std::memcpy(s->reader.data() + s->reader_got, data.data(), n);
      s->reader_got += n;
      data = data.subspan(n);
    }
    queue_received(*s, data);
    if (fin) s->rx_fin = true;
    const std::size_t held = s->rx_available();
    std::size_t high = rx_high_water.load();
    while (held > high && !rx_high_water.compare_exchange_weak(high, held)) {
    }
    if (fin) {
      changed.notify();
    } else if (s->reader_waiting && !reader_woken) {
      readers_fed = true;
    }
  }

  void queue_received(StreamState& s, std::span<const std::uint8_t> data) {
    s.rx_held += data.size();
    while (!data.empty()) {
      if (s.rx.empty() || s.rx.back().size() == s.rx.back().capacity()) {
        s.rx.push_back(spare_rx_blocks.take(s.rx.empty() ? kFirstReceiveBlock : kReceiveBlock));
      }
      std::vector<std::uint8_t>& back = s.rx.back();
      const std::size_t n = std::min(data.size(), back.capacity() - back.size());
      back.insert(back.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data = data.subspan(n);
    }
  }

  // Moves up to `out.size()` queued bytes into `out`; returns how many.
  std::size_t take_received(StreamState& s, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size() && !s.rx.empty()) {
      std::vector<std::uint8_t>& front = s.rx.front();
      const std::size_t n = std::min(out.size() - done, front.size() - s.rx_pos);
      std::memcpy(out.data() + done, front.data() + s.rx_pos, n);
      done += n;
      s.rx_pos += n;
      if (s.rx_pos < front.size()) break;
      if (s.rx.size() == 1) {
        // The only block: refilled from its start.
        front.clear();
        s.rx_pos = 0;
        break;
      }
      spare_rx_blocks.give(std::move(front));
      s.rx.pop_front();
      s.rx_pos = 0;
    }
    s.rx_held -= done;
    return done;
  }

  // Drops what a stream queued unread; the caller gives its credit back.
  void drop_received(StreamState& s) {
    while (!s.rx.empty()) {
      spare_rx_blocks.give(std::move(s.rx.front()));
      s.rx.pop_front();
    }
    s.rx_pos = 0;
    s.rx_held = 0;
  }

  void on_acked(std::int64_t id, std::uint64_t acked_to) {
    StreamState* s = find(id);
    if (!s || acked_to <= s->tx_acked) return;
    send_buffered -= std::min<std::uint64_t>(send_buffered, acked_to - s->tx_acked);
    s->tx_acked = acked_to;
    while (!s->tx.empty() && s->tx.front().offset + s->tx.front().bytes.size() <= acked_to) {
      spare_chunks.give(std::move(s->tx.front().bytes));
      s->tx.pop_front();
    }
    changed.notify();
  }

  void on_remote_stream(std::int64_t id) {
    if (ngtcp2_conn_is_local_stream(conn, id)) return;
    auto st = std::make_shared<StreamState>(id);
    streams.emplace(id, st);
    if (!on_stream) {
      // This side serves no streams.
      st->attached = false;
      asio::post(strand, [self = shared_from_this(), id] {
        if (self->conn && self->state != State::Closed) ngtcp2_conn_shutdown_stream(self->conn, id, 0);
        self->schedule_flush();
      });
      return;
    }
    asio::post(strand, [self = shared_from_this(), st] {
      if (self->on_stream) self->on_stream(self->make_stream(st, self->strand));
    });
  }

  void on_stream_close(std::int64_t id, std::uint64_t code) {
    auto it = streams.find(id);
    if (it == streams.end()) return;
    StreamState& s = *it->second;
    s.closed = true;
    stop_drain_timer(s);
    if (!s.rx_fin && !s.rx_error) {
      s.rx_error = closed_error(fmt::format("the QUIC stream was closed (code {})", code));
    }
    if (s.tx_sent < s.tx_end || (s.fin_wanted && !s.fin_sent)) {
      if (!s.tx_error) s.tx_error = closed_error(fmt::format("the QUIC stream was closed (code {})", code));
    }
    send_buffered -= std::min<std::uint64_t>(send_buffered, s.tx_end - std::min(s.tx_acked, s.tx_end));
    s.tx.clear();
    s.tx_acked = s.tx_end;
    if (!s.attached) streams.erase(it);
    changed.notify();
  }

  void on_stream_reset(std::int64_t id, std::uint64_t code) {
    if (StreamState* s = find(id); s && !s->rx_error) {
      s->rx_error = closed_error(fmt::format("the peer reset the QUIC stream (code {})", code));
      changed.notify();
    }
  }

  void on_stop_sending(std::int64_t id, std::uint64_t code) {
    if (StreamState* s = find(id); s && !s->tx_error) {
      s->tx_error = closed_error(fmt::format("the peer stopped reading the QUIC stream (code {})", code));
      changed.notify();
    }
  }

  // --- closing -------------------------------------------------------------

  void mark_closed(NetError why) {
    if (state == State::Closed) return;
    state = State::Closed;
    {
      std::lock_guard lock(info_mutex);
      closed_why = why;
    }
    open = false;
    for (auto& [id, s] : streams) {
      if (!s->rx_error && !s->rx_fin) s->rx_error = why;
      if (!s->tx_error) s->tx_error = why;
      stop_drain_timer(*s);
    }
    send_queue.clear();
    timer.cancel();
    if (!server && socket) {
      std::error_code ignored;
      socket->socket.close(ignored);
    }
    changed.notify();
  }

  void write_close(const ngtcp2_connection_close_error& cc) {
    if (!conn || ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn)) return;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, txbuf.data(), txbuf.size(), &cc, now_ts());
    if (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      send_run(std::span<const std::uint8_t>(txbuf.data(), size), size, false);
    }
  }

  void close_app(std::uint64_t code, const std::string& reason) {
    if (state == State::Closed) return;
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    ngtcp2_connection_close_error_set_application_error(
        &cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    write_close(cc);
    mark_closed(closed_error(fmt::format("the QUIC connection was closed: {}", reason)));
  }

  // Ends the connection after ngtcp2 reported `rc`.
  void fail(int rc) {
    if (state == State::Closed) return;
    if (rc == NGTCP2_ERR_DRAINING || rc == NGTCP2_ERR_CLOSING) {
      ngtcp2_connection_close_error cc;
      ngtcp2_conn_get_connection_close_error(conn, &cc);
      mark_closed(closed_error(describe_close(cc)));
      return;
    }
    if (rc == NGTCP2_ERR_IDLE_CLOSE) {
      mark_closed(closed_error("the QUIC connection was idle too long"));
      return;
    }
    if (rc == NGTCP2_ERR_DROP_CONN) {
      mark_closed(closed_error("the QUIC connection was dropped", {ngtcp2_text(rc)}));
      return;
    }
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    std::vector<std::string> causes;
    std::string message = "QUIC connection failed";
    if (rc == NGTCP2_ERR_CRYPTO) {
      const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, alert, nullptr, 0);
      message = check.error.empty() ? std::string("QUIC handshake failed") : check.error;
      const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
      causes.push_back(fmt::format("gnutls: {}", name ? name : "TLS alert"));
      // The chain or name check's own account, when that is what failed.
      if (!server && tls && gnutls_session_get_verify_cert_status(tls) != 0) {
        for (std::string& c : detail::handshake_causes(tls, GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR)) {
          causes.push_back(std::move(c));
        }
      }
    } else {
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rc, nullptr, 0);
    }
    causes.push_back(ngtcp2_text(rc));
    write_close(cc);
    mark_closed(NetError{state == State::Handshaking ? NetErrorKind::ConnectFailed : NetErrorKind::Io,
                         std::move(message), std::move(causes)});
  }

  // --- receiving -----------------------------------------------------------

  void receive_one(std::span<const std::uint8_t> datagram) {
    if (state == State::Closed || !conn) return;
    ngtcp2_path p = path();
    ngtcp2_pkt_info pi{};
    const int rc = ngtcp2_conn_read_pkt(conn, &p, &pi, datagram.data(), datagram.size(), now_ts());
    if (rc != 0) {
      fail(rc);
      return;
    }
    // A wake-up can bring in a whole congestion window. Answering only
    // after all of it would leave the sender waiting on the acknowledgement
    // while this side decrypts; answering every so many packets keeps it
    // sending meanwhile.
    if (++received_unanswered >= kAnswerEvery) flush();
  }

  // One wake-up drains the socket (up to a few rings), then the
  // connection answers what came in and is not yet answered.
  void start_receive() {
    socket->socket.async_wait(asio::ip::udp::socket::wait_read,
                              asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                                self->on_readable(ec);
                              }));
  }

  void on_readable(std::error_code ec) {
    if (state == State::Closed) return;
    if (ec == asio::error::operation_aborted) return;
    // An ICMP answer (nothing listens there) shows up as a receive error
    // on a UDP socket, and the receive then finds nothing; the handshake
    // limit or the idle timer decides.
    asio::ip::udp::endpoint sender;
    for (int round = 0; round < kReadRounds && state != State::Closed; ++round) {
      const auto batch = socket->receiver.receive();
      if (batch.empty()) break;
      for (const auto& d : batch) {
        if (state == State::Closed) break;
        if (d.from.len > sender.capacity()) continue;
        std::memcpy(sender.data(), d.from.addr, d.from.len);
        sender.resize(d.from.len);
        // Datagrams from anyone but the server are dropped unread.
        if (sender == remote) receive_one(d.bytes);
      }
      if (socket->receiver.drained()) break;
    }
    answer();
    if (state == State::Closed) return;
    start_receive();
  }

  // The end of a batch of received packets (a client's wake-up, or a
  // listener's flush()). Readers the batch fed run now, on this thread:
  // woken through the strand's queue, each would be handed to another
  // worker, and the caller reading on would hop once more onto the strand.
  // What they read gives its credit back in the answer that follows.
  void answer() {
    receiving = true;
    if (std::exchange(readers_fed, false)) changed.notify_here();
    receiving = false;
    flush();
  }

  // --- sending -------------------------------------------------------------

  // Sends a run of packets of `segment` bytes (the last may be shorter).
  // False when the socket's buffer filled; what did not go is kept for
  // later when `keep` says so.
  bool send_run(std::span<const std::uint8_t> run, std::size_t segment, bool keep) {
    const auto out = socket->sender.send(run, segment, remote_address());
    if (!out.would_block) return true;
    if (keep) {
      const std::size_t at = std::min(run.size(), out.sent * segment);
      pending.push_back(PendingRun{std::vector<std::uint8_t>(run.begin() + static_cast<std::ptrdiff_t>(at), run.end()),
                                   segment, 0});
    }
    return false;
  }

  // Sends what an earlier flush could not; false when the socket filled again.
  bool send_pending() {
    while (!pending.empty()) {
      PendingRun& p = pending.front();
      const auto out = socket->sender.send(std::span(p.bytes).subspan(p.sent), p.segment, remote_address());
      if (out.would_block) {
        p.sent = std::min(p.bytes.size(), p.sent + out.sent * p.segment);
        return false;
      }
      pending.pop_front();
    }
    return true;
  }

  void wait_writable() {
    socket_blocked = true;
    socket->socket.async_wait(asio::ip::udp::socket::wait_write,
                              asio::bind_executor(strand, [self = shared_from_this()](std::error_code ec) {
                                self->socket_blocked = false;
                                if (ec == asio::error::operation_aborted || self->state == State::Closed) return;
                                if (!self->send_pending()) {
                                  self->wait_writable();
                                  return;
                                }
                                self->flush();
                              }));
  }

  void queue_stream(StreamState& s) {
    if (!s.queued && s.wants_send()) {
      s.queued = true;
      send_queue.push_back(s.id);
    }
  }

  void schedule_flush() {
    if (flush_posted) return;
    flush_posted = true;
    asio::post(strand, [self = shared_from_this()] {
      self->flush_posted = false;
      self->flush();
    });
  }

  // Writes packets until ngtcp2 has nothing more to send now (congestion,
  // pacing, no data), then re-arms the timer. Up to a send quantum of
  // packets (kLocalBurstBytes to an unpaced peer) is built back to back and
  // handed to the socket as one run of same-size packets; a shorter packet
  // ends a run, a larger one starts the next.
  void flush() {
    if (state == State::Closed || !conn || socket_blocked) return;
    received_unanswered = 0;
    const ngtcp2_tstamp ts = now_ts();
    const std::size_t max_payload = ngtcp2_conn_get_max_tx_udp_payload_size(conn);
    const std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn);
    payload_size = path_max;
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn);
    const std::size_t max_packets = std::clamp<std::size_t>(
        (unpaced ? kLocalBurstBytes : quantum) / std::max<std::size_t>(max_payload, 1), 1, kWriteBurst);
    if (txbuf.size() < max_packets * max_payload) txbuf.resize(max_packets * max_payload);
    std::size_t run_len = 0;    // bytes of the run built so far, at the start of txbuf
    std::size_t run_count = 0;  // its packets
    std::size_t segment = 0;    // the size of its packets
    bool socket_full = false;
    std::size_t packets = 0;
    std::vector<std::int64_t> blocked;
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    bool more_later = false;
    for (;;) {
      StreamState* s = nullptr;
      while (!send_queue.empty() && !s) {
        StreamState* c = find(send_queue.front());
        if (!c || !c->wants_send()) {
          if (c) c->queued = false;
          send_queue.pop_front();
          continue;
        }
        s = c;
      }
      std::array<ngtcp2_vec, 16> vec{};
      std::size_t nvec = 0;
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      std::int64_t sid = -1;
      if (s) {
        sid = s->id;
        std::uint64_t at = s->tx_sent;
        // Sent and unacknowledged chunks lead the queue; start at the first
        // one not wholly sent rather than walking past them every packet.
        const auto first = std::partition_point(s->tx.begin(), s->tx.end(), [at](const StreamState::Chunk& c) {
          return c.offset + c.bytes.size() <= at;
        });
        for (auto it = first; it != s->tx.end(); ++it) {
          const StreamState::Chunk& chunk = *it;
          const std::uint64_t end = chunk.offset + chunk.bytes.size();
          if (nvec == vec.size()) break;
          const std::size_t skip = static_cast<std::size_t>(at - chunk.offset);
          vec[nvec].base = const_cast<std::uint8_t*>(chunk.bytes.data() + skip);
          vec[nvec].len = chunk.bytes.size() - skip;
          at = end;
          ++nvec;
        }
        if (s->fin_wanted && at == s->tx_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      }
      ngtcp2_pkt_info pi{};
      ngtcp2_ssize accepted = -1;
      const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, txbuf.data() + run_len, max_payload,
                                                       &accepted, flags, sid, vec.data(), nvec, ts);
      if (s && accepted >= 0) {
        s->tx_sent += static_cast<std::uint64_t>(accepted);
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->tx_sent == s->tx_end) s->fin_sent = true;
      }
      if (n < 0) {
        if (n == NGTCP2_ERR_WRITE_MORE) {
          // The packet has room for more: the same or the next stream.
          if (s && !s->wants_send()) {
            s->queued = false;
            send_queue.pop_front();
          } else if (s) {
            send_queue.push_back(send_queue.front());
            send_queue.pop_front();
          }
          continue;
        }
        if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                  n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
          // Out of stream credit (or gone): off the queue until it changes.
          s->queued = false;
          send_queue.pop_front();
          if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) blocked.push_back(s->id);
          continue;
        }
        fail(static_cast<int>(n));
        return;
      }
      if (s && !s->wants_send()) {
        s->queued = false;
        send_queue.pop_front();
      } else if (s && send_queue.size() > 1) {
        send_queue.push_back(send_queue.front());
        send_queue.pop_front();
      }
      if (n == 0) break;
      const std::size_t size = static_cast<std::size_t>(n);
      if (run_count > 0 && size > segment) {
        // A run's packets are all its first one's size but for the last:
        // the run goes out and this packet starts the next.
        socket_full = !send_run(std::span<const std::uint8_t>(txbuf.data(), run_len), segment, true);
        std::memmove(txbuf.data(), txbuf.data() + run_len, size);
        run_len = 0;
        run_count = 0;
        if (socket_full) {
          // Kept whole: the socket takes nothing more now.
          pending.push_back(PendingRun{std::vector<std::uint8_t>(txbuf.data(), txbuf.data() + size), size, 0});
          break;
        }
      }
      if (run_count == 0) segment = size;
      run_len += size;
      ++run_count;
      // A path-MTU probe, larger than the path is known to carry, goes alone:
      // segmentation offload refuses segments the route cannot carry, and
      // that must not pass for the system refusing offload.
      if (size < segment || size > path_max) {
        socket_full = !send_run(std::span<const std::uint8_t>(txbuf.data(), run_len), segment, true);
        run_len = 0;
        run_count = 0;
        if (socket_full) break;
      }
      if (++packets >= max_packets) {
        more_later = true;
        break;
      }
    }
    if (run_count > 0 && !socket_full) {
      socket_full = !send_run(std::span<const std::uint8_t>(txbuf.data(), run_len), segment, true);
    }
    if (socket_full) {
      if (!unpaced) ngtcp2_conn_update_pkt_tx_time(conn, ts);
      for (std::int64_t id : blocked) requeue(id);
      wait_writable();
      return;
    }
    for (std::int64_t id : blocked) requeue(id);
    if (!unpaced) ngtcp2_conn_update_pkt_tx_time(conn, ts);
    arm_timer();
    if (more_later) schedule_flush();
  }

  void requeue(std::int64_t id) {
    if (StreamState* s = find(id)) queue_stream(*s);
  }

  // The loss-detection deadline moves later with nearly every flush;
  // re-arming the system timer for each move costs a system call. A timer
  // already set no later than the new deadline stays: when it fires early
  // it is set again for the deadline of that moment.
  void arm_timer() {
    if (state == State::Closed) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    if (expiry == UINT64_MAX || (timer_armed && armed_expiry <= expiry)) return;
    timer_armed = true;
    armed_expiry = expiry;
    timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
    timer.async_wait([weak = weak_from_this()](std::error_code ec) {
      // Aborted: set again for an earlier deadline, or the connection closed.
      if (ec) return;
      if (auto self = weak.lock()) {
        self->timer_armed = false;
        self->on_expiry();
      }
    });
  }

  void on_expiry() {
    if (state == State::Closed || !conn) return;
    const ngtcp2_tstamp ts = now_ts();
    if (ngtcp2_conn_get_expiry(conn) > ts) {
      arm_timer();
      return;
    }
    const int rc = ngtcp2_conn_handle_expiry(conn, ts);
    if (rc != 0) {
      fail(rc);
      return;
    }
    flush();
  }

  // --- stream operations (on the strand) -------------------------------------

  std::unique_ptr<ByteStream> make_stream(std::shared_ptr<StreamState> st, asio::any_io_executor ex);

  void credit(StreamState& s, std::size_t n) {
    if (state == State::Closed || s.closed) return;
    ngtcp2_conn_extend_max_stream_offset(conn, s.id, n);
    ngtcp2_conn_extend_max_offset(conn, n);
    if (!receiving) schedule_flush();
  }

  asio::awaitable<NetResult<std::size_t>> read(std::shared_ptr<StreamState> s, std::span<std::uint8_t> buffer) {
    for (;;) {
      if (s->rx_available() > 0) {
        const std::size_t n = take_received(*s, buffer);
        credit(*s, n);
        co_return n;
      }
      if (s->rx_fin) co_return std::size_t{0};
      if (s->rx_error) co_return std::unexpected(*s->rx_error);
      s->reader = buffer;
      s->reader_got = 0;
      s->reader_waiting = true;
      co_await changed.wait();
      const std::size_t got = s->reader_got;
      s->reader = {};
      s->reader_got = 0;
      s->reader_waiting = false;
      if (got > 0) {
        credit(*s, got);
        co_return got;
      }
    }
  }

  // Why a stream takes no more bytes now, if it does not.
  std::optional<NetError> write_refusal(const StreamState& s) const {
    if (s.tx_error) return s.tx_error;
    if (s.fin_wanted || s.closed) return closed_error("the QUIC stream was shut down");
    return std::nullopt;
  }

  void queue_chunk(StreamState& s, std::vector<std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    s.tx.push_back(StreamState::Chunk{s.tx_end, std::move(bytes)});
    s.tx_end += n;
    send_buffered += n;
    queue_stream(s);
    flush();
  }

  asio::awaitable<NetResult<void>> write(std::shared_ptr<StreamState> s, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
      if (auto refused = write_refusal(*s)) co_return std::unexpected(std::move(*refused));
      if (send_buffered >= settings.send_cap) {
        co_await changed.wait();
        continue;
      }
      const std::size_t room = static_cast<std::size_t>(settings.send_cap - send_buffered);
      const std::size_t n = std::min({data.size() - done, room, kSendChunk});
      std::vector<std::uint8_t> bytes = spare_chunks.take(n);
      const auto from = data.begin() + static_cast<std::ptrdiff_t>(done);
      bytes.assign(from, from + static_cast<std::ptrdiff_t>(n));
      done += n;
      queue_chunk(*s, std::move(bytes));
    }
    co_return NetResult<void>{};
  }

  // The bytes are queued as they are, in their own vector, once the queue is
  // below the cap (which a large one may pass by its size); what comes back
  // is a spare chunk buffer for the caller's next bytes.
  asio::awaitable<NetResult<std::vector<std::uint8_t>>> write_taking(std::shared_ptr<StreamState> s,
                                                                    std::vector<std::uint8_t> data) {
    while (!data.empty()) {
      if (auto refused = write_refusal(*s)) co_return std::unexpected(std::move(*refused));
      if (send_buffered >= settings.send_cap) {
        co_await changed.wait();
        continue;
      }
      queue_chunk(*s, std::move(data));
      co_return spare_chunks.take_as_is();
    }
    co_return std::move(data);
  }

  void shutdown_stream(StreamState& s) {
    if (s.fin_wanted || s.closed || state == State::Closed) return;
    s.fin_wanted = true;
    queue_stream(s);
    flush();
  }

  asio::awaitable<NetResult<void>> shutdown_op(std::shared_ptr<StreamState> s) {
    if (s->tx_error) co_return std::unexpected(*s->tx_error);
    shutdown_stream(*s);
    co_return NetResult<void>{};
  }

  static void stop_drain_timer(StreamState& s) {
    if (!s.drain_timer) return;
    s.drain_timer->cancel();
    s.drain_timer.reset();
  }

  // A handle dropped: nothing more is read (what arrives is dropped and its
  // credit given back), but what the stream queued still goes out and the
  // stream is finished. A peer that does not take it all within the close
  // limit gets the stream reset, and a warning says so; one that took it all
  // but keeps its own side open is reset without one. The read side is not
  // shut with STOP_SENDING: ngtcp2 then stops sending this side too.
  void release_stream(std::shared_ptr<StreamState> s) {
    s->attached = false;
    s->reader = {};
    if (s->closed) {
      streams.erase(s->id);
      return;
    }
    if (state == State::Closed || !conn) return;
    if (s->tx_error) {
      // The sending side is broken already: nothing to deliver.
      abandon_stream(std::move(s), true);
      return;
    }
    if (!s->rx_fin && !s->rx_error) s->rx_error = closed_error("the QUIC stream was closed");
    if (s->rx_available() > 0) {
      ngtcp2_conn_extend_max_offset(conn, s->rx_available());
      drop_received(*s);
    }
    shutdown_stream(*s);
    auto timer = std::make_shared<asio::steady_timer>(strand, settings.close_limit);
    s->drain_timer = timer;
    timer->async_wait([self = shared_from_this(), s](std::error_code ec) {
      if (ec || !s->drain_timer) return;
      s->drain_timer.reset();
      if (s->closed || self->state == State::Closed || !self->conn) return;
      const std::uint64_t unacknowledged = s->tx_end - std::min(s->tx_acked, s->tx_end);
      ngtcp2_conn_shutdown_stream(self->conn, s->id, kStreamClosedCode);
      if (unacknowledged > 0 || !s->fin_sent) {
        oslayer::events::warn(
            kNetTarget, kStreamResetWarning,
            {oslayer::events::field("stream", s->id), oslayer::events::field("unacknowledged_bytes", unacknowledged)});
      }
      self->schedule_flush();
      self->changed.notify();
    });
    schedule_flush();
  }

  void abandon_stream(std::shared_ptr<StreamState> s, bool detach) {
    if (detach) s->attached = false;
    if (!s->closed && state != State::Closed && conn) {
      ngtcp2_conn_shutdown_stream(conn, s->id, kStreamClosedCode);
      if (!s->rx_error && !s->rx_fin) s->rx_error = closed_error("the QUIC stream was closed");
      if (!s->tx_error) s->tx_error = closed_error("the QUIC stream was closed");
      // Unread bytes give their credit back so the connection window is not lost.
      if (s->rx_available() > 0) {
        ngtcp2_conn_extend_max_offset(conn, s->rx_available());
        drop_received(*s);
      }
      schedule_flush();
      changed.notify();
    }
    if (detach && s->closed) streams.erase(s->id);
  }

  asio::awaitable<NetResult<std::unique_ptr<ByteStream>>> open_bidi(asio::any_io_executor ex) {
    if (state != State::Open) {
      std::lock_guard lock(info_mutex);
      co_return std::unexpected(closed_why ? *closed_why : closed_error("the QUIC connection is not open"));
    }
    std::int64_t id = -1;
    const int rc = ngtcp2_conn_open_bidi_stream(conn, &id, nullptr);
    if (rc == NGTCP2_ERR_STREAM_ID_BLOCKED) {
      co_return std::unexpected(NetError{NetErrorKind::Overloaded, "the peer allows no more streams"});
    }
    if (rc != 0) co_return std::unexpected(NetError{NetErrorKind::Io, ngtcp2_text(rc)});
    auto st = std::make_shared<StreamState>(id);
    streams.emplace(id, st);
    co_return make_stream(std::move(st), std::move(ex));
  }
};

namespace {

class QuicStream final : public ByteStream {
 public:
  using Core = QuicConnection::Core;
  QuicStream(std::shared_ptr<Core> core, std::shared_ptr<StreamState> st, asio::any_io_executor ex)
      : core_(std::move(core)), st_(std::move(st)), ex_(std::move(ex)) {}
  ~QuicStream() override {
    asio::post(core_->strand, [core = core_, st = st_] { core->release_stream(st); });
  }

  asio::any_io_executor get_executor() override { return ex_; }

  // The operations run on the connection's strand. (Each task is made
  // before the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.)
  asio::awaitable<NetResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    auto op = core_->read(st_, buffer);
    co_return co_await asio::co_spawn(core_->strand, std::move(op), asio::use_awaitable);
  }
  asio::awaitable<NetResult<void>> write(std::span<const std::uint8_t> buffer) override {
    auto op = core_->write(st_, buffer);
    co_return co_await asio::co_spawn(core_->strand, std::move(op), asio::use_awaitable);
  }
  asio::awaitable<NetResult<void>> write_taking(std::vector<std::uint8_t>& buffer) override {
    auto op = core_->write_taking(st_, std::move(buffer));
    auto taken = co_await asio::co_spawn(core_->strand, std::move(op), asio::use_awaitable);
    buffer.clear();
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    buffer = std::move(*taken);
    co_return NetResult<void>{};
  }
  asio::awaitable<NetResult<void>> shutdown() override {
    auto op = core_->shutdown_op(st_);
    co_return co_await asio::co_spawn(core_->strand, std::move(op), asio::use_awaitable);
  }
  void close() override {
    asio::post(core_->strand, [core = core_, st = st_] { core->abandon_stream(st, false); });
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<StreamState> st_;
  asio::any_io_executor ex_;
};

}  // namespace

std::unique_ptr<ByteStream> QuicConnection::Core::make_stream(std::shared_ptr<StreamState> st,
                                                              asio::any_io_executor ex) {
  return std::make_unique<QuicStream>(shared_from_this(), std::move(st), std::move(ex));
}

QuicConnection::QuicConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

QuicConnection::~QuicConnection() {
  asio::post(core_->strand, [core = core_] {
    core->close_app(0, "done");
    core->on_stream = nullptr;
  });
}

asio::awaitable<std::expected<std::shared_ptr<QuicConnection>, QuicConnectError>> QuicConnection::connect(
    asio::any_io_executor ex, asio::ip::udp::endpoint remote, std::string server_name,
    std::shared_ptr<const TlsClientConfig> tls, QuicLinkSettings settings) {
  using Stage = QuicConnectError::Stage;
  auto strand = asio::make_strand(ex);
  auto core = std::make_shared<Core>(strand, std::move(settings));
  core->remote = remote;

  asio::ip::udp::socket socket(strand);
  std::error_code ec;
  socket.open(remote.protocol(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(remote.protocol(), 0), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (!ec) enlarge_buffers(socket);
  if (!ec) core->local = socket.local_endpoint(ec);
  if (ec) {
    co_return std::unexpected(QuicConnectError{
        Stage::Socket, NetError{NetErrorKind::Io, fmt::format("failed to open a UDP socket: {}", ec.message())}});
  }
  core->socket = std::make_shared<QuicSocket>(std::move(socket));

  if (!tls || !tls->credentials().handle) {
    co_return std::unexpected(QuicConnectError{Stage::Tls, NetError{NetErrorKind::ConnectFailed,
                                                                    "no usable TLS credentials"}});
  }
  // The TLS session over the shared configuration, restricted to TLS 1.3.
  int rc = gnutls_init(&core->tls, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  const char* err_pos = nullptr;
  if (rc == GNUTLS_E_SUCCESS) rc = gnutls_set_default_priority_append(core->tls, kQuicVersions.data(), &err_pos, 0);
  if (rc == GNUTLS_E_SUCCESS) rc = detail::configure_client_session(core->tls, *tls, server_name, core->check, &Core::verify);
  if (rc == GNUTLS_E_SUCCESS && ngtcp2_crypto_gnutls_configure_client_session(core->tls) != 0) {
    rc = GNUTLS_E_INTERNAL_ERROR;
  }
  if (rc != GNUTLS_E_SUCCESS) {
    co_return std::unexpected(
        QuicConnectError{Stage::Tls, NetError{NetErrorKind::ConnectFailed, gnutls_strerror(rc), {}}});
  }
  core->tls_config = tls;

  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = 18;
  scid.datalen = 17;
  random_fill(dcid.data, dcid.datalen);
  random_fill(scid.data, scid.datalen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  core->fill_settings(s, p);
  const ngtcp2_callbacks cb = Core::callbacks(false);
  ngtcp2_path path = core->path();
  rc = ngtcp2_conn_client_new(&core->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr,
                              core.get());
  if (rc != 0) {
    core->conn = nullptr;
    co_return std::unexpected(QuicConnectError{Stage::Start, NetError{NetErrorKind::ConnectFailed, ngtcp2_text(rc)}});
  }
  core->attach_tls();
  core->after_start();

  auto handshake = [core]() -> asio::awaitable<std::expected<void, QuicConnectError>> {
        core->start_receive();
        core->flush();
        auto expired = std::make_shared<bool>(false);
        asio::steady_timer limit(core->strand, core->settings.handshake_limit);
        limit.async_wait([core, expired](std::error_code e) {
          if (e) return;
          *expired = true;
          core->changed.notify();
        });
        while (core->state == Core::State::Handshaking && !*expired) co_await core->changed.wait();
        limit.cancel();
        if (core->state == Core::State::Open) co_return std::expected<void, QuicConnectError>{};
        if (core->state == Core::State::Handshaking) {
          core->close_app(0, "timeout");
          co_return std::unexpected(
              QuicConnectError{Stage::Timeout, NetError{NetErrorKind::Timeout, "QUIC handshake timed out"}});
        }
        std::lock_guard lock(core->info_mutex);
        NetError why = core->closed_why.value_or(NetError{NetErrorKind::ConnectFailed, "QUIC handshake failed"});
        if (why.kind == NetErrorKind::Closed) why.kind = NetErrorKind::ConnectFailed;
        co_return std::unexpected(QuicConnectError{Stage::Handshake, std::move(why)});
      };
  auto outcome = co_await asio::co_spawn(strand, std::move(handshake), asio::use_awaitable);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::make_shared<QuicConnection>(core);
}

std::shared_ptr<QuicConnection> QuicConnection::accept(asio::strand<asio::any_io_executor> strand,
                                                       std::shared_ptr<QuicSocket> socket,
                                                       asio::ip::udp::endpoint remote,
                                                       std::span<const std::uint8_t> datagram,
                                                       gnutls_certificate_credentials_t credentials,
                                                       QuicLinkSettings settings, StreamHandler on_stream) {
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, datagram.data(), datagram.size()) != 0) return nullptr;
  auto core = std::make_shared<Core>(strand, std::move(settings));
  core->server = true;
  core->socket = std::move(socket);
  core->remote = remote;
  std::error_code ec;
  core->local = core->socket->socket.local_endpoint(ec);
  core->on_stream = std::move(on_stream);

  int rc = gnutls_init(&core->tls, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA);
  const char* err_pos = nullptr;
  if (rc == GNUTLS_E_SUCCESS) rc = gnutls_set_default_priority_append(core->tls, kQuicVersions.data(), &err_pos, 0);
  if (rc == GNUTLS_E_SUCCESS) rc = gnutls_credentials_set(core->tls, GNUTLS_CRD_CERTIFICATE, credentials);
  std::vector<gnutls_datum_t> alpn;
  for (const std::string& a : core->settings.alpn) {
    alpn.push_back(gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                                  static_cast<unsigned>(a.size())});
  }
  if (rc == GNUTLS_E_SUCCESS && !alpn.empty()) {
    rc = gnutls_alpn_set_protocols(core->tls, alpn.data(), static_cast<unsigned>(alpn.size()),
                                   GNUTLS_ALPN_SERVER_PRECEDENCE);
  }
  if (rc != GNUTLS_E_SUCCESS || ngtcp2_crypto_gnutls_configure_server_session(core->tls) != 0) return nullptr;

  ngtcp2_cid scid{};
  scid.datalen = 17;
  random_fill(scid.data, scid.datalen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  core->fill_settings(s, p);
  p.original_dcid = hd.dcid;
  const ngtcp2_callbacks cb = Core::callbacks(true);
  ngtcp2_path path = core->path();
  rc = ngtcp2_conn_server_new(&core->conn, &hd.scid, &scid, &path, hd.version, &cb, &s, &p, nullptr, core.get());
  if (rc != 0) {
    core->conn = nullptr;
    return nullptr;
  }
  core->attach_tls();
  core->after_start();
  core->receive_one(datagram);
  if (core->state == Core::State::Closed) return nullptr;
  core->answer();
  return std::make_shared<QuicConnection>(core);
}

void QuicConnection::receive(std::span<const std::uint8_t> datagram) { core_->receive_one(datagram); }

void QuicConnection::flush() { core_->answer(); }

asio::awaitable<NetResult<std::unique_ptr<ByteStream>>> QuicConnection::open_bidi_stream(asio::any_io_executor ex) {
  auto core = core_;
  auto op = core->open_bidi(std::move(ex));
  co_return co_await asio::co_spawn(core->strand, std::move(op), asio::use_awaitable);
}

void QuicConnection::close(std::uint64_t app_error_code, std::string reason) {
  asio::post(core_->strand, [core = core_, app_error_code, reason = std::move(reason)] {
    core->close_app(app_error_code, reason);
  });
}

bool QuicConnection::is_open() const { return core_->open.load(); }

std::optional<NetError> QuicConnection::close_error() const {
  std::lock_guard lock(core_->info_mutex);
  return core_->closed_why;
}

std::string QuicConnection::negotiated_alpn() const {
  std::lock_guard lock(core_->info_mutex);
  return core_->alpn;
}

asio::ip::udp::endpoint QuicConnection::local_endpoint() const { return core_->local; }
std::size_t QuicConnection::udp_payload_size() const { return core_->payload_size.load(); }
std::size_t QuicConnection::receive_high_water() const { return core_->rx_high_water.load(); }

}  // namespace vesk_client::net
