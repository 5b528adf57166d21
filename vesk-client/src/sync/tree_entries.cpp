/*
 * Turns tree entries sent by the server into files, folders and links on disk and into records of
 * the workspace state. Folders, links and empty files are written as their entry is handled, while
 * files with content and placeholders are only collected in ConvertedEntries and written later, in
 * parallel. Content goes through one batch that is staged, committed and then read back for
 * stat-cache rows. An optional LocalFileGuard looks at what already sits at a path first: a match
 * is kept, and anything else is moved aside before the write. Manifests are recorded in the state
 * apart from the writing, so callers decide when and where they land.
 */
#include "vesk-client/sync/tree_entries.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "vesk-cas/materialize.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/file_hash.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/server_paths.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::sync::tree_entries {

namespace {

namespace rpc = vesk_core::rpc;
using vesk_core::error::CoreError;
using vesk_core::fail;
using vesk_core::records::LockPolicy;
using vesk_core::records::NodeKind;

using Expected = LocalFileGuard::Expected;

// Whether the entry on disk already is what the revision holds there.
bool same_as_expected(const std::filesystem::path& target, const oslayer::file::FileStatus& st,
                      const Expected& expected) {
  // The checks run from cheap to dear: folders and links need only metadata and the link text, and
  // a file is hashed only once its type and size already agree.
  switch (expected.kind) {
    case Expected::Kind::Folder:
      return st.is_directory();
    case Expected::Kind::Link:
      return st.is_symlink() && workspace::read_symlink_target(target) == expected.link_target;
    case Expected::Kind::File: {
      // An unknown whole-file hash proves nothing: the file goes aside.
      if (!st.is_regular() || st.size != expected.size || expected.hash == Blake3Hash{}) return false;
      // A file that cannot be hashed counts as different, so it is moved aside rather than trusted
      // or overwritten.
      const auto hash = workspace::hash_file_blake3(target);
      return hash && *hash == expected.hash;
    }
    case Expected::Kind::Unknown:
      return false;
  }
  return false;
}

Expected expected_file(const Blake3Hash& hash, std::uint64_t size) {
  return Expected{Expected::Kind::File, hash, size, {}};
}

// Removes the folders below `dir` and `dir` itself that hold nothing but
// folders, deepest first; true when `dir` is gone.
bool remove_empty_folders(const std::filesystem::path& dir) {
  auto listed = oslayer::dirs::list_dir(dir);
  // A folder that cannot be listed counts as not empty, so it and its parents stay.
  if (!listed) return false;
  bool empty = true;
  for (const oslayer::dirs::DirEntry& e : *listed) {
    // Evaluated before `empty` is consulted, so the walk goes on after the first obstacle. With an
    // empty folder a and a file b.txt inside, a is still removed and the result is false. A link
    // counts as content, even one to a folder.
    const bool gone = e.kind == oslayer::file::FileStatus::Kind::Directory && remove_empty_folders(e.path);
    empty = empty && gone;
  }
  return empty && oslayer::dirs::remove_empty_dir(dir).has_value();
}

// A folder where the revision puts a link: the revision replaces it. Its
// tracked files are gone by now (a delta deletes them first) and its empty
// folders go; anything left is the user's, moved into the path's conflict
// side folder rather than lost.
CoreResult<void> clear_folder_for_link(const std::filesystem::path& root, const std::string& rel,
                                       const std::filesystem::path& target) {
  // The link itself is inspected, so a link to a folder is not mistaken for a folder and its
  // target is not emptied.
  const auto st = oslayer::file::status(target, /*follow_links=*/false);
  if (!st || !st->is_directory()) return {};
  if (remove_empty_folders(target)) return {};
  (void)VESK_TRY(workspace::set_aside_local_entry(root, rel, target));
  return {};
}

}  // namespace

// True means the entry on disk is already right and the caller must not write it; false means the
// path is free, either because nothing was there or because it has just been moved aside. Pool
// threads call this at the same time for different paths, so the mutex covers the shared list
// while hashing and moving run outside it.
CoreResult<bool> LocalFileGuard::keep_existing(const std::string& rel, const std::filesystem::path& target,
                                               const Expected& expected) {
  const auto st = oslayer::file::status(target, /*follow_links=*/false);
  // A failed inspection is an error, not an absent file: treating it as absent would let the
  // caller write over something that was not looked at.
  if (!st) return fail(vesk_core::error::io_error_with_context("inspect", target.string(), st.error()));
  if (!st->exists()) return false;
  if (same_as_expected(target, *st, expected)) return true;
  auto moved = VESK_TRY(workspace::set_aside_local_entry(root_, rel, target));
  std::lock_guard lock(mutex_);
  set_aside_.push_back({rel, std::move(moved)});
  return false;
}

