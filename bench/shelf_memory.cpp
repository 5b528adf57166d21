// The peak resident size of unshelving a local shelf in a large workspace.
//   bench-shelf_memory --prepare DIR COUNT   makes DIR the status benchmarks'
//       tree of COUNT files, tracked clean, with a local shelf of edits to
//       ten of its files, and keeps a copy of its clean database
//   bench-shelf_memory --reset DIR           puts the clean database and the
//       ten files back, for the next run
//   bench-shelf_memory DIR                   unshelves the shelf and prints
//       "unshelve seconds: S" and "peak resident MiB: M" (the process's
//       high-water mark, the open included)
//   bench-shelf_memory --undo DIR            undoes the newest operation (the
//       unshelve, run before in another process) and prints the same
// The chunk cache is the process's (VESK_CACHE_DIR); a server is not needed.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "status_tree.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/ops/shelves.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/undo.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-oplog/backup.hpp"

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;

namespace {

constexpr std::string_view kShelfId = "local-shelf-bench001";
constexpr std::size_t kShelved = 10;

// The ten files the shelf edits: one in each of ten folders.
std::vector<std::string> shelved_paths(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < kShelved; ++k) {
    const std::size_t i = (count / kShelved) * k;
    out.push_back(fmt::format("d{:04}/f{:04}.txt", i / 1000, i % 1000));
  }
  return out;
}

fs::path clean_copy(const fs::path& dir) { return dir.parent_path() / (dir.filename().string() + ".clean-vesk"); }

// The file as the generator wrote it.
std::string original_content(const std::string& rel) {
  const std::size_t i = std::stoul(rel.substr(1, 4)) * 1000 + std::stoul(rel.substr(7, 4));
  std::string out;
  const std::string line = fmt::format("file {} of the status benchmark\n", i);
  for (std::size_t k = 0; k < 1 + i % 16; ++k) out += line;
  return out;
}

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::size_t count_of(const fs::path& dir) {
  std::ifstream in(dir / ".bench-count");
  std::size_t count = 0;
  in >> count;
  return count;
}

int prepare(const fs::path& dir, std::size_t count) {
  if (!fs::exists(dir)) status_bench::generate(dir, count);
  if (!status_bench::prepare_workspace(dir)) return 1;
  std::ofstream(dir / ".bench-count") << count;
  const auto paths = shelved_paths(count);
  for (const auto& rel : paths) write(dir / rel, original_content(rel) + "a local edit, shelved\n");
  auto cache = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cache) {
    fmt::print(stderr, "chunk cache: {}\n", cache.error().to_string());
    return 1;
  }
  auto backups = vesk_oplog::backup::backup_dirty_files(dir, paths, **cache);
  if (!backups) {
    fmt::print(stderr, "backup: {}\n", backups.error().to_string());
    return 1;
  }
  const auto shelf = vesk_client::ops::local_shelf_path(dir, kShelfId);
  fs::create_directories(shelf.parent_path());
  write(shelf, vesk_core::codec::to_json(*backups));
  for (const auto& rel : paths) write(dir / rel, original_content(rel));
  fs::remove_all(clean_copy(dir));
  fs::copy(dir / ws::kMetadataDirName, clean_copy(dir), fs::copy_options::recursive);
  return 0;
}

int reset(const fs::path& dir) {
  const fs::path shelves = dir / ws::kMetadataDirName;
  // The shelf file lives in the metadata folder too and is kept with it.
  fs::remove_all(shelves);
  fs::copy(clean_copy(dir), shelves, fs::copy_options::recursive);
  for (const auto& rel : shelved_paths(count_of(dir))) write(dir / rel, original_content(rel));
  return 0;
}

void print_peak(std::string_view what, double seconds) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("{} seconds: {:.3f}\n", what, seconds);
  fmt::print("peak resident MiB: {:.1f}\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
}

int measure_undo(const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  auto undone = ws::undo_operation(dir, std::nullopt);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!undone) {
    fmt::print(stderr, "undo: {}\n", undone.error().to_string());
    return 1;
  }
  fmt::print("undone: {}\n", undone->command_invoked);
  print_peak("undo", seconds);
  return 0;
}

int measure(const fs::path& dir) {
  vesk_client::runtime::Runtime rt(2);
  const auto start = std::chrono::steady_clock::now();
  auto applied = rt.spawn(vesk_client::ops::unshelve(rt, dir, std::string(kShelfId),
                                                     vesk_client::transport::Transport::process()))
                     .get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!applied) {
    fmt::print(stderr, "unshelve: {}\n", applied.error().to_string());
    return 1;
  }
  fmt::print("unshelved files: {}\n", applied->size());
  print_peak("unshelve", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--prepare") return prepare(args[1], std::stoul(args[2]));
  if (args.size() == 2 && args[0] == "--reset") return reset(args[1]);
  if (args.size() == 2 && args[0] == "--undo") return measure_undo(args[1]);
  if (args.size() == 1) return measure(args[0]);
  fmt::print(stderr, "usage: bench-shelf_memory [--prepare DIR COUNT | --reset DIR | --undo DIR | DIR]\n");
  return 2;
}
