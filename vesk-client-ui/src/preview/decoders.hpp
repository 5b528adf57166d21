#pragma once
// The preview loader's own decoders and the display step, between
// load_preview_image and the libraries. Memory follows the size a picture is
// shown at, not the size it declares: every decoder checks the picture's size
// from its header first, then hands its rows to a DisplaySink as it makes
// them (JPEG and WebP decoded at a reduced scale where that still covers the
// display size, Photoshop's composite and OpenEXR's bands a row at a time).
// Only the general decoder's other formats are decoded whole, within
// kMaxDecodePixels.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-client-ui/preview/records.hpp"

namespace vesk_client_ui::preview::decoders {

using Bytes = std::span<const std::uint8_t>;

// A picture at its display size, or the whole text the user reads, prefix
// included.
using Decoded = std::expected<PreviewImage, std::string>;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size a w x h picture is shown at under `limit` (clamped to 64..4096):
// fitted into limit x limit keeping its proportions, each side at least 1;
// a picture that fits keeps its size.
[[nodiscard]] Size display_size(std::uint32_t w, std::uint32_t h, std::uint32_t limit);

// The reason a picture of w x h is refused, without prefix; nothing when it
// fits. side_refusal: a side above kMaxDecodeSide, for pictures that are
// never held whole; size_refusal: that, or more than kMaxDecodePixels
// pixels, for those a library makes whole.
[[nodiscard]] std::optional<std::string> side_refusal(std::uint64_t w, std::uint64_t h);
[[nodiscard]] std::optional<std::string> size_refusal(std::uint64_t w, std::uint64_t h);

// Takes the rows of a width x height picture, top to bottom, four channels
// of 8 or 16 bits, and area-averages them down to `shown` (no side above the
// picture's) as they come; finish gives the RGBA8 result once every row is
// in. Only the result and a few rows are held.
class DisplaySink {
 public:
  DisplaySink(std::uint32_t width, std::uint32_t height, Size shown, bool wide);
  ~DisplaySink();
  DisplaySink(DisplaySink&&) noexcept;
  DisplaySink(const DisplaySink&) = delete;
  DisplaySink& operator=(const DisplaySink&) = delete;

  void row(const std::uint8_t* rgba);
  void row(const std::uint16_t* rgba);
  [[nodiscard]] PreviewImage finish();

 private:
  template <class T>
  class Scaler;
  std::uint32_t width_, height_;
  Size shown_;
  std::unique_ptr<Scaler<std::uint8_t>> narrow_;
  std::unique_ptr<Scaler<std::uint16_t>> wide_;
};

// A picture decoded whole: RGBA8 in `image`, or for a source of 16 bits per
// channel RGBA16 in `wide` (image.pixels then stays empty).
struct Picture {
  PreviewImage image;
  std::vector<std::uint16_t> wide;
};

// Downscaled (area average) to fit limit x limit when larger, then RGBA8.
[[nodiscard]] PreviewImage to_display(Picture picture, std::uint32_t limit);

// Each decoder gives its picture at the display size under `limit`.
[[nodiscard]] Decoded decode_dds(Bytes bytes, std::uint32_t limit);
[[nodiscard]] Decoded decode_psd(Bytes bytes, std::uint32_t limit);
// By content: JPEG and lossy or animated-lossy WebP through their libraries,
// everything else through Welmo's decoder.
[[nodiscard]] Decoded decode_general(Bytes bytes, std::uint32_t limit);

// The most a progressive JPEG's coefficients may take when it is decoded in
// full; past it, or when an eighth of its size still covers the display
// size, only its DC coefficients are read (two bytes an 8 x 8 block), which
// give the picture at an eighth of its size.
inline constexpr std::uint64_t kJpegCoefficientBudget = std::uint64_t{96} << 20;
[[nodiscard]] Decoded decode_jpeg(Bytes bytes, std::uint32_t limit,
                                  std::uint64_t coefficient_budget = kJpegCoefficientBudget);
// Nothing when the file is a WebP that Welmo's own decoder takes in full
// (lossless, still or animated).
[[nodiscard]] std::optional<Decoded> decode_lossy_webp(Bytes bytes, std::uint32_t limit);
// Part 0 of an OpenEXR file, streamed from `file` (of `size` bytes).
[[nodiscard]] Decoded decode_exr(const oslayer::file::File& file, std::uint64_t size, std::uint32_t limit);

}  // namespace vesk_client_ui::preview::decoders
