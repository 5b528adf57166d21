// QUIC streams on every datagram path: with segmentation offload, batched
// sends or one datagram per call, and with or without receive coalescing
// (the better paths refused through the fault seam), a stream delivers every
// byte in order, also through a relay that drops, duplicates and reorders
// datagrams.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/udp.hpp"
#include "support/quic_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/net/quic.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/quic.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-testing/captured_events.hpp"

namespace net_quic_paths_test {

using namespace vesk_client;
using test_support::QuicTestServer;
using test_support::TestCertificates;
namespace fault = oslayer::fault;
namespace udp = oslayer::udp;
using udp_endpoint = asio::ip::udp::endpoint;

// The byte at a stream offset: a packet's payload moved, doubled or lost
// shows as a mismatch.
std::uint8_t pattern_at(std::uint64_t offset) { return static_cast<std::uint8_t>(offset * 131 + (offset >> 13)); }

// How the server hands its bytes over: copied out of its buffer, or in
// vectors the stream takes (of varied sizes, each filled in whatever
// vector the stream handed back for it).
enum class Writes : std::uint8_t { Copied, Taken };

// A stream handler that, after the client's first byte, sends `bytes` of the
// pattern, finishes its side and holds the stream until the client is done.
QuicTestServer::StreamHandler pattern_source(std::uint64_t bytes, Writes writes = Writes::Copied) {
  return [bytes, writes](std::unique_ptr<net::ByteStream> stream) -> asio::awaitable<void> {
    std::vector<std::uint8_t> buffer(1u << 20);
    auto first = co_await stream->read_some(std::span<std::uint8_t>(buffer.data(), 1));
    if (!first || *first == 0) co_return;
    constexpr std::size_t kTakenSizes[] = {256 * 1024, 100'003, 7'001, 1u << 20, 64 * 1024};
    for (std::uint64_t at = 0, round = 0; at < bytes; ++round) {
      const std::size_t most = writes == Writes::Taken ? kTakenSizes[round % std::size(kTakenSizes)] : buffer.size();
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(most, bytes - at));
      if (writes == Writes::Taken) buffer.resize(n);
      for (std::size_t i = 0; i < n; ++i) buffer[i] = pattern_at(at + i);
      net::NetResult<void> written;
      if (writes == Writes::Taken) {
        written = co_await stream->write_taking(buffer);
      } else {
        written = co_await stream->write(std::span<const std::uint8_t>(buffer.data(), n));
      }
      if (!written) co_return;
      at += n;
    }
    (void)co_await stream->shutdown();
    buffer.resize(1u << 20);
    for (;;) {
      auto n = co_await stream->read_some(buffer);
      if (!n || *n == 0) co_return;
    }
  };
}

struct Drained {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> first_mismatch;
  std::string failure;
  std::size_t payload_size = 0;  // the client's datagrams, as the stream ended
};

// The paths are tried at the datagram size of a network path, so that a
// run holds many datagrams; the loopback would take a few large ones.
constexpr std::size_t kNetworkPayload = 1452;

net::QuicLinkSettings client_link(std::size_t loopback_payload_limit) {
  net::QuicLinkSettings link = transport::server_quic_link_settings();
  link.loopback_payload_limit = loopback_payload_limit;
  return link;
}

// How the client reads: `read_size` bytes a call, and a short pause after
// every `pause_every` reads (none at 0) so that arrivals queue up behind it.
struct ReadPace {
  std::size_t read_size = 256 * 1024;
  std::size_t pause_every = 0;
};