std::vector<LocalFileGuard::SetAside> LocalFileGuard::set_aside() const {
  std::lock_guard lock(mutex_);
  auto out = set_aside_;
  // Parallel writers append in whatever order they finish; sorting the copy by path makes the
  // result repeatable.
  std::ranges::sort(out, {}, &SetAside::rel_path);
  return out;
}

// Fills the fields that do not depend on the node's kind. The caller still has to set `kind`, and
// apply_delta_entry also carries over local fields of the previous entry.
workspace::WorkspaceEntrySnapshot entry_snapshot(const std::string& rel, const rpc::NodeEntry& entry) {
  workspace::WorkspaceEntrySnapshot snapshot;
  snapshot.rel_path = rel;
  snapshot.repo_path = workspace::repo_path_form(rel);
  snapshot.node_id = rpc::node_id_value(entry.node_id);
  for (const rpc::PropertyEntry& prop : entry.explicit_props) {
    const std::span<const std::uint8_t> value = prop.value.span();
    snapshot.properties.insert_or_assign(prop.key, std::vector<std::uint8_t>(value.begin(), value.end()));
  }
  snapshot.is_pinned = rpc::hydration_from_wire(entry.effective_hydration) == rpc::Hydration::AlwaysOffline;
  return snapshot;
}

// The manifest of a file of zero bytes: no chunks, and the BLAKE3 hash of empty input as the
// whole-file hash.
vesk_core::records::FileManifest empty_file_manifest() {
  vesk_core::records::FileManifestFlat flat;
  flat.whole_file_blake3 = vesk_core::hash::blake3_digest(std::span<const std::uint8_t>());
  return vesk_core::records::FileManifest(std::move(flat));
}

// Touches only the disk. The matching manifest is recorded by the caller, in the state's maps or
// in a table, once this has succeeded.
CoreResult<void> write_empty_file_content(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                          const std::string& rel, bool readonly, LocalFileGuard* guard) {
  const Blake3Hash empty = vesk_core::hash::blake3_digest(std::span<const std::uint8_t>());
  const std::filesystem::path target =
      VESK_TRY(workspace::server_path_target(root, rel, workspace::LastName::Replaced));
  // Without a guard the file is written unconditionally. With one, an existing empty regular file
  // is kept and at most gets its read-only flag.
  if (guard && VESK_TRY(guard->keep_existing(rel, target, expected_file(empty, 0)))) {
    if (readonly) (void)workspace::set_file_readonly(target, true);
  } else {
    VESK_TRY(vesk_cas::materialize::materialize_file(store, {}, empty, target, readonly));
  }
  return {};
}

CoreResult<void> write_empty_file(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                  workspace::WorkspaceState& state, const std::string& rel, bool readonly,
                                  LocalFileGuard* guard) {
  // Disk first, state second: when the write fails, the state does not claim a manifest for a file
  // that is not there.
  VESK_TRY(write_empty_file_content(root, store, rel, readonly, guard));
  state.manifests.insert_or_assign(rel, empty_file_manifest());
  return {};
}

// Anything that is not a directory is written as a link here, so callers have to sort out files
// and unknown kinds first. The returned kind is what apply_delta_entry stores in the tracked
// entry.
CoreResult<NodeKind> write_folder_or_link(const std::filesystem::path& root, const std::string& rel,
                                          const rpc::NodeEntry& entry, LocalFileGuard* guard) {
  if (rpc::node_kind_from_wire(entry.kind) == rpc::WireNodeKind::Directory) {
    const std::filesystem::path target = VESK_TRY(workspace::server_path_target(root, rel));
    // The answer does not matter, since create_dir_all follows in both cases; the call is made to
    // move a file or link out of the folder's way.
    if (guard) (void)VESK_TRY(guard->keep_existing(rel, target, Expected{Expected::Kind::Folder, {}, 0, {}}));
    if (auto made = oslayer::dirs::create_dir_all(target); !made) return fail(CoreError::from_io(std::move(made).error()));
    return NodeKind::Directory{};
  }
  const std::string link_target = entry.symlink_target.value_or("");
  const std::filesystem::path target =
      VESK_TRY(workspace::server_path_target(root, rel, workspace::LastName::Replaced));
  // With a guard, a false answer means the old entry has already gone aside. Without one,
  // clear_folder_for_link is what makes room when a folder stands where the link belongs.
  if (!guard || !VESK_TRY(guard->keep_existing(rel, target, Expected{Expected::Kind::Link, {}, 0, link_target}))) {
    VESK_TRY(clear_folder_for_link(root, rel, target));
    VESK_TRY(workspace::write_symlink(target, link_target));
  }
  return NodeKind::Symlink{link_target};
}

