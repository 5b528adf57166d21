#pragma once
// Conflict side files of a workspace.
//
// When an incoming and a local change meet in one file, record_conflict picks
// the side that changed or merges the text line by line; a conflict leaves
// the three versions in a side folder
//
//   .vesk/conflicts/{short hex of BLAKE3(rel path)}/
//       base{ext}  local{ext}  remote{ext}  meta.json
//
// ({ext}: the path's extension reduced to at most 16 of [A-Za-z0-9_-], with
// its dot; none when nothing is left). A binary conflict also keeps the
// remote version next to the working file as "{file}.theirs". Older side
// copies may sit next to the working file ("{file}.theirs|.mine|.base") or in
// the conflicts folder ("a_b_c.theirs" for a/b/c); resolving reads both
// places and removes the ones next to the working file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/codec/describe.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreResult;

struct WorkspaceStore;

inline constexpr const char* kConflictsDirName = "conflicts";
inline constexpr const char* kConflictMetaFileName = "meta.json";
// The piece file_has_conflict_markers reads at a time.
inline constexpr std::size_t kConflictScanPieceBytes = 64 * 1024;

// The content of meta.json (pretty JSON, every key default when missing).
struct ConflictSidecarMeta {
  std::string rel_path;  // '/' separators
  std::optional<std::uint64_t> base_rev;
  std::string base_name;
  std::string local_name;
  std::string remote_name;

  static constexpr auto describe() {
    using namespace vesk_core::codec;
    using R = ConflictSidecarMeta;
    return record<R>("ConflictSidecarMeta", Missing::Default, field("rel_path", &R::rel_path),
                     field("base_rev", &R::base_rev), field("base_name", &R::base_name),
                     field("local_name", &R::local_name), field("remote_name", &R::remote_name));
  }
  friend bool operator==(const ConflictSidecarMeta&, const ConflictSidecarMeta&) = default;
};

struct ConflictSidecar {
  std::optional<std::uint64_t> base_rev;
  std::filesystem::path dir;
  std::filesystem::path base_path;
  std::filesystem::path local_path;
  std::filesystem::path remote_path;
  friend bool operator==(const ConflictSidecar&, const ConflictSidecar&) = default;
};

std::filesystem::path conflict_sidecar_dir(const std::filesystem::path& root, std::string_view rel_path);

// "." + the sanitised extension of the path's last component, or "".
std::string conflict_side_extension(std::string_view rel_path);

// Writes the working file (and for binary conflicts "{file}.theirs") and sets
// the scheduled state of the path's entry in `tracked` ("modified" or
// "conflicted"); the caller saves the state. True when a conflict was left.
// A failure to write the working or ".theirs" file is returned with the
// table unchanged; a failure to write the side folder is ignored.
CoreResult<bool> record_conflict(const std::filesystem::path& root, std::optional<std::uint64_t> base_rev,
                                 TrackedTable& tracked, std::string_view rel_path,
                                 const std::filesystem::path& working_path, std::span<const std::uint8_t> base,
                                 std::span<const std::uint8_t> local, std::span<const std::uint8_t> remote);

CoreResult<ConflictSidecar> write_conflict_sidecar(const std::filesystem::path& root, std::string_view rel_path,
                                                   std::optional<std::uint64_t> base_rev,
                                                   std::span<const std::uint8_t> base,
                                                   std::span<const std::uint8_t> local,
                                                   std::span<const std::uint8_t> remote);

// Moves the user's own entry at `local` (a file, a link or a folder) into the
// side folder of `rel_path` as "local{ext}" ("local-2{ext}", ... when that
// name is taken), with a meta.json that names only the local side, so that
// a checkout writing the revision's file there loses nothing. Gives where it
// went; nothing is moved on failure.
CoreResult<std::filesystem::path> set_aside_local_entry(const std::filesystem::path& root, std::string_view rel_path,
                                                        const std::filesystem::path& local);

// Nothing when meta.json is missing or unreadable or any side file is not a
// regular file.
std::optional<ConflictSidecar> load_conflict_meta(const std::filesystem::path& root, std::string_view rel_path);

// Best effort.
void remove_conflict_sidecar(const std::filesystem::path& root, std::string_view rel_path);

// The conflict-marker rule, fed in pieces: the text (all of it) is UTF-8
// and a line of it, split at line feeds with its trailing carriage returns
// removed, begins with "<<<<<<<", is exactly "=======" or begins with
// ">>>>>>>". Memory stays bounded however long the text or its lines; a
// byte that cannot be UTF-8 decides at once.
class ConflictMarkerScan {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The answer once the text has ended.
  [[nodiscard]] bool finish();
  // Nothing more can change the answer: the text is not UTF-8.
  [[nodiscard]] bool decided() const { return invalid_; }

 private:
  void end_line();

  std::array<std::uint8_t, 4> pending_{};  // a sequence cut off by the piece's end
  std::size_t pending_size_ = 0;
  std::array<char, 7> head_{};  // the first bytes of the current line
  std::size_t head_size_ = 0;
  bool equals_tail_ok_ = true;  // a "=======" head followed only by carriage returns
  bool marker_ = false;
  bool invalid_ = false;
};

// The rule above, for a whole text at hand.
bool has_conflict_markers(std::span<const std::uint8_t> bytes);

// The rule above for the file at `path`, read in pieces. Opened as the other
// readers of working files open them (never waiting, so a FIFO or a device
// at the path holds nothing up) and read only when what was opened is a
// regular file: anything else, or a file that cannot be read, has no markers.
bool file_has_conflict_markers(const std::filesystem::path& path);

// How resolve_conflict loads and saves the whole workspace state of an open
// store, its entries and manifests in the compact table.
struct WorkspaceStateAccess {
  std::function<CoreResult<TrackedState>(const WorkspaceStore&)> load;
  std::function<CoreResult<void>(const WorkspaceStore&, const WorkspaceState&, const TrackedTable&)> save;
};

// Ends the conflict on `path` (any local path inside the workspace) with the
// mode "mine" ("ours", "mine-full"), "theirs" ("theirs-full"), "working"
// ("merged") or "base", case and surrounding blanks ignored; records
// "vesk resolve {rel} --accept={mode as given}" in the operation log. Gives
// the workspace-relative path.
CoreResult<std::string> resolve_conflict(const std::filesystem::path& root, std::string_view path,
                                         std::string_view mode, const WorkspaceStateAccess& state_access);
// The same on the workspace database's own state.
CoreResult<std::string> resolve_conflict(const std::filesystem::path& root, std::string_view path,
                                         std::string_view mode);

// Known binary asset types by extension (case-insensitive).
bool is_binary_asset_path(std::string_view path);

}  // namespace vesk_client::workspace
