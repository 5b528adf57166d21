// The lossless WebP bitstream: transforms, prefix-code groups, the colour
// cache and LZ77 back-references, decoded into ARGB values.
//
// Prefix codes are not checked for completeness when built: a set of lengths
// that is incomplete or over-full fails only when a bit pattern it cannot
// decode is met. Reading past the end of the payload always fails.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "image_internal.hpp"
#include "welmo-text/bit_reader.hpp"
#include "welmo-text/webp.hpp"

namespace welmo_text::webp {

namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kTableBits = 10;
constexpr unsigned kLengthSymbols = 24;
constexpr unsigned kDistanceSymbols = 40;
constexpr unsigned kCodeLengthCodes = 19;
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                          7,  8,  9, 10, 11, 12, 13, 14, 15};

// The (dx, dy) of the first 120 distance codes, nearest neighbours first.
constexpr std::array<std::int8_t, 240> kDistanceMap = {
    0,  1, 1,  0, 1,  1, -1, 1, 0,  2, 2,  0, 1,  2, -1, 2, 2,  1, -2, 1, 2,  2, -2, 2, 0,  3, 3,  0,
    1,  3, -1, 3, 3,  1, -3, 1, 2,  3, -2, 3, 3,  2, -3, 2, 0,  4, 4,  0, 1,  4, -1, 4, 4,  1, -4, 1,
    3,  3, -3, 3, 2,  4, -2, 4, 4,  2, -4, 2, 0,  5, 3,  4, -3, 4, 4,  3, -4, 3, 5,  0, 1,  5, -1, 5,
    5,  1, -5, 1, 2,  5, -2, 5, 5,  2, -5, 2, 4,  4, -4, 4, 3,  5, -3, 5, 5,  3, -5, 3, 0,  6, 6,  0,
    1,  6, -1, 6, 6,  1, -6, 1, 2,  6, -2, 6, 6,  2, -6, 2, 4,  5, -4, 5, 5,  4, -5, 4, 3,  6, -3, 6,
    6,  3, -6, 3, 0,  7, 7,  0, 1,  7, -1, 7, 5,  5, -5, 5, 7,  1, -7, 1, 4,  6, -4, 6, 6,  4, -6, 4,
    2,  7, -2, 7, 7,  2, -7, 2, 3,  7, -3, 7, 7,  3, -7, 3, 5,  6, -5, 6, 6,  5, -6, 5, 8,  0, 4,  7,
    -4, 7, 7,  4, -7, 4, 8,  1, 8,  2, 6,  6, -6, 6, 8,  3, 5,  7, -5, 7, 7,  5, -7, 5, 8,  4, 6,  7,
    -6, 7, 7,  6, -7, 6, 8,  5, 7,  7, -7, 7, 8,  6, 8,  7};

