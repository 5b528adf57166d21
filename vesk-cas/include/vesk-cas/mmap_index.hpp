#pragma once
// The chunk index: one immutable file per index generation, an open-addressing
// hash table from chunk hash to ChunkLocation that is mapped read-only and
// read in place (no parsing at load, no allocation or lock per lookup).
//
//   file bytes              | content
//   0..8                    | magic "VESKIDX2"
//   8..16                   | generation u64 LE
//   16..24                  | capacity u64 LE (number of slots, a power of two)
//   24..32                  | count u64 LE (slots in the valid state)
//   32 + 64 i .. 96 + 64 i  | slot i
//   32 + 64 capacity .. +32 | BLAKE3 of every byte before it
//
//   slot bytes | field
//   0..32      | key: the chunk hash
//   32..57     | the location value (vesk-cas/location.hpp)
//   57         | state: 0 empty, 1 valid, anything else corrupt
//   58..64     | zero
//
// A hash starts probing at its first 8 bytes (LE u64) masked by capacity - 1
// and steps one slot at a time, wrapping, for at most capacity slots. Written
// tables keep at most half of their slots valid and never delete, so a probe
// ends at the first empty slot.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "oslayer/mmap.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::mmap_index {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

inline constexpr std::string_view kIndexMagic = "VESKIDX2";
inline constexpr std::size_t kIndexHeaderLen = 32;
inline constexpr std::size_t kIndexSlotLen = 64;
inline constexpr std::size_t kIndexTrailerLen = 32;
// The smallest table the writer makes.
inline constexpr std::uint64_t kMinWrittenCapacity = 1024;

struct IndexEntry {
  Blake3Hash hash;
  location::ChunkLocation location;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// "global-{:010}.idx": the file name of a generation.
std::string index_file_name(std::uint64_t generation);

// The entries of a new generation: a sequence that also reports its length
// (a hint for sizing the table; the sequence may yield more or fewer).
class IndexEntrySource {
 public:
  virtual ~IndexEntrySource() = default;
  virtual std::uint64_t reported_len() const = 0;
  // The next entry, or nothing at the end.
  virtual std::optional<IndexEntry> next() = 0;
};

// Walks the slots of one index in slot order. Each iteration has its own
// position; any number may run on one index at once. It reads the index's
// mapping, so the index must outlive it.
class MmapIndexIter {
 public:
  // The next valid (hash, location); corrupt slots are reported and skipped.
  std::optional<IndexEntry> next();

 private:
  friend class MmapIndex;
  MmapIndexIter(const std::uint8_t* bytes, std::size_t len, std::uint64_t capacity)
      : bytes_(bytes), len_(len), capacity_(capacity) {}
  const std::uint8_t* bytes_ = nullptr;
  std::size_t len_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t next_slot_ = 0;
};

class MmapIndex {
 public:
  // The index of a store without chunks: no file, no mapping, all zero.
  static MmapIndex empty(std::filesystem::path path);

  // The valid location stored for the hash, else nothing. Never fails: a
  // corrupt state byte on the probe path is reported and answers nothing.
  std::optional<location::ChunkLocation> get(const Blake3Hash& hash) const;

  MmapIndexIter iter() const;

  // Writes generation `generation` into `folder` through staged ".tmp" files
  // and an atomic rename, and returns it opened read-only. A key given twice
  // keeps its later location. On failure the staged files are removed and any
  // existing generation is left as it was.
  static CoreResult<MmapIndex> write_generation(const std::filesystem::path& folder,
                                                std::uint64_t generation, IndexEntrySource& entries,
                                                std::uint64_t expected_count);
  static CoreResult<MmapIndex> write_generation(const std::filesystem::path& folder,
                                                std::uint64_t generation,
                                                std::span<const IndexEntry> entries,
                                                std::uint64_t expected_count);

  std::uint64_t generation() const { return generation_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t count() const { return count_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend CoreResult<MmapIndex> open_mmap_index(const std::filesystem::path& path);
  friend CoreResult<MmapIndex> open_written_index(const std::filesystem::path& path,
                                                  std::uint64_t generation,
                                                  std::uint64_t capacity, std::uint64_t count);
  MmapIndex(std::optional<oslayer::mmap::Mapping> mapping, std::filesystem::path path,
            std::uint64_t generation, std::uint64_t capacity, std::uint64_t count)
      : mapping_(std::move(mapping)), path_(std::move(path)), generation_(generation),
        capacity_(capacity), count_(count) {}

  std::optional<oslayer::mmap::Mapping> mapping_;
  std::filesystem::path path_;
  std::uint64_t generation_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t count_ = 0;
};

// Opens, checks (magic, header, sizes, trailer digest) and maps an index file.
// A newer format digit gives UnsupportedFormatVersion; every other damage
// IntegrityMismatch; operating-system failures Io. Slots are checked only
// when they are read.
CoreResult<MmapIndex> open_mmap_index(const std::filesystem::path& path);

// Maps a file this process has just written, trusting the writer's header
// values instead of hashing the file again.
CoreResult<MmapIndex> open_written_index(const std::filesystem::path& path,
                                         std::uint64_t generation, std::uint64_t capacity,
                                         std::uint64_t count);

// The location of a 64-byte index slot or hot-journal record when it is
// valid; nothing for a shorter input or an invalid location. The state byte is
// not looked at.
std::optional<location::ChunkLocation> decode_index_slot(std::span<const std::uint8_t> slot);

}  // namespace vesk_cas::mmap_index
