#pragma once
// The store's inside: its folder layout, the open path's recovery and the
// state behind an open CasStore. Not part of the component's interface;
// tests include it to look at what an open left behind.
//
// Lock order inside one store (outermost first):
//   checkpoint_lock_ -> writer_lock_ -> journal_lock_ -> index_lock_ -> retired_lock_
// The pack table's stripe locks are taken only for short updates inside any
// of them and hold no other lock. The hot map and the quarantine map guard
// themselves (shard locks) and are used without the store locks. The index
// lock guards only the handle: readers copy it under the read side, a new
// generation is swapped in under the write side. commit_lock_ guards only the
// queue of waiting inserts and is never held while another lock is taken.
// sync_lock_ guards only the sync queue and in_flight_lock_ only the claimed
// hashes: each is held for a short update and takes no other lock, so a
// holder of writer_lock_ may wait for the queue while a batch syncs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "oslayer/file.hpp"
#include "sharded_map.hpp"
#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-cas/pack_table.hpp"
#include "vesk-cas/quarantine.hpp"
#include "vesk-cas/store.hpp"

namespace vesk_cas::store {

using hot_journal::HotJournal;
using hot_journal::JournalRecord;
using location::ChunkLocation;
using mmap_index::MmapIndex;
using pack::PackId;
using pack::PackWriter;
using pack_table::PackTable;
using quarantine::QuarantineEntries;
using pack::PackEntry;
using pack::PackScan;
using mmap_index::IndexEntry;
using pack_table::PackInfo;

inline constexpr std::size_t kPackTableCapacity = 128;
inline constexpr std::chrono::milliseconds kLockPollInterval{15};
// Never handed out: the counter standing here means no id is left.
inline constexpr PackId kPackIdExhausted = 0xFFFF'FFFFu;

using HotMap = ShardedMap<Blake3Hash, ChunkLocation>;
// Chunk hash -> Unix seconds at which it was quarantined.
using QuarantineMap = ShardedMap<Blake3Hash, std::int64_t>;

// The four folders of a store.
struct StoreLayout {
  std::filesystem::path root;
  std::filesystem::path packs_dir;
  std::filesystem::path index_dir;
  std::filesystem::path quarantine_dir;

  static StoreLayout for_root(const std::filesystem::path& root);
};

// A pack file found in the "packs" folder.
struct PackDirEntry {
  std::uint32_t pack_epoch = 0;
  PackId pack_id = 0;
  std::filesystem::path path;
};

// An unsealed pack an earlier process left, with its frames as recovery
// found them; sealed in place at the store's next checkpoint.
struct UnsealedPack {
  PackDirEntry pack;
  std::vector<pack::PackEntry> entries;
};

// What recovery or a rebuild hands to the store.
struct RecoveredIndex {
  MmapIndex index;
  std::unordered_map<Blake3Hash, ChunkLocation> hot;
  HotJournal journal;
  // Every indexed chunk was found intact in its pack.
  bool rebuilt = false;
  std::vector<UnsealedPack> unsealed;
};

// What recovery works with, and what it leaves for the store besides the index.
struct RecoveryContext {
  const StoreLayout& layout;
  PackTable& packs;
  bool sync_writes = true;
  // Packs recovery writes (salvaged frames) take this epoch and the next free ids.
  std::uint32_t pack_epoch = 1;
  PackId next_pack_id = 1;
  // Every sealed pack in use after recovery.
  std::vector<std::filesystem::path> sealed;
};

// recover_with_index found packs the index and journal do not cover.
struct FullRebuildNeeded {};
using RecoveryOutcome = std::variant<RecoveredIndex, FullRebuildNeeded>;

// Opens ".cas.lock" in `root` (created when missing, never truncated) and
// locks it exclusively, polling every 15 ms while another process holds it.
// The first try always happens. At the timeout: Database "CAS store `{}` is
// locked by another Vesk process" with `root` as given; other failures: Io.
CoreResult<oslayer::file::File> acquire_store_lock(const std::filesystem::path& root,
                                                   std::chrono::milliseconds timeout);

// The file name when it is valid UTF-8, else nothing.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path);

struct CurrentIndex {
  std::uint64_t generation = 0;
  std::filesystem::path path;
};

// The "global-{u64}.idx" entry of `index_dir` with the largest number (the
// first listed among equal numbers); nothing when there is none. Listing
// failures: Io.
CoreResult<std::optional<CurrentIndex>> find_current_index(const std::filesystem::path& index_dir);

// Removes every "global-*.idx" of `index_dir` other than `current`.
void remove_obsolete_index_files(const std::filesystem::path& index_dir,
                                 const std::filesystem::path& current);

// Checks the unsealed packs against the index and the replayed journal,
// journals frames that only the packs know, drops journal records whose
// frames are gone, and asks for a rebuild when a sealed pack's first or last
// chunk is not known in that pack, or a pack's header is damaged. Registers
// every pack in the context's table. Damage in an unsealed pack is copied
// into quarantine before the pack is cut.
CoreResult<RecoveryOutcome> recover_with_index(RecoveryContext& ctx, MmapIndex index,
                                               hot_journal::ReplayedJournal journal,
                                               std::span<const PackDirEntry> pack_entries);

// Indexes every pack from scratch into a new generation and resets the
// journal for it. A pack that fails verification (a sealed pack's digest or
// index, any pack's header) has its frames that still check out written into
// a fresh pack (unless an intact copy of the chunk was met elsewhere), then
// is moved into quarantine.
CoreResult<RecoveredIndex> rebuild_index(RecoveryContext& ctx,
                                         std::span<const PackDirEntry> pack_entries);

// Chooses the index generation and recovers with it, or rebuilds from the
// packs when it cannot be trusted.
CoreResult<RecoveredIndex> choose_and_recover(RecoveryContext& ctx,
                                              std::span<const PackDirEntry> pack_entries);

// Everything an open CasStore holds, and the operations behind it.
class StoreState {
 public:
  StoreState(StoreLayout layout, CasConfig config, RecoveredIndex recovered,
             QuarantineEntries quarantine, std::unique_ptr<PackTable> packs,
             oslayer::file::File lock_file, std::uint32_t pack_epoch, PackId next_pack_id);
  StoreState(const StoreState&) = delete;
  StoreState& operator=(const StoreState&) = delete;
  // The active pack is sealed; a pack that cannot be sealed stays on disk
  // unsealed (its writer flushes buffered frames as it goes) for the next
  // open's recovery.
  ~StoreState();

