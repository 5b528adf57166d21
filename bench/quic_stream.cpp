// One large server stream over loopback from the grpc++ test server: 1 GiB
// of 1 MiB messages over one QUIC stream through the QUIC front (HTTP/2
// inside the stream), and the same 1 GiB over TLS on TCP from the same
// server's TLS port. Prints both throughputs, the UDP payload size in use
// and, last, "ratio: X" (QUIC / TLS throughput, higher is better).
// QUIC_BENCH_MIB sets the amount (default 1024).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/grpc_test_server.hpp"
#include "support/quic_test_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/call.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/tls.hpp"

namespace {

using namespace vesk_client;
using Clock = std::chrono::steady_clock;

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

// MiB/s of one drain; 0 after a failure.
double timed(runtime::Runtime& rt, std::shared_ptr<grpc::Client> client, std::uint64_t expected, const char* what) {
  const auto start = Clock::now();
  const Drained d = rt.block_on(drain(std::move(client)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!d.failure.empty() || d.bytes != expected) {
    std::fprintf(stderr, "%s: %s (%llu bytes)\n", what, d.failure.c_str(), static_cast<unsigned long long>(d.bytes));
    return 0;
  }
  return static_cast<double>(d.bytes) / (1 << 20) / seconds;
}

}  // namespace

int main() {
  const char* env = std::getenv("QUIC_BENCH_MIB");
  const std::size_t count = env ? std::strtoull(env, nullptr, 10) : 1024;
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
  const double quic = timed(rt, link->client, expected, "QUIC");
  const std::size_t payload = link->connection->udp_payload_size();

  transport::TcpTlsConnector tcp{"127.0.0.1", *tcp_tls, server.tls_port()};
  grpc::ChannelOptions tcp_options;
  tcp_options.authority = "127.0.0.1:" + std::to_string(server.tls_port());
  auto tls_client = std::make_shared<grpc::Client>(grpc::Channel(rt.executor(), tcp.connector(), tcp_options));
  const double tls = timed(rt, tls_client, expected, "TLS");

  std::printf("QUIC through the front: %.1f MiB/s (%zu MiB)\n", quic, count);
  std::printf("TLS on TCP: %.1f MiB/s (%zu MiB)\n", tls, count);
  std::printf("UDP payload size: %zu bytes\n", payload);
  std::printf("ratio: %.3f\n", tls > 0 ? quic / tls : 0.0);
  return quic > 0 && tls > 0 ? 0 : 1;
}
