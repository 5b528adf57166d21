#pragma once
// Branch switch and update to head: the workspace moves to the head (or a
// given revision) of a branch, through a tree delta from its base revision
// when the local picture of that revision can be trusted, else through a
// full snapshot, and the user's local edits are carried across. Binary
// edits are parked in ".vesk/tmp-sync/{run id}" while the tree changes and
// compared with the new version afterwards; text edits are held in memory
// and merged three-way into it. One operation-log record per switch, so
// undo can take it back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kTmpSyncDirName = "tmp-sync";
inline constexpr const char* kUpdateCommand = "vesk update";

// The new base revision and the number of files the tree fetch updated.
using SwitchResult = std::pair<std::uint64_t, std::uint64_t>;

// Seams for tests that must force what a real run cannot.
struct SwitchHooks {
  // The parked file's name for a path, in place of "{short hex}.mine".
  std::function<std::string(std::string_view rel_path)> parked_name;
  // Runs before each parked edit is put back; its error fails that restore.
  std::function<vesk_core::CoreResult<void>(std::string_view rel_path)> before_restore;
};

// Moves the workspace at `root` (already resolved) to `branch` (absent:
// stays on its branch and records "vesk update"; blank: stays, but records
// a switch) at `revision` (absent: the branch head).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<SwitchResult>> switch_branch(
    runtime::Runtime& runtime, std::filesystem::path root, std::optional<std::string> branch,
    std::optional<std::uint64_t> revision, transport::Transport& transport = transport::Transport::process(),
    SwitchHooks hooks = {});

// switch_branch on the current branch.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<SwitchResult>> sync_to_head(
    runtime::Runtime& runtime, std::filesystem::path root, std::optional<std::uint64_t> revision,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
