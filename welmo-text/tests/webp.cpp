// The WebP container, the lossy stand-in, the alpha plane and the lossless
// decoder's limits and failures, on files built here byte by byte (and a few
// libwebp writes, where the test needs real compressed data).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "oslayer/bytes.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/webp_files.hpp"
#include "welmo-text/image.hpp"
#include "welmo-text/webp.hpp"

namespace webp_test {

using Buffer = std::vector<std::uint8_t>;
namespace webp = welmo_text::webp;
namespace wf = vesk_testing::webp_files;

// Bits least significant first, as the lossless format packs them.
class BitWriter {
 public:
  BitWriter& put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (count_ % 8));
      ++count_;
    }
    return *this;
  }
  Buffer bytes() const { return bytes_; }

 private:
  Buffer bytes_;
  unsigned count_ = 0;
};

Buffer chunk(const char* code, const Buffer& payload) {
  Buffer out(code, code + 4);
  out.resize(8);
  oslayer::bytes::store_le32(&out[4], static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
  return out;
}

Buffer riff(std::initializer_list<Buffer> chunks) {
  Buffer out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  oslayer::bytes::store_le32(&out[4], static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

void header(BitWriter& w, std::uint32_t width, std::uint32_t height, unsigned version = 0) {
  w.put(0x2F, 8).put(width - 1, 14).put(height - 1, 14).put(0, 1).put(version, 3);
}

// The five codes of a group, each a simple code of one 8-bit symbol, and an
// image without colour cache or meta codes: every pixel is (a, r, g, b).
void single_symbol_codes(BitWriter& w, std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  w.put(0, 1).put(0, 1);  // no colour cache, no meta codes
  for (const std::uint8_t s : {g, r, b, a, std::uint8_t{0}}) w.put(1, 1).put(0, 1).put(1, 1).put(s, 8);
}

Buffer uniform_vp8l(std::uint32_t width, std::uint32_t height, unsigned version = 0) {
  BitWriter w;
  header(w, width, height, version);
  w.put(0, 1);  // no transform
  single_symbol_codes(w, 200, 10, 20, 30);
  return w.bytes();
}

Buffer vp8_payload(std::uint16_t width, std::uint16_t height, bool key_frame = true) {
  const std::uint32_t first_partition = 2;
  const std::uint32_t tag = (key_frame ? 0u : 1u) | 0x10u | (first_partition << 5);
  Buffer p = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
              static_cast<std::uint8_t>(tag >> 16), 0x9D, 0x01, 0x2A, 0, 0, 0, 0, 0, 0};
  oslayer::bytes::store_le16(&p[6], width);
  oslayer::bytes::store_le16(&p[8], height);
  return p;
}

Buffer vp8x(std::uint32_t width, std::uint32_t height) {
  Buffer p(10, 0);
  p[0] = 0x10;  // alpha flag
  for (int i = 0; i < 3; ++i) {
    p[4 + i] = static_cast<std::uint8_t>((width - 1) >> (8 * i));
    p[7 + i] = static_cast<std::uint8_t>((height - 1) >> (8 * i));
  }
  return p;
}

Buffer raw_alpha(std::uint32_t n, unsigned filter = 0) {
  Buffer p = {static_cast<std::uint8_t>(filter << 2)};
  for (std::uint32_t i = 0; i < n; ++i) p.push_back(static_cast<std::uint8_t>(i * 17 + 3));
  return p;
}

bool uniform(const welmo_text::image::DecodedImage& img, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  for (std::size_t i = 0; i < img.pixels.size(); i += 4)
    if (img.pixels[i] != r || img.pixels[i + 1] != g || img.pixels[i + 2] != b || img.pixels[i + 3] != a)
      return false;
  return img.pixels.size() == std::size_t{img.width} * img.height * 4;
}

TEST(WebpLossless, SingleSymbolCodesReadNoSymbolBits) {
  // The codes end inside the last byte; any symbol read would run past it.
  const auto image = webp::decode_vp8l(uniform_vp8l(1, 1));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixels, (Buffer{10, 20, 30, 200}));
  const auto wide = welmo_text::image::decode_image(riff({chunk("VP8L", uniform_vp8l(40, 3))}));
  ASSERT_TRUE(wide.has_value());
  EXPECT_TRUE(uniform(*wide, 10, 20, 30, 200));
}

TEST(WebpLossless, HeaderFaultsAndSizeLimits) {
  EXPECT_FALSE(webp::decode_vp8l(uniform_vp8l(1, 1, 1)).has_value()) << "version 1";
  Buffer bad_signature = uniform_vp8l(1, 1);
  bad_signature[0] = 0x2E;
  EXPECT_FALSE(webp::decode_vp8l(bad_signature).has_value());
  EXPECT_FALSE(webp::decode_vp8l(Buffer{0x2F, 0, 0, 0}).has_value());

  const auto square = webp::read_vp8l_header(uniform_vp8l(8192, 8192));
  ASSERT_TRUE(square.has_value());
  EXPECT_EQ(square->width, 8192u);
  EXPECT_EQ(square->height, 8192u);

  vesk_testing::allocations::reset_largest();
  EXPECT_FALSE(welmo_text::image::decode_image(riff({chunk("VP8L", uniform_vp8l(8192, 8193))})).has_value());
  EXPECT_LT(vesk_testing::allocations::largest(), std::size_t{1} << 20);
}

TEST(WebpLossless, RepeatedTransformTypeFails) {
  auto build = [](int subtract_green_count) {
    BitWriter w;
    header(w, 2, 2);
    for (int i = 0; i < subtract_green_count; ++i) w.put(1, 1).put(2, 2);
    w.put(0, 1);
    single_symbol_codes(w, 255, 1, 2, 3);
    return w.bytes();
  };
  const auto once = webp::decode_vp8l(build(1));
  ASSERT_TRUE(once.has_value());
  EXPECT_TRUE(uniform(*once, 3, 2, 5, 255));  // red and blue regain the green
  EXPECT_FALSE(webp::decode_vp8l(build(2)).has_value());
  EXPECT_FALSE(webp::decode_vp8l(build(40)).has_value());
}

TEST(WebpLossless, PayloadCutInsidePixelDataFails) {
  const auto file = wf::encode_lossless(wf::make_image(19, 11, wf::Pattern::kNoiseAlpha), 5);
  ASSERT_GT(file.size(), 40u);
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  const std::uint32_t size = oslayer::bytes::load_le32(&file[16]);
  const Buffer payload(file.begin() + 20, file.begin() + 20 + size);
  ASSERT_TRUE(webp::decode_vp8l(payload).has_value());
  for (std::size_t cut = 0; cut < payload.size(); ++cut) {
    const Buffer shorter(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(webp::decode_vp8l(shorter).has_value()) << "cut at " << cut;
    EXPECT_FALSE(welmo_text::image::decode_image(riff({chunk("VP8L", shorter)})).has_value()) << "cut at " << cut;
  }
}

TEST(WebpLossless, AlphaHintIsNotUsed) {
  const auto file = wf::encode_lossless(wf::make_image(13, 9, wf::Pattern::kNoiseAlpha), 4);
  const std::uint32_t size = oslayer::bytes::load_le32(&file[16]);
  Buffer payload(file.begin() + 20, file.begin() + 20 + size);
  const auto with_hint = webp::decode_vp8l(payload);
  ASSERT_TRUE(with_hint.has_value());
  ASSERT_TRUE(webp::read_vp8l_header(payload)->alpha_hint);
  payload[4] &= static_cast<std::uint8_t>(~0x10u);  // the bit after the two 14-bit sizes
  ASSERT_FALSE(webp::read_vp8l_header(payload)->alpha_hint);
  const auto without = webp::decode_vp8l(payload);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->pixels, with_hint->pixels);
  bool transparent = false;
  for (std::size_t i = 3; i < without->pixels.size(); i += 4) transparent |= without->pixels[i] == 0;
  EXPECT_TRUE(transparent);
}

TEST(WebpContainer, LossyFramesAreGreyPlaceholders) {
  const auto image = welmo_text::image::decode_image(riff({chunk("VP8 ", vp8_payload(300, 200))}));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 300u);
  EXPECT_EQ(image->height, 200u);
  EXPECT_TRUE(uniform(*image, 128, 128, 128, 255));

  // Scaling bits are ignored; these frames are refused.
  Buffer scaled = vp8_payload(300, 200);
  scaled[7] |= 0xC0;
  EXPECT_TRUE(webp::decode_vp8(scaled).has_value());
  EXPECT_EQ(webp::decode_vp8(scaled)->width, 300u);
  Buffer bad_start = vp8_payload(8, 8);
  bad_start[4] = 0x02;
  Buffer long_partition = vp8_payload(8, 8);
  long_partition[0] = static_cast<std::uint8_t>(0x10 | (3 << 5));
  for (const auto& [name, payload] : std::vector<std::pair<std::string, Buffer>>{
           {"inter frame", vp8_payload(8, 8, false)},
           {"bad start code", bad_start},
           {"first partition past the payload", long_partition},
           {"zero width", vp8_payload(0, 8)},
           {"too short", Buffer(9, 0)}}) {
    EXPECT_FALSE(webp::decode_vp8(payload).has_value()) << name;
    EXPECT_FALSE(welmo_text::image::decode_image(riff({chunk("VP8 ", payload)})).has_value()) << name;
  }
}

