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
// passes), dropping every index that falls outside the screen.
class RowWriter {
 public:
  RowWriter(std::uint8_t* canvas, std::uint32_t screen_w, std::uint32_t screen_h, std::uint32_t left,
            std::uint32_t top, std::uint32_t width, std::uint32_t height, bool interlaced,
            const std::array<std::uint32_t, 256>& colours, const std::array<bool, 256>& hidden)
      : canvas_(canvas), screen_w_(screen_w), screen_h_(screen_h), left_(left), top_(top), width_(width),
        height_(height), interlaced_(interlaced), colours_(colours), hidden_(hidden) {
    visible_w_ = left < screen_w ? std::min(width, screen_w - left) : 0;
    start_row();
  }

  bool full() const { return decoded_rows_ >= height_; }

  // Steps over `n` indices when they all fall outside the screen within the
  // current row, so the decoder need not spell them out.
  bool skip_hidden(std::size_t n) {
    if (full() || x_ + n > width_ || (row_ptr_ != nullptr && x_ < visible_w_)) return false;
    x_ += static_cast<std::uint32_t>(n);
    if (x_ == width_) next_row();
    return true;
  }

  // Writes up to `n` indices from `src`; returns how many were taken (fewer
  // only when the image is full).
  std::size_t put(const std::uint8_t* src, std::size_t n) {
    std::size_t taken = 0;
    while (taken < n && !full()) {
      const std::size_t run = std::min<std::size_t>(n - taken, width_ - x_);
      if (row_ptr_ != nullptr && x_ < visible_w_) {
        const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(x_ + run, visible_w_));
        std::uint8_t* out = row_ptr_ + static_cast<std::size_t>(x_) * 4;
        for (std::uint32_t x = x_; x < end; ++x, out += 4) {
          const std::uint8_t index = src[taken + (x - x_)];
          if (hidden_[index]) continue;
          std::memcpy(out, &colours_[index], 4);
        }
      }
      x_ += static_cast<std::uint32_t>(run);
      taken += run;
      if (x_ == width_) next_row();
    }
    return taken;
  }

  // Index 0 for everything not yet decoded, visible part only.
  void pad() {
    while (!full()) {
      if (row_ptr_ != nullptr && x_ < visible_w_ && !hidden_[0]) {
        std::uint8_t* out = row_ptr_ + static_cast<std::size_t>(x_) * 4;
        for (std::uint32_t x = x_; x < visible_w_; ++x, out += 4) std::memcpy(out, &colours_[0], 4);
      }
      next_row();
    }
  }

 private:
  void next_row() {
    x_ = 0;
    ++decoded_rows_;
    if (interlaced_) {
      static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
      static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
      target_row_ += kStep[pass_];
      while (target_row_ >= height_ && pass_ < 3) {
        ++pass_;
        target_row_ = kStart[pass_];
      }
    } else {
      ++target_row_;
    }
    start_row();
  }

  void start_row() {
    row_ptr_ = nullptr;
    if (full() || target_row_ >= height_) return;
    const std::uint64_t y = std::uint64_t{top_} + target_row_;
    if (y < screen_h_ && visible_w_ > 0)
      row_ptr_ = canvas_ + (static_cast<std::size_t>(y) * screen_w_ + left_) * 4;
  }

  std::uint8_t* canvas_;
  std::uint32_t screen_w_, screen_h_, left_, top_, width_, height_;
  bool interlaced_;
  const std::array<std::uint32_t, 256>& colours_;
  const std::array<bool, 256>& hidden_;
  std::uint32_t visible_w_ = 0;
  std::uint32_t x_ = 0;
  std::uint32_t decoded_rows_ = 0;
  std::uint32_t target_row_ = 0;
  unsigned pass_ = 0;
  std::uint8_t* row_ptr_ = nullptr;
};

enum class LzwEnd { kDone, kFatal };

// Decodes `data` into `writer`. Running out of bits or an end code ends the
// image quietly; the three invalid-code cases are fatal.
LzwEnd decode_lzw(const std::vector<std::uint8_t>& data, unsigned min_code_size, RowWriter& writer) {
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> first{};
  std::array<std::uint8_t, kMaxCodes> stack{};
  std::array<std::uint16_t, kMaxCodes> length{};

  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  for (int c = 0; c < clear; ++c) {
    suffix[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    first[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    length[static_cast<std::size_t>(c)] = 1;
  }
  int next = clear + 2;
  unsigned width = min_code_size + 1;
  int prev = -1;

  std::uint64_t bits = 0;
  unsigned count = 0;
  std::size_t pos = 0;
  const std::size_t n = data.size();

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

    if (code == clear) {
      next = clear + 2;
      width = min_code_size + 1;
      prev = -1;
      continue;
    }
    if (code == end) return LzwEnd::kDone;
    if (code > next || (code == next && prev < 0)) return LzwEnd::kFatal;

    const auto add_entry = [&](std::uint8_t head) {
      if (prev >= 0 && next < kMaxCodes) {
        prefix[static_cast<std::size_t>(next)] = static_cast<std::uint16_t>(prev);
        suffix[static_cast<std::size_t>(next)] = head;
        first[static_cast<std::size_t>(next)] = first[static_cast<std::size_t>(prev)];
        length[static_cast<std::size_t>(next)] =
            static_cast<std::uint16_t>(length[static_cast<std::size_t>(prev)] + 1);
        ++next;
        if (next == (1 << width) && width < 12) ++width;
      }
      prev = code;
    };

    // A string that lands wholly off the screen is only counted.
    const std::size_t len = code == next ? length[static_cast<std::size_t>(prev)] + std::size_t{1}
                                         : length[static_cast<std::size_t>(code)];
    if (writer.skip_hidden(len)) {
      add_entry(code == next ? first[static_cast<std::size_t>(prev)] : first[static_cast<std::size_t>(code)]);
      continue;
    }

    // The string of `code` (or of `prev` plus its first byte for the code
    // about to be defined), written backwards into the stack.
    std::size_t top = kMaxCodes;
    int c = code;
    std::uint8_t head;
    if (code == next) {
      head = first[static_cast<std::size_t>(prev)];
      stack[--top] = head;
      c = prev;
    }
    while (c > end) {
      if (top == 0) return LzwEnd::kFatal;
      stack[--top] = suffix[static_cast<std::size_t>(c)];
      c = prefix[static_cast<std::size_t>(c)];
    }
    if (top == 0) return LzwEnd::kFatal;
    stack[--top] = static_cast<std::uint8_t>(c);
    head = static_cast<std::uint8_t>(c);
    writer.put(stack.data() + top, kMaxCodes - top);
    add_entry(head);
  }
  return LzwEnd::kDone;
}

}  // namespace

std::optional<std::vector<AnimationFrame>> decode_gif(Bytes bytes, std::size_t max_frames,
                                                      std::uint64_t max_total_bytes) {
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
    if (decode_lzw(data, min_code_size, writer) == LzwEnd::kFatal) return std::nullopt;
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
