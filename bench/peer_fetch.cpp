// Chunks from a peer against the same chunks from the server, both over QUIC
// on loopback: 1 GiB of 1 MiB chunks (every other one compressible) asked of
// the test peer in one peer transfer (received and verified), and read from
// the reference server's DownloadChunks stream through the QUIC front.
// Prints both throughputs and, last, "ratio: X" (peer / server throughput,
// higher is better). PEER_BENCH_MIB sets the amount (default 1024);
// VESK_BENCH_DIR the folder the server's repository goes under.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/quic_test_server.hpp"
#include "support/reference_server.hpp"
#include "support/test_peer.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/p2p/peer_link.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/transport/quic.hpp"
#include "vesk-client/transport/tls.hpp"
#include "transfer_seed.hpp"
#include "vesk-core/hash.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk_client;
using Clock = std::chrono::steady_clock;
using vesk_core::hash::Blake3Hash;
using transfer_seed::bench_dir;
using transfer_seed::kChunk;
using transfer_seed::mib_per_s;

// What one download stream delivered. An empty failure means that the stream ended normally, but
// the caller still has to compare frames with the number of chunks requested.
struct Drained {
  std::uint64_t raw = 0;
  std::size_t frames = 0;
  std::string failure;
};

// Client and hashes are taken by value, so the coroutine frame owns them and they stay valid while
// it is suspended.
runtime::Task<Drained> server_drain(transport::ServerClient client, std::vector<Blake3Hash> hashes) {
  Drained out;
  vesk_core::rpc::DownloadChunksRequest request;
  request.option_flag = true;
  for (const auto& h : hashes) request.chunk_hashes.push_back(vesk_core::pb::Bytes::of(h));
  rpc::TransferServiceClient transfer = client.services().transfer;
  auto stream = co_await transfer.download_chunks(request);
  if (!stream) {
    out.failure = stream.error().to_string();
    co_return out;
  }
  for (;;) {
    // The result has two layers: an error means the stream broke, while a value holding no message
    // means it ended. Only the first sets failure, and whatever was counted before it is kept.
    auto m = co_await stream->message();
    if (!m) {
      out.failure = m.error().to_string();
      break;
    }
    if (!*m) break;
    // Adds the chunk's raw length and not the bytes received, so compressible chunks count in
    // full, as they do in the peer's figure.
    out.raw += (**m).raw_len;
    ++out.frames;
  }
  co_return out;
}

}  // namespace

