// Chunk download over loopback TLS from the reference server: 2 GiB of 1 MiB
// chunks (every other one compressible) read as one DownloadChunks stream by
// our client and by a grpc++ C++ client (the same Debian package as the
// server), then the end-to-end download_chunks (checks, verification on the
// blocking pool, store writes and flush) into a fresh store beside them.
// Prints the three throughputs and, last, "ratio: X" (our stream throughput /
// grpc++ throughput, higher is better).
// DOWNLOAD_BENCH_MIB sets the amount (default 2048), DOWNLOAD_BENCH_ROUNDS
// the rounds of the two streams (default 3); VESK_BENCH_DIR the folder the
// server's repository and the store go under.

#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/reference_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/download.hpp"
#include "vesk-client/sync/rate_limiter.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-oplog/backup.hpp"
#include "vesk/rpc/v1/transfer.grpc.pb.h"
#include "transfer_seed.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk_client;
using Clock = std::chrono::steady_clock;
using vesk_core::hash::Blake3Hash;
using transfer_seed::bench_dir;
using transfer_seed::kChunk;
using transfer_seed::mib_per_s;

// What one reader took from the stream. An empty failure alone does not mean success: main also
// compares frames with the number of hashes, since a stream can end early without an error.
struct Drained {
  std::uint64_t bytes = 0;
  std::size_t frames = 0;
  std::string failure;
};

// The client and the hashes are taken by value because the coroutine suspends: its frame then owns
// both, and main can pass the temporary from client_for().
runtime::Task<Drained> ours_drain(transport::ServerClient client, std::vector<Blake3Hash> hashes) {
  Drained out;
  vesk_core::rpc::DownloadChunksRequest request;
  // grpcpp_drain sets the same flag, so both readers send the server the same request and their
  // payloads can be compared.
  request.option_flag = true;
  for (const auto& h : hashes) request.chunk_hashes.push_back(vesk_core::pb::Bytes::of(h));
  rpc::TransferServiceClient transfer = client.services().transfer;
  auto stream = co_await transfer.download_chunks(request);
  if (!stream) {
    out.failure = stream.error().to_string();
    co_return out;
  }
  // The payloads are only counted and then dropped; nothing is verified or stored here, so the
  // figure is that of the stream alone.
  for (;;) {
    auto m = co_await stream->message();
    if (!m) {
      out.failure = m.error().to_string();
      break;
    }
    // Two layers of result: the outer one fails on an error, while an empty inner one is the
    // normal end of the stream and leaves failure empty.
    if (!*m) break;
    out.bytes += (**m).payload.size();
    ++out.frames;
  }
  co_return out;
}

Drained grpcpp_drain(const std::string& target, const std::string& root_pem, const std::string& token,
                     const std::vector<Blake3Hash>& hashes) {
  ::grpc::SslCredentialsOptions ssl;
  // The server's certificate is self-signed, so it serves as its own root here; without it the
  // handshake would fail against the default roots.
  ssl.pem_root_certs = root_pem;
  ::grpc::ChannelArguments args;
  // 64 MiB, in place of gRPC's default limit of 4 MiB for a received message.
  args.SetMaxReceiveMessageSize(64 << 20);
  // The target is an IP address, so the certificate's name is checked against "localhost" instead.
  args.SetSslTargetNameOverride("localhost");
  auto channel = ::grpc::CreateCustomChannel(target, ::grpc::SslCredentials(ssl), args);
  auto stub = vesk::rpc::v1::TransferService::NewStub(channel);
  vesk::rpc::v1::DownloadChunksRequest request;
  request.set_option_flag(true);
  for (const auto& h : hashes) request.add_chunk_hashes(h.bytes.data(), h.bytes.size());
  ::grpc::ClientContext ctx;
  // Metadata keys must be lower case in gRPC. Token and repository go with the call here, while
  // our client gets them when it is constructed.
  ctx.AddMetadata("authorization", "Bearer " + token);
  ctx.AddMetadata("x-vesk-repo", test_support::kReferenceSlug);
  Drained out;
  auto reader = stub->DownloadChunks(&ctx, request);
  vesk::rpc::v1::DownloadedChunkFrame frame;
  while (reader->Read(&frame)) {
    out.bytes += frame.payload().size();
    ++out.frames;
  }
  // Read returns false both at the end of the stream and on an error; only the status from Finish
  // tells the two apart.
  const ::grpc::Status status = reader->Finish();
  if (!status.ok()) out.failure = status.error_message();
  return out;
}

}  // namespace

