// The display step: an area-averaging downscale fed a row at a time, and
// the reduction to RGBA8.
//
// Output pixel i of an axis of n source pixels shrunk to m covers source
// positions [i n / m, (i + 1) n / m). Measured in units of 1 / m of a source
// pixel, every source pixel's share of it is a whole number, and the shares
// of one output pixel add up to n: the average is exact in integers, rounded
// once at the end. A source row is filtered across as it arrives and added
// to the one or two output rows it overlaps, so beside the result only one
// filtered row and two rows of sums are kept: a decoder that hands its rows
// over as it makes them never holds its picture whole.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "decoders.hpp"
#include "vesk-client-ui/preview/image.hpp"

namespace vesk_client_ui::preview::decoders {

namespace {

// The source span of one output pixel and each source pixel's share of it.
struct AxisTap {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::size_t weights = 0;  // index of the first share in AxisFilter::shares
};

struct AxisFilter {
  std::vector<AxisTap> taps;
  std::vector<std::uint32_t> shares;
  std::uint32_t total = 0;  // the sum of one output pixel's shares
};

AxisFilter axis_filter(std::uint32_t n, std::uint32_t m) {
  // Every span end is a multiple of gcd(n, m) in these units: dividing the
  // shares by it keeps the sums small.
  const std::uint64_t g = std::gcd(n, m);
  AxisFilter f;
  f.total = static_cast<std::uint32_t>(n / g);
  f.taps.resize(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    const std::uint64_t lo = std::uint64_t{i} * n, hi = lo + n;
    AxisTap& t = f.taps[i];
    t.first = static_cast<std::uint32_t>(lo / m);
    t.weights = f.shares.size();
    for (std::uint64_t j = t.first; j * m < hi; ++j) {
      const std::uint64_t share = std::min(hi, (j + 1) * m) - std::max(lo, j * m);
      f.shares.push_back(static_cast<std::uint32_t>(share / g));
      ++t.count;
    }
  }
  return f;
}

std::uint8_t to8(std::uint8_t v) { return v; }
std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535); }

}  // namespace

template <class T>
class DisplaySink::Scaler {
 public:
  Scaler(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh)
      : sw_(sw), sh_(sh), dw_(dw), dh_(dh), across_(axis_filter(sw, dw)), down_(axis_filter(sh, dh)),
        divisor_(std::uint64_t{across_.total} * down_.total), filtered_(std::size_t{dw} * 4),
        sums_{std::vector<std::uint64_t>(std::size_t{dw} * 4), std::vector<std::uint64_t>(std::size_t{dw} * 4)},
        out_(std::size_t{dw} * dh * 4) {}

  void row(const T* src) {
    if (sy_ >= sh_) throw std::logic_error("preview picture row past its height");
    for (std::uint32_t ox = 0; ox < dw_; ++ox) {
      const AxisTap& ht = across_.taps[ox];
      const std::uint32_t* share = across_.shares.data() + ht.weights;
      const T* px = src + std::size_t{ht.first} * 4;
      std::uint32_t acc[4] = {0, 0, 0, 0};
      for (std::uint32_t j = 0; j < ht.count; ++j, px += 4)
        for (int c = 0; c < 4; ++c) acc[c] += share[j] * px[c];
      std::copy(acc, acc + 4, filtered_.begin() + std::size_t{ox} * 4);
    }
    // An output row's span is at least one source row long, so a source row
    // lies in at most two of them: the first unfinished one and the next.
    const std::uint32_t last = std::min(dh_, next_ + 2);
    for (std::uint32_t oy = next_; oy < last; ++oy) {
      const AxisTap& vt = down_.taps[oy];
      if (sy_ < vt.first || sy_ >= vt.first + vt.count) continue;
      const std::uint64_t weight = down_.shares[vt.weights + (sy_ - vt.first)];
      std::vector<std::uint64_t>& sums = sums_[oy % 2];
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += weight * filtered_[i];
      if (sy_ + 1 == vt.first + vt.count) {
        std::uint8_t* dst = out_.data() + std::size_t{oy} * dw_ * 4;
        for (std::size_t i = 0; i < sums.size(); ++i)
          dst[i] = to8(static_cast<T>((sums[i] + divisor_ / 2) / divisor_));
        std::fill(sums.begin(), sums.end(), 0);
        next_ = oy + 1;
      }
    }
    ++sy_;
  }

  std::uint32_t rows_taken() const { return sy_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::uint32_t sw_, sh_, dw_, dh_;
  AxisFilter across_, down_;
  std::uint64_t divisor_;
  std::vector<std::uint32_t> filtered_;
  std::vector<std::uint64_t> sums_[2];
  std::vector<std::uint8_t> out_;
  std::uint32_t sy_ = 0;
  std::uint32_t next_ = 0;
};

Size display_size(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
  const std::uint32_t n = std::clamp(limit, kMinDisplayDim, kMaxDisplayDim);
  if (w <= n && h <= n) return {w, h};
  const double ratio = std::min(double(n) / w, double(n) / h);
  return {std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(w * ratio)), 1),
          std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(h * ratio)), 1)};
}

DisplaySink::DisplaySink(std::uint32_t width, std::uint32_t height, Size shown, bool wide)
    : width_(width), height_(height), shown_(shown) {
  if (shown.width > width || shown.height > height || shown.width == 0 || shown.height == 0)
    throw std::logic_error("preview display size above its picture's");
  if (wide) {
    wide_ = std::make_unique<Scaler<std::uint16_t>>(width, height, shown.width, shown.height);
  } else {
    narrow_ = std::make_unique<Scaler<std::uint8_t>>(width, height, shown.width, shown.height);
  }
}

DisplaySink::~DisplaySink() = default;
DisplaySink::DisplaySink(DisplaySink&&) noexcept = default;

void DisplaySink::row(const std::uint8_t* rgba) { narrow_->row(rgba); }
void DisplaySink::row(const std::uint16_t* rgba) { wide_->row(rgba); }

PreviewImage DisplaySink::finish() {
  const std::uint32_t taken = narrow_ ? narrow_->rows_taken() : wide_->rows_taken();
  if (taken != height_) throw std::logic_error("preview picture ended before its last row");
  PreviewImage image;
  image.pixels = narrow_ ? narrow_->take() : wide_->take();
  image.width = shown_.width;
  image.height = shown_.height;
  return image;
}

PreviewImage to_display(Picture picture, std::uint32_t limit) {
  const std::uint32_t w = picture.image.width, h = picture.image.height;
  const bool wide = !picture.wide.empty();
  DisplaySink sink(w, h, display_size(w, h, limit), wide);
  for (std::uint32_t y = 0; y < h; ++y) {
    if (wide) {
      sink.row(picture.wide.data() + std::size_t{y} * w * 4);
    } else {
      sink.row(picture.image.pixels.data() + std::size_t{y} * w * 4);
    }
  }
  // The source goes before the result is made.
  picture = Picture{};
  return sink.finish();
}

}  // namespace vesk_client_ui::preview::decoders
