#include "support/quic_test_server.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <gnutls/gnutls.h>

#include "oslayer/env.hpp"
#include "oslayer/udp.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/transport/quic.hpp"
#include "vesk-client/transport/tls.hpp"

namespace vesk_client::test_support {

using udp = asio::ip::udp;

namespace {

// VESK_TEST_UDP_PATHS="SEND,RECEIVE" runs a test program's QUIC sockets on
// given paths: SEND one of segmented, batched, single; RECEIVE one of
// coalesced, batched.
void apply_path_limit() {
  const auto v = oslayer::env::variable("VESK_TEST_UDP_PATHS");
  if (!v) return;
  const std::string text = *v;
  const auto comma = text.find(',');
  const std::string send = text.substr(0, comma);
  const std::string receive = comma == std::string::npos ? "coalesced" : text.substr(comma + 1);
  using oslayer::udp::ReceivePath;
  using oslayer::udp::SendPath;
  const SendPath s = send == "single" ? SendPath::Single : send == "batched" ? SendPath::Batched : SendPath::Segmented;
  const ReceivePath r = receive == "batched" ? ReceivePath::Batched : ReceivePath::Coalesced;
  oslayer::udp::limit_paths(s, r);
}

}  // namespace

struct QuicTestServer::Impl {
  Options options;
  StreamHandler handler;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::strand<asio::any_io_executor> strand{context.get_executor()};
  std::shared_ptr<net::QuicSocket> socket;
  std::uint16_t port = 0;
  gnutls_certificate_credentials_t credentials = nullptr;
  std::thread thread;

  // On the strand.
  std::map<udp::endpoint, std::shared_ptr<net::QuicConnection>> connections;
  bool stall = false;
  std::size_t garbage_on_accept = 0;
  std::atomic<std::size_t> accepted{0};
  std::mt19937_64 rng{20261219};

  // Runs `fn` on the strand and waits for it.
  template <class Fn>
  void on_strand(Fn fn) {
    std::promise<void> done;
    asio::post(strand, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  net::QuicLinkSettings link() const {
    net::QuicLinkSettings s;
    s.alpn = options.alpn;
    s.max_remote_bidi_streams = options.max_client_streams;
    s.stream_window = options.stream_window;
    s.connection_window = options.connection_window;
    s.send_cap = options.send_cap;
    s.loopback_payload_limit = options.loopback_payload_limit;
    s.idle_timeout = options.idle_timeout;
    return s;
  }

  void garbage_to(const udp::endpoint& to, std::size_t count, std::size_t max_size) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
      bytes.resize(1 + rng() % max_size);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      std::error_code ignored;
      socket->socket.send_to(asio::buffer(bytes), to, 0, ignored);
    }
  }

  // Each wake-up drains the socket, hands every datagram to its
  // connection, and then lets each connection that got one answer once.
  asio::awaitable<void> receive_loop() {
    udp::endpoint sender;
    std::vector<std::shared_ptr<net::QuicConnection>> touched;
    for (;;) {
      std::error_code ec;
      co_await socket->socket.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !socket->socket.is_open()) co_return;
      // Some 256 datagrams a wake-up, in rings.
      for (std::size_t round = 0; round < 256 / oslayer::udp::DatagramReceiver::kSlots; ++round) {
        const auto batch = socket->receiver.receive();
        if (batch.empty()) break;
        for (const auto& d : batch) {
          if (d.from.len > sender.capacity()) continue;
          std::memcpy(sender.data(), d.from.addr, d.from.len);
          sender.resize(d.from.len);
          if (auto c = take(sender, d.bytes)) {
            if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(c);
          }
        }
        if (socket->receiver.drained()) break;
      }
      for (const auto& c : touched) c->flush();
      touched.clear();
    }
  }

  // One datagram: to its connection, or a new one; the connection that
  // took it, if any.
  std::shared_ptr<net::QuicConnection> take(const udp::endpoint& sender, std::span<const std::uint8_t> datagram) {
    if (auto it = connections.find(sender); it != connections.end()) {
      if (it->second->is_open() || !it->second->close_error()) {
        it->second->receive(datagram);
        return it->second;
      }
      connections.erase(it);
    }
    if (stall) return nullptr;
    if (garbage_on_accept > 0) garbage_to(sender, garbage_on_accept, 1400);
    auto connection = net::QuicConnection::accept(
        strand, socket, sender, datagram, credentials, link(), [this](std::unique_ptr<net::ByteStream> stream) {
          asio::co_spawn(strand, handler(std::move(stream)), asio::detached);
        });
    if (!connection) return nullptr;
    ++accepted;
    connections.emplace(sender, std::move(connection));
    return nullptr;
  }
};

