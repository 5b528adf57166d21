// Memory bounds of the preview loader on hostile and huge files: headers
// declaring 60,000 x 60,000 pixels are refused before anything of that size
// is allocated, one face of millions of indices keeps the edge limit,
// and a 1 GiB WAV or text file is summarised from a bounded number of small
// reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

  struct Case {
    const char* name;
    std::string_view extension;
    Buffer bytes;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"JPEG", "jpg", jpeg, "Image decode error: 60000x60000 pixels exceed"},
      {"lossy WebP", "webp", webp, "Image decode error: 60000x60000 pixels exceed"},
      {"Photoshop", "psd", psd, "PSD dimensions 60000x60000 exceed safe decode limits"},
  };
  for (const Case& c : cases) {
    allocations::reset_largest();
    const auto image = decode_preview_bytes(c.extension, c.bytes, 1024);
    const std::size_t largest = allocations::largest();
    ASSERT_FALSE(image) << c.name;
    EXPECT_TRUE(image.error().starts_with(c.prefix)) << c.name << ": " << image.error();
    EXPECT_LT(largest, kMiB) << c.name;
  }

  // OpenEXR: the data window of a 1 x 1 file made 60,000 x 60,000.
  const vesk_testing::TempDir dir{"vesk-preview-limits"};
  exr_write(dir / "small.exr", 0, 0, 1, 1, {Imf::Rgba(1, 1, 1, 1)});
  Buffer exr = vesk_testing::read_bytes(dir / "small.exr");
  const std::size_t window = find(exr, std::string_view("dataWindow\0box2i\0", 17)) + 17 + 4;
  for (std::size_t at : {window + 8, window + 12}) {
    exr[at] = 0x5F, exr[at + 1] = 0xEA, exr[at + 2] = 0, exr[at + 3] = 0;
  }
  vesk_testing::write_file(dir / "huge.exr", exr);
  allocations::reset_largest();
  const auto image = load_preview_image(std::nullopt, (dir / "huge.exr").string(), 1024);
  const std::size_t largest = allocations::largest();
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().starts_with("EXR decode error: 60000x60000 pixels exceed")) << image.error();
  EXPECT_LT(largest, kMiB);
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
    const long long before = allocations::held();
    allocations::reset_peak();
    const auto mesh = parse_obj_wireframe((dir / "long.obj").string(), c.limit);
    EXPECT_LT(allocations::peak_held() - before, static_cast<long long>(kMiB));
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
