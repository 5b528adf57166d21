// Memory bounds of the preview loader on hostile and huge files: headers
// declaring 60,000 x 60,000 pixels are refused before anything of that size
// is allocated, pictures declaring a gigabyte are refused or made at the
// size they are shown, one face of millions of indices keeps the edge limit,
// and a 1 GiB WAV or text file is summarised from a bounded number of small
// reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "oslayer/file.hpp"
#include "preview_fixtures.hpp"
#include "vesk-client-ui/preview/classify.hpp"
#include "vesk-client-ui/preview/image.hpp"
#include "vesk-client-ui/preview/obj.hpp"
#include "vesk-client-ui/preview/wav.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-testing/webp_files.hpp"

namespace vesk_client_ui::preview {
namespace preview_limits_test {

namespace fs = std::filesystem;
namespace allocations = vesk_testing::allocations;
using namespace preview_fixtures;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The offset of the first occurrence of `what` in `bytes`.
std::size_t find(const Buffer& bytes, std::string_view what) {
  const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (at == bytes.end()) throw std::runtime_error("fixture lacks its marker");
  return static_cast<std::size_t>(at - bytes.begin());
}

// The most `run` held at once beyond what was held before it.
template <class F>
long long peak_during(F&& run) {
  const long long before = allocations::held();
  allocations::reset_peak();
  run();
  return allocations::peak_held() - before;
}

// A file in memory and the start of the failure its decode must give.
struct Refusal {
  const char* name;
  std::string_view extension;
  Buffer bytes;
  std::string_view error;
};

// Each case fails with its text, holding at most `bound` bytes at its peak.
void expect_refused_within(std::span<const Refusal> cases, long long bound) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<PreviewImage, std::string> image;
    EXPECT_LT(peak_during([&] { image = decode_preview_bytes(c.extension, c.bytes, 1024); }), bound);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().starts_with(c.error)) << image.error();
  }
}

// A 1 x 1 OpenEXR file whose data window is made last + 1 pixels a side.
fs::path declared_exr(const vesk_testing::TempDir& dir, std::uint32_t last) {
  exr_write(dir / "small.exr", 0, 0, 1, 1, {Imf::Rgba(1, 1, 1, 1)});
  Buffer exr = vesk_testing::read_bytes(dir / "small.exr");
  const std::size_t window = find(exr, std::string_view("dataWindow\0box2i\0", 17)) + 17 + 4;
  for (std::size_t at : {window + 8, window + 12})
    for (std::size_t b = 0; b < 4; ++b) exr[at + b] = static_cast<std::uint8_t>(last >> (8 * b));
  vesk_testing::write_file(dir / "huge.exr", exr);
  return dir / "huge.exr";
}

TEST(PreviewLimits, HugeDeclaredPicturesAreRefusedFromTheHeader) {
  // JPEG: the frame header's height and width.
  Buffer jpeg = jpeg_encode(8, 8, Buffer(8 * 8 * 3, 90), 3, JCS_RGB);
  const std::size_t sof = find(jpeg, "\xFF\xC0");
  for (std::size_t at : {sof + 5, sof + 7}) jpeg[at] = 0xEA, jpeg[at + 1] = 0x60;

  // Lossy WebP: an extended header's canvas over a small frame.
  const Buffer simple = vesk_testing::webp_files::encode_lossy(
      vesk_testing::webp_files::make_image(16, 16, vesk_testing::webp_files::Pattern::kGradient), 0, 0);
  Buffer vp8x = {0, 0, 0, 0};
  for (int side = 0; side < 2; ++side) vp8x.insert(vp8x.end(), {0x5F, 0xEA, 0x00});  // 59,999
  Buffer body = text_bytes("WEBP");
  append(body, wav_chunk("VP8X", vp8x));
  body.insert(body.end(), simple.begin() + 12, simple.end());
  Buffer webp = text_bytes("RIFF");
  put_le32(webp, static_cast<std::uint32_t>(body.size()));
  append(webp, body);

  Buffer psd = psd_header(60000, 60000, 3, 8, 3);
  append(psd, Buffer(64, 0));

  const Refusal cases[] = {
      {"JPEG", "jpg", jpeg, "Image decode error: 60000x60000 pixels exceed"},
      {"lossy WebP", "webp", webp, "Image decode error: 60000x60000 pixels exceed"},
      {"Photoshop", "psd", psd, "PSD dimensions 60000x60000 exceed safe decode limits"},
  };
  expect_refused_within(cases, static_cast<long long>(kMiB));

  // OpenEXR: the data window of a 1 x 1 file made 60,000 x 60,000.
  const vesk_testing::TempDir dir{"vesk-preview-limits"};
  const fs::path huge = declared_exr(dir, 59999);
  std::expected<PreviewImage, std::string> image;
  EXPECT_LT(peak_during([&] { image = load_preview_image(std::nullopt, huge.string(), 1024); }),
            static_cast<long long>(kMiB));
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("EXR decode error: 60000x60000 pixels exceed")) << image.error();
}

