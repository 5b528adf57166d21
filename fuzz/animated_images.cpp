// Any bytes through the GIF and APNG frame decoders and the ICO decoder: every frame
// that comes back is a full canvas within the size limits, there are at most
// the frame limit, and an icon holds exactly width x height pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "welmo-text/apng.hpp"
#include "welmo-text/gif.hpp"
#include "welmo-text/ico.hpp"
#include "welmo-text/image.hpp"

namespace {

bool within(std::uint64_t w, std::uint64_t h) {
  return w >= 1 && h >= 1 && w <= welmo_text::image::kMaxImageSide && h <= welmo_text::image::kMaxImageSide &&
         w * h <= welmo_text::image::kMaxImagePixels;
}

template <typename Frames>
void check(const Frames& frames) {
  if (!frames) return;
  if (frames->empty() || frames->size() > welmo_text::image::kMaxAnimationFrames) __builtin_trap();
  for (const auto& frame : *frames) {
    const std::uint64_t w = frame.width, h = frame.height;
    if (w == 0 || h == 0 || w * h > welmo_text::image::kMaxImagePixels || frame.pixels.size() != w * h * 4)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // A small total cap keeps each run fast; the cap's own path is exercised too.
  check(welmo_text::image::decode_gif_frames(bytes, std::uint64_t{64} << 20));
  check(welmo_text::image::decode_apng_frames(bytes, std::uint64_t{64} << 20));
  const auto still = welmo_text::image::decode_gif_first_frame(bytes);
  if (still && still->pixels.size() != std::uint64_t{still->width} * still->height * 4) __builtin_trap();
  const auto icon = welmo_text::image::decode_ico(bytes);
  if (icon && (!within(icon->width, icon->height) ||
               icon->pixels.size() != std::uint64_t{icon->width} * icon->height * 4))
    __builtin_trap();
  return 0;
}
