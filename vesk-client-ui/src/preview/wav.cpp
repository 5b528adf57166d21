// The WAV summary: a windowed chunk walk, then one small positional read per
// sampled frame.

#include "vesk-client-ui/preview/wav.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "oslayer/bytes.hpp"
#include "oslayer/file.hpp"

namespace vesk_client_ui::preview {

namespace {

// Besides refusing files too short to matter, this keeps walk_chunks sound: it starts at offset 12
// and its unsigned size - pos must not wrap.
constexpr std::uint64_t kWavMinBytes = 44;
// Chunk headers are read through a window this large, so a file of many
// small chunks costs one read per window rather than one per chunk.
constexpr std::size_t kChunkWindow = 64 * 1024;
constexpr std::uint64_t kMinBuckets = 16;
constexpr std::uint64_t kMaxBuckets = 512;
constexpr std::uint64_t kVisitsPerSpan = 64;

std::string wav_read_error(const oslayer::IoError& e) { return fmt::format("WAV read error: {}", e.text); }

// Borrows the source, which must outlive it. After a failed window move window_ and window_at_ no
// longer agree, so a reader is not to be used past an error; the callers here return the first one
// they get.
class WavReader {
 public:
  explicit WavReader(const WavSource& source) : source_(source) {}

  // Exactly out.size() bytes at offset (within the source's length): from
  // the window, which moves there when it does not hold them.
  oslayer::IoResult<void> chunk_bytes(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (!in_window(offset, out.size())) {
      // Near the end the window shrinks to what is left: with a size of 100000 and an offset of
      // 65536 it holds 34464 bytes. A request must not exceed kChunkWindow; the callers here ask
      // for 8, 12 or 16 bytes.
      const std::uint64_t len = std::min<std::uint64_t>(kChunkWindow, source_.size - offset);
      window_.resize(static_cast<std::size_t>(len));
      if (auto r = fill(window_, offset); !r) return r;
      window_at_ = offset;
    }
    copy_from_window(offset, out);
    return {};
  }

  // As chunk_bytes, but a miss reads just these bytes and leaves the window.
  oslayer::IoResult<void> sample_bytes(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (in_window(offset, out.size())) {
      copy_from_window(offset, out);
      return {};
    }
    return fill(out, offset);
  }

