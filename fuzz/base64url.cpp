// The strict base64url decoder never misbehaves, and what it accepts is the
// one canonical encoding of its bytes: re-encoding gives the input back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk-core/base64url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = vesk_core::base64url::decode(text);
  if (decoded) {
    if (decoded->size() != size * 6 / 8) std::abort();
    const std::string_view again(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (vesk_core::base64url::encode(again) != text) std::abort();
  } else if (decoded.error().empty()) {
    std::abort();
  }
  // Every byte string has exactly one accepted text.
  const std::string canonical = vesk_core::base64url::encode(text);
  const auto back = vesk_core::base64url::decode(canonical);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