int main() {
  const char* env = std::getenv("PEER_BENCH_MIB");
  // The amount in MiB doubles as the number of chunks, because a chunk is 1 MiB. Text that isn't a
  // number parses as 0.
  const std::size_t count = env ? std::strtoull(env, nullptr, 10) : 1024;
  const fs::path dir = bench_dir("peer-fetch");
  // Clears what an interrupted run may have left, so seeding starts from an empty folder.
  fs::remove_all(dir);
  const auto& certs = test_support::TestCertificates::get();

  test_support::ReferenceServer::Options options;
  options.root = dir / "server";
  options.tls = test_support::TlsServerIdentity{certs.self_signed.cert_pem, certs.self_signed.key_pem};
  test_support::ReferenceServer server(std::move(options));
  test_support::TestPeer peer({.identity = certs.self_signed});
  std::fprintf(stderr, "seeding %zu MiB...\n", count);
  // The callback gives the peer each chunk as it is seeded, and the returned hashes are what both
  // sides are asked for.
  const std::vector<Blake3Hash> hashes =
      transfer_seed::seed(server, count, [&](const std::vector<std::uint8_t>& chunk) { peer.add_chunk(chunk); });
  const std::string token = server.issue_token();

  runtime::Runtime rt(4);

  // The peer: one transfer of every chunk on a fresh connection.
  vesk_core::records::SwarmTicket ticket{"repo", "alice", 0, {}, {}};
  vesk_core::rpc::PeerEndpoint endpoint;
  endpoint.peer_id = "bench-peer";
  endpoint.addrs = {peer.address()};
  // The pin is computed from the same certificate the peer was started with, so the two must
  // change together.
  const auto pin = test_support::TestPeer::fingerprint(certs.self_signed);
  endpoint.cert_sha256 = vesk_core::pb::Bytes::copy_of(std::span<const std::uint8_t>(pin));
  auto peer_once = [&] {
    // A new cache for each call means no link is reused from the round before, so opening the
    // connection falls inside the timed span.
    auto cache = std::make_shared<p2p::PeerConnectionCache>();
    const auto t0 = Clock::now();
    auto r = rt.block_on(p2p::peer_transfer_task(ticket, hashes, hashes, endpoint, cache, false));
    const auto elapsed = Clock::now() - t0;
    // The links are closed after the elapsed time is taken, so closing doesn't count.
    for (const auto& link : cache->drain()) link->close(0, "done");
    // A transfer that fails or comes up short scores 0.0. The caller keeps the maximum, so a
    // failed round can't hide a good one.
    if (r.failed || r.chunks.size() != hashes.size()) {
      std::fprintf(stderr, "peer transfer: failed %d, %zu of %zu chunks, %llu bad, kept %llu\n", r.failed, r.chunks.size(), hashes.size(), (unsigned long long)r.bad_frames, (unsigned long long)r.kept_bytes);
      return 0.0;
    }
    return mib_per_s(std::uint64_t{count} * kChunk, elapsed);
  };

  // The server: DownloadChunks through the QUIC front.
  test_support::QuicTestServer::Options front_options;
  front_options.identity = certs.self_signed;
  test_support::QuicFront front(server.port(), front_options);
  transport::TlsTrustSettings trust;
  trust.insecure_tls = true;
  trust.server_origin = "quic://127.0.0.1/";
  trust.alpn.assign(transport::kQuicAlpn.begin(), transport::kQuicAlpn.end());
  auto tls = transport::build_tls_config(trust);
  if (!tls) return 1;
  // Each call opens its own QUIC connection and drains one stream over it. The clock starts once
  // the connection is up, so the time covers the request and the stream.
  auto server_once = [&] {
    auto connection = rt.block_on(transport::quic_connect(rt.executor(), "127.0.0.1", front.port(), *tls));
    if (!connection) {
      std::fprintf(stderr, "QUIC connect: %s\n", connection.error().to_string().c_str());
      return 0.0;
    }
    transport::ServerClient client(
        vesk_client::grpc::Channel(rt.executor(), transport::QuicStreamConnector{*connection}.connector(),
                                   transport::quic_channel_options("127.0.0.1:" + std::to_string(front.port()))),
        "quic://127.0.0.1", token, std::string(test_support::kReferenceSlug), trust.observed);
    const auto t0 = Clock::now();
    const Drained d = rt.block_on(server_drain(client, hashes));
    const auto elapsed = Clock::now() - t0;
    (*connection)->close(0, "done");
    // A stream can end without an error and still be short, so the frame count is checked too.
    if (!d.failure.empty() || d.frames != hashes.size()) {
      std::fprintf(stderr, "server stream: %s (%zu of %zu frames)\n", d.failure.c_str(), d.frames, hashes.size());
      return 0.0;
    }
    return mib_per_s(d.raw, elapsed);
  };

  (void)server_once();  // warms the server's page cache
  double from_peer = 0, from_server = 0;
  // The two sides take turns and each keeps its better round: 900 and then 950 MiB/s reports 950.
  for (int round = 0; round < 2; ++round) {
    from_peer = std::max(from_peer, peer_once());
    from_server = std::max(from_server, server_once());
  }
  // Waits until the last round because the server's repository is in this folder.
  fs::remove_all(dir);

  std::printf("peer transfer (received and verified): %.1f MiB/s of chunk data (%zu MiB)\n", from_peer, count);
  std::printf("server DownloadChunks over QUIC through the front: %.1f MiB/s of chunk data\n", from_server);
  // With 1200 MiB/s from the peer and 800 from the server this prints 1.500. If no server round
  // succeeded it prints 0.000.
  std::printf("ratio: %.3f\n", from_server > 0 ? from_peer / from_server : 0.0);
  // The exit code is 0 only if each side had at least one successful round. The figures are
  // printed either way, so a script should check the code before using the ratio.
  return from_peer > 0 && from_server > 0 ? 0 : 1;
}
