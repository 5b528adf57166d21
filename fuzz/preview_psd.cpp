// Any bytes as a PSD file through the preview loader's PSD reader and the
// display step, the first byte choosing the size limit: a picture that
// comes back fits the clamped limit and holds exactly width x height RGBA
// pixels; a failure carries one of the reader's texts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "preview_image_check.hpp"
#include "vesk-client-ui/preview/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t max_dim = std::uint32_t{data[0]} * 20;
  const auto image = vesk_client_ui::preview::decode_preview_bytes("psd", std::span(data + 1, size - 1), max_dim);
  vesk_fuzz::check_preview_image(image, max_dim);
  return 0;
}