// A canonical prefix code. A code with one used symbol takes no bits; one
// with none decodes nothing. Patterns of up to kTableBits bits resolve
// through the table; longer codes walk the per-length counts bit by bit.
class PrefixCode {
 public:
  bool build(std::span<const std::uint8_t> lengths) {
    count_.fill(0);
    symbols_.clear();
    single_ = -1;
    unsigned used = 0;
    unsigned max_length = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == 0) continue;
      if (lengths[s] > kMaxCodeLength) return false;
      ++used;
      single_ = static_cast<int>(s);
      ++count_[lengths[s]];
      max_length = std::max<unsigned>(max_length, lengths[s]);
    }
    if (used == 1) return true;
    single_ = -1;
    if (used == 0) return true;
    for (unsigned len = 1; len <= max_length; ++len)
      for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == len) symbols_.push_back(static_cast<std::uint16_t>(s));
    table_bits_ = std::min(kTableBits, max_length);
    table_.assign(std::size_t{1} << table_bits_, 0);
    for (std::uint32_t pattern = 0; pattern < table_.size(); ++pattern) {
      int code = 0, first = 0, index = 0;
      for (unsigned len = 1; len <= table_bits_; ++len) {
        code |= static_cast<int>((pattern >> (len - 1)) & 1);
        const int count = count_[len];
        if (code - first < count) {
          table_[pattern] = symbols_[static_cast<std::size_t>(index + code - first)] | (len << 16);
          break;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
      }
    }
    return true;
  }

  std::optional<unsigned> read(bit_reader::BitReader& br) const {
    if (single_ >= 0) return static_cast<unsigned>(single_);
    if (symbols_.empty()) return std::nullopt;
    if (br.buffered_bits() < table_bits_) br.fill();
    const std::uint32_t entry = table_[br.peek() & ((1u << table_bits_) - 1)];
    const unsigned len = entry >> 16;
    if (len != 0 && len <= br.buffered_bits()) {
      br.consume(len);
      return entry & 0xFFFF;
    }
    if (br.buffered_bits() < kMaxCodeLength) br.fill();
    const unsigned available = br.buffered_bits();
    const std::uint64_t bits = br.peek();
    int code = 0, first = 0, index = 0;
    for (unsigned l = 1; l <= std::min(available, kMaxCodeLength); ++l) {
      code |= static_cast<int>((bits >> (l - 1)) & 1);
      const int count = count_[l];
      if (code - first < count) {
        br.consume(l);
        return symbols_[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    if (available >= kMaxCodeLength) return std::nullopt;
    // Near the end of the input: bit by bit, so running out fails.
    code = first = index = 0;
    for (unsigned l = 1; l <= kMaxCodeLength; ++l) {
      const auto bit = br.read_bits(1);
      if (!bit) return std::nullopt;
      code |= static_cast<int>(*bit);
      const int count = count_[l];
      if (code - first < count) return symbols_[static_cast<std::size_t>(index + code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return std::nullopt;
  }

 private:
  std::array<std::uint16_t, kMaxCodeLength + 1> count_{};
  std::vector<std::uint16_t> symbols_;
  std::vector<std::uint32_t> table_;
  unsigned table_bits_ = 0;
  int single_ = -1;
};

struct Group {
  std::array<PrefixCode, 5> codes;  // green, red, blue, alpha, distance
};

enum TransformType : unsigned { kPredictor = 0, kCrossColour = 1, kSubtractGreen = 2, kColourIndexing = 3 };

struct Transform {
  TransformType type{};
  std::uint32_t width = 0;  // of the image this transform's inverse produces
  std::uint32_t height = 0;
  unsigned bits = 0;        // block-size bits, or the bundling shift
  std::vector<std::uint32_t> data;
};

std::uint32_t subsample(std::uint32_t size, unsigned bits) { return (size + (1u << bits) - 1) >> bits; }

class Decoder {
 public:
  explicit Decoder(Bytes bytes) : br_(bytes) {}

  std::optional<std::uint32_t> bits(unsigned n) { return br_.read_bits(n); }

  // Transforms, then the main image; returns ARGB values at width x height.
  std::optional<std::vector<std::uint32_t>> decode_stream(std::uint32_t width, std::uint32_t height) {
    std::vector<Transform> transforms;
    unsigned seen = 0;
    std::uint32_t coded_width = width;
    for (;;) {
      const auto more = bits(1);
      if (!more) return std::nullopt;
      if (*more == 0) break;
      const auto type = bits(2);
      if (!type) return std::nullopt;
      // Each type may appear once, so the list has at most four entries.
      if (seen & (1u << *type)) return std::nullopt;
      seen |= 1u << *type;
      Transform t;
      t.type = static_cast<TransformType>(*type);
      t.width = coded_width;
      t.height = height;
      if (t.type == kPredictor || t.type == kCrossColour) {
        const auto b = bits(3);
        if (!b) return std::nullopt;
        t.bits = *b + 2;
        auto sub = decode_image(subsample(coded_width, t.bits), subsample(height, t.bits), false);
        if (!sub) return std::nullopt;
        t.data = std::move(*sub);
      } else if (t.type == kColourIndexing) {
        const auto n = bits(8);
        if (!n) return std::nullopt;
        const std::uint32_t colours = *n + 1;
        t.bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
        auto palette = decode_image(colours, 1, false);
        if (!palette) return std::nullopt;
        // Entries are stored as differences to the previous one, byte by byte;
        // indices past the palette give transparent black.
        t.data.assign(256, 0);
        std::uint32_t prev = 0;
        for (std::uint32_t i = 0; i < colours; ++i) {
          const std::uint32_t d = (*palette)[i];
          const std::uint32_t v = (((prev & 0xFF00FF00u) + (d & 0xFF00FF00u)) & 0xFF00FF00u) |
                                  (((prev & 0x00FF00FFu) + (d & 0x00FF00FFu)) & 0x00FF00FFu);
          t.data[i] = v;
          prev = v;
        }
        coded_width = subsample(coded_width, t.bits);
      }
      transforms.push_back(std::move(t));
    }
    auto pixels = decode_image(coded_width, height, true);
    if (!pixels) return std::nullopt;
    for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) undo(*it, *pixels);
    return pixels;
  }

 private:
  bool read_code(PrefixCode& code, unsigned alphabet) {
    lengths_.assign(alphabet, 0);
    const auto simple = bits(1);
    if (!simple) return false;
    if (*simple) {
      const auto two = bits(1);
      const auto wide = two ? bits(1) : std::nullopt;
      if (!wide) return false;
      const auto s0 = bits(*wide ? 8 : 1);
      if (!s0 || *s0 >= alphabet) return false;
      lengths_[*s0] = 1;
      if (*two) {
        const auto s1 = bits(8);
        if (!s1 || *s1 >= alphabet) return false;
        lengths_[*s1] = 1;
      }
      return code.build(lengths_);
    }
    const auto num = bits(4);
    if (!num) return false;
    std::array<std::uint8_t, kCodeLengthCodes> cl_lengths{};
    for (unsigned i = 0; i < *num + 4; ++i) {
      const auto l = bits(3);
      if (!l) return false;
      cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*l);
    }
    PrefixCode cl_code;
    if (!cl_code.build(cl_lengths)) return false;
    std::uint32_t max_symbol = alphabet;
    const auto limited = bits(1);
    if (!limited) return false;
    if (*limited) {
      const auto nb = bits(3);
      if (!nb) return false;
      const auto m = bits(2 + 2 * *nb);
      if (!m) return false;
      max_symbol = 2 + *m;
      if (max_symbol > alphabet) return false;
    }
    unsigned symbol = 0;
    std::uint8_t prev = 8;
    while (symbol < alphabet) {
      if (max_symbol-- == 0) break;
      const auto len = cl_code.read(br_);
      if (!len) return false;
      if (*len < 16) {
        lengths_[symbol++] = static_cast<std::uint8_t>(*len);
        if (*len != 0) prev = static_cast<std::uint8_t>(*len);
        continue;
      }
      static constexpr std::array<unsigned, 3> kExtra = {2, 3, 7};
      static constexpr std::array<unsigned, 3> kOffset = {3, 3, 11};
      const unsigned slot = *len - 16;
      const auto extra = bits(kExtra[slot]);
      if (!extra) return false;
      const unsigned repeat = *extra + kOffset[slot];
      if (symbol + repeat > alphabet) return false;
      const std::uint8_t value = *len == 16 ? prev : 0;
      std::fill_n(lengths_.begin() + symbol, repeat, value);
      symbol += repeat;
    }
    return code.build(lengths_);
  }

  std::optional<std::uint32_t> prefix_value(unsigned symbol) {
    if (symbol < 4) return symbol + 1;
    const unsigned extra = (symbol - 2) >> 1;
    const std::uint32_t offset = (2 + (symbol & 1)) << extra;
    const auto v = bits(extra);
    if (!v) return std::nullopt;
    return offset + *v + 1;
  }

  // One entropy-coded image; meta prefix codes only for the main image.
  std::optional<std::vector<std::uint32_t>> decode_image(std::uint32_t width, std::uint32_t height, bool main) {
    const auto has_cache = bits(1);
    if (!has_cache) return std::nullopt;
    unsigned cache_bits = 0;
    if (*has_cache) {
      const auto cb = bits(4);
      if (!cb || *cb < 1 || *cb > 11) return std::nullopt;
      cache_bits = *cb;
    }
    const std::uint32_t cache_size = *has_cache ? 1u << cache_bits : 0;

    unsigned meta_bits = 0;
    std::uint32_t meta_width = 0;
    std::vector<std::uint32_t> meta;
    std::uint32_t groups_needed = 1;
    if (main) {
      const auto has_meta = bits(1);
      if (!has_meta) return std::nullopt;
      if (*has_meta) {
        const auto mb = bits(3);
        if (!mb) return std::nullopt;
        meta_bits = *mb + 2;
        meta_width = subsample(width, meta_bits);
        auto m = decode_image(meta_width, subsample(height, meta_bits), false);
        if (!m) return std::nullopt;
        meta = std::move(*m);
        for (auto& v : meta) {
          v = (v >> 8) & 0xFFFF;
          groups_needed = std::max(groups_needed, v + 1);
        }
      }
    }

    // Groups are added as they are read, so memory grows with the input
    // actually present rather than with the largest index the meta image names.
    std::vector<Group> groups;
    const std::array<unsigned, 5> alphabets = {256 + kLengthSymbols + cache_size, 256, 256, 256, kDistanceSymbols};
    while (groups.size() < groups_needed) {
      Group& g = groups.emplace_back();
      for (unsigned i = 0; i < 5; ++i)
        if (!read_code(g.codes[i], alphabets[i])) return std::nullopt;
    }

    const std::uint64_t total = std::uint64_t{width} * height;
    std::vector<std::uint32_t> out(total);
    std::vector<std::uint32_t> cache(cache_size);
    const unsigned cache_shift = 32 - cache_bits;
    std::uint64_t cached = 0;  // pixels before this one are in the cache
    auto insert_upto = [&](std::uint64_t end) {
      if (cache_size == 0) return;
      for (; cached < end; ++cached) cache[(0x1E35A7BDu * out[cached]) >> cache_shift] = out[cached];
    };

    const std::uint32_t meta_mask = meta.empty() ? 0xFFFFFFFFu : (1u << meta_bits) - 1;
    const Group* group = &groups[0];
    std::uint32_t x = 0, y = 0;
    std::uint64_t pos = 0;
    while (pos < total) {
      if (!meta.empty() && (x & meta_mask) == 0)
        group = &groups[meta[std::size_t{y >> meta_bits} * meta_width + (x >> meta_bits)]];
      const auto green = group->codes[0].read(br_);
      if (!green) return std::nullopt;
      if (*green < 256) {
        const auto r = group->codes[1].read(br_);
        if (!r) return std::nullopt;
        const auto b = group->codes[2].read(br_);
        if (!b) return std::nullopt;
        const auto a = group->codes[3].read(br_);
        if (!a) return std::nullopt;
        out[pos++] = (*a << 24) | (*r << 16) | (*green << 8) | *b;
        if (++x == width) {
          x = 0;
          ++y;
        }
      } else if (*green < 256 + kLengthSymbols) {
        const auto length = prefix_value(*green - 256);
        if (!length) return std::nullopt;
        const auto dsym = group->codes[4].read(br_);
        if (!dsym) return std::nullopt;
        const auto dcode = prefix_value(*dsym);
        if (!dcode) return std::nullopt;
        std::int64_t dist;
        if (*dcode > 120) {
          dist = *dcode - 120;
        } else {
          const std::size_t k = (*dcode - 1) * 2;
          dist = kDistanceMap[k] + std::int64_t{kDistanceMap[k + 1]} * width;
          if (dist < 1) dist = 1;
        }
        if (static_cast<std::uint64_t>(dist) > pos || *length > total - pos) return std::nullopt;
        const std::uint32_t* src = out.data() + pos - dist;
        std::uint32_t* dst = out.data() + pos;
        for (std::uint32_t i = 0; i < *length; ++i) dst[i] = src[i];
        pos += *length;
        x += *length % width;
        y += *length / width;
        if (x >= width) {
          x -= width;
          ++y;
        }
        // The group may change within a copy; it is looked up again here.
        if (!meta.empty() && pos < total)
          group = &groups[meta[std::size_t{y >> meta_bits} * meta_width + (x >> meta_bits)]];
      } else if (*green < 256 + kLengthSymbols + cache_size) {
        insert_upto(pos);
        out[pos++] = cache[*green - 256 - kLengthSymbols];
        if (++x == width) {
          x = 0;
          ++y;
        }
      } else {
        return std::nullopt;
      }
      insert_upto(pos);
    }
    return out;
  }

  static std::uint32_t add_pixels(std::uint32_t a, std::uint32_t b) {
    return (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) |
           (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
  }
  static std::uint32_t average2(std::uint32_t a, std::uint32_t b) {
    return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b);
  }
  static int channel(std::uint32_t v, unsigned shift) { return static_cast<int>((v >> shift) & 0xFF); }
  static std::uint32_t clamp255(int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); }
  static std::uint32_t select(std::uint32_t l, std::uint32_t t, std::uint32_t tl) {
    int pl = 0, pt = 0;
    for (unsigned s = 0; s < 32; s += 8) {
      pl += std::abs(channel(t, s) - channel(tl, s));
      pt += std::abs(channel(l, s) - channel(tl, s));
    }
    return pl < pt ? l : t;
  }
  static std::uint32_t clamp_add_subtract_full(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::uint32_t out = 0;
    for (unsigned s = 0; s < 32; s += 8) out |= clamp255(channel(a, s) + channel(b, s) - channel(c, s)) << s;
    return out;
  }
  static std::uint32_t clamp_add_subtract_half(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (unsigned s = 0; s < 32; s += 8) {
      const int ca = channel(a, s);
      out |= clamp255(ca + (ca - channel(b, s)) / 2) << s;
    }
    return out;
  }

  static std::uint32_t predict(unsigned mode, const std::uint32_t* p, std::uint32_t width) {
    const std::uint32_t l = p[-1];
    const std::uint32_t t = p[-static_cast<std::ptrdiff_t>(width)];
    const std::uint32_t tr = p[-static_cast<std::ptrdiff_t>(width) + 1];
    const std::uint32_t tl = p[-static_cast<std::ptrdiff_t>(width) - 1];
    switch (mode) {
      case 0: return 0xFF000000u;
      case 1: return l;
      case 2: return t;
      case 3: return tr;
      case 4: return tl;
      case 5: return average2(average2(l, tr), t);
      case 6: return average2(l, tl);
      case 7: return average2(l, t);
      case 8: return average2(tl, t);
      case 9: return average2(t, tr);
      case 10: return average2(average2(l, tl), average2(t, tr));
      case 11: return select(l, t, tl);
      case 12: return clamp_add_subtract_full(l, t, tl);
      default: return clamp_add_subtract_half(average2(l, t), tl);  // 13, and 14 and 15 alike
    }
  }

  static void undo(const Transform& t, std::vector<std::uint32_t>& px) {
    const std::uint32_t w = t.width, h = t.height;
    switch (t.type) {
      case kPredictor: {
        px[0] = add_pixels(px[0], 0xFF000000u);
        for (std::uint32_t x = 1; x < w; ++x) px[x] = add_pixels(px[x], px[x - 1]);
        const std::uint32_t bw = subsample(w, t.bits);
        for (std::uint32_t y = 1; y < h; ++y) {
          std::uint32_t* row = px.data() + std::size_t{y} * w;
          row[0] = add_pixels(row[0], row[-static_cast<std::ptrdiff_t>(w)]);
          const std::uint32_t* modes = t.data.data() + std::size_t{y >> t.bits} * bw;
          for (std::uint32_t x = 1; x < w; ++x) {
            const unsigned mode = (modes[x >> t.bits] >> 8) & 0xF;
            row[x] = add_pixels(row[x], predict(mode, row + x, w));
          }
        }
        break;
      }
      case kCrossColour: {
        const std::uint32_t bw = subsample(w, t.bits);
        auto delta = [](std::uint32_t m, std::uint32_t c) {
          return (static_cast<int>(static_cast<std::int8_t>(m)) * static_cast<int>(static_cast<std::int8_t>(c))) >> 5;
        };
        for (std::uint32_t y = 0; y < h; ++y) {
          std::uint32_t* row = px.data() + std::size_t{y} * w;
          const std::uint32_t* ms = t.data.data() + std::size_t{y >> t.bits} * bw;
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t m = ms[x >> t.bits];
            const std::uint32_t g_to_r = m & 0xFF, g_to_b = (m >> 8) & 0xFF, r_to_b = (m >> 16) & 0xFF;
            const std::uint32_t v = row[x];
            const std::uint32_t g = (v >> 8) & 0xFF;
            const std::uint32_t r = ((v >> 16) + static_cast<std::uint32_t>(delta(g_to_r, g))) & 0xFF;
            std::uint32_t b = (v + static_cast<std::uint32_t>(delta(g_to_b, g))) & 0xFF;
            b = (b + static_cast<std::uint32_t>(delta(r_to_b, r))) & 0xFF;
            row[x] = (v & 0xFF00FF00u) | (r << 16) | b;
          }
        }
        break;
      }
      case kSubtractGreen:
        for (auto& v : px) {
          const std::uint32_t g = (v >> 8) & 0xFF;
          v = add_pixels(v, (g << 16) | g);
        }
        break;
      case kColourIndexing: {
        const std::uint32_t cw = subsample(w, t.bits);
        std::vector<std::uint32_t> out(std::size_t{w} * h);
        const unsigned per_pixel = 8u >> t.bits;
        const std::uint32_t mask = (1u << per_pixel) - 1;
        const std::uint32_t sub_mask = (1u << t.bits) - 1;
        for (std::uint32_t y = 0; y < h; ++y) {
          const std::uint32_t* in = px.data() + std::size_t{y} * cw;
          std::uint32_t* o = out.data() + std::size_t{y} * w;
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t packed = (in[x >> t.bits] >> 8) & 0xFF;
            o[x] = t.data[(packed >> ((x & sub_mask) * per_pixel)) & mask];
          }
        }
        px = std::move(out);
        break;
      }
    }
  }

  bit_reader::BitReader br_;
  std::vector<std::uint8_t> lengths_;
};

}  // namespace

