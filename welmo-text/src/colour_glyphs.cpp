// COLR/CPAL layers and CBLC/CBDT bitmaps.
//
// COLR header (all versions):            version 1 adds:
//   0  u16 version                        14  u32 base glyph list offset
//   2  u16 base glyph record count        18  u32 layer list offset
//   4  u32 base glyph records offset      22.. clip list, variation data
//   8  u32 layer records offset
//  12  u16 layer record count
// CPAL: 2 u16 palette entry count, 6 u16 colour record count, 8 u32 colour
// records offset, 12 u16 first colour index of palette 0; records are
// (blue, green, red, alpha).
// CBLC: 4 u32 strike count, 48-byte bitmap size records from 8 (0 u32 index
// subtable array offset, 8 u32 index subtable count, 45 u8 ppem y).

#include "welmo-text/colour_glyphs.hpp"

#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-text/image.hpp"

namespace welmo_text::colour_glyphs {

namespace {

using table_reader::TableReader;
using table_reader::TableSpan;

constexpr std::uint32_t kOpaqueWhite = pack_colour(255, 255, 255, 255);

// Both tables inside the font and at least as long as asked.
bool table_pair_fits(std::span<const std::uint8_t> font, TableSpan first, std::uint32_t first_minimum,
                     TableSpan second, std::uint32_t second_minimum) {
  return table_reader::table_in(font, first) && table_reader::table_in(font, second) &&
         first.length >= first_minimum && second.length >= second_minimum;
}

// Rounded and clamped to 0..255.
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(oslayer::numeric::sat_round<std::int32_t>(value), 0, 255));
}

// The offset of the 6-byte record of `glyph` among `count` records from
// `at`, sorted by the glyph id in their first two bytes.
std::optional<std::uint64_t> find_glyph_record(const TableReader& table, std::uint64_t at, std::uint64_t count,
                                               std::uint16_t glyph) {
  const auto i = table_reader::find_u16(table, at, count, 6, glyph);
  if (!i) return std::nullopt;
  return at + 6 * *i;
}

// One colour_layers call: the version 1 walk with its budget, then the
// version 0 records.
class LayerWalk {
 public:
  LayerWalk(const TableReader& colr, std::span<const std::uint8_t> cpal, std::vector<ColourLayer>& out)
      : colr_(colr), cpal_(cpal), out_(out) {}

  PaintWalkCounters counters;

  // Appends the glyph's layers, walking its paint at `depth`.
  void glyph_layers(std::uint16_t glyph, std::uint32_t depth) {
    if (colr_.size() < 2) return;
    const std::size_t before = out_.size();
    const std::uint64_t list = colr_.u32(14);
    if (colr_.size() > 33 && colr_.u16(0) != 0 && list != 0) {
      // Base glyph list: u32 count, then (glyph id, u32 paint offset
      // relative to the list) records.
      const std::uint32_t count = colr_.u32(list);
      if (count != 0 && colr_.fits(list + 4, 6 * std::uint64_t{count})) {
        if (const auto record = find_glyph_record(colr_, list + 4, count, glyph)) {
          walk(list + colr_.u32(*record + 2), colr_.u32(18), depth);
          if (out_.size() > before) return;
        }
      }
    }
    version0_layers(glyph, depth > 0);
  }

 private:
  // Version 0 layers reached through a colour glyph paint take one visit
  // each from the budget: up to 65535 of them for every visit would
  // otherwise escape it.
  void version0_layers(std::uint16_t glyph, bool budgeted) {
    if (colr_.size() <= 13) return;
    const std::uint16_t base_count = colr_.u16(2);
    const std::uint64_t bases = colr_.u32(4);
    const std::uint64_t layers = colr_.u32(8);
    const std::uint16_t layer_count = colr_.u16(12);
    if (!colr_.fits(bases, 6 * std::uint64_t{base_count}) || !colr_.fits(layers, 4 * std::uint64_t{layer_count}))
      return;
    const auto record = find_glyph_record(colr_, bases, base_count, glyph);
    if (!record) return;
    const std::uint32_t first = colr_.u16(*record + 2);
    const std::uint32_t count = colr_.u16(*record + 4);
    if (count == 0 || first + count > layer_count) return;
    for (std::uint32_t i = first; i < first + count; ++i) {
      if (budgeted && !take_visit()) return;
      const std::uint64_t at = layers + 4 * std::uint64_t{i};
      out_.push_back({palette_colour(cpal_, colr_.u16(at + 2), 1.0f), colr_.u16(at)});
    }
  }

