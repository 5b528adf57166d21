// Server links over QUIC: gRPC calls through the QUIC front (each HTTP/2
// connection on its own QUIC stream, spliced to an h2c server), flow control
// of a large stream, the three trust modes, handshake time-out, closed
// connections, refused streams, keep-alive and hostile datagrams.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <fstream>
#include <thread>

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "pb_test_proto.hpp"
#include "support/grpc_test_server.hpp"
#include "support/h2_script_server.hpp"
#include "support/quic_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/net/quic.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/quic.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace transport_quic_test {

using namespace vesk_client;
using namespace std::chrono_literals;
using test_support::GrpcReply;
using test_support::GrpcTestServer;
using test_support::QuicFront;
using test_support::QuicTestServer;
using test_support::TestCertificate;
using test_support::TestCertificates;
namespace step = test_support::step;

// The same path is the key for scripting the reply in SetUp and for counting calls, so the two
// must match.
constexpr const char* kWhoAmI = "/vesk.rpc.v1.AuthService/WhoAmI";
// This is the origin given to the trust settings and is not dialled: the fronts listen on ports of
// their own. It shows up in the pin mismatch text, so a test can tell origin and connect address
// apart.
constexpr const char* kOrigin = "quic://127.0.0.1:7444/";
constexpr grpc::MethodIdentity kDownload{"vesk.rpc.v1.TransferService", "DownloadChunks"};

const TestCertificates& certs() { return TestCertificates::get(); }

// Returns the options by value, so a test can change its copy, such as the bind address, before it
// starts a front.
QuicTestServer::Options front_options(const TestCertificate& identity = certs().self_signed) {
  QuicTestServer::Options o;
  o.identity = identity;
  return o;
}

using vesk_testing::eventually;

// Each test gets its own runtime, gRPC server and certificate slot. Fronts and connections are
// locals of the test body, so they are destroyed before these members.
class QuicLink : public ::testing::Test {
 protected:
  // Without this scripted reply call() would have no successful answer to report, and every test
  // that expects an empty string from it would fail.
  void SetUp() override { grpc_.script(kWhoAmI, GrpcReply::message({})); }

  // Trust on first use: with no pin the certificate is accepted and its fingerprint recorded, with
  // a pin a different certificate is refused. The slot is copied into the settings, yet tests read
  // the result through slot_, so the copies have to share their state.
  transport::TlsTrustSettings tofu(std::optional<std::string> pin = std::nullopt) {
    transport::TlsTrustSettings s;
    s.insecure_tls = true;
    s.server_origin = kOrigin;
    s.pinned_sha256 = std::move(pin);
    s.alpn.assign(transport::kQuicAlpn.begin(), transport::kQuicAlpn.end());
    s.observed = slot_;
    return s;
  }

  // A failed build marks the test as failed and returns null. ASSERT cannot be used here, because
  // it returns from the function without a value and this one has a result.
  std::shared_ptr<const net::TlsClientConfig> config(const transport::TlsTrustSettings& s) {
    auto c = transport::build_tls_config(s);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
    return c ? *c : nullptr;
  }

  // Blocks the test thread until the handshake has succeeded or failed, so a test can inspect the
  // result right away. The errors come back as values, which lets the failure tests check their
  // kind and text.
  vesk_core::CoreResult<std::shared_ptr<net::QuicConnection>> connect(
      std::uint16_t port, const transport::TlsTrustSettings& trust,
      net::QuicLinkSettings link = transport::server_quic_link_settings()) {
    return rt_.block_on(transport::quic_connect(rt_.executor(), "127.0.0.1", port, config(trust), std::move(link)));
  }

  // The connector opens streams on the connection passed in, so the address text is just an input
  // to the channel options and does not decide where the bytes go.
  grpc::Channel channel(const std::shared_ptr<net::QuicConnection>& connection, std::uint16_t port) {
    return grpc::Channel(rt_.executor(), transport::QuicStreamConnector{connection}.connector(),
                         transport::quic_channel_options("127.0.0.1:" + std::to_string(port)));
  }

