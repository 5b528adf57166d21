/*
 * Writes, opens and searches a hash table file that maps chunk hashes to locations and is not
 * changed once published. The writer fills a staged file through a mapping, doubles it when it
 * would pass half full, then adds header and digest, syncs it and renames it into place.
 * open_mmap_index checks lengths, header and digest before it hands out an index, while a table
 * just written is reopened without those checks. Lookup and insertion share start_slot and the
 * same linear probing, so a change to one must be made to the other.
 */
#include "vesk-cas/mmap_index.hpp"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "oslayer/bytes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "vesk-cas/files.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-core/fs_atomic.hpp"

namespace vesk_cas::mmap_index {
namespace {

using oslayer::file::File;
using oslayer::file::OpenMode;
using oslayer::mmap::Mapping;
using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr std::string_view kEventTarget = "vesk_cas::mmap_index";
// Offset of the state byte within a 64-byte slot. The hash and the location value lie before it,
// and the bytes after it are zero.
constexpr std::size_t kStateByte = 57;
// Has to be 0: a new staged file reads as zeros, and that is what marks its slots as free.
constexpr std::uint8_t kStateEmpty = 0;
constexpr std::uint8_t kStateValid = 1;
// 64 x capacity + 32 must fit in 64 bits.
constexpr std::uint64_t kCapacityLimit = std::uint64_t{1} << 58;
// The largest power of two in 64 bits; doubling it would wrap to 0.
constexpr std::uint64_t kMaxDoublingCapacity = std::uint64_t{1} << 63;
constexpr std::string_view kCapacityOverflow = "Index capacity overflow";

using oslayer::bytes::load_le64;
using oslayer::bytes::store_le64;

// Masks instead of dividing, so capacity must be a power of two and not 0. Example: if the first
// eight hash bytes read as 29 and capacity is 8, the slot is 29 & 7 = 5.
std::uint64_t start_slot(const Blake3Hash& hash, std::uint64_t capacity) {
  return load_le64(hash.bytes.data()) & (capacity - 1);
}

// The end offset of slot i in the file, if it fits in 64 bits.
std::optional<std::uint64_t> slot_end(std::uint64_t slot) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The limit is divided rather than the slot multiplied, so the test itself cannot overflow. Slot
  // 0 ends at 32 + 64 = 96 and slot 1 at 160.
  if (slot > (max - kIndexHeaderLen - kIndexSlotLen) / kIndexSlotLen) return std::nullopt;
  return kIndexHeaderLen + kIndexSlotLen * slot + kIndexSlotLen;
}

// Null when the slot would reach past len. That length includes the trailer, so callers also have
// to keep slot below the capacity.
const std::uint8_t* slot_at(const std::uint8_t* bytes, std::size_t len, std::uint64_t slot) {
  auto end = slot_end(slot);
  if (!end || *end > len) return nullptr;
  return bytes + kIndexHeaderLen + kIndexSlotLen * slot;
}

// Used by both the writer and the opener, so that the stored and the computed digest come from the
// same function.
Blake3Hash hash_index_bytes(std::span<const std::uint8_t> bytes) {
  return vesk_core::hash::blake3_digest_parallel(bytes);
}

CoreError integrity(std::string expected, std::string actual) {
  return CoreError::integrity_mismatch(std::move(expected), std::move(actual));
}

// A staged table being filled through a writable mapping. Members go in the
// reverse order of their declaration: the mapping and the file before the
// guard removes the file.
struct WritableTable {
  files::TempFileGuard guard;
  File file;
  Mapping mapping;
  std::uint64_t capacity = 0;
  // Header and slots together: the bytes the digest covers, and the offset at which the trailer
  // starts.
  std::uint64_t data_len = 0;

