// Turning a store's open state into its durable form: sealing packs, index
// generations with the journal reset, retired index files and quarantine.json.
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/random.hpp"
#include "vesk-cas/files.hpp"
#include "vesk-cas/parity.hpp"
#include "store_internal.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_cas::store {

namespace fs = std::filesystem;
using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

// Passed to files::remove_cas_file when a freshly written generation is dropped because the
// journal could not be reset to match it.
constexpr std::string_view kRollbackContext = "rolling back unreferenced index generation";

// Two threads quarantining at once must not let the older snapshot land last.
std::mutex& quarantine_file_mutex() {
  // One mutex for the whole process, so stores with different roots also wait for each other here.
  static std::mutex m;
  return m;
}

// Links are not followed, so a dangling symlink counts as existing. A failed status query counts
// as absent.
bool path_exists(const fs::path& p) {
  const auto st = oslayer::file::status(p, /*follow_links=*/false);
  return st && st->exists();
}

}  // namespace

// Saving is best effort: a failure is logged and the caller is not told.
void StoreState::persist_quarantine() {
  // Taken before snapshot(), not just before the write, so snapshot order and write order are the
  // same.
  std::lock_guard file_guard(quarantine_file_mutex());
  quarantine::PersistedQuarantine persisted;
  for (const auto& [hash, secs] : quarantine_.snapshot()) persisted.chunks[hash.to_hex()] = secs;
  std::string text;
  try {
    text = vesk_core::codec::to_json(persisted, vesk_core::codec::JsonStyle::Pretty);
  } catch (const std::exception& e) {
    oslayer::events::warn(kEventTarget, "Failed serializing CAS quarantine state",
                          {{"error", e.what()}});
    return;
  }
  const fs::path path = layout_.root / quarantine::kQuarantineFileName;
  if (auto written = vesk_core::fs_atomic::write_file_atomic(path, text, false); !written) {
    oslayer::events::warn(kEventTarget, "Failed persisting CAS quarantine state",
                          {{"path", path.string()}, {"error", written.error().to_string()}});
  }
}

// Consumes the writer. A failed seal is returned to the caller, while a failed parity sidecar is
// only logged, so success here doesn't prove that a sidecar exists.
CoreResult<void> StoreState::seal_pack(PackWriter writer) {
  VESK_TRY(writer.seal());
  if (config_.parity_sidecars) {
    if (auto parity = parity::write_parity(writer.path()); !parity) {
      oslayer::events::warn(kEventTarget,
                            "Failed generating Reed-Solomon parity sidecar for sealed packfile",
                            {{"pack", writer.path().string()}, {"error", parity.error().to_string()}});
    }
  }
  return {};
}

void StoreState::adopt_leftovers(std::vector<UnsealedPack> unsealed,
                                 std::vector<fs::path> missing_parity) {
  // Both lists are emptied by tidy_leftovers() under this same lock. The assignments replace
  // earlier contents and don't append.
  std::lock_guard checkpoint_guard(checkpoint_lock_);
  leftover_unsealed_ = std::move(unsealed);
  missing_parity_ = std::move(missing_parity);
}

// Runs with checkpoint_lock_ held by checkpoint(). Both lists are swapped for empty ones before
// the work starts, so each entry gets one attempt per adoption, and failures don't stop the
// checkpoint.
void StoreState::tidy_leftovers() {
  // A pack that cannot be sealed now stays unsealed on disk, and the next
  // open finds it again.
  for (UnsealedPack& left : std::exchange(leftover_unsealed_, {})) {
    const PackDirEntry& pack = left.pack;
    // The lambda gives VESK_TRY something to return from: a failed resume or seal ends this pack's
    // attempt, and the loop goes on with the next pack.
    auto sealed = [&]() -> CoreResult<void> {
      PackWriter writer = VESK_TRY(PackWriter::resume(pack.path, pack.pack_epoch, pack.pack_id,
                                                      std::move(left.entries), config_.sync_writes));
      return seal_pack(std::move(writer));
    }();
    if (!sealed) {
      oslayer::events::warn(kEventTarget, "Failed to seal packfile left unsealed by an earlier process",
                            {{"pack", pack.path.string()}, {"error", sealed.error().to_string()}});
    }
  }
  for (const fs::path& pack : std::exchange(missing_parity_, {})) {
    if (auto parity = parity::write_parity(pack); !parity) {
      oslayer::events::warn(kEventTarget,
                            "Failed generating Reed-Solomon parity sidecar for sealed packfile",
                            {{"pack", pack.string()}, {"error", parity.error().to_string()}});
    }
  }
}

// Locks are taken in the order checkpoint_lock_, writer_lock_, journal_lock_, index_lock_.
// writer_lock_ is released while leftovers are tidied, so that other users of the writer needn't
// wait for that work, and is taken again for the index.
CoreResult<void> StoreState::checkpoint() {
  std::lock_guard checkpoint_guard(checkpoint_lock_);
  {
    std::lock_guard writer_guard(writer_lock_);
    if (writer_) {
      wait_for_syncs();  // no group is still finishing frames in it
      PackWriter active = std::move(*writer_);
      writer_.reset();
      VESK_TRY(seal_pack(std::move(active)));
    }
  }
  tidy_leftovers();
  std::lock_guard writer_guard(writer_lock_);
  return write_index_generation({}, {});
}

