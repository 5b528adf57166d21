#pragma once
// Turning the node entries of a tree snapshot or delta into workspace
// entries, one at a time in stream order: folders, links and empty files are
// written at once, files with content wait for their manifests and chunks,
// and files whose content the server does not hold become sparse
// placeholders of their logical size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/sync/materialize.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/rpc/common.hpp"

namespace vesk_client::sync::tree_entries {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

// Manifests are asked of the server at most this many hashes at a time.
inline constexpr std::size_t kManifestBatchSize = 256;

struct SparsePlaceholder {
  std::string rel_path;
  std::uint64_t logical_size = 0;
  bool readonly = false;
};

// The user's own files at the paths a sync writes. A checkout into a folder
// that already holds files passes a guard: every entry found where the
// revision puts one is either left as it is (the same content, the same
// link, a folder where a folder goes) or moved into the path's conflict side
// folder before the write, and listed. Files are written in parallel, so
// the guard may be asked from several threads.
class LocalFileGuard {
 public:
  struct SetAside {
    std::string rel_path;
    std::filesystem::path moved_to;
    friend bool operator==(const SetAside&, const SetAside&) = default;
  };
  // What the revision puts at a path. `Unknown`: content that cannot be
  // compared (a sparse placeholder of evicted content).
  struct Expected {
    enum class Kind : std::uint8_t { File, Link, Folder, Unknown };
    Kind kind = Kind::Unknown;
    Blake3Hash hash{};  // a file's whole-file hash; zeros when unknown
    std::uint64_t size = 0;
    std::string link_target;
  };

  explicit LocalFileGuard(std::filesystem::path root) : root_(std::move(root)) {}

