// Memory bounds of the animated-image decoders, measured by counting every
// allocation: an image descriptor far larger than its screen, and a
// many-frame animation against the total cap.
#include <gtest/gtest.h>

#include "gif_writer.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "welmo-text/gif.hpp"

namespace animated_limits_test {

namespace allocations = vesk_testing::allocations;

TEST(AnimatedLimits, HugeGifDescriptorOnASmallScreen) {
  // 30 bytes: header, screen 16 x 16 without a table, an image of
  // 65535 x 65535 with a 2-entry local table whose data ends right after the
  // minimum code size.
  gif_writer::Buffer bytes = {'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0, 0, 0};
  bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 255, 0, 0, 0, 255, 0, 2});
  ASSERT_EQ(bytes.size(), 30u);
  allocations::reset_largest();
  const auto frames = welmo_text::image::decode_gif_frames(bytes);
  EXPECT_LT(allocations::largest(), 64u << 20);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  // Padding with index 0 covers the whole visible screen.
  EXPECT_EQ(frames->front().pixels[0], 255);
  EXPECT_EQ(frames->front().pixels[(16 * 16 - 1) * 4 + 3], 255);
}

TEST(AnimatedLimits, ManyFramesStopAtTheTotalCap) {
  std::vector<gif_writer::Image> images;
  for (int i = 0; i < 300; ++i) {
    gif_writer::Image image;
    image.width = image.height = 64;
    image.indices.assign(64 * 64, static_cast<std::uint8_t>(i % 2));
    images.push_back(image);
  }
  const auto bytes = gif_writer::encode(64, 64, {{0, 0, 0}, {9, 9, 9}}, images);
  const std::uint64_t frame_bytes = 64 * 64 * 4;
  const long before = allocations::count();
  const auto frames = welmo_text::image::decode_gif_frames(bytes, 40 * frame_bytes + 100);
  const long made = allocations::count() - before;
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->size(), 40u);
  // One pixel buffer per kept frame plus a bounded number of others: the
  // 260 frames past the cap were never allocated.
  EXPECT_LT(made, 40 + 60);
}

}  // namespace animated_limits_test
