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
// Bytes of chunks a put waits for before the writer takes them: the first
// piece alone, one chunk, puts the disk to work at once; each later one
// takes at least this much and whatever else is prepared by then, so each
// write is worth its system calls while the pool works ahead on the rest.
constexpr std::uint64_t kFirstPreparePiece = 1;
constexpr std::uint64_t kPreparePiece = 256u << 10;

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

// The frame as the pack holds it: checked, then headed (the header's
// checksum is a hash pass over the payload).
CoreResult<pack::HeadedFrame> headed_frame(const ReceivedFrame& f) {
  VESK_TRY(check_frame(f));
  const std::uint8_t codec = f.compressed ? 1 : 0;
  return pack::HeadedFrame{.hash = f.hash,
                           .codec_byte = codec,
                           .raw_len = f.raw_len,
                           .payload = f.payload,
                           .header = pack::pack_frame_header(codec, f.raw_len, f.payload)};
}

ReceivedFrame view_of(const PreparedChunk& f) {
  return {f.hash, f.raw_len, f.compressed, f.payload()};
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
  // One task a chunk compresses it and heads its frame while the bytes are
  // in that core's cache.
  const std::size_t n = kept.size();
  std::vector<PreparedChunk> prepared(n);
  std::vector<pack::HeadedFrame> frames(n);
  const auto prepare_one = [&](std::size_t i) -> CoreResult<void> {
    prepared[i] = VESK_TRY(compress::prepare_chunk(kept[i], raw_only));
    frames[i] = VESK_TRY(headed_frame(view_of(prepared[i])));
    return {};
  };
  if (!config_.sync_writes) {
    // The kernel writes a store that does not sync when it likes: nothing
    // to overlap, so one pass over the pool prepares the whole batch.
    auto done = VESK_TRY_IO(oslayer::parallel::map_index(n, prepare_one));
    VESK_TRY(oslayer::parallel::collect(std::move(done)));
    return commit_frames(frames, n, nullptr);
  }
  // A syncing store prepares in chunk order, ahead of the writer: a caller
  // that leads the write hands each piece to the disk as soon as it is
  // prepared, so the disk and the pool work at once.
  std::vector<std::optional<CoreError>> failed(n);
  oslayer::parallel::WorkAhead ahead(n, [&](std::size_t i) {
    if (auto one = prepare_one(i); !one) failed[i] = std::move(one).error();
  });
  std::size_t ready = 0;
  const PrepareMore prepare_more = [&]() -> CoreResult<std::size_t> {
    const bool first = ready == 0;
    const std::uint64_t piece = first ? kFirstPreparePiece : kPreparePiece;
    std::size_t end = ready;
    for (std::uint64_t bytes = 0; end < n && (bytes < piece || (!first && ahead.is_done(end))); ++end) {
      auto waited = ahead.wait_for(end);
      if (!waited || failed[end]) {
        // The frames before a failed one go to the writer first.
        if (end > ready) break;
        if (!waited) return fail(CoreError::from_io(std::move(waited).error()));
        return fail(*failed[end]);
      }
      bytes += kept[end].bytes.size();
    }
    ready = end;
    return ready;
  };
  VESK_TRY(prepare_more());
  return commit_frames(frames, ready, &prepare_more);
}

CoreResult<std::size_t> StoreState::insert_frame(std::span<const PreparedChunk> frames) {
  std::vector<ReceivedFrame> views;
  views.reserve(frames.size());
  for (const PreparedChunk& f : frames) views.push_back(view_of(f));
  return insert_frame(views);
}

CoreResult<std::size_t> StoreState::insert_frame(std::span<const ReceivedFrame> frames) {
  if (frames.empty()) return std::size_t{0};
  // Frame checksums are computed here, in parallel, so the writer lock holds
  // only the writes and syncs.
  auto headed = VESK_TRY_IO(oslayer::parallel::map_index(
      frames.size(), [&](std::size_t i) { return headed_frame(frames[i]); }));
  const std::vector<pack::HeadedFrame> checked = VESK_TRY(oslayer::parallel::collect(std::move(headed)));
  return commit_frames(checked, checked.size(), nullptr);
}

