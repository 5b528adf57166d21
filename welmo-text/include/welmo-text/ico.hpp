#pragma once
// Windows icon (ICO) and cursor (CUR) files: the largest, deepest entry is
// chosen and decoded, as an embedded PNG or as an uncompressed bitmap with
// its 1-bit transparency mask. Faults give no image.

#include <cstdint>
#include <optional>

#include "welmo-text/image.hpp"

namespace welmo_text::image {

[[nodiscard]] std::optional<DecodedImage> decode_ico(Bytes bytes);

// One bitmap entry's bytes; `entry_height` is the directory's height (0
// already read as 256), which tells whether the bitmap carries a mask.
[[nodiscard]] std::optional<DecodedImage> decode_ico_dib(Bytes entry, std::uint32_t entry_height);

}  // namespace welmo_text::image
