#include "vesk-client/workspace/file_hash.hpp"

#include <array>

#include "oslayer/file.hpp"

namespace vesk_client::workspace {

using vesk_core::CoreError;
using vesk_core::CoreResult;

CoreResult<vesk_core::Blake3Hash> hash_file_blake3(const std::filesystem::path& path) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return vesk_core::fail(CoreError::from_io(std::move(file.error())));
  vesk_core::Blake3Hasher hasher;
  std::array<std::uint8_t, 65'536> block;
  for (;;) {
    auto n = file->read(block);
    if (!n) return vesk_core::fail(CoreError::from_io(std::move(n.error())));
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(block.data(), *n));
  }
  return hasher.finalize();
}

}  // namespace vesk_client::workspace