// Small files whose headers declare pictures of a gigabyte and more, as a
// server could plant them: each is refused from its header, or decoded at
// the scale it is shown and refused where its data ends, and at no point is
// more held than the shown picture (1024 x 1024, 4 MiB) and a few rows,
// blocks or bands need: a small part of the picture each declares. A legal
// picture far larger than it is shown is made the same way.
TEST(PreviewLimits, PictureBombsStayWithinTheirShownSize) {
  constexpr long long kShown = 1024 * 1024 * 4;
  // The library's text for a scan whose data ends before its last block.
  constexpr std::string_view kEndedScan = "Image decode error: Corrupt JPEG data: premature end of data segment";
  // The size of the declared picture's JPEG (0x3E80 = 16,000 a side), and
  // of a VP8 frame's 14-bit sides.
  const auto declare_jpeg = [](Buffer jpeg, std::string_view sof) {
    const std::size_t at = find(jpeg, sof);
    for (std::size_t side : {at + 5, at + 7}) jpeg[side] = 0x3E, jpeg[side + 1] = 0x80;
    return jpeg;
  };
  const Buffer rgb = jpeg_test_rgb(16, 16);
  const Buffer baseline = declare_jpeg(jpeg_encode(16, 16, rgb, 3, JCS_RGB), "\xFF\xC0");
  const Buffer progressive = declare_jpeg(jpeg_encode(16, 16, rgb, 3, JCS_RGB, true, true), "\xFF\xC2");
  Buffer cut = jpeg_encode(256, 256, jpeg_test_rgb(256, 256), 3, JCS_RGB);
  cut.resize(cut.size() * 3 / 5);
  const auto declare_webp = [](std::uint32_t side) {
    Buffer webp = vesk_testing::webp_files::encode_lossy(
        vesk_testing::webp_files::make_image(16, 16, vesk_testing::webp_files::Pattern::kGradient), 0, 0);
    const std::size_t at = find(webp, "\x9D\x01\x2A") + 3;
    for (std::size_t s : {at, at + 2}) webp[s] = static_cast<std::uint8_t>(side & 0xFF), webp[s + 1] = static_cast<std::uint8_t>(side >> 8);
    return webp;
  };
  Buffer psd = psd_header(16384, 16384, 3, 16, 3);
  append(psd, Buffer(64, 0));

  const Refusal cases[] = {
      {"baseline JPEG of 16,000 x 16,000", "jpg", baseline, kEndedScan},
      {"progressive JPEG of 16,000 x 16,000", "jpg", progressive, kEndedScan},
      {"a JPEG cut short", "jpg", cut, "Image decode error: Premature end of input file"},
      {"lossy WebP of 16,383 x 16,383", "webp", declare_webp(16383), "Image decode error: 16383x16383 pixels exceed"},
      {"lossy WebP of 8,192 x 8,192", "webp", declare_webp(8192), "Image decode error: "},
      {"Photoshop of 16,384 x 16,384 without its planes", "psd", psd, kPsdShortText},
  };
  const long long bound = kShown + 16 * static_cast<long long>(kMiB);
  expect_refused_within(cases, bound);

  // OpenEXR: a 3 KB file whose data window is 16,000 x 16,000.
  const vesk_testing::TempDir dir{"vesk-preview-bombs"};
  const fs::path huge = declared_exr(dir, 15999);
  std::expected<PreviewImage, std::string> image;
  EXPECT_LT(peak_during([&] { image = load_preview_image(std::nullopt, huge.string(), 1024); }), bound);
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("EXR decode error: ")) << image.error();

  // A legal 16-bit Photoshop document of 4096 x 4096 (128 MiB as a whole
  // picture) in PackBits runs, shown at 256: row by row, beside the file
  // read once into as much room as it takes.
  Buffer big = psd_header(4096, 4096, 3, 16, 3);
  put_be16(big, 1);
  Buffer row;
  for (int i = 0; i < 64; ++i) append(row, {static_cast<std::uint8_t>(257 - 128), static_cast<std::uint8_t>(i * 4)});
  for (int r = 0; r < 3 * 4096; ++r) put_be16(big, static_cast<std::uint32_t>(row.size()));
  for (int r = 0; r < 3 * 4096; ++r) append(big, row);
  vesk_testing::write_file(dir / "big.psd", big);
  std::expected<PreviewImage, std::string> shown;
  EXPECT_LT(peak_during([&] { shown = load_preview_image(std::nullopt, (dir / "big.psd").string(), 256); }),
            static_cast<long long>(big.size() + 2 * kMiB));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->width, 256u);
  EXPECT_EQ(shown->height, 256u);
}