CoreResult<std::size_t> StoreState::commit_frames(std::span<const pack::HeadedFrame> headed,
                                                  std::size_t ready, const PrepareMore* more) {
  CommitTicket ticket;
  ticket.frames = headed;
  ticket.ready = ready;
  ticket.prepare_more = more;
  std::unique_lock commit_guard(commit_lock_);
  if (ticket.ready < headed.size() && (commit_leader_ || !commit_queue_.empty())) {
    // Another caller may lead this group, and it must not wait on this
    // caller's frames: all of them are prepared before they queue.
    commit_guard.unlock();
    while (ticket.ready < headed.size()) ticket.ready = VESK_TRY((*more)());
    commit_guard.lock();
  }
  // Queued partly prepared only into an empty queue with no leader: this
  // caller leads a group of its own ticket alone.
  commit_queue_.push_back(&ticket);
  commit_done_.wait(commit_guard, [&] { return ticket.done || (!ticket.taken && !commit_leader_); });
  if (!ticket.done) {
    // Leader: everything queued so far, this caller's frames among them,
    // goes out in one append and one sync.
    commit_leader_ = true;
    std::vector<CommitTicket*> group = std::exchange(commit_queue_, {});
    for (CommitTicket* t : group) t->taken = true;
    commit_guard.unlock();
    // Waiters must neither hang nor take their chunks for stored.
    const auto fail_group = [&] {
      for (CommitTicket* t : group) {
        if (t != &ticket) t->error = CoreError::database("Store write failed in another thread");
        t->done = true;
      }
      commit_done_.notify_all();
    };
    PendingSync pending;
    bool queued = false;
    try {
      queued = write_group(group, pending);
    } catch (...) {
      commit_guard.lock();
      commit_leader_ = false;
      fail_group();
      throw;
    }
    // The next group may write while this one syncs.
    commit_guard.lock();
    commit_leader_ = false;
    commit_done_.notify_all();
    commit_guard.unlock();
    try {
      if (queued) sync_group(group, pending);
    } catch (...) {
      commit_guard.lock();
      fail_group();
      throw;
    }
    commit_guard.lock();
    for (CommitTicket* t : group) t->done = true;
    commit_done_.notify_all();
  }
  if (ticket.error) return fail(std::move(*ticket.error));
  return ticket.count;
}

bool StoreState::claim(const Blake3Hash& hash, const IndexHandle& index) {
  std::lock_guard claim_guard(in_flight_lock_);
  if (in_flight_.contains(hash)) return false;
  // A quarantined chunk is written again.
  if (!quarantine_.contains(hash) && (hot_map_.contains(hash) || index->get(hash))) return false;
  in_flight_.insert(hash);
  return true;
}

void StoreState::release_claims(std::vector<Blake3Hash>& claimed) {
  if (claimed.empty()) return;
  std::lock_guard claim_guard(in_flight_lock_);
  for (const Blake3Hash& h : claimed) in_flight_.erase(h);
  claimed.clear();
}

void StoreState::wait_for_syncs() {
  std::unique_lock sync_guard(sync_lock_);
  sync_turn_.wait(sync_guard, [&] { return sync_queue_.empty() && !sync_leader_; });
}

bool StoreState::write_group(std::span<CommitTicket* const> tickets, PendingSync& pending) {
  std::lock_guard writer_guard(writer_lock_);
  // Counted before anything is written: a failure after this point may
  // cover this group's pages or claims.
  pending.failures_seen = sync_failures_.load(std::memory_order_acquire);
  CoreResult<void> appended;
  try {
    appended = append_group(tickets, pending);
  } catch (...) {
    release_claims(pending.claimed);
    throw;
  }
  if (!appended) {
    // Nothing of a failed group is acknowledged, so no caller takes a chunk
    // for durable that may not be. No later group has written yet, so none
    // relies on its claims.
    release_claims(pending.claimed);
    for (CommitTicket* t : tickets) {
      t->count = 0;
      t->error = appended.error();
    }
    return false;
  }
  pending.writer = writer_ ? &*writer_ : nullptr;
  // Queued in the order written, before the next group can write.
  std::lock_guard sync_guard(sync_lock_);
  sync_queue_.push_back(&pending);
  return true;
}