  std::uint8_t* slots() { return mapping.mutable_bytes().data() + kIndexHeaderLen; }
};

CoreResult<WritableTable> create_index_file(const std::filesystem::path& path, std::uint64_t capacity) {
  files::TempFileGuard guard(path);
  // The file takes 64 x capacity + 32 + 32 bytes. At 2^58 - 1 slots that is exactly 2^64, one more
  // than 64 bits can hold, so this value gets an error of its own below.
  if (capacity > kCapacityLimit - 1) return fail(CoreError::invalid_argument(std::string(kCapacityOverflow)));
  if (capacity == kCapacityLimit - 1) return fail(CoreError::invalid_argument("Index byte length overflow"));
  const std::uint64_t file_len = kIndexSlotLen * capacity + kIndexHeaderLen + kIndexTrailerLen;
  auto file = VESK_TRY_IO(File::open(path, OpenMode::CreateAlways));
  // The new length reads as zeros: every slot starts empty.
  auto mapping = VESK_TRY_IO(Mapping::map_write(file, static_cast<std::size_t>(file_len)));
  WritableTable table{.guard = std::move(guard),
                      .file = std::move(file),
                      .mapping = std::move(mapping),
                      .capacity = capacity,
                      .data_len = file_len - kIndexTrailerLen};
  return table;
}

// Places one entry; true when the slot was empty.
CoreResult<bool> insert_slot(std::uint8_t* slots, std::uint64_t capacity, const Blake3Hash& hash,
                             const location::ChunkLocation& location) {
  // With capacity 0 the mask would have all bits set and there is no slot to probe, so this goes
  // straight to the error.
  if (capacity != 0) {
    const std::uint64_t mask = capacity - 1;
    std::uint64_t slot = start_slot(hash, capacity);
    // Linear probing: one slot further each time, wrapping from the last to slot 0, and giving up
    // once every slot has been seen.
    for (std::uint64_t probe = 0; probe < capacity; ++probe, slot = (slot + 1) & mask) {
      std::uint8_t* s = slots + kIndexSlotLen * slot;
      const std::uint8_t state = s[kStateByte];
      // Stops at the first empty slot or at the slot that already has this hash. A repeated hash
      // thus overwrites its location, so the last entry wins, and the false returned keeps the
      // caller from counting it twice.
      if (state != kStateEmpty && std::memcmp(s, hash.bytes.data(), Blake3Hash::size) != 0) continue;
      std::memcpy(s, hash.bytes.data(), Blake3Hash::size);
      location::encode_location_value(location,
                            std::span<std::uint8_t, location::kLocationValueLen>(
                                s + location::kLocationValueOffset, location::kLocationValueLen));
      s[kStateByte] = kStateValid;
      std::memset(s + kStateByte + 1, 0, kIndexSlotLen - kStateByte - 1);
      return state == kStateEmpty;
    }
  }
  return fail(CoreError::database("MmapIndex hash table exhausted capacity during write_generation"));
}

// The smaller and the larger staged file exist side by side during a rehash, so each growth needs
// a name of its own. Generation 7 starts as global-0000000007.idx.tmp and continues as
// global-0000000007.1.idx.tmp.
std::filesystem::path staged_path(const std::filesystem::path& folder, std::uint64_t generation,
                                  std::uint64_t growth) {
  if (growth == 0) return folder / fmt::format("global-{:010}.idx.tmp", generation);
  return folder / fmt::format("global-{:010}.{}.idx.tmp", generation, growth);
}

// Lets the span overload of write_generation share the streaming one. It only views the entries,
// which must stay alive until the table is written.
class SpanSource final : public IndexEntrySource {
 public:
  explicit SpanSource(std::span<const IndexEntry> entries) : entries_(entries) {}
  std::uint64_t reported_len() const override { return entries_.size(); }
  std::optional<IndexEntry> next() override {
    if (pos_ == entries_.size()) return std::nullopt;
    return entries_[pos_++];
  }

 private:
  std::span<const IndexEntry> entries_;
  std::size_t pos_ = 0;
};

}  // namespace

// Padded to ten digits, so names sort by generation as long as it fits them: 42 gives
// global-0000000042.idx.
std::string index_file_name(std::uint64_t generation) {
  return fmt::format("global-{:010}.idx", generation);
}

// Does not look at the state byte: callers have to check that the slot is occupied first.
std::optional<location::ChunkLocation> decode_index_slot(std::span<const std::uint8_t> slot) {
  if (slot.size() < kIndexSlotLen) return std::nullopt;
  return location::decode_location_value(std::span<const std::uint8_t, location::kLocationValueLen>(
      slot.data() + location::kLocationValueOffset, location::kLocationValueLen));
}

