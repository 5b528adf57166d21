#pragma once
// UTF-8 validation shared by the compact and JSON readers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk_core::codec::utf8 {

struct Check {
  bool ok = true;
  std::size_t valid_up_to = 0;               // bytes of the valid prefix
  std::optional<std::uint8_t> error_len;     // bytes of the bad sequence; none when the input ends inside it
};

Check validate(std::string_view bytes);

// Length of the valid sequence starting at p (1 to 4), or 0 when invalid or cut off.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end);

// The bytes as text: each maximal invalid sequence becomes one U+FFFD, and so
// does a sequence cut off by the end of the input.
std::string to_lossy(std::string_view bytes);
inline std::string to_lossy(std::span<const std::uint8_t> bytes) {
  return to_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vesk_core::codec::utf8
