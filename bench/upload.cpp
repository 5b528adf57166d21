// Upload throughput over loopback TLS against the reference server. A
// workspace of mixed content (text, incompressible data, large binaries;
// UPLOAD_BENCH_MIB, default 2048) is pushed in its phases: chunking (the
// push's plan), reading and compressing (the upload reader's groups), and
// the wire, where our client streams the prepared batches in four
// UploadChunkBatch streams and a grpc++ C++ client (the same Debian package
// as the server) streams the same batches the same way. Prints each phase
// and, last, "ratio: X" (our wire throughput / grpc++'s, higher is better).
#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/reference_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/push.hpp"
#include "vesk-client/sync/upload.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/transport/tls.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/splitmix.hpp"
#include "vesk/rpc/v1/transfer.grpc.pb.h"

namespace {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using namespace vesk_client;
using Clock = std::chrono::steady_clock;
using ByteVec = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kSliceBytes = 256 * kMiB;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Lines of words: compresses several times over.
ByteVec text_bytes(std::size_t n, std::uint64_t seed) {
  static constexpr const char* kWords[] = {"mesh", "texture", "bone", "rig", "shader", "level", "actor", "light",
                                           "sound", "blend", "node", "frame", "curve", "layer", "pass", "bake"};
  ByteVec out;
  out.reserve(n);
  std::uint64_t x = seed;
  while (out.size() < n) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const char* w = kWords[(x >> 33) % 16];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    out.push_back((x >> 40) % 9 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

// A large binary: incompressible blocks between runs of structured data.
ByteVec binary_bytes(std::size_t n, std::uint64_t seed) {
  ByteVec out = vesk_testing::splitmix_bytes(n, seed);
  for (std::size_t at = 0; at < n; at += 4 * kMiB) {
    const std::size_t end = std::min(n, at + kMiB);
    for (std::size_t i = at; i < end; ++i) out[i] = static_cast<std::uint8_t>((i / 64) & 0x0f);
  }
  return out;
}

struct Content {
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
};

Content write_content(workspace::WorkspaceState& state, const fs::path& root, std::uint64_t total) {
  Content c;
  auto add = [&](const std::string& rel, const ByteVec& bytes) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    vesk_core::oplog_records::WorkspaceEntrySnapshot e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    e.scheduled_state = "added";
    state.entries.insert_or_assign(rel, std::move(e));
    c.paths.push_back(rel);
    c.bytes += bytes.size();
  };
  // A quarter text, a quarter incompressible, half large binaries.
  const std::uint64_t text = total / 4, noise = total / 4, binary = total - text - noise;
  std::uint64_t seed = 1;
  for (std::uint64_t at = 0; at < text; at += 16 * kMiB) {
    add(fmt::format("docs/{}.txt", at / (16 * kMiB)), text_bytes(std::min<std::uint64_t>(16 * kMiB, text - at), seed++));
  }
  for (std::uint64_t at = 0; at < noise; at += 32 * kMiB) {
    add(fmt::format("audio/{}.wav", at / (32 * kMiB)),
        vesk_testing::splitmix_bytes(std::min<std::uint64_t>(32 * kMiB, noise - at), seed++));
  }
  for (std::uint64_t at = 0; at < binary; at += 256 * kMiB) {
    add(fmt::format("levels/{}.umap", at / (256 * kMiB)),
        binary_bytes(std::min<std::uint64_t>(256 * kMiB, binary - at), seed++));
  }
  return c;
}

// Our client: four streams at once, each over its share of the batches.
double ours(runtime::Runtime& rt, const transport::ServerClient& client,
            const std::vector<std::vector<vr::UploadChunkBatchRequest>>& parts) {
  auto stream = [](rpc::TransferServiceClient transfer,
                   const std::vector<vr::UploadChunkBatchRequest>* batches) -> runtime::Task<bool> {
    std::size_t next = 0;
    rpc::MessageSource<vr::UploadChunkBatchRequest> source =
        [batches, &next]() -> runtime::Task<std::optional<vr::UploadChunkBatchRequest>> {
      if (next == batches->size()) co_return std::nullopt;
      co_return (*batches)[next++];
    };
    auto r = co_await transfer.upload_chunk_batch(std::move(source));
    if (!r) std::fprintf(stderr, "ours: %s\n", r.error().message().c_str());
    co_return r.has_value();
  };
  const auto start = Clock::now();
  std::vector<std::future<bool>> running;
  for (const auto& p : parts) running.push_back(rt.spawn(stream(client.services().transfer, &p)));
  for (auto& r : running) r.get();
  return seconds_since(start);
}

// grpc++: four threads, one ClientWriter each, over the same batches.
double grpcpp(std::uint16_t port, const std::string& root_pem, const std::string& token,
              const std::vector<std::vector<vesk::rpc::v1::UploadChunkBatchRequest>>& parts) {
  ::grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = root_pem;
  ::grpc::ChannelArguments args;
  args.SetMaxSendMessageSize(64 << 20);
  args.SetMaxReceiveMessageSize(64 << 20);
  auto channel =
      ::grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), ::grpc::SslCredentials(ssl), args);
  auto stub = vesk::rpc::v1::TransferService::NewStub(channel);
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (const auto& p : parts) {
    threads.emplace_back([&, batches = &p] {
      ::grpc::ClientContext ctx;
      ctx.AddMetadata("authorization", "Bearer " + token);
      ctx.AddMetadata("x-vesk-repo", test_support::kReferenceSlug);
      vesk::rpc::v1::UploadChunkBatchResponse response;
      auto writer = stub->UploadChunkBatch(&ctx, &response);
      for (const auto& b : *batches) {
        if (!writer->Write(b)) break;
      }
      writer->WritesDone();
      const auto status = writer->Finish();
      if (!status.ok()) std::fprintf(stderr, "grpc++: %s\n", status.error_message().c_str());
    });
  }
  for (auto& t : threads) t.join();
  return seconds_since(start);
}


