// GIF decoding: the block loop, LZW, interlace and frame composition.

#include "welmo-text/gif.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "image_internal.hpp"

namespace welmo_text::image {

namespace {

constexpr std::uint32_t kDefaultDelayMs = 100;
constexpr int kMaxCodes = 4096;

struct Control {
  std::uint32_t delay_ms = kDefaultDelayMs;
  bool transparent = false;
  std::uint8_t transparent_index = 0;
  unsigned disposal = 0;
};

// Places decoded indices on the canvas: row by row (or in the four interlace
// passes), dropping every index that falls outside the screen. Indices are
// counted by their position in decoding order; the writer tells the decoder
// which positions of a string land on the screen, so that nothing else of
// the string need be spelled out: an image far larger than the screen costs
// its codes and its visible pixels, not its declared size.
class RowWriter {
 public:
  RowWriter(std::uint8_t* canvas, std::uint32_t screen_w, std::uint32_t screen_h, std::uint32_t left,
            std::uint32_t top, std::uint32_t width, std::uint32_t height, bool interlaced,
            const std::array<std::uint32_t, 256>& colours, const std::array<bool, 256>& hidden)
      : canvas_(canvas), screen_w_(screen_w), left_(left), top_(top), width_(width), height_(height),
        total_(std::uint64_t{width} * height), colours_(colours), hidden_(hidden) {
    visible_w_ = left < screen_w ? std::min(width, screen_w - left) : 0;
    // Image rows below this one lie under the screen.
    const std::uint32_t row_limit = top < screen_h ? std::min(height, screen_h - top) : 0;
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
    std::uint64_t first_row = 0;
    for (unsigned k = 0; k < (interlaced ? 4u : 1u); ++k) {
      Pass& p = passes_[pass_count_++];
      p.start = interlaced ? kStart[k] : 0;
      p.step = interlaced ? kStep[k] : 1;
      const auto rows_below = [&](std::uint32_t limit) -> std::uint64_t {
        return p.start < limit ? (limit - p.start + p.step - 1) / p.step : 0;
      };
      p.first_row = first_row;
      p.shown_rows = visible_w_ > 0 ? rows_below(row_limit) : 0;
      first_row += rows_below(height);
    }
  }

  // An image of width 0 ends at its first string, as the row loop of the
  // format has it: its rows hold nothing to wait for.
  bool full() const { return height_ == 0 || (width_ == 0 ? zero_width_done_ : pos_ >= total_); }

  // Positions [0, n) from the current one, less any beyond the image: calls
  // `run(offset, count, out)` for each stretch that lands on the screen, in
  // increasing order, out pointing at the canvas pixel of the first; then
  // moves past them all.
  template <class Run>
  void take(std::uint64_t n, Run&& run) {
    if (width_ == 0) {
      zero_width_done_ = true;
      return;
    }
    const std::uint64_t end = pos_ + std::min(n, total_ - pos_);
    std::uint64_t q = pos_;
    while (q < end) {
      std::uint64_t row = q / width_;
      const Pass* p = pass_showing(row);
      if (p == nullptr) break;
      if (row < p->first_row) {
        row = p->first_row;
        q = row * width_;
        if (q >= end) break;
      }
      const std::uint64_t row_start = row * width_;
      const std::uint64_t x = q - row_start;
      if (x < visible_w_) {
        const std::uint64_t stop = std::min(end, row_start + visible_w_);
        const std::uint64_t y = std::uint64_t{top_} + p->start + (row - p->first_row) * p->step;
        std::uint8_t* out = canvas_ + (static_cast<std::size_t>(y) * screen_w_ + left_ + x) * 4;
        run(q - pos_, stop - q, out);
      }
      q = row_start + width_;
    }
    pos_ = end;
  }

  // Writes the index for one visible pixel.
  void put(std::uint8_t* out, std::uint8_t index) const {
    if (!hidden_[index]) std::memcpy(out, &colours_[index], 4);
  }

  // Index 0 for everything not yet decoded, visible part only.
  void pad() {
    if (hidden_[0]) return;
    take(total_, [&](std::uint64_t, std::uint64_t count, std::uint8_t* out) {
      for (std::uint64_t i = 0; i < count; ++i, out += 4) std::memcpy(out, &colours_[0], 4);
    });
  }

 private:
  // The rows of one interlace pass (the whole image when not interlaced):
  // they are rows first_row.. of decoding order and image rows start,
  // start + step, ...; the first shown_rows of them land on the screen.
  struct Pass {
    std::uint64_t first_row = 0;
    std::uint64_t shown_rows = 0;
    std::uint32_t start = 0;
    std::uint32_t step = 1;
  };

  // The pass whose shown rows hold `row` or come first after it.
  const Pass* pass_showing(std::uint64_t row) const {
    for (unsigned k = 0; k < pass_count_; ++k) {
      const Pass& p = passes_[k];
      if (p.shown_rows > 0 && row < p.first_row + p.shown_rows) return &p;
    }
    return nullptr;
  }

