/*
 * Holds the file steps that branch work relies on: copying and moving files, telling binary
 * content from text, laying out the sides of a binary conflict, and checking dehydrated entries on
 * disk. The copy writes a temporary file and renames it at the end, and both the move and the
 * conflict layout build on it. Failed copies are reported, while side steps such as clearing a
 * read-only flag drop their result.
 */
#include "vesk-client/ops/branch_util.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "oslayer/dirs.hpp"
#include "oslayer/file.hpp"
#include "vesk-cas/materialize.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_client::ops {

namespace {

namespace fs = std::filesystem;
using vesk_core::CoreResult;
using vesk_core::fail;
using vesk_core::error::io_error_with_context;

// Copies go through a buffer this large.
constexpr std::size_t kCopyBlockBytes = 64 * 1024;

// For example "art\logo.png" becomes "art/logo.png", so the stored path does not depend on the
// separator the caller used.
std::string slashed(std::string_view rel) {
  std::string s(rel);
  std::ranges::replace(s, '\\', '/');
  return s;
}

// True only for a flat manifest whose chunks are all in the cache already, so a rebuild needs no
// download. A flat manifest without chunks passes too, as there is nothing to look for.
bool base_rebuildable(vesk_cas::store::CasStore& cache, const std::optional<vesk_core::records::FileManifest>& manifest) {
  if (!manifest) return false;
  const auto* flat = manifest->flat();
  if (flat == nullptr) return false;
  return std::ranges::all_of(flat->chunks, [&](const auto& c) { return cache.contains(c.chunk_hash); });
}

}  // namespace

// A link counts as an entry even if its target is gone. A status that cannot be read counts as no
// entry.
bool exists_entry(const fs::path& p) {
  const auto st = oslayer::file::status(p, /*follow_links=*/false);
  return st && st->exists();
}

namespace {

// The output is closed here and the result checked, because a write error may show up only on
// closing and the caller renames the file next.
CoreResult<void> copy_into(oslayer::file::File& in, const fs::path& source, oslayer::file::File& out,
                           const fs::path& written) {
  std::vector<std::uint8_t> block(kCopyBlockBytes);
  for (;;) {
    auto n = in.read(block);
    if (!n) return fail(io_error_with_context("read", source.string(), std::move(n).error()));
    // A read of zero bytes is the end, so an empty source gives an empty copy.
    if (*n == 0) break;
    // Only the bytes just read are written. With full reads, a file of 100000 bytes takes one
    // block of 65536 and one of 34464.
    if (auto w = out.write_all(std::span<const std::uint8_t>(block.data(), *n)); !w)
      return fail(io_error_with_context("write", written.string(), std::move(w).error()));
  }
  if (auto closed = out.close(); !closed)
    return fail(io_error_with_context("close", written.string(), std::move(closed).error()));
  return {};
}

}  // namespace

CoreResult<void> copy_file_contents(const fs::path& source, const fs::path& destination) {
  // A link at either end is never followed: the source is read only as a
  // file of its own, and the copy is a new file renamed over the name, so a
  // link there is replaced, not written through.
  auto in = oslayer::file::File::open(source, oslayer::file::OpenMode::ReadOnlyNoFollow);
  if (!in) return fail(io_error_with_context("open", source.string(), std::move(in).error()));
  const fs::path temp = vesk_core::fs_atomic::temp_path_for(destination);
  auto out = oslayer::file::File::open(temp, oslayer::file::OpenMode::CreateNew);
  if (!out) return fail(io_error_with_context("create", temp.string(), std::move(out).error()));
  auto copied = copy_into(*in, source, *out, temp);
  // The rename waits for a complete, closed copy, so a failure halfway leaves the destination as
  // it was. After a failure the temporary file is removed, and the first error is the one
  // returned.
  if (copied) copied = vesk_core::fs_atomic::atomic_replace(temp, destination);
  if (!copied) (void)oslayer::file::remove_file(temp);
  return copied;
}

// Tries a rename first and falls back to copying. Removing the source after a copy is best effort,
// so success says that the destination is complete, not that the source is gone.
CoreResult<void> move_file(const fs::path& source, const fs::path& destination) {
  // A bare file name has an empty parent, and then there is no folder to create.
  if (const fs::path parent = destination.parent_path(); !parent.empty()) {
    if (auto made = oslayer::dirs::create_dir_all(parent); !made)
      return fail(io_error_with_context("create folder", parent.string(), std::move(made).error()));
  }
  if (exists_entry(destination)) {
    (void)workspace::set_file_readonly(destination, false);
    (void)oslayer::file::remove_file(destination);
  }
  (void)workspace::set_file_readonly(source, false);
  // Any failed rename leads to the copy, for instance one between two volumes.
  if (oslayer::file::move_replace(source, destination)) return {};
  VESK_TRY(copy_file_contents(source, destination));
  (void)oslayer::file::remove_file(source);
  return {};
}

