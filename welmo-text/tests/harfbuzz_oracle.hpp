#pragma once
// HarfBuzz as the shaping oracle: a font from bytes at a scale of one unit
// per font unit, and shaping restricted to the OpenType layer's fixed
// features (everything else HarfBuzz turns on by default is turned off).
// Header-only; shared by the layout and face tests and the shaping
// benchmark.

#include <hb.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace harfbuzz_oracle {

struct Font {
  std::unique_ptr<hb_blob_t, decltype(&hb_blob_destroy)> blob{nullptr, hb_blob_destroy};
  std::unique_ptr<hb_face_t, decltype(&hb_face_destroy)> face{nullptr, hb_face_destroy};
  std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> font{nullptr, hb_font_destroy};

  // The bytes must outlive the font.
  explicit Font(std::span<const std::uint8_t> bytes, unsigned face_index = 0) {
    blob.reset(hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    face.reset(hb_face_create(blob.get(), face_index));
    font.reset(hb_font_create(face.get()));  // scale = units per em
  }
};

// The default features HarfBuzz applies to Latin that the layer does not.
inline const std::vector<hb_feature_t>& restricted_features() {
  static const std::vector<hb_feature_t> features = [] {
    std::vector<hb_feature_t> out;
    for (const char* f : {"-abvm", "-blwm", "-curs", "-dist", "-rclt", "-rlig", "-rvrn", "-frac", "-numr", "-dnom"}) {
      hb_feature_t feature;
      hb_feature_from_string(f, -1, &feature);
      out.push_back(feature);
    }
    return out;
  }();
  return features;
}

// Shapes `text` into `buffer` (cleared first) with the restricted features.
inline void shape(const Font& font, hb_buffer_t* buffer, std::string_view text) {
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  const auto& features = restricted_features();
  hb_shape(font.font.get(), buffer, features.data(), static_cast<unsigned>(features.size()));
}

// One glyph of HarfBuzz's output in font units; the advance is HarfBuzz's
// less the glyph's own, i.e. the adjustment.
struct Glyph {
  std::uint16_t id;
  std::uint64_t cluster;
  int x_advance, x_offset, y_offset, y_advance;
  friend bool operator==(const Glyph&, const Glyph&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Glyph& g) {
    return out << g.id << "@" << g.cluster << "(" << g.x_advance << "," << g.x_offset << "," << g.y_offset << ","
               << g.y_advance << ")";
  }
};

// Shapes `text` as shape() does and returns the glyphs with their adjustments.
inline std::vector<Glyph> adjustments(const Font& font, std::string_view text) {
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), hb_buffer_destroy);
  shape(font, buffer.get(), text);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
  std::vector<Glyph> out;
  for (unsigned k = 0; k < count; ++k)
    out.push_back({static_cast<std::uint16_t>(info[k].codepoint), info[k].cluster,
                   pos[k].x_advance - hb_font_get_glyph_h_advance(font.font.get(), info[k].codepoint), pos[k].x_offset,
                   pos[k].y_offset, pos[k].y_advance});
  return out;
}

}  // namespace harfbuzz_oracle