std::optional<Vp8lHeader> read_vp8l_header(Bytes payload) {
  if (payload.size() < 5 || payload[0] != 0x2F) return std::nullopt;
  bit_reader::BitReader br(payload.subspan(1, 4));
  const auto w = br.read_bits(14);
  const auto h = br.read_bits(14);
  const auto alpha = br.read_bits(1);
  const auto version = br.read_bits(3);
  if (!w || !h || !alpha || !version || *version != 0) return std::nullopt;
  Vp8lHeader header{*w + 1, *h + 1, *alpha != 0};
  if (!image::within_size_limits(header.width, header.height)) return std::nullopt;
  return header;
}

std::optional<std::vector<std::uint32_t>> decode_vp8l_stream(Bytes stream, std::uint32_t width,
                                                            std::uint32_t height) {
  if (!image::within_size_limits(width, height)) return std::nullopt;
  Decoder decoder(stream);
  return decoder.decode_stream(width, height);
}

std::optional<image::DecodedImage> decode_vp8l(Bytes payload) {
  const auto header = read_vp8l_header(payload);
  if (!header) return std::nullopt;
  auto argb = decode_vp8l_stream(payload.subspan(5), header->width, header->height);
  if (!argb) return std::nullopt;
  image::DecodedImage image;
  image.width = header->width;
  image.height = header->height;
  image.pixels.resize(argb->size() * 4);
  std::uint8_t* o = image.pixels.data();
  for (const std::uint32_t v : *argb) {
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
    o[3] = static_cast<std::uint8_t>(v >> 24);
    o += 4;
  }
  return image;
}

}  // namespace welmo_text::webp
