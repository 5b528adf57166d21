// Font file parsing: face selection in a collection, the table directory,
// the header values, the outlines (TrueType preferred to CFF), the cmap
// subtable choice, the `kern` subtable, then the OpenType layout and colour
// table readers and the ASCII glyph cache.
//
// Offsets are kept from the start of the file, also for a face inside a
// collection. All arithmetic on offsets is 64-bit over 32-bit fields, so it
// cannot wrap.

#include "welmo-text/font_face.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace welmo_text::font_face {

namespace {

using table_reader::TableReader;

constexpr std::uint32_t tag(const char (&text)[5]) { return opentype::tag(text); }

// The tables the face reads; every other tag is skipped.
struct Directory {
  std::optional<TableSpan> head, hhea, maxp, hmtx, cmap, loca, glyf, cff, os2, post, kern;
  std::optional<TableSpan> gdef, gsub, gpos, cblc, cbdt, colr, cpal;

  std::optional<TableSpan>* slot(std::uint32_t t) {
    switch (t) {
      case tag("head"): return &head;
      case tag("hhea"): return &hhea;
      case tag("maxp"): return &maxp;
      case tag("hmtx"): return &hmtx;
      case tag("cmap"): return &cmap;
      case tag("loca"): return &loca;
      case tag("glyf"): return &glyf;
      case tag("CFF "): return &cff;
      case tag("OS/2"): return &os2;
      case tag("post"): return &post;
      case tag("kern"): return &kern;
      case tag("GDEF"): return &gdef;
      case tag("GSUB"): return &gsub;
      case tag("GPOS"): return &gpos;
      case tag("CBLC"): return &cblc;
      case tag("CBDT"): return &cbdt;
      case tag("COLR"): return &colr;
      case tag("CPAL"): return &cpal;
      default: return nullptr;
    }
  }
};

// The offset table of the requested face, or nothing.
std::optional<std::uint64_t> offset_table(const TableReader& file, std::uint32_t face_index) {
  if (file.size() < 4) return std::nullopt;
  if (file.u32(0) != tag("ttcf")) {
    if (face_index != 0) return std::nullopt;
    return 0;
  }
  if (file.size() < 12 || face_index >= file.u32(8)) return std::nullopt;
  if (16 + 4 * std::uint64_t{face_index} > file.size()) return std::nullopt;
  return file.u32(12 + 4 * std::uint64_t{face_index});
}

std::optional<Directory> read_directory(const TableReader& file, std::uint64_t at) {
  if (!file.fits(at, 4)) return std::nullopt;
  const std::uint32_t version = file.u32(at);
  if (version != 0x00010000u && version != tag("OTTO") && version != tag("true")) return std::nullopt;
  if (!file.fits(at, 6)) return std::nullopt;
  const std::uint16_t count = file.u16(at + 4);
  if (!file.fits(at, 12 + 16 * std::uint64_t{count})) return std::nullopt;
  Directory dir;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t record = at + 12 + 16 * i;
    const TableSpan span{file.u32(record + 8), file.u32(record + 12)};
    // A record past the end rejects the face even when its table is unused:
    // the file is damaged.
    if (!file.fits(span.offset, span.length)) return std::nullopt;
    if (auto* slot = dir.slot(file.u32(record))) *slot = span;  // the last record wins
  }
  return dir;
}

std::optional<TableSpan> at_least(const std::optional<TableSpan>& span, std::uint32_t length) {
  if (!span || span->length < length) return std::nullopt;
  return span;
}

