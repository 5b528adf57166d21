/*
 * Opens a chunk store on a directory and ties the public CasStore to the StoreState that does the
 * work. Opening runs in a fixed order: validate the config, create the folders, take the lock,
 * clear leftovers, number the packs, recover the index, then build the state from the result.
 * CasStore's methods forward to that state, which owns the lock file, pack table, journal, index
 * and active writer. Destruction seals the active pack before it closes handles and purges retired
 * files.
 */
#include "vesk-cas/store.hpp"

#include <cmath>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "oslayer/clock.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/lock.hpp"
#include "store_internal.hpp"
#include "vesk-cas/files.hpp"
#include "vesk-cas/parity.hpp"

namespace vesk_cas::store {

namespace fs = std::filesystem;
using vesk_core::error::CoreError;
using vesk_core::fail;

namespace {

constexpr std::string_view kTmpIndexContext = "cleaning abandoned temp index file";
constexpr std::string_view kRetiredIndexContext = "cleaning retired index file";
constexpr std::string_view kTmpPackContext = "cleaning abandoned obsolete/temp packfile";

CoreError dir_error(std::string_view op, const fs::path& dir, oslayer::IoError error) {
  return vesk_core::error::io_error_with_context(op, dir.string(), std::move(error));
}

// Staging files of index generations and of the journal reset ("*.tmp"),
// and generations retired by a process that died before it could delete
// them ("*.obsolete.*"). A folder that cannot be listed is left for the next
// open.
void clean_index_dir(const fs::path& index_dir) {
  // Has to run under the store lock, because a live process may still be writing a file with one
  // of these names.
  const auto listed = oslayer::dirs::list_dir(index_dir);
  if (!listed) return;
  std::vector<std::pair<fs::path, std::string_view>> doomed;
  for (const oslayer::dirs::DirEntry& entry : *listed) {
    const std::string name = entry.path.filename().string();
    if (entry.path.extension() == ".tmp") {
      doomed.emplace_back(entry.path, kTmpIndexContext);
    } else if (name.find(".obsolete.") != std::string::npos) {
      doomed.emplace_back(entry.path, kRetiredIndexContext);
    }
  }
  for (const auto& [p, context] : doomed) files::remove_cas_file(p, context);
}

// The starting values make an empty packs folder yield epoch 1 and, after the increment in
// CasStore::open, pack id 1. The epoch and id maxima are tracked separately and may come from
// different packs.
struct PackDirScan {
  std::vector<PackDirEntry> entries;
  std::uint32_t max_epoch = 1;
  PackId max_id = 0;
};

// Lists the usable packs and the highest numbers among them. Leftover files are collected on the
// way and deleted at the end. Names that do not parse as pack names are neither used nor removed.
CoreResult<PackDirScan> scan_pack_dir(const fs::path& packs_dir) {
  auto listed = oslayer::dirs::list_dir(packs_dir);
  if (!listed) return fail(dir_error("read_dir", packs_dir, std::move(listed).error()));
  PackDirScan out;
  std::vector<fs::path> doomed;
  for (const oslayer::dirs::DirEntry& entry : *listed) {
    bool regular = entry.kind == oslayer::file::FileStatus::Kind::Regular;
    if (entry.kind == oslayer::file::FileStatus::Kind::Symlink) {  // a link counts as what it names
      auto target = oslayer::file::status(entry.path);
      if (!target) return fail(dir_error("metadata", entry.path, std::move(target).error()));
      regular = target->is_regular();
    }
    if (!regular) continue;
    const auto name = utf8_file_name(entry.path);
    if (!name) continue;
    // Tested before the name is parsed, so a leftover can neither enter recovery as a pack nor
    // raise the maxima.
    if (name->find(".obsolete") != std::string::npos || name->ends_with(".tmp")) {
      doomed.push_back(entry.path);
      continue;
    }
    if (auto parsed = pack::parse_pack_file_name(*name)) {
      out.entries.push_back({parsed->pack_epoch, parsed->pack_id, entry.path});
      out.max_epoch = std::max(out.max_epoch, parsed->pack_epoch);
      out.max_id = std::max(out.max_id, parsed->pack_id);
    }
  }
  for (const fs::path& p : doomed) files::remove_cas_file(p, kTmpPackContext);
  return out;
}

// Quarantined packs keep their numbers: a PackId is never handed out twice.
void raise_by_quarantined(const fs::path& quarantine_dir, PackDirScan& scan) {
  const auto listed = oslayer::dirs::list_dir(quarantine_dir);
  // The folder is created only once recovery first sets a pack aside, so failing to list it is
  // ordinary and leaves the maxima as they were.
  if (!listed) return;
  for (const oslayer::dirs::DirEntry& entry : *listed) {
    const auto name = utf8_file_name(entry.path);
    if (!name) continue;
    if (auto parsed = pack::parse_pack_file_name(*name)) {
      scan.max_epoch = std::max(scan.max_epoch, parsed->pack_epoch);
      scan.max_id = std::max(scan.max_id, parsed->pack_id);
    }
  }
}

}  // namespace

CoreResult<void> CasConfig::validate() const {
  if (pack_target_bytes == 0) {
    return fail(CoreError::invalid_argument("CasConfig::pack_target_bytes must be greater than 0"));
  }
  const double t = dead_chunk_compact_threshold;
  // NaN compares false with both bounds, so the range tests alone would let it through; isfinite
  // stops it. Exactly 0.0 and 1.0 are accepted.
  if (!std::isfinite(t) || t < 0.0 || t > 1.0) {
    return fail(CoreError::invalid_argument(fmt::format(
        "CasConfig::dead_chunk_compact_threshold must be finite within [0.0, 1.0], got {}", t)));
  }
  return {};
}

StoreLayout StoreLayout::for_root(const fs::path& root) {
  return StoreLayout{root, root / kPacksDirName, root / kIndexDirName, root / kQuarantineDirName};
}

// Polls for an exclusive lock until the timeout passes. The lock belongs to the returned file, so
// the caller must keep that file open for as long as it uses the store. A timeout of zero still
// makes one attempt.
CoreResult<oslayer::file::File> acquire_store_lock(const fs::path& root,
                                                   std::chrono::milliseconds timeout) {
  namespace lk = oslayer::lock;
  auto file = VESK_TRY_IO(oslayer::file::File::open(root / kLockFileName,
                                                    oslayer::file::OpenMode::OpenAlways));
  const auto started = oslayer::clock::monotonic_now();
  while (true) {
    auto locked = lk::try_lock(file, lk::LockKind::Exclusive);
    if (locked) return file;
    // Only contention is worth waiting for; another lock error is returned at once.
    if (!lk::is_lock_contended(locked.error())) return fail(CoreError::from_io(locked.error()));
    // Checked before the sleep, so the total wait can exceed the timeout by about one poll
    // interval.
    if (oslayer::clock::monotonic_now() - started >= timeout) {
      return fail(CoreError::database(
          fmt::format("CAS store `{}` is locked by another Vesk process", root.string())));
    }
    std::this_thread::sleep_for(kLockPollInterval);
  }
}

CoreResult<std::shared_ptr<CasStore>> CasStore::open(const fs::path& root, const CasConfig& config,
                                                     std::chrono::milliseconds lock_timeout) {
  VESK_TRY(config.validate());
  const StoreLayout layout = StoreLayout::for_root(root);
  // This also creates the root itself, which must exist before the lock file can be opened in it.
  VESK_TRY_IO(oslayer::dirs::create_dir_all(layout.packs_dir));
  VESK_TRY_IO(oslayer::dirs::create_dir_all(layout.index_dir));

  // Everything below may change files, so only the lock holder does it.
  oslayer::file::File lock_file = VESK_TRY(acquire_store_lock(root, lock_timeout));

  clean_index_dir(layout.index_dir);
  PackDirScan scan = VESK_TRY(scan_pack_dir(layout.packs_dir));
  // Must come before recovery, which may already take new pack ids to salvage frames from damaged
  // packs.
  raise_by_quarantined(layout.quarantine_dir, scan);
  // Checked before the increment, which would wrap the largest id round to 0.
  if (scan.max_id == kPackIdExhausted) {
    return fail(CoreError::database("PackId space exhausted (u32::MAX)"));
  }
  const PackId first_pack_id = scan.max_id + 1;
  const std::uint32_t pack_epoch = scan.max_epoch;

  auto packs = std::make_unique<PackTable>(kPackTableCapacity);
  // Recovery reports back through this context as well as its return value: it registers packs in
  // the table, lists the sealed ones and advances next_pack_id.
  RecoveryContext ctx{layout, *packs, config.sync_writes, pack_epoch, first_pack_id, {}};
  auto recovered = VESK_TRY(choose_and_recover(ctx, scan.entries));

  if (config.sync_writes) VESK_TRY(recovered.journal.sync());
  QuarantineEntries quarantine = VESK_TRY(quarantine::load_quarantine(root));
  // A rebuild found every indexed chunk intact where the index now points,
  // so reads refused for an earlier location (a pack under another pack's
  // name, a damaged pack since salvaged) may go ahead again.
  bool quarantine_changed = false;
  if (recovered.rebuilt) {
    quarantine_changed = std::erase_if(quarantine, [&](const auto& kv) {
                           // Looking in the index alone is enough, because a rebuild returns an
                           // empty hot map. Hashes the new index lacks stay quarantined.
                           return recovered.index.get(kv.first).has_value();
                         }) > 0;
  }
  std::vector<fs::path> missing_parity;
  if (config.parity_sidecars) {
    for (const fs::path& p : ctx.sealed) {
      const auto st = oslayer::file::status(parity::parity_path_for(p));
      // A sidecar counts as missing only when its status could be read and says so.
      if (st && !st->exists()) missing_parity.push_back(p);
    }
  }
  // Read back after recovery, not taken from first_pack_id. With a highest id of 9, first_pack_id
  // is 10; if one salvage pack took it, the next id is 11.
  const PackId next_pack_id = ctx.next_pack_id;
  // Taken out before recovered is moved into the state, whose constructor does not use this list.
  std::vector<UnsealedPack> unsealed = std::move(recovered.unsealed);

  auto state = std::make_unique<StoreState>(layout, config, std::move(recovered),
                                            std::move(quarantine), std::move(packs),
                                            std::move(lock_file), pack_epoch, next_pack_id);
  state->adopt_leftovers(std::move(unsealed), std::move(missing_parity));
  // Without this write the lifted entries would return at the next open, which erases them only if
  // it rebuilds again.
  if (quarantine_changed) state->persist_quarantine();
  return std::shared_ptr<CasStore>(new CasStore(std::move(state)));
}

CasStore::CasStore(std::unique_ptr<StoreState> state) : state_(std::move(state)) {}
// Defined here, where StoreState is a complete type, as destroying the unique_ptr requires.
CasStore::~CasStore() = default;

// The reference is valid only while the store lives.
StoreState& internal_state(CasStore& store) { return *store.state_; }
const StoreState& internal_state(const CasStore& store) { return *store.state_; }

const fs::path& CasStore::root() const { return state_->layout().root; }
const fs::path& CasStore::packs_dir() const { return state_->layout().packs_dir; }
const fs::path& CasStore::index_dir() const { return state_->layout().index_dir; }
const fs::path& CasStore::quarantine_dir() const { return state_->layout().quarantine_dir; }
const CasConfig& CasStore::config() const { return state_->config(); }

bool CasStore::contains(const Blake3Hash& hash) const { return state_->contains(hash); }
void CasStore::collect_missing(std::span<const Blake3Hash> hashes,
                               const std::unordered_set<Blake3Hash>& skip,
                               std::unordered_set<Blake3Hash>& out) const {
  state_->collect_missing(hashes, skip, out);
}
CoreResult<std::size_t> CasStore::put(std::span<const ChunkToPut> chunks, bool raw_only) {
  return state_->put(chunks, raw_only);
}
CoreResult<std::size_t> CasStore::insert_frame(std::span<const PreparedChunk> frames) {
  return state_->insert_frame(frames);
}
CoreResult<std::size_t> CasStore::insert_frame(std::span<const ReceivedFrame> frames) {
  return state_->insert_frame(frames);
}
CoreResult<ChunkBytes> CasStore::read_chunk(const Blake3Hash& hash) {
  return state_->read_chunk(hash);
}
CoreResult<std::vector<ChunkBytes>> CasStore::read_chunks(std::span<const Blake3Hash> hashes) {
  return state_->read_chunks(hashes);
}
CoreResult<void> CasStore::flush() { return state_->flush(); }

// Splits the recovered data among the members: the journal and index are moved in, and the hot
// locations are copied into the sharded map. The lock file is kept as a member so the store stays
// locked for the state's lifetime.
StoreState::StoreState(StoreLayout layout, CasConfig config, RecoveredIndex recovered,
                       QuarantineEntries quarantine, std::unique_ptr<PackTable> packs,
                       oslayer::file::File lock_file, std::uint32_t pack_epoch,
                       PackId next_pack_id)
    : lock_file_(std::move(lock_file)),
      layout_(std::move(layout)),
      config_(config),
      packs_(std::move(packs)),
      journal_(std::move(recovered.journal)),
      index_(std::make_shared<const MmapIndex>(std::move(recovered.index))),
      pack_epoch_(pack_epoch),
      next_pack_id_(next_pack_id) {
  for (auto& [hash, loc] : recovered.hot) hot_map_.insert_or_assign(hash, loc);
  for (auto& [hash, secs] : quarantine) quarantine_.insert_or_assign(hash, secs);
  // Each put's records are synced on their own: room ahead of them keeps
  // those syncs to the data.
  journal_.set_reserve(config_.sync_writes);
}

// Pending syncs are waited for before the active pack is sealed. A destructor cannot return an
// error, so a failed seal is only logged; the next open scans a pack left unsealed for its frames.
StoreState::~StoreState() {
  {
    std::lock_guard lock(writer_lock_);
    if (writer_) {
      wait_for_syncs();
      PackWriter active = std::move(*writer_);
      writer_.reset();
      // Copied first, because the writer is moved into seal_pack and the warning still needs its
      // path.
      const std::string pack = active.path().string();
      if (auto sealed = seal_pack(std::move(active)); !sealed) {
        oslayer::events::warn(kEventTarget, "Failed to seal active PackWriter during CasStore::drop",
                              {{"pack", pack}, {"error", sealed.error().to_string()}});
      }
    }
  }
  // Handles are closed before the purge, since some platforms refuse to delete a file that is
  // still open.
  packs_->clear_handles();
  purge_retired_files();
}

}  // namespace vesk_cas::store
