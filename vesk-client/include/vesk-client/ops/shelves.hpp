#pragma once
// Shelving and unshelving: pending local changes are parked without a
// commit, on the server (a server shelf) or in the workspace only (a local
// shelf file under ".vesk/local-shelves"), and later applied to a workspace
// again. Both are recorded in the operation log, so undo can take them back:
// shelving keeps the shelved contents in its pre-snapshot, unshelving the
// local edits it overwrote.
//
//   auto id = co_await ops::shelve(runtime, root, std::nullopt, "", true);
//   auto applied = co_await ops::unshelve(runtime, root, *id);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

inline constexpr const char* kLocalShelvesDirName = "local-shelves";
inline constexpr const char* kLocalShelfPrefix = "local-shelf-";
inline constexpr const char* kNoChangesToShelve = "No changes to shelve";
inline constexpr const char* kInvalidShelfId = "Invalid shelf ID '{}'";

// Seams for tests that must force what a real run cannot.
struct ShelfHooks {
  // Draws the random UUID (32 hex digits) a local shelf id is cut from.
  std::function<std::string()> uuid;
};

// The local shelf file of an id inside the workspace at `root`.
[[nodiscard]] std::filesystem::path local_shelf_path(const std::filesystem::path& root, std::string_view shelf_id);

// Shelves the pending changes of `changelist` (none: of every changelist) at
// or below `paths` (none: everywhere) and returns the shelf id. A local
// shelf needs no server and keeps only the file contents; a server shelf
// leaves the workspace's recorded manifests as they were. Unless
// `keep_files`, the shelved files are reverted afterwards.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::string>> create_shelf(
    runtime::Runtime& runtime, std::filesystem::path root, std::optional<std::string> changelist,
    std::string description, bool local_only, bool keep_files, std::optional<std::vector<std::string>> paths,
    transport::Transport& transport = transport::Transport::process(), ShelfHooks hooks = {});

// create_shelf of everything pending (or of one changelist), always reverting.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::string>> shelve(
    runtime::Runtime& runtime, std::filesystem::path root, std::optional<std::string> changelist,
    std::string description, bool local_only, transport::Transport& transport = transport::Transport::process(),
    ShelfHooks hooks = {});

// Applies the shelf (the local shelf file of the id when there is one, else
// the server's) and returns the workspace paths it changed, in the order
// applied. Every path a server shelf names is checked before anything is
// touched. When applying fails half-way, what was applied is still saved
// and recorded, so undo brings back the edits it overwrote, and the error
// is returned.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<std::string>>> unshelve(
    runtime::Runtime& runtime, std::filesystem::path root, std::string shelf_id,
    transport::Transport& transport = transport::Transport::process());

// PromoteShelf: the shelf becomes a commit on the server, carrying the lock
// tokens of the workspace's entries (each distinct token once, in path
// order) and its workspace id, everything sent as given. With
// `delete_after` the server deletes the shelf; the client makes no call of
// its own for it. The new revision.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::uint64_t>> promote_shelf(
    std::filesystem::path root, std::string shelf_id, std::string message, bool delete_after,
    transport::Transport& transport = transport::Transport::process());

// DeleteShelf of the id. A reply that deleted nothing is NotFound "Server did
// not delete shelf '{shelf_id}'".
[[nodiscard]] runtime::Task<vesk_core::CoreResult<bool>> delete_shelf(
    std::filesystem::path root, std::string shelf_id, transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
