#include "vesk-client/avatars/image.hpp"

#include <algorithm>
#include <cmath>

namespace vesk_client::avatars {

void apply_circle_mask(AvatarImage& image) {
  const std::uint32_t side = image.width;
  const float c = (static_cast<float>(side) - 1.0f) / 2.0f;
  const float r = static_cast<float>(side) / 2.0f - 0.5f;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const float dx = static_cast<float>(x) - c;
      const float dy = static_cast<float>(y) - c;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t& alpha = image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
      if (d >= r + 0.75f) {
        alpha = 0;
      } else if (d > r - 0.75f) {
        const float k = std::clamp((r + 0.75f - d) / 1.5f, 0.0f, 1.0f);
        alpha = static_cast<std::uint8_t>(std::clamp(static_cast<int>(static_cast<float>(alpha) * k), 0, 255));
      }
    }
  }
}

}  // namespace vesk_client::avatars
