// The image loader: the path rules, the size limit, the bounded read and the
// dispatch by extension and by content.

#include "vesk-client-ui/preview/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "decoders.hpp"
#include "oslayer/file.hpp"
#include "vesk-client-ui/preview/classify.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "welmo-text/image.hpp"

namespace vesk_client_ui::preview {

namespace {

// Both the growth of the buffer per read in read_bounded and the spare room it reserves for the
// read that finds the end.
constexpr std::size_t kReadStep = 1 << 20;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Cuts the path at both slash kinds and compares whole components, so "a/../b" and "a\..\b" match
// while "a..b" does not.
bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  // The bound is inclusive so that an empty path or trailing separator gives one last empty
  // component; end + 1 then passes the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Compares canonical forms, so links are resolved before the prefix test. If either path cannot be
// canonicalized the answer is false, and the caller refuses the path.
bool inside_workspace(const std::string& root, const std::string& path) {
  auto real_root = oslayer::file::canonicalize(root);
  auto real_path = oslayer::file::canonicalize(path);
  return real_root && real_path && vesk_client::workspace::path_begins_with(real_path->native(), real_root->native());
}

}  // namespace

// An empty result means the path may be loaded. Without a workspace root only the parent-component
// rule applies.
std::optional<std::string_view> preview_path_refusal(const std::optional<std::string>& workspace_root,
                                                     const std::string& path) {
  if (has_parent_component(path)) return kTraversalText;
  if (workspace_root && !inside_workspace(*workspace_root, path)) return kOutsideWorkspaceText;
  return std::nullopt;
}

namespace {

std::string too_large_text(std::uint64_t length) {
  return fmt::format("File exceeds 128 MiB limit ({} bytes)", length);
}

// The whole file, but never more than the limit: a file that grew since its
// length was taken, or a device behind the name, cannot make it unbounded.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const oslayer::file::File& file,
                                                                   std::uint64_t expected_size) {
  std::vector<std::uint8_t> bytes;
  // Room for the read that finds the end too: growing past the file's size
  // would copy it into twice its size.
  bytes.reserve(static_cast<std::size_t>(std::min(expected_size, kMaxPreviewFileBytes)) + kReadStep);
  for (;;) {
    const std::size_t at = bytes.size();
    if (at > kMaxPreviewFileBytes) return std::unexpected(too_large_text(std::max<std::uint64_t>(at, expected_size)));
    // Asks for up to one byte past the limit: at exactly the limit one more byte is requested, and
    // reading 0 accepts the file while reading 1 makes the next pass refuse it.
    bytes.resize(at + std::min<std::size_t>(kReadStep, kMaxPreviewFileBytes + 1 - at));
    auto n = file.read_at(std::span(bytes).subspan(at), at);
    if (!n) return std::unexpected(fmt::format("Read error: {}", n.error().text));
    // Drops the part a short read left unfilled, so the next read continues right after the last
    // real byte.
    bytes.resize(at + *n);
    if (*n == 0) return bytes;
  }
}

}  // namespace

void exr_store_pixel(PreviewImage& image, std::uint32_t x, std::uint32_t y, float r, float g, float b, float a) {
  // The width test comes first: with a width of 0 every x is refused before the division by the
  // width.
  if (x >= image.width || y >= image.height || image.pixels.size() / 4 / image.width <= y)
    throw std::out_of_range(fmt::format("EXR pixel ({}, {}) outside the {}x{} picture", x, y, image.width, image.height));
  // Colour goes through v / (v + 1), then a gamma of about 1 / 2.2, then rounding: 1.0 becomes
  // 0.5, then about 0.73, then 186. NaN and negative values give 0.
  const auto tone = [](float c) -> std::uint8_t {
    float v = std::isnan(c) ? 0.0f : std::max(c, 0.0f);
    // v / (v + 1) tends to 1: an infinite highlight is white.
    v = std::isinf(v) ? 1.0f : v / (v + 1.0f);
    v = std::pow(v, 0.45454544f);
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  p[0] = tone(r);
  p[1] = tone(g);
  p[2] = tone(b);
  // Alpha is coverage, not light, so it is only clamped and scaled, and truncated: 0.5 gives 127.
  // NaN is caught first because clamp would let it through to the integer cast.
  p[3] = std::isnan(a) ? 0 : static_cast<std::uint8_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f);
}

namespace decoders {

namespace {

std::string refusal_text(std::uint64_t w, std::uint64_t h) {
  return fmt::format("{}x{} pixels exceed the safe decode limits ({} per side, {} in all)", w, h, kMaxDecodeSide,
                     kMaxDecodePixels);
}

}  // namespace

std::optional<std::string> side_refusal(std::uint64_t w, std::uint64_t h) {
  if (w <= kMaxDecodeSide && h <= kMaxDecodeSide) return std::nullopt;
  return refusal_text(w, h);
}

std::optional<std::string> size_refusal(std::uint64_t w, std::uint64_t h) {
  // The sides are tested before the product, so huge 64-bit values cannot wrap round to a small
  // pixel count.
  if (w <= kMaxDecodeSide && h <= kMaxDecodeSide && w * h <= kMaxDecodePixels) return std::nullopt;
  return refusal_text(w, h);
}

Decoded decode_general(Bytes bytes, std::uint32_t limit) {
  // Chosen by the leading bytes, so a JPEG under another image extension still decodes; the length
  // test guards the three reads.
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return decode_jpeg(bytes, limit);
  if (auto webp = decode_lossy_webp(bytes, limit)) return std::move(*webp);
  // Welmo's decoder holds its own limits (16384 per side, kMaxDecodePixels
  // in all) before it allocates.
  auto image = welmo_text::image::decode_image(bytes);
  if (!image) return std::unexpected(fmt::format("Image decode error: {}", kUndecodableText));
  Picture picture;
  // Picture::wide stays empty, which is how to_display knows to read 8-bit rows.
  picture.image = PreviewImage{std::move(image->pixels), image->width, image->height};
  return to_display(std::move(picture), limit);
}

}  // namespace decoders

std::expected<PreviewImage, std::string> decode_preview_bytes(std::string_view extension,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::uint32_t max_dim) {
  // "exr" has no branch here: load_preview_image handles it earlier, since that decoder reads from
  // the open file instead of from bytes in memory.
  return extension == "dds"   ? decoders::decode_dds(bytes, max_dim)
         : extension == "psd" ? decoders::decode_psd(bytes, max_dim)
                              : decoders::decode_general(bytes, max_dim);
}

std::expected<PreviewImage, std::string> load_preview_image(const std::optional<std::string>& workspace_root,
                                                            const std::string& path, std::uint32_t max_dim) {
  if (auto refused = preview_path_refusal(workspace_root, path)) return fail(*refused);

  auto st = oslayer::file::status(path);
  if (!st) return std::unexpected(fmt::format("Metadata error: {}", st.error().text));
  // A missing file can come back as a successful status, so it is turned into the system's own
  // not-found text here.
  if (!st->exists()) return std::unexpected(fmt::format("Metadata error: {}", oslayer::IoError::from_errno(ENOENT).text));
  // Checked before the EXR branch too, which never passes through read_bounded.
  if (st->size > kMaxPreviewFileBytes) return std::unexpected(too_large_text(st->size));

  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return std::unexpected(fmt::format("Read error: {}", file.error().text));
  const std::string extension = preview_extension(path);
  if (extension == "exr") return decoders::decode_exr(*file, st->size, max_dim);
  auto bytes = read_bounded(*file, st->size);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return decode_preview_bytes(extension, *bytes, max_dim);
}

}  // namespace vesk_client_ui::preview
