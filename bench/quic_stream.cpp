// One large server stream over loopback from the grpc++ test server: 1 GiB
// of 1 MiB messages over one QUIC stream through the QUIC front (HTTP/2
// inside the stream), and the same 1 GiB over TLS on TCP from the same
// server's TLS port. The two runs alternate for a few rounds, so a load that
// comes and goes on the machine falls on both alike. Prints each round, then
// the medians: both throughputs, the UDP payload size in use, the datagrams
// each send and receive call of the QUIC runs carried, the CPU time per GiB
// of each run (the whole process: client and servers alike) and, last,
// "ratio: X" (the median of the rounds' QUIC / TLS throughputs, higher is
// better). QUIC_BENCH_MIB sets the amount per run (default 1024),
// QUIC_BENCH_ROUNDS the rounds (default 3).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/udp.hpp"
#include "sample_stats.hpp"
#include "support/grpc_test_server.hpp"
#include "support/quic_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/tls.hpp"

namespace {

using namespace vesk_client;
using Clock = std::chrono::steady_clock;
using vesk_bench::env_count;
using vesk_bench::median;

constexpr const char* kPath = "/vesk.rpc.v1.TransferService/DownloadChunks";
constexpr grpc::MethodIdentity kDownload{"vesk.rpc.v1.TransferService", "DownloadChunks"};
constexpr std::size_t kMessage = 1u << 20;

struct Drained {
  std::uint64_t bytes = 0;
  std::string failure;
};

runtime::Task<Drained> drain(std::shared_ptr<grpc::Client> client) {
  Drained out;
  auto stream = co_await client->server_streaming(kDownload, grpc::Bytes(1, 1));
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
    if (!m->has_value()) break;
    out.bytes += (*m)->size();
  }
  co_return out;
}

struct Timed {
  double mib_per_s = 0;       // 0 after a failure
  double cpu_s_per_gib = 0;  // process CPU time
};

Timed timed(runtime::Runtime& rt, std::shared_ptr<grpc::Client> client, std::uint64_t expected, const char* what) {
  const auto start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  const Drained d = rt.block_on(drain(std::move(client)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  if (!d.failure.empty() || d.bytes != expected) {
    std::fprintf(stderr, "%s: %s (%llu bytes)\n", what, d.failure.c_str(), static_cast<unsigned long long>(d.bytes));
    return {};
  }
  const double gib = static_cast<double>(d.bytes) / (1 << 30);
  return {static_cast<double>(d.bytes) / (1 << 20) / seconds, cpu / gib};
}

double per_call(std::uint64_t datagrams, std::uint64_t calls) {
  return calls ? static_cast<double>(datagrams) / static_cast<double>(calls) : 0.0;
}

}  // namespace

int main() {
  const std::size_t count = env_count("QUIC_BENCH_MIB", 1024);
  const std::size_t rounds = env_count("QUIC_BENCH_ROUNDS", 3);
  const std::uint64_t expected = std::uint64_t{count} * kMessage;
  const auto& certs = test_support::TestCertificates::get();

  test_support::GrpcTestServer server;
  server.serve_tls({certs.self_signed.cert_pem, certs.self_signed.key_pem});
  server.script(kPath, test_support::GrpcReply::stream(count, test_support::GrpcBytes(kMessage, 0x5a)));
  test_support::QuicTestServer::Options options;
  options.identity = certs.self_signed;
  test_support::QuicFront front(server.port(), options);

  runtime::Runtime rt(4);
  transport::TlsTrustSettings trust;
  trust.insecure_tls = true;
  trust.server_origin = "quic://127.0.0.1/";
  trust.alpn.assign(transport::kTcpAlpn.begin(), transport::kTcpAlpn.end());
  auto tcp_tls = transport::build_tls_config(trust);
  if (!tcp_tls) return 1;

  auto link = test_support::connect_grpc_client(rt, front);
  if (!link) {
    std::fprintf(stderr, "QUIC connect: %s\n", link.error().to_string().c_str());
    return 1;
  }
  transport::TcpTlsConnector tcp{"127.0.0.1", *tcp_tls, server.tls_port()};
  grpc::ChannelOptions tcp_options;
  tcp_options.authority = "127.0.0.1:" + std::to_string(server.tls_port());
  auto tls_client = std::make_shared<grpc::Client>(grpc::Channel(rt.executor(), tcp.connector(), tcp_options));

  std::vector<double> quic_rate, tls_rate, ratio, quic_cpu, tls_cpu, per_send, per_receive;
  for (std::size_t round = 1; round <= rounds; ++round) {
    const auto before = oslayer::udp::counters();
    const Timed quic = timed(rt, link->client, expected, "QUIC");
    const auto after = oslayer::udp::counters();
    const Timed tls = timed(rt, tls_client, expected, "TLS");
    if (quic.mib_per_s <= 0 || tls.mib_per_s <= 0) return 1;
    const std::uint64_t send_calls = after.send_calls - before.send_calls;
    const std::uint64_t receive_calls = after.receive_calls - before.receive_calls;
    quic_rate.push_back(quic.mib_per_s);
    tls_rate.push_back(tls.mib_per_s);
    ratio.push_back(quic.mib_per_s / tls.mib_per_s);
    quic_cpu.push_back(quic.cpu_s_per_gib);
    tls_cpu.push_back(tls.cpu_s_per_gib);
    per_send.push_back(per_call(after.datagrams_sent - before.datagrams_sent, send_calls));
    per_receive.push_back(per_call(after.datagrams_received - before.datagrams_received, receive_calls));
    std::printf("round %zu: QUIC %.1f MiB/s (%.2f s CPU per GiB), TLS on TCP %.1f MiB/s (%.2f s CPU per GiB), "
                "QUIC / TLS %.3f\n",
                round, quic.mib_per_s, quic.cpu_s_per_gib, tls.mib_per_s, tls.cpu_s_per_gib, ratio.back());
  }

  std::printf("QUIC through the front: %.1f MiB/s (%zu MiB, median of %zu)\n", median(quic_rate), count, rounds);
  std::printf("TLS on TCP: %.1f MiB/s (%zu MiB, median of %zu)\n", median(tls_rate), count, rounds);
  std::printf("UDP payload size: %zu bytes\n", link->connection->udp_payload_size());
  std::printf("QUIC datagrams per send call: %.1f\n", median(per_send));
  std::printf("QUIC datagrams per receive call: %.1f\n", median(per_receive));
  std::printf("CPU time per GiB, QUIC: %.2f s\n", median(quic_cpu));
  std::printf("CPU time per GiB, TLS on TCP: %.2f s\n", median(tls_cpu));
  std::printf("ratio: %.3f\n", median(ratio));
  return 0;
}
