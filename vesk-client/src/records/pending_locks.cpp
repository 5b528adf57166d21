#include "vesk-client/records/pending_locks.hpp"

#include <algorithm>
#include <limits>

#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "vesk-client/locked_json.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::records {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

namespace {

constexpr std::string_view kEventTarget = "vesk_client::records::pending_locks";

struct LoadedQueue {
  PendingLockQueueFile queue;
  bool unreadable = false;  // a file is there but did not read as a queue
};

LoadedQueue load_queue(const std::filesystem::path& path) {
  auto bytes = locked_json::read_existing_file(path);
  if (bytes && !*bytes) return {};
  if (!bytes) return {PendingLockQueueFile{}, true};
  auto doc = vesk_core::codec::read_json<PendingLockQueueFile>(std::span<const std::uint8_t>(**bytes));
  if (!doc) return {PendingLockQueueFile{}, true};
  return {std::move(*doc), false};
}

// Every body reads through this: an unreadable queue counts as empty, but it
// is moved aside first so the write that follows cannot destroy it.
CoreResult<PendingLockQueueFile> load_for_change(const std::filesystem::path& path) {
  LoadedQueue loaded = load_queue(path);
  if (loaded.unreadable) {
    auto moved = VESK_TRY(vesk_core::fs_atomic::quarantine_corrupt_file(path));
    oslayer::events::warn(kEventTarget, "Unreadable pending lock queue set aside",
                          {oslayer::events::field("path", path.string()),
                           oslayer::events::field("quarantined_at", moved ? moved->string() : std::string())});
  }
  return std::move(loaded.queue);
}

CoreResult<void> write_back(const std::filesystem::path& path, const PendingLockQueueFile& queue) {
  if (queue.requests.empty()) {
    (void)oslayer::file::remove_file(path);
    return {};
  }
  return locked_json::write_pretty_document(path, queue, /*harden=*/false);
}

std::string new_request_id() { return "lq-" + oslayer::random::uuid_v4_simple().substr(0, 10); }

template <class Body>
auto run_locked(const std::filesystem::path& workspace_root, Body&& body)
    -> decltype(body(std::declval<const std::filesystem::path&>())) {
  const std::filesystem::path path = pending_locks_path(workspace_root);
  VESK_TRY_IO(oslayer::dirs::create_dir_all(path.parent_path()));
  return locked_json::with_locked_json_file(vesk_core::fs_atomic::lock_path_for(path),
                                            locked_json::kDefaultLockTimeout,
                                            [&]() { return body(path); });
}

}  // namespace

PendingLockQueueFile PendingLockQueueFile::load(const std::filesystem::path& path) {
  return load_queue(path).queue;
}

std::filesystem::path pending_locks_path(const std::filesystem::path& workspace_root) {
  return workspace_root / workspace::kMetadataDirName / kPendingLocksFileName;
}

std::vector<PendingLockRequest> load_pending_requests(const std::filesystem::path& workspace_root) {
  return PendingLockQueueFile::load(pending_locks_path(workspace_root)).requests;
}

CoreResult<PendingLockRequest> locked_enqueue_pending_lock(const std::filesystem::path& queue_path,
                                                           const std::string& rel_path,
                                                           const std::string& repo_path,
                                                           const PendingLockAction& action, bool server_updating,
                                                           const std::optional<std::string>& last_error) {
  PendingLockQueueFile queue = VESK_TRY(load_for_change(queue_path));
  auto it = std::find_if(queue.requests.begin(), queue.requests.end(), [&](const PendingLockRequest& r) {
    return r.rel_path == rel_path && r.action == action;
  });
  PendingLockRequest stored;
  if (it != queue.requests.end()) {
    if (it->attempts != std::numeric_limits<std::uint32_t>::max()) ++it->attempts;
    it->server_updating = server_updating;
    it->last_error = last_error;
    stored = *it;
  } else {
    stored.id = new_request_id();
    stored.rel_path = rel_path;
    stored.repo_path = repo_path;
    stored.action = action;
    stored.enqueued_at_utc = std::max<std::int64_t>(oslayer::clock::unix_now_secs(), 0);
    stored.attempts = 1;
    stored.last_error = last_error;
    stored.server_updating = server_updating;
    queue.requests.push_back(stored);
  }
  VESK_TRY(write_back(queue_path, queue));
  return stored;
}

CoreResult<bool> locked_update_pending_lock(const std::filesystem::path& queue_path, const std::string& id,
                                            std::uint32_t attempts, bool server_updating,
                                            const std::optional<std::string>& last_error) {
  PendingLockQueueFile queue = VESK_TRY(load_for_change(queue_path));
  auto it = std::find_if(queue.requests.begin(), queue.requests.end(),
                         [&](const PendingLockRequest& r) { return r.id == id; });
  const bool found = it != queue.requests.end();
  if (found) {
    it->attempts = attempts;
    it->server_updating = server_updating;
    it->last_error = last_error;
  }
  VESK_TRY(write_back(queue_path, queue));
  return found;
}

CoreResult<bool> locked_remove_pending_lock(const std::filesystem::path& queue_path, const std::string& id) {
  PendingLockQueueFile queue = VESK_TRY(load_for_change(queue_path));
  const std::size_t before = queue.requests.size();
  std::erase_if(queue.requests, [&](const PendingLockRequest& r) { return r.id == id; });
  const bool removed = queue.requests.size() < before;
  VESK_TRY(write_back(queue_path, queue));
  return removed;
}

CoreResult<PendingLockRequest> enqueue_pending_lock(const std::filesystem::path& workspace_root,
                                                    const std::string& rel_path, const std::string& repo_path,
                                                    const PendingLockAction& action, bool server_updating,
                                                    const std::optional<std::string>& last_error) {
  return run_locked(workspace_root, [&](const std::filesystem::path& path) {
    return locked_enqueue_pending_lock(path, rel_path, repo_path, action, server_updating, last_error);
  });
}

CoreResult<bool> update_pending_lock(const std::filesystem::path& workspace_root, const std::string& id,
                                     std::uint32_t attempts, bool server_updating,
                                     const std::optional<std::string>& last_error) {
  return run_locked(workspace_root, [&](const std::filesystem::path& path) {
    return locked_update_pending_lock(path, id, attempts, server_updating, last_error);
  });
}

CoreResult<bool> remove_pending_lock(const std::filesystem::path& workspace_root, const std::string& id) {
  return run_locked(workspace_root,
                    [&](const std::filesystem::path& path) { return locked_remove_pending_lock(path, id); });
}

}  // namespace vesk_client::records
