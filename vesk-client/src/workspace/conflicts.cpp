/*
 * Settles files that changed both locally and on the server. A three-way comparison of base, local
 * and remote bytes decides what goes into the working file; when the sides clash, copies of all
 * three are kept in a sidecar folder under the metadata folder and the tracked entry becomes
 * "conflicted". Resolving later copies the chosen side back over the working file, removes the
 * side files, saves the state and logs the operation. The sidecar folder's name is computed from
 * the path, so writing, loading and removing it need no index. The marker scan stands apart from
 * this: it tells whether a text still holds conflict markers.
 */
#include "vesk-client/workspace/conflicts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/tracked_record.hpp"
#include "vesk-client/workspace/tracked_table.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-dag/merge.hpp"
#include "vesk-oplog/oplog.hpp"

namespace vesk_client::workspace {

namespace {

namespace fs = std::filesystem;
using vesk_core::error::CoreError;
using vesk_core::fail;
using vesk_core::error::io_error_with_context;

// The view shares the caller's memory, so it must not outlive the bytes.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_utf8(std::span<const std::uint8_t> bytes) { return oslayer::utf8::is_valid(as_text(bytes)); }

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

// Gives both spellings of a path one form, so "a\b" and "a/b" lead to the same sidecar folder.
std::string slashed(std::string_view rel) {
  std::string s(rel);
  std::ranges::replace(s, '\\', '/');
  return s;
}

// The text after the last "." of the last component; none for names without
// a ".", with only a leading ".", or "..".
std::optional<std::string_view> extension_of(std::string_view path) {
  // Cutting at the last separator first keeps a dot in a folder name out of it: "v1.2/readme" has
  // no extension.
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name == "..") return std::nullopt;
  // The last dot counts, so "a.tar.gz" gives "gz". A name ending in a dot gives an empty extension
  // rather than none, and callers have to cope with both.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// A side file counts only as a file of its own: a link named like one (the
// server may track such a link) is never read through.
bool exists_regular(const fs::path& p) {
  const auto st = oslayer::file::status(p, /*follow_links=*/false);
  return st && st->is_regular();
}

// Unlike exists_regular, this also counts links and folders. It is enough to show that a conflict
// left something behind, not that the thing can be read as a side.
bool entry_exists(const fs::path& p) {
  const auto st = oslayer::file::status(p, /*follow_links=*/false);
  return st && st->exists();
}

// Appends to the whole name and replaces no extension: "a/b.txt" with ".theirs" becomes
// "a/b.txt.theirs".
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

CoreResult<std::vector<std::uint8_t>> read_all(const fs::path& p) {
  auto file = oslayer::file::File::open(p, oslayer::file::OpenMode::ReadOnlyNoFollow);
  if (!file) return fail(io_error_with_context("read", p.string(), std::move(file).error()));
  auto bytes = file->read_to_end();
  if (!bytes) return fail(io_error_with_context("read", p.string(), std::move(bytes).error()));
  return std::move(*bytes);
}

// Clears the read-only flag before replacing the file. That result is ignored, since the file may
// not exist yet; the caller gets the outcome of the write itself.
CoreResult<void> write_working(const fs::path& path, std::span<const std::uint8_t> bytes) {
  (void)set_file_readonly(path, false);
  return vesk_core::fs_atomic::write_file_atomic(path, bytes, false);
}

// The entry is fetched, changed and put back. A path without an entry is left alone, so this does
// not start tracking a file.
void set_scheduled_state(TrackedTable& tracked, std::string_view rel_path, const char* scheduled) {
  auto entry = tracked.entry(rel_path);
  if (!entry) return;
  entry->scheduled_state = scheduled;
  tracked.put_entry(rel_path, std::move(*entry));
}

// Trims, lowercases and folds aliases, so " Theirs-Full" becomes "theirs". An unknown word is
// passed on as it is, and resolve_held rejects it. Case is changed for ASCII letters alone, which
// keeps the result independent of the locale.
std::string normalise_mode(std::string_view mode) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!mode.empty() && blank(mode.front())) mode.remove_prefix(1);
  while (!mode.empty() && blank(mode.back())) mode.remove_suffix(1);
  std::string m(mode);
  for (char& c : m)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (m == "ours" || m == "mine-full") return "mine";
  if (m == "theirs-full") return "theirs";
  if (m == "merged") return "working";
  return m;
}