  // One WhoAmI call: empty on success, else the status text.
  std::string call(const std::shared_ptr<net::QuicConnection>& connection, std::uint16_t port) {
    // A new channel for each call means a new stream for each call on the same connection. Sharing
    // one channel would stop the first test from covering a second stream.
    rpc::AuthServiceClient auth(channel(connection, port));
    const vesk_core::rpc::WhoAmIRequest request;
    auto r = rt_.block_on(auth.who_am_i(request));
    return r ? std::string() : r.error().message();
  }

  // Declared first and so destroyed last: the server and the slot are gone before the runtime
  // ends.
  runtime::Runtime rt_{2};
  GrpcTestServer grpc_;
  transport::ObservedCertSlot slot_;
};

TEST_F(QuicLink, UnaryCallsRunThroughTheFrontOnStreamsOfOneConnection) {
  QuicFront front(grpc_.port(), front_options());
  auto connection = connect(front.port(), tofu());
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  EXPECT_TRUE((*connection)->is_open());
  EXPECT_EQ((*connection)->negotiated_alpn(), "vesk-quic/2");
  EXPECT_EQ(call(*connection, front.port()), "");
  // A second channel on the same connection opens a second stream.
  EXPECT_EQ(call(*connection, front.port()), "");
  EXPECT_EQ(grpc_.calls(kWhoAmI), 2u);
  // Two calls but one accepted connection: this is what shows that the second channel reused the
  // connection instead of dialling again.
  EXPECT_EQ(front.server().connections_accepted(), 1u);
}

