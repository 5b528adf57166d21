// Any bytes as a WebP file (with the RIFF header put in front when missing),
// as a lossless payload and as an alpha chunk: an image that comes back is
// within the size limits and holds exactly width x height RGBA pixels; an
// alpha plane holds exactly width x height bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "welmo-text/image.hpp"
#include "welmo-text/webp.hpp"

namespace {

void check(const std::optional<welmo_text::image::DecodedImage>& image) {
  if (!image) return;
  const std::uint64_t w = image->width, h = image->height;
  if (w == 0 || h == 0 || w > welmo_text::image::kMaxImageSide || h > welmo_text::image::kMaxImageSide ||
      w * h > welmo_text::image::kMaxImagePixels || image->pixels.size() != w * h * 4)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace webp = welmo_text::webp;
  const std::span<const std::uint8_t> bytes(data, size);
  const bool riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
  if (riff) {
    check(webp::decode_webp(bytes));
    // The file's first chunk payload through the chunk decoders directly.
    if (size > 20) {
      const auto payload = bytes.subspan(20);
      check(webp::decode_vp8l(payload));
      check(webp::decode_vp8(payload));
    }
    return 0;
  }
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  file.insert(file.end(), data, data + size);
  check(webp::decode_webp(file));
  check(webp::decode_vp8l(bytes));
  if (size >= 2) {
    // Small planes only, so one input costs little.
    const std::uint32_t w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    const auto plane = webp::decode_webp_alpha(bytes.subspan(2), w, h);
    if (plane && plane->size() != std::size_t{w} * h) __builtin_trap();
  }
  return 0;
}