  std::uint8_t* canvas_;
  std::uint32_t screen_w_, left_, top_, width_, height_;
  std::uint64_t total_;
  const std::array<std::uint32_t, 256>& colours_;
  const std::array<bool, 256>& hidden_;
  std::uint32_t visible_w_ = 0;
  std::uint64_t pos_ = 0;
  bool zero_width_done_ = false;
  std::array<Pass, 4> passes_{};
  unsigned pass_count_ = 0;
};

enum class LzwEnd { kDone, kFatal };

// Jump pointers of the code table reach back this many bytes of a string at
// a time, so a byte deep inside a long string is found in a few steps.
constexpr std::uint16_t kHopLength = 64;
constexpr std::uint16_t kNoHop = 0xFFFF;

// Decodes `data` into `writer`. Running out of bits or an end code ends the
// image quietly; the invalid-code cases are fatal. Only the bytes of a
// string that land on the screen are looked up; `work` counts the codes
// read, the table steps taken and the pixels written.
LzwEnd decode_lzw(const std::vector<std::uint8_t>& data, unsigned min_code_size, RowWriter& writer,
                  std::uint64_t& work) {
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> first{};
  std::array<std::uint16_t, kMaxCodes> length{};
  // The nearest shorter string of the code's chain whose length is a
  // multiple of kHopLength.
  std::array<std::uint16_t, kMaxCodes> hop{};

  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  for (int c = 0; c < clear; ++c) {
    suffix[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    first[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    length[static_cast<std::size_t>(c)] = 1;
    hop[static_cast<std::size_t>(c)] = kNoHop;
  }
  int next = clear + 2;
  unsigned width = min_code_size + 1;
  int prev = -1;

  std::uint64_t bits = 0;
  unsigned count = 0;
  std::size_t pos = 0;
  const std::size_t n = data.size();

  // The code of the string's first `len` bytes, for a code of at least
  // that length.
  const auto prefix_of = [&](std::size_t c, std::size_t len) {
    while (length[c] > len) {
      const std::uint16_t h = hop[c];
      c = h != kNoHop && length[h] >= len ? h : prefix[c];
      ++work;
    }
    return c;
  };

  while (!writer.full()) {
    if (count < width) {
      while (count <= 56 && pos < n) {
        bits |= std::uint64_t{data[pos++]} << count;
        count += 8;
      }
      if (count < width) return LzwEnd::kDone;
    }
    const int code = static_cast<int>(bits & ((1u << width) - 1));
    bits >>= width;
    count -= width;
    ++work;

    if (code == clear) {
      next = clear + 2;
      width = min_code_size + 1;
      prev = -1;
      continue;
    }
    if (code == end) return LzwEnd::kDone;
    if (code > next || (code == next && prev < 0)) return LzwEnd::kFatal;

    // The string of `code`, or for the code about to be defined the string
    // of `prev` followed by its own first byte.
    const bool pending = code == next;
    const auto base = static_cast<std::size_t>(pending ? prev : code);
    const std::uint8_t head = first[base];
    const std::size_t len = length[base] + (pending ? std::size_t{1} : 0);
    writer.take(len, [&](std::uint64_t offset, std::uint64_t run, std::uint8_t* out) {
      // Bytes [offset, offset + run) of the string, written from the last.
      std::size_t i = static_cast<std::size_t>(offset + run);
      std::uint8_t* o = out + (run - 1) * 4;
      if (pending && i == len) {
        writer.put(o, head);
        o -= 4;
        --i;
        ++work;
      }
      if (i == offset) return;
      std::size_t c = prefix_of(base, i);
      while (true) {
        writer.put(o, suffix[c]);
        ++work;
        if (--i == offset) break;
        o -= 4;
        c = prefix[c];
      }
    });

    if (prev >= 0 && next < kMaxCodes) {
      const auto p = static_cast<std::size_t>(prev);
      const auto e = static_cast<std::size_t>(next);
      prefix[e] = static_cast<std::uint16_t>(prev);
      suffix[e] = head;
      first[e] = first[p];
      length[e] = static_cast<std::uint16_t>(length[p] + 1);
      hop[e] = length[p] % kHopLength == 0 ? static_cast<std::uint16_t>(prev) : hop[p];
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    prev = code;
  }
  return LzwEnd::kDone;
}

}  // namespace

std::optional<std::vector<AnimationFrame>> decode_gif(Bytes bytes, std::size_t max_frames,
                                                      std::uint64_t max_total_bytes, std::uint64_t* work) {
  std::uint64_t steps = 0;
  const std::size_t n = bytes.size();
  const std::uint8_t* d = bytes.data();
  if (n <= 12 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return std::nullopt;
  const std::uint32_t screen_w = le16(d + 6);
  const std::uint32_t screen_h = le16(d + 8);
  if (!within_size_limits(screen_w, screen_h)) return std::nullopt;
  std::size_t pos = 13;
  const std::uint8_t* global = nullptr;
  std::size_t global_len = 0;
  if (d[10] & 0x80) {
    global_len = 3 * (std::size_t{2} << (d[10] & 7));
    if (n - pos < global_len) return std::nullopt;
    global = d + pos;
    pos += global_len;
  }

  const std::size_t frame_bytes = std::size_t{screen_w} * screen_h * 4;
  std::vector<std::uint8_t> canvas(frame_bytes, 0);
  std::vector<std::uint8_t> saved;
  std::vector<std::uint8_t> data;
  std::vector<AnimationFrame> frames;
  std::uint64_t total = 0;
  Control control;

  // Sub-blocks from `pos`; stops at the end of the data.
  const auto skip_blocks = [&] {
    while (pos < n) {
      const std::size_t len = d[pos++];
      if (len == 0) return;
      pos = n - pos < len ? n : pos + len;
    }
  };

  while (pos < n && frames.size() < max_frames) {
    const std::uint8_t kind = d[pos++];
    if (kind == 0x21) {
      if (pos >= n) break;
      const std::uint8_t label = d[pos++];
      if (label == 0xF9 && pos < n && d[pos] == 4 && n - (pos - 1) >= 7) {
        const std::uint8_t packed = d[pos + 1];
        control.transparent = (packed & 1) != 0;
        control.disposal = (packed >> 2) & 7;
        const std::uint32_t hundredths = std::max<std::uint32_t>(le16(d + pos + 2), 2);
        control.delay_ms = hundredths * 10;
        control.transparent_index = d[pos + 4];
      }
      skip_blocks();
      continue;
    }
    if (kind != 0x2C) break;

    if (n - (pos - 1) < 10) return std::nullopt;
    const std::uint32_t left = le16(d + pos);
    const std::uint32_t top = le16(d + pos + 2);
    const std::uint32_t width = le16(d + pos + 4);
    const std::uint32_t height = le16(d + pos + 6);
    const std::uint8_t packed = d[pos + 8];
    pos += 9;
    const std::uint8_t* table = global;
    std::size_t table_len = global_len;
    if (packed & 0x80) {
      table_len = 3 * (std::size_t{2} << (packed & 7));
      if (n - pos < table_len) return std::nullopt;
      table = d + pos;
      pos += table_len;
    }
    if (table == nullptr) return std::nullopt;
    if (pos >= n) return std::nullopt;
    const unsigned min_code_size = d[pos++];
    if (min_code_size < 2 || min_code_size > 8) return std::nullopt;

    data.clear();
    while (pos < n) {
      const std::size_t len = d[pos++];
      if (len == 0) break;
      if (n - pos < len) return std::nullopt;
      data.insert(data.end(), d + pos, d + pos + len);
      pos += len;
    }

    std::array<std::uint32_t, 256> colours{};
    std::array<bool, 256> hidden{};
    const std::size_t entries = table_len / 3;
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t rgba[4] = {i < entries ? table[i * 3] : std::uint8_t{0},
                                    i < entries ? table[i * 3 + 1] : std::uint8_t{0},
                                    i < entries ? table[i * 3 + 2] : std::uint8_t{0}, 255};
      std::memcpy(&colours[i], rgba, 4);
    }
    if (control.transparent) hidden[control.transparent_index] = true;

    if (control.disposal == 3) saved = canvas;
    RowWriter writer(canvas.data(), screen_w, screen_h, left, top, width, height, (packed & 0x40) != 0,
                     colours, hidden);
    const LzwEnd lzw = decode_lzw(data, min_code_size, writer, steps);
    if (work != nullptr) *work = steps;
    if (lzw == LzwEnd::kFatal) return std::nullopt;
    writer.pad();

    if (total + frame_bytes > max_total_bytes) break;
    total += frame_bytes;
    AnimationFrame frame;
    frame.pixels = canvas;
    frame.width = screen_w;
    frame.height = screen_h;
    frame.delay_seconds = control.delay_ms / 1000;
    frame.delay_nanoseconds = (control.delay_ms % 1000) * 1'000'000;
    frames.push_back(std::move(frame));

    if (control.disposal == 2) {
      if (left < screen_w && top < screen_h) {
        const std::uint32_t w = std::min(width, screen_w - left);
        const std::uint32_t h = std::min(height, screen_h - top);
        for (std::uint32_t y = 0; y < h; ++y)
          std::memset(canvas.data() + ((std::size_t{top} + y) * screen_w + left) * 4, 0, std::size_t{w} * 4);
      }
    } else if (control.disposal == 3) {
      canvas.swap(saved);
    }
    control = Control{};
  }
  if (frames.empty()) return std::nullopt;
  return frames;
}

std::optional<DecodedImage> decode_gif_first_frame(Bytes bytes) {
  auto frames = decode_gif(bytes, 1);
  if (!frames) return std::nullopt;
  AnimationFrame& frame = frames->front();
  return DecodedImage{frame.width, frame.height, std::move(frame.pixels)};
}

std::optional<std::vector<AnimationFrame>> decode_gif_frames(Bytes bytes, std::uint64_t max_total_bytes) {
  return decode_gif(bytes, kMaxAnimationFrames, max_total_bytes);
}

}  // namespace welmo_text::image
