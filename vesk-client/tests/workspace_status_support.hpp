#pragma once
// A small workspace for the status and add tests: a temporary root and an
// in-memory state whose tracked files are written to disk with matching
// entries and manifests.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace status_test {

// Sets the last-write time of the item itself (a link is not followed) to a
// chosen unix time, so tests control time stamps instead of waiting.
inline void set_mtime_ns(const std::filesystem::path& p, std::int64_t unix_ns) {
  const timespec t{.tv_sec = unix_ns / 1'000'000'000, .tv_nsec = unix_ns % 1'000'000'000};
  const timespec times[2] = {t, t};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed: " + p.string());
}

using vesk_client::workspace::WorkspaceEntrySnapshot;
using vesk_client::workspace::WorkspaceState;

struct Workspace {
  vesk_testing::TempDir dir{"vesk-status"};
  WorkspaceState state;

  std::filesystem::path path(std::string_view rel) const { return dir.path() / rel; }

  WorkspaceEntrySnapshot& track(std::string_view rel, vesk_core::records::NodeKind kind, std::string_view scheduled = "clean") {
    WorkspaceEntrySnapshot e;
    e.rel_path = std::string(rel);
    e.repo_path = "/" + std::string(rel);
    e.kind = std::move(kind);
    e.scheduled_state = std::string(scheduled);
    return state.entries.insert_or_assign(std::string(rel), std::move(e)).first->second;
  }

  // Writes the file and tracks it as committed with that content.
  WorkspaceEntrySnapshot& track_file(std::string_view rel, std::string_view content,
                                     std::string_view scheduled = "clean") {
    vesk_testing::write_file(path(rel), content);
    vesk_core::records::FileManifest::Flat flat;
    flat.total_size = content.size();
    flat.whole_file_blake3 = vesk_core::hash::blake3_digest(content);
    state.manifests.insert_or_assign(std::string(rel), vesk_core::records::FileManifest(flat));
    vesk_core::records::NodeKind::File f;
    f.logical_size = content.size();
    return track(rel, f, scheduled);
  }

  void track_dir(std::string_view rel) {
    std::filesystem::create_directories(path(rel));
    track(rel, vesk_core::records::NodeKind::Directory{});
  }

  // Moves the file's last-write time into the past, out of the settle window.
  void age(std::string_view rel, std::chrono::seconds by = std::chrono::seconds(30)) const {
    const auto p = path(rel);
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - by);
  }
};

