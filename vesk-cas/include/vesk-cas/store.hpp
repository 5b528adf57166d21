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
//   quarantine/         packs set aside because they failed verification
//                       (created on first use)
//   quarantine.json     the persisted quarantine (quarantine.hpp)
//   .cas.lock           the cross-process folder lock; empty, never removed
//
// Between processes, ".cas.lock" is held exclusively (flock) from open until
// the store is destroyed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk-cdc/compress.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::store {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

inline constexpr std::string_view kEventTarget = "vesk_cas";
inline constexpr std::string_view kPacksDirName = "packs";
inline constexpr std::string_view kIndexDirName = "index";
inline constexpr std::string_view kQuarantineDirName = "quarantine";
inline constexpr std::string_view kLockFileName = ".cas.lock";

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

// A chunk to store: its hash (trusted: the caller computed it) and its bytes.
using ChunkToPut = vesk_cdc::compress::ChunkToPrepare;
using vesk_cdc::compress::PreparedChunk;
using vesk_cdc::compress::ReceivedFrame;
using ChunkBytes = std::vector<std::uint8_t>;

// Everything an open store holds (store_internal.hpp).
class StoreState;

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
  // Seals the active pack; the journal is neither synced nor checkpointed.
  ~CasStore();

  const std::filesystem::path& root() const;
  const std::filesystem::path& packs_dir() const;
  const std::filesystem::path& index_dir() const;
  const std::filesystem::path& quarantine_dir() const;
  const CasConfig& config() const;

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
  // The same for frames received from the server or a peer, stored as they
  // arrived: the payloads are views into the caller's receive buffers.
  CoreResult<std::size_t> insert_frame(std::span<const ReceivedFrame> frames);
  // A chunk's bytes, verified against its hash; a chunk that fails any check
  // is quarantined.
  CoreResult<ChunkBytes> read_chunk(const Blake3Hash& hash);
  // The chunks in the order of `hashes` (read in parallel from four on).
  CoreResult<std::vector<ChunkBytes>> read_chunks(std::span<const Blake3Hash> hashes);
  // Buffered frames out and the journal synced; a checkpoint once the hot map
  // holds journal_checkpoint_entries.
  CoreResult<void> flush();

 private:
  explicit CasStore(std::unique_ptr<StoreState> state);
  friend StoreState& internal_state(CasStore& store);
  friend const StoreState& internal_state(const CasStore& store);

  std::unique_ptr<StoreState> state_;  // never null
};

}  // namespace vesk_cas::store