// One reference server over TLS with our client connected to it; each
// wire phase gets a fresh one, so both clients find the same empty store.
struct Server {
  Server(runtime::Runtime& rt, const fs::path& root, const test_support::TestCertificate& cert)
      : server(options(root, cert)), token(server.issue_token()) {
    transport::TlsTrustSettings trust;
    trust.insecure_tls = true;
    trust.server_origin = "https://127.0.0.1";
    trust.alpn = {"h2"};
    trust.observed = transport::ObservedCertSlot();
    auto config = transport::build_tls_config(trust);
    if (!config) {
      std::fprintf(stderr, "tls: %s\n", config.error().to_string().c_str());
      std::exit(1);
    }
    vesk_client::grpc::ChannelOptions o;
    o.authority = "127.0.0.1:" + std::to_string(server.tls_port());
    vesk_client::grpc::Channel channel(
        rt.executor(), transport::TcpTlsConnector{"127.0.0.1", *config, server.tls_port()}.connector(), o);
    client = transport::ServerClient(channel, "https://127.0.0.1", token, std::string(test_support::kReferenceSlug),
                                     trust.observed);
  }
  static test_support::ReferenceServer::Options options(const fs::path& root,
                                                        const test_support::TestCertificate& cert) {
    test_support::ReferenceServer::Options o;
    o.root = root;
    o.tls = test_support::TlsServerIdentity{cert.cert_pem, cert.key_pem};
    return o;
  }
  // A new upload session offering the chunks.
  std::string session(runtime::Runtime& rt, const std::vector<sync::UploadChunkRef>& offers) {
    vr::NegotiateHaveWantRequest offer;
    for (const auto& c : offers) offer.chunk_hashes.push_back(vesk_core::pb::Bytes::of(c.chunk_hash));
    rpc::TransferServiceClient transfer = client.services().transfer;
    auto negotiated = rt.block_on(transfer.negotiate_have_want(offer));
    if (!negotiated) {
      std::fprintf(stderr, "negotiate: %s\n", negotiated.error().message().c_str());
      std::exit(1);
    }
    return negotiated->message.upload_session_id;
  }
  // The server records every call; dropping the records while a phase runs
  // keeps its memory to what is in flight.
  void trim_records_while(const std::function<double()>& phase, double* seconds) {
    std::atomic<bool> done{false};
    std::thread trim([&] {
      while (!done.load()) {
        server.grpc().clear_recorded();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    *seconds = phase();
    done.store(true);
    trim.join();
    server.grpc().clear_recorded();
  }

  test_support::ReferenceServer server;
  std::string token;
  transport::ServerClient client;
};

}  // namespace

int main() {
  const char* env = std::getenv("UPLOAD_BENCH_MIB");
  const std::uint64_t total = (env ? std::strtoull(env, nullptr, 10) : 2048) * kMiB;
  const fs::path dir = fs::temp_directory_path() / fmt::format("vesk-bench-upload-{}", ::getpid());
  fs::remove_all(dir);
  const auto& cert = test_support::TestCertificates::get().self_signed;
  runtime::Runtime rt(4);

  const fs::path root = dir / "workspace";
  fs::create_directories(root);
  auto store = workspace::create_workspace_store(root);
  if (!store) return 1;
  workspace::WorkspaceState state;
  const Content content = write_content(state, root, total);
  const double mib = static_cast<double>(content.bytes) / kMiB;
  std::printf("content: %zu files, %.0f MiB (text, incompressible, large binaries)\n", content.paths.size(), mib);

  // Chunking, as the push plans its content.
  auto start = Clock::now();
  auto plan = sync::plan_push(root, state, content.paths, {});
  const double chunking = seconds_since(start);
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().to_string().c_str());
    return 1;
  }
  std::printf("chunking: %.2f s (%.0f MiB/s), %zu distinct chunks\n", chunking, mib / chunking, plan->offers.size());