TEST_F(QuicLink, TrustModesBehaveAsOverTcp) {
  // First use: the slot holds the front's fingerprint.
  {
    QuicFront front(grpc_.port(), front_options());
    auto connection = connect(front.port(), tofu());
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    EXPECT_EQ(slot_.load(), transport::certificate_sha256(certs().self_signed.der));
  }
  // A wrong pin fails the connect; the detail carries the mismatch text.
  {
    QuicFront front(grpc_.port(), front_options(certs().rotated));
    // The pin belongs to the self-signed certificate while the front presents the rotated one, as
    // after a change of server certificate.
    auto connection = connect(front.port(), tofu(transport::certificate_sha256(certs().self_signed.der)));
    ASSERT_FALSE(connection.has_value());
    const std::string text = connection.error().to_string();
    const std::string prefix = "QUIC connection to 127.0.0.1:" + std::to_string(front.port()) + " failed (";
    EXPECT_NE(text.find(prefix), std::string::npos) << text;
    EXPECT_NE(text.find("TLS certificate SHA-256 pin mismatch for " + std::string(kOrigin)), std::string::npos)
        << text;
    // The fingerprint is recorded even though the connect was refused, and it replaces the one
    // left by the block above. The new value therefore stays available after a mismatch.
    EXPECT_EQ(slot_.load(), transport::certificate_sha256(certs().rotated.der));
  }
  // The PEM mode validates a CA-issued front and refuses a self-signed one.
  vesk_testing::TempDir dir;
  const auto ca_file = dir.path() / "ca.pem";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the TLS configuration is built from it.
  std::ofstream(ca_file, std::ios::binary) << certs().ca.cert_pem;
  transport::TlsTrustSettings pem;
  pem.cert_pem_path = ca_file;
  pem.server_origin = kOrigin;
  pem.alpn.assign(transport::kQuicAlpn.begin(), transport::kQuicAlpn.end());
  // A separate slot is needed because slot_ still holds the rotated fingerprint, and the check
  // below is that a connect in PEM mode leaves its slot empty.
  pem.observed = transport::ObservedCertSlot{};
  {
    QuicFront front(grpc_.port(), front_options(certs().ca_leaf));
    auto connection = connect(front.port(), pem);
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    EXPECT_EQ(call(*connection, front.port()), "");
    EXPECT_FALSE(pem.observed.load().has_value());
  }
  {
    QuicFront front(grpc_.port(), front_options(certs().self_signed));
    auto connection = connect(front.port(), pem);
    ASSERT_FALSE(connection.has_value());
    const std::string text = connection.error().to_string();
    EXPECT_NE(text.find("QUIC connection to 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("gnutls: "), std::string::npos) << text;
  }
}

TEST_F(QuicLink, StalledHandshakeTimesOut) {
  QuicFront front(grpc_.port(), front_options());
  front.server().set_stall_handshakes(true);
  auto link = transport::server_quic_link_settings();
  // Shortened to keep the test quick. The stalled front never completes the handshake, so this
  // limit is what ends the wait.
  link.handshake_limit = 300ms;
  auto connection = connect(front.port(), tofu(), link);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind(), vesk_core::error::CoreErrorKind::Network);
  const std::string port = std::to_string(front.port());
  // The text says 10s although the limit here is 300 ms: the figure in the message does not follow
  // handshake_limit. Changing the limit alone leaves this expectation as it is.
  EXPECT_EQ(connection.error().message(), "QUIC handshake to 127.0.0.1:" + port +
                                              " timed out after 10s. Hint: ensure UDP port " + port +
                                              " is reachable.");
}

// The failures before any packet is sent, each with its text: the name
// lookup's three (through the fault hooks: no test may reach a real name
// server) and a TLS configuration GnuTLS refuses for QUIC. A bracketed host
// is looked up, and named in the texts, without its brackets.
TEST_F(QuicLink, LookupAndTlsSetupFailuresHaveTheirTexts) {
  using oslayer::fault::Script;
  using vesk_core::error::CoreErrorKind;
  // config() fails the test if the build is refused, so the overlong name has to get through
  // build_tls_config and be rejected later, inside quic_connect.
  const auto long_alpn = [&] {
    auto trust = tofu();
    trust.alpn = {std::string(40, 'h')};  // longer than any ALPN name GnuTLS takes
    return config(trust);
  };
  // A row without a lookup script leaves the resolver hook unarmed, which suits the literal
  // address in the TLS row. The text is a prefix of the full error, not the whole of it.
  struct Row {
    const char* name;
    std::string host;
    std::optional<Script> lookup;
    std::shared_ptr<const net::TlsClientConfig> tls;
    CoreErrorKind kind;
    std::string text;
  };
  // In the first row the lookup stalls for 10 s against the 100 ms limit passed below, so the
  // limit fires first. The third row's lookup reports no error but yields no address, which has to
  // give a text different from a resolver error.
  const Row rows[] = {
      {"lookup timed out", "[fd00::7]", Script().stall(10s), config(tofu()), CoreErrorKind::Network,
       "Network / RPC error: DNS lookup timed out for fd00::7:7444"},
      {"resolver error", "assets.vesk.test",
       Script().fail(oslayer::IoError::with_text(oslayer::IoErrorKind::Other, "Name or service not known")),
       config(tofu()), CoreErrorKind::Io, "I/O error: Name or service not known"},
      {"no address", "assets.vesk.test", Script().short_write(0), config(tofu()), CoreErrorKind::Network,
       "Network / RPC error: Failed resolving assets.vesk.test:7444"},
      {"TLS refused for QUIC", "127.0.0.1", std::nullopt, long_alpn(), CoreErrorKind::Network,
       "Network / RPC error: QUIC client TLS error: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One guard for each row keeps an armed script from reaching the next row, and the count of 1
    // expected below relies on counting afresh.
    oslayer::fault::Guard faults;
    if (row.lookup) faults.arm(oslayer::fault::Op::Resolve, *row.lookup);
    auto connection = rt_.block_on(transport::quic_connect(rt_.executor(), row.host, 7444, row.tls,
                                                           transport::server_quic_link_settings(),
                                                           transport::QuicConnectLimits{.dns_lookup = 100ms}));
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind(), row.kind);
    const std::string text = connection.error().to_string();
    // Compared as a prefix because the TLS row ends with a detail from GnuTLS that the table does
    // not spell out.
    EXPECT_TRUE(text.starts_with(row.text)) << text;
    if (row.lookup) {
      // Exactly one hit shows that the error came from the armed hook and that a failed lookup is
      // not tried again.
      EXPECT_EQ(oslayer::fault::hits(oslayer::fault::Op::Resolve), 1u);
    }
  }
}

// An IPv6 host is looked up and named without its brackets; the failure
// texts show it as written.
TEST_F(QuicLink, BracketedIpv6HostConnectsAndKeepsItsBracketsInTexts) {
  auto options = front_options();
  // The front must listen on the IPv6 loopback for the bracketed host to reach it, so this test
  // needs a machine with IPv6 enabled.
  options.bind_address = "::1";
  QuicFront front(grpc_.port(), options);
  const std::string port = std::to_string(front.port());
  auto connection = rt_.block_on(transport::quic_connect(rt_.executor(), "[::1]", front.port(), config(tofu())));
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  EXPECT_EQ(call(*connection, front.port()), "");

  // Set after the first connection is up, so the same front serves a completed handshake first and
  // a stalled one next.
  front.server().set_stall_handshakes(true);
  auto link = transport::server_quic_link_settings();
  link.handshake_limit = 300ms;
  auto stalled =
      rt_.block_on(transport::quic_connect(rt_.executor(), "[::1]", front.port(), config(tofu()), link));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().message(), "QUIC handshake to [::1]:" + port + " timed out after 10s. Hint: ensure UDP port " +
                                           port + " is reachable.");
}