// Entries must be lower case and without the dot, as is_binary_asset_path compares them with a
// lowered extension. Keep the size equal to the number of entries: a larger size would add empty
// entries, and those would match names ending in a dot.
constexpr std::array<std::string_view, 25> kBinaryAssetExtensions{
    "fbx", "glb", "obj", "png", "jpg", "tga", "dds", "exr", "psd", "wav", "ogg", "mp3", "mp4",
    "mov", "pak", "dll", "exe", "bin", "zip", "zst", "umap", "gltf", "jpeg", "flac", "uasset"};

}  // namespace

// Hashing the path gives one flat folder per file however deep the path is. A change to the key or
// to the slash handling would cut existing sidecars off from their files.
fs::path conflict_sidecar_dir(const fs::path& root, std::string_view rel_path) {
  const std::string key = vesk_core::hash::blake3_digest(slashed(rel_path)).short_hex();
  return root / kMetadataDirName / kConflictsDirName / key;
}

// Keeps the file type visible on the side files while limiting what reaches a file name: "a.f+b x"
// gives ".fbx", and at most 16 characters are kept. If nothing usable is left the result is empty,
// and the side files have no extension.
std::string conflict_side_extension(std::string_view rel_path) {
  const auto ext = extension_of(rel_path);
  if (!ext || !oslayer::utf8::is_valid(*ext)) return {};
  std::string kept;
  for (char c : *ext) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok && kept.size() < 16) kept.push_back(c);
  }
  return kept.empty() ? std::string() : "." + kept;
}

namespace conflicts_record {

// What a recorded conflict did: whether it is one, and the scheduled state
// its entry takes (none when nothing changed).
struct Recorded {
  bool conflicted = false;
  // Points at string literals, so it stays valid after record_files returns.
  const char* scheduled = nullptr;
};

// The checks run from cheap to costly, and each relies on the ones before it. With base "A", local
// "A" and remote "B" the remote is taken; with local "B" and remote "A" the local is kept; two
// different changes go on to the merge.
CoreResult<Recorded> record_files(const fs::path& root, std::optional<std::uint64_t> base_rev,
                                  std::string_view rel_path, const fs::path& working_path,
                                  std::span<const std::uint8_t> base, std::span<const std::uint8_t> local,
                                  std::span<const std::uint8_t> remote) {
  // Both sides arrived at the same bytes, so nothing is written and the entry keeps its state.
  // Past this point, local and remote cannot both equal the base.
  if (same_bytes(local, remote)) return Recorded{};
  if (same_bytes(local, base)) {
    VESK_TRY(write_working(working_path, remote));
    return Recorded{false, "modified"};
  }
  if (same_bytes(remote, base)) {
    VESK_TRY(write_working(working_path, local));
    return Recorded{false, "modified"};
  }
  // The merge works on text, so one side that is not UTF-8 is enough to skip it. The working file
  // then keeps the local bytes and the remote ones go beside it as ".theirs", where resolve_held
  // can find them even if the sidecar could not be written.
  if (!is_utf8(base) || !is_utf8(local) || !is_utf8(remote)) {
    VESK_TRY(write_working(working_path, local));
    VESK_TRY(vesk_core::fs_atomic::write_file_atomic(with_suffix(working_path, ".theirs"), remote, false));
    (void)write_conflict_sidecar(root, rel_path, base_rev, base, local, remote);
    return Recorded{true, "conflicted"};
  }
  const auto merged = vesk_dag::merge::merge_three_way(as_text(base), as_text(local), as_text(remote));
  // The merged text becomes the working file whether or not it has conflicts; has_conflicts
  // decides just the sidecar and the state.
  VESK_TRY(write_working(working_path,
                         std::span(reinterpret_cast<const std::uint8_t*>(merged.text.data()), merged.text.size())));
  // A sidecar that fails to write does not fail the record: the "conflicted" state by itself keeps
  // the conflict open for resolve_held.
  if (merged.has_conflicts) {
    (void)write_conflict_sidecar(root, rel_path, base_rev, base, local, remote);
    return Recorded{true, "conflicted"};
  }
  return Recorded{false, "modified"};
}

}  // namespace conflicts_record

