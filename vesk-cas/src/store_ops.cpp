// Chunk operations of an open store: presence, storing batches, verified
// reads and flushing. Sealing and index generations are in store_seal.cpp.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "oslayer/clock.hpp"
#include "oslayer/parallel.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "store_internal.hpp"

namespace vesk_cas::store {

using vesk_core::error::CoreError;
using vesk_core::error::CoreErrorKind;
using vesk_core::fail;
namespace compress = vesk_cdc::compress;

namespace {

constexpr std::size_t kMaxBatchReserve = 4096;
constexpr std::size_t kParallelReadMin = 4;

bool is_io_not_found(const CoreError& e) {
  const oslayer::IoError* io = e.io();
  return io != nullptr && io->kind == oslayer::IoErrorKind::NotFound;
}

CoreResult<void> check_frame(const ReceivedFrame& f) {
  const std::size_t len = f.payload.size();
  if (f.raw_len > compress::kMaxDecompressedChunkBytes) {
    return fail(CoreError::invalid_argument(
        fmt::format("Chunk raw_len {} exceeds MAX_DECOMPRESSED_CHUNK_BYTES ({})", f.raw_len,
                    compress::kMaxDecompressedChunkBytes)));
  }
  if (len > std::numeric_limits<std::uint32_t>::max()) {
    return fail(CoreError::invalid_argument("Chunk payload exceeds u32"));
  }
  if (len > compress::kMaxPackFrameBytes) {
    return fail(CoreError::invalid_argument(
        fmt::format("Chunk payload length {} exceeds MAX_PACK_FRAME_BYTES ({})", len,
                    compress::kMaxPackFrameBytes)));
  }
  if (!f.compressed && len != f.raw_len) {
    return fail(CoreError::invalid_argument(
        fmt::format("Raw chunk comp_len ({}) must equal raw_len ({})", len, f.raw_len)));
  }
  return {};
}

}  // namespace

bool StoreState::contains(const Blake3Hash& hash) const {
  if (quarantine_.contains(hash)) return false;
  if (hot_map_.contains(hash)) return true;
  return index_handle()->get(hash).has_value();
}

void StoreState::collect_missing(std::span<const Blake3Hash> hashes,
                               const std::unordered_set<Blake3Hash>& skip,
                               std::unordered_set<Blake3Hash>& out) const {
  for (const Blake3Hash& h : hashes) {
    if (!skip.contains(h) && !contains(h)) out.insert(h);
  }
}

CoreResult<std::size_t> StoreState::put(std::span<const ChunkToPut> chunks, bool raw_only) {
  for (const ChunkToPut& c : chunks) {
    if (c.bytes.size() > compress::kMaxDecompressedChunkBytes) {
      return fail(CoreError::invalid_argument(fmt::format(
          "Chunk length {} exceeds MAX_DECOMPRESSED_CHUNK_BYTES", c.bytes.size())));
    }
  }
  const IndexHandle index = index_handle();
  const bool hot_empty = hot_map_.empty();
  std::vector<ChunkToPut> kept;
  std::unordered_set<Blake3Hash> seen;
  kept.reserve(std::min(chunks.size(), kMaxBatchReserve));
  seen.reserve(std::min(chunks.size(), kMaxBatchReserve));
  for (const ChunkToPut& c : chunks) {
    if (!seen.insert(c.hash).second) continue;
    if (!quarantine_.contains(c.hash)) {
      if (!hot_empty && hot_map_.contains(c.hash)) continue;
      if (index->get(c.hash)) continue;
    }
    kept.push_back(c);
  }
  if (kept.empty()) return std::size_t{0};
  // Compression runs on the data-parallel pool, outside the writer lock.
  const std::vector<PreparedChunk> frames = VESK_TRY(compress::compress_chunks(kept, raw_only));
  return insert_frame(frames);
}

CoreResult<std::size_t> StoreState::insert_frame(std::span<const PreparedChunk> frames) {
  std::vector<ReceivedFrame> views;
  views.reserve(frames.size());
  for (const PreparedChunk& f : frames) views.push_back({f.hash, f.raw_len, f.compressed, f.payload()});
  return insert_frame(views);
}

CoreResult<std::size_t> StoreState::insert_frame(std::span<const ReceivedFrame> frames) {
  if (frames.empty()) return std::size_t{0};
  for (const ReceivedFrame& f : frames) VESK_TRY(check_frame(f));
  // Frame checksums are a hash pass over every payload: they are computed
  // here, in parallel, so the writer lock holds only the writes and syncs.
  auto headed = VESK_TRY_IO(oslayer::parallel::map_index(frames.size(), [&](std::size_t i) {
    const ReceivedFrame& f = frames[i];
    const std::uint8_t codec = f.compressed ? 1 : 0;
    return pack::HeadedFrame{.hash = f.hash,
                             .codec_byte = codec,
                             .raw_len = f.raw_len,
                             .payload = f.payload,
                             .header = pack::pack_frame_header(codec, f.raw_len, f.payload)};
  }));

  CommitTicket ticket;
  ticket.frames = headed;
  std::unique_lock commit_guard(commit_lock_);
  commit_queue_.push_back(&ticket);
  commit_done_.wait(commit_guard, [&] { return ticket.done || !commit_leader_; });
  if (!ticket.done) {
    // Leader: everything queued so far, this caller's frames among them,
    // goes out in one append and one sync.
    commit_leader_ = true;
    std::vector<CommitTicket*> group = std::exchange(commit_queue_, {});
    commit_guard.unlock();
    try {
      commit_group(group);
    } catch (...) {
      // Waiters must neither hang nor take their chunks for stored.
      commit_guard.lock();
      for (CommitTicket* t : group) {
        if (t != &ticket) t->error = CoreError::database("Store write failed in another thread");
        t->done = true;
      }
      commit_leader_ = false;
      commit_done_.notify_all();
      throw;
    }
    commit_guard.lock();
    for (CommitTicket* t : group) t->done = true;
    commit_leader_ = false;
    commit_done_.notify_all();
  }
  if (ticket.error) return fail(std::move(*ticket.error));
  return ticket.count;
}

void StoreState::commit_group(std::span<CommitTicket* const> tickets) {
  std::lock_guard writer_guard(writer_lock_);
  if (auto appended = append_group(tickets); !appended) {
    // Nothing of a failed group is acknowledged, so no caller takes a chunk
    // for durable that may not be.
    for (CommitTicket* t : tickets) {
      t->count = 0;
      t->error = appended.error();
    }
  }
}

CoreResult<void> StoreState::append_group(std::span<CommitTicket* const> tickets) {
  const IndexHandle index = index_handle();
  std::size_t total = 0;
  for (const CommitTicket* t : tickets) total += t->frames.size();
  const std::size_t room = std::min(total, kMaxBatchReserve);
  std::vector<JournalRecord> records;
  records.reserve(room);
  std::unordered_set<Blake3Hash> written;
  written.reserve(room);
  // The frames bound for the open pack, written together: one vectored write
  // and one sync.
  std::vector<pack::HeadedFrame> run;
  std::vector<std::size_t*> run_counts;
  std::vector<ChunkLocation> locations;
  run.reserve(room);
  run_counts.reserve(room);
  std::uint64_t run_bytes = 0;
  // Pack data is durable before the journal records that point at it.
  auto write_run = [&]() -> CoreResult<void> {
    if (!writer_) return {};
    locations.clear();
    auto appended = writer_->append_frames(run, locations);
    if (!appended) {
      // A failed sync leaves the frames in the pack but records none of them.
      return appended;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
      records.push_back(JournalRecord{run[i].hash, locations[i]});
      ++*run_counts[i];
    }
    run.clear();
    run_counts.clear();
    run_bytes = 0;
    return record_frames(records);
  };

  for (CommitTicket* t : tickets) {
    for (const pack::HeadedFrame& f : t->frames) {
      if (written.contains(f.hash)) continue;
      if (!quarantine_.contains(f.hash) && (hot_map_.contains(f.hash) || index->get(f.hash))) {
        continue;
      }
      if (!writer_ || writer_->offset() + run_bytes >= config_.pack_target_bytes) {
        if (writer_) {
          VESK_TRY(write_run());  // synced; the seal syncs again anyway
          PackWriter full = std::move(*writer_);
          writer_.reset();
          VESK_TRY(seal_pack(std::move(full)));
        }
        PackId id = next_pack_id_.load(std::memory_order_acquire);
        while (true) {
          if (id == kPackIdExhausted) {
            return fail(CoreError::database("PackId space exhausted (u32::MAX)"));
          }
          if (next_pack_id_.compare_exchange_weak(id, id + 1, std::memory_order_acq_rel)) break;
        }
        PackWriter fresh =
            VESK_TRY(PackWriter::create(layout_.packs_dir, pack_epoch_, id, config_.sync_writes));
        packs_->register_pack(id,
                              pack_table::PackInfo{fresh.path(), fresh.pack_epoch(), fresh.version()});
        writer_.emplace(std::move(fresh));
        if (!writer_) return fail(CoreError::database("Active PackWriter missing"));
      }
      written.insert(f.hash);
      run.push_back(f);
      run_counts.push_back(&t->count);
      run_bytes += pack::kFrameHeaderLenV2 + f.payload.size();
    }
  }
  if (!run.empty()) return write_run();
  if (writer_) VESK_TRY(writer_->flush());
  return {};
}

CoreResult<void> StoreState::record_frames(std::vector<JournalRecord>& records) {
  if (records.empty()) return {};
  {
    std::lock_guard journal_guard(journal_lock_);
    VESK_TRY(hot_journal::append_journal_records(journal_, records, config_.sync_writes));
  }
  bool left_quarantine = false;
  for (const JournalRecord& r : records) {
    hot_map_.insert_or_assign(r.hash, r.location);
    if (quarantine_.erase(r.hash)) left_quarantine = true;
  }
  if (left_quarantine) persist_quarantine();
  records.clear();
  return {};
}

CoreResult<ChunkBytes> StoreState::read_chunk(const Blake3Hash& hash) {
  return read_verified(hash, index_handle());
}

CoreResult<std::vector<ChunkBytes>> StoreState::read_chunks(std::span<const Blake3Hash> hashes) {
  if (hashes.empty()) return std::vector<ChunkBytes>{};
  const IndexHandle index = index_handle();
  std::vector<ChunkBytes> out;
  out.reserve(hashes.size());
  if (hashes.size() < kParallelReadMin) {
    for (const Blake3Hash& h : hashes) out.push_back(VESK_TRY(read_verified(h, index)));
    return out;
  }
  auto results = VESK_TRY_IO(oslayer::parallel::map_index(
      hashes.size(), [&](std::size_t i) { return read_verified(hashes[i], index); }));
  // The first failure in input order, so the answer does not depend on scheduling.
  for (auto& r : results) {
    if (!r) return fail(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

CoreResult<ChunkBytes> StoreState::read_verified(const Blake3Hash& hash, const IndexHandle& index) {
  if (quarantine_.contains(hash)) {
    return fail(CoreError::integrity_mismatch(hash.to_hex(), "quarantined"));
  }
  auto frame = read_frame(hash, index);
  if (!frame) {
    if (frame.error().kind() == CoreErrorKind::IntegrityMismatch) quarantine_hash(hash);
    return fail(std::move(frame).error());
  }
  auto bytes = compress::decode_chunk_payload(frame->location.compressed, frame->payload,
                                              frame->location.raw_len);
  if (!bytes) {
    quarantine_hash(hash);
    return fail(std::move(bytes).error());
  }
  const Blake3Hash actual = vesk_core::hash::blake3_digest(*bytes);
  if (actual != hash) {
    quarantine_hash(hash);
    return fail(CoreError::integrity_mismatch(hash.to_hex(), actual.to_hex()));
  }
  return std::move(*bytes);
}

CoreResult<StoreState::FrameRead> StoreState::read_frame(const Blake3Hash& hash, IndexHandle index) {
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt > 0;
    std::optional<ChunkLocation> loc = hot_map_.get(hash);
    if (!loc) loc = index->get(hash);
    if (!loc) return fail(CoreError::not_found(fmt::format("Chunk {}", hash.to_hex())));

    auto handle = packs_->read_handle(loc->pack_id);
    if (handle && *handle) {
      auto payload = pack::read_pack_frame(*(*handle)->file, (*handle)->version, *loc);
      if (payload) return FrameRead{*loc, std::move(*payload)};
      if (last || !is_io_not_found(payload.error())) return fail(std::move(payload).error());
    } else if (!handle) {
      if (last || !is_io_not_found(handle.error())) return fail(std::move(handle).error());
    } else if (last) {
      return fail(CoreError::not_found(fmt::format("Packfile {}", loc->pack_id)));
    }
    // A checkpoint or a rebuild may have moved the chunk: look again.
    index = index_handle();
  }
}

void StoreState::quarantine_hash(const Blake3Hash& hash) {
  if (quarantine_.insert_or_assign(hash, oslayer::clock::unix_now_secs())) persist_quarantine();
}

CoreResult<void> StoreState::flush_pending() {
  {
    std::lock_guard writer_guard(writer_lock_);
    if (writer_) VESK_TRY(writer_->flush());
  }
  if (config_.sync_writes) {
    std::lock_guard journal_guard(journal_lock_);
    VESK_TRY(journal_.sync());
  }
  return {};
}

CoreResult<void> StoreState::flush() {
  VESK_TRY(flush_pending());
  if (hot_map_.size() < config_.journal_checkpoint_entries) return {};
  return checkpoint();
}

}  // namespace vesk_cas::store
