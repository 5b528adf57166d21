// Any bytes through the preview loader's dispatch over a file in memory, the
// first byte choosing the extension (the general decoder by content for all
// but DDS and Photoshop) and the size limit: a picture that comes back fits
// the clamped limit and holds exactly width x height RGBA pixels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "preview_image_check.hpp"
#include "vesk-client-ui/preview/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 8> kExtensions = {"png", "jpg", "webp", "tga",
                                                                   "bmp", "gif", "dds", "psd"};
  if (size < 1) return 0;
  const std::string_view extension = kExtensions[data[0] % kExtensions.size()];
  const std::uint32_t max_dim = std::uint32_t{data[0]} * 16;
  const auto image = vesk_client_ui::preview::decode_preview_bytes(extension, std::span(data + 1, size - 1), max_dim);
  vesk_fuzz::check_preview_image(image, max_dim);
  return 0;
}
