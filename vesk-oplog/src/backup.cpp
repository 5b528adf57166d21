/*
 * Saves the content of changed workspace files as chunks and writes it back on restore. A backup
 * resolves the relative path under the root, chunks the file, stores the chunks that are absent
 * and returns a manifest with the whole-file hash; a restore expands that manifest, reads the
 * chunks back and swaps a verified staging file into place. Both directions resolve paths by the
 * same rule, so a path refused on one side is refused on the other for the same folder tree.
 * Backups reach storage through a small set of callables, while restores read straight from the
 * CAS store. A batch backup flushes the store before it hands out its map.
 */
#include "vesk-oplog/backup.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "oslayer/attributes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "oslayer/random.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-core/manifest_util.hpp"

namespace vesk_oplog::backup {

namespace fs = std::filesystem;
using vesk_core::error::CoreError;
using vesk_core::fail;
using vesk_core::error::io_error_with_context;

namespace {

// fmt::runtime turns off the compile-time check of the format, so each text passed here must be
// valid and take at most the one argument; a bad one throws when the error is built.
CoreError invalid(std::string_view format, std::string_view rel_path) {
  return CoreError::invalid_path(fmt::format(fmt::runtime(format), rel_path));
}

CoreError io(std::string_view op, const fs::path& path, oslayer::IoError error) {
  return io_error_with_context(op, path.string(), std::move(error));
}

// A path without a trailing empty component, so "/ws/" and "/ws" compare alike.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  // Iterating "/ws/" gives "/", "ws" and an empty last part, which is dropped here.
  for (const fs::path& part : path.lexically_normal()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Compares whole components, not characters: "/ws2/a" is not within "/ws", since "ws2" differs
// from "ws". The root itself counts as within. The size test comes first because std::equal reads
// as many parts of p as r has.
bool lies_within(const fs::path& path, const fs::path& root) {
  const std::vector<fs::path> p = components(path);
  const std::vector<fs::path> r = components(root);
  return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

bool exists_following_links(const fs::path& path) {
  return oslayer::attributes::get_attributes(path, /*follow_links=*/true).has_value();
}

bool owner_executable(const fs::path& path) {
  const auto st = oslayer::file::status(path);
  return st && st->exists() && (st->perms & fs::perms::owner_exec) != fs::perms::none;
}

// Writes one backup to `target` through a staging file in its folder.
CoreResult<void> restore_one(const fs::path& target, const DirtyBlobBackup& backup, vesk_cas::store::CasStore& store) {
  const fs::path folder = target.parent_path();
  if (auto made = oslayer::dirs::create_dir_all(folder); !made)
    return fail(io("create folder", folder, std::move(made).error()));

  // Expanded before the staging file exists, so a manifest that does not expand leaves no file
  // behind.
  const std::vector<ChunkDescriptor> chunks = VESK_TRY(vesk_core::manifest_util::expand_manifest_chunks(backup.manifest, backup.leaves));

  // Staged in the target's own folder so that the final rename does not have to cross file
  // systems; the random part keeps parallel restores into one folder apart.
  const fs::path temp =
      folder / fmt::format("{}{}{}", kRestoreTempPrefix, oslayer::random::uuid_v4_simple(), kRestoreTempSuffix);
  auto opened = oslayer::file::File::open(temp, oslayer::file::OpenMode::CreateAlways);
  if (!opened) return fail(io("create restore file", temp, std::move(opened).error()));
  // Stays armed until the rename has succeeded, covering each early return in between. It is
  // declared before `file`, so the handle is destroyed first and the guard after it.
  oslayer::file::TempFileGuard guard(temp);
  oslayer::file::File file = std::move(opened).value();

  // Fed with the chunks in the order they are written, so the result is the hash of the whole file
  // without reading it again.
  vesk_core::hash::Blake3Hasher hasher;
  {
    // The inner scope ends the writer before the file is synced and closed. The explicit flush is
    // what lets a failed last write be reported.
    oslayer::file::BufferedWriter writer(file, kRestoreBufferBytes);
    for (const ChunkDescriptor& chunk : chunks) {
      const vesk_cas::store::ChunkBytes bytes = VESK_TRY(store.read_chunk(chunk.chunk_hash));
      hasher.update(bytes);
      if (auto w = writer.write(bytes); !w) return fail(io("write restore file", temp, std::move(w).error()));
    }
    if (auto w = writer.flush(); !w) return fail(io("write restore file", temp, std::move(w).error()));
  }
  // Synced before the rename, so the target's name does not come to stand for data that is not yet
  // on disk.
  if (auto s = file.sync_all(); !s) return fail(io("sync restore file", temp, std::move(s).error()));
  if (auto c = file.close(); !c) return fail(io("close restore file", temp, std::move(c).error()));

  // Checked while the target is still untouched: on a mismatch the old file stays as it was.
  const Blake3Hash written = hasher.finalize();
  if (written != backup.whole_blake3)
    return fail(CoreError::integrity_mismatch(backup.whole_blake3.to_hex(), written.to_hex()));

  // A read-only target would refuse the replacement on Windows; clearing it
  // is best effort, the rename reports what really failed.
  if (auto attrs = oslayer::attributes::get_attributes(target, /*follow_links=*/false); attrs && attrs->readonly)
    (void)oslayer::attributes::set_readonly(target, false);

  if (auto moved = oslayer::file::move_replace(temp, target); !moved)
    return fail(io("replace", target, std::move(moved).error()));
  guard.disarm();
  return {};
}

}  // namespace

// The callables hold a reference to `store`, so the returned object must not outlive it.
BackupChunkStore chunk_store_of(vesk_cas::store::CasStore& store) {
  return {
      .contains = [&store](const Blake3Hash& hash) { return store.contains(hash); },
      .put = [&store](std::span<const vesk_cas::store::ChunkToPut> chunks) -> CoreResult<void> {
        VESK_TRY(store.put(chunks, /*raw_only=*/false));
        return {};
      },
      .flush = [&store]() { return store.flush(); },
      .insert_frames = [&store](std::span<const vesk_cas::store::ReceivedFrame> frames) -> CoreResult<void> {
        VESK_TRY(store.insert_frame(frames));
        return {};
      },
  };
}

// Works in two stages: the text is first split and checked without touching the disk, then the
// links on the way are judged by `links`. The result is the root joined with the plain names, not
// the canonical path, so links in it remain unresolved.
CoreResult<fs::path> resolve_workspace_path(const fs::path& root, std::string_view rel_path, LinkRule links) {
  if (rel_path.empty() || rel_path.find('\0') != std::string_view::npos)
    return fail(invalid("Invalid relative workspace path '{}'", rel_path));

  std::string q(rel_path);
  // Done before any check, so "..\x" is split and refused just like "../x".
  std::replace(q.begin(), q.end(), '\\', '/');
  if (q.front() == '/') return fail(invalid("Absolute path not allowed in workspace backup/restore: '{}'", rel_path));

  // Components as a Windows path parser sees them: a drive letter with a
  // colon at the start is a prefix, a leading "." names the current folder,
  // inner "." and empty pieces vanish. Only plain names survive.
  constexpr std::string_view disallowed = "Disallowed path component in workspace backup/restore: '{}'";
  // Catches "C:/x" and also the drive-relative "C:x". The cast is needed because isalpha is
  // undefined for negative char values.
  if (q.size() >= 2 && std::isalpha(static_cast<unsigned char>(q[0])) != 0 && q[1] == ':')
    return fail(invalid(disallowed, rel_path));
  fs::path candidate = root;
  // For "a//b/./c" this ends up holding root/a, root/a/b and root/a/b/c.
  std::vector<fs::path> steps;  // root/a, root/a/b, ... one per plain name
  std::size_t start = 0;
  bool first = true;
  // With `<=`, a trailing slash gives one more, empty piece: for "a/" the second pass has start 2
  // and end 2, then start becomes 3 and the loop ends.
  while (start <= q.size()) {
    std::size_t end = q.find('/', start);
    if (end == std::string::npos) end = q.size();
    const std::string_view part(q.data() + start, end - start);
    if (part == "..") return fail(invalid(disallowed, rel_path));
    if (part == ".") {
      // "./a" is refused, while "a/./b" gives root/a/b.
      if (first) return fail(invalid(disallowed, rel_path));
    } else if (!part.empty()) {
      candidate /= fs::path(std::string(part));
      steps.push_back(candidate);
    }
    first = false;
    start = end + 1;
  }

  if (links != LinkRule::StayInside) {
    // RefuseAbove checks the folders above the last name and leaves that name out: for "a/b" just
    // root/a is looked at, so b may itself be a link.
    if (links == LinkRule::RefuseAbove && !steps.empty()) steps.pop_back();
    // Every existing name below the root must be the thing itself: a link,
    // even one that stays inside, can lead a write somewhere the caller never
    // checked (the metadata folder, say). The walk stops at the first missing
    // name, since nothing below it exists either.
    for (const fs::path& step : steps) {
      // Links must not be followed here, or the status would describe the link's target and the
      // symlink test below could not see the link.
      auto st = oslayer::file::status(step, /*follow_links=*/false);
      if (!st) return fail(io("read metadata of", step, std::move(st).error()));
      if (!st->exists()) break;
      if (st->is_symlink()) return fail(invalid("Path passes through a symbolic link: '{}'", rel_path));
    }
    return candidate;
  }

  // The deepest existing part of the path must resolve inside the root. A
  // part that exists but cannot be resolved is refused: nothing then proves
  // where a write through it would land.
  fs::path canonical_root = root;
  // The root may itself be reached through a link, so it is resolved too before the comparison; if
  // that fails, it is used as passed.
  if (auto c = oslayer::file::canonicalize(root)) canonical_root = std::move(c).value();
  fs::path probe = candidate;
  // For root/a/new/x.txt with only root/a present, the probe climbs from x.txt over new to a.
  while (!exists_following_links(probe)) {
    fs::path parent = probe.parent_path();
    // The climb ends at the top of the path, where parent_path gives an empty path or the same
    // path again; without this test the loop would not end.
    if (parent.empty() || parent == probe) return candidate;
    probe = std::move(parent);
  }
  auto resolved = oslayer::file::canonicalize(probe);
  if (!resolved || !lies_within(*resolved, canonical_root))
    return fail(invalid("Path escapes workspace via symlink: '{}'", rel_path));
  return candidate;
}

CoreResult<fs::path> resolve_backup_path(const fs::path& root, std::string_view rel_path) {
  return resolve_workspace_path(root, rel_path, LinkRule::StayInside);
}

CoreResult<void> store_missing_chunks(const fs::path& file, std::span<const ChunkDescriptor> missing,
                                      const BackupChunkStore& store) {
  // With nothing missing the file is not even opened.
  if (missing.empty()) return {};
  auto opened = oslayer::file::File::open(file, oslayer::file::OpenMode::ReadOnly);
  if (!opened) return fail(io("open", file, std::move(opened).error()));
  const oslayer::file::File handle = std::move(opened).value();

  std::size_t next = 0;
  while (next < missing.size()) {
    std::vector<std::vector<std::uint8_t>> buffers;
    std::uint64_t total = 0;
    // The limit is tested before each chunk is added, so a batch can pass kPutBatchBytes by at
    // most part of its last chunk. This bounds the memory used for a large file.
    while (next < missing.size() && total < kPutBatchBytes) {
      const ChunkDescriptor& d = missing[next++];
      std::vector<std::uint8_t> bytes(d.uncompressed_len);
      // Reads at the chunk's own offset, since the missing chunks need not be adjacent.
      if (auto r = handle.read_exact_at(bytes, d.logical_offset); !r)
        return fail(io("read", file, std::move(r).error()));
      const Blake3Hash actual = vesk_core::hash::blake3_digest(bytes);
      // The file changed between chunking and this read.
      if (actual != d.chunk_hash) return fail(CoreError::integrity_mismatch(d.chunk_hash.to_hex(), actual.to_hex()));
      total += bytes.size();
      buffers.push_back(std::move(bytes));
    }
    std::vector<vesk_cas::store::ChunkToPut> batch;
    batch.reserve(buffers.size());
    // `next` already points past the batch: with next 5 and 3 buffers, first is 2 and the batch
    // covers descriptors 2, 3 and 4.
    const std::size_t first = next - buffers.size();
    for (std::size_t i = 0; i < buffers.size(); ++i) batch.push_back({missing[first + i].chunk_hash, buffers[i]});
    VESK_TRY(store.put(batch));
  }
  return {};
}

CoreResult<std::optional<DirtyBlobBackup>> backup_dirty_file(const fs::path& root, const BackupChunkStore& store,
                                                             std::string_view rel_path) {
  // The workspace root is a folder: its own changes are properties, which
  // the state snapshot keeps, so there is no content to save.
  if (rel_path.empty()) return std::nullopt;
  const fs::path target = VESK_TRY(resolve_backup_path(root, rel_path));

  // Deleted since the status scan, a folder, or anything else: nothing to save.
  const auto st = oslayer::file::status(target);
  // A failed status query also means nothing to save, whereas a failed attribute read just below
  // is an error.
  if (!st || !st->is_regular()) return std::nullopt;
  auto attrs = oslayer::attributes::get_attributes(target, /*follow_links=*/true);
  if (!attrs) return fail(io("read metadata of", target, std::move(attrs).error()));

  vesk_cdc::manifest::ChunkedFile chunked = VESK_TRY(vesk_cdc::manifest::build_chunk_leaf(target));

  const std::vector<ChunkDescriptor>& chunks = chunked.chunks;
  // `contains` may run on several threads at once, so the callable must allow that. The answers
  // are matched to the chunks by index.
  auto present = oslayer::parallel::map_index(
      chunks.size(), [&](std::size_t i) { return store.contains(chunks[i].chunk_hash); }, {.grain = 64});
  if (!present) return fail(CoreError::from_io(std::move(present).error()));
  std::vector<ChunkDescriptor> missing;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!(*present)[i]) missing.push_back(chunks[i]);
  }
  VESK_TRY(store_missing_chunks(target, missing, store));