  // The wire phases go slice by slice (about 256 MiB of raw chunks each),
  // so the servers, which hold each call's messages until it ends, and the
  // prepared batches stay small. Each slice is read, hashed and compressed as
  // the upload reader does, in the push's four parts, then streamed by our
  // client to one server and by grpc++ to another, both empty at the start.
  Server ours_server(rt, dir / "server-ours", cert);
  Server their_server(rt, dir / "server-grpcpp", cert);
  const std::string our_session = ours_server.session(rt, plan->offers);
  const std::string their_session = their_server.session(rt, plan->offers);
  double compressing = 0, wire_ours = 0, wire_theirs = 0;
  std::uint64_t payload = 0;
  std::size_t next = 0, slices = 0;
  while (next < plan->offers.size()) {
    std::vector<sync::UploadChunkRef> slice;
    std::uint64_t raw = 0;
    while (next < plan->offers.size() && raw < kSliceBytes) {
      raw += plan->offers[next].length;
      slice.push_back(plan->offers[next++]);
    }
    start = Clock::now();
    std::vector<std::vector<vr::UploadChunkBatchRequest>> parts;
    for (const auto& share : sync::upload_parts(std::move(slice))) {
      auto& batches = parts.emplace_back();
      for (const auto& group : sync::plan_upload_reads(share)) {
        auto prepared = sync::prepare_upload_group(*plan->file_list, group, our_session);
        if (!prepared) {
          std::fprintf(stderr, "prepare: %s\n", prepared.error().to_string().c_str());
          return 1;
        }
        for (auto& b : *prepared) {
          for (const auto& c : b.chunks) payload += c.payload.size();
          batches.push_back(std::move(b));
        }
      }
    }
    compressing += seconds_since(start);

    // The same batches as libprotobuf messages, made before the clock starts.
    std::vector<std::vector<vesk::rpc::v1::UploadChunkBatchRequest>> theirs;
    for (const auto& p : parts) {
      auto& out = theirs.emplace_back();
      for (const auto& b : p) {
        const auto bytes = vesk_core::pb::encode_to_vector(b);
        out.emplace_back().ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        out.back().set_upload_session_id(their_session);
      }
    }
    auto run_ours = [&] {
      double t = 0;
      ours_server.trim_records_while([&] { return ours(rt, ours_server.client, parts); }, &t);
      wire_ours += t;
    };
    auto run_theirs = [&] {
      double t = 0;
      their_server.trim_records_while(
          [&] { return grpcpp(their_server.server.tls_port(), cert.cert_pem, their_server.token, theirs); }, &t);
      wire_theirs += t;
    };
    // Which client goes first alternates, so neither always meets the disk
    // still writing back the other's chunks.
    if (slices++ % 2 == 0) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
  }
  const double payload_mib = static_cast<double>(payload) / kMiB;
  std::printf("read + hash + compress: %.2f s (%.0f MiB/s), %.0f MiB of payload\n", compressing, mib / compressing,
              payload_mib);
  std::printf("wire, ours: %.2f s (%.0f MiB/s of payload)\n", wire_ours, payload_mib / wire_ours);
  std::printf("wire, grpc++: %.2f s (%.0f MiB/s of payload)\n", wire_theirs, payload_mib / wire_theirs);
  fs::remove_all(dir);
  std::printf("ratio: %.3f\n", wire_theirs / wire_ours);
  return 0;
}