TEST_F(QuicLink, ClosedConnectionAndRefusedStreamsFailOpeningStreams) {
  QuicFront front(grpc_.port(), front_options());
  auto connection = connect(front.port(), tofu());
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  // The result in connection keeps a strong reference until the test ends, so lock() does not
  // return null in the checks below.
  std::weak_ptr<net::QuicConnection> weak = *connection;
  transport::QuicStreamConnector connector{*connection};
  // A call first, so both sides have confirmed the handshake and the close
  // travels with its reason.
  EXPECT_EQ(call(*connection, front.port()), "");

  front.server().close_connections(7, "server maintenance");
  // The close travels over the network and is handled on the runtime's threads, so the state has
  // to be polled before the next steps rely on it.
  ASSERT_TRUE(eventually([&] { return !weak.lock()->is_open(); }));
  // Opens a stream directly, without gRPC on top, so the transport's own error kind and text can
  // be checked.
  auto stream = rt_.block_on(connector.open_quic_stream(rt_.executor()));
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().kind, net::NetErrorKind::Io);
  EXPECT_TRUE(stream.error().message.starts_with("open_bi failed: ")) << stream.error().message;
  EXPECT_NE(stream.error().message.find("server maintenance"), std::string::npos) << stream.error().message;
  ASSERT_TRUE(weak.lock()->close_error().has_value());
  EXPECT_NE(weak.lock()->close_error()->message.find("server maintenance"), std::string::npos)
      << weak.lock()->close_error()->message;
  // The same failure seen from a gRPC call: it must end with an error text and neither hang nor
  // open a new connection unnoticed.
  EXPECT_NE(call(*connection, front.port()), "");

  // A server that lets the client open no stream.
  front.server().set_refuse_streams(true);
  // A new connection is needed because the first is closed, and the refusal is switched on before
  // it so that it holds from the start.
  auto refused = connect(front.port(), tofu());
  ASSERT_TRUE(refused.has_value()) << refused.error().to_string();
  stream = rt_.block_on(transport::QuicStreamConnector{*refused}.open_quic_stream(rt_.executor()));
  ASSERT_FALSE(stream.has_value());
  EXPECT_TRUE(stream.error().message.starts_with("open_bi failed: ")) << stream.error().message;
  // A refused stream is a failure of that stream alone: the connection has to survive it.
  EXPECT_TRUE((*refused)->is_open());
}