  // The tint of a glyph paint from its child: a solid paint's colour, a
  // gradient's first stop, else opaque white.
  std::uint32_t glyph_paint_colour(std::uint64_t child, std::uint32_t depth) const {
    if (depth > 7 || child >= colr_.size()) return kOpaqueWhite;
    const std::uint8_t format = colr_.u8(child);
    if ((format == 2 || format == 3) && colr_.fits(child, 5))
      return palette_colour(cpal_, colr_.u16(child + 1), colr_.f2dot14(child + 3));
    if (format >= 4 && format <= 9 && colr_.fits(child, 4)) {
      // Colour line: extend byte, u16 stop count, stops of (F2Dot14 offset,
      // u16 palette index, F2Dot14 alpha).
      const std::uint64_t line = child + colr_.u24(child + 1);
      if (colr_.fits(line, 9)) return palette_colour(cpal_, colr_.u16(line + 5), colr_.f2dot14(line + 7));
    }
    return kOpaqueWhite;
  }

  bool take_visit() {
    if (counters.visits >= kMaxPaintVisits) {
      counters.budget_exhausted = true;
      return false;
    }
    ++counters.visits;
    return true;
  }

  void walk(std::uint64_t paint, std::uint64_t layer_list, std::uint32_t depth) {
    if (!take_visit()) return;
    if (depth > kMaxPaintDepth || paint >= colr_.size()) return;
    const std::uint8_t format = colr_.u8(paint);
    switch (format) {
      case 1: {  // layers: u8 count, u32 first index into the layer list
        if (!colr_.fits(paint, 6) || layer_list == 0) return;
        const std::uint32_t count = colr_.u8(paint + 1);
        const std::uint64_t first = colr_.u32(paint + 2);
        const std::uint32_t listed = colr_.u32(layer_list);
        for (std::uint64_t j = 0; j < count && first + j < listed; ++j)
          walk(layer_list + colr_.u32(layer_list + 4 + 4 * (first + j)), layer_list, depth + 1);
        return;
      }
      case 10: {  // glyph: u24 child paint offset, u16 glyph id
        if (!colr_.fits(paint, 6)) return;
        const std::uint16_t glyph = colr_.u16(paint + 4);
        const std::uint32_t colour = glyph_paint_colour(paint + colr_.u24(paint + 1), depth);
        if (glyph != 0) out_.push_back({colour, glyph});
        return;
      }
      case 11:  // another colour glyph, one level deeper
        if (colr_.fits(paint, 3)) glyph_layers(colr_.u16(paint + 1), depth + 1);
        return;
      case 32:  // composite: u24 source, u8 mode, u24 backdrop; backdrop first
        if (!colr_.fits(paint, 8)) return;
        walk(paint + colr_.u24(paint + 5), layer_list, depth + 1);
        walk(paint + colr_.u24(paint + 1), layer_list, depth + 1);
        return;
      default:
        // Transforms, translations, scales, rotations and skews keep their
        // child's glyphs as they are; solid paints outside a glyph paint and
        // unknown formats add nothing.
        if (format >= 12 && format <= 31 && colr_.fits(paint, 4))
          walk(paint + colr_.u24(paint + 1), layer_list, depth + 1);
        return;
    }
  }

  const TableReader& colr_;
  std::span<const std::uint8_t> cpal_;
  std::vector<ColourLayer>& out_;
};

// A glyph's image in CBDT, as the strike's index subtables place it.
struct ImageRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint16_t image_format = 0;
};

enum class Lookup { kFound, kPassOver, kFail };

