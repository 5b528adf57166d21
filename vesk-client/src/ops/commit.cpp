/*
 * Turns the local changes of a workspace into one server revision, then brings the local records
 * in line with it. A status scan is narrowed to a list of paths, their chunks are pushed, and one
 * request asks the server for the revision. Once it answers, the tracked table and base revision
 * are updated in memory and saved, followed by the stat cache and the operation log. These steps
 * share the one tracked context opened at the start, so their order matters. A commit that was not
 * narrowed also sends a status notice, limited in time, whose loss does no harm.
 */
#include "vesk-client/ops/commit.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/text.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/ops/tracked_context.hpp"
#include "vesk-client/sync/push.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/pb/bytes.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"
#include "vesk-oplog/oplog.hpp"
#include "vesk-vfs/ipc.hpp"

namespace vesk_client::ops {

using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::CoreError;

namespace {

// What the walk over the status picked.
struct Selection {
  // In scan order. The push, the table update and the save all work from this one list.
  std::vector<std::string> paths;
  std::vector<std::string> lock_tokens;  // distinct, in file order
};

// Applies the changelist and path filters before it looks at the status, so a conflicted or
// missing file stops the commit only when it would be part of it. The first such file ends the
// walk with its path in the error.
CoreResult<Selection> select_entries(const std::vector<workspace::StatusEntry>& scanned,
                                     const workspace::TrackedTable& tracked, const CommitOptions& options,
                                     const std::optional<std::vector<std::string>>& filter) {
  Selection selection;
  std::set<std::string> seen_tokens;
  for (const auto& entry : scanned) {
    if (options.changelist && entry.changelist_id != *options.changelist) continue;
    if (filter && !commit_path_selected(entry.path, *filter)) continue;
    if (entry.status == "conflicted") return fail(CoreError::conflict(entry.path, kResolveConflictFirst));
    if (entry.status == workspace::kStatusMissing)
      return fail(CoreError::conflict(entry.path, kTrackedFileMissingOnCommit));
    selection.paths.push_back(entry.path);
    // The lock token comes from the tracked table; a path without an entry there is still
    // committed, only without a token.
    if (const auto found = tracked.find(entry.path); found && found->has_entry()) {
      const auto& token = found->lock_token();
      // The insert reports true only the first time a token is seen, so tokens A, B, A go out as
      // A, B. Empty tokens are left out.
      if (token && !token->empty() && seen_tokens.insert(*token).second) selection.lock_tokens.push_back(*token);
    }
  }
  return selection;
}

// The state after the server made the revision: committed entries clean,
// deleted ones gone. Hands back the stat-cache rows to write and the paths
// removed.
struct LocalUpdate {
  std::vector<std::pair<std::string, workspace::StatCacheEntry>> stat_rows;
  std::vector<std::string> removed;
};

// `now_ns` is read before the commit looked at any file.
LocalUpdate update_committed_entries(const std::filesystem::path& root, const workspace::WorkspaceState& state,
                                     workspace::TrackedTable& tracked, const std::vector<std::string>& committed,
                                     bool keep_locks, unsigned __int128 now_ns) {
  LocalUpdate update;
  for (const auto& path : committed) {
    const auto local = workspace::workspace_abs_path(root, path);
    auto found = tracked.entry(path);
    // A path with no entry is treated like a deleted one: it leaves the table and is reported as
    // removed, so the save and the stat cache drop it too.
    if (!found || found->scheduled_state == "deleted") {
      tracked.erase(path);
      update.removed.push_back(path);
      continue;
    }
    auto& entry = *found;
    entry.scheduled_state = "clean";
    entry.changelist_id = workspace::kDefaultChangelistId;
    entry.moved_from.reset();
    const auto manifest = tracked.manifest(path);
    // Hash and size are taken from the manifest in the table. A kind that is not a file, or a path
    // without a manifest, keeps the values it had.
    if (auto* file = std::get_if<vesk_core::records::NodeKindFile>(&entry.kind.value); file && manifest) {
      file->manifest_hash = manifest->hash();
      file->logical_size = manifest->total_size();
    }
    // Without keep_locks the entry forgets its lock, and a file whose policy requires one becomes
    // read-only again. This comes before the attributes are read below, so the stat row describes
    // the file as it is left. A failure to set the flag is ignored.
    if (!keep_locks) {
      entry.lock_token.reset();
      entry.lock_owner.reset();
      const auto policy = state.lock_policies.find(path);
      if (policy != state.lock_policies.end() && policy->second == vesk_core::records::LockPolicy::Required)
        (void)workspace::set_file_readonly(local, true);
    }
    tracked.put_entry(path, std::move(entry));
    // A stat row carries the whole-file hash, which only the manifest supplies, so without one
    // there is no row to write.
    if (!manifest) continue;
    if (auto attributes = oslayer::attributes::get_attributes(local, /*follow_links=*/false)) {
      auto row = workspace::stat_cache_entry_from_metadata(*attributes);
      row.manifest_whole_hash = manifest->whole_file_blake3();
      if (auto settled = workspace::settled_stat_row(row, now_ns)) update.stat_rows.emplace_back(path, *settled);
    }
  }
  return update;
}

}  // namespace

// True when the path is one of the given ones or lies below it. Given "art/a", it selects "art/a"
// and "art/a/x.png" but not "art/ab.png", because the character after the prefix must be a slash.
// The size comparison comes first and keeps that index in range. An empty given path selects
// everything.
bool commit_path_selected(std::string_view path, const std::vector<std::string>& filter) {
  return std::ranges::any_of(filter, [&](const std::string& given) {
    return given.empty() || given == path ||
           (path.size() > given.size() && path.starts_with(given) && path[given.size()] == '/');
  });
}

// Nothing in the local state moves to the new revision until commit_session has answered. An error
// returned after that point comes from the local saving or recording, with the revision already
// made on the server.
runtime::Task<CoreResult<CommitOutcome>> commit_changelist(runtime::Runtime& runtime, std::filesystem::path root,
                                                           CommitOptions options, transport::Transport& transport) {
  auto context = open_tracked_operation_context(root);
  if (!context) co_return fail(std::move(context).error());
  auto& store = *context->store;
  auto& state = context->state;
  auto& tracked = context->tracked;

  // A missing message and one made only of white space both end up empty, which the amend checks
  // below rely on.
  const std::string message(oslayer::text::trim_unicode_space(options.message.value_or(std::string())));
  // At base revision 0 there is no earlier commit that could be amended.
  if (options.amend && state.base_rev == 0) co_return fail(CoreError::invalid_argument(kAmendInitialRevision));

  // Given local paths become workspace paths; an empty list filters nothing.
  std::optional<std::vector<std::string>> filter;
  if (options.paths && !options.paths->empty()) {
    filter.emplace();
    for (const auto& local : *options.paths) {
      auto rel = workspace::local_to_repo_path(root, local);
      if (!rel) co_return fail(std::move(rel).error());
      filter->push_back(std::move(*rel));
    }
  }

  // Before the scan reads any file: rows are stored only for files that had
  // settled by then.
  const unsigned __int128 now = workspace::unix_now_nanos();
  auto scanned = scan_tracked_status(store, root, tracked);
  if (!scanned) co_return fail(std::move(scanned).error());
  auto selection = select_entries(*scanned, tracked, options, filter);
  if (!selection) co_return fail(std::move(selection).error());
  const auto& committed = selection->paths;
  // An amend may change only the message, so it needs files or a message. A plain commit needs at
  // least one file, whatever its message.
  if (options.amend && committed.empty() && message.empty())
    co_return fail(CoreError::invalid_argument(kNothingToAmend));
  if (!options.amend && committed.empty()) co_return fail(CoreError::invalid_argument(kNothingToCommit));

  // Connects only after the local checks, so a commit refused by them costs no connection.
  auto client = co_await transport::connect_for_workspace(state, transport);
  if (!client) co_return fail(std::move(client).error());

  vesk_core::rpc::CommitSessionRequest request;
  // Empty here only for an amend that changes just the message; the request then carries no upload
  // session, mutations or manifests.
  if (!committed.empty()) {
    auto pushed = co_await sync::push_chunks(runtime, options.push_option, *client, store, state, tracked, committed);
    if (!pushed) co_return fail(std::move(pushed).error());
    request.upload_session_id = std::move(pushed->upload_session_id);
    request.mutations = std::move(pushed->mutations);
    request.manifests = std::move(pushed->manifests);
  }
  request.base_rev = state.base_rev;
  request.message = message;
  request.lock_tokens = selection->lock_tokens;
  request.keep_locks = options.keep_locks;
  request.workspace_id = state.workspace_id;
  request.commit_mode = options.amend ? 1 : 0;
  if (state.base_root_node_rev_id) request.base_root_node_rev_id = vesk_core::pb::Bytes::of(*state.base_root_node_rev_id);
  request.option_flag = true;
  // Marks an amend whose message is empty, so the empty text is not taken for a new message. A
  // plain commit with an empty message leaves it false.
  request.keep_message = options.amend && message.empty();
  request.branch = std::string(state.branch_name());
  request.extra_parent_revs = options.parent_revs;

  auto transfer = client->services().transfer;
  auto answered = co_await transfer.commit_session(request);
  if (!answered) {
    // Settling the upload session needs the classified error, so it gets a pointer to it before
    // the error is moved into the result. The success path passes nullptr instead.
    auto error = transport::classify_server_error(std::move(answered.error()));
    sync::settle_upload_session(store, state, &error);
    co_return fail(std::move(error));
  }
  const auto& response = answered->message;
  sync::settle_upload_session(store, state, nullptr);
  state.base_rev = response.new_rev;
  const auto new_root = vesk_core::rpc::committed_root_hash(response);
  // An answer without a root hash leaves the root recorded before; the outcome below then reports
  // 64 zeros.
  if (new_root) state.base_root_node_rev_id = *new_root;

  // Must run before the save: it edits the table rows that save_state_delta writes and yields the
  // removed paths that the save needs.
  auto update = update_committed_entries(root, state, tracked, committed, options.keep_locks, now);
  if (auto saved = workspace::save_state_delta(store, state, tracked, committed, update.removed); !saved)
    co_return fail(std::move(saved).error());
  if (auto cleared = workspace::clear_deleted_props(store, committed); !cleared)
    co_return fail(std::move(cleared).error());
  (void)workspace::save_stat_cache(store, update.stat_rows, update.removed);

  // Built from the trimmed message, not from what was typed: an amend with the message fix is
  // logged as vesk commit --amend -m followed by the quoted text.
  const auto command = fmt::format("vesk commit {}-m {}", options.amend ? "--amend " : "",
                                   vesk_oplog::oplog::quote_command_text(message));
  if (auto recorded = record_tracked_operation(*context, command); !recorded)
    co_return fail(std::move(recorded).error());

  // A commit narrowed by changelist or paths sends no notice.
  if (!options.changelist && !filter) co_await notify_status_paths(root, {});

  CommitOutcome outcome;
  outcome.hook_output = response.hook_output;
  outcome.committed_paths = committed;
  outcome.new_root_node_rev_id = new_root ? new_root->to_hex() : std::string(64, '0');
  outcome.new_rev = response.new_rev;
  outcome.amend_count = response.amend_count;
  co_return outcome;
}

namespace {

// The notice raced against its bound, on the caller's executor.
runtime::Task<void> notify_within_bound(std::filesystem::path root, std::vector<std::string> paths) {
  using namespace asio::experimental::awaitable_operators;
  try {
    vesk_vfs::ipc::IpcSettings settings;
    settings.busy_wait = kNotifyStatusBound;
    settings.other_timeout = kNotifyStatusBound;
    // The same bound limits the IPC waits and the race as a whole, so the caller is not held up by
    // a chain of waits that each stay within it. as_tuple hands the timer's error code back as a
    // value, so its wait does not throw.
    asio::steady_timer bound(co_await asio::this_coro::executor, kNotifyStatusBound);
    (void)co_await (vesk_vfs::ipc::notify_paths_changed(std::nullopt, std::move(root), std::move(paths), settings) ||
                    bound.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  } catch (const std::exception&) {
    // A notice the agent missed is caught up by its own scan.
  }
}

}  // namespace

runtime::Task<void> notify_status_paths(std::filesystem::path root, std::vector<std::string> paths) {
  // Both sides of the race on one strand: on the runtime's several threads
  // they could finish at the same moment and race inside the operator's
  // cancellation (a use after free under load).
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, notify_within_bound(std::move(root), std::move(paths)), asio::use_awaitable);
}

// Gives the command text of the operation that this one reverses. When it reverses nothing, the
// store does not open or the earlier operation cannot be read, the operation's own text is used,
// so callers have no error to handle.
std::string describe_reversed_operation(const std::filesystem::path& root,
                                        const vesk_core::oplog_records::WorkspaceOperation& operation) {
  if (!operation.reverses_op_id) return operation.command_invoked;
  auto store = workspace::open_workspace_store(root);
  if (!store) return operation.command_invoked;
  auto reversed = store->oplog->get_operation(*operation.reverses_op_id);
  return reversed ? reversed->command_invoked : operation.command_invoked;
}

}  // namespace vesk_client::ops
