#pragma once
// `pending-locks.json` in a workspace's `.vesk` folder: lock and unlock
// requests waiting to be carried out on the server, oldest first.
//
//   {
//     "schema_version": 1,
//     "requests": [
//       {
//         "id": "lq-0123456789",
//         "rel_path": "art/hero.psd",
//         "repo_path": "/art/hero.psd",
//         "action": {
//           "kind": "acquire",
//           "comment": "retouch",
//           "steal": false
//         },
//         "enqueued_at_utc": 1760000000,
//         "attempts": 1,
//         "last_error": null,
//         "server_updating": false
//       }
//     ]
//   }
//
// The file exists only while the queue holds a request. Changes run under the
// advisory lock of pending-locks.json.lock (locked_json.hpp); readers take no
// lock. A queue file that cannot be read is moved aside before a change
// writes or deletes it, so queued requests are never silently lost.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk-client/records/schema_version.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::records {

inline constexpr const char* kPendingLocksFileName = "pending-locks.json";

struct PendingLockAcquire {
  std::string comment;
  bool steal = false;
  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<PendingLockAcquire>("acquire", field("comment", &PendingLockAcquire::comment),
                                      field("steal", &PendingLockAcquire::steal));
  }
  friend bool operator==(const PendingLockAcquire&, const PendingLockAcquire&) = default;
};

struct PendingLockRelease {
  bool force_break = false;
  std::string reason;
  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<PendingLockRelease>("release", field("force_break", &PendingLockRelease::force_break),
                                      field("reason", &PendingLockRelease::reason));
  }
  friend bool operator==(const PendingLockRelease&, const PendingLockRelease&) = default;
};

// {"kind": "acquire", "comment": ..., "steal": ...} or
// {"kind": "release", "force_break": ..., "reason": ...}. Equal when kind,
// flag and text are equal.
struct PendingLockAction {
  using Acquire = PendingLockAcquire;
  using Release = PendingLockRelease;
  std::variant<Acquire, Release> value;
  static constexpr auto describe() {
    return vesk_core::codec::internally_tagged_union<PendingLockAction>(
        "PendingLockAction", "kind", &PendingLockAction::value, "acquire", "release");
  }
  friend bool operator==(const PendingLockAction&, const PendingLockAction&) = default;
};

struct PendingLockRequest {
  std::string id;  // "lq-" + 10 lower-case hex digits
  std::string rel_path;
  std::string repo_path;
  PendingLockAction action;
  std::int64_t enqueued_at_utc = 0;
  std::uint32_t attempts = 1;
  std::optional<std::string> last_error;
  bool server_updating = false;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<PendingLockRequest>(
        "PendingLockRequest", field("id", &PendingLockRequest::id),
        field("rel_path", &PendingLockRequest::rel_path), field("repo_path", &PendingLockRequest::repo_path),
        field("action", &PendingLockRequest::action),
        field("enqueued_at_utc", &PendingLockRequest::enqueued_at_utc),
        field("attempts", &PendingLockRequest::attempts), field("last_error", &PendingLockRequest::last_error),
        field("server_updating", &PendingLockRequest::server_updating, Missing::Default));
  }
  friend bool operator==(const PendingLockRequest&, const PendingLockRequest&) = default;
};

struct PendingLockQueueFile {
  std::uint32_t schema_version = default_schema_version();  // kept as read, not checked
  std::vector<PendingLockRequest> requests;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    return record<PendingLockQueueFile>("PendingLockQueueFile", Missing::Default,
                                        field("schema_version", &PendingLockQueueFile::schema_version),
                                        field("requests", &PendingLockQueueFile::requests));
  }

  // Never fails: a missing file, one that is not UTF-8 text or one that does
  // not parse reads as the empty queue.
  static PendingLockQueueFile load(const std::filesystem::path& path);

  friend bool operator==(const PendingLockQueueFile&, const PendingLockQueueFile&) = default;
};

// {root}/.vesk/pending-locks.json
std::filesystem::path pending_locks_path(const std::filesystem::path& workspace_root);

// The workspace's queued requests in file order, read without the lock (a
// writer replaces the file atomically); never fails, like load.
std::vector<PendingLockRequest> load_pending_requests(const std::filesystem::path& workspace_root);

// Bodies for with_locked_json_file on the queue file. Each reads the queue
// afresh and ends by writing it, or by deleting the file when no request is
// left (a failed delete is ignored).
//
// Refreshes the first request with the same rel_path and an equal action
// (attempts + 1, saturating; server_updating and last_error replaced) or
// appends a new one; returns a copy of it.
vesk_core::CoreResult<PendingLockRequest> locked_enqueue_pending_lock(
    const std::filesystem::path& queue_path, const std::string& rel_path, const std::string& repo_path,
    const PendingLockAction& action, bool server_updating, const std::optional<std::string>& last_error);
// Sets attempts, server_updating and last_error of the first request with
// `id`; whether one matched.
vesk_core::CoreResult<bool> locked_update_pending_lock(const std::filesystem::path& queue_path,
                                                       const std::string& id, std::uint32_t attempts,
                                                       bool server_updating,
                                                       const std::optional<std::string>& last_error);
// Drops every request with `id`; whether any was dropped.
vesk_core::CoreResult<bool> locked_remove_pending_lock(const std::filesystem::path& queue_path,
                                                       const std::string& id);

// The operations on a workspace: create `.vesk` when missing (Io), then the
// body under pending-locks.json.lock with the standard 5 s wait.
vesk_core::CoreResult<PendingLockRequest> enqueue_pending_lock(const std::filesystem::path& workspace_root,
                                                               const std::string& rel_path,
                                                               const std::string& repo_path,
                                                               const PendingLockAction& action,
                                                               bool server_updating,
                                                               const std::optional<std::string>& last_error);
vesk_core::CoreResult<bool> update_pending_lock(const std::filesystem::path& workspace_root,
                                                const std::string& id, std::uint32_t attempts,
                                                bool server_updating,
                                                const std::optional<std::string>& last_error);
vesk_core::CoreResult<bool> remove_pending_lock(const std::filesystem::path& workspace_root,
                                                const std::string& id);

}  // namespace vesk_client::records