  const StoreLayout& layout() const { return layout_; }
  const CasConfig& config() const { return config_; }
  std::uint32_t pack_epoch() const { return pack_epoch_; }
  PackId next_pack_id() const { return next_pack_id_.load(std::memory_order_acquire); }

  // The current index generation; the copy stays valid while a newer one is
  // swapped in.
  std::shared_ptr<const MmapIndex> index_handle() const {
    std::shared_lock lock(index_lock_);
    return index_;
  }
  const HotMap& hot_map() const { return hot_map_; }
  const QuarantineMap& quarantine_map() const { return quarantine_; }
  const PackTable& pack_table() const { return *packs_; }

  // ---- chunk operations (store_ops.cpp), as CasStore documents them -------
  bool contains(const Blake3Hash& hash) const;
  void collect_missing(std::span<const Blake3Hash> hashes,
                       const std::unordered_set<Blake3Hash>& skip,
                       std::unordered_set<Blake3Hash>& out) const;
  CoreResult<std::size_t> put(std::span<const ChunkToPut> chunks, bool raw_only);
  CoreResult<std::size_t> insert_frame(std::span<const PreparedChunk> frames);
  // The one insert path; the prepared form above lends its payloads to it.
  CoreResult<std::size_t> insert_frame(std::span<const ReceivedFrame> frames);
  CoreResult<ChunkBytes> read_chunk(const Blake3Hash& hash);
  CoreResult<std::vector<ChunkBytes>> read_chunks(std::span<const Blake3Hash> hashes);
  CoreResult<void> flush();

  // ---- sealing and checkpoints (store_seal.cpp) ---------------------------
  // Seals a writer taken out of the slot (and writes its parity file when
  // configured; a parity failure is only logged).
  CoreResult<void> seal_pack(PackWriter writer);
  // Seals the active pack and folds the hot map into a new index generation.
  CoreResult<void> checkpoint();
  // Writes generation + 1 from the current index, the hot map and `extra`
  // (later ones win), leaving out `exclude`; resets the journal for it and
  // empties the hot map. A failed journal reset removes the new file again.
  CoreResult<void> write_index_generation(const std::unordered_set<Blake3Hash>& exclude,
                                          std::span<const JournalRecord> extra);
  // Rewrites quarantine.json from the map; failures are logged.
  void persist_quarantine();
  // Deletes the retired index files that can be deleted now.
  void purge_retired_files();
  // Unsealed packs earlier processes left, and sealed packs without a parity
  // file (when parity files are configured): both are seen to at the next
  // checkpoint.
  void adopt_leftovers(std::vector<UnsealedPack> unsealed, std::vector<std::filesystem::path> missing_parity);
  // A seam for tests: runs when a sync leader takes its batch, before the
  // batch is synced, on the thread that syncs it.
  std::function<void()> before_group_sync;

  // Retired index files that could not be deleted yet.
  std::vector<std::filesystem::path> retired_files() const {
    std::lock_guard lock(retired_lock_);
    return retired_files_;
  }

 private:
  struct FrameRead {
    ChunkLocation location;
    std::vector<std::uint8_t> payload;
  };
  using IndexHandle = std::shared_ptr<const MmapIndex>;

