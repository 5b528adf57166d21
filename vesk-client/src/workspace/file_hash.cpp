#include "vesk-client/workspace/file_hash.hpp"

#include <algorithm>
#include <vector>

#include "oslayer/file.hpp"
#include "oslayer/mmap.hpp"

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
  // Larger files are mapped and hashed on every core, the way every
  // whole-file hash reads (oslayer::mmap::read_once): no copy out of the
  // page cache, and a file cut short meanwhile fails instead of crashing us.
  auto read = oslayer::mmap::read_once(file, *start, oslayer::mmap::Readers::AllCores,
                                       [&](std::span<const std::uint8_t> piece) { hasher.update_parallel(piece); });
  if (!read) return vesk_core::fail(CoreError::from_io(std::move(read.error())));
  const std::uint64_t offset = *start + *read;
  if (auto moved = file.seek(offset); !moved) return vesk_core::fail(CoreError::from_io(std::move(moved.error())));
  return hasher.finalize();
}

CoreResult<vesk_core::hash::Blake3Hash> hash_file_blake3(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file.error())));
  return hash_open_file_blake3(*file);
}

}  // namespace vesk_client::workspace
