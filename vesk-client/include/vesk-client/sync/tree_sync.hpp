#pragma once
// Filling a workspace from the server's tree: the whole tree of one revision
// (the snapshot, for a checkout) or only what changed between two revisions
// (the delta, for a branch switch). Both read the whole stream before they
// touch the disk, refuse a server path that would leave the workspace,
// fetch the manifests and chunks the client lacks, write the files on the
// data-parallel pool and save the stat cache once at the end. The state is
// changed in memory only; saving it is the caller's job.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/materialize.hpp"
#include "vesk-client/sync/tree_entries.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::sync::tree_sync {

// The Flat manifests of the state, keyed by their manifest hash (Two-level
// ones are not added; one that cannot be hashed is skipped).
[[nodiscard]] materialize::ManifestLookup seed_manifest_lookup(const workspace::WorkspaceState& state);
[[nodiscard]] materialize::ManifestLookup seed_manifest_lookup(const workspace::TrackedTable& tracked);

// Fills the workspace with the tree of `revision` (the server's choice when
// absent): the state's base revision becomes the streamed one and its base
// root id the head's when the branch head is that revision. Result: the
// number of entries applied. A failed stream changes nothing; a later failure
// leaves what was done so far and no stat-cache rows. With a guard, what
// the folder already holds at the revision's paths is kept when it is the
// same and moved aside first when it is not (tree_entries::LocalFileGuard).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::uint64_t>> sync_snapshot(
    runtime::Runtime& runtime, transport::ServerClient client, vesk_cas::store::CasStore& store,
    const workspace::WorkspaceStore& workspace, workspace::WorkspaceState& state,
    std::optional<std::uint64_t> revision, tree_entries::LocalFileGuard* guard = nullptr);
// The same sync with the entries and manifests put into `tracked` instead of
// the state's maps, which it leaves alone: the same requests, files, stat
// rows, lock policies, result and errors, and the table holds what the maps
// would. The paths are kept as they stream, and the table is built in one
// pass once the files are written (an empty table; into one that holds
// entries they are put one by one); after a failure it is as it was.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::uint64_t>> sync_snapshot(
    runtime::Runtime& runtime, transport::ServerClient client, vesk_cas::store::CasStore& store,
    const workspace::WorkspaceStore& workspace, workspace::WorkspaceState& state, workspace::TrackedTable& tracked,
    std::optional<std::uint64_t> revision, tree_entries::LocalFileGuard* guard = nullptr);

// What a delta changed; callers save only these paths of the state.
struct TreeDeltaReport {
  std::vector<std::string> touched_paths;  // added or modified, in stream order (repeats kept)
  std::vector<std::string> deleted_paths;
  std::uint64_t from_rev = 0;
  std::uint64_t to_rev = 0;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  // Chunk references of the files written, by whether the store held them
  // (a chunk two files share counts twice).
  std::uint64_t chunks_missing = 0;
  std::uint64_t chunks_present = 0;
};

// Moves the workspace from `from_rev` to `to_rev` of `branch_path`. Paths in
// `keep_paths` (workspace-relative; they have local changes) stop being
// tracked when deleted but stay on disk, and are always rewritten when added.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<TreeDeltaReport>> apply_tree_delta(
    runtime::Runtime& runtime, transport::ServerClient client, vesk_cas::store::CasStore& store,
    const workspace::WorkspaceStore& workspace, workspace::WorkspaceState& state, std::uint64_t from_rev,
    std::optional<std::uint64_t> to_rev, std::string branch_path, const std::set<std::string>& keep_paths);
// The same delta with the entries and manifests in `tracked` (the state's
// maps are not read): the same requests, files, stat rows, lock policies,
// report and errors, and the table holds what the maps would.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<TreeDeltaReport>> apply_tree_delta(
    runtime::Runtime& runtime, transport::ServerClient client, vesk_cas::store::CasStore& store,
    const workspace::WorkspaceStore& workspace, workspace::WorkspaceState& state, workspace::TrackedTable& tracked,
    std::uint64_t from_rev, std::optional<std::uint64_t> to_rev, std::string branch_path,
    const std::set<std::string>& keep_paths);

}  // namespace vesk_client::sync::tree_sync
