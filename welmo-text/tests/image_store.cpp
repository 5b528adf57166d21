// The image store: placement order (page free lists, colour plane, pages),
// page lifetime, standalone and image id numbering, colour-plane resets and
// eviction, dirty rectangles, animated registration and video conversion.
#include "welmo-text/image_store.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "gif_writer.hpp"

namespace image_store_test {

using welmo_text::atlas::GlyphAtlas;
using welmo_text::image_store::ImageStore;

// The buffer holds four bytes per pixel, all equal to v, alpha included, so a later byte
// comparison shows which image owns a spot. Widening w first keeps the product out of 32-bit
// arithmetic.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return std::vector<std::uint8_t>(std::size_t{w} * h * 4, v);
}

// Fills the colour plane so that what follows goes to image pages.
void fill_colour_plane(ImageStore& store, GlyphAtlas& atlas) {
  // 2045 is the largest side the tests place in a 2048-pixel shared texture; a side of 2046 is
  // refused. Images start at pixel (1, 1), so too little is left over here for another image.
  const auto filler = store.register_rgba(atlas, 2045, 2045, solid(2045, 2045, 1));
  ASSERT_TRUE(filler.ok);
  // Texture 0 is the colour plane; image pages are numbered from 1.
  ASSERT_EQ(store.lookup(filler.image_id)->texture, 0u);
}

// Page n is texture n and sits at pages()[n - 1], so a page's number has to stay fixed while any
// later page is in use.
TEST(ImageStore, PagesReuseReleasedSpaceAndEmptyOut) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  fill_colour_plane(store, atlas);

  const auto a = store.register_rgba(atlas, 100, 100, solid(100, 100, 2));
  const auto b = store.register_rgba(atlas, 100, 100, solid(100, 100, 3));
  ASSERT_TRUE(a.ok && b.ok);
  // The entry is copied out because the lookup finds nothing once the image is released.
  const auto a_info = *store.lookup(a.image_id);
  EXPECT_EQ(a_info.texture, 1u);
  ASSERT_TRUE(store.release(atlas, a.image_id));
  EXPECT_FALSE(store.lookup(a.image_id));
  // A second release of the same id reports false and changes nothing for the caller.
  EXPECT_FALSE(store.release(atlas, a.image_id));
  const auto c = store.register_rgba(atlas, 100, 100, solid(100, 100, 4));
  ASSERT_TRUE(c.ok);
  // While b still occupies the page, c gets exactly the texture and rectangle that a gave back.
  EXPECT_EQ(*store.lookup(c.image_id), a_info);

  // Full pages 2 and 3; emptying the middle one keeps its number.
  const auto big2 = store.register_rgba(atlas, 2045, 2045, solid(2045, 2045, 5));
  // Page 1 still holds b and c, so each image of side 2045 needs a page of its own: textures 2 and
  // 3.
  const auto big3 = store.register_rgba(atlas, 2045, 2045, solid(2045, 2045, 6));
  ASSERT_TRUE(big2.ok && big3.ok);
  EXPECT_EQ(store.lookup(big3.image_id)->texture, 3u);
  ASSERT_TRUE(store.release(atlas, big2.image_id));
  // The emptied page keeps its slot, because removing it would shift texture 3 down, but its pixel
  // memory is gone.
  ASSERT_EQ(store.pages().size(), 3u);
  EXPECT_TRUE(store.pages()[1].pixels.empty());
  const auto again = store.register_rgba(atlas, 2045, 2045, solid(2045, 2045, 7));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(store.lookup(again.image_id)->texture, 2u);
  // Pixel (1, 1) is the first one inside the margin: (2048 + 1) * 4 = byte 8196, which holds the 7
  // of the newest image.
  EXPECT_EQ(store.pages()[1].pixels[(1 * 2048 + 1) * 4], 7);
  // Emptying the trailing page drops it.
  ASSERT_TRUE(store.release(atlas, big3.image_id));
  EXPECT_EQ(store.pages().size(), 2u);
}

