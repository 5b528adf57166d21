#pragma once
// The status benchmarks' tree: COUNT small files in folders of 1,000, a
// workspace state that tracks every file and folder of it as clean, and the
// workspace database holding that state.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/parallel.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"

namespace status_bench {

inline void generate(const std::filesystem::path& dir, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::filesystem::path folder = dir / fmt::format("d{:04}", i / 1000);
    if (i % 1000 == 0) std::filesystem::create_directories(folder);
    std::ofstream out(folder / fmt::format("f{:04}.txt", i % 1000), std::ios::binary);
    const std::string line = fmt::format("file {} of the status benchmark\n", i);
    for (std::size_t k = 0; k < 1 + i % 16; ++k) out << line;
  }
}

// Every file and folder below `dir` (outside .git and .vesk), tracked and clean.
inline vesk_client::workspace::WorkspaceState track_tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  vesk_client::workspace::WorkspaceState state;
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git" || it->path().filename() == ".vesk") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (it->is_directory()) {
      vesk_core::oplog_records::WorkspaceEntrySnapshot e;
      e.rel_path = rel;
      e.repo_path = "/" + rel;
      e.kind = vesk_core::records::NodeKind::Directory{};
      state.entries.emplace(rel, std::move(e));
    } else if (it->is_regular_file()) {
      files.push_back(rel);
    }
  }
  auto hashes = oslayer::parallel::map(files, [&](const std::string& rel) {
    return vesk_client::workspace::hash_file_blake3(dir / rel).value();
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto size = fs::file_size(dir / files[i]);
    vesk_core::records::FileManifest::Flat flat;
    flat.total_size = size;
    flat.whole_file_blake3 = (*hashes)[i];
    state.manifests.emplace(files[i], vesk_core::records::FileManifest(flat));
    vesk_core::oplog_records::WorkspaceEntrySnapshot e;
    e.rel_path = files[i];
    e.repo_path = "/" + files[i];
    vesk_core::records::NodeKind::File kind;
    kind.logical_size = size;
    e.kind = kind;
    state.entries.emplace(files[i], std::move(e));
  }
  return state;
}

// Makes `dir` a workspace that tracks every file and folder of it (outside
// .git) as clean, unless it already is one tracking as many entries. Prints
// what failed and returns false.
inline bool prepare_workspace(const std::filesystem::path& dir) {
  namespace ws = vesk_client::workspace;
  ws::WorkspaceState state = track_tree(dir);
  auto store = ws::open_workspace_store(dir);
  if (store) {
    auto stored = ws::load_state(*store);
    if (stored && stored->entries.size() == state.entries.size()) return true;
  } else {
    store = ws::create_workspace_store(dir);
  }
  if (!store) {
    fmt::print(stderr, "workspace store: {}\n", store.error().to_string());
    return false;
  }
  state.workspace_id = "ws-0000be9c";
  state.branch_path = "/main";
  state.changelists = {{std::string(ws::kDefaultChangelistId), "Default Changelist"}};
  if (auto saved = ws::save_state(*store, state); !saved) {
    fmt::print(stderr, "save: {}\n", saved.error().to_string());
    return false;
  }
  return true;
}

}  // namespace status_bench
