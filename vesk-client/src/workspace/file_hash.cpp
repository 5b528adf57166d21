#include "vesk-client/workspace/file_hash.hpp"

#include <vector>

#include "oslayer/file.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreError;
using vesk_core::CoreResult;

CoreResult<vesk_core::Blake3Hash> hash_open_file_blake3(oslayer::file::File& file) {
  vesk_core::Blake3Hasher hasher;
  // A small file needs no full-size (zero-filled) block: one byte over its
  // size lets the first fill see the end. A file that grew is still read to
  // its end, a block at a time.
  std::size_t block_len = file_hash_block_bytes;
  if (auto size = file.size(); size && *size < file_hash_block_bytes)
    block_len = static_cast<std::size_t>(*size) + 1;
  std::vector<std::uint8_t> block(block_len);
  for (;;) {
    // Fill the whole block (reads may come back short) so each parallel
    // update gets a large span.
    std::size_t filled = 0;
    while (filled < block.size()) {
      auto n = file.read(std::span(block).subspan(filled));
      if (!n) return vesk_core::fail(CoreError::from_io(std::move(n.error())));
      if (*n == 0) break;
      filled += *n;
    }
    hasher.update_parallel(std::span<const std::uint8_t>(block.data(), filled));
    if (filled < block.size()) break;
  }
  return hasher.finalize();
}

CoreResult<vesk_core::Blake3Hash> hash_file_blake3(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file.error())));
  return hash_open_file_blake3(*file);
}

}  // namespace vesk_client::workspace