// Has no mapping and capacity 0, so get finds nothing and iter ends at once.
MmapIndex MmapIndex::empty(std::filesystem::path path) {
  return MmapIndex(std::nullopt, std::move(path), 0, 0, 0);
}

// Follows the probe path of insert_slot. Insertion takes the first empty slot on that path and no
// entry is ever removed, so reaching an empty slot proves that the hash is absent.
std::optional<location::ChunkLocation> MmapIndex::get(const Blake3Hash& hash) const {
  if (!mapping_ || capacity_ == 0) return std::nullopt;
  const std::uint8_t* bytes = mapping_->data();
  const std::size_t len = mapping_->size();
  const std::uint64_t mask = capacity_ - 1;
  std::uint64_t slot = start_slot(hash, capacity_);
  for (std::uint64_t probe = 0; probe < capacity_; ++probe, slot = (slot + 1) & mask) {
    const std::uint8_t* s = slot_at(bytes, len, slot);
    if (s == nullptr) return std::nullopt;
    const std::uint8_t state = s[kStateByte];
    if (state == kStateValid) {
      if (std::memcmp(s, hash.bytes.data(), Blake3Hash::size) == 0)
        return decode_index_slot(std::span(s, kIndexSlotLen));
      continue;
    }
    if (state == kStateEmpty) return std::nullopt;
    // Past a corrupt slot nothing can be trusted to still be on this probe path.
    oslayer::events::warn(kEventTarget, "Corrupt slot state byte encountered during MmapIndex::get",
                          {oslayer::events::field("slot", slot),
                           oslayer::events::field("state", unsigned{state})});
    return std::nullopt;
  }
  return std::nullopt;
}

// The iterator gets a bare pointer into the mapping and does not keep it alive, so the mapping
// must outlast it.
MmapIndexIter MmapIndex::iter() const {
  if (!mapping_) return MmapIndexIter(nullptr, 0, 0);
  return MmapIndexIter(mapping_->data(), mapping_->size(), capacity_);
}

// Yields entries in slot order, which follows the hashes and not the order of writing. A corrupt
// slot is skipped rather than ending the walk as in get, because a scan does not depend on probe
// paths.
std::optional<IndexEntry> MmapIndexIter::next() {
  while (next_slot_ < capacity_) {
    const std::uint64_t slot = next_slot_;
    const std::uint8_t* s = slot_at(bytes_, len_, slot);
    if (s == nullptr) {
      // Moves to the end, so that later calls also return nothing.
      next_slot_ = capacity_;
      return std::nullopt;
    }
    // Advanced before the slot is judged; otherwise each continue below would look at the same
    // slot again.
    ++next_slot_;
    const std::uint8_t state = s[kStateByte];
    if (state == kStateEmpty) continue;
    if (state == kStateValid) {
      if (auto loc = decode_index_slot(std::span(s, kIndexSlotLen))) {
        IndexEntry entry{.hash = {}, .location = *loc};
        std::memcpy(entry.hash.bytes.data(), s, Blake3Hash::size);
        return entry;
      }
      oslayer::events::warn(kEventTarget, "Skipping corrupt occupied slot while iterating MmapIndex",
                            {oslayer::events::field("slot", slot)});
      continue;
    }
    oslayer::events::warn(kEventTarget, "Skipping slot with corrupt state byte while iterating MmapIndex",
                          {oslayer::events::field("slot", slot),
                           oslayer::events::field("state", unsigned{state})});
  }
  return std::nullopt;
}