// The scans of a state, each run first over the compact table of the same
// entries and manifests (some of them still in its overlay, so both layers
// are read), which must give the same answer; the state's answer is
// returned. The table's run saves no stat-cache rows.
namespace both {

namespace ws = vesk_client::workspace;

inline ws::TrackedTable table_of(const WorkspaceState& state) {
  std::map<std::string, WorkspaceEntrySnapshot> first_half;
  std::size_t i = 0;
  for (const auto& [path, e] : state.entries)
    if (i++ % 2 == 0) first_half.emplace(path, e);
  ws::TrackedTable table = ws::TrackedTable::from_maps(first_half, state.manifests);
  for (const auto& [path, e] : state.entries)
    if (!first_half.contains(path)) table.put_entry(path, e);
  return table;
}

template <class T>
void expect_same(const vesk_core::CoreResult<T>& from_table, const vesk_core::CoreResult<T>& from_state) {
  ASSERT_EQ(from_table.has_value(), from_state.has_value());
  if (from_state)
    EXPECT_EQ(*from_table, *from_state) << "the compact table's scan answers otherwise";
  else
    EXPECT_EQ(from_table.error().to_string(), from_state.error().to_string());
}

inline ws::StatCacheIo without_saves(const ws::StatCacheIo& io) { return {io.load, {}}; }

inline vesk_core::CoreResult<std::vector<ws::StatusEntry>> status_scan_with(
    const std::filesystem::path& root, const WorkspaceState& state, bool update_cache,
    const std::optional<std::set<std::string>>& hint, const ws::StatCacheIo& io) {
  const auto from_table = ws::status_scan_with(root, table_of(state), false, hint, without_saves(io));
  auto from_state = ws::status_scan_with(root, state, update_cache, hint, io);
  expect_same(from_table, from_state);
  return from_state;
}

inline vesk_core::CoreResult<std::vector<ws::StatusEntry>> status_scan(const std::filesystem::path& root,
                                                                      const WorkspaceState& state, bool update_cache,
                                                                      const ws::StatCacheIo& io) {
  return both::status_scan_with(root, state, update_cache, std::nullopt, io);
}

inline vesk_core::CoreResult<ws::TrackedScan> scan_tracked_entries(const std::filesystem::path& root,
                                                                  const WorkspaceState& state,
                                                                  const ws::StatCache& cache,
                                                                  const std::optional<std::set<std::string>>& hint,
                                                                  unsigned __int128 now_ns) {
  const auto from_table = ws::scan_tracked_entries(root, table_of(state), cache, hint, now_ns);
  // And with the cache kept by the ids of a table without changes.
  ws::TrackedTable compacted = table_of(state);
  compacted.compact();
  ws::TrackedStatCache by_id(compacted.size());
  ws::TrackedTable::PathIds ids(compacted);
  for (const auto& [path, row] : cache)
    if (const auto id = ids.find(path)) by_id.set(*id, row);
  const auto from_ids = ws::scan_tracked_entries(root, compacted, by_id, hint, now_ns);
  auto from_state = ws::scan_tracked_entries(root, state, cache, hint, now_ns);
  for (const auto* other : {&from_table, &from_ids}) {
    EXPECT_EQ(other->has_value(), from_state.has_value());
    if (*other && from_state) {
      EXPECT_EQ((*other)->entries, from_state->entries);
      EXPECT_EQ((*other)->cache_updates, from_state->cache_updates);
    }
  }
  return from_state;
}

inline std::vector<ws::StatusRow> list_untracked(const std::filesystem::path& root, const WorkspaceState& state) {
  const auto from_table = ws::list_untracked(root, table_of(state));
  auto from_state = ws::list_untracked(root, state);
  EXPECT_EQ(from_table, from_state) << "the compact table's listing answers otherwise";
  return from_state;
}

inline vesk_core::CoreResult<ws::ScanWithUntracked> scan_with_untracked(
    const std::filesystem::path& root, const WorkspaceState& state, bool update_cache,
    const std::optional<std::set<std::string>>& hint, const ws::StatCacheIo& io) {
  const auto from_table = ws::scan_with_untracked(root, table_of(state), false, hint, without_saves(io));
  auto from_state = ws::scan_with_untracked(root, state, update_cache, hint, io);
  EXPECT_EQ(from_table.has_value(), from_state.has_value());
  if (from_table && from_state) {
    EXPECT_EQ(from_table->entries, from_state->entries);
    EXPECT_EQ(from_table->untracked, from_state->untracked);
  }
  return from_state;
}

// classify_entries without a stat cache.
inline vesk_core::CoreResult<ws::StatusSummary> classify_entries(const std::filesystem::path& root,
                                                                const WorkspaceState& state,
                                                                const std::optional<std::string>& scope) {
  const auto from_table = ws::classify_entries(root, table_of(state), ws::TrackedStatCache{}, scope);
  auto from_state = ws::classify_entries(root, state, {}, scope);
  EXPECT_EQ(from_table.has_value(), from_state.has_value());
  if (from_table && from_state) {
    EXPECT_EQ(from_table->modified, from_state->modified);
    EXPECT_EQ(from_table->untracked, from_state->untracked);
    EXPECT_EQ(from_table->missing, from_state->missing);
    EXPECT_EQ(from_table->moved, from_state->moved);
  }
  return from_state;
}

}  // namespace both

}  // namespace status_test