  CoreResult<FrameRead> read_frame(const Blake3Hash& hash, IndexHandle index);
  CoreResult<ChunkBytes> read_verified(const Blake3Hash& hash, const IndexHandle& index);
  // Prepares the next frames of a put's batch; the count prepared so far.
  using PrepareMore = std::function<CoreResult<std::size_t>()>;
  // Group-commits checked, headed frames: every insert ends here. The first
  // `ready` of them are prepared; `more` prepares the rest, and is null when
  // all of them are.
  CoreResult<std::size_t> commit_frames(std::span<const pack::HeadedFrame> headed, std::size_t ready,
                                        const PrepareMore* more);
  // One caller's frames waiting in the group commit queue, and its answer.
  struct CommitTicket {
    std::span<const pack::HeadedFrame> frames;
    std::size_t ready = 0;                    // frames prepared
    const PrepareMore* prepare_more = nullptr;  // prepares more when ready < frames.size()
    std::size_t count = 0;
    std::optional<vesk_core::error::CoreError> error;
    bool taken = false;  // under commit_lock_: in a leader's group
    bool done = false;   // under commit_lock_
  };
  // What a group's write leaves to its sync: the frames written into the
  // open pack (not yet synced or recorded), their records, the hashes it
  // claimed and the sync failures counted before it wrote; then its answer.
  struct PendingSync {
    PackWriter* writer = nullptr;
    std::vector<pack::HeadedFrame> frames;
    std::vector<JournalRecord> records;
    std::vector<Blake3Hash> claimed;
    std::uint64_t failures_seen = 0;
    std::optional<vesk_core::error::CoreError> error;  // under sync_lock_ once queued
    bool done = false;                                  // under sync_lock_
  };
  // The group's two stages. write_group, under writer_lock_, claims and
  // writes every ticket's new frames and queues the group for its sync (a
  // failed write fills the answers and queues nothing). sync_group then
  // waits until one sync leader made the queued groups durable (pack, then
  // journal) and recorded them, so the next group writes meanwhile.
  bool write_group(std::span<CommitTicket* const> tickets, PendingSync& pending);
  CoreResult<void> append_group(std::span<CommitTicket* const> tickets, PendingSync& pending);
  void sync_group(std::span<CommitTicket* const> tickets, PendingSync& pending);
  CoreResult<void> sync_batch(std::span<PendingSync* const> batch);
  // Claims a hash no earlier group stores or is storing; false when one does.
  bool claim(const Blake3Hash& hash, const IndexHandle& index);
  void release_claims(std::vector<Blake3Hash>& claimed);
  // Under writer_lock_: returns once every queued group has synced.
  void wait_for_syncs();
  // Journal first, then the hot map (and out of the quarantine), both under
  // the journal lock; empties `records`.
  CoreResult<void> record_frames(std::vector<JournalRecord>& records);
  CoreResult<void> flush_pending();
  void quarantine_hash(const Blake3Hash& hash);
  void retire_index_file(const std::filesystem::path& path);
  // Under checkpoint_lock_: seals the leftover packs and writes missing parity files.
  void tidy_leftovers();

  // Declared first: destroyed last, so the folder lock outlives every other
  // file handle of the store.
  oslayer::file::File lock_file_;

  StoreLayout layout_;
  CasConfig config_;

  HotMap hot_map_;
  QuarantineMap quarantine_;
  std::unique_ptr<PackTable> packs_;  // never null

  mutable std::mutex checkpoint_lock_;
  std::vector<UnsealedPack> leftover_unsealed_;            // under checkpoint_lock_
  std::vector<std::filesystem::path> missing_parity_;      // under checkpoint_lock_

  // Group commit: inserts from several threads queue here; one of them at a
  // time (the leader) writes all queued frames under writer_lock_, then
  // hands the writer on to the next leader and syncs them once, and every
  // caller returns once the sync covering its frames is done.
  std::mutex commit_lock_;
  std::condition_variable commit_done_;
  std::vector<CommitTicket*> commit_queue_;  // under commit_lock_
  bool commit_leader_ = false;               // under commit_lock_: a group is writing

  // Written groups queue here in the order they wrote; one of their
  // leaders at a time (the sync leader) takes the whole queue and syncs it
  // once. Hashes a group wrote stay claimed until its sync ends, so no later
  // group writes them again, and a later group that skipped one is synced
  // in the same batch or a later one. A batch that fails counts a failure,
  // and every group that began writing before it fails as well: it may rely
  // on a claimed chunk that never became durable, or have had its pages in
  // the failed sync.
  std::mutex sync_lock_;
  std::condition_variable sync_turn_;
  std::vector<PendingSync*> sync_queue_;  // under sync_lock_
  bool sync_leader_ = false;              // under sync_lock_
  std::atomic<std::uint64_t> sync_failures_{0};
  std::mutex in_flight_lock_;
  std::unordered_set<Blake3Hash> in_flight_;  // under in_flight_lock_

  mutable std::mutex writer_lock_;
  std::optional<PackWriter> writer_;  // empty after open

  mutable std::mutex journal_lock_;
  HotJournal journal_;

  mutable std::shared_mutex index_lock_;
  std::shared_ptr<const MmapIndex> index_;

  mutable std::mutex retired_lock_;
  std::vector<std::filesystem::path> retired_files_;

  std::uint32_t pack_epoch_ = 1;
  std::atomic<PackId> next_pack_id_{1};
};

// The state of an open store.
StoreState& internal_state(CasStore& store);
const StoreState& internal_state(const CasStore& store);

}  // namespace vesk_cas::store
