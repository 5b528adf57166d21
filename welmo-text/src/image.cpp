// Format recognition for decode_image, and the CRC-32 shared by the PNG
// chunk layer and the animated-PNG decoder.

#include "welmo-text/image.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "image_internal.hpp"
#include "welmo-text/gif.hpp"
#include "welmo-text/ico.hpp"
#include "welmo-text/svg.hpp"
#include "welmo-text/webp.hpp"

namespace welmo_text::image {

namespace {

bool starts_with(Bytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Only the first byte after leading white space is tested; a vertical tab is
// not white space here.
bool looks_like_svg(Bytes bytes) {
  std::size_t i = 0;
  while (i < bytes.size() &&
         (bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\f' || bytes[i] == '\r' || bytes[i] == ' '))
    ++i;
  const Bytes rest = bytes.subspan(i);
  return starts_with(rest, "<svg") || starts_with(rest, "<?xml") || starts_with(rest, "<!DOCTYPE svg");
}

std::optional<DecodedImage> tail_steps(Bytes bytes, const FallbackDecoder& fallback) {
  if (looks_like_svg(bytes)) {
    if (auto image = svg::svg_rasterize(bytes)) return image;
  }
  if (bytes.size() > 17) {
    if (auto image = decode_tga(bytes)) return image;
  }
  if (fallback) return fallback(bytes);
  return std::nullopt;
}

}  // namespace

std::optional<DecodedImage> decode_image(Bytes bytes, const FallbackDecoder& fallback) {
  const std::size_t n = bytes.size();
  if (n < 5) {
    if (fallback) return fallback(bytes);
    return std::nullopt;
  }
  if (n == 5) return tail_steps(bytes, fallback);

  if (n >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return decode_png_image(bytes);
  if (n >= 54 && starts_with(bytes, "BM")) return decode_bmp(bytes);
  if (n >= 12 && starts_with(bytes, "RIFF") && starts_with(bytes.subspan(8), "WEBP"))
    return webp::decode_webp(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif_first_frame(bytes);
  if (bytes[0] == 0 && bytes[1] == 0 && bytes[3] == 0 && (bytes[2] == 1 || bytes[2] == 2)) {
    if (auto image = decode_ico(bytes)) return image;
  }
  return tail_steps(bytes, fallback);
}

std::optional<DecodedImage> decode_image_bytes(Bytes bytes) { return decode_image(bytes); }

std::uint32_t crc32(Bytes bytes) {
  // zlib's tables are built at compile time, so there is no shared state to
  // initialise here.
  return static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()));
}

}  // namespace welmo_text::image
