// Commit of a workspace of mixed content (text, incompressible data,
// semi-compressible binaries) to the reference server over loopback TLS, or
// over QUIC through a QUIC front before the server's h2c port when
// COMMIT_BENCH_TRANSPORT is "quic".
//   bench-commit --generate TREE FILES MIB   writes FILES files, MIB MiB in all
//   bench-commit --commit TREE WORK RUNS     prints the phases, then
//                                            "commit: SECONDS" (the median)
// Each run commits the whole tree as added files into a fresh repository.
// The phases come from the first (warm-up) run: the status scan, chunking
// and hashing (the push's plan) and reading and compressing the chunks (as
// the upload reader does, in the push's parts at once) are timed on their
// own; "upload and commit" is the rest of the real commit after its scan and
// plan, where compression overlaps the wire. bench/commit.sh times the
// reference tools on the same bytes.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/quic_test_server.hpp"
#include "support/reference_server.hpp"
#include "support/tls_fixtures.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/push.hpp"
#include "vesk-client/sync/upload.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/splitmix.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk_client;
using Clock = std::chrono::steady_clock;
using ByteVec = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::size_t kFilesPerFolder = 250;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Lines of words: compresses several times over.
ByteVec text_bytes(std::size_t n, std::uint64_t seed) {
  static constexpr const char* kWords[] = {"mesh", "texture", "bone", "rig", "shader", "level", "actor", "light",
                                           "sound", "blend", "node", "frame", "curve", "layer", "pass", "bake"};
  ByteVec out;
  out.reserve(n + 16);
  std::uint64_t x = seed | 1;
  while (out.size() < n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (const char* c = kWords[x % 16]; *c != '\0'; ++c) out.push_back(static_cast<std::uint8_t>(*c));
    out.push_back((x >> 40) % 9 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

// Noise with runs of zeros, as in meshes and textures: compresses a little.
ByteVec binary_bytes(std::size_t n, std::uint64_t seed) {
  ByteVec out = vesk_testing::splitmix_bytes(n, seed);
  for (std::size_t at = 0; at + 4096 <= n; at += 16384) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), 4096, 0);
  return out;
}

fs::path file_path(const fs::path& tree, std::size_t i) {
  static constexpr const char* kKinds[] = {"docs", "audio", "meshes", "textures"};
  return tree / kKinds[i % 4] / fmt::format("d{:03}", i / kFilesPerFolder) / fmt::format("f{:05}.bin", i);
}

int generate(const fs::path& tree, std::size_t files, std::uint64_t mib) {
  const std::uint64_t total = mib * kMiB;
  const std::uint64_t mean = std::max<std::uint64_t>(total / files, 1);
  std::uint64_t seed = 0x9e3779b97f4a7c15ull, written = 0;
  const auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; i < files; ++i) {
    // Sizes spread from 1 byte to twice the mean; the last file takes the rest.
    std::uint64_t size = i + 1 == files ? (total > written ? total - written : 1) : 1 + next() % (2 * mean);
    size = std::min(size, total > written ? total - written : 1);
    const ByteVec bytes = i % 4 == 0 ? text_bytes(size, next())
                          : i % 4 == 1 ? vesk_testing::splitmix_bytes(size, next())
                                       : binary_bytes(size, next());
    const fs::path path = file_path(tree, i);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    written += bytes.size();
  }
  return 0;
}

struct Workspace {
  workspace::WorkspaceStore store;
  workspace::WorkspaceState state;
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
};

// The tree as a fresh workspace whose every file is scheduled "added",
// pointing at `origin` of `server`.
Workspace fresh_workspace(const fs::path& tree, test_support::ReferenceServer& server, const std::string& origin) {
  fs::remove_all(tree / ".vesk");
  auto store = workspace::create_workspace_store(tree);
  if (!store) {
    std::fprintf(stderr, "workspace: %s\n", store.error().to_string().c_str());
    std::exit(1);
  }
  Workspace ws{*store, {}, {}, 0};
  ws.state.workspace_id = "ws-0000be4c";
  ws.state.server_origin = origin;
  ws.state.accept_self_signed = true;
  ws.state.repo_slug = test_support::kReferenceSlug;
  ws.state.auth_token = server.issue_token();
  ws.state.branch_path = "/main";
  ws.state.base_rev = server.head();
  ws.state.changelists = {{"default", "Default Changelist"}};
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".vesk") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), tree).generic_string();
    vesk_core::oplog_records::WorkspaceEntrySnapshot e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    e.scheduled_state = "added";
    if (it->is_directory()) {
      e.kind = vesk_core::records::NodeKind(vesk_core::records::NodeKind::Directory{});
    } else {
      vesk_core::records::NodeKind::File f;
      f.logical_size = it->file_size();
      e.kind = vesk_core::records::NodeKind(f);
      ws.bytes += f.logical_size;
    }
    ws.paths.push_back(rel);
    ws.state.entries.insert_or_assign(rel, std::move(e));
  }
  std::ranges::sort(ws.paths);
  if (auto saved = workspace::save_state(ws.store, ws.state); !saved) {
    std::fprintf(stderr, "save: %s\n", saved.error().to_string().c_str());
    std::exit(1);
  }
  return ws;
}

test_support::ReferenceServer::Options server_options(const fs::path& root) {
  const auto& cert = test_support::TestCertificates::get().self_signed;
  test_support::ReferenceServer::Options o;
  o.root = root;
  o.tls = test_support::TlsServerIdentity{cert.cert_pem, cert.key_pem};
  return o;
}

