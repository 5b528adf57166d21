#pragma once
// Revert of files: local changes of tracked files are thrown away and the
// files put back as they were at the workspace's base revision. Content
// comes from the local chunk store when the workspace's own manifest and all
// its chunks are there, else from the server (the node at the base
// revision, its manifest, then only the chunks the store lacks); when no
// target needs the server, no connection is made at all. The files' current
// contents are saved first, so the revert can be undone.
//
//   auto reverted = co_await ops::revert_files(runtime, root, {"/ws/art/hero.psd"}, false);

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kRevertCommand = "vesk revert";
inline constexpr const char* kOfflineMissingManifest = "Offline revert missing manifest for {}";
inline constexpr const char* kOfflineMissingChunks = "Offline revert missing CAS chunks for '{}'";
inline constexpr const char* kNoCleanServerEntry = "No clean server revision entry for '{}' at r{}";
inline constexpr const char* kServerEntryMissingManifest = "Server entry '{}' missing manifest hash";

// Seams for tests that must force what a real run cannot.
struct RevertHooks {
  // Runs once the content plan is made and the connection it needs (if any)
  // is open, before the first target is restored: where another task of the
  // process may quarantine a chunk the plan counted on.
  std::function<void()> after_plan;
};

// Reverts the given local paths (a folder: every tracked entry below it;
// the root: every entry; an untracked file: nothing), or with `revert_all`
// or no paths every path the status scan reports. Returns the reverted
// workspace paths in the order they were done, a move under the path it was
// moved back to. A scheduled add is forgotten and its file kept; a move is
// undone. Only a revert of everything tells the file-system agent.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<std::string>>> revert_files(
    runtime::Runtime& runtime, std::filesystem::path root, std::vector<std::string> paths, bool revert_all,
    transport::Transport& transport = transport::Transport::process(), RevertHooks hooks = {});

}  // namespace vesk_client::ops