// A path without a row has no lock policy, so a policy that falls back to None must erase the old
// row instead of storing None.
void record_lock_policy(workspace::WorkspaceState& state, const std::string& rel, LockPolicy policy) {
  if (policy != LockPolicy::None) {
    state.lock_policies.insert_or_assign(rel, policy);
  } else {
    state.lock_policies.erase(rel);
  }
}

// Writes or queues one entry and says what became of it. An empty `rel` in the result means the
// entry was skipped, being the root itself or of an unknown kind, and callers must then record
// nothing. Neither the state nor a table is changed here, which lets the map form and the table
// form share this step.
CoreResult<WrittenNode> write_node_entry(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                         const rpc::NodeEntry& entry, ConvertedEntries& out, LocalFileGuard* guard) {
  WrittenNode written;
  std::string rel = VESK_TRY(workspace::server_rel_path(entry.path));
  if (rel.empty()) return written;
  const rpc::WireNodeKind wire_kind = rpc::node_kind_from_wire(entry.kind);
  if (wire_kind == rpc::WireNodeKind::Unknown) return written;

  written.policy = rpc::lock_policy_from_wire(entry.effective_lock_policy);
  const bool readonly = written.policy == LockPolicy::Required;
  if (wire_kind == rpc::WireNodeKind::File) {
    const Blake3Hash hash = VESK_TRY(rpc::node_manifest_hash(entry));
    // Three cases for a file. With a manifest hash and not evicted, its content is queued; without
    // a hash and with size 0, it is created empty now; the rest become placeholders. An evicted
    // file of 4096 bytes, for example, is listed as a placeholder of logical size 4096 and its
    // content is not fetched.
    if (hash != Blake3Hash{} && !entry.evicted) {
      // Taken before the push, so it is the index of the element added next. The table form later
      // uses it to find the file's manifest hash, so `pending` must only grow while entries are
      // being converted.
      written.pending = out.pending.size();
      out.pending.push_back({rel, workspace::repo_path_form(rel), hash, readonly});
    } else if (entry.logical_size == 0 && !entry.evicted) {
      VESK_TRY(write_empty_file_content(root, store, rel, readonly, guard));
      written.empty_file = true;
    } else {
      out.placeholders.push_back({rel, entry.logical_size, readonly});
    }
  } else {
    (void)VESK_TRY(write_folder_or_link(root, rel, entry, guard));
  }
  written.rel = std::move(rel);
  ++out.applied;
  return written;
}

workspace::WorkspaceEntrySnapshot node_entry(const std::string& rel, const rpc::NodeEntry& entry) {
  workspace::WorkspaceEntrySnapshot snapshot = entry_snapshot(rel, entry);
  switch (rpc::node_kind_from_wire(entry.kind)) {
    case rpc::WireNodeKind::File: {
      // Only entries write_node_entry took come here: the hash was read once.
      const auto hash = rpc::node_manifest_hash(entry);
      // An entry whose hash could not be read would already have failed in write_node_entry; the
      // fallback only keeps this function free of an error path.
      snapshot.kind = NodeKind::File{hash ? *hash : Blake3Hash{}, entry.logical_size, entry.executable, std::nullopt};
      break;
    }
    case rpc::WireNodeKind::Directory:
      snapshot.kind = NodeKind::Directory{};
      break;
    default:
      snapshot.kind = NodeKind::Symlink{entry.symlink_target.value_or("")};
      break;
  }
  return snapshot;
}

