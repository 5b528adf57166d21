#include "vesk-client/workspace/file_hash.hpp"

#include <algorithm>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"

namespace vesk_client::workspace {

using vesk_core::error::CoreError;
using vesk_core::CoreResult;

namespace {

// Fills buf from offset until it is full or the file ends; the byte count.
oslayer::IoResult<std::size_t> fill_at(const oslayer::file::File& file, std::span<std::uint8_t> buf,
                                       std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    auto n = file.read_at(buf.subspan(filled), offset + filled);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

}  // namespace

CoreResult<vesk_core::hash::Blake3Hash> hash_open_file_blake3(oslayer::file::File& file) {
  auto start = file.position();
  if (!start) return vesk_core::fail(CoreError::from_io(std::move(start.error())));
  vesk_core::hash::Blake3Hasher hasher;
  if (auto size = file.size(); size && *size >= *start && *size - *start < kFileHashSliceBytes) {
    // Less than a slice left: read on this thread into a block one byte over
    // it (no full-size zero-filled block, no pool round), until a short fill
    // shows the end, as a growing file may need more than one.
    std::vector<std::uint8_t> small(static_cast<std::size_t>(*size - *start) + 1);
    std::uint64_t offset = *start;
    for (;;) {
      auto n = fill_at(file, small, offset);
      if (!n) return vesk_core::fail(CoreError::from_io(std::move(n.error())));
      hasher.update(std::span<const std::uint8_t>(small.data(), *n));
      offset += *n;
      if (*n < small.size()) break;
    }
    if (auto moved = file.seek(offset); !moved) return vesk_core::fail(CoreError::from_io(std::move(moved.error())));
    return hasher.finalize();
  }
  std::vector<std::uint8_t> block(kFileHashBlockBytes);
  constexpr std::size_t slices = kFileHashBlockBytes / kFileHashSliceBytes;
  std::uint64_t offset = *start;
  for (;;) {
    // The slices of a block are read at once on the pool: copying out of the
    // page cache costs about as much as hashing, and one thread would copy
    // while the others wait.
    auto read = oslayer::parallel::map_index(slices, [&](std::size_t i) {
      return fill_at(file, std::span(block).subspan(i * kFileHashSliceBytes, kFileHashSliceBytes),
                     offset + i * kFileHashSliceBytes);
    });
    if (!read) return vesk_core::fail(CoreError::from_io(std::move(read.error())));
    // The data runs up to the first short slice; anything a growing file put
    // after it belongs to the next block, which is never read then.
    std::size_t filled = 0;
    bool at_end = false;
    for (auto& n : *read) {
      if (!n) return vesk_core::fail(CoreError::from_io(std::move(n.error())));
      if (at_end) continue;
      filled += *n;
      at_end = *n < kFileHashSliceBytes;
    }
    hasher.update_parallel(std::span<const std::uint8_t>(block.data(), filled));
    offset += filled;
    if (at_end) break;
  }
  if (auto moved = file.seek(offset); !moved) return vesk_core::fail(CoreError::from_io(std::move(moved.error())));
  return hasher.finalize();
}

CoreResult<vesk_core::hash::Blake3Hash> hash_file_blake3(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file.error())));
  return hash_open_file_blake3(*file);
}

}  // namespace vesk_client::workspace