// Both counters are set to their last value, so the first insert takes it and the second one shows
// where numbering restarts.
TEST(ImageStore, NumberingWrapsAndRefusals) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  store.set_next_standalone_for_testing(0x7FFFFFFF);
  store.set_next_image_id_for_testing(0xFFFFFFFF);
  const auto last = store.insert_rgba8(3, 2, solid(3, 2, 9));
  const auto wrapped = store.insert_rgba8(3, 2, solid(3, 2, 9));
  ASSERT_TRUE(last.ok && wrapped.ok);
  EXPECT_EQ(last.image_id, 0xFFFFFFFFu);
  // Image ids restart at 1, not 0.
  EXPECT_EQ(wrapped.image_id, 1u);
  EXPECT_EQ(store.lookup(last.image_id)->texture, 0x7FFFFFFFu);
  const auto info = *store.lookup(wrapped.image_id);
  // Standalone textures run from 0x40000000 to 0x7FFFFFFF, and wrapping to the start keeps them
  // below the video range at 0x80000000.
  EXPECT_EQ(info.texture, 0x40000000u);
  // A standalone image fills its whole texture, so its coordinates span 0 to 1 with no margin.
  EXPECT_EQ(info.uv, (welmo_text::atlas::UvRect{0, 0, 1, 1}));

  EXPECT_TRUE(store.register_rgba(atlas, 1, 1, solid(1, 1, 1)).ok);
  EXPECT_FALSE(store.register_rgba(atlas, 0, 4, solid(1, 4, 1)).ok);
  EXPECT_FALSE(store.insert_rgba8(0, 4, solid(1, 4, 1)).ok);
  EXPECT_FALSE(store.register_rgba(atlas, 2046, 10, solid(2046, 10, 1)).ok);
  // The pixel length must match the dimensions: 4 x 4 needs 64 bytes and this buffer has 48.
  EXPECT_FALSE(store.register_rgba(atlas, 4, 4, solid(4, 3, 1)).ok);
  EXPECT_FALSE(store.insert_rgba8(8193, 1, solid(8193, 1, 1)).ok);
}

TEST(ImageStore, ReleaseWithoutTheAtlasTakesOnlyStandaloneAndVideo) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  const auto kept = store.insert_rgba8(4, 4, solid(4, 4, 1));
  const auto gone = store.insert_rgba8(4, 4, solid(4, 4, 2));
  // A 2 x 2 frame takes four luma bytes and one pair of chroma bytes shared by the whole block.
  const auto video = store.insert_video_frame(2, 2, std::vector<std::uint8_t>(4, 16),
                                              std::vector<std::uint8_t>(2, 128), false);
  const auto shared = store.register_rgba(atlas, 4, 4, solid(4, 4, 3));
  ASSERT_TRUE(kept.ok && gone.ok && video.ok && shared.ok);

  ASSERT_TRUE(store.release(gone.image_id));
  EXPECT_FALSE(store.lookup(gone.image_id));
  // Only kept remains in this list; the video frame is held in a separate one.
  ASSERT_EQ(store.standalone().size(), 1u);
  EXPECT_EQ(store.standalone()[0].texture, store.lookup(kept.image_id)->texture);
  EXPECT_FALSE(store.release(gone.image_id));
  ASSERT_TRUE(store.release(video.image_id));
  EXPECT_TRUE(store.video_frames().empty());

  // An image in shared texture space needs the atlas: it stays registered.
  EXPECT_FALSE(store.release(shared.image_id));
  EXPECT_TRUE(store.lookup(shared.image_id));
  EXPECT_TRUE(store.release(atlas, shared.image_id));
  // The atlas form still takes standalone ids.
  EXPECT_TRUE(store.release(atlas, kept.image_id));
  EXPECT_TRUE(store.standalone().empty());
}