TEST_F(QuicLink, KeepAliveHoldsAnIdleConnectionOpen) {
  QuicFront front(grpc_.port(), front_options());
  // With keep-alives every 300 ms about three fit into each idle period of 1000 ms, so one late
  // packet does not end the kept connection.
  front.server().set_idle_timeout(1000ms);
  auto alive = transport::server_quic_link_settings();
  alive.keep_alive = 300ms;
  auto silent = transport::server_quic_link_settings();
  // Clearing the interval turns keep-alive off. This connection is the control: if it stayed open
  // too, the test would prove nothing about keep-alive.
  silent.keep_alive.reset();
  auto kept = connect(front.port(), tofu(), alive);
  auto dropped = connect(front.port(), tofu(), silent);
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  ASSERT_TRUE(dropped.has_value()) << dropped.error().to_string();
  // Three idle periods with no calls. The sleep has to stay well above the idle time-out, or the
  // first check would pass even without keep-alive.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE((*kept)->is_open());
  EXPECT_TRUE(eventually([&] { return !(*dropped)->is_open(); }));
  EXPECT_EQ(call(*kept, front.port()), "");
}

TEST_F(QuicLink, RandomDatagramsNeverCrashTheClient) {
  QuicFront front(grpc_.port(), front_options());
  front.server().set_garbage_on_accept(40);
  auto connection = connect(front.port(), tofu());
  ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
  // From the server's own address, then from an unrelated socket.
  front.server().send_garbage(300, 1500);
  asio::io_context io;
  asio::ip::udp::socket stranger(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  // Aims at the client's own UDP port, so the stranger's datagrams reach the socket the connection
  // uses, from an address it never spoke to.
  const asio::ip::udp::endpoint client(asio::ip::make_address("127.0.0.1"), (*connection)->local_endpoint().port());
  std::vector<std::uint8_t> junk(1200, 0xc3);
  for (int i = 0; i < 50; ++i) stranger.send_to(asio::buffer(junk), client);
  // Dropped (the call works) or the end of the connection with an error.
  const std::string outcome = call(*connection, front.port());
  // Either outcome is accepted, but each has a condition: an open connection must still serve
  // calls, and a closed one must say why. A connection that is closed with no error fails the
  // test.
  if ((*connection)->is_open()) {
    EXPECT_EQ(outcome, "");
  } else {
    EXPECT_TRUE((*connection)->close_error().has_value());
  }
}

// What the server side read from the one stream of a test: its bytes, and
// whether it ended cleanly or with which failure.
struct Received {
  // Guards bytes, ended and failure, which the server writes while the test thread reads them. The
  // two flags below are atomic instead, so they can be polled without the lock.
  std::mutex mutex;
  std::uint64_t bytes = 0;
  // Set last, after a clean end as well as after a failure. Once the test sees it, bytes and
  // failure no longer change.
  bool ended = false;
  std::string failure;
  std::atomic<bool> may_read{true};
  std::atomic<bool> started{false};  // the server has the stream
};

// Returns a handler that counts what arrives until the stream ends. The coroutine reaches received
// through the lambda's capture, which lives in the lambda object and not in the coroutine frame,
// so the handler has to outlive the coroutines it starts.
QuicTestServer::StreamHandler read_all(std::shared_ptr<Received> received) {
  return [received](std::unique_ptr<net::ByteStream> stream) -> asio::awaitable<void> {
    received->started = true;
    asio::steady_timer wait(co_await asio::this_coro::executor);
    // Holds the stream without reading, so flow control stops the sender once the window is full.
    // Awaiting a timer between checks leaves the thread free for the QUIC work that runs
    // meanwhile.
    while (!received->may_read) {
      wait.expires_after(5ms);
      co_await wait.async_wait(asio::use_awaitable);
    }
    std::vector<std::uint8_t> buffer(256 << 10);
    for (;;) {
      auto n = co_await stream->read_some(buffer);
      // Taken after the await and released at the end of each pass, so the mutex is not held while
      // the coroutine is suspended. Leaving the loop releases it too, which the second lock below
      // needs because std::mutex is not recursive.
      std::lock_guard lock(received->mutex);
      // A reset shows up here as an error, while a clean end is a successful read of zero bytes.
      // The tests tell delivery from reset by this difference.
      if (!n) {
        received->failure = n.error().message;
        break;
      }
      if (*n == 0) break;
      received->bytes += *n;
    }
    std::lock_guard lock(received->mutex);
    received->ended = true;
  };
}

// A stream whose handle is dropped with most of its bytes still queued
// delivers them and ends cleanly; a peer that takes nothing gets it reset
// once the close limit passes, and the reset is logged; close() resets at
// once.
TEST_F(QuicLink, ADroppedStreamDeliversWhatItQueuedWithinTheCloseLimit) {
  // 8,388,608 bytes. Being larger than the window, the payload cannot all reach a peer that reads
  // nothing, so some bytes must still wait in the client when the handle is dropped.
  constexpr std::size_t kPayload = 8u << 20;  // twice the server's stream window
  struct Row {
    const char* name;
    bool peer_reads;
    bool close_first;
    bool delivered;
    bool warned;
    std::chrono::milliseconds close_limit;  // long where it must not run out
  };
  // Rows one and three have a 60 s limit, so their result cannot come from the limit running out.
  // Row two needs that to happen and waits 200 ms for it. Row three has a reading peer and still
  // loses data, because close() does not wait for the queue.
  const Row rows[] = {
      {"dropped", true, false, true, false, 60s},
      {"dropped, the peer takes nothing", false, false, false, true, 200ms},
      {"closed", true, true, false, false, 60s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Created anew for each row, so the exact count of warnings below covers this row alone.
    vesk_testing::CapturedEvents events;
    auto received = std::make_shared<Received>();
    // Set before the server exists, so the handler cannot start reading in the row where the peer
    // must take nothing.
    received->may_read = row.peer_reads;
    QuicTestServer server(front_options(), read_all(received));
    auto link = transport::server_quic_link_settings();
    link.close_limit = row.close_limit;
    auto connection = connect(server.port(), tofu(), link);
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    // The connection is taken by value, so the coroutine frame holds its own reference while
    // suspended. A failed open becomes null, which the caller asserts on.
    auto open = [](std::shared_ptr<net::QuicConnection> c) -> runtime::Task<std::unique_ptr<net::ByteStream>> {
      auto stream = co_await c->open_bidi_stream(co_await asio::this_coro::executor);
      co_return stream ? std::move(*stream) : nullptr;
    };
    // The bytes are owned by the coroutine frame and stay valid across the await. The stream is a
    // reference, which is fine because block_on returns before the caller drops it.
    auto write = [](net::ByteStream& stream, std::vector<std::uint8_t> bytes) -> runtime::Task<std::string> {
      auto written = co_await stream.write(bytes);
      co_return written ? std::string() : written.error().message;
    };
    std::unique_ptr<net::ByteStream> stream = rt_.block_on(open(*connection));
    ASSERT_NE(stream, nullptr);
    // The server has the stream before the rest is queued.
    ASSERT_EQ(rt_.block_on(write(*stream, std::vector<std::uint8_t>(1, 0x5a))), "");
    // A peer learns of a QUIC stream from its first frame. If the stream were reset before the
    // handler had it, the handler might never run and the wait for ended would fail for the wrong
    // reason.
    ASSERT_TRUE(eventually([&] { return received->started.load(); }));
    // One byte is already sent, so 1 + (kPayload - 1) gives kPayload in total. The write returns
    // even when the peer reads nothing: it waits for the bytes to be queued, not for them to be
    // delivered.
    ASSERT_EQ(rt_.block_on(write(*stream, std::vector<std::uint8_t>(kPayload - 1, 0x5a))), "");
    if (row.close_first) stream->close();
    stream.reset();  // most of the bytes are still queued
    // The order matters: reading is allowed after the reset has been logged. Allowed earlier, the
    // peer could drain the stream within the limit and the row would end in delivery. The handler
    // must then read to find the failure and set ended.
    if (!row.peer_reads) {
      ASSERT_TRUE(eventually([&] { return !events.warnings(net::kNetTarget).empty(); }));
      received->may_read = true;
    }
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(received->mutex);
      return received->ended;
    }));
    std::lock_guard lock(received->mutex);
    if (row.delivered) {
      EXPECT_EQ(received->bytes, kPayload);
      EXPECT_EQ(received->failure, "");
    } else {
      // The exact count depends on timing, so the check is that something is missing and that the
      // reader got an error, not a clean end that would pass a cut stream off as complete.
      EXPECT_LT(received->bytes, kPayload);
      EXPECT_NE(received->failure, "");
    }
    const auto warnings = events.warnings(net::kNetTarget);
    // A fatal check, because warnings[0] below would be out of range if the list were empty.
    ASSERT_EQ(warnings.size(), row.warned ? 1u : 0u);
    if (row.warned) {
      EXPECT_EQ(warnings[0].message, net::kStreamResetWarning);
      // The warning must report a loss above zero: the peer took nothing, so bytes were still
      // unacknowledged at the reset.
      EXPECT_NE(*warnings[0].field("unacknowledged_bytes"), "0");
    }
  }
}

