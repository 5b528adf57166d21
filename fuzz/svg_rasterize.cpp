// Any bytes as an SVG document, also with "<svg>" put in front so the
// element scan is reached: an image that comes back is 1..2048 pixels per
// side with exactly width x height RGBA pixels, and the work counter stays
// within the budget plus what one segment or one row can add.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "welmo-text/svg.hpp"

namespace {

constexpr std::uint64_t kBudget = std::uint64_t{1} << 20;

void run(std::span<const std::uint8_t> bytes) {
  namespace svg = welmo_text::svg;
  svg::RasterStats stats;
  const auto image = svg::svg_rasterize(bytes, &stats, kBudget);
  if (!image) return;
  const std::uint64_t w = image->width, h = image->height;
  if (w == 0 || h == 0 || w > svg::kMaxSide || h > svg::kMaxSide || image->pixels.size() != w * h * 4)
    __builtin_trap();
  if (stats.work > kBudget + 2 * w * h + 5 * w + 16 * bytes.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run({data, size});
  std::vector<std::uint8_t> doc = {'<', 's', 'v', 'g', '>'};
  doc.insert(doc.end(), data, data + size);
  run(doc);
  return 0;
}