// Changes the entry in `tracked` in memory and leaves saving to the caller. The files come first,
// so if writing them fails the entry still has its old state.
CoreResult<bool> record_conflict(const fs::path& root, std::optional<std::uint64_t> base_rev, TrackedTable& tracked,
                                 std::string_view rel_path, const fs::path& working_path,
                                 std::span<const std::uint8_t> base, std::span<const std::uint8_t> local,
                                 std::span<const std::uint8_t> remote) {
  const auto done =
      VESK_TRY(conflicts_record::record_files(root, base_rev, rel_path, working_path, base, local, remote));
  if (done.scheduled != nullptr) set_scheduled_state(tracked, rel_path, done.scheduled);
  return done.conflicted;
}

CoreResult<ConflictSidecar> write_conflict_sidecar(const fs::path& root, std::string_view rel_path,
                                                   std::optional<std::uint64_t> base_rev,
                                                   std::span<const std::uint8_t> base,
                                                   std::span<const std::uint8_t> local,
                                                   std::span<const std::uint8_t> remote) {
  const fs::path dir = conflict_sidecar_dir(root, rel_path);
  if (auto made = oslayer::dirs::create_dir_all(dir); !made)
    return fail(io_error_with_context("create folder", dir.string(), std::move(made).error()));

  const std::string ext = conflict_side_extension(rel_path);
  // The meta holds bare file names, which are joined to the folder again on loading. For
  // "tex/a.png" they are "base.png", "local.png" and "remote.png".
  ConflictSidecarMeta meta{slashed(rel_path), base_rev, "base" + ext, "local" + ext, "remote" + ext};
  ConflictSidecar side{base_rev, dir, dir / meta.base_name, dir / meta.local_name, dir / meta.remote_name};
  VESK_TRY(vesk_core::fs_atomic::write_file_atomic(side.base_path, base, false));
  VESK_TRY(vesk_core::fs_atomic::write_file_atomic(side.local_path, local, false));
  VESK_TRY(vesk_core::fs_atomic::write_file_atomic(side.remote_path, remote, false));
  // The meta goes last: in a new folder, a write that stops halfway leaves no meta, and
  // load_conflict_meta then reports no sidecar rather than an incomplete one.
  const std::string json = vesk_core::codec::to_json(meta, vesk_core::codec::JsonStyle::Pretty);
  VESK_TRY(vesk_core::fs_atomic::write_file_atomic(dir / kConflictMetaFileName, std::string_view(json), false));
  return side;
}

// Moves whatever stands at `local` into the path's conflict folder and returns its new place, so
// the name is free for something else without losing the user's copy.
CoreResult<fs::path> set_aside_local_entry(const fs::path& root, std::string_view rel_path, const fs::path& local) {
  const fs::path dir = conflict_sidecar_dir(root, rel_path);
  if (auto made = oslayer::dirs::create_dir_all(dir); !made)
    return fail(io_error_with_context("create folder", dir.string(), std::move(made).error()));
  const std::string ext = conflict_side_extension(rel_path);
  std::string name = "local" + ext;
  // Looks for a free name, so that the replacing move below does not overwrite an earlier copy:
  // "local.txt", then "local-2.txt", then "local-3.txt". Links are not followed, so a dangling
  // link counts as taken. A failed check ends the search, because it does not show that the name
  // is free.
  for (int n = 2;; ++n) {
    const auto taken = oslayer::file::status(dir / name, /*follow_links=*/false);
    if (!taken) return fail(io_error_with_context("inspect", (dir / name).string(), taken.error()));
    if (!taken->exists()) break;
    name = fmt::format("local-{}{}", n, ext);
  }
  const fs::path moved_to = dir / name;
  if (auto moved = oslayer::file::move_replace(local, moved_to); !moved)
    return fail(io_error_with_context("move aside", local.string(), std::move(moved).error()));
  // Only the local side exists: the conflict tools, which need all three,
  // pass the folder by; the file says whose copy it holds.
  const ConflictSidecarMeta meta{slashed(rel_path), std::nullopt, "", name, ""};
  // The entry has already been moved by now, so a failure to write this note is not reported and
  // the caller still learns where the copy is.
  const std::string json = vesk_core::codec::to_json(meta, vesk_core::codec::JsonStyle::Pretty);
  (void)vesk_core::fs_atomic::write_file_atomic(dir / kConflictMetaFileName, std::string_view(json), false);
  return moved_to;
}