std::optional<FaceMetrics> read_metrics(const TableReader& file, const Directory& dir) {
  const TableReader head = file.from(dir.head->offset);
  const TableReader hhea = file.from(dir.hhea->offset);
  FaceMetrics m;
  m.units_per_em = head.u16(18);
  m.head_flags = head.u16(16);
  m.index_to_loc_format = head.u16(50);
  m.glyph_count = file.u16(std::uint64_t{dir.maxp->offset} + 4);
  m.horizontal_metric_count = hhea.u16(34);
  if (m.units_per_em == 0 || m.glyph_count == 0 || m.horizontal_metric_count == 0) return std::nullopt;
  m.ascender = hhea.i16(4);
  m.descender = hhea.i16(6);
  m.line_gap = hhea.i16(8);

  const int upem = m.units_per_em;
  const auto default_thickness = static_cast<std::int16_t>(std::max(1, (upem / 2) / 7));
  m.underline_thickness = default_thickness;
  m.strikeout_size = default_thickness;
  m.strikeout_position = static_cast<std::int16_t>(upem / 4);
  m.underline_position = static_cast<std::int16_t>(-(upem / 8));

  if (const auto os2_span = at_least(dir.os2, 74)) {
    const TableReader os2 = file.from(os2_span->offset);
    const std::int16_t strikeout_size = os2.i16(26);
    if (strikeout_size > 0) m.strikeout_size = strikeout_size;
    m.strikeout_position = os2.i16(28);
    const bool use_typographic = (os2.u16(62) & 0x80u) != 0;
    if ((use_typographic || m.ascender == 0) && os2.fits(68, 6) && os2.i16(68) != 0) {
      m.ascender = os2.i16(68);
      m.descender = os2.i16(70);
      m.line_gap = os2.i16(72);
    }
  }
  if (const auto post_span = at_least(dir.post, 12)) {
    const TableReader post = file.from(post_span->offset);
    m.underline_position = post.i16(8);
    const std::int16_t thickness = post.i16(10);
    if (thickness > 0) m.underline_thickness = thickness;
  }
  return m;
}

// --- cmap ---------------------------------------------------------------------

struct CmapChoice {
  CmapSelection selection;
  std::optional<VariationSequences> variations;
};

int cmap_score(std::uint16_t format, std::uint16_t platform, std::uint16_t encoding) {
  switch (format) {
    case 12: return (platform == 0 && encoding == 4) || (platform == 3 && encoding == 10) ? 6 : 0;
    case 10: return platform == 0 || (platform == 3 && encoding == 10) ? 5 : 0;
    case 4: return platform == 0 || (platform == 3 && encoding == 1) ? 4 : 3;
    case 6: return 2;
    case 0: return 1;
    default: return 0;
  }
}

CmapFormat format_kind(std::uint16_t format) {
  switch (format) {
    case 4: return CmapFormat::Format4;
    case 6: return CmapFormat::Format6;
    case 10: return CmapFormat::Format10;
    case 12: return CmapFormat::Format12;
    default: return CmapFormat::Format0;
  }
}

std::optional<CmapChoice> choose_cmap(const TableReader& file, TableSpan cmap_span) {
  const auto table = table_reader::table_in(file.bytes(), cmap_span);
  if (!table) return std::nullopt;
  const std::uint16_t count = table->u16(2);
  if (count == 0) return std::nullopt;
  const std::uint64_t cmap_end = std::uint64_t{cmap_span.offset} + cmap_span.length;
  CmapChoice choice;
  int best = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t record = 4 + 8 * i;
    if (!table->fits(record, 8)) break;  // keep what the records inside the table gave
    const std::uint16_t platform = table->u16(record);
    const std::uint16_t encoding = table->u16(record + 2);
    const std::uint64_t sub = table->u32(record + 4);
    if (!table->fits(sub, 4)) continue;
    const std::uint16_t format = table->u16(sub);
    if (platform == 0 && encoding == 5 && format == 14) {
      choice.variations = VariationSequences{cmap_span.offset + sub, cmap_end};
      continue;
    }
    const int score = cmap_score(format, platform, encoding);
    if (score > best) {
      best = score;
      choice.selection = {format_kind(format), cmap_span.offset + sub, cmap_end};
    }
  }
  if (best == 0) return std::nullopt;
  return choice;
}

// --- kern -----------------------------------------------------------------------

std::optional<KerningSubtable> choose_kerning(const TableReader& file, const std::optional<TableSpan>& span) {
  if (!span) return std::nullopt;
  const auto kern = table_reader::table_in(file.bytes(), *span);
  if (!kern || kern->size() < 4 || kern->u16(0) != 0) return std::nullopt;
  const std::uint16_t count = kern->u16(2);
  std::uint64_t at = 4;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!kern->fits(at, 6)) return std::nullopt;
    const std::uint64_t length = kern->u16(at + 2);
    if (length < 6 || !kern->fits(at, length)) return std::nullopt;
    const std::uint16_t coverage = kern->u16(at + 4);
    if (length >= 14 && (coverage >> 8) == 0 && (coverage & 1u) != 0)
      return KerningSubtable{span->offset + at + 6, std::uint64_t{span->offset} + span->length};
    at += length;
  }
  return std::nullopt;
}

