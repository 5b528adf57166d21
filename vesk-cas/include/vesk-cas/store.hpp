#pragma once
// The content store of one folder: packs, the current index generation, the
// hot journal and the quarantine, and everything that happens at open.
//
// Folder layout under the root:
//   packs/              pack files ("pack-{epoch:06}-{id:08}-{12 hex}.pack")
//                       and, beside sealed ones, "{pack name}.parity"
//   index/              "global-{generation:010}.idx", staging "*.tmp",
//                       "hot-journal.wal", and retired generations named
//                       "{name}.obsolete.{32 hex}" that could not be deleted
//   quarantine/         sealed packs that failed verification in a rebuild
//                       (created on first use)
//   quarantine.json     the persisted quarantine (quarantine.hpp)
//   .cas.lock           the cross-process folder lock; empty, never removed
//
// Lock order inside one store (outermost first):
//   checkpoint_lock_ -> writer_lock_ -> journal_lock_ -> index_lock_ -> retired_lock_
// The pack table's stripe locks are taken only for short updates inside any
// of them and hold no other lock. The hot map and the quarantine map guard
// themselves (shard locks) and are used without the store locks. The index
// lock guards only the handle: readers copy it under the read side, a new
// generation is swapped in under the write side.
//
// Between processes, ".cas.lock" is held exclusively (flock) from open until
// the store is destroyed.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-cas/pack_table.hpp"
#include "vesk-cas/quarantine.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::store {

using vesk_core::Blake3Hash;
using vesk_core::CoreResult;
using hot_journal::HotJournal;
using hot_journal::JournalRecord;
using location::ChunkLocation;
using mmap_index::MmapIndex;
using pack::PackId;
using pack::PackWriter;
using pack_table::PackTable;
using quarantine::QuarantineEntries;

inline constexpr std::string_view EVENT_TARGET = "vesk_cas";
inline constexpr std::string_view PACKS_DIR_NAME = "packs";
inline constexpr std::string_view INDEX_DIR_NAME = "index";
inline constexpr std::string_view QUARANTINE_DIR_NAME = "quarantine";
inline constexpr std::string_view LOCK_FILE_NAME = ".cas.lock";
inline constexpr std::size_t PACK_TABLE_CAPACITY = 128;
inline constexpr std::chrono::milliseconds LOCK_POLL_INTERVAL{15};
// Never handed out: the counter standing here means no id is left.
inline constexpr PackId PACK_ID_EXHAUSTED = 0xFFFF'FFFFu;

// The tuning of one store; copied at open.
struct CasConfig {
  // The active pack is sealed before the first frame that finds it this large.
  std::uint64_t pack_target_bytes = 1'073'741'824;
  // Validated and kept; nothing reads it yet.
  double dead_chunk_compact_threshold = 0.25;
  // CasStore::flush writes a new index generation once the hot map holds this many.
  std::uint64_t journal_checkpoint_entries = 16'384;
  // Sync pack frames, journal records and headers to disk as they are written.
  bool sync_writes = true;
  // Write a parity file beside every pack this store seals.
  bool parity_sidecars = false;

  static CasConfig defaults() { return CasConfig{}; }
  // pack_target_bytes first, then the threshold: InvalidArgument.
  CoreResult<void> validate() const;
};

// A hash map split into shards with a lock each, so threads working on
// different chunks rarely meet.
template <class K, class V, class Hash = std::hash<K>>
class ShardedMap {
 public:
  static constexpr std::size_t SHARDS = 64;

  std::optional<V> get(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    return s.map.contains(key);
  }
  // True when the key was new.
  bool insert_or_assign(const K& key, V value) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    const bool fresh = s.map.insert_or_assign(key, std::move(value)).second;
    if (fresh) size_.fetch_add(1, std::memory_order_relaxed);
    return fresh;
  }
  // True when the key was present.
  bool erase(const K& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    const bool erased = s.map.erase(key) > 0;
    if (erased) size_.fetch_sub(1, std::memory_order_relaxed);
    return erased;
  }
  void clear() {
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mutex);
      size_.fetch_sub(s.map.size(), std::memory_order_relaxed);
      s.map.clear();
    }
  }
  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  bool empty() const { return size() == 0; }
  // A copy of every entry (shard by shard, so not one instant across shards).
  std::vector<std::pair<K, V>> snapshot() const {
    std::vector<std::pair<K, V>> out;
    out.reserve(size());
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      out.insert(out.end(), s.map.begin(), s.map.end());
    }
    return out;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };
  // The hash's low bits pick the table slot; the shard takes other bits.
  Shard& shard(const K& key) { return shards_[(Hash{}(key) >> 7) % SHARDS]; }
  const Shard& shard(const K& key) const { return shards_[(Hash{}(key) >> 7) % SHARDS]; }

  std::array<Shard, SHARDS> shards_;
  std::atomic<std::size_t> size_{0};
};

using HotMap = ShardedMap<Blake3Hash, ChunkLocation>;
// Chunk hash -> Unix seconds at which it was quarantined.
using QuarantineMap = ShardedMap<Blake3Hash, std::int64_t>;