// A missing or undecodable meta and a missing side all read as no sidecar. The caller then falls
// back on other places instead of failing.
std::optional<ConflictSidecar> load_conflict_meta(const fs::path& root, std::string_view rel_path) {
  const fs::path dir = conflict_sidecar_dir(root, rel_path);
  auto bytes = read_all(dir / kConflictMetaFileName);
  if (!bytes) return std::nullopt;
  auto meta = vesk_core::codec::read_json<ConflictSidecarMeta>(std::span<const std::uint8_t>(*bytes));
  if (!meta) return std::nullopt;
  ConflictSidecar side{meta->base_rev, dir, dir / meta->base_name, dir / meta->local_name, dir / meta->remote_name};
  // All three sides have to be there as regular files, so a caller that gets a sidecar need not
  // handle one that is partly gone.
  if (!exists_regular(side.base_path) || !exists_regular(side.local_path) || !exists_regular(side.remote_path))
    return std::nullopt;
  return side;
}

// The folder goes as a whole, including local copies set aside in it, so whatever is still needed
// must be copied out first.
void remove_conflict_sidecar(const fs::path& root, std::string_view rel_path) {
  // Best effort: a sidecar left behind is only shown again as a conflict.
  (void)oslayer::dirs::remove_all(conflict_sidecar_dir(root, rel_path));
}

// Closes a line and readies the state for the next. A separator counts when the line is exactly
// seven equals signs, carriage returns aside: "=======\r" does, "======= x" and "========" do not.
void ConflictMarkerScan::end_line() {
  const std::string_view head(head_.data(), head_size_);
  if (head == "=======" && equals_tail_ok_) marker_ = true;
  head_size_ = 0;
  equals_tail_ok_ = true;
}

// Pieces may be cut anywhere, even inside a character or a marker; what is unfinished is carried
// in the members to the next call. Once the text is found invalid, further pieces are ignored.
void ConflictMarkerScan::feed(std::span<const std::uint8_t> bytes) {
  if (invalid_ || bytes.empty()) return;
  // UTF-8 first: a sequence cut off by the last piece is finished with the
  // first bytes of this one.
  std::size_t from = 0;
  // Adds one byte at a time until the carried sequence is complete or proves invalid. If one piece
  // ended in C3 and this one starts with A9, the first round completes the character and the check
  // below starts at the second byte.
  while (pending_size_ > 0 && from < bytes.size()) {
    pending_[pending_size_++] = bytes[from++];
    const auto* p = pending_.data();
    if (oslayer::utf8::sequence_length(p, p + pending_size_) != 0) {
      pending_size_ = 0;
    } else if (oslayer::utf8::invalid_length(p, p + pending_size_) != 0) {
      invalid_ = true;
      return;
    }
  }
  // Still cut off (a piece shorter than the sequence), or the rest checked.
  if (pending_size_ == 0) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + from, bytes.size() - from);
    const oslayer::utf8::Check checked = oslayer::utf8::check(text);
    // An error with a length is a real fault in the text. Without one, the text just stops inside
    // a sequence: for "ab" followed by E2 82, valid_up_to is 2 of 4 bytes, so two bytes are
    // carried over.
    if (!checked.ok) {
      if (checked.error_len) {
        invalid_ = true;
        return;
      }
      pending_size_ = text.size() - checked.valid_up_to;
      std::copy(text.begin() + static_cast<std::ptrdiff_t>(checked.valid_up_to), text.end(), pending_.begin());
    }
  }

  // Then the lines. Markers are ASCII, and no byte of a longer sequence is,
  // so the raw bytes tell the lines apart; the pieces of a sequence carried
  // over above are never line feeds nor marker bytes.
  const char* p = reinterpret_cast<const char*>(bytes.data());
  const char* const end = p + bytes.size();
  while (p < end) {
    // Collects the start of the line, as many bytes as a marker has. Since head_ outlives the
    // call, a marker split between two pieces is still put together.
    if (head_size_ < head_.size()) {
      const char c = *p++;
      if (c == '\n') {
        end_line();
        continue;
      }
      head_[head_size_++] = c;
      if (head_size_ < head_.size()) continue;
      const std::string_view head(head_.data(), head_size_);
      // These two count by their first seven characters whatever follows, since a label may come
      // after them, as in "<<<<<<< name".
      if (head == "<<<<<<<" || head == ">>>>>>>") marker_ = true;
      continue;
    }
    // The head is known: only a "=======" line needs its tail looked at.
    if (std::string_view(head_.data(), head_size_) == "=======") {
      const char c = *p++;
      if (c == '\n') {
        end_line();
      } else if (c != '\r') {
        equals_tail_ok_ = false;
      }
      continue;
    }
    // No marker can start in the rest of this line, so it is skipped in one search. Without a line
    // feed the head stays full, and the next piece goes on skipping the same line.
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    p = static_cast<const char*>(lf) + 1;
    end_line();
  }
}

