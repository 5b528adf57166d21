#pragma once
// What every preview image decode must give: a picture within the display
// limit (max_dim clamped to 64..4096) holding exactly width x height RGBA
// pixels, or a failure with one of the loader's texts.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>

#include "vesk-client-ui/preview/image.hpp"

namespace vesk_fuzz {

inline void check_preview_image(const std::expected<vesk_client_ui::preview::PreviewImage, std::string>& image,
                                std::uint32_t max_dim) {
  namespace p = vesk_client_ui::preview;
  if (!image) {
    const std::string& e = image.error();
    const bool known = e.starts_with("Image decode error: ") || e.starts_with("EXR decode error: ") ||
                       e.starts_with("DDS decode error: ") ||
                       e.starts_with("DDS data error: ") || e.starts_with("Unsupported DDS dimensions ") ||
                       e == p::kDdsCompressedText || e.starts_with("PSD decode error: ") ||
                       (e.starts_with("PSD dimensions ") && e.ends_with(" exceed safe decode limits")) ||
                       e == p::kPsdShortText;
    if (!known) __builtin_trap();
    return;
  }
  const std::uint64_t limit = std::clamp(max_dim, p::kMinDisplayDim, p::kMaxDisplayDim);
  const std::uint64_t w = image->width, h = image->height;
  if (w == 0 || h == 0 || w > limit || h > limit || image->pixels.size() != w * h * 4) __builtin_trap();
}

}  // namespace vesk_fuzz