int main() {
  const char* env = std::getenv("DOWNLOAD_BENCH_MIB");
  // The amount in MiB is also the number of chunks, as each chunk is 1 MiB: 2048 gives 2 GiB.
  const std::size_t count = env ? std::strtoull(env, nullptr, 10) : 2048;
  const fs::path dir = bench_dir("download");
  // The early returns below leave the folder in place, so it is emptied first; otherwise the store
  // opened under it could already hold chunks.
  fs::remove_all(dir);
  const auto& certs = test_support::TestCertificates::get();

  test_support::ReferenceServer::Options options;
  options.root = dir / "server";
  options.tls = test_support::TlsServerIdentity{certs.self_signed.cert_pem, certs.self_signed.key_pem};
  test_support::ReferenceServer server(std::move(options));
  std::fprintf(stderr, "seeding %zu MiB...\n", count);
  const auto hashes = transfer_seed::seed(server, count, [](const std::vector<std::uint8_t>&) {});
  const std::string token = server.issue_token();

  runtime::Runtime rt(4);
  transport::TlsTrustSettings trust;
  trust.insecure_tls = true;
  trust.server_origin = "https://127.0.0.1";
  // gRPC runs over HTTP/2, which TLS negotiates under the name "h2".
  trust.alpn = {"h2"};
  auto config = transport::build_tls_config(trust);
  if (!config) {
    std::fprintf(stderr, "TLS config: %s\n", config.error().to_string().c_str());
    return 1;
  }
  // Each call builds a connector and a channel of its own, so no round takes over the channel of
  // the one before. The calls sit inside the timed expressions, so this setup counts towards our
  // time, as creating the channel and stub does in grpcpp_drain.
  auto client_for = [&] {
    transport::TcpTlsConnector tcp{"127.0.0.1", *config, server.tls_port()};
    vesk_client::grpc::ChannelOptions channel_options;
    channel_options.authority = "127.0.0.1:" + std::to_string(server.tls_port());
    return transport::ServerClient(vesk_client::grpc::Channel(rt.executor(), tcp.connector(), channel_options),
                                   "https://127.0.0.1", token, std::string(test_support::kReferenceSlug),
                                   trust.observed);
  };

  // Each side once unmeasured first, so both read from a warm page cache.
  const std::string target = "127.0.0.1:" + std::to_string(server.tls_port());
  (void)rt.block_on(ours_drain(client_for(), hashes));
  (void)grpcpp_drain(target, certs.self_signed.cert_pem, token, hashes);

  // Rounds alternate the two readers; the best of each is kept, so a burst
  // of load on a shared machine does not decide the ratio.
  const char* rounds_env = std::getenv("DOWNLOAD_BENCH_ROUNDS");
  // At least one round: a setting of 0 becomes 1, as the rates and wire_bytes are only filled in
  // the loop.
  const std::size_t rounds = rounds_env ? std::max<std::size_t>(1, std::strtoull(rounds_env, nullptr, 10)) : 3;
  double ours_rate = 0, theirs_rate = 0;
  std::uint64_t wire_bytes = 0;
  for (std::size_t round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    const Drained ours = rt.block_on(ours_drain(client_for(), hashes));
    ours_rate = std::max(ours_rate, mib_per_s(ours.bytes, Clock::now() - t0));
    t0 = Clock::now();
    const Drained theirs = grpcpp_drain(target, certs.self_signed.cert_pem, token, hashes);
    theirs_rate = std::max(theirs_rate, mib_per_s(theirs.bytes, Clock::now() - t0));
    for (const auto* d : {&ours, &theirs}) {
      // Checked in every round, because a stream cut short moves less data and its rate would mean
      // nothing: 2047 frames for 2048 hashes ends the run even with an empty failure.
      if (!d->failure.empty() || d->frames != hashes.size()) {
        std::fprintf(stderr, "%s stream: %s (%zu of %zu frames)\n", d == &ours ? "our" : "grpc++",
                     d->failure.c_str(), d->frames, hashes.size());
        return 1;
      }
    }
    // Payload bytes as received, which need not equal the size of the chunks; the report prints
    // the two side by side.
    wire_bytes = ours.bytes;
  }

  double end_to_end = 0;
  {
    // The enclosing block closes the store before remove_all deletes the folder under it. The seam
    // is made from the store, so it must not be used beyond this block either.
    auto store = vesk_cas::store::CasStore::open(dir / "cas", vesk_cas::store::CasConfig{}, std::chrono::seconds(30));
    if (!store) {
      std::fprintf(stderr, "store: %s\n", store.error().to_string().c_str());
      return 1;
    }
    const auto seam = vesk_oplog::backup::chunk_store_of(**store);
    sync::RateLimiter unlimited(0);
    const auto t0 = Clock::now();
    auto r = rt.block_on(sync::download_chunks(sync::DownloadTarget{rt, seam, unlimited}, client_for(), hashes));
    // Counted in chunk data, not in payload as the two streams are, so this figure does not
    // compare directly with theirs. 2048 chunks in 4 s give 512 MiB/s. The clock is read before r
    // is checked, but a failure returns before anything is printed.
    end_to_end = mib_per_s(std::uint64_t{count} * kChunk, Clock::now() - t0);
    if (!r) {
      std::fprintf(stderr, "download_chunks: %s\n", r.error().to_string().c_str());
      return 1;
    }
  }
  fs::remove_all(dir);

  std::printf("payload on the wire: %.1f MiB of %zu MiB of chunks\n", static_cast<double>(wire_bytes) / (1 << 20),
              count);
  std::printf("our stream: %.1f MiB/s of payload (best of %zu)\n", ours_rate, rounds);
  std::printf("grpc++ stream: %.1f MiB/s of payload (best of %zu)\n", theirs_rate, rounds);
  std::printf("download_chunks end to end (verify and store): %.1f MiB/s of chunk data\n", end_to_end);
  // Both rates are the best of their rounds: 900 against 1000 MiB/s prints 0.900.
  std::printf("ratio: %.3f\n", theirs_rate > 0 ? ours_rate / theirs_rate : 0.0);
  return 0;
}
