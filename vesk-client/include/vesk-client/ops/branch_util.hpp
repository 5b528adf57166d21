#pragma once
// Small routines the branch operations share: a file move that survives a
// read-only destination and a failing rename, the binary-or-text test, the
// conflict folder of a binary file, the trust test of dehydrated entries and
// the client's record of one server branch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-cas/store.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/records.hpp"
#include "vesk-core/rpc/common.hpp"
#include "vesk-core/rpc/ref_responses.hpp"

namespace vesk_client::ops {

// Larger files always count as binary; text is carried in memory up to this.
inline constexpr std::uint64_t kMaxTextFileBytes = 33'554'432;
// How much of a file the binary test looks at.
inline constexpr std::size_t kBinarySniffBytes = 8'192;

// Whether anything (a file, a folder, a link, dangling or not) is at `p`,
// without following a link.
[[nodiscard]] bool exists_entry(const std::filesystem::path& p);

// Moves `source` onto `destination`: creates the destination's folders,
// clears the read-only flag of both and replaces what is there. When the
// rename fails (another volume, say) the file is copied and the source
// deleted; a source that cannot be deleted then stays, and the call still
// succeeds. Fails only when the folder cannot be made or both ways fail.
[[nodiscard]] vesk_core::CoreResult<void> move_file(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

// Copies a file's bytes in blocks (never the whole file in memory), through
// a temporary file renamed over the destination. Neither end follows a link:
// a source that is one fails to open, and a link at the destination is
// replaced by the copy, never written through.
[[nodiscard]] vesk_core::CoreResult<void> copy_file_contents(const std::filesystem::path& source,
                                                             const std::filesystem::path& destination);

// True for a file above kMaxTextFileBytes (not read) or one whose first read
// of up to kBinarySniffBytes holds a zero byte. A file that cannot be
// examined counts as text.
[[nodiscard]] bool is_binary_file(const std::filesystem::path& path);

// Leaves the three versions of a binary file and meta.json in the path's
// conflict folder, in the form load_conflict_meta reads back. The local and
// incoming versions are copied, never read into memory; the base is rebuilt
// from the chunk cache when the manifest is Flat and every chunk is there,
// else left empty. Fails only for the folder and the two copies.
[[nodiscard]] vesk_core::CoreResult<void> record_binary_conflict(
    const std::filesystem::path& root, std::string_view rel_path, std::optional<std::uint64_t> base_rev,
    vesk_cas::store::CasStore& cache, const std::optional<vesk_core::records::FileManifest>& base_manifest,
    const std::filesystem::path& local_path, const std::filesystem::path& incoming_path);

// True when a dehydrated file entry (of non-zero size) no longer has a
// placeholder or read-only file at its path, or its file cannot be read:
// the local picture of the base revision is then no longer trusted.
[[nodiscard]] bool dehydrated_entries_changed(const workspace::WorkspaceStore& store,
                                              const workspace::TrackedTable& tracked);

// The client's record of one server branch.
struct BranchRecord {
  std::string name;
  std::string description;
  vesk_core::rpc::BranchProtectionRule protection;  // the empty rule when the server sent none
  std::string created_by;
  std::uint64_t head_rev = 0;
  std::int64_t created_at_utc = 0;
  std::int64_t updated_at_utc = 0;
  bool is_default = false;
  bool is_current = false;  // the name equals the workspace's branch name byte for byte

  bool is_protected() const { return protection.protected_; }
  bool allow_amend() const { return protection.allow_amend; }
  bool allow_delete() const { return protection.allow_delete; }
  bool require_locks_for_binaries() const { return protection.require_locks_for_binaries; }
  const std::vector<std::string>& allowed_writers() const { return protection.allowed_writers; }

  [[nodiscard]] static BranchRecord from_wire(vesk_core::rpc::BranchInfo wire, std::string_view current_branch);

  friend bool operator==(const BranchRecord&, const BranchRecord&) = default;
};

}  // namespace vesk_client::ops
