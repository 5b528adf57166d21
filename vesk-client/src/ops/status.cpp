#include "vesk-client/ops/status.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oslayer/parallel.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-core/rpc/auth.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-vfs/ipc.hpp"

namespace vesk_client::ops {

namespace {

using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;

// Only successes are read: a call's failure and an escaped exception alike
// leave nothing.
template <class T>
const T* answered(const runtime::MemberOutcome<grpc::RpcResult<rpc::Response<T>>>& outcome) {
  if (!outcome || !*outcome) return nullptr;
  return &(*outcome)->message;
}

// An answer, or a refusal the server itself sent. A call the transport
// ended (its status says "transport error: ..."), one on a channel that
// could not connect (Unknown, "Service was not ready: ...") and one the
// server could not take (unavailable, past its deadline, cancelled) do not
// count.
template <class T>
bool reached_server(const runtime::MemberOutcome<grpc::RpcResult<T>>& outcome) {
  if (!outcome) return false;
  if (*outcome) return true;
  using grpc::StatusCode;
  const grpc::RpcStatus& failed = outcome->error();
  if (failed.message().starts_with(grpc::kTransportErrorLead)) return false;
  const StatusCode code = failed.code();
  return code != StatusCode::Unavailable && code != StatusCode::DeadlineExceeded && code != StatusCode::Cancelled &&
         code != StatusCode::Unknown;
}

bool refresh_user(workspace::WorkspaceState& state, const vesk_core::rpc::WhoAmIResponse& who) {
  bool changed = false;
  if (!who.effective_role.empty() && who.effective_role != state.effective_role) {
    state.effective_role = who.effective_role;
    changed = true;
  }
  std::optional<std::string> org;
  if (!who.server_org.empty()) org = who.server_org;
  if (org != state.server_org) {
    state.server_org = std::move(org);
    changed = true;
  }
  return changed;
}

// The query raced against its bound, on the caller's executor.
runtime::Task<std::optional<std::set<std::string>>> hint_within_bound(std::filesystem::path root) {
  using namespace asio::experimental::awaitable_operators;
  try {
    // The settings bound each read and write, and a busy pipe's retries;
    // the timer bounds the whole exchange, connecting included.
    vesk_vfs::ipc::IpcSettings settings;
    settings.busy_wait = kDirtyHintBound;
    settings.other_timeout = kDirtyHintBound;
    asio::steady_timer bound(co_await asio::this_coro::executor, kDirtyHintBound);
    auto first = co_await (vesk_vfs::ipc::query_dirty_paths(std::nullopt, std::move(root), settings) ||
                           bound.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    auto* answer = std::get_if<0>(&first);
    if (!answer || !*answer || !(*answer)->tracked || (*answer)->overflowed) co_return std::nullopt;
    std::set<std::string> hint;
    for (std::string& path : (*answer)->dirty_rel_paths) {
      std::string lowered = path;
      std::ranges::transform(lowered, lowered.begin(), oslayer::text::ascii_lower);
      hint.insert(std::move(lowered));
      hint.insert(std::move(path));
    }
    co_return hint;
  } catch (const std::exception&) {
    co_return std::nullopt;  // the scan then covers every entry
  }
}

struct StateAndCache {
  CoreResult<workspace::TrackedState> state;
  CoreResult<workspace::TrackedStatCache> cache;
};

runtime::Task<runtime::BlockingResult<StateAndCache>> read_state_and_cache(
    runtime::Runtime& runtime, std::shared_ptr<workspace::WorkspaceStore> store) {
  auto job = [store] {
    CoreResult<workspace::TrackedState> state = workspace::load_tracked_state(*store, /*with_stat_cache=*/true);
    if (!state) return StateAndCache{std::move(state), workspace::TrackedStatCache{}};
    workspace::TrackedStatCache cache = std::move(state->stat_cache);
    return StateAndCache{std::move(state), std::move(cache)};
  };
  co_return co_await runtime.run_blocking(std::move(job));
}

// A job that ended in an exception, as the I/O failure it stands for.
CoreError scan_failure(const std::string& what) {
  return CoreError::from_io(
      oslayer::IoError::with_text(oslayer::IoErrorKind::Other, fmt::format("Status scan failed: {}", what)));
}

}  // namespace

LockRow lock_row(const vesk_core::rpc::LockInfo& lock) {
  return {lock.repo_path, lock.owner, lock.workspace_id, lock.acquired_at_utc, lock.comment};
}

bool at_server_head(const ServerStatusItems& items, const workspace::WorkspaceState& state) {
  return items.server_head_rev && *items.server_head_rev == state.base_rev && state.base_root_node_rev_id &&
         items.server_root_node_rev_id && *items.server_root_node_rev_id != Blake3Hash{} &&
         *items.server_root_node_rev_id == *state.base_root_node_rev_id;
}

runtime::Task<StatusJoinOutcomes> status_join(runtime::Task<WhoAmICallResult> who_am_i,
                                              runtime::Task<LocksCallResult> locks,
                                              runtime::Task<PresenceCallResult> presence,
                                              runtime::Task<HeadCallResult> head) {
  co_return co_await runtime::join_all(std::move(who_am_i), std::move(locks), std::move(presence), std::move(head));
}

runtime::Task<void> fetch_server_status(workspace::WorkspaceState& state, const workspace::WorkspaceStore& store,
                                        ServerStatusItems& items, transport::Transport& transport,
                                        MetaSaver save_meta) {
  items = ServerStatusItems{};
  items.reached = false;
  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return;  // offline: no server items

  const std::string branch(state.branch_name());
  vesk_core::rpc::ListLocksRequest lock_request;
  lock_request.path = "/";
  lock_request.branch = branch;
  vesk_core::rpc::ListTeamPresenceRequest presence_request;
  presence_request.path = "/";
  vesk_core::rpc::GetHeadRequest head_request;
  head_request.path = "/";
  head_request.branch = branch;
  // Each member calls through its own copy of its service client.
  rpc::AuthServiceClient auth = client->services().auth;
  rpc::LockServiceClient lock_client = client->services().locks;
  rpc::LockServiceClient presence_client = client->services().locks;
  rpc::RepoServiceClient repo = client->services().repo;
  auto [who, locks, presence, head] =
      co_await status_join(auth.who_am_i(vesk_core::rpc::WhoAmIRequest{}), lock_client.list_locks(lock_request),
                           presence_client.list_team_presence(presence_request), repo.get_head(head_request));

  items.reached = reached_server(who) || reached_server(locks) || reached_server(presence) || reached_server(head);
  if (const auto* got = answered(head)) {
    items.server_head_rev = got->head_rev;
    items.server_root_node_rev_id = vesk_core::rpc::hash_if_valid(got->root_node_rev_id);
    const auto& root = items.server_root_node_rev_id;
    if (got->head_rev == state.base_rev && state.base_root_node_rev_id && root && *root != Blake3Hash{} &&
        *root != *state.base_root_node_rev_id)
      items.root_mismatch = true;
  }
  if (const auto* got = answered(who); got && refresh_user(state, *got)) {
    // Only the two fields: the state was loaded before the scan and the
    // calls, and an operation may have saved a new base since.
    const auto saved = save_meta ? save_meta(store, state)
                                 : workspace::save_role_and_org(store, state.effective_role, state.server_org);
    (void)saved;  // the status shows the new values either way
  }
  if (const auto* got = answered(locks))
    for (const auto& l : got->locks) items.lock_rows.push_back(lock_row(l));
  if (const auto* got = answered(presence))
    for (const auto& p : got->items)
      items.presence_rows.push_back(
          {p.user, p.workspace_id, p.changelist_id, p.changelist_description, p.repo_path, p.state});
}

runtime::Task<std::optional<std::set<std::string>>> dirty_path_hint(std::filesystem::path root) {
  // Both sides of the race on one strand, as notify_status_paths does: on
  // several threads they could finish together inside the operator's
  // cancellation.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, hint_within_bound(std::move(root)), asio::use_awaitable);
}

runtime::Task<CoreResult<WorkspaceStatus>> collect_workspace_status(runtime::Runtime& runtime,
                                                                    std::filesystem::path root, bool with_server,
                                                                    transport::Transport& transport) {
  auto opened = workspace::open_workspace_store_shared(root);
  if (!opened) co_return fail(std::move(opened).error());
  const std::shared_ptr<workspace::WorkspaceStore> store = std::move(*opened);

  // The state and the stat cache (a row per tracked file each) are read side
  // by side on the blocking pool while the agent is asked for its hint.
  auto [hinted, read] = co_await runtime::join_all(dirty_path_hint(root), read_state_and_cache(runtime, store));
  if (!read) co_return fail(scan_failure(read.error()));
  if (!*read) co_return fail(scan_failure(read->error()));
  StateAndCache& loaded = **read;
  if (!loaded.state) co_return fail(std::move(loaded.state).error());
  if (!loaded.cache) co_return fail(std::move(loaded.cache).error());
  const std::optional<std::set<std::string>> hint = hinted ? std::move(*hinted) : std::nullopt;
  WorkspaceStatus status;
  status.root = root;
  status.state = std::move(loaded.state->state);
  status.tracked = std::move(loaded.state->tracked);

  // The scan reads every tracked file's metadata and hashes the changed
  // ones: on the blocking pool too, so the workers keep serving the network.
  const std::function<CoreResult<void>(const workspace::StatCacheUpdates&)> save =
      [store](const workspace::StatCacheUpdates& updates) { return workspace::save_stat_cache(*store, updates, {}); };
  // A named job: g++ 12 mishandles a lambda temporary inside co_await.
  auto job = [&root, &status, &hint, &loaded, &save] {
    return workspace::scan_with_untracked(root, status.tracked, *loaded.cache, /*update_cache=*/true, hint, save);
  };
  auto scanned = co_await runtime.run_blocking(std::move(job));
  if (!scanned) co_return fail(scan_failure(scanned.error()));
  if (!*scanned) co_return fail(std::move(*scanned).error());
  workspace::ScanWithUntracked& found = **scanned;

  if (!hint) {
    std::vector<std::string> paths;
    paths.reserve(found.entries.size());
    for (const auto& e : found.entries) paths.push_back(e.path);
    co_await notify_status_paths(root, std::move(paths));
  }

  // Both lists come sorted by path: one stable merge keeps a tracked row
  // before an untracked one of the same path.
  status.changes.reserve(found.entries.size() + found.untracked.size());
  for (auto& e : found.entries)
    status.changes.push_back({std::move(e.path), std::move(e.status), std::move(e.changelist_id),
                              std::move(e.lock_owner)});
  const auto tracked_end = static_cast<std::ptrdiff_t>(status.changes.size());
  std::ranges::move(found.untracked, std::back_inserter(status.changes));
  std::inplace_merge(status.changes.begin(), status.changes.begin() + tracked_end, status.changes.end(),
                     [](const workspace::StatusRow& a, const workspace::StatusRow& b) { return a.path < b.path; });

  if (with_server) co_await fetch_server_status(status.state, *store, status.server, transport);
  status.up_to_date = at_server_head(status.server, status.state);
  co_return status;
}

}  // namespace vesk_client::ops
