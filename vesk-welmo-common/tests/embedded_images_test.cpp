/*
 * Checks the PNG images built into the program in two ways: the bytes themselves, against a table
 * of sizes and colour types and through the decoder, and then the cache that turns them into
 * textures in an image store. The cache tests give the cache a byte source that counts its calls,
 * so a count of 1 after several lookups shows that the result, good or bad, was remembered. Those
 * tests each build their own store, source and cache, so no count carries over from one to
 * another.
 */
#include "vesk-welmo-common/icons/embedded.hpp"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "welmo-text/image.hpp"

namespace embedded_images_test {

namespace image_store = welmo_text::image_store;
using namespace vesk_welmo_common::icons;

// Most significant byte first, as PNG stores its integers: the bytes 0, 0, 2, 168 give 2 * 256 +
// 168 = 680. Indexing a span is unchecked, so at + 3 must lie inside it.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(EmbeddedImages, EveryImageDecodesToItsTabledSize) {
  struct Row {
    std::uint32_t w, h;
    std::uint8_t colour_type;
  };
  constexpr std::uint8_t kRgba = 6, kRgb = 2;
  // The row index is the image id, so the order of the rows matters. A row left out at the end
  // would be zero-filled and fail the size checks.
  const Row table[kEmbeddedImageCount] = {
      {128, 128, kRgba}, {128, 128, kRgba}, {680, 382, kRgba}, {760, 260, kRgb},
      {760, 220, kRgba}, {640, 240, kRgba}, {224, 224, kRgba}, {224, 224, kRgba},
      {224, 224, kRgba}, {224, 224, kRgba}, {224, 224, kRgba}, {320, 160, kRgba},
      {320, 160, kRgb},  {320, 160, kRgb},  {320, 160, kRgba}, {320, 160, kRgba},
  };
  std::set<std::vector<std::uint8_t>> distinct;
  for (std::uint8_t id = 0; id < kEmbeddedImageCount; ++id) {
    SCOPED_TRACE(static_cast<int>(id));
    const std::span<const std::uint8_t> png = embedded_image_bytes(id);
    // Signature 8, IHDR length and type 8, IHDR data 13 and checksum 4 make 33 bytes, so the fixed
    // offsets read below, up to 25, are in range.
    ASSERT_GT(png.size(), 33u);
    const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    ASSERT_TRUE(std::equal(signature, signature + 8, png.begin()));
    // IHDR comes first: width, height, bit depth, colour type.
    ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), table[id].w);
    EXPECT_EQ(be32(png, 20), table[id].h);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], table[id].colour_type);

    const auto image = welmo_text::image::decode_image_bytes(png);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, table[id].w);
    EXPECT_EQ(image->height, table[id].h);
    ASSERT_EQ(image->pixels.size(), std::size_t{table[id].w} * table[id].h * 4);
    // Something is drawn: not one flat colour.
    const auto rgb = [&](std::size_t i) {
      return std::uint32_t{image->pixels[i]} | std::uint32_t{image->pixels[i + 1]} << 8 |
             std::uint32_t{image->pixels[i + 2]} << 16;
    };
    bool varied = false;
    // Alpha is left out of the comparison: a picture that varies in transparency alone does not
    // count as drawn.
    for (std::size_t i = 0; i < image->pixels.size() && !varied; i += 4) varied = rgb(i) != rgb(0);
    // The decoded image has four bytes per pixel even when the file has no alpha, so here the
    // fourth must have been filled with 255.
    if (table[id].colour_type == kRgb) {
      bool opaque = true;
      for (std::size_t i = 3; i < image->pixels.size(); i += 4) opaque = opaque && image->pixels[i] == 255;
      EXPECT_TRUE(opaque);
    }
    EXPECT_TRUE(varied);
    distinct.insert(image->pixels);
  }
  // The set is keyed by whole pixel buffers, so two ids carrying the same picture would leave it
  // one short.
  EXPECT_EQ(distinct.size(), kEmbeddedImageCount);
  EXPECT_TRUE(embedded_image_bytes(kEmbeddedImageCount).empty());
}

// Serves the program's images, counting the requests; damaged ids get a
// PNG cut short.
struct CountingSource {
  std::map<std::uint8_t, int> requests;
  std::set<std::uint8_t> damaged;
  std::vector<std::uint8_t> cut;
  std::span<const std::uint8_t> operator()(std::uint8_t id) {
    ++requests[id];
    const std::span<const std::uint8_t> real = embedded_image_bytes(id);
    if (!damaged.contains(id)) return real;
    // The cut copy is a member because the returned span points into it. The next damaged request
    // overwrites it.
    cut.assign(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(real.size() / 2));
    return cut;
  }
};

TEST(EmbeddedImages, EachIdIsDecodedOnce) {
  image_store::ImageStore store = image_store::ImageStore::make();
  CountingSource source;
  EmbeddedTextures cache;
  cache.source = [&](std::uint8_t id) { return source(id); };

  const EmbeddedTexture mark = embedded_image_texture(cache, kProductMarkImage, store);
  EXPECT_TRUE(mark.present);
  EXPECT_EQ(mark.width, 128u);
  EXPECT_EQ(mark.height, 128u);
  const auto info = store.lookup(mark.image_id);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->w, 128u);
  EXPECT_EQ(embedded_image_texture(cache, kProductMarkImage, store), mark);
  EXPECT_EQ(source.requests[kProductMarkImage], 1);
  EXPECT_EQ(store.standalone().size(), 1u);

  const std::uint8_t engineering[] = {0, 4, 6, 7, 9, 10};
  preload_embedded_images(cache, engineering, store);
  preload_embedded_images(cache, engineering, store);
  for (std::uint8_t id : engineering) {
    EXPECT_EQ(source.requests[id], 1) << int{id};
    EXPECT_TRUE(cache.records.at(id).present);
  }
  // Six entries and not seven: the mark decoded earlier is one of these ids and was reused.
  EXPECT_EQ(store.standalone().size(), 6u);
  EXPECT_EQ(cache.records.at(4).width, 760u);
}

TEST(EmbeddedImages, FailuresStayAbsentAndAreNotRetried) {
  image_store::ImageStore store = image_store::ImageStore::make();
  CountingSource source;
  source.damaged = {5};
  EmbeddedTextures cache;
  cache.source = [&](std::uint8_t id) { return source(id); };
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(embedded_image_texture(cache, 5, store).present);
    EXPECT_FALSE(embedded_image_texture(cache, 200, store).present) << "no such image";
    EXPECT_TRUE(embedded_image_texture(cache, 0, store).present);
  }
  EXPECT_EQ(source.requests[5], 1);
  // An id without an image gives an empty span, and that failure is remembered just like the
  // undecodable one.
  EXPECT_EQ(source.requests[200], 1);
  EXPECT_EQ(store.standalone().size(), 1u);
}

}  // namespace embedded_images_test