CoreResult<MmapIndex> open_mmap_index(const std::filesystem::path& path) {
  auto file = VESK_TRY_IO(File::open(path, OpenMode::ReadOnly));
  const std::uint64_t file_len = VESK_TRY_IO(file.size());
  // Even a table without slots needs 32 bytes of header and 32 of trailer.
  if (file_len < kIndexHeaderLen + kIndexTrailerLen)
    return fail(integrity("VESKIDX2 header and BLAKE3 trailer", fmt::format("{} bytes", file_len)));
  auto mapping = VESK_TRY_IO(Mapping::map_read(file));
  const std::span<const std::uint8_t> bytes = mapping.bytes();

  const std::span<const std::uint8_t> magic = bytes.first(std::min<std::size_t>(bytes.size(), 8));
  if (magic.size() < 8 || std::memcmp(magic.data(), kIndexMagic.data(), 8) != 0) {
    // A digit from 3 to 9 is reported as an unsupported version instead of damage: VESKIDX5 gives
    // version 5 where only 2 is supported. Any other mismatch is an integrity error.
    if (magic.size() == 8 && std::memcmp(magic.data(), "VESKIDX", 7) == 0 && magic[7] >= '3' &&
        magic[7] <= '9') {
      return fail(CoreError::unsupported_format_version("CAS mmap index", magic[7] - '0', 2, 2));
    }
    return fail(integrity("VESKIDX2", vesk_core::codec::utf8::to_lossy(magic)));
  }
  if (bytes.size() < 16) return fail(integrity("generation header", "truncated"));
  const std::uint64_t generation = load_le64(bytes.data() + 8);
  if (bytes.size() < 24) return fail(integrity("capacity header", "truncated"));
  const std::uint64_t capacity = load_le64(bytes.data() + 16);
  if (bytes.size() < 32) return fail(integrity("count header", "truncated"));
  const std::uint64_t count = load_le64(bytes.data() + 24);

  // From 2^58 on, 64 x capacity would wrap. The value 2^58 - 1 passes here with a data length of
  // 2^64 - 32 and is refused by the next test, as the trailer no longer fits.
  if (capacity >= kCapacityLimit)
    return fail(integrity("non-overflowing VESKIDX2 data length", fmt::format("{}", capacity)));
  const std::uint64_t data_len = kIndexSlotLen * capacity + kIndexHeaderLen;
  if (data_len > std::numeric_limits<std::uint64_t>::max() - kIndexTrailerLen)
    return fail(integrity("non-overflowing VESKIDX2 file length", fmt::format("{}", capacity)));
  const std::uint64_t want_len = data_len + kIndexTrailerLen;
  const bool power_of_two = capacity != 0 && (capacity & (capacity - 1)) == 0;
  // The exact length match is what keeps the digest and trailer reads below within the mapping.
  // Capacity 8, for example, requires 512 + 32 + 32 = 576 bytes.
  if (!power_of_two || count > capacity || bytes.size() != want_len) {
    return fail(integrity(fmt::format("valid power-of-two VESKIDX2 of {} bytes", want_len),
                          fmt::format("cap={}, count={}, len={}", capacity, count, file_len)));
  }

  // Covers the header as well as the slots, so opening reads the whole file once.
  const Blake3Hash computed = hash_index_bytes(bytes.first(static_cast<std::size_t>(data_len)));
  Blake3Hash trailer;
  std::memcpy(trailer.bytes.data(), bytes.data() + data_len, Blake3Hash::size);
  if (computed != trailer) return fail(integrity(trailer.to_hex(), computed.to_hex()));

  // The mapping keeps the file open on its own.
  (void)file.close();
  return MmapIndex(std::move(mapping), path, generation, capacity, count);
}

// Takes generation, capacity and count from the caller instead of reading and checking them. Meant
// only for a file that write_generation has just finished.
CoreResult<MmapIndex> open_written_index(const std::filesystem::path& path,
                                         std::uint64_t generation, std::uint64_t capacity,
                                         std::uint64_t count) {
  auto file = VESK_TRY_IO(File::open(path, OpenMode::ReadOnly));
  auto mapping = VESK_TRY_IO(Mapping::map_read(file));
  (void)file.close();
  return MmapIndex(std::move(mapping), path, generation, capacity, count);
}

CoreResult<MmapIndex> MmapIndex::write_generation(const std::filesystem::path& folder,
                                                  std::uint64_t generation,
                                                  std::span<const IndexEntry> entries,
                                                  std::uint64_t expected_count) {
  SpanSource source(entries);
  return write_generation(folder, generation, source, expected_count);
}