// Call once, after the last piece. It closes a final line that has no line feed, so a text ending
// in "=======" is still recognised.
bool ConflictMarkerScan::finish() {
  if (pending_size_ > 0) invalid_ = true;  // the text ends inside a sequence
  end_line();
  // A marker is not enough: an invalid sequence anywhere makes the answer no, so the text has to
  // be fed to its end.
  return marker_ && !invalid_;
}

bool has_conflict_markers(std::span<const std::uint8_t> bytes) {
  ConflictMarkerScan scan;
  scan.feed(bytes);
  return scan.finish();
}

// Reads in pieces so that a large file is not held in memory whole. A file that cannot be opened
// or read gives false, the same answer as one without markers.
bool file_has_conflict_markers(const fs::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnlyNonBlocking);
  if (!file) return false;
  // Asks the opened file rather than the path, so the answer is about the very thing that is read.
  // The non-blocking open keeps a pipe from stalling the call before this check.
  const auto opened = file->status();
  if (!opened || !opened->is_regular()) return false;
  ConflictMarkerScan scan;
  std::vector<std::uint8_t> buffer(kConflictScanPieceBytes);
  for (;;) {
    auto n = file->read(std::span(buffer));
    if (!n) return false;
    if (*n == 0) break;
    scan.feed(std::span(buffer).first(*n));
    if (scan.decided()) return false;
  }
  return scan.finish();
}

namespace conflicts_resolve {

// The state a resolve reads and changes, its entries in the compact table,
// saved through the caller's access or else to the database.
struct TableHeld {
  TrackedState loaded;
  // Not owned; it must outlive this object. Null means that save writes straight to the database.
  const WorkspaceStateAccess* access = nullptr;