// The image range of `glyph` (k = glyph - first glyph of the entry) in the
// index subtable at `sub`.
Lookup index_subtable_range(const TableReader& cblc, std::uint64_t sub, std::uint16_t glyph, std::uint32_t k,
                            ImageRange& range) {
  if (!cblc.fits(sub, 8)) return Lookup::kFail;
  const std::uint16_t index_format = cblc.u16(sub);
  range.image_format = cblc.u16(sub + 2);
  const std::uint64_t data = cblc.u32(sub + 4);
  std::uint64_t start = 0, end = 0;
  switch (index_format) {
    case 1:  // u32 offsets
    case 3: {  // u16 offsets
      const std::uint64_t size = index_format == 1 ? 4 : 2;
      const std::uint64_t at = sub + 8 + size * k;
      if (!cblc.fits(at, 2 * size)) return Lookup::kFail;
      start = index_format == 1 ? cblc.u32(at) : cblc.u16(at);
      end = index_format == 1 ? cblc.u32(at + 4) : cblc.u16(at + 2);
      break;
    }
    case 2: {  // one image size for all
      if (!cblc.fits(sub, 12)) return Lookup::kFail;
      const std::uint64_t size = cblc.u32(sub + 8);
      start = size * k;
      end = start + size;
      break;
    }
    case 4: {  // u32 glyph count, then (glyph id, u16 offset) pairs and one more
      const std::uint32_t count = cblc.u32(sub + 8);
      if (!cblc.fits(sub, 12) || !cblc.fits(sub + 12, 4 * (std::uint64_t{count} + 1))) return Lookup::kFail;
      std::uint64_t j = 0;
      while (j < count && cblc.u16(sub + 12 + 4 * j) != glyph) ++j;
      if (j == count) return Lookup::kPassOver;
      start = cblc.u16(sub + 12 + 4 * j + 2);
      end = cblc.u16(sub + 12 + 4 * (j + 1) + 2);
      break;
    }
    case 5: {  // u32 image size, big metrics, u32 glyph count, glyph ids
      const std::uint64_t size = cblc.u32(sub + 8);
      const std::uint32_t count = cblc.u32(sub + 20);
      if (!cblc.fits(sub, 24) || !cblc.fits(sub + 24, 2 * std::uint64_t{count})) return Lookup::kFail;
      std::uint64_t j = 0;
      while (j < count && cblc.u16(sub + 24 + 2 * j) != glyph) ++j;
      if (j == count) return Lookup::kPassOver;
      start = size * j;
      end = start + size;
      break;
    }
    default: return Lookup::kPassOver;
  }
  if (end == start) return Lookup::kPassOver;
  if (end < start) return Lookup::kFail;
  range.offset = data + start;
  range.length = end - start;
  return Lookup::kFound;
}