CoreResult<void> StoreState::append_group(std::span<CommitTicket* const> tickets, PendingSync& pending) {
  const IndexHandle index = index_handle();
  std::size_t total = 0;
  for (const CommitTicket* t : tickets) total += t->frames.size();
  const std::size_t room = std::min(total, kMaxBatchReserve);
  pending.records.reserve(room);
  pending.claimed.reserve(room);
  // The frames bound for the open pack, written together: one vectored write
  // and (in sync_group) one sync.
  std::vector<pack::HeadedFrame>& run = pending.frames;
  std::vector<std::size_t*> run_counts;
  std::vector<ChunkLocation> locations;
  run.reserve(room);
  run_counts.reserve(room);
  std::uint64_t run_bytes = 0;   // of the frames not written yet
  std::size_t unwritten = 0;     // the first of them in `run`
  auto write_run = [&]() -> CoreResult<void> {
    if (!writer_ || run.size() == unwritten) return {};
    locations.clear();
    const auto fresh = std::span<const pack::HeadedFrame>(run).subspan(unwritten);
    VESK_TRY(writer_->write_frames(fresh, locations));
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      pending.records.push_back(JournalRecord{fresh[i].hash, locations[i]});
      ++*run_counts[i];
    }
    unwritten = run.size();
    run_counts.clear();
    run_bytes = 0;
    return {};
  };
  // Only the leader's own, partly prepared ticket writes frames before the
  // group's end. When a later step of it fails, the frames not written leave
  // the run and their claims go, the written ones are synced and recorded as
  // usual, and the ticket fails; nothing written is left out of the digest.
  CommitTicket* early = nullptr;
  bool ended = false;
  // `claimed_past_run`: hashes claimed after the run's last frame.
  const auto end_early = [&](CoreError error, std::size_t claimed_past_run) {
    std::vector<Blake3Hash> dropped;
    for (std::size_t k = run.size() - unwritten + claimed_past_run; k > 0; --k) {
      dropped.push_back(pending.claimed.back());
      pending.claimed.pop_back();
    }
    release_claims(dropped);
    run.erase(run.begin() + std::ptrdiff_t(unwritten), run.end());
    run_counts.clear();
    run_bytes = 0;
    early->error = std::move(error);
    ended = true;
  };

  for (CommitTicket* t : tickets) {
    for (std::size_t i = 0; i < t->frames.size() && !ended; ++i) {
      if (i == t->ready) {
        // The disk takes what is written while the next piece is prepared.
        if (auto w = write_run(); !w) {
          if (unwritten == 0) return w;
          end_early(std::move(w).error(), 0);
          break;
        }
        early = t;
        auto more = (*t->prepare_more)();
        if (!more) {
          end_early(std::move(more).error(), 0);
          break;
        }
        t->ready = *more;
      }
      const pack::HeadedFrame& f = t->frames[i];
      if (!claim(f.hash, index)) continue;  // an earlier group's, or this group's own
      pending.claimed.push_back(f.hash);
      if (!writer_ || writer_->offset() + run_bytes >= config_.pack_target_bytes) {
        if (writer_) {
          // The full pack is sealed once every earlier group synced and
          // this group's frames in it are durable and recorded.
          if (auto w = write_run(); !w) {
            if (unwritten == 0) return w;
            end_early(std::move(w).error(), 1);  // and this frame's
            break;
          }
          wait_for_syncs();
          VESK_TRY(writer_->finish_frames(run));
          if (sync_failures_.load(std::memory_order_acquire) != pending.failures_seen)
            return fail(CoreError::database("Store sync failed in another thread"));
          VESK_TRY(record_frames(pending.records));
          run.clear();
          unwritten = 0;
          // Still claimed: the hashes recorded above are in the hot map now.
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
      run.push_back(f);
      run_counts.push_back(&t->count);
      run_bytes += pack::kFrameHeaderLenV2 + f.payload.size();
    }
  }
  if (auto w = write_run(); !w) {
    if (unwritten == 0) return w;
    end_early(std::move(w).error(), 0);
  }
  return {};
}

void StoreState::sync_group(std::span<CommitTicket* const> tickets, PendingSync& pending) {
  std::unique_lock sync_guard(sync_lock_);
  sync_turn_.wait(sync_guard, [&] { return pending.done || !sync_leader_; });
  if (!pending.done) {
    // Sync leader: every group queued so far, in the order written, is made
    // durable with one pack sync and one journal append.
    sync_leader_ = true;
    std::vector<PendingSync*> batch = std::exchange(sync_queue_, {});
    sync_guard.unlock();
    // A failed batch fails every group that began writing before it ended.
    const auto fail_batch = [&](const CoreError& error) {
      for (PendingSync* p : batch) {
        release_claims(p->claimed);
        p->error = error;
      }
      sync_failures_.fetch_add(1, std::memory_order_acq_rel);
    };
    const auto finish_batch = [&] {
      sync_guard.lock();
      for (PendingSync* p : batch) p->done = true;
      sync_leader_ = false;
      sync_turn_.notify_all();
    };
    CoreResult<void> synced;
    try {
      if (before_group_sync) before_group_sync();
      synced = sync_batch(batch);
    } catch (...) {
      fail_batch(CoreError::database("Store write failed in another thread"));
      finish_batch();
      throw;
    }
    if (synced) {
      // Recorded: the hot map answers for these hashes from now on.
      for (PendingSync* p : batch) release_claims(p->claimed);
    } else {
      // A failed sync leaves the frames in the pack but records none of them.
      fail_batch(synced.error());
    }
    finish_batch();
  }
  sync_guard.unlock();
  if (pending.error) {
    for (CommitTicket* t : tickets) {
      t->count = 0;
      t->error = *pending.error;
    }
  }
}

CoreResult<void> StoreState::sync_batch(std::span<PendingSync* const> batch) {
  for (const PendingSync* p : batch) {
    if (sync_failures_.load(std::memory_order_acquire) != p->failures_seen)
      return fail(CoreError::database("Store sync failed in another thread"));
  }
  // Pack data is durable before the journal records that point at it. The
  // frames of one pack are finished together, in the order written.
  std::vector<pack::HeadedFrame> frames;
  PackWriter* writer = nullptr;
  std::vector<JournalRecord> records;
  for (const PendingSync* p : batch) {
    if (p->frames.empty()) continue;
    if (writer != nullptr && p->writer != writer) {
      VESK_TRY(writer->finish_frames(frames));
      frames.clear();
    }
    writer = p->writer;
    frames.insert(frames.end(), p->frames.begin(), p->frames.end());
    records.insert(records.end(), p->records.begin(), p->records.end());
  }
  if (writer != nullptr) VESK_TRY(writer->finish_frames(frames));
  return record_frames(records);
}

CoreResult<void> StoreState::record_frames(std::vector<JournalRecord>& records) {
  if (records.empty()) return {};
  bool left_quarantine = false;
  {
    // A checkpoint folds the hot map and resets the journal under this lock:
    // a record is in the journal and the hot map, or in neither.
    std::lock_guard journal_guard(journal_lock_);
    VESK_TRY(hot_journal::append_journal_records(journal_, records, config_.sync_writes));
    for (const JournalRecord& r : records) {
      hot_map_.insert_or_assign(r.hash, r.location);
      if (quarantine_.erase(r.hash)) left_quarantine = true;
    }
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