// Builds the table under a staged name and publishes it with one rename. A failure before that
// leaves the final name untouched, and the guard removes the staged file.
CoreResult<MmapIndex> MmapIndex::write_generation(const std::filesystem::path& folder,
                                                  std::uint64_t generation,
                                                  IndexEntrySource& entries,
                                                  std::uint64_t expected_count) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(folder));

  // Sized from the larger hint so that growing stays the exception.
  const std::uint64_t m = std::max(entries.reported_len(), expected_count);
  if (m >= kMaxDoublingCapacity) return fail(CoreError::invalid_argument(std::string(kCapacityOverflow)));
  // Cannot wrap, since m is below 2^63. Twice the hint leaves room for m entries at half load.
  const std::uint64_t want = 2 * m;
  // Has to be a power of two: doubling keeps it one, and both the probing mask and open_mmap_index
  // rely on it.
  std::uint64_t capacity = kMinWrittenCapacity;
  while (capacity < want) {
    if (capacity >= kMaxDoublingCapacity)
      return fail(CoreError::invalid_argument(std::string(kCapacityOverflow)));
    capacity *= 2;
  }

  std::uint64_t growth = 0;
  std::optional<WritableTable> table;
  table.emplace(VESK_TRY(create_index_file(staged_path(folder, generation, growth), capacity)));
  std::uint64_t count = 0;

  while (auto entry = entries.next()) {
    // Tested before every entry, also a repeated key: the table never gets
    // more than half full.
    if (2 * (count + 1) > table->capacity) {
      if (table->capacity >= kMaxDoublingCapacity)
        return fail(CoreError::invalid_argument(std::string(kCapacityOverflow)));
      ++growth;
      // Made while the old table is still held, because its entries are copied from there. If this
      // or the copying fails, each guard removes its own staged file.
      auto bigger = VESK_TRY(create_index_file(staged_path(folder, generation, growth), 2 * table->capacity));
      const std::uint8_t* old_slots = table->slots();
      for (std::uint64_t i = 0; i < table->capacity; ++i) {
        const std::uint8_t* s = old_slots + kIndexSlotLen * i;
        // Entries are inserted anew, not copied slot for slot, because the start slot depends on
        // the capacity: a hash value of 29 starts at slot 5 of 8 but at slot 13 of 16. count stays
        // as it is, since the old table holds each hash once.
        if (s[kStateByte] != kStateValid) continue;
        auto loc = decode_index_slot(std::span(s, kIndexSlotLen));
        if (!loc) return fail(integrity("valid staged index slot", "corrupt slot during rehash"));
        Blake3Hash key;
        std::memcpy(key.bytes.data(), s, Blake3Hash::size);
        VESK_TRY(insert_slot(bigger.slots(), bigger.capacity, key, *loc));
      }
      table.reset();  // unmaps, closes and removes the smaller staged file
      table.emplace(std::move(bigger));
    }
    if (VESK_TRY(insert_slot(table->slots(), table->capacity, entry->hash, entry->location))) ++count;
  }

  // The header waits until the entries are in, when capacity and count are final, and the digest
  // comes after it because it covers the header too.
  std::uint8_t* bytes = table->mapping.mutable_bytes().data();
  std::memcpy(bytes, kIndexMagic.data(), kIndexMagic.size());
  store_le64(bytes + 8, generation);
  store_le64(bytes + 16, table->capacity);
  store_le64(bytes + 24, count);
  const Blake3Hash digest =
      hash_index_bytes(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(table->data_len)));
  std::memcpy(bytes + table->data_len, digest.bytes.data(), Blake3Hash::size);

  // The order matters: mapped changes are flushed, the mapping is dropped and the file synced and
  // closed before the rename, so the final name never refers to a table whose content was not yet
  // synced.
  VESK_TRY_IO(table->mapping.flush());
  table->mapping = Mapping();
  VESK_TRY_IO(table->file.sync_all());
  (void)table->file.close();

  const std::filesystem::path final_path = folder / index_file_name(generation);
  VESK_TRY(vesk_core::fs_atomic::atomic_replace(table->guard.path(), final_path));
  // Only now, as the staged name has been moved away; until here each early return still has the
  // guard clean up.
  table->guard.disarm();
  // Read before the reset below destroys the table.
  const std::uint64_t capacity_written = table->capacity;
  table.reset();
  return open_written_index(final_path, generation, capacity_written, count);
}

}  // namespace vesk_cas::mmap_index