// A chunk to store: its hash (trusted: the caller computed it) and its bytes.
using ChunkToPut = vesk_cdc::compress::ChunkToPrepare;
using vesk_cdc::compress::PreparedChunk;
using ChunkBytes = std::vector<std::uint8_t>;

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

// What recovery or a rebuild hands to the store.
struct RecoveredIndex {
  MmapIndex index;
  std::unordered_map<Blake3Hash, ChunkLocation> hot;
  HotJournal journal;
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

// Checks the unsealed packs against the index and the replayed journal,
// journals frames that only the packs know, drops journal records whose
// frames are gone, and asks for a rebuild when a sealed pack's first or last
// chunk is unknown. Registers every pack in `packs`.
CoreResult<RecoveryOutcome> recover_with_index(const StoreLayout& layout, MmapIndex index,
                                               hot_journal::ReplayedJournal journal,
                                               std::span<const PackDirEntry> pack_entries,
                                               PackTable& packs, bool sync_writes);

// Indexes every pack from scratch into a new generation (quarantining sealed
// packs that fail verification) and resets the journal for it.
CoreResult<RecoveredIndex> rebuild_index(const StoreLayout& layout,
                                         std::span<const PackDirEntry> pack_entries,
                                         PackTable& packs, bool sync_writes);

// The open store of one folder, shared by reference counting.
class CasStore {
 public:
  // Opens (creating the folders when needed) the store in `root`, holding its
  // folder lock until the store is destroyed.
  static CoreResult<std::shared_ptr<CasStore>> open(const std::filesystem::path& root,
                                                    const CasConfig& config,
                                                    std::chrono::milliseconds lock_timeout);

  CasStore(const CasStore&) = delete;
  CasStore& operator=(const CasStore&) = delete;
  ~CasStore();

  const std::filesystem::path& root() const { return layout_.root; }
  const std::filesystem::path& packs_dir() const { return layout_.packs_dir; }
  const std::filesystem::path& index_dir() const { return layout_.index_dir; }
  const std::filesystem::path& quarantine_dir() const { return layout_.quarantine_dir; }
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

  // ---- chunk operations, sealing and checkpoints (store_ops.cpp) ----------
  // Declared here so they can be defined beside this file's open path; they
  // use the fields below under the lock order above.
  // Present and usable: not quarantined, and in the hot map or the index.
  bool contains(const Blake3Hash& hash) const;
  // Adds to `out` each hash of `hashes` that is not contained and not in `skip`.
  void collect_missing(std::span<const Blake3Hash> hashes,
                       const std::unordered_set<Blake3Hash>& skip,
                       std::unordered_set<Blake3Hash>& out) const;
  // Stores the chunks not yet present (compressed unless `raw_only`); the
  // number of frames written. A chunk above 16 MiB fails the whole batch.
  CoreResult<std::size_t> put(std::span<const ChunkToPut> chunks, bool raw_only);
  // Stores prepared frames not yet present; the number of frames written.
  CoreResult<std::size_t> insert_frame(std::span<const PreparedChunk> frames);
  // A chunk's bytes, verified against its hash; a chunk that fails any check
  // is quarantined.
  CoreResult<ChunkBytes> read_chunk(const Blake3Hash& hash);
  // The chunks in the order of `hashes` (read in parallel from four on).
  CoreResult<std::vector<ChunkBytes>> read_chunks(std::span<const Blake3Hash> hashes);
  // Buffered frames out and the journal synced; a checkpoint once the hot map
  // holds journal_checkpoint_entries.
  CoreResult<void> flush();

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
  // Retired index files that could not be deleted yet.
  std::vector<std::filesystem::path> retired_files() const {
    std::lock_guard lock(retired_lock_);
    return retired_files_;
  }

 private:
  explicit CasStore(StoreLayout layout, CasConfig config, RecoveredIndex recovered,
                    QuarantineEntries quarantine, std::unique_ptr<PackTable> packs,
                    oslayer::file::File lock_file, std::uint32_t pack_epoch,
                    PackId next_pack_id);

  struct FrameRead {
    ChunkLocation location;
    std::vector<std::uint8_t> payload;
  };
  using IndexHandle = std::shared_ptr<const MmapIndex>;

  CoreResult<FrameRead> read_frame(const Blake3Hash& hash, IndexHandle index);
  CoreResult<ChunkBytes> read_verified(const Blake3Hash& hash, const IndexHandle& index);
  // Journal first, then the hot map (and out of the quarantine); empties `records`.
  CoreResult<void> record_frames(std::vector<JournalRecord>& records);
  CoreResult<void> flush_pending();
  void quarantine_hash(const Blake3Hash& hash);
  void retire_index_file(const std::filesystem::path& path);

  // Declared first: destroyed last, so the folder lock outlives every other
  // file handle of the store.
  oslayer::file::File lock_file_;

  StoreLayout layout_;
  CasConfig config_;

  HotMap hot_map_;
  QuarantineMap quarantine_;
  std::unique_ptr<PackTable> packs_;  // never null

  mutable std::mutex checkpoint_lock_;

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

}  // namespace vesk_cas::store

namespace vesk_cas {
using store::acquire_store_lock;
using store::CasConfig;
using store::CasStore;
using store::PackDirEntry;
using store::RecoveredIndex;
using store::StoreLayout;
}  // namespace vesk_cas