QuicTestServer::QuicTestServer(Options options, StreamHandler handler) : impl_(std::make_unique<Impl>()) {
  apply_path_limit();
  Impl& m = *impl_;
  m.options = std::move(options);
  m.handler = std::move(handler);
  gnutls_certificate_allocate_credentials(&m.credentials);
  gnutls_datum_t cert{reinterpret_cast<unsigned char*>(m.options.identity.cert_pem.data()),
                      static_cast<unsigned>(m.options.identity.cert_pem.size())};
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(m.options.identity.key_pem.data()),
                     static_cast<unsigned>(m.options.identity.key_pem.size())};
  gnutls_certificate_set_x509_key_mem(m.credentials, &cert, &key, GNUTLS_X509_FMT_PEM);

  udp::socket socket(m.strand, udp::endpoint(asio::ip::make_address(m.options.bind_address), 0));
  socket.non_blocking(true);
  net::enlarge_buffers(socket);
  m.port = socket.local_endpoint().port();
  m.socket = std::make_shared<net::QuicSocket>(std::move(socket));
  m.work.emplace(m.context.get_executor());
  asio::co_spawn(m.strand, m.receive_loop(), asio::detached);
  m.thread = std::thread([&m] { m.context.run(); });
}

QuicTestServer::~QuicTestServer() {
  Impl& m = *impl_;
  m.on_strand([&] {
    for (auto& [ep, c] : m.connections) c->close(0, "server stopping");
  });
  m.on_strand([&] {
    m.connections.clear();
    std::error_code ignored;
    m.socket->socket.close(ignored);
  });
  m.work.reset();
  // Streams still spliced end when the context stops.
  m.context.stop();
  m.thread.join();
  m.connections.clear();
  if (m.credentials) gnutls_certificate_free_credentials(m.credentials);
}

std::uint16_t QuicTestServer::port() const { return impl_->port; }

void QuicTestServer::set_stall_handshakes(bool stall) {
  impl_->on_strand([&] { impl_->stall = stall; });
}

void QuicTestServer::set_refuse_streams(bool refuse) {
  impl_->on_strand([&] { impl_->options.max_client_streams = refuse ? 0 : 100; });
}

void QuicTestServer::set_idle_timeout(std::optional<std::chrono::milliseconds> timeout) {
  impl_->on_strand([&] { impl_->options.idle_timeout = timeout; });
}

void QuicTestServer::set_garbage_on_accept(std::size_t count) {
  impl_->on_strand([&] { impl_->garbage_on_accept = count; });
}

void QuicTestServer::close_connections(std::uint64_t code, const std::string& reason) {
  // The close is posted by each connection; the second pass runs after it.
  impl_->on_strand([&] {
    for (auto& [ep, c] : impl_->connections) c->close(code, reason);
  });
  impl_->on_strand([] {});
}

void QuicTestServer::send_garbage(std::size_t count, std::size_t max_size) {
  impl_->on_strand([&] {
    for (auto& [ep, c] : impl_->connections) impl_->garbage_to(ep, count, max_size);
  });
}

std::size_t QuicTestServer::connections_accepted() const { return impl_->accepted.load(); }

namespace {

// Copies one direction until its end, then ends the other side's sending.
// Large reads keep the system calls and the hops onto the connection's
// strand few per byte; each read's buffer is handed to the other side
// (which a QUIC stream keeps rather than copies), and the next read goes
// into what comes back.
asio::awaitable<void> pump(net::ByteStream& from, net::ByteStream& to) {
  constexpr std::size_t kRead = 256 * 1024;
  std::vector<std::uint8_t> buffer(kRead);
  for (;;) {
    buffer.resize(kRead);
    auto n = co_await from.read_some(buffer);
    if (!n || *n == 0) {
      if (n) (void)co_await to.shutdown();
      else to.close();
      co_return;
    }
    buffer.resize(*n);
    auto written = co_await to.write_taking(buffer);
    if (!written) {
      from.close();
      co_return;
    }
  }
}

asio::awaitable<void> splice(std::unique_ptr<net::ByteStream> quic, std::uint16_t port) {
  auto connecting = net::TcpStream::connect(quic->get_executor(), "127.0.0.1", port);
  auto tcp = co_await std::move(connecting);
  if (!tcp) {
    quic->close();
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  auto up = pump(*quic, **tcp);
  auto down = pump(**tcp, *quic);
  co_await (std::move(up) && std::move(down));
}

}  // namespace

QuicFront::QuicFront(std::uint16_t h2c_port, QuicTestServer::Options options)
    : server_(std::make_unique<QuicTestServer>(std::move(options), [h2c_port](std::unique_ptr<net::ByteStream> s) {
        return splice(std::move(s), h2c_port);
      })) {}

vesk_core::CoreResult<QuicGrpcClient> connect_grpc_client(runtime::Runtime& rt, QuicFront& front) {
  transport::TlsTrustSettings trust;
  trust.insecure_tls = true;
  trust.server_origin = "quic://" + front.server().authority() + "/";
  trust.alpn.assign(transport::kQuicAlpn.begin(), transport::kQuicAlpn.end());
  auto tls = transport::build_tls_config(trust);
  if (!tls) return std::unexpected(tls.error());
  auto connection = rt.block_on(transport::quic_connect(rt.executor(), "127.0.0.1", front.port(), *tls));
  if (!connection) return std::unexpected(connection.error());
  auto client = std::make_shared<grpc::Client>(
      grpc::Channel(rt.executor(), transport::QuicStreamConnector{*connection}.connector(),
                    transport::quic_channel_options(front.server().authority())));
  return QuicGrpcClient{*connection, std::move(client)};
}

}  // namespace vesk_client::test_support