// A 1 GiB server stream read slowly: the HTTP/2 stream window bounds what the
// call buffers, and the QUIC stream window what the stream buffers.
TEST(QuicFlow, SlowReaderOfALargeStreamStaysWithinTheWindows) {
  // 1024 messages of 1,048,576 bytes make 1 GiB, far above both windows, so unbounded buffering
  // would show clearly in the high-water marks.
  constexpr std::uint64_t kCount = 1024;
  constexpr std::uint32_t kSize = 1u << 20;
  runtime::Runtime rt(2);
  test_support::H2ScriptServer h2;
  h2.set_script({step::grpc_head(), step::generate(kCount, kSize), step::trailers({{"grpc-status", "0"}})});
  QuicFront front(h2.port(), front_options());

  auto link = test_support::connect_grpc_client(rt, front);
  ASSERT_TRUE(link.has_value()) << link.error().to_string();

  struct Outcome {
    std::uint64_t messages = 0;
    bool pattern_ok = true;
    std::string failure;
    std::size_t max_buffered = 0;
  };
  auto read = [](std::shared_ptr<grpc::Client> c) -> runtime::Task<Outcome> {
    Outcome out;
    // The one-byte request is a placeholder: the reply is the script set above, whatever the
    // request holds.
    auto stream = co_await c->server_streaming(kDownload, grpc::Bytes(1, 1));
    if (!stream) {
      out.failure = stream.error().to_string();
      co_return out;
    }
    for (;;) {
      auto m = co_await stream->message();
      if (!m) {
        out.failure = m.error().to_string();
        break;
      }
      // An empty optional is the normal end of the stream. A failure is caught above, so a stream
      // cut short cannot pass as finished.
      if (!m->has_value()) break;
      // The expected byte depends on the index of the message, so it is taken before the count
      // goes up. Checking size, first and last byte finds lost, repeated or shifted messages
      // without comparing each full mebibyte.
      const std::uint8_t want = test_support::generated_byte(out.messages);
      if ((*m)->size() != kSize || (*m)->front() != want || (*m)->back() != want) out.pattern_ok = false;
      ++out.messages;
      // Slower than the network now and then, so the windows fill.
      if (out.messages % 16 == 0) co_await runtime::sleep_for(std::chrono::milliseconds(20));
    }
    // Read here because the stream belongs to this coroutine and is gone once it returns.
    out.max_buffered = stream->max_buffered_bytes();
    co_return out;
  };
  const Outcome out = rt.block_on(read(link->client));
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.messages, kCount);
  EXPECT_TRUE(out.pattern_ok);
  // A lower bound keeps the next check honest: a counter stuck at zero would satisfy the upper
  // bound without measuring anything.
  EXPECT_GT(out.max_buffered, 0u);
  EXPECT_LE(out.max_buffered, std::size_t{transport::kQuicChannelStreamWindow});
  EXPECT_GT(link->connection->receive_high_water(), 0u);
  // 4,194,304 bytes, 1/256 of what was sent. The figure is written out here, so a change to the
  // client's QUIC stream window has to be matched by hand.
  EXPECT_LE(link->connection->receive_high_water(), std::size_t{4u << 20});
}

}  // namespace transport_quic_test
