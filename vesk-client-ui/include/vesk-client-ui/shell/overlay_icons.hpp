#pragma once
// The nine Explorer overlay badges, drawn in code and written as Windows icon
// files (two 32-bit images, 16 and 32 pixels) for the shell extension to load
// by name from the icon folder.
//
//   const std::vector<std::uint8_t> ico = overlay_icon_file(2);  // "overlay-03-modified.ico"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vesk_client_ui::shell {

// What a badge shows in the middle of its disc.
enum class OverlayGlyph : std::uint8_t {
  CheckMark = 0,
  HorizontalBar = 1,
  Plus = 2,
  Block = 3,
  BarWithGap = 7,
};

struct OverlayIcon {
  std::string_view file_name;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// In slot order; the slot is also the glyph kind passed to render_overlay_icon.
inline constexpr std::array<OverlayIcon, 9> kOverlayIcons{{
    {"overlay-01-synced.ico", 34, 197, 94},
    {"overlay-02-cloud.ico", 56, 189, 248},
    {"overlay-03-modified.ico", 59, 130, 246},
    {"overlay-04-locked-me.ico", 16, 185, 129},
    {"overlay-05-locked-other.ico", 239, 68, 68},
    {"overlay-06-needs-lock.ico", 148, 163, 184},
    {"overlay-07-added.ico", 99, 102, 241},
    {"overlay-08-conflicted.ico", 245, 158, 11},
    {"overlay-09-ignored.ico", 100, 116, 139},
}};

// The glyph a kind draws: 0 check mark; 1 and 8 bar; 2 and 6 plus; 3, 4
// and 5 block; 7 bar with a gap; any other kind the bar.
[[nodiscard]] OverlayGlyph overlay_glyph(std::uint32_t kind);

// One icon image of `size` x `size` pixels: a 40-byte bitmap information
// header (height doubled for the mask), the pixels bottom row first as
// blue, green, red, straight alpha, then an all-zero mask. The badge sits in
// the bottom-left corner: a dark ring around a disc of the fill colour with
// the kind's glyph in white.
[[nodiscard]] std::vector<std::uint8_t> render_overlay_icon(std::uint32_t size, std::uint8_t red, std::uint8_t green,
                                                            std::uint8_t blue, std::uint32_t kind);

// One image of an icon file and its width (= height) in pixels (1 to 256).
struct IconImage {
  std::uint32_t size = 0;
  std::span<const std::uint8_t> bitmap;  // as render_overlay_icon returns it
};

// An icon file of 32-bit images: the header, one directory entry per image
// and the images in that order.
[[nodiscard]] std::vector<std::uint8_t> write_ico(std::span<const IconImage> images);

// The icon file of overlay `slot` (0 to 8): sizes 16 and 32.
[[nodiscard]] std::vector<std::uint8_t> overlay_icon_file(std::size_t slot);

}  // namespace vesk_client_ui::shell
