// The peak resident size of a one-file revert in a large workspace: what a
// writing operation holds of the tracked state (loaded, snapshotted before
// and after, saved and logged), each run in a fresh process.
//   bench-tracked_ops_memory --prepare DIR FILES   a workspace of FILES clean
//       tracked files with manifests (their files not on disk) and one file
//       scheduled "added"
//   bench-tracked_ops_memory --revert DIR          reverts the added file and
//       prints "revert peak resident: KIB" and "resident before: KIB"
// Run with HOME set to a folder of its own: the revert saves the file's
// content into the chunk cache there.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "vesk-client/ops/revert.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
namespace records = vesk_core::records;

std::size_t proc_status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

vesk_core::hash::Blake3Hash hash_of(std::uint64_t n) {
  vesk_core::hash::Blake3Hash h;
  for (std::size_t i = 0; i < h.bytes.size(); ++i) h.bytes[i] = static_cast<std::uint8_t>(n * 131 + i * 7);
  return h;
}

int prepare_main(const fs::path& dir, std::size_t files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto store = ws::create_workspace_store(dir);
  if (!store) {
    fmt::print(stderr, "create failed: {}\n", store.error().to_string());
    return 1;
  }
  ws::WorkspaceState state;
  state.workspace_id = "ws-0000beef";
  state.server_origin = "https://127.0.0.1:1";
  state.branch_path = "/main";
  state.base_rev = 7;
  state.changelists = {{ws::kDefaultChangelistId, ws::kDefaultChangelistDescription}};
  for (std::size_t i = 0; i < files; ++i) {
    // A game tree's shape: a few levels of folders, a few hundred files each.
    const std::string rel = fmt::format("content/level{:02}/props/set{:03}/asset_{:06}.uasset", i % 40, i / 400, i);
    const std::uint64_t size = 4096 + i % 9000;
    ws::WorkspaceEntrySnapshot e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    e.node_id = i + 1;
    e.kind = records::NodeKind::File{.manifest_hash = hash_of(i), .logical_size = size, .executable = false,
                                     .evicted_by_retention = std::nullopt};
    state.entries.emplace(rel, std::move(e));
    records::FileManifestFlat flat{.total_size = size, .whole_file_blake3 = hash_of(i + 1), .chunks = {}};
    flat.chunks.push_back({hash_of(i + 2), 0, static_cast<std::uint32_t>(size)});
    state.manifests.emplace(rel, records::FileManifest(std::move(flat)));
  }
  const std::string added = "notes/added.txt";
  fs::create_directories(dir / "notes");
  std::ofstream(dir / added) << "a new file\n";
  ws::WorkspaceEntrySnapshot e;
  e.rel_path = added;
  e.repo_path = "/" + added;
  e.kind = records::NodeKind::File{.manifest_hash = {}, .logical_size = 11, .executable = false,
                                   .evicted_by_retention = std::nullopt};
  e.scheduled_state = "added";
  state.entries.emplace(added, std::move(e));
  if (auto saved = ws::save_state(*store, state); !saved) {
    fmt::print(stderr, "save failed: {}\n", saved.error().to_string());
    return 1;
  }
  return 0;
}

int revert_main(const fs::path& dir) {
  vesk_client::runtime::Runtime rt(2);
  const std::size_t before = proc_status_kib("VmRSS:");
  auto reverted = rt.block_on(vesk_client::ops::revert_files(rt, dir, {(dir / "notes/added.txt").string()}, false));
  if (!reverted || reverted->size() != 1) {
    fmt::print(stderr, "revert failed: {}\n", reverted ? "nothing reverted" : reverted.error().to_string());
    return 1;
  }
  fmt::print("resident before: {}\n", before);
  fmt::print("revert peak resident: {}\n", proc_status_kib("VmHWM:"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--prepare") == 0) return prepare_main(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 3 && std::strcmp(argv[1], "--revert") == 0) return revert_main(argv[2]);
  fmt::print(stderr, "usage: bench-tracked_ops_memory --prepare DIR FILES | --revert DIR\n");
  return 2;
}