// The reference server records every call; dropping the records while the
// commit runs keeps its memory to what is in flight.
template <class F>
auto trimming_records(test_support::ReferenceServer& server, F&& phase) {
  std::atomic<bool> done{false};
  std::thread trim([&] {
    while (!done.load()) {
      server.grpc().clear_recorded();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto result = phase();
  done.store(true);
  trim.join();
  server.grpc().clear_recorded();
  return result;
}

struct Phases {
  double scan = 0;
  double plan = 0;
  double compress = 0;
  std::uint64_t payload = 0;
  std::size_t chunks = 0;
};

// The commit's steps before the wire, each timed on its own.
Phases time_phases(const fs::path& tree, Workspace& ws) {
  Phases p;
  auto start = Clock::now();
  auto scan = workspace::status_scan(tree, ws.state, false);
  p.scan = seconds_since(start);
  if (!scan) {
    std::fprintf(stderr, "scan: %s\n", scan.error().to_string().c_str());
    std::exit(1);
  }
  start = Clock::now();
  auto plan = sync::plan_push(tree, ws.state, ws.paths, {});
  p.plan = seconds_since(start);
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().to_string().c_str());
    std::exit(1);
  }
  p.chunks = plan->offers.size();
  start = Clock::now();
  const auto parts = sync::upload_parts(plan->offers);
  std::vector<std::uint64_t> payloads(parts.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    threads.emplace_back([&, i] {
      for (const auto& group : sync::plan_upload_reads(parts[i])) {
        auto prepared = sync::prepare_upload_group(*plan->file_list, group, "bench-session");
        if (!prepared) {
          std::fprintf(stderr, "compress: %s\n", prepared.error().to_string().c_str());
          std::exit(1);
        }
        for (const auto& b : *prepared)
          for (const auto& c : b.chunks) payloads[i] += c.payload.size();
      }
    });
  }
  for (auto& t : threads) t.join();
  p.compress = seconds_since(start);
  for (const std::uint64_t n : payloads) p.payload += n;
  return p;
}

bool over_quic() {
  const char* v = std::getenv("COMMIT_BENCH_TRANSPORT");
  return v != nullptr && std::string(v) == "quic";
}

int run_commits(const fs::path& tree, const fs::path& work, int runs) {
  const bool quic = over_quic();
  fs::create_directories(work);
  // Logins and caches of this run only, never the user's.
  ::setenv("VESK_CONFIG_DIR", (work / "config").c_str(), 1);
  ::setenv("VESK_CACHE_DIR", (work / "cache").c_str(), 1);
  runtime::Runtime rt(4);
  std::vector<double> times;
  for (int run = -1; run < runs; ++run) {  // run -1 warms the page cache and gives the phases
    const fs::path repo = work / "repository";
    fs::remove_all(repo);
    fs::remove_all(work / "cache");
    test_support::ReferenceServer server(server_options(repo));
    std::optional<test_support::QuicFront> front;
    std::string origin = fmt::format("https://127.0.0.1:{}", server.tls_port());
    if (quic) {
      test_support::QuicTestServer::Options o;
      o.identity = test_support::TestCertificates::get().self_signed;
      front.emplace(server.port(), o);
      origin = fmt::format("quic://127.0.0.1:{}", front->port());
    }
    Workspace ws = fresh_workspace(tree, server, origin);
    Phases phases;
    if (run < 0) phases = time_phases(tree, ws);

    transport::Transport transport;
    ops::CommitOptions options;
    options.message = "bench commit";
    const auto start = Clock::now();
    auto outcome = trimming_records(server, [&] {
      return rt.block_on(ops::commit_changelist(rt, tree, options, transport));
    });
    const double seconds = seconds_since(start);
    if (!outcome) {
      std::fprintf(stderr, "commit: %s\n", outcome.error().to_string().c_str());
      return 1;
    }
    const double mib = static_cast<double>(ws.bytes) / kMiB;
    std::fprintf(stderr, "run %d: %zu paths, %.0f MiB in %.3f s (%.0f MiB/s)\n", run, outcome->committed_paths.size(),
                 mib, seconds, mib / seconds);
    if (run < 0) {
      std::printf("content: %zu paths, %.0f MiB, %zu distinct chunks, %.0f MiB compressed\n", ws.paths.size(), mib,
                  phases.chunks, static_cast<double>(phases.payload) / kMiB);
      std::printf("scan: %.2f s\n", phases.scan);
      std::printf("chunk and hash: %.2f s (%.0f MiB/s)\n", phases.plan, mib / phases.plan);
      std::printf("compress: %.2f s (%.0f MiB/s)\n", phases.compress, mib / phases.compress);
      std::printf("upload and commit: %.2f s (the real commit less its scan and plan)\n",
                  std::max(0.0, seconds - phases.scan - phases.plan));
      std::printf("whole commit: %.2f s\n", seconds);
    } else {
      times.push_back(seconds);
    }
  }
  fs::remove_all(work / "repository");
  fs::remove_all(tree / ".vesk");
  if (times.empty()) return 0;
  std::ranges::sort(times);
  std::printf("commit: %.4f\n", times[times.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--generate")
    return generate(args[1], std::stoul(args[2]), std::stoull(args[3]));
  if (args.size() == 4 && args[0] == "--commit") return run_commits(args[1], args[2], std::stoi(args[3]));
  std::fprintf(stderr, "usage: bench-commit --generate TREE FILES MIB | --commit TREE WORK RUNS\n");
  return 2;
}
