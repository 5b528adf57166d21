// What the client holds for a workspace between refreshes, counted by the
// counting allocator (usable sizes of the blocks still held).
//   bench-status_memory DIR   DIR as `bench-status --prepare` left it; prints
//       "state bytes per entry: N" (the tracked state as the status command
//       holds it, load_tracked_state's, paths included), "whole-map state
//       bytes per entry: N" (load_state's, as the other operations hold it)
//       and "stat cache bytes per entry: N" (the rows load_stat_cache
//       keeps by the table's ids), each over the tracked entries.

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-testing/counting_allocator.hpp"

namespace ws = vesk_client::workspace;
namespace allocations = vesk_testing::allocations;

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: bench-status_memory DIR\n");
    return 2;
  }
  auto store = ws::open_workspace_store(argv[1]);
  if (!store) {
    fmt::print(stderr, "open failed: {}\n", store.error().to_string());
    return 1;
  }
  long long whole_bytes = 0;
  std::size_t entries = 0;
  {
    const long long before = allocations::held();
    auto whole = ws::load_state(*store);
    whole_bytes = allocations::held() - before;
    if (!whole) {
      fmt::print(stderr, "load failed: {}\n", whole.error().to_string());
      return 1;
    }
    entries = whole->entries.size();
  }
  const long long before_state = allocations::held();
  auto state = ws::load_tracked_state(*store);
  const long long state_bytes = allocations::held() - before_state;
  if (!state) {
    fmt::print(stderr, "load failed: {}\n", state.error().to_string());
    return 1;
  }
  const long long before_cache = allocations::held();
  auto cache = ws::load_stat_cache(*store, state->tracked);
  const long long cache_bytes = allocations::held() - before_cache;
  if (!cache) {
    fmt::print(stderr, "stat cache load failed: {}\n", cache.error().to_string());
    return 1;
  }
  const double n = static_cast<double>(std::max<std::size_t>(1, entries));
  fmt::print("entries: {}, stat cache rows: {}\n", state->tracked.entry_count(), cache->size());
  fmt::print("state bytes per entry: {:.1f}\n", static_cast<double>(state_bytes) / n);
  fmt::print("whole-map state bytes per entry: {:.1f}\n", static_cast<double>(whole_bytes) / n);
  fmt::print("stat cache bytes per entry: {:.1f}\n", static_cast<double>(cache_bytes) / n);
  return 0;
}
