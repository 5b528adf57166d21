#pragma once
// The push: the content half of a commit or a shelve. The changed paths
// become the revision's tree mutations and wire manifests; every distinct
// chunk of the changed files is offered once with NegotiateHaveWant, the
// session the server names is saved before anything is uploaded, and the
// chunks the server wants go up in one stream, or four for large uploads.
//
//   auto pushed = co_await push_chunks(rt, std::nullopt, client, store, state, paths);
//   // then CommitSession (or CreateShelf) with pushed->mutations, ->manifests
//   // and ->upload_session_id

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/sync/upload.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/records.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::sync {

// From this many chunks to upload on (without interrupt_after), the upload
// runs as kUploadParts streams at once, each over a connection of its own.
inline constexpr std::size_t kParallelUploadThreshold = 128;
inline constexpr std::size_t kUploadParts = 4;

inline constexpr std::string_view kTrackedFileMissing =
    "Tracked file '{}' is missing on disk; run `vesk reconcile` or `vesk rm` before committing";
inline constexpr std::string_view kSimulatedInterruption =
    "Simulated network interruption after {}/{} chunks (session {})";

// TreeMutation.op values the push produces.
inline constexpr std::int32_t kOpPutFile = 1;
inline constexpr std::int32_t kOpAddDirectory = 2;
inline constexpr std::int32_t kOpPutSymlink = 3;
inline constexpr std::int32_t kOpDelete = 4;
inline constexpr std::int32_t kOpMove = 5;
inline constexpr std::int32_t kOpSetProperty = 7;
inline constexpr std::int32_t kOpDeleteProperty = 8;

// A committed path that has content to upload, and its local file.
struct UploadPath {
  std::string path;  // the workspace path, as committed
  std::filesystem::path local;
};

// The path's content is uploaded when its entry exists, is not scheduled
// "deleted", is a file whose own metadata (links not followed) can be read,
// and is not a dehydrated entry whose file is still a placeholder or
// read-only.
[[nodiscard]] std::optional<UploadPath> select_upload_path(
    const std::map<std::string, vesk_core::oplog_records::WorkspaceEntrySnapshot>& entries, const std::filesystem::path& root,
    std::string_view path);

// One file whose content was chunked for the push.
struct PreparedFile {
  vesk_core::records::FileManifest manifest;
  std::string rel_path;
  std::vector<vesk_core::records::ChunkDescriptor> chunks;  // file order
  std::uint64_t file_index = 0;                             // into the file list
  bool skip_compression = false;
};

// Everything the push sends, before the server is asked anything.
struct PushPlan {
  std::vector<vesk_core::rpc::TreeMutation> mutations;
  std::vector<vesk_core::rpc::FileManifest> manifests;  // one per prepared file, every chunk flat
  std::vector<PreparedFile> files;
  UploadFileList file_list;
  // Every distinct chunk once, at the first file and offset that holds it.
  std::vector<UploadChunkRef> offers;
};

// Chunks the paths that have content (one file on this thread, several on
// the data-parallel pool) and builds the mutations in `paths` order: a move
// before its content, a deletion alone, then the properties in key order and
// the recorded property deletions the entry no longer has. A tracked file
// missing on disk fails with NotFound (kTrackedFileMissing).
[[nodiscard]] vesk_core::CoreResult<PushPlan> plan_push(const std::filesystem::path& root,
                                                        const workspace::WorkspaceState& state,
                                                        std::span<const std::string> paths,
                                                        const workspace::DeletedPropsRows& deleted_props);

// The chunks to upload cut into the streams that run at once: one below
// kParallelUploadThreshold, else kUploadParts consecutive parts of
// ceil(n / 4) chunks, the last taking the rest.
[[nodiscard]] std::vector<std::vector<UploadChunkRef>> upload_parts(std::vector<UploadChunkRef> chunks);

struct PushResult {
  std::string upload_session_id;
  std::vector<vesk_core::rpc::TreeMutation> mutations;
  std::vector<vesk_core::rpc::FileManifest> manifests;
};

// The whole push. The session the server names is stored in the state and
// the workspace database before anything is uploaded, so a push that fails
// later (a refused bitmap, an upload failure, the simulated interruption)
// leaves it for the next push to resume. On success the state's manifests
// hold every prepared file's manifest (saving them is the caller's).
// `interrupt_after`, a testing aid: at most that many wanted chunks go up,
// in one stream, and the push then fails as if the network had dropped.
runtime::Task<vesk_core::CoreResult<PushResult>> push_chunks(runtime::Runtime& runtime,
                                                             std::optional<std::uint64_t> interrupt_after,
                                                             transport::ServerClient client,
                                                             workspace::WorkspaceStore store,
                                                             workspace::WorkspaceState& state,
                                                             std::vector<std::string> paths);

// The same for a state whose entries and manifests are in `tracked`: only
// the given paths' entries are read, and the prepared manifests go into the
// table.
runtime::Task<vesk_core::CoreResult<PushResult>> push_chunks(runtime::Runtime& runtime,
                                                             std::optional<std::uint64_t> interrupt_after,
                                                             transport::ServerClient client,
                                                             workspace::WorkspaceStore store,
                                                             workspace::WorkspaceState& state,
                                                             workspace::TrackedTable& tracked,
                                                             std::vector<std::string> paths);

// The session of a push once the call that used it (CommitSession or
// CreateShelf) has ended: forgotten, in the state and the database, after
// success (`failure` null) and after a failure that is not retryable; a
// retryable failure keeps it for the next attempt to resume. A failed write
// only means the next push offers a stale session, so it is ignored.
void settle_upload_session(const workspace::WorkspaceStore& store, workspace::WorkspaceState& state,
                           const vesk_core::error::CoreError* failure);

}  // namespace vesk_client::sync