TEST(WebpContainer, AlphaChunkAppliesOnlyBeforeTheLossyFrame) {
  const auto before =
      welmo_text::image::decode_image(riff({chunk("VP8X", vp8x(3, 2)), chunk("ALPH", raw_alpha(6)), chunk("VP8 ", vp8_payload(3, 2))}));
  ASSERT_TRUE(before.has_value());
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(before->pixels[i * 4], 128);
    EXPECT_EQ(before->pixels[i * 4 + 3], static_cast<std::uint8_t>(i * 17 + 3));
  }
  const auto after =
      welmo_text::image::decode_image(riff({chunk("VP8X", vp8x(3, 2)), chunk("VP8 ", vp8_payload(3, 2)), chunk("ALPH", raw_alpha(6))}));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(uniform(*after, 128, 128, 128, 255));
  // One byte short of 1 + width x height: the image stays opaque.
  const auto short_alpha =
      welmo_text::image::decode_image(riff({chunk("VP8X", vp8x(3, 2)), chunk("ALPH", raw_alpha(5)), chunk("VP8 ", vp8_payload(3, 2))}));
  ASSERT_TRUE(short_alpha.has_value());
  EXPECT_TRUE(uniform(*short_alpha, 128, 128, 128, 255));
}

TEST(WebpContainer, CanvasLimitsFailTheWholeFile) {
  EXPECT_FALSE(welmo_text::image::decode_image(riff({chunk("VP8X", vp8x(16385, 1)), chunk("VP8L", uniform_vp8l(1, 1))})).has_value());
  EXPECT_FALSE(welmo_text::image::decode_image(riff({chunk("VP8X", vp8x(8192, 8193)), chunk("VP8L", uniform_vp8l(1, 1))})).has_value());
  EXPECT_TRUE(welmo_text::image::decode_image(riff({chunk("VP8X", vp8x(16384, 1)), chunk("VP8L", uniform_vp8l(1, 1))})).has_value());
  // Structural faults: no image chunk, an overrunning chunk.
  EXPECT_FALSE(welmo_text::image::decode_image(riff({chunk("ICCP", Buffer(7, 1))})).has_value());
  Buffer overrun = riff({chunk("VP8L", uniform_vp8l(1, 1))});
  oslayer::bytes::store_le32(&overrun[16], 1000);
  EXPECT_FALSE(welmo_text::image::decode_image(overrun).has_value());
}

