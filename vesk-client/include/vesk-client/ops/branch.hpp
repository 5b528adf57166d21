#pragma once
// Create and switch branch: optionally parks the pending local edits in a
// local shelf, optionally creates the branch on the server, then moves the
// workspace to the branch head. When nothing is pending and the local
// picture of the base revision can be trusted, the tree delta is applied
// directly; otherwise switch_branch carries the edits across.
//
//   auto outcome = co_await ops::create_and_switch_branch(runtime, root, "feature/ui", {.create = true});

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kAutoStashDescription = "Auto-stash before switch to {}";

struct SwitchBranchOptions {
  std::optional<std::string> start_point{};  // none: the workspace's current branch
  bool create = false;
  bool park_local_edits = false;
  bool detach = false;
};

// What "Switched to '{}' (r{} -> r{}, +{} ~{} -{})" reports.
struct BranchSwitchOutcome {
  std::string branch;  // the resolved target name
  std::optional<std::string> parked_shelf_id;
  std::uint64_t from_rev = 0;
  std::uint64_t to_rev = 0;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t removed = 0;
  // The tree delta's last two counters, passed on unread.
  std::pair<std::uint64_t, std::uint64_t> delta_extra{0, 0};
  bool had_base = false;
  bool detached = false;
  friend bool operator==(const BranchSwitchOutcome&, const BranchSwitchOutcome&) = default;
};

// `branch` as the user typed it (trimmed by the caller).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<BranchSwitchOutcome>> create_and_switch_branch(
    runtime::Runtime& runtime, std::filesystem::path root, std::string branch, SwitchBranchOptions options,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
