#pragma once
// Saving locally modified files into the chunk store before an operation
// overwrites them, and writing them back on undo and redo.
//
// A backup is a DirtyBlobBackup: the file's manifest (and the leaves of a
// two-level one), its whole-content hash and length. Its chunks live in the
// user's shared chunk store, so a restore needs neither the server nor the
// workspace database. Chunks the store already holds are neither read again
// nor stored again.
//
// Every relative path goes through resolve_backup_path, which refuses
// anything that could leave the workspace: absolute paths, drive prefixes,
// "." and ".." components, and paths whose existing part leads through a
// symbolic link out of the root. Messages quote the path as given.
//
// A restore writes ".vesk-restore-{32 hex}.tmp" beside the target, checks
// the content's hash, then renames it over the target; content that does not
// match its record never replaces a file, and no temporary file is left on
// any return.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/oplog_records.hpp"
#include "vesk-core/records.hpp"

namespace vesk_oplog::backup {

using vesk_core::hash::Blake3Hash;
using vesk_core::records::ChunkDescriptor;
using vesk_core::CoreResult;
using vesk_core::oplog_records::DirtyBlobBackup;
using vesk_core::oplog_records::DirtyBlobMap;
using vesk_core::oplog_records::WorkspaceSnapshot;

// A batch handed to the store is closed once it holds this many bytes; the
// chunk that reaches it stays in the batch.
inline constexpr std::uint64_t kPutBatchBytes = 16'777'216;
inline constexpr std::size_t kRestoreBufferBytes = 262'144;
inline constexpr std::string_view kRestoreTempPrefix = ".vesk-restore-";
inline constexpr std::string_view kRestoreTempSuffix = ".tmp";

// What a backup needs of a chunk store. chunk_store_of gives the CasStore's
// operations; the callbacks must be safe to call from several threads.
struct BackupChunkStore {
  std::function<bool(const Blake3Hash&)> contains;
  // One batch, pairs in file order, compressed by the store's policy.
  std::function<CoreResult<void>(std::span<const vesk_cas::store::ChunkToPut>)> put;
  std::function<CoreResult<void>()> flush;
  // One batch of frames received from the server or a peer, already
  // verified, stored as received (the chunk downloads use this one).
  std::function<CoreResult<void>(std::span<const vesk_cas::store::ReceivedFrame>)> insert_frames;
};
BackupChunkStore chunk_store_of(vesk_cas::store::CasStore& store);

// The path of `rel_path` inside `root` (links not resolved in the result);
// nothing on disk changes. InvalidPath refusals, in this order:
//   "Invalid relative workspace path '{}'"                       empty, or a NUL
//   "Absolute path not allowed in workspace backup/restore: '{}'" begins with '/' or '\'
//   "Disallowed path component in workspace backup/restore: '{}'" a leading "." or
//                                                                 drive prefix, any ".."
//   "Path escapes workspace via symlink: '{}'"                    the deepest existing
//                                                                 part resolves outside
CoreResult<std::filesystem::path> resolve_backup_path(const std::filesystem::path& root,
                                                      std::string_view rel_path);

// How resolve_workspace_path treats symbolic links among the existing names
// below the root: StayInside lets those that resolve inside it pass (the
// backup rule above); Refuse turns down any link at all with InvalidPath
// "Path passes through a symbolic link: '{}'" (paths a server sent);
// RefuseAbove refuses them among the folders only, for a caller that replaces
// the last name (a rename or a new link over it) rather than following it.
enum class LinkRule : std::uint8_t { StayInside, Refuse, RefuseAbove };
CoreResult<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root, std::string_view rel_path,
                                                         LinkRule links);

// Saves one file: nothing when `rel_path` does not name a regular file
// (links followed), else its backup with `rel_path` kept as given. A file
// that changes while it is saved fails with IntegrityMismatch (expected: the
// chunker's hash). Chunks stored by earlier batches stay in the store.
CoreResult<std::optional<DirtyBlobBackup>> backup_dirty_file(const std::filesystem::path& root,
                                                             vesk_cas::store::CasStore& store,
                                                             std::string_view rel_path);
CoreResult<std::optional<DirtyBlobBackup>> backup_dirty_file(const std::filesystem::path& root,
                                                             const BackupChunkStore& store,
                                                             std::string_view rel_path);

// Reads each descriptor's bytes from `file` (in order), checks them against
// its hash and hands them to the store in batches closed at put_batch_bytes.
CoreResult<void> store_missing_chunks(const std::filesystem::path& file,
                                      std::span<const ChunkDescriptor> missing,
                                      const BackupChunkStore& store);

// Saves every path in parallel, flushes the store once, then collects the
// backups by rel_path (a later equal path replaces an earlier one; paths
// that are no regular file are left out). The first failure in path order
// is returned. An empty list touches nothing.
CoreResult<DirtyBlobMap> backup_dirty_files(const std::filesystem::path& root,
                                            std::span<const std::string> rel_paths,
                                            vesk_cas::store::CasStore& store);
CoreResult<DirtyBlobMap> backup_dirty_files(const std::filesystem::path& root,
                                            std::span<const std::string> rel_paths,
                                            const BackupChunkStore& store);

// Writes every backup of the snapshot's dirty_blobs back, in key order, and
// returns the paths written. Files written before a failure stay written.
CoreResult<std::vector<std::filesystem::path>> restore_dirty_files(const std::filesystem::path& root,
                                                                   const WorkspaceSnapshot& snapshot,
                                                                   vesk_cas::store::CasStore& store);

}  // namespace vesk_oplog::backup
