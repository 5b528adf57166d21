#pragma once
// A QUIC connection (ngtcp2, TLS 1.3 on GnuTLS) and its bidirectional
// streams as ByteStreams. Dropping a stream's handle ends it gracefully:
// what it had queued is still sent and the stream finished (nothing more is
// read), within the close limit; close() resets it at once.
//
// ngtcp2 is not thread-safe, so everything a connection does runs on its
// own strand: the UDP reads, the expiry timer, the packet writes and every
// stream operation (a stream's read or write hops onto the strand and back
// to the caller's executor). A stream's receive buffer returns its
// flow-control credit only as the consumer reads, so a slow reader holds at
// most one stream window; what the streams queue to send (sent but not yet
// acknowledged included) is capped per connection and writers wait below it.
//
// The client side owns a UDP socket bound to the unspecified address of the
// peer's family on port 0. The listening side (test servers) shares one
// socket among its connections and hands each its datagrams. Packets go out
// in runs (segmentation offload, or batches, where the system takes them)
// and come in by the ring-full.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <gnutls/gnutls.h>

#include "oslayer/udp.hpp"
#include "vesk-client/net/byte_stream.hpp"
#include "vesk-client/net/tls_stream.hpp"

namespace vesk_client::net {

// The settings of one kind of link. Values not named here stay at ngtcp2's
// defaults.
struct QuicLinkSettings {
  std::vector<std::string> alpn;             // offered (client) or accepted (server), in order
  std::uint64_t max_remote_bidi_streams = 0;  // bidirectional streams the peer may open
  std::uint64_t stream_window = 0;           // receive window per stream
  std::uint64_t connection_window = 0;       // receive window of the connection
  std::uint64_t send_cap = 0;                // queued outgoing bytes per connection
  // The largest datagram sent to a peer on this host, whose path is the
  // loopback's; 0: as large as the loopback's MTU allows. Other peers get
  // what path MTU discovery finds.
  std::size_t loopback_payload_limit = 0;
  std::optional<std::chrono::milliseconds> keep_alive;    // none: no keep-alive
  std::optional<std::chrono::milliseconds> idle_timeout;  // none: ngtcp2's default
  std::chrono::milliseconds handshake_limit{10'000};
  // How long a stream whose handle was dropped may take to deliver what it
  // still had queued before it is reset.
  std::chrono::milliseconds close_limit{10'000};
};

// The target of the QUIC layer's warnings, and the one a stream reset after
// the close limit logs (fields "stream" and "unacknowledged_bytes").
inline constexpr std::string_view kNetTarget = "vesk_client::net";
inline constexpr std::string_view kStreamResetWarning =
    "QUIC stream reset: its queued bytes were not delivered within the close limit";

// Why a connect failed, by stage, so callers can word each one.
struct QuicConnectError {
  enum class Stage : std::uint8_t {
    Socket,     // the UDP socket could not be opened or bound
    Tls,        // the TLS configuration could not be used for QUIC
    Start,      // ngtcp2 refused to start the connection
    Handshake,  // the handshake failed (certificate check, alert, peer close)
    Timeout,    // the handshake did not finish within the limit
  };
  Stage stage = Stage::Handshake;
  NetError error;
};

// Asks for large send and receive buffers on a QUIC socket (the system may
// grant less).
void enlarge_buffers(asio::ip::udp::socket& socket);

// A UDP socket with the send and receive paths the system accepted for it
// (each chosen once per socket). Used from one strand.
struct QuicSocket {
  explicit QuicSocket(asio::ip::udp::socket s)
      : socket(std::move(s)), sender(socket.native_handle()), receiver(socket.native_handle()) {}

  asio::ip::udp::socket socket;
  oslayer::udp::DatagramSender sender;
  oslayer::udp::DatagramReceiver receiver;
};

class QuicConnection {
 public:
  struct Core;

  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // Connects to `remote` and completes the handshake within the settings'
  // limit. `server_name` is the bare host (SNI for DNS names, checked
  // against the certificate in the validating modes).
  static asio::awaitable<std::expected<std::shared_ptr<QuicConnection>, QuicConnectError>> connect(
      asio::any_io_executor ex, asio::ip::udp::endpoint remote, std::string server_name,
      std::shared_ptr<const TlsClientConfig> tls, QuicLinkSettings settings);

  // The listening side: a connection for the client whose first Initial
  // packet is `datagram`, answered through the shared socket. Streams the
  // client opens go to `on_stream` (on the strand). Nothing when the packet
  // is not an acceptable Initial. Call from the strand; feed every later
  // datagram from that client to receive(), and call flush() once a batch
  // of them is in.
  using StreamHandler = std::function<void(std::unique_ptr<ByteStream>)>;
  static std::shared_ptr<QuicConnection> accept(asio::strand<asio::any_io_executor> strand,
                                                std::shared_ptr<QuicSocket> socket,
                                                asio::ip::udp::endpoint remote, std::span<const std::uint8_t> datagram,
                                                gnutls_certificate_credentials_t credentials,
                                                QuicLinkSettings settings, StreamHandler on_stream);
  // Listening side: one datagram from this connection's client, and the
  // answer to all received since the last flush (both on the strand). A long
  // batch is also answered every so many packets as it comes in. Readers of
  // this connection's streams that the batch fed resume within flush().
  void receive(std::span<const std::uint8_t> datagram);
  void flush();

  // Opens a new bidirectional stream whose operations complete on `ex`.
  // Fails when the connection is closed or the peer allows no more streams.
  asio::awaitable<NetResult<std::unique_ptr<ByteStream>>> open_bidi_stream(asio::any_io_executor ex);

  // Closes with an application error code and a reason; streams fail.
  void close(std::uint64_t app_error_code, std::string reason);

  // True from the end of the handshake until the connection closes (by
  // either side, the idle timer, or an error). Safe from any thread.
  bool is_open() const;
  // Why it closed; nothing while open. Safe from any thread.
  std::optional<NetError> close_error() const;

  // The negotiated ALPN protocol, the local UDP endpoint (client side), the
  // largest UDP payload the path currently carries, and the most bytes any
  // one stream's receive buffer ever held. Safe from any thread.
  std::string negotiated_alpn() const;
  asio::ip::udp::endpoint local_endpoint() const;
  std::size_t udp_payload_size() const;
  std::size_t receive_high_water() const;

  explicit QuicConnection(std::shared_ptr<Core> core);

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace vesk_client::net
