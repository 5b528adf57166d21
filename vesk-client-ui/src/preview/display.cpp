// The display step: an area-averaging downscale and the reduction to RGBA8.
//
// Output pixel i of an axis of n source pixels shrunk to m covers source
// positions [i n / m, (i + 1) n / m). Measured in units of 1 / m of a source
// pixel, every source pixel's share of it is a whole number, and the shares
// of one output pixel add up to n: the average is exact in integers, rounded
// once at the end. Rows are filtered across as they are reached, so only one
// filtered row and one row of sums are kept beside the two pictures.

#include <algorithm>
#include <cmath>
#include <numeric>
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

// Averages src (sw x sh, four channels of T) down to dw x dh.
template <class T>
std::vector<T> area_downscale(const std::vector<T>& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                              std::uint32_t dh) {
  const AxisFilter across = axis_filter(sw, dw);
  const AxisFilter down = axis_filter(sh, dh);
  const std::uint64_t divisor = std::uint64_t{across.total} * down.total;
  std::vector<T> out(std::size_t{dw} * dh * 4);
  std::vector<std::uint32_t> filtered(std::size_t{dw} * 4);
  std::vector<std::uint64_t> sums(std::size_t{dw} * 4);
  std::int64_t filtered_row = -1;

  for (std::uint32_t oy = 0; oy < dh; ++oy) {
    const AxisTap& vt = down.taps[oy];
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t k = 0; k < vt.count; ++k) {
      const std::uint32_t sy = vt.first + k;
      if (filtered_row != sy) {
        const T* row = src.data() + std::size_t{sy} * sw * 4;
        for (std::uint32_t ox = 0; ox < dw; ++ox) {
          const AxisTap& ht = across.taps[ox];
          const std::uint32_t* share = across.shares.data() + ht.weights;
          const T* px = row + std::size_t{ht.first} * 4;
          std::uint32_t acc[4] = {0, 0, 0, 0};
          for (std::uint32_t j = 0; j < ht.count; ++j, px += 4)
            for (int c = 0; c < 4; ++c) acc[c] += share[j] * px[c];
          std::copy(acc, acc + 4, filtered.begin() + std::size_t{ox} * 4);
        }
        filtered_row = sy;
      }
      const std::uint64_t weight = down.shares[vt.weights + k];
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += weight * filtered[i];
    }
    T* dst = out.data() + std::size_t{oy} * dw * 4;
    for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = static_cast<T>((sums[i] + divisor / 2) / divisor);
  }
  return out;
}

}  // namespace

PreviewImage to_display(Picture picture, std::uint32_t limit) {
  const std::uint32_t n = std::clamp(limit, kMinDisplayDim, kMaxDisplayDim);
  PreviewImage& image = picture.image;
  const std::uint32_t w = image.width, h = image.height;
  std::uint32_t dw = w, dh = h;
  if (w > n || h > n) {
    const double ratio = std::min(double(n) / w, double(n) / h);
    dw = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(w * ratio)), 1);
    dh = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(h * ratio)), 1);
  }
  const bool scale = dw != w || dh != h;
  if (picture.wide.empty()) {
    if (scale) image.pixels = area_downscale(image.pixels, w, h, dw, dh);
  } else {
    const std::vector<std::uint16_t> wide = scale ? area_downscale(picture.wide, w, h, dw, dh) : std::move(picture.wide);
    image.pixels.resize(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>((std::uint32_t{wide[i]} * 255 + 32767) / 65535);
  }
  image.width = dw;
  image.height = dh;
  return std::move(image);
}

}  // namespace vesk_client_ui::preview::decoders
