#pragma once
// HarfBuzz as the shaping oracle: a font from bytes at a scale of one unit
// per font unit, and shaping restricted to the OpenType layer's fixed
// features (everything else HarfBuzz turns on by default is turned off).
// Header-only; shared by the layout and face tests and the shaping
// benchmark.

#include <hb.h>

#include <cstdint>
#include <memory>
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

}  // namespace harfbuzz_oracle
