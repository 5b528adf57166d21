// The Changes screen's local diff of one 2 MiB text file.
//   bench-ui_local_diff --prepare DIR   makes DIR a workspace tracking
//       "big.txt": its base (2 MiB of text lines) cut into chunks and kept in
//       the chunk store of VESK_CACHE_DIR, a copy of it as "base.txt", and a
//       working copy with 1 % of its lines changed
//   bench-ui_local_diff --run DIR       one local_diff_for_ui of "big.txt",
//       the base rebuilt from the chunk store; prints "changed lines: N" (the
//       "+" and "-" lines of the diff)

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vesk-cas/chunk_cache.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;

constexpr const char* kFile = "big.txt";

// Lines of varied length until the text would pass 2 MiB; every hundredth
// line is changed in the working copy.
void make_texts(std::string& base, std::string& working) {
  const std::size_t limit = vesk_client_ui::commands::kLocalDiffMaxBytes;
  for (std::size_t i = 0;; ++i) {
    const std::string line =
        fmt::format("{:06} {} asset/{}/mesh_{}.fbx = {}\n", i, std::string(i % 37, 'x'), i % 97, i * 7919 % 10007, i * i);
    if (base.size() + line.size() > limit) break;
    base += line;
    working += i % 100 == 50 ? fmt::format("{:06} changed in the working copy\n", i) : line;
  }
}

int fail(std::string_view what, const std::string& text) {
  fmt::print(stderr, "{}: {}\n", what, text);
  return 1;
}

int prepare(const fs::path& dir) {
  fs::create_directories(dir);
  std::string base, working;
  make_texts(base, working);
  if (auto w = vesk_core::fs_atomic::write_file_atomic(dir / "base.txt", base, false); !w)
    return fail("base.txt", w.error().to_string());
  if (auto w = vesk_core::fs_atomic::write_file_atomic(dir / kFile, working, false); !w)
    return fail(kFile, w.error().to_string());

  auto cut = vesk_cdc::manifest::build_chunk_leaf(dir / "base.txt");
  if (!cut) return fail("chunking", cut.error().to_string());
  auto cache = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cache) return fail("chunk store", cache.error().to_string());
  std::vector<vesk_cas::store::ChunkToPut> puts;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(base.data());
  for (const auto& c : cut->chunks)
    puts.push_back({c.chunk_hash, std::span<const std::uint8_t>(bytes + c.logical_offset, c.uncompressed_len), false});
  // Compressed as downloaded chunks are kept, so the run decompresses them.
  if (auto put = (*cache)->put(puts, false); !put) return fail("chunk put", put.error().to_string());
  if (auto flushed = (*cache)->flush(); !flushed) return fail("chunk flush", flushed.error().to_string());

  auto store = ws::open_workspace_store(dir);
  if (!store) store = ws::create_workspace_store(dir);
  if (!store) return fail("workspace store", store.error().to_string());
  ws::WorkspaceState state;
  state.workspace_id = "ws-0000d1ff";
  state.branch_path = "/main";
  state.base_rev = 12;
  state.changelists = {{std::string(ws::kDefaultChangelistId), "Default Changelist"}};
  vesk_core::oplog_records::WorkspaceEntrySnapshot entry;
  entry.rel_path = kFile;
  entry.repo_path = std::string("/") + kFile;
  vesk_core::records::NodeKind::File file;
  file.manifest_hash = cut->manifest_hash;
  file.logical_size = base.size();
  entry.kind = vesk_core::records::NodeKind(file);
  entry.scheduled_state = "clean";
  state.entries.emplace(kFile, std::move(entry));
  state.manifests.emplace(kFile, cut->manifest);
  if (auto saved = ws::save_state(*store, state); !saved) return fail("save", saved.error().to_string());
  return 0;
}

int run_once(const fs::path& dir) {
  auto diff = vesk_client_ui::commands::local_diff_for_ui(dir.string(), kFile);
  if (!diff) return fail("local diff", diff.error());
  if (diff->starts_with("[")) return fail("local diff", *diff);  // a notice, not a diff
  std::size_t changed = 0;
  std::string_view rest = *diff;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if ((line.starts_with('+') && !line.starts_with("+++ ")) || (line.starts_with('-') && !line.starts_with("--- ")))
      ++changed;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  fmt::print("changed lines: {}\n", changed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--prepare") == 0) return prepare(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--run") == 0) return run_once(argv[2]);
  fmt::print(stderr, "usage: bench-ui_local_diff --prepare DIR | --run DIR\n");
  return 2;
}
