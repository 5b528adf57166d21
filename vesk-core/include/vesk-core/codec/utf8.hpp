#pragma once
// Lossy UTF-8 decoding for texts shown to people; validation and encoding are
// oslayer/utf8.hpp's.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk_core::codec::utf8 {

// The bytes as text: each maximal invalid sequence becomes one U+FFFD, and so
// does a sequence cut off by the end of the input.
std::string to_lossy(std::string_view bytes);
inline std::string to_lossy(std::span<const std::uint8_t> bytes) {
  return to_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vesk_core::codec::utf8