  DirtyBlobBackup backup;
  backup.rel_path = std::string(rel_path);
  // Read before the next step moves the manifest away.
  backup.whole_blake3 = chunked.manifest.whole_file_blake3();
  backup.manifest = std::move(chunked.manifest);
  backup.leaves = std::move(chunked.leaves);
  backup.size = attrs->size;
  backup.executable = owner_executable(target);
  return backup;
}

CoreResult<std::optional<DirtyBlobBackup>> backup_dirty_file(const fs::path& root, vesk_cas::store::CasStore& store,
                                                             std::string_view rel_path) {
  return backup_dirty_file(root, chunk_store_of(store), rel_path);
}

CoreResult<DirtyBlobMap> backup_dirty_files(const fs::path& root, std::span<const std::string> rel_paths,
                                            const BackupChunkStore& store) {
  DirtyBlobMap out;
  if (rel_paths.empty()) return out;
  // Each file's outcome is kept in its own slot; a failure of the parallel run itself is reported
  // separately below.
  auto results = oslayer::parallel::map_index(
      rel_paths.size(), [&](std::size_t i) { return backup_dirty_file(root, store, rel_paths[i]); });
  if (!results) return fail(CoreError::from_io(std::move(results).error()));
  // Flushed once for all files and before the map is built, so no returned backup names chunks
  // that were not covered by a successful flush. It runs even when a single file failed.
  VESK_TRY(store.flush());
  for (auto& result : *results) {
    // The first failure in the order of `rel_paths` fails the whole call, whichever thread
    // finished first; no partial map is returned.
    if (!result) return fail(std::move(result).error());
    if (!result->has_value()) continue;
    DirtyBlobBackup& backup = **result;
    // Copied rather than moved out, because the restore takes the path from the backup's own
    // rel_path and not from the map key.
    std::string key = backup.rel_path;
    out.insert_or_assign(std::move(key), std::move(backup));
  }
  return out;
}

CoreResult<DirtyBlobMap> backup_dirty_files(const fs::path& root, std::span<const std::string> rel_paths,
                                            vesk_cas::store::CasStore& store) {
  return backup_dirty_files(root, rel_paths, chunk_store_of(store));
}

// Restores in map order and stops at the first failure. Files replaced before it keep their
// restored content, and the caller gets the error instead of the list of written paths.
CoreResult<std::vector<fs::path>> restore_dirty_files(const fs::path& root, const WorkspaceSnapshot& snapshot,
                                                      vesk_cas::store::CasStore& store) {
  std::vector<fs::path> written;
  for (const auto& [key, backup] : snapshot.dirty_blobs) {
    // Resolved right before its own write, so the check sees the folders that earlier entries
    // created.
    fs::path target = VESK_TRY(resolve_backup_path(root, backup.rel_path));
    VESK_TRY(restore_one(target, backup, store));
    written.push_back(std::move(target));
  }
  return written;
}

}  // namespace vesk_oplog::backup