// Merges the current index, the hot map and extra into generation + 1, leaving out hashes in
// exclude even when extra names them. On an error return the current index and the hot map are
// unchanged.
CoreResult<void> StoreState::write_index_generation(const std::unordered_set<Blake3Hash>& exclude,
                                                  std::span<const JournalRecord> extra) {
  // Held until the hot map is cleared, so nothing that needs this lock can run between the
  // snapshot and the clear, where a new entry would be lost.
  std::unique_lock journal_guard(journal_lock_);
  const IndexHandle current = index_handle();
  const std::uint64_t generation = current->generation();
  // At the maximum, generation + 1 would wrap to 0.
  if (generation == std::numeric_limits<std::uint64_t>::max()) {
    return fail(CoreError::database("Index generation counter exhausted"));
  }
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t room = extra.size();
  // The sum sticks at the limit instead of wrapping. With 10 extra records, 1000 indexed and 50
  // hot entries, room is 1060; duplicates count twice, so it is an upper bound.
  room = room > limit - current->count() ? limit : room + current->count();
  room = room > limit - hot_map_.size() ? limit : room + hot_map_.size();

  std::unordered_map<Blake3Hash, ChunkLocation> merged;
  // The reservation is capped at 2^26 (67,108,864) entries; a larger map still grows as needed.
  merged.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, 1u << 26)));
  auto put = [&](const Blake3Hash& h, const ChunkLocation& loc) {
    if (!exclude.contains(h)) merged.insert_or_assign(h, loc);
  };
  // Later sources win: a hash found in the index and again in the hot map takes the hot location,
  // and extra overrides both.
  for (auto it = current->iter(); auto e = it.next();) put(e->hash, e->location);
  for (const auto& [h, loc] : hot_map_.snapshot()) put(h, loc);
  for (const JournalRecord& r : extra) put(r.hash, r.location);

  std::vector<mmap_index::IndexEntry> entries;
  entries.reserve(merged.size());
  for (const auto& [h, loc] : merged) entries.push_back(mmap_index::IndexEntry{h, loc});
  merged.clear();

  const std::uint64_t next = generation + 1;
  MmapIndex written =
      VESK_TRY(MmapIndex::write_generation(layout_.index_dir, next, entries, entries.size()));
  // The journal moves to the new generation before the index is published. If that fails, the new
  // file is removed, so the old index stays paired with the old journal.
  if (auto reset = journal_.reset(next, config_.sync_writes); !reset) {
    // The path is copied first, because the next line moves the index into an inner scope to
    // destroy it before its file is deleted.
    const fs::path doomed = written.path();
    { MmapIndex dropped = std::move(written); }
    files::remove_cas_file(doomed, kRollbackContext);
    return fail(std::move(reset).error());
  }
  const fs::path old_path = current->path();
  const fs::path new_path = written.path();
  {
    std::unique_lock index_guard(index_lock_);
    // Handles obtained earlier keep the old index alive through shared ownership; only later calls
    // see the new one.
    index_ = std::make_shared<const MmapIndex>(std::move(written));
  }
  // Cleared after the swap, so a merged entry can be found in at least one of the two places
  // throughout.
  hot_map_.clear();
  // File removal below needs no journal protection, so waiting threads may go on.
  journal_guard.unlock();

  if (old_path != new_path && path_exists(old_path)) retire_index_file(old_path);
  purge_retired_files();
  return {};
}

// Renames the file out of the way, then deletes it. If the rename fails, deletion is tried under
// the old name; if deletion fails too, the path is queued for purge_retired_files().
void StoreState::retire_index_file(const fs::path& path) {
  if (!path_exists(path)) return;
  fs::path target = path;
  const std::string name = path.filename().string();
  // A name already marked obsolete is not given a second suffix.
  if (name.find(".obsolete") == std::string::npos) {
    fs::path renamed = path.parent_path() / (name + ".obsolete." + oslayer::random::uuid_v4_simple());
    if (oslayer::file::move_replace(path, renamed)) target = std::move(renamed);
  }
  if (oslayer::file::remove_file(target)) return;
  if (path_exists(target)) {
    std::lock_guard retired_guard(retired_lock_);
    retired_files_.push_back(std::move(target));
  }
}

// Tries every queued file again. Those that are gone or now deleted leave the list, the rest wait
// for the next call.
void StoreState::purge_retired_files() {
  std::lock_guard retired_guard(retired_lock_);
  std::vector<fs::path> kept;
  for (fs::path& p : retired_files_) {
    if (!path_exists(p)) continue;
    if (oslayer::file::remove_file(p)) continue;
    if (path_exists(p)) kept.push_back(std::move(p));
  }
  retired_files_ = std::move(kept);
}

}  // namespace vesk_cas::store