// --- CFF ------------------------------------------------------------------------

// An INDEX inside the CFF table: where it starts and ends, its element count
// and where its offsets and data lie. Positions are from the table's start.
struct Index {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint16_t count = 0;
  std::uint8_t offset_size = 0;
  std::uint64_t offsets = 0;    // the offset array
  std::uint64_t data_base = 0;  // the byte before the data: offsets count from 1

  [[nodiscard]] std::uint64_t offset(const TableReader& cff, std::uint64_t i) const {
    std::uint64_t v = 0;
    for (std::uint8_t k = 0; k < offset_size; ++k) v = (v << 8) | cff.u8(offsets + i * offset_size + k);
    return v;
  }
};

std::optional<Index> read_index(const TableReader& cff, std::uint64_t start) {
  if (!cff.fits(start, 2)) return std::nullopt;
  Index index;
  index.start = start;
  index.count = cff.u16(start);
  if (index.count == 0) {
    index.end = start + 2;
    return index;
  }
  index.offset_size = cff.u8(start + 2);
  if (index.offset_size < 1 || index.offset_size > 4) return std::nullopt;
  index.offsets = start + 3;
  const std::uint64_t array_size = (std::uint64_t{index.count} + 1) * index.offset_size;
  if (!cff.fits(index.offsets, array_size)) return std::nullopt;
  index.data_base = index.offsets + array_size - 1;
  index.end = index.data_base + index.offset(cff, index.count);
  if (index.end > cff.size()) return std::nullopt;
  return index;
}

// Element i of an INDEX as [first, last) in the table, when its offsets are
// in order and inside the data.
std::optional<std::pair<std::uint64_t, std::uint64_t>> index_element(const TableReader& cff, const Index& index,
                                                                      std::uint64_t i) {
  if (i >= index.count) return std::nullopt;
  const std::uint64_t first = index.offset(cff, i), last = index.offset(cff, i + 1);
  if (first < 1 || first > last || index.data_base + last > index.end) return std::nullopt;
  return std::pair{index.data_base + first, index.data_base + last};
}

CffIndex to_file(std::uint64_t cff_offset, const Index& index) {
  return {cff_offset + index.start, cff_offset + index.end};
}

// Calls `entry(op, operands)` for each DICT entry in [begin, end); the
// escaped operator 12 x is 12 * 256 + x. Returns the number of entries.
template <typename Entry>
std::uint32_t parse_dict(const TableReader& cff, std::uint64_t begin, std::uint64_t end, Entry entry) {
  std::vector<std::int32_t> operands;
  std::uint32_t entries = 0;
  std::uint64_t at = begin;
  while (at < end) {
    const std::uint8_t b0 = cff.u8(at);
    if (b0 <= 21) {
      std::uint32_t op = b0;
      if (b0 == 12) {
        if (end - at < 2) break;
        op = 12 * 256 + cff.u8(at + 1);
        at += 2;
      } else {
        at += 1;
      }
      entry(op, std::span<const std::int32_t>(operands));
      ++entries;
      operands.clear();
    } else if (b0 == 28) {
      if (end - at < 3) break;
      operands.push_back(cff.i16(at + 1));
      at += 3;
    } else if (b0 == 29) {
      if (end - at < 5) break;
      operands.push_back(static_cast<std::int32_t>(cff.u32(at + 1)));
      at += 5;
    } else if (b0 == 30) {
      // A real number: only its extent matters, it reads as 0.
      std::uint64_t k = at + 1;
      bool done = false;
      while (k < end && !done) {
        const std::uint8_t b = cff.u8(k++);
        done = (b >> 4) == 0xF || (b & 0xF) == 0xF;
      }
      if (!done) break;
      operands.push_back(0);
      at = k;
    } else if (b0 >= 32 && b0 <= 246) {
      operands.push_back(std::int32_t{b0} - 139);
      at += 1;
    } else if (b0 >= 247 && b0 <= 254) {
      if (end - at < 2) break;
      const std::int32_t b1 = cff.u8(at + 1);
      operands.push_back(b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108);
      at += 2;
    } else {
      at += 1;  // reserved bytes
    }
  }
  return entries;
}

