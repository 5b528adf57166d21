// Lossy WebP through libwebp, which Welmo's own decoder shows only as a grey
// placeholder; the first frame of an animation through the demuxer.
// Lossless files stay with Welmo's decoder.

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "decoders.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

constexpr int kWebpLossless = 2;

std::string_view webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP data";
    default: return "WebP decoding failed";
  }
}

std::unexpected<std::string> webp_error(std::string_view why) {
  return std::unexpected(fmt::format("Image decode error: {}", why));
}

// A VP8/VP8L bitstream (with its ALPH chunk) of a known size, into RGBA8
// at its display size: the library's scaled decoder averages it down as it
// goes. It keeps a full-size alpha plane, so the source is held to the
// pixel limit as well as the side limit.
Decoded decode_bitstream(const std::uint8_t* data, std::size_t size, int width, int height, std::uint32_t limit) {
  if (auto refused = size_refusal(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return webp_error(*refused);
  if (width < 1 || height < 1) return webp_error("empty WebP frame");
  const Size shown = display_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), limit);
  PreviewImage image;
  image.width = shown.width;
  image.height = shown.height;
  image.pixels.resize(std::size_t{shown.width} * shown.height * 4);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return webp_error("libwebp version mismatch");
  if (shown.width != static_cast<std::uint32_t>(width) || shown.height != static_cast<std::uint32_t>(height)) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(shown.width);
    config.options.scaled_height = static_cast<int>(shown.height);
  }
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(shown.width) * 4;
  config.output.u.RGBA.size = image.pixels.size();
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return webp_error(webp_status_text(status));
  if (config.input.width != width || config.input.height != height) return webp_error("WebP frame size changed");
  return image;
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

}  // namespace

std::optional<Decoded> decode_lossy_webp(Bytes bytes, std::uint32_t limit) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  // The extended header's canvas may be far larger than any frame: refused
  // before anything is made for it.
  if (bytes.size() >= 30 && std::memcmp(bytes.data() + 12, "VP8X", 4) == 0) {
    // Two 24-bit fields, the canvas width and height less one, ending the header.
    const auto le24 = [&](std::size_t at) {
      return std::uint64_t{bytes[at]} | std::uint64_t{bytes[at + 1]} << 8 | std::uint64_t{bytes[at + 2]} << 16;
    };
    const std::uint64_t cw = 1 + le24(24);
    const std::uint64_t ch = 1 + le24(27);
    if (auto refused = size_refusal(cw, ch)) return webp_error(*refused);
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (!features.has_animation) {
    if (features.format == kWebpLossless) return std::nullopt;
    return decode_bitstream(bytes.data(), bytes.size(), features.width, features.height, limit);
  }
  const WebPData data{bytes.data(), bytes.size()};
  const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return std::nullopt;
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return std::nullopt;
  std::optional<Decoded> out;
  WebPBitstreamFeatures first;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &first) == VP8_STATUS_OK &&
      first.format != kWebpLossless)
    out = decode_bitstream(frame.fragment.bytes, frame.fragment.size, frame.width, frame.height, limit);
  WebPDemuxReleaseIterator(&frame);
  return out;
}

}  // namespace vesk_client_ui::preview::decoders