// A file over the size limit counts as binary without being opened. One that cannot be examined or
// read counts as text, so false does not prove that the content is readable.
bool is_binary_file(const fs::path& path) {
  const auto st = oslayer::file::status(path);
  if (!st) return false;
  if (st->size > kMaxTextFileBytes) return true;
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return false;
  std::array<std::uint8_t, kBinarySniffBytes> buffer{};
  const auto n = file->read(buffer);
  if (!n) return false;
  // One zero byte in the first read decides it; a zero byte further on goes unnoticed. An empty
  // file reads zero bytes and counts as text.
  return std::memchr(buffer.data(), 0, *n) != nullptr;
}

// Only a failure with the folder or with the local and incoming copies is returned. The base and
// the metadata are best effort, so callers cannot take success as proof that they were written.
CoreResult<void> record_binary_conflict(const fs::path& root, std::string_view rel_path,
                                        std::optional<std::uint64_t> base_rev, vesk_cas::store::CasStore& cache,
                                        const std::optional<vesk_core::records::FileManifest>& base_manifest,
                                        const fs::path& local_path, const fs::path& incoming_path) {
  const fs::path dir = workspace::conflict_sidecar_dir(root, rel_path);
  if (auto made = oslayer::dirs::create_dir_all(dir); !made)
    return fail(io_error_with_context("create folder", dir.string(), std::move(made).error()));
  const std::string ext = workspace::conflict_side_extension(rel_path);
  // With the extension ".png" the three sides are named base.png, local.png and remote.png.
  const workspace::ConflictSidecarMeta meta{slashed(rel_path), base_rev, "base" + ext, "local" + ext,
                                            "remote" + ext};
  VESK_TRY(copy_file_contents(local_path, dir / meta.local_name));
  VESK_TRY(copy_file_contents(incoming_path, dir / meta.remote_name));

  const fs::path base_path = dir / meta.base_name;
  bool rebuilt = false;
  if (base_rebuildable(cache, base_manifest)) {
    const auto* flat = base_manifest->flat();
    rebuilt = vesk_cas::materialize::materialize_file(cache, flat->chunks, flat->whole_file_blake3, base_path, false)
                  .has_value();
  }
  // An empty base still lets the conflict tools read the three sides back.
  if (!rebuilt) (void)vesk_core::fs_atomic::write_file_atomic(base_path, std::span<const std::uint8_t>(), false);

  // The metadata is written last, when the local and remote copies it names are already in place.
  const std::string json = vesk_core::codec::to_json(meta, vesk_core::codec::JsonStyle::Pretty);
  (void)vesk_core::fs_atomic::write_file_atomic(dir / workspace::kConflictMetaFileName, std::string_view(json), false);
  return {};
}

namespace {

// A dehydrated file's placeholder is gone or was written: its path no
// longer holds a placeholder or read-only file.
bool placeholder_lost(const workspace::WorkspaceStore& store, std::string_view rel) {
  const auto meta = workspace::FileMeta::of_entry(workspace::workspace_abs_path(store.root, rel));
  return !meta || !meta->is_placeholder_or_readonly();
}

}  // namespace

// Looks only at dehydrated files with content; folders, hydrated files and files of size 0 are
// passed over.
bool dehydrated_entries_changed(const workspace::WorkspaceStore& store, const workspace::TrackedTable& tracked) {
  bool changed = false;
  tracked.for_each([&](const workspace::TrackedTable::View& v) {
    if (!v.has_entry() || !v.is_dehydrated()) return true;
    if (v.kind() != workspace::TrackedTable::Kind::File || v.logical_size() == 0) return true;
    changed = placeholder_lost(store, v.path());
    // False after the first lost placeholder ends the walk, as one is enough for the answer.
    return !changed;
  });
  return changed;
}

BranchRecord BranchRecord::from_wire(vesk_core::rpc::BranchInfo wire, std::string_view current_branch) {
  BranchRecord r;
  // Protection and the current mark are worked out from the whole reply, so they must come before
  // the moves below empty its name and other strings.
  r.protection = vesk_core::rpc::effective_protection(wire);
  r.is_current = vesk_core::rpc::is_current_branch(wire, current_branch);
  r.name = std::move(wire.name);
  r.description = std::move(wire.description);
  r.created_by = std::move(wire.created_by);
  r.head_rev = wire.head_rev;
  r.created_at_utc = wire.created_at_utc;
  r.updated_at_utc = wire.updated_at_utc;
  r.is_default = wire.is_default;
  return r;
}

}  // namespace vesk_client::ops