// Connects to host:port, asks for the stream and reads it to its end.
Drained drain(runtime::Runtime& rt, std::uint16_t port, const char* host = "127.0.0.1",
              std::size_t loopback_payload_limit = kNetworkPayload, ReadPace pace = {}) {
  transport::TlsTrustSettings trust;
  trust.insecure_tls = true;
  trust.server_origin = "quic://127.0.0.1/";
  trust.alpn.assign(transport::kQuicAlpn.begin(), transport::kQuicAlpn.end());
  auto tls = transport::build_tls_config(trust);
  if (!tls) return Drained{0, std::nullopt, tls.error().to_string()};
  auto task = [](asio::any_io_executor ex, std::uint16_t port, std::string host,
                 std::shared_ptr<const net::TlsClientConfig> tls, net::QuicLinkSettings link,
                 ReadPace pace) -> runtime::Task<Drained> {
    Drained out;
    auto connection = co_await net::QuicConnection::connect(ex, udp_endpoint(asio::ip::make_address(host), port),
                                                            host, tls, std::move(link));
    if (!connection) {
      out.failure = connection.error().error.message;
      co_return out;
    }
    auto stream = co_await (*connection)->open_bidi_stream(ex);
    if (!stream) {
      out.failure = stream.error().message;
      co_return out;
    }
    const std::uint8_t hello = 1;
    if (auto w = co_await (*stream)->write(std::span<const std::uint8_t>(&hello, 1)); !w) {
      out.failure = w.error().message;
      co_return out;
    }
    std::vector<std::uint8_t> buffer(pace.read_size);
    for (std::size_t reads = 1;; ++reads) {
      if (pace.pause_every > 0 && reads % pace.pause_every == 0) {
        asio::steady_timer pause(ex, std::chrono::milliseconds(2));
        co_await pause.async_wait(asio::use_awaitable);
      }
      auto n = co_await (*stream)->read_some(buffer);
      if (!n) {
        out.failure = n.error().message;
        break;
      }
      if (*n == 0) break;
      for (std::size_t i = 0; i < *n && !out.first_mismatch; ++i) {
        if (buffer[i] != pattern_at(out.bytes + i)) out.first_mismatch = out.bytes + i;
      }
      out.bytes += *n;
    }
    out.payload_size = (*connection)->udp_payload_size();
    (*stream)->close();
    co_return out;
  };
  return rt.block_on(task(rt.executor(), port, host, *tls, client_link(loopback_payload_limit), pace));
}

QuicTestServer::Options server_options(std::size_t loopback_payload_limit = kNetworkPayload) {
  QuicTestServer::Options o;
  o.identity = TestCertificates::get().self_signed;
  o.loopback_payload_limit = loopback_payload_limit;
  return o;
}

struct PathCase {
  const char* name;
  bool refuse_segment;
  bool refuse_batch;
  bool refuse_gro;
};

// Refusals stand until the case ends: every socket set up meets them.
void refuse(fault::Guard& faults, const PathCase& c) {
  const auto no = oslayer::IoError::with_text(oslayer::IoErrorKind::Unsupported, "refused");
  if (c.refuse_segment) faults.arm(fault::Op::UdpSegment, fault::Script().fail(no, 1u << 30));
  if (c.refuse_batch) faults.arm(fault::Op::UdpSendBatch, fault::Script().fail(no, 1u << 30));
  if (c.refuse_gro) faults.arm(fault::Op::UdpGro, fault::Script().fail(no, 1u << 30));
}

// Test names and failure messages name the case, not its bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPaths[] = {
    {"Offload_Coalesced", false, false, false}, {"Offload_Batched", false, false, true},
    {"Batch_Coalesced", true, false, false},    {"Batch_Batched", true, false, true},
    {"Single_Coalesced", true, true, false},    {"Single_Batched", true, true, true},
};

class QuicPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(QuicPaths, AStreamDeliversEveryByteAfterTheBetterPathsAreRefused) {
  const PathCase& c = GetParam();
  fault::Guard faults;
  refuse(faults, c);
  vesk_testing::CapturedEvents events;
  constexpr std::uint64_t kBytes = 16u << 20;
  runtime::Runtime rt(2);
  const auto before = udp::counters();
  Drained out;
  {
    QuicTestServer server(server_options(), pattern_source(kBytes));
    out = drain(rt, server.port());
  }
  const auto after = udp::counters();
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.bytes, kBytes);
  EXPECT_EQ(out.first_mismatch, std::nullopt);

  // The refused paths were tried (and each socket told of it once); the
  // paths left carried the stream with as many datagrams per call as they
  // take.
  EXPECT_EQ(fault::hits(fault::Op::UdpSegment) > 0, c.refuse_segment);
  EXPECT_EQ(fault::hits(fault::Op::UdpSendBatch) > 0, c.refuse_batch);
  EXPECT_EQ(fault::hits(fault::Op::UdpGro), c.refuse_gro ? 2u : 0u);  // client and server socket
  const auto fallbacks = events.with_target(udp::kUdpTarget).size();
  const std::size_t per_socket = (c.refuse_segment ? 1 : 0) + (c.refuse_batch ? 1 : 0) + (c.refuse_gro ? 1 : 0);
  EXPECT_LE(fallbacks, 2 * per_socket);
  EXPECT_GE(fallbacks, c.refuse_gro ? 2u : per_socket > 0 ? 1u : 0u);
  const auto sent = after.datagrams_sent - before.datagrams_sent;
  const auto calls = after.send_calls - before.send_calls;
  EXPECT_GT(sent, kBytes / 1500);
  if (c.refuse_batch) {
    EXPECT_EQ(calls, sent);
  } else {
    EXPECT_LT(calls * 4, sent) << calls << " calls for " << sent << " datagrams";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, QuicPaths, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Forwards datagrams between one client and a server on loopback, dropping,
// duplicating and reordering (holding one back until the next has passed)
// a share of them each way.
class LossyRelay {
 public:
  LossyRelay(std::uint16_t server_port, double share, std::uint64_t seed)
      : share_(share), rng_(seed), server_(asio::ip::make_address("127.0.0.1"), server_port) {
    front_.open(asio::ip::udp::v4());
    front_.bind(udp_endpoint(asio::ip::make_address("127.0.0.1"), 0));
    back_.open(asio::ip::udp::v4());
    back_.bind(udp_endpoint(asio::ip::make_address("127.0.0.1"), 0));
    for (auto* s : {&front_, &back_}) {
      s->set_option(asio::socket_base::receive_buffer_size(4 << 20));
      s->set_option(asio::socket_base::send_buffer_size(4 << 20));
    }
    asio::co_spawn(context_, forward(front_, back_, true), asio::detached);
    asio::co_spawn(context_, forward(back_, front_, false), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~LossyRelay() {
    asio::post(context_, [this] {
      std::error_code ignored;
      front_.close(ignored);
      back_.close(ignored);
    });
    work_.reset();
    thread_.join();
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  std::uint16_t port() const { return front_.local_endpoint().port(); }
  std::uint64_t dropped() const { return dropped_.load(); }
  std::uint64_t duplicated() const { return duplicated_.load(); }
  std::uint64_t reordered() const { return reordered_.load(); }

 private:
  asio::awaitable<void> forward(asio::ip::udp::socket& from, asio::ip::udp::socket& to, bool towards_server) {
    std::vector<std::uint8_t> buffer(65'536);
    std::vector<std::uint8_t> held;
    udp_endpoint sender;
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    for (;;) {
      std::error_code ec;
      const std::size_t n =
          co_await from.async_receive_from(asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
      if (!from.is_open() || ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      if (towards_server) client_ = sender;
      else if (!client_) continue;
      const udp_endpoint target = towards_server ? server_ : *client_;
      const double r = roll(rng_);
      std::error_code ignored;
      if (r < share_) {
        ++dropped_;
        continue;
      }
      const auto out = asio::buffer(buffer.data(), n);
      if (r < 2 * share_ && held.empty()) {
        held.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        ++reordered_;
        continue;
      }
      to.send_to(out, target, 0, ignored);
      if (r < 3 * share_) {
        to.send_to(out, target, 0, ignored);
        ++duplicated_;
      }
      if (!held.empty()) {
        to.send_to(asio::buffer(held), target, 0, ignored);
        held.clear();
      }
    }
  }

  double share_;
  std::mt19937_64 rng_;  // used by both directions, one thread
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
  asio::ip::udp::socket front_{context_};
  asio::ip::udp::socket back_{context_};
  udp_endpoint server_;
  std::optional<udp_endpoint> client_;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> duplicated_{0};
  std::atomic<std::uint64_t> reordered_{0};
  std::thread thread_;
};

// A stream of `bytes` from a pattern source through a relay that spoils 2 %
// of the datagrams each way, read whole; the relay's counts beside it.
struct RelayRun {
  Drained out;
  std::uint64_t dropped = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
};

RelayRun through_lossy_relay(std::uint64_t bytes, Writes writes, std::uint64_t seed) {
  runtime::Runtime rt(2);
  QuicTestServer server(server_options(), pattern_source(bytes, writes));
  LossyRelay relay(server.port(), 0.02, seed);
  RelayRun run{drain(rt, relay.port())};
  run.dropped = relay.dropped();
  run.duplicated = relay.duplicated();
  run.reordered = relay.reordered();
  return run;
}

void expect_whole(const Drained& out, std::uint64_t bytes) {
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.bytes, bytes);
  EXPECT_EQ(out.first_mismatch, std::nullopt);
}

TEST_P(QuicPaths, ALargeStreamCrossesALossyReorderingRelayIntact) {
  const PathCase& c = GetParam();
  fault::Guard faults;
  refuse(faults, c);
  constexpr std::uint64_t kBytes = 64u << 20;
  const RelayRun run = through_lossy_relay(kBytes, Writes::Copied, 166);
  expect_whole(run.out, kBytes);
  EXPECT_GT(run.dropped, 100u);
  EXPECT_GT(run.duplicated, 100u);
  EXPECT_GT(run.reordered, 100u);
}

// Vectors a stream took stay its own until the peer acknowledged their
// bytes: the lost ones are sent again from them, after later writes were
// filled into the vectors the stream handed back.
TEST(QuicSend, TakenVectorsCrossALossyRelayIntact) {
  constexpr std::uint64_t kBytes = 32u << 20;
  const RelayRun run = through_lossy_relay(kBytes, Writes::Taken, 186);
  expect_whole(run.out, kBytes);
  EXPECT_GT(run.dropped, 100u);
}

// A reader that takes odd pieces and falls behind now and then: most reads
// end inside an arrived packet's bytes, more arrive behind the unread rest,
// and the receive queue drops what was read while bytes are still queued.
TEST(QuicReceive, AReaderOfOddPiecesThatFallsBehindGetsEveryByteInOrder) {
  constexpr std::uint64_t kBytes = 16u << 20;
  runtime::Runtime rt(2);
  QuicTestServer server(server_options(0), pattern_source(kBytes));
  const Drained out = drain(rt, server.port(), "127.0.0.1", 0, ReadPace{3001, 97});
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.bytes, kBytes);
  EXPECT_EQ(out.first_mismatch, std::nullopt);
}

// A peer on this host gets datagrams as large as the loopback carries (its
// MTU less the IP and UDP headers), both ways, unless a limit holds them to
// a network path's size; the stream arrives whole either way.
struct LoopbackCase {
  const char* name;
  const char* host;
  std::size_t limit;
};

void PrintTo(const LoopbackCase& c, std::ostream* os) { *os << c.name; }

const LoopbackCase kLoopbackCases[] = {
    {"Ipv4", "127.0.0.1", 0},
    {"Ipv6", "::1", 0},
    {"Ipv4_Limited", "127.0.0.1", kNetworkPayload},
};

class QuicLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(QuicLoopback, DatagramsAreAsLargeAsTheLoopbackCarries) {
  const LoopbackCase& c = GetParam();
  const udp_endpoint peer(asio::ip::make_address(c.host), 9);
  const auto mtu = udp::route_mtu({reinterpret_cast<const sockaddr*>(peer.data()), static_cast<socklen_t>(peer.size())});
  if (!mtu) GTEST_SKIP() << "no route to " << c.host;
  const std::size_t headers = peer.address().is_v4() ? 28 : 48;
  const std::size_t loopback = std::min<std::size_t>(*mtu - headers, 65'527);

  constexpr std::uint64_t kBytes = 16u << 20;
  runtime::Runtime rt(2);
  QuicTestServer::Options options = server_options(c.limit);
  options.bind_address = c.host;
  const auto before = udp::counters();
  Drained out;
  {
    QuicTestServer server(options, pattern_source(kBytes));
    out = drain(rt, server.port(), c.host, c.limit);
  }
  const auto after = udp::counters();
  EXPECT_EQ(out.failure, "");
  EXPECT_EQ(out.bytes, kBytes);
  EXPECT_EQ(out.first_mismatch, std::nullopt);
  // The server's datagrams carried the stream at that size too.
  const auto sent = after.datagrams_sent - before.datagrams_sent;
  if (c.limit) {
    // What path MTU discovery finds, within the limit.
    EXPECT_LE(out.payload_size, c.limit);
    EXPECT_GT(sent, kBytes / c.limit);
  } else {
    EXPECT_EQ(out.payload_size, loopback);
    EXPECT_LT(sent, kBytes / 8192) << sent << " datagrams";
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, QuicLoopback, ::testing::ValuesIn(kLoopbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace net_quic_paths_test