TEST(ImageStore, ColourPlaneImagesSurviveEvictionButNotAReset) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  const auto image = store.register_rgba(atlas, 64, 64, solid(64, 64, 200));
  ASSERT_TRUE(image.ok);
  const auto info = *store.lookup(image.image_id);
  ASSERT_EQ(info.texture, 0u);
  // The texture coordinates are fractions of the 2048-pixel plane, so scaling by 2048 gives the
  // image's top left pixel.
  const auto x = static_cast<std::size_t>(info.uv.u_min * 2048);
  const auto y = static_cast<std::size_t>(info.uv.v_min * 2048);

  // A storm of colour glyphs that evict each other.
  const std::uint32_t epoch = atlas.colour_epoch();
  // At most 5 x 5 = 25 glyphs of this size fit on a 2048-pixel plane, so 60 distinct keys force
  // evictions.
  for (std::uint64_t key = 1; key <= 60; ++key) ASSERT_TRUE(atlas.insert_color(key, 400, 400, solid(400, 400, 50)));
  // Evicting single glyphs leaves the epoch alone; it changes when the plane is reset.
  EXPECT_EQ(atlas.colour_epoch(), epoch);
  EXPECT_GT(atlas.colour().freed_keys.size(), 0u);
  // Every byte of the 64 x 64 image must still be 200; a glyph written over it would leave 50. A
  // plane row is 2048 * 4 bytes long.
  for (std::size_t row = 0; row < 64; ++row)
    for (std::size_t col = 0; col < 64 * 4; ++col)
      ASSERT_EQ(atlas.colour().pixels[(y + row) * 2048 * 4 + x * 4 + col], 200) << row << "," << col;

  // Releasing gives the rectangle back through the atlas: the next image of
  // that size lands in the same place.
  ASSERT_TRUE(store.release(atlas, image.image_id));
  const auto next = store.register_rgba(atlas, 64, 64, solid(64, 64, 201));
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(*store.lookup(next.image_id), info);

  // A glyph that fits nowhere but after a reset drops the store's image at
  // the next registration.
  ASSERT_TRUE(atlas.insert_color(1000, 2000, 2000, solid(2000, 2000, 1)));
  EXPECT_NE(atlas.colour_epoch(), epoch);
  // The lookup does not compare epochs, so the stale entry is still returned until a registration
  // notices the reset.
  EXPECT_TRUE(store.lookup(next.image_id));
  ASSERT_TRUE(store.register_rgba(atlas, 8, 8, solid(8, 8, 1)).ok);
  EXPECT_FALSE(store.lookup(next.image_id));
}

TEST(ImageStore, DirtyRectsAndTextureLists) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  fill_colour_plane(store, atlas);
  ASSERT_TRUE(store.register_rgba(atlas, 10, 10, solid(10, 10, 1)).ok);
  const auto standalone = store.insert_rgba8(5, 6, solid(5, 6, 1));
  ASSERT_TRUE(standalone.ok);
  std::vector<welmo_text::image_store::TextureRects> rects;
  std::vector<std::uint32_t> ids;
  store.take_dirty_rects(rects, ids);
  // The full colour plane is not listed here: the store reports its pages and standalone textures,
  // pages first.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 0x40000000}));
  ASSERT_EQ(rects.size(), 2u);
  // Rectangles are left, top, right, bottom with exclusive ends: 10 pixels from 1 end at 11.
  EXPECT_EQ(rects[0].rects, (std::vector<welmo_text::atlas::DirtyRect>{{1, 1, 11, 11}}));
  EXPECT_EQ(rects[1].rects, (std::vector<welmo_text::atlas::DirtyRect>{{0, 0, 5, 6}}));
  store.take_dirty_rects(rects, ids);
  // Taking the rectangles clears them, yet each live texture keeps an entry, so an empty list
  // means nothing to upload.
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_TRUE(rects[0].rects.empty());
  EXPECT_TRUE(rects[1].rects.empty());
  store.invalidate_all();
  store.take_dirty_rects(rects, ids);
  // Invalidating marks the whole page, not just the part that images occupy.
  EXPECT_EQ(rects[0].rects, (std::vector<welmo_text::atlas::DirtyRect>{{0, 0, 2048, 2048}}));
  std::vector<welmo_text::image_store::TextureView> textures;
  store.list_textures(textures);
  ASSERT_EQ(textures.size(), 2u);
  EXPECT_EQ(textures[1].texture, 0x40000000u);
}