  // None for an unknown path and for one whose row has no entry. The state is copied into a string
  // of its own, so later changes to the table do not affect it.
  std::optional<std::string> scheduled(const std::string& rel) const {
    const auto found = loaded.tracked.find(rel);
    if (!found || !found->has_entry()) return std::nullopt;
    return std::string(found->scheduled_state());
  }
  void mark_modified(const std::string& rel) { set_scheduled_state(loaded.tracked, rel, "modified"); }
  CoreResult<void> save(const WorkspaceStore& store) const {
    if (access != nullptr) return access->save(store, loaded.state, loaded.tracked);
    return save_state(store, loaded.state, loaded.tracked);
  }
  CoreResult<EncodedSnapshot> encode() const {
    return encode_tracked_snapshot_record(loaded.state, loaded.tracked);
  }
};

// The order protects the user's data: mode and source are checked before any file changes, the
// chosen bytes are in place before the side files go, and the state is saved before the operation
// is logged.
template <class Held>
CoreResult<std::string> resolve_held(const fs::path& root, std::string_view path, std::string_view mode,
                                     const WorkspaceStore& store, Held& held) {
  const std::string rel = VESK_TRY(local_to_repo_path(root, path));
  // The chosen side is written as a new file renamed over the working name;
  // a link on the way there is refused.
  const fs::path working = VESK_TRY(server_path_target(root, rel, LastName::Replaced));
  // A failure to encode is the record's, after the work, as with OpLog::record.
  const CoreResult<EncodedSnapshot> pre = held.encode();

  const std::string normal = normalise_mode(mode);
  const auto side = load_conflict_meta(root, rel);
  // Side files may lie in three places: the sidecar folder, beside the working file, and directly
  // in the conflicts folder under a flattened name, where "a/b.txt" becomes "a_b.txt.theirs".
  std::string flat = rel;
  std::ranges::replace(flat, '/', '_');
  const fs::path conflicts_dir = root / kMetadataDirName / kConflictsDirName;
  const fs::path next_theirs = with_suffix(working, ".theirs");
  const fs::path next_base = with_suffix(working, ".base");
  const fs::path next_mine = with_suffix(working, ".mine");
  const fs::path flat_theirs = conflicts_dir / (flat + ".theirs");
  const fs::path flat_base = conflicts_dir / (flat + ".base");
  const fs::path flat_mine = conflicts_dir / (flat + ".mine");

  const std::optional<std::string> scheduled = held.scheduled(rel);
  // Any one sign is enough, so a conflict can be resolved when its state was lost but its files
  // remain, or the reverse. A path without an entry has no scheduled state and compares as not
  // conflicted.
  const bool active = scheduled == "conflicted" ||
                      side.has_value() ||
                      std::ranges::any_of(std::array{next_theirs, next_base, next_mine, flat_theirs, flat_base, flat_mine},
                                          entry_exists);
  if (!active) return fail(CoreError::invalid_argument(fmt::format("No active conflict on '{}' to resolve", rel)));

  // In order of preference, with the sidecar first. The list stays empty for "working" alone,
  // which accepts the file as it stands.
  std::vector<fs::path> candidates;
  if (normal == "base") {
    if (side) candidates.push_back(side->base_path);
    candidates.insert(candidates.end(), {next_base, flat_base});
  } else if (normal == "theirs") {
    if (side) candidates.push_back(side->remote_path);
    candidates.insert(candidates.end(), {next_theirs, flat_theirs});
  } else if (normal == "mine") {
    if (side) candidates.push_back(side->local_path);
    candidates.insert(candidates.end(), {next_mine, flat_mine});
  } else if (normal != "working") {
    return fail(CoreError::invalid_argument(fmt::format(
        "Invalid conflict resolution mode '{}' (expected mine, theirs, working, or base)", mode)));
  }

  if (!candidates.empty()) {
    const auto source = std::ranges::find_if(candidates, exists_regular);
    if (source != candidates.end()) {
      auto bytes = read_all(*source);
      if (!bytes) return fail(std::move(bytes.error()));
      if (auto made = oslayer::dirs::create_dir_all(working.parent_path()); !made)
        return fail(io_error_with_context("create folder", working.parent_path().string(),
                                          std::move(made).error()));
      VESK_TRY(write_working(working, *bytes));
    } else if (normal != "mine") {
      return fail(CoreError::not_found(fmt::format(
          "Conflict sidecar for '--accept={}' not found for '{}' (conflict backups preserved)", normal, rel)));
    }
  }

  // Done for each mode, "working" included. Results are ignored, as usually some of these files do
  // not exist.
  for (const auto& p : {next_theirs, next_mine, next_base}) (void)oslayer::file::remove_file(p);
  remove_conflict_sidecar(root, rel);

  held.mark_modified(rel);
  VESK_TRY(held.save(store));
  // Reported this late on purpose: the files and the saved state are already resolved, and just
  // the log entry is missing.
  if (!pre) return fail(pre.error());
  const EncodedSnapshot post = VESK_TRY(held.encode());
  // Logs the mode as the caller gave it, not the normalised one, together with the snapshots from
  // before and after the change.
  VESK_TRY(record_tracked_operation(*store.oplog,
                                    fmt::format("vesk resolve {} --accept={}", vesk_oplog::oplog::command_argument(rel),
                                                vesk_oplog::oplog::command_argument(mode)),
                                    *pre, post));
  return rel;
}

}  // namespace conflicts_resolve

// Loads and saves through the caller's access, so a state held elsewhere sees the change. The
// pointer kept in `held` lasts no longer than this call.
CoreResult<std::string> resolve_conflict(const fs::path& root, std::string_view path, std::string_view mode,
                                         const WorkspaceStateAccess& state_access) {
  const WorkspaceStore store = VESK_TRY(open_workspace_store(root));
  conflicts_resolve::TableHeld held{VESK_TRY(state_access.load(store)), &state_access};
  return conflicts_resolve::resolve_held(root, path, mode, store, held);
}

// Leaves `access` null, so the state is loaded from the database and saved back there.
CoreResult<std::string> resolve_conflict(const fs::path& root, std::string_view path, std::string_view mode) {
  const WorkspaceStore store = VESK_TRY(open_workspace_store(root));
  conflicts_resolve::TableHeld held{VESK_TRY(load_tracked_state(store))};
  return conflicts_resolve::resolve_held(root, path, mode, store, held);
}

// Judges by the name alone and does not open the file: "Tex/Rock.PNG" is an asset whatever it
// contains, and a name without an extension is not.
bool is_binary_asset_path(std::string_view path) {
  const auto ext = extension_of(path);
  if (!ext || !oslayer::utf8::is_valid(*ext)) return false;
  std::string lower(*ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::ranges::find(kBinaryAssetExtensions, lower) != kBinaryAssetExtensions.end();
}

}  // namespace vesk_client::workspace
