/*
 * Moves a workspace to another branch, creating the branch first if asked. Local edits can be
 * parked on a shelf, then the server resolves the target and the tracked state is loaded a second
 * time. If that state has no edits and its base still agrees with the server, the tree delta is
 * applied, saved and logged here; otherwise switch_branch does the work. Both routes fill the same
 * BranchSwitchOutcome.
 */
#include "vesk-client/ops/branch.hpp"

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/ops/branch_util.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/ops/revert.hpp"
#include "vesk-client/ops/shelves.hpp"
#include "vesk-client/ops/switch.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::hash::Blake3Hash;

}  // namespace

runtime::Task<CoreResult<BranchSwitchOutcome>> create_and_switch_branch(runtime::Runtime& runtime, fs::path root,
                                                                        std::string branch,
                                                                        SwitchBranchOptions options,
                                                                        transport::Transport& transport) {
  // The entries stay compact; maps are made only for a delta applied here.
  auto first_store = workspace::open_workspace_store_shared(root);
  if (!first_store) co_return fail(std::move(first_store).error());
  // The stat cache is loaded only if edits are to be parked, since the scan in that step is the
  // one reader of it in this first copy.
  auto first = workspace::load_tracked_state(**first_store, /*with_stat_cache=*/options.park_local_edits);
  if (!first) co_return fail(std::move(first).error());
  BranchSwitchOutcome outcome;
  outcome.from_rev = first->state.base_rev;
  // Revision 0 stands for no base: had_base is then false, and the same test later rules out the
  // direct route.
  outcome.had_base = outcome.from_rev != 0;

  // A name the server would refuse is refused before anything is parked or sent.
  std::string new_branch;
  if (options.create) {
    auto normalized = vesk_core::path::normalize_ref_name(branch);
    if (!normalized) co_return fail(std::move(normalized).error());
    new_branch = std::move(*normalized);
  }

  if (options.park_local_edits) {
    auto scanned = workspace::scan_tracked_entries(root, first->tracked, first->stat_cache, std::nullopt,
                                                   workspace::unix_now_nanos());
    if (!scanned) co_return fail(std::move(scanned).error());
    // With no local edits no shelf is made and no revert runs.
    if (!scanned->entries.empty()) {
      // The paths are taken from the scan before shelving, because the revert afterwards needs the
      // list of edits as it was.
      std::vector<std::string> locals;
      locals.reserve(scanned->entries.size());
      for (const auto& entry : scanned->entries)
        locals.push_back(workspace::workspace_abs_path(root, entry.path).string());
      auto shelved = co_await shelve(runtime, root, std::nullopt, fmt::format(kAutoStashDescription, branch),
                                     /*local_only=*/true, transport);
      if (!shelved) co_return fail(std::move(shelved).error());
      outcome.parked_shelf_id = std::move(*shelved);
      // The shelving reverted them already; what this one finds is dropped.
      (void)co_await revert_files(runtime, root, std::move(locals), /*revert_all=*/false, transport);
    }
  }

  // Only the settings are read from here on.
  first->tracked = {};
  first->stat_cache = {};
  auto client = co_await transport::connect_for_workspace(first->state, transport);
  if (!client) co_return fail(std::move(client).error());
  rpc::RefServiceClient refs = client->services().refs;
  rpc::RepoServiceClient repo = client->services().repo;

  if (options.create) {
    vesk_core::rpc::CreateBranchRequest request;
    request.name = new_branch;
    // Without a start point the new branch begins at the branch the workspace is on now.
    request.source_branch = options.start_point.value_or(std::string(first->state.branch_name()));
    auto created = co_await refs.create_branch(request);
    if (!created) co_return fail(transport::classify_server_error(std::move(created.error())));
  }

  // This comes after the creation, so that a branch made a moment ago can be resolved like one
  // that already existed.
  vesk_core::rpc::ResolveRefRequest resolve;
  resolve.ref_name = branch;
  auto resolved = co_await refs.resolve_ref(resolve);
  if (!resolved) co_return fail(transport::classify_server_error(std::move(resolved.error())));
  const auto& target = resolved->message;
  // A name that resolves to something other than a branch detaches the workspace even if the
  // caller did not ask for it.
  outcome.detached = options.detach || !vesk_core::rpc::resolves_to_branch(target);
  outcome.branch = target.resolved_name;
  const std::uint64_t target_rev = target.rev;

  // The first copy is stale by now: parking may have changed the tracked files, and time has
  // passed in the calls to the server. The scan below always runs, so the stat cache is always
  // loaded this time.
  auto again = workspace::load_tracked_state(**first_store, /*with_stat_cache=*/true);
  if (!again) co_return fail(std::move(again).error());
  const workspace::WorkspaceStore& store = **first_store;
  const workspace::WorkspaceState& state = again->state;
  bool unchanged = false;
  {
    auto changed = workspace::scan_tracked_entries(root, again->tracked, again->stat_cache, std::nullopt,
                                                   workspace::unix_now_nanos());
    if (!changed) co_return fail(std::move(changed).error());
    // Edits that were not parked show up here and send the switch to switch_branch.
    unchanged = changed->entries.empty();
    again->stat_cache = {};
  }

  vesk_core::rpc::GetHeadRequest head_request;
  head_request.path = "/";
  head_request.branch = outcome.branch;
  std::optional<Blake3Hash> fingerprint;
  // A failed head call is not an error. The fingerprint stays empty, which matches the saved one
  // only if that is empty too.
  if (auto head = co_await repo.get_head(head_request); head)
    fingerprint = vesk_core::rpc::hash_if_valid(head->message.authz_fingerprint);

  // A delta is only right on top of an untouched base, so one failed condition is enough to give
  // up the direct route. The check of dehydrated entries looks at files on disk and therefore runs
  // only after the cheaper tests have passed.
  bool direct = unchanged && outcome.from_rev != 0 && state.authz_fingerprint == fingerprint &&
                !dehydrated_entries_changed(store, again->tracked) && state.base_root_node_rev_id.has_value();
  if (direct) {
    std::optional<Blake3Hash> base_root;
    // Going from revision 40 to a branch whose head is also 40, the root is already in the
    // resolved target. Going from 40 to 42, the server is asked for "r40" and that root is used.
    if (outcome.from_rev == target_rev) {
      base_root = vesk_core::rpc::hash_if_valid(target.root_node_rev_id);
    } else {
      vesk_core::rpc::ResolveRefRequest base_request;
      base_request.ref_name = fmt::format("r{}", outcome.from_rev);
      if (auto base = co_await refs.resolve_ref(base_request); base)
        base_root = vesk_core::rpc::hash_if_valid(base->message.root_node_rev_id);
    }
    // A failed lookup or an invalid hash leaves base_root empty, which also ends the direct route
    // instead of failing the switch.
    direct = base_root && *base_root == *state.base_root_node_rev_id;
  }

  if (!direct) {
    again->tracked = {};
    auto switched = co_await switch_branch(runtime, root, outcome.branch, target_rev, transport);
    if (!switched) co_return fail(std::move(switched).error());
    // This route reports the target revision and one count; the added and removed counts keep
    // their initial values.
    outcome.to_rev = switched->first;
    outcome.modified = switched->second;
    co_return outcome;
  }

  auto cas = vesk_cas::chunk_cache::open_chunk_cache();
  if (!cas) co_return fail(std::move(cas).error());
  // The old state has to be encoded before the delta, which updates the tracked table in place.
  // Encoded later, the record would show the new entries as the old ones.
  const auto pre = workspace::encode_tracked_snapshot_record(state, again->tracked);
  // The changes go into a copy, so that state still names the old branch when the log command is
  // built below.
  workspace::WorkspaceState next = state;
  next.branch_path = outcome.branch;
  workspace::TrackedTable& tracked = again->tracked;
  auto applied = co_await sync::tree_sync::apply_tree_delta(runtime, *client, **cas, store, next, tracked,
                                                             outcome.from_rev, target_rev, outcome.branch,
                                                             std::set<std::string>{});
  if (!applied) co_return fail(std::move(applied).error());
  // Only the paths the delta touched or deleted are handed over for saving, so both lists must be
  // complete.
  if (auto saved = workspace::save_state_delta(store, next, tracked, applied->touched_paths, applied->deleted_paths);
      !saved)
    co_return fail(std::move(saved).error());
  const auto command = fmt::format("vesk switch {} -> {}", vesk_oplog::oplog::command_argument(state.branch_name()),
                                   vesk_oplog::oplog::command_argument(outcome.branch));
  // Logging follows the save, so a save that fails leaves no record of a switch.
  if (auto recorded = workspace::record_after(*store.oplog, command, pre, next, tracked); !recorded)
    co_return fail(std::move(recorded).error());
  co_await notify_status_paths(root, {});
  outcome.to_rev = applied->to_rev;
  outcome.added = applied->added;
  outcome.modified = applied->modified;
  outcome.removed = applied->deleted;
  outcome.delta_extra = {applied->chunks_missing, applied->chunks_present};
  co_return outcome;
}

}  // namespace vesk_client::ops
