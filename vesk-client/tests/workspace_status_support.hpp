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

#include "vesk-client/workspace/state.hpp"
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

}  // namespace status_test