struct PrivateEntry {
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Operator 18 with two non-negative operands.
std::optional<PrivateEntry> private_entry(std::span<const std::int32_t> operands) {
  if (operands.size() < 2 || operands[0] < 0 || operands[1] < 0) return std::nullopt;
  return PrivateEntry{static_cast<std::uint64_t>(operands[0]), static_cast<std::uint64_t>(operands[1])};
}

// The local subrs of a Private DICT, when it names readable ones.
std::optional<CffIndex> private_subrs(const TableReader& cff, std::uint64_t cff_offset, PrivateEntry dict) {
  if (dict.offset > cff.size()) return std::nullopt;
  const std::uint64_t end = dict.offset + std::min(dict.size, cff.size() - dict.offset);
  std::optional<std::int32_t> subrs;
  parse_dict(cff, dict.offset, end, [&](std::uint32_t op, std::span<const std::int32_t> operands) {
    if (op == 19 && !operands.empty()) subrs = operands[0];
  });
  if (!subrs || *subrs < 0) return std::nullopt;
  const auto index = read_index(cff, dict.offset + static_cast<std::uint64_t>(*subrs));
  if (!index) return std::nullopt;
  return to_file(cff_offset, *index);
}

std::vector<std::uint8_t> read_fd_select(const TableReader& cff, std::uint64_t at, std::uint16_t glyph_count) {
  if (!cff.fits(at, 1)) return {};
  const std::uint8_t format = cff.u8(at);
  if (format == 0) {
    if (!cff.fits(at + 1, glyph_count)) return {};
    const auto bytes = cff.bytes().subspan(at + 1, glyph_count);
    return {bytes.begin(), bytes.end()};
  }
  if (format != 3) return {};
  std::vector<std::uint8_t> fds(glyph_count, 0);
  const std::uint16_t ranges = cff.u16(at + 1);
  for (std::uint64_t i = 0; i < ranges; ++i) {
    const std::uint64_t range = at + 3 + 3 * i;
    if (!cff.fits(range, 5)) break;  // the range and the next first glyph (or the sentinel)
    const std::uint16_t first = std::min(cff.u16(range), glyph_count);
    const std::uint16_t next = std::min(cff.u16(range + 3), glyph_count);
    const std::uint8_t fd = cff.u8(range + 2);
    for (std::uint32_t g = first; g < next; ++g) fds[g] = fd;
  }
  return fds;
}

std::optional<CffTables> read_cff(const TableReader& file, TableSpan span, std::uint16_t glyph_count) {
  const auto table = table_reader::table_in(file.bytes(), span);
  if (!table || table->size() < 4) return std::nullopt;
  const TableReader& cff = *table;
  const auto names = read_index(cff, cff.u8(2));
  if (!names) return std::nullopt;
  const auto top_dicts = read_index(cff, names->end);
  if (!top_dicts) return std::nullopt;
  const auto strings = read_index(cff, top_dicts->end);
  if (!strings) return std::nullopt;
  const auto global_subrs = read_index(cff, strings->end);
  if (!global_subrs) return std::nullopt;
  const auto top = index_element(cff, *top_dicts, 0);
  if (!top) return std::nullopt;

  std::optional<std::int32_t> char_strings, fd_array, fd_select;
  std::optional<PrivateEntry> private_dict;
  const std::uint32_t entries =
      parse_dict(cff, top->first, top->second, [&](std::uint32_t op, std::span<const std::int32_t> operands) {
        if (operands.empty()) return;
        switch (op) {
          case 17: char_strings = operands[0]; break;
          case 12 * 256 + 36: fd_array = operands[0]; break;
          case 12 * 256 + 37: fd_select = operands[0]; break;
          case 18:
            if (const auto entry = private_entry(operands)) private_dict = entry;
            break;
          default: break;
        }
      });
  if (entries == 0 || !char_strings || *char_strings < 0) return std::nullopt;
  const auto char_index = read_index(cff, static_cast<std::uint64_t>(*char_strings));
  if (!char_index) return std::nullopt;

  CffTables out;
  out.char_strings = to_file(span.offset, *char_index);
  out.global_subrs = to_file(span.offset, *global_subrs);
  if (private_dict) out.private_subrs = private_subrs(cff, span.offset, *private_dict);
  if (fd_array && *fd_array >= 0 && fd_select && *fd_select >= 0) {
    const auto fonts = read_index(cff, static_cast<std::uint64_t>(*fd_array));
    if (!fonts) return std::nullopt;
    out.font_dict_subrs.reserve(fonts->count);
    for (std::uint64_t i = 0; i < fonts->count; ++i) {
      std::optional<CffIndex> subrs;
      if (const auto dict = index_element(cff, *fonts, i)) {
        std::optional<PrivateEntry> font_private;
        parse_dict(cff, dict->first, dict->second, [&](std::uint32_t op, std::span<const std::int32_t> operands) {
          if (op != 18) return;
          if (const auto entry = private_entry(operands)) font_private = entry;
        });
        if (font_private) subrs = private_subrs(cff, span.offset, *font_private);
      }
      out.font_dict_subrs.push_back(subrs);
    }
    out.fd_select = read_fd_select(cff, static_cast<std::uint64_t>(*fd_select), glyph_count);
  }
  return out;
}

}  // namespace

