#pragma once
// The conflicts workbench's rules: the three-way preview's lines of one
// snapshot file, the step the workbench stands at, which merge-tool button
// a conflict gets and where "Open in Explorer" points.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk-client-ui/commands/local_diff.hpp"

namespace vesk_client_ui::ui::conflicts {

// The cached preview of one conflict, keyed by its workspace path.
struct SnapshotColumns {
  std::vector<std::string> mine;
  std::vector<std::string> base;
  std::vector<std::string> theirs;
  bool portuguese = false;  // the language the status lines were built in
};

inline constexpr std::size_t kSnapshotReadBytes = 4096;
inline constexpr std::size_t kSnapshotLines = 10;
inline constexpr std::size_t kSnapshotLineScalars = 60;

// Up to 10 lines of the file, each cut at 60 characters, or one status line
// (no snapshot, not on disk, not readable, binary, empty). Never empty.
// Reads at most 4096 bytes and only from a regular file, opened without
// waiting, so a FIFO or a device at the path never stalls the frame.
[[nodiscard]] std::vector<std::string> snapshot_lines(const std::optional<std::string>& path, bool portuguese);

// The three columns of a conflict: MINE falls back to the working file
// when its own snapshot is gone.
[[nodiscard]] SnapshotColumns build_snapshot_columns(const commands::ConflictRow& entry, bool portuguese);

// The conflict's preview from the cache, built (and stored) when it is
// missing or was built in the other language.
const SnapshotColumns& cached_snapshot_columns(std::unordered_map<std::string, SnapshotColumns>& cache,
                                               const commands::ConflictRow& entry, bool portuguese);

// The stepper's current step: 3 "Commit" with no conflicts, 1 "Compare
// 3-Way" when any has its side files, else 2 "Resolve".
[[nodiscard]] std::size_t conflicts_step(std::span<const commands::ConflictRow> conflicts);

// True when the tool is one the client has no external program for (blank,
// or a name beginning with "internal" or "builtin", case-sensitive): the card
// then offers "Configure Merge Tool →" instead of "Merge in".
[[nodiscard]] bool merge_tool_unconfigured(std::string_view tool);

// The path "Open in Explorer" shows under the workspace root: its leading
// slashes removed, so that it never names a place outside the root.
[[nodiscard]] std::string_view explorer_repo_path(std::string_view path) noexcept;

// Whether line i of a column is marked as differing from BASE.
[[nodiscard]] bool snapshot_line_differs(std::span<const std::string> lines, std::span<const std::string> compare,
                                         bool compare_on, std::size_t i);

}  // namespace vesk_client_ui::ui::conflicts