// One face of 8,000,000 indices on one 16 MB line: the edges stop at the
// limit, the triangles are all counted, and neither the line nor its indices
// are kept whole. A face that reaches the limit keeps at most as many indices
// as the limit; with the limit 0 nothing is stored.
TEST(PreviewLimits, OneLongFaceKeepsTheEdgeLimit) {
  const vesk_testing::TempDir dir{"vesk-preview-face"};
  std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf";
  constexpr std::uint64_t kIndices = 8'000'000;
  obj.reserve(obj.size() + kIndices * 2 + 1);
  for (std::uint64_t i = 0; i < kIndices; ++i) obj += i % 3 == 0 ? " 1" : i % 3 == 1 ? " 2" : " 3";
  obj += "\nf 3 2 1\n";
  vesk_testing::write_file(dir / "long.obj", obj);
  obj = {};

  struct Case {
    std::uint64_t limit;
    std::size_t edges;
  };
  const Case cases[] = {{2500, 3 + 2500}, {4, 3 + 4}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    std::expected<MeshPreview, std::string> mesh;
    EXPECT_LT(peak_during([&] { mesh = parse_obj_wireframe((dir / "long.obj").string(), c.limit); }),
              static_cast<long long>(kMiB));
    ASSERT_TRUE(mesh) << mesh.error();
    EXPECT_EQ(mesh->triangle_count, 1 + (kIndices - 2) + 1);
    EXPECT_EQ(mesh->edges.size(), c.edges);
    if (c.limit >= 3) {
      // The outline closes at the last index kept.
      EXPECT_EQ(mesh->edges.back(), (std::pair<std::uint64_t, std::uint64_t>{(c.limit - 1) % 3, 0}));
    }
  }
}

TEST(PreviewLimits, GigabyteWavAndTextFilesAreReadInSmallPieces) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const vesk_testing::TempDir dir{"vesk-preview-huge"};
  Buffer head = wav_file({wav_fmt(1, 2, 48000, 16)});
  append(head, text_bytes("data"));
  put_le32(head, static_cast<std::uint32_t>(kGiB));
  head[4] = head[5] = head[6] = head[7] = 0xFF;  // the RIFF length is not checked
  Buffer loud;
  for (int i = 0; i < 8; ++i) put_le16(loud, 0x4000);
  append(head, loud);
  const fs::path wav = dir / "long.wav";
  vesk_testing::write_file(wav, head);
  fs::resize_file(wav, head.size() - loud.size() + kGiB);

  allocations::reset_largest();
  auto summary = parse_wav(wav.string(), 64);
  EXPECT_LT(allocations::largest(), kMiB);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->duration_secs, static_cast<double>(kGiB / 4) / 48000.0);
  EXPECT_EQ(summary->peaks[0], 0.5f);

  auto file = oslayer::file::File::open(wav, oslayer::file::OpenMode::ReadOnly);
  ASSERT_TRUE(file);
  std::uint64_t reads = 0;
  const WavSource counted{*file->size(), [&](std::span<std::uint8_t> out, std::uint64_t at) {
                            ++reads;
                            return file->read_at(out, at);
                          }};
  EXPECT_EQ(parse_wav_source(counted, 64), summary);
  // One read of the chunk window, then one per visited frame beyond it.
  EXPECT_LE(reads, 1u + 64u * 127u);
  EXPECT_GE(reads, 64u * 64u);

  const fs::path txt = dir / "huge.txt";
  vesk_testing::write_file(txt, std::string_view("first line\n"));
  fs::resize_file(txt, kGiB);
  allocations::reset_largest();
  const AssetPreview text = classify_file_kind(std::nullopt, txt.string());
  EXPECT_LT(allocations::largest(), kMiB);
  ASSERT_TRUE(text.text);
  EXPECT_TRUE(text.text->starts_with("first line\n"));
  EXPECT_EQ(text.text->size(), kPreviewTextBytes);
  EXPECT_EQ(text.size_bytes, kGiB);
}

}  // namespace preview_limits_test
}  // namespace vesk_client_ui::preview