// Applies one entry to the disk and then to the state's maps. For a file with content the tracked
// entry is in place before its bytes are: those, and the manifest, follow in write_pending_files
// or its counterparts, so a caller must not stop after this step.
CoreResult<void> apply_node_entry(const std::filesystem::path& root, vesk_cas::store::CasStore& store,
                                  workspace::WorkspaceState& state, const rpc::NodeEntry& entry,
                                  ConvertedEntries& out, LocalFileGuard* guard) {
  const WrittenNode written = VESK_TRY(write_node_entry(root, store, entry, out, guard));
  if (written.rel.empty()) return {};
  if (written.empty_file) state.manifests.insert_or_assign(written.rel, empty_file_manifest());
  record_lock_policy(state, written.rel, written.policy);
  state.entries.insert_or_assign(written.rel, node_entry(written.rel, entry));
  return {};
}

// Lists each unknown manifest hash once, in the order of first use, cut into batches of at most
// kManifestBatchSize. For pending hashes A, B, A with B already in the lookup, the result is one
// batch holding A; with nothing missing there are no batches, hence no requests.
std::vector<std::vector<Blake3Hash>> missing_manifest_batches(const std::vector<materialize::PendingFile>& pending,
                                                              const materialize::ManifestLookup& lookup) {
  std::vector<Blake3Hash> missing;
  std::unordered_set<Blake3Hash> seen;
  for (const materialize::PendingFile& file : pending) {
    if (!lookup.contains(file.manifest_hash) && seen.insert(file.manifest_hash).second)
      missing.push_back(file.manifest_hash);
  }
  std::vector<std::vector<Blake3Hash>> batches;
  for (std::size_t at = 0; at < missing.size(); at += kManifestBatchSize) {
    const std::size_t end = std::min(missing.size(), at + kManifestBatchSize);
    batches.emplace_back(missing.begin() + static_cast<std::ptrdiff_t>(at), missing.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

CoreResult<void> write_placeholders(const std::filesystem::path& root,
                                    const std::vector<SparsePlaceholder>& placeholders, LocalFileGuard* guard) {
  auto made = oslayer::parallel::map_index(placeholders.size(), [&](std::size_t i) -> CoreResult<void> {
    const SparsePlaceholder& p = placeholders[i];
    // The placeholder is renamed into place, so a link there is replaced.
    const std::filesystem::path target =
        VESK_TRY(workspace::server_path_target(root, p.rel_path, workspace::LastName::Replaced));
    if (guard) (void)VESK_TRY(guard->keep_existing(p.rel_path, target, Expected{}));
    return workspace::create_sparse_file(target, p.logical_size, p.readonly);
  });
  // Two levels of failure: the outer result is that of the parallel run itself, the inner ones
  // belong to single placeholders. The first failure by index is reported, though others may have
  // been created by then.
  if (!made) return fail(CoreError::from_io(std::move(made).error()));
  for (auto& r : *made) {
    if (!r) return fail(std::move(r).error());
  }
  return {};
}

namespace {

// The files a guard lets be written: what is already there is kept or moved
// aside first, on the data-parallel pool (keeping means hashing it).
CoreResult<std::vector<materialize::PendingFile>> guarded_pending(const std::filesystem::path& root,
                                                                  const std::vector<materialize::PendingFile>& pending,
                                                                  const materialize::ManifestLookup& lookup,
                                                                  LocalFileGuard& guard) {
  auto checked = oslayer::parallel::map_index(pending.size(), [&](std::size_t i) -> CoreResult<bool> {
    const materialize::PendingFile& file = pending[i];
    const auto target = VESK_TRY(workspace::server_path_target(root, file.rel_path, workspace::LastName::Replaced));
    Expected expected;
    // The manifest hash names the manifest, not the bytes, so the comparison with the disk has to
    // use the whole-file hash and size stored inside it.
    if (const auto found = lookup.find(file.manifest_hash); found != lookup.end())
      expected = expected_file(found->second.manifest.whole_file_blake3(), found->second.manifest.total_size());
    const bool keep = VESK_TRY(guard.keep_existing(file.rel_path, target, expected));
    if (keep && file.readonly) (void)workspace::set_file_readonly(target, true);
    return keep;
  });
  if (!checked) return fail(CoreError::from_io(std::move(checked).error()));
  std::vector<materialize::PendingFile> written;
  // Walked by index after the parallel part, so the files left to write keep their original order.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto& keep = (*checked)[i];
    if (!keep) return fail(std::move(keep).error());
    if (!*keep) written.push_back(pending[i]);
  }
  return written;
}

}  // namespace

CoreResult<std::vector<std::pair<std::string, workspace::StatCacheEntry>>> write_pending_rows(
    const std::filesystem::path& root, vesk_cas::store::CasStore& store,
    const std::vector<materialize::PendingFile>& all_pending, const materialize::ManifestLookup& lookup,
    LocalFileGuard* guard) {
  // Before any file is written: a row is stored only for a file already
  // settled then (none written now is).
  const unsigned __int128 now = workspace::unix_now_nanos();
  std::vector<materialize::PendingFile> guarded;
  if (guard) guarded = VESK_TRY(guarded_pending(root, all_pending, lookup, *guard));
  // Binds to one of two vectors without a copy. All indexes below refer to this list, not to
  // `all_pending`, and files the guard kept therefore get no row here.
  const std::vector<materialize::PendingFile>& pending = guard ? guarded : all_pending;
  // One batch: every file written beside its target, then made durable and
  // renamed together before the caller saves the state.
  vesk_cas::materialize::MaterializeBatch writes(pending.size());
  // Each target kept as text until its row is read: a path object of many
  // parts is several times the size of its text, for every file of a checkout.
  auto staged = oslayer::parallel::map_index(pending.size(), [&](std::size_t i) -> CoreResult<std::string> {
    // The batch is shared by the workers, and index i gives each file its own slot in it.
    return VESK_TRY(materialize::materialize_batch_file(root, pending[i], lookup, store, writes, i)).native();
  });
  if (!staged) return fail(CoreError::from_io(std::move(staged).error()));
  std::vector<std::string> targets;
  targets.reserve(pending.size());
  for (auto& r : *staged) {
    // One failed file returns before the commit, so the staged files are not renamed over their
    // targets.
    if (!r) return fail(std::move(r).error());
    targets.push_back(std::move(*r));
  }
  // The results were emptied by the moves above; their memory is given back before the commit, as
  // this list has one element per file.
  staged->clear();
  staged->shrink_to_fit();
  VESK_TRY(writes.commit());

  // Rows can only be read after the commit, when the new files stand under their final names.
  auto read = oslayer::parallel::map_index(pending.size(), [&](std::size_t i) {
    return materialize::batch_file_row(std::filesystem::path(targets[i]), pending[i], lookup, now);
  });
  if (!read) return fail(CoreError::from_io(std::move(read).error()));
  std::vector<std::pair<std::string, workspace::StatCacheEntry>> rows;
  rows.reserve(pending.size());
  for (auto& row : *read) {
    // A file without a row is not an error: it is simply left out of the stat cache.
    if (row) rows.push_back(std::move(*row));
  }
  return rows;
}

// Records a manifest for each listed path whose hash the lookup knows, including files a guard
// kept in place. When a path is listed twice, the later file wins.
void record_pending_manifests(workspace::WorkspaceState& state, const std::vector<materialize::PendingFile>& pending,
                              const materialize::ManifestLookup& lookup) {
  for (const materialize::PendingFile& file : pending) {
    if (const auto found = lookup.find(file.manifest_hash); found != lookup.end())
      state.manifests.insert_or_assign(file.rel_path, found->second.manifest);
  }
}

CoreResult<std::vector<std::pair<std::string, workspace::StatCacheEntry>>> write_pending_files(
    const std::filesystem::path& root, vesk_cas::store::CasStore& store, workspace::WorkspaceState& state,
    const std::vector<materialize::PendingFile>& pending, const materialize::ManifestLookup& lookup,
    LocalFileGuard* guard) {
  // An error returns from here, so manifests enter the state only after the files were written.
  auto rows = VESK_TRY(write_pending_rows(root, store, pending, lookup, guard));
  record_pending_manifests(state, pending, lookup);
  return rows;
}

CoreResult<std::vector<std::pair<std::string, workspace::StatCacheEntry>>> write_content(
    const std::filesystem::path& root, vesk_cas::store::CasStore& store, workspace::WorkspaceState& state,
    const ConvertedEntries& converted, const materialize::ManifestLookup& lookup) {
  VESK_TRY(write_placeholders(root, converted.placeholders));
  return write_pending_files(root, store, state, converted.pending, lookup);
}

}  // namespace vesk_client::sync::tree_entries
