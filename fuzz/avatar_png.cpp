// The first byte picks the requested avatar size (0 to 765, so both clamps
// are reached), the rest are cached PNG bytes. A picture that decodes is a
// square of the clamped side with exactly side x side RGBA pixels and clear
// corners; one that does not fails with the decode error.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vesk-client/avatars/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace av = vesk_client::avatars;
  if (size == 0) return 0;
  const std::uint32_t requested = std::uint32_t{data[0]} * 3;
  const auto image = av::load_cached_avatar(std::span(data + 1, size - 1), requested);
  if (!image) {
    constexpr std::string_view prefix = "Failed decoding cached avatar PNG: ";
    if (!image.error().message().starts_with(prefix)) __builtin_trap();
    return 0;
  }
  const std::uint32_t side = av::avatar_side(requested);
  if (image->width != side || image->height != side || image->rgba.size() != std::size_t{side} * side * 4)
    __builtin_trap();
  if (image->rgba[3] != 0 || image->rgba.back() != 0) __builtin_trap();
  return 0;
}