  // True when what is at `target` already is what the revision holds there
  // (the write is skipped); false when the write may go ahead (nothing was
  // there, or it was moved aside). A file the guard cannot read counts as
  // different.
  [[nodiscard]] CoreResult<bool> keep_existing(const std::string& rel, const std::filesystem::path& target,
                                               const Expected& expected);
  // Everything moved aside, in path order.
  std::vector<SetAside> set_aside() const;

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<SetAside> set_aside_;
};

// What the conversion leaves for the content steps.
struct ConvertedEntries {
  std::vector<materialize::PendingFile> pending;
  std::vector<SparsePlaceholder> placeholders;
  std::size_t applied = 0;
};

// Applies one entry to `state` and the disk. The root entry, and kinds other
// than file, folder and link, are skipped (not counted). A server path that is
// not a plain relative path, or that would reach through a link, fails with
// InvalidPath before anything changes; a manifest hash of another length than
// 32 bytes fails with InvalidArgument.
// With a guard, what the user has at the path is kept or moved aside first.
[[nodiscard]] CoreResult<void> apply_node_entry(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                                workspace::WorkspaceState& state,
                                                const vesk_core::rpc::NodeEntry& entry, ConvertedEntries& out,
                                                LocalFileGuard* guard = nullptr);

// The disk half of apply_node_entry, for a caller that keeps the entries
// elsewhere than the state's maps: the same checks, writes and errors, and
// what the state half would record. `rel` is empty for a skipped entry.
struct WrittenNode {
  std::string rel;
  vesk_core::records::LockPolicy policy = vesk_core::records::LockPolicy::None;
  bool empty_file = false;                              // its manifest is empty_file_manifest()
  std::optional<std::size_t> pending;                   // its place in `out.pending`
};
[[nodiscard]] CoreResult<WrittenNode> write_node_entry(const std::filesystem::path& root,
                                                       vesk_cas::store::CasStore& store,
                                                       const vesk_core::rpc::NodeEntry& entry, ConvertedEntries& out,
                                                       LocalFileGuard* guard = nullptr);
// The workspace entry apply_node_entry records for an entry write_node_entry
// took, under its relative path.
[[nodiscard]] workspace::WorkspaceEntrySnapshot node_entry(const std::string& rel,
                                                           const vesk_core::rpc::NodeEntry& entry);
// The Flat manifest of no chunks an empty file gets.
[[nodiscard]] vesk_core::records::FileManifest empty_file_manifest();

// The pieces of apply_node_entry that the tree delta shares.
// The workspace entry of a node without its kind: relative and server path,
// node id, properties (a later name wins) and the pinned flag.
[[nodiscard]] workspace::WorkspaceEntrySnapshot entry_snapshot(const std::string& rel,
                                                               const vesk_core::rpc::NodeEntry& entry);
// An empty file written at once, and the empty Flat manifest recorded.
[[nodiscard]] CoreResult<void> write_empty_file(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                                workspace::WorkspaceState& state, const std::string& rel,
                                                bool readonly, LocalFileGuard* guard = nullptr);
// The same without recording the manifest.
[[nodiscard]] CoreResult<void> write_empty_file_content(const std::filesystem::path& root,
                                                        vesk_cas::store::CasStore& store, const std::string& rel,
                                                        bool readonly, LocalFileGuard* guard = nullptr);
// A folder (with missing parents) or a link made at once; its node kind.
[[nodiscard]] CoreResult<vesk_core::records::NodeKind> write_folder_or_link(const std::filesystem::path& root,
                                                                           const std::string& rel,
                                                                           const vesk_core::rpc::NodeEntry& entry,
                                                                           LocalFileGuard* guard = nullptr);
// A policy other than None is stored for `rel`; None removes it.
void record_lock_policy(workspace::WorkspaceState& state, const std::string& rel,
                        vesk_core::records::LockPolicy policy);

// The manifest hashes of `pending` that `lookup` lacks, each once, cut into
// batches of kManifestBatchSize (the last holds the rest).
[[nodiscard]] std::vector<std::vector<Blake3Hash>> missing_manifest_batches(
    const std::vector<materialize::PendingFile>& pending, const materialize::ManifestLookup& lookup);

// The sparse placeholders, on the data-parallel pool; the first failure in
// list order is returned.
[[nodiscard]] CoreResult<void> write_placeholders(const std::filesystem::path& root,
                                                  const std::vector<SparsePlaceholder>& placeholders,
                                                  LocalFileGuard* guard = nullptr);

// Every pending file from `lookup` and the chunk store, on the data-parallel
// pool; then the state's `manifests` gets each file's manifest under its
// relative path. Result: the stat rows in pending order (none for a file the
// guard kept: the next scan hashes it).
[[nodiscard]] CoreResult<std::vector<std::pair<std::string, workspace::StatCacheEntry>>> write_pending_files(
    const std::filesystem::path& root, vesk_cas::store::CasStore& store, workspace::WorkspaceState& state,
    const std::vector<materialize::PendingFile>& pending, const materialize::ManifestLookup& lookup,
    LocalFileGuard* guard = nullptr);

// The same without recording the manifests, and the recording alone: each
// pending file the lookup holds gets its manifest under its relative path
// (a later file of the same path wins).
[[nodiscard]] CoreResult<std::vector<std::pair<std::string, workspace::StatCacheEntry>>> write_pending_rows(
    const std::filesystem::path& root, vesk_cas::store::CasStore& store,
    const std::vector<materialize::PendingFile>& pending, const materialize::ManifestLookup& lookup,
    LocalFileGuard* guard = nullptr);
void record_pending_manifests(workspace::WorkspaceState& state, const std::vector<materialize::PendingFile>& pending,
                              const materialize::ManifestLookup& lookup);

// The content steps after the last entry, on the data-parallel pool: the
// sparse placeholders, then every pending file from `lookup` and the chunk
// store. The state's `manifests` gets each written file's manifest under its
// relative path. Result: the stat rows in pending order, for one stat-cache
// save by the caller. The first failure (in list order) is returned.
[[nodiscard]] CoreResult<std::vector<std::pair<std::string, workspace::StatCacheEntry>>> write_content(
    const std::filesystem::path& root, vesk_cas::store::CasStore& store, workspace::WorkspaceState& state,
    const ConvertedEntries& converted, const materialize::ManifestLookup& lookup);

}  // namespace vesk_client::sync::tree_entries
