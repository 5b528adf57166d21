/*
 * Turns the table's settings and columns into geometry, in two steps that share the bands member.
 * layout_bands stacks the horizontal bands, works out the scroll ranges and splits the width into
 * left, centre and right regions. layout_header_cells then places the visible columns inside those
 * regions, so it needs the bands of the same layout. Logical and device lengths are carried side
 * by side, and scroll amounts are in 1/64 px.
 */
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-table/table.hpp"

namespace welmo_table::table {

namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_round;

// Device px: each length rounded on its own, halves away from zero.
float device(float logical, float scale) noexcept {
  // At scale 1.5 a width of 33 gives 49.5 and so 50; two such columns take 100 device px, though
  // their sum would scale to 99. Totals must therefore add rounded parts, or edges drift from the
  // cells.
  return static_cast<float>(sat_round<std::int64_t>(static_cast<double>(logical) * scale));
}

// A pin other than 0 or 1 counts as right.
std::uint8_t region_of(const ColumnSpec& c) noexcept {
  return c.pin == 0 ? kRegionCentre : c.pin == 1 ? kRegionLeft : kRegionRight;
}

// A setting of 28 at density 0.5 gives 14 and is raised to 20. Zero, negative, infinite and NaN
// products also end at 20, so a bad setting cannot collapse the band.
float scaled_band(float setting, float density_scale) noexcept {
  const float v = setting * density_scale;
  return std::max(20.0f, std::isfinite(v) && v > 0.0f ? v : 0.0f);
}

}  // namespace

void MegaTableState::layout_bands(float density_scale, float scale) {
  BandLayout& b = bands;
  // The reset matters: set() runs just for the bands shown, and centre_content_width is summed
  // with += below.
  b = BandLayout{};
  const auto [tx, ty, tw, th] = table_rect;
  const bool cards = card_mode;
  const float row = density_row_height();
  auto set = [&](Band band, float h) { b.height[static_cast<std::size_t>(band)] = h; };
  if (find_open) set(Band::FindBar, 32.0f);
  if (caption) set(Band::Caption, 26.0f);
  if (!cards) {
    if (!column_groups.empty()) set(Band::ColumnGroups, 22.0f);
    set(Band::Header, scaled_band(header_height_factor, density_scale));
    if (filter_row_shown) set(Band::FilterRow, 26.0f);
    // The cap must match the one in paint_pinned_band, which fills these slots row by row.
    if (!pinned_top.empty()) {
      set(Band::TopPinned, static_cast<float>(std::min(pinned_top.size(), kMaxPinnedRowsShown)) * row);
    }
    if (!pinned_bottom.empty()) {
      set(Band::BottomPinned, static_cast<float>(std::min(pinned_bottom.size(), kMaxPinnedRowsShown)) * row);
    }
    if (footer_shown) set(Band::Footer, scaled_band(footer_height_factor, density_scale));
  }
  float others = 0.0f;
  for (std::size_t i = 0; i < kBandCount; ++i) {
    if (i != static_cast<std::size_t>(Band::Body)) others += b.height[i];
  }
  // When the other bands use up the height, the logical body still keeps its minimum, while the
  // device body below may shrink to 0.
  const float body = std::max(kMinBodyHeight, th - others);
  set(Band::Body, body);

  // Vertical range, 1/64 px.
  b.content_height = heights.total_height();
  // Content of 64000 units over a 400 px body leaves 64000 - 25600 = 38400 units, a scroll of 600
  // px.
  const std::int64_t max_y = sat_add(b.content_height, -sat_round<std::int64_t>(static_cast<double>(body) * 64.0));
  b.scrolls_y = max_y >= 1;
  b.scroll_max_y = std::max<std::int64_t>(0, max_y);

  // Bands stacked in device px; the body takes what the others leave.
  const float top = device(ty, scale);
  const float total = device(th, scale);
  float others_device = 0.0f;
  for (std::size_t i = 0; i < kBandCount; ++i) {
    if (i == static_cast<std::size_t>(Band::Body)) continue;
    b.device_height[i] = device(b.height[i], scale);
    others_device += b.device_height[i];
  }
  // The body absorbs the rounding of the others, so the stack ends exactly at the table's bottom
  // unless the others alone are taller.
  b.device_height[static_cast<std::size_t>(Band::Body)] = std::max(0.0f, total - others_device);
  float y = top;
  for (std::size_t i = 0; i < kBandCount; ++i) {
    b.device_y[i] = y;
    y += b.device_height[i];
  }

  // Column regions.
  b.gutter = gutter_shown && !cards ? kGutterWidth : 0.0f;
  float left = b.gutter;
  float left_device = device(b.gutter, scale);
  float right = 0.0f;
  float right_device = 0.0f;
  for (const std::size_t c : column_order) {
    // An index in column_order past the end of columns is skipped, not an error.
    if (c >= columns.size() || !columns[c].visible) continue;
    const float w = columns[c].width;
    switch (region_of(columns[c])) {
      case kRegionLeft:
        left += w;
        left_device += device(w, scale);
        break;
      case kRegionRight:
        right += w;
        right_device += device(w, scale);
        break;
      default:
        b.centre_content_width += w;
        break;
    }
  }
  b.table_device_x = device(tx, scale);
  b.table_device_width = device(tw, scale);
  RegionSpan& l = b.regions[kRegionLeft];
  RegionSpan& r = b.regions[kRegionRight];
  RegionSpan& m = b.regions[kRegionCentre];
  l = {tx, tx + left, b.table_device_x, b.table_device_x + left_device};
  r.end = tx + tw;
  // Left wins when pinned columns do not fit: in a table from 0 to 300 with 200 left and 150
  // right, the right region starts at 200 rather than 150 and the centre is empty.
  r.start = std::max(l.end, r.end - right);
  r.device_end = b.table_device_x + b.table_device_width;
  r.device_start = std::max(l.device_end, r.device_end - right_device);
  m = {l.end, r.start, l.device_end, r.device_start};
  const float viewport = std::max(0.0f, m.end - m.start);
  // Centre columns of 900 in a 600 viewport give 300 * 64 = 19200 units.
  b.scroll_max_x =
      cards ? 0 : sat_round<std::int64_t>(static_cast<double>(std::max(0.0f, b.centre_content_width - viewport)) * 64.0);
}

