// from_hex never misbehaves on any text and round-trips what it accepts; the
// incremental hasher, fed the same bytes in input-chosen pieces, agrees with
// the one-shot and parallel digests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vesk-core/hash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vesk_core::hash::Blake3Hash;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto h = Blake3Hash::from_hex(text)) {
    if (size != 64) std::abort();
    if (Blake3Hash::from_hex(h->to_hex()) != h) std::abort();
  } else {
    (void)h.error().to_string();
  }

  // The first byte seeds the split lengths; the rest is the content.
  if (size == 0) return 0;
  const std::span<const std::uint8_t> content(data + 1, size - 1);
  std::uint32_t state = data[0] * 2654435761u + 1;
  vesk_core::hash::Blake3Hasher hasher;
  std::size_t pos = 0;
  while (pos < content.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = (state >> 8) % (data[0] % 2 ? 70 : 2100);
    const std::size_t n = piece < content.size() - pos ? piece : content.size() - pos;
    hasher.update(content.subspan(pos, n));
    pos += n;
  }
  const Blake3Hash one_shot = vesk_core::hash::blake3_digest(content);
  if (hasher.finalize() != one_shot) std::abort();
  if (vesk_core::hash::blake3_digest_parallel(content) != one_shot) std::abort();
  return 0;
}
