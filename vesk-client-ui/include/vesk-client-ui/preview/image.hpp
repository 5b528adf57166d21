#pragma once
// The preview image loader: the path rules (no "..", inside the workspace),
// the 128 MiB file limit, the decoders by extension (DDS, Photoshop,
// OpenEXR) or by content (the general decoder, with JPEG and lossy WebP
// beside Welmo's own), the area-averaging downscale and the RGBA8 result.
//
// No picture wider or taller than kMaxDecodeSide is decoded, and nothing of
// more than kMaxDecodePixels pixels is allocated at once: the header is
// checked first. Pictures are decoded at the scale they are shown where the
// format allows (JPEG, WebP) and otherwise a row or a band at a time where
// it can be (Photoshop, OpenEXR, DDS), so memory follows the display size.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vesk-client-ui/preview/records.hpp"

namespace vesk_client_ui::preview {

inline constexpr std::uint64_t kMaxPreviewFileBytes = std::uint64_t{128} << 20;
inline constexpr std::uint32_t kMaxDecodeSide = 16384;
inline constexpr std::uint64_t kMaxDecodePixels = 67'108'864;  // 64 Mi, as Welmo's own decoders
inline constexpr std::uint32_t kMaxDdsSide = 4096;
inline constexpr std::uint32_t kMinDisplayDim = 64;
inline constexpr std::uint32_t kMaxDisplayDim = 4096;

inline constexpr std::string_view kTraversalText = "Path traversal is not allowed";
inline constexpr std::string_view kOutsideWorkspaceText = "Preview path is outside active workspace";
inline constexpr std::string_view kDdsCompressedText = "Compressed DDS mip requires BCn decode; fallback metadata only";
inline constexpr std::string_view kPsdShortText = "PSD RGBA buffer size mismatch";
// What the general decoder's quiet failure reads as, after "Image decode error: ".
inline constexpr std::string_view kUndecodableText = "unsupported or damaged image";

// The path rules of every preview: kTraversalText for a ".." component;
// with a workspace root, kOutsideWorkspaceText unless root and path resolve
// (links followed) and the path lies inside the root. Nothing when allowed.
[[nodiscard]] std::optional<std::string_view> preview_path_refusal(const std::optional<std::string>& workspace_root,
                                                                   const std::string& path);

// The image of `path`, no larger than max_dim (clamped to 64..4096) on
// either side. With a workspace root the file must lie inside it.
[[nodiscard]] std::expected<PreviewImage, std::string> load_preview_image(
    const std::optional<std::string>& workspace_root, const std::string& path, std::uint32_t max_dim);

// The decode, downscale and conversion steps for a file already in memory,
// by its lower-cased extension: "dds", "psd", or anything else for the
// general decoder ("exr" is read from its file only).
[[nodiscard]] std::expected<PreviewImage, std::string> decode_preview_bytes(std::string_view extension,
                                                                            std::span<const std::uint8_t> bytes,
                                                                            std::uint32_t max_dim);

// One OpenEXR pixel, tone-mapped (v / (v + 1), then gamma 1 / 2.2; NaN and
// negatives as 0) with alpha truncated, written at (x, y) of an image whose
// width, height and pixel buffer are set. A position outside it is an
// internal failure: std::out_of_range.
void exr_store_pixel(PreviewImage& image, std::uint32_t x, std::uint32_t y, float r, float g, float b, float a);

}  // namespace vesk_client_ui::preview