TEST(WebpContainer, AnimationGivesItsFirstFrameAtItsOwnSize) {
  auto frame = [](std::initializer_list<Buffer> subs) {
    Buffer p(16, 0);
    p[0] = 5;  // x offset / 2, not used
    for (const auto& s : subs) p.insert(p.end(), s.begin(), s.end());
    return p;
  };
  const Buffer file = riff({chunk("VP8X", vp8x(50, 50)), chunk("ANIM", Buffer(6, 0)),
                            chunk("ANMF", frame({chunk("ALPH", raw_alpha(4)), chunk("VP8 ", vp8_payload(2, 2))})),
                            chunk("ANMF", frame({chunk("VP8L", uniform_vp8l(50, 50))}))});
  const auto image = welmo_text::image::decode_image(file);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->pixels[3], 3);
  EXPECT_EQ(image->pixels[7], 20);

  // A frame whose sub-chunk overruns it is passed over; the next one is used.
  Buffer broken = frame({chunk("VP8 ", vp8_payload(2, 2))});
  oslayer::bytes::store_le32(&broken[20], 500);
  const auto second = welmo_text::image::decode_image(
      riff({chunk("ANMF", broken), chunk("ANMF", frame({chunk("VP8L", uniform_vp8l(4, 1))}))}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->width, 4u);
  EXPECT_TRUE(uniform(*second, 10, 20, 30, 200));
}

TEST(WebpAlpha, FiltersRebuildEdgesFromTheirNeighbours) {
  // 3 x 3 plane, every stored difference 1.
  auto plane = [](unsigned filter) {
    Buffer p = {static_cast<std::uint8_t>(filter << 2)};
    p.insert(p.end(), 9, 1);
    return *webp::decode_webp_alpha(p, 3, 3);
  };
  EXPECT_EQ(plane(0), (Buffer{1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Horizontal: the left column comes from above, the rest from the left.
  EXPECT_EQ(plane(1), (Buffer{1, 2, 3, 2, 3, 4, 3, 4, 5}));
  // Vertical: the top row comes from the left, the rest from above.
  EXPECT_EQ(plane(2), (Buffer{1, 2, 3, 2, 3, 4, 3, 4, 5}));
  // Gradient: left + above - above-left.
  EXPECT_EQ(plane(3), (Buffer{1, 2, 3, 2, 4, 6, 3, 6, 9}));

  Buffer vertical = {2 << 2, 10, 5, 7, 0, 0, 0};
  EXPECT_EQ(*webp::decode_webp_alpha(vertical, 3, 2), (Buffer{10, 15, 22, 10, 15, 22}));
  Buffer horizontal = {1 << 2, 10, 0, 3, 0, 5, 0};
  EXPECT_EQ(*webp::decode_webp_alpha(horizontal, 2, 3), (Buffer{10, 10, 13, 13, 18, 18}));

  EXPECT_FALSE(webp::decode_webp_alpha(Buffer{}, 1, 1).has_value());
  EXPECT_FALSE(webp::decode_webp_alpha(Buffer{2, 0}, 1, 1).has_value()) << "compression 2";
  EXPECT_FALSE(webp::decode_webp_alpha(Buffer{1, 0xFF}, 1, 1).has_value()) << "a broken lossless plane";
}

}  // namespace webp_test
