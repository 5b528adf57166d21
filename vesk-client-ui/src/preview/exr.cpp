// OpenEXR through the OpenEXR library: part 0 of the file, read through an
// 8 KiB buffer over the file rather than loaded whole, in bands of scan
// lines that are tone-mapped and handed to the display step row by row, so
// that neither the floats nor the picture are ever held whole. The header
// is read and checked first (size limits, and R, G and B present: the
// library would fill a missing channel silently).

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>
#include <Iex.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "decoders.hpp"
#include "vesk-client-ui/preview/image.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

constexpr std::size_t kExrBufferBytes = 8192;
// The float buffer of one band (four channels of 4 bytes a pixel).
constexpr std::uint64_t kExrBandBytes = 4 << 20;
constexpr std::array<const char*, 4> kExrChannels = {"R", "G", "B", "A"};
// The library keeps a whole row of tiles (every channel) to serve scan
// lines from a tiled file: its width times the tile height is bounded.
constexpr std::uint64_t kExrTileRowPixels = std::uint64_t{4} << 20;

class BufferedExrStream final : public Imf::IStream {
 public:
  BufferedExrStream(const oslayer::file::File& file, std::uint64_t size)
      : Imf::IStream(file.path().c_str()), file_(file), size_(size), buffer_(kExrBufferBytes) {}

  bool read(char c[], int n) override {
    if (n < 0) throw Iex::InputExc("negative read length");
    auto* out = reinterpret_cast<std::uint8_t*>(c);
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      if (pos_ >= buffered_at_ && pos_ - buffered_at_ < buffered_) {
        const std::size_t from = static_cast<std::size_t>(pos_ - buffered_at_);
        const std::size_t take = std::min(left, buffered_ - from);
        std::memcpy(out, buffer_.data() + from, take);
        out += take;
        left -= take;
        pos_ += take;
      } else if (left >= buffer_.size()) {
        // Chunk data larger than the buffer goes straight to the caller.
        fill(std::span(out, left), pos_);
        pos_ += left;
        left = 0;
      } else {
        buffered_ = fill(std::span(buffer_), pos_, true);
        buffered_at_ = pos_;
      }
    }
    return pos_ < size_;
  }

  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  // Fills `out` from `at`; with `partial`, what the file holds up to there
  // will do, as long as it is at least one byte.
  std::size_t fill(std::span<std::uint8_t> out, std::uint64_t at, bool partial = false) {
    std::size_t done = 0;
    while (done < out.size()) {
      auto n = file_.read_at(out.subspan(done), at + done);
      if (!n) throw Iex::InputExc(n.error().text);
      if (*n == 0) break;
      done += *n;
    }
    if (done == 0 || (!partial && done < out.size())) throw Iex::InputExc("Unexpected end of file.");
    return done;
  }

  const oslayer::file::File& file_;
  std::uint64_t size_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffered_at_ = 0;
  std::size_t buffered_ = 0;
  std::uint64_t pos_ = 0;
};

std::unexpected<std::string> exr_error(std::string_view why) {
  return std::unexpected(fmt::format("EXR decode error: {}", why));
}

// Runs library calls; their exceptions become the failure's text.
template <class F>
std::optional<std::string> exr_guarded(F&& calls) {
  try {
    calls();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

Decoded decode_exr(const oslayer::file::File& file, std::uint64_t size, std::uint32_t limit) {
  // The library's own tables are built once, before any thread reads a file.
  static std::once_flag initialised;
  std::call_once(initialised, [] { Imf::staticInitialize(); });

  BufferedExrStream stream(file, size);
  Imf::Header header;
  if (auto failed = exr_guarded([&] {
        char magic[4];
        int version = 0;
        (void)stream.read(magic, 4);
        (void)stream.read(reinterpret_cast<char*>(&version), 4);
        if (!Imf::isImfMagic(magic)) throw Iex::InputExc("not an OpenEXR file");
        header.readFrom(stream, version);
      }))
    return exr_error(*failed);

  const Imath::Box2i window = header.dataWindow();
  const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
  if (w < 1 || h < 1) return exr_error("empty data window");
  if (auto refused = side_refusal(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)))
    return exr_error(*refused);
  // The library allocates a buffer for a whole tile when it opens the file,
  // and one for a row of tiles to read scan lines from.
  if (header.hasTileDescription()) {
    const Imf::TileDescription& tile = header.tileDescription();
    if (auto refused = size_refusal(tile.xSize, tile.ySize)) return exr_error(fmt::format("tiles of {}", *refused));
    if (static_cast<std::uint64_t>(w) * tile.ySize > kExrTileRowPixels)
      return exr_error(fmt::format("a row of {}-line tiles {} pixels wide is too large", tile.ySize, w));
  }
  for (const char* name : {"R", "G", "B"})
    if (header.channels().findChannel(name) == nullptr) return exr_error(fmt::format("channel \"{}\" is missing", name));

  const auto width = static_cast<std::size_t>(w);
  const auto band_rows = static_cast<std::int64_t>(std::clamp<std::uint64_t>(kExrBandBytes / (width * 16), 1, static_cast<std::uint64_t>(h)));
  std::vector<float> band(width * static_cast<std::size_t>(band_rows) * 4);
  // One tone-mapped row at a time on its way to the display step.
  PreviewImage row{std::vector<std::uint8_t>(width * 4), static_cast<std::uint32_t>(w), 1};
  DisplaySink sink(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                   display_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limit), false);

  std::optional<Imf::InputFile> input;
  if (auto failed = exr_guarded([&] {
        stream.seekg(0);
        input.emplace(stream, 0);
      }))
    return exr_error(*failed);
  for (std::int64_t y0 = 0; y0 < h; y0 += band_rows) {
    const std::int64_t rows = std::min(band_rows, h - y0);
    const int first = static_cast<int>(window.min.y + y0);
    if (auto failed = exr_guarded([&] {
          Imf::FrameBuffer frame;
          for (std::size_t c = 0; c < kExrChannels.size(); ++c)
            frame.insert(kExrChannels[c],
                         Imf::Slice::Make(Imf::FLOAT, band.data() + c, Imath::V2i(window.min.x, first), w, rows,
                                          4 * sizeof(float), width * 4 * sizeof(float), 1, 1,
                                          c == 3 ? 1.0 : 0.0));
          input->setFrameBuffer(frame);
          input->readPixels(first, static_cast<int>(first + rows - 1));
        }))
      return exr_error(*failed);
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::size_t x = 0; x < width; ++x) {
        const float* p = band.data() + (static_cast<std::size_t>(r) * width + x) * 4;
        exr_store_pixel(row, static_cast<std::uint32_t>(x), 0, p[0], p[1], p[2], p[3]);
      }
      sink.row(row.pixels.data());
    }
  }
  return sink.finish();
}

}  // namespace vesk_client_ui::preview::decoders