std::optional<FontFace> FontFace::parse(std::vector<std::uint8_t> bytes, std::uint32_t face_index,
                                        OutlineRule outlines) {
  FontFace face;
  face.bytes_ = std::move(bytes);
  const TableReader file(face.bytes_);

  const auto at = offset_table(file, face_index);
  if (!at) return std::nullopt;
  const auto dir = read_directory(file, *at);
  if (!dir) return std::nullopt;
  if (!at_least(dir->head, 54) || !at_least(dir->maxp, 6) || !at_least(dir->hhea, 36) || !dir->hmtx ||
      !at_least(dir->cmap, 4))
    return std::nullopt;
  const auto metrics = read_metrics(file, *dir);
  if (!metrics) return std::nullopt;
  face.metrics_ = *metrics;
  face.hmtx_ = *dir->hmtx;

  if (dir->loca && dir->glyf) {
    if (metrics->index_to_loc_format > 1) return std::nullopt;
    face.loca_ = *dir->loca;
    face.glyf_ = *dir->glyf;
  } else if (dir->cff) {
    face.cff_ = read_cff(file, *dir->cff, metrics->glyph_count);
    if (!face.cff_) return std::nullopt;
  } else if (outlines == OutlineRule::Required || !dir->cblc || !dir->cbdt) {
    return std::nullopt;
  }

  const auto cmap = choose_cmap(file, *dir->cmap);
  if (!cmap) return std::nullopt;
  face.cmap_ = cmap->selection;
  face.variation_sequences_ = cmap->variations;
  face.kerning_ = choose_kerning(file, dir->kern);

  const std::span<const std::uint8_t> font = face.bytes_;
  if (dir->gdef) face.gdef_ = opentype::read_gdef(font, *dir->gdef);
  if (dir->gsub) face.gsub_ = opentype::read_layout_table(font, *dir->gsub);
  if (dir->gpos) face.gpos_ = opentype::read_layout_table(font, *dir->gpos);
  if (face.gsub_) face.gsub_plan_ = opentype::plan_gsub(*face.gsub_, font);
  if (face.gpos_) face.gpos_plan_ = opentype::plan_gpos(*face.gpos_, font);
  if (dir->cblc && dir->cbdt) face.colour_bitmaps_ = colour_glyphs::read_colour_bitmaps(font, *dir->cblc, *dir->cbdt);
  // Without outlines, the bitmaps are all the face can draw.
  if (face.glyf_.length == 0 && !face.cff_ && !face.colour_bitmaps_) return std::nullopt;
  if (dir->colr && dir->cpal) face.colour_layers_ = colour_glyphs::read_colour_layers(font, *dir->colr, *dir->cpal);

  for (std::uint32_t cp = 0; cp < face.ascii_glyphs_.size(); ++cp) face.ascii_glyphs_[cp] = face.lookup_cmap(cp);
  return face;
}

}  // namespace welmo_text::font_face