// The strike whose ppem suits the target best: the smallest at least as
// large as the target, else the largest; the first on ties.
std::optional<std::uint64_t> choose_strike(const TableReader& cblc, float font_size) {
  const std::uint32_t count = cblc.u32(4);
  if (count == 0 || !cblc.fits(8, 48)) return std::nullopt;
  if (count == 1) return 8;
  const std::int32_t target = std::clamp(oslayer::numeric::sat_round<std::int32_t>(font_size), 8, 256);
  std::optional<std::uint64_t> best;
  std::int32_t best_score = 0;
  for (std::uint64_t i = 0; i < count && cblc.fits(8 + 48 * i, 48); ++i) {
    const std::uint64_t record = 8 + 48 * i;
    const std::int32_t ppem = cblc.u8(record + 45);
    const std::int32_t score = ppem >= target ? ppem - target : target - ppem + 10000;
    if (!best || score < best_score) {
      best = record;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

std::optional<ColourLayerRecord> read_colour_layers(std::span<const std::uint8_t> font, TableSpan colr,
                                                    TableSpan cpal) {
  if (!table_pair_fits(font, colr, 14, cpal, 14)) return std::nullopt;
  return ColourLayerRecord{colr, cpal};
}

std::optional<ColourBitmapRecord> read_colour_bitmaps(std::span<const std::uint8_t> font, TableSpan cblc,
                                                      TableSpan cbdt) {
  if (!table_pair_fits(font, cblc, 8, cbdt, 4)) return std::nullopt;
  return ColourBitmapRecord{cblc, cbdt};
}

std::uint32_t palette_colour(std::span<const std::uint8_t> cpal, std::uint16_t palette_index, float alpha_scale) {
  if (palette_index == 0xFFFF) return pack_colour(255, 255, 255, to_byte(alpha_scale * 255.0f));
  const TableReader table(cpal);
  if (table.size() < 8) return kOpaqueWhite;
  const std::uint16_t entries = table.u16(2);
  const std::uint16_t records = table.u16(6);
  const std::uint64_t offset = table.u32(8);
  const std::uint32_t first = table.u16(12);
  const std::uint32_t number =
      std::min<std::uint32_t>(palette_index, std::max<std::uint32_t>(entries, 1) - 1) + first;
  const std::uint64_t at = offset + 4 * std::uint64_t{number};
  if (number >= records || !table.fits(at, 4)) return kOpaqueWhite;
  const float alpha = static_cast<float>(table.u8(at + 3));
  return pack_colour(table.u8(at + 2), table.u8(at + 1), table.u8(at),
                     to_byte(alpha_scale * (alpha / 255.0f) * 255.0f));
}

std::optional<std::vector<ColourLayer>> colour_layers(const ColourLayerRecord& record,
                                                      std::span<const std::uint8_t> font, std::uint16_t glyph,
                                                      PaintWalkCounters* counters) {
  const auto colr = table_reader::table_in(font, record.colr);
  const auto cpal = table_reader::table_in(font, record.cpal);
  if (!colr || !cpal) return std::nullopt;
  std::vector<ColourLayer> layers;
  LayerWalk walk(*colr, cpal->bytes(), layers);
  walk.glyph_layers(glyph, 0);
  if (counters) *counters = walk.counters;
  if (layers.empty()) return std::nullopt;
  return layers;
}

std::optional<ColourBitmap> colour_bitmap(const ColourBitmapRecord& record, std::span<const std::uint8_t> font,
                                          std::uint16_t glyph, float font_size) {
  const auto cblc = table_reader::table_in(font, record.cblc);
  const auto cbdt = table_reader::table_in(font, record.cbdt);
  if (!cblc || !cbdt) return std::nullopt;
  return colour_bitmap_of_tables(cblc->bytes(), cbdt->bytes(), glyph, font_size);
}

std::optional<ColourBitmap> colour_bitmap_of_tables(std::span<const std::uint8_t> cblc_bytes,
                                                    std::span<const std::uint8_t> cbdt_bytes, std::uint16_t glyph,
                                                    float font_size) {
  if (cblc_bytes.size() < 8 || cbdt_bytes.size() < 4) return std::nullopt;
  const TableReader cblc(cblc_bytes);
  const TableReader cbdt(cbdt_bytes);
  const auto strike = choose_strike(cblc, font_size);
  if (!strike) return std::nullopt;

  // Index subtable array entries: first glyph, last glyph, u32 offset of the
  // subtable relative to the array.
  const std::uint64_t array = cblc.u32(*strike);
  const std::uint32_t subtables = cblc.u32(*strike + 8);
  std::optional<ColourBitmap> found;
  for (std::uint64_t i = 0; i < subtables && !found; ++i) {
    const std::uint64_t entry = array + 8 * i;
    if (!cblc.fits(entry, 8)) return std::nullopt;
    const std::uint16_t first = cblc.u16(entry);
    const std::uint16_t last = cblc.u16(entry + 2);
    if (glyph < first || glyph > last) continue;
    ImageRange range;
    switch (index_subtable_range(cblc, array + cblc.u32(entry + 4), glyph, glyph - first, range)) {
      case Lookup::kFail: return std::nullopt;
      case Lookup::kPassOver: continue;
      case Lookup::kFound: break;
    }
    if (!cbdt.fits(range.offset, range.length)) return std::nullopt;
    const TableReader image = cbdt.from(range.offset);
    // Glyph data: small (5 bytes) or big (8 bytes) metrics with bearings in
    // their signed bytes 2 and 3, or none; then u32 length and the PNG, at
    // least one byte of it.
    std::uint64_t metrics_size = 0;
    bool bearings_from_metrics = true;
    switch (range.image_format) {
      case 17: metrics_size = 5; break;
      case 18: metrics_size = 8; break;
      case 19: bearings_from_metrics = false; break;
      default: continue;
    }
    if (range.length < metrics_size + 5) return std::nullopt;
    const std::uint64_t png_length = image.u32(metrics_size);
    if (png_length > range.length - metrics_size - 4) return std::nullopt;
    const auto decoded =
        image::decode_png_image(image.bytes().subspan(metrics_size + 4, png_length));
    if (!decoded) return std::nullopt;

    const float ppem = static_cast<float>(std::max<std::uint8_t>(cblc.u8(*strike + 45), 1));
    const float scale = std::fmax(font_size, 6.0f) / ppem;
    auto side = [&](std::uint32_t decoded_side) {
      const auto scaled = oslayer::numeric::sat_round<std::int64_t>(static_cast<float>(decoded_side) * scale);
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(scaled, 1, kMaxColourBitmapSide));
    };
    ColourBitmap bitmap;
    bitmap.width = side(decoded->width);
    bitmap.height = side(decoded->height);
    bitmap.bearing_x = bearings_from_metrics ? static_cast<float>(image.i8(2)) : 0.0f;
    bitmap.bearing_y =
        bearings_from_metrics ? static_cast<float>(image.i8(3)) : static_cast<float>(decoded->height) * 0.85f;
    bitmap.bearing_x *= scale;
    bitmap.bearing_y *= scale;
    bitmap.pixels = bitmap.width == decoded->width && bitmap.height == decoded->height
                        ? decoded->pixels
                        : resize_bilinear(decoded->pixels, decoded->width, decoded->height, bitmap.width,
                                          bitmap.height);
    found = std::move(bitmap);
  }
  return found;
}

std::vector<std::uint8_t> resize_bilinear(std::span<const std::uint8_t> pixels, std::uint32_t source_width,
                                          std::uint32_t source_height, std::uint32_t target_width,
                                          std::uint32_t target_height) {
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0 ||
      pixels.size() != std::uint64_t{source_width} * source_height * 4)
    return {};
  std::vector<std::uint8_t> out(std::uint64_t{target_width} * target_height * 4);
  // Source position of a target pixel centre, and the two neighbours with
  // the weight of the second.
  struct Tap {
    std::uint32_t a, b;
    float f;
  };
  auto taps = [](std::uint32_t source, std::uint32_t target) {
    std::vector<Tap> out(target);
    for (std::uint32_t t = 0; t < target; ++t) {
      const float s = std::clamp((static_cast<float>(t) + 0.5f) * static_cast<float>(source) /
                                         static_cast<float>(target) -
                                     0.5f,
                                 0.0f, static_cast<float>(source - 1));
      const auto a = static_cast<std::uint32_t>(std::floor(s));
      out[t] = {a, std::min(a + 1, source - 1), s - static_cast<float>(a)};
    }
    return out;
  };
  const std::vector<Tap> xs = taps(source_width, target_width);
  const std::vector<Tap> ys = taps(source_height, target_height);
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<float>(pixels[(std::uint64_t{y} * source_width + x) * 4 + c]);
  };
  std::uint64_t o = 0;
  for (const Tap& y : ys) {
    for (const Tap& x : xs) {
      for (int c = 0; c < 4; ++c) {
        const float top = at(x.a, y.a, c) * (1 - x.f) + at(x.b, y.a, c) * x.f;
        const float bottom = at(x.a, y.b, c) * (1 - x.f) + at(x.b, y.b, c) * x.f;
        out[o++] = to_byte(top * (1 - y.f) + bottom * y.f);
      }
    }
  }
  return out;
}

}  // namespace welmo_text::colour_glyphs