TEST(ImageStore, AnimatedFramesRouteWideImagesStandalone) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  gif_writer::Image frame;
  // One pixel wider than shared texture space accepts, so each frame must become a standalone
  // texture.
  frame.width = 2046;
  frame.height = 10;
  frame.indices.assign(2046 * 10, 1);
  frame.delay = 5;
  const auto wide = gif_writer::encode(2046, 10, {{0, 0, 0}, {255, 0, 0}}, {frame, frame});
  const auto playback = store.insert_animated(atlas, wide);
  ASSERT_TRUE(playback);
  ASSERT_EQ(playback->frames.size(), 2u);
  // GIF delays count hundredths of a second: 5 is 50 ms, or 50,000,000 ns.
  EXPECT_EQ(playback->frames[0].nanoseconds, 50'000'000u);
  for (const auto& f : playback->frames) EXPECT_GE(store.lookup(f.image_id)->texture, 0x40000000u);

  frame.width = 20;
  frame.indices.assign(20 * 10, 1);
  const auto small = store.insert_animated(atlas, gif_writer::encode(20, 10, {{0, 0, 0}, {255, 0, 0}}, {frame}));
  ASSERT_TRUE(small);
  // This small frame fits the still empty colour plane, so it lands in texture 0.
  EXPECT_EQ(store.lookup(small->frames[0].image_id)->texture, 0u);
  EXPECT_EQ(small->current, 1u);
  EXPECT_FALSE(store.insert_animated(atlas, std::vector<std::uint8_t>{'G', 'I', 'F'}));
  // The bytes are a valid GIF, which the PNG entry point refuses.
  EXPECT_FALSE(store.insert_animated_png(atlas, wide));
}

TEST(ImageStore, VideoFrames) {
  GlyphAtlas atlas = GlyphAtlas::make();
  ImageStore store = ImageStore::make();
  // Full-range white and limited-range black, 2 x 2; then an odd width.
  const auto white = store.insert_video_frame(2, 2, {255, 255, 255, 255}, {128, 128}, true);
  // In limited range, luma 16 is black and chroma 128 is neutral; the last argument selects full
  // range.
  const auto black = store.insert_video_frame(2, 2, {16, 16, 16, 16}, {128, 128}, false);
  const auto odd = store.insert_video_frame(3, 2, std::vector<std::uint8_t>(6, 100),
                                            std::vector<std::uint8_t>(3, 128), true);
  ASSERT_TRUE(white.ok && black.ok && odd.ok);
  EXPECT_GE(store.lookup(white.image_id)->texture, 0x80000000u);
  // Conversion is a separate step after insertion, and the converted pixels are read only after
  // it.
  store.convert_video_frames();
  const auto& frames = store.video_frames();
  EXPECT_EQ(frames[0].converted, std::vector<std::uint8_t>(16, 255));
  EXPECT_EQ(frames[1].converted[0], 0);
  EXPECT_EQ(frames[1].converted[3], 255);
  // An odd width is rounded down to whole chroma pairs, so 3 becomes 2 and the output is 2 x 2
  // pixels, 16 bytes.
  EXPECT_EQ(frames[2].converted_w, 2u);
  EXPECT_EQ(frames[2].converted,
            (std::vector<std::uint8_t>{20, 22, 26, 255, 20, 22, 26, 255, 20, 22, 26, 255, 20, 22, 26, 255}));
  ASSERT_TRUE(store.release(atlas, odd.image_id));
  EXPECT_EQ(store.video_frames().size(), 2u);
}

}  // namespace image_store_test