 private:
  bool in_window(std::uint64_t offset, std::size_t len) const {
    // Tested by subtraction, in this order, so that nothing wraps: with 65536 bytes held from 0, a
    // request for 8 at 65530 finds only 6 left and misses.
    return offset >= window_at_ && offset - window_at_ <= window_.size() &&
           window_.size() - (offset - window_at_) >= len;
  }
  void copy_from_window(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!out.empty()) std::memcpy(out.data(), window_.data() + (offset - window_at_), out.size());
  }
  // A file that shrank since its length was taken ends the read with an error.
  oslayer::IoResult<void> fill(std::span<std::uint8_t> out, std::uint64_t offset) const {
    std::size_t done = 0;
    // One read may return fewer bytes than asked, so it repeats until out is full.
    while (done < out.size()) {
      auto n = source_.read_at(out.subspan(done), offset + done);
      if (!n) return std::unexpected(n.error());
      if (*n == 0)
        return std::unexpected(
            oslayer::IoError::with_text(oslayer::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
      done += *n;
    }
    return {};
  }

  const WavSource& source_;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
};

// Once filled by walk_chunks, channels and sample_rate are at least 1 and bits_per_sample at least
// 8, so the divisions in parse_wav_source never meet a zero.
struct WavFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 1;
  std::uint16_t bits_per_sample = 8;
};

// data_start is an offset from the start of the source, and data_len is already cut to the bytes
// really there. Without a data chunk the length stays 0, which gives a silent summary rather than
// an error.
struct WavLayout {
  std::optional<WavFormat> format;
  std::uint64_t data_start = 0;
  std::uint64_t data_len = 0;
};

// Chunks may come in any order, and a later "fmt " or "data" chunk replaces an earlier one. pos
// never passes size, which the loop test relies on.
std::expected<WavLayout, std::string> walk_chunks(WavReader& reader, std::uint64_t size) {
  WavLayout layout;
  std::uint64_t pos = 12;
  while (size - pos >= 8) {
    std::uint8_t header[8];
    if (auto r = reader.chunk_bytes(pos, header); !r) return std::unexpected(wav_read_error(r.error()));
    const std::uint32_t declared = oslayer::bytes::load_le32(header + 4);
    const std::uint64_t body = pos + 8;
    // A declared length may run past the end, so the body is cut to the source: 1000 declared with
    // 300 bytes left gives 300.
    const std::uint64_t body_end = body + std::min<std::uint64_t>(declared, size - body);
    if (std::memcmp(header, "fmt ", 4) == 0 && body_end - body >= 16) {
      std::uint8_t f[16];
      if (auto r = reader.chunk_bytes(body, f); !r) return std::unexpected(wav_read_error(r.error()));
      WavFormat format;
      format.format_tag = oslayer::bytes::load_le16(f);
      format.channels = std::max<std::uint16_t>(oslayer::bytes::load_le16(f + 2), 1);
      format.sample_rate = std::max<std::uint32_t>(oslayer::bytes::load_le32(f + 4), 1);
      const std::uint16_t bits = oslayer::bytes::load_le16(f + 14);
      format.bits_per_sample = bits < 9 ? 8 : bits;
      layout.format = format;
    } else if (std::memcmp(header, "data", 4) == 0) {
      layout.data_start = body;
      layout.data_len = body_end - body;
    }
    // An odd-sized chunk is followed by one pad byte.
    const std::uint64_t next = body_end + (declared % 2);
    // The pad byte of an odd last chunk may be absent, which puts next one past size; going on
    // would wrap size - pos.
    if (next > size) break;
    pos = next;
  }
  return layout;
}

// The absolute value of the first channel's sample of one frame.
std::expected<float, std::string> sample_at(WavReader& reader, const WavLayout& layout, const WavFormat& format,
                                            bool is_float, std::uint64_t offset) {
  const std::uint16_t bits = format.bits_per_sample;
  const std::size_t width = is_float || bits == 32 ? 4 : bits == 24 ? 3 : bits == 16 ? 2 : 1;
  std::uint8_t b[4] = {};
  // offset counts from data_start and lies below data_len, because the caller's frame number is
  // below the count of whole frames; the subtraction therefore cannot wrap.
  if (width > 1 && layout.data_len - offset >= width) {
    if (auto r = reader.sample_bytes(layout.data_start + offset, std::span(b, width)); !r)
      return std::unexpected(wav_read_error(r.error()));
    if (is_float) {
      const float v = std::bit_cast<float>(oslayer::bytes::load_le32(b));
      // NaN and infinity count as silence, so one bad sample cannot spoil the peak. Finite values
      // above 1 pass through and are clamped per bucket.
      return std::isfinite(v) ? std::fabs(v) : 0.0f;
    }
    // Made a float before the sign is dropped, since 32768 does not fit an int16: -32768 gives
    // exactly 1.0.
    if (width == 2) return std::fabs(static_cast<float>(static_cast<std::int16_t>(oslayer::bytes::load_le16(b))) / 32768.0f);
    if (width == 3) {
      // Sign-extend the 24-bit value through the top of a 32-bit one.
      const std::uint32_t raw = std::uint32_t{b[0]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 24;
      // Bytes 00 00 80 make raw 0x80000000, which shifts down to -8388608 and gives 1.0.
      return std::fabs(static_cast<float>(static_cast<std::int32_t>(raw) >> 8) / 8388608.0f);
    }
    const auto v = static_cast<std::int32_t>(oslayer::bytes::load_le32(b));
    // Divided as a double, because a float cannot hold every 32-bit integer exactly.
    return static_cast<float>(std::fabs(static_cast<double>(v) / 2147483648.0));
  }
  // An 8-bit sample, or the one byte left of a wider one.
  if (offset >= layout.data_len) return 0.0f;
  if (auto r = reader.sample_bytes(layout.data_start + offset, std::span(b, 1)); !r)
    return std::unexpected(wav_read_error(r.error()));
  // 8-bit samples are unsigned around 128: 0 gives 1.0, 128 gives 0 and 255 about 0.992.
  return std::fabs((static_cast<float>(b[0]) - 128.0f) / 128.0f);
}

}  // namespace

std::expected<WavSummary, std::string> parse_wav_source(const WavSource& source, std::uint64_t bucket_count) {
  if (source.size < kWavMinBytes) return std::unexpected(std::string(kWavHeaderText));
  WavReader reader(source);
  std::uint8_t riff[12];
  if (auto r = reader.chunk_bytes(0, riff); !r) return std::unexpected(wav_read_error(r.error()));
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::unexpected(std::string(kWavHeaderText));

  auto layout = walk_chunks(reader, source.size);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (!layout->format) return std::unexpected(std::string(kWavNoFormatText));
  const WavFormat& format = *layout->format;

  // 16-bit stereo makes 4 bytes a frame, so 10 data bytes hold 2 frames and the last 2 bytes are
  // ignored.
  const std::uint64_t frame_size = std::uint64_t{format.bits_per_sample / 8u} * format.channels;
  const std::uint64_t frames = layout->data_len / frame_size;
  // The caller's count is only a wish: 0 becomes 16 buckets and 10000 becomes 512, and peaks has
  // that many entries.
  const std::uint64_t n = std::clamp(bucket_count, kMinBuckets, kMaxBuckets);
  WavSummary summary;
  summary.sample_rate = format.sample_rate;
  summary.channels = format.channels;
  summary.duration_secs = static_cast<double>(frames) / static_cast<double>(format.sample_rate);
  summary.peaks.assign(static_cast<std::size_t>(n), 0.0f);
  if (frames == 0) return summary;

  const bool is_float = format.format_tag == 3 && format.bits_per_sample == 32;
  for (std::uint64_t b = 0; b < n; ++b) {
    using Wide = unsigned __int128;
    // Bucket b covers frames b * frames / n up to the next bucket's start; the product is taken in
    // 128 bits as it may exceed 64.
    const auto start = static_cast<std::uint64_t>(Wide{b} * frames / n);
    std::uint64_t end = static_cast<std::uint64_t>(Wide{b + 1} * frames / n);
    // With fewer frames than buckets some spans are empty, so each is widened to one frame and
    // neighbours may share it: for 10 frames in 16 buckets, buckets 0 and 1 both read frame 0.
    end = std::min(std::max(end, start + 1), frames);
    // Bounds the reads for long files: a span of 6400 frames is visited every 100th frame, 64
    // times. Rounding down allows up to 127 visits, for a span of 127. Peaks between visited
    // frames are missed.
    const std::uint64_t step = std::max<std::uint64_t>((end - start) / kVisitsPerSpan, 1);
    float peak = 0.0f;
    for (std::uint64_t f = start; f < end; f += step) {
      auto v = sample_at(reader, *layout, format, is_float, f * frame_size);
      if (!v) return std::unexpected(std::move(v.error()));
      peak = std::max(peak, *v);
    }
    summary.peaks[static_cast<std::size_t>(b)] = std::clamp(peak, 0.0f, 1.0f);
  }
  return summary;
}

std::expected<WavSummary, std::string> parse_wav(const std::string& path, std::uint64_t bucket_count) {
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(wav_read_error(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(wav_read_error(size.error()));
  const oslayer::file::File& f = *file;
  // The lambda refers to the local file, which stays open until parse_wav_source has returned; the
  // summary keeps nothing of it.
  const WavSource source{*size, [&f](std::span<std::uint8_t> buf, std::uint64_t offset) { return f.read_at(buf, offset); }};
  return parse_wav_source(source, bucket_count);
}

}  // namespace vesk_client_ui::preview
