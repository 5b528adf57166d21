// Tree snapshot of a large tree from a warm chunk store: 100,000 small files
// and a few large ones, synced from the reference server (in this process,
// h2c on loopback) into a fresh workspace. The chunks are already in the
// store, so the run times the stream, the manifest batches, the chunk
// presence checks, the parallel writes and the one stat-cache save.
//   bench-materialize --generate TREE COUNT   writes the tree
//   bench-materialize --sync TREE WORK RUNS   prints "sync: SECONDS" (median)
// bench/materialize.sh runs both and times `tar -x` of the same tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/reference_server.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-client/net/tcp_stream.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk_client;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargeFiles = 3;
constexpr std::size_t kLargeBytes = 24u << 20;
constexpr std::size_t kFilesPerFolder = 1'000;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int generate(const fs::path& tree, std::size_t count) {
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  const auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes.resize(200 + next() % 3'800);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
    write_bytes(tree / fmt::format("d{:03}", i / kFilesPerFolder) / fmt::format("f{:06}.bin", i), bytes);
  }
  for (std::size_t i = 0; i < kLargeFiles; ++i) {
    bytes.resize(kLargeBytes);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
    write_bytes(tree / "large" / fmt::format("large{}.bin", i), bytes);
  }
  return 0;
}

int run_sync(const fs::path& tree, const fs::path& work, int runs) {
  const fs::path repo = work / "repository";
  const bool seeded = fs::exists(work / "seeded");
  test_support::ReferenceServer::Options options;
  options.root = repo;
  test_support::ReferenceServer server(std::move(options));
  if (!seeded) {
    server.seed_folder(tree);
    write_bytes(work / "seeded", {});
  }
  const std::uint64_t rev = server.head();

  runtime::Runtime rt(4);
  grpc::ChannelOptions channel_options;
  channel_options.authority = "127.0.0.1:" + std::to_string(server.port());
  grpc::Channel channel(rt.executor(), net::tcp_connector("127.0.0.1", server.port()), channel_options);
  transport::ServerClient client(channel, "http://127.0.0.1", server.issue_token(),
                                 std::string(test_support::kReferenceSlug), transport::ObservedCertSlot());
  vesk_cas::store::CasConfig cas_config;
  auto store = vesk_cas::store::CasStore::open(work / "cas", cas_config, std::chrono::seconds(30));
  if (!store) {
    std::fprintf(stderr, "chunk store: %s\n", store.error().to_string().c_str());
    return 1;
  }

  std::vector<double> times;
  for (int run = -1; run < runs; ++run) {  // run -1 warms the store
    const fs::path ws = work / fmt::format("ws{}", run + 1);
    fs::remove_all(ws);  // left over from an interrupted run
    fs::create_directories(ws);
    auto opened = workspace::create_workspace_store(fs::canonical(ws));
    if (!opened) {
      std::fprintf(stderr, "workspace: %s\n", opened.error().to_string().c_str());
      return 1;
    }
    workspace::WorkspaceState state;
    state.workspace_id = "ws-00000001";
    state.branch_path = "/main";
    const auto start = Clock::now();
    auto applied = rt.block_on(sync::tree_sync::sync_snapshot(rt, client, **store, *opened, state, rev));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!applied) {
      std::fprintf(stderr, "sync: %s\n", applied.error().to_string().c_str());
      return 1;
    }
    if (run >= 0) times.push_back(seconds);
    std::fprintf(stderr, "run %d: %llu entries in %.3f s\n", run, static_cast<unsigned long long>(*applied), seconds);
  }
  // Removed only after the last run, as the tar runs are: freshly freed
  // inodes make the next creates slower.
  for (int run = 0; run <= runs; ++run) fs::remove_all(work / fmt::format("ws{}", run));
  if (times.empty()) return 0;  // warm-up only
  std::ranges::sort(times);
  std::printf("sync: %.4f\n", times[times.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--generate") return generate(args[1], std::stoul(args[2]));
  if (args.size() == 4 && args[0] == "--sync") return run_sync(args[1], args[2], std::stoi(args[3]));
  std::fprintf(stderr, "usage: bench-materialize --generate TREE COUNT | --sync TREE WORK RUNS\n");
  return 2;
}