void MegaTableState::layout_header_cells(float scale) {
  header_cells.clear();
  visible_columns.clear();
  const std::size_t header = static_cast<std::size_t>(Band::Header);
  const HeaderRect rect{bands.table_device_x, bands.device_y[header], bands.table_device_width,
                        bands.device_height[header]};
  // If this fails the clips stay zero wide: cells are still listed, but none counts as visible.
  const bool rect_ok = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
                       std::isfinite(rect.height) && rect.width > 0.0f && rect.height > 0.0f;
  const float hscroll = static_cast<float>(scroll_x) / 64.0f + overscroll_x;

  std::array<HeaderRect, 3> spans{};
  std::array<HeaderRect, 3> clips{};
  std::array<float, 3> origin_logical{};
  std::array<float, 3> origin_device{};
  for (std::uint8_t region = 0; region < 3; ++region) {
    const RegionSpan& span = bands.regions[region];
    spans[region] = {span.device_start, rect.y, std::max(0.0f, span.device_end - span.device_start), rect.height};
    if (rect_ok) {
      const float x = std::max(rect.x, span.device_start);
      clips[region] = {x, rect.y, std::max(0.0f, std::min(rect.x + rect.width, span.device_end) - x), rect.height};
    }
    origin_logical[region] = span.start;
    origin_device[region] = span.device_start;
  }
  // The left region's cells start after the gutter.
  origin_logical[kRegionLeft] += bands.gutter;
  origin_device[kRegionLeft] += device(bands.gutter, scale);
  origin_logical[kRegionCentre] -= hscroll;
  // The scroll is rounded once for the whole region, so the centre columns shift together and keep
  // their device widths.
  origin_device[kRegionCentre] -= device(hscroll, scale);

  // Centre cells come first in header_cells, ahead of the pinned ones. visible_columns wants left
  // to right order, hence the second pass below.
  for (const std::uint8_t region : {kRegionCentre, kRegionLeft, kRegionRight}) {
    for (const std::size_t c : column_order) {
      if (c >= columns.size() || !columns[c].visible || region_of(columns[c]) != region) continue;
      // A drag offset moves just this cell; the origins advance without it, so the neighbours keep
      // their places.
      const float d = c < header_springs.drag_offset.size() ? header_springs.drag_offset[c].value : 0.0f;
      const float w = columns[c].width;
      const float wd = device(w, scale);
      header_cells.push_back({c, spans[region], clips[region], origin_logical[region] + d,
                              origin_device[region] + device(d, scale), w, wd, region});
      origin_logical[region] += w;
      origin_device[region] += wd;
    }
  }
  for (const std::uint8_t region : {kRegionLeft, kRegionCentre, kRegionRight}) {
    for (const HeaderCell& cell : header_cells) {
      if (cell.region == region) visible_columns.push_back(static_cast<std::size_t>(cell.column));
    }
  }
}

}  // namespace welmo_table::table
